#pragma once

#include <array>
#include <cstdint>

namespace quorvel::sky
{
// One step of the sky's xorshift32 generator; returns the new state.
std::uint32_t xorshift32(std::uint32_t& state) noexcept;

// Steps the generator and maps the new state to [0, 1) from its top 24 bits.
float drawUnit(std::uint32_t& state) noexcept;

// One row of the craft table; the index of the row is the craft's kind.
struct CraftKind
{
    const char* name;  // also the name the craft debug switch accepts
    bool meshed;       // drawn from a 3D mesh (flies three times as long); else a flat sprite
    const char* mesh;  // mesh or sprite file stem
    float weight;      // share in the random choice
    bool alwaysFar;
    float nearSize;    // width as a fraction of the view's width
    float farSize;
    int variants;      // how many looks the kind has
};

inline constexpr int craftKindCount = 7;

inline constexpr std::array<CraftKind, craftKindCount> craftKinds{{
    {"caravan", true, "caravan", 3.0f, false, 0.36f, 0.22f, 1},
    {"barge", true, "acid_barge", 1.8f, false, 0.24f, 0.15f, 1},
    {"greenhouse", true, "greenhouse", 1.4f, false, 0.17f, 0.11f, 1},
    {"city", true, "airship_city", 0.7f, true, 0.30f, 0.30f, 1},
    {"kv31", false, "kv31", 1.2f, false, 0.12f, 0.07f, 1},
    {"kv207", false, "kv207", 1.2f, false, 0.13f, 0.075f, 1},
    {"kv100", false, "kv100", 1.2f, false, 0.13f, 0.075f, 2},
}};

inline constexpr int cityKind = 3;

// One planned crossing. Positions are screen units: the view's height is 1, y up.
struct CraftFlight
{
    int kind = 0;
    int variant = 0;
    bool leftToRight = true;
    bool far = false;
    float duration = 18.0f;  // s
    float startY = 0.6f;
    float endY = 0.6f;
    float arc = 0.0f;
    float yaw = 0.0f;    // radians
    float phase = 0.0f;  // 0..1, offsets the bobbing and rolling
};

// Decides which craft crosses, when and along which path. Ticked with time that
// is already scaled by the sky's motion, so a frozen sky holds its craft.
class CraftScheduler
{
public:
    static constexpr std::uint32_t defaultSeed = 0x51a7c0deu;

    CraftScheduler() noexcept { reset(0); }

    // Idle with a fresh wait; a zero seed would lock the generator at 0, so it
    // takes the default seed. The debug code survives.
    void reset(std::uint32_t seed) noexcept;

    // 0 = off, 1 = every kind in turn, 2 + k = always kind k; 9 and above count as 0.
    void setDebugCraft(unsigned code) noexcept;

    void tick(double dt) noexcept;

    CraftFlight pickCraft() noexcept;

    std::uint32_t random = defaultSeed;
    std::array<bool, craftKindCount> available{true, true, true, true, true, true, true};
    int debugCode = 0;
    int turn = 0;
    int lastKind = -1;
    bool inFlight = false;
    CraftFlight flight;
    double clock = 0.0;  // s of scheduler time
    double start = 0.0;  // when the current flight began
    double next = 0.0;   // when the next flight may begin

private:
    // The wait before the first crossing after a reset or a new debug code:
    // short while debugging, ten to twenty seconds otherwise.
    void planFirstCrossing() noexcept;
    int pickKind() noexcept;
};

// Where the craft is now. Idle schedulers give the resting pose with the last
// flight's fields and the clock copied.
struct CraftPose
{
    bool active = false;
    int kind = 0;
    int variant = 0;
    bool leftToRight = true;
    bool far = false;
    float duration = 18.0f;
    float startY = 0.6f;
    float endY = 0.6f;
    float arc = 0.0f;
    float yaw = 0.0f;
    float phase = 0.0f;
    float x = 0.5f;  // centre, fraction of the view's width
    float y = 0.5f;  // centre, screen units
    float size = 0.3f;  // width, fraction of the view's width
    float pitch = 0.0f;
    float roll = 0.0f;
    float haze = 0.0f;   // how much of the sky's colour covers the craft
    float alpha = 1.0f;
    double clock = 0.0;
};

CraftPose craftPose(const CraftScheduler& scheduler) noexcept;

} // namespace quorvel::sky

#pragma once

#include "sky/Crafts.h"

#include <array>
#include <cstdint>

namespace quorvel::params
{
struct ParameterSnapshot;
}

namespace quorvel::sky
{
using Rgb = std::array<float, 3>;

// The parameters as the sky reads them. Copied by value; floats may hold
// anything, every reader goes through sanitizeLook.
struct Look
{
    float amount = 0.6f;      // 0..1
    float decay = 4.0f;       // s
    float tone = 0.687f;      // 0..1, see toneToUnit
    float mod = 1.0f;         // modulation percent / 100
    float density = 1.0f;     // density percent / 100
    float mix = 0.35f;        // mix percent / 100
    float predelay = 0.0f;    // ms
    float bloom = 0.0f;       // ms
    float duck = 0.0f;        // duck percent / 100
    float voiceBGain = 0.5f;  // linear
    int interval = 12;        // semitones of the cloud
    int voiceBInterval = 0;   // semitones of voice B, 0 = off
    bool freeze = false;
};

// The engine's live levels, read once per frame.
struct Weather
{
    // Linear RMS: input, wet after ducking, the cloud's feedback loop, voice B.
    std::array<float, 4> level{0.0f, 0.0f, 0.0f, 0.0f};
    bool frozen = false;
};

struct IntervalTint
{
    int semitones;
    std::uint32_t rgb;  // 0xRRGGBB
};

inline constexpr std::array<IntervalTint, 6> intervalTints{{
    {12, 0xff8a3du},
    {24, 0xc6ff1fu},
    {7, 0xff2bd6u},
    {19, 0x00e5ffu},
    {5, 0x2e6bffu},
    {-12, 0x19ff7au},
}};

// What the scene eases towards. Tints are linear light except dawn, which stays
// display sRGB.
struct SkyTargets
{
    float amount = 0.0f;
    float spread = 0.0f;
    float towers = 0.0f;
    float density = 0.0f;
    float tone = 0.0f;
    float mix = 0.0f;
    float clearBand = 0.0f;
    float voiceBShown = 0.0f;
    Rgb tintA{0.0f, 0.0f, 0.0f};
    Rgb tintB{0.0f, 0.0f, 0.0f};
    Rgb tintTop{0.0f, 0.0f, 0.0f};
    Rgb dawn{0.0f, 0.0f, 0.0f};
};

inline constexpr int skyTargetCount = 20;

// The twenty values in their fixed order, amount first, dawn last.
std::array<float, skyTargetCount> targetValues(const SkyTargets& t) noexcept;

// Indices into SkyState::phase.
enum SkyPhase : int
{
    veilsDrift = 0,
    towersDrift,
    bankDrift,
    billow,
    life,
    rise,
    skyPhaseCount
};

// The animation state of one rendering, advanced once per drawn frame.
struct SkyState
{
    SkyState() noexcept;

    double clock = 0.0;  // s, wraps at 3600
    std::array<float, skyPhaseCount> phase{};  // each in [0, 256)
    float spin = 0.0f;    // 0..1, the planet's turn
    float motion = 1.0f;  // 1 while the sound moves, 0 while it is frozen
    bool frozen = false;
    SkyTargets eased;
    float levelInput = 0.0f;
    float levelWet = 0.0f;
    float levelLoop = 0.0f;
    float levelVoiceB = 0.0f;
    float duckShade = 1.0f;  // 0.4..1
    float flash = 0.0f;
    float flashX = 0.5f;  // screen units before the aspect ratio is applied
    float flashY = 0.4f;
    Rgb flashTint{0.0f, 0.0f, 0.0f};
    CraftScheduler crafts;
    float onsetFast = 0.0f;
    float onsetSlow = 0.0f;
    float onsetCooldown = 0.0f;  // s
    std::uint32_t flashRandom = 0x9e3779b9u;
};

// Non-finite x gives the fallback; otherwise x limited to lo..hi.
float clampOr(float x, float lo, float hi, float fallback) noexcept;

// Tone frequency in Hz to 0..1: 1500 Hz and below give 0, 20 kHz gives 1.
float toneToUnit(float hz) noexcept;

// Linear level to 0..1 over -54..-6 dBFS; silence and garbage give 0.
float levelToUnit(float level) noexcept;

Look sanitizeLook(const Look& look) noexcept;

// The look the editor hands the sky for the parameters it shows.
Look lookFromSnapshot(const params::ParameterSnapshot& snapshot) noexcept;

bool hasIntervalTint(int semitones) noexcept;
Rgb intervalTint(int semitones) noexcept;  // white when the table lacks it
Rgb softTint(int semitones) noexcept;      // saturation limited to 0.35
Rgb skyTintForInterval(int semitones) noexcept;
Rgb srgbDecode(const Rgb& c) noexcept;

SkyTargets deriveTargets(const Look& look) noexcept;

// Jumps the eased values to the look and silences the followers; the clocks,
// phases, crafts and random states run on.
void resetSky(SkyState& state, const Look& look) noexcept;

void advanceSky(SkyState& state, const Look& look, const Weather& weather, float dt) noexcept;

// The remainder by 256 kept in [0, 256); anything that cannot be kept gives 0.
double wrap256(double x) noexcept;

} // namespace quorvel::sky

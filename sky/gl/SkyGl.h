#pragma once

#include "sky/CraftMesh.h"
#include "sky/SkyModel.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::sky
{
// Whether QUORVEL_SKY_SPOIL asks for a sky whose shaders do not build (set and
// not empty): the test hook the view hands to SkyGl::build.
bool skySpoilRequested();

// The live sky's OpenGL renderer. Needs only a current GL 3.2 core context and
// the framework's OpenGL function table; every call comes from the GL thread.
class SkyGl
{
public:
    using AssetReader = std::function<std::vector<std::uint8_t>(const std::string& fileName)>;

    struct Nozzle
    {
        float x = 0.0f, y = 0.0f, radius = 0.0f;  // sprite pixels, y down
    };

    enum Program : int
    {
        cloudsProgram = 0,
        compositeProgram,
        topsProgram,
        craftProgram,
        spriteProgram,
        programCount
    };

    explicit SkyGl(AssetReader reader = {});
    ~SkyGl();  // releases no GL object: the context may be gone by then

    SkyGl(const SkyGl&) = delete;
    SkyGl& operator=(const SkyGl&) = delete;

    bool build(bool spoiled);
    const std::string& error() const noexcept { return errorText; }
    void release();

    void render(const SkyState& state, int x, int y, int width, int height, float scale);
    float frameMs() const;
    void collectGpuTimes(bool wait);
    void reloadLive();

    bool hasCraft(int kind) const noexcept;
    bool setCraftSprite(int kind, int variant, int side, const std::uint8_t* hullRgba, const std::uint8_t* glowRgba,
                        int width, int height, const std::vector<Nozzle>& nozzles, float dx, float dy);
    bool drawCraft(const SkyState& state, int width, int height);

    // What the renderer holds, for its tools and tests.
    unsigned programName(Program p) const noexcept { return programs[(size_t) p]; }
    bool hasTopsTarget() const noexcept { return topsFrameBuffer != 0; }
    bool cloudsHalfFloat() const noexcept { return halfFloat; }
    int cloudsWidth() const noexcept { return cloudsW; }
    int cloudsHeight() const noexcept { return cloudsH; }
    bool timingOn() const noexcept { return timing; }
    int meshCount() const noexcept { return (int) meshes.size(); }
    unsigned noiseTextureName() const noexcept { return noiseTexture; }
    unsigned cloudsTextureName() const noexcept { return cloudsTexture; }
    // The last drawCraft's rectangle (fractions of the view; width 0: none).
    std::array<float, 4> craftRectangle() const noexcept { return craftRect; }

    // The clouds' target size for a view of width x height at a rendering scale.
    static std::array<int, 2> cloudsSizeFor(int width, int height, float scale) noexcept;
    // The frame's three sky colours (rose, dawn, sun glow), linear.
    static std::array<Rgb, 3> skyColours(const Rgb& dawn, float tone) noexcept;

    static constexpr int uniformCount = 64;

private:
    struct MeshRecord
    {
        unsigned vertexArray = 0, vertexBuffer = 0, indexBuffer = 0;
        int indexCount = 0, solidCount = 0;
        std::array<float, 3> min{}, max{};
        std::array<std::array<float, 4>, 8> chanA{}, chanB{};
        bool hasSecondPass = false;
    };

    struct Prop
    {
        int mesh = -1;
        float x = 0, y = 0, z = 0, ax = 0, ay = 1, az = 0, revPerSecond = 0;
    };

    struct CraftSlot
    {
        int meshIndex = -1;
        std::vector<Prop> props;
        float margin = 2.0f;
    };

    struct SpriteSlot
    {
        unsigned hull = 0, glow = 0;
        int width = 0, height = 0;
        std::vector<Nozzle> nozzles;
        std::array<float, 2> exhaust{-1.0f, 0.0f};
    };

    unsigned linkFromBlocks(Program which, const std::string& vertexBlock, const std::string& commonBlock,
                            const std::string& fragmentBlock, const std::string& prefix, std::string& log);
    void lookUpUniforms();
    bool makeCloudsTarget(int width, int height);
    void deleteCloudsTarget();
    void makeTopsTarget();
    void loadCrafts();
    int uploadMesh(const CraftMesh& mesh, const CraftNotes& notes);
    bool ensureCraftTarget(int width, int height);
    void deleteCraftTarget();
    void setSkyColourUniforms(Program p);

    AssetReader readAsset;

    std::string livePath;
    std::int64_t liveStamp = -1;
    double lastPoll = -1.0;

    std::array<unsigned, programCount> programs{};
    std::array<std::array<int, uniformCount>, programCount> uniforms{};

    unsigned emptyVertexArray = 0, emptyBuffer = 0;
    unsigned noiseTexture = 0;

    unsigned cloudsFrameBuffer = 0, cloudsTexture = 0;
    int cloudsW = 0, cloudsH = 0;
    bool halfFloat = true;

    unsigned topsFrameBuffer = 0, topsTexture = 0;

    std::vector<MeshRecord> meshes;
    std::array<CraftSlot, 7> craftSlots;
    std::array<SpriteSlot, 28> spriteSlots;

    unsigned craftDrawFrameBuffer = 0, craftResolveFrameBuffer = 0, craftTexture = 0;
    unsigned craftColourBuffer = 0, craftDepthBuffer = 0;
    int craftW = 0, craftH = 0, craftSamples = 0;
    std::array<float, 4> craftRect{0, 0, 0, 0};
    std::array<float, 2> craftUv{0, 0};

    std::array<Rgb, 3> frameColours{};

    bool timing = false;
    std::array<unsigned, 4> queries{};
    std::array<bool, 4> pending{};
    int querySlot = 0;
    std::vector<float> gpuTimes;
    int gpuWrite = 0;

    std::array<int, 4> lastViewport{0, 0, 0, 0};

    std::string errorText;
};
} // namespace quorvel::sky

// The live sky's renderer on a real GL context of this machine (Mesa through
// surfaceless EGL): its programs, the live shader file, what its frames show
// and what it leaves of the GL state. Pictures of the frames go to pictures/.
#include "sky/gl/SkyGl.h"
#include "tests/skygl/EglContext.h"
#include "tests/skygl/EmbeddedSprites.h"
#include "tests/skygl/TestCraft.h"

#include <juce_opengl/juce_opengl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

using namespace juce::gl;
using quorvel::sky::Look;
using quorvel::sky::SkyGl;
using quorvel::sky::SkyState;

namespace
{
// One GL context serves both suites that use the fixture below. It is made on first use and not
// deleted here, so GL state that one test leaves behind is what the next test starts from.
quorvel::testing::EglContext* context = nullptr;

class SkyGlTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // GoogleTest calls this once for SkyGlTest and again for CraftPixels, which inherits it.
        // The null check makes the second call reuse the first context.
        if (context == nullptr)
            context = new quorvel::testing::EglContext();
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the bodies may use the
        // context without checking it themselves.
        ASSERT_TRUE(context->ready) << context->problem;
    }
};

std::map<std::string, std::vector<std::uint8_t>> craftFiles()
{
    using namespace quorvel::testing;
    // The two spin lines of the caravan name the same propeller file, yet it is counted twice:
    // meshCount() is expected to be 3, the balloon and two props. The barge has a valid text and a
    // valid prop, so its mesh alone can be what stops it from loading.
    return {
        {"caravan.mesh", balloonMesh()},
        {"caravan.txt", bytesOf("# a test balloon\nfront -y\nspin caravan_prop.mesh -12 -2 -6 0 1 0 3\nspin caravan_prop.mesh 12 -2 -6 0 1 0 -3\n")},
        {"caravan_prop.mesh", propellerMesh()},
        {"caravan_prop.txt", bytesOf("front -y\n")},
        // A barge whose mesh does not parse, with a prop that would.
        {"acid_barge.mesh", bytesOf("CBMESH1")},
        {"acid_barge.txt", bytesOf("spin acid_barge_prop.mesh 0 0 0 0 1 0 2\n")},
        {"acid_barge_prop.mesh", propellerMesh()},
    };
}

SkyGl::AssetReader testAssets()
{
    // The map is held by a shared pointer because the reader outlives this function. Copies of the
    // reader then share one map, which lives as long as the last of them.
    auto files = std::make_shared<std::map<std::string, std::vector<std::uint8_t>>>(craftFiles());
    return [files](const std::string& name) {
        const auto it = files->find(name);
        // An unknown name gives an empty vector, not an error. This is how the tests stand in for
        // a craft with no files, such as kind 2.
        return it == files->end() ? std::vector<std::uint8_t>{} : it->second;
    };
}

Look defaultLook() { return Look{}; }

Look darkLook()
{
    Look l;
    l.tone = 0.2f;
    l.amount = 0.1f;
    l.density = 0.6f;
    l.mix = 0.15f;
    l.predelay = 200.0f;
    l.interval = 7;
    return l;
}

Look brightLook()
{
    // A voiceBInterval other than zero makes stateFor() raise levelVoiceB to 0.7 for this look.
    Look l;
    l.tone = 0.95f;
    l.amount = 1.0f;
    l.density = 1.5f;
    l.mix = 0.9f;
    l.interval = 19;
    l.voiceBInterval = -12;
    l.voiceBGain = 0.8f;
    return l;
}

// Builds a fixed state, so two calls with the same look describe the same sky. Tests copy the
// result and change one thing, and can then put down every differing pixel to that change. The
// figures are written after resetSky() so that they stand whatever the reset chose.
SkyState stateFor(const Look& look)
{
    SkyState s;
    quorvel::sky::resetSky(s, look);
    s.clock = 12.0;
    s.phase = {3.1f, 5.2f, 7.3f, 1.4f, 2.5f, 0.6f};
    s.spin = 0.1f;
    s.levelWet = 0.5f;
    s.levelLoop = 0.6f;
    s.levelVoiceB = look.voiceBInterval != 0 ? 0.7f : 0.0f;
    return s;
}

// A crossing of the given kind at progress p of its flight.
void flyCraft(SkyState& s, int kind, float p, bool leftToRight = true, float y = 0.66f)
{
    auto& c = s.crafts;
    c.inFlight = true;
    // Cleared first, so that a state flown before, as in the left edge test, carries nothing over
    // from its earlier flight.
    c.flight = {};
    c.flight.kind = kind;
    c.flight.leftToRight = leftToRight;
    c.flight.far = false;
    c.flight.duration = 42.0f;
    c.flight.startY = y;
    c.flight.endY = y;
    c.flight.yaw = 0.2f;
    c.flight.phase = 0.3f;
    c.start = 0.0;
    // Progress is set through the clock: with the start at 0 and a duration of 42, p = 0.5 gives a
    // clock of 21 and p = 0.03 gives 1.26.
    c.clock = (double) (p * c.flight.duration);
}

// Draws one frame into a new target of its own and returns its RGBA bytes, bottom row first. The
// target must be bound before render(), which is given a rectangle but no framebuffer. The SkyGl
// is the caller's, so what it reports about its last frame can be asked for afterwards.
std::vector<std::uint8_t> frame(SkyGl& gl, const SkyState& state, int w, int h, float scale = 1.0f)
{
    quorvel::testing::HostTarget host(w, h);
    host.bind();
    gl.render(state, 0, 0, w, h, scale);
    return host.read();
}

void writePicture(const std::vector<std::uint8_t>& rgba, int w, int h, const std::string& name)
{
    juce::Image img(juce::Image::ARGB, w, h, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // GL's first row is the bottom one and the picture's is the top one, so the rows are
            // turned over: with h = 270, picture row 0 takes frame row 269.
            const auto* p = &rgba[((size_t) (h - 1 - y) * (size_t) w + (size_t) x) * 4];
            img.setPixelAt(x, y, juce::Colour(p[0], p[1], p[2], p[3]));
        }
    const juce::File dir(QUORVEL_TEST_PICTURES);
    dir.createDirectory();
    const auto file = dir.getChildFile(name);
    // A juce::FileOutputStream opens an existing file at its end, so without this a second run
    // would append its PNG to the old one.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(img, out);
}

bool samePixel(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, size_t i)
{
    // The index counts pixels, not bytes: pixel 10 starts at byte 40. Alpha is compared along with
    // the colour.
    return std::memcmp(&a[i * 4], &b[i * 4], 4) == 0;
}

std::string slurp(const std::string& path)
{
    // A file that cannot be opened gives an empty string; the caller notices when its search for
    // the composite shader finds nothing.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text)
{
    // The stream closes on return, so the whole text is on disk before the next frame looks at the
    // file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}
} // namespace

TEST_F(SkyGlTest, EveryProgramBuildsAndLinksWithItsResources)
{
    SkyGl gl(testAssets());
    ASSERT_TRUE(gl.build(false)) << gl.error();
    for (int p = 0; p < SkyGl::programCount; ++p)
        EXPECT_NE(gl.programName((SkyGl::Program) p), 0u) << "program " << p;
    EXPECT_TRUE(gl.hasTopsTarget());
    EXPECT_TRUE(gl.cloudsHalfFloat());
    EXPECT_TRUE(gl.timingOn());
    EXPECT_EQ(gl.frameMs(), -1.0f);  // nothing measured yet

    std::vector<std::uint8_t> noise(256 * 256 * 4);
    glBindTexture(GL_TEXTURE_2D, gl.noiseTextureName());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, noise.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // Exact bytes of the noise are pinned, so a change to how it is made fails here even if the
    // sky still looks plausible. At four bytes a texel, index 4 is the next texel in the row and
    // 256 * 4 the first of the second row.
    EXPECT_EQ(noise[0], 123);
    EXPECT_EQ(noise[1], 182);
    EXPECT_EQ(noise[2], 110);
    EXPECT_EQ(noise[3], 255);
    EXPECT_EQ(noise[4], 183);         // texel (1, 0)
    EXPECT_EQ(noise[256 * 4], 98);    // texel (0, 1)

    // After release() the names must read as 0, so that nobody goes on using an object that GL may
    // hand out again under the same number.
    gl.release();
    for (int p = 0; p < SkyGl::programCount; ++p)
        EXPECT_EQ(gl.programName((SkyGl::Program) p), 0u);
    EXPECT_EQ(gl.noiseTextureName(), 0u);
    EXPECT_EQ(gl.meshCount(), 0);
}

TEST_F(SkyGlTest, SpoiledShadersFailTheBuildWithTheCloudsReason)
{
    unsetenv("QUORVEL_SKY_SPOIL");
    EXPECT_FALSE(quorvel::sky::skySpoilRequested());
    // A variable that is set but empty counts as no request.
    setenv("QUORVEL_SKY_SPOIL", "", 1);
    EXPECT_FALSE(quorvel::sky::skySpoilRequested());
    setenv("QUORVEL_SKY_SPOIL", "1", 1);
    const bool spoiled = quorvel::sky::skySpoilRequested();
    // Unset before the assertion, which returns from the test when it fails; the variable would
    // otherwise stay set for later tests in this process.
    unsetenv("QUORVEL_SKY_SPOIL");
    ASSERT_TRUE(spoiled);

    SkyGl gl(testAssets());
    EXPECT_FALSE(gl.build(spoiled));
    // rfind with position 0 can match at the very start alone, so this is a test for the prefix.
    // It ties the failure to the clouds' fragment stage rather than to some other program.
    EXPECT_EQ(gl.error().rfind("the clouds' shader: fragment: ", 0), 0u) << gl.error();
    EXPECT_GT(gl.error().size(), std::string("the clouds' shader: fragment: ").size());  // the driver's complaint
    for (int p = 0; p < SkyGl::programCount; ++p)
        EXPECT_EQ(gl.programName((SkyGl::Program) p), 0u);
    EXPECT_EQ(gl.noiseTextureName(), 0u);
    EXPECT_EQ(gl.meshCount(), 0);

    // A frame after a failed build draws nothing.
    quorvel::testing::HostTarget host(32, 16);
    host.bind();
    gl.render(stateFor(defaultLook()), 0, 0, 32, 16, 1.0f);
    const auto pixels = host.read();
    // Magenta (255, 0, 255) is what the target holds before anything is drawn, so finding it still
    // there shows that render() left this pixel alone.
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[2], 255);
}

TEST_F(SkyGlTest, LiveFileReloadsAndABrokenOneKeepsTheRunningPrograms)
{
    const std::string source = slurp(QUORVEL_SKY_SHADER_FILE);
    // The edits further down cut and replace parts of this text, so a missing or changed shader
    // file has to stop the test here.
    ASSERT_NE(source.find("composite = R\"GLSL("), std::string::npos);
    // The process id keeps test runs going on at the same time from rewriting each other's file.
    const auto path = (std::filesystem::temp_directory_path() / ("quorvel-sky-live-" + std::to_string(getpid()) + ".h")).string();
    writeText(path, source);
    setenv("QUORVEL_SKY_LIVE", path.c_str(), 1);
    SkyGl gl(testAssets());
    const bool built = gl.build(false);
    // The variable is gone before the first frame, yet that frame must report this path: build()
    // has to remember it. Unsetting it ahead of the assertion also keeps it from later tests.
    unsetenv("QUORVEL_SKY_LIVE");
    ASSERT_TRUE(built) << gl.error();
    const auto state = stateFor(defaultLook());
    auto names = [&] {
        std::vector<unsigned> n;
        for (int p = 0; p < SkyGl::programCount; ++p)
            n.push_back(gl.programName((SkyGl::Program) p));
        return n;
    };
    // Programs are compared by GL name, which tells a rebuilt program from a kept one even where
    // both draw the same picture.
    const auto before = names();

    ::testing::internal::CaptureStderr();
    // This frame, not build(), reads the file and swaps the programs. Its pixels are kept as the
    // reference for the frame drawn after the broken edit.
    const auto first = frame(gl, state, 96, 54);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("sky live: shaders from " + path), std::string::npos) << said;
    const auto loaded = names();
    for (int p = 0; p < SkyGl::programCount; ++p)
    {
        EXPECT_NE(loaded[(size_t) p], 0u);
        EXPECT_NE(loaded[(size_t) p], before[(size_t) p]) << "program " << p << " was not rebuilt from the file";
    }

    auto rewrite = [&](const std::string& text) {
        // The wait comes before the write, so the next frame is due to look at the file again and
        // finds a later write time. Without it the frame could skip the check and the expected
        // message would be missing.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the poll interval
        writeText(path, text);
    };

    // Only three of the four shaders: nothing changes.
    rewrite(source.substr(0, source.find("inline constexpr const char* composite")));
    ::testing::internal::CaptureStderr();
    frame(gl, state, 96, 54);
    said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("sky live: the four shaders are not all in " + path), std::string::npos) << said;
    EXPECT_EQ(names(), loaded);

    // A broken composite: the running sky stays and draws as before.
    std::string broken = source;
    const auto at = broken.find("vec2 uv = (gl_FragCoord.xy - uOrigin) / uSize;");
    ASSERT_NE(at, std::string::npos);
    // Nine characters, "vec2 uv =", are replaced, which leaves "vec2 uv = nonsense
    // (gl_FragCoord.xy - uOrigin) / uSize;". That calls a function nobody declared, so the shader
    // is still found in the file but does not compile.
    broken.replace(at, 9, "vec2 uv = nonsense");
    rewrite(broken);
    ::testing::internal::CaptureStderr();
    const auto kept = frame(gl, state, 96, 54);
    said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("sky live: the sky's shader, kept the last one: fragment: "), std::string::npos) << said;
    EXPECT_EQ(names(), loaded);
    // An exact comparison is possible because the state is the same one and no clock moves between
    // the two frames.
    EXPECT_EQ(kept, first);

    // An unchanged write time is not read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ::testing::internal::CaptureStderr();
    frame(gl, state, 96, 54);
    said = ::testing::internal::GetCapturedStderr();
    // The broken text is still in the file, so silence here means that an error is reported once
    // for a write and not at each poll.
    EXPECT_EQ(said, "");

    gl.release();
    std::filesystem::remove(path);
}

TEST_F(SkyGlTest, OpaqueCloudsHideThePlanet)
{
    SkyGl gl(testAssets());
    ASSERT_TRUE(gl.build(false)) << gl.error();
    const int w = 480, h = 270;
    Look look;  // towers that reach over the planet's lower part
    look.amount = 0.85f;
    look.density = 1.2f;
    auto a = stateFor(look);
    auto b = a;
    b.spin = 0.6f;  // only the planet turns
    const auto one = frame(gl, a, w, h);
    // The clouds are read back before the second frame is drawn, so they are the ones that lay
    // over the first picture.
    const int cw = gl.cloudsWidth(), ch = gl.cloudsHeight();
    std::vector<float> clouds((size_t) cw * (size_t) ch * 4);
    glBindTexture(GL_TEXTURE_2D, gl.cloudsTextureName());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, clouds.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    const auto two = frame(gl, b, w, h);
    writePicture(one, w, h, "opaque_spin0.png");
    writePicture(two, w, h, "opaque_spin1.png");

    // Tells whether the clouds hide a frame pixel completely. The clouds' texture is smaller than
    // the frame, so a pixel mixes up to four texels, and one of them below full alpha is enough to
    // let the planet through. With clouds 240 wide under a frame of 480, pixel 100 falls at 49.75
    // and uses texels 49 and 50.
    auto opaqueAt = [&](int px, int py) {
        const float tx = ((float) px + 0.5f) / (float) w * (float) cw - 0.5f;
        const float ty = ((float) py + 0.5f) / (float) h * (float) ch - 0.5f;
        const int x0 = (int) std::floor(tx), y0 = (int) std::floor(ty);
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
            {
                // At the frame's edge a neighbour lies outside the texture: with the same widths
                // pixel 0 falls at -0.25, so x0 is -1 and is clamped to 0, as sampling clamped to
                // the edge would do.
                const int x = std::clamp(x0 + i, 0, cw - 1), y = std::clamp(y0 + j, 0, ch - 1);
                if (clouds[((size_t) y * (size_t) cw + (size_t) x) * 4 + 3] < 1.0f)
                    return false;
            }
        return true;
    };

    // The planet's disc in frame pixels: centre (302.4, 116.1) and radius 40.5 for 480 by 270.
    // These fractions have to agree with where the shader puts the planet.
    const float cx = 0.63f * (float) w, cy = 0.43f * (float) h, r = 0.15f * (float) h;
    int hiddenOnDisc = 0, changedOnDisc = 0, changedWhereOpaque = 0, changedOffDisc = 0;
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px)
        {
            const size_t i = (size_t) py * (size_t) w + (size_t) px;
            const float d = std::hypot((float) px + 0.5f - cx, (float) py + 0.5f - cy);
            const bool changed = !samePixel(one, two, i);
            const bool opaque = opaqueAt(px, py);
            if (opaque && changed)
                ++changedWhereOpaque;
            // Pixels from one inside the rim to two outside it count neither as disc nor as sky,
            // because the softened edge may change there. Here that is a distance from 39.5 to
            // 42.5.
            if (d < r - 1.0f)
            {
                hiddenOnDisc += opaque ? 1 : 0;
                changedOnDisc += changed ? 1 : 0;
            }
            else if (d > r + 2.0f && changed)
                ++changedOffDisc;
        }
    // The two lower bounds keep the zero counts below from passing for nothing, as they would if
    // no cloud covered the planet or if its turn did not show.
    EXPECT_GT(hiddenOnDisc, 200) << "the towers should cover part of the planet in this look";
    EXPECT_GT(changedOnDisc, 200) << "the planet's turn should show where it is not covered";
    EXPECT_EQ(changedWhereOpaque, 0);
    EXPECT_EQ(changedOffDisc, 0);
}

TEST_F(SkyGlTest, NoStarsLowInTheSky)
{
    SkyGl gl(testAssets());
    ASSERT_TRUE(gl.build(false)) << gl.error();
    const int w = 480, h = 270;
    auto a = stateFor(darkLook());
    a.clock = 10.0;
    auto b = a;
    b.clock = 11.0;  // the same dither, the stars twinkled on
    const auto one = frame(gl, a, w, h);
    const auto two = frame(gl, b, w, h);
    // Height is measured from the bottom row: in a frame of 270 rows, row 93 is at 0.346 and
    // counts as low, row 95 is at 0.354 and counts as high. The high count must pass 20, or a sky
    // without stars would satisfy the test.
    int low = 0, high = 0;
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px)
            if (!samePixel(one, two, (size_t) py * (size_t) w + (size_t) px))
                ((((float) py + 0.5f) / (float) h <= 0.35f) ? low : high)++;
    EXPECT_EQ(low, 0);
    EXPECT_GT(high, 20);
}

namespace
{
// Values are compared by position, so two snapshots can be compared because snapshot() always asks
// in the same order.
struct GlSnapshot
{
    std::vector<GLint> ints;
    std::vector<GLfloat> floats;
    bool operator==(const GlSnapshot& o) const { return ints == o.ints && floats == o.floats; }
};

GlSnapshot snapshot()
{
    GlSnapshot s;
    auto get = [&](GLenum e, int n = 1) {
        // Room for four values, the most that is asked for at once (the viewport); n says how many
        // of them are kept.
        GLint v[4] = {};
        glGetIntegerv(e, v);
        s.ints.insert(s.ints.end(), v, v + n);
    };
    get(GL_DRAW_FRAMEBUFFER_BINDING);
    get(GL_READ_FRAMEBUFFER_BINDING);
    get(GL_VIEWPORT, 4);
    get(GL_CURRENT_PROGRAM);
    get(GL_VERTEX_ARRAY_BINDING);
    get(GL_ARRAY_BUFFER_BINDING);
    get(GL_RENDERBUFFER_BINDING);
    get(GL_BLEND_SRC_RGB);
    get(GL_BLEND_DST_RGB);
    get(GL_BLEND_SRC_ALPHA);
    get(GL_BLEND_DST_ALPHA);
    get(GL_DEPTH_FUNC);
    get(GL_DEPTH_WRITEMASK);
    get(GL_UNPACK_ALIGNMENT);
    get(GL_PACK_ALIGNMENT);
    for (GLenum cap : {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_CULL_FACE})
        s.ints.push_back(glIsEnabled(cap));
    GLint active = 0;
    // Texture bindings belong to a unit, so reading them means switching units. The active unit is
    // recorded first and put back after the loop, or taking a snapshot would itself change the
    // state being compared.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    s.ints.push_back(active);
    for (int unit = 0; unit < 3; ++unit)
    {
        glActiveTexture((GLenum) (GL_TEXTURE0 + unit));
        get(GL_TEXTURE_BINDING_2D);
    }
    glActiveTexture((GLenum) active);
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    s.floats.assign(clear, clear + 4);
    return s;
}
} // namespace

TEST_F(SkyGlTest, FrameWithACraftPutsTheGlStateBackAndDrawsOnlyItsRectangle)
{
    SkyGl gl(testAssets());
    ASSERT_TRUE(gl.build(false)) << gl.error();
    const int w = 320, h = 180;
    quorvel::testing::HostTarget host(w, h);
    host.bind();

    // A host that left things of its own bound and switched on.
    GLuint vao = 0, tex = 0;
    // Most of the values set here differ from GL's defaults, so a renderer that resets the state
    // to defaults instead of restoring it is caught. The texture sits on unit 2 while unit 1 is
    // active, which tests the bindings apart from the active unit.
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenTextures(1, &tex);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, tex);
    glActiveTexture(GL_TEXTURE1);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_CULL_FACE);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, w, h);
    glDepthFunc(GL_GREATER);
    glDepthMask(GL_FALSE);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glViewport(5, 6, 7, 8);
    const auto before = snapshot();

    auto state = stateFor(defaultLook());
    flyCraft(state, 0, 0.5f);
    gl.render(state, 10, 20, w - 20, h - 40, 1.0f);
    // Confirms that the craft was really drawn; without it the comparison of states would say
    // nothing about the craft's own pass.
    EXPECT_GT(gl.craftRectangle()[2], 0.0f);
    EXPECT_EQ(glGetError(), (GLenum) GL_NO_ERROR);
    EXPECT_TRUE(snapshot() == before);

    const auto pixels = host.read();
    int outside = 0, unwritten = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto* p = &pixels[((size_t) y * (size_t) w + (size_t) x) * 4];
            const bool magenta = p[0] == 255 && p[1] == 0 && p[2] == 255;
            // The rectangle passed to render() covers x from 10 to 309 and y from 20 to 159.
            // Magenta left inside it counts as unwritten, and anything but magenta outside it
            // counts as spilled.
            const bool inside = x >= 10 && x < w - 10 && y >= 20 && y < h - 20;
            (inside ? unwritten : outside) += inside ? (magenta ? 1 : 0) : (magenta ? 0 : 1);
        }
    EXPECT_EQ(unwritten, 0);
    EXPECT_EQ(outside, 0);

    // The context is shared, so the host's state is undone by hand before other tests draw with
    // it.
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);
    glDeleteTextures(1, &tex);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glActiveTexture(GL_TEXTURE0);

    // The GPU's time a frame, once the queries are read.
    for (int i = 0; i < 3; ++i)
    {
        host.bind();
        gl.render(state, 0, 0, w, h, 1.0f);
    }
    gl.collectGpuTimes(true);
    EXPECT_GT(gl.frameMs(), 0.0f);
}

// The GPU's frame time is measured only where the context offers timer
// queries: GL 3.3, or GL_ARB_timer_query before it. CTest runs this again on
// Mesa contexts made to say GL 3.2, with the extension and without it;
// QUORVEL_TEST_TIMER_QUERIES=off says that one offers none.
TEST_F(SkyGlTest, TimerQueriesOnlyWhereTheContextOffersThem)
{
    const char* expected = std::getenv("QUORVEL_TEST_TIMER_QUERIES");
    const bool offered = expected == nullptr || std::string(expected) != "off";
    const juce::String version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // The run that expects no timer queries means something on a 3.2 context alone, since from 3.3
    // on they are part of GL itself.
    if (!offered && !version.startsWith("3.2"))
        GTEST_SKIP() << "this GL could not be made to say 3.2: " << version;
    // GL keeps errors until they are asked for. Emptying them here means that the check after the
    // frames reports what this test caused.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    SkyGl gl(testAssets());
    ASSERT_TRUE(gl.build(false)) << gl.error();
    EXPECT_EQ(gl.timingOn(), offered) << version;

    const int w = 160, h = 90;
    quorvel::testing::HostTarget host(w, h);
    const auto state = stateFor(defaultLook());
    for (int i = 0; i < 3; ++i)
    {
        host.bind();
        gl.render(state, 0, 0, w, h, 1.0f);
    }
    gl.collectGpuTimes(true);
    EXPECT_EQ(glGetError(), (GLenum) GL_NO_ERROR) << version;
    if (offered)
        EXPECT_GT(gl.frameMs(), 0.0f) << version;
    else
        EXPECT_EQ(gl.frameMs(), -1.0f) << version;
    gl.release();
}

namespace
{
struct CraftCase
{
    const char* name;
    int kind;
    bool leftToRight;
    float progress;
    bool embedded;  // the program's own crafts, else the test's balloon and sprite
    // Defaulted, so a case gives it only to ask for a far flight; a kind marked alwaysFar is far
    // without it.
    bool far = false;
};

// As a fixture of its own it forms a second suite, run once for each crossing listed below.
class CraftPixels : public SkyGlTest, public ::testing::WithParamInterface<CraftCase>
{
};

// A plain sprite: a filled ellipse with lit windows in its glow picture.
void giveSprites(SkyGl& gl, int kind)
{
    const int sw = 204, sh = 48;
    std::vector<std::uint8_t> hull((size_t) sw * sh * 4, 0), glow((size_t) sw * sh * 4, 0);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
        {
            // Pixel centres are mapped to -1..1 on both axes, so u * u + v * v < 1 is an ellipse
            // that fills the sprite: x = 0 gives u of about -0.995.
            const float u = ((float) x + 0.5f) / sw * 2 - 1, v = ((float) y + 0.5f) / sh * 2 - 1;
            auto* p = &hull[((size_t) y * sw + (size_t) x) * 4];
            if (u * u + v * v < 1.0f)
            {
                p[0] = 150;
                p[1] = 160;
                p[2] = 175;
                p[3] = 255;
                // Windows lie on the middle row, 24, in runs of six lit pixels out of sixteen (x =
                // 16 to 21, then 32 to 37), and only within the hull.
                if (y == sh / 2 && x % 16 < 6)
                {
                    auto* g = &glow[((size_t) y * sw + (size_t) x) * 4];
                    g[0] = 255;
                    g[1] = 220;
                    g[2] = 150;
                    g[3] = 255;
                }
            }
        }
    // Both sides get the same pixels but mirrored figures: 200 from the left in a sprite 204 wide
    // becomes 4, and the sign turns over. A failed assertion leaves this helper alone, not the
    // test that called it.
    for (int side = 0; side < 2; ++side)
        ASSERT_TRUE(gl.setCraftSprite(kind, 0, side, hull.data(), glow.data(), sw, sh,
                                      {{side == 1 ? 4.0f : 200.0f, 24.0f, 8.0f}}, side == 1 ? -1.0f : 1.0f, 0.0f));
}
} // namespace

TEST_P(CraftPixels, ACraftShowsWhereItsPosePutsItAndNowhereElse)
{
    const auto& c = GetParam();
    SkyGl gl(c.embedded ? quorvel::testing::embeddedAssets() : testAssets());
    ASSERT_TRUE(gl.build(false)) << gl.error();
    if (c.embedded)
        EXPECT_EQ(quorvel::testing::loadEmbeddedSprites(gl), 8);
    else
        giveSprites(gl, 4);
    ASSERT_TRUE(gl.hasCraft(c.kind));
    const int w = c.embedded ? 960 : 480, h = c.embedded ? 540 : 270;
    auto with = stateFor(darkLook());
    flyCraft(with, c.kind, c.progress, c.leftToRight);
    // Set after flyCraft(), which always writes false here.
    with.crafts.flight.far = c.far || quorvel::sky::craftKinds[(size_t) c.kind].alwaysFar;
    auto without = with;
    // The second state differs in this flag alone, so any pixel that differs between the frames
    // belongs to the craft.
    without.crafts.inFlight = false;
    const auto pose = quorvel::sky::craftPose(with.crafts);
    const auto one = frame(gl, with, w, h);
    // Read before the next frame is drawn, because it describes the latest one, and that next
    // frame has no craft.
    const auto rect = gl.craftRectangle();
    const auto two = frame(gl, without, w, h);
    writePicture(one, w, h, std::string("craft_") + c.name + ".png");

    ASSERT_GT(rect[2], 0.0f);
    const float px = pose.x * (float) w, py = pose.y * (float) h;
    // The pose's size is a fraction of the view's width, so the height's reach is also taken from
    // w. A size of 0.1 in a view 480 wide would allow 48 pixels sideways and 28.8 up or down.
    const float reachX = pose.size * (float) w, reachY = 0.6f * pose.size * (float) w;
    int near = 0, far = 0, outsideRect = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            if (samePixel(one, two, (size_t) y * (size_t) w + (size_t) x))
                continue;
            // The rectangle is x, y, width and height as fractions of the view; half a pixel is
            // allowed on each side for rounding.
            const bool inRect = x >= rect[0] * w - 0.5f && x < (rect[0] + rect[2]) * w + 0.5f && y >= rect[1] * h - 0.5f
                             && y < (rect[1] + rect[3]) * h + 0.5f;
            outsideRect += inRect ? 0 : 1;
            const bool close = std::abs((float) x - px) <= reachX && std::abs((float) y - py) <= reachY;
            (close ? near : far)++;
        }
    EXPECT_GT(near, 150);
    EXPECT_EQ(outsideRect, 0);
    // The program's big crafts hang hoses and strands far below their centre;
    // the test's balloon and every sprite keep within a craft's width of it.
    if (!c.embedded || !quorvel::sky::craftKinds[(size_t) c.kind].meshed)
        EXPECT_EQ(far, 0);
    if (!c.embedded)  // the pixel at the pose's centre is the balloon's
        EXPECT_FALSE(samePixel(one, two, (size_t) std::lround(py) * (size_t) w + (size_t) std::lround(px)));
}

// The case's name becomes part of the test's name and of the picture's file name, so it must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Crossings, CraftPixels,
                         ::testing::Values(CraftCase{"mesh_left_to_right", 0, true, 0.45f, false},
                                           CraftCase{"mesh_right_to_left", 0, false, 0.6f, false},
                                           CraftCase{"sprite_left_to_right", 4, true, 0.3f, false},
                                           CraftCase{"sprite_right_to_left", 4, false, 0.55f, false},
                                           CraftCase{"caravan", 0, true, 0.5f, true},
                                           CraftCase{"barge", 1, false, 0.5f, true},
                                           CraftCase{"greenhouse", 2, true, 0.4f, true},
                                           CraftCase{"city", 3, false, 0.55f, true},
                                           CraftCase{"kv31", 4, true, 0.5f, true},
                                           CraftCase{"kv207", 5, false, 0.5f, true},
                                           CraftCase{"kv100", 6, true, 0.5f, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SkyGlTest, MissingCraftsDrawNothingAndBadIndicesAreRefused)
{
    SkyGl gl(testAssets());
    ASSERT_TRUE(gl.build(false)) << gl.error();
    // The balloon and its two props; the barge that does not parse brings no prop either.
    EXPECT_EQ(gl.meshCount(), 3);
    EXPECT_TRUE(gl.hasCraft(0));
    EXPECT_FALSE(gl.hasCraft(1));
    EXPECT_FALSE(gl.hasCraft(2));
    for (int kind : {-1, -7, 4, 5, 6, 7, 1000})
        EXPECT_FALSE(gl.hasCraft(kind)) << kind;

    const std::uint8_t pixel[4] = {255, 255, 255, 255};
    // The refused calls go wrong in one way apiece: kind, variant, side, missing pixels or zero
    // width. The check after them shows that none left a sprite behind. Missing glow pixels are no
    // reason to refuse, as the last call shows.
    EXPECT_FALSE(gl.setCraftSprite(-1, 0, 0, pixel, nullptr, 1, 1, {}, 1, 0));
    EXPECT_FALSE(gl.setCraftSprite(4, -1, 0, pixel, nullptr, 1, 1, {}, 1, 0));
    EXPECT_FALSE(gl.setCraftSprite(4, 0, -1, pixel, nullptr, 1, 1, {}, 1, 0));
    EXPECT_FALSE(gl.setCraftSprite(6, 1, 2, pixel, nullptr, 1, 1, {}, 1, 0));
    EXPECT_FALSE(gl.setCraftSprite(7, 0, 0, pixel, nullptr, 1, 1, {}, 1, 0));
    EXPECT_FALSE(gl.setCraftSprite(4, 2, 0, pixel, nullptr, 1, 1, {}, 1, 0));
    EXPECT_FALSE(gl.setCraftSprite(4, 0, 0, nullptr, nullptr, 1, 1, {}, 1, 0));
    EXPECT_FALSE(gl.setCraftSprite(4, 0, 0, pixel, nullptr, 0, 1, {}, 1, 0));
    EXPECT_FALSE(gl.hasCraft(4));
    EXPECT_TRUE(gl.setCraftSprite(6, 1, 1, pixel, nullptr, 1, 1, {}, 1, 0));  // the last slot
    EXPECT_TRUE(gl.hasCraft(6));

    // Pinned kinds that cannot be drawn: a barge without its mesh, a kv207 without sprites.
    const int w = 160, h = 90;
    auto idle = stateFor(defaultLook());
    const auto none = frame(gl, idle, w, h);
    for (int kind : {1, 5})
    {
        auto s = idle;
        flyCraft(s, kind, 0.5f);
        // Compared with the frame that has no craft at all, byte for byte: a flight that cannot be
        // drawn must leave no trace, not even a faint one.
        EXPECT_EQ(frame(gl, s, w, h), none) << kind;
        EXPECT_EQ(gl.craftRectangle()[2], 0.0f);
    }
}

TEST_F(SkyGlTest, ACraftAtTheLeftEdgeIsClippedThereAndOneWhollyOutsideIsNotDrawn)
{
    SkyGl gl(testAssets());
    ASSERT_TRUE(gl.build(false)) << gl.error();
    giveSprites(gl, 4);
    const int w = 480, h = 270;
    auto s = stateFor(defaultLook());
    flyCraft(s, 4, 0.03f);  // entering: part of it is already in the view
    frame(gl, s, w, h);
    // Exactly 0, not merely close: the part beyond the view is cut off, so the rectangle starts at
    // the edge.
    EXPECT_EQ(gl.craftRectangle()[0], 0.0f);
    EXPECT_GT(gl.craftRectangle()[2], 0.0f);

    auto none = s;
    none.crafts.inFlight = false;
    const auto empty = frame(gl, none, w, h);
    flyCraft(s, 4, 0.005f);  // fading in, every corner still beyond the edge
    // Rules out the other reason for drawing nothing: the craft is already partly visible by its
    // alpha, so its position alone must keep it out of the frame.
    ASSERT_GT(quorvel::sky::craftPose(s.crafts).alpha, 0.0f);
    EXPECT_EQ(frame(gl, s, w, h), empty);
    EXPECT_EQ(gl.craftRectangle()[2], 0.0f);
}

TEST_F(SkyGlTest, TheProgramsOwnCraftsLoadWithTheirProps)
{
    SkyGl gl(quorvel::testing::embeddedAssets());
    ASSERT_TRUE(gl.build(false)) << gl.error();
    // Four craft meshes and their propellers: 2 + 4 + 6 + 2.
    EXPECT_EQ(gl.meshCount(), 4 + 14);
    EXPECT_EQ(quorvel::testing::loadEmbeddedSprites(gl), 8);
    for (int kind = 0; kind < 7; ++kind)
        EXPECT_TRUE(gl.hasCraft(kind)) << kind;
}

// These figures come from static functions, so the test does without the fixture and needs no GL
// context.
TEST(SkyGlFigures, CloudsTargetSizesAndTheDefaultSkyColours)
{
    struct Row
    {
        int w, h;
        float scale;
        int cw, ch;
    };
    // Scale 1 gives half the size, rounded up: 1361 / 2 = 680.5 becomes 681. Scale 2 gives a
    // quarter, 340.25 to 341. Scale 8 gives an eighth, 170.125 to 171. NaN and 0.25 are treated as
    // 1, and a view of one pixel still gets one texel.
    for (const auto& r : {Row{1361, 765, 1.0f, 681, 383}, Row{1361, 765, 2.0f, 341, 192}, Row{1361, 765, 8.0f, 171, 96},
                          Row{1361, 765, std::nanf(""), 681, 383}, Row{1361, 765, 0.25f, 681, 383}, Row{1, 1, 1.0f, 1, 1}})
    {
        const auto s = SkyGl::cloudsSizeFor(r.w, r.h, r.scale);
        EXPECT_EQ(s[0], r.cw) << r.scale;
        EXPECT_EQ(s[1], r.ch) << r.scale;
    }
    const SkyState state;
    const auto colours = SkyGl::skyColours(state.eased.dawn, state.eased.tone);
    EXPECT_NEAR(colours[0][0], 0.349f, 0.002f);
    EXPECT_NEAR(colours[0][1], 0.071f, 0.002f);
    EXPECT_NEAR(colours[0][2], 0.148f, 0.002f);
}

TEST_F(SkyGlTest, PicturesOfThreeLooksAndACrossing)
{
    SkyGl gl(quorvel::testing::embeddedAssets());
    ASSERT_TRUE(gl.build(false)) << gl.error();
    quorvel::testing::loadEmbeddedSprites(gl);
    const int w = 1360, h = 765;
    struct Shot
    {
        const char* file;
        Look look;
        // A craft's kind, or -1 for a sky without a crossing.
        int craft;
    };
    for (const auto& shot : {Shot{"sky_default.png", defaultLook(), -1}, Shot{"sky_dark.png", darkLook(), -1},
                             Shot{"sky_bright.png", brightLook(), -1}, Shot{"sky_crossing.png", defaultLook(), 0},
                             Shot{"sky_sprite.png", darkLook(), 4}})
    {
        auto s = stateFor(shot.look);
        if (shot.craft >= 0)
            flyCraft(s, shot.craft, 0.4f, true, 0.7f);
        const auto pixels = frame(gl, s, w, h);
        writePicture(pixels, w, h, shot.file);
        // The pictures are for looking at and are not compared with stored ones. What is checked
        // is that the sky covers the whole view, with no pixel left in the target's magenta.
        int magenta = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            magenta += pixels[i] == 255 && pixels[i + 1] == 0 && pixels[i + 2] == 255 ? 1 : 0;
        EXPECT_EQ(magenta, 0) << shot.file;
    }
}

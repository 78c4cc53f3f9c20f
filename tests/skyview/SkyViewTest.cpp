// The live sky view on its own: its refusals (the first one counts, the slow
// frames with an injected frame time), its still picture, the nozzles it reads
// for the sprites, the craft debug code, and the live view in a real GL window.
#include "sky/juce/SkyView.h"

#include "tests/skyview/SkyTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel::testing
{
namespace
{
using sky::SkyView;

struct DebugCase
{
    const char* name;
    const char* value;
    unsigned code;
};

class CraftDebug : public ::testing::TestWithParam<DebugCase>
{
};

TEST_P(CraftDebug, ReadsTheVariable)
{
    EXPECT_EQ(sky::craftDebugCode(GetParam().value), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Values, CraftDebug,
                         ::testing::Values(DebugCase{"unset", nullptr, 0}, DebugCase{"empty", "", 0},
                                           DebugCase{"zero", "0", 0}, DebugCase{"caravan", "caravan", 2},
                                           DebugCase{"city", "city", 5}, DebugCase{"kv100", "kv100", 8},
                                           DebugCase{"capitalised", "Caravan", 1}, DebugCase{"zeros", "00", 1},
                                           DebugCase{"other", "yes", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SkyViewSprites, NozzlesOfTheEmbeddedList)
{
    const auto bytes = sky::readSkyAsset("nozzles.txt");
    ASSERT_FALSE(bytes.empty());
    const std::string text(bytes.begin(), bytes.end());

    // The third kv31 line lies within 1.5 of the second and is dropped.
    const auto kv31 = sky::readNozzles(text, "kv31_r_400", 1);
    ASSERT_EQ(kv31.points.size(), 2u);
    EXPECT_FLOAT_EQ(kv31.points[0].x, 4.0f);
    EXPECT_FLOAT_EQ(kv31.points[0].y, 59.0f);
    EXPECT_FLOAT_EQ(kv31.points[0].radius, 11.0f);
    EXPECT_FLOAT_EQ(kv31.points[1].x, 19.0f);
    EXPECT_FLOAT_EQ(kv31.points[1].y, 46.0f);
    EXPECT_FLOAT_EQ(kv31.exhaustX, -1.0f);
    EXPECT_FLOAT_EQ(kv31.exhaustY, 0.0f);

    const auto kv100 = sky::readNozzles(text, "kv100_r_400", 1);
    EXPECT_EQ(kv100.points.size(), 4u);
    EXPECT_FLOAT_EQ(kv100.exhaustX, -0.997f);
    EXPECT_FLOAT_EQ(kv100.exhaustY, 0.072f);

    // "kv100_r_400" must not take the lines of "kv100_pr_400" or the other way round.
    EXPECT_EQ(sky::readNozzles(text, "kv100_pr_400", 1).points.size(), 2u);

    // No lines: no nozzles, the side's own exhaust.
    const auto none = sky::readNozzles(text, "kv5_l_400", 0);
    EXPECT_TRUE(none.points.empty());
    EXPECT_FLOAT_EQ(none.exhaustX, 1.0f);

    // A line that does not read is skipped.
    const auto broken = sky::readNozzles("nozzle_a_l_400_0 1 2 x 4 5 0\r\nnozzle_a_l_400_1 7 8 3 -500 250 0  \r\n",
                                         "a_l_400", 0);
    ASSERT_EQ(broken.points.size(), 1u);
    EXPECT_FLOAT_EQ(broken.points[0].x, 7.0f);
    EXPECT_FLOAT_EQ(broken.exhaustX, -0.5f);
    EXPECT_FLOAT_EQ(broken.exhaustY, 0.25f);
}

TEST(SkyViewSprites, PremultipliedRowsFromTheTop)
{
    const auto hull = sky::decodeImage(sky::readSkyAsset("kv31_black_r_400.webp"));
    ASSERT_TRUE(hull.isValid());
    EXPECT_EQ(hull.getWidth(), 408);
    EXPECT_EQ(hull.getHeight(), 90);
    const auto rgba = sky::premultipliedRgba(hull);
    ASSERT_EQ(rgba.size(), 408u * 90u * 4u);
    int opaque = 0;
    for (size_t i = 0; i < rgba.size(); i += 4)
    {
        // Premultiplied: no colour exceeds its alpha.
        ASSERT_LE(rgba[i], rgba[i + 3]);
        ASSERT_LE(rgba[i + 1], rgba[i + 3]);
        ASSERT_LE(rgba[i + 2], rgba[i + 3]);
        opaque += rgba[i + 3] == 255;
    }
    EXPECT_GT(opaque, 1000);
    const auto px = hull.getPixelAt(100, 45);
    const size_t at = (45u * 408u + 100u) * 4u;
    EXPECT_EQ(rgba[at + 3], px.getAlpha());
    EXPECT_TRUE(sky::decodeImage({}).isNull());
    EXPECT_TRUE(sky::decodeImage({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 1, 2}).isNull());
}

TEST(SkyViewRefusal, TheFirstReasonCountsAndMarksTheHost)
{
    GlFolder folder;
    marlobendix::appkit::GpuHost gpu(folder.options());
    auto view = std::make_unique<SkyView>();
    view->host = &gpu;
    EXPECT_TRUE(view->status().isEmpty());

    // From another thread, as the render thread refuses.
    std::thread([&] { view->refuseWith("its shader did not build"); }).join();
    EXPECT_TRUE(gpu.isRefused());
    view->refuseWith("this GPU is too slow for it (31.250000 ms a frame)");
    EXPECT_EQ(view->status(), "its shader did not build");

    // The repaint it posted finds the view gone and does nothing.
    view->host = nullptr;
    view.reset();
    pump(50);
}

// The guard's 25 ms and 5 s, with the renderer's frame times given by the test.
TEST(SkyViewRefusal, SlowFramesForMoreThanFiveSecondsWithoutABreak)
{
    SkyView view;
    double t = 100.0;
    auto frames = [&](float ms, double seconds) {
        for (const double end = t + seconds; t < end; t += 1.0 / 60.0)
            view.checkFrameTime(ms, t);
    };
    frames(30.0f, 4.9);
    EXPECT_TRUE(view.status().isEmpty());
    view.checkFrameTime(20.0f, t); // one quick frame starts the count again
    frames(30.0f, 4.9);
    EXPECT_TRUE(view.status().isEmpty());
    view.checkFrameTime(-1.0f, t); // no measurement yet counts as quick
    frames(25.0f, 8.0);            // 25 is not above 25
    EXPECT_TRUE(view.status().isEmpty());
    frames(31.25f, 5.2);
    EXPECT_EQ(view.status(), "this GPU is too slow for it (31.250000 ms a frame)");
}

TEST(SkyViewRefusal, NoShadersWithoutAContextAndNoFramesBeforeABuild)
{
    SkyView view;
    marlobendix::appkit::GpuScene::Frame f;
    f.width = 100;
    f.height = 50;
    view.renderFrame(f);
    EXPECT_EQ(view.frames.load(), 0);
    view.contextCreated(); // no GL context is current on this thread
    EXPECT_EQ(view.status(), "this GL runs no shaders");
    view.renderFrame(f);
    EXPECT_EQ(view.frames.load(), 0);
    EXPECT_FLOAT_EQ(view.gpuMs.load(), -1.0f);
}

TEST(SkyViewStill, AnUnhostedViewPaintsTheStillAndItsReason)
{
    const auto still = sky::stillPicture();
    ASSERT_TRUE(still.isValid());
    EXPECT_EQ(still.getWidth() * 9, still.getHeight() * 16) << still.getWidth() << " x " << still.getHeight();
    // Decoded once: a second view gets the cached picture.
    EXPECT_EQ(sky::stillPicture().getPixelData(), still.getPixelData());

    SkyView view;
    view.setBounds(0, 0, 1360, 579);
    view.showReason("the pictures could not be read");
    EXPECT_TRUE(view.isStill());
    EXPECT_EQ(view.status(), "the pictures could not be read");
    const auto painted = view.createComponentSnapshot(view.getLocalBounds(), false);
    savePicture(painted, "still_view.png");
    // Covered edge to edge: the still's own middle, scaled to the wider view.
    EXPECT_EQ(painted.getPixelAt(0, 0).getAlpha(), 255);
    EXPECT_EQ(painted.getPixelAt(1359, 578).getAlpha(), 255);
    EXPECT_FALSE(view.isOpaque());
    bool self = true, children = true;
    view.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);

    view.still = {};
    const auto plain = view.createComponentSnapshot(view.getLocalBounds(), false);
    for (auto [x, y] : {std::pair{0, 0}, {680, 300}, {1359, 578}})
        EXPECT_EQ(plain.getPixelAt(x, y).getARGB(), 0xff0b0d22u);
}

// The view hosted live in a real window, the renderer named as a GPU's.
TEST(SkyViewLive, DrawsWithTheLookAndWeatherAndLoadsTheSprites)
{
    GlFolder folder;
    ScopedEnv renderer("MARLOBENDIX_GL_RENDERER", "Quorvel Test GPU");
    ScopedEnv debug("QUORVEL_CRAFT_DEBUG", "kv100");
    std::atomic<int> weatherCalls{0};
    {
        TestWindow window;
        marlobendix::appkit::GpuHost gpu(folder.options());
        SkyView view;
        EXPECT_EQ(view.debugCode(), 8u);
        window.addAndMakeVisible(view);
        view.setBounds(0, 0, 400, 220);
        sky::Look look;
        look.amount = 0.9f;
        view.setLook(look);
        view.setWeatherSource([&] {
            ++weatherCalls;
            sky::Weather w;
            w.level = {0.3f, 0.2f, 0.1f, 0.0f};
            return w;
        });
        ASSERT_TRUE(gpu.guard().shouldRunLive());
        gpu.attach(window, &view, view);
        EXPECT_TRUE(pumpUntil([&] { return view.frames.load() >= 10; }, 10000)) << view.status();
        EXPECT_FALSE(view.isStill());
        EXPECT_TRUE(view.status().isEmpty());
        EXPECT_FALSE(gpu.isRefused());
        gpu.detach();
        EXPECT_TRUE(view.isStill());
        EXPECT_GE(weatherCalls.load(), 10);
        const auto& state = view.skyState();
        for (int k = 4; k < 7; ++k)
            EXPECT_TRUE(state.crafts.available[(size_t) k]) << "sprite kind " << k;
        EXPECT_GT(state.levelInput, 0.0f); // the weather reached the sky
        EXPECT_EQ(state.crafts.debugCode, 8);
    }
    EXPECT_FALSE(folder.log().size() > 0) << folder.log().joinIntoString("\n");
}

// The view's GL calls leave no GL error behind: building, many frames, a
// resize of its rectangle, a craft crossing, and the release.
struct ErrorCheckedScene : juce::Component, marlobendix::appkit::GpuScene
{
    explicit ErrorCheckedScene(SkyView& v) : view(v) {}
    void contextCreated() override
    {
        while (juce::gl::glGetError() != juce::gl::GL_NO_ERROR) {} // the host's own calls before
        view.contextCreated();
        check();
    }
    void renderFrame(const Frame& f) override
    {
        view.renderFrame(f);
        check();
    }
    void contextClosing() override
    {
        view.contextClosing();
        check();
    }
    void check()
    {
        for (auto e = juce::gl::glGetError(); e != juce::gl::GL_NO_ERROR; e = juce::gl::glGetError())
            lastError = (int) e, ++errors;
    }
    SkyView& view;
    std::atomic<int> errors{0}, lastError{0};
};

TEST(SkyViewLive, LeavesNoGLError)
{
    GlFolder folder;
    ScopedEnv renderer("MARLOBENDIX_GL_RENDERER", "Quorvel Test GPU");
    ScopedEnv debug("QUORVEL_CRAFT_DEBUG", "1"); // every kind in turn, the first soon
    TestWindow window(640, 400);
    marlobendix::appkit::GpuHost gpu(folder.options());
    SkyView view;
    ErrorCheckedScene scene(view);
    window.addAndMakeVisible(view);
    view.setBounds(0, 0, 640, 300);
    ASSERT_TRUE(gpu.guard().shouldRunLive());
    gpu.attach(window, &view, scene);
    EXPECT_TRUE(pumpUntil([&] { return view.frames.load() >= 20; }, 10000));
    view.setBounds(0, 0, 500, 200);
    const int before = view.frames.load();
    EXPECT_TRUE(pumpUntil([&] { return view.frames.load() >= before + 20; }, 10000));
    pump(2500); // past the debug crossing's start, two seconds in
    gpu.detach();
    EXPECT_TRUE(view.status().isEmpty()) << view.status();
    EXPECT_TRUE(view.skyState().crafts.inFlight);
    EXPECT_EQ(scene.errors.load(), 0) << "last GL error 0x" << juce::String::toHexString(scene.lastError.load());
}

// Spoiled shaders are the view's own refusal; the guard falls back.
TEST(SkyViewLive, SpoiledShadersRefuseWithTheCompilersText)
{
    GlFolder folder;
    ScopedEnv renderer("MARLOBENDIX_GL_RENDERER", "Quorvel Test GPU");
    TestWindow window;
    marlobendix::appkit::GpuHost gpu(folder.options());
    juce::String fellBack;
    gpu.onFallback = [&](const juce::String& r) { fellBack = r; };
    SkyView view;
    window.addAndMakeVisible(view);
    view.setBounds(0, 0, 400, 220);
    view.spoiled = true;
    ASSERT_TRUE(gpu.guard().shouldRunLive());
    gpu.attach(window, &view, view);
    EXPECT_TRUE(pumpUntil([&] { return fellBack.isNotEmpty(); }, 10000));
    EXPECT_TRUE(view.status().startsWith(juce::String::fromUTF8("its shader did not build \xe2\x80\x94 ")))
        << view.status();
    EXPECT_GT(view.status().length(), 30);
    EXPECT_EQ(fellBack, view.status());
    EXPECT_EQ(view.frames.load(), 0);
    EXPECT_TRUE(view.isStill());
    ASSERT_EQ(folder.log().size(), 1);
    EXPECT_TRUE(folder.log()[0].contains("its shader did not build"));
}
} // namespace
} // namespace quorvel::testing

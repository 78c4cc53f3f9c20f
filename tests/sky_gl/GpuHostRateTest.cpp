// The GL host's rate and showing: slow scene frames or a slow owner's tick
// lower the host's rate, cheap ones raise it again; a host window nobody
// sees gets no frames and its time is not counted against the start.
#include "tests/sky_gl/GlTestSupport.h"
#include "tests/skypictures/XHostWindow.h"

using marlobendix::appkit::GpuHost;
using namespace quorvel::testing;

namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

void spin(double ms)
{
    const double end = nowMs() + ms;
    while (nowMs() < end)
    {
    }
}

// Takes as long on the render thread as it is told to.
struct SlowScene : RecordingScene
{
    void renderFrame(const Frame& f) override
    {
        RecordingScene::renderFrame(f);
        spin(frameMs.load());
    }
    std::atomic<double> frameMs{0.0};
};

struct SlowCase
{
    const char* name;
    double frameMs; // on the render thread
    double tickMs;  // the owner's tick, on the message thread
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class SlowHost : public GlTest, public ::testing::WithParamInterface<SlowCase>
{
};
} // namespace

TEST_P(SlowHost, LowersTheRateToHalfOfTheBusierThreadAndRaisesItAgain)
{
    setenv("MARLOBENDIX_GL_RENDERER", "Test GPU 1.0", 1);
    TestWindow window;
    SlowScene scene;
    GpuHost host(options());
    double tickMs = 0.0;
    int ticks = 0;
    host.onTick = [&] {
        ++ticks;
        spin(tickMs);
    };
    host.attach(window, &window.sceneArea, scene);
    ASSERT_TRUE(pumpUntil([&] { return scene.frames >= 5 && host.guard().isHealthy(); }));
    pump(300);
    // 33 ms here; an instrumented build's frames may already ask for more.
    const int normal = host.timerIntervalMs();

    const double cost = std::max(GetParam().frameMs, GetParam().tickMs);
    scene.frameMs = GetParam().frameMs;
    tickMs = GetParam().tickMs;
    ASSERT_TRUE(pumpUntil([&] { return host.timerIntervalMs() >= 1.7 * cost; })) << host.timerIntervalMs();

    // Measured against the time that really passed: the slow thread is busy
    // at most about half of it.
    const int frames = scene.frames, ticked = ticks;
    const double start = nowMs();
    pump(2000);
    const double seconds = (nowMs() - start) / 1000.0;
    EXPECT_LT((ticks - ticked) * cost / 1000.0 / seconds, 0.65) << ticks - ticked << " ticks";
    EXPECT_LT((scene.frames - frames) * GetParam().frameMs / 1000.0 / seconds, 0.65) << scene.frames - frames << " frames";
    EXPECT_GT(scene.frames, frames);

    scene.frameMs = 0.0;
    tickMs = 0.0;
    ASSERT_TRUE(pumpUntil([&] { return host.timerIntervalMs() <= normal + 20; })) << host.timerIntervalMs();
    host.detach();
}

INSTANTIATE_TEST_SUITE_P(Threads, SlowHost,
                         ::testing::Values(SlowCase{"SlowFrames", 80.0, 0.0}, SlowCase{"SlowTicks", 0.0, 50.0}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace
{
// The plug-in's window with the scene's area, embedded in a host's window.
struct Embedded : juce::Component
{
    Embedded()
    {
        addAndMakeVisible(sceneArea);
        sceneArea.setBounds(10, 20, 100, 50);
        setSize(400, 300);
    }
    juce::Component sceneArea;
};

class UnseenHost : public GlTest, public ::testing::WithParamInterface<Unseen>
{
};
} // namespace

TEST_P(UnseenHost, GetsNoFramesUntilItShowsAgain)
{
    setenv("MARLOBENDIX_GL_RENDERER", "Test GPU 1.0", 1);
    XHostWindow window(400, 300);
    ASSERT_TRUE(window.ok());
    Embedded plugin;
    window.embed(plugin);
    RecordingScene scene;
    GpuHost host(options());
    int ticks = 0;
    host.onTick = [&] { ++ticks; };
    host.attach(plugin, &plugin.sceneArea, scene);
    ASSERT_TRUE(pumpUntil([&] { return scene.frames >= 5 && host.guard().isHealthy(); }));

    for (int round = 0; round < 2; ++round)
    {
        window.hide(GetParam());
        ASSERT_TRUE(pumpUntil([&] { return !host.isShowing(); })) << "round " << round;
        EXPECT_TRUE(plugin.isShowing()); // as the framework sees it
        pump(100); // a frame asked for just before may still be drawn
        const int frames = scene.frames, ticked = ticks;
        pump(1200);
        EXPECT_EQ(scene.frames, frames) << "round " << round;
        EXPECT_GT(ticks, ticked + 5) << "the owner's tick goes on";

        window.show(GetParam());
        ASSERT_TRUE(pumpUntil([&] { return scene.frames >= frames + 5; })) << "round " << round;
    }
    host.detach();
}

TEST_P(UnseenHost, ItsTimeDoesNotCountTowardsTheBudget)
{
    setenv("MARLOBENDIX_GL_RENDERER", "Test GPU 1.0", 1);
    XHostWindow window(400, 300);
    ASSERT_TRUE(window.ok());
    Embedded plugin;
    plugin.sceneArea.setSize(0, 50); // frames are cleared but never reach the scene
    window.embed(plugin);
    window.hide(GetParam());
    RecordingScene scene;
    GpuHost host(options(300));
    juce::StringArray reasons;
    host.onFallback = [&](const juce::String& r) { reasons.add(r); };

    host.attach(plugin, &plugin.sceneArea, scene);
    pump(1200);
    EXPECT_TRUE(reasons.isEmpty()) << reasons.joinIntoString("; ");
    window.show(GetParam());
    ASSERT_TRUE(pumpUntil([&] { return !reasons.isEmpty(); }));
    EXPECT_EQ(reasons[0], "no frame 0.3 s after the attach");
}

INSTANTIATE_TEST_SUITE_P(Ways, UnseenHost, ::testing::Values(Unseen::unmapped, Unseen::markedHidden),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

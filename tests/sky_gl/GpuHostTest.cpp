// A scene hosted in a real window: live frames, each way a start falls back,
// pacing, and attach/detach over and over.
#include "tests/sky_gl/GlTestSupport.h"

using marlobendix::appkit::GpuHost;
using marlobendix::appkit::GpuScene;
using namespace quorvel::testing;

namespace
{
// Opaque, with red 16, green 16 and blue 25. The alpha counts too, because whole colours are
// compared with the pixels read back.
const juce::Colour clearColour(0xff101019); // the window's background

// What one start did, as the owner of the host sees it.
struct Owner
{
    explicit Owner(GpuHost& h)
    {
        h.onTick = [this] { ++ticks; };
        h.onFallback = [this](const juce::String& r) {
            reasons.add(r);
            // Combined with the earlier value, so a single call on another thread stays visible
            // however many correct ones follow.
            onMessageThread = onMessageThread && isMessageThread();
        };
    }
    int ticks = 0;
    juce::StringArray reasons;
    bool onMessageThread = true;
};
} // namespace

TEST_F(GlTest, AHostedSceneDrawsFramesAndTheStartBecomesHealthy)
{
    // A fixed name keeps the test independent of the machine, whose own renderer may be a software
    // one and would then be refused.
    setenv("MARLOBENDIX_GL_RENDERER", "Test GPU 1.0", 1);
    setenv("MARLOBENDIX_GL_FAIL", "Create", 1); // the hook's stage names are case-sensitive
    {
        auto r = record();
        // An earlier healthy renderer with another name, so that becoming healthy has a change to
        // report in the log.
        r.setValue("healthyRenderer", "Old GPU");
        ASSERT_TRUE(r.save());
    }
    TestWindow window;
    RecordingScene scene;
    GpuHost host(options());
    Owner owner(host);
    ASSERT_TRUE(host.isPaced());
    ASSERT_TRUE(host.guard().shouldRunLive());

    host.attach(window, &window.sceneArea, scene);
    EXPECT_EQ(scene.host.load(), &host);
    // The trial is on disk as soon as attach returns, before the test has seen a frame, so a
    // process that dies in the driver leaves its mark.
    EXPECT_EQ(record().getIntValue("trialPid"), static_cast<int>(getpid()));
    ASSERT_TRUE(pumpUntil([&] { return scene.frames >= 5 && host.guard().isHealthy(); }));
    // The render thread clears the flag once it has copied the target, so waiting for it to drop
    // means the pixels are complete.
    scene.grabNext = true;
    ASSERT_TRUE(pumpUntil([&] { return !scene.grabNext; }));

    const auto f = scene.lastFrame();
    const float s = f.scale;
    EXPECT_EQ(f.targetWidth, juce::roundToInt(400 * s));
    EXPECT_EQ(f.targetHeight, juce::roundToInt(300 * s));
    EXPECT_EQ(f.x, juce::roundToInt(10 * s));
    // The window is 300 high and the scene spans 20 to 70 from the top, which leaves 300 - 20 - 50
    // = 230 below it.
    EXPECT_EQ(f.y, juce::roundToInt(230 * s)); // counted from the bottom edge
    EXPECT_EQ(f.width, juce::roundToInt(100 * s));
    EXPECT_EQ(f.height, juce::roundToInt(50 * s));
    EXPECT_GE(f.dt, 0.0f);
    EXPECT_LE(f.dt, 0.1f);
    // The scene samples this pixel five pixels right of its rectangle before it draws, so it shows
    // the host's clear and not the scene's red.
    EXPECT_EQ(scene.clearPixel, clearColour);
    EXPECT_EQ(scene.created, 1);
    EXPECT_EQ(scene.onMessageThread, 0);
    EXPECT_GT(owner.ticks, 0); // paced: the host's timer is the owner's clock

    // The scene's red where its component sits, the clear colour around it.
    const auto img = scene.grabbedImage();
    juce::PNGImageFormat().writeImageToStream(
        img, *juce::File(QUORVEL_TEST_OUTPUT_DIR).getChildFile("hosted-scene.png").createOutputStream());
    // The centre of the scene area: 10 + 100 / 2 = 60 across and 20 + 50 / 2 = 45 down. The image
    // has its top row first, so y counts from the top here.
    EXPECT_EQ(img.getPixelAt(juce::roundToInt(60 * s), juce::roundToInt(45 * s)), juce::Colour(0xffff0000));
    EXPECT_EQ(img.getPixelAt(juce::roundToInt(300 * s), juce::roundToInt(200 * s)), clearColour);

    // Reaching health ends the trial and stores renderer and version, which a later start compares
    // with its own.
    auto r = record();
    EXPECT_EQ(r.getValue("healthyRenderer"), "Test GPU 1.0");
    EXPECT_EQ(r.getValue("healthyVersion"), "0.1.4");
    EXPECT_FALSE(r.containsKey("trialPid"));
    EXPECT_FALSE(r.containsKey("fallback"));

    host.detach();
    EXPECT_EQ(scene.closed, 1);
    EXPECT_EQ(scene.host.load(), nullptr);
    // A detach by the owner is no failure and must not reach onFallback.
    EXPECT_TRUE(owner.reasons.isEmpty());
    ASSERT_EQ(log().size(), 1);
    EXPECT_TRUE(log()[0].endsWith("  Quorvel 0.1.4  Test GPU 1.0  a new renderer, healthy (was Old GPU)")) << log()[0];
}

namespace
{
struct StageCase
{
    const char* stage;
    const char* message;
};

class FailedContext : public GlTest, public ::testing::WithParamInterface<StageCase>
{
};
} // namespace

TEST_P(FailedContext, OneFailureCallbackAfterAttachReturnsOneRecordOneLogLine)
{
    setenv("MARLOBENDIX_GL_FAIL", GetParam().stage, 1);
    setenv("MARLOBENDIX_GL_RENDERER", "Test GPU 1.0", 1);
    TestWindow window;
    RecordingScene scene;
    GpuHost host(options());
    Owner owner(host);

    host.attach(window, &window.sceneArea, scene);
    // Copied out, so that the wrapper below can count the calls and still pass them on. Without
    // that hand-over the guard would never learn of the failure and no fallback would follow.
    auto installed = host.getContext().onFailure;
    ASSERT_TRUE(installed); // the guard's, from watch
    int calls = 0;
    bool onMessageThread = true;
    juce::String message;
    host.getContext().onFailure = [&, installed](const juce::String& m) {
        ++calls;
        onMessageThread = onMessageThread && isMessageThread();
        message = m;
        installed(m);
    };
    // Attach returns before the failure is reported. This gives the test time to put its wrapper
    // in place, and an owner time to finish its own setup.
    EXPECT_EQ(calls, 0);

    ASSERT_TRUE(pumpUntil([&] { return !owner.reasons.isEmpty(); }));
    pump(500); // nothing more arrives
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMessageThread);
    EXPECT_TRUE(owner.onMessageThread);
    EXPECT_EQ(message, GetParam().message);
    const auto expected = "the GL context failed: " + juce::String(GetParam().message);
    ASSERT_EQ(owner.reasons.size(), 1);
    EXPECT_EQ(owner.reasons[0], expected);
    // The host has let go of the context by the time the loop ends, yet still remembers that it
    // failed.
    EXPECT_TRUE(host.contextHasFailed());
    EXPECT_FALSE(host.isAttached());
    // No context came to life, so the scene must not be told of one and must not be asked for
    // frames.
    EXPECT_EQ(scene.created, 0);
    EXPECT_EQ(scene.frames, 0);

    const auto r = record();
    EXPECT_EQ(r.getValue("fallback"), expected);
    EXPECT_EQ(r.getValue("fallbackVersion"), "0.1.4");
    EXPECT_FALSE(r.containsKey("trialPid"));
    const auto lines = log();
    ASSERT_EQ(lines.size(), 1);
    // The renderer stays unknown although the variable names one, because the start failed before
    // a context existed.
    EXPECT_TRUE(lines[0].endsWith("  Quorvel 0.1.4  (renderer unknown)  " + expected)) << lines[0];

    // This guard has the version that wrote the fallback, 0.1.4. Another version would try GL
    // again.
    EXPECT_FALSE(makeGuard().shouldRunLive()); // the next start goes to the pictures
}

// Lower case here, unlike the "Create" of the healthy start, because the hook reacts only to the
// exact stage name.
INSTANTIATE_TEST_SUITE_P(Stages, FailedContext,
                         ::testing::Values(StageCase{"create", "the native OpenGL context could not be created"},
                                           StageCase{"init", "the native OpenGL context could not be initialised"}),
                         [](const auto& info) { return std::string(info.param.stage); });

namespace
{
struct RefusalCase
{
    const char* name;
    const char* renderer; // null: the machine's own
    // Zero means that the scene itself never refuses and the refusal must come from the renderer's
    // name.
    int refuseOnFrame;
    const char* sceneWords;
    const char* expected; // null: this machine's software renderer
};

class Refusal : public GlTest, public ::testing::WithParamInterface<RefusalCase>
{
};
} // namespace

TEST_P(Refusal, FallsBackWithItsWords)
{
    const auto& c = GetParam();
    if (c.renderer != nullptr)
        setenv("MARLOBENDIX_GL_RENDERER", c.renderer, 1);
    TestWindow window;
    RecordingScene scene;
    scene.refuseOnFrame = c.refuseOnFrame;
    scene.refusalText = c.sceneWords;
    GpuHost host(options());
    Owner owner(host);

    host.attach(window, &window.sceneArea, scene);
    ASSERT_TRUE(pumpUntil([&] { return !owner.reasons.isEmpty(); }));

    // Stays empty for now in the null case, since the expected words depend on a name that the
    // record holds only after the fallback.
    auto expected = juce::String(c.expected != nullptr ? c.expected : "");
    if (c.expected == nullptr)
    {
        // Read from the record after the fallback, which is when the renderer is filed under this
        // key.
        const auto name = record().getValue("fallbackRenderer");
        if (!marlobendix::appkit::GlGuard::isSoftwareRenderer(name))
            GTEST_SKIP() << "this machine's renderer is not a software one: " << name;
        expected = "a software renderer: " + name;
    }
    ASSERT_EQ(owner.reasons.size(), 1);
    EXPECT_EQ(owner.reasons[0], expected);
    // The same number serves both kinds of refusal: 2 when the scene refuses on its second frame,
    // 0 when a software renderer is turned down before any frame.
    EXPECT_EQ(scene.frames, c.refuseOnFrame); // no frame reaches the scene after its refusal
    // A software renderer is refused before contextCreated, so the scene builds nothing for a
    // context that is about to go.
    EXPECT_EQ(scene.created, c.refuseOnFrame > 0 ? 1 : 0);
    EXPECT_FALSE(host.isAttached());
    EXPECT_EQ(scene.host.load(), nullptr);
    EXPECT_EQ(record().getValue("fallback"), expected);
    ASSERT_EQ(log().size(), 1);
    EXPECT_TRUE(log()[0].endsWith("  " + expected)) << log()[0];
}

// White space alone counts as no reason, so " \t" is replaced by a standard text and the record
// never holds a blank fallback.
INSTANTIATE_TEST_SUITE_P(
    Sources, Refusal,
    ::testing::Values(RefusalCase{"SceneOnTheRenderThread", "Test GPU 1.0", 2, "the scene said no", "the scene said no"},
                      RefusalCase{"EmptyWords", "Test GPU 1.0", 1, " \t", "a refusal without a reason"},
                      RefusalCase{"SoftwareRendererByName", "Mesa LLVMPIPE (LLVM 15)", 0, "",
                                  "a software renderer: Mesa LLVMPIPE (LLVM 15)"},
                      RefusalCase{"ThisMachinesRenderer", nullptr, 0, "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GlTest, ASoftwareRendererRunsLiveInModeLive)
{
    setenv("MARLOBENDIX_GL_RENDERER", "llvmpipe (LLVM 15.0.6, 256 bits)", 1);
    TestWindow window;
    RecordingScene scene;
    GpuHost host(options());
    Owner owner(host);
    // Set before the attach, so the mode is already in force when the render thread reports the
    // renderer. In automatic mode this name would be refused.
    host.guard().setMode(marlobendix::appkit::GlGuard::Mode::live);
    ASSERT_TRUE(host.guard().shouldRunLive());
    host.attach(window, &window.sceneArea, scene);
    ASSERT_TRUE(pumpUntil([&] { return host.guard().isHealthy(); }));
    EXPECT_TRUE(owner.reasons.isEmpty());
    host.detach();
}

TEST_F(GlTest, NoFrameWithinTheBudgetFallsBack)
{
    setenv("MARLOBENDIX_GL_RENDERER", "Test GPU 1.0", 1);
    TestWindow window;
    window.sceneArea.setSize(0, 50); // frames are cleared but never reach the scene
    RecordingScene scene;
    // A budget of 1500 ms, which the reason reports as "1.5 s".
    GpuHost host(options(1500));
    Owner owner(host);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    host.attach(window, &window.sceneArea, scene);
    // The trial names the renderer once the render thread has seen it.
    ASSERT_TRUE(pumpUntil([&] { return record().containsKey("trialRenderer") || !owner.reasons.isEmpty(); }));
    EXPECT_EQ(record().getValue("trialRenderer"), "Test GPU 1.0");
    ASSERT_TRUE(pumpUntil([&] { return !owner.reasons.isEmpty(); }));
    // Only a lower bound is checked, since a loaded machine may notice the end of the budget late.
    EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - start, 1500.0);
    ASSERT_EQ(owner.reasons.size(), 1);
    EXPECT_EQ(owner.reasons[0], "no frame 1.5 s after the attach");
    EXPECT_EQ(scene.frames, 0);
    // A scene that was told of a context must also be told of its end, or its GL resources would
    // have no moment to be freed.
    EXPECT_EQ(scene.created, scene.closed.load());
    EXPECT_EQ(record().getValue("fallback"), "no frame 1.5 s after the attach");
    EXPECT_FALSE(record().containsKey("trialRenderer"));
    // The renderer moves from the trial to the fallback, so the record still tells which one
    // failed to deliver a frame.
    EXPECT_EQ(record().getValue("fallbackRenderer"), "Test GPU 1.0");
    EXPECT_EQ(log().size(), 1);
}

TEST_F(GlTest, HiddenTimeDoesNotCountTowardsTheBudget)
{
    setenv("MARLOBENDIX_GL_RENDERER", "Test GPU 1.0", 1);
    TestWindow window;
    // With no width the scene never gets a frame, so the budget is bound to run out once the
    // window counts as visible.
    window.sceneArea.setSize(0, 50);
    RecordingScene scene;
    GpuHost host(options(300));
    Owner owner(host);

    host.attach(window, &window.sceneArea, scene);
    window.setVisible(false);
    // Three times the 300 ms budget. If hidden time counted, the fallback would arrive during this
    // wait.
    pump(900);
    EXPECT_TRUE(owner.reasons.isEmpty());
    window.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return !owner.reasons.isEmpty(); }));
    EXPECT_EQ(owner.reasons[0], "no frame 0.3 s after the attach");
}

namespace
{
// Refuses on its first frame and then does not come back for a while.
struct StuckScene : RecordingScene
{
    void renderFrame(const Frame& f) override
    {
        // The base class goes first: it counts the frame and passes the refusal to the host, and
        // only then does the thread get stuck.
        RecordingScene::renderFrame(f);
        // The limit of ten seconds lets a failing test end even if nobody signals. Only the first
        // frame waits, so one signal is enough.
        if (frames == 1)
            release.wait(10000);
    }
    juce::WaitableEvent release;
};
} // namespace

TEST_F(GlTest, ARefusalWhileTheRenderThreadIsStuckIsRecordedButTheHostStays)
{
    setenv("MARLOBENDIX_GL_RENDERER", "Test GPU 1.0", 1);
    TestWindow window;
    StuckScene scene;
    scene.refuseOnFrame = 1;
    scene.refusalText = "the scene said no";
    GpuHost host(options());
    Owner owner(host);

    host.attach(window, &window.sceneArea, scene);
    ASSERT_TRUE(pumpUntil([&] { return scene.frames == 1; }));
    const auto refusedAt = juce::Time::getMillisecondCounterHiRes();
    // Asks the guard and not the owner, because in this case the owner is not called.
    ASSERT_TRUE(pumpUntil([&] { return host.guard().hasFallenBack(); }));
    EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - refusedAt, 800.0); // about ten ticks of grace
    // The addition tells a refusal whose thread hung from one where the host could detach in an
    // orderly way.
    EXPECT_EQ(record().getValue("fallback"), "the scene said no (the GL thread did not come back)");
    EXPECT_EQ(log().size(), 1);
    pump(200);
    EXPECT_TRUE(owner.reasons.isEmpty()); // detaching would wait for the stuck thread
    EXPECT_TRUE(host.isAttached());

    // Signalled before the detach, which waits for the render thread. In the other order it would
    // block until the scene's own wait ran out.
    scene.release.signal();
    host.detach();
    EXPECT_EQ(scene.host.load(), nullptr);
}

namespace
{
struct PacingCase
{
    const char* name;
    const char* value; // null: unset
    bool paced;
};

class Pacing : public GlTest, public ::testing::WithParamInterface<PacingCase>
{
};
} // namespace

TEST_P(Pacing, OnlyOffExactlyLeavesTheOwnersTickToTheOwner)
{
    if (GetParam().value != nullptr)
        setenv("MARLOBENDIX_GL_PACING", GetParam().value, 1);
    setenv("MARLOBENDIX_GL_RENDERER", "Test GPU 1.0", 1);
    TestWindow window;
    RecordingScene scene;
    GpuHost host(options());
    Owner owner(host);
    // Known before any attach, so the variable has to be set before the host is made.
    EXPECT_EQ(host.isPaced(), GetParam().paced);

    host.attach(window, &window.sceneArea, scene);
    ASSERT_TRUE(pumpUntil([&] { return host.guard().isHealthy(); }));
    // Sampled after the start is healthy, so the frames counted from here on are owed to the
    // steady timer and not to the first draw.
    const int before = scene.frames;
    pump(400);
    // The timer keeps asking for frames either way; a loaded machine may take
    // longer than the 400 ms given to the owner's tick to stay away.
    EXPECT_TRUE(pumpUntil([&] { return scene.frames > before; }));
    // Only a paced host drives the owner's clock. With pacing off the owner ticks by itself, and
    // even one call from the host would be a second clock.
    if (GetParam().paced)
        EXPECT_TRUE(pumpUntil([&] { return owner.ticks > 0; }));
    else
        EXPECT_EQ(owner.ticks, 0);
    host.detach();
}

// "OFF" leaves pacing on: this variable is compared exactly, unlike the guard's mode, which
// ignores case.
INSTANTIATE_TEST_SUITE_P(Values, Pacing,
                         ::testing::Values(PacingCase{"Unset", nullptr, true}, PacingCase{"Capitals", "OFF", true},
                                           PacingCase{"Off", "off", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GpuHostFrame, RectangleFromTheBottomEdgeInPhysicalPixelsAndLimitedDt)
{
    const auto f = GpuHost::frameFor({10.0f, 20.0f, 100.0f, 50.0f}, 400.0f, 300.0f, 2.0f);
    EXPECT_EQ(f.x, 20);
    // (300 - 20 - 50) * 2 = 460: the distance to the bottom edge is taken first and then scaled to
    // physical pixels.
    EXPECT_EQ(f.y, 460);
    EXPECT_EQ(f.width, 200);
    EXPECT_EQ(f.height, 100);
    EXPECT_EQ(f.targetWidth, 800);
    EXPECT_EQ(f.targetHeight, 600);
    EXPECT_EQ(f.scale, 2.0f);
    // Halves go to the even neighbour.
    const auto h = GpuHost::frameFor({1.25f, 0.0f, 0.75f, 1.0f}, 3.0f, 1.0f, 2.0f);
    // 1.25 * 2 = 2.5 goes down to 2, while the width, 0.75 * 2 = 1.5, goes up to 2.
    EXPECT_EQ(h.x, 2);
    EXPECT_EQ(h.width, 2);
    // A long pause, such as a hidden window, must not make the scene leap, and a clock that steps
    // back must not run it in reverse.
    EXPECT_EQ(GpuHost::limitDt(3.0), 0.1f);
    EXPECT_EQ(GpuHost::limitDt(-0.5), 0.0f);
    // A display that reports no rate still gets one tick per second, and an implausible 500 comes
    // out as 120.
    EXPECT_EQ(GpuHost::timerRateFor(0), 1);
    EXPECT_EQ(GpuHost::timerRateFor(500), 120);
}

TEST_F(GlTest, AttachAndDetachAHundredTimes)
{
    setenv("MARLOBENDIX_GL_RENDERER", "Test GPU 1.0", 1);
    TestWindow window;
    RecordingScene scene;
    GpuHost host(options());
    Owner owner(host);
    host.detach(); // idle: harmless

    for (int i = 0; i < 100; ++i)
    {
        host.attach(window, &window.sceneArea, scene);
        // Ten of the hundred rounds (0, 10, up to 90) wait for a real frame, which is what
        // guarantees the ten contexts checked at the end.
        if (i % 10 == 0)
        {
            const int before = scene.frames;
            ASSERT_TRUE(pumpUntil([&] { return scene.frames > before; })) << "attach " << i;
        }
        else
        {
            // Waits 0, 1 or 2 ms, so the detach meets the start at different stages, often before
            // a context exists.
            pump(i % 3);
        }
        host.detach();
        ASSERT_EQ(scene.host.load(), nullptr);
    }
    host.detach();
    // Rounds cut short may never create a context, so the total is not known, but each creation
    // must have its closing.
    EXPECT_EQ(scene.created, scene.closed.load());
    EXPECT_GE(scene.created, 10);
    // Detaching early ends the trial without a verdict. A trial left behind would look like an
    // unfinished start to the next process.
    EXPECT_FALSE(host.guard().hasTrial());
    EXPECT_FALSE(record().containsKey("trialPid"));
    EXPECT_TRUE(owner.reasons.isEmpty());
    EXPECT_TRUE(log().isEmpty());
}

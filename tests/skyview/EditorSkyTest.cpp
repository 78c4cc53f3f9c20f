// The editor's sky over a real processor in a real window: the live view or
// the pictures, the fallback rebuilt at once, the forced pictures, the status
// and its tooltip, and one clock for the editor's tick at a time.
#include "editor/QuorvelEditor.h"
#include "sky/juce/SkyPictures.h"
#include "sky/juce/SkyView.h"

#include "tests/skyview/SkyTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <thread>

namespace quorvel::testing
{
namespace
{
using marlobendix::appkit::GlGuard;

struct OpenEditor
{
    // At the smallest scale: the live sky's frames stay well inside the slow
    // guard's 25 ms on this machine's software GL.
    OpenEditor() : editor(std::make_unique<QuorvelEditor>(processor))
    {
        editor->setSize(952, 536);
        editor->addToDesktop(0);
        editor->setVisible(true);
    }
    ~OpenEditor()
    {
        editor.reset();
        pump(20);
    }

    // Ticks of the editor over a stretch of real time, with the time it really
    // took: one message on a loaded or instrumented machine can overrun it.
    struct Ticks
    {
        int count;
        double ms;
    };
    Ticks ticksOver(int ms)
    {
        const int before = editor->getStatusTicks();
        const double start = juce::Time::getMillisecondCounterHiRes();
        pump(ms);
        return { editor->getStatusTicks() - before, juce::Time::getMillisecondCounterHiRes() - start };
    }

    QuorvelProcessor processor;
    std::unique_ptr<QuorvelEditor> editor;
};

// 30 ticks a second from one clock; two clocks would give twice that. A
// loaded machine may deliver fewer (an instrumented build's pictures, a few
// a second), never more; but some.
void expectOneClock(OpenEditor::Ticks ticks, const char* when)
{
    const double perSecond = ticks.count * 1000.0 / ticks.ms;
    EXPECT_GT(ticks.count, 0) << when << ", in " << ticks.ms << " ms";
    EXPECT_LT(perSecond, 40.0) << when << ", " << ticks.count << " ticks in " << ticks.ms << " ms";
}

TEST(EditorSky, ThisMachinesSoftwareRendererFallsBackToThePicturesAtOnce)
{
    GlFolder folder;
    ScopedEnv renderer("MARLOBENDIX_GL_RENDERER", nullptr);
    ScopedEnv sky("QUORVEL_SKY", nullptr);
    {
        OpenEditor open;
        auto& e = *open.editor;
        // The first start tries GL: the view is hosted until the guard refuses the renderer.
        ASSERT_TRUE(pumpUntil([&] { return e.getSkyPictures() != nullptr; }, 10000));
        EXPECT_EQ(e.getSkyView(), nullptr);
        EXPECT_FALSE(e.gpuHost().isAttached());
        EXPECT_TRUE(e.getFallbackReason().startsWith("a software renderer: ")) << e.getFallbackReason();
        EXPECT_EQ(folder.fallbackRecord(), e.getFallbackReason());

        // The editor's own clock took over without a gap.
        expectOneClock(open.ticksOver(1500), "after the fallback");
        EXPECT_TRUE(pumpUntil([&] { return e.getSkyStatusText().contains("GL fell back"); }, 3000));
        EXPECT_TRUE(e.getSkyStatusText().contains(juce::String::fromUTF8("  \xc2\xb7  pictures  \xc2\xb7  CPU ")))
            << e.getSkyStatusText();
        EXPECT_EQ(e.getSkyTooltip(), "The sky without GL, as GL fell back on this machine: " + e.getFallbackReason()
                                         + " (Setup: Try the live sky again)");
    }
    {
        // The next start skips GL and keeps the reason.
        OpenEditor open;
        EXPECT_EQ(open.editor->getSkyView(), nullptr);
        EXPECT_NE(open.editor->getSkyPictures(), nullptr);
        EXPECT_TRUE(open.editor->getFallbackReason().startsWith("a software renderer: "));
    }
    EXPECT_EQ(folder.log().size(), 1);
}

TEST(EditorSky, LiveTheHostTicksTheEditorAndHandsTheClockBack)
{
    GlFolder folder;
    ScopedEnv renderer("MARLOBENDIX_GL_RENDERER", "Quorvel Test GPU");
    ScopedEnv pacing("MARLOBENDIX_GL_PACING", nullptr);
    OpenEditor open;
    auto& e = *open.editor;
    ASSERT_NE(e.getSkyView(), nullptr);
    EXPECT_EQ(e.getSkyPictures(), nullptr);
    EXPECT_TRUE(e.liveSkyShowing());
    EXPECT_GT(e.gpuHost().timerIntervalMs(), 0);
    ASSERT_TRUE(pumpUntil([&] { return e.getSkyView()->frames.load() > 5; }, 10000));
    expectOneClock(open.ticksOver(2000), "live");

    // The live status: frames per second and the GPU's time, no tooltip.
    ASSERT_TRUE(pumpUntil([&] { return e.getSkyStatusText().contains(" ms"); }, 3000)) << e.getSkyStatusText();
    EXPECT_TRUE(e.getSkyStatusText().contains(juce::String::fromUTF8(" fps  \xc2\xb7  GPU "))) << e.getSkyStatusText();
    EXPECT_TRUE(e.getSkyTooltip().isEmpty());

    // The pictures chosen: GL detached, the editor's own clock alone.
    e.buildSky(true);
    EXPECT_FALSE(e.gpuHost().isAttached());
    EXPECT_EQ(e.gpuHost().timerIntervalMs(), 0);
    expectOneClock(open.ticksOver(1500), "pictures");
    EXPECT_TRUE(e.getFallbackReason().isEmpty());

    // Live again: the editor's timer stops once more.
    e.buildSky(false);
    EXPECT_TRUE(e.liveSkyShowing());
    expectOneClock(open.ticksOver(1500), "live again");
    EXPECT_TRUE(folder.log().isEmpty()) << folder.log().joinIntoString("\n");
}

TEST(EditorSky, UnpacedTheEditorKeepsItsOwnClock)
{
    GlFolder folder;
    ScopedEnv renderer("MARLOBENDIX_GL_RENDERER", "Quorvel Test GPU");
    ScopedEnv pacing("MARLOBENDIX_GL_PACING", "off");
    OpenEditor open;
    auto& e = *open.editor;
    EXPECT_TRUE(e.liveSkyShowing());
    EXPECT_FALSE(e.gpuHost().isPaced());
    ASSERT_TRUE(pumpUntil([&] { return e.getSkyView()->frames.load() > 5; }, 10000));
    expectOneClock(open.ticksOver(2000), "live, unpaced");
}

TEST(EditorSky, AFallbackWhileRunningShowsThePicturesWithTheLook)
{
    GlFolder folder;
    ScopedEnv renderer("MARLOBENDIX_GL_RENDERER", "Quorvel Test GPU");
    OpenEditor open;
    auto& e = *open.editor;
    ASSERT_NE(e.getSkyView(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return e.getSkyView()->frames.load() > 3; }, 10000));

    open.processor.tree.getParameter("amount")->setValueNotifyingHost(0.95f);
    pump(200);
    const float amount = e.getLastLook().amount;
    EXPECT_NEAR(amount, 0.95f, 0.01f);

    // A refusal from another thread, as the render thread makes one.
    auto* view = e.getSkyView();
    std::thread([view] { view->refuseWith("a test refused it"); }).join();
    ASSERT_TRUE(pumpUntil([&] { return e.getSkyPictures() != nullptr; }, 5000));
    EXPECT_EQ(e.getSkyView(), nullptr);
    EXPECT_EQ(e.getFallbackReason(), "a test refused it");
    EXPECT_FLOAT_EQ(e.getSkyPictures()->look.amount, amount);
    expectOneClock(open.ticksOver(1500), "after the fallback");
    EXPECT_TRUE(pumpUntil([&] { return e.getSkyStatusText().contains("GL fell back"); }, 3000));
    EXPECT_TRUE(e.getSkyTooltip().contains(": a test refused it (Setup: Try the live sky again)"));
    ASSERT_EQ(folder.log().size(), 1);
    EXPECT_TRUE(folder.log()[0].contains("a test refused it"));

    // The record sends the next build to the pictures until the user retries.
    e.buildSky(false);
    EXPECT_EQ(e.getSkyView(), nullptr);
    e.gpuHost().guard().retryLive();
    e.buildSky(false);
    EXPECT_NE(e.getSkyView(), nullptr);
    EXPECT_TRUE(e.liveSkyShowing());
}

TEST(EditorSky, ForcedPicturesNeverTryGLAndGiveNoReason)
{
    GlFolder folder;
    ScopedEnv renderer("MARLOBENDIX_GL_RENDERER", "Quorvel Test GPU");
    {
        // A fallback record that must not be shown.
        GlGuard guard("Quillerwick", "Quorvel", JucePlugin_VersionString, {}, 3, 3000);
        guard.reloadSettings();
        guard.writeFallbackRecord("an old reason", "Some GPU", JucePlugin_VersionString);
        guard.getSettings().save();
    }
    ScopedEnv sky("QUORVEL_SKY", "Pictures");
    OpenEditor open;
    auto& e = *open.editor;
    EXPECT_EQ(e.getSkyView(), nullptr);
    ASSERT_NE(e.getSkyPictures(), nullptr);
    EXPECT_TRUE(e.getFallbackReason().isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return e.getSkyStatusText().contains("pictures"); }, 3000));
    EXPECT_FALSE(e.getSkyStatusText().contains("GL fell back"));
    EXPECT_EQ(e.getSkyTooltip(), "The sky without GL: pictures the GL sky rendered ahead of time (Setup: Sky)");

    // The pictures are the editor's child with the canvas's transform, behind everything.
    EXPECT_EQ(e.getSkyPictures()->getParentComponent(), &e);
    EXPECT_EQ(e.getIndexOfChildComponent(e.getSkyPictures()), 0);
    EXPECT_EQ(e.getSkyPictures()->getBounds(), e.getSkyBounds());
}

TEST(EditorSky, ModeOffShowsThePicturesWithoutAReason)
{
    GlFolder folder;
    {
        GlGuard guard("Quillerwick", "Quorvel", JucePlugin_VersionString, {}, 3, 3000);
        guard.reloadSettings();
        guard.writeFallbackRecord("an old reason", "Some GPU", JucePlugin_VersionString);
        guard.getSettings().save();
        guard.setMode(GlGuard::Mode::off);
    }
    OpenEditor open;
    EXPECT_EQ(open.editor->getSkyView(), nullptr);
    EXPECT_NE(open.editor->getSkyPictures(), nullptr);
    EXPECT_TRUE(open.editor->getFallbackReason().isEmpty());
}

// A fallback record keeps the pictures for the version that wrote it; the
// project's own version decides, so the next version tries GL again.
TEST(EditorSky, AFallbackRecordHoldsForThisVersionOnly)
{
    struct Case
    {
        const char* version;
        bool live;
    };
    for (const auto& k : { Case { JucePlugin_VersionString, false }, Case { "0.0.1", true } })
    {
        SCOPED_TRACE(k.version);
        GlFolder folder;
        ScopedEnv renderer("MARLOBENDIX_GL_RENDERER", "Quorvel Test GPU");
        {
            GlGuard guard("Quillerwick", "Quorvel", k.version, {}, 3, 3000);
            guard.reloadSettings();
            guard.writeFallbackRecord("an old reason", "Some GPU", k.version);
            guard.getSettings().save();
        }
        OpenEditor open;
        auto& e = *open.editor;
        EXPECT_EQ(e.getSkyView() != nullptr, k.live);
        EXPECT_EQ(e.getSkyPictures() != nullptr, !k.live);
        EXPECT_EQ(e.getFallbackReason(), k.live ? juce::String() : juce::String("an old reason"));
        if (k.live)
            EXPECT_TRUE(folder.log().joinIntoString("\n").contains(
                juce::String("a new version (") + JucePlugin_VersionString + ", was 0.0.1)"))
                << folder.log().joinIntoString("\n");
    }
}

TEST(EditorSky, TheWeatherIsTheMetersAndTheBackgroundGivesWayToGL)
{
    GlFolder folder;
    ScopedEnv renderer("MARLOBENDIX_GL_RENDERER", "Quorvel Test GPU");
    OpenEditor open;
    auto& e = *open.editor;
    auto& m = open.processor.meters;
    m.inputRms = 0.5f;
    m.wetRms = 0.25f;
    m.feedbackRms = 0.125f;
    m.voiceBRms = 0.0625f;
    m.duckDb = -6.0f;
    m.frozen = true;
    const auto w = e.weatherSource()();
    EXPECT_EQ(w.level, (std::array<float, 4>{0.5f, 0.25f, 0.125f, 0.0625f}));
    EXPECT_TRUE(w.frozen);

    auto paintedCorner = [&] {
        juce::Image image(juce::Image::ARGB, 8, 8, true);
        juce::Graphics g(image);
        e.paint(g);
        return image.getPixelAt(2, 2);
    };
    ASSERT_TRUE(e.liveSkyShowing());
    EXPECT_EQ(paintedCorner().getAlpha(), 0); // the GL frame shows through
    e.buildSky(true);
    // The opaque picture sky paints its own rectangle; wherever it does not
    // stand, the editor fills the background.
    ASSERT_NE(e.getSkyPictures(), nullptr);
    EXPECT_EQ(paintedCorner().getAlpha(), 0);
    e.getSkyPictures()->setVisible(false);
    EXPECT_EQ(paintedCorner().getARGB(), marlobendix::appkit::theme::background.getARGB());
}
} // namespace

namespace
{
// Clicks through the X server's test extension, on a connection of the
// test's own: the click waits in the server's queue until the program's
// message thread reads it, as a user's would.
struct XClicker
{
    XClicker() : display(XOpenDisplay(nullptr)) {}
    ~XClicker()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    void click(juce::Point<int> at)
    {
        XTestFakeMotionEvent(display, -1, at.x, at.y, 0);
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, 0);
        XSync(display, False);
    }
    Display* display;
};

// When the bypass last changed, as the message thread saw it.
struct ChangeTime : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged(int, float) override { at = juce::Time::getMillisecondCounterHiRes(); }
    void parameterGestureChanged(int, bool) override {}
    double at = 0.0;
};
} // namespace

TEST(EditorSky, SlowPicturesLeaveTheMessageThreadFreeForAClick)
{
    GlFolder folder;
    ScopedEnv sky("QUORVEL_SKY", "pictures");
    XClicker clicker;
    ASSERT_NE(clicker.display, nullptr);
    OpenEditor open;
    auto& e = *open.editor;
    auto* pictures = e.getSkyPictures();
    ASSERT_NE(pictures, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return pictures->frames >= 5; }));
    pump(500);
    const int normal = pictures->timerIntervalMs();

    // Every paint takes 40 ms on purpose, as a big window's can on a slow
    // machine: at 30 frames a second the window's own events would wait
    // behind the frames for seconds. (An instrumented build's frames are
    // that slow already.)
    if (normal < 64)
        pictures->slowPaintMs = 40.0;
    ASSERT_TRUE(pumpUntil([&] { return pictures->timerIntervalMs() >= 64; })) << pictures->timerIntervalMs();
    // A click waits at most for the frame in progress, about half the
    // interval: within 0.1 s here, longer only where frames already cost
    // more (an instrumented build).
    const double deadline = std::max(100.0, pictures->timerIntervalMs() * 0.75);

    std::function<juce::Component*(juce::Component&)> findPower = [&](juce::Component& c) -> juce::Component* {
        if (c.getComponentID() == "power")
            return &c;
        for (auto* child : c.getChildren())
            if (auto* found = findPower(*child))
                return found;
        return nullptr;
    };
    auto* power = findPower(e);
    ASSERT_NE(power, nullptr);
    ChangeTime changed;
    auto* bypass = open.processor.getBypassParameter();
    bypass->addListener(&changed);
    const bool wasBypassed = bypass->getValue() >= 0.5f;
    juce::Random random(7);
    for (int i = 0; i < 8; ++i)
    {
        // Sent from another thread at a moment somewhere in the frames'
        // cycle, while the message loop runs.
        changed.at = 0.0;
        std::atomic<double> sent{0.0};
        const auto at = power->getScreenBounds().getCentre();
        std::thread sender([&, wait = 20 + random.nextInt(150)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            sent = juce::Time::getMillisecondCounterHiRes();
            clicker.click(at);
        });
        const bool served = pumpUntil([&] { return changed.at > 0.0; }, 5000);
        sender.join();
        ASSERT_TRUE(served) << "click " << i;
        EXPECT_LT(changed.at - sent, deadline) << "click " << i;
    }
    bypass->removeListener(&changed);
    EXPECT_EQ(bypass->getValue() >= 0.5f, wasBypassed); // eight clicks, eight toggles
    pictures->slowPaintMs = 0.0;
}
} // namespace quorvel::testing

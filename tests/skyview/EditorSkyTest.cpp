// The editor's sky over a real processor in a real window: the live view or
// the pictures, the fallback rebuilt at once, the forced pictures, the status
// and its tooltip, and one clock for the editor's tick at a time.
#include "editor/QuorvelEditor.h"
#include "sky/juce/SkyPictures.h"
#include "sky/juce/SkyView.h"

#include "tests/skyview/SkyTestSupport.h"

#include <gtest/gtest.h>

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

    // A plain 30 Hz timer on the same message thread: what the machine really
    // gave one clock at the editor's rate.
    struct PlainClock : juce::Timer
    {
        PlainClock() { startTimerHz(30); }
        ~PlainClock() override { stopTimer(); }
        void timerCallback() override { ++ticks; }
        int ticks = 0;
    };

    struct Stretch
    {
        int ticks;       // the editor's
        int plainTicks;  // the plain clock's beside it
        double ms;       // the time that really passed
    };

    // Ticks of the editor over a stretch of the message loop, with what the
    // plain clock got and how long it really took.
    Stretch ticksOver(int ms)
    {
        PlainClock plain;
        const int before = editor->getStatusTicks();
        const double start = juce::Time::getMillisecondCounterHiRes();
        pump(ms);
        return { editor->getStatusTicks() - before, plain.ticks, juce::Time::getMillisecondCounterHiRes() - start };
    }

    QuorvelProcessor processor;
    std::unique_ptr<QuorvelEditor> editor;
};

// One clock ticks the editor 30 times a second of the time that really
// passed, and as often as a plain 30 Hz clock beside it; two clocks would
// give twice that, however slow the machine. A loaded or instrumented
// machine may deliver fewer to both, never more; a clock that stopped, or
// ran at a fraction of the rate, falls behind the plain one.
void expectOneClock(const OpenEditor::Stretch& s, const char* when)
{
    const double perSecond = s.ticks * 1000.0 / s.ms;
    EXPECT_LT(perSecond, 40.0) << when << ": " << s.ticks << " ticks in " << s.ms << " ms";
    EXPECT_LE(s.ticks, s.plainTicks * 3 / 2 + 2) << when << ": the plain clock got " << s.plainTicks;
    EXPECT_GE(s.ticks, s.plainTicks / 2 - 2) << when << ": the plain clock got " << s.plainTicks;
    EXPECT_GT(s.ticks, 0) << when;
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
        GlGuard guard("Quillerwick", "Quorvel", "0.1.4", {}, 3, 3000);
        guard.reloadSettings();
        guard.writeFallbackRecord("an old reason", "Some GPU", "0.1.4");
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
        GlGuard guard("Quillerwick", "Quorvel", "0.1.4", {}, 3, 3000);
        guard.reloadSettings();
        guard.writeFallbackRecord("an old reason", "Some GPU", "0.1.4");
        guard.getSettings().save();
        guard.setMode(GlGuard::Mode::off);
    }
    OpenEditor open;
    EXPECT_EQ(open.editor->getSkyView(), nullptr);
    EXPECT_NE(open.editor->getSkyPictures(), nullptr);
    EXPECT_TRUE(open.editor->getFallbackReason().isEmpty());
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
    EXPECT_EQ(paintedCorner().getARGB(), marlobendix::appkit::theme::background.getARGB());
}
} // namespace
} // namespace quorvel::testing

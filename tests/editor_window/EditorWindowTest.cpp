// The window as its user and its host meet it: the layout on the design
// canvas, the fold-out panel, the face switches, host automation within one
// tick, the size saved on release and after a host resize settles, full
// screen, and the diagnostic hooks that outlive nothing.
#include "EditorHarness.h"

#include "editor/CanvasLayout.h"

namespace quorvel::testing
{
namespace
{
using R = juce::Rectangle<int>;

constexpr const char* firstRow[] = { "interval", "amount", "decay", "tone", "mix", "freeze" };
constexpr const char* secondRow[] = { "voiceb", "voiceblevel", "predelay", "bloom", "mod",
                                      "density", "lowcut", "duck", "output" };

// Bounds within the canvas, whatever lies between.
R onCanvas(QuorvelEditor& e, juce::Component& c)
{
    auto& canvas = *findById(e, "canvas");
    return canvas.getLocalArea(&c, c.getLocalBounds());
}

bool sameLook(const sky::Look& a, const sky::Look& b)
{
    return a.amount == b.amount && a.decay == b.decay && a.tone == b.tone && a.mod == b.mod && a.density == b.density
           && a.mix == b.mix && a.predelay == b.predelay && a.bloom == b.bloom && a.duck == b.duck
           && a.voiceBGain == b.voiceBGain && a.interval == b.interval && a.voiceBInterval == b.voiceBInterval
           && a.freeze == b.freeze;
}

TEST_F(EditorTest, OpensAtTheDesignSizeWithThePanelShut)
{
    auto& e = open();
    EXPECT_EQ(e.getWidth(), 1360);
    EXPECT_EQ(e.getHeight(), 765);
    EXPECT_EQ(e.getSkyBounds(), R(0, 0, 1360, 579));

    // A 1360-wide canvas: a row of 1304 from x = 28; six first-row items of 168 from 176.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(part(firstRow[i]).getBounds(), R(176 + 168 * i, 589, 168, 138)) << firstRow[i];
    EXPECT_EQ(part("proStrip").getBounds(), R(176, 733, 1008, 22));
    // Shut: ten pixels of the panel's clip stand above the bottom, the row is hidden.
    EXPECT_EQ(part("panelClip").getBounds(), R(0, 755, 1360, 10));
    EXPECT_FALSE(part("rowClip").isVisible());

    // Voice B starts hidden: the seven other knobs are centred, 112 wide, from 288,
    // and the PRO switch stands 88 pixels left of the first of them.
    EXPECT_FALSE(part("voiceb").isVisible());
    EXPECT_FALSE(part("voiceblevel").isVisible());
    for (int i = 2; i < 9; ++i)
        EXPECT_EQ(part(secondRow[i]).getBounds(), R(288 + 112 * (i - 2), 8, 112, 82)) << secondRow[i];
    EXPECT_EQ(part("proSwitch").getBounds(), R(200, 36, 64, 26));
}

TEST_F(EditorTest, TheFaceSwitchesLayTheSecondRowOutAgain)
{
    auto& e = open();
    processor->workspace.showVoiceB = true;
    e.timerCallback();
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(part(secondRow[i]).getBounds(), R(176 + 112 * i, 8, 112, 82)) << secondRow[i];
    EXPECT_EQ(part("proSwitch").getBounds(), R(88, 36, 64, 26));

    // Bloom and duck off as well: seven again, re-centred without them.
    processor->workspace.showBloom = false;
    processor->workspace.showDuck = false;
    e.timerCallback();
    EXPECT_FALSE(part("bloom").isVisible());
    EXPECT_FALSE(part("duck").isVisible());
    const char* shown[] = { "voiceb", "voiceblevel", "predelay", "mod", "density", "lowcut", "output" };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(part(shown[i]).getBounds(), R(288 + 112 * i, 8, 112, 82)) << shown[i];
    EXPECT_EQ(part("proSwitch").getX(), 200);
}

TEST_F(EditorTest, ThePanelOpensAndShutsIn180Ms)
{
    auto& e = openOnDesktop();
    auto& strip = part("proStrip");

    // The fold starts somewhere inside the click, which a loaded machine
    // can stretch: the clock is read on both sides of it.
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    click(strip);
    const double clicked = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE(e.isPanelOpen());
    runFor(60);
    const double ticked = juce::Time::getMillisecondCounterHiRes();
    e.timerCallback();
    const double t1 = juce::Time::getMillisecondCounterHiRes();
    // Part-way, as far as the clock has gone: at least from the end of the
    // click to the start of the tick, at most from before the click to after it.
    EXPECT_GE(e.getPanelValue(), foldValue(0.0f, 1.0f, clicked, ticked) - 1e-4f);
    EXPECT_LE(e.getPanelValue(), foldValue(0.0f, 1.0f, t0, t1) + 1e-4f);

    while (juce::Time::getMillisecondCounterHiRes() < clicked + fullFoldMs + 5.0)
        runFor(5);
    e.timerCallback();
    EXPECT_EQ(e.getPanelValue(), 1.0f);
    EXPECT_EQ(e.getFoldOffset(), 100);
    // Open: the first row and the strip stand 100 higher, the second row shows.
    EXPECT_EQ(part("interval").getY(), 489);
    EXPECT_EQ(strip.getBounds(), R(176, 633, 1008, 22));
    EXPECT_EQ(part("panelClip").getBounds(), R(0, 655, 1360, 110));
    EXPECT_TRUE(part("rowClip").isVisible());
    EXPECT_EQ(onCanvas(e, part("mod")), R(512, 663, 112, 82));

    click(strip);
    const double shutClicked = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE(e.isPanelOpen());
    while (juce::Time::getMillisecondCounterHiRes() < shutClicked + fullFoldMs + 5.0)
        runFor(5);
    e.timerCallback();
    EXPECT_EQ(e.getFoldOffset(), 0);
    EXPECT_FALSE(part("rowClip").isVisible());
    EXPECT_EQ(part("interval").getY(), 589);
}

TEST_F(EditorTest, HostAutomationShowsOnEveryControlWithinOneTick)
{
    auto& e = open();
    processor->workspace.showVoiceB = true; // every knob on the face and in the sound
    processor->workspace.pro = true;
    e.timerCallback();

    for (const char* id : params::ids)
    {
        auto* p = processor->tree.getParameter(id);
        ASSERT_NE(p, nullptr);
        auto& control = part(id);
        auto& counter = RepaintCounter::attach(control);

        // A tick with nothing changed repaints nothing.
        e.timerCallback();
        EXPECT_EQ(counter.count, 0) << id;

        const auto lookBefore = e.getLastLook();
        // As the host's automation arrives: the value, then the parameter's listeners.
        const float v = p->getValue() < 0.5f ? 1.0f : 0.0f;
        p->setValue(v);
        p->sendValueChangedMessageToListeners(v);
        e.timerCallback();
        EXPECT_GE(counter.count, 1) << id << " did not follow the host";
        control.setCachedComponentImage(nullptr);

        // Every parameter but the output gain and the low cut moves the sky.
        if (juce::String(id) != "output" && juce::String(id) != "lowcut")
            EXPECT_FALSE(sameLook(lookBefore, e.getLastLook())) << id;
    }
}

TEST_F(EditorTest, AHostResizeIsSavedHalfASecondAfterItSettles)
{
    auto& e = openOnDesktop();
    e.setSize(1530, 861); // as a host does
    const double changed = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE(e.isSizeChangePending());
    e.timerCallback();
    runFor(250);
    if (juce::Time::getMillisecondCounterHiRes() - changed < 450.0) // unless the machine stalled
        EXPECT_FALSE(settings().containsKey("zoom"));

    runFor(400); // the editor's own ticks run meanwhile
    e.timerCallback();
    EXPECT_FALSE(e.isSizeChangePending());
    EXPECT_DOUBLE_EQ(settings().getDoubleValue("zoom"), 1530.0 / 1360.0);
    EXPECT_EQ(e.getPreferredSize(), (WindowSize { 1530, 861 }));

    // The next editor starts where this one was left.
    editor.reset();
    auto& next = open();
    EXPECT_EQ(next.getWidth(), 1530);
    EXPECT_EQ(next.getHeight(), 861);
}

TEST_F(EditorTest, ACornerDragIsSavedOnceOnRelease)
{
    auto& e = openOnDesktop();
    ASSERT_NE(e.resizableCorner, nullptr);
    const auto corner = e.getLocalPoint(e.resizableCorner.get(), e.resizableCorner->getLocalBounds().getCentre()).toFloat();

    mouse(corner, false);
    mouse(corner, true);
    ASSERT_TRUE(e.resizableCorner->isMouseButtonDown()) << corner.toString() << " " << e.resizableCorner->getBounds().toString() << " " << e.getBounds().toString();
    for (int step = 1; step <= 10; ++step)
    {
        mouse(corner + juce::Point<float>(17.0f * step, 9.0f * step), true);
        runFor(80); // ticks while the button is held save nothing
    }
    EXPECT_TRUE(e.isSizeChangePending());
    EXPECT_FALSE(settings().containsKey("zoom"));
    // The aspect holds while dragging.
    EXPECT_EQ((WindowSize { e.getWidth(), e.getHeight() }), sizeForScale(e.getWidth() / 1360.0));
    EXPECT_GT(e.getWidth(), 1360);

    mouse(corner + juce::Point<float>(170.0f, 90.0f), false);
    e.timerCallback(); // at once, not half a second later
    EXPECT_DOUBLE_EQ(settings().getDoubleValue("zoom"), e.getWidth() / 1360.0);

    settings().removeValue("zoom");
    runFor(700);
    e.timerCallback();
    EXPECT_FALSE(settings().containsKey("zoom")) << "saved a second time";
}

TEST_F(EditorTest, TheOlderKeysAreReadAsZoom)
{
    settings().setValue("scale", 1.0);
    settings().setValue("designWidth", 960);
    auto& e = open();
    EXPECT_EQ(e.getWidth(), 960);
    EXPECT_EQ(e.getHeight(), 540);
    // Starting there is no change of its own: nothing is written.
    e.timerCallback();
    EXPECT_FALSE(e.isSizeChangePending());
    EXPECT_FALSE(settings().containsKey("zoom"));
}

TEST(Aspect, KeepsTheDesignsShapeFollowingTheEdgeThatMovedMore)
{
    QuorvelEditor::Aspect aspect;
    auto check = [&aspect](R bounds, R previous) {
        aspect.checkBounds(bounds, previous, {}, false, false, true, true);
        return bounds;
    };
    // Wider: the width leads. Taller: the height leads. Position stays.
    EXPECT_EQ(check({ 5, 7, 1530, 765 }, { 5, 7, 1360, 765 }), R(5, 7, 1530, 861));
    EXPECT_EQ(check({ 0, 0, 1360, 900 }, { 0, 0, 1360, 765 }), R(0, 0, 1600, 900));
    // No previous size: the width decides; the limits of the scale hold.
    EXPECT_EQ(check({ 0, 0, 100, 4000 }, {}), R(0, 0, 952, 536));
    EXPECT_EQ(check({ 0, 0, 9000, 100 }, { 0, 0, 1360, 765 }), R(0, 0, 2720, 1530));
    // Full screen keeps whatever it is given.
    aspect.keepBounds = [] { return true; };
    EXPECT_EQ(check({ 0, 0, 1920, 1050 }, { 0, 0, 1360, 765 }), R(0, 0, 1920, 1050));
}

TEST_F(EditorTest, ASavedSizeTooBigForTheDisplayIsFittedNotSavedOver)
{
    settings().setValue("zoom", 2.0);
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(display, nullptr);
    const WindowSize area { display->userArea.getWidth() - 16, display->userArea.getHeight() - 80 };
    auto& e = open();
    const auto fitted = fitWindowSize(2720, area);
    EXPECT_EQ((WindowSize { e.getWidth(), e.getHeight() }), fitted);
    EXPECT_EQ(e.getPreferredSize(), (WindowSize { 2720, 1530 }));
    e.timerCallback();
    EXPECT_FALSE(e.isSizeChangePending());
    EXPECT_DOUBLE_EQ(settings().getDoubleValue("zoom"), 2.0);
}

TEST_F(EditorTest, AWindowWithNoAreaKeepsItsLayoutAndSavesNothing)
{
    auto& e = open();
    const auto before = part("canvas").getBounds();
    e.setSize(0, 765);
    e.setSize(1360, 0);
    e.setSize(0, 0);
    EXPECT_EQ(part("canvas").getBounds(), before);
    EXPECT_FALSE(e.isSizeChangePending());
    e.setSize(1360, 765);
    e.timerCallback();
    EXPECT_FALSE(e.isSizeChangePending());
}

TEST_F(EditorTest, ThePluginOffersNoFullScreen)
{
    auto& e = open();
    juce::DocumentWindow window("host", juce::Colours::black, 0);
    window.setContentNonOwned(&e, true);
    window.setVisible(true);
    e.setFullScreen(true);
    EXPECT_FALSE(window.isFullScreen());
    EXPECT_FALSE(e.isFullScreen());
    window.clearContentComponent();
}

class StandaloneEditorTest : public EditorTest
{
protected:
    void SetUp() override
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        EditorTest::SetUp();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    }
};

TEST_F(StandaloneEditorTest, FullScreenChangesNoSavedSize)
{
    auto& e = open();
    ASSERT_TRUE(e.isStandalone());
    juce::DocumentWindow window("Quorvel", juce::Colours::black, 0);
    window.setContentNonOwned(&e, true);
    window.setVisible(true);
    runFor(50);

    e.setFullScreen(true);
    runFor(100);
    EXPECT_TRUE(e.isFullScreen());
    e.timerCallback();
    runFor(600);
    e.timerCallback();
    EXPECT_FALSE(e.isSizeChangePending());
    EXPECT_FALSE(settings().containsKey("zoom"));

    e.setFullScreen(false);
    runFor(100);
    EXPECT_FALSE(e.isFullScreen());
    window.clearContentComponent();
}

TEST_F(EditorTest, TheDiagnosticHooksRunOnceAndOutliveNoEditor)
{
    ScopedEnv hz("QUORVEL_PERF_KNOB_HZ", "60");
    ScopedEnv move("QUORVEL_PERF_KNOB_MOVE", "1");
    ScopedEnv minimise("QUORVEL_PERF_MINIMISE", "1");
    ScopedEnv startAction("QUORVEL_OPEN", "full");

    auto* amount = processor->tree.getParameter("amount");
    const float before = amount->getValue();
    auto& e = openOnDesktop();
    e.timerCallback();
    runFor(200);
    EXPECT_NE(amount->getValue(), before) << "the repaint timer sweeps amount";

    // The minimise and the start action are still pending when the editor goes.
    editor.reset();
    const float left = amount->getValue();
    runFor(1700);
    EXPECT_EQ(amount->getValue(), left) << "the sweep outlived its editor";
}
} // namespace
} // namespace quorvel::testing

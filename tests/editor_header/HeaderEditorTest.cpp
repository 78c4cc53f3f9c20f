#include <gtest/gtest.h>

#include "appkit/PeerMouse.h"
#include "appkit/Pixels.h"
#include "editor/HostLog.h"
#include "editor_window/EditorHarness.h"
#include "plugin/FactoryPresets.h"

namespace chrome = marlobendix::appkit::chrome;
namespace theme = marlobendix::appkit::theme;
using namespace quorvel;
using namespace quorvel::testing;

namespace
{
class HeaderEditorTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        openOnDesktop();
        pointer = std::make_unique<PeerMouse>(*editor);
        runFor(50);
    }

    void TearDown() override
    {
        pointer.reset();
        EditorTest::TearDown();
    }

    chrome::ProductHeader& header() { return *editor->getHeader(); }
    chrome::CompareCell& cell() { return header().compareCell(); }
    chrome::PresetSlotCell& slot() { return header().presetCell(); }
    Workspace& workspace() { return processor->workspace; }

    float value(const char* id) const
    {
        auto* p = processor->tree.getParameter(id);
        return p != nullptr ? p->getValue() : -1.0f;
    }

    // A press on a knob, an upward drag of dy pixels, optionally held.
    void turn(const char* id, float dy, bool release = true)
    {
        auto& knob = part(id);
        const auto c = knob.getLocalBounds().getCentre().toFloat();
        pointer->move(knob, c);
        pointer->down(knob, c);
        for (int i = 1; i <= 4; ++i)
            pointer->drag(knob, c - juce::Point<float>(0.0f, dy * (float) i / 4.0f));
        if (release)
            pointer->up(knob, c - juce::Point<float>(0.0f, dy));
        runFor(40);
    }

    void release(const char* id) { pointer->up(part(id), part(id).getLocalBounds().getCentre().toFloat()); }

    bool key(const juce::KeyPress& k) { return editor->getPeer()->handleKeyPress(k); }
    static juce::KeyPress ctrl(bool shift = false)
    {
        return juce::KeyPress('z', juce::ModifierKeys::ctrlModifier | (shift ? juce::ModifierKeys::shiftModifier : 0), 0);
    }

    std::unique_ptr<PeerMouse> pointer;
};
} // namespace

// Select B, turn Decay, undo it with Ctrl+Z and redo it with the arrow.
TEST_F(HeaderEditorTest, SelectTurnUndoRedo)
{
    pointer->click(cell().registerButton(1));
    runFor(40);
    EXPECT_EQ(workspace().history.getActive(), 1);
    EXPECT_TRUE(cell().registerButton(1).getToggleState());
    EXPECT_FALSE(cell().undoArrow().isEnabled());

    const float before = value("decay");
    turn("decay", 60.0f);
    const float after = value("decay");
    ASSERT_GT(after, before);
    EXPECT_EQ(workspace().history.undoCount(), 1);
    // The arrows and the register follow the history on the editor's next
    // tick, which a loaded machine may hold back past the turn's own wait.
    for (int i = 0; i < 100 && !cell().undoArrow().isEnabled(); ++i)
        runFor(20);
    EXPECT_TRUE(cell().undoArrow().isEnabled());
    EXPECT_EQ(cell().undoArrow().getTooltip(), "Undo Decay (ctrl + Z)");
    EXPECT_TRUE(cell().registerButton(1).isFilled());

    EXPECT_TRUE(key(ctrl()));
    EXPECT_FLOAT_EQ(value("decay"), before);
    EXPECT_TRUE(cell().redoArrow().isEnabled());
    EXPECT_FALSE(cell().undoArrow().isEnabled());

    pointer->click(cell().redoArrow());
    runFor(40);
    EXPECT_FLOAT_EQ(value("decay"), after);
    EXPECT_FALSE(cell().redoArrow().isEnabled());

    EXPECT_TRUE(key(ctrl()));
    EXPECT_TRUE(key(ctrl(true)));
    EXPECT_FLOAT_EQ(value("decay"), after);
}

// Register A dragged onto C copies it there; selecting C then plays A's state.
TEST_F(HeaderEditorTest, CopyAToCByDragAndDrop)
{
    turn("tone", 40.0f);
    const float tone = value("tone");
    pointer->click(cell().registerButton(1));
    runFor(40);
    turn("tone", -80.0f); // B goes its own way
    ASSERT_LT(value("tone"), tone);
    pointer->click(cell().registerButton(0));
    runFor(40);
    ASSERT_FLOAT_EQ(value("tone"), tone);

    pointer->dragAndDrop(cell().registerButton(0), cell().registerButton(2));
    runFor(80);
    EXPECT_EQ(workspace().history.getActive(), 0); // a drag selects nothing
    EXPECT_TRUE(workspace().history.isFilled(2));

    pointer->click(cell().registerButton(1));
    runFor(40);
    ASSERT_LT(value("tone"), tone);
    pointer->click(cell().registerButton(2));
    runFor(40);
    EXPECT_EQ(workspace().history.getActive(), 2);
    EXPECT_FLOAT_EQ(value("tone"), tone);
}

// The arrows step through the presets; an edit shows the changed mark and
// undoing it takes the mark away again.
TEST_F(HeaderEditorTest, PresetArrowsAndTheChangedMark)
{
    pointer->click(slot().nextArrow());
    runFor(60);
    EXPECT_EQ(workspace().currentPresetIndex(), 1);
    EXPECT_EQ(slot().label().getButtonText(), factoryPresetName(1));
    EXPECT_FALSE(slot().model().modified);

    const auto dot = [this] {
        const auto image = paintComponent(slot(), 2.0f);
        return pixelsLike(image, juce::Rectangle<int>((int) slot().dotX() - 1, 0, 7, slot().getHeight()) * 2,
                          theme::orange, 40);
    };
    EXPECT_EQ(dot(), 0);

    turn("decay", 50.0f);
    runFor(80);
    EXPECT_TRUE(slot().model().modified);
    EXPECT_GT(dot(), 4);
    keepPicture(paintComponent(header(), 1.0f), "header-in-window-changed");

    EXPECT_TRUE(key(ctrl()));
    runFor(80);
    EXPECT_FALSE(slot().model().modified);
    EXPECT_EQ(dot(), 0);
    EXPECT_EQ(slot().label().getButtonText(), factoryPresetName(1));

    pointer->click(slot().previousArrow());
    runFor(60);
    EXPECT_EQ(workspace().currentPresetIndex(), 0);
    pointer->click(slot().previousArrow());
    runFor(60);
    EXPECT_EQ(workspace().currentPresetIndex(), 3); // the cycle wraps
    EXPECT_EQ(slot().label().getButtonText(), factoryPresetName(3));
}

// 1 to 4 pick the registers; other digits and Shift+1 pass on.
TEST_F(HeaderEditorTest, DigitKeysPickRegisters)
{
    for (int i : { 3, 1, 2, 0 })
    {
        EXPECT_TRUE(key(juce::KeyPress('1' + i)));
        EXPECT_EQ(workspace().history.getActive(), i);
        EXPECT_TRUE(cell().registerButton(i).getToggleState());
    }
    for (auto k : { juce::KeyPress('5'), juce::KeyPress('0'), juce::KeyPress('9'),
                    juce::KeyPress('1', juce::ModifierKeys::shiftModifier, '!') })
        EXPECT_FALSE(key(k)) << k.getTextDescription();
    EXPECT_EQ(workspace().history.getActive(), 0);
}

// While a knob is held, a register switch, Ctrl+Z and a preset step are
// refused but consumed; the drag still ends as one step of the register it
// began in.
TEST_F(HeaderEditorTest, RegisterSwitchDuringAKnobDragIsRefused)
{
    pointer->click(slot().nextArrow());
    runFor(40);
    const int steps = workspace().history.undoCount();
    turn("decay", 40.0f, false);
    const float held = value("decay");
    EXPECT_GT(workspace().openGestures(), 0);

    EXPECT_TRUE(key(juce::KeyPress('2')));
    EXPECT_TRUE(key(ctrl()));
    editor->stepPreset({ 2, 2 });
    EXPECT_EQ(workspace().history.getActive(), 0);
    EXPECT_FLOAT_EQ(value("decay"), held);
    EXPECT_EQ(workspace().currentPresetIndex(), 1);

    release("decay");
    runFor(40);
    EXPECT_EQ(workspace().openGestures(), 0);
    EXPECT_EQ(workspace().history.undoCount(), steps + 1);
    EXPECT_EQ(workspace().history.undoLabel(), "Decay");
    EXPECT_TRUE(key(juce::KeyPress('2')));
    EXPECT_EQ(workspace().history.getActive(), 1);
}

// The registers and the preset stay with the processor: a new window shows them.
TEST_F(HeaderEditorTest, ReopenedWindowShowsRegistersAndPreset)
{
    pointer->click(slot().nextArrow());
    runFor(40);
    turn("mix", 30.0f);
    EXPECT_TRUE(key(juce::KeyPress('3')));
    pointer.reset();
    editor.reset();

    openOnDesktop();
    runFor(60);
    EXPECT_TRUE(cell().registerButton(2).getToggleState());
    EXPECT_TRUE(cell().registerButton(0).isFilled());
    EXPECT_EQ(slot().label().getButtonText(), factoryPresetName(1));
}

// The interval and voice B knobs carry their interval's tint and caption.
TEST_F(HeaderEditorTest, IntervalTintsAndCaption)
{
    EXPECT_EQ(QuorvelEditor::colourForInterval(24), juce::Colour(0xffc6ff1fu));
    EXPECT_EQ(QuorvelEditor::intervalName(24), "two octaves");
    EXPECT_EQ(QuorvelEditor::colourForInterval(3).getARGB(), 0u);
    auto* interval = processor->tree.getParameter("interval");
    interval->setValueNotifyingHost(interval->convertTo0to1(4.0f)); // 24 semitones
    auto& knob = dynamic_cast<ui::Knob&>(part("interval"));
    EXPECT_EQ(knob.accent(), juce::Colour(0xffc6ff1fu));
    EXPECT_EQ(knob.caption(), "two octaves");
    auto& voiceB = dynamic_cast<ui::Knob&>(part("voiceb"));
    EXPECT_EQ(voiceB.accent().getAlpha(), 0);
    auto* b = processor->tree.getParameter("voiceb");
    b->setValueNotifyingHost(b->convertTo0to1(3.0f)); // +7
    EXPECT_EQ(voiceB.accent(), juce::Colour(0xffff2bd6u));
}

// The whole window with its header, at 100 % and 200 %: the band hangs down
// as a tab under the brand, the registers and the preset sit in the band.
TEST_F(HeaderEditorTest, WindowPictureWithTheHeader)
{
    pointer->click(slot().nextArrow());
    runFor(60);
    for (float scale : { 1.0f, 2.0f })
    {
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, scale);
        keepPicture(image, "window-" + juce::String(juce::roundToInt(scale * 100)));
        const auto px = [scale](juce::Rectangle<int> r) { return (r.toFloat() * scale).getSmallestIntegerContainer(); };
        auto& mark = header().brandMark();
        const auto logo = mark.layoutFor((float) mark.getHeight()).logo.toNearestInt()
                          + header().blister().getPosition();
        EXPECT_GT(pixelsLike(image, px(logo), juce::Colours::white, 8), 20 * scale * scale);
        const auto names = px(cell().getBounds().withTrimmedTop(8).withTrimmedBottom(8));
        EXPECT_GT(inkIn(image, names), 0);
        // The band's well colour lies over the background above y = 30 only.
        const auto band = image.getPixelAt((int) (700 * scale), (int) (15 * scale));
        const auto below = image.getPixelAt((int) (700 * scale), (int) (40 * scale));
        EXPECT_NE(band, below);
    }
}

// The register menu: a section for the register and a copy item for every
// other one; its result copies unless a gesture is open.
TEST_F(HeaderEditorTest, RegisterMenuCopies)
{
    auto menu = editor->registerMenu(1);
    juce::StringArray items;
    juce::Array<int> ids;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        items.add(item.text);
        if (!item.isSectionHeader)
            ids.add(item.itemID);
    }
    EXPECT_EQ(items.joinIntoString("|"), "Register B|Copy to A|Copy to C|Copy to D");
    EXPECT_EQ(ids, juce::Array<int>({ 1, 3, 4 }));

    turn("tone", 40.0f);
    turn("decay", 40.0f, false);
    editor->registerMenuChosen(0, 4); // refused: Decay is held
    EXPECT_FALSE(workspace().history.isFilled(3));
    release("decay");
    runFor(40);
    editor->registerMenuChosen(0, 0); // dismissed
    EXPECT_FALSE(workspace().history.isFilled(3));
    editor->registerMenuChosen(0, 4);
    EXPECT_TRUE(workspace().history.isFilled(3));
}

// "load" calls the badge's click action when one is set; other words and
// other spellings do nothing.
TEST_F(HeaderEditorTest, StartWordLoadCallsTheBadgeAction)
{
    auto& badge = dynamic_cast<marlobendix::appkit::PerfBadge&>(*header().extra(1)->getChildComponent(0));
    int clicks = 0;
    badge.onClick = [&] { ++clicks; };
    editor->runStartAction("Load");
    editor->runStartAction("Setup");
    EXPECT_EQ(clicks, 0);
    editor->runStartAction("load");
    EXPECT_EQ(clicks, 1);
    badge.onClick = nullptr;
    editor->runStartAction("load");
}

class StandaloneHeaderTest : public EditorTest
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

// In full screen Escape leaves it and the corner shows the enter button
// again; outside full screen Escape is not the editor's. Full screen is
// entered before the editor's first tick, which fits a new window to its
// display, and outlasts it.
TEST_F(StandaloneHeaderTest, EscapeLeavesFullScreen)
{
    auto& e = open();
    juce::DocumentWindow window("Quorvel", juce::Colours::black, 0);
    window.setContentNonOwned(&e, true);
    window.setVisible(true);
    auto* header = e.getHeader();
    ASSERT_NE(header, nullptr);
    auto* enter = header->extra(2);
    ASSERT_NE(enter, nullptr);

    auto* peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    // The keys reach the editor once it holds the focus, as after a click: the
    // window takes the display's input focus (which a bare display gives
    // nobody) and, handling that, its own focus; then the editor takes it.
    for (int i = 0; i < 250 && !peer->isFocused(); ++i)
    {
        peer->grabFocus();
        runFor(20);
    }
    ASSERT_TRUE(peer->isFocused());
    runFor(100);
    e.grabKeyboardFocus();
    EXPECT_FALSE(peer->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey)));

    // Without a window manager the change lands when the server answers.
    const auto waitFor = [&e](bool full) {
        for (int i = 0; i < 100 && e.isFullScreen() != full; ++i)
            runFor(20);
        runFor(20);
        return e.isFullScreen() == full;
    };
    e.setFullScreen(true);
    e.timerCallback();
    ASSERT_TRUE(waitFor(true));
    EXPECT_NE(header->extra(2), enter);
    EXPECT_TRUE(peer->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_TRUE(waitFor(false));
    EXPECT_EQ(header->extra(2), enter);
    window.clearContentComponent();
}

// The registers and the preset travel in the saved state: a second processor
// given it shows the same register and preset in its own window.
TEST_F(HeaderEditorTest, SavedStateCarriesRegistersAndPresetToANewWindow)
{
    pointer->click(slot().nextArrow());
    pointer->click(slot().nextArrow());
    runFor(40);
    turn("mix", 30.0f);
    EXPECT_TRUE(key(juce::KeyPress('4')));
    runFor(40);
    juce::MemoryBlock blob;
    processor->getStateInformation(blob);
    pointer.reset();
    editor.reset();

    processor = std::make_unique<QuorvelProcessor>();
    processor->setStateInformation(blob.getData(), (int) blob.getSize());
    runFor(100);
    openOnDesktop();
    runFor(60);
    EXPECT_EQ(workspace().history.getActive(), 3);
    EXPECT_TRUE(cell().registerButton(3).getToggleState());
    EXPECT_TRUE(workspace().history.isFilled(0)); // A's state; its undo steps stay behind
    EXPECT_EQ(slot().label().getButtonText(), factoryPresetName(2));
    EXPECT_TRUE(slot().model().modified);
}

// The power lamp toggles bypass as one host gesture outside any edit group;
// PRO flips the workspace's flag and counts one change.
TEST_F(HeaderEditorTest, BypassAndProSwitch)
{
    HostLog log(*processor);
    auto& power = part("power");
    pointer->click(power, power.getLocalBounds().getCentre().toFloat());
    runFor(40);
    EXPECT_GE(processor->getBypassParameter()->getValue(), 0.5f);
    EXPECT_EQ(log.gestures(), "bve");
    EXPECT_FALSE(workspace().history.isGroupOpen());
    EXPECT_TRUE(dynamic_cast<ui::PowerButton&>(power).lit);
    pointer->click(power, power.getLocalBounds().getCentre().toFloat());
    runFor(40);
    EXPECT_LT(processor->getBypassParameter()->getValue(), 0.5f);

    const int changes = workspace().changeCount.load();
    const bool pro = workspace().pro.load();
    editor->toggleProMode();
    EXPECT_NE(workspace().pro.load(), pro);
    EXPECT_EQ(workspace().changeCount.load(), changes + 1);
}

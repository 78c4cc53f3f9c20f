#include <gtest/gtest.h>

#include "appkit/LoadPanel.h"
#include "appkit/PeerMouse.h"
#include "appkit/StandaloneInputs.h"
#include "editor_menus/MenuProbe.h"
#include "editor_window/EditorHarness.h"
#include "plugin/FactoryPresets.h"
#include "sky/juce/SkyPictures.h"

#include <thread>

namespace appkit = marlobendix::appkit;
using appkit::GlGuard;
using namespace quorvel;
using namespace quorvel::testing;

namespace
{
// The two escaped bytes are the UTF-8 form of a middle dot, hence fromUTF8 rather than the plain
// constructor, which expects ASCII. Items are matched by their exact text, so the double spaces
// count too.
const juce::String versionLine = juce::String::fromUTF8("Quorvel v0.1.4  \xc2\xb7  nembra-core dd3495b");

// The directory comes from the environment at the time of the call. GL.log is looked up beside
// this file.
juce::File glSettingsFile()
{
    return juce::File(juce::SystemStats::getEnvironmentVariable("MARLOBENDIX_GL_DIR", {})).getChildFile("GL.settings");
}

// The machine's GL record as a later start reads it.
struct Record
{
    Record() : guard("Quillerwick", "Quorvel", JucePlugin_VersionString, {}, 3, 3000) { guard.reloadSettings(); }
    juce::String get(const char* key) { return guard.getSettings().getValue(key); }
    void fellBack(const juce::String& reason)
    {
        guard.getSettings().setValue("fallback", reason);
        guard.getSettings().setValue("fallbackVersion", JucePlugin_VersionString);
        guard.getSettings().setValue("fallbackRenderer", "llvmpipe");
        guard.getSettings().saveIfNeeded();
    }
    void setMode(const char* mode)
    {
        guard.getSettings().setValue("mode", mode);
        guard.getSettings().saveIfNeeded();
    }
    GlGuard guard;
};

// Fixture that adds a mouse and a clean GL record to the editor harness. The mouse is built on a
// reference to the current editor, so replacing the editor means dropping the mouse first and
// making a new one after.
class MenusTest : public EditorTest
{
protected:
    void SetUp() override
    {
        // Deleted before the base SetUp so that a mode or fallback left by an earlier run cannot
        // decide which sky this test starts with.
        glSettingsFile().deleteFile();
        EditorTest::SetUp();
        openOnDesktop();
        pointer = std::make_unique<PeerMouse>(*editor);
        focus();
    }

    // Popup menus stay open only while the program has the keyboard focus,
    // which a desktop gives the window a user works in; a bare display gives
    // none, so the window takes it.
    void focus()
    {
        editor->grabKeyboardFocus();
        // Focus arrives as an event of the window system, so the message loop has to run before a
        // menu is opened.
        runFor(80);
    }

    void TearDown() override
    {
        // Menus and modal components are closed while the editor they refer to still exists, and
        // the short run lets their closing messages be handled. Then the mouse goes before the
        // editor it points at, and the settings file goes last, after the base class has finished
        // its own teardown.
        juce::PopupMenu::dismissAllActiveMenus();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        runFor(30);
        pointer.reset();
        EditorTest::TearDown();
        glSettingsFile().deleteFile();
    }

    Workspace& workspace() { return processor->workspace; }

    // A new editor in place of the fixture's, on a machine whose record holds
    // no fallback but what prepare writes (the fixture's editor may have
    // fallen back on this machine's software renderer).
    void reopen(const std::function<void()>& prepare = {})
    {
        // The mouse refers to the old editor and is dropped first. The old editor is gone before
        // the record is edited, so the new one starts from what is written here.
        pointer.reset();
        editor.reset();
        {
            // The braces end this Record before prepare runs, because prepare usually opens one
            // itself. The mode key is left as it is; a test that needs a certain mode sets it in
            // prepare.
            Record r;
            for (const char* key : { "fallback", "fallbackVersion", "fallbackRenderer" })
                r.guard.getSettings().removeValue(key);
            r.guard.getSettings().saveIfNeeded();
        }
        // Runs after the clearing and before the editor is built: earlier, its fallback would be
        // erased again; later, the new editor would have started without it.
        if (prepare)
            prepare();
        openOnDesktop();
        pointer = std::make_unique<PeerMouse>(*editor);
        focus();
    }

    // Runs the message loop until the condition holds or the time is up.
    static bool waitFor(const std::function<bool()>& condition, int ms)
    {
        // The condition is tested before the loop runs at all, so one that already holds returns
        // without delay. It is called again for the result, so it must be free of side effects.
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        while (!condition() && juce::Time::getMillisecondCounter() < until)
            runFor(10);
        return condition();
    }

    // True when the GL view exists, its context is attached and no pictures are shown. This is not
    // the plain opposite of pictureSky(): a view whose context is not attached yet makes both
    // false, so tests that care check both.
    bool liveSky() const
    {
        return editor->getSkyView() != nullptr && editor->gpuHost().isAttached() && editor->getSkyPictures() == nullptr;
    }
    bool pictureSky() const { return editor->getSkyPictures() != nullptr && editor->getSkyView() == nullptr; }

    // Shows a menu, lets it open, and gives what it shows.
    std::vector<ShownItem> shown(const std::function<void()>& show, const char* picture = nullptr)
    {
        // A menu opens asynchronously, so its items can be read after the message loop has run for
        // a while. The optional capture is taken while the menu is still open.
        show();
        runFor(150);
        if (picture != nullptr)
            captureScreen(picture);
        return shownMenuItems();
    }

    // Presses an item of the menu on the screen and lets its result arrive.
    void choose(const juce::String& text)
    {
        // A failed press is recorded without ending the test, so the checks after it run against
        // an unchanged editor. The chosen item's result is delivered through the message loop,
        // hence the run afterwards.
        EXPECT_TRUE(pressShown(text)) << text.toStdString();
        runFor(60);
    }

    juce::MemoryBlock savedState()
    {
        juce::MemoryBlock m;
        processor->getStateInformation(m);
        return m;
    }

    // Bound to the editor it was built with; see reopen() and TearDown() for the order.
    std::unique_ptr<PeerMouse> pointer;
};

// Looks at direct children and returns the first call-out, or null. A call-out opened as its own
// desktop window would not be found, which is how the badge test knows that the box lives inside
// the editor.
juce::CallOutBox* calloutIn(juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* box = dynamic_cast<juce::CallOutBox*>(child))
            return box;
    return nullptr;
}

// Accepts null so that the result of calloutIn() can be passed straight in; a missing box and a
// box with other content both give null.
appkit::LoadPanel* loadPanelIn(juce::CallOutBox* box)
{
    if (box == nullptr)
        return nullptr;
    for (auto* child : box->getChildren())
        if (auto* panel = dynamic_cast<appkit::LoadPanel*>(child))
            return panel;
    return nullptr;
}
} // namespace

//==============================================================================
// The setup menu.

// On a machine whose GL the guard lets run (a renderer it takes for hardware).
TEST_F(MenusTest, SetupMenuListsFacesSkySizesAndTheVersion)
{
    // Must be set before reopen(): the fixture's first editor was built without this renderer
    // name.
    ScopedEnv renderer("MARLOBENDIX_GL_RENDERER", "Quorvel Test GPU");
    reopen();
    ASSERT_TRUE(liveSky());
    editor->setSize(1360, 765);
    const auto items = builtItems(editor->setupMenu());
    std::vector<std::pair<int, juce::String>> ids;
    // Headings are given id 0 here, whatever id the menu gave them, so the comparison covers their
    // text and place but not their number.
    for (const auto& i : items)
        ids.push_back({ i.header ? 0 : i.id, i.text });
    // Order matters as well as content. Separators are already left out by builtItems().
    const std::vector<std::pair<int, juce::String>> expected {
        { 0, "Setup (this instance, kept with the session)" },
        { 11, "Show VOICE B (off: no voice B in the sound)" },
        { 12, "Show BLOOM (off: the loop's delay as before)" },
        { 13, "Show DUCK (off: no ducking)" },
        { 0, "Sky (this machine)" },
        { 16, "Sky: auto (live where GL works)" },
        { 14, "Sky: live (GL)" },
        { 15, "Sky: pictures (no GL)" },
        { 0, "Window size" },
        { 40, "75 %" }, { 41, "100 %" }, { 42, "125 %" }, { 43, "150 %" }, { 44, "200 %" },
        { -1, versionLine },
    };
    EXPECT_EQ(ids, expected);

    // An unknown id gives a default item with its flags false, which would satisfy a check for
    // "not ticked" or "not enabled". The full list compared above is what proves that the ids
    // exist.
    auto item = [&](int id) {
        for (const auto& i : items)
            if (!i.header && i.id == id)
                return i;
        return BuiltItem {};
    };
    // These are the defaults of a new instance: voice B is hidden, while bloom and duck are shown.
    EXPECT_FALSE(item(11).ticked);
    EXPECT_TRUE(item(12).ticked);
    EXPECT_TRUE(item(13).ticked);
    EXPECT_TRUE(item(16).ticked && item(16).enabled) << "auto is the mode of a new machine";
    EXPECT_FALSE(item(14).ticked);
    EXPECT_FALSE(item(15).ticked);
    EXPECT_FALSE(item(-1).enabled);
    EXPECT_TRUE(item(41).ticked) << "765 high is 100 %";
    EXPECT_TRUE(item(40).enabled);

    // The test display decides what fits; 75 % is always offered.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(display, nullptr);
    // 200 % of the 1360 wide canvas is 2720, and 16 more pixels are taken as margin. On a display
    // wide enough for both, nothing is checked here, since the height could still rule the size
    // out.
    if (display->userArea.getWidth() < 2720 + 16)
        EXPECT_FALSE(item(44).enabled) << "200 % does not fit this display";

    // The same menu once more, now on the screen, to see that a disabled built item also offers no
    // press to an accessibility client.
    const auto shownItems = shown([&] { editor->showSetup(); }, "setup-menu");
    EXPECT_NE(findShown(shownItems, "Show BLOOM (off: the loop's delay as before)"), nullptr);
    ASSERT_NE(findShown(shownItems, versionLine), nullptr);
    EXPECT_FALSE(findShown(shownItems, versionLine)->enabled);
}

// One window height and whether the 100 % item should be ticked at it; the name becomes the last
// part of the test's name.
struct TickCase
{
    const char* name;
    int height;
    bool ticked;
};

class SetupSizeTick : public MenusTest, public ::testing::WithParamInterface<TickCase>
{
};

// The height decides the tick while the width stays at 1360. 100 % is 765 high, so 763 and 767 are
// two off and ticked, while 762 and 768 are three off and not.
TEST_P(SetupSizeTick, TheSizeItemIsTickedWithinTwoPixels)
{
    editor->setSize(1360, GetParam().height);
    bool ticked = false;
    for (const auto& i : builtItems(editor->setupMenu()))
        if (i.id == 41)
            ticked = i.ticked;
    EXPECT_EQ(ticked, GetParam().ticked);
}

// GoogleTest builds test names from these, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Heights, SetupSizeTick,
                         ::testing::Values(TickCase { "Exact", 765, true }, TickCase { "TwoAbove", 767, true },
                                           TickCase { "TwoBelow", 763, true }, TickCase { "ThreeBelow", 762, false },
                                           TickCase { "ThreeAbove", 768, false }),
                         [](const auto& info) { return std::string(info.param.name); });

// With Bloom's face off, the item turns it on through the shown menu: the knob
// shows again, the processor plays the knob's bloom, the saved state has it.
TEST_F(MenusTest, FaceSwitchItemShowsTheKnobAndTheSoundFollows)
{
    auto* bloom = processor->tree.getParameter("bloom");
    bloom->setValueNotifyingHost(0.8f);
    workspace().showBloom = false;
    workspace().pro = true;
    editor->refresh();
    auto& knob = part("bloom");
    ASSERT_FALSE(knob.isVisible());
    // The edit above becomes an undo step on the workspace's own ticks, which
    // a slow machine delivers while the menu is open: it is settled first (more
    // ticks than a settle takes), so that the count sees only the menu's change.
    for (int i = 0; i < 8; ++i)
        workspace().timerCallback();
    const float heard = processor->effectiveSnapshot().bloom;
    const int changes = workspace().changeCount.load();

    shown([&] { editor->showSetup(); });
    choose("Show BLOOM (off: the loop's delay as before)");

    EXPECT_TRUE(workspace().showBloom.load());
    EXPECT_TRUE(knob.isVisible());
    EXPECT_EQ(workspace().changeCount.load(), changes + 1);
    EXPECT_NE(processor->effectiveSnapshot().bloom, heard);
    EXPECT_FLOAT_EQ(processor->effectiveSnapshot().bloom, bloom->convertFrom0to1(bloom->getValue()));
    EXPECT_FALSE(workspace().showVoiceB.load());
    EXPECT_TRUE(workspace().showDuck.load());

    const auto state = savedState();
    QuorvelProcessor other;
    other.setStateInformation(state.getData(), (int) state.getSize());
    EXPECT_TRUE(other.workspace.showBloom.load());

    editor->onSetupChosen(11);
    editor->onSetupChosen(13);
    EXPECT_TRUE(workspace().showVoiceB.load());
    EXPECT_FALSE(workspace().showDuck.load());
    EXPECT_TRUE(part("voiceb").isVisible());
    EXPECT_TRUE(part("voiceblevel").isVisible());
    EXPECT_FALSE(part("duck").isVisible());
}

// A host restores a state while the setup menu is open: choosing a face item
// then changes only its own flag and keeps the two the state brought.
TEST_F(MenusTest, AFaceItemKeepsTheFlagsOfAStateRestoredMeanwhile)
{
    // Both flags are the reverse of the defaults, so a handler that wrote back the flags from the
    // time the menu opened would be caught. Bloom keeps its default, on.
    QuorvelProcessor other;
    other.workspace.showVoiceB = true;
    other.workspace.showDuck = false;
    juce::MemoryBlock state;
    other.getStateInformation(state);

    shown([&] { editor->showSetup(); });
    // The state arrives from another thread, as a host may deliver it. Joining before the choice
    // fixes the order: menu opened, state restored, item pressed.
    std::thread host([&] { processor->setStateInformation(state.getData(), (int) state.getSize()); });
    host.join();
    choose("Show BLOOM (off: the loop's delay as before)");

    // Bloom was on in both states, so the press turns it off.
    EXPECT_FALSE(workspace().showBloom.load());
    EXPECT_TRUE(workspace().showVoiceB.load()) << "the restored state's flag stays";
    EXPECT_FALSE(workspace().showDuck.load()) << "the restored state's flag stays";
    // Gives the editor time to take over flags that were changed outside the message thread before
    // its parts are checked.
    runFor(50);
    EXPECT_TRUE(part("voiceb").isVisible());
    EXPECT_FALSE(part("duck").isVisible());
    EXPECT_FALSE(part("bloom").isVisible());
}

// One sky item with the record's mode before and after choosing it. The starting mode is picked so
// that the choice has to switch from one sky to the other.
struct SkyCase
{
    const char* name;
    int id;
    const char* from; // the record's mode when the editor is built
    const char* mode; // the record's mode after the choice
    bool live;        // the sky the choice rebuilds
};

class SetupSkyMode : public MenusTest, public ::testing::WithParamInterface<SkyCase>
{
};

// The choice is kept and ticked, and the sky is rebuilt at once: from the
// pictures to the live sky or back.
TEST_P(SetupSkyMode, TheChoiceIsKeptInTheMachinesRecordTickedAndRebuildsTheSky)
{
    const auto& c = GetParam();
    ScopedEnv renderer("MARLOBENDIX_GL_RENDERER", "Quorvel Test GPU");
    // The temporary Record saves the mode and is gone before the editor is built.
    reopen([&] { Record().setMode(c.from); });
    // Without this, a choice that rebuilt nothing could pass, because the wanted sky might have
    // been there from the start.
    ASSERT_EQ(liveSky(), !c.live) << "the editor starts with the other sky";
    editor->onSetupChosen(c.id);
    EXPECT_EQ(Record().get("mode"), c.mode);
    EXPECT_EQ(liveSky(), c.live);
    EXPECT_EQ(pictureSky(), !c.live);
    // The three sky items behave as one group: the chosen id is ticked and the other two are not.
    for (const auto& i : builtItems(editor->setupMenu()))
        if (i.id >= 14 && i.id <= 16)
            EXPECT_EQ(i.ticked, i.id == c.id) << i.text;
}

INSTANTIATE_TEST_SUITE_P(Modes, SetupSkyMode,
                         ::testing::Values(SkyCase { "Live", 14, "off", "live", true },
                                           SkyCase { "Pictures", 15, "live", "off", false },
                                           SkyCase { "Auto", 16, "off", "auto", true }),
                         [](const auto& info) { return std::string(info.param.name); });

// This machine's renderer is a software one: a fresh editor's first live
// attempt falls back to the pictures, and the menu says why and offers to try
// again, right after the sky items.
TEST_F(MenusTest, ASoftwareRendererFallsBackAndTheMenuOffersTheRetry)
{
    ScopedEnv renderer("MARLOBENDIX_GL_RENDERER", "llvmpipe (LLVM 15.0.6, 256 bits)");
    reopen();
    // The fallback comes some time after the editor opens, when the live attempt has learned the
    // renderer, so it is waited for.
    ASSERT_TRUE(waitFor([&] { return pictureSky(); }, 5000));
    EXPECT_EQ(editor->getFallbackReason(), "a software renderer: llvmpipe (LLVM 15.0.6, 256 bits)");
    std::vector<int> ids;
    for (const auto& i : builtItems(editor->setupMenu()))
        if (!i.header)
            ids.push_back(i.id);
    // Compared with a machine without a fallback, -2 (the reason) and 17 (the retry) appear
    // between the last sky item and the first size.
    const std::vector<int> expected { 11, 12, 13, 16, 14, 15, -2, 17, 40, 41, 42, 43, 44, -1 };
    EXPECT_EQ(ids, expected);
    const auto items = shown([&] { editor->showSetup(); }, "setup-menu-software");
    const auto* line = findShown(items, "GL fell back on this machine: a software renderer: llvmpipe (LLVM 15.0.6, 256 bits)");
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->enabled);

    // Trying again tries the live sky, which falls back the same way.
    choose("Try the live sky again");
    // A retry empties the reason, so pictures together with a reason mark the end of the second
    // fallback.
    EXPECT_TRUE(waitFor([&] { return pictureSky() && editor->getFallbackReason().isNotEmpty(); }, 5000));
    EXPECT_EQ(Record().get("fallback"), "a software renderer: llvmpipe (LLVM 15.0.6, 256 bits)");
}

// After a fallback the editor starts with the pictures, the menu says why and
// offers to try again; trying again (the menu's item or the "retry" start
// word) clears the fallback from the record and brings the live sky back.
// Chosen pictures hide both.
class RetryTest : public MenusTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(RetryTest, AFallbackIsShownAndTryingAgainForgetsIt)
{
    ScopedEnv renderer("MARLOBENDIX_GL_RENDERER", "Quorvel Test GPU");
    reopen([] { Record().fellBack("the first frames took longer than 3 s"); });
    EXPECT_TRUE(pictureSky());
    EXPECT_EQ(editor->getFallbackReason(), "the first frames took longer than 3 s");
    const auto items = shown([&] { editor->showSetup(); }, "setup-menu-fallback");
    const auto* line = findShown(items, "GL fell back on this machine: the first frames took longer than 3 s");
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->enabled);
    if (juce::String(GetParam()) == "menu")
        choose("Try the live sky again");
    else
    {
        // The menu opened above is still on the screen in this branch; it is closed so that the
        // word acts without it.
        juce::PopupMenu::dismissAllActiveMenus();
        runFor(30);
        editor->runStartAction("retry");
    }
    // Checked without waiting: the start word has to rebuild the sky before it returns.
    EXPECT_TRUE(liveSky());
    EXPECT_TRUE(editor->getFallbackReason().isEmpty());
    EXPECT_EQ(Record().get("fallback"), "");
    EXPECT_TRUE(Record().get("fallbackVersion").isEmpty());
    EXPECT_TRUE(glSettingsFile().getSiblingFile("GL.log").loadFileAsString().contains("tried again by hand"));
    for (const auto& i : builtItems(editor->setupMenu()))
        EXPECT_NE(i.id, 17) << "nothing left to retry";

    // Now a fallback and a chosen "off" stand in the record together, and the choice wins. The
    // record is changed behind the open editor, so the sky is built again before the menu is read.
    Record().fellBack("the context failed");
    Record().setMode("off");
    editor->buildSky(false);
    for (const auto& i : builtItems(editor->setupMenu()))
    {
        EXPECT_NE(i.id, 17) << "the pictures are chosen: no retry";
        EXPECT_NE(i.id, -2);
    }
}

// The parameter itself serves as the test's name, so a new one must be a single plain word.
INSTANTIATE_TEST_SUITE_P(Ways, RetryTest, ::testing::Values("menu", "word"),
                         [](const auto& info) { return std::string(info.param); });

// The "sky" start word switches to the other sky at once and back three
// seconds after that one shows.
TEST_F(MenusTest, TheSkyWordTogglesTheSkyAndBackThreeSecondsLater)
{
    ScopedEnv renderer("MARLOBENDIX_GL_RENDERER", "Quorvel Test GPU");
    // The pictures decoded beforehand (a sanitizer build takes tens of
    // seconds the first time), so that the switch itself is quick.
    const auto decoded = sky::sharedBaked();
    reopen();
    ASSERT_TRUE(liveSky());
    const auto asked = juce::Time::getMillisecondCounter();
    editor->runStartAction("sky");
    // Both toggles are timers of the message loop: deadlines a loaded or
    // instrumented machine can meet.
    ASSERT_TRUE(waitFor([&] { return pictureSky(); }, 60000));
    EXPECT_EQ(Record().get("mode"), "off");
    ASSERT_TRUE(waitFor([&] { return liveSky(); }, 30000));
    EXPECT_GE(juce::Time::getMillisecondCounter() - asked, 2990u) << "back after 3 s, not before";
    EXPECT_EQ(Record().get("mode"), "auto");
}

// The toggle back holds only a weak reference: an editor deleted meanwhile is
// left alone, and the record keeps the pictures.
TEST_F(MenusTest, TheSkyWordsLaterToggleSparesADeletedEditor)
{
    editor->runStartAction("sky");
    ASSERT_TRUE(waitFor([&] { return Record().get("mode") == "off"; }, 60000));
    pointer.reset();
    editor.reset();
    runFor(3500);
    EXPECT_EQ(Record().get("mode"), "off");
}

TEST_F(MenusTest, ForcedPicturesDisableTheSkyItemsAndHideTheRetry)
{
    // Set after the editor was built, with no reopen: the menu has to take the variable into
    // account at the time it is put together. The recorded fallback below gives it a retry to
    // hide.
    ScopedEnv forced("QUORVEL_SKY", "PICTURES");
    Record().fellBack("the context failed");
    const auto items = builtItems(editor->setupMenu());
    // Counted because the checks in the loop would pass unnoticed if the sky items were missing.
    int skyItems = 0;
    for (const auto& i : items)
    {
        if (i.id >= 14 && i.id <= 16)
        {
            ++skyItems;
            EXPECT_FALSE(i.enabled) << i.text;
            EXPECT_EQ(i.ticked, i.id == 15) << i.text;
        }
        EXPECT_NE(i.id, 17);
        EXPECT_NE(i.id, -2);
    }
    EXPECT_EQ(skyItems, 3);
    bool forcedText = false;
    for (const auto& i : items)
        forcedText = forcedText || i.text == "Sky: pictures (no GL), forced by QUORVEL_SKY";
    EXPECT_TRUE(forcedText);
}

// Each size item sets the window to its scale and keeps it as "zoom".
TEST_F(MenusTest, SizeItemsResizeTheWindowAndSaveTheZoom)
{
    // 75 % of 1360 is 1020, and 75 % of 765 is 573.75, rounded to 574. The zoom is saved as the
    // width over 1360, here 0.75.
    editor->onSetupChosen(40);
    EXPECT_EQ(editor->getWidth(), 1020);
    EXPECT_EQ(editor->getHeight(), 574);
    EXPECT_DOUBLE_EQ(settings().getDoubleValue("zoom"), 1020 / 1360.0);
    EXPECT_FALSE(editor->isSizeChangePending());

    runFor(50);
    shown([&] { editor->showSetup(); });
    choose("100 %");
    EXPECT_EQ(editor->getWidth(), 1360);
    EXPECT_EQ(editor->getHeight(), 765);
    EXPECT_DOUBLE_EQ(settings().getDoubleValue("zoom"), 1.0);

    // A scale larger than the display is fitted to it, and that is what is kept.
    editor->onSetupChosen(44);
    // 200 % asks for a width of 2720; the expected size comes from the same fitting function and
    // area, so the test holds on a display of whatever size.
    const auto fitted = fitWindowSize(2720, editor->availableArea());
    EXPECT_EQ(editor->getWidth(), fitted.width);
    EXPECT_DOUBLE_EQ(settings().getDoubleValue("zoom"), fitted.width / 1360.0);
    // Time for late resize messages from the window system to arrive; after them no size change
    // may be left waiting.
    runFor(700);
    EXPECT_FALSE(editor->isSizeChangePending());
}

//==============================================================================
// The header's preset and register menus.

TEST_F(MenusTest, PresetMenuLoadsTheFactoryPresetChosen)
{
    auto& slot = editor->getHeader()->presetCell();
    const auto items = shown([&] { editor->showPresetMenu(slot); }, "preset-menu");
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(findShown(items, factoryPresetName(i)), nullptr) << i;
    EXPECT_NE(findShown(items, "Factory"), nullptr);

    choose(factoryPresetName(2));
    EXPECT_EQ(workspace().currentPresetIndex(), 2);
    EXPECT_FALSE(workspace().isPresetModified());
    // The header's model counts differently from the workspace: preset 2 has index 1 there.
    EXPECT_EQ(editor->presetModel().index, 1);

    // Ticks are set when the menu is built, so it is opened again to see the new one.
    const auto again = shown([&] { editor->showPresetMenu(slot); });
    ASSERT_NE(findShown(again, factoryPresetName(2)), nullptr);
    EXPECT_TRUE(findShown(again, factoryPresetName(2))->ticked);
    EXPECT_FALSE(findShown(again, factoryPresetName(0))->ticked);
}

TEST_F(MenusTest, RegisterMenuCopiesTheRegisterToAnother)
{
    auto& cell = editor->getHeader()->compareCell();
    // Registers are numbered from 0, so 1 is B and 3 is D. B is made active first so that the edit
    // below lands in it.
    pointer->click(cell.registerButton(1));
    runFor(40);
    auto* tone = processor->tree.getParameter("tone");
    // The gesture frames the change as one finished edit, like a drag of the knob, and the run
    // after it lets the edit be taken into the register.
    tone->beginChangeGesture();
    tone->setValueNotifyingHost(0.9f);
    tone->endChangeGesture();
    runFor(40);

    const auto items = shown([&] { editor->showRegisterMenu(1); }, "register-menu");
    EXPECT_NE(findShown(items, "Register B"), nullptr);
    for (const char* t : { "Copy to A", "Copy to C", "Copy to D" })
        EXPECT_NE(findShown(items, t), nullptr) << t;
    // A register is not offered as a target for itself.
    EXPECT_EQ(findShown(items, "Copy to B"), nullptr);

    choose("Copy to D");
    EXPECT_TRUE(workspace().history.isFilled(3));
    pointer->click(cell.registerButton(3));
    runFor(40);
    EXPECT_EQ(workspace().history.getActive(), 3);
    EXPECT_FLOAT_EQ(tone->getValue(), 0.9f) << "D plays B's state";
}

// A menu left open when the window closes goes with it: the register and
// preset menus draw with the header's look, which the window takes along.
TEST_F(MenusTest, ClosingTheWindowClosesItsHeaderMenus)
{
    const auto menusOnScreen = [] {
        int n = 0;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent(i); c != nullptr && c->getName() == "menu" && c->isVisible())
                ++n;
        return n;
    };
    for (const char* which : { "register", "preset" })
    {
        SCOPED_TRACE(which);
        const bool registers = juce::String(which) == "register";
        const auto items = shown([&] {
            if (registers)
                editor->showRegisterMenu(1);
            else
                editor->showPresetMenu(editor->getHeader()->presetCell());
        });
        ASSERT_NE(findShown(items, registers ? "Register B" : "Factory"), nullptr);
        ASSERT_EQ(menusOnScreen(), 1);

        pointer.reset();
        editor.reset();
        EXPECT_EQ(menusOnScreen(), 0);
        EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        runFor(200); // the menu's own timer and its deletion run after the window
        reopen();
    }
}

//==============================================================================
// The loop menu and its player.

class LoopMenuTest : public MenusTest
{
protected:
    void SetUp() override
    {
        // The loop files must exist before the base SetUp creates the processor, whose file list
        // the tests expect to be filled already.
        folder = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("samples/Quorvel");
        folder.createDirectory();
        writeLoop("Clean strum", 220.0);
        writeLoop("Slide", 330.0);
        MenusTest::SetUp();
    }

    void TearDown() override
    {
        // The base goes first, so the editor and processor are finished with the files before the
        // folder is removed.
        MenusTest::TearDown();
        folder.deleteRecursively();
    }

    // Writes a tenth of a second of sine in stereo: 4800 samples at 48 kHz. That is 22 whole
    // cycles at 220 Hz and 33 at 330 Hz, so the loop's end meets its start without a jump. The
    // file is complete once the writer is destroyed at the end of this method.
    void writeLoop(const char* name, double hz)
    {
        juce::AudioBuffer<float> b(2, 4800);
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample(0, i, 0.5f * (float) std::sin(juce::MathConstants<double>::twoPi * hz * i / 48000.0)),
                b.setSample(1, i, b.getSample(0, i));
        auto file = folder.getChildFile(juce::String(name) + ".wav");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w(
            wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 2, 16, {}, 0));
        ASSERT_NE(w, nullptr);
        w->writeFromAudioSampleBuffer(b, 0, b.getNumSamples());
    }

    juce::File folder;
};

TEST_F(LoopMenuTest, TheLoopChosenIsLoadedTickedAndPlayed)
{
    ASSERT_EQ(processor->loopFiles.size(), 2);
    auto& loop = editor->getLoopButton();
    auto& play = editor->getPlayButton();
    EXPECT_FALSE(loop.isVisible());
    EXPECT_FALSE(play.isVisible());
    EXPECT_EQ(loop.getHeight(), 0) << "below the canvas, with no height";

    auto items = builtItems(editor->loopMenu());
    // One heading and the two files. A loop's id is 100 plus its place in the list, so "Slide" is
    // 101.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "A loop in place of the input");
    EXPECT_EQ(items[1].id, 100);
    EXPECT_EQ(items[1].text, "Clean strum");
    EXPECT_EQ(items[2].id, 101);
    EXPECT_FALSE(items[2].ticked);

    editor->onLoopChosen(101);
    EXPECT_EQ(processor->loopPlayer.currentName(), "Slide");
    EXPECT_EQ(loop.getButtonText(), "Slide");
    items = builtItems(editor->loopMenu());
    EXPECT_TRUE(items[2].ticked);
    EXPECT_FALSE(items[1].ticked);

    // With two loops the valid ids are 100 and 101. Those just outside are ignored and the loaded
    // loop stays.
    editor->onLoopChosen(102); // past the list
    editor->onLoopChosen(99);
    EXPECT_EQ(processor->loopPlayer.currentName(), "Slide");

    editor->toggleLoopPlay();
    EXPECT_TRUE(processor->loopPlayer.playing.load());
    EXPECT_EQ(play.getButtonText(), "Stop");
    EXPECT_TRUE(play.getToggleState());

    // The loop plays in place of a silent input.
    processor->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    // 40 blocks of 512 are 20480 samples, about four times the loop's length, so the peak includes
    // its full swing. The block is cleared on each pass, so earlier output cannot pass for input.
    for (int i = 0; i < 40; ++i)
    {
        block.clear();
        processor->processBlock(block, midi);
        peak = std::max(peak, block.getMagnitude(0, 0, 512));
    }
    EXPECT_GT(peak, 0.01f);

    editor->toggleLoopPlay();
    EXPECT_FALSE(processor->loopPlayer.playing.load());
    EXPECT_EQ(play.getButtonText(), "Play");
    EXPECT_FALSE(play.getToggleState());

    // Shown at its hidden button, the menu still opens and loads.
    loop.setBounds(loop.getX(), loop.getY(), 128, 24);
    shown([&] { editor->showLoopMenu(); }, "loop-menu");
    choose("Clean strum");
    EXPECT_EQ(processor->loopPlayer.currentName(), "Clean strum");
}

TEST_F(LoopMenuTest, PlayWithNoLoopLoadedLoadsTheFirst)
{
    EXPECT_TRUE(processor->loopPlayer.currentName().isEmpty());
    editor->toggleLoopPlay();
    EXPECT_EQ(processor->loopPlayer.currentName(), "Clean strum");
    EXPECT_TRUE(processor->loopPlayer.playing.load());
}

TEST_F(MenusTest, PlayWithNoLoopFilesDoesNothing)
{
    ASSERT_TRUE(processor->loopFiles.isEmpty());
    editor->toggleLoopPlay();
    EXPECT_FALSE(processor->loopPlayer.playing.load());
    // The one item left is the heading.
    EXPECT_EQ(builtItems(editor->loopMenu()).size(), 1u);
}

//==============================================================================
// The load panel, opened from the badge.

TEST_F(MenusTest, TheBadgeOpensTheLoadPanelOverTheProcessorsMeter)
{
    processor->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;
    // Enough blocks for the meter to hold a mean. The sine's phase runs on from block to block
    // through i * 512 + n, so the input has no clicks at the seams.
    for (int i = 0; i < 100; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < 512; ++n)
                block.setSample(ch, n, 0.3f * (float) std::sin(0.05 * (i * 512 + n)));
        processor->processBlock(block, midi);
    }
    auto& meter = processor->loadMeter;
    ASSERT_GT(meter.mean[2].load(), 0.0f);
    runFor(50);

    auto& badge = editor->getPerfBadge();
    pointer->click(badge, badge.getLocalBounds().getCentre().toFloat());
    runFor(100);
    auto* box = calloutIn(*editor);
    ASSERT_NE(box, nullptr) << "a call-out inside the editor";
    auto* panel = loadPanelIn(box);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getWidth(), 340);
    EXPECT_EQ(panel->getHeight(), 240);
    EXPECT_LT(std::abs(box->getBounds().getCentreX() - editor->getLocalArea(&badge, badge.getLocalBounds()).getCentreX()),
              box->getWidth()) << "near the badge";
    EXPECT_GT(box->getY(), editor->getLocalArea(&badge, badge.getLocalBounds()).getY()) << "below the badge";
    captureScreen("load-panel");

    // The trailing line break is trimmed, as it would otherwise count as one more, empty line.
    const auto lines = juce::StringArray::fromLines(panel->report().trimEnd());
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], "Quorvel DSP report  |  48.0 kHz  |  block 512");
    EXPECT_TRUE(lines[2].startsWith("CHAIN "));
    EXPECT_TRUE(lines[3].startsWith("OTHER "));
    EXPECT_TRUE(lines[4].startsWith("TOTAL "));
    EXPECT_TRUE(lines[5].startsWith("OVERRUNS "));

    pointer->click(*panel, panel->copyButtonBounds().getCentre().toFloat());
    // No messages run between the click and this check, so the countdown still stands at its full
    // value.
    EXPECT_EQ(panel->copiedTicksLeft(), appkit::LoadPanel::copiedTicksShown) << "reads COPIED";
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), panel->report());
    // The check before this one may be answered from this process's own copy; an outside reader
    // proves that the text was really offered to other programs.
    EXPECT_EQ(clipboardSeenByAnotherClient(), panel->report()) << "read back by another program";

    // Given a value so that the reset has something to clear.
    meter.overruns = 3;
    pointer->click(*panel, panel->resetButtonBounds().getCentre().toFloat());
    EXPECT_EQ(meter.overruns.load(), 0);
    EXPECT_EQ(meter.worst[2].load(), 0.0f);
    EXPECT_GT(meter.mean[2].load(), 0.0f) << "the means stay";
}

TEST_F(MenusTest, AStartActionOpensTheLoadPanelOnce)
{
    editor.reset();
    ScopedEnv word("QUORVEL_OPEN", "load");
    const auto opened = juce::Time::getMillisecondCounter();
    openOnDesktop();
    focus();
    // A deadline a slow build's first sky meets.
    ASSERT_TRUE(waitFor([&] { return calloutIn(*editor) != nullptr; }, 120000));
    EXPECT_GE(juce::Time::getMillisecondCounter() - opened, 1500u) << "not before 1.5 s";
    EXPECT_NE(loadPanelIn(calloutIn(*editor)), nullptr);
}

TEST_F(MenusTest, AStartActionWordIsExact)
{
    editor.reset();
    ScopedEnv word("QUORVEL_OPEN", "Setup");
    openOnDesktop();
    focus();
    // Past the 1.5 s at which a start word acts, so an empty screen means that the capitalised
    // word was refused and not merely late.
    runFor(2000);
    EXPECT_TRUE(shownMenuItems().empty());
    // The call returns true if it closed a menu, so false confirms that none was open,
    // independently of the accessibility reading above.
    EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus());
}

// In a plug-in there is no input button and no picker.
TEST_F(MenusTest, APlugInStartsNoInputPicker)
{
    EXPECT_FALSE(editor->isStandalone());
    EXPECT_EQ(appkit::standalone_inputs_held::StandaloneInputs::Picker::instance(), nullptr);
    // The button exists as an object but was not added to a parent, so it cannot be seen or
    // clicked.
    EXPECT_EQ(editor->getInputButton().getParentComponent(), nullptr);
}

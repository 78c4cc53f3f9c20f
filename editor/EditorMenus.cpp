// The editor's menus: setup behind the gear (the face switches, the sky's
// mode, trying GL again, the window's size), the loop menu behind the hidden
// "Loop" button with its player, the load panel behind the DSP-load badge,
// and, in the standalone program, the start of the input picker.
#include "editor/QuorvelEditor.h"

#include "appkit/LoadPanel.h"
#include "appkit/StandaloneInputs.h"
#include "appkit/chrome/Theme.h"

#include <cmath>

namespace quorvel
{
namespace appkit = marlobendix::appkit;
namespace theme = marlobendix::appkit::theme;
using appkit::GlGuard;
using appkit::standalone_inputs_held::StandaloneInputs;

namespace
{
// Item ids that setupMenu hands out and onSetupChosen reads back. 0 is left out because it is the
// result of a dismissed menu. The sizes count up from firstSizeItem by their place in menuScales,
// so no other id may fall in that run. The two negative ids belong to disabled lines that cannot
// be chosen.
enum SetupItem
{
    showVoiceBItem = 11,
    showBloomItem = 12,
    showDuckItem = 13,
    skyLiveItem = 14,
    skyPicturesItem = 15,
    skyAutoItem = 16,
    skyRetryItem = 17,
    firstSizeItem = 40,
    fallbackLine = -2,
    versionLine = -1
};

// The position in this table is part of the item id: 2.0 is the fifth entry and has id 44. Menu
// and handler both read the table, so a new size needs no other change.
constexpr double menuScales[] { 0.75, 1.0, 1.25, 1.5, 2.0 };
constexpr int firstLoopItem = 100;

// The in-house DSP library's source, as the version line names it.
constexpr const char* dspLibraryHash = "dd3495b";

// Inverts one flag in a single atomic step: a state a host restores at the
// same moment keeps every other flag it brought.
void invert(std::atomic<bool>& flag) noexcept
{
    bool was = flag.load();
    // A failed exchange puts the flag's present value into was, so the empty loop tries again with
    // it. If was is false and a host stores true in between, the exchange fails, was becomes true
    // and false is written.
    while (!flag.compare_exchange_weak(was, !was))
    {
    }
}
} // namespace

//==============================================================================
// Construction, layout and refresh.

void QuorvelEditor::buildMenus()
{
    gear.onClick = [this] { showSetup(); };
    perfBadge.onClick = [this] { openLoadPanel(); };

    // Both buttons share one look and join the canvas as hidden children; addChildComponent does
    // not show them.
    for (auto* b : { &loopButton, &playButton })
    {
        b->setColour(juce::TextButton::buttonColourId, theme::raised);
        b->setColour(juce::TextButton::buttonOnColourId, theme::accent.withAlpha(0.35f));
        b->setColour(juce::TextButton::textColourOffId, theme::textDim);
        b->setColour(juce::TextButton::textColourOnId, theme::text);
        b->setColour(juce::ComboBox::outlineColourId, theme::accentWash);
        canvas.addChildComponent(*b);
    }
    loopButton.setComponentID("loopButton");
    playButton.setComponentID("playButton");
    loopButton.onClick = [this] { showLoopMenu(); };
    playButton.onClick = [this] { toggleLoopPlay(); };
    // A click does not flip the button by itself. Its state follows the player and is set in
    // refreshMenuButtons, so it stays off when there is no loop to play.
    playButton.setClickingTogglesState(false);
    loopButton.setVisible(false);
    playButton.setVisible(false);
    loopButton.setTooltip("A guitar loop in place of the input");
    layoutLoopButtons();

    if (standalone)
    {
        // Goes first, so that a picker has been set up before its label is read.
        startInputs();
        inputButton.setComponentID("inputButton");
        inputButton.text = StandaloneInputs::Picker::inputLabel();
        inputButton.onClick = [this] { showInputMenu(); };
        // placeLoadRun reads this pointer to choose the wider run, so it is set before that call.
        loadRun.input = &inputButton;
        loadRun.addAndMakeVisible(inputButton);
        placeLoadRun();
        if (header != nullptr)
            header->resized();
        loadRun.resized();
    }
}

void QuorvelEditor::layoutLoopButtons()
{
    // Below the canvas with no height (the framework makes the negative heights
    // 0): they take no clicks.
    const int W = canvas.getWidth(), H = canvas.getHeight();
    // On a canvas 1360 wide, Play covers 1284 to 1348 and Loop covers 1150 to 1278, which leaves 6
    // between them and 12 at the right edge.
    playButton.setBounds(W - 76, H + 3, 64, -6);
    loopButton.setBounds(W - 210, H + 3, 128, -6);
}

void QuorvelEditor::refreshMenuButtons()
{
    const bool playing = processor.loopPlayer.playing.load();
    const juce::String playText = playing ? "Stop" : "Play";
    // The text is set only when it differs, which spares the button needless work on each refresh.
    if (playButton.getButtonText() != playText)
        playButton.setButtonText(playText);
    // Sent without a notification, so that following the player's state does not act like a click.
    playButton.setToggleState(playing, juce::dontSendNotification);

    if (!standalone)
        return;
    const auto label = StandaloneInputs::Picker::inputLabel();
    // The steps below lay out the header and the run again, so they are kept for a label that has
    // really changed.
    if (label == inputButton.text)
        return;
    // The new label is stored before the run is placed, so that the layout works with the new
    // text.
    inputButton.text = label;
    placeLoadRun();
    if (header != nullptr)
        header->resized();
    loadRun.resized();
    inputButton.repaint();
}

// Carries out a start action given as a word and returns whether the word is known. A known word
// returns true even if it had nothing to do, as "input" does outside the standalone program.
bool QuorvelEditor::runMenuStartAction(const juce::String& word)
{
    if (word == "setup")
    {
        showSetup();
        return true;
    }
    if (word == "input")
    {
        if (standalone)
            showInputMenu();
        return true;
    }
    if (word == "retry")
    {
        // The guard is told to try again before the sky is rebuilt, because the start of the live
        // sky reads its record.
        skyGuard().retryLive();
        buildSky(appkit::skyForcedToPictures());
        return true;
    }
    if (word == "sky")
    {
        // To the other sky at once and back three seconds after it shows
        // (building a sky can take a while on a slow machine).
        const juce::Component::SafePointer<QuorvelEditor> safe(this);
        // A delay of 0 still goes through the message loop, so the switch happens after the
        // current call has returned. Both timers hold the safe pointer, because the editor can be
        // closed before either one fires.
        juce::Timer::callAfterDelay(0, [safe] {
            if (safe == nullptr)
                return;
            safe->toggleSkyMode();
            juce::Timer::callAfterDelay(3000, [safe] {
                if (safe != nullptr)
                    safe->toggleSkyMode();
            });
        });
        return true;
    }
    return false;
}

//==============================================================================
// The setup menu.

GlGuard& QuorvelEditor::skyGuard()
{
    // The sky host's own guard: the machine's GL record ("GL.settings") that
    // every start of the live sky reads.
    return gpu.guard();
}

void QuorvelEditor::toggleSkyMode()
{
    auto& guard = skyGuard();
    // The record belongs to the machine and may have been written elsewhere, so it is read again
    // before the current mode decides the next one.
    guard.reloadSettings();
    // Off turns to automatic; live and automatic both turn to off.
    guard.setMode(guard.currentMode() == GlGuard::Mode::off ? GlGuard::Mode::automatic : GlGuard::Mode::off);
    buildSky(appkit::skyForcedToPictures());
}

juce::PopupMenu QuorvelEditor::setupMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader("Setup (this instance, kept with the session)");
    menu.addItem(showVoiceBItem, "Show VOICE B (off: no voice B in the sound)", true, workspace.showVoiceB.load());
    menu.addItem(showBloomItem, "Show BLOOM (off: the loop's delay as before)", true, workspace.showBloom.load());
    menu.addItem(showDuckItem, "Show DUCK (off: no ducking)", true, workspace.showDuck.load());

    menu.addSeparator();
    menu.addSectionHeader("Sky (this machine)");
    // When pictures are forced, the three sky items are disabled and the pictures item is ticked,
    // whatever mode the guard has stored.
    const bool forced = appkit::skyForcedToPictures();
    auto& guard = skyGuard();
    guard.reloadSettings();
    const auto mode = guard.currentMode();
    menu.addItem(skyAutoItem, "Sky: auto (live where GL works)", !forced, !forced && mode == GlGuard::Mode::automatic);
    menu.addItem(skyLiveItem, "Sky: live (GL)", !forced, !forced && mode == GlGuard::Mode::live);
    menu.addItem(skyPicturesItem, forced ? "Sky: pictures (no GL), forced by QUORVEL_SKY" : "Sky: pictures (no GL)",
                 !forced, forced || mode == GlGuard::Mode::off);
    // The reason and the retry are offered only where a live sky was wanted: not when pictures are
    // forced or chosen. The reason itself is a disabled line.
    if (!forced && mode != GlGuard::Mode::off && fallbackReason.isNotEmpty())
    {
        menu.addItem(fallbackLine, "GL fell back on this machine: " + fallbackReason, false, false);
        menu.addItem(skyRetryItem, "Try the live sky again", true, false);
    }

    menu.addSeparator();
    menu.addSectionHeader("Window size");
    const auto area = availableArea();
    for (int i = 0; i < (int) std::size(menuScales); ++i)
    {
        const double x = menuScales[i];
        const auto size = sizeForScale(x);
        // A size is offered if it fits the available area. 75 % stays enabled on the smallest
        // screen, so there is a size to choose, and an area without a width or height rules
        // nothing out.
        const bool enabled = x <= 0.75 || area.width <= 0 || area.height <= 0 || size.fitsIn(area);
        // The tick allows for small differences in height: for a size 765 high, a window of 767 is
        // ticked and one of 768 is not.
        const bool ticked = std::abs(getHeight() - size.height) < 3;
        menu.addItem(firstSizeItem + i, juce::String((int) std::lround(x * 100.0)) + " %", enabled, ticked);
    }

    menu.addSeparator();
    // The escaped bytes are UTF-8 and go through fromUTF8, since juce::String takes a plain char
    // pointer as ASCII. The line is disabled and serves only to be read.
    menu.addItem(versionLine,
                 "Quorvel v" + juce::String(JucePlugin_VersionString) + juce::String::fromUTF8("  \xc2\xb7  nembra-core ")
                     + dspLibraryHash,
                 false, false);
    return menu;
}

void QuorvelEditor::showSetup()
{
    setupMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&gear),
                              [safe = juce::Component::SafePointer<QuorvelEditor>(this)](int result) {
                                  // A result of 0 means the menu was dismissed, and a null pointer
                                  // means the editor went away while it was open.
                                  if (safe != nullptr && result != 0)
                                      safe->onSetupChosen(result);
                              });
}

void QuorvelEditor::onSetupChosen(int id)
{
    switch (id)
    {
        case showVoiceBItem:
        case showBloomItem:
        case showDuckItem:
            // Only the flag chosen changes: the processor hears it from the
            // next block and the saved state carries it.
            invert(id == showVoiceBItem ? workspace.showVoiceB : id == showBloomItem ? workspace.showBloom : workspace.showDuck);
            // The counter is what refreshHeader compares with its last value, so raising it makes
            // the refresh below read the history again.
            ++workspace.changeCount;
            refresh();
            return;
        case skyLiveItem:
        case skyPicturesItem:
        case skyAutoItem:
            // The mode is stored in the guard first, then the sky is rebuilt under it.
            skyGuard().setMode(id == skyLiveItem ? GlGuard::Mode::live
                               : id == skyPicturesItem ? GlGuard::Mode::off : GlGuard::Mode::automatic);
            buildSky(appkit::skyForcedToPictures());
            return;
        case skyRetryItem:
            skyGuard().retryLive();
            buildSky(appkit::skyForcedToPictures());
            return;
        default: break;
    }
    // The sizes are a range of ids rather than single cases: id 42 is index 2, which is 125 %. Ids
    // outside the range do nothing.
    if (id >= firstSizeItem && id < firstSizeItem + (int) std::size(menuScales))
        chooseScale(menuScales[id - firstSizeItem]);
}

void QuorvelEditor::chooseScale(double scale)
{
    // Full screen is left first, so that the size chosen is applied to the ordinary window.
    if (isFullScreen())
        setFullScreen(false);
    // The chosen size is fitted to the available area, and the fitted result is what requestedSize
    // keeps and the window gets. The zoom is saved last, after the new size is in place.
    requestedSize = fitWindowSize(sizeForScale(scale).width, availableArea());
    setSize(requestedSize.width, requestedSize.height);
    saveZoom();
}

//==============================================================================
// The loop menu and its player.

juce::PopupMenu QuorvelEditor::loopMenu() const
{
    juce::PopupMenu menu;
    menu.addSectionHeader("A loop in place of the input");
    for (int k = 0; k < processor.loopFiles.size(); ++k)
    {
        const auto name = processor.loopFiles.getReference(k).getFileNameWithoutExtension();
        // The id is 100 plus the file's place in loopFiles, which onLoopChosen subtracts again.
        // The tick goes by name, so two files that share a name in different folders would both
        // carry it.
        menu.addItem(firstLoopItem + k, name, true, name == processor.loopPlayer.currentName());
    }
    return menu;
}

void QuorvelEditor::showLoopMenu()
{
    loopMenu().showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&loopButton),
                             [safe = juce::Component::SafePointer<QuorvelEditor>(this)](int result) {
                                 if (safe != nullptr && result != 0)
                                     safe->onLoopChosen(result);
                             });
}

void QuorvelEditor::onLoopChosen(int id)
{
    // With three loops only the ids 100 to 102 pass; anything else would index past the list.
    if (id < firstLoopItem || id - firstLoopItem >= processor.loopFiles.size())
        return;
    processor.loopPlayer.load(processor.loopFiles.getReference(id - firstLoopItem));
    // The text is read back from the player after loading, so the button shows the name the player
    // holds.
    loopButton.setButtonText(processor.loopPlayer.currentName());
}

void QuorvelEditor::toggleLoopPlay()
{
    auto& player = processor.loopPlayer;
    if (player.playing.load())
        player.stop();
    else
    {
        // Play without a loop chosen takes the first file in the list.
        if (player.currentName().isEmpty() && !processor.loopFiles.isEmpty())
            player.load(processor.loopFiles.getReference(0));
        // The name is asked for again after the load. With no loop files it is still empty, and
        // the player is not started.
        if (player.currentName().isNotEmpty())
            player.playing = true;
    }
    // Brings the Play button's text and state into line with the player at once.
    refresh();
}

//==============================================================================
// The load panel and the input picker.

void QuorvelEditor::openLoadPanel()
{
    appkit::LoadPanel::Config config;
    config.title = "Quorvel";
    config.stageNames = { "CHAIN", "OTHER" };
    appkit::showLoadPanel(*this, perfBadge, processor.loadMeter, std::move(config));
}

void QuorvelEditor::startInputs()
{
    StandaloneInputs::Config config;
    config.settings = [](juce::AudioProcessor& p) -> juce::PropertySet* {
        auto* q = dynamic_cast<QuorvelProcessor*>(&p);
        // Gives null for a processor of another type or one without settings, so whoever calls
        // this has to allow for having no property set.
        return q != nullptr && q->settings != nullptr ? &q->settings->file() : nullptr;
    };
    auto& style = config.style;
    style.background = theme::raised;
    style.titleColour = theme::textDim;
    style.labelColour = theme::textDim;
    style.pickedColour = theme::orange;
    style.pickedFill = theme::panel;
    style.meterColour = theme::accent;
    style.meterHotColour = theme::orange;
    // The picker outlives this editor: its font is a value, not a look to ask.
    const auto base = header != nullptr && header->completedTheme().typeface != nullptr
                          ? header->menuLook().fontOfHeight(14.0f)
                          : juce::LookAndFeel::getDefaultLookAndFeel().getPopupMenuFont();
    // Captures the font by value and derives each requested height from it, so it does not refer
    // to the header's look, which goes away with the editor.
    style.font = [base](float h) { return base.withHeight(h); };

    // One picker serves the whole program. A later editor finds it installed and leaves it as it
    // is, and the config built above is then dropped. Without a standalone holder none is made.
    if (StandaloneInputs::Picker::instance() == nullptr)
        if (auto* holder = juce::StandalonePluginHolder::getInstance())
            new StandaloneInputs::Picker(*holder, std::move(config)); // installs itself; deleted at shutdown
}

void QuorvelEditor::showInputMenu()
{
    StandaloneInputs::Picker::showInputMenu(inputButton, header != nullptr ? &header->menuLook() : nullptr);
}

// Finds an open header menu by its look: the register and preset menus are given the header's
// menuLook, so a desktop window with that very object is one of them. Looks are compared by
// address, not by content.
void QuorvelEditor::dismissHeaderMenus()
{
    if (header == nullptr)
        return;
    const juce::LookAndFeel* look = &header->menuLook();
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent(i); c != nullptr && &c->getLookAndFeel() == look)
        {
            // The framework closes menus only all at once. One of ours is open,
            // and a press outside a menu closes it, so no other one is.
            juce::PopupMenu::dismissAllActiveMenus();
            // Stops at the first match, because the dismissal may change the desktop's list that
            // this loop is walking.
            return;
        }
}
} // namespace quorvel

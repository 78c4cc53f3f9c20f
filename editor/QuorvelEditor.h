#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "appkit/IconButton.h"
#include "appkit/PerfBadge.h"
#include "appkit/VersionBadge.h"
#include "appkit/VersionStamp.h"
#include "appkit/chrome/ProductHeader.h"
#include "editor/Knob.h"
#include "editor/Switches.h"
#include "editor/WindowSize.h"
#include "plugin/ParameterHandle.h"
#include "plugin/QuorvelProcessor.h"
#include "sky/SkyModel.h"
#include "sky/juce/GlGuard.h"
#include "sky/juce/GpuHost.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel
{
namespace sky
{
class SkyView;
class SkyPictures;
}

// The product's window: one design canvas of 1360 x 765 scaled as a whole,
// with both rows of knobs, the freeze latch and the fold-out PRO panel. It
// pulls instead of listening: a 30 Hz tick compares what it shows with the
// parameters and the workspace and repaints only what changed.
class QuorvelEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit QuorvelEditor(QuorvelProcessor& processor);
    ~QuorvelEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The design-size surface that holds every visible control.
    class Canvas : public juce::Component
    {
    public:
        explicit Canvas(QuorvelEditor& e) : editor(e) {}
        void paint(juce::Graphics& g) override { editor.paintCanvas(g); }
        void resized() override { editor.layoutCanvas(); }

    private:
        QuorvelEditor& editor;
    };

    // A plain container whose children are clipped to it; clicks pass through
    // to the children.
    class Clip : public juce::Component
    {
    public:
        Clip() { setInterceptsMouseClicks(false, true); }
    };

    // Carries a tooltip and paints nothing.
    class TipArea : public juce::Component, public juce::SettableTooltipClient
    {
    };

    // Keeps the window to the design's aspect, except in full screen.
    class Aspect : public juce::ComponentBoundsConstrainer
    {
    public:
        void checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                         const juce::Rectangle<int>& limits, bool stretchingTop, bool stretchingLeft,
                         bool stretchingBottom, bool stretchingRight) override;

        std::function<bool()> keepBounds;
    };

    using InputButton = ui::InputButton;
    using LoadRun = ui::LoadRun;

    // The tick: also what a paced GL host calls in place of the editor's own timer.
    void timerCallback() override;

    // The state pull; also the workspace's change callback.
    void refresh();

    // A control's link to a parameter whose gestures become the workspace's edit groups.
    params::Handle handle(const char* id);

    void layoutCanvas();
    void layoutPanel();
    void paintCanvas(juce::Graphics& g);

    int inputButtonWidth() const;

    // Room the window may take on its display; (0, 0) when none is known.
    WindowSize availableArea() const;
    void fitToDisplay();
    void saveZoom();

    // Full screen exists in the standalone program only; elsewhere these do nothing.
    bool isFullScreen() const;
    void setFullScreen(bool full);
    void refreshCorner();

    // The controls' actions.
    void toggleProPanel();
    void toggleProMode();
    void toggleBypass();
    void runStartAction(const juce::String& word);

    // The test hook's repaint step: sweeps "amount" when asked, repaints the canvas.
    void perfKnobTick(bool move);

    bool isStandalone() const noexcept { return standalone; }

    // The header and the keys (EditorHeader.cpp): the registers, their
    // history and the preset slot act on the workspace through these.
    bool keyPressed(const juce::KeyPress& key) override;
    void selectSnapshot(int i);
    void copySnapshot(int from, int to);
    void undoStep();
    void redoStep();
    void stepPreset(const marlobendix::appkit::chrome::presetmenu::Step& step);
    void refreshHistoryArrows();
    marlobendix::appkit::chrome::presetmenu::Model presetModel() const;
    void showRegisterMenu(int i);
    juce::PopupMenu registerMenu(int i);
    void registerMenuChosen(int i, int result);
    void showPresetMenu(juce::Component& target);
    juce::String intervalName() const;
    static juce::String intervalName(int semitones);
    static juce::Colour colourForInterval(int semitones);
    marlobendix::appkit::chrome::ProductHeader* getHeader() noexcept { return header.get(); }
    marlobendix::appkit::VersionStamp& getStamp() noexcept { return stamp; }
    marlobendix::appkit::VersionBadge& getBadge() noexcept { return badge; }

    // The menus, the load panel and the input picker's start (EditorMenus.cpp).
    // Each menu is built when shown; its result arrives later and is dropped
    // once the editor is gone.
    juce::PopupMenu setupMenu();
    void showSetup();
    void onSetupChosen(int id);
    void chooseScale(double scale);
    juce::PopupMenu loopMenu() const;
    void showLoopMenu();
    void onLoopChosen(int id);
    void toggleLoopPlay();
    void openLoadPanel();
    void startInputs();
    void showInputMenu();
    // Closes the menus open with the header's look (registers, presets, inputs).
    void dismissHeaderMenus();
    // The GL record the sky items read and change.
    marlobendix::appkit::GlGuard& skyGuard();
    // Auto when the sky is off, else off; then the sky is built again.
    void toggleSkyMode();
    juce::TextButton& getLoopButton() noexcept { return loopButton; }
    juce::TextButton& getPlayButton() noexcept { return playButton; }
    InputButton& getInputButton() noexcept { return inputButton; }
    marlobendix::appkit::PerfBadge& getPerfBadge() noexcept { return perfBadge; }
    // The sky behind the controls (EditorSky.cpp): the live view hosted by
    // the GL host, else the pictures, else a still view with the reason.
    void buildSky(bool pictures);
    void refreshSkyStatus();
    // The engine's live levels as the sky reads them, without a lock.
    std::function<sky::Weather()> weatherSource() const;
    // The live sky is attached, not refused, and its context has not failed.
    bool liveSkyShowing() const;

    marlobendix::appkit::GpuHost& gpuHost() noexcept { return gpu; }
    sky::SkyView* getSkyView() const noexcept { return skyView.get(); }
    sky::SkyPictures* getSkyPictures() const noexcept { return skyPictures.get(); }
    const juce::String& getFallbackReason() const noexcept { return fallbackReason; }
    const juce::String& getSkyStatusText() const noexcept { return skyStatusText; }
    juce::String getSkyTooltip() { return tipArea.getTooltip(); }
    int getStatusTicks() const noexcept { return statusTicks; }

    // What the tests and the fold read.
    const juce::Rectangle<int>& getSkyBounds() const noexcept { return skyBounds; }
    int getFoldOffset() const noexcept { return foldOffset; }
    bool isPanelOpen() const noexcept { return panelOpen; }
    float getPanelValue() const noexcept { return panelValue; }
    const sky::Look& getLastLook() const noexcept { return lastLook; }
    WindowSize getPreferredSize() const noexcept { return preferredSize; }
    bool isSizeChangePending() const noexcept { return sizeChangePending; }

private:
    class PerfTimer;

    std::array<ui::Knob*, 5> firstRowKnobs() noexcept;
    std::array<ui::Knob*, 9> secondRowKnobs() noexcept;
    std::vector<juce::Component*> firstRowItems();
    std::vector<juce::Component*> secondRowItems();
    bool cornerHeld() const;
    void runFirstShowingTick();
    void refreshBadge();
    void writeSkyLog();
    void layoutSky();
    void handLookToSky();

    // The header's part of construction, layout, paint and refresh.
    void buildHeader();
    void layoutHeader();
    void paintHeaderBand(juce::Graphics& g);
    void refreshHeader();
    void placeCornerItem();
    void placeLoadRun();
    // The version stamp in the header's first extra slot, 13 px wider while
    // its notice mark shows.
    void placeStamp();
    int stampWidthGiven = -1;
    void wireKnobTints();

    // The menus' part of construction, layout, refresh and start-up actions.
    void buildMenus();
    void layoutLoopButtons();
    void refreshMenuButtons();
    bool runMenuStartAction(const juce::String& word);

    bool cornerShowsLeave = false;

    // Window size (the size the user settled on, the pending save, the size
    // the editor itself asked for).
    WindowSize preferredSize = sizeForScale(1.0);
    bool sizeChangePending = false;
    bool resizedWithMouseDown = false;
    double lastSizeChangeSeconds = 0.0;
    WindowSize requestedSize;

    bool startActionsDone = false;
    bool perfHooksDone = false;
    std::unique_ptr<PerfTimer> perfTimer;

    QuorvelProcessor& processor;
    Workspace& workspace;
    juce::PropertiesFile* settings = nullptr;
    const bool standalone;

    juce::TooltipWindow tooltips { this, 600 };
    Aspect aspect;
    Canvas canvas { *this };

    ui::GearButton gear;
    ui::PowerButton power;
    marlobendix::appkit::IconButton enterFullScreen { 8 };
    marlobendix::appkit::IconButton leaveFullScreen { 9 };
    marlobendix::appkit::VersionStamp stamp;
    marlobendix::appkit::PerfBadge perfBadge;
    InputButton inputButton;
    LoadRun loadRun;
    params::Handle bypass;
    // Hidden: it owns the about overlay and makes its panel.
    marlobendix::appkit::VersionBadge badge;

    marlobendix::appkit::GpuHost gpu { skyHostOptions() };
    juce::String fallbackReason;
    std::unique_ptr<sky::SkyView> skyView;
    std::unique_ptr<sky::SkyPictures> skyPictures;
    static marlobendix::appkit::GpuHost::Options skyHostOptions();

    juce::Rectangle<int> skyBounds;
    bool skyLog = false;
    int skyLogTicks = 0;

    ui::Knob intervalKnob, amountKnob, decayKnob, toneKnob, mixKnob;
    ui::LatchButton freeze;
    ui::Knob voiceBKnob, bLevelKnob, predelayKnob, bloomKnob, modKnob, densityKnob, lowCutKnob, duckKnob,
        outputKnob;

    juce::Rectangle<int> panelBounds;
    ui::ProStrip proStrip;
    Clip panelClip, rowClip;
    ui::ProSwitch proSwitch;
    int canvasBottom = 0, stripTop = 0, rowTop = 0, foldOffset = 0;
    bool panelOpen = false;
    float panelValue = 0.0f, panelFrom = 0.0f;
    double panelStartMs = 0.0;
    bool proApplied = false, lastPro = false;

    // Nothing shows these two: the loop menu and its player are reached only through them.
    juce::TextButton loopButton { "Loop" }, playButton { "Play" };

    juce::String skyStatusText;
    TipArea tipArea;
    double lastStatusMs = 0.0;
    int lastStatusFrames = 0;
    int statusTicks = 0;
    juce::String lastSkyLogStatus;

    // What the refresh compares against.
    bool lastShowVoiceB = false, lastShowBloom = true, lastShowDuck = true;
    bool facesApplied = false;
    sky::Look lastLook;
    bool lookValid = false;

    // The header goes first, while the extras it shows still exist.
    int lastChangeCount = -1;
    bool lastModified = false;
    juce::String lastPresetName;
    bool presetShown = false;
    std::unique_ptr<marlobendix::appkit::chrome::ProductHeader> header;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuorvelEditor)
};
} // namespace quorvel

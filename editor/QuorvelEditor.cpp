/*
 * Builds the window, lays out one scaled canvas and keeps it in step with the parameters and the
 * workspace. resized() sets the canvas's scale and size; a change of that size runs
 * layoutCanvas(), which runs layoutPanel(). timerCallback() advances the panel's fold, saves a
 * settled window size and calls refresh(), which compares current values with the last ones shown.
 * foldOffset ties layout to painting: paint() leaves out the area that paintCanvas() fills, so
 * both must derive its top edge in the same way. requestedSize marks sizes the editor chose
 * itself, preferredSize the one to return to.
 */
#include "editor/QuorvelEditor.h"

#include "editor/AboutConfig.h"

#include "appkit/chrome/Theme.h"
#include "editor/CanvasLayout.h"
#include "editor/PixelCache.h"
#include "sky/juce/SkyPictures.h"
#include "sky/juce/SkyView.h"

#include <cmath>
#include <cstdio>

namespace quorvel
{
namespace theme = marlobendix::appkit::theme;

namespace
{
// Milliseconds; the fold uses them as they are, the size-save delay divides them into seconds.
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

juce::String environment(const char* name, const char* fallback = "")
{
    return juce::SystemStats::getEnvironmentVariable(name, fallback);
}

// A missing parameter reads as 0, so a missing bypass shows as off.
float realValue(const juce::RangedAudioParameter* p)
{
    return p != nullptr ? p->convertFrom0to1(p->getValue()) : 0.0f;
}

// A float that compares unordered counts as changed.
bool sameLook(const sky::Look& a, const sky::Look& b) noexcept
{
    return a.amount == b.amount && a.decay == b.decay && a.tone == b.tone && a.mod == b.mod
           && a.density == b.density && a.mix == b.mix && a.predelay == b.predelay && a.bloom == b.bloom
           && a.duck == b.duck && a.voiceBGain == b.voiceBGain && a.interval == b.interval
           && a.voiceBInterval == b.voiceBInterval && a.freeze == b.freeze;
}

marlobendix::appkit::PerfBadge::Config badgeConfig()
{
    marlobendix::appkit::PerfBadge::Config c;
    c.title = "DSP load";
    c.tooltip = juce::String::fromUTF8("DSP latency & load \xe2\x80\x94 click for the per-stage breakdown");
    c.textColour = juce::Colour(0xffd8d8d8);
    return c;
}
} // namespace

// The test hook's repaint timer.
class QuorvelEditor::PerfTimer : public juce::Timer
{
public:
    explicit PerfTimer(std::function<void()> f) : tick(std::move(f)) {}
    // Stopped here, while the function it calls still exists.
    ~PerfTimer() override { stopTimer(); }
    void timerCallback() override { tick(); }

private:
    std::function<void()> tick;
};

void QuorvelEditor::Aspect::checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                        const juce::Rectangle<int>&, bool, bool, bool, bool)
{
    // In full screen the display sets the size, and forcing the design's ratio would fight it.
    if (keepBounds && keepBounds())
        return;

    // Both directions are turned into scales of the 1360 x 765 design, so a move in width can be
    // compared with one in height.
    const double sw = bounds.getWidth() / static_cast<double>(designWidth);
    double s = sw;
    if (previous.getWidth() > 0 && previous.getHeight() > 0)
    {
        // Follow whichever edge moved more, in scale terms.
        const double sh = bounds.getHeight() / static_cast<double>(designHeight);
        // Example: from 1360 x 765 to 1400 x 900 the width moves by 0.03 and the height by 0.18,
        // so the height decides. With an empty previous size there is no move to compare, and the
        // width decides.
        if (std::abs(sh - previous.getHeight() / static_cast<double>(designHeight))
            > std::abs(sw - previous.getWidth() / static_cast<double>(designWidth)))
            s = sh;
    }
    const WindowSize size = sizeForScale(s);
    bounds.setSize(size.width, size.height);
}

// loadRun is built from perfBadge and power, so the class must declare those two before it. The
// body wires up the controls, then builds the header and the menus, then sets the size and pulls
// the first state.
QuorvelEditor::QuorvelEditor(QuorvelProcessor& p)
    : juce::AudioProcessorEditor(p),
      processor(p),
      workspace(p.workspace),
      settings(p.settings != nullptr ? &p.settings->file() : nullptr),
      standalone(p.formatName() == "Standalone"),
      stamp(p.updateChecker, p.formatName()),
      perfBadge(badgeConfig()),
      loadRun(perfBadge, power),
      bypass(p.tree, params::bypassId),
      badge(p.updateChecker, aboutConfig(), p.formatName()),
      intervalKnob(handle("interval"), 0, "Interval", 6),
      amountKnob(handle("amount"), 0, "Amount", 0),
      decayKnob(handle("decay"), 0, "Decay", 0),
      toneKnob(handle("tone"), 0, "Tone", 0),
      mixKnob(handle("mix"), 0, "Mix", 0),
      freeze(params::Handle(p.tree, "freeze"), "FREEZE"),
      voiceBKnob(handle("voiceb"), 1, "Voice B", 6),
      bLevelKnob(handle("voiceblevel"), 1, "B level", 0),
      predelayKnob(handle("predelay"), 1, "Pre-delay", 0),
      bloomKnob(handle("bloom"), 1, "Bloom", 0),
      modKnob(handle("mod"), 1, "Mod", 0),
      densityKnob(handle("density"), 1, "Density", 0),
      lowCutKnob(handle("lowcut"), 1, "Low cut", 0),
      duckKnob(handle("duck"), 1, "Duck", 0),
      outputKnob(handle("output"), 1, "Output", 0)
{
    gear.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    power.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    power.lit = false;
    proStrip.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    proSwitch.setMouseCursor(juce::MouseCursor::PointingHandCursor);

    // Ids name the parts for accessibility tools and tests.
    canvas.setComponentID("canvas");
    // A knob without a parameter gets an empty id.
    for (auto* k : firstRowKnobs())
        k->setComponentID(k->parameter() != nullptr ? k->parameter()->getParameterID() : juce::String());
    for (auto* k : secondRowKnobs())
        k->setComponentID(k->parameter() != nullptr ? k->parameter()->getParameterID() : juce::String());
    freeze.setComponentID("freeze");
    power.setComponentID("power");
    gear.setComponentID("gear");
    proStrip.setComponentID("proStrip");
    proSwitch.setComponentID("proSwitch");
    panelClip.setComponentID("panelClip");
    rowClip.setComponentID("rowClip");

    addAndMakeVisible(canvas);
    canvas.setOpaque(false);

    // The setup menu joins the gear when the menus exist.
    gear.setTooltip("Setup: what the face shows, the window's size");
    power.onClick = [this] { toggleBypass(); };
    power.setTooltip("Bypass (the cloud keeps ringing underneath)");

    perfBadge.setTooltip("DSP load: click for the stages, the worst block and the last 12 seconds");

    if (standalone)
    {
        inputButton.normalColour = theme::textDim;
        inputButton.hoveredColour = theme::text;
        inputButton.setTooltip("The interface's input that plays: one on both sides, two summed, or a stereo pair");

        const auto idle = theme::textDim.withMultipliedAlpha(1.2195122f);
        for (auto* b : { &enterFullScreen, &leaveFullScreen })
        {
            b->glyphColour = idle;
            // The lambda lives inside the button it points to, so the pointer holds for as long as
            // the lambda can run.
            b->onStateChange = [b, idle] {
                const bool hot = b->isOver() || b->isDown();
                b->glyphColour = hot ? theme::text : idle;
                b->repaint();
            };
        }
        enterFullScreen.onClick = [this] { setFullScreen(true); };
        enterFullScreen.setTooltip("Full screen");
        leaveFullScreen.onClick = [this] { setFullScreen(false); };
        leaveFullScreen.setTooltip("Leave full screen (Esc)");
    }

    aspect.keepBounds = [this] { return isFullScreen(); };
    // The framework's VST3 wrapper answers a host's size check from the
    // limits and the ratio alone, without checkBounds: give it the same rule.
    const auto smallest = sizeForScale(minScale), largest = sizeForScale(maxScale);
    // These are the sizes of the smallest and largest scale, so both limits already have the
    // design's ratio.
    aspect.setSizeLimits(smallest.width, smallest.height, largest.width, largest.height);
    aspect.setFixedAspectRatio(designWidth / static_cast<double>(designHeight));

    skyLog = environment("QUORVEL_SKY_LOG").isNotEmpty();

    intervalKnob.setTooltip("INTERVAL: the step every pass of the loop climbs (voice A)");
    amountKnob.setTooltip("AMOUNT: how much of the shifted cloud goes back into the hall");
    decayKnob.setTooltip("DECAY: how long the hall rings (mid T30, seconds)");
    toneKnob.setTooltip("TONE: the hall's brightness");
    mixKnob.setTooltip("MIX: dry and wet, the louder of the two at full level");
    freeze.setTooltip("FREEZE: the cloud stands; new notes play on top without entering it");
    voiceBKnob.setTooltip("VOICE B: the input shifted once by its own interval, into the hall");
    bLevelKnob.setTooltip("B LEVEL: voice B's level");
    predelayKnob.setTooltip("PRE-DELAY: the input's delay before the hall");
    bloomKnob.setTooltip("BLOOM: an extra delay in the loop: the cloud climbs slower");
    duckKnob.setTooltip("DUCK: the wet dips while you play");

    for (auto* k : firstRowKnobs())
        canvas.addAndMakeVisible(k);
    canvas.addAndMakeVisible(freeze);
    // The second row sits in rowClip, which sits in panelClip: whatever slides outside the open
    // part of the panel is cut off.
    for (auto* k : secondRowKnobs())
        rowClip.addAndMakeVisible(k);
    // Added hidden; layoutPanel() shows it once the fold offset is above zero.
    panelClip.addChildComponent(rowClip);
    canvas.addAndMakeVisible(panelClip);
    canvas.addAndMakeVisible(proStrip);
    rowClip.addAndMakeVisible(proSwitch);

    // A full repaint of the canvas paints every control again; each keeps its
    // own painting (only where that is exact) until it changes.
    for (auto* k : firstRowKnobs())
        k->setCachedComponentImage(new WholePixelCache(*k));
    // The component takes ownership of the raw pointer, and the cache refers back to that same
    // component, so the two go together.
    for (auto* k : secondRowKnobs())
        k->setCachedComponentImage(new WholePixelCache(*k));
    for (juce::Component* c : std::initializer_list<juce::Component*> { &freeze, &proStrip, &proSwitch })
        c->setCachedComponentImage(new WholePixelCache(*c));

    proStrip.setTooltip("PRO MODE: the second row's panel (a click opens or folds it); the lamp shows whether PRO is on");
    proStrip.onClick = [this] { toggleProPanel(); };
    proSwitch.setTooltip("PRO on/off (off: the second row plays as the Default preset, its knobs keep their values)");
    proSwitch.onClick = [this] { toggleProMode(); };

    canvas.addAndMakeVisible(tipArea);
    buildHeader();
    addChildComponent(badge);
    buildMenus();

    // Captures this, so the destructor has to clear it.
    workspace.onChange = [this] { refresh(); };

    setWantsKeyboardFocus(true);
    setConstrainer(&aspect);
    setResizable(true, true);

    preferredSize = sizeForScale(startScale(settings));
    // Set before setSize(): resized() compares the new size with requestedSize and would otherwise
    // take the editor's own opening size for a choice of the user's.
    requestedSize = fitWindowSize(preferredSize.width, availableArea());
    if (getWidth() != requestedSize.width || getHeight() != requestedSize.height)
        setSize(requestedSize.width, requestedSize.height);
    refresh();

    // The sky, last: it also starts the editor's clock (or hands it to the GL host).
    gpu.onFallback = [this](const juce::String&) { buildSky(true); };
    gpu.onTick = [this] { timerCallback(); };
    buildSky(marlobendix::appkit::skyForcedToPictures());
}

QuorvelEditor::~QuorvelEditor()
{
    // Before the header goes: its menus draw with its look.
    dismissHeaderMenus();
    // No GL frame may run while the window comes down.
    gpu.detach();
    stopTimer();
    perfTimer.reset();
    // The timer has stopped, so a size still waiting out its delay would be lost unless it is
    // saved now.
    if (sizeChangePending)
        saveZoom();
    // The workspace belongs to the processor, and a later change must not call into a destroyed
    // editor.
    workspace.onChange = nullptr;
}

params::Handle QuorvelEditor::handle(const char* id)
{
    // Every gesture of a control is one edit group of the workspace, labelled
    // with the parameter's name; nested gestures join the first one's group.
    return params::Handle(processor.tree, id, [ws = &workspace](bool began, const juce::String& name) {
        // Each begin needs its matching end, or the edit group stays open.
        if (began)
            ws->beginEdit(name);
        else
            ws->endEdit();
    });
}

std::array<ui::Knob*, 5> QuorvelEditor::firstRowKnobs() noexcept
{
    return { &intervalKnob, &amountKnob, &decayKnob, &toneKnob, &mixKnob };
}

std::array<ui::Knob*, 9> QuorvelEditor::secondRowKnobs() noexcept
{
    return { &voiceBKnob, &bLevelKnob, &predelayKnob, &bloomKnob, &modKnob,
             &densityKnob, &lowCutKnob, &duckKnob, &outputKnob };
}

std::vector<juce::Component*> QuorvelEditor::firstRowItems()
{
    const auto knobs = firstRowKnobs();
    std::vector<juce::Component*> items(knobs.begin(), knobs.end());
    items.push_back(&freeze);
    return items;
}

std::vector<juce::Component*> QuorvelEditor::secondRowItems()
{
    const auto knobs = secondRowKnobs();
    return { knobs.begin(), knobs.end() };
}

//==============================================================================
// Layout and paint.

void QuorvelEditor::layoutCanvas()
{
    const int W = canvas.getWidth();
    const int H = canvas.getHeight();

    // All vertical positions count from the bottom, so extra height goes to the sky. At the design
    // height of 765 the strip starts at 733, the first row at 589 and the panel at 587, and the
    // sky ends at 579.
    canvasBottom = H;
    stripTop = H - 32;
    rowTop = H - 176;
    skyBounds = { 0, 0, W, H - 186 };
    layoutSky();
    panelBounds = { 12, H - 178, W - 24, 174 };
    layoutPanel();

    // The tip area lies under the canvas with no height: it carries a tooltip, never a click.
    tipArea.setBounds(16, H, 600, 0);
    layoutLoopButtons();
    layoutHeader();
    canvas.repaint();
}

void QuorvelEditor::layoutPanel()
{
    const int W = canvas.getWidth();
    // Everything below reads this one offset, so the first row, the strip and the clip move up
    // together as the panel opens.
    foldOffset = foldOffsetFor(panelValue);

    // Held at zero so that a very narrow canvas gives no negative width.
    const int rw = panelBounds.getWidth() - 32 > 0 ? panelBounds.getWidth() - 32 : 0;
    const int rx = panelBounds.getX() + 16;

    layoutRow(firstRowItems(), { rx, rowTop - foldOffset, rw, 138 }, 168);

    // At the design width of 1360, rx is 28 and rw 1304, so the strip takes its full 1008 and is
    // centred at x = 176.
    const int stripWidth = juce::jmin(rw, 1008);
    proStrip.setBounds(rx + (rw - stripWidth) / 2, stripTop - foldOffset, stripWidth, 22);

    // The clip begins right under the strip and reaches the canvas's bottom, so it grows by
    // exactly the fold offset. At height 765 it is 10 high when closed and 110 high at an offset
    // of 100.
    const int clipTop = stripTop - foldOffset + 22;
    panelClip.setBounds(0, clipTop, W, canvasBottom - clipTop);

    // The second row slides up into view inside the panel as it opens.
    rowClip.setVisible(foldOffset > 0);
    // The position is relative to panelClip. At an offset of 100 the row stands at y = 0 and, 110
    // high at any canvas height, exactly fills the clip; at smaller offsets its top is cut off.
    rowClip.setBounds(0, foldOffset - 100, W, canvasBottom - stripTop + 78);
    layoutRow(secondRowItems(), { rx, 8, rw, 82 }, 112);

    // Finds the leftmost knob that shows. Hidden ones are skipped, since they would hold the
    // switch away from the visible row.
    int left = rx + rw;
    for (auto* k : secondRowKnobs())
        if (k->isVisible())
            left = juce::jmin(left, k->getX());
    // The 88 is the switch's width of 64 plus a gap of 24: with the first knob at x = 300 the
    // switch covers 212 to 276. It never starts left of rx, even when the knobs do.
    proSwitch.setBounds(juce::jmax(rx, left - 88), 36, 64, 26);
}

void QuorvelEditor::paint(juce::Graphics& g)
{
    // While the live sky shows, the GL frame is the background.
    if (liveSkyShowing())
        return;
    // The picture sky is opaque over its rectangle; the framework leaves only
    // unscaled opaque children out of their parent's painting, so a scaled
    // sky is left out here (the whole pixels it covers).
    // So is the canvas below the top of its control area, which it fills with
    // its opaque fade.
    auto leaveOut = [&g](juce::Rectangle<float> covered) {
        // Rounds inwards, so a pixel covered only in part still gets the background. An area from
        // 0 to 100.5 leaves out pixels 0 to 99 and fills pixel 100. The exclusions must come
        // before fillAll().
        g.excludeClipRegion(juce::Rectangle<int>::leftTopRightBottom(
            static_cast<int>(std::ceil(covered.getX())), static_cast<int>(std::ceil(covered.getY())),
            static_cast<int>(std::floor(covered.getRight())), static_cast<int>(std::floor(covered.getBottom()))));
    };
    if (skyPictures != nullptr && skyPictures->isVisible() && skyPictures->isOpaque())
        leaveOut(skyPictures->getBounds().toFloat().transformedBy(skyPictures->getTransform()));
    // In canvas units, hence the canvas's transform below. This has to stay equal to G in
    // paintCanvas(); if it were higher up, the strip between them would get no opaque background.
    const float controlsTop = static_cast<float>(skyBounds.getBottom() - foldOffset);
    leaveOut(juce::Rectangle<float>(0.0f, controlsTop, static_cast<float>(canvas.getWidth()),
                                    static_cast<float>(canvas.getHeight()) - controlsTop)
                 .transformedBy(canvas.getTransform()));
    g.fillAll(theme::background);
}

void QuorvelEditor::paintCanvas(juce::Graphics& g)
{
    const float W = static_cast<float>(canvas.getWidth());
    const float H = static_cast<float>(canvas.getHeight());
    const float G = static_cast<float>(skyBounds.getBottom() - foldOffset);

    // The sky fades into the control area, which darkens towards the bottom.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The two fills meet at G in the same opaque colour, so no seam shows. At the design height
    // with the panel closed, the first runs from 489 to 579.
    fillVerticalFade(g, { 0.0f, G - 90.0f, W, 90.0f }, theme::background.withAlpha(0.0f), theme::background, scale);
    fillVerticalFade(g, { 0.0f, G, W, H - G }, theme::background, juce::Colour(0xff09090e), scale);

    // The band along the top (headerBand) hangs under the header's brand blister.
    paintHeaderBand(g);
}

void QuorvelEditor::resized()
{
    // A window with no area has nothing to scale to (and a zero scale to
    // divide by): it keeps its last layout, and the size is not a choice to save.
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    // The smaller ratio wins, so the design fits whole and the canvas grows in the other
    // direction. A window of 2720 x 1700 gives s = 2 and a canvas of 1360 x 850.
    const float s = juce::jmin(getWidth() / static_cast<float>(designWidth),
                               getHeight() / static_cast<float>(designHeight));
    int cw = juce::roundToInt(getWidth() / s);
    int ch = juce::roundToInt(getHeight() / s);
    // Dividing by the smaller ratio already gives at least the design size; the two clamps hold
    // that floor against float rounding.
    if (cw <= designWidth)
        cw = designWidth;
    if (ch <= designHeight)
        ch = designHeight;
    canvas.setTransform(juce::AffineTransform::scale(s));
    canvas.setBounds(0, 0, cw, ch);
    // A change of scale alone leaves the canvas at the same size, so its resized() and
    // layoutCanvas() do not run. The sky still has to follow, so it is laid out from here too.
    layoutSky();

    const WindowSize current { getWidth(), getHeight() };
    // A full-screen size counts as the editor's own, so with no save pending it is not stored as
    // the preferred size.
    if (isFullScreen())
        requestedSize = current;
    // A size the editor asked for needs no saving. Once a change is pending, though, even a return
    // to that size goes on and restarts the delay.
    if (current == requestedSize && !sizeChangePending)
        return;
    lastSizeChangeSeconds = nowMs() / 1000.0;
    sizeChangePending = true;
    // Noted while the drag lasts, because by the time the save is considered the mouse may be up.
    if (cornerHeld())
        resizedWithMouseDown = true;
}

int QuorvelEditor::inputButtonWidth() const
{
    return ui::inputButtonWidth(inputButton);
}

//==============================================================================
// Window size and full screen.

bool QuorvelEditor::cornerHeld() const
{
    return resizableCorner != nullptr && resizableCorner->isMouseButtonDown();
}

WindowSize QuorvelEditor::availableArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const bool onDesktop = getPeer() != nullptr;
    // Before the editor has a peer its screen position says nothing about the display, so the
    // primary one stands in.
    const auto* display = onDesktop ? displays.getDisplayForRect(getScreenBounds()) : displays.getPrimaryDisplay();
    if (display == nullptr)
        return {};

    // An allowance for the window's frame, used when its real size cannot be read, as in a host.
    int frameWidth = 16, frameHeight = 80;
    if (standalone)
        if (auto* top = getTopLevelComponent())
            if (auto* peer = top->getPeer())
                if (const auto frame = peer->getFrameSizeIfPresent())
                {
                    const auto topBounds = top->getScreenBounds();
                    const auto ownBounds = getScreenBounds();
                    // The window's own border plus whatever its top-level component takes up
                    // around the editor.
                    frameWidth = frame->getLeftAndRight() + (topBounds.getWidth() - ownBounds.getWidth());
                    frameHeight = frame->getTopAndBottom() + (topBounds.getHeight() - ownBounds.getHeight());
                }

    // Screen units to one editor unit, for a host that scales the editor. A height of 765 shown as
    // 1530 gives k = 2; a user area 1600 high less an 80 frame then leaves room for 760.
    const double k = onDesktop && getHeight() > 0 ? getScreenBounds().getHeight() / static_cast<double>(getHeight())
                                                  : 1.0;
    const auto user = display->userArea;
    return { static_cast<int>(std::floor((user.getWidth() - frameWidth) / k)),
             static_cast<int>(std::floor((user.getHeight() - frameHeight) / k)) };
}

void QuorvelEditor::fitToDisplay()
{
    // A full-screen window already fills its display; resizing the content
    // would shrink the window and drop it out of full screen.
    if (isFullScreen())
        return;
    // Starts from the preferred width, not the current one, so a window shrunk for a small display
    // can grow back on a larger one. As in the constructor, requestedSize is set before setSize()
    // so that resized() does not queue a save.
    requestedSize = fitWindowSize(preferredSize.width, availableArea());
    if (getWidth() != requestedSize.width || getHeight() != requestedSize.height)
        setSize(requestedSize.width, requestedSize.height);
}

void QuorvelEditor::saveZoom()
{
    const WindowSize current { getWidth(), getHeight() };
    // The size is settled in memory even without a settings file, so fitToDisplay() still respects
    // it and the pending flag clears.
    preferredSize = current;
    sizeChangePending = false;
    resizedWithMouseDown = false;
    requestedSize = current;
    if (settings == nullptr)
        return;
    // The width alone stands for the zoom: 1700 wide is stored as 1.25.
    const double zoom = current.width / static_cast<double>(designWidth);
    // Written only when missing or different, so a drag that ends where it began does not touch
    // the file.
    if (!settings->containsKey(zoomKey.toString()) || settings->getDoubleValue(zoomKey.toString()) != zoom)
    {
        settings->setValue(zoomKey.toString(), zoom);
        settings->saveIfNeeded();
    }
}

bool QuorvelEditor::isFullScreen() const
{
    if (!standalone)
        return false;
    auto* window = findParentComponentOfClass<juce::ResizableWindow>();
    return window != nullptr && window->isFullScreen();
}

void QuorvelEditor::setFullScreen(bool full)
{
    if (!standalone)
        return;
    if (auto* window = findParentComponentOfClass<juce::ResizableWindow>())
        if (window->isFullScreen() != full)
            window->setFullScreen(full);
    // Swaps the corner item at once instead of on the next tick.
    refreshCorner();
}

void QuorvelEditor::refreshCorner()
{
    const bool full = isFullScreen();
    // The tick calls this as well, so a full-screen change made outside the editor's own buttons
    // is also noticed, and the work is done only when the state flips.
    if (full == cornerShowsLeave)
        return;
    cornerShowsLeave = full;
    placeCornerItem();
    resized();
}

//==============================================================================
// The tick.

void QuorvelEditor::timerCallback()
{
    // Waits for a visible window with a peer, then runs once in the editor's life.
    if (!perfHooksDone && getPeer() != nullptr && isShowing())
    {
        perfHooksDone = true;
        const int hz = environment("QUORVEL_PERF_KNOB_HZ", "0").getIntValue();
        if (hz > 0)
        {
            const bool move = environment("QUORVEL_PERF_KNOB_MOVE").isNotEmpty();
            perfTimer.reset();
            perfTimer = std::make_unique<PerfTimer>([this, move] { perfKnobTick(move); });
            perfTimer->startTimerHz(hz);
        }
        const int seconds = environment("QUORVEL_PERF_MINIMISE", "0").getIntValue();
        // The delayed call cannot be cancelled, and the editor may be closed before it fires; the
        // safe pointer is null by then.
        if (seconds > 0)
            juce::Timer::callAfterDelay(seconds * 1000, [safe = juce::Component::SafePointer<QuorvelEditor>(this)] {
                if (safe != nullptr)
                    if (auto* peer = safe->getPeer())
                        peer->setMinimised(true);
            });
    }

    // Also runs only once. A resize already pending is the user's, so fitting is skipped: it would
    // pull the window back to the preferred size.
    if (!startActionsDone && getPeer() != nullptr && isShowing())
    {
        startActionsDone = true;
        // The display is known only now.
        if (!sizeChangePending)
            fitToDisplay();
        if (environment("QUORVEL_START_FULLSCREEN").isNotEmpty())
            setFullScreen(true);
        const auto word = environment("QUORVEL_OPEN");
        if (word.isNotEmpty())
            juce::Timer::callAfterDelay(1500, [safe = juce::Component::SafePointer<QuorvelEditor>(this), word] {
                if (safe != nullptr)
                    safe->runStartAction(word);
            });
    }

    // Every resize that counts as a change resets the start of this elapsed time, so a drag in
    // progress keeps pushing the save back.
    if (sizeSaveDue(sizeChangePending, cornerHeld(), resizedWithMouseDown,
                    nowMs() / 1000.0 - lastSizeChangeSeconds))
        saveZoom();

    const float target = panelOpen ? 1.0f : 0.0f;
    // The exact comparison is what ends the animation, so foldValue() must return the target
    // itself when its time is up. A value merely close to it would lay out and repaint the canvas
    // on every tick.
    if (panelValue != target)
    {
        panelValue = foldValue(panelFrom, target, panelStartMs, nowMs());
        layoutPanel();
        canvas.repaint();
    }

    refresh();
    refreshBadge();
    refreshCorner();

    // Every 15th tick, twice a second at 30 Hz.
    if (++statusTicks % 15 == 0)
        refreshSkyStatus();

    // The counter moves only while logging is on; one entry every 30 ticks is about one a second.
    if (skyLog && ++skyLogTicks % 30 == 0)
        writeSkyLog();
}

void QuorvelEditor::refreshBadge()
{
    const int samples = processor.getLatencySamples();
    // The meter is written outside this thread. Only this single value is needed, so a relaxed
    // read is enough.
    const double rate = processor.loadMeter.sampleRate.load(std::memory_order_relaxed);
    // Example: 480 samples at 48000 Hz are 10 ms. With no rate known yet it shows 0 instead of
    // dividing by zero.
    const float ms = rate > 0.0 ? static_cast<float>(samples * 1000.0 / rate) : 0.0f;
    const float load = totalLoad(processor.loadMeter);
    if (samples == perfBadge.latencySamples && !loadTextDiffers(load, perfBadge.load))
        return;
    perfBadge.latencySamples = samples;
    perfBadge.latencyMs = ms;
    perfBadge.load = load;
    perfBadge.stageLoads.clear();
    perfBadge.repaint();
}

void QuorvelEditor::refresh()
{
    for (auto* k : firstRowKnobs())
        k->refresh();
    for (auto* k : secondRowKnobs())
        k->refresh();
    freeze.refresh();

    const bool lit = realValue(bypass.parameter) >= 0.5f;
    if (power.lit != lit)
    {
        power.lit = lit;
        power.repaint();
    }

    const bool showVoiceB = workspace.showVoiceB.load();
    const bool showBloom = workspace.showBloom.load();
    const bool showDuck = workspace.showDuck.load();
    // The first pass must always go through: the stored flags start with values that could match
    // the workspace, and the canvas would then miss this layout. A knob that appears or goes
    // changes the spacing of its row, so a full layout follows.
    if (!facesApplied || showVoiceB != lastShowVoiceB || showBloom != lastShowBloom || showDuck != lastShowDuck)
    {
        lastShowVoiceB = showVoiceB;
        lastShowBloom = showBloom;
        lastShowDuck = showDuck;
        facesApplied = true;
        voiceBKnob.setVisible(showVoiceB);
        bLevelKnob.setVisible(showVoiceB);
        bloomKnob.setVisible(showBloom);
        duckKnob.setVisible(showDuck);
        layoutCanvas();
    }

    const bool pro = workspace.pro.load();
    // As above, proApplied forces the first pass, so the knobs get their alpha even if PRO starts
    // off, the value lastPro begins with.
    if (!proApplied || pro != lastPro)
    {
        lastPro = pro;
        proApplied = true;
        if (proStrip.pro != pro || proStrip.open != panelOpen)
        {
            proStrip.pro = pro;
            proStrip.open = panelOpen;
            proStrip.repaint();
        }
        if (proSwitch.on != pro)
        {
            proSwitch.on = pro;
            proSwitch.repaint();
        }
        // Off, the second row still turns; the processor plays it as the defaults.
        for (auto* k : secondRowKnobs())
            k->setAlpha(pro ? 1.0f : 0.45f);
    }

    const auto look = sky::lookFromSnapshot(processor.effectiveSnapshot());
    // The sky gets a new look only when a value differs, not on every tick.
    if (!lookValid || !sameLook(look, lastLook))
    {
        lastLook = look;
        lookValid = true;
        handLookToSky();
    }

    refreshHeader();
    refreshMenuButtons();
}

void QuorvelEditor::perfKnobTick(bool move)
{
    // Sweeps between 0.05 and 0.95 about once every 3.1 seconds (2 pi / 0.002 ms). The canvas is
    // repainted either way.
    if (move)
        if (auto* amount = processor.tree.getParameter("amount"))
            amount->setValueNotifyingHost(0.5f + 0.45f * static_cast<float>(std::sin(0.002 * nowMs())));
    canvas.repaint();
}

//==============================================================================
// The controls' actions.

void QuorvelEditor::toggleProPanel()
{
    panelOpen = !panelOpen;
    // Starts from wherever the fold stands, so a click halfway through turns it around without a
    // jump: at 0.4 it runs from 0.4 back to its new target.
    panelFrom = panelValue;
    panelStartMs = nowMs();
    layoutPanel();
    canvas.repaint();
    const bool pro = workspace.pro.load();
    // refresh() updates the strip only when PRO itself changes, so the open state has to be passed
    // on here.
    if (proStrip.pro != pro || proStrip.open != panelOpen)
    {
        proStrip.pro = pro;
        proStrip.open = panelOpen;
        proStrip.repaint();
    }
}

void QuorvelEditor::toggleProMode()
{
    const bool wanted = !workspace.pro.load();
    // exchange() returns the value it replaced, so the change is counted only if this call made
    // it. If something else set the same value after the load, the count stays as it is.
    if (workspace.pro.exchange(wanted) != wanted)
        ++workspace.changeCount;
    refresh();
}

void QuorvelEditor::toggleBypass()
{
    bypass.set(realValue(bypass.parameter) >= 0.5f ? 0.0f : 1.0f);
    // Read back from the parameter, not assumed, so the lamp shows what was really set, and does
    // so before the next tick.
    const bool lit = realValue(bypass.parameter) >= 0.5f;
    if (power.lit != lit)
    {
        power.lit = lit;
        power.repaint();
    }
}

void QuorvelEditor::runStartAction(const juce::String& word)
{
    // The menus get the word first; what they do not take is tried below, and an unknown word does
    // nothing.
    if (runMenuStartAction(word))
        return;
    // Words whose targets exist; the others join with their panels and menus.
    if (word == "load")
    {
        // Goes through the badge's own click handler, so the start word does just what a click
        // does; an unset handler is skipped.
        if (perfBadge.onClick)
            perfBadge.onClick();
    }
    else if (word == "about")
    {
        if (stamp.onClick)
            stamp.onClick();
    }
    else if (word == "full")
        setFullScreen(true);
}
} // namespace quorvel

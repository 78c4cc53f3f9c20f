// The editor's header: the brand tab, the snapshot registers with their
// history, the preset slot and the extras at the right, with the callbacks and
// keys that act on the workspace through them.
#include "editor/QuorvelEditor.h"
#include "editor/PixelCache.h"

#include "appkit/LinkOpener.h"
#include "appkit/ReleaseReading.h"
#include "editor/CanvasLayout.h"
#include "plugin/FactoryPresets.h"

namespace quorvel
{
namespace chrome = marlobendix::appkit::chrome;
namespace theme = marlobendix::appkit::theme;

namespace
{
float realValueOf(const juce::RangedAudioParameter* p)
{
    // getValue is normalised to 0..1, so it is converted to the parameter's own range. A missing
    // parameter reads as 0.
    return p != nullptr ? p->convertFrom0to1(p->getValue()) : 0.0f;
}

// The Voice B choices in semitones, in the parameter's order.
constexpr int voiceBChoices[6] { 0, -12, 5, 7, 12, 19 };

// The band colour is fully transparent because paintHeaderBand fills the band on the canvas, under
// the header.
marlobendix::appkit::ChromeTheme windowChrome()
{
    marlobendix::appkit::ChromeTheme t;
    t.band = juce::Colour(0x00000000u);
    t.hairline = theme::accentWash;
    t.accent = theme::accent;
    t.warm = theme::orange;
    t.text = theme::text;
    t.textDim = theme::textDim;
    t.bright = juce::Colour(0xffffffffu);
    return t;
}
} // namespace

// An interval without a colour of its own, such as the 0 in voiceBChoices, gives a fully
// transparent colour, so callers need no separate test for it.
juce::Colour QuorvelEditor::colourForInterval(int semitones)
{
    switch (semitones)
    {
        case 5: return juce::Colour(0xff2e6bffu);
        case 7: return juce::Colour(0xffff2bd6u);
        case 12: return juce::Colour(0xffff8a3du);
        case 19: return juce::Colour(0xff00e5ffu);
        case 24: return juce::Colour(0xffc6ff1fu);
        case -12: return juce::Colour(0xff19ff7au);
        default: return juce::Colour(0x00000000u);
    }
}

// Covers the same intervals as colourForInterval; an interval added to one needs a case in the
// other, or the knob shows a tint without a caption. The rest give an empty string.
juce::String QuorvelEditor::intervalName(int semitones)
{
    switch (semitones)
    {
        case 5: return "fourth up";
        case 7: return "fifth up";
        case 12: return "octave up";
        case 19: return "octave + fifth";
        case 24: return "two octaves";
        case -12: return "octave down";
        default: return {};
    }
}

juce::String QuorvelEditor::intervalName() const
{
    return intervalName(processor.effectiveSnapshot().interval);
}

void QuorvelEditor::wireKnobTints()
{
    // The knobs get functions rather than fixed colours, so the tint and caption are worked out
    // from the current state whenever a knob asks for them.
    intervalKnob.accent = [this] { return colourForInterval(processor.effectiveSnapshot().interval); };
    intervalKnob.caption = [this] { return intervalName(); };
    voiceBKnob.accent = [this] {
        // The parameter's value is an index into voiceBChoices, not a number of semitones: 3
        // stands for 7 semitones. The limit keeps the index inside the six entries.
        const int choice = juce::jlimit(0, 5, juce::roundToInt(realValueOf(voiceBKnob.parameter())));
        return colourForInterval(voiceBChoices[choice]);
    };
}

//==============================================================================
// Construction, layout and paint.

void QuorvelEditor::buildHeader()
{
    // The header's own paint callback does nothing and its band is transparent, so the canvas
    // shows through behind its items.
    header = std::make_unique<chrome::ProductHeader>(
        productInfo(), [](juce::Graphics&, juce::Rectangle<float>, bool) {}, windowChrome(),
        chrome::ProductHeader::Metrics { 30.0f, 50.0f, false }, 4);

    auto& mark = header->brandMark();
    mark.setTitle("Quorvel");
    // The product page leaves only for the maker's own host.
    mark.openLink = [](const juce::URL& url) {
        marlobendix::appkit::openWebLink(url, { marlobendix::appkit::siteHost(marlobendix::appkit::makerSite) });
    };
    // The maker's width over the product's, but at least 1.6: widths of 120 and 100 give 1.2 and
    // are raised to 1.6, while 200 and 100 keep 2.0.
    const float ratio = std::max(1.6f, mark.makerWidthAt100() / mark.productWidthAt100());
    mark.setSizeRatio(ratio);

    auto& look = header->menuLook();
    look.setColour(juce::PopupMenu::backgroundColourId, theme::raised);
    look.setColour(juce::PopupMenu::textColourId, theme::text);
    look.setColour(juce::PopupMenu::headerTextColourId, theme::textDim);
    look.setColour(juce::PopupMenu::highlightedBackgroundColourId, theme::accent.withAlpha(0.35f));
    look.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xffffffffu));

    auto& cell = header->compareCell();
    // keyPressed calls this same onSelect for the number keys, so a click and a key take one path
    // through selectSnapshot.
    cell.callbacks.onSelect = [this](int i) { selectSnapshot(i); };
    cell.callbacks.onCopy = [this](int from, int to) { copySnapshot(from, to); };
    cell.callbacks.onUndo = [this] { undoStep(); };
    cell.callbacks.onRedo = [this] { redoStep(); };
    cell.callbacks.onMenu = [this](int i) { showRegisterMenu(i); };
    auto& slot = header->presetCell();
    slot.onMenu = [this](juce::Component& target) { showPresetMenu(target); };
    slot.onStep = [this](const chrome::presetmenu::Step& step) { stepPreset(step); };

    stamp.onClick = [this] { badge.showAbout(this, marlobendix::appkit::VersionBadge::Page::main); };
    const auto& completed = header->completedTheme();
    stamp.typeface = completed.typeface;
    stamp.tracking = 0.06f;
    stamp.idleColour = completed.textDim;
    stamp.hoverColour = completed.text;
    stamp.noticeColour = completed.warm;
    stamp.repaint();
    stamp.setComponentID("stamp");
    // Comes after the typeface and tracking are set, because placeStamp asks the stamp for the
    // width of its text.
    placeStamp();

    // In the standalone program buildMenus places this run again, wider, once the input button has
    // joined it.
    placeLoadRun();
    header->setExtra(3, &gear, 30);
    if (standalone)
        placeCornerItem();

    header->setComponentID("header");
    // The sky under the header repaints it on every tick; its own painting
    // is kept (only where that is exact) until it changes.
    header->setCachedComponentImage(new WholePixelCache(*header));
    cell.setComponentID("registers");
    slot.setComponentID("presetSlot");
    canvas.addAndMakeVisible(*header);
    // Raises the header above the canvas's other children; false leaves the keyboard focus where
    // it is.
    header->toFront(false);
    layoutHeader();
    wireKnobTints();
}

// Gives the stamp slot 0 of the header's extras; the load run has slot 1, the full-screen item
// slot 2 and the gear slot 3. The header must exist, which both callers make sure of.
void QuorvelEditor::placeStamp()
{
    const int width = juce::roundToInt(stamp.preferredWidth(stamp.getShortText())) + 15
                      + (stamp.isNewerSeen() ? marlobendix::appkit::VersionStamp::markRoom : 0);
    // refreshHeader comes here on each refresh, so an unchanged width with the stamp already in
    // its slot does nothing. The slot is compared too, since an equal width alone does not show
    // that the stamp was ever placed.
    if (width == stampWidthGiven && header->extra(0) == &stamp)
        return;
    stampWidthGiven = width;
    header->setExtra(0, &stamp, width);
}

void QuorvelEditor::placeLoadRun()
{
    // With the input button the run takes the button's width plus 58, without it a flat 40, and
    // the badge's width comes on top. A button of 100 and a badge of 60 make 218.
    const int run = (loadRun.input != nullptr ? inputButtonWidth() + 58 : 40) + perfBadge.preferredWidth();
    header->setExtra(1, &loadRun, run);
}

void QuorvelEditor::placeCornerItem()
{
    if (header == nullptr || !standalone)
        return;
    // Both buttons share slot 2, and cornerShowsLeave picks the one that is shown. The slot is set
    // only when the other item has to go in.
    auto* item = cornerShowsLeave ? &leaveFullScreen : &enterFullScreen;
    if (header->extra(2) != item)
        header->setExtra(2, item, 30);
}

void QuorvelEditor::layoutHeader()
{
    if (header != nullptr)
        header->setBounds(0, 0, canvas.getWidth(), 54);
}

void QuorvelEditor::paintHeaderBand(juce::Graphics& g)
{
    if (header == nullptr)
        return;
    const auto& blister = header->blister();
    // The blister's bounds are relative to the header, while headerBand works in canvas
    // coordinates, so the header's position is added.
    const auto tab = blister.getBounds().toFloat() + header->getPosition().toFloat();
    // The bottom is the blister's last row, not the edge past it: a blister from 0 with a height
    // of 50 gives 49.
    const float bottom = (float) (header->getY() + blister.getY() + blister.getHeight() - 1);
    const auto band = headerBand((float) canvas.getWidth(), tab, bottom);
    g.setColour(theme::well.withAlpha(0.55f));
    g.fillPath(band);
}

//==============================================================================
// Refresh.

void QuorvelEditor::refreshHeader()
{
    if (header == nullptr)
        return;
    placeStamp(); // the stamp's mark came or went
    // A restore being applied beside this thread holds the workspace; its
    // change count is read again on the next tick.
    const Workspace::Access access(workspace);
    if (!access)
        return;
    const int count = workspace.changeCount.load();
    // The counter tells whether the workspace has changed since the last refresh, so the history
    // is not read again on a quiet tick. refreshHistoryArrows takes its own Access while this
    // function holds one, so Access has to nest on one thread.
    if (count != lastChangeCount)
    {
        lastChangeCount = count;
        refreshHistoryArrows();
    }

    const bool modified = workspace.isPresetModified();
    const auto name = workspace.currentPresetName();
    // Until a first model has been shown, an empty name without changes means there is nothing to
    // show yet. After that an empty name counts as a change like any other.
    if (!presetShown && name.isEmpty() && !modified)
        return;
    if (!presetShown || modified != lastModified || name != lastPresetName)
    {
        presetShown = true;
        lastModified = modified;
        lastPresetName = name;
        // The header is laid out again only when setModel reports that it is needed.
        if (header->presetCell().setModel(presetModel()))
            header->resized();
    }
}

// Builds the whole state of the compare cell afresh and hands it over in one go. When the
// workspace is held elsewhere it returns early and the cell keeps what it showed.
void QuorvelEditor::refreshHistoryArrows()
{
    const Workspace::Access access(workspace);
    if (header == nullptr || !access)
        return;
    auto& h = workspace.history;
    chrome::CompareCell::State s;
    s.active = h.getActive();
    // A register counts as filled when its slot has something to undo. The bound of 8 keeps the
    // index within limits even if the history has more slots.
    for (int i = 0; i < h.getSlots() && i < 8; ++i)
        s.filled[i] = h.slotHasUndo(i);
    s.canUndo = h.canUndo();
    s.canRedo = h.canRedo();
    s.undoLabel = h.undoLabel();
    s.redoLabel = h.redoLabel();
    header->compareCell().setState(s);
}

chrome::presetmenu::Model QuorvelEditor::presetModel() const
{
    chrome::presetmenu::Model m;
    m.banks = { "Quorvel" };
    // Only presets 1 to 3 become entries; preset 0 is the default and goes in through defaultName.
    for (int i = 1; i <= 3; ++i)
        m.entries.push_back({ 0, factoryPresetName(i).toStdString() });
    const int p = workspace.currentPresetIndex();
    // Preset 0 gives kind 1 with index -1, preset 2 gives kind 2 with index 1, and a negative
    // index, no factory preset, gives kind 0 with index -1. stepPreset turns these numbers back
    // into preset numbers, so the two must change together.
    m.kind = p == 0 ? 1 : p > 0 ? 2 : 0;
    m.index = p > 0 ? p - 1 : -1;
    m.currentName = workspace.currentPresetName().toStdString();
    m.modified = workspace.isPresetModified();
    m.defaultName = factoryPresetName(0).toStdString();
    return m;
}

//==============================================================================
// The header's actions. The workspace refuses each while a control's gesture
// is open; the arrows are refreshed either way.

void QuorvelEditor::selectSnapshot(int i)
{
    workspace.selectSlot(i);
    refreshHistoryArrows();
}

void QuorvelEditor::copySnapshot(int from, int to)
{
    workspace.copySlot(from, to);
    refreshHistoryArrows();
}

void QuorvelEditor::undoStep()
{
    workspace.undo();
    refreshHistoryArrows();
}

void QuorvelEditor::redoStep()
{
    workspace.redo();
    refreshHistoryArrows();
}

void QuorvelEditor::stepPreset(const chrome::presetmenu::Step& step)
{
    // Nothing is loaded while a control is being dragged.
    if (workspace.openGestures() > 0)
        return;
    // The reverse of presetModel's numbering: kind 1 loads the default, and kind 2 with index 1
    // loads preset 2. Any other step loads nothing and only refreshes.
    if (step.kind == 1)
        workspace.loadFactoryPreset(0);
    else if (step.kind == 2 && step.index >= 0)
        workspace.loadFactoryPreset(step.index + 1);
    refresh();
}

juce::PopupMenu QuorvelEditor::registerMenu(int i)
{
    juce::PopupMenu menu;
    if (header == nullptr)
        return menu;
    const int count = header->compareCell().registerCount();
    const auto letter = [](int k) { return juce::String::charToString((juce::juce_wchar) ('A' + k)); };
    menu.setLookAndFeel(&header->menuLook());
    menu.addSectionHeader("Register " + letter(i));
    // Item ids are the target register plus one, because a result of 0 means the menu was
    // dismissed. For register B of four the items are A with id 1, C with id 3 and D with id 4.
    for (int j = 0; j < count; ++j)
        if (j != i)
            menu.addItem(j + 1, "Copy to " + letter(j));
    return menu;
}

void QuorvelEditor::registerMenuChosen(int i, int result)
{
    if (result == 0)
        return;
    // The menu is asynchronous, so open gestures are checked when the choice arrives rather than
    // when the menu opens.
    if (workspace.openGestures() == 0)
        workspace.copySlot(i, result - 1);
    refreshHistoryArrows();
}

void QuorvelEditor::showRegisterMenu(int i)
{
    if (header == nullptr)
        return;
    auto& cell = header->compareCell();
    // An index outside the registers hangs the menu on the whole cell instead of on one button.
    juce::Component* target = i >= 0 && i < cell.registerCount() ? static_cast<juce::Component*>(&cell.registerButton(i))
                                                                 : &cell;
    registerMenu(i).showMenuAsync(juce::PopupMenu::Options().withTargetComponent(target),
                                  [safe = juce::Component::SafePointer<QuorvelEditor>(this), i](int result) {
                                      // The editor may be closed while the menu is open; the safe
                                      // pointer is then null and the choice is dropped.
                                      if (safe != nullptr)
                                          safe->registerMenuChosen(i, result);
                                  });
}

void QuorvelEditor::showPresetMenu(juce::Component& target)
{
    if (header == nullptr)
        return;
    juce::PopupMenu menu;
    menu.setLookAndFeel(&header->menuLook());
    menu.addSectionHeader("Factory");
    const int current = workspace.currentPresetIndex();
    // Here all four presets are listed, the default included, with ids one above the preset
    // number; the callback takes the one off again. A negative current preset ticks none.
    for (int i = 0; i < 4; ++i)
        menu.addItem(i + 1, factoryPresetName(i), true, i == current);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&target),
                       [safe = juce::Component::SafePointer<QuorvelEditor>(this)](int result) {
                           if (safe == nullptr || result <= 0)
                               return;
                           safe->workspace.loadFactoryPreset(result - 1);
                           safe->refresh();
                       });
}

//==============================================================================
// Keys.

bool QuorvelEditor::keyPressed(const juce::KeyPress& key)
{
    // Escape is taken only in full screen; otherwise it ends in the false below and is passed on.
    if (key == juce::KeyPress::escapeKey && isFullScreen())
    {
        setFullScreen(false);
        return true;
    }

    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    // The key code is accepted in either case, so the shortcut does not hang on how the letter
    // arrives with Shift held.
    if (mods.isCtrlDown() && (code == 'Z' || code == 'z'))
    {
        // During an open gesture the step is skipped, but the key still counts as handled and goes
        // no further.
        if (workspace.openGestures() == 0)
        {
            if (mods.isShiftDown())
                workspace.redo();
            else
                workspace.undo();
        }
        refreshHistoryArrows();
        return true;
    }

    const int registers = header != nullptr ? header->compareCell().registerCount() : 0;
    for (int i = 0; i < registers; ++i)
        if (key == juce::KeyPress('1' + i))
        {
            if (auto& select = header->compareCell().callbacks.onSelect)
                select(i);
            refreshHistoryArrows();
            return true;
        }
    return false;
}
} // namespace quorvel

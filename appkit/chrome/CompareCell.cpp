/*
 * Draws and drives a strip of lettered register buttons beside an undo and a redo arrow. Gestures
 * travel outward: a button turns the press, drag or drop into its own hook, and the cell's
 * constructor ties each hook to the matching owner callback. State travels inward through
 * setState, which alone selects a register, marks it filled or enables an arrow, so a click shows
 * nothing as selected until the owner pushes a new state. A drag between registers carries the
 * source index as text behind a shared prefix, and the target reads it back before it reports a
 * copy.
 */
#include "appkit/chrome/CompareCell.h"

#include "appkit/chrome/ChromeText.h"

namespace marlobendix::appkit::chrome
{
const juce::String CompareCell::dragPrefix { "marlobendix.appkit.chrome/register:" };

namespace detail
{
HistoryArrowButton::HistoryArrowButton(const ChromeTheme& t, int dir) : direction(dir), theme(t)
{
    setName(dir == 0 ? "Undo" : "Redo");
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

void HistoryArrowButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    const bool enabled = isEnabled();
    if ((highlighted || down) && enabled)
    {
        g.setColour(theme.text.withMultipliedAlpha(down ? 0.16f : 0.08f));
        g.fillRoundedRectangle(bounds.reduced(1.0f), 4.0f);
    }

    const auto c = bounds.getCentre();
    const float r = std::min(bounds.getWidth(), bounds.getHeight()) * 0.26f;
    // The arc's end angle in radians. At 1.0 the outward unit vector is about (0.84, -0.54), up
    // and to the right, and the tangent (0.54, 0.84) points on clockwise.
    const float end = 1.0f;
    // Angles run clockwise from twelve o'clock, as the framework's arcs do.
    const juce::Point<float> radial { std::sin(end), -std::cos(end) };
    const juce::Point<float> tangent { std::cos(end), std::sin(end) };
    const auto tip0 = c + radial * r;

    juce::Path arc;
    arc.addCentredArc(c.x, c.y, r, r, 0.0f, -2.4f, end, true);
    juce::Path head;
    // The point lies 0.85 r beyond the arc's end along the tangent; the base, 1.1 r wide,
    // straddles the stroke.
    head.addTriangle(tip0 + tangent * (0.85f * r), tip0 - radial * (0.55f * r), tip0 + radial * (0.55f * r));
    // Both shapes are built as redo; undo is their mirror image about the vertical line through
    // the centre.
    if (direction == 0)
    {
        const auto mirror = juce::AffineTransform::scale(-1.0f, 1.0f, c.x, c.y);
        arc.applyTransform(mirror);
        head.applyTransform(mirror);
    }

    auto colour = highlighted ? theme.text : theme.textDim;
    if (!enabled)
        colour = colour.withMultipliedAlpha(0.35f);
    g.setColour(colour);
    g.strokePath(arc, juce::PathStrokeType(1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.fillPath(head);
}

RegisterButton::RegisterButton(const ChromeTheme& t, int i) : index(i), theme(t)
{
    setButtonText(juce::String::charToString((juce::juce_wchar) ('A' + i)));
    setName("Register " + getButtonText());
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

void RegisterButton::mouseDown(const juce::MouseEvent& e)
{
    // Kept until the release, because a right press never reaches the base button: it opens the
    // menu at once, and mouseDrag and mouseUp must leave the base out too.
    rightPress = e.mods.isRightButtonDown();
    if (rightPress)
    {
        if (onMenu)
            onMenu();
        return;
    }
    juce::TextButton::mouseDown(e);
}

void RegisterButton::mouseDrag(const juce::MouseEvent& e)
{
    if (dragging || rightPress || e.mods.isRightButtonDown())
        return;
    // Unrounded: a press moved 6.4 px has gone beyond 6 px.
    if (e.mouseDownPosition.getDistanceFrom(e.position) > 6.0f)
    {
        // Inside a CompareCell this finds the cell itself. With no container the gesture stays an
        // ordinary button press.
        if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor(this))
        {
            // Set before the drag starts, so further moves cannot start a second one and the
            // release is swallowed in mouseUp instead of counting as a click.
            dragging = true;
            setState(juce::Button::buttonNormal);
            container->startDragging(CompareCell::dragPrefix + juce::String(index), this, juce::ScaledImage(), false);
            return;
        }
    }
    juce::TextButton::mouseDrag(e);
}

void RegisterButton::mouseUp(const juce::MouseEvent& e)
{
    if (dragging)
    {
        dragging = false;
        return;
    }
    if (rightPress)
    {
        rightPress = false;
        return;
    }
    juce::TextButton::mouseUp(e);
}

void RegisterButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    const bool selected = getToggleState();
    if (selected)
    {
        g.setColour(theme.accent.withMultipliedAlpha(down ? 0.7f : 1.0f));
        g.drawRoundedRectangle(bounds.reduced(1.5f), 4.0f, 1.5f);
    }
    else if (highlighted || down)
    {
        g.setColour(theme.text.withMultipliedAlpha(down ? 0.16f : 0.08f));
        g.fillRoundedRectangle(bounds.reduced(1.0f), 4.0f);
    }

    g.setColour(selected ? theme.bright : highlighted ? theme.text : theme.textDim);
    g.setFont(appkit::detail::fontOf(theme.typeface, fontHeight, true));
    g.drawText(getButtonText(), bounds, juce::Justification::centred, true);

    if (filled)
    {
        g.setColour(theme.warm.withMultipliedAlpha(isEnabled() ? 0.95f : 0.4f));
        g.fillEllipse(bounds.getRight() - 7.0f, bounds.getY() + 3.0f, 4.0f, 4.0f);
    }
    if (dropHighlight)
    {
        g.setColour(theme.warm.withMultipliedAlpha(0.9f));
        g.drawRoundedRectangle(bounds.reduced(1.0f), 4.0f, 2.0f);
    }
}

// The prefix followed by "2" gives 2; a foreign prefix, no digits, "2a" or "1000" gives -1. The
// limit of three digits also keeps the conversion from overflowing.
int RegisterButton::sourceIndexOf(const juce::var& description)
{
    const auto text = description.toString();
    if (!text.startsWith(CompareCell::dragPrefix))
        return -1;
    const auto digits = text.substring(CompareCell::dragPrefix.length());
    if (digits.isEmpty() || !digits.containsOnly("0123456789") || digits.length() > 3)
        return -1;
    return digits.getIntValue();
}

bool RegisterButton::isInterestedInDragSource(const SourceDetails& details)
{
    const int from = sourceIndexOf(details.description);
    // A register refuses its own drag, so it neither lights up nor copies onto itself.
    return from >= 0 && from != index;
}

void RegisterButton::itemDragEnter(const SourceDetails&)
{
    dropHighlight = true;
    repaint();
}

void RegisterButton::itemDragExit(const SourceDetails&)
{
    dropHighlight = false;
    repaint();
}

void RegisterButton::itemDropped(const SourceDetails& details)
{
    // A drop is not followed by itemDragExit, so the highlight has to be cleared here as well.
    dropHighlight = false;
    repaint();
    const int from = sourceIndexOf(details.description);
    if (from >= 0 && from != index && onDrop)
        onDrop(from, index);
}

void RegisterButton::setFilled(bool f)
{
    if (f == filled)
        return;
    filled = f;
    repaint();
}
} // namespace detail

// The count is held to 1..8, the size of State::filled: 0 gives one register, 12 gives eight.
CompareCell::CompareCell(int n, const ChromeTheme& t) : count(juce::jlimit(1, 8, n)), theme(t)
{
    undoButton = std::make_unique<detail::HistoryArrowButton>(theme, 0);
    redoButton = std::make_unique<detail::HistoryArrowButton>(theme, 1);
    // The callback is looked up at click time, so the owner may set or replace callbacks after
    // construction; an empty one is skipped.
    undoButton->onClick = [this] { if (callbacks.onUndo) callbacks.onUndo(); };
    redoButton->onClick = [this] { if (callbacks.onRedo) callbacks.onRedo(); };
    addAndMakeVisible(*undoButton);
    addAndMakeVisible(*redoButton);

    for (int i = 0; i < count; ++i)
    {
        auto button = std::make_unique<detail::RegisterButton>(theme, i);
        button->onClick = [this, i] { if (callbacks.onSelect) callbacks.onSelect(i); };
        button->onMenu = [this, i] { if (callbacks.onMenu) callbacks.onMenu(i); };
        button->onDrop = [this](int from, int to) { if (callbacks.onCopy) callbacks.onCopy(from, to); };
        addAndMakeVisible(*button);
        registers.push_back(std::move(button));
    }
    // Applies the default state, so the cell starts with no register selected, both arrows
    // disabled and their tooltips set. The buttons must exist by now.
    setState(state);
}

CompareCell::~CompareCell() = default;

juce::String CompareCell::historyTooltip(bool redo, bool enabled, const juce::String& label)
{
    juce::String text = redo ? "Redo" : "Undo";
    // With the label "Gain" the text begins "Undo Gain (" while enabled and "Undo (" while
    // disabled.
    if (enabled && label.isNotEmpty())
        text << " " << label;
    const int mods = juce::ModifierKeys::ctrlModifier | (redo ? juce::ModifierKeys::shiftModifier : 0);
    text << " (" << juce::KeyPress('z', juce::ModifierKeys(mods), 0).getTextDescription() << ")";
    return text;
}

void CompareCell::setState(const State& s)
{
    state = s;
    for (int i = 0; i < count; ++i)
    {
        auto& r = *registers[(size_t) i];
        // Without notification, since a state pushed by the owner must not come back to it as
        // onSelect. An active index of -1 matches no register.
        r.setToggleState(i == state.active, juce::dontSendNotification);
        r.setFilled(i < 8 && state.filled[i]);
    }
    undoButton->setEnabled(state.canUndo);
    redoButton->setEnabled(state.canRedo);
    undoButton->setTooltip(historyTooltip(false, state.canUndo, state.undoLabel));
    redoButton->setTooltip(historyTooltip(true, state.canRedo, state.redoLabel));
}

void CompareCell::resized()
{
    const int h = getHeight() - 10;
    undoButton->setBounds(0, 5, 22, h);
    redoButton->setBounds(22, 5, 22, h);
    // The arrows end at x = 44 and a gap of 12 follows; register 2 spans 108 to 134, and eight
    // registers end at 264. The cell's width is not consulted.
    for (int i = 0; i < count; ++i)
        registers[(size_t) i]->setBounds(56 + 26 * i, 5, 26, h);
}
} // namespace marlobendix::appkit::chrome

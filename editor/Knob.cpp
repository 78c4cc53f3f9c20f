/*
 * Draws a dial for one parameter and turns pointer, wheel and typed input into changes of its
 * normalised 0 to 1 value. Drag, wheel and double-click open a gesture on the handle, send the
 * clamped or default value to the host and then call refresh, which repaints when the value or its
 * text differs from what was last seen. A drag spans three callbacks that share an anchor and the
 * identity of the pressing pointer, so the press must come first and the matching release ends it.
 * Typed entry lives in a temporary text field that is detached at once but deleted in a later
 * message.
 */
#include "editor/Knob.h"

#include "appkit/chrome/ChromeText.h"
#include "appkit/chrome/Theme.h"
#include "plugin/Parameters.h"

#include <algorithm>
#include <cmath>

namespace quorvel::ui
{
namespace theme = marlobendix::appkit::theme;
using marlobendix::appkit::drawChromeText;
using marlobendix::appkit::numberFont;

namespace
{
constexpr float travel = juce::MathConstants<float>::pi * 0.75f; // 135 degrees either side of twelve o'clock

// A point at angle a (clockwise from twelve o'clock) and distance d from c.
juce::Point<float> polar(juce::Point<float> c, float a, float d)
{
    // Screen y grows downwards, hence the minus: angle 0 with distance 10 gives the point ten
    // pixels above the centre.
    return { c.x + std::sin(a) * d, c.y - std::cos(a) * d };
}

// Maps a normalised value linearly onto the dial: 0 gives -135 degrees, 0.5 gives twelve o'clock
// and 1 gives +135 degrees.
float angleOf(float v)
{
    return v * 2.0f * travel - travel;
}
} // namespace

Knob::Knob(params::Handle h, int r, juce::String l, int s)
    : handle(std::move(h)), row(r), label(std::move(l)), steps(s)
{
    // With no parameter and no label given, the label stays empty.
    if (label.isEmpty() && handle.parameter != nullptr)
        label = handle.parameter->getName(64);
    setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
}

// The listener goes first, so that destroying a focused field cannot call back into a knob that is
// being torn down.
Knob::~Knob()
{
    if (valueEditor != nullptr)
        valueEditor->removeListener(this);
    valueEditor.reset();
}

// The strip is never taller than the knob, so its top does not go above zero on a very low one.
juce::Rectangle<int> Knob::valueStrip() const
{
    const int h = getHeight();
    const int s = std::min(h, big() ? 22 : 19);
    return { 0, h - s, getWidth(), s };
}

// The label takes its height first, the value strip what it can of the rest, and the dial is
// centred in what remains. A big knob of 100 by 120 leaves 120 - 20 - 22 = 78, so the dial is
// 73.32 wide and starts at x 13.34, y 22.34. At small heights the dial shrinks to zero rather than
// going negative.
juce::Rectangle<float> Knob::dialSquare() const
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float L = std::min(h, big() ? 20.0f : 17.0f);
    const float V = std::min(h - L, big() ? 22.0f : 19.0f);
    const float B = h - L - V;
    const float d = std::min(B, w) * 0.94f;
    return { (w - d) / 2.0f, L + (B - d) / 2.0f, d, d };
}

// The text is compared as well as the value, since either can change what is painted. The
// remembered value starts at -1, outside the normalised range, so the first call repaints.
void Knob::refresh()
{
    auto* p = handle.parameter;
    if (p == nullptr)
        return;
    const float v = p->getValue();
    const auto text = p->getCurrentValueAsText();
    if (v != lastValue || std::isnan(v) || std::isnan(lastValue) || text != lastText)
    {
        lastValue = v;
        lastText = text;
        repaint();
    }
}

void Knob::paint(juce::Graphics& g)
{
    auto* p = handle.parameter;
    if (p == nullptr)
        return;
    const bool active = hovered || dragging;
    const float w = (float) getWidth(), h = (float) getHeight();
    const float L = std::min(h, big() ? 20.0f : 17.0f);
    const auto dial = dialSquare();
    const float r = dial.getWidth() / 2.0f;
    const auto centre = dial.getCentre();
    const float v = juce::jlimit(0.0f, 1.0f, p->getValue());
    const float stroke = big() ? 3.2f : 2.6f;

    g.setColour(active ? theme::text : theme::textDim);
    drawChromeText(g, label.toUpperCase(), { 0.0f, 0.0f, w, L }, big() ? 12.5f : 10.5f, 0.12f,
                   juce::Justification::centred);

    juce::Colour tint = juce::Colours::transparentBlack;
    // The accent is asked for on every paint, so a new colour shows only once something repaints
    // the knob.
    if (stepped() && accent)
        tint = accent();
    const bool hasAccent = tint.getAlpha() != 0;

    const auto disc = dial.reduced(0.2f * r);
    g.setColour(theme::raised);
    g.fillEllipse(disc);
    if (hasAccent)
    {
        g.setColour(tint.withAlpha(0.55f));
        g.drawEllipse(disc, 1.4f);
    }
    else
    {
        g.setColour(theme::accentWash);
        g.drawEllipse(disc, 1.0f);
    }

    const float arcRadius = 0.92f * r;
    const juce::PathStrokeType arcStroke(stroke, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    juce::Path track;
    track.addCentredArc(centre.x, centre.y, arcRadius, arcRadius, 0.0f, -travel, travel, true);
    g.setColour(theme::text.withAlpha(0.08f));
    g.strokePath(track, arcStroke);

    if (!stepped())
    {
        juce::Path arc;
        arc.addCentredArc(centre.x, centre.y, arcRadius, arcRadius, 0.0f, -travel, angleOf(v), true);
        g.setColour(active ? theme::accentLight : theme::accent);
        g.strokePath(arc, arcStroke);
    }
    else
    {
        // Halves go to even, as the detent a value lies exactly between is shown.
        const int selected = (int) std::nearbyint((float) (steps - 1) * v);
        for (int i = 0; i < steps; ++i)
        {
            // Detents spread evenly over the full travel: with 5 steps they lie 67.5 degrees
            // apart, from -135 to +135. The divisor cannot be zero, as stepped knobs have at least
            // two steps.
            const float a = (float) i * 2.0f * travel / (float) (steps - 1) - travel;
            const auto at = polar(centre, a, arcRadius);
            const bool chosen = i == selected;
            const float size = chosen ? 2.0f * stroke : 1.1f * stroke;
            g.setColour(chosen ? (hasAccent ? tint : theme::text.withAlpha(0.6f)) : theme::text.withAlpha(0.22f));
            g.fillEllipse(juce::Rectangle<float>(size, size).withCentre(at));
        }
    }

    // A big stepped knob shows its value inside the dial in place of a pointer, which leaves the
    // strip below free for a caption.
    if (big() && stepped())
    {
        g.setColour(active ? theme::text : theme::text.withAlpha(0.9f));
        g.setFont(numberFont(0.5f * r));
        g.drawText(p->getCurrentValueAsText(), dial.toNearestInt(), juce::Justification::centred, true);
    }
    else
    {
        const float a = angleOf(v);
        g.setColour(theme::text);
        g.drawLine({ polar(centre, a, 0.28f * r), polar(centre, a, 0.64f * r) }, big() ? 2.4f : 2.0f);
    }

    // While the entry field exists it covers the strip, so the value is not painted beneath it.
    if (valueEditor == nullptr)
    {
        g.setColour(active ? theme::text : theme::textDim);
        g.setFont(numberFont(big() ? 15.0f : 13.0f));
        const auto text = big() && stepped() && caption ? caption() : p->getCurrentValueAsText();
        g.drawText(text, valueStrip(), juce::Justification::centred, true);
    }
}

void Knob::resized()
{
    if (valueEditor != nullptr)
    {
        auto strip = valueStrip();
        valueEditor->setBounds(strip.getX() + 2, strip.getY() + 1, std::max(0, strip.getWidth() - 4),
                               std::max(0, strip.getHeight() - 2));
    }
}

void Knob::mouseEnter(const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void Knob::mouseExit(const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void Knob::mouseDown(const juce::MouseEvent& e)
{
    auto* p = handle.parameter;
    // One pointer drags at a time: another one's press would open a second
    // gesture that its release cannot close.
    if (p == nullptr || dragging)
        return;
    // A plain press on the strip of a continuous knob opens typed entry and starts no drag, so the
    // release that follows finds nothing to end.
    if (!stepped() && !e.mods.isRightButtonDown() && valueStrip().contains(e.getPosition()))
    {
        openEditor();
        return;
    }
    dragging = true;
    dragSource = e.source.getIndex();
    dragSourceType = e.source.getType();
    anchorValue = p->getValue();
    anchorOffset = 0.0f;
    fine = e.mods.isShiftDown();
    handle.beginGesture();
    // Lets a long drag continue past the edge of the screen; the release turns it off again.
    e.source.enableUnboundedMouseMovement(true);
    repaint();
}

void Knob::mouseDrag(const juce::MouseEvent& e)
{
    auto* p = handle.parameter;
    if (p == nullptr || !isDragSource(e.source))
        return;
    // Pixels for the whole range. A stepped knob needs 30 per detent, so 5 steps take 120.
    const float span = stepped() ? (float) (steps - 1) * 30.0f : (big() ? 220.0f : 170.0f);
    const float distance = (float) e.getDistanceFromDragStartY();
    if (e.mods.isShiftDown() != fine)
    {
        // Re-anchored where Shift changed, so the value never jumps.
        fine = e.mods.isShiftDown();
        anchorValue = p->getValue();
        anchorOffset = distance;
    }
    const float factor = fine && steps == 0 ? 0.1f : 1.0f;
    // Distance is negative upwards, so dragging up raises the value: 55 pixels up on a big
    // continuous knob adds 55 / 220 = 0.25, or 0.025 with Shift.
    const float value = anchorValue - (distance - anchorOffset) / span * factor;
    p->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, value));
    refresh();
}

void Knob::mouseUp(const juce::MouseEvent& e)
{
    if (!isDragSource(e.source))
        return;
    dragging = false;
    handle.endGesture();
    e.source.enableUnboundedMouseMovement(false);
    repaint();
}

// Does nothing during a drag, since a reset would open a second gesture inside the first.
void Knob::mouseDoubleClick(const juce::MouseEvent&)
{
    auto* p = handle.parameter;
    if (p == nullptr || valueEditor != nullptr || dragging)
        return;
    // The trip through real units and back snaps the default to a value the parameter's range
    // allows.
    const float value = p->convertTo0to1(p->convertFrom0to1(p->getDefaultValue()));
    handle.beginGesture();
    p->setValueNotifyingHost(value);
    handle.endGesture();
    refresh();
}

bool Knob::isDragSource(const juce::MouseInputSource& source) const noexcept
{
    return dragging && source.getIndex() == dragSource && source.getType() == dragSourceType;
}

// Only the sign of the movement counts, so each event moves one fixed increment however fast the
// wheel turns. Stepped knobs move one detent, 0.25 with 5 steps.
void Knob::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    auto* p = handle.parameter;
    if (p == nullptr || wheel.deltaY == 0.0f)
        return;
    float direction = wheel.deltaY > 0.0f ? 1.0f : -1.0f;
    if (wheel.isReversed)
        direction = -direction;
    const float increment = stepped() ? 1.0f / (float) (steps - 1) : (e.mods.isShiftDown() ? 0.002f : 0.02f);
    handle.beginGesture();
    p->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, p->getValue() + increment * direction));
    handle.endGesture();
    refresh();
}

// Needs a non-null parameter, which the press handler has checked. The field must be visible
// before it can take the keyboard focus, and the selected text lets typing replace the old value.
void Knob::openEditor()
{
    auto* p = handle.parameter;
    valueEditor = std::make_unique<juce::TextEditor>();
    auto& ed = *valueEditor;
    ed.setFont(numberFont(14.0f));
    ed.setJustification(juce::Justification::centred);
    ed.setColour(juce::TextEditor::backgroundColourId, theme::well);
    ed.setColour(juce::TextEditor::textColourId, theme::text);
    ed.setColour(juce::TextEditor::outlineColourId, theme::accent);
    ed.setColour(juce::TextEditor::focusedOutlineColourId, theme::accent);
    ed.setText(p->getCurrentValueAsText(), false);
    ed.selectAll();
    ed.addListener(this);
    addAndMakeVisible(ed);
    ed.toFront(false);
    resized();
    ed.grabKeyboardFocus();
    repaint();
}

void Knob::closeEditor()
{
    if (valueEditor == nullptr)
        return;
    // Detached at once, so the focus loss that follows does not come back here.
    valueEditor->removeListener(this);
    // Deleted later: this may run inside the field's own callback.
    juce::Component::SafePointer<juce::TextEditor> closing(valueEditor.get());
    juce::WeakReference<Knob> self(this);
    juce::MessageManager::callAsync([self, closing] {
        // The knob may be gone by now, or hold a newer field; only the field this call closed is
        // deleted.
        if (auto* knob = self.get())
            if (knob->valueEditor != nullptr && knob->valueEditor.get() == closing.getComponent())
            {
                knob->valueEditor.reset();
                knob->repaint();
            }
    });
}

void Knob::textEditorReturnKeyPressed(juce::TextEditor& ed)
{
    const auto text = ed.getText();
    closeEditor();
    auto* p = handle.parameter;
    // A text that names no value (blank, or no number in it) changes nothing
    // and opens no gesture, by the same rule hosts meet.
    if (p != nullptr && params::namesValue(*p, text))
    {
        // The text gives a normalised value, which is turned into the parameter's own units for
        // the handle. A result that is not finite is dropped.
        const float value = p->convertFrom0to1(p->getValueForText(text));
        if (std::isfinite(value))
            handle.set(value);
    }
    refresh();
}

void Knob::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    closeEditor();
}

void Knob::textEditorFocusLost(juce::TextEditor&)
{
    closeEditor();
}
} // namespace quorvel::ui

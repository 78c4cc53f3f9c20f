/*
 * Hand-drawn buttons and switches plus the row that lays some of them out. The shared base turns
 * mouse events into a hover flag and a click; each control then handles the click itself and draws
 * from its flags in paint(). The latch is the one control here that acts on a parameter: it writes
 * through its handle and reads the result back in refresh(). The others pass the click to an
 * onClick callback and only read flags such as lit, open, pro and on, so their look changes when
 * the owner sets those flags and repaints. Sizes are worked out from the current bounds, so
 * nothing needs a layout call before painting.
 */
#include "editor/Switches.h"

#include "appkit/PerfBadge.h"
#include "appkit/chrome/ChromeText.h"
#include "appkit/chrome/Theme.h"

#include <algorithm>
#include <cmath>

namespace quorvel::ui
{
namespace theme = marlobendix::appkit::theme;
using marlobendix::appkit::drawChromeText;

namespace
{
// A point at angle a (radians clockwise from twelve o'clock) and distance d from c.
juce::Point<float> polar(juce::Point<float> c, float a, float d)
{
    // Screen y grows downwards, so the cosine is subtracted: angle 0 with d = 10 gives a point 10
    // above c, and a quarter turn gives one 10 to its right.
    return { c.x + std::sin(a) * d, c.y - std::cos(a) * d };
}

juce::PathStrokeType roundStroke(float width)
{
    return juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

juce::Font inputFont()
{
    // Shared by InputButton::paint() and inputButtonWidth(), so the measured width matches the
    // drawn text.
    return juce::Font(11.0f, juce::Font::bold);
}
} // namespace

void ClickTarget::mouseEnter(const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void ClickTarget::mouseExit(const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void ClickTarget::mouseUp(const juce::MouseEvent& e)
{
    // JUCE sends the release to the component that was pressed, even when the pointer has left it.
    // The bounds test lets the user cancel a press by dragging off before letting go.
    if (getLocalBounds().contains(e.getPosition()))
        clicked();
}

// ---- LatchButton ---------------------------------------------------------

LatchButton::LatchButton(params::Handle h, juce::String l)
    : handle(std::move(h)), label(std::move(l))
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void LatchButton::refresh()
{
    auto* p = handle.parameter;
    // The parameter stores a normalised value, so it is converted to its real range before the 0.5
    // threshold. A handle without a parameter reads as off.
    const bool now = p != nullptr && p->convertFrom0to1(p->getValue()) >= 0.5f;
    // Repainting only on a change keeps repeated polling cheap.
    if (now != lit)
    {
        lit = now;
        repaint();
    }
}

void LatchButton::clicked()
{
    if (handle.parameter == nullptr)
        return;
    handle.set(lit ? 0.0f : 1.0f);
    // Reads the parameter back instead of flipping lit, so the button shows the value that was
    // actually stored.
    refresh();
}

void LatchButton::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto content = bounds.reduced(2.0f);
    // The top 22 pixels are kept for the label, and D is the largest square left below it. At 80 x
    // 100 the content is 76 x 96, so D = min(74, 76) = 74 and the square runs from y = 22 to 96.
    const float D = std::min(content.getHeight() - 22.0f, content.getWidth());
    const bool hot = hovered;

    if (D > 0.0f)
    {
        const juce::Rectangle<float> square(content.getCentreX() - D / 2.0f, bounds.getY() + 22.0f, D, D);
        const auto c = square.getCentre();
        if (lit)
        {
            // The gradient reaches zero alpha at 0.75 D, which is the radius of the ellipse filled
            // with it, so the glow has no visible rim.
            juce::ColourGradient halo(theme::accent.withAlpha(0.45f), c, theme::accent.withAlpha(0.0f),
                                      c.translated(0.75f * D, 0.0f), true);
            g.setGradientFill(halo);
            g.fillEllipse(juce::Rectangle<float>(1.5f * D, 1.5f * D).withCentre(c));
        }
        const auto disc = square.reduced(0.12f * D);
        g.setColour(lit ? (hot ? theme::accentLight : theme::accent) : theme::raised);
        g.fillEllipse(disc);
        g.setColour(lit ? theme::accentLight : (hot ? theme::accentLight.withAlpha(0.6f) : theme::accentWashStrong));
        g.drawEllipse(disc, 1.5f);

        juce::Path star;
        // Three full diameters at 60 degree steps make a six-armed star. Its arms reach 0.2 D,
        // inside the disc's radius of 0.38 D.
        for (float degrees : { 0.0f, 60.0f, 120.0f })
        {
            const float a = juce::degreesToRadians(degrees);
            star.startNewSubPath(polar(c, a, 0.2f * D));
            star.lineTo(polar(c, a + juce::MathConstants<float>::pi, 0.2f * D));
        }
        g.setColour(lit || hot ? theme::text : theme::textDim);
        g.strokePath(star, roundStroke(1.8f));
    }

    g.setColour(lit ? theme::accentLight : (hot ? theme::text : theme::textDim));
    drawChromeText(g, label, { 0.0f, 0.0f, bounds.getWidth(), std::min(bounds.getHeight(), 20.0f) }, 12.0f, 0.12f,
                   juce::Justification::centred);
}

// ---- GearButton ----------------------------------------------------------

void GearButton::clicked()
{
    if (onClick)
        onClick();
}

void GearButton::paint(juce::Graphics& g)
{
    const auto c = getLocalBounds().toFloat().getCentre();
    const float R = (float) std::min(getWidth(), getHeight()) * 0.34f;
    juce::Path gear;
    // Sixteen steps of 22.5 degrees alternate between R and 0.72 R, giving eight teeth. Each step
    // adds both its ends at one radius, so the jump to the next radius happens at a shared angle
    // and forms the tooth's flank.
    for (int i = 0; i < 16; ++i)
    {
        const float a0 = juce::degreesToRadians((float) i * 22.5f), a1 = juce::degreesToRadians((float) i * 22.5f + 22.5f);
        const float radius = i % 2 == 0 ? R : 0.72f * R;
        if (i == 0)
            gear.startNewSubPath(polar(c, a0, radius));
        else
            gear.lineTo(polar(c, a0, radius));
        gear.lineTo(polar(c, a1, radius));
    }
    gear.closeSubPath();
    gear.addEllipse(juce::Rectangle<float>(0.64f * R, 0.64f * R).withCentre(c));
    // With even-odd filling the inner circle becomes a hole; under the non-zero rule it could be
    // filled in, depending on its direction.
    gear.setUsingNonZeroWinding(false);
    g.setColour(hovered ? theme::text : theme::textDim);
    g.fillPath(gear);
}

// ---- PowerButton ---------------------------------------------------------

void PowerButton::clicked()
{
    if (onClick)
        onClick();
}

void PowerButton::paint(juce::Graphics& g)
{
    const auto c = getLocalBounds().toFloat().getCentre();
    const float R = (float) std::min(getWidth(), getHeight()) * 0.3f;
    if (lit)
    {
        g.setColour(theme::orange.withAlpha(hovered ? 0.22f : 0.16f));
        g.fillEllipse(juce::Rectangle<float>(3.2f * R, 3.2f * R).withCentre(c));
    }
    juce::Path symbol;
    // Angles run clockwise from the top, and 5.5832 is a full turn less 0.7, so the ring has a 1.4
    // radian gap centred at twelve o'clock for the stem.
    symbol.addCentredArc(c.x, c.y, R, R, 0.0f, 0.7f, 5.5832f, true);
    symbol.startNewSubPath(c.x, c.y - 1.15f * R);
    symbol.lineTo(c.x, c.y - 0.15f * R);
    if (lit)
        g.setColour(hovered ? theme::orange.brighter(0.25f) : theme::orange);
    else
        g.setColour(hovered ? theme::text : theme::textDim);
    g.strokePath(symbol, roundStroke(1.7f));
}

// ---- ProStrip ------------------------------------------------------------

int ProStrip::labelWidth()
{
    // Text, size and spacing must stay the same as in the drawChromeText call in paint(), or the
    // lamp and chevron would no longer sit correctly beside the label.
    const auto glyphs = marlobendix::appkit::spacedGlyphs("PRO MODE", 12.0f, 0.16f);
    return (int) std::ceil(glyphs.getBoundingBox(0, -1, true).getWidth());
}

void ProStrip::clicked()
{
    if (onClick)
        onClick();
}

void ProStrip::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const int label = labelWidth();
    // The 33 pixels after the label hold the lamp, centred at 11, and the chevron, which spans 24
    // to 33. With w = 400 and a label of 70, A is 103 and left is 149, so the lamp is centred at
    // 230 and the chevron ends at 252.
    const int A = label + 33;
    const int left = w / 2 - A / 2;
    // The half pixel puts the hairlines on a whole pixel row when the height is even: h = 24 gives
    // a middle of 11.5 and a line from 11 to 12.
    const float middle = (float) h / 2.0f - 0.5f;

    // Hairlines one pixel tall centred on the middle line; a strip narrower
    // than its block leaves them no length.
    g.setColour(hovered ? theme::accentWashStrong : theme::accentWash);
    if (left - 14 > 0)
        g.fillRect(juce::Rectangle<float>(0.0f, middle - 0.5f, (float) (left - 14), 1.0f));
    if (w - (left + A + 14) > 0)
        g.fillRect(juce::Rectangle<float>((float) (left + A + 14), middle - 0.5f, (float) (w - (left + A + 14)), 1.0f));

    g.setColour(theme::accent);
    drawChromeText(g, "PRO MODE", { (float) left, 0.0f, (float) label, (float) h }, 12.0f, 0.16f,
                   juce::Justification::left);

    const juce::Point<float> lamp((float) (left + label + 11), (float) h / 2.0f);
    if (pro)
    {
        juce::ColourGradient halo(theme::orange.withAlpha(0.7f), lamp, theme::orange.withAlpha(0.0f),
                                  lamp.translated(11.2f, 0.0f), true);
        g.setGradientFill(halo);
        g.fillEllipse(juce::Rectangle<float>(22.4f, 22.4f).withCentre(lamp));
        // The core's gradient starts up and left of the lamp's centre, which makes the highlight
        // look off-centre.
        juce::ColourGradient core(theme::orange.brighter(0.9f), lamp.translated(-1.05f, -1.05f), theme::orange,
                                  lamp.translated(3.5f, 3.5f), true);
        g.setGradientFill(core);
        g.fillEllipse(juce::Rectangle<float>(7.0f, 7.0f).withCentre(lamp));
    }
    else
    {
        const auto disc = juce::Rectangle<float>(7.0f, 7.0f).withCentre(lamp);
        g.setColour(juce::Colour(0xff4a4a56u));
        g.fillEllipse(disc);
        g.setColour(juce::Colour(0xff6c6c78u));
        g.drawEllipse(disc, 0.8f);
    }

    const float cx = (float) (left + A) - 4.5f;
    // The triangle points up while open and down while closed; base and apex swap sides of the
    // middle line.
    const float base = open ? middle + 2.6f : middle - 2.6f;
    const float apex = open ? middle - 3.1f : middle + 3.1f;
    juce::Path chevron;
    chevron.addTriangle(cx - 4.5f, base, cx + 4.5f, base, cx, apex);
    g.setColour(hovered ? theme::text : theme::textDim);
    g.fillPath(chevron);
}

// ---- ProSwitch -----------------------------------------------------------

void ProSwitch::clicked()
{
    if (onClick)
        onClick();
}

void ProSwitch::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto tint = on ? theme::orange : theme::accent;
    // The inset leaves room for the outline, and clamping at zero keeps a tiny switch from getting
    // a negative size.
    const auto inner = juce::Rectangle<float>(bounds.getX() + 1.5f, bounds.getY() + 1.5f,
                                              std::max(0.0f, bounds.getWidth() - 3.0f),
                                              std::max(0.0f, bounds.getHeight() - 3.0f));
    const float radius = inner.getHeight() / 2.0f;
    const auto edge = hovered ? tint.brighter(0.25f) : tint;

    if (on)
    {
        g.setColour(tint.withAlpha(hovered ? 0.22f : 0.14f));
        g.fillRoundedRectangle(bounds, radius + 1.5f);
    }
    g.setColour(tint.withAlpha(on ? 0.3f : 0.16f));
    g.fillRoundedRectangle(inner, radius);
    // At zero alpha this layer draws nothing when on, so it tones down the off state only.
    g.setColour(theme::panel.withAlpha(on ? 0.0f : 0.35f));
    g.fillRoundedRectangle(inner, radius);
    g.setColour(edge);
    g.drawRoundedRectangle(inner, radius, 1.4f);

    // The thumb sits 3 pixels inside the pill, centred on one of its round ends. At 60 x 24 the
    // inner pill is 57 x 21 with radius 10.5, so the thumb is 15 wide and centred at x = 48 when
    // on, 12 when off.
    const float thumb = std::max(0.0f, inner.getHeight() - 6.0f);
    const float thumbX = on ? inner.getRight() - radius : inner.getX() + radius;
    g.fillEllipse(juce::Rectangle<float>(thumb, thumb).withCentre({ thumbX, inner.getCentreY() }));

    // The word is centred in what remains after cutting the thumb's end away. The min() stops the
    // cut from exceeding the width of a very narrow switch.
    const float cap = std::max(0.0f, inner.getHeight() - 2.0f);
    if (on)
    {
        g.setColour(theme::text);
        drawChromeText(g, "ON", inner.withTrimmedRight(std::min(cap, inner.getWidth())), 11.0f, 0.12f,
                       juce::Justification::centred);
    }
    else
    {
        g.setColour(tint.brighter(0.35f));
        drawChromeText(g, "OFF", inner.withTrimmedLeft(std::min(cap, inner.getWidth())), 11.0f, 0.12f,
                       juce::Justification::centred);
    }
}

// ---- InputButton and LoadRun ---------------------------------------------

void InputButton::clicked()
{
    if (onClick)
        onClick();
}

void InputButton::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // The last 10 pixels belong to the arrow; a narrower button gives it all its width, so the
    // text's width never goes negative.
    const int arrow = std::min(w, 10);
    g.setColour(hovered ? hoveredColour : normalColour);
    g.setFont(inputFont());
    g.drawText(text, 0, 0, w - arrow, h, juce::Justification::centredLeft, true);
    const float c = (float) (w - arrow) + (float) arrow / 2.0f, m = (float) h / 2.0f;
    juce::Path triangle;
    triangle.addTriangle(c - 3.5f, m - 1.5f, c + 3.5f, m - 1.5f, c, m + 2.5f);
    g.fillPath(triangle);
}

int inputButtonWidth(const InputButton& button)
{
    auto width = [](const juce::String& s) {
        return (int) std::ceil(marlobendix::appkit::textWidth(inputFont(), s));
    };
    // The sample text sets a minimum, so shorter texts do not shrink the button. Of the 14 extra
    // pixels, 10 go to the arrow and 4 are spare, so a measured 30 gives a button of 44.
    return std::max(width("IN 88"), width(button.text)) + 14;
}

LoadRun::LoadRun(marlobendix::appkit::PerfBadge& b, PowerButton& p)
    : badge(&b), power(&p)
{
    // Adding a child does not transfer ownership: the badge and power button belong to the caller
    // and must outlive their use here.
    addAndMakeVisible(b);
    addAndMakeVisible(p);
}

void LoadRun::resized()
{
    const int h = getHeight();
    int start = 0;
    // Without an input the badge starts at the left edge. With an input 44 wide and a badge 50
    // wide, the badge starts at 62 and the power button at 122. Widths are read only here, so a
    // changed text or badge width needs another resized() to move the row.
    if (input != nullptr)
    {
        const int w = inputButtonWidth(*input);
        input->setBounds(0, 0, w, h);
        start = w + 18;
    }
    const int badgeWidth = badge->preferredWidth();
    badge->setBounds(start, 0, badgeWidth, h);
    power->setBounds(start + badgeWidth + 10, 0, 26, h);
}
} // namespace quorvel::ui

/*
 * Draws a small icon button from code and opens call-out boxes. The constructor stores a glyph
 * number; each paint turns it into a path on a 24 x 24 design square, then scales and moves that
 * path to fit, so one set of coordinates serves any button size. An unknown number yields an empty
 * path, which leaves just the hover wash visible. showCallout stands apart and shares no state
 * with the button.
 */
#include "appkit/IconButton.h"

#include <algorithm>

namespace marlobendix::appkit
{
IconButton::IconButton(int g)
    : juce::Button("icon"), glyph(g)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

namespace
{
// The four corner marks of the 24 x 24 design square: the top-left one is
// given, the others are its mirror images.
juce::Path cornerMarks(juce::Point<float> from, juce::Point<float> vertex, juce::Point<float> to)
{
    juce::Path p;
    for (int corner = 0; corner < 4; ++corner)
    {
        // Corners run clockwise from the top left, so a vertex at (4, 4) is repeated at (20, 4),
        // (20, 20) and (4, 20).
        const bool right = corner == 1 || corner == 2;
        const bool bottom = corner >= 2;
        auto at = [&](juce::Point<float> q) {
            return juce::Point<float>(right ? 24.0f - q.x : q.x, bottom ? 24.0f - q.y : q.y);
        };
        p.startNewSubPath(at(from));
        p.lineTo(at(vertex));
        p.lineTo(at(to));
    }
    return p;
}

juce::Path glyphPath(int glyph)
{
    switch (glyph)
    {
        case IconButton::enterFullScreen: // vertices on the corners of (4, 4)-(20, 20)
            return cornerMarks({ 4.0f, 8.5f }, { 4.0f, 4.0f }, { 8.5f, 4.0f });
        case IconButton::leaveFullScreen: // the same marks turned inward
            return cornerMarks({ 8.5f, 4.0f }, { 8.5f, 8.5f }, { 4.0f, 8.5f });
        default:
            return {};
    }
}
} // namespace

void IconButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    if (highlighted || down)
    {
        g.setColour(juce::Colours::white.withAlpha((juce::uint8) (highlighted ? 0x1e : 0x14)));
        g.fillRoundedRectangle(bounds.reduced(1.0f), 4.0f);
    }

    // A fifth of the shorter side is trimmed from each edge: 30 x 30 leaves 18 x 18, so unit is
    // 0.75 and the stroke 1.5 px wide.
    const auto area = bounds.reduced(0.2f * std::min(bounds.getWidth(), bounds.getHeight()));
    const float side = std::min(area.getWidth(), area.getHeight());
    if (side <= 0.0f)
        return;
    const float unit = side / 24.0f;
    const auto square = area.withSizeKeepingCentre(side, side);

    const float alpha = !isEnabled() ? 0.35f : (highlighted ? 1.0f : 0.82f);
    g.setColour(glyphColour.withMultipliedAlpha(alpha));
    auto path = glyphPath(glyph);
    // The scale comes before the move because the offset is already in pixels.
    path.applyTransform(juce::AffineTransform::scale(unit).translated(square.getX(), square.getY()));
    g.strokePath(path, juce::PathStrokeType(2.0f * unit, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::CallOutBox& showCallout(juce::Component& anchor, std::unique_ptr<juce::Component> content)
{
    auto* top = anchor.getTopLevelComponent();
    juce::CallOutBox* box = nullptr;
    // A component without a parent is its own top-level component, hence the comparison with
    // anchor.
    if (top != nullptr && top != &anchor)
        box = &juce::CallOutBox::launchAsynchronously(std::move(content), top->getLocalArea(&anchor, anchor.getLocalBounds()), top);
    else
        box = &juce::CallOutBox::launchAsynchronously(std::move(content), anchor.getScreenBounds(), nullptr);
    box->setLookAndFeel(&anchor.getLookAndFeel());
    return *box;
}
} // namespace marlobendix::appkit

/*
 * Shows a short or long version text, chosen by width, and a dot while the checker reports a newer
 * release. The constructor builds both texts once; after that a timer polls the checker, and
 * newerSeen carries the result to the tooltip, the text choice and the painting.
 */
#include "appkit/VersionStamp.h"

#include "appkit/ReleaseReading.h"
#include "appkit/chrome/ChromeText.h"

#include <cmath>

namespace marlobendix::appkit
{
VersionStamp::VersionStamp(UpdateChecker& c, juce::String format) : checker(c)
{
    const auto v = checker.config().version.trim();
    const auto r = v.startsWithChar('v') ? v.substring(1) : v;
    // Drops any suffix from the first hyphen on: "v1.4.0-rc1" becomes "1.4.0", and an empty
    // version falls back to "0.0.0".
    const auto cut = r.upToFirstOccurrenceOf("-", false, false);
    shortText = "v" + (cut.isNotEmpty() ? cut : juce::String("0.0.0")) + (isVersionText(v) ? "" : "+");
    longText = shortText + juce::String::fromUTF8(" \xc2\xb7 ") + format;
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    newerSeen = checker.hasNewerRelease();
    applyTooltip();
    startTimerHz(2);
}

VersionStamp::~VersionStamp()
{
    stopTimer();
}

juce::Font VersionStamp::font() const
{
    return typeface != nullptr ? juce::Font(typeface).withHeight(11.0f) : juce::Font(11.0f);
}

void VersionStamp::applyTooltip()
{
    setTooltip(newerSeen ? "A newer release is available. Click for version and updates"
                         : "Version, build stamp and updates");
}

float VersionStamp::preferredWidth(const juce::String& text) const
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font(), text, 0.0f, 0.0f);
    const int n = glyphs.getNumGlyphs();
    // Tracking is a fraction of the 11 px font height and applies between glyphs: 5 glyphs at 0.1
    // add 4 * 0.1 * 11 = 4.4 px.
    return glyphs.getBoundingBox(0, -1, true).getWidth() + float(std::max(0, n - 1)) * tracking * 11.0f;
}

juce::String VersionStamp::shownText() const
{
    const float room = float(getWidth() - (newerSeen ? markRoom : 0));
    return room >= preferredWidth(longText) ? longText : shortText;
}

void VersionStamp::timerCallback()
{
    const bool n = checker.hasNewerRelease();
    // Layout and repaint run only when the state flips, not on every tick.
    if (n == newerSeen)
        return;
    newerSeen = n;
    applyTooltip();
    // The mark takes markRoom from the text, so the parent gets to lay out again.
    if (auto* p = getParentComponent())
        p->resized();
    repaint();
}

void VersionStamp::paint(juce::Graphics& g)
{
    auto area = getLocalBounds().toFloat();
    const auto text = shownText();
    if (newerSeen)
    {
        const float tw = std::round(preferredWidth(text));
        const float gap = std::max(0.0f, area.getWidth() - tw);
        g.setColour(noticeColour);
        // The 6 px dot ends 3 px left of the text.
        g.fillEllipse(area.getX() + gap - 9.0f, area.getY() + area.getHeight() / 2.0f - 3.0f, 6.0f, 6.0f);
        area = area.withTrimmedLeft(gap);
    }
    g.setColour(isMouseOver() ? hoverColour : idleColour);
    drawTrackedText(g, text, area, font(), tracking, juce::Justification::centredRight);
}

void VersionStamp::mouseUp(const juce::MouseEvent& e)
{
    // Releasing outside the bounds cancels the click.
    if (onClick && getLocalBounds().contains(e.getPosition()))
        onClick();
}
} // namespace marlobendix::appkit

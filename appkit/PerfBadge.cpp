/*
 * Shows a compact latency and load reading and, on a click, can open a panel that breaks the load
 * down by stage. The badge holds the reading in plain members that its owner sets, and text,
 * loadColour and paint derive what is drawn from them on each call. The panel copies the labels
 * and colours when it is built but fetches the numbers through its pointer to the badge at each
 * paint, driven by its timer.
 */
#include "appkit/PerfBadge.h"

#include "appkit/IconButton.h"
#include "appkit/chrome/ChromeText.h"

#include <algorithm>
#include <cmath>

namespace marlobendix::appkit
{
PerfBadge::PerfBadge(Config config)
    : stages(std::move(config.stages)),
      title(std::move(config.title)),
      tooltip(std::move(config.tooltip)),
      textColour(config.textColour)
{
    // Reads the member, because the config's own string has already been moved from.
    setTooltip(tooltip);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

juce::Font PerfBadge::badgeFont()
{
    return juce::Font(11.0f, juce::Font::bold);
}

int PerfBadge::preferredWidth() const
{
    // Measures a fixed sample text instead of the current reading, so the layout does not shift as
    // the numbers change.
    return (int) std::ceil(textWidth(badgeFont(), "8888 smp  100.0%")) + 2;
}

juce::String PerfBadge::text() const
{
    return juce::String(latencySamples) + " smp  " + juce::String(load, 1) + "%";
}

juce::Colour PerfBadge::loadColour() const
{
    // The limits belong to the upper band: exactly 50 is busyColour and exactly 80 is overColour.
    // The unrounded load decides, so 49.96 reads "50.0%" yet keeps idleColour.
    return load < 50.0f ? idleColour : (load < 80.0f ? busyColour : overColour);
}

void PerfBadge::paint(juce::Graphics& g)
{
    g.setColour(loadColour());
    g.setFont(badgeFont());
    g.drawText(text(), getLocalBounds(), juce::Justification::centredRight, false);
}

void PerfBadge::mouseUp(const juce::MouseEvent& e)
{
    // A press that is dragged off the badge and released outside does nothing.
    if (!getLocalBounds().contains(e.getPosition()))
        return;
    if (onClick)
        onClick();
    else
        showCallout(*this, std::make_unique<Panel>(*this));
}

PerfBadge::Panel::Panel(PerfBadge& b)
    : badge(&b), stages(b.stages), title(b.title), tooltip(b.tooltip), textColour(b.textColour)
{
    // With three stages the height is 158: paint leaves 12 above and below, and its rows and gaps
    // use 126 of the remaining 134. A change to a row height in paint needs a matching change
    // here.
    setSize(236, (int) stages.size() * 20 + 98);
    startTimerHz(20);
}

PerfBadge::Panel::~Panel()
{
    stopTimer();
}

void PerfBadge::Panel::timerCallback()
{
    repaint();
}

juce::String PerfBadge::Panel::latencyText(int samples, float ms)
{
    return "Latency " + juce::String(samples) + juce::String::fromUTF8(" smp  \xC2\xB7  ") + juce::String(ms, 2)
           + " ms" + (samples > 0 ? "  (PDC)" : "  (zero)");
}

void PerfBadge::Panel::paint(juce::Graphics& g)
{
    const int x = 14, w = std::max(0, getWidth() - 28);
    int y = 12, left = std::max(0, getHeight() - 24);
    // Hands out the next strip from the top and shrinks what is left, so rows in a panel that is
    // too short come out clipped or with zero height, not past the bottom margin.
    auto take = [&](int h) {
        const int taken = std::min(h, left);
        const juce::Rectangle<int> row(x, y, w, taken);
        y += taken;
        left -= taken;
        return row;
    };

    const int samples = badge != nullptr ? badge->latencySamples : 0;
    const float ms = badge != nullptr ? badge->latencyMs : 0.0f;
    const float total = badge != nullptr ? badge->load : 0.0f;

    g.setColour(textColour);
    g.setFont(juce::Font(13.0f, juce::Font::bold));
    g.drawText(title, take(18), juce::Justification::centredLeft, true);

    g.setColour(juce::Colour(0xff9a9aa4u));
    g.setFont(juce::Font(11.0f));
    g.drawText(latencyText(samples, ms), take(16), juce::Justification::centredLeft, true);
    take(6);

    auto rowPainter = [&](juce::Rectangle<int> r, const juce::String& name, juce::Colour colour, float value, bool emphasised) {
        g.setFont(juce::Font(11.0f, emphasised ? juce::Font::bold : juce::Font::plain));
        g.setColour(textColour);
        const int nameWidth = std::min(r.getWidth(), 60);
        const int rest = r.getWidth() - nameWidth;
        const int valueWidth = std::min(rest, 44);
        g.drawText(name, r.getX(), r.getY(), nameWidth, r.getHeight(), juce::Justification::centredLeft, true);
        g.drawText(juce::String(value, 1) + "%", r.getRight() - valueWidth, r.getY(), valueWidth, r.getHeight(),
                   juce::Justification::centredRight, true);
        // At the constructor's width of 236 a row is 208 wide: 60 for the name, 44 for the value,
        // and a bar of 208 - 60 - 44 - 8 = 96 with a gap of 4 on either side.
        const juce::Rectangle<float> bar((float) (r.getX() + nameWidth + 4), (float) (r.getY() + (r.getHeight() - 6) / 2),
                                         (float) std::max(rest - valueWidth - 8, 1), 6.0f);
        g.setColour(juce::Colour(0x33ffffffu));
        g.fillRoundedRectangle(bar, 3.0f);
        g.setColour(colour);
        // Only the bar is limited to its track; a load of 130 fills it while the text still says
        // 130.0%.
        g.fillRoundedRectangle(bar.withWidth(bar.getWidth() * juce::jlimit(0.0f, 1.0f, value / 100.0f)), 3.0f);
    };

    for (size_t i = 0; i < stages.size(); ++i)
    {
        // The owner may supply fewer loads than there are stages; the rows without one show zero.
        const float value = badge != nullptr && i < badge->stageLoads.size() ? badge->stageLoads[i] : 0.0f;
        rowPainter(take(20), stages[i].name, stages[i].colour, value, false);
    }
    take(4);
    rowPainter(take(22), "Total", juce::Colour(0xffd0d0d8u), total, true);
}
} // namespace marlobendix::appkit

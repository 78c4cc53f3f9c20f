/*
 * Shows a load meter's figures as a graph, a table and a text report, reading the meter's atomics
 * with relaxed loads. A 15 Hz timer repaints the panel; paint, the hit test and the public bounds
 * methods derive their rectangles from layout, so what is drawn and what reacts to a press agree.
 * Values are read one by one, so a single paint or report can mix figures from neighbouring
 * updates. A press on a button resets the meter or copies the report, and copiedTicks then times
 * the changed label.
 */
#include "appkit/LoadPanel.h"

#include "appkit/chrome/ChromeText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace marlobendix::appkit
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

// The history graph's scale: its full height is 150 % of real time.
constexpr float graphScale = 150.0f;

juce::String formatted(const char* format, const char* a, double b, double c)
{
    char line[128];
    // snprintf stops at 127 bytes plus the terminator, so a long stage name shortens the line
    // instead of overrunning it.
    std::snprintf(line, sizeof(line), format, a, b, c);
    return juce::String::fromUTF8(line);
}
} // namespace

LoadPanel::LoadPanel(quorvel::LoadMeter& m, Config c) : meter(&m), config(std::move(c))
{
    // The fixed parts of layout, total row included, add up to 190 px, plus 24 per stage; 2 px are
    // spare. Four stages give 288 px.
    setSize(340, stages() * 24 + 192);
    startTimerHz(15);
}

LoadPanel::~LoadPanel()
{
    stopTimer();
}

int LoadPanel::stages() const
{
    // Clamped because it indexes the meter's arrays. The total sits at this index, right after the
    // last stage, so mean and worst need one entry more than the stages.
    return std::clamp(meter->stageCount.load(relaxed), 0, quorvel::LoadMeter::maxStages);
}

LoadPanel::Layout LoadPanel::layout() const
{
    const int x = 12, w = std::max(0, getWidth() - 24);
    int y = 6, left = std::max(0, getHeight() - 12);
    const int contentBottom = y + left;
    auto take = [&](int h) {
        // A strip gets no more than the height left, so on a short panel the later ones shrink to
        // nothing instead of passing the bottom.
        const int taken = std::min(h, left);
        const juce::Rectangle<int> r(x, y, w, taken);
        y += taken;
        left -= taken;
        return r;
    };

    Layout l;
    l.header = take(24);
    l.graph = take(70);
    take(8);
    for (int i = 0; i <= stages(); ++i)
        l.rows.push_back(take(24));
    l.overruns = take(26);
    // Measured from the bottom rather than taken in turn, so the buttons keep their height when
    // the rows use up the space. At 288 px high they span 256 to 282.
    const int band = std::min(26, std::max(0, getHeight() - 12));
    l.buttons = { x, contentBottom - band, w, band };
    return l;
}

juce::Rectangle<int> LoadPanel::resetButtonBounds() const
{
    const auto b = layout().buttons;
    return b.withWidth(std::min(b.getWidth(), 90));
}

juce::Rectangle<int> LoadPanel::copyButtonBounds() const
{
    const auto b = layout().buttons;
    const int bw = std::min(b.getWidth(), 90);
    return b.withTrimmedLeft(b.getWidth() - bw);
}

juce::Rectangle<int> LoadPanel::graphBounds() const
{
    return layout().graph;
}

juce::Rectangle<int> LoadPanel::tableRowBounds(int i) const
{
    const auto rows = layout().rows;
    return i >= 0 && i < (int) rows.size() ? rows[(size_t) i] : juce::Rectangle<int>();
}

void LoadPanel::timerCallback()
{
    if (copiedTicks > 0)
        --copiedTicks;
    repaint();
}

void LoadPanel::paint(juce::Graphics& g)
{
    const auto l = layout();
    const auto& c = config;

    // Header: what is shown, and what the two number columns mean.
    g.setColour(c.text);
    drawTrackedText(g, c.loadLabel, l.header.toFloat(), chromeFont(13.0f), 0.12f, juce::Justification::centredLeft);
    g.setColour(c.textDim);
    drawTrackedText(g, c.columnsLabel, l.header.toFloat(), chromeFont(11.0f), 0.1f, juce::Justification::centredRight);

    // The last 12 s of 100-ms peaks, oldest on the left, with the 100 % line.
    const auto graph = l.graph.toFloat();
    g.setColour(c.deep);
    g.fillRoundedRectangle(graph, 3.0f);
    g.setColour(c.washStrong);
    // The graph tops out at 150, so 100 % lies two thirds up.
    g.fillRect(juce::Rectangle<float>(graph.getX(), graph.getBottom() - graph.getHeight() * 2.0f / 3.0f, graph.getWidth(), 1.0f));
    const int count = quorvel::LoadMeter::historySize;
    const float columnWidth = graph.getWidth() / (float) count;
    const int newest = meter->historyIndex.load(relaxed);
    for (int j = 0; j < count; ++j)
    {
        // The slot after the newest is the oldest. With 120 slots and newest 5, j runs from slot 6
        // round to slot 5; the second remainder keeps the slot in range for a negative index.
        const int slot = ((newest + 1 + j) % count + count) % count;
        const float v = meter->history[(size_t) slot].load(relaxed);
        // Written as a negation so that NaN is skipped too.
        if (!(v > 0.01f))
            continue;
        // A load of 75 fills half the height; anything from 150 up is capped.
        const float height = juce::jlimit(0.0f, 1.0f, v / graphScale) * graph.getHeight();
        g.setColour(v > 100.0f ? c.warning : c.accent.withAlpha(0.75f));
        g.fillRect(juce::Rectangle<float>(graph.getX() + (float) j * columnWidth, graph.getBottom() - height,
                                          std::max(columnWidth, 1.0f), height));
    }

    // The table: a row per stage, then the total.
    const int n = stages();
    for (int i = 0; i <= n; ++i)
    {
        const auto row = l.rows[(size_t) i];
        const bool total = i == n;
        const float mean = meter->mean[(size_t) i].load(relaxed);
        const float worst = meter->worst[(size_t) i].load(relaxed);
        // A stage without a configured name gets a blank label rather than a read past the vector.
        const juce::String name = total ? c.totalLabel
                                        : (i < (int) c.stageNames.size() ? c.stageNames[(size_t) i] : juce::String());

        const juce::Rectangle<int> nameBox(row.getX(), row.getY(), 92, row.getHeight());
        const juce::Rectangle<int> worstBox(row.getRight() - 52, row.getY(), 52, row.getHeight());
        const juce::Rectangle<int> meanBox(worstBox.getX() - 56, row.getY(), 56, row.getHeight());
        // At the default width this is 316 - 212 = 104 px, with 6 px of air on both sides.
        const juce::Rectangle<float> bar((float) (nameBox.getRight() + 6), (float) (row.getY() + 8),
                                         (float) std::max(0, row.getWidth() - 92 - 52 - 56 - 12),
                                         (float) std::max(row.getHeight() - 16, 0));

        g.setColour(total ? c.text : c.textDim);
        drawTrackedText(g, name, nameBox.toFloat(), chromeFont(11.0f), 0.1f, juce::Justification::centredLeft);

        g.setFont(numberFont(13.0f));
        g.setColour(mean > 50.0f ? c.warning : (total ? c.text : c.textDim));
        g.drawText(juce::String(mean, 1) + " %", meanBox, juce::Justification::centredRight, false);
        g.setColour(worst > 100.0f ? c.warning : c.textFaint);
        g.drawText(juce::String((long long) std::llround(worst)) + " %", worstBox, juce::Justification::centredRight, false);

        g.setColour(c.wash);
        g.fillRoundedRectangle(bar, 2.0f);
        g.setColour(total ? c.accent : c.accentLight.withAlpha(0.8f));
        // The bars end at 100, unlike the graph: a mean of 25 fills 26 of 104 px.
        g.fillRoundedRectangle(bar.withWidth(bar.getWidth() * juce::jlimit(0.0f, 1.0f, mean / 100.0f)), 2.0f);
    }

    const int overruns = meter->overruns.load(relaxed);
    g.setFont(numberFont(13.0f));
    g.setColour(overruns == 0 ? c.textDim : c.warning);
    g.drawText("Overruns " + juce::String(overruns), l.overruns, juce::Justification::centredLeft, false);

    auto button = [&](juce::Rectangle<int> r, const juce::String& label) {
        const auto face = r.reduced(1).toFloat(); // the framework keeps it at least 0 wide and high
        g.setColour(c.raised);
        g.fillRoundedRectangle(face, 4.0f);
        g.setColour(c.washStrong);
        g.drawRoundedRectangle(face, 4.0f, 1.0f);
        g.setColour(c.text);
        drawTrackedText(g, label, r.toFloat(), chromeFont(11.0f), 0.1f, juce::Justification::centred);
    };
    button(resetButtonBounds(), "RESET");
    button(copyButtonBounds(), copiedTicks > 0 ? "COPIED" : "COPY");
}

void LoadPanel::mouseDown(const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    if (resetButtonBounds().contains(p))
        meter->reset();
    else if (copyButtonBounds().contains(p))
    {
        juce::SystemClipboard::copyTextToClipboard(report());
        // Set before the repaint below, so COPIED shows without waiting for a tick; the timer then
        // takes it down to 0.
        copiedTicks = copiedTicksShown;
    }
    repaint();
}

juce::CallOutBox& showLoadPanel(juce::Component& parent, juce::Component& anchor, quorvel::LoadMeter& meter,
                                LoadPanel::Config config)
{
    auto& box = juce::CallOutBox::launchAsynchronously(std::make_unique<LoadPanel>(meter, std::move(config)),
                                                       parent.getLocalArea(&anchor, anchor.getLocalBounds()), &parent);
    box.setLookAndFeel(&parent.getLookAndFeel());
    return box;
}

juce::String LoadPanel::report() const
{
    const double rate = meter->sampleRate.load(relaxed);
    juce::String r = config.title + " DSP report  |  " + juce::String(rate / 1000.0, 1) + " kHz  |  block "
                     + juce::String(meter->blockSize.load(relaxed)) + "\n";
    char heading[64];
    // The widths match the rows below: 8 characters here, 7 plus a percent sign there.
    std::snprintf(heading, sizeof(heading), "%-10s %8s %8s\n", "STAGE", "MEAN", "WORST");
    r += heading;
    const int n = stages();
    for (int i = 0; i <= n; ++i)
    {
        const juce::String name = i == n ? config.totalLabel
                                         : (i < (int) config.stageNames.size() ? config.stageNames[(size_t) i] : juce::String());
        // name has to stay alive through this call, as toRawUTF8 returns a pointer into it.
        r += formatted("%-10s %7.1f%% %7.0f%%\n", name.toRawUTF8(), meter->mean[(size_t) i].load(relaxed),
                       meter->worst[(size_t) i].load(relaxed));
    }
    r += "OVERRUNS " + juce::String(meter->overruns.load(relaxed)) + "\n";
    return r;
}
} // namespace marlobendix::appkit

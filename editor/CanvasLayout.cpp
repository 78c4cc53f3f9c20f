/*
 * Works out the editor canvas's geometry and paints its fades with free functions that keep no
 * state between calls. The caller holds a fold's start value and start time and passes them in
 * again for each frame. foldValue moves evenly in time, and foldOffsetFor is the separate step
 * that bends a fold value into eased pixels.
 */
#include "editor/CanvasLayout.h"

#include <algorithm>
#include <cmath>

namespace quorvel
{
int foldOffsetFor(float a) noexcept
{
    // At a = 0.5 the cube is 0.125, so the panel already stands 88 of its 100 pixels up.
    const float rest = 1.0f - a;
    return juce::roundToInt((1.0f - rest * rest * rest) * 100.0f);
}

float foldValue(float from, float target, double startMs, double nowMs) noexcept
{
    const double span = std::abs(target - from) * fullFoldMs;
    // Catches from equal to target, which would divide by zero below, and a NaN as well.
    if (!(span > 0.0))
        return target;
    const double t = (nowMs - startMs) / span;
    if (t >= 1.0)
        return target;
    return from + (target - from) * static_cast<float>(t);
}

void layoutRow(const std::vector<juce::Component*>& items, juce::Rectangle<int> row, int maxItemWidth)
{
    int n = 0;
    for (auto* c : items)
        n += c->isVisible() ? 1 : 0;
    if (n == 0)
        return;

    // A row 500 wide from x = 0 with three visible items and a limit of 120 gives w = 120 and a
    // first x of 250 - 180 = 70.
    const int w = juce::jmin(row.getWidth() / n, maxItemWidth);
    int x = row.getX() + row.getWidth() / 2 - n * w / 2;
    for (auto* c : items)
    {
        if (!c->isVisible())
            continue;
        c->setBounds(x, row.getY(), w, row.getHeight());
        x += w;
    }
}

juce::Path headerBand(float W, juce::Rectangle<float> blister, float bottom)
{
    const float X = blister.getX(), BW = blister.getWidth(), B = bottom;
    juce::Path band;
    band.startNewSubPath(0.0f, 0.0f);
    band.lineTo(0.0f, 30.0f);
    band.lineTo(X, 30.0f);
    band.lineTo(X, B);
    band.lineTo(X + BW - 42.0f, B);
    for (int i = 1; i <= 30; ++i)
    {
        // t falls from near 1 to 0 and is smoothed so the shoulder leaves B and meets 30 without a
        // corner. At i = 15 the point is halfway between the two heights.
        const float t = 1.0f - i / 30.0f;
        band.lineTo(X + BW - 42.0f + 30.0f * i / 30.0f, 30.0f + (B - 30.0f) * t * t * (3.0f - 2.0f * t));
    }
    band.lineTo(X + BW, 30.0f);
    band.lineTo(W, 30.0f);
    band.lineTo(W, 0.0f);
    band.closeSubPath();
    return band;
}

void fillVerticalFade(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour top, juce::Colour bottom, float scale)
{
    const float h = area.getHeight();
    // The negated comparisons turn away NaN sizes along with zero and negative ones.
    if (!(h > 0.0f) || !(area.getWidth() > 0.0f) || !(scale > 0.0f) || !std::isfinite(scale))
        return;
    const float y0 = area.getY(), y1 = area.getBottom();
    const int first = static_cast<int>(std::floor(y0 * scale)), last = static_cast<int>(std::ceil(y1 * scale));
    float runTop = y0;
    juce::Colour runColour;
    auto fillRun = [&](float to) {
        if (to > runTop && !runColour.isTransparent())
        {
            g.setColour(runColour);
            g.fillRect(juce::Rectangle<float>(area.getX(), runTop, area.getWidth(), to - runTop));
        }
        runTop = to;
    };
    for (int row = first; row < last; ++row)
    {
        const float from = std::max(y0, static_cast<float>(row) / scale);
        const float to = std::min(y1, static_cast<float>(row + 1) / scale);
        // The colour at the row's middle within the area.
        const float at = std::clamp(((from + to) * 0.5f - y0) / h, 0.0f, 1.0f);
        const juce::Colour c = top.interpolatedWith(bottom, at);
        if (row == first)
            runColour = c;
        else if (c != runColour)
        {
            // The finished run ends at this row's top edge, where the new colour starts.
            fillRun(from);
            runColour = c;
        }
    }
    // The loop paints only on a change of colour, so the last run is still open here.
    fillRun(y1);
}

float totalLoad(const LoadMeter& meter) noexcept
{
    // The meter keeps at most eight stages and the total after them: an index
    // beyond its nine entries, or below them, is not a reading.
    const int total = meter.stageCount.load(std::memory_order_relaxed);
    if (total < 0 || total > LoadMeter::maxStages)
        return 0.0f;
    return meter.mean[static_cast<size_t>(total)].load(std::memory_order_relaxed);
}

bool loadTextDiffers(float a, float b) { return juce::String(a, 1) != juce::String(b, 1); }
} // namespace quorvel

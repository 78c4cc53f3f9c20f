#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/LoadMeter.h"

#include <vector>

namespace quorvel
{
// How far the fold-out panel has risen, in canvas pixels, for a fold value a
// from 0 (shut) to 1 (open): 0 to 100 with the easing of a cubic that slows
// towards the top.
int foldOffsetFor(float a) noexcept;

// The fold value t milliseconds into a fold from `from` towards `target`: a
// full fold takes 180 ms, a reversed part of one proportionally less.
float foldValue(float from, float target, double startMs, double nowMs) noexcept;
constexpr double fullFoldMs = 180.0;

// Lays the visible items out side by side in their order, each as wide as the
// row allows up to maxItemWidth, the run centred in the row. Hidden items keep
// their bounds.
void layoutRow(const std::vector<juce::Component*>& items, juce::Rectangle<int> row, int maxItemWidth);

// The band along the top of a canvas W wide: 30 pixels deep, hanging down
// under the header's brand blister (canvas coordinates; bottom = its last
// row) as a tab with a soft right shoulder.
juce::Path headerBand(float W, juce::Rectangle<float> blister, float bottom);

// Fills `area` with a vertical gradient from `top` at its top edge to
// `bottom` at its bottom edge, as one solid colour per physical pixel row
// (`scale` physical pixels to a unit, rows on whole multiples of 1 / scale)
// and one fill per run of rows of the same colour: the framework's gradient
// filler costs several times a solid fill, and the canvas's fades lie over
// the sky that repaints on every tick.
void fillVerticalFade(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour top, juce::Colour bottom, float scale);

// The smoothed load of the whole block, in percent: the mean that follows the
// stages. A stage count outside what the meter can hold reads as no load.
float totalLoad(const LoadMeter& meter) noexcept;

// Whether the badge would show a different load: it shows one decimal.
bool loadTextDiffers(float a, float b);
} // namespace quorvel

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvel
{
// Keeps a component's painting (its children's with it) as the window's
// pixels while the component stands on whole pixels, and copies them on
// every later paint until it or a child repaints; at a size or a place
// between pixels it paints as usual, so nothing it shows is ever resampled.
// For the header, which lies over the picture sky that repaints on every
// tick while the header itself rarely changes.
class WholePixelCache : public juce::CachedComponentImage
{
public:
    explicit WholePixelCache(juce::Component& owner) noexcept : component(owner) {}

    void paint(juce::Graphics& g) override;
    bool invalidateAll() override;
    bool invalidate(const juce::Rectangle<int>& area) override;
    void releaseResources() override;

    // Whether `c`, painted at `scale` physical pixels to a unit, covers
    // whole pixels of its window: its size and its corner in the window.
    static bool standsOnWholePixels(const juce::Component& c, float scale);

    // How many times the cache was painted afresh (for tests).
    int renders = 0;

private:
    juce::Component& component;
    juce::Image image;
    float imageScale = 0.0f;
    bool valid = false;
};
} // namespace quorvel

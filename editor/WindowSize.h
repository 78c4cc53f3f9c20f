#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace quorvel
{
// The window is one design canvas scaled as a whole; these are its sizes.
constexpr int designWidth = 1360;
constexpr int designHeight = 765;
constexpr double minScale = 0.7;
constexpr double maxScale = 2.0;

struct WindowSize
{
    int width = 0;
    int height = 0;

    bool operator==(const WindowSize& o) const noexcept { return width == o.width && height == o.height; }
    bool operator!=(const WindowSize& o) const noexcept { return !(*this == o); }
    bool fitsIn(const WindowSize& area) const noexcept { return width <= area.width && height <= area.height; }
};

// The design size at scale s, s kept to 0.7..2.0, halves rounded away from zero.
WindowSize sizeForScale(double s) noexcept;

// The size for a requested width that fits the area; an area of 0 wide or high
// means no display is known, and nothing is fitted. Never below the smallest
// scale, so the result may still overflow a very small area.
WindowSize fitWindowSize(int width, WindowSize area) noexcept;

// The start scale the settings ask for: "zoom", else the older "scale" and
// "designWidth" pair, else 1. Null settings give 1.
double startScale(const juce::PropertiesFile* settings);

// Whether a pending size change is due to be saved: never while the mouse is
// down on the resize corner; at once when the change was made by dragging it;
// else once the size has settled for half a second.
bool sizeSaveDue(bool pending, bool cornerHeldNow, bool resizedWithMouseDown, double secondsSinceChange) noexcept;

// The settings key the window size is kept under, and its two older forms.
extern const juce::Identifier zoomKey, legacyScaleKey, legacyDesignWidthKey;
} // namespace quorvel

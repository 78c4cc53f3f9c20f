/*
 * Maps a zoom scale or a wished width to a window size in the design's proportions, and picks the
 * scale to start with from the settings. Sizes go through sizeForScale, which bounds the scale
 * first, so fitWindowSize can hand it a raw ratio. A stored zoom stays a plain, unbounded number
 * until sizeForScale turns it into pixels.
 */
#include "editor/WindowSize.h"

#include <algorithm>
#include <cmath>

namespace quorvel
{
const juce::Identifier zoomKey { "zoom" }, legacyScaleKey { "scale" }, legacyDesignWidthKey { "designWidth" };

namespace
{
// A settings file is outside input: a value that is no number at all counts
// as the default rather than reaching an undefined rounding.
double numberOr(double v, double fallback) noexcept { return std::isnan(v) ? fallback : v; }

double clampScale(double s) noexcept { return std::clamp(numberOr(s, 1.0), minScale, maxScale); }

int roundHalfAway(double v) noexcept { return static_cast<int>(std::lround(v)); }
} // namespace

WindowSize sizeForScale(double s) noexcept
{
    s = clampScale(s);
    return { roundHalfAway(designWidth * s), roundHalfAway(designHeight * s) };
}

WindowSize fitWindowSize(int width, WindowSize area) noexcept
{
    const WindowSize wanted = sizeForScale(width / static_cast<double>(designWidth));
    if (area.width <= 0 || area.height <= 0 || wanted.fitsIn(area))
        return wanted;

    // The smaller ratio belongs to the side that limits. The floor of minScale wins over the fit:
    // an area below 952 by 536 gets that size and overflows.
    double s = std::max(minScale, std::min(area.width / static_cast<double>(designWidth),
                                           area.height / static_cast<double>(designHeight)));
    WindowSize size = sizeForScale(s);
    while (!size.fitsIn(area) && s > minScale)
    {
        s -= 0.001;
        size = sizeForScale(s);
    }
    return size;
}

double startScale(const juce::PropertiesFile* settings)
{
    if (settings == nullptr)
        return 1.0;
    if (settings->containsKey(zoomKey.toString()))
        return settings->getDoubleValue(zoomKey.toString(), 1.0);
    if (settings->containsKey(legacyScaleKey.toString()))
    {
        const int w = std::clamp(settings->getIntValue(legacyDesignWidthKey.toString(), 960), 960, 1400);
        const double f = std::clamp(numberOr(settings->getDoubleValue(legacyScaleKey.toString(), 1.0), 1.0), 0.75, 2.0);
        // The older pair describes a width in pixels, measured here against the present canvas:
        // 960 at scale 1.5 is 1440, and 1440 / 1360 gives about 1.06.
        return clampScale(roundHalfAway(w * f) / static_cast<double>(designWidth));
    }
    return 1.0;
}

bool sizeSaveDue(bool pending, bool cornerHeldNow, bool resizedWithMouseDown, double secondsSinceChange) noexcept
{
    return pending && !cornerHeldNow && (resizedWithMouseDown || secondsSinceChange >= 0.5);
}
} // namespace quorvel

/*
 * Paints a component from a bitmap held in physical pixels. paint() first checks that the
 * component's size and corner fall on whole pixels, renders the bitmap again if it is stale, then
 * copies it out. The invalidate calls only mark it stale, so the cost of a change falls on the
 * next paint. A component between pixels gives up its bitmap and is painted directly.
 */
#include "editor/PixelCache.h"

#include <cmath>

namespace quorvel
{
namespace
{
bool whole(float v) noexcept
{
    return std::abs(v - std::round(v)) < 0.001f;
}
} // namespace

bool WholePixelCache::standsOnWholePixels(const juce::Component& c, float scale)
{
    // Negated, so a NaN scale is refused along with zero and negative ones.
    if (!(scale > 0.0f) || !whole(static_cast<float>(c.getWidth()) * scale) || !whole(static_cast<float>(c.getHeight()) * scale))
        return false;
    // The window's pixels to a unit of the window's own component.
    const auto* top = c.getTopLevelComponent();
    const float own = juce::Component::getApproximateScaleFactorForComponent(&c);
    const float topScale = juce::Component::getApproximateScaleFactorForComponent(top);
    if (!(own > 0.0f) || !(topScale > 0.0f))
        return false;
    // Example: a component scaled by 0.75 on a display of two pixels to a unit has scale 1.5, own
    // 0.75 and topScale 1, so the factor is 2; a corner at 10.5 then lands on pixel 21.
    const auto corner = top->getLocalPoint(&c, juce::Point<float>()) * (scale * topScale / own);
    return whole(corner.x) && whole(corner.y);
}

void WholePixelCache::paint(juce::Graphics& g)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (!standsOnWholePixels(component, scale))
    {
        releaseResources();
        component.paintEntireComponent(g, false);
        return;
    }
    const int pw = juce::roundToInt(static_cast<float>(component.getWidth()) * scale);
    const int ph = juce::roundToInt(static_cast<float>(component.getHeight()) * scale);
    if (pw <= 0 || ph <= 0)
        return;
    if (!image.isValid() || image.getWidth() != pw || image.getHeight() != ph || scale != imageScale)
    {
        image = juce::Image(juce::Image::ARGB, pw, ph, true, juce::SoftwareImageType());
        imageScale = scale;
        valid = false;
    }
    if (!valid)
    {
        // All of it again: a part between pixels could not be cleared exactly.
        image.clear(image.getBounds());
        juce::Graphics into(image);
        into.addTransform(juce::AffineTransform::scale(scale));
        component.paintEntireComponent(into, true);
        valid = true;
        ++renders;
    }
    // The image holds the component at full opacity, so its alpha is applied once, here.
    g.setOpacity(component.getAlpha());
    g.drawImageTransformed(image, juce::AffineTransform::scale(1.0f / scale), false);
}

bool WholePixelCache::invalidateAll()
{
    valid = false;
    return true;
}

bool WholePixelCache::invalidate(const juce::Rectangle<int>&)
{
    valid = false;
    return true;
}

void WholePixelCache::releaseResources()
{
    image = {};
    valid = false;
}
} // namespace quorvel

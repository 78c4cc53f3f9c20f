#pragma once

// Pixel helpers for widget tests: paint into an image with the software
// renderer, count ink in a region, keep a PNG of what was checked.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quorvel::testing
{
// An image of w x h logical pixels at the given scale, cleared to transparent,
// painted by paint through a scaled context.
inline juce::Image paintImage(int w, int h, float scale, const std::function<void(juce::Graphics&)>& paint)
{
    juce::Image image(juce::Image::ARGB, juce::roundToInt(w * scale), juce::roundToInt(h * scale), true,
                      juce::SoftwareImageType());
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));
    paint(g);
    return image;
}

// A component painted with its children, at the given scale.
inline juce::Image paintComponent(juce::Component& c, float scale = 1.0f)
{
    return paintImage(c.getWidth(), c.getHeight(), scale, [&c](juce::Graphics& g) { c.paintEntireComponent(g, false); });
}

// Pixels in r (image pixels) whose alpha exceeds minAlpha.
inline int inkIn(const juce::Image& image, juce::Rectangle<int> r, int minAlpha = 24)
{
    r = r.getIntersection(image.getBounds());
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    int n = 0;
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            if (data.getPixelColour(x, y).getAlpha() > minAlpha)
                ++n;
    return n;
}

// Pixels in r close to colour c (each channel within tolerance, alpha above 128).
inline int pixelsLike(const juce::Image& image, juce::Rectangle<int> r, juce::Colour c, int tolerance = 24)
{
    r = r.getIntersection(image.getBounds());
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    int n = 0;
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
        {
            const auto p = data.getPixelColour(x, y);
            if (p.getAlpha() > 128 && std::abs(p.getRed() - c.getRed()) <= tolerance
                && std::abs(p.getGreen() - c.getGreen()) <= tolerance && std::abs(p.getBlue() - c.getBlue()) <= tolerance)
                ++n;
        }
    return n;
}

// The bounding box of all pixels with alpha above minAlpha (empty when none).
inline juce::Rectangle<int> inkBounds(const juce::Image& image, int minAlpha = 24)
{
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (data.getPixelColour(x, y).getAlpha() > minAlpha)
            {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    return x1 < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

inline bool samePixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// Writes the image, over a dark backdrop so light ink shows, as
// <pictures>/<name>.png in the build tree.
inline void keepPicture(const juce::Image& image, const juce::String& name)
{
    juce::Image shown(juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
    {
        juce::Graphics g(shown);
        g.fillAll(juce::Colour(0xff202028));
        g.drawImageAt(image, 0, 0);
    }
    const juce::File folder(QUORVEL_TEST_PICTURES);
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream(shown, out);
}
} // namespace quorvel::testing

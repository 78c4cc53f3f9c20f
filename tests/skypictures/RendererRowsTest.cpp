// The software renderer's rows of four bytes a pixel, blended several pixels
// at a time: every byte must be what the framework's own pixel blend gives,
// at every row length and offset (the last pixels of a row run one by one).
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <random>

namespace
{
// Premultiplied pixels: clear, opaque and in between, as a kept painting holds.
juce::Image randomArgb(int w, int h, std::mt19937& rng)
{
    juce::Image img(juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    std::uniform_int_distribution<int> byte(0, 255), kind(0, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const int k = kind(rng);
            const auto a = static_cast<juce::uint8>(k == 0 ? 0 : (k == 1 ? 255 : byte(rng)));
            juce::PixelARGB p(a, static_cast<juce::uint8>(byte(rng) * a / 255), static_cast<juce::uint8>(byte(rng) * a / 255),
                              static_cast<juce::uint8>(byte(rng) * a / 255));
            juce::Image::BitmapData bd(img, juce::Image::BitmapData::writeOnly);
            *reinterpret_cast<juce::PixelARGB*>(bd.getPixelPointer(x, y)) = p;
        }
    return img;
}

juce::PixelARGB pixelAt(const juce::Image& img, int x, int y)
{
    const juce::Image::BitmapData bd(img, juce::Image::BitmapData::readOnly);
    return *reinterpret_cast<const juce::PixelARGB*>(bd.getPixelPointer(x, y));
}
} // namespace

TEST(RendererRows, ImagesAndColoursBlendAsThePixelBlendDoes)
{
    std::mt19937 rng(7);
    for (const int width : {1, 3, 4, 5, 7, 8, 9, 13, 64, 67})
        for (const int offset : {0, 1, 3})
        {
            const juce::Image under = randomArgb(80, 3, rng);
            const juce::Image over = randomArgb(width, 3, rng);

            // An image drawn at full opacity.
            juce::Image drawn = under.createCopy();
            {
                juce::Graphics g(drawn);
                g.drawImageAt(over, offset, 0);
            }
            // A translucent colour filled over a row.
            const juce::Colour colour(static_cast<juce::uint8>(rng() % 256), static_cast<juce::uint8>(rng() % 256),
                                      static_cast<juce::uint8>(rng() % 256), static_cast<juce::uint8>(1 + rng() % 254));
            juce::Image filled = under.createCopy();
            {
                juce::Graphics g(filled);
                g.setColour(colour);
                g.fillRect(offset, 1, width, 1);
            }

            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 80; ++x)
                {
                    juce::PixelARGB expected = pixelAt(under, x, y);
                    if (x >= offset && x < offset + width)
                        expected.blend(pixelAt(over, x - offset, y));
                    ASSERT_EQ(pixelAt(drawn, x, y).getNativeARGB(), expected.getNativeARGB())
                        << "image, width " << width << ", offset " << offset << ", at " << x << "," << y;

                    juce::PixelARGB expectedFill = pixelAt(under, x, y);
                    if (y == 1 && x >= offset && x < offset + width)
                        expectedFill.blend(colour.getPixelARGB());
                    ASSERT_EQ(pixelAt(filled, x, y).getNativeARGB(), expectedFill.getNativeARGB())
                        << "colour, width " << width << ", offset " << offset << ", at " << x << "," << y;
                }
        }
}

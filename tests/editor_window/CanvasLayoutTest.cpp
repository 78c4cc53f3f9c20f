// The arithmetic under the canvas: the fold's easing and timing, the row
// layout, and the load the badge is given.
#include "editor/CanvasLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvel
{
namespace
{
TEST(Fold, OffsetEasesFromShutToOpen)
{
    EXPECT_EQ(foldOffsetFor(0.0f), 0);
    EXPECT_EQ(foldOffsetFor(1.0f), 100);
    EXPECT_EQ(foldOffsetFor(0.5f), 88); // 1 - 0.125: most of the rise comes early
    int last = -1;
    for (int i = 0; i <= 100; ++i)
    {
        const int o = foldOffsetFor(i / 100.0f);
        EXPECT_GE(o, last);
        last = o;
    }
}

TEST(Fold, AFullFoldTakes180MsAReversedPartLess)
{
    // Opening from shut: part-way at 90 ms, open at 180 ms.
    EXPECT_FLOAT_EQ(foldValue(0.0f, 1.0f, 1000.0, 1090.0), 0.5f);
    EXPECT_LT(foldValue(0.0f, 1.0f, 1000.0, 1179.0), 1.0f);
    EXPECT_EQ(foldValue(0.0f, 1.0f, 1000.0, 1180.0), 1.0f);
    // Shutting from open is the same road back.
    EXPECT_FLOAT_EQ(foldValue(1.0f, 0.0f, 0.0, 45.0), 0.75f);
    EXPECT_EQ(foldValue(1.0f, 0.0f, 0.0, 180.0), 0.0f);
    // Reversed half open: back to shut in 0.5 x 180 = 90 ms.
    EXPECT_GT(foldValue(0.5f, 0.0f, 0.0, 89.0), 0.0f);
    EXPECT_EQ(foldValue(0.5f, 0.0f, 0.0, 90.0), 0.0f);
    // Nothing to travel: there at once, whatever the clock says.
    EXPECT_EQ(foldValue(1.0f, 1.0f, 5.0, 5.0), 1.0f);
}

TEST(Row, CentresTheVisibleItemsAndLeavesHiddenOnes)
{
    std::array<juce::Component, 9> parts;
    std::vector<juce::Component*> items;
    for (auto& c : parts)
    {
        c.setVisible(true);
        items.push_back(&c);
    }

    // A 1360-wide canvas gives a row of 1304 from x = 28: nine items of 112.
    layoutRow(items, { 28, 8, 1304, 82 }, 112);
    EXPECT_EQ(parts[0].getBounds(), juce::Rectangle<int>(176, 8, 112, 82));
    EXPECT_EQ(parts[8].getRight(), 176 + 1008);

    // Two hidden: the seven others re-centre; the hidden keep their bounds.
    parts[0].setVisible(false);
    parts[1].setVisible(false);
    layoutRow(items, { 28, 8, 1304, 82 }, 112);
    EXPECT_EQ(parts[0].getX(), 176);
    EXPECT_EQ(parts[2].getBounds(), juce::Rectangle<int>(288, 8, 112, 82));
    EXPECT_EQ(parts[8].getRight(), 288 + 7 * 112);

    // A narrow row shares its width; a zero-wide one gives zero-wide items.
    layoutRow(items, { 0, 0, 70, 10 }, 112);
    EXPECT_EQ(parts[2].getWidth(), 10);
    layoutRow(items, { 5, 0, 0, 10 }, 112);
    EXPECT_EQ(parts[2].getBounds(), juce::Rectangle<int>(5, 0, 0, 10));

    // None visible: nothing moves.
    for (auto& c : parts)
        c.setVisible(false);
    layoutRow(items, { 500, 500, 100, 100 }, 112);
    EXPECT_EQ(parts[2].getBounds(), juce::Rectangle<int>(5, 0, 0, 10));
}

TEST(HeaderBand, ThirtyDeepWithATabUnderTheBlister)
{
    // A blister at x 20, 240 wide, its last row at y 49.
    const auto band = headerBand(1360.0f, { 20.0f, 4.0f, 240.0f, 46.0f }, 49.0f);
    EXPECT_TRUE(band.contains(680.0f, 15.0f));
    EXPECT_FALSE(band.contains(680.0f, 31.0f));
    EXPECT_TRUE(band.contains(10.0f, 29.0f));
    EXPECT_FALSE(band.contains(10.0f, 31.0f));
    // The tab reaches the blister's bottom along most of its width...
    EXPECT_TRUE(band.contains(25.0f, 48.5f));
    EXPECT_TRUE(band.contains(215.0f, 48.5f));
    EXPECT_FALSE(band.contains(25.0f, 49.5f));
    // ...then the shoulder eases back up: half-way at its middle, 30 at its end.
    EXPECT_TRUE(band.contains(20.0f + 240.0f - 27.0f, 30.0f + 19.0f * 0.5f - 0.5f));
    EXPECT_FALSE(band.contains(20.0f + 240.0f - 27.0f, 30.0f + 19.0f * 0.5f + 0.5f));
    EXPECT_FALSE(band.contains(20.0f + 240.0f - 5.0f, 31.0f));
    EXPECT_EQ(band.getBounds(), juce::Rectangle<float>(0.0f, 0.0f, 1360.0f, 49.0f));
}

struct FadeCase
{
    const char* name;
    float scale;
    juce::Rectangle<float> area;
    juce::Colour top, bottom;
};

class Fade : public ::testing::TestWithParam<FadeCase>
{
};

// The canvas's fades drawn as solid rows look as the framework's gradient
// over the same backdrop, at whole and in-between scales, with the area's
// edges between pixels.
TEST_P(Fade, LooksAsTheFrameworksGradient)
{
    const auto& c = GetParam();
    const int w = static_cast<int>(std::ceil(200.0f * c.scale)), h = static_cast<int>(std::ceil(800.0f * c.scale));
    auto backdrop = [&] {
        juce::Image img(juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixelAt(x, y, juce::Colour(static_cast<juce::uint8>(x * 255 / w), static_cast<juce::uint8>(y * 255 / h),
                                                  static_cast<juce::uint8>((x + y) % 256), static_cast<juce::uint8>(255)));
        return img;
    };
    juce::Image theirs = backdrop(), ours = backdrop();
    {
        juce::Graphics g(theirs);
        g.addTransform(juce::AffineTransform::scale(c.scale));
        g.setGradientFill(juce::ColourGradient(c.top, 0.0f, c.area.getY(), c.bottom, 0.0f, c.area.getBottom(), false));
        g.fillRect(c.area);
    }
    {
        juce::Graphics g(ours);
        g.addTransform(juce::AffineTransform::scale(c.scale));
        fillVerticalFade(g, c.area, c.top, c.bottom, g.getInternalContext().getPhysicalPixelScaleFactor());
    }
    int most = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto p = theirs.getPixelAt(x, y), q = ours.getPixelAt(x, y);
            most = std::max({ most, std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                              std::abs(p.getBlue() - q.getBlue()) });
        }
    EXPECT_LE(most, 2);
}

const juce::Colour night { 0xff101019 };

INSTANTIATE_TEST_SUITE_P(
    CanvasFades, Fade,
    ::testing::Values(FadeCase { "overTheSky", 1.0f, { 0.0f, 489.0f, 200.0f, 90.0f }, night.withAlpha(0.0f), night },
                      FadeCase { "overTheSkyAt150", 1.5f, { 0.0f, 489.0f, 200.0f, 90.0f }, night.withAlpha(0.0f), night },
                      FadeCase { "overTheSkyAt200", 2.0f, { 0.0f, 489.0f, 200.0f, 90.0f }, night.withAlpha(0.0f), night },
                      FadeCase { "controls", 1.0f, { 0.0f, 579.0f, 200.0f, 186.0f }, night, juce::Colour(0xff09090e) },
                      FadeCase { "controlsAt175", 1.75f, { 0.0f, 579.0f, 200.0f, 186.0f }, night, juce::Colour(0xff09090e) },
                      FadeCase { "panelHalfOpenAt125", 1.25f, { 0.0f, 491.3f, 200.0f, 273.7f }, night, juce::Colour(0xff09090e) }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BadgeLoad, TheTotalFollowsTheStagesAndTheIndexStaysInTheMeter)
{
    LoadMeter meter { 2 };
    meter.mean[2].store(12.34f);
    EXPECT_FLOAT_EQ(totalLoad(meter), 12.34f);

    // Eight stages put the total in the last of the nine entries.
    meter.stageCount.store(LoadMeter::maxStages);
    meter.mean[LoadMeter::maxStages].store(40.0f);
    EXPECT_FLOAT_EQ(totalLoad(meter), 40.0f);

    // Beyond either end there is no entry to read.
    meter.stageCount.store(-1);
    EXPECT_EQ(totalLoad(meter), 0.0f);
    meter.stageCount.store(LoadMeter::maxStages + 1);
    EXPECT_EQ(totalLoad(meter), 0.0f);
    meter.stageCount.store(1 << 30);
    EXPECT_EQ(totalLoad(meter), 0.0f);
}

TEST(BadgeLoad, RepaintsOnlyWhenTheOneDecimalTextMoves)
{
    EXPECT_TRUE(loadTextDiffers(12.34f, 12.36f));
    EXPECT_FALSE(loadTextDiffers(12.31f, 12.34f));
}
} // namespace
} // namespace quorvel

// The arithmetic under the canvas: the fold's easing and timing, the row
// layout, and the load the badge is given.
#include "editor/CanvasLayout.h"

#include <gtest/gtest.h>

#include <array>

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

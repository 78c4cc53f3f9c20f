// The window's sizes: the design size at a scale, fitting a requested width
// into a screen, the start scale from the settings (with the older keys), and
// when a changed size is saved.
#include "editor/WindowSize.h"
#include "plugin/Settings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel
{
namespace
{
struct ScaleCase
{
    const char* name;
    double scale;
    WindowSize size;
};

class SizeForScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(SizeForScale, RoundsHalvesAwayAndClamps)
{
    EXPECT_EQ(sizeForScale(GetParam().scale), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Table, SizeForScale,
                         ::testing::Values(ScaleCase { "design", 1.0, { 1360, 765 } },
                                           ScaleCase { "threeQuarters", 0.75, { 1020, 574 } },
                                           ScaleCase { "oneAndHalf", 1.5, { 2040, 1148 } },
                                           ScaleCase { "aboveTopClamped", 2.5, { 2720, 1530 } },
                                           ScaleCase { "belowBottomClamped", 0.5, { 952, 536 } },
                                           ScaleCase { "notANumberIsDesign", std::nan(""), { 1360, 765 } }),
                         [](const auto& info) { return std::string(info.param.name); });

struct FitCase
{
    const char* name;
    int width;
    WindowSize area, expected;
};

class FitWindowSize : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitWindowSize, FitsTheArea)
{
    const auto& c = GetParam();
    const WindowSize got = fitWindowSize(c.width, c.area);
    EXPECT_EQ(got, c.expected);
    // The fitted size keeps the design's aspect to within the rounding.
    EXPECT_NEAR(got.width / static_cast<double>(got.height), 1360.0 / 765.0, 0.003);
}

INSTANTIATE_TEST_SUITE_P(Table, FitWindowSize,
                         ::testing::Values(
                             // 2720 x 1530 does not fit; min(1.397, 1.307) gives 1778 x 1000.
                             FitCase { "twoHundredOnLaptop", 2720, { 1900, 1000 }, { 1778, 1000 } },
                             // A plug-in on a 1280 x 720 display: 1264 x 640 left after the frame.
                             FitCase { "designOnSmallDisplay", 1360, { 1264, 640 }, { 1138, 640 } },
                             FitCase { "fitsAsItIs", 1360, { 1920, 1080 }, { 1360, 765 } },
                             FitCase { "noDisplayNoFitting", 2720, { 0, 0 }, { 2720, 1530 } },
                             FitCase { "zeroHeightNoFitting", 2040, { 800, 0 }, { 2040, 1148 } },
                             // Even the smallest scale overflows: the smallest scale it is.
                             FitCase { "tinyScreenStaysAtSmallest", 1360, { 800, 480 }, { 952, 536 } },
                             FitCase { "widthBelowSmallestGrows", 500, { 1920, 1080 }, { 952, 536 } }),
                         [](const auto& info) { return std::string(info.param.name); });

// Settings files written by hand, as older versions and other instances leave them.
class StartScale : public ::testing::Test
{
protected:
    juce::TemporaryFile file { ".settings" };
    std::unique_ptr<juce::PropertiesFile> props;

    juce::PropertiesFile& settings()
    {
        juce::PropertiesFile::Options o;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        props = std::make_unique<juce::PropertiesFile>(file.getFile(), o);
        return *props;
    }
};

TEST_F(StartScale, NoSettingsOrNoKeysStartAtDesignSize)
{
    EXPECT_EQ(startScale(nullptr), 1.0);
    EXPECT_EQ(startScale(&settings()), 1.0);
}

TEST_F(StartScale, ZoomWinsOverTheOlderKeys)
{
    auto& s = settings();
    s.setValue("zoom", 1.25);
    s.setValue("scale", 2.0);
    s.setValue("designWidth", 1400);
    EXPECT_DOUBLE_EQ(startScale(&s), 1.25);
    // Out of range it is clamped where the size is made.
    s.setValue("zoom", 9.0);
    EXPECT_EQ(sizeForScale(startScale(&s)), (WindowSize { 2720, 1530 }));
}

struct LegacyCase
{
    const char* name;
    const char* scale;       // null: absent
    const char* designWidth; // null: absent
    WindowSize size;
};

class LegacyKeys : public StartScale, public ::testing::WithParamInterface<LegacyCase> {};

TEST_P(LegacyKeys, ReadAsZoom)
{
    auto& s = settings();
    const auto& c = GetParam();
    if (c.scale != nullptr)
        s.setValue("scale", c.scale);
    if (c.designWidth != nullptr)
        s.setValue("designWidth", c.designWidth);
    EXPECT_EQ(sizeForScale(startScale(&s)), c.size);
}

INSTANTIATE_TEST_SUITE_P(Table, LegacyKeys,
                         ::testing::Values(
                             // 960 / 1360 = 0.70588: a window of 960 x 540.
                             LegacyCase { "scaleOneOld960", "1.0", "960", { 960, 540 } },
                             LegacyCase { "designWidthAbsentIs960", "1.0", nullptr, { 960, 540 } },
                             LegacyCase { "scaleTwoAt1360Is2x", "2.0", "1360", { 2720, 1530 } },
                             LegacyCase { "wideDesignClampedTo1400", "0.8", "5000", { 1120, 630 } },
                             LegacyCase { "narrowDesignClampedTo960", "1.5", "100", { 1440, 810 } },
                             LegacyCase { "smallScaleClampedToThreeQuarters", "0.1", "1200", { 952, 536 } },
                             LegacyCase { "scaleTooBigClampedToTwo", "7", "1000", { 2000, 1125 } }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SizeSaveRule, DragSavesOnReleaseHostResizeAfterHalfASecond)
{
    // Nothing pending: nothing to save.
    EXPECT_FALSE(sizeSaveDue(false, false, true, 10.0));
    // A corner drag: never while held, at once on release.
    EXPECT_FALSE(sizeSaveDue(true, true, true, 10.0));
    EXPECT_TRUE(sizeSaveDue(true, false, true, 0.0));
    // A host resize: after it has settled for half a second.
    EXPECT_FALSE(sizeSaveDue(true, false, false, 0.49));
    EXPECT_TRUE(sizeSaveDue(true, false, false, 0.5));
}
} // namespace
} // namespace quorvel

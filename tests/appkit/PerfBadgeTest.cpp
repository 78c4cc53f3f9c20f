/*
 * Checks a small load badge and the panel it opens. The badge's latency and load fields are set
 * directly, and its text, colour and painted pixels are compared with what those values call for.
 * The panel reads the badge while it exists and must still paint after the badge is gone. Mouse
 * tests put the badge into a plain parent component, because the call-out that holds the panel is
 * looked for among that parent's children, and they run the message loop before looking.
 */
#include <gtest/gtest.h>

#include "appkit/Mouse.h"
#include "appkit/PerfBadge.h"
#include "appkit/Pixels.h"

namespace appkit = marlobendix::appkit;
using namespace quorvel::testing;

namespace
{
const juce::Colour grey(0xff70707au), amber(0xffe0b020u), red(0xffe06060u);

appkit::PerfBadge::Config productConfig()
{
    appkit::PerfBadge::Config c;
    c.title = "DSP load";
    // The text holds bytes above 127, which juce::String's plain char constructor does not take;
    // hence fromUTF8.
    c.tooltip = juce::String::fromUTF8("DSP latency & load \xE2\x80\x94 click for the per-stage breakdown");
    return c;
}

// Looks at direct children only and returns the first call-out, or null when there is none.
juce::CallOutBox* calloutIn(juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* box = dynamic_cast<juce::CallOutBox*>(child))
            return box;
    return nullptr;
}

// Cancelling only starts the dismissal; the call-out leaves its parent once the message loop has
// run.
void closeCallouts()
{
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    runMessages();
}
} // namespace

struct LoadCase
{
    const char* name;
    float load;
    juce::Colour colour;
    const char* text;
};

class BadgeLoad : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P(BadgeLoad, PaintsItsReadingRightAlignedInTheColourOfTheLoad)
{
    const auto& c = GetParam();
    appkit::PerfBadge badge(productConfig());
    // The 20 spare pixels make right alignment visible: left-aligned or centred text would fail
    // the ink checks below.
    badge.setSize(badge.preferredWidth() + 20, 18);
    badge.latencySamples = 256;
    badge.load = c.load;
    EXPECT_EQ(badge.text(), c.text);
    EXPECT_EQ(badge.loadColour(), c.colour);

    const auto image = paintComponent(badge);
    keepPicture(image, juce::String("badge-") + c.name);
    EXPECT_GT(pixelsLike(image, image.getBounds(), c.colour, 2), 10);
    // The other two colours must be absent, so a reading painted in mixed colours fails as well.
    for (auto other : { grey, amber, red })
        if (other != c.colour)
            EXPECT_EQ(pixelsLike(image, image.getBounds(), other, 10), 0);
    const auto ink = inkBounds(image);
    EXPECT_GE(ink.getRight(), badge.getWidth() - 3);
    EXPECT_GT(ink.getX(), 10) << "right-aligned, room left over on the left";
    EXPECT_NEAR(ink.getCentreY(), 9, 2);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, BadgeLoad,
                         ::testing::Values(LoadCase { "Grey", 49.9f, grey, "256 smp  49.9%" },
                                           LoadCase { "AmberFrom50", 50.0f, amber, "256 smp  50.0%" },
                                           LoadCase { "AmberTo79", 79.9f, amber, "256 smp  79.9%" },
                                           LoadCase { "RedFrom80", 80.0f, red, "256 smp  80.0%" }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PerfBadge, TheWidestReadingFitsItsPreferredWidth)
{
    appkit::PerfBadge badge(productConfig());
    badge.setSize(badge.preferredWidth(), 18);
    badge.latencySamples = 8888;
    badge.load = 100.0f;
    const auto ink = inkBounds(paintComponent(badge));
    EXPECT_GE(ink.getX(), 0);
    EXPECT_LE(ink.getWidth(), badge.getWidth());
    // The preferred width must also not be wasteful: fewer than 6 px may stay unused.
    EXPECT_GT(ink.getWidth(), badge.getWidth() - 6);
    EXPECT_EQ(badge.getTooltip(), productConfig().tooltip);
}

TEST(PerfBadgePanel, SizesAndLatencyTexts)
{
    appkit::PerfBadge badge(productConfig());
    EXPECT_EQ(appkit::PerfBadge::Panel(badge).getBounds(), juce::Rectangle<int>(0, 0, 236, 98));
    auto c = productConfig();
    c.stages = { { "CHAIN", juce::Colours::red }, { "OTHER", juce::Colours::green } };
    appkit::PerfBadge two(c);
    // Each stage adds a row of 20 px: 98 + 2 * 20 = 138.
    EXPECT_EQ(appkit::PerfBadge::Panel(two).getBounds(), juce::Rectangle<int>(0, 0, 236, 138));

    EXPECT_EQ(appkit::PerfBadge::Panel::latencyText(0, 0.0f), juce::String::fromUTF8("Latency 0 smp  \xC2\xB7  0.00 ms  (zero)"));
    EXPECT_EQ(appkit::PerfBadge::Panel::latencyText(256, 5.333f),
              juce::String::fromUTF8("Latency 256 smp  \xC2\xB7  5.33 ms  (PDC)"));
}

// Rows from the top: title 12-30, latency 30-46, gap, a stage row 20 high each,
// gap, total 22 high. Bars start 4 px after the 60 px name column and stop 8 px
// before the 44 px value column: x 78, 96 wide, 6 high.
TEST(PerfBadgePanel, RowsAndBarsFollowTheReadingAndFallToZeroWithoutTheBadge)
{
    auto c = productConfig();
    c.stages = { { "CHAIN", juce::Colour(0xffff2020u) }, { "OTHER", juce::Colour(0xff20ff20u) } };
    // Held by pointer so the badge can be destroyed while its panel lives on.
    auto badge = std::make_unique<appkit::PerfBadge>(c);
    badge->load = 25.0f;
    // 150 % lies beyond the scale, to show that a bar stops at its full 96 px.
    badge->stageLoads = { 50.0f, 150.0f };
    appkit::PerfBadge::Panel panel(*badge);
    const auto image = paintComponent(panel);
    keepPicture(image, "badge-panel");

    EXPECT_GT(inkIn(image, { 14, 12, 100, 18 }), 20) << "title";
    EXPECT_GT(inkIn(image, { 14, 30, 200, 16 }), 20) << "latency";
    EXPECT_EQ(inkIn(image, { 0, 46, 236, 6 }, 8), 0) << "gap";
    EXPECT_EQ(inkIn(image, { 0, 0, 236, 12 }, 8), 0) << "top margin";

    const juce::Colour redBar(0xffff2020u), greenBar(0xff20ff20u), totalBar(0xffd0d0d8u);
    // Half of 96 px is 48, so the bar ends at x 126. The filled box stops at 124 and the empty one
    // starts at 128, clear of the rounded or blended end.
    EXPECT_GT(pixelsLike(image, { 80, 59, 44, 6 }, redBar, 8), 150) << "stage 0 half full";
    EXPECT_EQ(pixelsLike(image, { 128, 59, 46, 6 }, redBar, 8), 0);
    EXPECT_GT(pixelsLike(image, { 80, 79, 92, 6 }, greenBar, 8), 450) << "stage 1 clamped full";
    // A quarter is 24 px, ending at x 102.
    EXPECT_GT(pixelsLike(image, { 80, 104, 20, 6 }, totalBar, 8), 80) << "total a quarter";
    EXPECT_EQ(pixelsLike(image, { 104, 104, 70, 6 }, totalBar, 8), 0);
    EXPECT_GT(inkIn(image, { 178, 96, 44, 22 }), 10) << "total value at the right";

    // From here the panel has no badge to read, and its bars must drop to zero.
    badge.reset();
    const auto orphan = paintComponent(panel);
    EXPECT_EQ(pixelsLike(orphan, { 78, 50, 96, 70 }, redBar, 8), 0);
    EXPECT_EQ(pixelsLike(orphan, { 78, 100, 96, 12 }, totalBar, 8), 0);
    EXPECT_GT(inkIn(orphan, { 14, 96, 60, 22 }), 10) << "the Total row stays";
}

TEST(PerfBadge, ActsOnReleaseInsideOnlyAndOnClickReplacesThePanel)
{
    juce::Component top;
    top.setBounds(0, 0, 500, 300);
    appkit::PerfBadge badge(productConfig());
    badge.setBounds(380, 10, 110, 18);
    top.addAndMakeVisible(badge);
    Mouse mouse(badge);

    // The badge is 110 x 18, so y 30 lies below it and x -2 left of it.
    mouse.down({ 50, 9 });
    mouse.up({ 50, 30 }, true);
    mouse.down({ 50, 9 });
    mouse.up({ -2, 9 }, true);
    runMessages();
    EXPECT_EQ(calloutIn(top), nullptr) << "a release outside does nothing";

    mouse.click({ 50, 9 });
    auto* box = calloutIn(top);
    ASSERT_NE(box, nullptr);
    // 236 is the panel's width, which shows that the call-out holds the panel; the child count is
    // tested first so that no missing child is used.
    EXPECT_EQ(box->getNumChildComponents() > 0 ? box->getChildComponent(0)->getWidth() : 0, 236);
    closeCallouts();
    EXPECT_EQ(calloutIn(top), nullptr);

    int clicks = 0;
    badge.onClick = [&] { ++clicks; };
    mouse.click({ 50, 9 });
    mouse.down({ 50, 9 });
    // Released below the badge, so the count stays at the one full click.
    mouse.up({ 50, 40 }, true);
    runMessages();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(calloutIn(top), nullptr) << "with onClick set no panel opens";
}

/*
 * Icon buttons are painted straight into images, and small squares of pixels are probed to see
 * where a glyph has ink, how strong it is and where the hover and press washes reach. The glyph
 * checks map design units to image pixels through one probe helper, so they hold at each tested
 * scale. The last test opens a callout and follows its parent, look, position and the ownership of
 * its content until it is dismissed.
 */
#include <gtest/gtest.h>

#include "appkit/IconButton.h"
#include "appkit/Mouse.h"
#include "appkit/Pixels.h"

namespace appkit = marlobendix::appkit;
using namespace quorvel::testing;

namespace
{
// The highlight and press flags go straight to paintButton, so each look can be painted without a
// mouse or a window.
juce::Image paintIcon(appkit::IconButton& b, float scale, bool highlighted = false, bool down = false)
{
    return paintImage(b.getWidth(), b.getHeight(), scale, [&](juce::Graphics& g) { b.paintButton(g, highlighted, down); });
}

// The rectangle is in image pixels, with right and bottom excluded. The maximum picks a fully
// covered pixel, so softened edges do not lower the result.
int maxAlpha(const juce::Image& image, juce::Rectangle<int> r)
{
    int a = 0;
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            a = std::max(a, (int) image.getPixelAt(x, y).getAlpha());
    return a;
}

// A 3 x 3 px probe around a design-square point of a 40 x 40 button, whose
// glyph square is (8, 8)-(32, 32), one pixel per design unit.
juce::Rectangle<int> probe(float dx, float dy, float scale)
{
    // At scale 1 the design point 8.5 falls on pixel floor(16.5) = 16 and the probe covers 15 to
    // 17. At scale 2 it falls on 33 and the probe is five pixels wide, 31 to 35.
    const int cx = (int) std::floor((8.0f + dx) * scale), cy = (int) std::floor((8.0f + dy) * scale);
    const int r = (int) scale;
    return { cx - r, cy - r, 2 * r + 1, 2 * r + 1 };
}
} // namespace

class IconGlyphs : public ::testing::TestWithParam<float>
{
};

// Enter marks have their vertices on the square's corners, leave marks 4.5
// inside them; the middle of the square stays clear.
TEST_P(IconGlyphs, CornerMarksSitWhereTheirGlyphPutsThem)
{
    const float scale = GetParam();
    appkit::IconButton enter(appkit::IconButton::enterFullScreen), leave(appkit::IconButton::leaveFullScreen);
    enter.setSize(40, 40);
    leave.setSize(40, 40);
    const auto e = paintIcon(enter, scale), l = paintIcon(leave, scale);
    const auto tag = juce::String(juce::roundToInt(scale * 100));
    keepPicture(e, "icon-enter-" + tag);
    keepPicture(l, "icon-leave-" + tag);

    // The enter glyph's four vertices. The leave glyph must have no ink there, which tells the two
    // apart.
    for (auto [x, y] : { std::pair { 4.0f, 4.0f }, { 20.0f, 4.0f }, { 4.0f, 20.0f }, { 20.0f, 20.0f } })
    {
        EXPECT_GT(inkIn(e, probe(x, y, scale)), 0) << "enter vertex " << x << "," << y;
        EXPECT_EQ(inkIn(l, probe(x, y, scale)), 0) << "leave, outer corner " << x << "," << y;
    }
    // The same corners moved 4.5 inwards: 4 + 4.5 = 8.5 and 20 - 4.5 = 15.5.
    for (auto [x, y] : { std::pair { 8.5f, 8.5f }, { 15.5f, 8.5f }, { 8.5f, 15.5f }, { 15.5f, 15.5f } })
    {
        EXPECT_GT(inkIn(l, probe(x, y, scale)), 0) << "leave vertex " << x << "," << y;
        EXPECT_EQ(inkIn(e, probe(x, y, scale)), 0) << "enter, inner point " << x << "," << y;
    }
    EXPECT_EQ(inkIn(e, probe(12, 12, scale)), 0);
    EXPECT_EQ(inkIn(l, probe(12, 12, scale)), 0);
    // Strokes 2 units wide end in round caps: the ink spans 4 - 1 to 20 + 1.
    const auto ink = inkBounds(e, 8);
    // The glyph square starts at 8, so the ink runs from 11 to 29 at scale 1 and from 22 to 58 at
    // scale 2, give or take a pixel.
    EXPECT_NEAR(ink.getX(), (8 + 3) * scale, 1.0f);
    EXPECT_NEAR(ink.getRight(), (8 + 21) * scale, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Scale, IconGlyphs, ::testing::Values(1.0f, 2.0f),
                         [](const auto& info) { return "At" + std::to_string((int) (info.param * 100)); });

TEST(IconButton, GlyphAlphaFollowsStateAndAWideButtonKeepsItSquareAndCentred)
{
    appkit::IconButton b(appkit::IconButton::enterFullScreen);
    b.setSize(40, 40);
    const auto corner = probe(4, 4, 1.0f);
    // 0.82 x 255 is 209 and 0.35 x 255 is 89, rounded to whole alpha steps.
    EXPECT_EQ(maxAlpha(paintIcon(b, 1.0f), corner), 209);         // 0.82
    EXPECT_EQ(maxAlpha(paintIcon(b, 1.0f, true), corner), 255);   // highlighted
    b.setEnabled(false);
    const auto disabled = paintIcon(b, 1.0f);
    EXPECT_EQ(maxAlpha(disabled, corner), 89);                    // 0.35
    EXPECT_EQ(maxAlpha(disabled, { 18, 18, 4, 4 }), 0) << "no wash when idle";
    b.setEnabled(true);

    // Highlight and press washes: white at 0x1e and 0x14 inside a 1 px inset.
    EXPECT_EQ(paintIcon(b, 1.0f, true).getPixelAt(20, 20).getAlpha(), 0x1e);
    EXPECT_EQ(paintIcon(b, 1.0f, false, true).getPixelAt(20, 20).getAlpha(), 0x14);
    EXPECT_EQ(paintIcon(b, 1.0f, true).getPixelAt(0, 20).getAlpha(), 0);

    appkit::IconButton wide(appkit::IconButton::leaveFullScreen);
    // Twice as wide as high: the glyph must take its size from the shorter side and not be
    // stretched.
    wide.setSize(80, 40);
    const auto image = paintIcon(wide, 1.0f);
    keepPicture(image, "icon-wide");
    const auto ink = inkBounds(image, 8);
    EXPECT_NEAR(ink.getCentreX(), 40, 1);
    EXPECT_NEAR(ink.getCentreY(), 20, 1);
    EXPECT_NEAR(ink.getWidth(), ink.getHeight(), 1);
}

TEST(Callout, OpensInsideTheAnchorsTopLevelComponentPointingAtIt)
{
    juce::Component top, holder, anchor;
    top.setBounds(0, 0, 400, 300);
    holder.setBounds(50, 40, 300, 200);
    anchor.setBounds(100, 20, 40, 20);
    top.addAndMakeVisible(holder);
    holder.addAndMakeVisible(anchor);
    juce::LookAndFeel_V4 look;
    anchor.setLookAndFeel(&look);

    auto content = std::make_unique<juce::Component>();
    content->setSize(120, 60);
    // Taken before the move below, which leaves the unique_ptr empty; it turns null once the
    // content is deleted.
    juce::Component::SafePointer<juce::Component> shown(content.get());
    auto& box = appkit::showCallout(anchor, std::move(content));
    // The box is added to the outermost component, not to the anchor's direct parent, yet it takes
    // the anchor's look.
    EXPECT_EQ(box.getParentComponent(), &top);
    EXPECT_EQ(&box.getLookAndFeel(), &look);
    EXPECT_TRUE(box.isParentOf(shown.getComponent()));
    // Below the anchor at (150, 60)-(190, 80), its arrow towards it.
    EXPECT_GE(box.getY(), 70);
    EXPECT_NEAR(box.getBounds().getCentreX(), 170, 40);

    box.dismiss();
    // The box is deleted by a later message, so the queue must run before the content is checked.
    // The reference to the box must not be used after this.
    runMessages();
    EXPECT_EQ(shown.getComponent(), nullptr) << "the box owned its content";
    // The look was declared after the anchor and is destroyed first, so the anchor has to let go
    // of it here.
    anchor.setLookAndFeel(nullptr);
}

/*
 * Exercises the editor's clickable controls in two ways: by sending them mouse events and counting
 * what follows, and by painting them to images and testing chosen spots for colour or ink. The
 * click tests build each control afresh, size it and drive it through a Mouse. The pixel tests
 * paint one picture per state before checking any of them, and run at scales 1 and 2. Probe
 * positions are worked out in unscaled component units and turned into image pixels by the helpers
 * at the top, so one set of numbers serves both scales.
 */
#include <gtest/gtest.h>

#include "appkit/Mouse.h"
#include "appkit/PerfBadge.h"
#include "appkit/Pixels.h"
#include "appkit/chrome/ChromeText.h"
#include "appkit/chrome/Theme.h"
#include "editor/HostLog.h"
#include "editor/Switches.h"
#include "plugin/QuorvelProcessor.h"

#include <cmath>
#include <memory>

namespace theme = marlobendix::appkit::theme;
using quorvel::QuorvelProcessor;
using quorvel::params::Handle;
using namespace quorvel::ui;
using namespace quorvel::testing;

namespace
{
// Degrees run clockwise from straight up, hence sin for x and minus cos for y. Scaling comes
// before the truncation to whole pixels: c = (15, 15), 0 degrees, d = 5.1 and scale 2 give (30,
// 19.8), so pixel (30, 19).
juce::Point<int> polarPx(juce::Point<float> c, float degrees, float d, float scale)
{
    const float a = juce::degreesToRadians(degrees);
    return juce::Point<float>((c.x + std::sin(a) * d) * scale, (c.y - std::cos(a) * d) * scale).toInt();
}

// The square is centred on p with side 2r + 1: r = 0 is the single pixel p, r = 2 a 5 by 5 block.
juce::Rectangle<int> around(juce::Point<int> p, int r)
{
    return { p.x - r, p.y - r, 2 * r + 1, 2 * r + 1 };
}

// Rounds outwards, so a strip thinner than a pixel still covers a whole row: a height of 0.5 at y
// = 0 becomes one row at either scale. Regions meant to be empty need room for this growth.
juce::Rectangle<int> px(juce::Rectangle<float> r, float scale)
{
    return (r * scale).getSmallestIntegerContainer();
}

// The percentage keeps the pictures of the two scales apart, for example "gear-200" for scale 2.
juce::String tagOf(const char* name, float scale)
{
    return juce::String(name) + "-" + juce::String(juce::roundToInt(scale * 100));
}
} // namespace

// ---- clicks ------------------------------------------------------------------

struct ClickCase
{
    const char* name;
    // Hides the concrete control type behind ClickTarget, so one parameterised test can run over
    // unrelated classes. The argument becomes the control's action and may be an empty function.
    std::function<std::unique_ptr<ClickTarget>(std::function<void()>)> make;
};

template <typename T>
ClickCase clickCase(const char* name)
{
    return { name, [](std::function<void()> f) {
                auto t = std::make_unique<T>();
                t->onClick = std::move(f);
                return std::unique_ptr<ClickTarget>(std::move(t));
            } };
}

class SwitchClicks : public ::testing::TestWithParam<ClickCase>
{
};

// The target is 64 by 26, so x = 64 is the first column outside it and (0, 0) the first pixel
// inside.
TEST_P(SwitchClicks, ActOnceOnAReleaseInsideAndNeverOnAPressOrAReleaseOutside)
{
    int clicks = 0;
    auto target = GetParam().make([&] { ++clicks; });
    target->setSize(64, 26);
    Mouse mouse(*target);

    mouse.down({ 10, 10 });
    EXPECT_EQ(clicks, 0) << "a press alone does nothing";
    mouse.exit({ 70, 10 });
    mouse.up({ 70, 10 }, true);
    EXPECT_EQ(clicks, 0) << "released outside";
    mouse.down({ 10, 10 });
    // No exit is sent before this release, so the position alone has to rule the click out.
    mouse.up({ 64, 10 }, true);
    EXPECT_EQ(clicks, 0) << "the right edge is outside";

    // Leaving during a press ends the hover but not the press; coming back and releasing inside
    // still counts.
    mouse.down({ 10, 10 });
    mouse.exit({ 10, 40 });
    EXPECT_FALSE(target->isHovered());
    mouse.enter({ 20, 12 });
    EXPECT_TRUE(target->isHovered());
    mouse.up({ 20, 12 }, true);
    EXPECT_EQ(clicks, 1) << "left, came back, released inside";
    mouse.click({ 0, 0 });
    EXPECT_EQ(clicks, 2);

    // An empty std::function throws when it is called, so a target has to check its action before
    // running it.
    auto silent = GetParam().make({});
    silent->setSize(64, 26);
    Mouse(*silent).click({ 10, 10 }); // no action set: nothing happens
}

// GoogleTest builds test names from these strings, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Targets, SwitchClicks,
                         ::testing::Values(clickCase<GearButton>("Gear"), clickCase<PowerButton>("Power"),
                                           clickCase<ProStrip>("ProStrip"), clickCase<ProSwitch>("ProSwitch"),
                                           clickCase<InputButton>("InputButton")),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LatchButton, EachClickTogglesItsParameterInOneGesture)
{
    QuorvelProcessor processor;
    auto* freeze = processor.tree.getParameter("freeze");
    // Counted from construction and not reset, so the 2 expected below covers the host's write and
    // the refresh as well as the click.
    int calls = 0;
    LatchButton latch(Handle(processor.tree, "freeze", [&](bool, const juce::String&) { ++calls; }), "FREEZE");
    latch.setSize(120, 138);
    Mouse mouse(latch);

    // 0.3 reads as off, and the click then writes a full 1.0 rather than the complement 0.7. The
    // second half does the same from the other side: 0.7 reads as on and goes to 0.0.
    freeze->setValueNotifyingHost(0.3f); // a fraction a host may leave
    latch.refresh();
    EXPECT_FALSE(latch.isLit());
    // Created after the host's own write, so that the log holds just what the click sends. The
    // later clear() calls do the same job.
    HostLog log(processor);
    mouse.click({ 60, 70 });
    EXPECT_FLOAT_EQ(freeze->getValue(), 1.0f);
    EXPECT_TRUE(latch.isLit());
    EXPECT_EQ(log.gestures(), "bve");
    EXPECT_EQ(calls, 2);

    freeze->setValueNotifyingHost(0.7f);
    latch.refresh();
    log.clear();
    mouse.click({ 60, 70 });
    EXPECT_FLOAT_EQ(freeze->getValue(), 0.0f);
    EXPECT_FALSE(latch.isLit());
    EXPECT_EQ(log.gestures(), "bve");

    log.clear();
    mouse.down({ 60, 70 });
    mouse.up({ 130, 70 }, true);
    EXPECT_EQ(log.events, "") << "released outside";
    EXPECT_FLOAT_EQ(freeze->getValue(), 0.0f);

    // The tree has no parameter of this name. The latch must stay unlit and silent through refresh
    // and click instead of failing.
    LatchButton lost(Handle(processor.tree, "nothing"), "FREEZE");
    lost.setSize(120, 138);
    lost.refresh();
    Mouse(lost).click({ 60, 70 });
    EXPECT_FALSE(lost.isLit());
    EXPECT_EQ(log.events, "");
}

TEST(LoadRun, LaysOutTheInputButtonBadgeAndPowerButton)
{
    // The badge and the power button are declared before the run that refers to them, so they
    // outlive it.
    marlobendix::appkit::PerfBadge badge({});
    PowerButton power;
    LoadRun run(badge, power);
    EXPECT_EQ(badge.getParentComponent(), &run);
    EXPECT_EQ(power.getParentComponent(), &run);
    run.setSize(400, 24);
    run.resized();
    const int bw = badge.preferredWidth();
    EXPECT_EQ(badge.getBounds(), juce::Rectangle<int>(0, 0, bw, 24));
    EXPECT_EQ(power.getBounds(), juce::Rectangle<int>(bw + 10, 0, 26, 24));

    InputButton input;
    // With its default text the button is as wide as "IN 88" plus 14; a longer text widens it.
    EXPECT_EQ(inputButtonWidth(input), (int) std::ceil(marlobendix::appkit::textWidth(juce::Font(11.0f, juce::Font::bold), "IN 88")) + 14);
    input.text = "IN 1+2 AND MORE";
    const int iw = inputButtonWidth(input);
    EXPECT_GT(iw, inputButtonWidth(InputButton()));
    run.input = &input;
    run.addAndMakeVisible(input);
    // The run's size has not changed since the last layout, so the new child is placed by calling
    // resized() directly. With iw = 60 and bw = 50 the badge starts at 60 + 18 = 78 and the power
    // button at 78 + 50 + 10 = 138.
    run.resized();
    EXPECT_EQ(input.getBounds(), juce::Rectangle<int>(0, 0, iw, 24));
    EXPECT_EQ(badge.getX(), iw + 18);
    EXPECT_EQ(power.getX(), iw + 18 + bw + 10);
}

// ---- pixels ------------------------------------------------------------------

class SwitchPixels : public ::testing::TestWithParam<float>
{
};

// Lit: the halo spreads beyond the disc, the disc is the accent and the label
// the light accent. Unlit: a raised disc with nothing around it.
TEST_P(SwitchPixels, Latch)
{
    const float scale = GetParam();
    QuorvelProcessor processor;
    LatchButton latch(Handle(processor.tree, "freeze"), "FREEZE");
    latch.setSize(120, 138);
    latch.refresh();
    const auto unlit = paintComponent(latch, scale);
    processor.tree.getParameter("freeze")->setValueNotifyingHost(1.0f);
    latch.refresh();
    const auto lit = paintComponent(latch, scale);
    keepPicture(unlit, tagOf("latch-unlit", scale));
    keepPicture(lit, tagOf("latch-lit", scale));

    // The disc area starts below the 22 units kept for the label, so the centre is at y = 22 + 56
    // = 78. The probes sit 33.6 and 50.4 units from it, on either side of the disc's edge.
    const float D = std::min(134.0f - 22.0f, 116.0f); // 112
    const juce::Point<float> c(60.0f, 22.0f + D / 2.0f);
    const int probe = (int) std::ceil(2 * scale);
    const auto discPoint = polarPx(c, 30.0f, 0.3f * D, scale); // inside the disc, off the star's arms
    const auto haloPoint = polarPx(c, 30.0f, 0.45f * D, scale); // outside the disc, inside the halo
    EXPECT_GT(pixelsLike(lit, around(discPoint, probe), theme::accent, 6), 0);
    EXPECT_GT(pixelsLike(unlit, around(discPoint, probe), theme::raised, 4), 0);
    EXPECT_GT(inkIn(lit, around(haloPoint, probe), 8), 0) << "halo";
    EXPECT_EQ(inkIn(unlit, around(haloPoint, probe), 2), 0);
    EXPECT_GT(pixelsLike(lit, around(c.toInt() * scale, probe), theme::text, 40), 0) << "star";
    EXPECT_GT(pixelsLike(lit, px({ 0, 0, 120, 20 }, scale), theme::accentLight, 30), 5) << "lit label";
    EXPECT_EQ(pixelsLike(unlit, px({ 0, 0, 120, 20 }, scale), theme::accentLight, 30), 0);
    // Shows that the unlit label is drawn at all; without this, the zero count above would also
    // pass for a missing label.
    EXPECT_GT(inkIn(unlit, px({ 0, 0, 120, 20 }, scale)), 10) << "label";
}

// Eight teeth at radius R in the even sectors, notches in the odd ones, a hole.
TEST_P(SwitchPixels, GearAndPower)
{
    const float scale = GetParam();
    GearButton gear;
    gear.setSize(30, 30);
    const auto g = paintComponent(gear, scale);
    keepPicture(g, tagOf("gear", scale));
    const juce::Point<float> c(15.0f, 15.0f);
    // R is 10.2 in a 30 unit button.
    const float R = 30.0f * 0.34f;
    for (int i = 0; i < 16; ++i)
    {
        // Each sector is 22.5 degrees wide and is probed at its middle: 11.25 for tooth 0, 33.75
        // for notch 1. At 0.86 R a sector is only about 3.4 units across, so a single pixel is
        // read to keep clear of its neighbours.
        const auto at = around(polarPx(c, (float) i * 22.5f + 11.25f, 0.86f * R, scale), 0);
        if (i % 2 == 0)
            EXPECT_GT(inkIn(g, at, 100), 0) << "tooth " << i;
        else
            EXPECT_EQ(inkIn(g, at, 100), 0) << "notch " << i;
    }
    EXPECT_EQ(inkIn(g, around((c * scale).toInt(), 0), 24), 0) << "the hole";
    EXPECT_GT(inkIn(g, around(polarPx(c, 0.0f, 0.5f * R, scale), 0), 100), 0) << "the ring";

    PowerButton power;
    power.setSize(26, 26);
    const auto off = paintComponent(power, scale);
    power.lit = true;
    const auto on = paintComponent(power, scale);
    keepPicture(off, tagOf("power-off", scale));
    keepPicture(on, tagOf("power-on", scale));
    const juce::Point<float> pc(13.0f, 13.0f);
    // The radius is 7.8, so the line is probed about 5.1 units above the centre and the halo about
    // 11.3 units out.
    const float pr = 26.0f * 0.3f;
    const int probe = (int) std::ceil(scale);
    EXPECT_GT(pixelsLike(on, around(polarPx(pc, 180.0f, pr, scale), probe), theme::orange, 30), 0) << "arc";
    EXPECT_GT(pixelsLike(on, around(polarPx(pc, 0.0f, 0.65f * pr, scale), probe), theme::orange, 30), 0) << "line";
    // Read from the unlit picture, where no halo can add ink to the gap.
    EXPECT_EQ(inkIn(off, around(polarPx(pc, 25.0f, pr, scale), 0), 60), 0) << "open at the top";
    EXPECT_GT(inkIn(on, around(polarPx(pc, 45.0f, 1.45f * pr, scale), 0), 20), 0) << "halo";
    EXPECT_EQ(inkIn(off, around(polarPx(pc, 45.0f, 1.45f * pr, scale), 0), 2), 0);
    EXPECT_GT(pixelsLike(off, around(polarPx(pc, 180.0f, pr, scale), probe), theme::textDim.withAlpha(1.0f), 60), 0);
}

// The block is centred; the lamp glows when pro is on; the chevron points down
// while the panel is shut and up while it is open.
TEST_P(SwitchPixels, ProStrip)
{
    const float scale = GetParam();
    ProStrip strip;
    strip.setSize(600, 22);
    const int label = ProStrip::labelWidth();
    // The block is the label plus 33 units, centred on x = 300. With a label of 60, A is 93, left
    // is 300 - 46 = 254, the lamp's centre is at 325 and the chevron's at 342.5.
    const int A = label + 33, left = 300 - A / 2;
    const float middle = 10.5f;
    const auto shut = paintComponent(strip, scale);
    // Both flags change together, so the same two pictures serve the lamp checks and the chevron
    // checks.
    strip.pro = true;
    strip.open = true;
    const auto open = paintComponent(strip, scale);
    keepPicture(shut, tagOf("prostrip-shut", scale));
    keepPicture(open, tagOf("prostrip-open", scale));

    EXPECT_GT(label, 50);
    EXPECT_GT(pixelsLike(shut, px({ (float) left, 0, (float) label, 22 }, scale), theme::accent, 30), 20) << "label";
    EXPECT_GT(inkIn(shut, px({ 10, middle - 0.5f, 20, 1 }, scale), 20), 0) << "left hairline";
    EXPECT_GT(inkIn(shut, px({ 570, middle - 0.5f, 20, 1 }, scale), 20), 0) << "right hairline";
    EXPECT_EQ(inkIn(shut, px({ 10, 0, 20, 8 }, scale), 2), 0) << "nothing above the hairline";
    EXPECT_EQ(inkIn(shut, px({ (float) left - 12, 0, 10, 22 }, scale), 2), 0) << "the gap before the block";

    const juce::Point<float> lamp((float) (left + label + 11), 11.0f);
    EXPECT_GT(pixelsLike(open, around((lamp * scale).toInt(), (int) scale), theme::orange.brighter(0.5f), 90), 0) << "lamp lit";
    EXPECT_GT(pixelsLike(shut, around((lamp * scale).toInt(), (int) scale), juce::Colour(0xff4a4a56u), 6), 0) << "lamp off";
    EXPECT_GT(inkIn(open, around((lamp.translated(8.0f, 0.0f) * scale).toInt(), 0), 8), 0) << "halo";

    const float cx = (float) (left + A) - 4.5f;
    // The two regions stay apart after rounding: at scale 1, 11.7 to 12.9 covers rows 11 and 12,
    // while 8.1 to 9.3 covers rows 8 and 9.
    const auto below = px({ cx - 1, middle + 1.2f, 2, 1.2f }, scale), above = px({ cx - 1, middle - 2.4f, 2, 1.2f }, scale);
    EXPECT_GT(inkIn(shut, below, 60), 0) << "shut: apex below";
    EXPECT_GT(inkIn(open, above, 60), 0) << "open: apex above";
    const auto shutTips = px({ cx - 4.2f, middle + 1.8f, 1, 1 }, scale);
    EXPECT_EQ(inkIn(shut, shutTips, 60), 0) << "shut: narrow at the bottom";

    ProStrip narrow;
    // The block is over 83 units wide, since the label is over 50, so it cannot fit in 60 and
    // leaves no room for hairlines. Ink at the left edge is then accepted only where the label's
    // accent colour is there too.
    narrow.setSize(60, 22);
    const auto n = paintComponent(narrow, scale);
    EXPECT_FALSE(inkBounds(n).isEmpty());
    EXPECT_EQ(inkIn(n, px({ 0, middle - 0.5f, 2, 1 }, scale), 30) > 0,
              pixelsLike(n, px({ 0, 0, 2, 22 }, scale), theme::accent, 40) > 0)
        << "no hairline of its own";
}

// On: orange, the thumb at the right, "ON" on the left. Off: violet, the thumb
// at the left, "OFF" on the right.
TEST_P(SwitchPixels, ProSwitch)
{
    const float scale = GetParam();
    ProSwitch pill;
    pill.setSize(64, 26);
    const auto off = paintComponent(pill, scale);
    pill.on = true;
    const auto on = paintComponent(pill, scale);
    keepPicture(off, tagOf("proswitch-off", scale));
    keepPicture(on, tagOf("proswitch-on", scale));

    // The pill is inset by 1.5 on each side, leaving 61 by 23. The thumb centres come out at x =
    // 51 and x = 13, so the thumb covers 39.5 to 62.5 when on and 1.5 to 24.5 when off, clear of
    // the text regions below.
    const float innerH = 23.0f, radius = innerH / 2.0f;
    const juce::Point<float> rightThumb(1.5f + 61.0f - radius, 13.0f), leftThumb(1.5f + radius, 13.0f);
    const int probe = (int) std::ceil(2 * scale);
    EXPECT_GT(pixelsLike(on, around((rightThumb * scale).toInt(), probe), theme::orange, 10), 0);
    EXPECT_EQ(pixelsLike(on, around((leftThumb * scale).toInt(), probe), theme::orange, 10), 0);
    EXPECT_GT(pixelsLike(off, around((leftThumb * scale).toInt(), probe), theme::accent, 10), 0);
    EXPECT_EQ(pixelsLike(off, around((rightThumb * scale).toInt(), probe), theme::accent, 10), 0);
    // Text in the part the thumb leaves free.
    EXPECT_GT(pixelsLike(on, px({ 4, 6, 30, 14 }, scale), theme::text, 30), 5) << "ON";
    EXPECT_GT(pixelsLike(off, px({ 26, 6, 34, 14 }, scale), theme::accent.brighter(0.35f), 30), 5) << "OFF";
    // The pill itself starts at y = 1.5, so the top pixel row can only be inked by the halo.
    EXPECT_EQ(inkIn(off, px({ 0, 0, 64, 0.5f }, scale), 60), 0) << "no halo when off";
    EXPECT_GT(inkIn(on, px({ 20, 0, 20, 0.5f }, scale), 10), 0) << "halo when on";
}

TEST_P(SwitchPixels, InputButton)
{
    const float scale = GetParam();
    InputButton input;
    input.text = "IN 1+2";
    input.normalColour = theme::textDim;
    input.hoveredColour = theme::text;
    // Measured after the text is set, because the width depends on it.
    const int w = inputButtonWidth(input);
    input.setSize(w, 24);
    const auto image = paintComponent(input, scale);
    keepPicture(image, tagOf("input-button", scale));

    // The triangle is centred 5 units from the right edge, in the last 10 units, which the text
    // leaves free.
    const float c = (float) w - 5.0f;
    EXPECT_GT(inkIn(image, px({ 0, 4, (float) w - 10, 16 }, scale)), 10) << "text";
    EXPECT_GT(inkIn(image, px({ c - 3, 10.5f, 6, 1 }, scale), 60), 0) << "triangle base";
    EXPECT_GT(inkIn(image, px({ c - 0.5f, 13.5f, 1, 1 }, scale), 20), 0) << "triangle tip";
    EXPECT_EQ(inkIn(image, px({ c - 4, 14.5f, 8, 2 }, scale), 20), 0) << "below the tip";
    EXPECT_EQ(inkIn(image, px({ (float) w - 10, 0, 10, 9 }, scale), 20), 0) << "above the triangle";
}

// The scale becomes a whole percentage, "At100" or "At200", because a test name may not contain a
// decimal point.
INSTANTIATE_TEST_SUITE_P(Scale, SwitchPixels, ::testing::Values(1.0f, 2.0f),
                         [](const auto& info) { return "At" + std::to_string((int) (info.param * 100)); });

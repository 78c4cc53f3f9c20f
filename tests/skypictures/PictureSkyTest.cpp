// The composed picture sky: what a window shows for different looks, with a
// craft crossing, and for damaged picture sets. Every picture checked here is
// also written to the build tree to be looked at.
#include "sky/juce/SkyPictures.h"

#include <gtest/gtest.h>

#include <cmath>

using quorvel::sky::Look;
using quorvel::sky::SkyPictures;

namespace
{
constexpr int viewW = 1360, viewH = 765;

struct Shown
{
    explicit Shown(std::shared_ptr<const SkyPictures::Baked> set = nullptr)
        : sky(set ? std::make_unique<SkyPictures>(std::move(set)) : std::make_unique<SkyPictures>())
    {
        sky->setSize(viewW, viewH);
        sky->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        sky->setVisible(true);
    }
    ~Shown() { sky->removeFromDesktop(); }

    // Two ticks: the first starts the sky at its look, the second composes
    // again a moment later. The sky moves by the time between its ticks, up
    // to a tenth of a second: waiting longer than that makes every frame
    // move by the same step, however loaded the machine.
    juce::Image frame(const Look& look, const char* file)
    {
        sky->look = look;
        sky->timerCallback();
        const double ticked = juce::Time::getMillisecondCounterHiRes();
        while (juce::Time::getMillisecondCounterHiRes() < ticked + 105.0)
            juce::Thread::sleep(5);
        sky->timerCallback();
        juce::Image img(juce::Image::RGB, viewW, viewH, true, juce::SoftwareImageType());
        {
            juce::Graphics g(img);
            sky->paintEntireComponent(g, true);
        }
        if (file != nullptr)
        {
            const juce::File out = juce::File(QUORVEL_TEST_OUTPUT_DIR).getChildFile(file);
            out.deleteFile();
            juce::FileOutputStream stream(out);
            juce::PNGImageFormat().writeImageToStream(img, stream);
        }
        return img;
    }

    std::unique_ptr<SkyPictures> sky;
};

struct Mean
{
    double r = 0, g = 0, b = 0;
    double light() const { return (r + g + b) / 3.0; }
};

// Mean colour of a band of rows, y as screen units from the bottom.
Mean meanOf(const juce::Image& img, float yLow, float yHigh, float xFrom = 0.0f, float xTo = 1.0f)
{
    Mean m;
    int n = 0;
    const int r0 = static_cast<int>((1.0f - yHigh) * img.getHeight()), r1 = static_cast<int>((1.0f - yLow) * img.getHeight());
    const int c0 = static_cast<int>(xFrom * img.getWidth()), c1 = static_cast<int>(xTo * img.getWidth());
    for (int y = r0; y < r1; y += 2)
        for (int x = c0; x < c1; x += 2)
        {
            const juce::Colour c = img.getPixelAt(x, y);
            m.r += c.getRed();
            m.g += c.getGreen();
            m.b += c.getBlue();
            ++n;
        }
    m.r /= n;
    m.g /= n;
    m.b /= n;
    return m;
}

// The share of pixels in a band of rows where the lilac of a cloud shows
// rather than the orange of the dusk.
double lilacShare(const juce::Image& img, float yLow, float yHigh)
{
    int n = 0, lilac = 0;
    const int r0 = static_cast<int>((1.0f - yHigh) * img.getHeight()), r1 = static_cast<int>((1.0f - yLow) * img.getHeight());
    for (int y = r0; y < r1; y += 2)
        for (int x = 0; x < img.getWidth(); x += 2)
        {
            const juce::Colour c = img.getPixelAt(x, y);
            lilac += c.getBlue() > c.getRed() + 4 ? 1 : 0;
            ++n;
        }
    return static_cast<double>(lilac) / n;
}

Look lookWith(float amount, float tone)
{
    Look l;
    l.amount = amount;
    l.tone = tone;
    return l;
}

std::shared_ptr<const SkyPictures::Baked> setWithLayout(const std::string& from, const std::string& to)
{
    const auto bytes = quorvel::sky::readPictureAsset("layout.txt");
    std::string text(bytes.begin(), bytes.end());
    const auto at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return std::make_shared<const SkyPictures::Baked>(quorvel::sky::loadBaked([text](const std::string& name) {
        if (name == "layout.txt")
            return std::vector<std::uint8_t>(text.begin(), text.end());
        return quorvel::sky::readPictureAsset(name);
    }));
}
} // namespace

TEST(PictureSky, AmountRaisesTheTowers)
{
    // Each sky starts at its look: a running one would ease toward a new one.
    Shown a, b;
    ASSERT_TRUE(a.sky->ready());
    const juce::Image low = a.frame(lookWith(0.0f, 0.687f), "sky_amount_low.png");
    const juce::Image high = b.frame(lookWith(1.0f, 0.687f), "sky_amount_high.png");
    EXPECT_EQ(b.sky->frames, 2);
    // Between a third and two thirds of the way up the towers stand only at a
    // high amount: lilac clouds where the orange dusk showed.
    const double lowCover = lilacShare(low, 0.3f, 0.5f), highCover = lilacShare(high, 0.3f, 0.5f);
    EXPECT_GT(highCover, lowCover + 0.15) << lowCover << " " << highCover;
    // Low down the bank covers the view either way.
    EXPECT_NEAR(meanOf(low, 0.0f, 0.08f).light(), meanOf(high, 0.0f, 0.08f).light(), 25.0);
    // The top of the view is the night sky in both.
    EXPECT_LT(meanOf(high, 0.9f, 1.0f).light(), 60.0);
}

TEST(PictureSky, ABrightToneWhitensAndWarmsTheClouds)
{
    // A dark tone leaves the clouds a cold lilac; a bright one turns them a
    // lighter, warmer white.
    Shown a, b;
    const juce::Image dark = a.frame(lookWith(0.6f, 0.0f), "sky_tone_dark.png");
    const juce::Image bright = b.frame(lookWith(0.6f, 1.0f), "sky_tone_bright.png");
    const Mean cold = meanOf(dark, 0.0f, 0.2f), warm = meanOf(bright, 0.0f, 0.2f);
    EXPECT_GT(warm.light(), cold.light() + 20.0) << cold.light() << " " << warm.light();
    EXPECT_GT(warm.r / warm.b, cold.r / cold.b + 0.08);
}

TEST(PictureSky, PreDelayClearsTheSkyAroundThePlanet)
{
    // High towers cover the planet; a full pre-delay clears them (and the
    // veils) off it, so it shows as it does with no clouds near it at all.
    Look covered = lookWith(1.0f, 0.687f);
    Look cleared = covered;
    cleared.predelay = 200.0f;
    Look bare = lookWith(0.0f, 0.687f);
    bare.predelay = 200.0f;
    Shown a, b, c;
    const juce::Image ia = a.frame(covered, nullptr);
    const juce::Image ib = b.frame(cleared, "sky_predelay.png");
    const juce::Image ic = c.frame(bare, nullptr);
    auto planetDiff = [](const juce::Image& x, const juce::Image& y) {
        // Within a planet's radius of its centre (0.63 across, 0.43 up).
        double sum = 0;
        int n = 0;
        const int cx = juce::roundToInt(0.63 * viewW), cy = juce::roundToInt(0.57 * viewH), r = juce::roundToInt(0.14 * viewH);
        for (int yy = cy - r; yy <= cy + r; yy += 3)
            for (int xx = cx - r; xx <= cx + r; xx += 3)
                if ((xx - cx) * (xx - cx) + (yy - cy) * (yy - cy) <= r * r)
                {
                    const juce::Colour p = x.getPixelAt(xx, yy), q = y.getPixelAt(xx, yy);
                    sum += std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen()) + std::abs(p.getBlue() - q.getBlue());
                    ++n;
                }
        return sum / n;
    };
    EXPECT_GT(planetDiff(ia, ic), 20.0);
    EXPECT_LT(planetDiff(ib, ic), 2.0);
}

TEST(PictureSky, AFlashLightsTheCloudsOnly)
{
    Shown shown;
    const juce::Image before = shown.frame(Look{}, nullptr);
    auto& sky = shown.sky->sky;
    sky.flash = 1.0f;
    sky.flashX = 0.3f;
    sky.flashY = 0.12f;
    sky.flashTint = {1.0f, 0.2f, 0.9f};
    const juce::Image lit = shown.frame(Look{}, "sky_flash.png");
    const Mean a = meanOf(before, 0.05f, 0.2f, 0.2f, 0.4f), b = meanOf(lit, 0.05f, 0.2f, 0.2f, 0.4f);
    EXPECT_GT(b.r, a.r + 30.0) << a.r << " " << b.r;
    // The clear night sky above takes no light from it.
    EXPECT_NEAR(meanOf(before, 0.9f, 1.0f, 0.0f, 0.1f).light(), meanOf(lit, 0.9f, 1.0f, 0.0f, 0.1f).light(), 1.0);
}

TEST(PictureSky, TheDawnTakesTheCloudsIntervalColour)
{
    // +12 paints the low sky orange; +5 (0x2e6bff) paints it blue.
    Look octave, fourth;
    fourth.interval = 5;
    Shown a, b;
    const Mean orange = meanOf(a.frame(octave, nullptr), 0.3f, 0.45f, 0.0f, 0.25f);
    const Mean blue = meanOf(b.frame(fourth, "sky_dawn_fourth.png"), 0.3f, 0.45f, 0.0f, 0.25f);
    EXPECT_GT(orange.r, orange.b);
    EXPECT_GT(blue.b, blue.r + 20.0) << blue.r << " " << blue.b;
}

TEST(PictureSky, TheVoicesLightTheCloudsInTheirColours)
{
    // The cloud at +12 glows orange, voice B a fifth up glows magenta low down.
    Look look;
    look.voiceBInterval = 7;
    look.voiceBGain = 1.0f;
    Shown quiet, loud;
    loud.sky->weatherSource = [] {
        quorvel::sky::Weather w;
        w.level = {0.3f, 0.3f, 0.5f, 0.5f};
        return w;
    };
    const juce::Image off = quiet.frame(look, nullptr);
    loud.sky->look = look;
    for (int i = 0; i < 20; ++i)
    {
        loud.sky->timerCallback();  // the level followers rise within some 50 ms
        juce::Thread::sleep(15);
    }
    const juce::Image on = loud.frame(look, "sky_voices.png");
    ASSERT_GT(loud.sky->sky.levelLoop, 0.95f);
    const Mean a = meanOf(off, 0.0f, 0.3f), b = meanOf(on, 0.0f, 0.3f);
    EXPECT_GT(b.light(), a.light() + 3.0) << a.light() << " " << b.light();
    EXPECT_GT(b.r - a.r, 4.0);  // both tints are full red
}

TEST(PictureSky, ACrossingCraftIsDrawnBehindTheClouds)
{
    Shown shown;
    const juce::Image before = shown.frame(Look{}, nullptr);

    // A near caravan halfway over, high in the view where the clouds are thin.
    auto& crafts = shown.sky->sky.crafts;
    crafts.available.fill(true);
    crafts.flight = quorvel::sky::CraftFlight{};
    crafts.flight.kind = 0;
    crafts.flight.leftToRight = true;
    crafts.flight.far = false;
    crafts.flight.duration = 600.0f;
    crafts.flight.startY = crafts.flight.endY = 0.78f;
    crafts.inFlight = true;
    crafts.start = crafts.clock - 300.0;
    const juce::Image with = shown.frame(Look{}, "sky_craft.png");

    const auto pose = quorvel::sky::craftPose(crafts);
    ASSERT_TRUE(pose.active);
    EXPECT_NEAR(pose.x, 0.5f, 0.01f);
    // The craft changes the view where it flies and nowhere near the ground.
    const float half = pose.size * 0.5f;
    const Mean a = meanOf(before, pose.y - 0.03f, pose.y + 0.03f, pose.x - half * 0.8f, pose.x + half * 0.8f);
    const Mean b = meanOf(with, pose.y - 0.03f, pose.y + 0.03f, pose.x - half * 0.8f, pose.x + half * 0.8f);
    EXPECT_GT(std::abs(a.light() - b.light()) + std::abs(a.r - b.r) + std::abs(a.b - b.b), 6.0);
    EXPECT_NEAR(meanOf(before, 0.0f, 0.1f).light(), meanOf(with, 0.0f, 0.1f).light(), 1.5);
}

TEST(PictureSky, UnreadablePicturesFillTheViewWithTheNightColour)
{
    auto broken = std::make_shared<const SkyPictures::Baked>();
    Shown shown(broken);
    EXPECT_FALSE(shown.sky->ready());
    const juce::Image img = shown.frame(Look{}, nullptr);
    EXPECT_EQ(shown.sky->frames, 0);
    EXPECT_EQ(img.getPixelAt(10, 10), juce::Colour(0xff0b0d22));
    EXPECT_EQ(img.getPixelAt(viewW - 5, viewH - 5), juce::Colour(0xff0b0d22));
}

TEST(PictureSky, AHiddenOrSizelessSkyComposesNothing)
{
    SkyPictures hidden;
    hidden.setSize(viewW, viewH);
    hidden.timerCallback();
    EXPECT_EQ(hidden.frames, 0);

    // A child of a shown window, laid out to nothing.
    juce::Component window;
    window.setSize(400, 300);
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window.setVisible(true);
    SkyPictures child;
    window.addAndMakeVisible(child);
    child.setBounds(0, 0, 0, 0);
    child.timerCallback();
    EXPECT_EQ(child.frames, 0);
    child.setBounds(0, 0, 400, 300);
    ASSERT_TRUE(child.isShowing());
    child.timerCallback();
    EXPECT_EQ(child.frames, 1);
    window.removeChildComponent(&child);
    window.removeFromDesktop();
}

TEST(PictureSky, ABandAboveThePictureWritesOnlyItsVisibleRows)
{
    // The veils' frames are 195 rows: a band from -10 to 185 keeps that size.
    auto raised = setWithLayout("layer veils 0 195 1182", "layer veils -10 185 1182");
    ASSERT_TRUE(raised->ok) << raised->reason;
    Shown shown(raised);
    const juce::Image img = shown.frame(Look{}, "sky_veils_raised.png");
    EXPECT_EQ(shown.sky->frames, 2);
    EXPECT_LT(meanOf(img, 0.9f, 1.0f).light(), 80.0);
}

TEST(PictureSky, CoincidingAnchorsPickTheNearerEnd)
{
    // Equal anchors cannot be divided between: a tone and an amount above
    // them use the upper pictures, exactly as anchors just below them would.
    auto equal = setWithLayout("tones 0 0.687 1\namounts 0.15 0.6 1", "tones 0.5 0.5 0.5\namounts 0.3 0.3 0.3");
    auto apart = setWithLayout("tones 0 0.687 1\namounts 0.15 0.6 1", "tones 0 0.001 0.002\namounts 0 0.001 0.002");
    ASSERT_TRUE(equal->ok);
    ASSERT_TRUE(apart->ok);
    ASSERT_FLOAT_EQ(equal->tones[2], 0.5f);
    Shown a(equal), b(apart);
    const juce::Image ia = a.frame(Look{}, "sky_equal_anchors.png");
    const juce::Image ib = b.frame(Look{}, nullptr);
    int differ = 0;
    for (int y = 0; y < viewH; y += 3)
        for (int x = 0; x < viewW; x += 3)
            differ += ia.getPixelAt(x, y) != ib.getPixelAt(x, y) ? 1 : 0;
    // Both skies moved by the same step between their ticks: next to nothing may differ.
    EXPECT_LT(differ, viewW * viewH / 9 / 20);
    EXPECT_GT(meanOf(ia, 0.0f, 0.3f).light(), 30.0);
}

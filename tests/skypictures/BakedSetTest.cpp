// The picture set: the embedded layout and pictures, damaged copies of them,
// and the one decoded set the picture skies of a process share.
#include "sky/juce/SkyPictures.h"

#include <gtest/gtest.h>

#include <set>

using quorvel::sky::SkyPictures;
using Baked = SkyPictures::Baked;

namespace
{
std::string embeddedLayout()
{
    const auto bytes = quorvel::sky::readPictureAsset("layout.txt");
    return std::string(bytes.begin(), bytes.end());
}

// The embedded pictures with one file's bytes replaced (or dropped when the
// replacement is empty).
SkyPictures::PictureReader readerWith(const std::string& file, const std::string& replacement)
{
    // The strings are captured by copy so that the reader can outlive the arguments. An empty
    // replacement gives an empty vector, which the loader reports as a missing layout or as a
    // picture that does not decode.
    return [file, replacement](const std::string& name) {
        if (name == file)
            return std::vector<std::uint8_t>(replacement.begin(), replacement.end());
        return quorvel::sky::readPictureAsset(name);
    };
}

std::string replaceLine(std::string text, const std::string& from, const std::string& to)
{
    // Only the first match is replaced, and a text without one comes back unchanged. A damage case
    // whose line no longer matches the layout would then load an intact set and fail on the check
    // that ok is false.
    const auto at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

const Baked& embedded()
{
    // Decoded at the first call and kept until the process ends, so the tests that only read the
    // intact set share one decoding. It is separate from the set the skies share and does not
    // count among that set's owners.
    static const Baked b = quorvel::sky::loadBaked();
    return b;
}
} // namespace

TEST(BakedSet, EmbeddedLayoutAndPicturesMakeACompleteSet)
{
    const Baked& b = embedded();
    ASSERT_TRUE(b.ok) << b.reason;
    EXPECT_TRUE(b.reason.isEmpty());
    EXPECT_EQ(b.ground.getWidth(), 3648);
    EXPECT_EQ(b.ground.getHeight(), 1140);
    EXPECT_EQ(b.dawnWidth, 570);
    EXPECT_EQ(b.dawnHeight, 285);
    EXPECT_EQ(b.dawnPixels.size(), 570u * 285u * 4u);
    EXPECT_EQ(b.planet.getWidth(), 753);
    EXPECT_EQ(b.planet.getHeight(), 398);
    EXPECT_FLOAT_EQ(b.planetAnchorX, 376.24f);
    EXPECT_FLOAT_EQ(b.planetAnchorY, 198.8f);
    EXPECT_EQ(b.clouds, 300);
    EXPECT_FLOAT_EQ(b.tones[1], 0.687f);
    EXPECT_FLOAT_EQ(b.amounts[0], 0.15f);

    // Each row is top, bottom, width and number of frames. The towers have three amounts by three
    // tones by three frames, 27; the other two have no amounts and so 9. A veils frame is 1182 *
    // (195 - 0) * 4 = 921960 bytes.
    const int bands[3][4] = {{0, 195, 1182, 9}, {66, 300, 1174, 27}, {206, 300, 1134, 9}};
    for (int L = 0; L < 3; ++L)
    {
        const auto& layer = b.layers[static_cast<size_t>(L)];
        EXPECT_EQ(layer.top, bands[L][0]);
        EXPECT_EQ(layer.bottom, bands[L][1]);
        EXPECT_EQ(layer.width, bands[L][2]);
        ASSERT_EQ(static_cast<int>(layer.bakedFrames.size()), bands[L][3]);
        const size_t bytes = static_cast<size_t>(layer.width) * static_cast<size_t>(layer.bottom - layer.top) * 4;
        for (const auto& f : layer.bakedFrames)
            EXPECT_EQ(f.size(), bytes);
        EXPECT_EQ(layer.glowA.size(), bytes);
        // The veils have a glow of the first voice but no voice B glow or sun.
        EXPECT_EQ(layer.glowB.empty(), L == 0);
        EXPECT_EQ(layer.sun.empty(), L == 0);
    }

    EXPECT_EQ(b.crafts.size(), 30u);
    for (bool available : b.craftAvailable)
        EXPECT_TRUE(available);
    // The city flies far only; the kv100's second look has both sides.
    EXPECT_EQ(b.crafts.count(SkyPictures::craftKey(3, 0, 0, 0)), 0u);
    // This stops the test on a missing key, because at() on the next line would throw.
    ASSERT_EQ(b.crafts.count(SkyPictures::craftKey(3, 0, 1, 1)), 1u);
    const auto& city = b.crafts.at(SkyPictures::craftKey(3, 0, 1, 1));
    EXPECT_EQ(city.picture.getWidth(), 1116);
    EXPECT_EQ(city.picture.getHeight(), 466);
    EXPECT_FLOAT_EQ(city.anchorX, 568.0f);
    EXPECT_FLOAT_EQ(city.refWidth, 1094.4f);
    EXPECT_EQ(b.crafts.count(SkyPictures::craftKey(6, 1, 0, 0)), 1u);
}

TEST(BakedSet, LayoutPicturesSplitIntoColourAndAlpha)
{
    // A cloud frame's transparent pixels are black: the colour is premultiplied.
    const auto& veils = embedded().layers[0];
    ASSERT_FALSE(veils.bakedFrames.empty());
    const auto& f = veils.bakedFrames[0];
    // Pixels with an alpha from 1 to 40 go into neither clear nor covered, which keeps soft cloud
    // edges out of both totals.
    int clear = 0, darkClear = 0, covered = 0;
    for (size_t i = 0; i < f.size(); i += 4)
    {
        if (f[i + 3] == 0)
        {
            ++clear;
            darkClear += (f[i] < 12 && f[i + 1] < 12 && f[i + 2] < 12) ? 1 : 0;
        }
        else if (f[i + 3] > 40)
            ++covered;
    }
    EXPECT_GT(clear, 1000);
    EXPECT_GT(covered, 1000);
    // The pictures are JPEGs, whose lossy coding can leave a little colour in black areas, so a
    // few clear pixels may miss the limit of 12. With 100000 clear pixels, more than 95000 must be
    // dark.
    EXPECT_GT(darkClear, clear * 95 / 100);
}

struct Damage
{
    // name and reason are bare pointers, so they need text that outlives the tests, such as
    // literals. The replacement can be built at run time and is therefore owned.
    const char* name;
    std::string file;         // the file replaced
    std::string replacement;  // its new bytes; empty drops it
    const char* reason;       // words the set's reason holds
};

// GoogleTest finds this through the argument's namespace, so it has to stay in the same one as
// Damage. Without it a failing case would be printed as raw bytes.
void PrintTo(const Damage& d, std::ostream* os)
{
    *os << d.name;
}

class DamagedSet : public ::testing::TestWithParam<Damage>
{
};

TEST_P(DamagedSet, IsNotOkAndSaysWhy)
{
    const Damage& d = GetParam();
    // Every file but the damaged one is read as embedded, so the reason reported comes from that
    // one change.
    const Baked b = quorvel::sky::loadBaked(readerWith(d.file, d.replacement));
    EXPECT_FALSE(b.ok);
    EXPECT_TRUE(b.reason.contains(d.reason)) << b.reason;
}

// A band's height is bottom minus top: the towers' 66 to 300 is 234 rows, and the bank moved up to
// 200 asks for 100 rows where its picture has 94. With its line renamed, the veils layer gets no
// band and stays 0 x 0. The last argument turns the case names into test names, so they must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Layout, DamagedSet,
    ::testing::Values(
        Damage{"NoLayout", "layout.txt", "", "layout.txt is missing"},
        Damage{"TowersBandTooNarrow", "layout.txt", replaceLine(embeddedLayout(), "layer towers 66 300 1174", "layer towers 66 300 1000"),
               "towers_a0_t0_b0.jpg is 1174 x 234, its band 1000 x 234"},
        Damage{"BankBandTooLow", "layout.txt", replaceLine(embeddedLayout(), "layer bank 206 300", "layer bank 200 300"),
               "bank_t0_b0.jpg is 1134 x 94"},
        Damage{"RainInsteadOfVeils", "layout.txt", replaceLine(embeddedLayout(), "layer veils", "layer rain"), "veils_t0_b0.jpg is 1182 x 195, its band 0 x 0"},
        Damage{"NoGround", "ground.jpg", "", "ground.jpg does not decode"},
        Damage{"DawnNotAPicture", "dawn.jpg", "not a picture", "dawn.jpg does not decode"},
        Damage{"NoPlanet", "planet.jpg", "", "planet.jpg does not decode"},
        Damage{"NoTowersFrame", "towers_a1_t2_b1.jpg", "", "towers_a1_t2_b1.jpg does not decode"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST(BakedSet, AMissingFrameStopsTheFramesButNotTheGlows)
{
    // Frames load layer by layer and stop at the first that does not decode. The towers keep nine
    // of variant 0, six from the first two tones of variant 1 and the one just before the gap, 16
    // in all; the bank's are not reached.
    const Baked b = quorvel::sky::loadBaked(readerWith("towers_a1_t2_b1.jpg", ""));
    ASSERT_FALSE(b.ok);
    EXPECT_EQ(b.layers[0].bakedFrames.size(), 9u);
    EXPECT_EQ(b.layers[1].bakedFrames.size(), 16u);  // variant 0, then variant 1 up to tone 2 frame 0
    EXPECT_TRUE(b.layers[2].bakedFrames.empty());
    for (const auto& layer : b.layers)
        EXPECT_FALSE(layer.glowA.empty());
    EXPECT_FALSE(b.layers[2].sun.empty());
}

TEST(BakedSet, LayoutLinesReadAsTheirWordsSay)
{
    const SkyPictures::PictureReader read = [](const std::string& n) { return quorvel::sky::readPictureAsset(n); };
    const std::string picture = " 1329 199 659 105 1313.28 -0";
    struct Case
    {
        const char* text;
        int clouds;
        size_t crafts;
    };
    // 300 is what a new set starts with, so it marks a line that was passed over. A word that is
    // no number does take effect and gives 1. The last case ends in a carriage return, as a layout
    // with Windows line ends would.
    const Case cases[] = {
        {"clouds 1", 1, 0},
        {"clouds x", 1, 0},
        {"clouds", 300, 0},          // one word: ignored
        {"# clouds 12", 300, 0},     // a comment
        {"clouds 450 780\r", 450, 0},
    };
    for (const Case& c : cases)
    {
        // A new set for each case: with a shared one, the ignored "clouds" line would show the 1
        // left by the case before it.
        Baked b;
        quorvel::sky::applyLayout(b, c.text, read);
        EXPECT_EQ(b.clouds, c.clouds) << c.text;
    }

    // Craft lines: too short, an unknown kind, and keys outside the kind's
    // own range are all refused; a later line with the same key wins.
    Baked b;
    quorvel::sky::applyLayout(b,
                              "craft craft_kv31_v0_l_near 4 0 0 0 508 100 221 50 437.76\n"        // 11 words
                              "craft craft_kv31_v0_l_near 7 0 0 0 508 100 221 50 437.76 0\n"     // kind 7
                              "craft craft_kv31_v0_l_near -1 0 0 0 508 100 221 50 437.76 0\n"    // kind -1
                              "craft craft_kv31_v0_l_near 1 -1 0 0 508 100 221 50 437.76 0\n"    // variant -1: kind 0's key
                              "craft craft_kv31_v0_l_near 4 0 -1 0 508 100 221 50 437.76 0\n"    // side -1
                              "craft craft_kv31_v0_l_near 4 2 0 0 508 100 221 50 437.76 0\n"     // variant 2: kind 5's key
                              "craft craft_nothing 4 0 1 0 508 100 221 50 437.76 0\n"             // no such picture
                              "layer rain 0 100 500\n",
                              read);
    EXPECT_TRUE(b.crafts.empty());
    for (bool available : b.craftAvailable)
        EXPECT_FALSE(available);
    for (const auto& layer : b.layers)
        EXPECT_EQ(layer.width, 0);

    // This goes into the same set, which the refused lines left empty, so a single entry means
    // both lines wrote to one key. The width of 298 shows that the far picture replaced the near
    // one.
    quorvel::sky::applyLayout(b,
                              "craft craft_kv31_v0_l_near 4 0 0 0 508 100 221 50 437.76 -0\n"
                              "craft craft_kv31_v0_l_far 4 0 0 0 298 60 130 30 0.5 0.25\n",
                              read);
    ASSERT_EQ(b.crafts.size(), 1u);
    const auto& pic = b.crafts.at(SkyPictures::craftKey(4, 0, 0, 0));
    EXPECT_EQ(pic.picture.getWidth(), 298);
    EXPECT_FLOAT_EQ(pic.refWidth, 1.0f);  // raised to 1
    EXPECT_FLOAT_EQ(pic.tilt, 0.25f);
    EXPECT_TRUE(b.craftAvailable[4]);
}

TEST(BakedSet, OneDecodedSetForAllSkiesFreedWithTheLast)
{
    // A weak pointer is no owner, so it can watch the set without keeping it alive.
    std::weak_ptr<const Baked> seen;
    {
        SkyPictures first;
        seen = first.getBaked();
        {
            SkyPictures second;
            EXPECT_EQ(second.getBaked().get(), first.getBaked().get());
            // The two owners are the two skies. Whatever lets the second sky find the set must
            // hold no share itself, or the count would be higher and the set would outlive the
            // last sky.
            EXPECT_EQ(seen.use_count(), 2);
        }
        EXPECT_EQ(seen.use_count(), 1);
        EXPECT_TRUE(first.ready());
    }
    EXPECT_TRUE(seen.expired());
    // The earlier set is gone by now, so this sky has to get a new one, and the count of 1 shows
    // it is the sole owner.
    SkyPictures later;
    EXPECT_TRUE(later.ready());
    EXPECT_EQ(later.getBaked().use_count(), 1);
}

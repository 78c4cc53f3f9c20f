/*
 * Checks the window's text drawing from its font data up to finished pixels. The first tests cover
 * theme colours, shared typefaces and the fallback to default fonts when the font data is broken.
 * The later ones compare glyph positions with an untracked line, then draw into small images and
 * measure where the ink lands. Expected values are worked out from the font size, the tracking and
 * the target box, with tolerances where rasterising blurs the edges.
 */
#include <gtest/gtest.h>

#include "appkit/Pixels.h"
#include "appkit/chrome/ChromeText.h"
#include "appkit/chrome/Theme.h"

#include <cstring>
#include <string>
#include <vector>

namespace appkit = marlobendix::appkit;
using namespace quorvel::testing;

namespace marlobendix::appkit::fontdata
{
// Each array ends with a null entry, which is what stops the counting loop in the typeface test.
extern const char* const chromeTypefacePieces[];
extern const char* const numberTypefacePieces[];
} // namespace marlobendix::appkit::fontdata

namespace
{
juce::String utf8(const char* s)
{
    return juce::String::fromUTF8(s);
}

// The outline of one character in a typeface, laid out on its own.
juce::Rectangle<float> outlineOf(const juce::Typeface::Ptr& typeface, juce::juce_wchar c)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    typeface->getGlyphPositions(juce::String::charToString(c), glyphs, offsets);
    juce::Path path;
    // A character that does not map to exactly one glyph leaves the path empty, and the caller's
    // check for an empty outline then reports it.
    if (glyphs.size() == 1)
        typeface->getOutlineForGlyph(glyphs[0], path);
    return path.getBounds();
}
} // namespace

TEST(Theme, WashesAreTheAccentAtRoundedAlphasAndCopiesShareTheTypeface)
{
    // The alphas round to nearest: 30.6 becomes 31, which is 0x1f, and 61.2 becomes 61, which is
    // 0x3d.
    EXPECT_EQ(appkit::theme::accentWash.getARGB(), 0x1f9778ffu);       // 0.12 x 255 = 30.6
    EXPECT_EQ(appkit::theme::accentWashStrong.getARGB(), 0x3d9778ffu); // 0.24 x 255 = 61.2
    EXPECT_EQ(appkit::theme::accent, appkit::palette::violet);

    appkit::ChromeTheme kept;
    {
        // Held by pointer so that the original theme can be destroyed while its copy lives on.
        auto owner = std::make_unique<appkit::ChromeTheme>();
        owner->typeface = appkit::chromeTypeface();
        owner->tracking = 0.06f;
        kept = *owner;
        // Both counts are read through the same call, so whatever that call holds cancels out, and
        // the difference of one is the reference the destroyed theme gave up.
        const auto before = appkit::chromeTypeface()->getReferenceCount();
        owner.reset();
        EXPECT_EQ(appkit::chromeTypeface()->getReferenceCount(), before - 1);
    }
    ASSERT_NE(kept.typeface, nullptr);
    EXPECT_EQ(kept.typeface->getName(), "League Spartan");
    EXPECT_FLOAT_EQ(kept.tracking, 0.06f);
    EXPECT_EQ(appkit::ChromeTheme().band.getARGB(), 0xff0e1014u);
}

TEST(ChromeFonts, BothTypefacesDecodeOnceAndHoldTheWindowsCharacters)
{
    for (auto* pieces : { appkit::fontdata::chromeTypefacePieces, appkit::fontdata::numberTypefacePieces })
    {
        int n = 0;
        for (auto p = pieces; *p != nullptr; ++p, ++n)
            EXPECT_LE(std::strlen(*p), 4000u);
        // More than one piece shows that the data really is split, so joining the pieces is
        // exercised by the decoding below.
        EXPECT_GT(n, 1);
    }

    const auto chrome = appkit::chromeTypeface();
    const auto number = appkit::numberTypeface();
    ASSERT_NE(chrome, nullptr);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(chrome->getName(), "League Spartan");
    EXPECT_EQ(chrome->getStyle(), "SemiBold");
    EXPECT_EQ(number->getName(), "B612 Mono");
    // Compares addresses, not names: a second decode would give an equal typeface at another
    // address.
    EXPECT_EQ(chrome.get(), appkit::chromeTypeface().get()) << "decoded once, shared";

    EXPECT_EQ(appkit::chromeFont(14.0f).getTypefacePtr().get(), chrome.get());
    EXPECT_FLOAT_EQ(appkit::chromeFont(14.0f).getHeight(), 14.0f);
    EXPECT_EQ(appkit::numberFont(9.0f).getTypefacePtr().get(), number.get());

    // A character the face lacks draws its placeholder box: every character
    // the window needs must have an outline of its own.
    for (const auto& face : { chrome, number })
    {
        // U+E000 opens Unicode's private use area; the check relies on neither face defining it,
        // so that its outline is the placeholder's.
        const auto missing = outlineOf(face, 0xe000);
        // The first four are the right single quotation mark, the en dash, the middle dot and the
        // em dash. The first is also what typographicApostrophes puts in place of an apostrophe.
        for (juce::juce_wchar c : { 0x2019, 0x2013, 0x00b7, 0x2014, (int) 'A', (int) '7', (int) '%' })
        {
            const auto ink = outlineOf(face, c);
            EXPECT_FALSE(ink.isEmpty()) << face->getName() << " U+" << juce::String::toHexString((int) c);
            // Bounds are compared, not shapes, so a real glyph with exactly the placeholder's
            // bounds would fail here too.
            EXPECT_NE(ink, missing) << face->getName() << " U+" << juce::String::toHexString((int) c);
        }
    }
}

struct BrokenPieces
{
    // Becomes the last part of the test's name, so it must be unique and free of spaces and
    // punctuation.
    const char* name;
    std::vector<const char*> pieces; // without the closing null entry
};

class BrokenTypefaceData : public ::testing::TestWithParam<BrokenPieces>
{
};

// Each broken set must give a null typeface, and a font made from that null must still have the
// asked height and weight in the default sans serif face.
TEST_P(BrokenTypefaceData, GivesNoTypefaceAndTheDefaultFonts)
{
    // Copied because the parameter is const and the terminator has to be appended; the "Empty"
    // case is then an array holding nothing but the null.
    auto pieces = GetParam().pieces;
    pieces.push_back(nullptr);
    const auto typeface = appkit::detail::typefaceFromPieces(pieces.data());
    EXPECT_EQ(typeface, nullptr);

    const auto chrome = appkit::detail::fontOf(typeface, 13.0f, true);
    EXPECT_EQ(chrome.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_TRUE(chrome.isBold());
    EXPECT_FLOAT_EQ(chrome.getHeight(), 13.0f);
    const auto number = appkit::detail::fontOf(typeface, 13.0f, false);
    EXPECT_EQ(number.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_FALSE(number.isBold());
}

// Valid Base64 that is no font ("not a font file at all"), a font cut short,
// text with characters outside the alphabet, a length that is no multiple of 4.
INSTANTIATE_TEST_SUITE_P(
    Data, BrokenTypefaceData,
    ::testing::Values(BrokenPieces { "Empty", {} },
                      BrokenPieces { "NotAFont", { "bm90IGEgZm9udCBmaWxlIGF0IGFsbA==" } },
                      BrokenPieces { "CutShort", { "T1RUTwAMAIAAAwBAQ0ZGIA==" } },
                      BrokenPieces { "OutsideTheAlphabet", { "T1RU", "T@AM" } },
                      BrokenPieces { "Unfinished", { "T1RUTwAMAIA" } }),
    [](const auto& info) { return std::string(info.param.name); });

// With a height of 12.5 and a tracking of 0.12 each step is 1.5 pixels, so glyph 0 stays put and
// glyph 5 moves by 7.5. The baseline must not move.
TEST(ChromeText, SpacingMovesGlyphIByITimesHeightTimesTracking)
{
    const juce::String text("FREEZE");
    juce::GlyphArrangement plain;
    plain.addLineOfText(appkit::chromeFont(12.5f), text, 0.0f, 0.0f);
    auto none = appkit::spacedGlyphs(text, 12.5f, 0.0f);
    auto spaced = appkit::spacedGlyphs(text, 12.5f, 0.12f);
    ASSERT_EQ(spaced.getNumGlyphs(), text.length());
    for (int i = 0; i < text.length(); ++i)
    {
        EXPECT_FLOAT_EQ(none.getGlyph(i).getLeft(), plain.getGlyph(i).getLeft());
        EXPECT_NEAR(spaced.getGlyph(i).getLeft() - plain.getGlyph(i).getLeft(), 1.5f * (float) i, 1e-4f);
        EXPECT_FLOAT_EQ(spaced.getGlyph(i).getBaselineY(), 0.0f);
    }
    // The box grows by exactly the tracking of the glyphs after the first.
    const float grown = spaced.getBoundingBox(0, -1, true).getWidth() - plain.getBoundingBox(0, -1, true).getWidth();
    // "FREEZE" has six glyphs and so five gaps, 7.5 pixels in all; spacing added after the last
    // glyph would show up here as 9.
    EXPECT_NEAR(grown, 1.5f * 5.0f, 1e-3f);
    EXPECT_NEAR(appkit::textWidth(appkit::chromeFont(12.5f), text), plain.getBoundingBox(0, -1, true).getWidth(), 1e-4f);
}

TEST(ChromeText, ApostrophesBecomeRightSingleQuotationMarks)
{
    // Some literals are split after \x99 because a hex escape takes in all the hex digits that
    // follow, so a directly following "a" or "b" would become part of it. The accented case shows
    // that neighbouring multi-byte characters pass through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "", "" },
        { "no quotes here", "no quotes here" },
        { "it's", "it\xE2\x80\x99s" },
        { "'a' and 'b'", "\xE2\x80\x99" "a\xE2\x80\x99 and \xE2\x80\x99" "b\xE2\x80\x99" },
        { "caf\xC3\xA9's \xE2\x80\x94 ok", "caf\xC3\xA9\xE2\x80\x99s \xE2\x80\x94 ok" },
        { "''", "\xE2\x80\x99\xE2\x80\x99" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(appkit::typographicApostrophes(in), out) << in;
}

// Drawn text sits where its justification puts it, vertically centred on the
// font's ascent and descent; negative tracking draws as none.
TEST(ChromeText, DrawnTextLandsWhereItsJustificationPutsIt)
{
    // Spans 10 to 290 across and 10 to 40 down, which gives the edges and the centre (150, 25)
    // expected below.
    const juce::Rectangle<float> r(10.0f, 10.0f, 280.0f, 30.0f);
    auto draw = [&](int justification, float tracking) {
        return paintImage(300, 50, 1.0f, [&](juce::Graphics& g) {
            g.setColour(juce::Colours::white);
            appkit::drawChromeText(g, "PRO MODE", r, 12.0f, tracking, justification);
        });
    };
    const auto left = draw(juce::Justification::left, 0.16f);
    const auto right = draw(juce::Justification::right, 0.16f);
    const auto centre = draw(juce::Justification::centred, 0.16f);
    const auto plain = draw(juce::Justification::left, 0.0f);
    keepPicture(left, "chrome-text-left");
    keepPicture(right, "chrome-text-right");
    keepPicture(centre, "chrome-text-centred");

    const auto l = inkBounds(left), rr = inkBounds(right), c = inkBounds(centre), p = inkBounds(plain);
    // Stops here if nothing was drawn, since the positions of an empty box would mean nothing.
    ASSERT_FALSE(l.isEmpty());
    EXPECT_NEAR(l.getX(), 10, 2);
    EXPECT_NEAR(rr.getRight(), 290, 2);
    EXPECT_NEAR(c.getCentreX(), 150, 2);
    EXPECT_NEAR(c.getCentreY(), 25, 3);
    // "PRO MODE" has eight characters with its space, so seven gaps of 1.92 pixels widen it by
    // 13.44.
    EXPECT_NEAR(l.getWidth() - p.getWidth(), 7 * 12.0f * 0.16f, 1.5f);
    // The strip covers rows 0 to 11, so it also takes in the first two rows of the box, which this
    // text leaves blank.
    EXPECT_EQ(inkIn(left, { 0, 0, 300, 12 }), 0) << "ink above the box";

    const auto negative = paintImage(300, 50, 1.0f, [&](juce::Graphics& g) {
        g.setColour(juce::Colours::white);
        appkit::drawTrackedText(g, "PRO MODE", r, appkit::chromeFont(12.0f), -0.3f, juce::Justification::left);
    });
    // The untracked picture came through drawChromeText and this one through drawTrackedText, so
    // equal pixels also show that the two agree on font and placement.
    EXPECT_TRUE(samePixels(negative, plain));

    const auto empty = paintImage(300, 50, 1.0f, [&](juce::Graphics& g) {
        g.setColour(juce::Colours::white);
        appkit::drawChromeText(g, {}, r, 12.0f, 0.1f, juce::Justification::left);
    });
    EXPECT_TRUE(inkBounds(empty).isEmpty());
}

TEST(ChromeText, BrandTextPutsItsInkOnTheGivenLeftAndBaseline)
{
    const auto f = appkit::chromeFont(40.0f);
    // Measured from the baseline with y growing downwards, so ink above it has negative y: the top
    // must lie more than half the 40 pixel size up, and the bottom near 0.
    const auto ink = appkit::glyphInkBounds(f, "Hx");
    EXPECT_LT(ink.getY(), -20.0f) << "the cap height lies above the baseline";
    EXPECT_NEAR(ink.getBottom(), 0.0f, 1.0f) << "no descender";

    const auto image = paintImage(200, 80, 1.0f, [](juce::Graphics& g) {
        appkit::drawBrandText(g, "Hx", 40.0f, 20.0f, 60.0f, juce::Colours::white);
    });
    keepPicture(image, "brand-text");
    const auto drawn = inkBounds(image);
    EXPECT_NEAR(drawn.getX(), 20, 1);
    EXPECT_NEAR(drawn.getBottom(), 60, 1);
    // The ink ends at the baseline, so its height is the distance up to its top, the negated y of
    // the measured bounds.
    EXPECT_NEAR(drawn.getHeight(), -ink.getY(), 1.5f);
}

#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <string_view>

// The window's two embedded typefaces and the letter-spaced text drawing of its
// labels. Message thread, except that the typefaces may first be asked for
// from any thread.
namespace marlobendix::appkit
{
// The chrome typeface (labels, headings, the brand), decoded once per process;
// null when its data cannot be decoded.
juce::Typeface::Ptr chromeTypeface();
// The number typeface (values), likewise.
juce::Typeface::Ptr numberTypeface();

// The chrome typeface at height h; without it, the default font, bold.
juce::Font chromeFont(float h);
// The number typeface at height h; without it, the default font.
juce::Font numberFont(float h);

// text in chromeFont (h) laid out from (0, 0), glyph i moved right by i * h * t.
juce::GlyphArrangement spacedGlyphs(const juce::String& text, float h, float t);

// Letter-spaced text in the chrome font, placed in r by the right, left or
// (otherwise) horizontally centred flag of justification; always centred
// vertically on the font's ascent and descent.
void drawChromeText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> r,
                     float h, float t, int justification);
// The same with any font; glyph i moves right by i * height * max (t, 0).
void drawTrackedText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> r,
                      const juce::Font& f, float t, int justification);

// Bounds of the outlines of text laid out at (0, 0), baseline at y = 0.
juce::Rectangle<float> glyphInkBounds(const juce::Font& f, const juce::String& text);
// text in chromeFont (h) and colour c, its ink's left edge at left, its
// baseline at baseline.
void drawBrandText(juce::Graphics& g, const juce::String& text, float h, float left, float baseline,
                    juce::Colour c);
// Width of the glyph bounding box (with whitespace) of text laid out in f.
float textWidth(const juce::Font& f, const juce::String& text);

// s with every ASCII apostrophe turned into U+2019 (UTF-8).
std::string typographicApostrophes(std::string_view s);

namespace detail
{
// Joins a piece list (ended by a null entry), decodes it from Base64 and
// makes a typeface of it; null when the text does not decode or the bytes are
// no font.
juce::Typeface::Ptr typefaceFromPieces(const char* const* pieces);
// typeface at h; without one, the default font (bold when asked).
juce::Font fontOf(const juce::Typeface::Ptr& typeface, float h, bool boldWithout);
} // namespace detail
} // namespace marlobendix::appkit

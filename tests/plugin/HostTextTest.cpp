// What hosts do with the value texts of every parameter: hand over whatever a
// user typed, and read back the text they showed.
#include <gtest/gtest.h>

#include "plugin/QuorvelProcessor.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace quorvel;

namespace
{
// Typos and stray words: not one digit in them, and none is a choice's name
// or a switch's on or off.
std::vector<juce::String> textsWithNoDigit()
{
    std::vector<juce::String> t;
    for (const char* s : { "", "   ", "\t", "abc", "Hz", "kHz", "k", "dB", "%", "ms", "s", "-", "+", ".", "..", "-.",
                           "nan", "NaN", "inf", "-inf", "Of", "o n" })
        t.push_back(s);
    t.push_back(juce::String::fromUTF8("\xe2\x88\x9e"));
    t.push_back(juce::String::fromUTF8("\xc2\xb0" "C"));
    t.push_back(juce::String::repeatedString("x", 10000));
    return t;
}

std::vector<juce::String> hostileTexts()
{
    std::vector<juce::String> t = textsWithNoDigit();
    for (const char* s : { "-5", "-100000", "-0", "1e39", "99999999999999999999999999999999999999999999999",
                           "12 volts", "--5", "+-3", "1.2.3", "0x1F" })
        t.push_back(s);
    t.push_back(juce::String::fromUTF8("37 \xc2\xb0" "C"));
    t.push_back(juce::String::repeatedString("9", 10000));
    t.push_back("-" + juce::String::repeatedString("7", 10000));
    return t;
}

// GoogleTest builds a new fixture, and so a new processor, for each test and parameter ID; no
// value carries over between cases.
class HostText : public testing::TestWithParam<const char*>
{
protected:
    QuorvelProcessor processor;

    juce::RangedAudioParameter& parameter()
    {
        const juce::String id(GetParam());
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p); ranged != nullptr && ranged->paramID == id)
                return *ranged;
        // An unknown ID ends the case here, so callers can use the reference without a null check.
        throw std::runtime_error("no parameter " + id.toStdString());
    }

    // Goes through the normalised float as a host does, so two doubles that round to the same
    // float show the same text.
    juce::String text(juce::RangedAudioParameter& p, double real)
    {
        return p.getText(p.convertTo0to1((float) real), 64);
    }
};

TEST_P(HostText, EveryTextGivesAValueInRange)
{
    auto& p = parameter();
    const auto range = p.getNormalisableRange();
    for (const auto& typed : hostileTexts())
    {
        // Cut to 40 characters so the 10000-character entries do not flood a failure message.
        SCOPED_TRACE("'" + typed.substring(0, 40).toStdString() + "'");
        const float normalised = p.getValueForText(typed);
        // Fatal, because a NaN would otherwise go on into the conversion and the parameter.
        ASSERT_TRUE(std::isfinite(normalised));
        EXPECT_GE(normalised, 0.0f);
        EXPECT_LE(normalised, 1.0f);
        const float real = p.convertFrom0to1(normalised);
        EXPECT_GE(real, range.start);
        EXPECT_LE(real, range.end);

        // Each text overwrites the value of the one before, so the state saved below holds what
        // the last text gave.
        p.setValueNotifyingHost(normalised);
        const auto shown = p.getCurrentValueAsText();
        EXPECT_FALSE(shown.containsIgnoreCase("nan") || shown.containsIgnoreCase("inf")) << shown;
    }

    // The mapping alone, as a control that reads a typed number maps it.
    for (const float x : { -5.0f, -1e30f, 0.0f, 1e30f, -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::infinity() })
    {
        const float n = range.convertTo0to1(x);
        EXPECT_TRUE(std::isfinite(n) && n >= 0.0f && n <= 1.0f) << x << " maps to " << n;
    }

    // What the state keeps of it is a number.
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int) blob.getSize());
    ASSERT_NE(xml, nullptr);
    EXPECT_FALSE(xml->toString().containsIgnoreCase("nan"));
}

// A host's text field with a typo must not silence the effect or send a
// parameter to its range's start: the parameter stays where it was.
TEST_P(HostText, ATextWithNoDigitLeavesTheParameterAsItIs)
{
    auto& p = parameter();
    // Away from both the default and the range's start.
    p.setValueNotifyingHost(p.isBoolean() ? 1.0f : 0.4f);
    const float before = p.getValue();
    const auto shown = p.getCurrentValueAsText();
    for (const auto& typed : textsWithNoDigit())
    {
        SCOPED_TRACE("'" + typed.substring(0, 40).toStdString() + "'");
        EXPECT_EQ(p.getValueForText(typed), before);
        p.setValueNotifyingHost(p.getValueForText(typed));
        EXPECT_EQ(p.getCurrentValueAsText(), shown);
    }
}

// The ends of the range, and the values on either side of every point where
// the shown text changes: a fine sweep finds each change, bisection pins it.
TEST_P(HostText, EveryValueTextReadsBackAsItself)
{
    auto& p = parameter();
    const auto range = p.getNormalisableRange();
    const double lo = range.start, hi = range.end;
    std::vector<double> values { lo, hi };
    // Two changes inside one step, 1/20000 of the range, are pinned as one at most.
    constexpr int steps = 20000;
    double before = lo;
    juce::String shown = text(p, lo);
    for (int i = 1; i <= steps; ++i)
    {
        const double v = lo + (hi - lo) * i / steps;
        const auto now = text(p, v);
        if (now != shown)
        {
            double a = before, b = v;
            // Throughout, a shows the old text and b a different one. Halving stops once the
            // midpoint rounds to the same float as either end, since text() could not tell them
            // apart any more.
            for (int k = 0; k < 48; ++k)
            {
                const double m = 0.5 * (a + b);
                if (m <= a || m >= b || (float) m == (float) a || (float) m == (float) b)
                    break;
                (text(p, m) == shown ? a : b) = m;
            }
            values.push_back(a);
            values.push_back(b);
        }
        before = v;
        shown = now;
    }

    int mismatches = 0;
    for (const double v : values)
    {
        // Texts are compared, not numbers, because showing a value may round it: 12.34 shown as
        // "12.3" may come back as 12.3, as long as that shows "12.3" again.
        const auto first = text(p, v);
        const float back = p.getValueForText(first);
        const auto again = p.getText(back, 64);
        // The count rises for each mismatch, but only the first five are printed.
        if (again != first && mismatches++ < 5)
            ADD_FAILURE() << "at " << v << ": \"" << first << "\" reads back as " << p.convertFrom0to1(back)
                          << ", which shows \"" << again << "\"";
    }
    EXPECT_EQ(mismatches, 0) << "of " << values.size() << " values";
}

// Words with no digit that do name a value still read, from the other value.
struct WordCase
{
    const char* id;
    const char* text;
    float from, to; // 0..1
};

TEST(HostWords, TheirOwnWordsStillRead)
{
    QuorvelProcessor processor;
    for (const auto& c : { WordCase { "voiceb", "Off", 0.6f, 0.0f }, WordCase { "interval", "-12", 0.0f, 1.0f },
                           WordCase { "freeze", "On", 0.0f, 1.0f }, WordCase { "freeze", "yes", 0.0f, 1.0f },
                           WordCase { "freeze", "TRUE", 0.0f, 1.0f }, WordCase { "freeze", "off", 1.0f, 0.0f },
                           WordCase { "freeze", "No", 1.0f, 0.0f }, WordCase { "bypass", "false", 1.0f, 0.0f },
                           WordCase { "bypass", "on", 0.0f, 1.0f }, WordCase { "bypass", "0", 1.0f, 0.0f },
                           WordCase { "bypass", "1", 0.0f, 1.0f } })
    {
        SCOPED_TRACE(std::string(c.id) + " '" + c.text + "'");
        juce::AudioProcessorParameter* p = nullptr;
        for (auto* q : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(q); ranged != nullptr && ranged->paramID == c.id)
                p = q;
        ASSERT_NE(p, nullptr);
        p->setValueNotifyingHost(c.from);
        EXPECT_FLOAT_EQ(p->getValueForText(c.text), c.to);
    }
}

// The IDs double as test names, which GoogleTest limits to letters, digits and underscores. A new
// parameter has to be added here by hand to be covered.
INSTANTIATE_TEST_SUITE_P(EveryParameter, HostText,
                         testing::Values("amount", "interval", "decay", "tone", "mix", "output", "predelay", "bloom",
                                         "density", "mod", "lowcut", "voiceb", "voiceblevel", "duck", "freeze",
                                         "bypass"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
} // namespace

/*
 * Checks the plugin's parameter layer from both ends: the host-facing parameter objects inside a
 * processor, and the free functions in params that turn raw values into a snapshot for the audio
 * code. The table-driven suites look a parameter up by id in processor.tree, convert between real
 * units and the normalised 0..1 range, and compare text, parsed values, names and labels. The
 * plain tests then cover list order, ranges, snapshots and the switches that override them. Array
 * slots such as r[5] or raw[2] are written as bare numbers, so these tests depend on the layout
 * order staying as it is.
 */
#include <gtest/gtest.h>

#include "plugin/Parameters.h"
#include "plugin/QuorvelProcessor.h"

#include <cmath>
#include <limits>

using namespace quorvel;

namespace
{
// One row of the display-text table.
struct TextCase
{
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores; hence decay9_94 for 9.94.
    const char* name;
    const char* id;
    // Given in the parameter's own units, or as the choice index for interval and voiceb, never as
    // a normalised 0..1 value.
    float value;
    const char* text;
};

// GoogleTest finds this through argument-dependent lookup, so it has to live in the same namespace
// as TextCase. Without it a failing case would be printed as raw bytes.
std::ostream& operator<<(std::ostream& os, const TextCase& c) { return os << c.name; }

class ValueTextTest : public testing::TestWithParam<TextCase>
{
protected:
    // GoogleTest builds a new fixture for each case, so every row starts from a processor with
    // untouched parameters.
    QuorvelProcessor processor;
};

TEST_P(ValueTextTest, ShowsTheValueAsHostsAndTheWindowSeeIt)
{
    const auto& c = GetParam();
    auto* p = processor.tree.getParameter(c.id);
    // An ASSERT rather than an EXPECT: the next line dereferences the pointer, and getParameter
    // returns null for an unknown id.
    ASSERT_NE(p, nullptr);
    // getText expects a normalised value, so the real one goes through the parameter's range
    // first; 64 is the maximum text length.
    EXPECT_EQ(p->getText(p->convertTo0to1(c.value), 64), juce::String(c.text));
}

// Several rows sit on either side of a format change, which is decided by the rounded value, not
// the raw one. Decay 9.94 shows one decimal as "9.9 s", while 9.96 would round to 10.0 and so
// drops the decimal. Low cut 999.6 would round to 1000 Hz and so switches to "1.0 kHz". Output
// 0.03 rounds to zero and therefore loses its plus sign.
INSTANTIATE_TEST_SUITE_P(
    Texts, ValueTextTest,
    testing::Values(TextCase { "amount60", "amount", 0.6f, "60 %" },
                    TextCase { "intervalIndex0", "interval", 0.0f, "+12" },
                    TextCase { "intervalIndex1", "interval", 1.0f, "+7" },
                    TextCase { "intervalIndex2", "interval", 2.0f, "+5" },
                    TextCase { "intervalIndex3", "interval", 3.0f, "+19" },
                    TextCase { "intervalIndex4", "interval", 4.0f, "+24" },
                    TextCase { "intervalIndex5", "interval", 5.0f, "-12" },
                    TextCase { "decay4", "decay", 4.0f, "4.0 s" },
                    TextCase { "decay9_94", "decay", 9.94f, "9.9 s" },
                    TextCase { "decay9_96", "decay", 9.96f, "10 s" },
                    TextCase { "decay10", "decay", 10.0f, "10 s" },
                    TextCase { "tone8890", "tone", 8890.0f, "8.9 kHz" },
                    TextCase { "tone1500", "tone", 1500.0f, "1.5 kHz" },
                    TextCase { "tone20000", "tone", 20000.0f, "20 kHz" },
                    TextCase { "tone9960", "tone", 9960.0f, "10 kHz" },
                    // Exactly half way to the next tenth of a kHz: the threshold rounds away from zero.
                    TextCase { "tone9950", "tone", 9950.0f, "10 kHz" },
                    TextCase { "tone9949", "tone", 9949.0f, "9.9 kHz" },
                    TextCase { "lowcut20", "lowcut", 20.0f, "20 Hz" },
                    TextCase { "lowcut200", "lowcut", 200.0f, "200 Hz" },
                    TextCase { "lowcut999_4", "lowcut", 999.4f, "999 Hz" },
                    TextCase { "lowcut999_6", "lowcut", 999.6f, "1.0 kHz" },
                    TextCase { "mix35", "mix", 35.0f, "35 %" },
                    TextCase { "outputZero", "output", 0.0f, "0.0 dB" },
                    TextCase { "outputSmallPositive", "output", 0.03f, "0.0 dB" },
                    TextCase { "outputPositive", "output", 1.5f, "+1.5 dB" },
                    TextCase { "outputNegative", "output", -6.0f, "-6.0 dB" },
                    TextCase { "predelay120", "predelay", 120.0f, "120 ms" },
                    TextCase { "bloom300", "bloom", 300.0f, "300 ms" },
                    TextCase { "density125", "density", 125.0f, "125 %" },
                    TextCase { "mod200", "mod", 200.0f, "200 %" },
                    TextCase { "voicebOff", "voiceb", 0.0f, "Off" },
                    TextCase { "voicebMinus12", "voiceb", 1.0f, "-12" },
                    TextCase { "voicebPlus5", "voiceb", 2.0f, "+5" },
                    TextCase { "voicebPlus7", "voiceb", 3.0f, "+7" },
                    TextCase { "voicebPlus12", "voiceb", 4.0f, "+12" },
                    TextCase { "voicebPlus19", "voiceb", 5.0f, "+19" },
                    TextCase { "voiceblevelMinus24", "voiceblevel", -24.0f, "-24.0 dB" },
                    TextCase { "outputPlus12", "output", 12.0f, "+12.0 dB" },
                    TextCase { "amount0", "amount", 0.0f, "0 %" },
                    TextCase { "amount1", "amount", 1.0f, "100 %" },
                    TextCase { "voiceblevel", "voiceblevel", -6.0f, "-6.0 dB" },
                    TextCase { "duck0", "duck", 0.0f, "0 %" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Parameters, FrequencyThresholdsRoundExactHalvesAwayFromZero)
{
    // Called directly: a value sent through the parameter's 0..1 mapping may
    // come back a hair off the half.
    EXPECT_EQ(params::frequencyText(999.5f), "1.0 kHz");
    // Just below the half, so it rounds down and stays in Hz.
    EXPECT_EQ(params::frequencyText(999.49f), "999 Hz");
    EXPECT_EQ(params::frequencyText(9950.0f), "10 kHz");
    EXPECT_EQ(params::frequencyText(9949.9f), "9.9 kHz");
    EXPECT_EQ(params::frequencyText(19950.0f), "20 kHz");
}

struct ParseCase
{
    const char* name;
    const char* id;
    const char* text;
    // The expected result in real units, after any limiting to the parameter's range.
    float value;
};

std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << c.name; }

class ParseTest : public testing::TestWithParam<ParseCase>
{
protected:
    QuorvelProcessor processor;
};

TEST_P(ParseTest, ReadsTypedTextIntoTheRange)
{
    const auto& c = GetParam();
    auto* p = processor.tree.getParameter(c.id);
    ASSERT_NE(p, nullptr);
    // getValueForText yields a normalised value, so it is mapped back to real units before
    // comparing.
    const float real = p->convertFrom0to1(p->getValueForText(c.text));
    // The tolerance is relative plus a small absolute part, because the trip through 0..1 costs
    // some float precision: about 0.89 for 8900 Hz, but only 0.00015 for an amount of 0.5.
    EXPECT_NEAR(real, c.value, std::abs(c.value) * 1e-4f + 1e-4f);
}

// Out-of-range input lands on the nearest limit: "2k" means 2000 Hz but low cut ends at 1000, and
// "-5" becomes 20. Unknown units are ignored, and text with no number leaves decay at 4 s. Amount
// accepts both fractions and percentages: "0.5" and "50" both give 0.5, while a bare "1" means
// full, not one percent.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseTest,
    testing::Values(ParseCase { "lowcut2k", "lowcut", "2k", 1000.0f },
                    ParseCase { "lowcutHz", "lowcut", "150 Hz", 150.0f },
                    ParseCase { "tone8_9kHz", "tone", "8.9 kHz", 8900.0f },
                    ParseCase { "output", "output", "-6 dB", -6.0f },
                    ParseCase { "outputPlus", "output", "+3.0 dB", 3.0f },
                    ParseCase { "decayNoNumberKeepsTheValue", "decay", "fast", 4.0f },
                    ParseCase { "lowcutNegative", "lowcut", "-5", 20.0f },
                    ParseCase { "mixPastTheTop", "mix", "250 %", 100.0f },
                    ParseCase { "mixOtherUnit", "mix", "12 volts", 12.0f },
                    ParseCase { "amountFraction", "amount", "0.5", 0.5f },
                    ParseCase { "amountWhole", "amount", "50", 0.5f },
                    ParseCase { "amountPercent", "amount", "60 %", 0.6f },
                    ParseCase { "amountOne", "amount", "1", 1.0f },
                    ParseCase { "mix", "mix", "  72 % ", 72.0f }),
    [](const auto& info) { return std::string(info.param.name); });

struct NameCase
{
    // Doubles as the generated test name, so each id can appear in only one row.
    const char* id;
    const char* name;
    const char* label;
};

std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << c.id; }

class ParameterNameTest : public testing::TestWithParam<NameCase>
{
protected:
    QuorvelProcessor processor;
};

// The label is separate from the unit inside the display text: amount shows "60 %" yet has an
// empty label, since its real range runs to 1 rather than 100.
TEST_P(ParameterNameTest, CarriesItsDisplayNameAndUnitLabel)
{
    const auto& c = GetParam();
    auto* p = processor.tree.getParameter(c.id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(64), juce::String(c.name));
    EXPECT_EQ(p->getLabel(), juce::String(c.label));
}

// These rows are written by hand and not derived from params::ids, so a new parameter has no name
// check until it gets a row here.
INSTANTIATE_TEST_SUITE_P(
    Layout, ParameterNameTest,
    testing::Values(NameCase { "amount", "Amount", "" }, NameCase { "interval", "Interval", "" },
                    NameCase { "decay", "Decay", "s" }, NameCase { "tone", "Tone", "Hz" },
                    NameCase { "mix", "Mix", "%" }, NameCase { "output", "Output", "dB" },
                    NameCase { "predelay", "Pre-delay", "ms" }, NameCase { "bloom", "Bloom", "ms" },
                    NameCase { "density", "Density", "%" }, NameCase { "mod", "Mod", "%" },
                    NameCase { "lowcut", "Low cut", "Hz" }, NameCase { "voiceb", "Voice B", "" },
                    NameCase { "voiceblevel", "B level", "dB" }, NameCase { "duck", "Duck", "%" },
                    NameCase { "freeze", "Freeze", "" }),
    [](const auto& info) { return std::string(info.param.id); });

TEST(Parameters, TheProcessorListsThemInLayoutOrderWithBypassLast)
{
    QuorvelProcessor processor;
    const auto& all = processor.getParameters();
    // Stops the test on a wrong size, since the loop below indexes the list. The extra one is
    // bypass, which numParameters does not count.
    ASSERT_EQ(all.size(), params::numParameters + 1);
    for (int i = 0; i < params::numParameters; ++i)
    {
        // The processor's list holds base-class pointers; the id and range are only reachable
        // through the ranged type.
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(all[i]);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(p->getParameterID(), juce::String(params::ids[(size_t) i])) << i;
        // indexOf must be the exact inverse of ids, so that a position means the same in both
        // directions.
        EXPECT_EQ(params::indexOf(params::ids[(size_t) i]), i);
        // Float ranges are continuous: hosts and the window may land anywhere.
        if (dynamic_cast<juce::AudioParameterFloat*>(p) != nullptr)
            EXPECT_EQ(p->getNormalisableRange().interval, 0.0f) << params::ids[(size_t) i];
    }
    EXPECT_EQ(all[params::numParameters], processor.bypass);
    EXPECT_FALSE(processor.bypass->get()) << "bypass starts off";
    // Bypass is not in the ids table, so looking it up gives the not-found value although the
    // processor does own such a parameter.
    EXPECT_EQ(params::indexOf("bypass"), -1);
}

TEST(Parameters, RangesDefaultsAndMappingsFollowTheLayout)
{
    QuorvelProcessor processor;
    for (size_t i = 0; i < (size_t) params::numParameters; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(processor.tree.getParameter(params::ids[i]));
        ASSERT_NE(p, nullptr) << params::ids[i];
        // parameterSpecs runs parallel to ids: the same index must describe the same parameter in
        // both.
        const auto& spec = params::parameterSpecs[i];
        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, spec.minimum) << params::ids[i];
        EXPECT_FLOAT_EQ(range.end, spec.maximum) << params::ids[i];
        // A default is stored normalised and may not survive the mapping exactly, hence a
        // tolerance that grows with its size.
        EXPECT_NEAR(p->convertFrom0to1(p->getDefaultValue()), spec.defaultValue, 1e-6f * std::abs(spec.defaultValue) + 1e-6f) << params::ids[i];
        EXPECT_TRUE(p->isAutomatable());
        // JUCE uses the version hint when ordering parameters for Audio Unit hosts, so changing it
        // can affect existing sessions.
        EXPECT_EQ(p->getVersionHint(), 1);
    }

    // The skewed ranges put their centre in the middle; the log range is geometric.
    auto* decay = processor.tree.getParameter("decay");
    auto* tone = processor.tree.getParameter("tone");
    auto* lowcut = processor.tree.getParameter("lowcut");
    EXPECT_NEAR(decay->convertFrom0to1(0.5f), 3.0f, 1e-3f);
    EXPECT_NEAR(tone->convertFrom0to1(0.5f), 6000.0f, 0.5f);
    // Half way on a logarithmic range is the geometric mean of its ends: sqrt(20 * 1000) is about
    // 141.4 Hz, not the arithmetic 510.
    EXPECT_NEAR(lowcut->convertFrom0to1(0.5f), std::sqrt(20.0f * 1000.0f), 0.01f);
    // The position is log(200 / 20) / log(1000 / 20), about 0.589.
    EXPECT_NEAR(lowcut->convertTo0to1(200.0f), std::log(10.0f) / std::log(50.0f), 1e-5f);

    auto* b = processor.getBypassParameter();
    ASSERT_NE(b, nullptr);
    // The host must be given the same object that ends the parameter list, or its bypass control
    // would move a different parameter.
    EXPECT_EQ(b, processor.bypass);
    EXPECT_EQ(processor.bypass->getParameterID(), "bypass");
    EXPECT_EQ(processor.bypass->getName(64), "Bypass");
    EXPECT_EQ(processor.getParameters().size(), params::numParameters + 1);
}

TEST(Parameters, SnapshotFromRawRoundsChoicesAndCleansOutput)
{
    // Raw value and expected semitones. Finite values are rounded and then limited to the indices
    // 0 to 5: 2.5 becomes index 3 (+19), 4.49 becomes 4 (+24), and 7 becomes 5 (-12). NaN and
    // infinity fall back to index 0 (+12), so infinity differs from the huge but finite 1e30,
    // which ends at the last choice.
    const std::pair<float, int> choices[] = { { 2.5f, 19 }, { -0.4f, 12 }, { 7.0f, -12 },
                                              { std::numeric_limits<float>::quiet_NaN(), 12 },
                                              { std::numeric_limits<float>::infinity(), 12 },
                                              { 1.0e30f, -12 }, { -1.0e30f, 12 }, { 4.49f, 24 } };
    for (auto [raw, semitones] : choices)
    {
        float r[params::numParameters] {};
        // Slot 1 is interval; the other slots stay zero.
        r[1] = raw;
        EXPECT_EQ(params::snapshotFromRaw(r).interval, semitones) << raw;
    }

    float r[params::numParameters] {};
    // Slot 5 is output. A value this close to zero must come out as exactly 0.
    r[5] = 0.0004f;
    // Slot 11 is voiceb, where index 4 stands for +12 semitones.
    r[11] = 4.0f;
    // Slot 14 is freeze; 0.5 is the lowest value shown here to count as on.
    r[14] = 0.5f;
    auto s = params::snapshotFromRaw(r);
    EXPECT_EQ(s.output, 0.0f);
    // Needed besides the equality check, because -0.0f compares equal to 0.0f.
    EXPECT_FALSE(std::signbit(s.output));
    EXPECT_EQ(s.voiceb, 12);
    EXPECT_TRUE(s.freeze);
    // The raw array has no slot for bypass, so the snapshot leaves it off.
    EXPECT_FALSE(s.bypass);
}

TEST(Parameters, BindingReadsDefaultsAndMissingIdsReadZero)
{
    QuorvelProcessor processor;
    params::Binding binding;
    // Fills the binding from the tree. Its raw entries are pointers, so the processor is declared
    // first and outlives the binding.
    params::bindParameters(binding, processor.tree);
    const auto s = params::readSnapshot(binding);
    const auto d = params::defaultSnapshot;
    EXPECT_FLOAT_EQ(s.amount, d.amount);
    EXPECT_EQ(s.interval, d.interval);
    EXPECT_FLOAT_EQ(s.decay, d.decay);
    EXPECT_FLOAT_EQ(s.tone, d.tone);
    EXPECT_FLOAT_EQ(s.lowcut, d.lowcut);
    EXPECT_FLOAT_EQ(binding.defaults.voiceblevel, -6.0f);

    binding.raw[2] = nullptr; // as if the tree had no "decay"
    // A missing parameter reads as plain zero and not as its default, which for decay would be 4
    // s.
    EXPECT_EQ(params::readSnapshot(binding).decay, 0.0f);
}

TEST(Parameters, FaceSwitchesSilenceHiddenSectionsAndProRestoresDefaults)
{
    params::ParameterSnapshot s;
    // The snapshot holds semitones, not the choice index: 7 is the +7 choice and 0 means off.
    s.voiceb = 7;
    s.bloom = 120.0f;
    s.duck = 40.0f;
    s.mod = 180.0f;
    s.output = -3.0f;
    s.amount = 0.9f;
    s.mix = 80.0f;
    const auto d = params::defaultSnapshot;

    auto all = params::applyFaceSwitches(s, true, true, true, true, d);
    EXPECT_EQ(all.voiceb, 7);
    EXPECT_EQ(all.bloom, 120.0f);
    EXPECT_EQ(all.mod, 180.0f);

    // With the three section switches off, voiceb, bloom and duck go to zero. Mod keeps its 180
    // because it depends on the fourth switch, Pro, which is still on.
    auto hidden = params::applyFaceSwitches(s, false, false, false, true, d);
    EXPECT_EQ(hidden.voiceb, 0);
    EXPECT_EQ(hidden.bloom, 0.0f);
    EXPECT_EQ(hidden.duck, 0.0f);
    EXPECT_EQ(hidden.mod, 180.0f);

    // With Pro off, mod, output, voiceb and duck return to the defaults passed in as d, even where
    // a section switch is on. Amount and mix keep the user's values in this state.
    auto noPro = params::applyFaceSwitches(s, true, false, true, false, d);
    EXPECT_EQ(noPro.bloom, 0.0f);
    EXPECT_EQ(noPro.mod, d.mod);
    EXPECT_EQ(noPro.output, d.output);
    EXPECT_EQ(noPro.voiceb, d.voiceb);
    EXPECT_EQ(noPro.duck, d.duck);
    EXPECT_EQ(noPro.amount, 0.9f);
    EXPECT_EQ(noPro.mix, 80.0f);
}
} // namespace

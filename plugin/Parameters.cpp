#include "plugin/Parameters.h"

#include <cmath>
#include <limits>

namespace quorvel::params
{
namespace
{
// Threshold tests round halves away from zero; juce::roundToInt would round them to even.
long roundAway(double v) noexcept { return std::lround(v); }

juce::String choiceName(int semitones)
{
    if (semitones == 0)
        return "Off";
    // The sign is added by hand because a positive number prints without one: 12 becomes "+12", -5
    // becomes "-5".
    return (semitones > 0 ? "+" : "-") + juce::String(std::abs(semitones));
}

template <size_t N>
juce::StringArray choiceNames(const std::array<int, N>& table)
{
    juce::StringArray names;
    for (auto s : table)
        names.add(choiceName(s));
    return names;
}

juce::NormalisableRange<float> linearRange(float start, float end) { return { start, end }; }

// Skewed so that the middle of the host's 0..1 lands on `centre`.
juce::NormalisableRange<float> skewedRange(float start, float end, float centre)
{
    // The range raises the linear proportion to the power k, so k is solved from proportion^k =
    // 0.5. A centre a quarter of the way up gives log(0.5) / log(0.25) = 0.5, and the square root
    // of 0.25 is 0.5. The centre must lie strictly between start and end.
    const double k = std::log(0.5) / std::log(((double) centre - start) / ((double) end - start));
    return { start, end, 0.0f, (float) k };
}

// Equal steps of the host's value multiply the result by equal factors: from 20 to 2000, the
// middle is 20 * 100^0.5 = 200. The start must be above 0, since both mappings divide by it.
juce::NormalisableRange<float> logRange(float start, float end)
{
    // The value is brought into the range before its logarithm is taken: the
    // framework maps without snapping first, and the logarithm of a typed
    // negative number would be NaN, which its clamp lets through.
    return { start, end,
             [](float s, float e, float p) { return (float) (s * std::pow((double) e / s, (double) p)); },
             [](float s, float e, float v) {
                 const double inRange = std::isnan(v) ? (double) s : juce::jlimit((double) s, (double) e, (double) v);
                 return (float) (std::log(inRange / s) / std::log((double) e / s));
             },
             [](float s, float e, float v) { return std::isnan(v) ? s : juce::jlimit(s, e, v); } };
}

using TextFn = juce::String (*)(float);
using Reader = float (*)(const juce::String&);

// The framework's own words for a switch, as its reader compares them (with
// the text lower-cased, whole).
const juce::StringArray& switchWords(bool on)
{
    static const juce::StringArray onWords { TRANS("on"), TRANS("yes"), TRANS("true") };
    static const juce::StringArray offWords { TRANS("off"), TRANS("no"), TRANS("false") };
    return on ? onWords : offWords;
}

// The framework's parameter kinds keep getValue private; the base's is public.
float currentValue(const juce::AudioProcessorParameter& p) { return p.getValue(); }

// A reader that takes a text with no number for 0 sends the parameter to its
// range's start: "abc" typed into a host's field would set Mix to 0 % or
// Output to -24 dB, and the framework's readers would switch a frozen pad off
// or jump a choice to its first. The three kinds below keep their value for a
// text that names none, and read every other text as before.
class NumberParameter final : public juce::AudioParameterFloat
{
public:
    NumberParameter(const char* id, const char* name, juce::NormalisableRange<float> r, float defaultValue,
                    TextFn valueText, const char* unit, Reader reader)
        : juce::AudioParameterFloat(juce::ParameterID { id, 1 }, name, r, defaultValue,
                                    juce::AudioParameterFloatAttributes().withLabel(unit).withStringFromValueFunction(
                                        [valueText](float v, int) { return valueText(v); })),
          read(reader)
    {
    }

private:
    // Whatever a host or a user types, the value read lands inside the range.
    float getValueForText(const juce::String& text) const override
    {
        const float x = namesValue(*this, text) ? read(text) : std::numeric_limits<float>::quiet_NaN();
        if (std::isnan(x))
            return currentValue(*this);
        return convertTo0to1(juce::jlimit(range.start, range.end, x));
    }

    const Reader read;
};

class ChoiceParameter final : public juce::AudioParameterChoice
{
public:
    using juce::AudioParameterChoice::AudioParameterChoice;

private:
    float getValueForText(const juce::String& text) const override
    {
        if (!namesValue(*this, text))
            return currentValue(*this);
        // As the framework reads a choice: its exact name; any other text (one
        // with a number) gives index -1, which the range takes to the first.
        return convertTo0to1((float) choices.indexOf(text));
    }
};

class SwitchParameter final : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

private:
    float getValueForText(const juce::String& text) const override
    {
        if (!namesValue(*this, text))
            return currentValue(*this);
        // As the framework reads a switch: its words, else a whole number.
        const auto lower = text.toLowerCase();
        if (switchWords(true).contains(lower))
            return 1.0f;
        if (switchWords(false).contains(lower))
            return 0.0f;
        return text.getIntValue() != 0 ? 1.0f : 0.0f;
    }
};

std::unique_ptr<juce::AudioParameterFloat> param(const char* id, const char* name, juce::NormalisableRange<float> range,
                                                 float defaultValue, TextFn valueText, const char* unit,
                                                 bool amountParsing = false)
{
    return std::make_unique<NumberParameter>(id, name, range, defaultValue, valueText, unit,
                                             amountParsing ? parseAmount : parseNumber);
}
} // namespace

int indexOf(const juce::String& id) noexcept
{
    for (int i = 0; i < numParameters; ++i)
        if (id == ids[(size_t) i])
            return i;
    return -1;
}

bool namesValue(const juce::AudioProcessorParameter& p, const juce::String& text)
{
    if (text.containsAnyOf("0123456789"))
        return true;
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*>(&p))
        return choice->choices.contains(text);
    if (dynamic_cast<const juce::AudioParameterBool*>(&p) != nullptr)
        return switchWords(true).contains(text.toLowerCase()) || switchWords(false).contains(text.toLowerCase());
    return false;
}

std::unique_ptr<juce::AudioParameterBool> switchParameter(const char* id, const char* name, bool defaultValue)
{
    return std::make_unique<SwitchParameter>(juce::ParameterID { id, 1 }, name, defaultValue);
}

// For values stored as 0 to 1, so 0.8 shows as "80 %"; wholePercentText is for those already
// stored in percent.
juce::String percentOfOneText(float v) { return juce::String(juce::roundToInt(v * 100.0f)) + " %"; }
juce::String wholePercentText(float v) { return juce::String(juce::roundToInt(v)) + " %"; }
juce::String millisecondsText(float v) { return juce::String(juce::roundToInt(v)) + " ms"; }

juce::String secondsText(float v)
{
    // The test uses the value as rounded to tenths, so that "10.0 s" never appears: 9.94 gives 99
    // and shows "9.9 s", 9.96 gives 100 and shows "10 s".
    if (roundAway((double) v * 10.0) < 100)
        return juce::String(v, 1) + " s";
    return juce::String(juce::roundToInt(v)) + " s";
}

juce::String frequencyText(float v)
{
    // The unit is chosen after rounding too, so 999.5 Hz shows as "1.0 kHz" and not as "1000 Hz".
    if (roundAway(v) >= 1000)
    {
        const float y = v / 1000.0f;
        // Tested as v / 100 in double: y rounded to float would put 9950 Hz a
        // hair below the half and show 9.9 kHz.
        if (roundAway((double) v / 100.0) < 100)
            return juce::String(y, 1) + " kHz";
        return juce::String(juce::roundToInt(y)) + " kHz";
    }
    return juce::String(juce::roundToInt(v)) + " Hz";
}

juce::String decibelsText(float v)
{
    // A value that shows as zero shows as "0.0", without a sign, so that the
    // text reads back to a value that shows the same text: "-0.0 dB" and
    // "+0.0 dB" would read back as 0 and then show "0.0 dB".
    const juce::String number(v, 1);
    if (number.getDoubleValue() == 0.0)
        return "0.0 dB";
    // Anything that rounds to zero has returned already, so 0.04 only separates positive from
    // negative here.
    return (v > 0.04f ? "+" : "") + number + " dB";
}

float parseNumber(const juce::String& text)
{
    const auto lower = text.trim().toLowerCase();
    // Drops the unit and keeps digits from anywhere in the text, so "1.5 kHz" leaves "1.5" and the
    // k found in the full text makes it 1500. The k test has to look at lower, as number no longer
    // contains letters.
    const auto number = lower.retainCharacters("0123456789.-+");
    float x = number.getFloatValue();
    if (lower.containsChar('k'))
        x *= 1000.0f;
    return x;
}

float parseAmount(const juce::String& text)
{
    const float x = parseNumber(text);
    // A bare number above 1 is taken as a percentage: "80" and "80 %" both give 0.8, and "0.8"
    // stays as it is. Without the sign "1" means the full amount, while "1 %" gives 0.01.
    if (text.containsChar('%') || x > 1.0f)
        return x / 100.0f;
    return x;
}

juce::AudioProcessorValueTreeState::ParameterLayout layout()
{
    // Ranges and defaults come from the one table of them.
    auto spec = [](const char* id) { return parameterSpecs[(size_t) indexOf(id)]; };
    auto linear = [&](const char* id) { return linearRange(spec(id).minimum, spec(id).maximum); };
    auto skewed = [&](const char* id, float centre) {
        return skewedRange(spec(id).minimum, spec(id).maximum, centre);
    };
    auto number = [&](const char* id, const char* name, juce::NormalisableRange<float> range, TextFn valueText,
                      const char* unit, bool amountParsing = false) {
        return param(id, name, range, spec(id).defaultValue, valueText, unit, amountParsing);
    };
    auto choice = [&](const char* id, const char* name, const juce::StringArray& names) {
        return std::make_unique<ChoiceParameter>(juce::ParameterID { id, 1 }, name, names, (int) spec(id).defaultValue);
    };

    juce::AudioProcessorValueTreeState::ParameterLayout l;
    l.add(number("amount", "Amount", linear("amount"), percentOfOneText, "", true));
    l.add(choice("interval", "Interval", choiceNames(intervalSemitones)));
    l.add(number("decay", "Decay", skewed("decay", 3.0f), secondsText, "s"));
    l.add(number("tone", "Tone", skewed("tone", 6000.0f), frequencyText, "Hz"));
    l.add(number("mix", "Mix", linear("mix"), wholePercentText, "%"));
    l.add(number("output", "Output", linear("output"), decibelsText, "dB"));
    l.add(number("predelay", "Pre-delay", linear("predelay"), millisecondsText, "ms"));
    l.add(number("bloom", "Bloom", linear("bloom"), millisecondsText, "ms"));
    l.add(number("density", "Density", linear("density"), wholePercentText, "%"));
    l.add(number("mod", "Mod", linear("mod"), wholePercentText, "%"));
    l.add(number("lowcut", "Low cut", logRange(spec("lowcut").minimum, spec("lowcut").maximum), frequencyText, "Hz"));
    l.add(choice("voiceb", "Voice B", choiceNames(voiceBSemitones)));
    l.add(number("voiceblevel", "B level", linear("voiceblevel"), decibelsText, "dB"));
    l.add(number("duck", "Duck", linear("duck"), wholePercentText, "%"));
    l.add(switchParameter("freeze", "Freeze", spec("freeze").defaultValue >= 0.5f));
    return l;
}

// The positions in r follow the ids table, because both callers fill the array from it. Reordering
// ids without changing the indices here would put values into the wrong fields.
ParameterSnapshot snapshotFromRaw(const float r[numParameters]) noexcept
{
    auto choiceIndex = [](float raw) -> size_t {
        if (!std::isfinite(raw))
            return 0;
        // Clamped before rounding: lround of a value beyond long has no defined result.
        return (size_t) std::lround(juce::jlimit(0.0f, 5.0f, raw));
    };

    ParameterSnapshot s = defaultSnapshot;
    s.amount = r[0];
    s.interval = intervalSemitones[choiceIndex(r[1])];
    s.decay = r[2];
    s.tone = r[3];
    s.mix = r[4];
    // Output within 0.001 dB of zero becomes exactly 0, which also removes a negative zero.
    s.output = std::abs(r[5]) < 0.001f ? 0.0f : r[5];
    s.predelay = r[6];
    s.bloom = r[7];
    s.density = r[8];
    s.mod = r[9];
    s.lowcut = r[10];
    s.voiceb = voiceBSemitones[choiceIndex(r[11])];
    s.voiceblevel = r[12];
    s.duck = r[13];
    s.freeze = r[14] >= 0.5f;
    s.bypass = false;
    return s;
}

void bindParameters(Binding& binding, juce::AudioProcessorValueTreeState& tree)
{
    float defaults[numParameters] {};
    for (size_t i = 0; i < (size_t) numParameters; ++i)
    {
        // The pointer refers to an atomic owned by the tree, so the binding must not be used after
        // the tree is gone. An id the tree lacks leaves null here and a default of 0.
        binding.raw[i] = tree.getRawParameterValue(ids[i]);
        if (auto* p = tree.getParameter(ids[i]))
            defaults[i] = p->convertFrom0to1(p->getDefaultValue());
    }
    // Defaults take the same path as live values, so a choice is held in semitones in both.
    binding.defaults = snapshotFromRaw(defaults);
}

ParameterSnapshot readSnapshot(const Binding& binding) noexcept
{
    float raw[numParameters];
    // Each value is loaded on its own without a lock, so one snapshot may mix values from before
    // and after a change that touches several parameters.
    for (size_t i = 0; i < (size_t) numParameters; ++i)
        raw[i] = binding.raw[i] != nullptr ? binding.raw[i]->load(std::memory_order_relaxed) : 0.0f;
    return snapshotFromRaw(raw);
}

ParameterSnapshot applyFaceSwitches(ParameterSnapshot s, bool showVoiceB, bool showBloom, bool showDuck, bool pro,
                                    const ParameterSnapshot& d) noexcept
{
    if (!showVoiceB)
        s.voiceb = 0;
    if (!showBloom)
        s.bloom = 0.0f;
    if (!showDuck)
        s.duck = 0.0f;
    // Runs last, so with PRO off voiceb, bloom and duck end at their defaults whatever the three
    // switches above did. FactoryPreset::usesPro decides from proParameters whether a preset needs
    // PRO; a parameter reset here but absent from that list would load without being heard.
    if (!pro)
    {
        s.voiceb = d.voiceb;
        s.voiceblevel = d.voiceblevel;
        s.predelay = d.predelay;
        s.bloom = d.bloom;
        s.mod = d.mod;
        s.density = d.density;
        s.lowcut = d.lowcut;
        s.duck = d.duck;
        s.output = d.output;
    }
    return s;
}
} // namespace quorvel::params

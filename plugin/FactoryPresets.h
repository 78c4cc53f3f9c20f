#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace quorvel
{
// One factory preset: the parameters it names, in real units (a choice as its
// index); every other parameter takes its default when the preset is loaded.
struct FactoryPreset
{
    struct Pair
    {
        const char* id;
        float value;
    };

    const char* name;
    std::array<Pair, 4> pairs;
    int count;

    // The preset's value for the parameter at this position of the layout, else
    // that parameter's default.
    float value(int snapshotIndex) const noexcept;

    // Whether the preset moves any advanced parameter away from its default (the
    // engine hears those only with PRO on).
    bool usesPro() const noexcept;

    // The named value for an id, or null.
    const float* find(const juce::String& id) const noexcept;
};

inline constexpr int numFactoryPresets = 4;

inline constexpr std::array<FactoryPreset, numFactoryPresets> factoryPresets { {
    { "Default", {}, 0 },
    { "Octave cloud", { { { "interval", 0.0f }, { "amount", 0.8f }, { "decay", 8.0f } } }, 3 },
    { "Fifth and octave", { { { "interval", 0.0f }, { "voiceb", 3.0f }, { "voiceblevel", -9.0f } } }, 3 },
    { "Under the cloud", { { { "interval", 0.0f }, { "voiceb", 1.0f }, { "voiceblevel", -6.0f } } }, 3 },
} };

// The preset at index i, or null outside 0 to 3.
const FactoryPreset* factoryPreset(int i) noexcept;

// The preset's name for i in 0 to 3, else an empty text.
juce::String factoryPresetName(int i);

// The preset's value for this parameter when it names it, else the parameter's
// own default, in real units.
float presetValue(const FactoryPreset& row, const juce::RangedAudioParameter& parameter);

namespace presets
{
// The properties of the parameter tree's state that remember the loaded preset.
extern const juce::Identifier nameId;  // "preset"
extern const juce::Identifier indexId; // "presetIndex"

// A copy of the tree's state with every parameter at the preset's value or its
// default, and the preset's name and index recorded.
juce::ValueTree stateFor(int index, juce::AudioProcessorValueTreeState& tree);

// The index and name of the preset recorded in a parameter tree's state.
int indexIn(const juce::ValueTree& state);
juce::String nameIn(const juce::ValueTree& state);

// Whether any of the processor's parameters, except bypass and freeze, shows a
// different text from the preset's value. Comparing texts lets a difference that
// the display rounds away count as none.
bool differs(const juce::AudioProcessor& processor, const FactoryPreset& row);
} // namespace presets
} // namespace quorvel

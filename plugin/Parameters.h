#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/ParameterSnapshot.h"

#include <array>
#include <atomic>

namespace quorvel::params
{
constexpr int numParameters = 15;

// Parameter identifiers in layout order; the snapshot's fields follow the same order.
inline constexpr std::array<const char*, numParameters> ids {
    "amount", "interval", "decay", "tone", "mix", "output", "predelay", "bloom",
    "density", "mod", "lowcut", "voiceb", "voiceblevel", "duck", "freeze"
};
inline constexpr const char* bypassId = "bypass";

inline constexpr std::array<int, 6> intervalSemitones { 12, 7, 5, 19, 24, -12 };
inline constexpr std::array<int, 6> voiceBSemitones { 0, -12, 5, 7, 12, 19 };

// The advanced parameters that the PRO switch governs.
inline constexpr std::array<const char*, 9> proParameters {
    "voiceb", "voiceblevel", "predelay", "bloom", "mod", "density", "lowcut", "duck", "output"
};

struct ParameterSpec
{
    float minimum, maximum, defaultValue;
};

// Minimum, maximum and default in real units (choices as indices), layout order.
inline constexpr std::array<ParameterSpec, numParameters> parameterSpecs { {
    { 0.0f, 1.0f, 0.6f },        // amount
    { 0.0f, 5.0f, 0.0f },        // interval
    { 0.25f, 10.0f, 4.0f },      // decay
    { 1500.0f, 20000.0f, 8890.0f }, // tone
    { 0.0f, 100.0f, 35.0f },     // mix
    { -24.0f, 12.0f, 0.0f },     // output
    { 0.0f, 250.0f, 0.0f },      // predelay
    { 0.0f, 300.0f, 0.0f },      // bloom
    { 0.0f, 125.0f, 100.0f },    // density
    { 0.0f, 200.0f, 100.0f },    // mod
    { 20.0f, 1000.0f, 200.0f },  // lowcut
    { 0.0f, 5.0f, 0.0f },        // voiceb
    { -24.0f, 0.0f, -6.0f },     // voiceblevel
    { 0.0f, 100.0f, 0.0f },      // duck
    { 0.0f, 1.0f, 0.0f },        // freeze
} };

// The default snapshot: every parameter at its default, bypass off.
inline constexpr ParameterSnapshot defaultSnapshot {};

// Index of a parameter id in layout order, or -1.
int indexOf(const juce::String& id) noexcept;

juce::AudioProcessorValueTreeState::ParameterLayout layout();

// Value texts and text parsing, shared by the parameters and the window.
juce::String percentOfOneText(float v);
juce::String wholePercentText(float v);
juce::String millisecondsText(float v);
juce::String secondsText(float v);
juce::String frequencyText(float v);
juce::String decibelsText(float v);
float parseNumber(const juce::String& text);
float parseAmount(const juce::String& text);

// Whether a typed text names a value of parameter p: it holds a digit, or it is
// one of the parameter's own words (a choice's name; on, yes, true, off, no or
// false for a switch). Any other text is a typo: every parameter of the layout
// and the bypass read it as the value they already have, and a host interface
// that can refuse a text refuses it.
bool namesValue(const juce::AudioProcessorParameter& p, const juce::String& text);

// A switch ("freeze", "bypass") with the framework's texts, whose reader keeps
// its value for a text that names none.
std::unique_ptr<juce::AudioParameterBool> switchParameter(const char* id, const char* name, bool defaultValue);

// The parameters' atomic raw values, bound once by id; null where the tree has no such id.
struct Binding
{
    std::array<std::atomic<float>*, numParameters> raw {};
    ParameterSnapshot defaults = defaultSnapshot;
};

ParameterSnapshot snapshotFromRaw(const float raw[numParameters]) noexcept;
void bindParameters(Binding& binding, juce::AudioProcessorValueTreeState& tree);
ParameterSnapshot readSnapshot(const Binding& binding) noexcept;
ParameterSnapshot applyFaceSwitches(ParameterSnapshot snapshot, bool showVoiceB, bool showBloom, bool showDuck,
                                    bool pro, const ParameterSnapshot& defaults) noexcept;
} // namespace quorvel::params

#pragma once

#include "engine/FreezeGrains.h"
#include "engine/ParameterSnapshot.h"
#include "engine/Quorvel.h"

#include <cstdint>
#include <vector>

namespace marlobendix::space::engines
{
// The one switch point for the engine the block wraps.
using CoreEngine = Quorvel;

// Levels of the last process call, each a true RMS over the whole call.
struct BlockMeters
{
    float inputRms = 0.0f;
    float wetRms = 0.0f;
    float feedbackRms = 0.0f;
    float voiceBRms = 0.0f;
    float duckDb = 0.0f;
    float freezeRms = 0.0f;
    bool frozen = false;
};

// The processor's one DSP object: cleans the input, turns
// snapshots into engine settings, freezes and replays grains of the wet signal
// ducks the wet signal under the dry input,
// mixes, applies the output gain and the bypass crossfade, and meters.
class EngineBlock
{
public:
    EngineBlock();

    // Outside processing. A sample rate that is not finite or not above 0
    // leaves the block unprepared (audio passes untouched) until a valid call.
    void prepare(double sampleRate, int maxBlock);

    // In place; right may be null (mono: left feeds both sides, only left is
    // written). Does nothing to the audio before a valid prepare.
    void process(const quorvel::params::ParameterSnapshot& snapshot, float* left, float* right,
                 int numSamples) noexcept;

    // A host's reset (transport jump, before an offline render): the sound
    // goes, the settings stay. Clears the engine, the freeze capture and its
    // voices, the ducker and the meters, and puts every glide at its target,
    // as prepare does but without allocating: safe on the audio thread, never
    // concurrent with process. The next process hands its settings over as a
    // forced update. Does nothing before a valid prepare.
    void clear() noexcept;

    const BlockMeters& meters() const noexcept { return meterValues; }

    // Mix law: dry target and wet target
    // for a mix in percent.
    struct MixGains
    {
        float dry;
        float wet;
    };
    static MixGains mixLaw(float mixPercent) noexcept;

    // Read-outs for tests and diagnostics.
    bool isPrepared() const noexcept { return prepared; }
    int subBlockLength() const noexcept { return maxBlock; }
    // How many times settings were handed to the engine (wraps at 2^32).
    std::uint32_t engineSettingsUpdates() const noexcept { return settingsUpdates; }
    // How many times the block reset the engine (prepare and freeze), wraps.
    std::uint32_t engineResets() const noexcept { return resets; }
    const quorvel::params::ParameterSnapshot& acceptedSnapshot() const noexcept { return lastSnapshot; }
    float dryGain() const noexcept { return dry.current; }
    float wetGain() const noexcept { return wet.current; }
    float outputGain() const noexcept { return output.current; }
    float bypassMix() const noexcept { return bypassGain.current; }
    float duckDepth() const noexcept { return duckDepthGain.current; }
    const FreezeGrains& freezeGrains() const noexcept { return freeze; }

private:
    static quorvel::params::ParameterSnapshot initialSnapshot() noexcept;
    quorvel::params::ParameterSnapshot sanitise(const quorvel::params::ParameterSnapshot& s) const noexcept;
    void setParameters(const quorvel::params::ParameterSnapshot& s, bool force) noexcept;
    void reset() noexcept;
    void resetEngine() noexcept;

    CoreEngine engine;
    double sampleRate = 48000.0;
    int maxBlock = 1;
    bool prepared = false;
    bool forceUpdate = true;

    std::vector<float> wetLeft, wetRight;
    std::vector<float> cleanLeft, cleanRight;

    quorvel::params::ParameterSnapshot lastSnapshot;
    float smoothing = 0.0f;

    Glide dry { 1.0f, 1.0f };
    Glide wet { 0.0f, 0.0f };
    Glide output { 1.0f, 1.0f };
    Glide bypassGain { 0.0f, 0.0f };

    // Freeze: capture rings, window, grain voices, geometry, transition, random state.
    FreezeGrains freeze;

    // Ducker.
    float duckLevel = 0.0f;
    float duckPeak = 0.0f;
    float peakFall = 1.0f;
    float attack = 0.0f;
    float release = 0.0f;
    Glide duckDepthGain { 0.0f, 0.0f };
    int holdCounter = 0;
    int holdLength = 0;

    BlockMeters meterValues;

    // Test counters: unsigned so that wrapping is defined.
    std::uint32_t settingsUpdates = 0;
    std::uint32_t resets = 0;
};
} // namespace marlobendix::space::engines

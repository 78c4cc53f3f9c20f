#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>

namespace quorvel
{
// Plays a short audio file in a loop in place of the processor's input, so the
// effect can be heard without a live source. Files are decoded on the message
// thread and swapped in under a spin lock that the audio thread only ever tries.
class LoopPlayer
{
public:
    // Loop files whose header claims a rate outside this range are refused: such a
    // rate is a broken header, and an absurd step would only read garbage.
    static constexpr double minFileRate = 1000.0;
    static constexpr double maxFileRate = 1048576.0;
    // The longest loop accepted, in samples.
    static constexpr juce::int64 maxLength = juce::int64 { 1 } << 28;

    LoopPlayer() = default;

    // Audio thread. Replaces numChannels (at most 2) channels with the loop while
    // playing; leaves them untouched while a load is swapping or no loop is usable.
    void render(float* const* channels, int numChannels, int numSamples) noexcept;

    // Message thread. Decodes the whole file and swaps it in, starting at its
    // beginning; on failure the current loop stays. Does not touch `playing`.
    bool load(const juce::File& file);

    // Message thread: playing off, then back to the loop's start.
    void stop() noexcept;

    // The loaded loop's file name without extension; empty when none.
    juce::String currentName() const;

    // Called from prepareToPlay: the device rate (48000 when not above 0) and the
    // read position back at the start.
    void prepare(double sampleRate) noexcept;

    // Set by the editor after a successful load, cleared on stop.
    std::atomic<bool> playing { false };

private:
    friend struct LoopPlayerTestAccess; // lets tests hold the lock as a load would

    juce::AudioBuffer<float> buffer;
    mutable juce::SpinLock lock; // guards buffer, fileRate, position and name
    juce::String name;
    double deviceRate = 48000.0;
    double fileRate = 48000.0;
    double position = 0.0;

    JUCE_DECLARE_NON_COPYABLE(LoopPlayer)
};

// The product's sample folders under the user's home folder, in search order.
juce::Array<juce::File> findLoopFolders();

// The loop files (.wav, .aif, .aiff, .flac, any case) directly inside each existing
// folder, each folder's files in natural order; a file reachable through more than
// one folder (case-insensitive file systems, links) is listed once.
juce::Array<juce::File> scanLoopFiles(const juce::Array<juce::File>& folders);
} // namespace quorvel

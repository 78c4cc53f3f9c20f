#pragma once

// Builds the processor's input channels from the inputs of the open audio
// interface: one input on both sides, two inputs summed, or a stereo pair,
// cross-fading over 20 ms whenever the choice changes, with a peak meter for
// every device input. Runs on the audio thread of the standalone program.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace marlobendix::appkit
{
// Which device inputs feed the processor. Inputs count from 0 here.
struct InputChoice
{
    enum Mode : std::uint8_t
    {
        single = 0, // first on both sides
        sum = 1,    // first and second at half gain each, on both sides
        pair = 2    // first left, second right
    };

    std::uint8_t mode = single;
    int first = 0;
    int second = 0;

    static InputChoice makeSingle(int input) noexcept { return { single, input, 0 }; }
    static InputChoice makeSum(int a, int b) noexcept { return { sum, a, b }; }
    static InputChoice makePair(int left, int right) noexcept { return { pair, left, right }; }

    // Equal as choices: a single choice ignores its second input.
    bool sameAs(const InputChoice& o) const noexcept
    {
        return mode == o.mode && first == o.first && (mode == single || second == o.second);
    }

    bool operator==(const InputChoice& o) const noexcept
    {
        return mode == o.mode && first == o.first && second == o.second;
    }
    bool operator!=(const InputChoice& o) const noexcept { return !(*this == o); }
};

// One 32-bit word that the message thread stores whole and the audio thread
// reads once per block: mode x 65536 + first x 256 + second, inputs clamped to 0..63.
std::int32_t routingWord(const InputChoice& choice) noexcept;
InputChoice choiceOfWord(std::int32_t word) noexcept;

class InputRouter
{
public:
    static constexpr int maxInputs = 64;
    static constexpr int rows = 3; // processor channel 0, channel 1, every further channel

    // Under the device manager's audio callback lock (never during process):
    // maps the active inputs, clears the meters and jumps straight to the
    // wanted choice, so that a starting device plays it at once.
    void configure(double sampleRate, std::uint64_t activeMask) noexcept;

    // Audio thread: sets new target gains and starts a cross-fade towards them.
    void retarget(std::int32_t word) noexcept;

    // Audio thread: no allocation, no lock.
    void process(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                 int numSamples) noexcept;

    // Message thread: the highest absolute sample of input k since the last call.
    float takePeak(int k) noexcept;

    // Written whole by the message thread.
    std::atomic<std::int32_t> choiceWord { 0 };
    std::array<std::atomic<float>, maxInputs> peak {};

    // For inspection (tests): the gain input k has now in a row.
    float gainOf(int row, int k) const noexcept { return current[(std::size_t) row][(std::size_t) k]; }
    int samplesLeftInRamp() const noexcept { return rampLeft; }

private:
    using Row = std::array<float, maxInputs>;

    // Moves one gain towards its target by at most step per sample for n samples.
    static float moveBy(float gain, float target, float amount) noexcept;

    std::array<int, maxInputs> channelIndex {};
    std::array<Row, rows> current {};
    std::array<Row, rows> target {};
    InputChoice applied {};
    int rampLeft = 0;
    float rampStep = 0.0f;
};
} // namespace marlobendix::appkit

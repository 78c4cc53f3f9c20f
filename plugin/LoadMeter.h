#pragma once

#include <array>
#include <atomic>

namespace quorvel
{
// How much of each block's real-time budget the processor spends, per stage
// and in total. Written by the audio thread; read field by field without locks
// by the window; reset() may come from the message thread at any time.
// Each field is one relaxed atomic: readers need no consistency across fields.
struct LoadMeter
{
    static constexpr int maxStages = 8;
    static constexpr int historySize = 120; // 100-ms peaks: 12 s

    explicit LoadMeter(int stages = 2) noexcept;

    // Outside processing. Keeps means, worst values, overruns and history.
    void prepare(double sampleRate, int blockSize) noexcept;

    // Audio thread, once per block. stageSeconds may be null.
    void update(const double* stageSeconds, double totalSeconds, int numSamples) noexcept;

    // Clears worst values, overruns and history; an update running at the same
    // moment may leave its own fresh value in place.
    void reset() noexcept;

    // The history entry j steps after the oldest (j = 0 is the oldest, 119 the newest).
    float historyOldestFirst(int j) const noexcept;

    std::atomic<int> stageCount { 2 };
    std::array<std::atomic<float>, maxStages + 1> mean {};  // stages, then the total at index stageCount
    std::array<std::atomic<float>, maxStages + 1> worst {};
    std::atomic<int> overruns { 0 };
    std::array<std::atomic<float>, historySize> history {};
    std::atomic<int> historyIndex { 0 };
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> blockSize { 0 };
    std::atomic<float> intervalPeak { 0.0f };
    std::atomic<int> samplesSincePush { 0 };
};
} // namespace quorvel

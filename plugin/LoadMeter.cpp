/*
 * Turns the measured seconds of each block into percentages of the time that block lasts, and
 * derives running means, worst values, an overrun count and a ring of recent peaks from them.
 * prepare has to supply a valid sample rate first, because update drops its blocks while the
 * stored rate is 0. reset leaves the means and the ring's position alone.
 */
#include "plugin/LoadMeter.h"

#include <algorithm>
#include <cmath>

namespace quorvel
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
}

static_assert(std::atomic<float>::is_always_lock_free && std::atomic<double>::is_always_lock_free
                  && std::atomic<int>::is_always_lock_free,
              "the audio thread must never wait on the load meter");

LoadMeter::LoadMeter(int stages) noexcept
{
    stageCount.store(std::clamp(stages, 1, maxStages), relaxed);
    for (auto& m : mean)
        m.store(0.0f, relaxed);
    for (auto& w : worst)
        w.store(0.0f, relaxed);
    for (auto& h : history)
        h.store(0.0f, relaxed);
}

void LoadMeter::prepare(double rate, int size) noexcept
{
    sampleRate.store(std::isfinite(rate) && rate > 0.0 ? rate : 0.0, relaxed);
    blockSize.store(size >= 1 ? size : 0, relaxed);
    intervalPeak.store(0.0f, relaxed);
    samplesSincePush.store(0, relaxed);
}

void LoadMeter::update(const double* stageSeconds, double total, int n) noexcept
{
    const double rate = sampleRate.load(relaxed);
    if (n <= 0 || !(rate > 0.0) || !std::isfinite(total) || total < 0.0)
        return;

    const double duration = n / rate;
    // Weighting by duration gives the mean a time constant of about one second at ordinary block
    // sizes. 512 samples at 48000 Hz last 10.67 ms, so a total of 2 ms is a load of 18.75 % and
    // lifts a mean of 0 to 0.2. The cap at 1 stops longer blocks from overshooting.
    const double weight = std::min(duration, 1.0);
    const float totalLoad = total > 0.0 ? static_cast<float>(total * 100.0 / duration) : 0.0f;

    const int stages = std::clamp(stageCount.load(relaxed), 1, maxStages);
    // Runs one step past the last stage: at i == stages the value stays totalLoad.
    for (int i = 0; i <= stages; ++i)
    {
        float value = totalLoad;
        if (i < stages)
        {
            const double s = stageSeconds != nullptr ? stageSeconds[i] : 0.0;
            value = std::isfinite(s) && s > 0.0 ? static_cast<float>(s * 100.0 / duration) : 0.0f;
        }
        const float m = mean[(size_t) i].load(relaxed);
        mean[(size_t) i].store(static_cast<float>(m + (value - m) * weight), relaxed);
        if (value > worst[(size_t) i].load(relaxed))
            worst[(size_t) i].store(value, relaxed);
    }

    // One atomic addition, since a reset between a separate load and store would be undone.
    if (totalLoad > 100.0f)
        overruns.fetch_add(1, relaxed);

    intervalPeak.store(std::max(intervalPeak.load(relaxed), totalLoad), relaxed);

    // Accumulated in 64 bits: one huge block must not overflow the count.
    const long long since = (long long) samplesSincePush.load(relaxed) + n;
    // A tenth of a second, 4800 samples at 48000 Hz. Blocks of 512 reach it with the tenth, at
    // 5120, and the 320 left over count towards the next interval.
    const long long interval = std::max(1LL, (long long) std::min(rate * 0.1, 2147483647.0));
    if (since >= interval)
    {
        const int next = (historyIndex.load(relaxed) + 1) % historySize;
        history[(size_t) next].store(intervalPeak.load(relaxed), relaxed);
        historyIndex.store(next, relaxed);
        intervalPeak.store(0.0f, relaxed);
        // Capped below one interval, so a very long block pushes one value, not several.
        samplesSincePush.store((int) std::min(since - interval, interval - 1), relaxed);
    }
    else
    {
        samplesSincePush.store((int) since, relaxed);
    }
}

void LoadMeter::reset() noexcept
{
    for (auto& w : worst)
        w.store(0.0f, relaxed);
    overruns.store(0, relaxed);
    for (auto& h : history)
        h.store(0.0f, relaxed);
}

float LoadMeter::historyOldestFirst(int j) const noexcept
{
    const int index = historyIndex.load(relaxed);
    // The slot after the newest is the oldest. With index 5, j = 0 gives slot 6 and j = 119 wraps
    // to slot 5; the second modulo keeps a negative j inside the ring.
    const int slot = ((index + 1 + j) % historySize + historySize) % historySize;
    return history[(size_t) slot].load(relaxed);
}
} // namespace quorvel

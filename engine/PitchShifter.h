#pragma once

#include "engine/FilterSections.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace marlobendix::space::engines
{
// Time-domain pitch shifter for up to two octaves either way. A read head runs
// through a ring at the pitch ratio; when it drifts too far from the write head
// it is spliced one "period" away to a place picked by normalised
// cross-correlation (searched in the background on a fixed work budget), and
// the two heads are crossfaded with a smoothstep law. The latency is constant:
// at rest (no shift) the head sits at restDelay.
class PitchShifter
{
public:
    // Sizes derived from the sample rate, all in samples.
    struct Geometry
    {
        int period = 0;         // longest splice jump, crossfade base (50 ms)
        int minJumpMargin = 0;  // shortest jump is period - this (25 ms)
        int coarseStep = 1;     // decimation of the coarse search
        int coarseLength = 4;   // coarse correlation length, in steps
        int searchSpread = 1;   // samples a search is spread over (4 ms)
        int fineStep = 1;       // step of the fine search
        int fineLength = 8;     // fine correlation length, in steps
        int rampLength = 1;     // samples a semitone change glides over
        int restDelay = 0;      // read delay when not shifting
        int maxDelay = 0;       // largest read delay
        int ringLength = 0;     // power of two
    };

    static constexpr int maxChannels = 2;
    static constexpr double minSampleRate = 8000.0;
    static constexpr double maxSampleRate = 768000.0;

    // The geometry a given (valid) rate yields.
    static Geometry geometryFor(double sampleRate) noexcept;

    // Fails (and leaves the shifter not ready) unless 8000 <= sr <= 768000,
    // maxBlock > 0 and channels is 1 or 2. Allocates; call outside processing.
    bool prepare(double sampleRate, int maxBlock, int channels);

    // Clamped to +-24; non-finite values are ignored. Before the first process
    // after a reset the value applies at once, later it glides.
    void setSemitones(float semitones) noexcept;

    // In place. numChannels may be 0 (the clock still runs). Returns false when
    // not ready or when the arguments do not fit what was prepared.
    bool process(float* const* channels, int numChannels, int numSamples) noexcept;

    void reset() noexcept;

    // process() for one channel a sample at a time, so that a caller can run
    // its own per-sample work (a recursive filter that feeds the shifter) in
    // the same loop and the two overlap: beginMono(n) as process() would be
    // called for n samples of one channel (false where that would fail),
    // then processSample() for each of the n samples in turn.
    bool beginMono(int numSamples) noexcept;
    inline float processSample(float x) noexcept;

    bool isReady() const noexcept { return ready; }
    const Geometry& geometry() const noexcept { return geo; }

private:
    friend struct PitchShifterTestAccess;

    enum SearchState : int
    {
        searchIdle = 0,
        searchCoarse = 1,
        searchFine = 2,
        searchParabolic = 3,
        searchDone = 4
    };

    static constexpr float kSampleLimit = 1e30f;
    static constexpr double kShortestDelay = 4.0; // leaves the cubic read its two newer neighbours

    // The start of process(): stale channels cleared, the first settings taken up.
    void start(int numChannels) noexcept;
    inline void controlStep() noexcept;
    void advanceRamp() noexcept;
    void setRatio(double r) noexcept;
    void workOnSearch() noexcept;
    void startSearch(double d) noexcept;
    void splice(double d) noexcept;
    std::int64_t searchStep() noexcept;
    void setUpFineSearch() noexcept;
    double score(int lag, int length, int step) const noexcept;
    // Reads the coarse search's samples at its first batch.
    void readCoarseSamples() noexcept;
    // Scores coarse lags first ... first + coarseBatch - 1 into out.
    void scoreCoarseBatch(int first, double* out) const noexcept;
    // The score of the current coarse lag, from the batch it was scored in.
    double coarseScore() noexcept;
    inline float readHead(const float* ring, double delayToRead) const noexcept;
    // Both heads read and crossfaded: the output of one channel's ring.
    inline float readOutput(const float* ring) const noexcept;
    static inline double ceilOfDelay(double d) noexcept;
    // Largest jump the current delay leaves room for in the current direction.
    int lagLimit(double d) const noexcept;

    Geometry geo;

    // Counters are unsigned and wrap; every ring index is masked, and the ring
    // length divides 2^32, so wrapping never changes a result.
    std::vector<float> rings[maxChannels];
    std::uint32_t mask = 0;
    std::uint32_t writePosition = 0;

    int channelCount = 0;

    bool ready = false;
    bool started = false;
    bool ringsClear = true;
    bool channelCleared[maxChannels] = {true, true};

    float targetSemitones = 0.0f;
    double currentSemitones = 0.0;
    double rampStep = 0.0;
    // Kept with the ratio (setRatio): the step 1 - ratio and the margins'
    // terms that depend on it alone.
    double step = 0.0;
    double downwardRoom = 0.0;
    double upwardReach = 0.0;
    double searchReach = 0.0;
    int rampCounter = 0;

    double delay = 0.0;    // head 1, behind the write position
    double oldDelay = 0.0; // head 2, faded out during a splice
    bool crossfading = false;
    int fadeCounter = 0;
    int fadeLength = 1;

    int searchState = searchIdle;
    bool searchUpward = false;
    std::uint32_t referenceIndex = 0;
    int minLag = 1;
    int maxLag = 0;
    int coarseIndex = 0;
    int coarseCount = 0;
    int fineCentre = 0;
    int fineNext = 0;
    int fineEnd = 0;
    bool fineStarted = false; // in the parabolic step: the lower neighbour is scored
    int bestLag = 0;
    double bestScore = 0.0;
    double lowerScore = 0.0;
    int searchTicks = 0;
    static constexpr int coarseBatch = 8;
    double cachedScores[coarseBatch] = {};
    int cachedFirst = 0;
    int cachedCount = 0; // 0: nothing cached
    // The coarse search's samples, read at its first batch (readCoarseSamples).
    std::vector<double> coarseReference[maxChannels];
    std::vector<double> coarseRun[maxChannels];
    std::vector<double> coarseSquares[maxChannels];
    bool coarseSamplesRead = false;
    std::int64_t workDone = 0;
    std::int64_t workBudget = 0;
    // The budget over the spread, and the work due so far, as quotient and
    // remainder (workOnSearch).
    std::int64_t budgetWhole = 0, budgetRest = 0;
    std::int64_t dueWhole = 0, dueRest = 0;
};

// The per-sample work, here so that a caller's loop around processSample()
// can have it inlined.

// std::ceil without the rounding instruction the baseline vector unit lacks.
// The heads never leave [kShortestDelay, maxDelay] (the clamps, the splice's
// lag limits, the rest delay), so the truncation is the floor, exact, and the
// ceiling is one above it unless d is whole.
inline double PitchShifter::ceilOfDelay(double d) noexcept
{
    const double below = static_cast<double>(static_cast<std::int32_t>(d));
    return below < d ? below + 1.0 : below;
}

inline float PitchShifter::readHead(const float* ring, double d) const noexcept
{
    const double whole = ceilOfDelay(d);
    const std::uint32_t i = writePosition - static_cast<std::uint32_t>(whole);
    const double t = whole - d;
    const float s0 = ring[i & mask];
    if (t == 0.0)
        return s0;
    const float sm1 = ring[(i - 1u) & mask];
    const float s1 = ring[(i + 1u) & mask];
    const float s2 = ring[(i + 2u) & mask];
    // Same Catmull-Rom polynomial as the delay lines, running from s0 towards
    // the newer s1; clamped so a splice over a steep edge cannot overshoot.
    const double v = cubicInterpolate(sm1, s0, s1, s2, t);
    const float lo = std::min(std::min(sm1, s0), std::min(s1, s2));
    const float hi = std::max(std::max(sm1, s0), std::max(s1, s2));
    return static_cast<float>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
}

inline float PitchShifter::readOutput(const float* ring) const noexcept
{
    double y = readHead(ring, delay);
    if (crossfading)
    {
        const double old = readHead(ring, oldDelay);
        const double t = static_cast<double>(fadeCounter) / fadeLength;
        const double w = 1.0 - (3.0 - 2.0 * t) * t * t;
        y = old * w + y * (1.0 - w);
    }
    return static_cast<float>(flushTiny(y));
}

inline void PitchShifter::controlStep() noexcept
{
    if (rampCounter > 0)
        advanceRamp();

    const double d = step;
    const double maxD = geo.maxDelay;

    delay = std::clamp(delay + d, kShortestDelay, maxD);
    if (crossfading)
    {
        oldDelay = std::clamp(oldDelay + d, kShortestDelay, maxD);
        if (++fadeCounter >= fadeLength)
            crossfading = false;
    }

    if (d == 0.0)
    {
        searchState = searchIdle;
        if (rampCounter == 0 && !crossfading && delay != geo.restDelay)
        {
            oldDelay = delay;
            delay = geo.restDelay;
            crossfading = true;
            fadeCounter = 0;
            fadeLength = std::max(1, static_cast<int>(geo.period * 0.5));
        }
        return;
    }

    const bool upward = d < 0.0;
    const bool searching = searchState >= searchCoarse && searchState <= searchParabolic;
    if (searching && searchUpward != upward)
        searchState = searchIdle;

    const double margin = upward ? delay - upwardReach : downwardRoom - delay;

    if (searchState == searchIdle && margin <= searchReach)
        startSearch(d);

    if (searchState >= searchCoarse && searchState <= searchParabolic)
        workOnSearch();

    if (!crossfading && margin <= 0.0)
        splice(d);
}

inline float PitchShifter::processSample(float x) noexcept
{
    float* const ring = rings[0].data();
    ring[writePosition & mask] = std::clamp(sanitizeSample(x), -kSampleLimit, kSampleLimit);
    controlStep();
    const float y = readOutput(ring);
    ++writePosition;
    return y;
}
} // namespace marlobendix::space::engines

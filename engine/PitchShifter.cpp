#include "engine/PitchShifter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marlobendix::space::engines
{
namespace
{
int roundedHalfUp(double x) noexcept
{
    return static_cast<int>(x + 0.5);
}

double ratioFor(double semitones) noexcept
{
    return semitones == 0.0 ? 1.0 : std::pow(2.0, semitones / 12.0);
}
} // namespace

PitchShifter::Geometry PitchShifter::geometryFor(double sr) noexcept
{
    Geometry g;
    g.period = roundedHalfUp(0.05 * sr);
    g.minJumpMargin = roundedHalfUp(0.025 * sr);
    g.coarseStep = std::max(1, roundedHalfUp(sr / 8000.0));
    g.coarseLength = std::max(4, roundedHalfUp(0.02 * sr / g.coarseStep));
    g.searchSpread = std::max(1, roundedHalfUp(0.004 * sr));
    g.fineStep = std::max(1, static_cast<int>(sr / 44100.0));
    g.fineLength = std::max(8, roundedHalfUp(0.002 * sr / g.fineStep));
    g.rampLength = std::max(1, g.period);
    g.restDelay = g.period / 2 + 4;
    g.maxDelay = 2 * g.period + 4;
    // Room for the oldest sample a search reads: the farthest head, the
    // coarse correlation behind it and the samples written while it runs.
    const int needed = g.searchSpread + 8 + g.coarseStep * g.coarseLength + 2 * g.period + 4;
    g.ringLength = static_cast<int>(nextPowerOfTwo(static_cast<std::uint32_t>(needed)));
    return g;
}

bool PitchShifter::prepare(double sr, int newMaxBlock, int channels)
{
    // Written so that NaN fails too.
    if (!(sr >= minSampleRate && sr <= maxSampleRate) || newMaxBlock <= 0 || channels < 1
        || channels > maxChannels)
    {
        ready = false;
        return false;
    }

    geo = geometryFor(sr);
    channelCount = channels;
    mask = static_cast<std::uint32_t>(geo.ringLength) - 1u;
    // The coarse search's samples: the reference, and the run its lags walk
    // (at most period / coarseStep + 1 lags, plus a batch's overhang).
    const auto coarseLength = static_cast<std::size_t>(geo.coarseLength);
    const auto coarseRunLength = coarseLength + static_cast<std::size_t>(geo.period / geo.coarseStep + 1 + coarseBatch);
    for (int c = 0; c < maxChannels; ++c)
    {
        if (c < channels)
        {
            rings[c].assign(static_cast<std::size_t>(geo.ringLength), 0.0f);
            coarseReference[c].assign(coarseLength, 0.0);
            coarseRun[c].assign(coarseRunLength, 0.0);
            coarseSquares[c].assign(coarseRunLength, 0.0);
        }
        else
        {
            std::vector<float>().swap(rings[c]);
            std::vector<double>().swap(coarseReference[c]);
            std::vector<double>().swap(coarseRun[c]);
            std::vector<double>().swap(coarseSquares[c]);
        }
        channelCleared[c] = true;
    }
    ringsClear = true;
    reset();
    ready = true;
    return true;
}

void PitchShifter::setSemitones(float semitones) noexcept
{
    if (!std::isfinite(semitones))
        return;
    float s = std::clamp(semitones, -24.0f, 24.0f);
    if (std::fabs(s) < static_cast<float>(kFlushThreshold))
        s = 0.0f;
    if (s == targetSemitones)
        return;
    targetSemitones = s;
    if (started)
    {
        rampCounter = geo.rampLength;
        rampStep = (static_cast<double>(s) - currentSemitones) / geo.rampLength;
    }
}

void PitchShifter::reset() noexcept
{
    if (!ringsClear)
    {
        for (auto& ring : rings)
            std::fill(ring.begin(), ring.end(), 0.0f);
        ringsClear = true;
    }
    for (bool& cleared : channelCleared)
        cleared = true;
    writePosition = 0;
    crossfading = false;
    fadeCounter = 0;
    fadeLength = 1;
    searchState = searchIdle;
    cachedCount = 0;
    coarseSamplesRead = false;
    rampCounter = 0;
    rampStep = 0.0;
    started = false;
    delay = oldDelay = geo.restDelay;
}

bool PitchShifter::process(float* const* channels, int numChannels, int numSamples) noexcept
{
    if (!ready || numChannels < 0 || numChannels > channelCount || numSamples < 0)
        return false;
    if (numSamples == 0)
        return true;
    if (numChannels > 0)
    {
        if (channels == nullptr)
            return false;
        for (int c = 0; c < numChannels; ++c)
            if (channels[c] == nullptr)
                return false;
    }

    start(numChannels);

    for (int i = 0; i < numSamples; ++i)
    {
        const std::uint32_t slot = writePosition & mask;
        for (int c = 0; c < numChannels; ++c)
        {
            const float x = sanitizeSample(channels[c][i]);
            rings[c][slot] = std::clamp(x, -kSampleLimit, kSampleLimit);
        }

        controlStep();

        for (int c = 0; c < numChannels; ++c)
            channels[c][i] = readOutput(rings[c].data());

        ++writePosition;
    }
    return true;
}

bool PitchShifter::beginMono(int numSamples) noexcept
{
    // As process() for one channel would decide.
    if (!ready || channelCount < 1 || numSamples < 0)
        return false;
    if (numSamples > 0)
        start(1);
    return true;
}

void PitchShifter::start(int numChannels) noexcept
{
    // A channel that stops being fed must not replay or correlate stale audio
    // when it comes back.
    for (int c = numChannels; c < channelCount; ++c)
    {
        if (!channelCleared[c])
        {
            std::fill(rings[c].begin(), rings[c].end(), 0.0f);
            channelCleared[c] = true;
            cachedCount = 0; // scored on what was just cleared
            coarseSamplesRead = false;
        }
    }
    if (numChannels > 0)
    {
        ringsClear = false;
        for (int c = 0; c < numChannels; ++c)
            channelCleared[c] = false;
    }

    if (!started)
    {
        currentSemitones = targetSemitones;
        setRatio(ratioFor(currentSemitones));
        rampCounter = 0;
        rampStep = 0.0;
        started = true;
    }
}

void PitchShifter::advanceRamp() noexcept
{
    --rampCounter;
    currentSemitones = rampCounter == 0 ? static_cast<double>(targetSemitones) : currentSemitones + rampStep;
    setRatio(ratioFor(currentSemitones));
}

int PitchShifter::lagLimit(double d) const noexcept
{
    const double limit = d >= 0.0 ? delay - kShortestDelay : geo.maxDelay - delay;
    return std::min(geo.period, static_cast<int>(limit));
}

void PitchShifter::setRatio(double r) noexcept
{
    // How much the delay grows per sample; negative when shifting up.
    step = 1.0 - r;
    const double magnitude = std::fabs(step);
    downwardRoom = geo.period + kShortestDelay;
    // Room left once the coming crossfade has carried the old head on.
    const int fadeSamples = std::max(1, static_cast<int>(geo.period * 0.5 / std::max(1.0, magnitude)));
    upwardReach = fadeSamples * magnitude + kShortestDelay;
    searchReach = magnitude * geo.searchSpread;
}

void PitchShifter::workOnSearch() noexcept
{
    // Spread the work evenly over searchSpread samples: the work due after
    // t ticks is ceil(t x budget / spread). The tick count stops at the
    // spread, where the whole budget is due. The quotient is carried from
    // tick to tick instead of divided out each sample.
    if (searchTicks < geo.searchSpread)
    {
        ++searchTicks;
        dueWhole += budgetWhole;
        dueRest += budgetRest;
        if (dueRest >= geo.searchSpread)
        {
            dueRest -= geo.searchSpread;
            ++dueWhole;
        }
    }
    const std::int64_t allowed = std::min(workBudget, dueWhole);
    while (workDone < allowed && searchState != searchDone)
        workDone += searchStep();
}

void PitchShifter::startSearch(double d) noexcept
{
    searchState = searchCoarse;
    searchUpward = d < 0.0;
    searchTicks = 0;
    workDone = 0;
    cachedCount = 0;
    coarseSamplesRead = false;
    referenceIndex = writePosition - static_cast<std::uint32_t>(std::ceil(delay));
    maxLag = lagLimit(d);
    minLag = std::max(1, std::min(maxLag, geo.period - geo.minJumpMargin));
    bestLag = maxLag;
    coarseIndex = 0;
    if (maxLag < 1)
    {
        searchState = searchDone;
        return;
    }
    coarseCount = (maxLag - minLag) / geo.coarseStep + 1;
    const std::int64_t fineCandidates =
        2 * geo.coarseStep / geo.fineStep + (geo.fineStep > 1 ? 4 : 2);
    workBudget = fineCandidates * geo.fineLength
                 + static_cast<std::int64_t>(geo.coarseLength) * coarseCount;
    // The work due is (t x budget + spread - 1) / spread; at t = 0 the
    // dividend is spread - 1.
    budgetWhole = workBudget / geo.searchSpread;
    budgetRest = workBudget % geo.searchSpread;
    dueWhole = 0;
    dueRest = geo.searchSpread - 1;
}

void PitchShifter::splice(double d) noexcept
{
    const int spliceMax = lagLimit(d);
    const int spliceMin = std::max(1, std::min(spliceMax, geo.period - geo.minJumpMargin));
    int lag = searchState != searchIdle ? bestLag : spliceMax;
    searchState = searchIdle;
    if (spliceMax <= 0)
        return;
    lag = std::clamp(lag, spliceMin, spliceMax);

    double next = d >= 0.0 ? delay - lag : delay + lag;
    // A whole-sample step (an octave up) keeps the head on whole samples, so
    // it never interpolates.
    if (d == std::floor(d))
        next = std::floor(next + 0.5);

    crossfading = true;
    fadeCounter = 0;
    oldDelay = delay;
    delay = next;
    fadeLength = std::max(1, static_cast<int>(geo.period * 0.5 / std::max(1.0, std::fabs(d))));
}

double PitchShifter::score(int lag, int length, int step) const noexcept
{
    const std::uint32_t candidate = searchUpward ? referenceIndex - static_cast<std::uint32_t>(lag)
                                                 : referenceIndex + static_cast<std::uint32_t>(lag);
    const std::uint32_t stride = static_cast<std::uint32_t>(step);
    double energy = 0.0;
    double cross = 0.0;
    for (int c = 0; c < channelCount; ++c)
    {
        const float* ring = rings[c].data();
        std::uint32_t a = candidate;
        std::uint32_t b = referenceIndex;
        for (int k = 0; k < length; ++k)
        {
            const double x = ring[a & mask];
            const double y = ring[b & mask];
            energy += x * x;
            cross += x * y;
            a -= stride;
            b -= stride;
        }
    }
    // Signed square of the correlation, normalised by the candidate's energy:
    // the sign keeps anti-phase candidates at the bottom.
    return energy > 0.0 ? cross * std::fabs(cross) / energy : 0.0;
}

void PitchShifter::readCoarseSamples() noexcept
{
    // The reference's samples, the same for every coarse lag, and one
    // decimated run of samples that all the candidates walk: neighbouring
    // lags lie one stride apart, so lag index i reads the run from i on.
    // The samples lie behind the write position and stay put for the
    // search's life, so they are read (and squared) once.
    const int length = geo.coarseLength;
    const std::uint32_t stride = static_cast<std::uint32_t>(geo.coarseStep);
    const std::uint32_t span = static_cast<std::uint32_t>(length - 1) * stride;
    const std::uint32_t origin = searchUpward ? referenceIndex - static_cast<std::uint32_t>(maxLag) - span
                                              : referenceIndex + static_cast<std::uint32_t>(maxLag);
    // The last batch's lags past the last coarse lag read on, and are dropped.
    const int runLength = coarseCount + length + coarseBatch;
    for (int c = 0; c < channelCount; ++c)
    {
        const float* ring = rings[c].data();
        double* const reference = coarseReference[c].data();
        double* const run = coarseRun[c].data();
        double* const squares = coarseSquares[c].data();
        for (int k = 0; k < length; ++k)
            reference[k] = ring[(referenceIndex - static_cast<std::uint32_t>(k) * stride) & mask];
        for (int j = 0; j < runLength; ++j)
        {
            const std::uint32_t at = searchUpward ? origin + static_cast<std::uint32_t>(j) * stride
                                                  : origin - static_cast<std::uint32_t>(j) * stride;
            run[j] = ring[at & mask];
            squares[j] = run[j] * run[j];
        }
    }
    coarseSamplesRead = true;
}

void PitchShifter::scoreCoarseBatch(int first, double* out) const noexcept
{
    // The same sums as score(), one per lag, each in its own order; run side
    // by side they do not wait on each other's additions. Lag first + l's
    // candidate reads the run at first + (length - 1 - k) + l upward and at
    // first + k + l downward.
    constexpr int n = coarseBatch;
    const int length = geo.coarseLength;
    // Two lags to a vector: each lane is the scalar operation, in the scalar order.
    typedef double Pair __attribute__((vector_size(16)));
    Pair energy[n / 2] = {};
    Pair cross[n / 2] = {};
    for (int c = 0; c < channelCount; ++c)
    {
        const double* const reference = coarseReference[c].data();
        const double* const run = coarseRun[c].data() + first;
        const double* const squares = coarseSquares[c].data() + first;
        const int direction = searchUpward ? -1 : 1;
        int at = searchUpward ? length - 1 : 0;
        for (int k = 0; k < length; ++k, at += direction)
        {
            const Pair y = {reference[k], reference[k]};
            for (int p = 0; p < n / 2; ++p)
            {
                Pair x, xx;
                std::memcpy(&x, run + at + 2 * p, sizeof x);
                std::memcpy(&xx, squares + at + 2 * p, sizeof xx);
                energy[p] += xx;
                cross[p] += x * y;
            }
        }
    }
    for (int l = 0; l < n; ++l)
    {
        const double e = energy[l / 2][l % 2];
        const double x = cross[l / 2][l % 2];
        out[l] = e > 0.0 ? x * std::fabs(x) / e : 0.0;
    }
}

double PitchShifter::coarseScore() noexcept
{
    const int offset = coarseIndex - cachedFirst;
    if (offset >= 0 && offset < cachedCount)
        return cachedScores[offset];
    // The next few lags are scored now, together.
    if (!coarseSamplesRead)
        readCoarseSamples();
    scoreCoarseBatch(coarseIndex, cachedScores);
    cachedFirst = coarseIndex;
    cachedCount = std::min(coarseBatch, coarseCount - coarseIndex);
    return cachedScores[0];
}

void PitchShifter::setUpFineSearch() noexcept
{
    searchState = searchFine;
    referenceIndex = writePosition - static_cast<std::uint32_t>(std::ceil(delay));
    // The lag range must fit the delay as it is now, not as it was when the
    // coarse pass began.
    maxLag = lagLimit(searchUpward ? -1.0 : 1.0);
    if (maxLag < 1)
    {
        searchState = searchDone;
        return;
    }
    minLag = std::max(1, std::min(maxLag, geo.period - geo.minJumpMargin));

    const int edge = geo.fineStep >= 2 ? geo.fineStep : 0;
    int lo = minLag + edge;
    int hi = maxLag - edge;
    if (hi < lo)
    {
        lo = minLag;
        hi = maxLag;
    }
    fineCentre = std::clamp(bestLag, lo, hi);
    int start = fineCentre - geo.coarseStep;
    int end = fineCentre + geo.coarseStep;
    if (start < lo)
    {
        start = lo;
        end = lo + 2 * geo.coarseStep;
    }
    if (end > hi)
    {
        start -= end - hi;
        end = hi;
    }
    fineNext = std::max(start, lo);
    fineEnd = std::min(end, hi);
    fineStarted = false;
    bestLag = fineCentre;
}

std::int64_t PitchShifter::searchStep() noexcept
{
    switch (searchState)
    {
        case searchCoarse:
        {
            const int lag = maxLag - geo.coarseStep * coarseIndex;
            const double s = coarseScore();
            if (coarseIndex == 0 || s > bestScore)
            {
                bestScore = s;
                bestLag = lag;
            }
            if (++coarseIndex >= coarseCount)
                setUpFineSearch();
            return geo.coarseLength;
        }
        case searchFine:
        {
            if (!fineStarted)
            {
                fineStarted = true;
                bestLag = fineCentre;
                bestScore = score(fineCentre, geo.fineLength, geo.fineStep);
                return geo.fineLength;
            }
            if (fineNext == fineCentre)
                fineNext += geo.fineStep;
            if (fineNext > fineEnd)
            {
                const bool refine = geo.fineStep >= 2 && bestLag - geo.fineStep >= minLag
                                    && bestLag + geo.fineStep <= maxLag;
                searchState = refine ? searchParabolic : searchDone;
                fineStarted = false;
                return 0;
            }
            const double s = score(fineNext, geo.fineLength, geo.fineStep);
            if (s > bestScore)
            {
                bestScore = s;
                bestLag = fineNext;
            }
            fineNext += geo.fineStep;
            return geo.fineLength;
        }
        case searchParabolic:
        {
            if (!fineStarted)
            {
                fineStarted = true;
                lowerScore = score(bestLag - geo.fineStep, geo.fineLength, geo.fineStep);
                return geo.fineLength;
            }
            const double upper = score(bestLag + geo.fineStep, geo.fineLength, geo.fineStep);
            const double den = lowerScore - 2.0 * bestScore + upper;
            if (den < 0.0)
            {
                const double offset = std::clamp((lowerScore - upper) / (2.0 * den), -0.5, 0.5);
                const int refined =
                    static_cast<int>(std::floor(bestLag + geo.fineStep * offset + 0.5));
                bestLag = std::clamp(refined, minLag, maxLag);
            }
            searchState = searchDone;
            return geo.fineLength;
        }
        default:
            return 0;
    }
}
} // namespace marlobendix::space::engines

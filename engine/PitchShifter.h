#pragma once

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

    void controlStep() noexcept;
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
    float readHead(const float* ring, double delayToRead) const noexcept;
    // Largest jump the current delay leaves room for in the current direction.
    int lagLimit(double d) const noexcept;

    Geometry geo;

    // Counters are unsigned and wrap; every ring index is masked, and the ring
    // length divides 2^32, so wrapping never changes a result.
    std::vector<float> rings[maxChannels];
    std::uint32_t mask = 0;
    std::uint32_t writePosition = 0;

    double sampleRate = 48000.0;
    int maxBlock = 0;
    int channelCount = 0;

    bool ready = false;
    bool started = false;
    bool ringsClear = true;
    bool channelCleared[maxChannels] = {true, true};

    float targetSemitones = 0.0f;
    double currentSemitones = 0.0;
    double rampStep = 0.0;
    double ratio = 1.0;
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
};
} // namespace marlobendix::space::engines

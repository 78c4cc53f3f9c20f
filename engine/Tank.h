#pragma once

#include "engine/Engine.h"
#include "engine/FilterSections.h"

#include <array>
#include <cstdint>
#include <vector>

namespace marlobendix::space::engines
{
// One output tap: where it reads, how loud, and how far it wanders.
struct OutputTap
{
    int line = 0;         // tank line 0 ... 5
    int position = 0;     // samples at the reference rate
    float gainDb = 0.0f;
    float sign = 1.0f;    // +1 or -1
    float depthMs = 0.0f; // random modulation depth; 0 = fixed tap
};

// The hall's layout. The defaults are the configuration the Quorvel engine uses.
struct TankConfig
{
    static constexpr int tapsPerSide = 10;

    double sizeScale = 1.1;             // all lengths x 1.1 x sr / reference rate
    double decayDiffusion1Factor = 0.6; // first tank all-pass g1 = 0.7 x factor
    double decayDiffusion2 = 0.3;       // second tank all-pass g2
    double densityFactor = 0.5;         // scales the input diffusion
    double dampingFactor = 0.27;        // tone-to-damping mapping
    double dampingFloor = 2000.0;       // Hz, lowest damping cutoff above the pivot
    double bandwidthFactor = 0.18;      // input low-pass at factor x 17779.99609375 Hz

    // Line numbers: 0/1 first delay of half 0/1, 2/3 all-pass 2 of half 0/1,
    // 4/5 second delay of half 0/1.
    std::array<OutputTap, tapsPerSide> leftTaps{{
        {1, 266, -5.0f, 1.0f, 0.0f},
        {0, 800, -3.0f, -1.0f, 0.0f},
        {1, 1300, -1.0f, 1.0f, 0.0f},
        {0, 1990, -4.0f, -1.0f, 6.0f},
        {1, 2974, -1.0f, 1.0f, 6.0f},
        {0, 3700, 0.0f, -1.0f, 0.0f},
        {3, 1913, 4.0f, -1.0f, 0.0f},
        {5, 1996, 4.0f, 1.0f, 6.0f},
        {2, 187, 3.0f, -1.0f, 0.0f},
        {4, 1066, 4.0f, -1.0f, 0.0f},
    }};
    std::array<OutputTap, tapsPerSide> rightTaps{{
        {0, 353, -5.0f, 1.0f, 0.0f},
        {1, 700, -3.0f, -1.0f, 0.0f},
        {0, 1450, -1.0f, 1.0f, 0.0f},
        {1, 2111, -4.0f, -1.0f, 6.0f},
        {0, 3100, -1.0f, 1.0f, 6.0f},
        {1, 3400, 0.0f, -1.0f, 0.0f},
        {2, 1228, 4.0f, -1.0f, 0.0f},
        {4, 2673, 4.0f, 1.0f, 6.0f},
        {3, 335, 3.0f, -1.0f, 0.0f},
        {5, 121, 4.0f, -1.0f, 0.0f},
    }};
};

// Calibration lookup: the loop gain that gives a decay time (s) at a tone (Hz).
double tankDecayGain(double decaySeconds, double toneHz) noexcept;

// The plate-style hall: a mono input through a pre-delay, a low cut, a
// band-limiting low-pass and four input diffusers into two cross-coupled
// halves; a stereo output read from ten taps per side.
class Tank final : public Engine
{
public:
    static constexpr double referenceRate = 29761.0;
    static constexpr float maxDecayGain = 0.97f;
    static constexpr int numLines = 6;

    Tank();

    // Sizes every ring for the rate, derives the rate-bound coefficients
    // (re-applying the last accepted settings) and ends with reset().
    // Allocates; never call during process().
    void prepare(double sampleRate, const TankConfig& config = TankConfig{});

    // Values that are not finite keep their last accepted value.
    void setParameters(const TankSettings& settings, double decayGain) noexcept;

    // Makes the next setParameters jump the modulation depth instead of gliding.
    void setSnap(bool on) noexcept { snap = on; }
    bool snapPending() const noexcept { return snap; }

    void reset() noexcept override;
    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                 int numSamples) noexcept override;

    // Damping cutoff (Hz) the loop low-pass gets for a tone.
    static double dampingCutoff(double toneHz, const TankConfig& config = TankConfig{}) noexcept;

    // Readouts.
    double getSampleRate() const noexcept { return sampleRate; }
    float getDecayGain() const noexcept { return decayGain; }
    float getDamping() const noexcept { return damping; }
    float getInputDiffusion1() const noexcept { return inputDiffusion1; }
    float getInputDiffusion2() const noexcept { return inputDiffusion2; }
    double getModDepth() const noexcept { return modDepth; }
    double getModDepthTarget() const noexcept { return modDepthTarget; }
    int getPredelaySamples() const noexcept { return predelaySamples; }
    // Element lengths in samples: the four input diffusers in order, then per
    // half all-pass 1, first delay, all-pass 2, second delay.
    int getDiffuserLength(int index) const noexcept { return diffusers[index].length; }
    int getLineLength(int line) const noexcept { return lines[line].length; }
    int getLineCapacity(int line) const noexcept { return static_cast<int>(lines[line].mask + 1u); }
    int getAllPass1Length(int half) const noexcept { return halves[half].allPass1.length; }
    int getTapPosition(int side, int tap) const noexcept { return taps[side][tap].position; }
    double getTapDepthSamples(int side, int tap) const noexcept { return taps[side][tap].depthSamples; }
    int getTapLine(int side, int tap) const noexcept { return taps[side][tap].line; }

    // Moves every write counter on by the same amount. The output does not
    // change: it lets a test cross the counters' wrap without running 2^32
    // samples.
    void offsetWriteCounts(std::uint32_t offset) noexcept;

private:
    struct Ring
    {
        std::vector<float> data;
        std::uint32_t mask = 0;
        std::uint32_t count = 0; // samples written so far; wraps harmlessly
        int length = 1;          // the element's delay

        void allocate(int len, int minimumCapacity);
        // Sample written `delay` samples before the next one to be written.
        float read(std::uint32_t delay) const noexcept { return data[(count - delay) & mask]; }
        void write(float x) noexcept { data[count++ & mask] = flushTiny(x); }
        // The n samples read(delay) would give over the next n writes.
        void readRun(std::uint32_t delay, float* dst, int n) const noexcept;
        // The same n samples in place, or copied to scratch where they wrap.
        // The pointer into the ring holds only until the ring is next written.
        const float* run(std::uint32_t delay, float* scratch, int n) const noexcept
        {
            const std::uint32_t start = (count - delay) & mask;
            if (start + static_cast<std::uint32_t>(n) <= mask + 1u)
                return data.data() + start;
            readRun(delay, scratch, n);
            return scratch;
        }
        // n writes at once.
        void writeRun(const float* src, int n) noexcept;
        // Where the next n writes go when they do not wrap round the ring,
        // else null. A caller that fills them with flushed samples then
        // calls advance(n) in place of writeRun.
        float* writeSpan(int n) noexcept
        {
            const std::uint32_t start = count & mask;
            return start + static_cast<std::uint32_t>(n) <= mask + 1u ? data.data() + start : nullptr;
        }
        void advance(int n) noexcept { count += static_cast<std::uint32_t>(n); }
        void clear() noexcept;
    };

    struct Half
    {
        Ring allPass1;
        float dampState = 0.0f;
    };

    // Slow random wander of a modulated tap: smoothstepped segments between
    // random values, each 1 to 3 s long.
    struct TapRandom
    {
        std::uint32_t state = 0, seed = 0;
        double rate = 48000.0;
        double previous = 0.0, next = 0.0;
        int period = 1, count = 1;
        double invPeriod = 1.0; // kept with the period: no per-sample division

        void restart() noexcept;
        // The next n values of the wander.
        void drawRun(double* out, int n) noexcept;
    };

    struct Tap
    {
        int line = 0;
        int position = 1;
        float gain = 0.0f;
        double depthSamples = 0.0;
        bool modulated = false;
        TapRandom random;
    };

    // The tank lines by number: first delay of half h is line h, its
    // all-pass 2 line 2 + h, its second delay line 4 + h.
    Ring& firstDelay(int h) noexcept { return lines[h]; }
    Ring& allPass2(int h) noexcept { return lines[2 + h]; }
    Ring& secondDelay(int h) noexcept { return lines[4 + h]; }
    int scaledLength(double referenceLength) const noexcept;
    // Longest run of samples the stages can work through one after another.
    int longestRun() const noexcept;
    void processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) noexcept;
    // The low cut is redesigned only when its cutoff changed or lowCutSet is
    // cleared (a new rate).
    void applySettings() noexcept;

    TankConfig config;
    double sampleRate = 48000.0;
    double scale = 1.0;
    bool prepared = false;
    static constexpr int maxRun = 64;
    // Longest stretch of a line a modulated tap reads in one go over a run.
    static constexpr int maxWindow = 2 * maxRun + 8;
    int runLength = 1;

    Ring predelayRing;
    int predelaySamples = 1;
    SvfSection lowCut;
    double lowCutFor = 0.0;
    bool lowCutSet = false;
    float bandB0 = 1.0f, bandB1 = 0.0f, bandA1 = 0.0f, bandState = 0.0f;

    std::array<Ring, 4> diffusers;
    std::array<Half, 2> halves;
    std::array<Ring, numLines> lines;
    float allPass1Gain = 0.42f;
    float allPass2Gain = 0.3f;

    float decayGain = 0.0f;
    float inputDiffusion1 = 0.0f, inputDiffusion2 = 0.0f;
    float damping = 0.0f;
    double modDepth = 0.0, modDepthTarget = 0.0, modGlide = 0.0;
    bool snap = false;
    int flushCounter = 0;

    std::array<std::array<Tap, TankConfig::tapsPerSide>, 2> taps;

    // Last accepted values, re-applied when the rate changes.
    TankSettings accepted;
    double acceptedGain = 0.0;
};
} // namespace marlobendix::space::engines

#include "engine/Tank.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace marlobendix::space::engines
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// Element lengths at the reference rate.
constexpr int kDiffuserLengths[4] = {142, 107, 379, 277};
constexpr int kAllPass1Lengths[2] = {672, 908};
constexpr int kFirstDelayLengths[2] = {4453, 4217};
constexpr int kAllPass2Lengths[2] = {1800, 2656};
constexpr int kSecondDelayLengths[2] = {3720, 3163};

constexpr double kBandwidthReference = 17779.99609375;
constexpr double kDampingPivot = 8889.998046875;
constexpr double kDampingLowTone = 1500.0;
constexpr double kDampingLowCutoff = 1000.0;
constexpr double kMaxPredelayMs = 100.0;
// Keeps a hot input from overflowing the float states.
constexpr float kInputLimit = 1e30f;

// Decay calibration: rows by decay time, columns by tone.
constexpr int kDecayRows = 15;
constexpr int kToneColumns = 8;
constexpr double kToneGrid[kToneColumns] = {1500, 2200, 3300, 5000, 7500, 11000, 16000, 20000};
constexpr double kMinCalibratedDecay = 0.11037837291689719;
constexpr double kMaxCalibratedDecay = 10.0;

constexpr double kGainTable[kDecayRows][kToneColumns] = {
    {0.005, 0.005, 0.005, 0.005, 0.005, 0.005, 0.005, 0.005},
    {0.005, 0.005, 0.005, 0.005, 0.005, 0.005, 0.005, 0.005},
    {0.005, 0.005, 0.005, 0.005, 0.005, 0.005, 0.005, 0.005},
    {0.016634, 0.016866, 0.017123, 0.017345, 0.017444, 0.016372, 0.015796, 0.015593},
    {0.026805, 0.026958, 0.027100, 0.027197, 0.027169, 0.025276, 0.024260, 0.023906},
    {0.073778, 0.074072, 0.074436, 0.074786, 0.074880, 0.070096, 0.067537, 0.066648},
    {0.159773, 0.160214, 0.160740, 0.161246, 0.161346, 0.154845, 0.151252, 0.149984},
    {0.261907, 0.263705, 0.265842, 0.267771, 0.268652, 0.258984, 0.253042, 0.250846},
    {0.399748, 0.400837, 0.402346, 0.403600, 0.404313, 0.392223, 0.385485, 0.382984},
    {0.522662, 0.523327, 0.525102, 0.524782, 0.525656, 0.514640, 0.510337, 0.506993},
    {0.623928, 0.626216, 0.629127, 0.631952, 0.633340, 0.619499, 0.610090, 0.606422},
    {0.714067, 0.716059, 0.718513, 0.721040, 0.722314, 0.706795, 0.698102, 0.694166},
    {0.791141, 0.793215, 0.795831, 0.798367, 0.799582, 0.787320, 0.777815, 0.773728},
    {0.853228, 0.854818, 0.855637, 0.857402, 0.858351, 0.846548, 0.836913, 0.832672},
    {0.894654, 0.896179, 0.898074, 0.899591, 0.900197, 0.888312, 0.880667, 0.876746},
};

struct DecayGrid
{
    double rows[kDecayRows];

    DecayGrid() noexcept
    {
        rows[0] = kMinCalibratedDecay;
        rows[1] = 0.1522923150972703;
        rows[2] = 0.21012222435230138;
        rows[3] = 0.2899118654710782;
        for (int k = 0; k <= 10; ++k)
            rows[4 + k] = 0.4 * std::pow(25.0, k / 10.0);
        rows[kDecayRows - 1] = kMaxCalibratedDecay; // exact top, whatever pow rounds to
    }
};

const DecayGrid& decayGrid() noexcept
{
    static const DecayGrid grid;
    return grid;
}
} // namespace

double tankDecayGain(double decaySeconds, double toneHz) noexcept
{
    // An unknown decay or tone takes the bottom of its range.
    const double d = std::isnan(decaySeconds) ? kMinCalibratedDecay
                                              : std::clamp(decaySeconds, kMinCalibratedDecay, kMaxCalibratedDecay);
    const double t = std::isnan(toneHz) ? kToneGrid[0] : std::clamp(toneHz, kToneGrid[0], kToneGrid[kToneColumns - 1]);

    const double* rows = decayGrid().rows;
    int b = 1;
    while (b < kDecayRows - 1 && rows[b] < d)
        ++b;
    const int a = b - 1;
    const double da = rows[a], db = rows[b];
    const double w = std::log(d / da) / std::log(db / da);

    int j = 0;
    while (j < kToneColumns - 2 && kToneGrid[j + 1] <= t)
        ++j;
    const double ty = std::clamp(std::log(t / kToneGrid[j]) / std::log(kToneGrid[j + 1] / kToneGrid[j]), 0.0, 1.0);

    auto rowLog = [&](int r) {
        return (1.0 - ty) * std::log10(kGainTable[r][j]) + ty * std::log10(kGainTable[r][j + 1]);
    };
    // decay x log10(gain) is what stays constant for a fixed decay rate.
    const double gain = std::pow(10.0, (w * db * rowLog(b) + (1.0 - w) * da * rowLog(a)) / d);
    const double floorGain = (1.0 - ty) * kGainTable[a][j] + ty * kGainTable[a][j + 1];
    return std::max(gain, floorGain);
}

void Tank::Ring::allocate(int len, int minimumCapacity)
{
    length = std::max(1, len);
    const auto capacity = nextPowerOfTwo(static_cast<std::uint32_t>(std::max(length + 8, minimumCapacity)));
    data.assign(capacity, 0.0f);
    mask = capacity - 1u;
    count = 0;
}

void Tank::Ring::clear() noexcept
{
    std::fill(data.begin(), data.end(), 0.0f);
    count = 0;
}

void Tank::TapRandom::restart() noexcept
{
    state = seed;
    previous = next = 0.0;
    period = count = 1;
    invPeriod = 1.0;
}

void Tank::TapRandom::drawRun(double* out, int n) noexcept
{
    constexpr double toUnit = 1.0 / 4294967296.0;
    for (int i = 0; i < n;)
    {
        if (count >= period)
        {
            previous = next;
            state = xorshift32(state);
            next = state * toUnit * 2.0 - 1.0;
            state = xorshift32(state);
            period = std::max(1, static_cast<int>((state * toUnit * 2.0 + 1.0) * rate));
            invPeriod = 1.0 / period;
            count = 0;
        }
        // The rest of the segment, or of the run, in one loop.
        const int m = std::min(n - i, period - count);
        const double from = previous, span = next - previous;
        for (int k = 0; k < m; ++k)
        {
            const double x = static_cast<double>(count + k) * invPeriod;
            const double s = x * x * x * (x * (6.0 * x - 15.0) + 10.0);
            out[i + k] = from + span * s;
        }
        count += m;
        i += m;
    }
}

Tank::Tank()
{
    // The hall's own pre-delay is the shortest one until an owner asks for
    // more. Rings stay empty until prepare; process() outputs silence meanwhile.
    accepted.predelay = 0.0;
}

int Tank::scaledLength(double referenceLength) const noexcept
{
    return std::max(1, static_cast<int>(std::lround(referenceLength * scale)));
}

void Tank::prepare(double sr, const TankConfig& cfg)
{
    config = cfg;
    sampleRate = (std::isfinite(sr) && sr > 0.0) ? sr : 48000.0;
    scale = config.sizeScale * sampleRate / referenceRate;

    // Taps first: the lines they read must be long enough for their wander.
    const std::array<OutputTap, TankConfig::tapsPerSide>* tables[2] = {&config.leftTaps, &config.rightTaps};
    int lineCapacity[numLines] = {};
    for (int side = 0; side < 2; ++side)
    {
        for (int k = 0; k < TankConfig::tapsPerSide; ++k)
        {
            const OutputTap& row = (*tables[side])[static_cast<std::size_t>(k)];
            Tap& tap = taps[side][k];
            tap.line = std::clamp(row.line, 0, numLines - 1);
            tap.position = scaledLength(row.position);
            tap.gain = static_cast<float>(std::pow(10.0, row.gainDb / 20.0) * row.sign);
            tap.depthSamples = std::max(0.0, static_cast<double>(row.depthMs) * 0.001 * sampleRate);
            tap.modulated = row.depthMs > 0.0f;
            tap.random.rate = sampleRate;
            tap.random.seed = static_cast<std::uint32_t>(side) * 0x632be5abu
                              - static_cast<std::uint32_t>(k) * 0x61c88647u - 0x35ad49dau;
            const int need = tap.position + 16 + static_cast<int>(std::ceil(2.0 * tap.depthSamples));
            lineCapacity[tap.line] = std::max(lineCapacity[tap.line], need);
        }
    }

    for (int i = 0; i < 4; ++i)
        diffusers[i].allocate(scaledLength(kDiffuserLengths[i]), 0);
    for (int h = 0; h < 2; ++h)
    {
        halves[h].allPass1.allocate(scaledLength(kAllPass1Lengths[h]), 0);
        firstDelay(h).allocate(scaledLength(kFirstDelayLengths[h]), lineCapacity[0 + h]);
        allPass2(h).allocate(scaledLength(kAllPass2Lengths[h]), lineCapacity[2 + h]);
        secondDelay(h).allocate(scaledLength(kSecondDelayLengths[h]), lineCapacity[4 + h]);
    }
    predelayRing.allocate(1, static_cast<int>(std::lround(kMaxPredelayMs * 0.001 * sampleRate)) + 2);

    runLength = longestRun();

    allPass1Gain = static_cast<float>(0.7 * config.decayDiffusion1Factor);
    allPass2Gain = static_cast<float>(config.decayDiffusion2);
    modGlide = 1.0 - std::exp(-1.0 / (0.5 * sampleRate));

    // Band limit: first-order low-pass matched at Nyquist.
    {
        const double fc = std::min(0.45 * sampleRate, config.bandwidthFactor * kBandwidthReference);
        const double fcc = std::min(fc, 0.495 * sampleRate);
        const double ratio = 0.5 * sampleRate / fcc;
        const double f = 1.0 / std::sqrt(1.0 + ratio * ratio);
        const double g = std::cos(2.0 * kPi * fcc / sampleRate);
        const double h = (g + 1.0) / 2.0;
        const double l = 0.5 * f * f * (1.0 - g);
        const double m = 2.0 * (l - h) + g;
        const double o = l + h - 0.5;
        const double t = std::sqrt(std::max(0.0, m * m - 4.0 * o * o));
        const double u = (t - m) > 1e-12 ? 2.0 * o / (t - m) : 0.0;
        bandA1 = static_cast<float>(-u);
        bandB0 = static_cast<float>(((u + 1.0) * f + (1.0 - u)) / 2.0);
        bandB1 = static_cast<float>(((1.0 - u) - (u + 1.0) * f) / 2.0);
    }

    lowCut.init(sampleRate);
    lowCutSet = false;
    prepared = true;
    // Coefficients that follow settings depend on the rate too.
    applySettings();
    reset();
}

double Tank::dampingCutoff(double toneHz, const TankConfig& cfg) noexcept
{
    const double t = std::isnan(toneHz) ? kDampingLowTone : std::min(toneHz, 20000.0);
    const double base = cfg.dampingFactor * kDampingPivot;
    if (t >= kDampingPivot)
        return std::max(cfg.dampingFloor, cfg.dampingFactor * t);
    const double e = std::log(kDampingPivot / std::max(t, kDampingLowTone)) / std::log(kDampingPivot / kDampingLowTone);
    return std::pow(kDampingLowCutoff / base, e) * base;
}

void Tank::setParameters(const TankSettings& s, double gain) noexcept
{
    acceptFinite(accepted.predelay, s.predelay);
    acceptFinite(accepted.lowcut, s.lowcut);
    acceptFinite(accepted.tone, s.tone);
    acceptFinite(accepted.density, s.density);
    acceptFinite(accepted.mod, s.mod);
    acceptFinite(accepted.size, s.size);
    acceptFinite(acceptedGain, gain);

    applySettings();
    if (snap)
    {
        modDepth = modDepthTarget;
        snap = false;
    }
}

void Tank::applySettings() noexcept
{
    predelaySamples = std::max(
        1, static_cast<int>(std::lround(std::clamp(accepted.predelay, 0.0, kMaxPredelayMs) * 0.001 * sampleRate)));

    // The low cut is 12 dB per octave, the only slope asked of it.
    if (!lowCutSet || accepted.lowcut != lowCutFor)
    {
        lowCut.setHighPass(std::clamp(accepted.lowcut, 1.0, 0.49 * sampleRate), kSvfButterworthK);
        lowCutFor = accepted.lowcut;
        lowCutSet = true;
    }

    decayGain = static_cast<float>(std::clamp(acceptedGain, 0.0, static_cast<double>(maxDecayGain)));
    damping = static_cast<float>(std::exp(-2.0 * kPi * dampingCutoff(accepted.tone, config) / sampleRate));

    const double d = std::clamp(accepted.density, 0.0, 1.25);
    inputDiffusion1 = static_cast<float>(0.75 * d * config.densityFactor);
    inputDiffusion2 = static_cast<float>(0.625 * d * config.densityFactor);

    modDepthTarget = std::clamp(accepted.mod, 0.0, 2.0);
}

void Tank::reset() noexcept
{
    predelayRing.clear();
    for (Ring& r : diffusers)
        r.clear();
    for (Half& h : halves)
    {
        h.allPass1.clear();
        h.dampState = 0.0f;
    }
    for (Ring& r : lines)
        r.clear();
    lowCut.clear();
    bandState = 0.0f;
    modDepth = modDepthTarget;
    for (auto& side : taps)
        for (Tap& tap : side)
            tap.random.restart();
    flushCounter = 0;
}

void Tank::offsetWriteCounts(std::uint32_t offset) noexcept
{
    predelayRing.count += offset;
    for (Ring& r : diffusers)
        r.count += offset;
    for (Half& h : halves)
        h.allPass1.count += offset;
    for (Ring& r : lines)
        r.count += offset;
}

void Tank::Ring::readRun(std::uint32_t delay, float* dst, int n) const noexcept
{
    readRing(data.data(), mask, count - delay, dst, n);
}

void Tank::Ring::writeRun(const float* src, int n) noexcept
{
    writeRingFlushed(data.data(), mask, count, src, n);
    count += static_cast<std::uint32_t>(n);
}

int Tank::longestRun() const noexcept
{
    // The loop is worked element by element over a run of samples, so every
    // delay read inside it must reach back beyond the run...
    int run = maxRun;
    for (const Ring& r : diffusers)
        run = std::min(run, r.length);
    for (const Half& h : halves)
        run = std::min(run, h.allPass1.length);
    for (const Ring& r : lines)
        run = std::min(run, r.length);
    // ...and the taps, read after the whole run is written, must find their
    // samples not yet overwritten by the run's later writes.
    for (const auto& side : taps)
    {
        for (const Tap& tap : side)
        {
            const Ring& line = lines[static_cast<std::size_t>(tap.line)];
            const double reach = tap.modulated ? tap.position + 4.0 + std::ceil(2.0 * tap.depthSamples)
                                               : tap.position + 1.0;
            const double capacity = static_cast<double>(line.mask) + 1.0;
            if (!(reach < capacity - 1.0))
                return 1; // sample by sample, as the taps might read anywhere
            run = std::min(run, static_cast<int>(capacity - reach) + 1);
        }
    }
    return std::max(1, run);
}

void Tank::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                   int numSamples) noexcept
{
    if (!prepared)
    {
        for (int i = 0; i < numSamples; ++i)
            outLeft[i] = outRight[i] = 0.0f;
        return;
    }
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min(numSamples - done, runLength);
        processRun(inLeft + done, inRight + done, outLeft + done, outRight + done, n);
        done += n;
    }
}

// Each stage runs over the whole run before the next: every delay a stage
// reads is at least the run long, so the values are those of the sample-by-
// sample order, and the stages' inner loops have no carried dependency.
void Tank::processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                      int n) noexcept
{
    const float g1 = allPass1Gain;
    const float g2 = allPass2Gain;
    const float diffusion[4] = {inputDiffusion1, inputDiffusion1, inputDiffusion2, inputDiffusion2};
    const float damp = damping;
    const float undamp = 1.0f - damping;
    const float decay = decayGain;
    const std::uint32_t predelay = static_cast<std::uint32_t>(predelaySamples);

    float x[maxRun];
    float d[maxRun];
    float w[maxRun];

    // The first delays' outputs for the run, read before anything is written:
    // the damping below needs nothing else of this run.
    float firstScratch[2][maxRun];
    const float* firstOut[2];
    for (int h = 0; h < 2; ++h)
        firstOut[h] = firstDelay(h).run(static_cast<std::uint32_t>(firstDelay(h).length), firstScratch[h], n);

    // 1. Input: non-finite samples become silence; pre-delay, 2. low cut,
    // 3. band limit (transposed first-order form); with them the halves'
    // damping and the mod depth glide. All recursive, so sample by sample, in
    // one loop so that the recursions overlap; their states live in locals.
    float damped[2][maxRun];
    double modDepths[maxRun];
    {
        // The input and its pre-delay are not recursive: they go first, over
        // the whole run. The ring takes the run before it is read, which gives
        // the same samples as long as the run's writes cannot come round onto
        // what it reads.
        float fresh[maxRun];
        for (int i = 0; i < n; ++i)
        {
            const float l = std::isfinite(inLeft[i]) ? inLeft[i] : 0.0f;
            const float r = std::isfinite(inRight[i]) ? inRight[i] : 0.0f;
            const float v = static_cast<float>(0.5 * (static_cast<double>(l) + static_cast<double>(r)));
            fresh[i] = std::clamp(v, -kInputLimit, kInputLimit);
        }
        float delayedScratch[maxRun];
        const float* delayed = delayedScratch;
        if (predelay + static_cast<std::uint32_t>(n) <= predelayRing.mask + 1u)
        {
            predelayRing.writeRun(fresh, n);
            delayed = predelayRing.run(predelay + static_cast<std::uint32_t>(n), delayedScratch, n);
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                delayedScratch[i] = predelayRing.read(predelay);
                predelayRing.write(fresh[i]);
            }
        }

        float lc1 = lowCut.ic1[0], lc2 = lowCut.ic2[0];
        float band = bandState;
        float ds0 = halves[0].dampState, ds1 = halves[1].dampState;
        double depthNow = modDepth;
        for (int i = 0; i < n;)
        {
            // Up to the next periodic flush of the low cut.
            const int end = std::min(n, i + (64 - flushCounter));
            flushCounter += end - i;
            for (; i < end; ++i)
            {
                const float v = lowCut.step(delayed[i], lc1, lc2);
                const float y = bandB0 * v + band;
                band = flushTiny(bandB1 * v - bandA1 * y);
                x[i] = y;

                ds0 = flushTiny(undamp * firstOut[0][i] + damp * ds0);
                damped[0][i] = ds0;
                ds1 = flushTiny(undamp * firstOut[1][i] + damp * ds1);
                damped[1][i] = ds1;

                depthNow += (modDepthTarget - depthNow) * modGlide;
                if (std::fabs(depthNow) < DBL_MIN)
                    depthNow = 0.0;
                modDepths[i] = depthNow;
            }
            // 7. Periodic flush of the low cut (it only feeds this stage).
            if (flushCounter >= 64)
            {
                flushCounter = 0;
                lowCut.ic1[0] = lc1;
                lowCut.ic2[0] = lc2;
                lowCut.flush();
                lc1 = lowCut.ic1[0];
                lc2 = lowCut.ic2[0];
            }
        }
        lowCut.ic1[0] = lc1;
        lowCut.ic2[0] = lc2;
        bandState = band;
        halves[0].dampState = ds0;
        halves[1].dampState = ds1;
        modDepth = depthNow;
    }

    // 4. Input diffusers.
    for (int k = 0; k < 4; ++k)
    {
        Ring& ring = diffusers[k];
        const float g = diffusion[k];
        const float* delayed = ring.run(static_cast<std::uint32_t>(ring.length), d, n);
        // Straight into the ring where the run does not wrap: a sample read
        // here is never one this run has already written.
        float* const span = ring.writeSpan(n);
        float* const into = span != nullptr ? span : w;
        for (int i = 0; i < n; ++i)
        {
            into[i] = flushTiny(x[i] - g * delayed[i]);
            x[i] = delayed[i] + g * into[i];
        }
        if (span != nullptr)
            ring.advance(n);
        else
            ring.writeRun(w, n);
    }

    // 5. The two cross-coupled halves; each takes the other's second delay
    // as it was before this run.
    // Half 0 reads its partner's line before anything writes it, so in place;
    // half 1 reads a line half 0 has just written, so in place only where
    // those writes cannot have come round onto what it reads.
    float crossScratch[2][maxRun];
    const float* cross[2];
    const Ring& second1 = secondDelay(1);
    const Ring& second0 = secondDelay(0);
    cross[0] = second1.run(static_cast<std::uint32_t>(second1.length), crossScratch[0], n);
    if (static_cast<std::uint32_t>(second0.length) + static_cast<std::uint32_t>(n) <= second0.mask + 1u)
        cross[1] = second0.run(static_cast<std::uint32_t>(second0.length), crossScratch[1], n);
    else
    {
        second0.readRun(static_cast<std::uint32_t>(second0.length), crossScratch[1], n);
        cross[1] = crossScratch[1];
    }
    for (int h = 0; h < 2; ++h)
    {
        Half& half = halves[h];
        // The all-passes write straight into their rings where the run does
        // not wrap, as the diffusers do.
        float a[maxRun];
        const float* b = half.allPass1.run(static_cast<std::uint32_t>(half.allPass1.length), d, n);
        float* const firstSpan = half.allPass1.writeSpan(n);
        float* const c = firstSpan != nullptr ? firstSpan : w;
        for (int i = 0; i < n; ++i)
        {
            c[i] = flushTiny(x[i] + decay * cross[h][i] + g1 * b[i]);
            a[i] = b[i] - g1 * c[i];
        }
        if (firstSpan != nullptr)
            half.allPass1.advance(n);
        else
            half.allPass1.writeRun(c, n);

        firstDelay(h).writeRun(a, n);

        // a is written; its array takes the second delay's input.
        float* out = a;
        Ring& second = allPass2(h);
        const float* m = second.run(static_cast<std::uint32_t>(second.length), d, n);
        float* const secondSpan = second.writeSpan(n);
        float* const o = secondSpan != nullptr ? secondSpan : w;
        for (int i = 0; i < n; ++i)
        {
            o[i] = flushTiny(damped[h][i] * decay - g2 * m[i]);
            out[i] = o[i] * g2 + m[i];
        }
        if (secondSpan != nullptr)
            second.advance(n);
        else
            second.writeRun(o, n);
        secondDelay(h).writeRun(out, n);
    }

    // 6. Outputs from the taps.
    float* const outs[2] = {outLeft, outRight};
    for (int side = 0; side < 2; ++side)
    {
        float* sum = x;
        for (int i = 0; i < n; ++i)
            sum[i] = 0.0f;
        for (Tap& tap : taps[side])
        {
            const Ring& line = lines[static_cast<std::size_t>(tap.line)];
            // The count each sample of the run had after its own write.
            const std::uint32_t after = line.count - static_cast<std::uint32_t>(n) + 1u;
            const float gain = tap.gain;
            if (tap.modulated)
            {
                // readCubic over the run, split into loops the compiler can
                // vectorise: delays, the four neighbours, the spline.
                double wander[maxRun];
                tap.random.drawRun(wander, n);
                const double depthSamples = tap.depthSamples;
                const double position = tap.position;
                const double maxDelay = static_cast<double>(line.mask);
                double t[maxRun];
                int wholes[maxRun];
                for (int i = 0; i < n; ++i)
                {
                    double j = std::max(2.0, wander[i] * modDepths[i] * depthSamples + position + 1.0);
                    j = j > maxDelay ? maxDelay : j;
                    // 2 <= j <= mask < 2^31: the signed conversion is the same
                    // floor, and one the vector unit has.
                    const int whole = static_cast<int>(j);
                    t[i] = j - static_cast<double>(whole);
                    wholes[i] = whole;
                }
                // Sample i's newest neighbour is at after + i - whole + 1, its
                // oldest at after + i - whole - 2. The delay wanders slowly, so
                // all of them lie in one short stretch of the line: it is read
                // (as doubles) once, and where the whole delay stays the same
                // the neighbours are contiguous in it, so the spline runs as a
                // vector loop over each such stretch.
                int shortest = wholes[0], longest = wholes[0];
                for (int i = 1; i < n; ++i)
                {
                    shortest = std::min(shortest, wholes[i]);
                    longest = std::max(longest, wholes[i]);
                }
                const int first = -longest - 2;
                const int span = n - 1 - shortest + 1 - first + 1;
                const float* data = line.data.data();
                const std::uint32_t mask = line.mask;
                if (span <= maxWindow)
                {
                    double window[maxWindow];
                    const std::uint32_t start = (after + static_cast<std::uint32_t>(first)) & mask;
                    const int head = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(span),
                                                                              mask + 1u - start));
                    const float* src = data + start;
                    for (int k = 0; k < head; ++k)
                        window[k] = src[k];
                    for (int k = head; k < span; ++k)
                        window[k] = data[k - head];
                    for (int from = 0; from < n;)
                    {
                        int to = n;
                        if (shortest != longest)
                        {
                            to = from + 1;
                            while (to < n && wholes[to] == wholes[from])
                                ++to;
                        }
                        // Sample i's p0 is window[i + offset].
                        const double* w = window + (-wholes[from] - first);
                        for (int i = from; i < to; ++i)
                            sum[i] += static_cast<float>(cubicInterpolate(w[i + 1], w[i], w[i - 1], w[i - 2], t[i]))
                                      * gain;
                        from = to;
                    }
                }
                else
                {
                    for (int i = 0; i < n; ++i)
                    {
                        const std::uint32_t k = after + static_cast<std::uint32_t>(i) - static_cast<std::uint32_t>(wholes[i]);
                        const double p0 = data[k & mask];
                        const double pn = data[(k + 1u) & mask];
                        const double q1 = data[(k - 1u) & mask];
                        const double q2 = data[(k - 2u) & mask];
                        sum[i] += static_cast<float>(cubicInterpolate(pn, p0, q1, q2, t[i])) * gain;
                    }
                }
            }
            else
            {
                // Straight from the line, in the two stretches around its wrap.
                const float* data = line.data.data();
                const std::uint32_t start = (after - static_cast<std::uint32_t>(tap.position) - 1u) & line.mask;
                const int head = static_cast<int>(
                    std::min<std::uint32_t>(static_cast<std::uint32_t>(n), line.mask + 1u - start));
                const float* src = data + start;
                for (int i = 0; i < head; ++i)
                    sum[i] += src[i] * gain;
                for (int i = head; i < n; ++i)
                    sum[i] += data[i - head] * gain;
            }
        }
        for (int i = 0; i < n; ++i)
            outs[side][i] = 0.6f * sum[i];
    }
}
} // namespace marlobendix::space::engines

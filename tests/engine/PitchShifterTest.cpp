#include "engine/PitchShifter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace marlobendix::space::engines
{
// Lets the tests start the write counter just before it wraps.
struct PitchShifterTestAccess
{
    static void setWritePosition(PitchShifter& s, std::uint32_t p) { s.writePosition = p; }
};

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr int kBlock = 64;

std::vector<float> sine(double hz, double sr, int n, double amplitude = 0.5)
{
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * i / sr));
    return v;
}

std::vector<float> noise(int n, std::uint32_t seed = 0x1234567u)
{
    std::vector<float> v(static_cast<std::size_t>(n));
    std::uint32_t x = seed;
    for (auto& s : v)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s = static_cast<float>((x >> 8) * (1.0 / 16777216.0) * 2.0 - 1.0);
    }
    return v;
}

// Runs a mono buffer through the shifter in place, in engine-sized blocks.
void run(PitchShifter& s, std::vector<float>& buffer, int block = kBlock)
{
    for (std::size_t i = 0; i < buffer.size(); i += static_cast<std::size_t>(block))
    {
        float* ch[1] = {buffer.data() + i};
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), buffer.size() - i));
        ASSERT_TRUE(s.process(ch, 1, n));
    }
}

PitchShifter preparedShifter(double sr, float semitones, int channels = 1)
{
    PitchShifter s;
    EXPECT_TRUE(s.prepare(sr, kBlock, channels));
    s.setSemitones(semitones);
    return s;
}

void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const double ang = -2.0 * kPi / static_cast<double>(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (std::size_t i = 0; i < n; i += len)
        {
            std::complex<double> w(1.0);
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

struct Spectrum
{
    double peakHz = 0.0;
    std::vector<double> power; // per bin
    double binHz = 0.0;

    // Share of the power within +-fraction of a frequency.
    double shareNear(double hz, double fraction) const
    {
        double near = 0.0, total = 0.0;
        for (std::size_t k = 1; k < power.size(); ++k)
        {
            const double f = static_cast<double>(k) * binHz;
            total += power[k];
            if (std::fabs(f - hz) <= fraction * hz)
                near += power[k];
        }
        return total > 0.0 ? near / total : 0.0;
    }
};

// Hann-windowed spectrum of 2^16 samples from `start`; the peak is refined by
// a parabola through the log magnitudes around the largest bin.
Spectrum spectrum(const std::vector<float>& x, std::size_t start, double sr)
{
    const std::size_t n = 65536;
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = x[start + i] * (0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / n));
    fft(a);
    Spectrum s;
    s.binHz = sr / static_cast<double>(n);
    s.power.resize(n / 2);
    std::size_t best = 1;
    for (std::size_t k = 0; k < n / 2; ++k)
    {
        s.power[k] = std::norm(a[k]);
        if (k >= 1 && s.power[k] > s.power[best])
            best = k;
    }
    const double l = std::log(s.power[best - 1] + 1e-300), c = std::log(s.power[best] + 1e-300),
                 r = std::log(s.power[best + 1] + 1e-300);
    const double den = l - 2.0 * c + r;
    const double offset = den < 0.0 ? 0.5 * (l - r) / den : 0.0;
    s.peakHz = (static_cast<double>(best) + offset) * s.binHz;
    return s;
}

// Frequency from the rising zero crossings in [from, to), interpolated to
// fractions of a sample; 0 when fewer than two crossings.
double crossingFrequency(const std::vector<float>& x, std::size_t from, std::size_t to, double sr)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (count == 0)
                first = t;
            last = t;
            ++count;
        }
    }
    return count >= 2 ? (count - 1) * sr / (last - first) : 0.0;
}

// ---------------------------------------------------------------------------
// Geometry per sample rate, and the exact delay at rest that follows from it.

struct GeometryCase
{
    const char* name;
    double sampleRate;
    PitchShifter::Geometry expected;
};

std::ostream& operator<<(std::ostream& os, const GeometryCase& c)
{
    return os << c.name;
}

// period, minJumpMargin, coarseStep, coarseLength, searchSpread, fineStep,
// fineLength, rampLength, restDelay, maxDelay, ringLength
const GeometryCase kGeometryCases[] = {
    {"Rate8000", 8000.0, {400, 200, 1, 160, 32, 1, 16, 400, 204, 804, 1024}},
    {"Rate11025", 11025.0, {551, 276, 1, 221, 44, 1, 22, 551, 279, 1106, 2048}},
    {"Rate22050", 22050.0, {1103, 551, 3, 147, 88, 1, 44, 1103, 555, 2210, 4096}},
    {"Rate44100", 44100.0, {2205, 1103, 6, 147, 176, 1, 88, 2205, 1106, 4414, 8192}},
    {"Rate48000", 48000.0, {2400, 1200, 6, 160, 192, 1, 96, 2400, 1204, 4804, 8192}},
    {"Rate96000", 96000.0, {4800, 2400, 12, 160, 384, 2, 96, 4800, 2404, 9604, 16384}},
    {"Rate192000", 192000.0, {9600, 4800, 24, 160, 768, 4, 96, 9600, 4804, 19204, 32768}},
    {"Rate768000", 768000.0, {38400, 19200, 96, 160, 3072, 17, 90, 38400, 19204, 76804, 131072}},
};

class PitchShifterGeometry : public ::testing::TestWithParam<GeometryCase>
{
};

TEST_P(PitchShifterGeometry, MatchesTheRate)
{
    const auto& c = GetParam();
    PitchShifter s;
    ASSERT_TRUE(s.prepare(c.sampleRate, kBlock, 1));
    const auto& g = s.geometry();
    const auto& e = c.expected;
    EXPECT_EQ(g.period, e.period);
    EXPECT_EQ(g.minJumpMargin, e.minJumpMargin);
    EXPECT_EQ(g.coarseStep, e.coarseStep);
    EXPECT_EQ(g.coarseLength, e.coarseLength);
    EXPECT_EQ(g.searchSpread, e.searchSpread);
    EXPECT_EQ(g.fineStep, e.fineStep);
    EXPECT_EQ(g.fineLength, e.fineLength);
    EXPECT_EQ(g.rampLength, e.rampLength);
    EXPECT_EQ(g.restDelay, e.restDelay);
    EXPECT_EQ(g.maxDelay, e.maxDelay);
    EXPECT_EQ(g.ringLength, e.ringLength);
}

// Unshifted, the output is the input delayed by the rest delay, bit for bit,
// whatever the block size.
TEST_P(PitchShifterGeometry, ZeroSemitonesIsAnExactDelay)
{
    const auto& c = GetParam();
    const int rest = c.expected.restDelay;
    for (int block : {1, 64, 61})
    {
        PitchShifter s = preparedShifter(c.sampleRate, 0.0f);
        const auto in = noise(rest * 3 + 500);
        auto out = in;
        run(s, out, block);
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const float expected = i < static_cast<std::size_t>(rest) ? 0.0f : in[i - static_cast<std::size_t>(rest)];
            ASSERT_EQ(out[i], expected) << "block " << block << " sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, PitchShifterGeometry, ::testing::ValuesIn(kGeometryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A shifted sine: its frequency, its level through the splices, its smoothness.

struct ShiftCase
{
    const char* name;
    float semitones;
    double inputHz;
    double maxSlopeRatio; // largest step between samples / the shifted tones' own largest slope
    double minLevel;      // lowest short-window level / the input's
};

std::ostream& operator<<(std::ostream& os, const ShiftCase& c)
{
    return os << c.name;
}

const ShiftCase kShiftCases[] = {
    {"Up12", 12.0f, 220.0, 1.1, 0.97},
    {"Up7", 7.0f, 220.0, 1.1, 0.97},
    {"Up24", 24.0f, 220.0, 1.1, 0.97},
    {"Down12", -12.0f, 220.0, 1.1, 0.97},
    {"Down5", -5.0f, 220.0, 1.1, 0.97},
    {"Down24", -24.0f, 220.0, 1.1, 0.97},
    {"Up12Low", 12.0f, 55.0, 1.1, 0.97},
    {"Down7Low", -7.0f, 55.0, 1.1, 0.97},
};

class PitchShifterShift : public ::testing::TestWithParam<ShiftCase>
{
protected:
    static constexpr double sr = 48000.0;
    static constexpr double amplitude = 0.5;
    static constexpr std::size_t settle = 12000; // 250 ms

    double expectedHz() const { return GetParam().inputHz * std::pow(2.0, GetParam().semitones / 12.0); }

    std::vector<float> render() const
    {
        PitchShifter s = preparedShifter(sr, GetParam().semitones);
        auto buffer = sine(GetParam().inputHz, sr, static_cast<int>(settle) + 65536, amplitude);
        run(s, buffer);
        return buffer;
    }
};

TEST_P(PitchShifterShift, ComesOutAtTheShiftedFrequency)
{
    const auto out = render();
    const auto measured = spectrum(out, settle, sr);
    const double want = expectedHz();
    EXPECT_NEAR(measured.peakHz, want, want * 0.002);
    // Splice sidebands stay small: most of the power sits at the new pitch.
    EXPECT_GT(measured.shareNear(want, 0.03), 0.9);
}

// On two inharmonic tones no splice can line up perfectly; the crossfade
// still keeps every step between samples near the largest slope the shifted
// tones have themselves.
TEST_P(PitchShifterShift, SplicesDoNotClick)
{
    const double f1 = GetParam().inputHz, f2 = GetParam().inputHz * std::sqrt(2.0);
    const double a1 = 0.3, a2 = 0.2;
    std::vector<float> buffer(settle + 48000);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<float>(a1 * std::sin(2.0 * kPi * f1 * i / sr) + a2 * std::sin(2.0 * kPi * f2 * i / sr));
    PitchShifter s = preparedShifter(sr, GetParam().semitones);
    run(s, buffer);
    const double ratio = std::pow(2.0, GetParam().semitones / 12.0);
    const double idealSlope = 2.0 * kPi * (a1 * f1 + a2 * f2) * ratio / sr;
    double worst = 0.0;
    for (std::size_t i = settle + 1; i < buffer.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(buffer[i] - buffer[i - 1])));
    EXPECT_LT(worst / idealSlope, GetParam().maxSlopeRatio);
}

// Splices land where old and new signal line up, so the crossfades do not
// cancel: the level over every few output periods stays near the input's.
TEST_P(PitchShifterShift, SplicesKeepTheLevel)
{
    const auto out = render();
    const auto window = static_cast<std::size_t>(std::lround(3.0 * sr / expectedHz()));
    const double inputRms = amplitude / std::sqrt(2.0);
    double lowest = 1e9, highest = 0.0;
    for (std::size_t i = settle; i + window <= out.size(); i += window / 3)
    {
        double sum = 0.0;
        for (std::size_t k = 0; k < window; ++k)
            sum += static_cast<double>(out[i + k]) * out[i + k];
        const double rms = std::sqrt(sum / static_cast<double>(window));
        lowest = std::min(lowest, rms);
        highest = std::max(highest, rms);
    }
    EXPECT_GT(lowest / inputRms, GetParam().minLevel);
    EXPECT_LT(highest / inputRms, 1.0 / GetParam().minLevel);
}

INSTANTIATE_TEST_SUITE_P(Intervals, PitchShifterShift, ::testing::ValuesIn(kShiftCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Interval changes glide.

struct GlideCase
{
    const char* name;
    float from;
    float to;
};

std::ostream& operator<<(std::ostream& os, const GlideCase& c)
{
    return os << c.name;
}

const GlideCase kGlideCases[] = {
    {"Up12ToUp7", 12.0f, 7.0f},
    {"Up7ToDown7", 7.0f, -7.0f}, // crosses 0: a search running the other way is dropped
    {"Down12ToUp12", -12.0f, 12.0f},
};

class PitchShifterGlide : public ::testing::TestWithParam<GlideCase>
{
};

TEST_P(PitchShifterGlide, FrequencyMovesGraduallyOverTheRamp)
{
    const auto& c = GetParam();
    const double sr = 48000.0;
    const double inputHz = 1000.0;
    const std::size_t change = 24000;
    const std::size_t window = 240; // 5 ms
    PitchShifter s = preparedShifter(sr, c.from);
    const int ramp = s.geometry().rampLength;
    auto buffer = sine(inputHz, sr, static_cast<int>(change) + 48000);
    std::vector<float> head(buffer.begin(), buffer.begin() + static_cast<long>(change));
    std::vector<float> tail(buffer.begin() + static_cast<long>(change), buffer.end());
    run(s, head);
    s.setSemitones(c.to);
    run(s, tail);
    std::vector<float> out = head;
    out.insert(out.end(), tail.begin(), tail.end());

    const double fromHz = inputHz * std::pow(2.0, c.from / 12.0);
    const double toHz = inputHz * std::pow(2.0, c.to / 12.0);
    // Frequency per 5 ms window; the head lags the write position by up to
    // maxDelay, so the change is heard that much later at most.
    std::vector<double> track;
    for (std::size_t i = change - 4 * window; i + window <= change + ramp + 4800; i += window)
        track.push_back(crossingFrequency(out, i, i + window, sr));

    EXPECT_NEAR(track.front(), fromHz, fromHz * 0.02);
    EXPECT_NEAR(crossingFrequency(out, change + ramp + 6000, out.size(), sr), toHz, toHz * 0.005);

    // In a glide of 50 ms the largest step between 5 ms windows is a fraction
    // of the whole change; a jump would cover it in one step.
    double largest = 0.0;
    int between = 0;
    const double lo = std::min(fromHz, toHz), hi = std::max(fromHz, toHz), span = hi - lo;
    for (std::size_t k = 1; k < track.size(); ++k)
    {
        largest = std::max(largest, std::fabs(track[k] - track[k - 1]));
        if (track[k] > lo + 0.1 * span && track[k] < hi - 0.1 * span)
            ++between;
    }
    EXPECT_LT(largest, 0.3 * span);
    EXPECT_GE(between, 5);
}

INSTANTIATE_TEST_SUITE_P(Changes, PitchShifterGlide, ::testing::ValuesIn(kGlideCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An octave up moves the head by whole samples and splices to whole samples,
// so its output never interpolates. On a sawtooth (period 1000, splices line
// up at a lag of 2000) an interpolated read lands between the sawtooth's
// steps, a whole-sample read on one of them.
TEST(PitchShifter, OctaveUpNeverInterpolates)
{
    auto shareOnSteps = [](float semitones) {
        PitchShifter s = preparedShifter(48000.0, semitones);
        std::vector<float> in(48000);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<float>(i % 1000) / 1000.0f - 0.5f;
        auto out = in;
        run(s, out);
        auto steps = in;
        std::sort(steps.begin(), steps.end());
        int onStep = 0;
        for (std::size_t i = 4800; i < out.size(); ++i)
            onStep += std::binary_search(steps.begin(), steps.end(), out[i]) ? 1 : 0;
        return onStep / static_cast<double>(out.size() - 4800);
    };
    EXPECT_GT(shareOnSteps(12.0f), 0.95);
    EXPECT_GT(shareOnSteps(24.0f), 0.95);
    EXPECT_LT(shareOnSteps(7.0f), 0.05);
}

// A change made before the first block after a reset applies at once.
TEST(PitchShifter, ChangeBeforeFirstBlockAppliesAtOnce)
{
    const double sr = 48000.0;
    PitchShifter s = preparedShifter(sr, 12.0f);
    auto warm = sine(1000.0, sr, 9600);
    run(s, warm);
    s.reset();
    s.setSemitones(7.0f);
    auto out = sine(1000.0, sr, 12000);
    run(s, out);
    const double want = 1000.0 * std::pow(2.0, 7.0 / 12.0);
    // First 50 ms of sound after the rest delay already at the new pitch.
    EXPECT_NEAR(crossingFrequency(out, 1300, 1300 + 2400, sr), want, want * 0.02);
}

// Once the shift returns to 0 the head glides home and the shifter is an
// exact delay again.
TEST(PitchShifter, ReturnsToAnExactDelayAfterTheShiftEnds)
{
    const double sr = 48000.0;
    PitchShifter s = preparedShifter(sr, 7.0f);
    const int rest = s.geometry().restDelay;
    auto warm = noise(10000, 99u);
    run(s, warm);
    s.setSemitones(0.0f);
    const auto in = noise(20000, 7u);
    auto out = in;
    run(s, out);
    for (std::size_t i = 10000; i < out.size(); ++i)
        ASSERT_EQ(out[i], in[i - static_cast<std::size_t>(rest)]) << i;
}

// ---------------------------------------------------------------------------
// Settings, inputs and arguments that must not harm.

TEST(PitchShifter, SemitonesAreClampedAndNonFiniteIgnored)
{
    const double sr = 48000.0;
    const auto in = sine(300.0, sr, 20000);
    auto render = [&](std::initializer_list<float> settings) {
        PitchShifter s;
        EXPECT_TRUE(s.prepare(sr, kBlock, 1));
        for (float v : settings)
            s.setSemitones(v);
        auto out = in;
        run(s, out);
        return out;
    };
    EXPECT_EQ(render({30.0f}), render({24.0f}));
    EXPECT_EQ(render({-1000.0f}), render({-24.0f}));
    EXPECT_EQ(render({5.0f, std::numeric_limits<float>::quiet_NaN()}), render({5.0f}));
    EXPECT_EQ(render({5.0f, std::numeric_limits<float>::infinity()}), render({5.0f}));
    EXPECT_EQ(render({5.0f, 1e-16f}), render({0.0f}));
}

// Non-finite and denormal-range samples are stored as 0 and huge ones limited,
// so nothing poisons the ring or the correlation search.
TEST(PitchShifter, NonFiniteInputNeverEntersTheRing)
{
    const double sr = 48000.0;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    {
        PitchShifter s = preparedShifter(sr, 0.0f);
        const int rest = s.geometry().restDelay;
        const std::vector<float> bad = {nan, inf, -inf, 1e-16f, -1e-20f, 1e31f, -1e31f, 0.25f};
        const std::vector<float> stored = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1e30f, -1e30f, 0.25f};
        std::vector<float> buffer(static_cast<std::size_t>(rest) + bad.size(), 0.0f);
        std::copy(bad.begin(), bad.end(), buffer.begin());
        run(s, buffer);
        for (std::size_t i = 0; i < bad.size(); ++i)
            EXPECT_EQ(buffer[static_cast<std::size_t>(rest) + i], stored[i]) << i;
    }
    {
        // Shifting and splicing across a noisy signal sprinkled with NaN and
        // infinities: every output is finite and within the input's peak.
        PitchShifter s = preparedShifter(sr, 7.0f);
        auto in = noise(48000, 5u);
        for (std::size_t i = 0; i < in.size(); i += 97)
            in[i] = (i / 97) % 3 == 0 ? nan : ((i / 97) % 3 == 1 ? inf : -inf);
        auto out = in;
        run(s, out);
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(out[i])) << i;
            ASSERT_LE(std::fabs(out[i]), 1.0f) << i;
        }
        // Afterwards silence in gives exact silence out: no state was poisoned.
        std::vector<float> quiet(12000, 0.0f);
        run(s, quiet);
        for (std::size_t i = 6000; i < quiet.size(); ++i)
            ASSERT_EQ(quiet[i], 0.0f) << i;
    }
}

struct PrepareCase
{
    const char* name;
    double sampleRate;
    int maxBlock;
    int channels;
    bool ok;
};

std::ostream& operator<<(std::ostream& os, const PrepareCase& c)
{
    return os << c.name;
}

const PrepareCase kPrepareCases[] = {
    {"LowestRate", 8000.0, 64, 1, true},
    {"HighestRate", 768000.0, 64, 2, true},
    {"RateTooLow", 7000.0, 64, 1, false},
    {"RateTooHigh", 768001.0, 64, 1, false},
    {"RateNaN", std::numeric_limits<double>::quiet_NaN(), 64, 1, false},
    {"ThreeChannels", 48000.0, 64, 3, false},
    {"NoChannels", 48000.0, 64, 0, false},
    {"NoBlock", 48000.0, 0, 1, false},
};

class PitchShifterPrepare : public ::testing::TestWithParam<PrepareCase>
{
};

TEST_P(PitchShifterPrepare, AcceptsOnlyWhatItCanRun)
{
    const auto& c = GetParam();
    PitchShifter s;
    EXPECT_EQ(s.prepare(c.sampleRate, c.maxBlock, c.channels), c.ok);
    EXPECT_EQ(s.isReady(), c.ok);
    std::vector<float> buffer(64, 0.5f);
    float* ch[2] = {buffer.data(), buffer.data()};
    EXPECT_EQ(s.process(ch, 1, 64), c.ok);
}

INSTANTIATE_TEST_SUITE_P(Arguments, PitchShifterPrepare, ::testing::ValuesIn(kPrepareCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PitchShifter, FailedPrepareLeavesItNotReady)
{
    PitchShifter s;
    ASSERT_TRUE(s.prepare(48000.0, 64, 1));
    EXPECT_FALSE(s.prepare(7000.0, 64, 1));
    std::vector<float> buffer(64, 0.5f);
    float* ch[1] = {buffer.data()};
    EXPECT_FALSE(s.process(ch, 1, 64));
}

TEST(PitchShifter, ProcessRejectsArgumentsThatDoNotFit)
{
    PitchShifter s = preparedShifter(48000.0, 7.0f);
    std::vector<float> buffer(64, 0.5f);
    float* ch[2] = {buffer.data(), buffer.data()};
    float* none[1] = {nullptr};
    EXPECT_FALSE(s.process(ch, 2, 64));      // more channels than prepared
    EXPECT_FALSE(s.process(ch, -1, 64));
    EXPECT_FALSE(s.process(ch, 1, -1));
    EXPECT_FALSE(s.process(nullptr, 1, 64));
    EXPECT_FALSE(s.process(none, 1, 64));
    EXPECT_TRUE(s.process(ch, 1, 0));
    EXPECT_TRUE(s.process(nullptr, 0, 64));  // a silent clock
    EXPECT_EQ(buffer, std::vector<float>(64, 0.5f));
}

// Fed a sample at a time, one channel gives exactly what blocks give: the
// same start (a stale second channel cleared, the first setting taken up at
// once), searches, splices and glides, for shifts with and without
// interpolation and a change of shift mid-run.
TEST(PitchShifter, SampleAtATimeMatchesBlocks)
{
    const double sr = 44100.0;
    for (const float semitones : {12.0f, 7.0f, -5.0f, 0.0f})
    {
        SCOPED_TRACE(semitones);
        PitchShifter blocks = preparedShifter(sr, semitones, 2);
        PitchShifter samples = preparedShifter(sr, semitones, 2);
        // Both channels fed first, so the second is stale when left out.
        auto warmL = noise(3000, 5u), warmR = noise(3000, 6u);
        for (PitchShifter* s : {&blocks, &samples})
        {
            auto l = warmL, r = warmR;
            float* both[2] = {l.data(), r.data()};
            ASSERT_TRUE(s->process(both, 2, 3000));
        }

        auto expected = noise(20000, 7u);
        auto got = expected;
        for (std::size_t i = 0; i < expected.size(); i += kBlock)
        {
            if (i == 9984)
            {
                blocks.setSemitones(semitones - 3.0f);
                samples.setSemitones(semitones - 3.0f);
            }
            const int n = static_cast<int>(std::min<std::size_t>(kBlock, expected.size() - i));
            float* ch[1] = {expected.data() + i};
            ASSERT_TRUE(blocks.process(ch, 1, n));
            ASSERT_TRUE(samples.beginMono(n));
            for (int k = 0; k < n; ++k)
                got[i + static_cast<std::size_t>(k)] = samples.processSample(got[i + static_cast<std::size_t>(k)]);
        }
        EXPECT_EQ(got, expected);
    }

    PitchShifter unprepared;
    EXPECT_FALSE(unprepared.beginMono(64));
}

// ---------------------------------------------------------------------------
// State: reset, channels, and the counters' wrap.

TEST(PitchShifter, ResetSoundsLikeAFreshShifter)
{
    const double sr = 48000.0;
    const auto in = sine(180.0, sr, 24000);
    PitchShifter fresh = preparedShifter(sr, -7.0f);
    auto expected = in;
    run(fresh, expected);

    PitchShifter used = preparedShifter(sr, 12.0f);
    auto warm = noise(30000, 3u);
    run(used, warm);
    used.setSemitones(5.0f); // leave a glide running
    auto more = noise(1000, 4u);
    run(used, more);
    used.reset();
    used.setSemitones(-7.0f);
    auto out = in;
    run(used, out);
    EXPECT_EQ(out, expected);
}

// Both channels share one head and one splice search (scored over both), so
// equal channels stay equal and still come out at the shifted pitch.
TEST(PitchShifter, StereoChannelsShareTheirSplices)
{
    const double sr = 44100.0;
    const auto in = sine(250.0, sr, 30000 + 65536);
    PitchShifter stereo = preparedShifter(sr, 7.0f, 2);
    auto left = in, right = in;
    for (std::size_t i = 0; i < in.size(); i += kBlock)
    {
        float* ch[2] = {left.data() + i, right.data() + i};
        ASSERT_TRUE(stereo.process(ch, 2, static_cast<int>(std::min<std::size_t>(kBlock, in.size() - i))));
    }
    EXPECT_EQ(left, right);
    const double want = 250.0 * std::pow(2.0, 7.0 / 12.0);
    EXPECT_NEAR(spectrum(left, 30000, sr).peakHz, want, want * 0.002);
}

// A second channel left out of a block is cleared: when it is fed again it
// does not replay the audio it held before.
TEST(PitchShifter, ChannelLeftOutIsCleared)
{
    PitchShifter s = preparedShifter(48000.0, 0.0f, 2);
    auto left = noise(4096, 1u), right = noise(4096, 2u);
    float* both[2] = {left.data(), right.data()};
    ASSERT_TRUE(s.process(both, 2, 4096));
    std::vector<float> only(64, 0.0f);
    float* one[1] = {only.data()};
    ASSERT_TRUE(s.process(one, 1, 64));
    std::vector<float> l2(4096, 0.0f), r2(4096, 0.0f);
    float* again[2] = {l2.data(), r2.data()};
    ASSERT_TRUE(s.process(again, 2, 4096));
    EXPECT_EQ(r2, std::vector<float>(4096, 0.0f));
    EXPECT_NE(l2, std::vector<float>(4096, 0.0f)); // the fed channel keeps its past
}

// The write counter wraps after 2^32 samples (hours of audio) without a
// change in the sound.
TEST(PitchShifter, WriteCounterWrapsWithoutAChange)
{
    const double sr = 48000.0;
    for (float semitones : {12.0f, -5.0f})
    {
        const auto in = sine(210.0, sr, 30000);
        PitchShifter plain = preparedShifter(sr, semitones);
        auto expected = in;
        run(plain, expected);

        PitchShifter wrapping = preparedShifter(sr, semitones);
        PitchShifterTestAccess::setWritePosition(wrapping, 0xFFFFFFFFu - 9000u);
        auto out = in;
        run(wrapping, out);
        EXPECT_EQ(out, expected) << semitones;
    }
}
} // namespace
} // namespace marlobendix::space::engines

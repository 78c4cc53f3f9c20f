/*
 * Exercises the reverb tank from two sides: its numbers (decay gain table, clamped settings,
 * damping, delay lengths, taps) and its sound, by feeding impulses, sines or noise through it. The
 * sound tests mostly build a tank with prepareHall, push a mono signal through run in blocks and
 * judge the stereo output by decay time, band energy or RMS level. Several compare two runs sample
 * for sample with exact equality, which works because the noise source restarts from the same seed
 * and a fresh or reset tank is expected to be deterministic.
 */
#include "engine/Tank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace marlobendix::space::engines;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Shared baseline. Tests change only the fields they study, so expected values elsewhere, such as
// the 0.375 diffusion and the mod depth of 1.0, rest on the numbers set here.
TankSettings hallSettings(double tone = 8890.0)
{
    TankSettings s;
    s.predelay = 0.0;
    s.lowcut = 150.0;
    s.tone = tone;
    s.density = 1.0;
    s.mod = 1.0;
    return s;
}

// A tank prepared and set the way its engine does it: snapped first update.
void prepareHall(Tank& tank, double sr, const TankSettings& s, double gain)
{
    tank.prepare(sr);
    // Snap has to be raised before setParameters, which uses it up: the depth then jumps to its
    // target instead of gliding there. Without it a test would start in the middle of a glide.
    tank.setSnap(true);
    tank.setParameters(s, gain);
    tank.reset();
}

struct Stereo
{
    std::vector<float> left, right;
};

// Feeds the same signal to both inputs, so any difference between left and right is made by the
// tank. blockSize must be positive, or the loop would not advance.
Stereo run(Tank& tank, const std::vector<float>& in, int blockSize)
{
    Stereo out{std::vector<float>(in.size()), std::vector<float>(in.size())};
    const int n = static_cast<int>(in.size());
    for (int start = 0; start < n; start += blockSize)
    {
        // The last block may be short: 48000 samples in blocks of 512 give 93 full blocks and one
        // of 384.
        const int m = std::min(blockSize, n - start);
        tank.process(in.data() + start, in.data() + start, out.left.data() + start, out.right.data() + start, m);
    }
    return out;
}

// n must be at least 1, since the first sample is written unconditionally.
std::vector<float> impulse(int n)
{
    std::vector<float> x(static_cast<std::size_t>(n), 0.0f);
    x[0] = 1.0f;
    return x;
}

// Reverberation time from the Schroeder backward integral of the stereo
// energy, by a line fitted between -5 and -35 dB.
double measureRt60(const Stereo& out, double sr)
{
    const std::size_t n = out.left.size();
    std::vector<double> tail(n + 1, 0.0);
    // tail[i] holds the energy from sample i to the end, so it falls steadily even where the
    // waveform itself jumps about. The test-then-decrement form lets an unsigned index reach 0
    // without wrapping.
    for (std::size_t i = n; i-- > 0;)
        tail[i] = tail[i + 1] + double(out.left[i]) * out.left[i] + double(out.right[i]) * out.right[i];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        // Where the remaining energy is zero this gives minus infinity, which the lower bound of
        // the window rejects. A wholly silent output gives NaN throughout, no points and a NaN
        // result, which fails EXPECT_NEAR.
        const double db = 10.0 * std::log10(tail[i] / tail[0]);
        if (db <= -5.0 && db >= -35.0)
        {
            const double t = double(i) / sr;
            sx += t;
            sy += db;
            sxx += t * t;
            sxy += t * db;
            ++count;
        }
    }
    // Least-squares slope in dB per second. A slope of -15 extrapolates to -60 / -15 = 4 s for the
    // full 60 dB, though only 30 dB of it were fitted.
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    return -60.0 / slope;
}

// Energy above and below a split frequency in a window, by a one-pole split.
double highShare(const std::vector<float>& x, std::size_t from, std::size_t to, double sr, double split)
{
    const double a = std::exp(-2.0 * kPi * split / sr);
    double low = 0.0, lowEnergy = 0.0, highEnergy = 0.0;
    // The filter runs from sample 0 although energy counts only from the window's start, so its
    // state has settled by then. Starting at from would add a false transient to the high band.
    for (std::size_t i = 0; i < to; ++i)
    {
        low = (1.0 - a) * x[i] + a * low;
        const double high = x[i] - low;
        if (i >= from)
        {
            lowEnergy += low * low;
            highEnergy += high * high;
        }
    }
    return highEnergy / (lowEnergy + highEnergy);
}

// The range is half open and must not be empty, because the sum is divided by its length.
double rms(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(to - from));
}

// Deterministic white noise in [-1, 1).
struct Noise
{
    // The xorshift state must not be zero, as zero maps to itself. The fixed seed makes each new
    // Noise repeat the same sequence.
    std::uint32_t s = 0x12345678u;
    float operator()()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // The top 24 bits scale to steps of 2^-23, which a float holds exactly, so the largest
        // value, 1 - 2^-23, does not round up to 1.0.
        return static_cast<float>((s >> 8) * (1.0 / 8388608.0) - 1.0);
    }
};
} // namespace

// Decay calibration.

struct DecayGainCase
{
    std::string name;
    double decay;
    double tone;
    double expected;
    double tolerance;
};

class TankDecayGain : public ::testing::TestWithParam<DecayGainCase>
{
};

TEST_P(TankDecayGain, MatchesCalibration)
{
    const auto& c = GetParam();
    EXPECT_NEAR(tankDecayGain(c.decay, c.tone), c.expected, c.tolerance);
}

// The clamping rows repeat the value at the table's edge: 30 s gives the 10 s gain, and 40 kHz the
// 20 kHz one. At 10 s the darkest tone needs more gain than the brightest, 0.894654 against
// 0.876746. A NaN decay ends at 0.005, the shortest tail, so a bad value cannot produce a long
// one.
INSTANTIATE_TEST_SUITE_P(
    Calibration, TankDecayGain,
    ::testing::Values(DecayGainCase{"Longest_Brightest", 10.0, 20000.0, 0.876746, 1e-9},
                      DecayGainCase{"FourSeconds_DefaultTone", 4.0, 8890.0, 0.7287, 5e-4},
                      DecayGainCase{"GridPoint_2s_5k", 2.0, 5000.0, 0.524782, 1e-9},
                      DecayGainCase{"GridPoint_04s_7k5", 0.4, 7500.0, 0.027169, 1e-9},
                      DecayGainCase{"BeyondTen_Clamps", 30.0, 20000.0, 0.876746, 1e-9},
                      DecayGainCase{"ToneAbove_Clamps", 10.0, 40000.0, 0.876746, 1e-9},
                      DecayGainCase{"ToneBelow_Clamps", 10.0, 100.0, 0.894654, 1e-9},
                      DecayGainCase{"ShortestRows", 0.05, 8890.0, 0.005, 1e-9},
                      DecayGainCase{"UnknownDecay_Shortest", std::numeric_limits<double>::quiet_NaN(), 8890.0,
                                    0.005, 1e-9}),
    [](const auto& info) { return info.param.name; });

TEST(TankDecayGainCurve, RisesWithDecayAndStaysUnderTheCeiling)
{
    for (double tone : {7407.407, 8890.0, 12000.0, 20000.0})
    {
        double previous = 0.0;
        // Steps of 5 % give 76 points per tone, from 0.25 s to about 9.71 s. Equal neighbours
        // pass, since flat stretches are allowed, but a dip between table points would fail.
        for (double decay = 0.25; decay <= 10.0; decay *= 1.05)
        {
            const double g = tankDecayGain(decay, tone);
            EXPECT_GE(g, previous) << decay << " s at " << tone << " Hz";
            EXPECT_LT(g, Tank::maxDecayGain);
            previous = g;
        }
    }
}

// Settings.

class TankSettingsTest : public ::testing::Test
{
protected:
    Tank tank;
    void SetUp() override { prepareHall(tank, 48000.0, hallSettings(), 0.5); }
};

TEST_F(TankSettingsTest, DecayGainIsCappedAndNeverNegative)
{
    // The getter is read straight after each call with no audio processed, so the limits must
    // apply within setParameters itself.
    tank.setParameters(hallSettings(), 1.5);
    EXPECT_FLOAT_EQ(tank.getDecayGain(), 0.97f);
    tank.setParameters(hallSettings(), -0.2);
    EXPECT_FLOAT_EQ(tank.getDecayGain(), 0.0f);
    tank.setParameters(hallSettings(), 0.7287);
    EXPECT_FLOAT_EQ(tank.getDecayGain(), 0.7287f);
}

TEST_F(TankSettingsTest, NonFiniteValuesKeepTheLastAccepted)
{
    // A gain of 0.6 differs from the fixture's 0.5, so the check below can tell the last accepted
    // value from the initial one.
    tank.setParameters(hallSettings(), 0.6);
    const float damping = tank.getDamping();
    TankSettings bad = hallSettings();
    bad.tone = std::numeric_limits<double>::quiet_NaN();
    bad.density = std::numeric_limits<double>::infinity();
    bad.mod = std::numeric_limits<double>::quiet_NaN();
    tank.setParameters(bad, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FLOAT_EQ(tank.getDecayGain(), 0.6f);
    EXPECT_EQ(tank.getDamping(), damping);
    EXPECT_FLOAT_EQ(tank.getInputDiffusion1(), 0.375f);
    EXPECT_EQ(tank.getModDepthTarget(), 1.0);
}

struct DensityCase
{
    std::string name;
    double density;
    float diffusion1;
    float diffusion2;
};

class TankDensity : public ::testing::TestWithParam<DensityCase>
{
};

TEST_P(TankDensity, ScalesInputDiffusion)
{
    const auto& c = GetParam();
    Tank tank;
    TankSettings s = hallSettings();
    s.density = c.density;
    prepareHall(tank, 48000.0, s, 0.5);
    EXPECT_FLOAT_EQ(tank.getInputDiffusion1(), c.diffusion1);
    EXPECT_FLOAT_EQ(tank.getInputDiffusion2(), c.diffusion2);
}

INSTANTIATE_TEST_SUITE_P(Density, TankDensity,
                         ::testing::Values(DensityCase{"None", 0.0, 0.0f, 0.0f},
                                           DensityCase{"Full", 1.0, 0.375f, 0.3125f},
                                           DensityCase{"Most", 1.25, 0.46875f, 0.390625f},
                                           DensityCase{"BeyondMost_Clamps", 3.0, 0.46875f, 0.390625f},
                                           DensityCase{"Negative_Clamps", -1.0, 0.0f, 0.0f}),
                         [](const auto& info) { return info.param.name; });

struct DampingCase
{
    std::string name;
    double tone;
    double cutoff;
};

class TankDamping : public ::testing::TestWithParam<DampingCase>
{
};

TEST_P(TankDamping, ToneSetsTheDampingCutoff)
{
    const auto& c = GetParam();
    EXPECT_NEAR(Tank::dampingCutoff(c.tone), c.cutoff, 0.05);
    for (double sr : {44100.0, 96000.0})
    {
        Tank tank;
        prepareHall(tank, sr, hallSettings(c.tone), 0.5);
        // The cutoff stays fixed in hertz, so the one-pole coefficient has to change with the
        // rate. For 5400 Hz at 96 kHz it is exp(-0.353), about 0.702; a value nearer 1 means a
        // darker tail.
        EXPECT_NEAR(tank.getDamping(), std::exp(-2.0 * kPi * c.cutoff / sr), 1e-6) << sr;
    }
}

// From the pivot up, the cutoff is 0.27 times the tone: 2400.3 Hz for 8890 and 5400 Hz for 20000,
// where it stops rising. Tones of 1500 Hz and below share 1000 Hz. The last row comes to about
// 3651.7 Hz in and 1549.3 Hz out.
INSTANTIATE_TEST_SUITE_P(Tones, TankDamping,
                         ::testing::Values(DampingCase{"Dark500", 500.0, 1000.0},
                                           DampingCase{"Dark1500", 1500.0, 1000.0},
                                           DampingCase{"Pivot8890", 8890.0, 2400.3},
                                           DampingCase{"Bright20000", 20000.0, 5400.0},
                                           DampingCase{"Above20000_Caps", 30000.0, 5400.0},
                                           // log-linear between 1500 Hz (1000) and the pivot: the
                                           // geometric mean of the tones gives that of the cutoffs
                                           DampingCase{"Between", std::sqrt(1500.0 * 8889.998046875),
                                                       std::sqrt(1000.0 * 0.27 * 8889.998046875)}),
                         [](const auto& info) { return info.param.name; });

TEST(TankDampingSound, BrighterToneLeavesABrighterTail)
{
    const double sr = 48000.0;
    double share[2];
    const double tones[2] = {1500.0, 20000.0};
    for (int i = 0; i < 2; ++i)
    {
        Tank tank;
        // Both tanks get the same loop gain, worked out for 8890 Hz, so the tone setting is the
        // only difference between them. The share is then measured in the second second, when the
        // damping has acted over many passes.
        prepareHall(tank, sr, hallSettings(tones[i]), tankDecayGain(4.0, 8890.0));
        const Stereo out = run(tank, impulse(static_cast<int>(sr * 2)), 512);
        share[i] = highShare(out.left, static_cast<std::size_t>(sr), static_cast<std::size_t>(sr * 2), sr, 3000.0);
    }
    EXPECT_GT(share[1], share[0] * 3.0) << share[0] << " vs " << share[1];
}

TEST(TankModDepth, SnapJumpsAndOtherwiseGlides)
{
    Tank tank;
    prepareHall(tank, 48000.0, hallSettings(), 0.5);
    EXPECT_EQ(tank.getModDepth(), 1.0);
    EXPECT_FALSE(tank.snapPending());

    TankSettings s = hallSettings();
    s.mod = 2.0;
    // No snap is pending here, so only the target moves; the depth itself advances while audio is
    // processed.
    tank.setParameters(s, 0.5);
    EXPECT_EQ(tank.getModDepth(), 1.0);
    std::vector<float> silence(24000, 0.0f);
    run(tank, silence, 256); // half a second: one time constant of the glide
    // After one time constant the remaining gap of 1 has shrunk to 1/e, which puts the depth at
    // about 1.632.
    EXPECT_NEAR(tank.getModDepth(), 2.0 - std::exp(-1.0), 1e-3);

    s.mod = 5.0; // clamps to 2
    tank.setSnap(true);
    tank.setParameters(s, 0.5);
    EXPECT_EQ(tank.getModDepth(), 2.0);
    EXPECT_FALSE(tank.snapPending());
}

// Geometry.

TEST(TankGeometry, LengthsAt48k)
{
    Tank tank;
    tank.prepare(48000.0);
    const int diffusers[4] = {252, 190, 672, 491};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tank.getDiffuserLength(i), diffusers[i]) << i;
    EXPECT_EQ(tank.getAllPass1Length(0), 1192);
    EXPECT_EQ(tank.getAllPass1Length(1), 1611);
    const int lines[6] = {7900, 7482, 3193, 4712, 6600, 5612};
    for (int line = 0; line < 6; ++line)
    {
        EXPECT_EQ(tank.getLineLength(line), lines[line]) << line;
        const int capacity = tank.getLineCapacity(line);
        // A power of two shares no bit with the number below it, as in 8192 & 8191 = 0. Zero would
        // pass as well, but the next check rules it out.
        EXPECT_EQ(capacity & (capacity - 1), 0) << "power of two";
        EXPECT_GE(capacity, lines[line] + 8);
    }
    // No settings have been applied at this point, and the predelay still reads one sample.
    EXPECT_EQ(tank.getPredelaySamples(), 1);
}

TEST(TankGeometry, TapsLieInsideTheirLinesAtEveryRate)
{
    for (double sr : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0})
    {
        Tank tank;
        prepareHall(tank, sr, hallSettings(), 0.5);
        for (int side = 0; side < 2; ++side)
            for (int k = 0; k < TankConfig::tapsPerSide; ++k)
            {
                const int line = tank.getTapLine(side, k);
                const int p = tank.getTapPosition(side, k);
                const double q = tank.getTapDepthSamples(side, k);
                // Only the tap's centre must lie within the line's nominal length. Its swing may
                // run past that into spare capacity: a depth of 288 samples at mod 2 needs 2 * 288
                // + 16 = 592 slots beyond the centre.
                EXPECT_LT(p, tank.getLineLength(line)) << sr << " side " << side << " tap " << k;
                // The widest wander (mod 2) plus the cubic's neighbours fits.
                EXPECT_GE(tank.getLineCapacity(line), p + 16 + static_cast<int>(std::ceil(2.0 * q)));
            }
    }
    Tank tank;
    tank.prepare(48000.0);
    EXPECT_EQ(tank.getTapPosition(0, 5), 6564);
    EXPECT_EQ(tank.getLineLength(0), 7900);
    EXPECT_DOUBLE_EQ(tank.getTapDepthSamples(0, 3), 288.0);
}

// Sound.

struct Rt60Case
{
    std::string name;
    double sampleRate;
    double decay;
    double tolerance; // fraction of the decay
};

class TankDecayTime : public ::testing::TestWithParam<Rt60Case>
{
};

// The gain is computed without the sample rate, so one gain has to yield the same decay time at
// all three rates.
TEST_P(TankDecayTime, ImpulseDecaysAtTheRateAsked)
{
    const auto& c = GetParam();
    Tank tank;
    prepareHall(tank, c.sampleRate, hallSettings(), tankDecayGain(c.decay, 8890.0));
    // The run lasts twice the decay plus a second, 21 s for a 10 s tail. The fit ends at -35 dB,
    // roughly 5.8 s in, so the cut at the end of the recording hardly bends the line.
    const Stereo out = run(tank, impulse(static_cast<int>(c.sampleRate * (2.0 * c.decay + 1.0))), 512);
    const double rt60 = measureRt60(out, c.sampleRate);
    EXPECT_NEAR(rt60, c.decay, c.tolerance * c.decay) << "measured " << rt60 << " s";
}

INSTANTIATE_TEST_SUITE_P(Rates, TankDecayTime,
                         ::testing::Values(Rt60Case{"At44k1_1s", 44100.0, 1.0, 0.12},
                                           Rt60Case{"At44k1_4s", 44100.0, 4.0, 0.12},
                                           Rt60Case{"At44k1_10s", 44100.0, 10.0, 0.12},
                                           Rt60Case{"At48k_1s", 48000.0, 1.0, 0.12},
                                           Rt60Case{"At48k_4s", 48000.0, 4.0, 0.12},
                                           Rt60Case{"At48k_10s", 48000.0, 10.0, 0.12},
                                           Rt60Case{"At96k_1s", 96000.0, 1.0, 0.12},
                                           Rt60Case{"At96k_4s", 96000.0, 4.0, 0.12},
                                           Rt60Case{"At96k_10s", 96000.0, 10.0, 0.12}),
                         [](const auto& info) { return info.param.name; });

TEST(TankSound, ImpulseGivesADecorrelatedStereoTail)
{
    const double sr = 48000.0;
    Tank tank;
    prepareHall(tank, sr, hallSettings(), tankDecayGain(2.0, 8890.0));
    const Stereo out = run(tank, impulse(static_cast<int>(sr)), 512);
    double ll = 0, rr = 0, lr = 0;
    // The first tenth of a second is skipped, so that the tail and not the early output is judged.
    for (std::size_t i = 4800; i < out.left.size(); ++i)
    {
        ll += double(out.left[i]) * out.left[i];
        rr += double(out.right[i]) * out.right[i];
        lr += double(out.left[i]) * out.right[i];
    }
    EXPECT_GT(ll, 1e-4);
    EXPECT_GT(rr, 1e-4);
    // Normalised correlation at zero lag: 1 means identical channels. The absolute value also
    // catches a right channel that is merely the left one inverted.
    EXPECT_LT(std::fabs(lr) / std::sqrt(ll * rr), 0.5);
}

TEST(TankSound, LowCutRemovesRumble)
{
    const double sr = 48000.0;
    double level[2];
    const double lowcuts[2] = {20.0, 300.0};
    for (int i = 0; i < 2; ++i)
    {
        TankSettings s = hallSettings();
        s.lowcut = lowcuts[i];
        Tank tank;
        prepareHall(tank, sr, s, tankDecayGain(1.0, 8890.0));
        std::vector<float> sine(static_cast<std::size_t>(sr * 2));
        for (std::size_t n = 0; n < sine.size(); ++n)
            sine[n] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 40.0 * double(n) / sr));
        const Stereo out = run(tank, sine, 512);
        // Only the second half is measured, after the tank has had a second to fill. The factor
        // 0.05 below is -26 dB, which leaves room under the expected 35 dB.
        level[i] = rms(out.left, sine.size() / 2, sine.size());
    }
    // 40 Hz sits near unity through a 20 Hz cut and about 35 dB down under 300 Hz.
    EXPECT_LT(level[1], level[0] * 0.05) << level[0] << " vs " << level[1];
}

TEST(TankSound, BandLimitTamesHighInput)
{
    const double sr = 48000.0;
    double level[2];
    const double freqs[2] = {500.0, 14000.0};
    for (int i = 0; i < 2; ++i)
    {
        Tank tank;
        // The brightest tone keeps the loop damping as light as it gets, which makes it harder for
        // the 14 kHz sine to pass the test through damping alone.
        prepareHall(tank, sr, hallSettings(20000.0), tankDecayGain(1.0, 20000.0));
        std::vector<float> sine(static_cast<std::size_t>(sr));
        for (std::size_t n = 0; n < sine.size(); ++n)
            sine[n] = static_cast<float>(0.5 * std::sin(2.0 * kPi * freqs[i] * double(n) / sr));
        const Stereo out = run(tank, sine, 512);
        // Summing both channels lessens the weight of a partial cancellation that a pure tone may
        // meet in one of them.
        level[i] = rms(out.left, sine.size() / 2, sine.size()) + rms(out.right, sine.size() / 2, sine.size());
    }
    EXPECT_LT(level[1], level[0] * 0.3) << level[0] << " vs " << level[1];
}

TEST(TankSound, ModZeroFixesEveryTap)
{
    const double sr = 48000.0;
    TankSettings s = hallSettings();
    s.mod = 0.0;
    Tank modulatedOff;
    prepareHall(modulatedOff, sr, s, 0.7);

    TankConfig fixedConfig;
    // Zeroing the depth of every tap must equal a mod of 0 bit for bit, so a modulated tap at zero
    // depth may not differ even by rounding.
    for (auto* table : {&fixedConfig.leftTaps, &fixedConfig.rightTaps})
        for (OutputTap& tap : *table)
            tap.depthMs = 0.0f;
    Tank fixedTaps;
    // Same order of calls as prepareHall, written out because that helper passes no configuration.
    fixedTaps.prepare(sr, fixedConfig);
    fixedTaps.setSnap(true);
    fixedTaps.setParameters(s, 0.7);
    fixedTaps.reset();

    const std::vector<float> in = impulse(static_cast<int>(sr));
    const Stereo a = run(modulatedOff, in, 512);
    const Stereo b = run(fixedTaps, in, 512);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);

    // With mod 2 the wandering taps change the tail.
    s.mod = 2.0;
    Tank wandering;
    prepareHall(wandering, sr, s, 0.7);
    const Stereo c = run(wandering, in, 512);
    double diff = 0.0, ref = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        diff += std::fabs(double(c.left[i]) - a.left[i]);
        ref += std::fabs(double(a.left[i]));
    }
    // Guards against the equality above passing merely because modulation never reaches the
    // output.
    EXPECT_GT(diff, 0.05 * ref);
}

TEST(TankSound, OutputIndependentOfBlockSize)
{
    const double sr = 44100.0;
    Noise noise;
    std::vector<float> in(static_cast<std::size_t>(sr / 2));
    for (float& x : in)
        x = 0.3f * noise();
    Stereo reference;
    for (int block : {1, 64, 517, 4096})
    {
        Tank tank;
        prepareHall(tank, sr, hallSettings(), tankDecayGain(4.0, 8890.0));
        const Stereo out = run(tank, in, block);
        // Block size 1 must stay first in the list, since it fills the reference the others are
        // compared with. The 22050 samples do not divide evenly by 64, 517 or 4096, so short last
        // blocks are covered too.
        if (block == 1)
            reference = out;
        else
        {
            EXPECT_EQ(out.left, reference.left) << block;
            EXPECT_EQ(out.right, reference.right) << block;
        }
    }
}

// Line capacities are powers of two and so divide 2^32. A counter taken modulo 8192 therefore
// steps from slot 8191 to slot 0 at the wrap, as on any other lap.
TEST(TankSound, WriteCountersWrapWithoutChangingTheOutput)
{
    const double sr = 48000.0;
    Tank plain, wrapping;
    prepareHall(plain, sr, hallSettings(), 0.8);
    prepareHall(wrapping, sr, hallSettings(), 0.8);
    // Every ring's counter passes 2^32 a tenth of a second in.
    wrapping.offsetWriteCounts(0xFFFFFFFFu - 4800u);
    Noise noise;
    std::vector<float> in(static_cast<std::size_t>(sr / 2));
    for (float& x : in)
        x = 0.3f * noise();
    const Stereo a = run(plain, in, 256);
    const Stereo b = run(wrapping, in, 256);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

TEST(TankSound, ResetSilencesAndRepeats)
{
    const double sr = 48000.0;
    Tank tank;
    // With a 10 s decay the tail is still strong after half a second, so anything reset leaves
    // behind would show in the silent run.
    prepareHall(tank, sr, hallSettings(), tankDecayGain(10.0, 8890.0));
    const std::vector<float> in = impulse(static_cast<int>(sr / 2));
    const Stereo first = run(tank, in, 512);
    tank.reset();
    const std::vector<float> silence(4096, 0.0f);
    const Stereo quiet = run(tank, silence, 512);
    for (std::size_t i = 0; i < silence.size(); ++i)
        ASSERT_EQ(quiet.left[i], 0.0f) << i;
    // The silent run has moved the tank on, so this reset must also restore whatever affects
    // timing, modulation included, for the second run to match exactly.
    tank.reset();
    const Stereo second = run(tank, in, 512);
    EXPECT_EQ(first.left, second.left);
    EXPECT_EQ(first.right, second.right);
}

TEST(TankSound, RepreparingAtAnotherRateKeepsTheSettings)
{
    Tank tank;
    prepareHall(tank, 48000.0, hallSettings(20000.0), 0.8);
    // Neither setParameters nor reset follows, so prepare alone must rework the coefficients for
    // the new rate. A damping left over from 48 kHz would be about 0.493 instead of 0.702.
    tank.prepare(96000.0);
    EXPECT_NEAR(tank.getDamping(), std::exp(-2.0 * kPi * 5400.0 / 96000.0), 1e-6);
    EXPECT_FLOAT_EQ(tank.getDecayGain(), 0.8f);
    // It sounds exactly like a tank set up at that rate in the first place.
    Tank fresh;
    prepareHall(fresh, 96000.0, hallSettings(20000.0), 0.8);
    const std::vector<float> in = impulse(48000);
    const Stereo a = run(tank, in, 512);
    const Stereo b = run(fresh, in, 512);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

TEST(TankSound, UnpreparedTankIsSilent)
{
    Tank tank;
    // The outputs start at 1.0, so the test passes only if process writes zeros and does not
    // simply return.
    std::vector<float> in(256, 0.5f), l(256, 1.0f), r(256, 1.0f);
    tank.process(in.data(), in.data(), l.data(), r.data(), 256);
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f);
}

TEST(TankSound, NonFiniteAndHugeInputKeepOutputFinite)
{
    const double sr = 48000.0;
    Tank tank;
    prepareHall(tank, sr, hallSettings(), 0.97f);
    // The bad samples are followed by an ordinary impulse, and the gain is at its cap, so anything
    // harmful that enters the loop would recirculate for a long time.
    std::vector<float> in(static_cast<std::size_t>(sr), 0.0f);
    in[10] = std::numeric_limits<float>::quiet_NaN();
    in[20] = std::numeric_limits<float>::infinity();
    in[30] = -std::numeric_limits<float>::max();
    in[40] = std::numeric_limits<float>::max();
    in[50] = 1.0f;
    const Stereo out = run(tank, in, 512);
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(out.left[i])) << i;
        ASSERT_TRUE(std::isfinite(out.right[i])) << i;
    }
    // The hall keeps working afterwards.
    tank.reset();
    const Stereo after = run(tank, impulse(4800), 512);
    EXPECT_GT(rms(after.left, 0, after.left.size()), 1e-4);
}

TEST(TankSound, MinutesOfNoiseAtTheLongestDecayStayBounded)
{
    // Two minutes of full-scale noise at the ceiling gain, full wander and
    // the densest diffusion.
    const double sr = 48000.0;
    TankSettings s = hallSettings(20000.0);
    s.mod = 2.0;
    s.density = 1.25;
    Tank tank;
    prepareHall(tank, sr, s, 1.0);
    // A gain of 1.0 was asked for. Unless the cap is in force, the bounds below would be testing
    // something else, so the test stops here.
    ASSERT_FLOAT_EQ(tank.getDecayGain(), 0.97f);

    Noise noise;
    constexpr int block = 480;
    // Each block lasts 10 ms, so 12000 of them make two minutes.
    const int blocks = static_cast<int>(120.0 * sr / block);
    std::vector<float> in(block), l(block), r(block);
    double peak = 0.0, earlyEnergy = 0.0, lateEnergy = 0.0;
    bool finite = true;
    for (int b = 0; b < blocks; ++b)
    {
        for (float& x : in)
            x = noise();
        tank.process(in.data(), in.data(), l.data(), r.data(), block);
        for (int i = 0; i < block; ++i)
        {
            // A NaN loses every comparison and would slip past the peak, hence the separate flag.
            finite = finite && std::isfinite(l[i]) && std::isfinite(r[i]);
            peak = std::max({peak, double(std::fabs(l[i])), double(std::fabs(r[i]))});
            const double e = double(l[i]) * l[i] + double(r[i]) * r[i];
            // Both windows hold 2000 blocks, so their energy sums compare directly. The first
            // starts at 20 s, once the level has built up.
            if (b >= blocks / 6 && b < 2 * blocks / 6) // 20 ... 40 s
                earlyEnergy += e;
            if (b >= 5 * blocks / 6) // the last 20 s
                lateEnergy += e;
        }
    }
    EXPECT_TRUE(finite);
    EXPECT_LT(peak, 100.0);
    // Steady state: the level does not creep up over the minutes.
    EXPECT_LT(lateEnergy, earlyEnergy * 1.2);
    EXPECT_GT(lateEnergy, earlyEnergy * 0.8);

    // And the tail dies away once the input stops.
    std::fill(in.begin(), in.end(), 0.0f);
    for (int b = 0; b < static_cast<int>(60.0 * sr / block); ++b)
        tank.process(in.data(), in.data(), l.data(), r.data(), block);
    // l now holds the last 10 ms of a minute of silence. It must lie 60 dB below the root of the
    // mean energy per sample frame in the late window.
    EXPECT_LT(rms(l, 0, l.size()), 1e-3 * std::sqrt(lateEnergy / (20.0 * sr)));
}

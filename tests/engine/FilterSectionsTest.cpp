/*
 * Checks the filter sections, the delayed-raise filter built from them, the cubic delay read and
 * the sample-cleaning helpers against closed-form answers, reference filters and known sequences.
 * The response tests push a sine through a filter, drop the settling part and compare the measured
 * gain with a prototype formula. The clamp tests instead compare coefficients with those of a
 * second section set to the limit itself. Timing of a delayed cutoff raise is counted in control
 * periods, so those tests must process one period of samples and then tick, in that order. Many
 * checks read or write filter state and coefficients directly, which ties them to those members as
 * well as to the audio output.
 */
#include "engine/FilterSections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace marlobendix::space::engines;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Steady-state gain of a sine through a per-sample filter, in dB.
template <typename Filter>
double measureGainDb(Filter&& filter, double freq, double sr)
{
    // The first 0.2 s lets the start-up transient die away and only the second 0.2 s is measured.
    // At 48 kHz that is 9600 samples each. The frequencies used here fit a whole number of cycles
    // into the window (20 Hz gives 4), so no partial cycle biases the energies.
    const int settle = static_cast<int>(sr * 0.2);
    const int measure = static_cast<int>(sr * 0.2);
    double inEnergy = 0.0, outEnergy = 0.0;
    for (int n = 0; n < settle + measure; ++n)
    {
        const float x = static_cast<float>(0.5 * std::sin(2.0 * kPi * freq * n / sr));
        const float y = filter(x);
        if (n >= settle)
        {
            inEnergy += double(x) * x;
            outEnergy += double(y) * y;
        }
    }
    // Energies are squared amplitudes, hence 10 and not 20 before the logarithm. The ratio also
    // cancels the 0.5 input amplitude.
    return 10.0 * std::log10(outEnergy / inEnergy);
}

// The analog second-order prototype mapped by the bilinear transform with the
// cutoff prewarped: what a trapezoidal section must measure.
double expectedSectionDb(bool highPass, double cutoff, double k, double freq, double sr)
{
    const double g = std::tan(kPi * cutoff / sr);
    // Frequency relative to the cutoff after warping, so it is exactly 1 at the cutoff. There the
    // real part of the denominator vanishes and the gain is 1/k for both filter types: with k =
    // sqrt(2) that is -3.01 dB.
    const double w = std::tan(kPi * freq / sr) / g;
    const std::complex<double> den(1.0 - w * w, k * w);
    const double num = highPass ? w * w : 1.0;
    return 20.0 * std::log10(num / std::abs(den));
}
} // namespace

// The comparison is exact, so init alone, with no cutoff set, must leave a section that returns
// its input bit for bit.
TEST(SvfSection, FreshSectionPassesInputUnchanged)
{
    SvfSection s;
    s.init(48000.0);
    const float inputs[] = {0.0f, 1.0f, -0.25f, 0.125f, 3.5f, -1e-3f};
    for (float x : inputs)
        EXPECT_EQ(s.process(0, x), x);
}

// One point on a response curve. The name becomes the test's suffix, so it must be unique in the
// suite and hold only letters, digits and underscores. k is the damping term, the inverse of Q.
struct SvfResponseCase
{
    std::string name;
    bool highPass;
    double cutoff;
    double k;
    double sampleRate;
    double freq;
};

class SvfResponse : public ::testing::TestWithParam<SvfResponseCase>
{
};

TEST_P(SvfResponse, MatchesBilinearPrototype)
{
    const auto& c = GetParam();
    SvfSection s;
    s.init(c.sampleRate);
    if (c.highPass)
        s.setHighPass(c.cutoff, c.k);
    else
        s.setLowPass(c.cutoff, c.k);
    // The lambda captures the section by reference, so its state carries over from sample to
    // sample. A copy per call would never settle.
    const double measured = measureGainDb([&](float x) { return s.process(0, x); }, c.freq, c.sampleRate);
    const double expected = expectedSectionDb(c.highPass, c.cutoff, c.k, c.freq, c.sampleRate);
    EXPECT_NEAR(measured, expected, 0.05) << "expected " << expected << " dB";
    // A Butterworth section sits 3 dB down at its cutoff.
    if (c.freq == c.cutoff && c.k == kSvfButterworthK)
        EXPECT_NEAR(measured, -3.01, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Responses, SvfResponse,
    ::testing::Values(SvfResponseCase{"LowPass1k_At100", false, 1000, kSvfButterworthK, 48000, 100},
                      SvfResponseCase{"LowPass1k_At1k", false, 1000, kSvfButterworthK, 48000, 1000},
                      SvfResponseCase{"LowPass1k_At4k", false, 1000, kSvfButterworthK, 48000, 4000},
                      SvfResponseCase{"LowPass1k_At10k", false, 1000, kSvfButterworthK, 48000, 10000},
                      SvfResponseCase{"HighPass150_At20", true, 150, kSvfButterworthK, 44100, 20},
                      SvfResponseCase{"HighPass150_At150", true, 150, kSvfButterworthK, 44100, 150},
                      SvfResponseCase{"HighPass150_At2k", true, 150, kSvfButterworthK, 44100, 2000},
                      SvfResponseCase{"LowPassQ13_At5k", false, 5000, kSvfButterworth4SecondK, 96000, 5000},
                      SvfResponseCase{"HighPassQ05_At500", true, 1000, kSvfButterworth4FirstK, 96000, 500}),
    [](const auto& info) { return info.param.name; });

TEST(SvfSection, LowPassAndHighPassAreComplementaryAtDc)
{
    // Step response: the low-pass settles at 1, the high-pass at 0.
    SvfSection lp, hp;
    lp.init(48000.0);
    hp.init(48000.0);
    lp.setLowPass(500.0, kSvfButterworthK);
    hp.setHighPass(500.0, kSvfButterworthK);
    float yl = 0.0f, yh = 0.0f;
    // One second of a constant input is far longer than a 500 Hz section needs to settle, so what
    // remains is the gain at zero frequency.
    for (int n = 0; n < 48000; ++n)
    {
        yl = lp.process(0, 1.0f);
        yh = hp.process(0, 1.0f);
    }
    EXPECT_NEAR(yl, 1.0f, 1e-5f);
    EXPECT_NEAR(yh, 0.0f, 1e-5f);
}

// Out-of-range cutoffs must give exactly the coefficients of the nearest limit: 1 Hz below, and
// 0.49 of the sample rate above, which is 23520 Hz at 48 kHz. Without the upper limit, tan(pi *
// 30000 / 48000) would be negative and so would the coefficient built from it.
TEST(SvfSection, CutoffClampsToOneHertzAndBelowNyquist)
{
    SvfSection low, floorRef, high, ceilRef;
    for (SvfSection* s : {&low, &floorRef, &high, &ceilRef})
        s->init(48000.0);
    low.setLowPass(0.0, kSvfButterworthK);
    floorRef.setLowPass(1.0, kSvfButterworthK);
    high.setLowPass(30000.0, kSvfButterworthK);
    ceilRef.setLowPass(23520.0, kSvfButterworthK);
    EXPECT_EQ(low.a1, floorRef.a1);
    EXPECT_EQ(low.a2, floorRef.a2);
    EXPECT_EQ(high.a1, ceilRef.a1);
    EXPECT_EQ(high.a3, ceilRef.a3);
    EXPECT_TRUE(std::isfinite(high.a3));

    // NaN compares false with everything, so a clamp can let it through depending on how its
    // comparisons are written. It is required to land on the 1 Hz floor.
    SvfSection nan;
    nan.init(48000.0);
    nan.setLowPass(std::numeric_limits<double>::quiet_NaN(), kSvfButterworthK);
    EXPECT_EQ(nan.a2, floorRef.a2);
}

TEST(SvfSection, ChannelsKeepSeparateStates)
{
    SvfSection s;
    s.init(48000.0);
    s.setChannels(2);
    s.setLowPass(1000.0, kSvfButterworthK);
    for (int n = 0; n < 100; ++n)
        s.process(0, 1.0f);
    // Only channel 0 was fed, so its state has moved while channel 1 must still hold the zeros it
    // started with.
    EXPECT_NE(s.ic2[0], 0.0f);
    EXPECT_EQ(s.ic1[1], 0.0f);
    EXPECT_EQ(s.ic2[1], 0.0f);
    // The channel count is clamped to the range 1 to maxChannels, so zero gives one channel.
    s.setChannels(99);
    EXPECT_EQ(s.channels, SvfSection::maxChannels);
    s.setChannels(0);
    EXPECT_EQ(s.channels, 1);
}

// States put into one channel and what flush must leave there. A non-finite value in either state
// clears both, since the pair belongs together, while a tiny value clears only itself. The cases
// place the limit between 5e-16, which is cleared, and 2e-15, which is kept, for both signs.
struct FlushCase
{
    std::string name;
    float ic1;
    float ic2;
    float expect1;
    float expect2;
};

class SvfFlush : public ::testing::TestWithParam<FlushCase>
{
};

TEST_P(SvfFlush, ClearsNonFiniteAndTinyStates)
{
    const auto& c = GetParam();
    SvfSection s;
    s.init(48000.0);
    s.setChannels(2);
    s.ic1[1] = c.ic1;
    s.ic2[1] = c.ic2;
    // Channel 0 gets ordinary values to show that cleaning channel 1 leaves its neighbour alone.
    s.ic1[0] = 0.5f;
    s.ic2[0] = -0.5f;
    s.flush();
    EXPECT_EQ(s.ic1[1], c.expect1);
    EXPECT_EQ(s.ic2[1], c.expect2);
    EXPECT_EQ(s.ic1[0], 0.5f);
    EXPECT_EQ(s.ic2[0], -0.5f);
}

INSTANTIATE_TEST_SUITE_P(
    States, SvfFlush,
    ::testing::Values(FlushCase{"NanInFirst", std::numeric_limits<float>::quiet_NaN(), 0.3f, 0.0f, 0.0f},
                      FlushCase{"InfInSecond", 0.3f, -std::numeric_limits<float>::infinity(), 0.0f, 0.0f},
                      FlushCase{"TinyFirst", 5e-16f, 0.3f, 0.0f, 0.3f},
                      FlushCase{"TinySecond", 0.3f, -5e-16f, 0.3f, 0.0f},
                      FlushCase{"SmallButKept", 2e-15f, -2e-15f, 2e-15f, -2e-15f}),
    [](const auto& info) { return info.param.name; });

TEST(SvfSection, NanStateRecoversAfterFlush)
{
    SvfSection s;
    s.init(48000.0);
    s.setLowPass(1000.0, kSvfButterworthK);
    s.ic1[0] = std::numeric_limits<float>::quiet_NaN();
    // The state feeds back into itself, so a single NaN reaches the output and would stay there
    // until flush resets it.
    EXPECT_TRUE(std::isnan(s.process(0, 0.1f)));
    s.flush();
    for (int n = 0; n < 2000; ++n)
        ASSERT_TRUE(std::isfinite(s.process(0, 0.1f)));
    // After settling, a constant input comes out unchanged because the low-pass has unity gain at
    // zero frequency.
    EXPECT_NEAR(s.process(0, 0.1f), 0.1f, 1e-4f);
}

// Cloud filter: a fourth-order Butterworth whose rises wait.
class CloudFilterTest : public ::testing::Test
{
protected:
    static constexpr double sr = 48000.0;
    CloudFilter filter;

    void SetUp() override
    {
        filter.init(sr);
        // Passing true applies the cutoff at once in spite of the 2400-sample delay, so the
        // fixture's tests start with 1000 Hz in use and no raise pending.
        filter.setTarget(1000.0, 2400, true);
    }

    // Runs a 4 kHz sine for one control period, then ticks; returns the
    // period's output RMS.
    double runPeriod(int& phase)
    {
        // The caller owns phase, counted in samples, so the sine runs on without a jump between
        // periods. The tick comes after the samples, so a cutoff applied by it is first heard in
        // the next period, and the returned RMS belongs to the cutoff before it.
        double sum = 0.0;
        for (int i = 0; i < CloudFilter::controlPeriod; ++i, ++phase)
        {
            const float y = filter.process(static_cast<float>(std::sin(2.0 * kPi * 4000.0 * phase / sr)));
            sum += double(y) * y;
        }
        filter.tick();
        return std::sqrt(sum / CloudFilter::controlPeriod);
    }
};

TEST_F(CloudFilterTest, FourthOrderButterworthResponse)
{
    struct Point
    {
        double freq, cutoff;
    };
    for (const Point p : {Point{1000, 1000}, Point{250, 1000}, Point{4000, 1000}, Point{6000, 6000}})
    {
        CloudFilter f;
        f.init(sr);
        f.setTarget(p.cutoff, 2400, true);
        const double measured = measureGainDb([&](float x) { return f.process(x); }, p.freq, sr);
        // Sections in series multiply their gains, so their dB values add. At the cutoff the two
        // damping values multiply to sqrt(2), which puts the whole filter at -3.01 dB although
        // neither section sits there alone.
        const double expected = expectedSectionDb(false, p.cutoff, kSvfButterworth4FirstK, p.freq, sr)
                                + expectedSectionDb(false, p.cutoff, kSvfButterworth4SecondK, p.freq, sr);
        EXPECT_NEAR(measured, expected, 0.05) << p.freq << " Hz through " << p.cutoff << " Hz";
        if (p.freq == p.cutoff)
            EXPECT_NEAR(measured, -3.01, 0.05);
    }
}

TEST_F(CloudFilterTest, LoweringAppliesInTheSameCall)
{
    filter.setTarget(8000.0, 2400, true);
    int phase = 0;
    for (int i = 0; i < 20; ++i)
        runPeriod(phase);
    const double open = runPeriod(phase);
    filter.setTarget(1000.0, 2400, false);
    EXPECT_EQ(filter.cutoff, 1000.0);
    EXPECT_EQ(filter.raiseCounter, 0);
    // Three periods, 192 samples, let the ringing from the wider setting fade before the level is
    // measured.
    for (int i = 0; i < 3; ++i)
        runPeriod(phase);
    const double closed = runPeriod(phase);
    // 4 kHz two octaves over a fourth-order cutoff: about 48 dB down.
    EXPECT_LT(closed, open * 0.01);
}

TEST_F(CloudFilterTest, RaiseWaitsItsDelayInWholePeriods)
{
    int phase = 0;
    for (int i = 0; i < 20; ++i)
        runPeriod(phase);
    const double closed = runPeriod(phase);
    filter.setTarget(8000.0, 2400, false);
    EXPECT_EQ(filter.cutoff, 1000.0);
    // The request is recorded at once while the cutoff in use stays put until the wait ends.
    EXPECT_EQ(filter.targetCutoff, 8000.0);
    // 2400 samples round up to 38 periods of 64 (2432 samples).
    for (int period = 1; period <= 37; ++period)
    {
        const double rms = runPeriod(phase);
        ASSERT_EQ(filter.cutoff, 1000.0) << "applied early at period " << period;
        // A period of 64 samples holds 5.33 cycles of the 12-sample sine, so the RMS shifts
        // slightly from one period to the next. The factor 1.5 absorbs that.
        EXPECT_LT(rms, closed * 1.5);
    }
    runPeriod(phase);
    EXPECT_EQ(filter.cutoff, 8000.0);
    EXPECT_EQ(filter.raiseCounter, 0);
    for (int i = 0; i < 10; ++i)
        runPeriod(phase);
    EXPECT_GT(runPeriod(phase), closed * 50.0);
}

TEST_F(CloudFilterTest, FurtherRaiseRestartsTheWait)
{
    filter.setTarget(4000.0, 2400, false);
    int phase = 0;
    for (int i = 0; i < 30; ++i)
        runPeriod(phase);
    // The first raise has used 30 of its 38 periods. If the wait were not restarted, the change
    // would come 8 periods later, but it must take another full 38, and 4000 Hz is never applied.
    filter.setTarget(6000.0, 2400, false);
    for (int i = 0; i < 37; ++i)
        runPeriod(phase);
    EXPECT_EQ(filter.cutoff, 1000.0);
    runPeriod(phase);
    EXPECT_EQ(filter.cutoff, 6000.0);
}

TEST_F(CloudFilterTest, SameTargetDoesNothingAndReturningCancelsARaise)
{
    filter.setTarget(4000.0, 2400, false);
    // Repeating a pending target must not restart the wait, or a caller that sends the same value
    // regularly would postpone the raise forever.
    const int pending = filter.raiseCounter;
    filter.setTarget(4000.0, 2400, false);
    EXPECT_EQ(filter.raiseCounter, pending);
    filter.setTarget(1000.0, 2400, false); // back to the cutoff in use
    EXPECT_EQ(filter.raiseCounter, 0);
    int phase = 0;
    // Fifty periods outlast the 38 of the cancelled raise, so one that was still pending would
    // show up here.
    for (int i = 0; i < 50; ++i)
        runPeriod(phase);
    EXPECT_EQ(filter.cutoff, 1000.0);
}

TEST_F(CloudFilterTest, RaiseWithoutDelayAppliesNow)
{
    filter.setTarget(4000.0, 0, false);
    EXPECT_EQ(filter.cutoff, 4000.0);
    EXPECT_EQ(filter.raiseCounter, 0);
}

TEST_F(CloudFilterTest, NonFiniteTargetIsIgnored)
{
    filter.setTarget(std::numeric_limits<double>::quiet_NaN(), 2400, true);
    // Both the immediate and the delayed route are tried. Neither the cutoff in use nor the target
    // may change.
    filter.setTarget(std::numeric_limits<double>::infinity(), 2400, false);
    EXPECT_EQ(filter.cutoff, 1000.0);
    EXPECT_EQ(filter.targetCutoff, 1000.0);
}

TEST_F(CloudFilterTest, ClearAppliesPendingTargetAndZeroesStates)
{
    int phase = 0;
    // Running a period first fills the states, so the zero checks below depend on clear itself.
    runPeriod(phase);
    filter.setTarget(5000.0, 2400, false);
    filter.clear();
    EXPECT_EQ(filter.cutoff, 5000.0);
    EXPECT_EQ(filter.raiseCounter, 0);
    EXPECT_EQ(filter.section1.ic1[0], 0.0f);
    EXPECT_EQ(filter.section2.ic2[0], 0.0f);
}

TEST(CloudFilter, CutoffClampsPerSection)
{
    CloudFilter f;
    f.init(48000.0);
    f.setCutoff(30000.0);
    SvfSection ref;
    ref.init(48000.0);
    ref.setLowPass(23520.0, kSvfButterworth4FirstK);
    EXPECT_EQ(f.section1.a1, ref.a1);
    // The cutoff field keeps the value as requested, and only the section coefficients are
    // limited.
    EXPECT_EQ(f.cutoff, 30000.0);
    f.setCutoff(0.0);
    ref.setLowPass(1.0, kSvfButterworth4FirstK);
    EXPECT_EQ(f.section1.a2, ref.a2);
}

// Cubic delay read.
class CubicRead : public ::testing::Test
{
protected:
    static constexpr std::uint32_t size = 64;
    // Masking replaces the modulo, which works only while size is a power of two.
    static constexpr std::uint32_t mask = size - 1;
    std::vector<float> line = std::vector<float>(size, 0.0f);
    std::uint32_t writeCount = 0;

    // The counter runs freely and points at the next slot to write, so the newest sample is at
    // writeCount - 1, which is delay 1.
    void write(float x) { line[writeCount++ & mask] = x; }
};

TEST_F(CubicRead, WholeDelaysReadTheWrittenSamples)
{
    for (int i = 0; i < 40; ++i)
        write(static_cast<float>(i));
    // Delay 1 is the most recent sample.
    EXPECT_EQ(readCubic(line.data(), mask, writeCount, 1.0), 39.0f);
    EXPECT_EQ(readCubic(line.data(), mask, writeCount, 2.0), 38.0f);
    EXPECT_EQ(readCubic(line.data(), mask, writeCount, 10.0), 30.0f);
}

TEST_F(CubicRead, ReproducesARampBetweenSamples)
{
    for (int i = 0; i < 40; ++i)
        write(0.5f * static_cast<float>(i));
    // A cubic reproduces a straight line exactly, so only rounding error is allowed. Sample i
    // holds 0.5 * i, so with 40 written a delay of 2.25 reads 0.5 * 37.75 = 18.875.
    for (double d : {2.25, 2.5, 7.75, 12.1})
        EXPECT_NEAR(readCubic(line.data(), mask, writeCount, d), 0.5 * (40.0 - d), 1e-5) << d;
}

TEST_F(CubicRead, FollowsASineClosely)
{
    const double w = 2.0 * kPi / 32.0;
    for (int i = 0; i < 60; ++i)
        write(static_cast<float>(std::sin(w * i)));
    // A sine is only approximated between samples, hence the wider tolerance than for the ramp.
    for (double d : {2.3, 5.5, 9.9, 20.25})
        EXPECT_NEAR(readCubic(line.data(), mask, writeCount, d), std::sin(w * (60.0 - d)), 2e-3) << d;
}

TEST_F(CubicRead, WrapsWithTheWriteCounter)
{
    // The counter wraps around 2^32 and the masked read stays continuous.
    writeCount = 0xFFFFFFF0u;
    for (int i = 0; i < 40; ++i)
        write(static_cast<float>(i));
    // Sixteen writes reach the wrap and 24 follow, leaving the counter at 24. Delay 20.5 then
    // falls between counts 3 and 4, which hold 19 and 20, giving 19.5. The slots stay in sequence
    // because 64 divides 2^32.
    EXPECT_LT(writeCount, 40u);
    EXPECT_NEAR(readCubic(line.data(), mask, writeCount, 20.5), 40.0 - 20.5, 1e-5);
}

TEST_F(CubicRead, OutOfRangeDelaysStayInsideTheRing)
{
    // Filling the whole ring gives every slot a finite value. The check below asks for a finite
    // result and not for a particular one.
    for (int i = 0; i < 64; ++i)
        write(1.0f);
    for (double d : {std::numeric_limits<double>::quiet_NaN(), -5.0, 1e300,
                     std::numeric_limits<double>::infinity()})
        EXPECT_TRUE(std::isfinite(readCubic(line.data(), mask, writeCount, d))) << d;
}

// The helper is used with both float and double, and its limit lies between the same two
// magnitudes as in the section's flush. The sanitizer turns NaN and infinity into silence and
// passes ordinary samples unchanged.
TEST(Flush, TinyAndNonFiniteValues)
{
    EXPECT_EQ(flushTiny(5e-16f), 0.0f);
    EXPECT_EQ(flushTiny(-5e-16), 0.0);
    EXPECT_EQ(flushTiny(2e-15f), 2e-15f);
    EXPECT_EQ(sanitizeSample(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(sanitizeSample(-std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ(sanitizeSample(0.25f), 0.25f);
}

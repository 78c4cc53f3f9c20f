/*
 * Drives the Quorvel engine with synthetic signals and checks what comes out against spectra,
 * against a chain rebuilt from the engine's own building blocks, or bit for bit against a second
 * engine. A typical test takes plainSetup, changes a few fields, calls prepare, then snapTo, then
 * renders; glideTo comes after a snapTo, because prepare leaves the snap flag set and the next
 * update would jump. The engine's public meters, such as feedbackLevel, are rewritten by process,
 * so the tests read them straight after the call they belong to. Tests that need a meter value per
 * sample therefore process one sample at a time.
 */
#include "engine/EngineBlock.h"
#include "engine/Quorvel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace marlobendix::space::engines;
using quorvel::params::ParameterSnapshot;

namespace
{
// Sample counts written as literals further down, such as 2400 for 50 ms or 14400 for 300 ms, hold
// at this rate and must change with it.
constexpr double kSr = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// Everything the engine is told in one setParameters call.
struct EngineSettings
{
    TankSettings tank;
    // Kept beside the two structs because setParameters takes the decay as an argument of its own.
    double decay = 4.0;
    CloudSettings cloud;
};

// A plain hall (no pre-delay, fixed taps, open tone) with the loop and voice B
// off; tests switch on what they measure.
EngineSettings plainSetup()
{
    EngineSettings s;
    s.tank.predelay = 0.0;
    s.tank.mod = 0.0;
    s.tank.tone = 20000.0;
    s.tank.lowcut = 100.0;
    s.decay = 1.5;
    // The loop is switched off by its amount and not by its interval: an interval of 0 is ignored
    // by the engine and would leave the previous one in force.
    s.cloud.amount = 0.0;
    s.cloud.interval = 12;
    // Interval 0 means off for voice B, so the level of 0 dB below has no effect until a test sets
    // an interval.
    s.cloud.voiceb = 0;
    s.cloud.voiceblevel = 0.0;
    s.cloud.bloom = 0.0;
    return s;
}

// The flag must be set before every snapped update, since setParameters clears it again.
void snapTo(Quorvel& q, const EngineSettings& s)
{
    q.snap = true;
    q.setParameters(s.tank, s.decay, s.cloud);
}

// Relies on the snap flag being clear already. Directly after prepare it is still set, and this
// call would jump to the settings instead of gliding.
void glideTo(Quorvel& q, const EngineSettings& s)
{
    q.setParameters(s.tank, s.decay, s.cloud);
}

// Both channels must have the same length; mono() sizes its loop by the left one and indexes the
// right one with it.
struct Stereo
{
    std::vector<float> l, r;

    std::vector<float> mono() const
    {
        std::vector<float> m(l.size());
        for (size_t i = 0; i < l.size(); ++i)
            m[i] = 0.5f * (l[i] + r[i]);
        return m;
    }
};

// The same signal into both inputs, in calls of `call` samples.
Stereo render(Quorvel& q, const std::vector<float>& in, int call = 64)
{
    Stereo out{std::vector<float>(in.size()), std::vector<float>(in.size())};
    const int n = static_cast<int>(in.size());
    // The last call takes what is left: 100 samples in calls of 64 become 64 and 36. A `call` of 0
    // would never advance.
    for (int done = 0; done < n; done += call)
    {
        const int m = std::min(call, n - done);
        q.process(in.data() + done, in.data() + done, out.l.data() + done, out.r.data() + done, m);
    }
    return out;
}

// Renders one sample per call and keeps the feedback level of each: with a
// call of one sample it is |feedback| at that sample.
std::vector<float> renderFeedback(Quorvel& q, const std::vector<float>& in)
{
    // The audio itself is overwritten on every call and dropped. The sign of the feedback is lost
    // as well, so predictions have to be compared by magnitude.
    std::vector<float> fb(in.size());
    float l = 0.0f, r = 0.0f;
    for (size_t i = 0; i < in.size(); ++i)
    {
        q.process(&in[i], &in[i], &l, &r, 1);
        fb[i] = q.feedbackLevel;
    }
    return fb;
}

// Needs n of at least 1, because the first sample is written without a check.
std::vector<float> impulse(int n, float amp = 1.0f)
{
    std::vector<float> v(static_cast<size_t>(n), 0.0f);
    v[0] = amp;
    return v;
}

std::vector<float> sine(int n, double freq, float amp, double sr = kSr)
{
    std::vector<float> v(static_cast<size_t>(n));
    // The phase is computed afresh from the index in double, so no rounding error builds up over
    // long tones.
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = amp * static_cast<float>(std::sin(2.0 * kPi * freq * i / sr));
    return v;
}

// Deterministic white noise in [-amp, amp).
std::vector<float> noise(int n, float amp, std::uint32_t seed = 0x2545f491u)
{
    // The generator is a xorshift, which stays at 0 forever once it is 0. A seed of 0 would give a
    // constant -amp instead of noise.
    std::vector<float> v(static_cast<size_t>(n));
    std::uint32_t s = seed;
    for (auto& x : v)
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // The top 24 bits give 0 to 16777215; dividing by 2^23 maps them to [0, 2), and
        // subtracting 1 centres them on 0.
        x = amp * static_cast<float>((s >> 8) * (1.0 / 8388608.0) - 1.0);
    }
    return v;
}

// Energy of a Hann-windowed stretch at one frequency.
double toneEnergy(const float* x, int n, double freq, double sr = kSr)
{
    // Correlates the windowed signal with a cosine and a sine, which is a single Fourier bin at
    // any frequency, whole bin or not. The result is not normalised, so it means something only as
    // a ratio between stretches of equal length. n must be at least 2, as the window divides by n
    // - 1.
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * i / (n - 1));
        const double p = 2.0 * kPi * freq * i / sr;
        re += w * x[i] * std::cos(p);
        im -= w * x[i] * std::sin(p);
    }
    return re * re + im * im;
}

// Takes a ratio of energies, hence 10 and not 20 before the logarithm: an energy ratio of 100, an
// amplitude ratio of 10, is 20 dB.
double dB(double energyRatio)
{
    return 10.0 * std::log10(energyRatio);
}

// Compares exactly, with no threshold, so even the faintest sample counts as an onset. An all-zero
// signal gives -1, which callers must rule out before using the result as an index.
int firstNonZero(const std::vector<float>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f)
            return static_cast<int>(i);
    return -1;
}

std::uint32_t bitsOf(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Index of the first sample that differs bit for bit, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    // A length mismatch is reported as a difference at sample 0, so a test expecting -1 fails on
    // it.
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (bitsOf(a[i]) != bitsOf(b[i]))
            return static_cast<long>(i);
    return -1;
}

// Covers the half-open range [from, to), which must not be empty because its length is the
// divisor. Squares are summed in double to keep long stretches accurate.
double rms(const std::vector<float>& v, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(to - from));
}

// The feedback law as a formula of its own.
double expectedFeedbackGain(double amount, double decay, double size = 1.0)
{
    // Worked example: amount 1 and decay 4 s at size 1 give 0.48 x 4 + 0.35 = 2.27 under the root,
    // so the gain is 0.9 / 1.507 = 0.597. Below a decay of about 0.646 s that sum drops under 0.66
    // and the floor takes over.
    const double a = std::clamp(amount, 0.0, 1.0);
    if (a <= 0.0)
        return 0.0;
    const double d = std::clamp(decay, 0.25, 10.0);
    return 0.9 * a / std::sqrt(std::max(0.66, 0.48 * d * std::pow(std::clamp(size, 1.0, 2.0), 0.25) + 0.35));
}

// ---------------------------------------------------------------------------
// The loop climbs: every pass through the feedback loop is shifted again by
// the interval. A short sine burst goes in; the tail's spectrum, window by
// window, shows peaks at f x 2^(k x interval / 12) that arrive one after the
// other.

struct ClimbCase
{
    const char* name;
    // Semitones per pass, negative for a loop that climbs downwards.
    int interval;
    double f0;
    int passes; // peaks beyond the first that must show
};

class QuorvelLoopClimbs : public ::testing::TestWithParam<ClimbCase>
{
};

// Renders the same burst with the loop on and off and compares energy at predicted frequencies.
// The loop-off render is the control that tells loop peaks from the hall's own spread of the
// burst.
TEST_P(QuorvelLoopClimbs, EachPassShiftsAgainByTheInterval)
{
    const ClimbCase& c = GetParam();
    const int n = static_cast<int>(4.0 * kSr);
    const int burst = static_cast<int>(0.1 * kSr);
    std::vector<float> in(size_t(n), 0.0f);
    // The half-sine envelope starts and ends the burst at 0. A hard edge would spread energy over
    // the whole spectrum and raise the level measured between the peaks.
    for (int i = 0; i < burst; ++i)
        in[size_t(i)] = 0.5f * static_cast<float>(std::sin(kPi * i / burst) * std::sin(2.0 * kPi * c.f0 * i / kSr));

    EngineSettings s = plainSetup();
    s.cloud.interval = c.interval;
    s.cloud.amount = 1.0;

    Quorvel looped;
    looped.prepare(kSr);
    snapTo(looped, s);
    const std::vector<float> wet = render(looped, in).mono();

    EngineSettings dry = s;
    // Only the amount differs from the looped engine, so any difference between the two tails
    // comes from the feedback.
    dry.cloud.amount = 0.0;
    Quorvel hallOnly;
    hallOnly.prepare(kSr);
    snapTo(hallOnly, dry);
    const std::vector<float> control = render(hallOnly, in).mono();

    // 4096 samples are about 85 ms, with a bin spacing near 12 Hz: fine enough to separate the
    // peaks and short enough to see one arrive after another. The hop of half a window makes
    // neighbours overlap.
    constexpr int window = 4096;
    constexpr int hop = 2048;
    const int peaks = c.passes + 1;
    std::vector<double> onPeak(size_t(peaks), 0.0), between(size_t(peaks), 0.0), withoutLoop(size_t(peaks), 0.0),
        timeCentre(size_t(peaks), 0.0);
    // Starts where the burst ends, so no window contains input, and stops at the last window that
    // fits whole.
    for (int start = burst; start + window <= n; start += hop)
    {
        for (int k = 0; k < peaks; ++k)
        {
            // For a fifth up from 300 Hz, k = 2 gives 300 x 2^(14/12) = 673.5 Hz.
            const double f = c.f0 * std::pow(2.0, k * c.interval / 12.0);
            // Half an interval further on, the geometric middle between two peaks: from 300 Hz
            // with octaves this is 424 Hz.
            const double fBetween = c.f0 * std::pow(2.0, (k + 0.5) * c.interval / 12.0);
            const double e = toneEnergy(wet.data() + start, window, f);
            onPeak[size_t(k)] += e;
            between[size_t(k)] += toneEnergy(wet.data() + start, window, fBetween);
            withoutLoop[size_t(k)] += toneEnergy(control.data() + start, window, f);
            // Weights the time of the window's centre, in seconds, by the energy found there; the
            // sum becomes an average once divided by the total energy.
            timeCentre[size_t(k)] += e * (start + window / 2) / kSr;
        }
    }

    for (int k = 0; k < peaks; ++k)
    {
        // Turns the weighted sum into the mean arrival time of this peak. It must happen for k
        // before the comparison with k - 1, which was divided one turn earlier.
        timeCentre[size_t(k)] /= onPeak[size_t(k)];
        SCOPED_TRACE("pass " + std::to_string(k));
        // A peak at the predicted frequency, well above the spectrum between
        // it and the next.
        EXPECT_GT(dB(onPeak[size_t(k)] / between[size_t(k)]), 20.0);
        // Peak 0 is the burst itself. It sounds in the control too and has no predecessor, so
        // neither check applies to it.
        if (k > 0)
        {
            // The peak comes from the loop, not from the hall ...
            EXPECT_GT(dB(onPeak[size_t(k)] / withoutLoop[size_t(k)]), 30.0);
            // ... and arrives after the one before it: the loop climbs.
            EXPECT_GT(timeCentre[size_t(k)], timeCentre[size_t(k - 1)] + 0.1);
        }
    }
}

// The starting frequencies keep the tested peaks inside the loop's band. The fourth down begins at
// 1500 Hz and ends at 1500 x 2^(-20/12) = 472 Hz, above the loop's 200 Hz high-pass; two octaves
// up from 150 Hz reaches 2400 Hz, below that interval's 3000 Hz cutoff. The name field becomes
// part of the test name, so it must be unique in the list and contain no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Intervals, QuorvelLoopClimbs,
                         ::testing::Values(ClimbCase{"octaveUp", 12, 300.0, 3}, ClimbCase{"fifthUp", 7, 300.0, 4},
                                           ClimbCase{"fourthDown", -5, 1500.0, 4},
                                           ClimbCase{"twoOctavesUp", 24, 150.0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Voice B adds the input shifted once by its own interval, at its own level.

struct VoiceBCase
{
    const char* name;
    // Semitones, and never 0 here, since 0 turns the voice off.
    int voiceb;
};

class QuorvelVoiceB : public ::testing::TestWithParam<VoiceBCase>
{
};

// Checks voice B in two ways: first by the energy at the shifted frequency over three runs, then
// by rebuilding its signal outside the engine and sending it through a plain hall.
TEST_P(QuorvelVoiceB, AddsTheInputShiftedByItsIntervalAtItsLevel)
{
    const VoiceBCase& c = GetParam();
    constexpr double f = 500.0;
    // For +7 semitones this is 749 Hz, for -12 it is 250 Hz.
    const double fb = f * std::pow(2.0, c.voiceb / 12.0);
    // Dividing by 24 instead of 12 takes half the interval, so this probe lies midway between the
    // dry and the shifted tone: 612 Hz for +7.
    const double fBetween = f * std::pow(2.0, c.voiceb / 24.0);
    // 72000 samples, exactly 1125 calls of 64. The loop in `run` passes a full 64 each time with
    // no shorter last call, so a length that is not a multiple of 64 would run past the end of the
    // buffers.
    const int n = static_cast<int>(1.5 * kSr);
    const std::vector<float> in = sine(n, f, 0.5f);

    struct Run
    {
        std::vector<float> wet;
        // Root mean square of the meter over the steady part of the run.
        double voiceBRms = 0.0;
    };
    auto run = [&](int voiceb, double levelDb) {
        EngineSettings s = plainSetup();
        s.cloud.voiceb = voiceb;
        s.cloud.voiceblevel = levelDb;
        Quorvel q;
        q.prepare(kSr);
        snapTo(q, s);
        Run r;
        std::vector<float> l(64), rr(64);
        r.wet.resize(size_t(n));
        double sum = 0.0;
        int counted = 0;
        for (int i = 0; i < n; i += 64)
        {
            q.process(in.data() + i, in.data() + i, l.data(), rr.data(), 64);
            for (int k = 0; k < 64; ++k)
                r.wet[size_t(i + k)] = 0.5f * (l[size_t(k)] + rr[size_t(k)]);
            // Skips the first third, 24000 samples or 375 calls, while the voice and the hall
            // build up. This matches the stretch used for the spectra below.
            if (i >= n / 3)
            {
                // Squares are averaged and the root is taken at the end; averaging the levels
                // themselves would not give an RMS.
                sum += double(q.voiceBLevel) * q.voiceBLevel;
                ++counted;
            }
        }
        r.voiceBRms = std::sqrt(sum / counted);
        return r;
    };

    // Same input each time: voice B at full level, 12 dB down, and off. The last one shows what
    // the hall alone puts at the shifted frequency.
    const Run on = run(c.voiceb, 0.0);
    const Run quieter = run(c.voiceb, -12.0);
    const Run off = run(0, 0.0);

    // The steady part, after the hall has filled.
    const int from = n / 3;
    // 48000 samples, one second, so the analysis resolves about 1 Hz and the shifted tone stands
    // clear of the dry one.
    const int length = n - from;
    const double eOn = toneEnergy(on.wet.data() + from, length, fb);
    const double eQuieter = toneEnergy(quieter.wet.data() + from, length, fb);
    const double eOff = toneEnergy(off.wet.data() + from, length, fb);
    const double eBetween = toneEnergy(on.wet.data() + from, length, fBetween);

    EXPECT_GT(dB(eOn / eBetween), 20.0) << "no peak at the shifted frequency";
    EXPECT_GT(dB(eOn / eOff), 30.0) << "the shifted tone is not voice B's";
    // The dry tone still goes in beside it.
    EXPECT_NEAR(dB(toneEnergy(on.wet.data() + from, length, f) / toneEnergy(off.wet.data() + from, length, f)),
                0.0, 1.5);
    // Its level follows voiceblevel, in the sound and in its meter.
    EXPECT_NEAR(dB(eOn / eQuieter), 12.0, 0.25);
    // Makes sure the meter reads a real signal before the next line divides by it.
    EXPECT_GT(on.voiceBRms, 0.1);
    // 12 dB down is a factor of 10^(-12/20) = 0.251.
    EXPECT_NEAR(quieter.voiceBRms / on.voiceBRms, std::pow(10.0, -12.0 / 20.0), 1e-3);
    // Exact equality is intended: a voice that is off must add nothing at all, not merely very
    // little.
    EXPECT_EQ(off.voiceBRms, 0.0);

    // Exactly the input plus its copy through voice B's low-pass and shifter,
    // into the same hall.
    CloudFilter lowPass;
    lowPass.init(kSr);
    // Shifting up multiplies every frequency, so the cutoff falls by the same ratio and the
    // shifted band ends at 18000 Hz. At +7 that is 18000 / 1.498 = 12014 Hz, at +24 it is 4500 Hz.
    // Downward shifts keep the upper limit of 0.45 x 48000 = 21600 Hz.
    double cutoff = 0.45 * kSr;
    if (c.voiceb > 0)
        cutoff = std::min(cutoff, 0.375 * kSr / std::pow(2.0, c.voiceb / 12.0));
    lowPass.setTarget(cutoff, 1, true);
    PitchShifter shifter;
    // An assertion that stops the test, because the comparison below is meaningless with a shifter
    // that did not prepare.
    ASSERT_TRUE(shifter.prepare(kSr, 64, 1));
    shifter.setSemitones(static_cast<float>(c.voiceb));
    std::vector<float> shifted(in.size());
    // The low-pass comes before the shifter. Filtering afterwards would cut at a different place
    // in the original spectrum and could not remove what the shift had already moved too high.
    for (size_t i = 0; i < in.size(); ++i)
        shifted[i] = lowPass.process(in[i]);
    for (int i = 0; i < n; i += 64)
    {
        // The shifter works in place, so after this loop `shifted` holds the shifted signal and no
        // longer the filtered input.
        float* channel[1] = {shifted.data() + i};
        ASSERT_TRUE(shifter.process(channel, 1, std::min(64, n - i)));
    }
    // Added without scaling, because the run being checked had voice B at 0 dB, a gain of 1.
    std::vector<float> summed(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        summed[i] = in[i] + shifted[i];
    Quorvel hall;
    hall.prepare(kSr);
    snapTo(hall, plainSetup());
    const std::vector<float> expected = render(hall, summed).mono();
    double peak = 0.0, worst = 0.0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        peak = std::max(peak, double(std::fabs(expected[i])));
        worst = std::max(worst, double(std::fabs(on.wet[i] - expected[i])));
    }
    // The bound is relative to the loudest expected sample and amounts to -100 dB, so it does not
    // depend on the hall's output level.
    EXPECT_LE(worst, 1e-5 * peak);
}

INSTANTIATE_TEST_SUITE_P(Intervals, QuorvelVoiceB,
                         ::testing::Values(VoiceBCase{"fifthUp", 7}, VoiceBCase{"octaveDown", -12},
                                           VoiceBCase{"fourthUp", 5}, VoiceBCase{"twoOctavesUp", 24}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Pre-delay moves the onset of the hall by the asked number of samples.

struct PredelayCase
{
    const char* name;
    double sampleRate;
    double ms;
    // One less than the rounded length in samples, except that 0 ms stays 0: 1 ms at 48 kHz is 48
    // samples and gives 47.
    int samples;
};

class QuorvelPredelay : public ::testing::TestWithParam<PredelayCase>
{
};

// Compares two impulse responses of the same hall, with and without pre-delay. Taking the
// difference of the onsets cancels whatever delay the hall has of its own.
TEST_P(QuorvelPredelay, MovesTheOnsetByTheAskedSamples)
{
    const PredelayCase& c = GetParam();
    // Half a second is 24000 samples at 48 kHz, so even the longest pre-delay of 11999 leaves
    // about as much again to compare.
    const int n = static_cast<int>(0.5 * c.sampleRate);
    const std::vector<float> in = impulse(n);

    auto run = [&](double ms) {
        EngineSettings s = plainSetup();
        s.tank.predelay = ms;
        Quorvel q;
        q.prepare(c.sampleRate);
        snapTo(q, s);
        // Checks the reported delay as well as the audible one, so the getter cannot drift away
        // from the sound.
        EXPECT_EQ(q.predelaySamples(), ms == 0.0 ? 0 : c.samples);
        return render(q, in).l;
    };
    const std::vector<float> base = run(0.0);
    const std::vector<float> delayed = run(c.ms);
    const int onset = firstNonZero(base);
    // A silent render would give -1, and the loop below would then index before the start of the
    // buffer.
    ASSERT_GE(onset, 0);
    EXPECT_EQ(firstNonZero(delayed) - onset, c.samples);

    // The same sound, only later.
    double peak = 0.0, worst = 0.0;
    // Stops c.samples before the end, the last place where the delayed render still has a partner
    // for the base sample.
    for (int i = onset; i + c.samples < n; ++i)
    {
        peak = std::max(peak, double(std::fabs(base[size_t(i)])));
        worst = std::max(worst, double(std::fabs(delayed[size_t(i + c.samples)] - base[size_t(i)])));
    }
    EXPECT_LE(worst, 1e-6 * peak);
}

// Expected values follow from rounding: at 44.1 kHz 1 ms is 44.1, rounded to 44, giving 43; at
// 2000 Hz 0.75 ms is 1.5, rounded away from zero to 2, giving 1. 400 ms is clamped to 250 ms,
// hence the same 11999 as the longest case.
INSTANTIATE_TEST_SUITE_P(Times, QuorvelPredelay,
                         ::testing::Values(PredelayCase{"zeroReadsTheSampleJustWritten", kSr, 0.0, 0},
                                           PredelayCase{"oneMs", kSr, 1.0, 47}, PredelayCase{"tenMs", kSr, 10.0, 479},
                                           PredelayCase{"longest", kSr, 250.0, 11999},
                                           PredelayCase{"longerIsClamped", kSr, 400.0, 11999},
                                           PredelayCase{"oneMsAt44k1", 44100.0, 1.0, 43},
                                           PredelayCase{"halfASampleRoundsAway", 2000.0, 0.75, 1},
                                           PredelayCase{"fiveMsAt96k", 96000.0, 5.0, 479}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Bloom delays the loop's return into the hall; the loop is always at least
// one control period long.

struct BloomCase
{
    const char* name;
    double ms;
    int extraSamples; // beyond the 64 of bloom 0
};

class QuorvelBloom : public ::testing::TestWithParam<BloomCase>
{
};

// Finds the first feedback sample after an impulse, with and without bloom, and compares the two
// onsets. The hall's own delay and the loop's fixed 64 samples are in both and drop out.
TEST_P(QuorvelBloom, DelaysTheFeedbackByTheAskedSamples)
{
    const BloomCase& c = GetParam();
    // Long enough for the first feedback to show even behind the longest loop delay, 64 + 14400 =
    // 14464 samples.
    const std::vector<float> in = impulse(static_cast<int>(0.45 * kSr));
    auto onsetFor = [&](double ms) {
        EngineSettings s = plainSetup();
        s.cloud.amount = 1.0;
        s.cloud.bloom = ms;
        Quorvel q;
        q.prepare(kSr);
        snapTo(q, s);
        // Bloom counts its samples in full, 10 ms being 480, unlike the pre-delay, which reports
        // one less.
        EXPECT_EQ(q.loopDelaySamples(), 64 + (ms == 0.0 ? 0 : c.extraSamples));
        return firstNonZero(renderFeedback(q, in));
    };
    const int base = onsetFor(0.0);
    // Nothing can return before the hall has sounded and one control period has passed. This also
    // catches the -1 of a loop that stays silent.
    ASSERT_GT(base, 64);
    EXPECT_EQ(onsetFor(c.ms) - base, c.extraSamples);
}

// 300 ms is the limit: 900 ms gives the same 14400 samples.
INSTANTIATE_TEST_SUITE_P(Times, QuorvelBloom,
                         ::testing::Values(BloomCase{"zero", 0.0, 0}, BloomCase{"tenMs", 10.0, 480},
                                           BloomCase{"hundredMs", 100.0, 4800}, BloomCase{"longest", 300.0, 14400},
                                           BloomCase{"longerIsClamped", 900.0, 14400}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fade in progress runs to its end; changes made meanwhile share one waiting place, where a
// newer value replaces an older one. As a plain TEST it runs as QuorvelBloom, while the
// parameterised cases above run as Times/QuorvelBloom, which matters when filtering tests.
TEST(QuorvelBloom, AChangeDuringAFadeWaitsAndThenFadesToTheNewest)
{
    Quorvel q;
    q.prepare(kSr);
    EngineSettings s = plainSetup();
    s.cloud.amount = 1.0;
    snapTo(q, s);
    const std::vector<float> silence(64, 0.0f);
    std::vector<float> l(64), r(64);

    s.cloud.bloom = 10.0; // 480 + 64
    glideTo(q, s);
    // The fade is set up by setParameters itself, before any sample is processed.
    EXPECT_TRUE(q.loopDelayFading());
    EXPECT_EQ(q.loopNextDelaySamples(), 544);
    q.process(silence.data(), silence.data(), l.data(), r.data(), 64);
    s.cloud.bloom = 20.0; // waits
    glideTo(q, s);
    s.cloud.bloom = 30.0; // the newest wins
    glideTo(q, s);
    // The waiting value is not reported here: until the current fade ends, the next delay is still
    // the one being faded to.
    EXPECT_EQ(q.loopNextDelaySamples(), 544);

    // The 20 ms fade is 960 samples: 64 are done, 896 to go.
    for (int i = 0; i < 896 - 1; ++i)
        q.process(silence.data(), silence.data(), l.data(), r.data(), 1);
    // One sample short of the end the old delay is still the official one; it switches with the
    // last sample of the fade.
    EXPECT_EQ(q.loopDelaySamples(), 64);
    q.process(silence.data(), silence.data(), l.data(), r.data(), 1);
    EXPECT_EQ(q.loopDelaySamples(), 544);
    // The waiting change starts its own fade in the same call that finishes the first, with no
    // idle sample between.
    EXPECT_TRUE(q.loopDelayFading());
    // 30 ms is 1440 samples. The 20 ms request, which would have given 960 + 64 = 1024, was
    // replaced and never starts.
    EXPECT_EQ(q.loopNextDelaySamples(), 1440 + 64);
    for (int i = 0; i < 960; ++i)
        q.process(silence.data(), silence.data(), l.data(), r.data(), 1);
    EXPECT_EQ(q.loopDelaySamples(), 1504);
    EXPECT_FALSE(q.loopDelayFading());
}

// The loop feeds the hall's own output back: high-passed at 200 Hz,
// band-limited by the cloud low-pass, shifted by the interval, delayed by
// bloom plus one control period and scaled by the feedback gain. Rebuilt here
// from the building blocks, it predicts the feedback sample by sample.
TEST(QuorvelLoop, FeedbackIsTheHallOutputFilteredShiftedDelayedAndScaled)
{
    EngineSettings s = plainSetup();
    s.cloud.amount = 0.7;
    s.cloud.interval = 7;
    s.cloud.bloom = 10.0;
    s.decay = 3.0;
    Quorvel q;
    q.prepare(kSr);
    snapTo(q, s);
    // Taken from the engine and not from the formula, so this test checks the signal path alone;
    // the gain law has tests of its own. Because the settings were snapped, the gain stays
    // constant through the render.
    const float gain = q.feedbackGainTarget();
    const int delay = q.loopDelaySamples();
    ASSERT_EQ(delay, 480 + 64);

    const int n = static_cast<int>(1.0 * kSr);
    std::vector<float> in = noise(n, 0.5f);
    // Noise for the first fifth, then silence, so that most of the render checks the loop feeding
    // on the tail alone.
    std::fill(in.begin() + n / 5, in.end(), 0.0f);
    std::vector<float> wet(static_cast<size_t>(n)), feedback(static_cast<size_t>(n));
    // One sample per call, since only then does the meter give the feedback sample by sample.
    for (int i = 0; i < n; ++i)
    {
        float l = 0.0f, r = 0.0f;
        q.process(&in[size_t(i)], &in[size_t(i)], &l, &r, 1);
        // The average of both outputs is what the prediction feeds to the filters; either channel
        // alone would not match.
        wet[size_t(i)] = 0.5f * (l + r);
        feedback[size_t(i)] = q.feedbackLevel;
    }

    SvfSection highPass;
    highPass.init(kSr);
    highPass.setHighPass(200.0, kSvfButterworthK);
    CloudFilter lowPass;
    lowPass.init(kSr);
    // The smaller of 6000 Hz and a quarter of the rate divided by the shift ratio. At +7 the
    // second is 48000 / (4 x 1.498) = 8009 Hz, so 6000 Hz applies.
    lowPass.setTarget(std::min(6000.0, kSr / (4.0 * std::pow(2.0, 7.0 / 12.0))), 1, true);
    PitchShifter shifter;
    ASSERT_TRUE(shifter.prepare(kSr, 64, 1));
    shifter.setSemitones(7.0f);
    std::vector<float> loop(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        loop[size_t(i)] = lowPass.process(highPass.process(0, wet[size_t(i)]));
    // The recorded output already contains all the returned feedback, so the chain can run once
    // over the whole recording with no loop rebuilt here.
    for (int i = 0; i < n; i += 64)
    {
        float* channel[1] = {loop.data() + i};
        ASSERT_TRUE(shifter.process(channel, 1, std::min(64, n - i)));
    }

    double peak = 0.0, worst = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // Nothing has returned during the first 544 samples; sample 544 then carries loop sample
        // 0. The magnitude is taken because the meter has no sign.
        const double expected = i < delay ? 0.0 : std::fabs(double(gain) * loop[size_t(i - delay)]);
        peak = std::max(peak, expected);
        worst = std::max(worst, std::fabs(feedback[size_t(i)] - expected));
    }
    // Guards against passing on silence, where a worst error of 0 would satisfy the bound below.
    EXPECT_GT(peak, 0.01);
    EXPECT_LE(worst, 1e-5 * peak);
}

// ---------------------------------------------------------------------------
// The feedback amount follows amount and decay by the feedback law; in the
// sound, the first pass of the feedback scales with the gain.

struct FeedbackCase
{
    const char* name;
    // May lie outside 0 to 1; those cases check the clamping.
    double amount;
    double decay;
};

class QuorvelFeedback : public ::testing::TestWithParam<FeedbackCase>
{
};

// Checks the law twice, on the gain the engine reports and on the loudness of the first feedback,
// using a run at full amount as the reference.
TEST_P(QuorvelFeedback, FollowsTheFeedbackLaw)
{
    const FeedbackCase& c = GetParam();
    const std::vector<float> in = impulse(static_cast<int>(0.15 * kSr));

    // Returns the feedback signal and hands the reported gain back through the pointer, so both
    // come from the same engine.
    auto run = [&](double amount, float* gainTarget) {
        EngineSettings s = plainSetup();
        s.cloud.amount = amount;
        s.decay = c.decay;
        Quorvel q;
        q.prepare(kSr);
        snapTo(q, s);
        *gainTarget = q.feedbackGainTarget();
        EXPECT_EQ(q.feedbackGainCurrent(), q.feedbackGainTarget()) << "a snapped update jumps";
        return renderFeedback(q, in);
    };
    float gain = 0.0f, fullGain = 0.0f;
    const std::vector<float> fb = run(c.amount, &gain);
    const std::vector<float> full = run(1.0, &fullGain);
    EXPECT_NEAR(gain, expectedFeedbackGain(c.amount, c.decay), 1e-6);

    // Before the loop's second pass returns, the feedback is the first pass
    // times the gain: compare with the same hall at full amount.
    const int onset = firstNonZero(full);
    ASSERT_GT(onset, 0);
    const size_t from = size_t(onset), to = size_t(onset + 512);
    // The decay is the same in both runs, so the divisor cancels and the ratio is the clamped
    // amount: 0.5 for half, 1 for an amount of 1.7.
    const double expectedRatio = expectedFeedbackGain(c.amount, c.decay) / expectedFeedbackGain(1.0, c.decay);
    // Silence is tested exactly, sample by sample, which is stricter than a ratio near 0 within a
    // tolerance.
    if (expectedRatio == 0.0)
    {
        for (float v : fb)
            ASSERT_EQ(v, 0.0f) << "amount 0 leaves the loop silent";
    }
    else
    {
        EXPECT_NEAR(rms(fb, from, to) / rms(full, from, to), expectedRatio, 1e-4);
    }
}

// At a decay of 0.3 s the sum is 0.494, under the floor of 0.66, so the gain is 0.72 / 0.812 =
// 0.886. A decay of 0.01 s is clamped to 0.25 s and reaches the same floor. 40 s is clamped to 10
// s, where 0.54 / 2.269 gives 0.238.
INSTANTIATE_TEST_SUITE_P(Law, QuorvelFeedback,
                         ::testing::Values(FeedbackCase{"halfAtFourSeconds", 0.5, 4.0},
                                           FeedbackCase{"fullAtFourSeconds", 1.0, 4.0},
                                           FeedbackCase{"quarterAtLongest", 0.25, 10.0},
                                           FeedbackCase{"shortDecayHitsTheFloor", 0.8, 0.3},
                                           FeedbackCase{"decayUnderRangeIsClamped", 0.8, 0.01},
                                           FeedbackCase{"decayOverRangeIsClamped", 0.6, 40.0},
                                           FeedbackCase{"amountOverOneIsClamped", 1.7, 2.0},
                                           FeedbackCase{"amountZeroIsSilent", 0.0, 4.0},
                                           FeedbackCase{"negativeAmountIsSilent", -0.3, 4.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QuorvelFeedback, LongerDecaysGetLessLoopGain)
{
    Quorvel q;
    q.prepare(kSr);
    EngineSettings s = plainSetup();
    s.cloud.amount = 1.0;
    // Larger than any gain, so the first comparison passes.
    float previous = 1e9f;
    // Ascending order matters, as each gain is compared with the one before: from about 1.108 at
    // 0.25 s down to 0.397 at 10 s.
    for (double decay : {0.25, 0.65, 1.0, 2.0, 4.0, 10.0})
    {
        s.decay = decay;
        snapTo(q, s);
        EXPECT_LE(q.feedbackGainTarget(), previous) << decay;
        previous = q.feedbackGainTarget();
    }
    // Below about 0.65 s the divisor stays at sqrt(0.66).
    s.decay = 0.25;
    snapTo(q, s);
    EXPECT_NEAR(q.feedbackGainTarget(), 0.9 / std::sqrt(0.66), 1e-6);
}

// Measures each glide after one time constant, when an exponential approach has covered 1 - 1/e of
// the way, about 63 %. The steps build on one another: each change starts from the state the
// previous one left.
TEST(QuorvelGlides, GainsGlideAtTheirOwnPaceUnlessSnapped)
{
    Quorvel q;
    q.prepare(kSr);
    EngineSettings s = plainSetup();
    s.decay = 4.0;
    snapTo(q, s);
    const std::vector<float> silence(1, 0.0f);
    float l = 0.0f, r = 0.0f;
    auto step = [&](int samples) {
        for (int i = 0; i < samples; ++i)
            q.process(silence.data(), silence.data(), &l, &r, 1);
    };
    const double e1 = 1.0 - std::exp(-1.0);

    // Rising feedback: 50 ms.
    s.cloud.amount = 1.0;
    glideTo(q, s);
    const float target = q.feedbackGainTarget();
    // setParameters moves the target only; the current value changes as samples are processed.
    EXPECT_EQ(q.feedbackGainCurrent(), 0.0f);
    // 50 ms at 48 kHz.
    step(2400);
    EXPECT_NEAR(q.feedbackGainCurrent() / target, e1, 1e-3);
    step(48000);
    // Exact equality: the glide has to land on its target, not just keep approaching it.
    EXPECT_EQ(q.feedbackGainCurrent(), target);

    // Falling feedback: 2 ms, and silent soon after.
    s.cloud.amount = 0.0;
    glideTo(q, s);
    // 96 samples are 2 ms. Falling, one time constant leaves 1/e of the start, about 37 %.
    step(96);
    EXPECT_NEAR(q.feedbackGainCurrent() / target, 1.0 - e1, 1e-3);
    step(2000);
    // A bare exponential would still hold a tiny remainder after some 21 time constants, so this
    // also requires the glide to settle at exactly 0.
    EXPECT_EQ(q.feedbackGainCurrent(), 0.0f);

    // Voice B: 30 ms up from 0 when it turns on.
    s.cloud.voiceb = 7;
    s.cloud.voiceblevel = -6.0;
    glideTo(q, s);
    const float vbTarget = q.voiceBGainTarget();
    EXPECT_NEAR(vbTarget, std::pow(10.0, -6.0 / 20.0), 1e-6);
    EXPECT_EQ(q.voiceBGainCurrent(), 0.0f);
    // 30 ms at 48 kHz.
    step(1440);
    EXPECT_NEAR(q.voiceBGainCurrent() / vbTarget, e1, 1e-3);

    // A snapped update jumps.
    s.cloud.amount = 0.7;
    s.cloud.voiceblevel = -20.0;
    snapTo(q, s);
    EXPECT_EQ(q.feedbackGainCurrent(), q.feedbackGainTarget());
    EXPECT_NEAR(q.feedbackGainCurrent(), expectedFeedbackGain(0.7, 4.0), 1e-6);
    EXPECT_EQ(q.voiceBGainCurrent(), q.voiceBGainTarget());
    EXPECT_FALSE(q.snap) << "setParameters clears the snap flag";
}

// ---------------------------------------------------------------------------
// Cloud low-pass cutoffs: the loop's follows the interval, voice B's its own.

TEST(QuorvelCloudFilters, CutoffsFollowTheIntervals)
{
    Quorvel q;
    q.prepare(kSr);
    EngineSettings s = plainSetup();
    struct Row
    {
        int interval;
        double cutoff;
    };
    // The cutoff is the smaller of 6000 Hz and rate / (4 x ratio): +12 gives 48000 / 8 = 6000, +24
    // gives 48000 / 16 = 3000, and -12 would give 24000, which is capped at 6000.
    for (const Row row : {Row{12, 6000.0}, Row{24, 3000.0}, Row{-12, 6000.0}, Row{19, 48000.0 / (4 * std::pow(2.0, 19 / 12.0))}})
    {
        s.cloud.interval = row.interval;
        snapTo(q, s);
        EXPECT_NEAR(q.cloudCutoffA(), row.cutoff, 1e-9) << row.interval;
    }

    // +24 to +12 raises the cutoff only after 2400 samples, in whole periods.
    s.cloud.interval = 24;
    snapTo(q, s);
    EXPECT_EQ(q.cutoffRaiseDelay(), 2400);
    s.cloud.interval = 12;
    glideTo(q, s);
    std::vector<float> silence(64, 0.0f), l(64), r(64);
    // The check comes before each period. In turn 38 only 37 x 64 = 2368 samples have passed and
    // the cutoff is still low; that turn's call brings the count to 2432, the first whole period
    // past 2400.
    for (int period = 1; period <= 38; ++period)
    {
        EXPECT_EQ(q.cloudCutoffA(), 3000.0) << period;
        q.process(silence.data(), silence.data(), l.data(), r.data(), 64);
    }
    EXPECT_EQ(q.cloudCutoffA(), 6000.0);

    // Voice B turning on starts its filter at once.
    s.cloud.voiceb = 7;
    // Going from off to on does not wait, although the same rise would if the voice were already
    // running.
    glideTo(q, s);
    EXPECT_NEAR(q.cloudCutoffB(), 18000.0 / std::pow(2.0, 7.0 / 12.0), 1e-6);
    // A downward interval asks for a higher cutoff, 21600 Hz, and the single period processed next
    // is far less than the wait.
    s.cloud.voiceb = -7;
    glideTo(q, s);
    q.process(silence.data(), silence.data(), l.data(), r.data(), 64);
    EXPECT_NEAR(q.cloudCutoffB(), 18000.0 / std::pow(2.0, 7.0 / 12.0), 1e-6) << "a rise while running waits";
}

// ---------------------------------------------------------------------------
// At 7000 Hz the shifters do not prepare: the hall sounds, the cloud is silent.

TEST(QuorvelLowRate, HallSoundsButTheCloudStaysSilent)
{
    // Compares an engine with the cloud fully on to one with a plain setup at the same rate.
    // Failed shifters must not make prepare fail as a whole.
    constexpr double sr = 7000.0;
    const int n = static_cast<int>(2.0 * sr);
    std::vector<float> in = noise(n, 0.5f);
    std::fill(in.begin() + n / 4, in.end(), 0.0f);

    EngineSettings cloudy = plainSetup();
    cloudy.cloud.amount = 1.0;
    cloudy.cloud.voiceb = 7;
    Quorvel q;
    q.prepare(sr);
    EXPECT_TRUE(q.isPrepared());
    EXPECT_FALSE(q.shifterAIsReady());
    EXPECT_FALSE(q.shifterBIsReady());
    snapTo(q, cloudy);

    Stereo out{std::vector<float>(size_t(n)), std::vector<float>(size_t(n))};
    for (int i = 0; i < n; i += 64)
    {
        // 14000 samples are 218 full calls and one of 48, so the remainder has to be handled.
        const int m = std::min(64, n - i);
        q.process(in.data() + i, in.data() + i, out.l.data() + i, out.r.data() + i, m);
        ASSERT_EQ(q.feedbackLevel, 0.0f);
        ASSERT_EQ(q.voiceBLevel, 0.0f);
    }
    EXPECT_GT(rms(out.l, 0, size_t(n)), 1e-3) << "the hall still sounds";

    // Exactly the hall alone.
    Quorvel hall;
    hall.prepare(sr);
    snapTo(hall, plainSetup());
    const Stereo plain = render(hall, in);
    EXPECT_EQ(firstDifference(out.l, plain.l), -1);
    EXPECT_EQ(firstDifference(out.r, plain.r), -1);
}

// ---------------------------------------------------------------------------
// The full engine inside the block: output independent of the block size.

TEST(QuorvelInTheBlock, OutputIndependentOfBlockSize)
{
    // Renders one schedule of settings with different call sizes and expects identical bits. Call
    // sizes may differ, but a settings change must fall on the same sample in every run.
    const int n = static_cast<int>(2.0 * kSr);
    // Different seeds make the channels differ, so swapped or merged channels would show.
    std::vector<float> left = noise(n, 0.4f, 1u), right = noise(n, 0.4f, 2u);
    std::fill(left.begin() + n / 2, left.end(), 0.0f);
    std::fill(right.begin() + n / 2, right.end(), 0.0f);

    // Settings change at fixed samples: loop, voice B, pre-delay and bloom
    // all glide or fade across call boundaries.
    struct Segment
    {
        int start;
        ParameterSnapshot snapshot;
    };
    ParameterSnapshot a;
    a.mix = 80.0f;
    a.amount = 0.9f;
    a.voiceb = 7;
    a.predelay = 15.0f;
    a.bloom = 40.0f;
    a.mod = 150.0f;
    ParameterSnapshot b = a;
    b.interval = 7;
    b.voiceb = -5;
    b.predelay = 31.0f;
    b.bloom = 120.0f;
    ParameterSnapshot c = b;
    c.voiceb = 0;
    c.decay = 2.0f;
    c.amount = 0.4f;
    c.tone = 4000.0f;
    // The first start must be 0 and the rest ascending, because the lookup below walks forward to
    // the last segment that has begun.
    const std::vector<Segment> schedule = {{0, a}, {20000, b}, {50000, c}};

    // Cycles through `calls` for the length of each call. maxBlock must be at least the largest of
    // them, as it is what the block is prepared for.
    auto run = [&](int maxBlock, std::vector<int> calls) {
        EngineBlock block;
        block.prepare(kSr, maxBlock);
        // The block processes in place, so each run needs its own copy of the input.
        std::vector<float> l = left, r = right;
        size_t next = 0;
        int done = 0;
        while (done < n)
        {
            size_t seg = 0;
            while (seg + 1 < schedule.size() && schedule[seg + 1].start <= done)
                ++seg;
            const int segEnd = seg + 1 < schedule.size() ? schedule[seg + 1].start : n;
            // Cuts a call short at the next segment: calls of 4096 reach 16384, and the next takes
            // 3616 to stop at 20000, so the new snapshot starts there as it does with calls of one
            // sample.
            const int m = std::min(calls[next++ % calls.size()], segEnd - done);
            block.process(schedule[seg].snapshot, l.data() + done, r.data() + done, m);
            done += m;
        }
        return Stereo{l, r};
    };

    const Stereo one = run(1, {1});
    const Stereo large = run(4096, {4096});
    const Stereo mixed = run(512, {1, 37, 512, 64, 333, 2, 100});
    // Two silent renders would be equal too, so the tail must be audible for the comparisons to
    // mean anything.
    EXPECT_GT(rms(large.l, size_t(n / 2), size_t(n)), 1e-3) << "the tail should sound";
    EXPECT_EQ(firstDifference(one.l, large.l), -1);
    EXPECT_EQ(firstDifference(one.r, large.r), -1);
    EXPECT_EQ(firstDifference(mixed.l, large.l), -1);
    EXPECT_EQ(firstDifference(mixed.r, large.r), -1);
}

// ---------------------------------------------------------------------------
// Ten minutes of loud noise at the maximum amount and decay, every stage on:
// the output stays finite and bounded, and falls silent afterwards.

TEST(QuorvelEndurance, TenMinutesOfNoiseAtMaximumAmountAndDecay)
{
    // Output is checked sample by sample as it is produced and then dropped, so the ten minutes
    // need only a few small buffers.
    Quorvel q;
    q.prepare(kSr);
    EngineSettings s;
    s.tank.predelay = 0.0;
    s.tank.tone = 20000.0;
    s.tank.lowcut = 20.0;
    s.tank.density = 1.25;
    s.tank.mod = 2.0;
    s.decay = 10.0;
    s.cloud.amount = 1.0;
    s.cloud.interval = 12;
    s.cloud.voiceb = 12;
    s.cloud.voiceblevel = 0.0;
    snapTo(q, s);

    constexpr int block = 512;
    const long total = static_cast<long>(600.0 * kSr);
    std::vector<float> inL(block), inR(block), l(block), r(block);
    // The generator's state lives outside the loop, so the noise runs on from block to block
    // instead of repeating every 512 samples.
    std::uint32_t x = 0x9e3779b9u;
    float peak = 0.0f;
    float peakFeedback = 0.0f;
    for (long done = 0; done < total; done += block)
    {
        for (int i = 0; i < block; ++i)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            inL[size_t(i)] = static_cast<float>((x >> 8) * (1.0 / 8388608.0) - 1.0);
            // The right channel is the left one inverted, halved and raised by 0.5. It stays
            // between 0 and 1 and so carries a constant offset that the engine must also survive.
            inR[size_t(i)] = -inL[size_t(i)] * 0.5f + 0.5f;
        }
        q.process(inL.data(), inR.data(), l.data(), r.data(), block);
        for (int i = 0; i < block; ++i)
        {
            // Stops at the first bad sample: once a NaN has entered a peak, std::max could hide
            // it.
            ASSERT_TRUE(std::isfinite(l[size_t(i)]) && std::isfinite(r[size_t(i)])) << "at sample " << done + i;
            peak = std::max({peak, std::fabs(l[size_t(i)]), std::fabs(r[size_t(i)])});
        }
        // One reading per call of 512 samples, so this is the highest level of a call and not the
        // highest single sample.
        peakFeedback = std::max(peakFeedback, q.feedbackLevel);
    }
    // Noise of 1 gives a wet peak near 1; a loop pinned at its clip would
    // drive the hall far beyond that.
    EXPECT_LT(peak, 8.0f);
    // Rules out passing with an engine that has gone silent.
    EXPECT_GT(peak, 0.1f);
    EXPECT_LE(peakFeedback, 8.0f);

    // Once the input stops, the tail dies away: the loop does not run away.
    std::fill(inL.begin(), inL.end(), 0.0f);
    for (long done = 0; done < static_cast<long>(40.0 * kSr); done += block)
        q.process(inL.data(), inL.data(), l.data(), r.data(), block);
    // `l` still holds the last block of the 40 s, so this measures the very end of the tail.
    EXPECT_LT(rms(l, 0, size_t(block)), 1e-4);
    EXPECT_LT(q.feedbackLevel, 1e-4f);
}

// ---------------------------------------------------------------------------
// Settings that are ignored leave the sound exactly as it was.

struct IgnoredCase
{
    const char* name;
    // A plain function pointer is enough, since the lambdas given below capture nothing.
    void (*change)(EngineSettings&);
};

class QuorvelIgnoredSettings : public ::testing::TestWithParam<IgnoredCase>
{
};

// Both runs are the same up to the quarter mark; then one receives the changed settings and the
// other the old ones again. Equal bits show that the bad value had no effect and that the valid
// values sent with it left the sound alone.
TEST_P(QuorvelIgnoredSettings, LeaveTheSoundUnchanged)
{
    EngineSettings s = plainSetup();
    s.cloud.amount = 0.8;
    s.cloud.interval = 7;
    s.cloud.voiceb = 5;
    s.cloud.bloom = 30.0;
    s.tank.predelay = 12.0;
    s.tank.mod = 1.0;
    const int n = static_cast<int>(1.0 * kSr);
    const std::vector<float> in = noise(n, 0.3f);

    // Both variants call setParameters at the same sample, so the call itself cannot account for a
    // difference.
    auto run = [&](bool change) {
        Quorvel q;
        q.prepare(kSr);
        snapTo(q, s);
        const std::vector<float> first(in.begin(), in.begin() + n / 4);
        const std::vector<float> rest(in.begin() + n / 4, in.end());
        Stereo a = render(q, first);
        EngineSettings t = s;
        if (change)
            GetParam().change(t);
        glideTo(q, t);
        const Stereo b = render(q, rest);
        // Joins the two parts, so that a reported index counts from the start of the render.
        a.l.insert(a.l.end(), b.l.begin(), b.l.end());
        return a.l;
    };
    EXPECT_EQ(firstDifference(run(true), run(false)), -1);
}

const double kNaNd = std::numeric_limits<double>::quiet_NaN();
const double kInfd = std::numeric_limits<double>::infinity();

// Each case spoils one field. Semitones beyond 24 are ignored, not clamped: clamping 25 to 24
// would move the loop away from its interval of 7 and change the sound. Finite values out of range
// in fields such as bloom or pre-delay are clamped instead, as the tests above show.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuorvelIgnoredSettings,
    ::testing::Values(IgnoredCase{"intervalZero", [](EngineSettings& s) { s.cloud.interval = 0; }},
                      IgnoredCase{"intervalOver24", [](EngineSettings& s) { s.cloud.interval = 25; }},
                      IgnoredCase{"intervalUnderMinus24", [](EngineSettings& s) { s.cloud.interval = -25; }},
                      IgnoredCase{"voiceBOver24", [](EngineSettings& s) { s.cloud.voiceb = 30; }},
                      IgnoredCase{"voiceBUnderMinus24", [](EngineSettings& s) { s.cloud.voiceb = -100; }},
                      IgnoredCase{"amountNaN", [](EngineSettings& s) { s.cloud.amount = kNaNd; }},
                      IgnoredCase{"decayInfinite", [](EngineSettings& s) { s.decay = kInfd; }},
                      IgnoredCase{"bloomNaN", [](EngineSettings& s) { s.cloud.bloom = kNaNd; }},
                      IgnoredCase{"voiceBLevelNaN", [](EngineSettings& s) { s.cloud.voiceblevel = kNaNd; }},
                      IgnoredCase{"predelayNaN", [](EngineSettings& s) { s.tank.predelay = kNaNd; }},
                      IgnoredCase{"toneInfinite", [](EngineSettings& s) { s.tank.tone = -kInfd; }},
                      IgnoredCase{"lowcutNaN", [](EngineSettings& s) { s.tank.lowcut = kNaNd; }},
                      IgnoredCase{"densityNaN", [](EngineSettings& s) { s.tank.density = kNaNd; }},
                      IgnoredCase{"modNaN", [](EngineSettings& s) { s.tank.mod = kNaNd; }},
                      IgnoredCase{"sizeNaN", [](EngineSettings& s) { s.tank.size = kNaNd; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuorvelIgnoredSettings, IntervalZeroKeepsTheLoopShifting)
{
    // Interval 0 from the start: the loop keeps its initial octave and climbs.
    EngineSettings s = plainSetup();
    s.cloud.amount = 1.0;
    s.cloud.interval = 0;
    EngineSettings octave = s;
    // The reference asks for the octave outright, so equal output shows that 12 is the interval in
    // force when 0 is refused.
    octave.cloud.interval = 12;
    const std::vector<float> in = sine(static_cast<int>(0.6 * kSr), 300.0, 0.5f);
    Quorvel a, b;
    a.prepare(kSr);
    b.prepare(kSr);
    snapTo(a, s);
    snapTo(b, octave);
    EXPECT_EQ(firstDifference(render(a, in).l, render(b, in).l), -1);
}

// ---------------------------------------------------------------------------
// Voice B is reset only when it turns on.

TEST(QuorvelVoiceBLifecycle, ResetOnlyWhenItTurnsOn)
{
    // Follows voice B through on, change, off and on again, reading its meter once per control
    // period. The steps depend on each other, as the last one needs the tone left in the shifter
    // by the earlier ones.
    EngineSettings s = plainSetup();
    s.cloud.voiceb = 7;
    s.cloud.voiceblevel = 0.0;
    Quorvel q;
    q.prepare(kSr);
    snapTo(q, s);
    // 750 Hz at 48 kHz has a period of exactly 64 samples, so repeating the buffer gives an
    // unbroken tone without clicks.
    const std::vector<float> tone = sine(64, 750.0, 0.5f); // whole periods in 64 samples
    const std::vector<float> silence(64, 0.0f);
    std::vector<float> l(64), r(64);
    auto period = [&](const std::vector<float>& in) {
        q.process(in.data(), in.data(), l.data(), r.data(), 64);
        return q.voiceBLevel;
    };
    // 200 periods are 12800 samples, enough for the tone to come through the shifter before
    // anything is measured.
    for (int i = 0; i < 200; ++i)
        period(tone);
    ASSERT_GT(period(tone), 0.1f);

    // A change while it runs glides: voice B never drops out.
    s.cloud.voiceb = 5;
    glideTo(q, s);
    // While the voice runs, a new interval is taken over at once.
    EXPECT_EQ(q.voiceBSemitones(), 5);
    float lowest = 1e9f;
    for (int i = 0; i < 100; ++i)
        lowest = std::min(lowest, period(tone));
    EXPECT_GT(lowest, 0.05f) << "a reset would leave a gap as long as the shifter's delay";

    // Off: the gain glides to 0, and only then does voice B stop.
    s.cloud.voiceb = 0;
    glideTo(q, s);
    // With 0 requested the voice keeps its old interval during the fade; it reports 0 only when it
    // has really stopped.
    EXPECT_EQ(q.voiceBSemitones(), 5);
    EXPECT_GT(period(tone), 0.05f);
    // Starts at 1 to count the period run in the check just above.
    int periods = 1;
    // The limit of 1000 keeps a voice that never stops from hanging the test; the check after the
    // loop then fails.
    while (q.voiceBSemitones() != 0 && periods < 1000)
    {
        period(tone);
        ++periods;
    }
    EXPECT_EQ(q.voiceBSemitones(), 0);
    EXPECT_GT(periods, 100) << "voice B should fade out over the 30 ms glide, not stop at once";
    EXPECT_EQ(q.voiceBGainCurrent(), 0.0f);

    // Its shifter still holds the tone it last heard. Turned on again over
    // silence, it must not play that back: turning on resets it.
    s.cloud.voiceb = 7;
    glideTo(q, s);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(period(silence), 0.0f) << "stale voice B audio after turning on, period " << i;
}

// With a snapped update no fade is left to wait for, so the interval and the gain are both 0
// before any sample is processed.
TEST(QuorvelVoiceBLifecycle, SnappedOffStopsAtOnce)
{
    EngineSettings s = plainSetup();
    s.cloud.voiceb = 7;
    Quorvel q;
    q.prepare(kSr);
    snapTo(q, s);
    EXPECT_EQ(q.voiceBSemitones(), 7);
    s.cloud.voiceb = 0;
    snapTo(q, s);
    EXPECT_EQ(q.voiceBSemitones(), 0);
    EXPECT_EQ(q.voiceBGainCurrent(), 0.0f);
}

// ---------------------------------------------------------------------------
// Reset clears the signal but keeps the settings.

TEST(QuorvelReset, ClearsSignalKeepsSettings)
{
    EngineSettings s = plainSetup();
    s.tank.predelay = 20.0;
    s.tank.mod = 1.3;
    s.tank.tone = 6000.0;
    s.decay = 3.0;
    s.cloud.amount = 0.8;
    s.cloud.interval = 7;
    s.cloud.voiceb = 5;
    s.cloud.voiceblevel = -3.0;
    s.cloud.bloom = 50.0;

    Quorvel used;
    used.prepare(kSr);
    // Begins with other settings, so that the update to `s` has something to glide and fade from.
    snapTo(used, plainSetup());
    render(used, noise(static_cast<int>(0.5 * kSr), 0.5f));
    glideTo(used, s); // gains and taps mid-glide when the reset comes
    // 10 ms is shorter than the 20 ms loop fade, so the fade is still running at the reset. Calls
    // of 7 samples also leave the engine inside a control period, since 480 is not a multiple of
    // 64.
    render(used, noise(static_cast<int>(0.01 * kSr), 0.5f, 7u), 7);
    used.reset();
    EXPECT_EQ(used.inputLevel, 0.0f);
    EXPECT_EQ(used.feedbackLevel, 0.0f);
    EXPECT_EQ(used.voiceBLevel, 0.0f);

    // Silence in, silence out: nothing of the old signal is left.
    Quorvel copy = used;
    // One second outlasts every delay set here, so leftovers anywhere in the delay lines would
    // have come out.
    const std::vector<float> silence(static_cast<size_t>(kSr), 0.0f);
    const Stereo quiet = render(copy, silence);
    for (size_t i = 0; i < quiet.l.size(); ++i)
        ASSERT_TRUE(quiet.l[i] == 0.0f && quiet.r[i] == 0.0f) << "old signal at sample " << i;

    // And the settings are kept, glides and fades settled: the same sound as a
    // fresh engine set to them.
    Quorvel fresh;
    fresh.prepare(kSr);
    snapTo(fresh, s);
    EXPECT_EQ(used.feedbackGainCurrent(), fresh.feedbackGainCurrent());
    EXPECT_EQ(used.voiceBGainCurrent(), fresh.voiceBGainCurrent());
    EXPECT_EQ(used.predelaySamples(), fresh.predelaySamples());
    EXPECT_EQ(used.loopDelaySamples(), fresh.loopDelaySamples());
    // One input for both engines, loud enough to sound every stage and unlike the noise played
    // before the reset.
    const std::vector<float> in = noise(static_cast<int>(0.5 * kSr), 0.4f, 99u);
    const Stereo a = render(used, in), b = render(fresh, in);
    EXPECT_GT(rms(b.l, 0, b.l.size()), 1e-3);
    EXPECT_EQ(firstDifference(a.l, b.l), -1);
    EXPECT_EQ(firstDifference(a.r, b.r), -1);
}

// ---------------------------------------------------------------------------
// Input, lifecycle and counters.

TEST(QuorvelInput, NonFiniteSamplesAreSilenceAndLoudOnesAreClipped)
{
    const int n = 4096;
    // `messy` is what one engine receives, `clean` what the other receives in its place, and
    // `clipped` the same repaired signal from which the expected input level is computed.
    std::vector<float> clean = noise(n, 0.5f), messy = clean;
    std::vector<float> clipped = clean;
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    for (int i : {3, 100, 1000})
    {
        messy[size_t(i)] = kNaN;
        clean[size_t(i)] = 0.0f;
        clipped[size_t(i)] = 0.0f;
    }
    messy[200] = kInf;
    clean[200] = 0.0f;
    clipped[200] = 0.0f;
    // Finite samples are limited to the range -8 to 8, so 1e6 counts as 8 and -50 as -8, while an
    // infinite sample is treated as silence and not as a very loud one.
    messy[300] = 1e6f;
    clean[300] = 8.0f;
    clipped[300] = 8.0f;
    messy[400] = -50.0f;
    clean[400] = -8.0f;
    clipped[400] = -8.0f;

    EngineSettings s = plainSetup();
    s.cloud.amount = 1.0;
    s.cloud.voiceb = 7;
    Quorvel a, b;
    a.prepare(kSr);
    b.prepare(kSr);
    snapTo(a, s);
    snapTo(b, s);
    // Rendered in a single call of n samples, so that inputLevel afterwards covers the whole
    // signal and not just a last part of it.
    const Stereo fromMessy = render(a, messy, n);
    EXPECT_EQ(firstDifference(fromMessy.l, render(b, clean, n).l), -1);
    // Both inputs carry the same signal, hence the factor 2; the 0.5 below averages over the two
    // channels. The meter is thus the RMS of both channels after clipping.
    double sum = 0.0;
    for (float v : clipped)
        sum += 2.0 * double(v) * v;
    EXPECT_NEAR(a.inputLevel, std::sqrt(sum * 0.5 / n), 1e-6);
}

TEST(QuorvelLifecycle, SilentUntilPreparedWithAValidRate)
{
    Quorvel q;
    EXPECT_FALSE(q.isPrepared());
    // The outputs start at 1, so the zeros found afterwards prove that an unprepared engine writes
    // silence and does not leave the buffers untouched.
    std::vector<float> in = noise(256, 0.5f), l(256, 1.0f), r(256, 1.0f);
    q.process(in.data(), in.data(), l.data(), r.data(), 256);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f);
    EXPECT_EQ(q.inputLevel, 0.0f);

    // Refused rates leave the engine unprepared but usable: the valid prepare that follows must
    // still succeed.
    for (double bad : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()})
    {
        q.prepare(bad);
        EXPECT_FALSE(q.isPrepared()) << bad;
    }
    q.prepare(kSr);
    EXPECT_TRUE(q.isPrepared());
    EXPECT_TRUE(q.snap) << "the first update after prepare is a forced one";
    EXPECT_TRUE(q.shifterAIsReady());
    EXPECT_TRUE(q.shifterBIsReady());
    // Prepared with the initial settings: pre-delay 10 ms, amount 0.5, decay 4 s.
    EXPECT_EQ(q.predelaySamples(), 479);
    EXPECT_EQ(q.loopDelaySamples(), 64);
    // Half of 0.597, so about 0.299, and already in force without any gliding.
    EXPECT_NEAR(q.feedbackGainCurrent(), expectedFeedbackGain(0.5, 4.0), 1e-6);
    EXPECT_EQ(q.voiceBSemitones(), 0);
}

// Two engines get the same settings and input, and one has its counters moved close to the end of
// 32 bits. Equal bits show that the delay lines depend only on differences between positions,
// which unsigned arithmetic keeps right across the wrap.
TEST(QuorvelCounters, CrossingTheWriteCounterWrapChangesNothing)
{
    EngineSettings s = plainSetup();
    s.cloud.amount = 0.9;
    s.cloud.voiceb = -5;
    s.tank.predelay = 30.0;
    s.tank.mod = 2.0;
    s.cloud.bloom = 80.0;
    Quorvel a, b;
    a.prepare(kSr);
    b.prepare(kSr);
    snapTo(a, s);
    snapTo(b, s);
    // b's counters pass 2^32 a quarter of a second in.
    b.offsetWritePositions(0xffffffffu - static_cast<std::uint32_t>(0.25 * kSr));
    // One second of noise: the wrap comes after 12000 samples, so the delays first read back
    // across it and then run well clear of it.
    const std::vector<float> in = noise(static_cast<int>(kSr), 0.5f);
    const Stereo x = render(a, in, 100), y = render(b, in, 100);
    EXPECT_EQ(firstDifference(x.l, y.l), -1);
    EXPECT_EQ(firstDifference(x.r, y.r), -1);
}
} // namespace

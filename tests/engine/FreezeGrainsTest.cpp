#include "engine/EngineBlock.h"
#include "engine/FreezeGrains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace marlobendix::space::engines;
using quorvel::params::ParameterSnapshot;

namespace
{
constexpr double kSr = 48000.0;
constexpr double kPi = 3.14159265358979323846;

float releaseFactorFor(double decay, double sr)
{
    return static_cast<float>(std::pow(10.0, -3.0 / (std::min(10.0, std::max(0.25, decay)) * sr)));
}

float sine(int i, double freq = 440.0, float amp = 0.5f, double sr = kSr)
{
    return amp * static_cast<float>(std::sin(2.0 * kPi * freq * i / sr));
}

// Feeds a wet signal (left = f(i), right = g(i)) and returns the outputs.
struct Run
{
    std::vector<float> l, r;
    double grainEnergy = 0.0;
};

template <typename F>
Run feed(FreezeGrains& g, int n, F&& wet, int start = 0)
{
    Run out;
    out.l.resize(size_t(n));
    out.r.resize(size_t(n));
    for (int i = 0; i < n; ++i)
    {
        float l = wet(start + i, 0), r = wet(start + i, 1);
        g.process(l, r, out.grainEnergy);
        out.l[size_t(i)] = l;
        out.r[size_t(i)] = r;
    }
    return out;
}

auto silence = [](int, int) { return 0.0f; };
auto stereoSine = [](int i, int ch) { return ch == 0 ? sine(i) : sine(i, 330.0, 0.4f); };

double rms(const std::vector<float>& v, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < to; ++i)
        e += double(v[i]) * v[i];
    return std::sqrt(e / double(to - from));
}

std::uint32_t xorshift(std::uint32_t s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}
} // namespace

TEST(FreezeGrains, GeometryBeforePrepareAndAt48k)
{
    FreezeGrains g;
    EXPECT_EQ(g.span(), 2);
    EXPECT_EQ(g.grainLength(), 2);
    EXPECT_EQ(g.fadeLength(), 1);
    EXPECT_FALSE(g.isPrepared());
    // Nothing happens before prepare.
    g.setFrozen(true);
    EXPECT_FALSE(g.isFrozen());
    float l = 0.3f, r = 0.2f;
    double e = 0.0;
    g.process(l, r, e);
    EXPECT_EQ(l, 0.3f);
    EXPECT_EQ(r, 0.2f);

    g.prepare(kSr);
    EXPECT_EQ(g.span(), 57600);
    EXPECT_EQ(g.grainLength(), 17280);
    EXPECT_EQ(g.fadeLength(), 1440);
    EXPECT_EQ(g.captureLength(), 65536);
    EXPECT_EQ(g.random(), 0x9e3779b9u);
}

TEST(FreezeGrains, GeometryRoundsHalvesAwayFromZeroAndKeepsMinimums)
{
    struct Row
    {
        double sr;
        int span, grain, fade, ring;
    };
    const Row rows[] = {
        { 44100.0, 52920, 15876, 1323, 65536 },
        { 96000.0, 115200, 34560, 2880, 131072 },
        { 22050.0, 26460, 7938, 662, 32768 }, // 661.5 -> 662
        { 150.0, 180, 54, 5, 256 },          // 4.5 -> 5, not 4
        { 12.5, 15, 5, 1, 16 },              // grain 4.5 -> 5; fade 0.375 -> below 2 -> 1
        { 5.0, 6, 2, 1, 8 },                 // grain 1.8 -> 2 (below 3 -> 2)
        { 1.0, 2, 2, 1, 4 },                 // span 1 -> 2
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.sr);
        FreezeGrains g;
        g.prepare(row.sr);
        EXPECT_EQ(g.span(), row.span);
        EXPECT_EQ(g.grainLength(), row.grain);
        EXPECT_EQ(g.fadeLength(), row.fade);
        EXPECT_EQ(g.captureLength(), row.ring);
        // Freezing and playing works even at the degenerate sizes.
        auto warm = feed(g, 3 * row.span + 7, stereoSine);
        g.setFrozen(true);
        auto pad = feed(g, 4 * row.span + 11, silence);
        for (float v : pad.l)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(FreezeGrains, EngageCopiesTheLastSpanOldestFirst)
{
    FreezeGrains g;
    g.prepare(kSr);
    const int n = 100003; // the ring has wrapped
    feed(g, n, [](int i, int ch) { return ch == 0 ? float(i + 1) : -float(i + 1); });
    EXPECT_EQ(g.captureCount(), std::uint32_t(n));
    g.setFrozen(true);
    EXPECT_TRUE(g.isFrozen());
    EXPECT_EQ(g.activeVoice(), 1);
    const GrainVoice& v = g.voice(1);
    ASSERT_EQ(int(v.left.size()), g.span());
    for (int i = 0; i < g.span(); ++i)
    {
        const float expected = float(n - g.span() + i + 1);
        ASSERT_EQ(v.left[size_t(i)], expected) << i;
        ASSERT_EQ(v.right[size_t(i)], -expected) << i;
    }
    EXPECT_EQ(v.state, GrainVoice::fadingIn);
    EXPECT_EQ(v.posA, 0);
    EXPECT_EQ(v.posB, g.grainLength() / 2);
    EXPECT_EQ(v.envelope, 0.0f);

    // The recording stops while frozen and resumes on release.
    feed(g, 500, [](int, int) { return 7.0f; });
    EXPECT_EQ(g.captureCount(), std::uint32_t(n));
    g.setFrozen(false);
    feed(g, 5, [](int, int) { return 7.0f; });
    EXPECT_EQ(g.captureCount(), std::uint32_t(n + 5));
}

TEST(FreezeGrains, RandomStartsFollowXorshiftAndStayInRange)
{
    FreezeGrains g;
    g.prepare(kSr);
    g.setFrozen(true); // freezes silence right after prepare
    const std::uint32_t range = std::uint32_t(g.span() - g.grainLength() + 1);
    EXPECT_EQ(range, 40321u);
    std::uint32_t s = xorshift(0x9e3779b9u);
    EXPECT_EQ(g.voice(1).startA, int(s % range));
    s = xorshift(s);
    EXPECT_EQ(g.voice(1).startB, int(s % range));
    EXPECT_EQ(g.random(), s);

    int lowest = range, highest = -1;
    for (int k = 0; k < 200; ++k)
    {
        feed(g, g.grainLength() / 2, silence);
        for (int st : { g.voice(1).startA, g.voice(1).startB })
        {
            lowest = std::min(lowest, st);
            highest = std::max(highest, st);
        }
    }
    EXPECT_GE(lowest, 0);
    EXPECT_LE(highest, 40320);
    EXPECT_GT(highest, 35000); // the draws spread over the range

    g.reset();
    EXPECT_EQ(g.random(), 0x9e3779b9u);
    EXPECT_FALSE(g.isFrozen());
    EXPECT_EQ(g.voice(0).state, GrainVoice::silent);
    EXPECT_EQ(g.voice(1).state, GrainVoice::silent);
    EXPECT_EQ(g.captureCount(), 0u);
    EXPECT_EQ(g.activeVoice(), 0);
    EXPECT_EQ(g.liveGain(), 1.0f);
    EXPECT_EQ(g.transitionState(), FreezeGrains::idle);
}

TEST(FreezeGrains, FreezingSilenceFadesTheLiveWetOutLinearly)
{
    FreezeGrains g;
    g.prepare(kSr);
    g.setFrozen(true);
    EXPECT_EQ(g.transitionState(), FreezeGrains::fadingLiveOut);
    EXPECT_EQ(g.liveFadeRemaining(), 1440);
    auto out = feed(g, 1440, [](int, int) { return 1.0f; });
    for (int i = 0; i < 1440; ++i)
    {
        ASSERT_FLOAT_EQ(out.l[size_t(i)], float(1439 - i) / 1440.0f) << i;
        ASSERT_EQ(out.l[size_t(i)], out.r[size_t(i)]);
    }
    EXPECT_EQ(out.l.back(), 0.0f);
    EXPECT_EQ(out.grainEnergy, 0.0); // the pad of silence is silent
    EXPECT_TRUE(g.liveFadeOutEnded());
    g.endLiveFadeOut();
    EXPECT_EQ(g.transitionState(), FreezeGrains::idle);
    EXPECT_EQ(g.liveGain(), 1.0f);
    auto after = feed(g, 100, [](int, int) { return 0.25f; });
    for (float v : after.l)
        ASSERT_EQ(v, 0.25f); // the live path continues at full gain
}

TEST(FreezeGrains, ReleaseDuringTheFadeOutClimbsBackWithoutEnding)
{
    FreezeGrains g;
    g.prepare(kSr);
    g.setFrozen(true);
    feed(g, 480, [](int, int) { return 1.0f; });
    EXPECT_FLOAT_EQ(g.liveGain(), 960.0f / 1440.0f);
    g.setFrozen(false);
    EXPECT_EQ(g.transitionState(), FreezeGrains::fadingLiveIn);
    EXPECT_EQ(g.liveFadeRemaining(), 0);
    auto out = feed(g, 600, [](int, int) { return 1.0f; });
    EXPECT_FALSE(g.liveFadeOutEnded());
    for (int i = 1; i < 600; ++i)
        ASSERT_GE(out.l[size_t(i)], out.l[size_t(i - 1)]);
    EXPECT_NEAR(out.l[0], 961.0f / 1440.0f, 1e-5f);
    EXPECT_EQ(g.transitionState(), FreezeGrains::idle);
    EXPECT_EQ(g.liveGain(), 1.0f);
    EXPECT_EQ(out.l.back(), 1.0f);

    // Engaging from a partly faded-in gain gives a shorter fade-out.
    g.setFrozen(true);
    feed(g, 720, [](int, int) { return 1.0f; }); // half way: gain 0.5
    g.setFrozen(false);
    feed(g, 360, [](int, int) { return 1.0f; }); // climbs to 0.75
    EXPECT_NEAR(g.liveGain(), 0.75f, 1e-4f);
    g.setFrozen(true);
    EXPECT_EQ(g.liveFadeRemaining(), 1080);
}

// On noise (uncorrelated across the stretch) the two power-complementary
// heads keep the pad at the captured level.
TEST(FreezeGrains, PadKeepsTheCapturedLevelOnNoise)
{
    FreezeGrains g;
    g.prepare(kSr);
    g.setReleaseFactor(releaseFactorFor(4.0, kSr));
    std::vector<float> nl(72000), nr(72000);
    std::uint32_t s = 99u;
    for (size_t i = 0; i < nl.size(); ++i)
    {
        s = s * 1664525u + 1013904223u;
        nl[i] = 0.5f * (float(s >> 8) / 8388608.0f - 1.0f);
        s = s * 1664525u + 1013904223u;
        nr[i] = 0.3f * (float(s >> 8) / 8388608.0f - 1.0f);
    }
    feed(g, 72000, [&](int i, int ch) { return ch == 0 ? nl[size_t(i)] : nr[size_t(i)]; });
    const double capturedL = rms(nl, 72000 - 57600, 72000), capturedR = rms(nr, 72000 - 57600, 72000);
    g.setFrozen(true);
    const int n = 10 * 48000;
    auto pad = feed(g, n, silence);
    for (int w = 1; w < n / 4800; ++w) // 100 ms windows after the 30 ms fade-in
    {
        const size_t a = size_t(w) * 4800, b = a + 4800;
        ASSERT_NEAR(20.0 * std::log10(rms(pad.l, a, b) / capturedL), 0.0, 1.0) << w;
        ASSERT_NEAR(20.0 * std::log10(rms(pad.r, a, b) / capturedR), 0.0, 1.0) << w;
    }
    // The pad never ends while held.
    EXPECT_EQ(g.voice(g.activeVoice()).state, GrainVoice::holding);
    EXPECT_GT(rms(pad.l, size_t(n - 4800), size_t(n)), 0.5 * capturedL);
}

// On a tone the pad stays at the captured frequency (the heads' random
// phases beat, but a sum of 440 Hz pieces is still 440 Hz).
TEST(FreezeGrains, PadReplaysTheCapturedTone)
{
    FreezeGrains g;
    g.prepare(kSr);
    feed(g, 72000, stereoSine);
    g.setFrozen(true);
    auto pad = feed(g, 3 * 48000, silence);
    // In 100 ms frames (440 Hz and 330 Hz each a whole number of cycles) the
    // share of a frame's energy at 440 Hz, and at 330 Hz.
    auto share = [&](size_t from, double freq) {
        double re = 0.0, im = 0.0, total = 0.0;
        for (size_t i = 0; i < 4800; ++i)
        {
            const double x = pad.l[from + i];
            re += x * std::cos(2.0 * kPi * freq * double(i) / kSr);
            im += x * std::sin(2.0 * kPi * freq * double(i) / kSr);
            total += x * x;
        }
        return 2.0 * (re * re + im * im) / 4800.0 / total;
    };
    double at440 = 0.0, at330 = 0.0;
    int frames = 0;
    for (size_t from = 4800; from + 4800 <= pad.l.size(); from += 4800, ++frames)
    {
        at440 += share(from, 440.0);
        at330 += share(from, 330.0);
    }
    EXPECT_GT(at440 / frames, 0.8);
    EXPECT_LT(at330 / frames, 0.01); // nothing of the right channel's tone
    EXPECT_GT(pad.grainEnergy, 0.0);
}

TEST(FreezeGrains, PadHoldsOnlyTheLastSpan)
{
    {
        FreezeGrains g;
        g.prepare(kSr);
        feed(g, 96000, stereoSine);
        feed(g, g.span(), silence); // the last 1.2 s were silent
        g.setFrozen(true);
        auto pad = feed(g, 96000, silence);
        EXPECT_EQ(pad.grainEnergy, 0.0);
        for (float v : pad.l)
            ASSERT_EQ(v, 0.0f);
    }
    {
        FreezeGrains g;
        g.prepare(kSr);
        feed(g, 96000, silence);
        feed(g, g.span(), stereoSine);
        g.setFrozen(true);
        auto pad = feed(g, 96000, silence);
        EXPECT_GT(rms(pad.l, 4800, 96000), 0.2);
    }
}

TEST(FreezeGrains, NonFiniteWetNeverEntersTheRecording)
{
    FreezeGrains g;
    g.prepare(kSr);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    feed(g, 60000, [&](int i, int ch) { return (i % 3 == 0) ? (ch ? inf : nan) : (i % 3 == 1 ? 1e-20f : 0.3f); });
    g.setFrozen(true);
    for (float v : g.voice(1).left)
        ASSERT_TRUE(v == 0.0f || v == 0.3f);
    for (float v : g.voice(1).right)
        ASSERT_TRUE(v == 0.0f || v == 0.3f);
    auto pad = feed(g, 48000, silence);
    for (float v : pad.l)
        ASSERT_TRUE(std::isfinite(v));
}

// Engage, release and engage again within 30 ms: the first voice fades out
// linearly from where its envelope was while the other fades in; no step, no
// NaN.
TEST(FreezeGrains, EngageReleaseEngageWithin30msWithoutGlitch)
{
    FreezeGrains g;
    g.prepare(kSr);
    g.setReleaseFactor(releaseFactorFor(0.25, kSr));
    feed(g, 72000, stereoSine);
    // The live wet goes on (a steady sine) so the transition shows as well.
    auto live = [](int i, int ch) { return ch == 0 ? sine(i, 220.0, 0.3f) : sine(i, 250.0, 0.3f); };
    int t = 72000;
    std::vector<float> outL;
    auto step = [&](int n) {
        auto o = feed(g, n, live, t);
        t += n;
        outL.insert(outL.end(), o.l.begin(), o.l.end());
        if (g.liveFadeOutEnded())
            g.endLiveFadeOut(); // what the EngineBlock does after its chunk
    };
    g.setFrozen(true);
    const int first = g.activeVoice();
    step(480);
    g.setFrozen(false);
    EXPECT_EQ(g.voice(first).state, GrainVoice::released);
    step(480);
    const float envelopeBefore = g.voice(first).envelope;
    EXPECT_GT(envelopeBefore, 0.2f);
    EXPECT_LT(envelopeBefore, 1.0f / 3.0f);
    g.setFrozen(true);
    const int second = g.activeVoice();
    EXPECT_NE(first, second);
    EXPECT_EQ(g.voice(first).state, GrainVoice::fadingOut);
    EXPECT_FLOAT_EQ(g.voice(first).fadeStep, envelopeBefore / 1440.0f);
    EXPECT_EQ(g.voice(second).state, GrainVoice::fadingIn);

    // Over the next fade length: the old voice falls linearly to silence as
    // the new one rises.
    std::vector<float> oldEnv, newEnv;
    for (int i = 0; i < 1440; ++i)
    {
        step(1);
        oldEnv.push_back(g.voice(first).envelope);
        newEnv.push_back(g.voice(second).envelope);
    }
    for (int i = 0; i < 1439; ++i)
    {
        EXPECT_NEAR(oldEnv[size_t(i)], envelopeBefore * float(1439 - i) / 1440.0f, 1e-4f) << i;
        EXPECT_NEAR(newEnv[size_t(i)], float(i + 1) / 1440.0f, 1e-4f) << i;
    }
    // Rounding of the float steps may leave a last tiny step for one sample more.
    step(2);
    EXPECT_EQ(g.voice(first).state, GrainVoice::silent);
    EXPECT_EQ(g.voice(first).envelope, 0.0f);
    EXPECT_EQ(g.voice(second).state, GrainVoice::holding);
    step(48000);

    // No glitch: sample-to-sample steps stay within what two windowed sines of
    // the captured signal and the live sine can make (a step of a switched
    // signal would be of the order of the amplitude, 0.5).
    float maxStep = 0.0f;
    for (size_t i = 1; i < outL.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(outL[i]));
        maxStep = std::max(maxStep, std::fabs(outL[i] - outL[i - 1]));
    }
    EXPECT_LT(maxStep, 0.12f);
}

// A released pad falls by 60 dB in the decay time: the same pad held and
// released, compared sample by sample (the heads draw the same starts).
TEST(FreezeGrains, ReleasedPadFallsBy60dBInTheDecayTime)
{
    for (double decay : { 0.25, 4.0, 10.0 })
    {
        SCOPED_TRACE(decay);
        FreezeGrains held, released;
        for (auto* g : { &held, &released })
        {
            g->prepare(kSr);
            g->setReleaseFactor(releaseFactorFor(decay, kSr));
            feed(*g, 60000, stereoSine);
            g->setFrozen(true);
            feed(*g, 4800, silence);
        }
        released.setFrozen(false);
        EXPECT_EQ(released.voice(released.activeVoice()).state, GrainVoice::released);
        const int T = int(std::lround(decay * kSr));
        const int n = T + 4800;
        auto a = feed(held, n, silence);
        auto b = feed(released, n, silence);
        // Around T (+-1 ms) the released pad sits 60 dB under the held one.
        double eh = 0.0, er = 0.0;
        for (int i = T - 48; i < T + 48; ++i)
        {
            eh += double(a.l[size_t(i)]) * a.l[size_t(i)] + double(a.r[size_t(i)]) * a.r[size_t(i)];
            er += double(b.l[size_t(i)]) * b.l[size_t(i)] + double(b.r[size_t(i)]) * b.r[size_t(i)];
        }
        EXPECT_NEAR(10.0 * std::log10(er / eh), -60.0, 0.5);
        // Then it goes silent under 1e-4 (-80 dB), a third of the decay time later.
        auto rest = feed(released, T / 3 + 48, silence);
        EXPECT_EQ(released.voice(released.activeVoice()).state, GrainVoice::silent);
        EXPECT_EQ(rest.l.back(), 0.0f);
        EXPECT_EQ(rest.r.back(), 0.0f);
    }
}

TEST(FreezeGrains, VoicesAlternate)
{
    FreezeGrains g;
    g.prepare(kSr);
    g.setReleaseFactor(releaseFactorFor(0.25, kSr));
    feed(g, 60000, stereoSine);
    EXPECT_EQ(g.activeVoice(), 0);
    g.setFrozen(true);
    EXPECT_EQ(g.activeVoice(), 1);
    feed(g, 4800, silence);
    g.setFrozen(false);
    feed(g, 24000, silence);
    EXPECT_EQ(g.voice(1).state, GrainVoice::silent);
    g.setFrozen(true);
    EXPECT_EQ(g.activeVoice(), 0);
    EXPECT_EQ(g.voice(0).state, GrainVoice::fadingIn);
    EXPECT_EQ(g.voice(1).state, GrainVoice::silent); // a silent voice stays silent
}

// ---- Freeze inside the EngineBlock ----

TEST(EngineBlockFreeze, GeometryAndReleaseFactorFromTheBlock)
{
    EngineBlock block;
    block.prepare(kSr, 512);
    const auto& f = block.freezeGrains();
    EXPECT_EQ(f.span(), 57600);
    EXPECT_EQ(f.grainLength(), 17280);
    EXPECT_EQ(f.fadeLength(), 1440);
    EXPECT_EQ(f.captureLength(), 65536);
    EXPECT_EQ(f.release(), releaseFactorFor(4.0, kSr)); // the initial snapshot
    for (double decay : { 0.1, 0.25, 2.0, 10.0, 30.0 })
    {
        ParameterSnapshot s;
        s.decay = float(decay);
        float x[8] = {};
        block.process(s, x, x, 8);
        EXPECT_EQ(f.release(), releaseFactorFor(decay, kSr)) << decay;
    }
}

TEST(EngineBlockFreeze, EngagingRightAfterPrepareFadesTheLiveWetAndResetsTheEngine)
{
    EngineBlock block;
    block.prepare(kSr, 512);
    const auto resetsAfterPrepare = block.engineResets();
    ParameterSnapshot s;
    s.freeze = true;
    std::vector<float> l(1000, 0.1f), r(1000, 0.1f);
    block.process(s, l.data(), r.data(), 1000);
    EXPECT_TRUE(block.meters().frozen);
    EXPECT_EQ(block.meters().freezeRms, 0.0f); // silence was frozen
    EXPECT_EQ(block.engineResets(), resetsAfterPrepare);
    EXPECT_EQ(block.freezeGrains().transitionState(), FreezeGrains::fadingLiveOut);
    std::fill(l.begin(), l.end(), 0.1f);
    std::fill(r.begin(), r.end(), 0.1f);
    block.process(s, l.data(), r.data(), 1000); // the fade (1440 samples) ends inside this call
    EXPECT_EQ(block.engineResets(), resetsAfterPrepare + 1);
    EXPECT_EQ(block.freezeGrains().transitionState(), FreezeGrains::idle);
    EXPECT_EQ(block.freezeGrains().liveGain(), 1.0f);
    EXPECT_TRUE(block.meters().frozen);

    s.freeze = false;
    block.process(s, l.data(), r.data(), 1000);
    EXPECT_FALSE(block.meters().frozen);
    EXPECT_EQ(block.engineResets(), resetsAfterPrepare + 1);
}

TEST(EngineBlockFreeze, FadeEndsAtTheSameSampleWhateverTheCalls)
{
    // Whatever the sub-chunk length, the engine is reset right after the
    // 1440th sample of the fade.
    for (int maxBlock : { 1, 64, 512 })
    {
        SCOPED_TRACE(maxBlock);
        EngineBlock block;
        block.prepare(kSr, maxBlock);
        const auto base = block.engineResets();
        ParameterSnapshot s;
        s.freeze = true;
        float x[1] = {};
        int samples = 0;
        while (block.engineResets() == base && samples < 5000)
        {
            block.process(s, x, nullptr, 1);
            ++samples;
        }
        EXPECT_EQ(samples, 1440);
    }
}

TEST(EngineBlockFreeze, ReleaseDuringTheFadeOutDoesNotResetTheEngine)
{
    EngineBlock block;
    block.prepare(kSr, 256);
    const auto base = block.engineResets();
    ParameterSnapshot s;
    s.freeze = true;
    std::vector<float> l(480, 0.2f);
    block.process(s, l.data(), nullptr, 480);
    s.freeze = false;
    for (int k = 0; k < 20; ++k)
        block.process(s, l.data(), nullptr, 480);
    EXPECT_EQ(block.engineResets(), base);
    EXPECT_EQ(block.freezeGrains().transitionState(), FreezeGrains::idle);
    EXPECT_EQ(block.freezeGrains().liveGain(), 1.0f);
}

// Engage, release and engage again within 30 ms with the reverb running: the
// interrupted fade-out climbs back without resetting the engine, the second
// engage resets it once, and the output never jumps. A 220 Hz sine at 0.3 and
// mix 60 % steps by at most 0.0083 per sample without freeze; with the toggles
// the largest step measured 0.0098 (1.2 times that). A switched pad or a cut
// live tail would step by the order of their amplitude (0.05 to 0.1 here),
// so the bound is 1.5 times the steady run's largest step.
TEST(EngineBlockFreeze, EngageReleaseEngageWithin30msNoGlitchNoNaN)
{
    const int n = 96000;
    const int call = 240;
    std::vector<float> in(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        in[size_t(i)] = sine(i, 220.0, 0.3f);

    struct Render
    {
        std::vector<float> l;
        std::vector<BlockMeters> meters;
        std::uint32_t resetsAfterPrepare = 0, resets = 0;
    };
    auto render = [&](bool toggle) {
        EngineBlock block;
        block.prepare(kSr, 256);
        Render out;
        out.resetsAfterPrepare = block.engineResets();
        out.l = in;
        auto r = in;
        for (int done = 0, c = 0; done < n; done += call, ++c)
        {
            ParameterSnapshot s;
            s.mix = 60.0f;
            s.decay = 2.0f;
            // Engage at 1 s, release 10 ms later, engage again 10 ms after that.
            if (toggle)
                s.freeze = (c >= 200 && c < 202) || c >= 204;
            block.process(s, out.l.data() + done, r.data() + done, call);
            out.meters.push_back(block.meters());
        }
        out.resets = block.engineResets();
        return out;
    };
    const auto steady = render(false);
    const auto toggled = render(true);
    auto maxStep = [](const std::vector<float>& v) {
        float m = 0.0f;
        for (size_t i = 1; i < v.size(); ++i)
            m = std::max(m, std::fabs(v[i] - v[i - 1]));
        return m;
    };
    for (float v : toggled.l)
        ASSERT_TRUE(std::isfinite(v));
    for (const auto& m : toggled.meters)
    {
        ASSERT_TRUE(std::isfinite(m.freezeRms));
        ASSERT_TRUE(std::isfinite(m.wetRms));
    }
    EXPECT_TRUE(toggled.meters[201].frozen);
    EXPECT_FALSE(toggled.meters[202].frozen);
    EXPECT_TRUE(toggled.meters[204].frozen);
    EXPECT_EQ(toggled.resets, toggled.resetsAfterPrepare + 1);
    EXPECT_EQ(steady.resets, steady.resetsAfterPrepare);

    // Identical up to the first engage; from there the pad sounds.
    const size_t engage = size_t(200 * call);
    EXPECT_TRUE(std::equal(steady.l.begin(), steady.l.begin() + long(engage), toggled.l.begin()));
    EXPECT_GT(toggled.meters.back().freezeRms, 0.01f);

    const float steadyStep = maxStep(steady.l);
    ASSERT_GT(steadyStep, 0.0f);
    EXPECT_LT(maxStep(toggled.l), 1.5f * steadyStep);
}

// The pad replays the captured wet at about its level, and a released pad
// falls by 60 dB in the decay time, with the reverb running.
TEST(EngineBlockFreeze, PadReplaysTheWetAndFallsBy60dBInTheDecayTime)
{
    const int call = 240;
    const int engageCall = 300, releaseCall = 500;
    auto input = [](int i) { return i < 96000 ? sine(i, 330.0, 0.4f) : 0.0f; };
    struct Trace
    {
        std::vector<float> freezeRms, wetRms;
        int span = 0;
    };
    auto render = [&](double decay, bool release) {
        EngineBlock block;
        block.prepare(kSr, call);
        Trace t;
        t.span = block.freezeGrains().span();
        std::vector<float> l(static_cast<size_t>(call)), r(static_cast<size_t>(call));
        const int calls = releaseCall + int(std::lround(decay * kSr / call)) + 10;
        for (int c = 0; c < calls; ++c)
        {
            for (int i = 0; i < call; ++i)
                l[size_t(i)] = r[size_t(i)] = input(c * call + i);
            ParameterSnapshot s;
            s.mix = 100.0f;
            s.decay = float(decay);
            s.freeze = c >= engageCall && !(release && c >= releaseCall);
            block.process(s, l.data(), r.data(), call);
            t.freezeRms.push_back(block.meters().freezeRms);
            t.wetRms.push_back(block.meters().wetRms);
        }
        return t;
    };
    auto meanSquare = [](const std::vector<float>& v, int from, int to) {
        double e = 0.0;
        for (int c = from; c < to; ++c)
            e += double(v[size_t(c)]) * v[size_t(c)];
        return e / double(to - from);
    };

    // The wet level over the captured stretch (the last span before the
    // engage) against the pad's level once faded in. The reverb's wet of a
    // tone swings by some 6 dB between 100 ms stretches, so only the whole
    // stretch is the pad's reference. Two heads replaying pieces of a tone
    // add in or out of phase (at most +3 dB), so the pad wanders around it.
    {
        const auto held = render(0.5, false);
        ASSERT_EQ(held.span % call, 0);
        const double wet = meanSquare(held.wetRms, engageCall - held.span / call, engageCall);
        const double pad = meanSquare(held.freezeRms, engageCall + 20, releaseCall);
        ASSERT_GT(wet, 0.0);
        EXPECT_NEAR(10.0 * std::log10(pad / wet), 0.0, 3.0);
    }

    // Released at call 500: one decay time later the pad is 60 dB under the
    // same pad held (both draw the same grain starts).
    for (double decay : { 0.25, 0.5, 2.0 })
    {
        SCOPED_TRACE(decay);
        const auto held = render(decay, false);
        const auto rel = render(decay, true);
        const int c = releaseCall + int(std::lround(decay * kSr / call));
        ASSERT_GT(held.freezeRms[size_t(c)], 0.0f);
        const double ratioDb = 20.0 * std::log10(rel.freezeRms[size_t(c)] / held.freezeRms[size_t(c)]);
        EXPECT_NEAR(ratioDb, -60.0, 1.0);
    }
}

// A host block longer than the capture ring (offline renders at low rates)
// must capture what sample-by-sample capture keeps: its last ring's worth,
// and nothing written past the rings.
TEST(EngineBlockFreeze, HostBlocksLongerThanTheCaptureRingCaptureTheSame)
{
    const double sr = 8000.0;
    const int longest = 32768;
    EngineBlock longChunks, shortChunks;
    longChunks.prepare(sr, longest);
    shortChunks.prepare(sr, 256);
    std::uint32_t noise = 0x2468aceu;
    ParameterSnapshot s;
    // The odd first call leaves the rings' write point short of their end,
    // so the long calls after it run round the wrap.
    const int calls[] = { 16383, longest, longest, longest, longest };
    for (int k = 0; k < 5; ++k)
    {
        const int n = calls[k];
        s.freeze = k >= 3; // captured over the long calls, then frozen
        std::vector<float> l((size_t) n), r((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            noise = xorshift(noise);
            l[(size_t) i] = k < 3 ? static_cast<float>(noise >> 8) / 16777216.0f - 0.5f : 0.0f;
            r[(size_t) i] = -l[(size_t) i];
        }
        auto l2 = l, r2 = r;
        longChunks.process(s, l.data(), r.data(), n);
        shortChunks.process(s, l2.data(), r2.data(), n);
        ASSERT_EQ(l, l2) << "call " << k;
        ASSERT_EQ(r, r2) << "call " << k;
    }
}

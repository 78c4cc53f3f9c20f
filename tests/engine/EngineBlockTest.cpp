/*
 * Drives EngineBlock with deterministic noise, constants and tones, and checks its audio, gains,
 * meters and update counter. Each test builds its own blocks, usually prepares them, then
 * processes buffers in place, so a test that compares against the input copies it first. Much of
 * the proof is by comparison: two blocks given the same samples and settings by different routes
 * must agree to the bit, which works because the engine is deterministic. Order matters
 * throughout, since the first process after a prepare jumps to its settings while later changes
 * glide over 8 ms.
 */
#include "engine/EngineBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace marlobendix::space::engines;
using quorvel::params::ParameterSnapshot;

namespace
{
// At this rate 8 ms, the time constant of the gain glides, is 384 samples.
constexpr double kSr = 48000.0;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Deterministic noise in [-amp, amp].
std::vector<float> noise(int n, float amp, std::uint32_t seed = 12345u)
{
    // The top 24 bits of the state fit a float exactly. Divided by 2^23 they span 0 to just under
    // 2, and taking 1 off centres them, so a state of 0 gives -amp. Unsigned overflow wraps, so a
    // seed gives the same sequence on every run.
    std::vector<float> v(static_cast<size_t>(n));
    std::uint32_t s = seed;
    for (auto& x : v)
    {
        s = s * 1664525u + 1013904223u;
        x = amp * (static_cast<float>(s >> 8) * (1.0f / 8388608.0f) - 1.0f);
    }
    return v;
}

// Copies the bytes instead of casting a pointer, which would break the aliasing rules.
std::uint32_t bitsOf(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Compares bit patterns because float equality is wrong both ways here: a NaN differs from itself,
// and -0 equals +0. With this, a NaN that passed through untouched counts as equal, and one whose
// payload or sign changed does not.
bool bitIdentical(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (bitsOf(a[i]) != bitsOf(b[i]))
            return false;
    return true;
}

// Runs a whole signal through the block in calls of `call` samples.
void run(EngineBlock& block, const ParameterSnapshot& s, std::vector<float>& l, std::vector<float>* r, int call)
{
    // The length comes from the left side alone, so a right buffer must be at least as long.
    // `call` must be positive or the loop would not advance.
    const int n = static_cast<int>(l.size());
    for (int done = 0; done < n; done += call)
    {
        // The last call takes what is left: 1000 samples in calls of 300 run as 300, 300, 300 and
        // 100. Meters read after a run therefore describe that last, often shorter, call.
        const int m = std::min(call, n - done);
        block.process(s, l.data() + done, r != nullptr ? r->data() + done : nullptr, m);
    }
}

// Uses EXPECT rather than ASSERT, so one failure still reports the state of the other meters.
void expectZeroMeters(const BlockMeters& m)
{
    EXPECT_EQ(m.inputRms, 0.0f);
    EXPECT_EQ(m.wetRms, 0.0f);
    EXPECT_EQ(m.feedbackRms, 0.0f);
    EXPECT_EQ(m.voiceBRms, 0.0f);
    EXPECT_EQ(m.duckDb, 0.0f);
    EXPECT_EQ(m.freezeRms, 0.0f);
    EXPECT_FALSE(m.frozen);
}

// Takes its vector by value and returns the changed copy. The input needs at least 22 samples, as
// index 21 is written without a check.
std::vector<float> withSpecials(std::vector<float> v)
{
    v[3] = kNaN;
    v[10] = kInf;
    v[11] = -kInf;
    // Two quiet NaNs with unusual bits, one with a payload and one with the sign set. They are
    // copied in as bytes so that no float conversion can alter them; a path that only keeps "some
    // NaN" fails the bit comparison.
    std::uint32_t payloadNaN = 0x7fc01234u;
    std::memcpy(&v[20], &payloadNaN, sizeof(float));
    std::uint32_t negNaN = 0xffc00001u;
    std::memcpy(&v[21], &negNaN, sizeof(float));
    return v;
}
} // namespace

// The settings are chosen to be audible: fully wet, 12 dB down and ducked. Had the unprepared
// block applied any of them, the copies would differ. Both the stereo and the mono form of the
// call are covered.
TEST(EngineBlock, ProcessBeforePrepareLeavesAudioUntouched)
{
    EngineBlock block;
    EXPECT_FALSE(block.isPrepared());
    auto l = withSpecials(noise(256, 0.7f, 1));
    auto r = withSpecials(noise(256, 0.7f, 2));
    const auto l0 = l, r0 = r;
    ParameterSnapshot s;
    s.mix = 100.0f;
    s.output = -12.0f;
    s.duck = 100.0f;
    block.process(s, l.data(), r.data(), 256);
    EXPECT_TRUE(bitIdentical(l, l0));
    EXPECT_TRUE(bitIdentical(r, r0));
    expectZeroMeters(block.meters());
    block.process(s, l.data(), nullptr, 256);
    EXPECT_TRUE(bitIdentical(l, l0));
    expectZeroMeters(block.meters());
}

// Walks one block through three states for each bad rate: refused, then validly prepared, then
// refused again. The last step shows that a bad prepare does not leave the earlier good state in
// force.
TEST(EngineBlock, InvalidSampleRateLeavesAudioUntouched)
{
    for (double bad : { std::numeric_limits<double>::quiet_NaN(), 0.0, -1.0, std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE(bad);
        EngineBlock block;
        block.prepare(bad, 512);
        EXPECT_FALSE(block.isPrepared());
        auto l = noise(512, 0.5f, 3);
        auto r = noise(512, 0.5f, 4);
        const auto l0 = l, r0 = r;
        ParameterSnapshot s;
        s.mix = 50.0f;
        s.output = 6.0f;
        block.process(s, l.data(), r.data(), 512);
        EXPECT_TRUE(bitIdentical(l, l0));
        EXPECT_TRUE(bitIdentical(r, r0));
        expectZeroMeters(block.meters());

        // A valid prepare afterwards works.
        block.prepare(kSr, 512);
        // With mix 0 and output 0 dB both gains land on their targets at the first sample, so the
        // output equals the input from index 0. The buffers still hold the original noise because
        // the refused block left them alone.
        EXPECT_TRUE(block.isPrepared());
        s.mix = 0.0f;
        s.output = 0.0f;
        block.process(s, l.data(), r.data(), 512);
        for (size_t i = 0; i < l.size(); ++i)
            ASSERT_EQ(l[i], l0[i]);
        EXPECT_GT(block.meters().inputRms, 0.0f);

        // An invalid prepare after a valid one makes the block unprepared again.
        block.prepare(bad, 512);
        EXPECT_FALSE(block.isPrepared());
        auto l2 = noise(64, 0.5f, 5);
        const auto l2c = l2;
        s.mix = 100.0f;
        block.process(s, l2.data(), nullptr, 64);
        EXPECT_TRUE(bitIdentical(l2, l2c));
        expectZeroMeters(block.meters());
    }
}

// The block is prepared here, so it is the arguments alone that make each call do nothing: a null
// left channel, then a length of zero, then a negative one.
TEST(EngineBlock, NullOrEmptyCallTouchesNothing)
{
    EngineBlock block;
    block.prepare(kSr, 64);
    ParameterSnapshot s;
    block.process(s, nullptr, nullptr, 64);
    expectZeroMeters(block.meters());
    float x[4] = { 0.5f, 0.5f, 0.5f, 0.5f };
    block.process(s, x, x, 0);
    block.process(s, x, x, -3);
    for (float v : x)
        EXPECT_EQ(v, 0.5f);
    expectZeroMeters(block.meters());
}

// The length asked for is raised to at least 1, so 0 and -7 both give 1, the same as a block that
// has not been prepared. From 1 upwards it is taken as it is.
TEST(EngineBlock, SubBlockLengthFromPrepare)
{
    EngineBlock block;
    EXPECT_EQ(block.subBlockLength(), 1);
    block.prepare(kSr, 0);
    EXPECT_EQ(block.subBlockLength(), 1);
    block.prepare(kSr, 1);
    EXPECT_EQ(block.subBlockLength(), 1);
    block.prepare(kSr, -7);
    EXPECT_EQ(block.subBlockLength(), 1);
    block.prepare(kSr, 2);
    EXPECT_EQ(block.subBlockLength(), 2);
    block.prepare(kSr, 512);
    EXPECT_EQ(block.subBlockLength(), 512);
}

// The output is the same whatever sub-chunk length prepare gave, over a run
// whose snapshot changes mix, output, duck, bypass and decay between calls.
TEST(EngineBlock, OutputIndependentOfBlockSize)
{
    // 48000 samples in calls of 700 make 69 calls, the last of 400 samples.
    const int n = 48000;
    const auto inL = withSpecials(noise(n, 0.8f, 7));
    const auto inR = noise(n, 0.6f, 8);

    auto render = [&](int maxBlock, std::vector<BlockMeters>* meters) {
        EngineBlock block;
        block.prepare(kSr, maxBlock);
        std::vector<float> l = inL, r = inR;
        // The call length is the same in every render, so each snapshot change falls on the same
        // sample. Only the cutting inside process differs, and that is what is under test.
        const int call = 700;
        int callIndex = 0;
        for (int done = 0; done < n; done += call, ++callIndex)
        {
            ParameterSnapshot s;
            // The settings repeat with different periods (101, 3, 4, 9, 5 and 7 calls), so they
            // meet in many combinations. Call 5, for example, has mix 65, bypass on, decay 2 and
            // freeze on at once.
            s.mix = static_cast<float>((callIndex * 13) % 101);
            s.output = (callIndex % 3 == 0) ? -6.0f : 3.0f;
            s.duck = (callIndex % 4 < 2) ? 100.0f : 30.0f;
            s.bypass = (callIndex % 9) == 5;
            s.decay = (callIndex % 5 == 0) ? 2.0f : 4.0f;
            s.freeze = (callIndex % 7) >= 4;
            const int m = std::min(call, n - done);
            block.process(s, l.data() + done, r.data() + done, m);
            if (meters != nullptr)
                meters->push_back(block.meters());
        }
        return std::make_pair(l, r);
    };

    std::vector<BlockMeters> mLarge, mOne;
    // 4096 holds a whole call in one piece, while 1 cuts it into single samples. 0 is raised to 1,
    // and 37 leaves a remainder: 700 is 18 pieces of 37 and one of 34.
    const auto large = render(4096, &mLarge);
    const auto one = render(1, &mOne);
    const auto zero = render(0, nullptr);
    const auto odd = render(37, nullptr);
    EXPECT_TRUE(bitIdentical(large.first, one.first));
    EXPECT_TRUE(bitIdentical(large.second, one.second));
    EXPECT_TRUE(bitIdentical(large.first, zero.first));
    EXPECT_TRUE(bitIdentical(large.second, zero.second));
    EXPECT_TRUE(bitIdentical(large.first, odd.first));
    EXPECT_TRUE(bitIdentical(large.second, odd.second));

    ASSERT_EQ(mLarge.size(), mOne.size());
    for (size_t i = 0; i < mLarge.size(); ++i)
    {
        // The RMS meters get a small tolerance, part absolute and part relative, while the audio
        // has to match exactly. Ducking and the frozen flag must also be equal, whatever the
        // cutting.
        EXPECT_NEAR(mLarge[i].inputRms, mOne[i].inputRms, 1e-5f * (1.0f + mLarge[i].inputRms));
        EXPECT_NEAR(mLarge[i].wetRms, mOne[i].wetRms, 1e-5f * (1.0f + mLarge[i].wetRms));
        EXPECT_EQ(mLarge[i].duckDb, mOne[i].duckDb);
        EXPECT_EQ(mLarge[i].frozen, mOne[i].frozen);
    }
}

// 600 samples after prepare(512): one call (cut into 512 + 88 inside) against
// sub-chunk calls.
TEST(EngineBlock, SixHundredSamplesInOneGoOrInPieces)
{
    const auto inL = noise(600, 0.5f, 21);
    const auto inR = noise(600, 0.5f, 22);
    ParameterSnapshot s;
    s.mix = 60.0f;
    s.duck = 100.0f;
    s.output = -3.0f;

    EngineBlock a;
    a.prepare(kSr, 512);
    auto la = inL, ra = inR;
    a.process(s, la.data(), ra.data(), 600);

    EngineBlock b;
    b.prepare(kSr, 512);
    auto lb = inL, rb = inR;
    // The second block gets the same 600 samples as 100 + 200 + 300, and the third gets them one
    // at a time. The snapshot is constant, so state carried from call to call is all that could
    // make them differ.
    b.process(s, lb.data(), rb.data(), 100);
    b.process(s, lb.data() + 100, rb.data() + 100, 200);
    b.process(s, lb.data() + 300, rb.data() + 300, 300);

    EngineBlock c;
    c.prepare(kSr, 512);
    auto lc = inL, rc = inR;
    for (int i = 0; i < 600; ++i)
        c.process(s, lc.data() + i, rc.data() + i, 1);

    EXPECT_TRUE(bitIdentical(la, lb));
    EXPECT_TRUE(bitIdentical(ra, rb));
    EXPECT_TRUE(bitIdentical(la, lc));
    EXPECT_TRUE(bitIdentical(ra, rc));
}

// Bypass is on in the first snapshot after prepare, so it is complete from the first sample and no
// crossfade runs. The other settings are extreme on purpose: a trace of the processed path would
// show. Non-finite samples have to come through as they are, although the processed path turns
// them into 0.
TEST(EngineBlock, FullBypassIsBitIdenticalIncludingNonFinite)
{
    EngineBlock block;
    block.prepare(kSr, 128);
    ParameterSnapshot s;
    s.bypass = true;
    s.mix = 100.0f;
    s.output = 12.0f;
    s.duck = 100.0f;

    auto l = withSpecials(noise(1000, 0.9f, 31));
    auto r = withSpecials(noise(1000, 0.9f, 32));
    const auto l0 = l, r0 = r;
    run(block, s, l, &r, 300);
    EXPECT_TRUE(bitIdentical(l, l0));
    EXPECT_TRUE(bitIdentical(r, r0));
    EXPECT_FLOAT_EQ(block.bypassMix(), 1.0f);

    // Mono call too.
    auto m = withSpecials(noise(500, 0.9f, 33));
    const auto m0 = m;
    run(block, s, m, nullptr, 128);
    EXPECT_TRUE(bitIdentical(m, m0));
}

// Here bypass is switched on while the block is already running, so it has to arrive through the
// glide. Only buffers sent after the glide are compared, since those inside it are still a blend.
TEST(EngineBlock, BypassReachedByCrossfadeIsBitIdentical)
{
    EngineBlock block;
    block.prepare(kSr, 512);
    ParameterSnapshot s;
    s.mix = 100.0f;
    auto warm = noise(4800, 0.5f, 41);
    auto warmR = warm;
    run(block, s, warm, &warmR, 512);

    s.bypass = true;
    auto glideL = noise(48000, 0.5f, 42);
    auto glideR = glideL;
    run(block, s, glideL, &glideR, 512); // one second: the 8 ms glide has snapped
    // Exact equality is required: a mix even slightly under 1 would still blend in the processed
    // signal and change bits in the buffers below.
    EXPECT_EQ(block.bypassMix(), 1.0f);

    auto l = withSpecials(noise(2048, 0.5f, 43));
    auto r = withSpecials(noise(2048, 0.5f, 44));
    const auto l0 = l, r0 = r;
    run(block, s, l, &r, 512);
    EXPECT_TRUE(bitIdentical(l, l0));
    EXPECT_TRUE(bitIdentical(r, r0));
}

// With mix 0 the processed signal is just the input times the output gain, so both ends of the
// crossfade are known numbers and its curve can be computed.
TEST(EngineBlock, BypassCrossfadeGlidesInEightMilliseconds)
{
    EngineBlock block;
    block.prepare(kSr, 64);
    ParameterSnapshot s;
    s.mix = 0.0f;
    s.output = -6.0f;
    std::vector<float> l(4800, 0.5f);
    run(block, s, l, nullptr, 64);
    // Settled before bypass: 0.5 at -6 dB is about 0.2506.
    EXPECT_NEAR(l.back(), 0.5f * std::pow(10.0f, -6.0f / 20.0f), 1e-6f);

    s.bypass = true;
    std::vector<float> t(384, 0.5f); // one time constant: 8 ms
    run(block, s, t, nullptr, 64);
    const float gOut = std::pow(10.0f, -6.0f / 20.0f);
    // After one time constant the glide has covered 1 - 1/e, or 63.2 %, of the way from 0.2506 to
    // the dry 0.5. That gives 0.2506 + 0.2494 x 0.632, about 0.408.
    const float expected = 0.5f * gOut + (0.5f - 0.5f * gOut) * (1.0f - std::exp(-1.0f));
    EXPECT_NEAR(t.back(), expected, 2e-4f);
}

// Two of the output values lie outside the range on purpose: 20 dB has to act as 12, and -40 dB as
// -24. Duck is at full to show that it leaves the dry path alone.
TEST(EngineBlock, MixZeroIsCleanInputTimesOutputGain)
{
    for (float outDb : { 0.0f, -6.0f, 7.5f, 20.0f, -40.0f })
    {
        SCOPED_TRACE(outDb);
        EngineBlock block;
        block.prepare(kSr, 256);
        ParameterSnapshot s;
        s.mix = 0.0f;
        s.output = outDb;
        s.duck = 100.0f;
        auto l = withSpecials(noise(2000, 0.7f, 51));
        auto r = withSpecials(noise(2000, 0.7f, 52));
        const auto l0 = l, r0 = r;
        run(block, s, l, &r, 256);
        const float clamped = std::min(12.0f, std::max(-24.0f, outDb));
        // Worked out in double and narrowed once at the end, because the samples below are
        // compared exactly and a gain off by one bit could fail them.
        const float g = static_cast<float>(std::pow(10.0, clamped / 20.0));
        EXPECT_FLOAT_EQ(block.outputGain(), g);
        EXPECT_EQ(block.wetGain(), 0.0f);
        for (size_t i = 0; i < l.size(); ++i)
        {
            // Non-finite input counts as 0 on this path, unlike under full bypass, where it passes
            // through.
            const float cl = std::isfinite(l0[i]) ? l0[i] : 0.0f;
            const float cr = std::isfinite(r0[i]) ? r0[i] : 0.0f;
            ASSERT_EQ(l[i], g == 1.0f ? cl : cl * g) << i;
            ASSERT_EQ(r[i], g == 1.0f ? cr : cr * g) << i;
        }
    }
}

// The rows fit one rule: dry is (100 - mix) / mix and wet is w x mix / (100 - mix), each ratio
// held at 1 at most. So at 25 the wet ratio is 25 / 75 = 1/3, at 75 the dry gain is 1/3, and at 50
// both sides are full.
TEST(EngineBlock, MixLawTable)
{
    struct Row
    {
        float mix, dry, wet;
    };
    const float w = 0.28840315f;
    const Row rows[] = {
        { 0.0f, 1.0f, 0.0f },
        { 25.0f, 1.0f, w / 3.0f },
        { 50.0f, 1.0f, w },
        { 75.0f, 1.0f / 3.0f, w },
        { 100.0f, 0.0f, w },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.mix);
        const auto g = EngineBlock::mixLaw(row.mix);
        EXPECT_NEAR(g.dry, row.dry, 1e-6f);
        EXPECT_NEAR(g.wet, row.wet, 1e-6f);

        // Checks that process applies the same law as the static function. Sixteen silent samples
        // are enough because the first call jumps to its gains.
        EngineBlock block;
        block.prepare(kSr, 512);
        ParameterSnapshot s;
        s.mix = row.mix;
        float x[16] = {};
        block.process(s, x, x, 16);
        EXPECT_NEAR(block.dryGain(), row.dry, 1e-6f);
        EXPECT_NEAR(block.wetGain(), row.wet, 1e-6f);
    }
    // Out-of-range mix is clamped.
    EXPECT_EQ(EngineBlock::mixLaw(-10.0f).dry, 1.0f);
    // -10 has to behave as 0 and 150 as 100, rather than carrying the ratios past their ends.
    EXPECT_EQ(EngineBlock::mixLaw(-10.0f).wet, 0.0f);
    EXPECT_EQ(EngineBlock::mixLaw(150.0f).dry, 0.0f);
    EXPECT_NEAR(EngineBlock::mixLaw(150.0f).wet, w, 1e-7f);
}

// Dry and wet gains measured in the sound. The block is run on the same input
// at mix 100 % (dry 0, so the output is 0.2884 x wet) and at each mix; since
// the engine is deterministic, out(mix) - wet(mix) / 0.2884 x out(100 %) must
// be dry(mix) x input, and the remainder wet(mix) / 0.2884 x out(100 %).
TEST(EngineBlock, MixLawMeasuredInTheSound)
{
    const int n = 24000;
    const auto in = noise(n, 0.4f, 61);
    const auto inR = noise(n, 0.4f, 62);
    // Each render uses a new block and the same input, so the wet signal is identical in all of
    // them and only the gains differ. That makes subtracting one render from another meaningful.
    auto render = [&](float mix) {
        EngineBlock block;
        block.prepare(kSr, 512);
        ParameterSnapshot s;
        s.mix = mix;
        auto l = in, r = inR;
        run(block, s, l, &r, 512);
        return l;
    };
    const float w = 0.28840315f;
    const auto full = render(100.0f);
    double fullEnergy = 0.0;
    for (float v : full)
        fullEnergy += double(v) * v;
    // Guards the division by this energy further down; a silent wet path would otherwise give no
    // usable ratio.
    ASSERT_GT(fullEnergy, 0.0);

    struct Row
    {
        float mix, dry, wet;
    };
    const Row rows[] = { { 0.0f, 1.0f, 0.0f }, { 25.0f, 1.0f, w / 3.0f }, { 50.0f, 1.0f, w }, { 75.0f, 1.0f / 3.0f, w } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.mix);
        const auto out = render(row.mix);
        // Each gain is found by projection: the sum of signal x reference over the sum of
        // reference squared. At mix 75, removing 1 x the full render leaves input / 3, so num /
        // den is 1/3. Removing input / 3 leaves the full render, so wnum / fullEnergy is 1 and the
        // wet gain is w.
        double num = 0.0, den = 0.0, wnum = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double residual = out[size_t(i)] - (row.wet / w) * full[size_t(i)];
            num += residual * in[size_t(i)];
            den += double(in[size_t(i)]) * in[size_t(i)];
            wnum += (out[size_t(i)] - row.dry * in[size_t(i)]) * full[size_t(i)];
        }
        EXPECT_NEAR(num / den, row.dry, 1e-4);
        EXPECT_NEAR(w * wnum / fullEnergy, row.wet, 1e-4);
    }
}

TEST(EngineBlock, DuckingExampleDcHalf)
{
    EngineBlock block;
    block.prepare(kSr, 512);
    ParameterSnapshot s;
    s.duck = 100.0f;
    s.mix = 100.0f;
    std::vector<float> l(512), r(512);
    float last = 0.0f;
    // 187 calls, just under two seconds, so that the detector has settled by the last reading.
    for (int call = 0; call < 2 * 48000 / 512; ++call)
    {
        // Refilled for every call because process writes its output over the input; otherwise the
        // detector would be fed the block's own output.
        std::fill(l.begin(), l.end(), 0.5f);
        std::fill(r.begin(), r.end(), 0.5f);
        block.process(s, l.data(), r.data(), 512);
        last = block.meters().duckDb;
    }
    // peak and level at 0.5, threshold 0.0889: the level sits 15 dB over it,
    // 15/20 of the 24 dB range: -18 dB.
    EXPECT_NEAR(last, -18.0f, 0.05f);
    // A constant 0.5 on both sides has an RMS of 0.5, so the meter shows the input and not the
    // ducked output.
    EXPECT_NEAR(block.meters().inputRms, 0.5f, 1e-6f);
}

// Checked after each call and for exactly 0 dB, so even a brief or tiny dip at the start fails.
TEST(EngineBlock, DuckingQuietInputIsNotDucked)
{
    EngineBlock block;
    block.prepare(kSr, 512);
    ParameterSnapshot s;
    s.duck = 100.0f;
    std::vector<float> l(512), r(512);
    for (int call = 0; call < 200; ++call)
    {
        std::fill(l.begin(), l.end(), 0.0001f);
        std::fill(r.begin(), r.end(), 0.0001f);
        block.process(s, l.data(), r.data(), 512);
        ASSERT_EQ(block.meters().duckDb, 0.0f) << call;
    }
}

// Depth 0 has to give exactly 0 dB however loud the input is. The loud calls also prepare the last
// check, because they build up the detector's level while the depth is still 0.
TEST(EngineBlock, DuckZeroNeverDucks)
{
    EngineBlock block;
    block.prepare(kSr, 512);
    ParameterSnapshot s;
    s.duck = 0.0f;
    std::vector<float> l(512, 0.9f), r(512, 0.9f);
    for (int call = 0; call < 100; ++call)
    {
        std::fill(l.begin(), l.end(), 0.9f);
        // The sides have opposite signs and would cancel if they were added, so a detector working
        // on their sum would see silence and have no level ready for the last check.
        std::fill(r.begin(), r.end(), -0.9f);
        block.process(s, l.data(), r.data(), 512);
        ASSERT_EQ(block.meters().duckDb, 0.0f);
    }
    // The detector kept running: turning duck on ducks at once (after the
    // 8 ms depth glide), without a new attack.
    s.duck = 100.0f;
    std::fill(l.begin(), l.end(), 0.9f);
    std::fill(r.begin(), r.end(), 0.9f);
    block.process(s, l.data(), r.data(), 512);
    // One call of 512 samples is 10.7 ms, in which the depth glide covers about 74 % of its way.
    // The limit of -10 dB leaves room for that unfinished part.
    EXPECT_LT(block.meters().duckDb, -10.0f);
}

TEST(EngineBlock, DuckingHalfDepthAndLoudStep)
{
    // Half depth: -9 dB at the DC example.
    {
        EngineBlock block;
        block.prepare(kSr, 512);
        ParameterSnapshot s;
        s.duck = 50.0f;
        std::vector<float> l(512);
        for (int call = 0; call < 200; ++call)
        {
            std::fill(l.begin(), l.end(), 0.5f);
            block.process(s, l.data(), nullptr, 512);
        }
        // Depth scales the decibels and not the linear gain: half of the -18 dB reached at full
        // depth is -9 dB.
        EXPECT_NEAR(block.meters().duckDb, -9.0f, 0.05f);
    }
    // A loud step after a quiet stretch: the peak follows at once, so the
    // ducking stays within the -24 dB floor.
    {
        EngineBlock block;
        block.prepare(kSr, 512);
        ParameterSnapshot s;
        s.duck = 100.0f;
        std::vector<float> l(512);
        for (int call = 0; call < 200; ++call)
        {
            std::fill(l.begin(), l.end(), 0.005f);
            block.process(s, l.data(), nullptr, 512);
        }
        // Keeps the deepest reading of the 20 calls, since the extreme can come before the level
        // settles and the last call alone would miss it.
        float lowest = 0.0f;
        for (int call = 0; call < 20; ++call)
        {
            std::fill(l.begin(), l.end(), 0.9f);
            block.process(s, l.data(), nullptr, 512);
            lowest = std::min(lowest, block.meters().duckDb);
        }
        // Two limits: the ducking must not pass its floor, and it must go deep enough to prove
        // that the step really was ducked.
        EXPECT_GE(lowest, -24.0f);
        EXPECT_LT(lowest, -17.0f);
    }
}

// Each bad field is refused on its own and its last good value stays in force. Shown in three
// ways: by the accepted snapshot, by the update counter and by the sound itself.
TEST(EngineBlock, NaNInSnapshotKeepsPreviousValue)
{
    EngineBlock block;
    block.prepare(kSr, 256);
    ParameterSnapshot s;
    s.mix = 80.0f;   // dry 0.25
    s.output = -6.0f;
    s.decay = 3.0f;
    std::vector<float> l(2048, 0.5f), r(2048, 0.5f);
    run(block, s, l, &r, 256);
    // Taken once the good snapshot has settled, so any later change comes from the bad one.
    const auto updates = block.engineSettingsUpdates();
    const float dryBefore = block.dryGain();
    const float outBefore = block.outputGain();
    EXPECT_NEAR(dryBefore, 0.25f, 1e-6f);

    ParameterSnapshot bad = s;
    bad.decay = kNaN;
    bad.mix = kNaN;
    bad.output = kInf;
    bad.amount = -kInf;
    bad.tone = kNaN;
    bad.duck = kNaN;
    bad.voiceblevel = kNaN;
    bad.predelay = kNaN;
    bad.bloom = kInf;
    bad.density = kNaN;
    bad.mod = kNaN;
    bad.lowcut = kNaN;
    std::vector<float> l2(2048, 0.5f), r2(2048, 0.5f);
    run(block, bad, l2, &r2, 256);
    // A NaN compares unequal even to itself, so comparing raw snapshots would see a change at
    // every call and keep updating the engine. The counter standing still shows that refused
    // values do not get that far.
    EXPECT_EQ(block.engineSettingsUpdates(), updates);
    const auto& acc = block.acceptedSnapshot();
    EXPECT_EQ(acc.decay, 3.0f);
    EXPECT_EQ(acc.mix, 80.0f);
    EXPECT_EQ(acc.output, -6.0f);
    EXPECT_EQ(acc.amount, s.amount);
    EXPECT_EQ(acc.tone, s.tone);
    EXPECT_EQ(acc.duck, s.duck);
    EXPECT_EQ(block.dryGain(), dryBefore);
    EXPECT_EQ(block.outputGain(), outBefore);
    // The sound: exactly what a twin that kept getting the good snapshot makes.
    EngineBlock twin;
    // The twin needs the same first stretch as well, since the wet sound depends on everything fed
    // in before.
    twin.prepare(kSr, 256);
    std::vector<float> tl(2048, 0.5f), tr(2048, 0.5f);
    run(twin, s, tl, &tr, 256);
    std::vector<float> tl2(2048, 0.5f), tr2(2048, 0.5f);
    run(twin, s, tl2, &tr2, 256);
    EXPECT_TRUE(bitIdentical(l2, tl2));
    EXPECT_TRUE(bitIdentical(r2, tr2));
    for (float v : l2)
        ASSERT_TRUE(std::isfinite(v));

    // A NaN decay in the very first snapshot after prepare keeps the initial 4 s.
    EngineBlock fresh;
    fresh.prepare(kSr, 64);
    ParameterSnapshot first;
    first.decay = kNaN;
    float x[64] = {};
    fresh.process(first, x, x, 64);
    // With no earlier snapshot to fall back on, the accepted value is the one the block holds
    // after prepare.
    EXPECT_EQ(fresh.acceptedSnapshot().decay, 4.0f);
}

// Counts how often settings are passed to the engine. The counter goes from 0 to 1 at prepare and
// to 2 at the first process, and from there it may rise only when a field the engine uses has
// changed.
TEST(EngineBlock, OnlyMixOrOutputNeverReachesEngineSettings)
{
    EngineBlock block;
    EXPECT_EQ(block.engineSettingsUpdates(), 0u);
    block.prepare(kSr, 128);
    const auto afterPrepare = block.engineSettingsUpdates();
    EXPECT_EQ(afterPrepare, 1u); // the reset's forced update
    ParameterSnapshot s;
    std::vector<float> l(128, 0.1f), r(128, 0.1f);
    block.process(s, l.data(), r.data(), 128);
    EXPECT_EQ(block.engineSettingsUpdates(), afterPrepare + 1); // first process: forced
    const auto base = block.engineSettingsUpdates();

    block.process(s, l.data(), r.data(), 128); // identical snapshot
    EXPECT_EQ(block.engineSettingsUpdates(), base);
    for (float mix : { 0.0f, 12.5f, 50.0f, 99.0f, 100.0f })
    {
        s.mix = mix;
        block.process(s, l.data(), r.data(), 128);
    }
    for (float out : { -24.0f, -3.0f, 0.5f, 12.0f })
    {
        s.output = out;
        block.process(s, l.data(), r.data(), 128);
    }
    // Duck, bypass and freeze are also handled without an engine update, both when switched on and
    // when switched off again.
    s.duck = 70.0f;
    block.process(s, l.data(), r.data(), 128);
    s.bypass = true;
    block.process(s, l.data(), r.data(), 128);
    s.bypass = false;
    s.freeze = true;
    block.process(s, l.data(), r.data(), 128);
    s.freeze = false;
    block.process(s, l.data(), r.data(), 128);
    EXPECT_EQ(block.engineSettingsUpdates(), base);

    // Every engine-relevant field does reach it.
    int expected = 0;
    // The edits pile up in the shared snapshot, so each call differs from the one before in one
    // field only. Each edit must set a value other than the current one, or no update follows and
    // the count is off. Eleven edits take the counter from 2 to 13.
    auto change = [&](auto edit) {
        edit(s);
        block.process(s, l.data(), r.data(), 128);
        ++expected;
        EXPECT_EQ(block.engineSettingsUpdates(), base + static_cast<std::uint32_t>(expected));
    };
    change([](ParameterSnapshot& p) { p.amount = 0.3f; });
    change([](ParameterSnapshot& p) { p.interval = 7; });
    change([](ParameterSnapshot& p) { p.decay = 6.0f; });
    change([](ParameterSnapshot& p) { p.tone = 4000.0f; });
    change([](ParameterSnapshot& p) { p.predelay = 20.0f; });
    change([](ParameterSnapshot& p) { p.bloom = 40.0f; });
    change([](ParameterSnapshot& p) { p.density = 50.0f; });
    change([](ParameterSnapshot& p) { p.mod = 10.0f; });
    change([](ParameterSnapshot& p) { p.lowcut = 80.0f; });
    change([](ParameterSnapshot& p) { p.voiceb = -5; });
    change([](ParameterSnapshot& p) { p.voiceblevel = -12.0f; });

    // A new prepare forces again, whatever the snapshot.
    block.prepare(kSr, 128);
    // Read again instead of assumed, so the check holds whether or not prepare restarts the count.
    // The snapshot is unchanged, so the one extra update can come only from the forced first
    // process.
    const auto afterSecondPrepare = block.engineSettingsUpdates();
    block.process(s, l.data(), r.data(), 128);
    EXPECT_EQ(block.engineSettingsUpdates(), afterSecondPrepare + 1);
    block.process(s, l.data(), r.data(), 128);
    EXPECT_EQ(block.engineSettingsUpdates(), afterSecondPrepare + 1);
}

// The call is a single sample long, which leaves no time for a glide: the gains are either at
// their targets at once or clearly short of them.
TEST(EngineBlock, FirstProcessAfterPrepareJumpsEveryGain)
{
    EngineBlock block;
    block.prepare(kSr, 64);
    ParameterSnapshot s;
    s.mix = 100.0f;
    s.output = -24.0f;
    s.duck = 100.0f;
    std::vector<float> l(1, 0.5f);
    block.process(s, l.data(), nullptr, 1);
    EXPECT_EQ(block.dryGain(), 0.0f);
    EXPECT_NEAR(block.wetGain(), 0.28840315f, 1e-7f);
    EXPECT_FLOAT_EQ(block.outputGain(), std::pow(10.0f, -24.0f / 20.0f));
    EXPECT_EQ(block.duckDepth(), 1.0f);

    // Later changes glide: after one sample the dry gain has moved by the
    // smoothing coefficient only.
    s.mix = 0.0f;
    block.process(s, l.data(), nullptr, 1);
    // One step of a one-pole glide: with 384 samples to the time constant, 1 - exp(-1/384) is
    // about 0.0026. The dry gain starts at 0 and heads for 1, so after one sample it equals this
    // coefficient.
    const float coefficient = static_cast<float>(1.0 - std::exp(-1.0 / (kSr * 0.008)));
    EXPECT_NEAR(block.dryGain(), coefficient, 1e-7f);
}

// A mono call has to behave like a stereo call with the same signal on both sides. The meters must
// match exactly too, so a mono input is counted as two equal sides and not as one side and
// silence.
TEST(EngineBlock, MonoCallFeedsBothSidesAndWritesOnlyLeft)
{
    const auto in = withSpecials(noise(3000, 0.6f, 71));
    ParameterSnapshot s;
    s.mix = 40.0f;
    s.duck = 60.0f;
    s.output = -2.0f;

    EngineBlock mono;
    mono.prepare(kSr, 256);
    auto m = in;
    std::vector<BlockMeters> mm;
    for (int done = 0; done < 3000; done += 500)
    {
        mono.process(s, m.data() + done, nullptr, 500);
        mm.push_back(mono.meters());
    }

    EngineBlock stereo;
    stereo.prepare(kSr, 256);
    auto l = in, r = in;
    std::vector<BlockMeters> sm;
    for (int done = 0; done < 3000; done += 500)
    {
        stereo.process(s, l.data() + done, r.data() + done, 500);
        sm.push_back(stereo.meters());
    }
    EXPECT_TRUE(bitIdentical(m, l));
    for (size_t i = 0; i < mm.size(); ++i)
    {
        EXPECT_EQ(mm[i].inputRms, sm[i].inputRms);
        EXPECT_EQ(mm[i].wetRms, sm[i].wetRms);
        EXPECT_EQ(mm[i].duckDb, sm[i].duckDb);
    }
    EXPECT_GT(mm.back().inputRms, 0.0f);
}

// The ramp and the step give each chunk a different level, so averaging the RMS of the chunks
// would give a wrong figure. The right one pools all squares of both sides before the root, here
// about 0.388.
TEST(EngineBlock, InputMeterIsTrueRmsOverTheCall)
{
    EngineBlock block;
    block.prepare(kSr, 64); // the call is cut into many engine chunks
    ParameterSnapshot s;
    const int n = 1000;
    std::vector<float> l(n), r(n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        l[size_t(i)] = 0.9f * static_cast<float>(i) / n;          // a ramp
        r[size_t(i)] = (i < 500) ? 0.0f : -0.25f;                  // a step
        sum += double(l[size_t(i)]) * l[size_t(i)] + double(r[size_t(i)]) * r[size_t(i)];
    }
    // Set after the sum was taken, which is still right: this sample was already 0, the value a
    // NaN is counted as.
    r[7] = kNaN; // counted as 0
    block.process(s, l.data(), r.data(), n);
    EXPECT_NEAR(block.meters().inputRms, std::sqrt(sum / (2.0 * n)), 1e-5);
    EXPECT_TRUE(std::isfinite(block.meters().wetRms));
    EXPECT_GT(block.meters().wetRms, 0.0f);
    EXPECT_TRUE(std::isfinite(block.meters().feedbackRms));
    EXPECT_EQ(block.meters().voiceBRms, 0.0f); // voice B is off by default
}

// At mix 50 both paths are at full gain, so a NaN leaking through either one would reach the
// output. A whole second is run to give the engine's feedback time to bring a stray value back.
TEST(EngineBlock, NaNInputBecomesZeroInDryAndWetPaths)
{
    EngineBlock block;
    block.prepare(kSr, 128);
    ParameterSnapshot s;
    s.mix = 50.0f;
    s.duck = 100.0f;
    std::vector<float> l(48000, kNaN), r(48000, kInf);
    run(block, s, l, &r, 128);
    for (size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_EQ(l[i], 0.0f);
        ASSERT_EQ(r[i], 0.0f);
    }
    EXPECT_EQ(block.meters().inputRms, 0.0f);
    EXPECT_EQ(block.meters().wetRms, 0.0f);
    EXPECT_EQ(block.meters().duckDb, 0.0f);

    // And the block still works afterwards.
    auto x = noise(4800, 0.5f, 81);
    auto y = x;
    run(block, s, x, &y, 128);
    for (float v : x)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(block.meters().inputRms, 0.0f);
}

// Ducking measured in the sound: the wet output at duck 100 % against the same
// run at duck 0 %.
TEST(EngineBlock, DuckingScalesTheWetSignal)
{
    // Two seconds in calls of 480 samples, 10 ms or ten full periods of the tone, so every call
    // sees the same waveform and the readings do not wobble with its phase.
    const int n = 96000;
    // A 1 kHz tone at 0.5: peak 0.5, threshold 0.0889.
    std::vector<float> in(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        in[size_t(i)] = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 1000.0 * i / kSr));
    struct Result
    {
        std::vector<float> l, r, duckDb, wetRms;
    };
    auto render = [&](float duck) {
        EngineBlock block;
        block.prepare(kSr, 480);
        ParameterSnapshot s;
        s.mix = 100.0f;
        s.duck = duck;
        // Starts with the input in both channels, since process works in place; the two meter
        // lists gain one entry per call.
        Result out { in, in, {}, {} };
        for (int done = 0; done < n; done += 480)
        {
            block.process(s, out.l.data() + done, out.r.data() + done, 480);
            out.duckDb.push_back(block.meters().duckDb);
            out.wetRms.push_back(block.meters().wetRms);
        }
        return out;
    };
    const auto on = render(100.0f);
    const auto off = render(0.0f);
    for (float d : off.duckDb)
        EXPECT_EQ(d, 0.0f);
    EXPECT_LT(on.duckDb.back(), -15.0f);
    EXPECT_GE(on.duckDb.back(), -24.0f);

    double offEnergy = 0.0;
    for (int i = 0; i < n; ++i)
        offEnergy += double(off.l[size_t(i)]) * off.l[size_t(i)] + double(off.r[size_t(i)]) * off.r[size_t(i)];
    // The undiminished run must actually sound, or the energy ratio below would have nothing to
    // divide by.
    ASSERT_GT(offEnergy, 0.0);

    // Over the last half second the level is steady: the ducked output sits
    // about duckDb under the unducked one.
    double eOn = 0.0, eOff = 0.0;
    for (int i = n - 24000; i < n; ++i)
    {
        eOn += double(on.l[size_t(i)]) * on.l[size_t(i)] + double(on.r[size_t(i)]) * on.r[size_t(i)];
        eOff += double(off.l[size_t(i)]) * off.l[size_t(i)] + double(off.r[size_t(i)]) * off.r[size_t(i)];
    }
    // Energies are squared amplitudes, hence 10 and not 20 times the logarithm. The tolerance is
    // wide because the meter gives one reading from the last call, while the ratio covers half a
    // second.
    EXPECT_NEAR(10.0 * std::log10(eOn / eOff), on.duckDb.back(), 1.5);

    // At mix 100 % the output is 0.2884 x the wet signal, so wetRms of the last
    // call is the pooled output RMS over 0.2884.
    for (const Result* res : { &on, &off })
    {
        double e = 0.0;
        for (int i = n - 480; i < n; ++i)
            e += double(res->l[size_t(i)]) * res->l[size_t(i)] + double(res->r[size_t(i)]) * res->r[size_t(i)];
        const double pooled = std::sqrt(e / (2.0 * 480.0));
        // It holds for the ducked run as well as the other, so the wet meter reads the signal
        // after ducking but before the mix gain.
        EXPECT_NEAR(res->wetRms.back() * 0.28840315, pooled, 1e-6 + 1e-4 * pooled);
    }
}

namespace
{
// A heavy snapshot: everything that holds sound is busy.
ParameterSnapshot ringingSnapshot(bool freeze)
{
    ParameterSnapshot s;
    s.amount = 1.0f;
    s.decay = 10.0f;
    s.mix = 100.0f;
    s.voiceb = 7;
    s.voiceblevel = 0.0f;
    s.bloom = 120.0f;
    s.predelay = 40.0f;
    s.mod = 200.0f;
    s.duck = 60.0f;
    s.freeze = freeze;
    return s;
}
} // namespace

// A host's reset clears everything that holds sound, as preparing does: from
// then on the block sounds exactly as a freshly prepared one given the same
// settings and input, whether a pad was held or not.
class EngineBlockClear : public testing::TestWithParam<bool>
{
};

// Fills a block with sound, clears it, and compares it with a new one from there on. The ringing
// stretch is run without freeze first, so that in the held case there is sound to freeze.
TEST_P(EngineBlockClear, SoundsLikeAFreshBlockAfterwards)
{
    const bool freezeHeld = GetParam();
    EngineBlock used;
    used.prepare(kSr, 512);
    auto l = noise(48000, 0.5f, 1u), r = noise(48000, 0.5f, 2u);
    run(used, ringingSnapshot(false), l, &r, 512);
    if (freezeHeld)
    {
        auto l2 = noise(4800, 0.5f, 3u), r2 = noise(4800, 0.5f, 4u);
        run(used, ringingSnapshot(true), l2, &r2, 512);
        // Makes sure the pad really was held before the clear; without it the held case would test
        // the same thing as the other.
        ASSERT_TRUE(used.meters().frozen);
    }
    used.clear();
    // The meters are read before any further process, so clear itself has to reset them.
    EXPECT_FALSE(used.meters().frozen);
    EXPECT_EQ(used.meters().wetRms, 0.0f);

    EngineBlock fresh;
    fresh.prepare(kSr, 512);

    const auto s = ringingSnapshot(freezeHeld);
    // 2048 samples outlast the 40 ms predelay, which is 1920 samples, so old input still waiting
    // in that delay would come out here. The input is silent, so any output would be left-over
    // sound.
    std::vector<float> silentL(2048, 0.0f), silentR(2048, 0.0f);
    run(used, s, silentL, &silentR, 512);
    for (float x : silentL)
        ASSERT_EQ(x, 0.0f) << "the first blocks after the reset are silent";

    auto a = noise(24000, 0.5f, 5u), b = noise(24000, 0.5f, 6u);
    auto usedL = a, usedR = b, freshL = a, freshR = b;
    std::vector<float> freshSilentL(2048, 0.0f), freshSilentR(2048, 0.0f);
    // The new block has to get the same silence first. Both must have processed the same number of
    // samples since their start, or anything that moves with time would be out of step in the
    // comparison.
    run(fresh, s, freshSilentL, &freshSilentR, 512);
    run(used, s, usedL, &usedR, 512);
    run(fresh, s, freshL, &freshR, 512);
    EXPECT_TRUE(bitIdentical(usedL, freshL));
    EXPECT_TRUE(bitIdentical(usedR, freshR));
}

INSTANTIATE_TEST_SUITE_P(Pads, EngineBlockClear, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Gives the two cases readable names in the test report in place of
                             // bare indices; GoogleTest accepts only letters, digits and
                             // underscores here.
                             return std::string(info.param ? "PadHeld" : "NoPad");
                         });

// Clearing must not make the block count as prepared, so the process that follows still has to
// leave the audio as it was.
TEST(EngineBlock, ClearBeforePrepareDoesNothing)
{
    EngineBlock block;
    block.clear();
    EXPECT_FALSE(block.isPrepared());
    auto l = noise(64, 0.5f), r = noise(64, 0.5f, 9u);
    const auto l0 = l;
    block.process(ParameterSnapshot {}, l.data(), r.data(), 64);
    EXPECT_TRUE(bitIdentical(l, l0));
}

// The sky's animation state: glides, followers, freeze, flashes and garbage input.
#include "sky/SkyModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::sky
{
namespace
{
// Drives SkyState frame by frame through advanceSky and compares it with closed-form results. Each
// frame takes a Look, a Weather with measured levels and a frame time; from these the state eases
// its targets, follows the levels, moves its phases and may start a flash. A new or reset state
// sits at the targets of its look, so tests that need a known starting point call resetSky before
// the first frame. Expected values come from exponentials, where a fraction exp(-t / tau) of the
// distance is left after t seconds. The closing parts feed in non-finite data and long runs to
// check that the state stays within its ranges.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Only the first level is set, which is the input; the wet, loop and voice B levels stay silent.
// The input alone drives the onset followers and the ducking in these tests.
Weather loudInput(float level = 1.0f)
{
    Weather w;
    w.level = {level, 0.0f, 0.0f, 0.0f};
    return w;
}

void expectRgbEq(const Rgb& a, const Rgb& b, const char* what)
{
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(a[i], b[i]) << what << " channel " << i;
}

TEST(SkyStateConstruction, StartsAtRestWithTheDefaultLook)
{
    const SkyState s;
    EXPECT_EQ(s.clock, 0.0);
    for (float p : s.phase)
        EXPECT_EQ(p, 0.0f);
    EXPECT_EQ(s.spin, 0.0f);
    EXPECT_EQ(s.motion, 1.0f);
    EXPECT_FALSE(s.frozen);
    const auto expected = targetValues(deriveTargets(Look{}));
    const auto eased = targetValues(s.eased);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(eased[i], expected[i]) << i;
    // One sum stands for the four followers: levels are never negative in a valid state, so it is
    // 0 only if each of them is.
    EXPECT_EQ(s.levelInput + s.levelWet + s.levelLoop + s.levelVoiceB, 0.0f);
    EXPECT_EQ(s.duckShade, 1.0f);
    EXPECT_EQ(s.flash, 0.0f);
    EXPECT_EQ(s.flashX, 0.5f);
    EXPECT_EQ(s.flashY, 0.4f);
    // The flash colour starts as tint A, so it holds a usable colour before the first flash has
    // started.
    expectRgbEq(s.flashTint, s.eased.tintA, "flashTint");
    EXPECT_EQ(s.flashRandom, 0x9e3779b9u);
    EXPECT_EQ(s.onsetCooldown, 0.0f);
    // The crafts were reset with their default seed: one draw for the first wait.
    EXPECT_EQ(s.crafts.random, 0x9e36d400u);
    EXPECT_NEAR(s.crafts.next, 16.180241, 1e-5);
    EXPECT_FALSE(s.crafts.inFlight);
}

// A reset drops what belongs to the old look and sound, meaning glides, levels and onset
// followers, but keeps the clocks, phases and random state. Restarting those would make the clouds
// and the planet jump and would repeat the same flash sequence.
TEST(ResetSky, JumpsToTheLookAndKeepsTheClocks)
{
    SkyState s;
    // Five seconds of loud sound move the clocks and levels away from zero. Otherwise keeping them
    // and clearing them would look the same.
    for (int i = 0; i < 50; ++i)
        advanceSky(s, Look{}, loudInput(), 0.1f);
    const double clock = s.clock;
    const auto phase = s.phase;
    const float spin = s.spin;
    const double craftClock = s.crafts.clock;
    const std::uint32_t random = s.flashRandom;

    Look look;
    look.amount = 1.0f;
    look.interval = 19;
    look.freeze = true;
    resetSky(s, look);

    EXPECT_EQ(s.eased.amount, 1.0f);
    expectRgbEq(s.eased.dawn, intervalTint(19), "dawn");
    expectRgbEq(s.flashTint, s.eased.tintA, "flashTint");
    EXPECT_TRUE(s.frozen);
    // A frozen look stops the motion at once on reset, without the fade that advanceSky would
    // apply.
    EXPECT_EQ(s.motion, 0.0f);
    EXPECT_EQ(s.levelInput, 0.0f);
    EXPECT_EQ(s.duckShade, 1.0f);
    EXPECT_EQ(s.onsetFast, 0.0f);
    EXPECT_EQ(s.clock, clock);
    EXPECT_EQ(s.phase, phase);
    EXPECT_EQ(s.spin, spin);
    EXPECT_EQ(s.crafts.clock, craftClock);
    EXPECT_EQ(s.flashRandom, random);
}

// ---------------------------------------------------------------- glides over frames

struct GlideCase
{
    const char* name;
    float dt;         // what the caller passes
    // Frame times are limited to 0 to 0.1 s, and non-finite ones count as 0. A stall of half a
    // second thus moves the scene by one tenth, so it resumes without a leap.
    float effective;  // what the state should see
    int frames;
};

void PrintTo(const GlideCase& c, std::ostream* os)
{
    *os << c.name;
}

class SkyGlide : public testing::TestWithParam<GlideCase>
{
protected:
    // Resetting to the first look puts the eased values exactly on its targets, so each glide
    // starts at amount 0 and the octave's dawn colour.
    void SetUp() override
    {
        from.amount = 0.0f;
        from.interval = 12;
        to.amount = 1.0f;
        to.interval = 19;
        resetSky(state, from);
    }

    SkyState state;
    Look from;
    Look to;
};

TEST_P(SkyGlide, EasesTowardsTargetsWithTheFrameTime)
{
    const GlideCase& c = GetParam();
    const Weather w = loudInput(1.0f);
    for (int i = 0; i < c.frames; ++i)
        advanceSky(state, to, w, c.dt);

    const double t = static_cast<double>(c.effective) * c.frames;
    // Easing keeps exp(-dt / 0.35) of the distance per frame, so the result depends on the total
    // time and not on the frame rate. Ten frames of 0.1 s leave exp(-1 / 0.35) = 0.057, which puts
    // the amount at 0.943.
    const double keep = std::pow(std::exp(-static_cast<double>(c.effective) / 0.35), c.frames);
    EXPECT_NEAR(state.eased.amount, 1.0 - keep, 1e-5);
    // Spread runs from 0.42 to 0.92 as the amount goes from 0 to 1. It is a straight line in the
    // amount, so it must show the same progress.
    EXPECT_NEAR(state.eased.spread, 0.42 + 0.5 * (1.0 - keep), 1e-5);

    // The dawn has a longer time constant, 1.2 s: after the same second 0.43 of the old colour is
    // still left.
    const double keepDawn = std::pow(std::exp(-static_cast<double>(c.effective) / 1.2), c.frames);
    const Rgb a = intervalTint(12);
    const Rgb b = intervalTint(19);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(state.eased.dawn[i], b[i] + (a[i] - b[i]) * keepDawn, 1e-5) << i;

    const double keepLevel = std::pow(std::exp(-static_cast<double>(c.effective) / 0.05), c.frames);
    EXPECT_NEAR(state.levelInput, 1.0 - keepLevel, 1e-5);

    // The tolerance grows with the elapsed time because the frame time arrives as a float. The
    // fixed part keeps it above zero for the cases where no time passes.
    EXPECT_NEAR(state.clock, t, 1e-9 + t * 1e-6);
    // The planet turns once in 900 s, and the veils drift by 0.018 per second. Neither is slowed
    // here because the look is not frozen and the motion stays at 1.
    EXPECT_NEAR(state.spin, t / 900.0, 1e-6);
    EXPECT_NEAR(state.phase[veilsDrift], t * 0.018, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Frames, SkyGlide,
                         testing::Values(GlideCase{"Zero", 0.0f, 0.0f, 30},
                                         GlideCase{"Sixtieth", 1.0f / 60.0f, 1.0f / 60.0f, 30},
                                         GlideCase{"Tenth", 0.1f, 0.1f, 10},
                                         GlideCase{"HalfSecondCountsAsTenth", 0.5f, 0.1f, 10},
                                         GlideCase{"NegativeCountsAsZero", -0.1f, 0.0f, 10},
                                         GlideCase{"NaNCountsAsZero", nan, 0.0f, 10},
                                         GlideCase{"InfinityCountsAsZero", inf, 0.0f, 10}),
                         [](const testing::TestParamInfo<GlideCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- followers

struct ReleaseCase
{
    const char* name;
    float decay;
    float release;  // s
};

void PrintTo(const ReleaseCase& c, std::ostream* os)
{
    *os << c.name;
}

class LevelRelease : public testing::TestWithParam<ReleaseCase>
{
};

// A release step keeps exp(-0.1 / release) of each level. With the default decay of 4 the release
// is 1.15 s, which leaves 0.917; at the 0.2 s limit only 0.607 remains.
TEST_P(LevelRelease, FallsWithTheDecayAndRisesQuickly)
{
    const ReleaseCase& c = GetParam();
    Look look;
    look.decay = c.decay;
    SkyState s;
    // Levels are set directly so that the first silent frame already shows the release, with no
    // attack to wait for.
    s.levelInput = s.levelWet = s.levelLoop = s.levelVoiceB = 1.0f;
    advanceSky(s, look, Weather{}, 0.1f);
    const float expected = static_cast<float>(std::exp(-0.1 / c.release));
    EXPECT_NEAR(s.levelInput, expected, 1e-5f);
    EXPECT_NEAR(s.levelWet, expected, 1e-5f);
    EXPECT_NEAR(s.levelLoop, expected, 1e-5f);
    EXPECT_NEAR(s.levelVoiceB, expected, 1e-5f);

    // Rising always takes 50 ms, whatever the decay.
    Weather w;
    w.level = {1.0f, 1.0f, 1.0f, 1.0f};
    SkyState r;
    advanceSky(r, look, w, 0.05f);
    // One step as long as the 50 ms attack covers 1 - 1/e = 0.632 of the way from silence to full.
    EXPECT_NEAR(r.levelWet, 1.0f - std::exp(-1.0f), 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Decays, LevelRelease,
                         testing::Values(ReleaseCase{"ShortestClampedTo200ms", 0.1f, 0.2f},
                                         ReleaseCase{"Default", 4.0f, 1.15f},
                                         ReleaseCase{"LongestClampedTo5s", 60.0f, 5.0f},
                                         ReleaseCase{"NaNDecayUsesDefault", nan, 1.15f}),
                         [](const testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

TEST(LevelFollowers, FollowEachLevelInItsOwnSlot)
{
    SkyState s;
    Weather w;
    // Four different levels make a mix-up between slots visible. They map to 1, 0.5, 0 and 0 on
    // the unit range.
    w.level = {0.501187f, 0.0316228f, 0.00199526f, 0.0f};  // -6, -30, -54 dBFS, silence
    // Twenty seconds are far longer than the attack time, so what is left of the glide is well
    // below the tolerance.
    for (int i = 0; i < 200; ++i)
        advanceSky(s, Look{}, w, 0.1f);
    EXPECT_NEAR(s.levelInput, 1.0f, 1e-4f);
    EXPECT_NEAR(s.levelWet, 0.5f, 1e-4f);
    EXPECT_NEAR(s.levelLoop, 0.0f, 1e-4f);
    EXPECT_EQ(s.levelVoiceB, 0.0f);
}

struct DuckCase
{
    const char* name;
    float duck;
    float shade;
};

void PrintTo(const DuckCase& c, std::ostream* os)
{
    *os << c.name;
}

class DuckShade : public testing::TestWithParam<DuckCase>
{
};

TEST_P(DuckShade, DarkensWithDuckAndInput)
{
    const DuckCase& c = GetParam();
    Look look;
    look.duck = c.duck;
    SkyState s;
    // The follower starts where the loud input will hold it. The shade can then be checked after
    // one frame, without an attack mixed in.
    s.levelInput = 1.0f;
    advanceSky(s, look, loudInput(1.0f), 1.0f / 60.0f);
    EXPECT_NEAR(s.duckShade, c.shade, 1e-6f);
}

// The shade is 1 - 0.6 * duck * input level, so half ducking at full input gives 0.7. A duck of 3
// is clamped to 1 first, which keeps the shade from falling below 0.4.
INSTANTIATE_TEST_SUITE_P(Ducks, DuckShade,
                         testing::Values(DuckCase{"Off", 0.0f, 1.0f}, DuckCase{"Half", 0.5f, 0.7f},
                                         DuckCase{"Full", 1.0f, 0.4f}, DuckCase{"AboveRangeClamped", 3.0f, 0.4f},
                                         DuckCase{"NaNCountsAsOff", nan, 1.0f}),
                         [](const testing::TestParamInfo<DuckCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- freeze

TEST(SkyFreeze, MotionSnapsToZeroAndStopsTheSceneButNotTheClocks)
{
    SkyState s;
    Look look;
    look.freeze = true;
    const float dt = 1.0f / 60.0f;
    int frames = 0;
    // The frame limit ends the loop if the motion never reaches zero; the exact check below then
    // fails instead of the test hanging.
    while (s.motion > 0.0f && frames < 2000)
    {
        advanceSky(s, look, Weather{}, dt);
        ++frames;
    }
    EXPECT_TRUE(s.frozen);
    EXPECT_EQ(s.motion, 0.0f);
    const double seconds = frames * static_cast<double>(dt);
    // The motion fades with a time constant of 0.6 s and would never reach zero by itself. The two
    // bounds put the snap where exp(-t / 0.6) lies between about 1.2e-4 and 7.5e-5, which is too
    // little motion to see.
    EXPECT_GT(seconds, 5.4);
    EXPECT_LT(seconds, 5.7);

    const auto phase = s.phase;
    const double craftClock = s.crafts.clock;
    const double clock = s.clock;
    const float spin = s.spin;
    for (int i = 0; i < 120; ++i)
        advanceSky(s, look, Weather{}, dt);
    // Exact equality holds only because the motion is exactly zero. A tiny remainder would keep
    // the phases and the craft clock creeping while the sky is frozen.
    EXPECT_EQ(s.phase, phase);
    EXPECT_EQ(s.crafts.clock, craftClock);
    EXPECT_NEAR(s.clock, clock + 2.0, 1e-4);
    EXPECT_GT(s.spin, spin);

    // Thawing brings the motion back.
    for (int i = 0; i < 60; ++i)
        advanceSky(s, Look{}, Weather{}, dt);
    EXPECT_FALSE(s.frozen);
    // One second after the thaw the motion has risen with the same 0.6 s constant to 1 - exp(-1 /
    // 0.6) = 0.811.
    EXPECT_NEAR(s.motion, 1.0f - std::exp(-1.0f / 0.6f), 1e-3f);
    EXPECT_GT(s.phase[veilsDrift], phase[veilsDrift]);
}

// Either source is enough to freeze: here the look's own flag is off and only the weather reports
// it. The motion fades as usual, to 0.846 after one frame.
TEST(SkyFreeze, TheEnginesFrozenFlagFreezesToo)
{
    SkyState s;
    Weather w;
    w.frozen = true;
    advanceSky(s, Look{}, w, 0.1f);
    EXPECT_TRUE(s.frozen);
    EXPECT_NEAR(s.motion, std::exp(-0.1f / 0.6f), 1e-6f);
}

// ---------------------------------------------------------------- flashes

struct FlashCase
{
    const char* name;
    float voiceBGain;  // voice B at +19 (cyan), the cloud at +12 (orange)
    int draws;
    bool voiceBColour;
};

void PrintTo(const FlashCase& c, std::ostream* os)
{
    *os << c.name;
}

class FlashStart : public testing::TestWithParam<FlashCase>
{
};

// The flash generator starts at 0x9e3779b9; its next states are 0x510c4619,
// 0xe02e553e and 0x7bb98f3a, giving draws 0.3165935, 0.8757070 and 0.4833001.
TEST_P(FlashStart, PlacesAndColoursTheFlashFromItsOwnDraws)
{
    const FlashCase& c = GetParam();
    Look look;
    look.freeze = true;
    look.voiceBInterval = 19;
    look.voiceBGain = c.voiceBGain;
    SkyState s;
    // Resetting to the frozen look makes the state frozen before the first note, which a flash
    // needs. It also sets the eased tints to their final colours for the comparison below.
    resetSky(s, look);

    const float dt = 1.0f / 60.0f;
    // In this single loud frame the fast onset follower rises to about 0.81 and the slow one only
    // to about 0.05. That gap is what marks the start of a note.
    advanceSky(s, look, loudInput(1.0f), dt);

    // The first draw places the flash between 0.15 and 0.85 across and the second between 0.12 and
    // 0.38 in height. Here that gives 0.3716 and 0.3477. The order of the draws matters, because
    // swapping them would change both positions.
    EXPECT_NEAR(s.flashX, 0.3165935f * 0.7f + 0.15f, 1e-6f);
    EXPECT_NEAR(s.flashY, 0.8757070f * 0.26f + 0.12f, 1e-6f);
    // The third number is drawn only when voice B is strong enough to compete. The generator's end
    // state therefore shows whether it was used.
    EXPECT_EQ(s.flashRandom, c.draws == 2 ? 0xe02e553eu : 0x7bb98f3au);
    expectRgbEq(s.flashTint, c.voiceBColour ? s.eased.tintB : s.eased.tintA, "flashTint");
    // Started at full strength and already decayed for this frame.
    EXPECT_NEAR(s.flash, std::exp(-dt / 0.45f), 1e-5f);
    // The cooldown is still whole after this frame, so the countdown must come before the onset
    // check and not after it.
    EXPECT_NEAR(s.onsetCooldown, 0.25f, 1e-7f);
}

// Both strong cases get the same third draw, 0.4833. It picks voice B at gain 1 and the cloud at
// gain 0.9, so the deciding threshold is crossed between these two gains. A gain of 0.05 counts as
// too faint to draw for at all.
INSTANTIATE_TEST_SUITE_P(Colours, FlashStart,
                         testing::Values(FlashCase{"VoiceBSilentNoThirdDraw", 0.0f, 2, false},
                                         FlashCase{"VoiceBFaintNoThirdDraw", 0.05f, 2, false},
                                         FlashCase{"VoiceBFullWinsTheDraw", 1.0f, 3, true},
                                         FlashCase{"VoiceBStrongLosesTheDraw", 0.9f, 3, false}),
                         [](const testing::TestParamInfo<FlashCase>& info) { return std::string(info.param.name); });

// A burst of notes: loud for 3 frames, silent for 9, repeated.
std::vector<double> flashStartsDuringBursts(bool freeze)
{
    Look look;
    look.freeze = freeze;
    SkyState s;
    resetSky(s, look);
    std::vector<double> starts;
    const float dt = 1.0f / 60.0f;
    for (int i = 0; i < 600; ++i)
    {
        // A flash start draws at least two random numbers, so a changed generator state marks it.
        // The flash brightness would be a poor sign, as an earlier flash may still be glowing.
        const std::uint32_t before = s.flashRandom;
        // Twelve frames make a burst every 0.2 s, which is shorter than the 0.25 s cooldown. The
        // cooldown is thus what has to hold back the next burst.
        advanceSky(s, look, (i % 12) < 3 ? loudInput(1.0f) : Weather{}, dt);
        if (s.flashRandom != before)
            starts.push_back(i * static_cast<double>(dt));
    }
    return starts;
}

TEST(FlashRhythm, FrozenBurstsFlashAtMostEveryQuarterSecond)
{
    const std::vector<double> starts = flashStartsDuringBursts(true);
    // Guards the loop below, which would pass without checking anything if there were no flashes.
    ASSERT_GE(starts.size(), 10u);
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], 0.25 - 1e-6) << i;
}

TEST(FlashRhythm, MovingSoundNeverFlashes)
{
    EXPECT_TRUE(flashStartsDuringBursts(false).empty());
}

// ---------------------------------------------------------------- garbage in, sane state

void expectSane(const SkyState& s)
{
    EXPECT_TRUE(s.clock >= 0.0 && s.clock < 3600.0) << s.clock;
    for (float p : s.phase)
        EXPECT_TRUE(p >= 0.0f && p < 256.0f) << p;
    EXPECT_TRUE(s.spin >= 0.0f && s.spin < 1.0f) << s.spin;
    EXPECT_TRUE(s.motion >= 0.0f && s.motion <= 1.0f);
    for (float v : targetValues(s.eased))
        EXPECT_TRUE(std::isfinite(v));
    for (float v : {s.levelInput, s.levelWet, s.levelLoop, s.levelVoiceB, s.flash, s.onsetFast, s.onsetSlow})
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    EXPECT_TRUE(s.duckShade >= 0.4f && s.duckShade <= 1.0f);
    EXPECT_TRUE(std::isfinite(s.flashX) && std::isfinite(s.flashY));
    for (float v : s.flashTint)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(s.onsetCooldown) && s.onsetCooldown >= 0.0f);
    EXPECT_TRUE(std::isfinite(s.crafts.clock));
}

TEST(SkyGarbage, NonFiniteLooksLevelsAndFrameTimesNeverReachTheState)
{
    Look bad;
    bad.amount = nan;
    bad.decay = nan;
    bad.tone = inf;
    bad.mod = -inf;
    bad.density = nan;
    bad.mix = inf;
    bad.predelay = nan;
    bad.bloom = -inf;
    bad.duck = nan;
    bad.voiceBGain = inf;
    bad.voiceBInterval = 7;
    bad.freeze = true;

    const float weird[] = {nan, inf, -inf, -1.0f, 0.0f, 1e30f, 1.0f};
    const float dts[] = {1.0f / 60.0f, nan, 0.1f, inf, -inf, 1e9f, 0.0f};

    SkyState s;
    for (int i = 0; i < 3000; ++i)
    {
        Weather w;
        // The offset k gives each slot a different bad value in the same frame, and over seven
        // frames each slot sees the whole list.
        for (std::size_t k = 0; k < 4; ++k)
            w.level[k] = weird[(static_cast<std::size_t>(i) + k) % 7];
        w.frozen = (i / 100) % 2 == 0;
        advanceSky(s, bad, w, dts[static_cast<std::size_t>(i) % 7]);
        if (i % 500 == 0)
            expectSane(s);
    }
    expectSane(s);

    // Where the look was garbage the state eased to the defaults' targets.
    EXPECT_NEAR(s.eased.amount, Look{}.amount, 1e-5f);
    EXPECT_NEAR(s.eased.tone, Look{}.tone, 1e-5f);
    // Voice B's interval is valid, so it is shown with the fallback for its infinite gain, 0.5. A
    // silent voice B would mean that the bad gain had been taken as zero.
    EXPECT_NEAR(s.eased.voiceBShown, Look{}.voiceBGain, 1e-4f);
}

TEST(SkyLongRun, PhasesClockAndSpinStayInRangeOverAnHour)
{
    Look look;
    look.mod = 2.0f;
    look.decay = 0.1f;
    SkyState s;
    for (int i = 0; i < 37000; ++i)  // 3700 s
        advanceSky(s, look, Weather{}, 0.1f);
    expectSane(s);
    // The clock wraps at one hour: 3700 - 3600 = 100 s. The spin wraps at one turn, so 3700 / 900
    // = 4.111 turns leave 0.111.
    EXPECT_NEAR(s.clock, 100.0, 1e-3);
    EXPECT_NEAR(s.spin, std::fmod(3700.0 / 900.0, 1.0), 1e-3);
    // billow runs at 0.27 per second: 999 in an hour and some, wrapped. The
    // phases are stored in single precision, so 37000 small steps drift a little.
    EXPECT_NEAR(s.phase[billow], std::fmod(3700.0 * 0.27, 256.0), 0.5);
}

struct WrapCase
{
    const char* name;
    double in;
    double out;
};

void PrintTo(const WrapCase& c, std::ostream* os)
{
    *os << c.name;
}

class Wrap256 : public testing::TestWithParam<WrapCase>
{
};

TEST_P(Wrap256, KeepsPhasesInRange)
{
    EXPECT_EQ(wrap256(GetParam().in), GetParam().out);
}

// The range is half open, from 0 up to but not including 256. Adding 256 to -1e-20 rounds to
// exactly 256 in double precision, so that result has to be folded back to 0. Non-finite input
// gives 0, since a NaN phase would never recover.
INSTANTIATE_TEST_SUITE_P(Cases, Wrap256,
                         testing::Values(WrapCase{"Inside", 12.5, 12.5}, WrapCase{"Period", 256.0, 0.0},
                                         WrapCase{"Above", 300.0, 44.0}, WrapCase{"Negative", -1.0, 255.0},
                                         WrapCase{"TinyNegativeRoundsToPeriod", -1e-20, 0.0},
                                         WrapCase{"NaN", std::nan(""), 0.0},
                                         WrapCase{"Infinity", std::numeric_limits<double>::infinity(), 0.0}),
                         [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- every eased value

// From one look to another that differs in every target: all values but the
// dawn share one glide, the dawn follows more slowly.
TEST(SkyGlideAll, EveryTargetEasesWithItsOwnTimeConstant)
{
    Look from;
    from.amount = 0.2f;
    from.density = 0.3f;
    from.tone = 0.1f;
    from.mix = 0.0f;
    from.predelay = 0.0f;
    from.interval = 12;
    from.voiceBInterval = 0;
    Look to;
    to.amount = 0.9f;
    to.density = 1.4f;
    to.tone = 0.9f;
    to.mix = 1.0f;
    to.predelay = 100.0f;
    to.interval = 19;
    to.voiceBInterval = 5;
    to.voiceBGain = 0.8f;

    SkyState s;
    resetSky(s, from);
    const float dt = 1.0f / 60.0f;
    const int frames = 40;
    for (int i = 0; i < frames; ++i)
        advanceSky(s, to, Weather{}, dt);

    const auto a = targetValues(deriveTargets(from));
    const auto b = targetValues(deriveTargets(to));
    const auto eased = targetValues(s.eased);
    // After 40 frames, or 0.667 s, the common glide has 0.149 of the distance left and the dawn
    // 0.574. The amount, for example, is at 0.9 - 0.7 * 0.149 = 0.796.
    const double keep = std::exp(-frames * static_cast<double>(dt) / 0.35);
    const double keepDawn = std::exp(-frames * static_cast<double>(dt) / 1.2);
    for (std::size_t i = 0; i < eased.size(); ++i)
    {
        // A value that is the same in both looks would pass with any time constant, so equal
        // targets make the test useless and stop it here.
        ASSERT_NE(a[i], b[i]) << "value " << i << " must differ between the looks";
        // The dawn's three channels start at index 17 in the order given by targetValues. A new
        // target placed before them would move this limit.
        const double k = i < 17 ? keep : keepDawn;
        EXPECT_NEAR(eased[i], b[i] + (a[i] - b[i]) * k, 1e-5) << "value " << i;
    }
}

// ---------------------------------------------------------------- phase rates

struct PhaseRateCase
{
    const char* name;
    std::function<void(Look&)> set;
    // Used as an index into the state's phase array, so its values must match the order in which
    // the phases are stored.
    SkyPhase phase;
    double perSecond;
};

void PrintTo(const PhaseRateCase& c, std::ostream* os)
{
    *os << c.name;
}

class PhaseRate : public testing::TestWithParam<PhaseRateCase>
{
};

TEST_P(PhaseRate, AdvancesAtTheLooksRate)
{
    const PhaseRateCase& c = GetParam();
    Look look;
    c.set(look);
    SkyState s;
    for (int i = 0; i < 20; ++i)  // two seconds of moving sound
        advanceSky(s, look, Weather{}, 0.1f);
    EXPECT_NEAR(s.phase[static_cast<std::size_t>(c.phase)], 2.0 * c.perSecond, 1e-5);
}

// Leaves the default look unchanged, for rates that are measured at its own settings.
auto asIs = [](Look&) {};

// Billow runs at 0.03 + 0.12 * mod, which gives 0.27 at mod 2. Life runs at 0.1 * sqrt(4 / decay),
// capped at 0.3: a decay of 1 s gives 0.2, while 0.1 s would give 0.63 and hits the cap. Rise is
// 0.035 / (1 + bloom / 100), so 100 ms of bloom halves it and 1000 ms divides it by 11.
INSTANTIATE_TEST_SUITE_P(
    Rates, PhaseRate,
    testing::Values(PhaseRateCase{"Veils", asIs, veilsDrift, 0.018}, PhaseRateCase{"Towers", asIs, towersDrift, 0.03},
                    PhaseRateCase{"Bank", asIs, bankDrift, 0.042},
                    PhaseRateCase{"BillowWithoutMod", [](Look& l) { l.mod = 0.0f; }, billow, 0.03},
                    PhaseRateCase{"BillowDefaultMod", asIs, billow, 0.15},
                    PhaseRateCase{"BillowFullMod", [](Look& l) { l.mod = 2.0f; }, billow, 0.27},
                    PhaseRateCase{"LifeDefaultDecay", asIs, life, 0.1},
                    PhaseRateCase{"LifeOneSecondDecay", [](Look& l) { l.decay = 1.0f; }, life, 0.2},
                    PhaseRateCase{"LifeShortestDecayCapped", [](Look& l) { l.decay = 0.1f; }, life, 0.3},
                    PhaseRateCase{"LifeLongestDecay", [](Look& l) { l.decay = 60.0f; }, life, 0.1 * std::sqrt(4.0 / 60.0)},
                    PhaseRateCase{"RiseWithoutBloom", asIs, rise, 0.035},
                    PhaseRateCase{"RiseBloom100", [](Look& l) { l.bloom = 100.0f; }, rise, 0.0175},
                    PhaseRateCase{"RiseBloom1000", [](Look& l) { l.bloom = 1000.0f; }, rise, 0.035 / 11.0}),
    [](const testing::TestParamInfo<PhaseRateCase>& info) { return std::string(info.param.name); });

// While the motion dies away, the phases and the craft scheduler run on the
// motion-scaled time; the clock and the planet keep real time.
TEST(SkyFreeze, PhasesAndCraftsRunOnMotionScaledTime)
{
    Look look;
    look.freeze = true;
    SkyState s;
    const int frames = 10;
    for (int i = 0; i < frames; ++i)
        advanceSky(s, look, Weather{}, 0.1f);

    const double a = std::exp(-0.1 / 0.6);  // motion kept per frame
    // The motion is reduced before it scales the frame, so the first step is already 0.1 * a.
    // Summing a to a^10 as a geometric series gives 4.472, so one second of real time moves the
    // scene by only 0.447 s.
    const double moved = 0.1 * a * (1.0 - std::pow(a, frames)) / (1.0 - a);
    EXPECT_NEAR(s.motion, std::pow(a, frames), 1e-5);
    EXPECT_NEAR(s.crafts.clock, moved, 1e-6);
    EXPECT_NEAR(s.phase[veilsDrift], moved * 0.018, 1e-6);
    EXPECT_NEAR(s.phase[rise], moved * 0.035, 1e-6);
    EXPECT_NEAR(s.clock, 1.0, 1e-6);
    EXPECT_NEAR(s.spin, 1.0 / 900.0, 1e-7);
}

// ---------------------------------------------------------------- onset followers

TEST(OnsetFollowers, FastRisesInTenMillisecondsAndFallsInEightyTheSlowTakesThreeHundred)
{
    SkyState s;
    // A step of 10 ms equals the fast follower's rise time, which takes it to 0.632. The slow one,
    // at 300 ms, reaches only 0.033.
    advanceSky(s, Look{}, loudInput(1.0f), 0.01f);
    EXPECT_NEAR(s.onsetFast, 1.0 - std::exp(-1.0), 1e-5);
    EXPECT_NEAR(s.onsetSlow, 1.0 - std::exp(-0.01 / 0.3), 1e-5);
    const float fast = s.onsetFast;
    const float slow = s.onsetSlow;

    // The silent step equals the fast follower's 80 ms fall time, leaving 1/e of its value. The
    // slow one keeps exp(-0.08 / 0.3) = 0.766, as it uses 300 ms in both directions.
    advanceSky(s, Look{}, Weather{}, 0.08f);
    EXPECT_NEAR(s.onsetFast, fast * std::exp(-1.0), 1e-5);
    EXPECT_NEAR(s.onsetSlow, slow * std::exp(-0.08 / 0.3), 1e-5);
}

TEST(OnsetFollowers, CooldownCountsDownToZeroAndNoFurther)
{
    Look look;
    look.freeze = true;
    SkyState s;
    resetSky(s, look);
    // The frozen state and the loud first frame start a flash, which sets the cooldown. The frames
    // after it are silent, so no new onset can set it again.
    advanceSky(s, look, loudInput(1.0f), 0.01f);
    ASSERT_NEAR(s.onsetCooldown, 0.25f, 1e-7f);
    advanceSky(s, look, Weather{}, 0.1f);
    EXPECT_NEAR(s.onsetCooldown, 0.15f, 1e-6f);
    advanceSky(s, look, Weather{}, 0.1f);
    advanceSky(s, look, Weather{}, 0.1f);
    // The steps go 0.25, 0.15, 0.05 and then 0, where plain subtraction would give -0.05. The
    // exact comparison requires the countdown to stop at zero.
    EXPECT_EQ(s.onsetCooldown, 0.0f);
}

} // namespace
} // namespace quorvel::sky

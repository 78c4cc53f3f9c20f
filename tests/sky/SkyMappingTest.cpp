// How parameter values become the sky's look and its targets.
#include "sky/SkyModel.h"

#include "engine/ParameterSnapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

namespace quorvel::sky
{
namespace
{
// Checks the pure functions that turn plugin parameters into what the sky draws, from single
// scalar maps up to the full set of targets. Values take the path of the code under test: a
// ParameterSnapshot becomes a Look, sanitizeLook bounds it, and deriveTargets turns it into
// SkyTargets with tints in linear light. Most maps are driven by tables whose rows hold an input,
// an expected value and a tolerance, and a tolerance of zero demands an exact result. No state is
// carried between tests, so they can run in any order. Non-finite inputs recur throughout because
// each stage has to replace them with a fixed fallback.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Compares channel by channel, so a failure names the colour and the channel that is off. A
// tolerance of zero makes it an exact comparison, used where both sides must come from the same
// calculation.
void expectRgbNear(const Rgb& actual, const Rgb& expected, float tol, const char* what)
{
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tol) << what << " channel " << i;
}

// ---------------------------------------------------------------- scalar maps

struct ScalarCase
{
    const char* name;
    float input;
    float expected;
    float tol;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages.
// Without it the struct would be printed as raw bytes.
void PrintTo(const ScalarCase& c, std::ostream* os)
{
    *os << c.name;
}

// The returned text becomes part of the test's name, so each case name must be unique within its
// suite and hold only letters, digits and underscores.
std::string scalarName(const testing::TestParamInfo<ScalarCase>& info)
{
    return info.param.name;
}

class ToneToUnit : public testing::TestWithParam<ScalarCase>
{
};

TEST_P(ToneToUnit, MapsFrequencyOntoTheUnitRange)
{
    const ScalarCase& c = GetParam();
    EXPECT_NEAR(toneToUnit(c.input), c.expected, c.tol);
}

// The map is logarithmic: unit = ln(f / 1500) / ln(20000 / 1500). The middle is therefore the
// geometric mean, sqrt(1500 * 20000) = 5477.226 Hz, and 8890 Hz gives 1.7795 / 2.5903 = 0.687.
// Zero and negative frequencies have no logarithm and must land on 0, while both infinities and
// NaN take the fallback 0.687 instead of an end of the range.
INSTANTIATE_TEST_SUITE_P(Cases, ToneToUnit,
                         testing::Values(ScalarCase{"Floor1500", 1500.0f, 0.0f, 1e-6f},
                                         ScalarCase{"Top20k", 20000.0f, 1.0f, 1e-5f},
                                         ScalarCase{"GeometricMiddle", 5477.226f, 0.5f, 1e-4f},
                                         ScalarCase{"DefaultTone8890", 8890.0f, 0.687f, 1e-3f},
                                         ScalarCase{"Below100", 100.0f, 0.0f, 0.0f},
                                         ScalarCase{"Zero", 0.0f, 0.0f, 0.0f},
                                         ScalarCase{"Negative", -300.0f, 0.0f, 0.0f},
                                         ScalarCase{"Above40k", 40000.0f, 1.0f, 0.0f},
                                         ScalarCase{"NaN", nan, 0.687f, 0.0f},
                                         ScalarCase{"PlusInf", inf, 0.687f, 0.0f},
                                         ScalarCase{"MinusInf", -inf, 0.687f, 0.0f}),
                         scalarName);

class LevelToUnit : public testing::TestWithParam<ScalarCase>
{
};

TEST_P(LevelToUnit, MapsDecibelsOntoTheUnitRange)
{
    const ScalarCase& c = GetParam();
    EXPECT_NEAR(levelToUnit(c.input), c.expected, c.tol);
}

INSTANTIATE_TEST_SUITE_P(Cases, LevelToUnit,
                         testing::Values(ScalarCase{"Minus54dB", 0.00199526f, 0.0f, 1e-5f},
                                         ScalarCase{"Minus30dB", 0.0316228f, 0.5f, 1e-5f},
                                         ScalarCase{"Minus6dB", 0.501187f, 1.0f, 1e-5f},
                                         ScalarCase{"FullScale", 1.0f, 1.0f, 0.0f},
                                         ScalarCase{"VeryQuiet", 1e-9f, 0.0f, 0.0f},
                                         ScalarCase{"Zero", 0.0f, 0.0f, 0.0f},
                                         ScalarCase{"Negative", -0.5f, 0.0f, 0.0f},
                                         ScalarCase{"NaN", nan, 0.0f, 0.0f},
                                         ScalarCase{"Inf", inf, 0.0f, 0.0f}),
                         scalarName);

// Finite values are clamped and only non-finite ones take the fallback. The fallback 0.25 differs
// from both bounds, so a result of 0 or 1 for infinity would show that it had been clamped instead
// of replaced.
TEST(ClampOr, FallsBackOnlyForNonFiniteValues)
{
    EXPECT_EQ(clampOr(nan, 0.0f, 1.0f, 0.25f), 0.25f);
    EXPECT_EQ(clampOr(inf, 0.0f, 1.0f, 0.25f), 0.25f);
    EXPECT_EQ(clampOr(-inf, 0.0f, 1.0f, 0.25f), 0.25f);
    EXPECT_EQ(clampOr(2.0f, 0.0f, 1.0f, 0.25f), 1.0f);
    EXPECT_EQ(clampOr(-2.0f, 0.0f, 1.0f, 0.25f), 0.0f);
    EXPECT_EQ(clampOr(0.75f, 0.0f, 1.0f, 0.25f), 0.75f);
}

// ---------------------------------------------------------------- sanitizeLook

struct LookFieldCase
{
    const char* name;
    // A pointer to member lets one test body write and read back whichever float field of Look the
    // case names.
    float Look::*field;
    float lo;
    float hi;
    // What a non-finite value turns into. It need not be a bound: decay spans 0.1 to 60 but falls
    // back to 4.
    float fallback;
};

void PrintTo(const LookFieldCase& c, std::ostream* os)
{
    *os << c.name;
}

class SanitizeLookField : public testing::TestWithParam<LookFieldCase>
{
};

TEST_P(SanitizeLookField, KeepsRangeAndReplacesNonFinite)
{
    const LookFieldCase& c = GetParam();
    // Only the field under test is changed and the others keep their defaults. Member access binds
    // tighter than .*, so look.*c.field means look.*(c.field).
    auto sanitized = [&](float v) {
        Look look;
        look.*c.field = v;
        return sanitizeLook(look).*c.field;
    };
    // One step outside each end must land on the bound itself, and the bounds must pass through
    // unchanged, which makes the range inclusive at both ends.
    EXPECT_EQ(sanitized(c.lo - 1.0f), c.lo);
    EXPECT_EQ(sanitized(c.hi + 1.0f), c.hi);
    EXPECT_EQ(sanitized(c.lo), c.lo);
    EXPECT_EQ(sanitized(c.hi), c.hi);
    // The midpoint is computed once and compared exactly, so sanitizing may not rescale or round a
    // value that is already in range. For density it is (0 + 1.5) * 0.5 = 0.75.
    const float mid = (c.lo + c.hi) * 0.5f;
    EXPECT_EQ(sanitized(mid), mid);
    EXPECT_EQ(sanitized(nan), c.fallback);
    EXPECT_EQ(sanitized(inf), c.fallback);
    EXPECT_EQ(sanitized(-inf), c.fallback);
}

// These rows are the contract for ranges and fallbacks. Changing a limit or a default in the model
// means changing its row here, and the target cases further down that rely on the fallback, such
// as amount 0.6.
INSTANTIATE_TEST_SUITE_P(Fields, SanitizeLookField,
                         testing::Values(LookFieldCase{"amount", &Look::amount, 0.0f, 1.0f, 0.6f},
                                         LookFieldCase{"decay", &Look::decay, 0.1f, 60.0f, 4.0f},
                                         LookFieldCase{"tone", &Look::tone, 0.0f, 1.0f, 0.687f},
                                         LookFieldCase{"mod", &Look::mod, 0.0f, 2.0f, 1.0f},
                                         LookFieldCase{"density", &Look::density, 0.0f, 1.5f, 1.0f},
                                         LookFieldCase{"mix", &Look::mix, 0.0f, 1.0f, 0.35f},
                                         LookFieldCase{"predelay", &Look::predelay, 0.0f, 1000.0f, 0.0f},
                                         LookFieldCase{"bloom", &Look::bloom, 0.0f, 1000.0f, 0.0f},
                                         LookFieldCase{"duck", &Look::duck, 0.0f, 1.0f, 0.0f},
                                         LookFieldCase{"voiceBGain", &Look::voiceBGain, 0.0f, 1.0f, 0.5f}),
                         [](const testing::TestParamInfo<LookFieldCase>& info) { return std::string(info.param.name); });

// Intervals and the freeze flag have no range here. Even -99, which no tint case uses, must come
// back as it went in, because an interval without a colour is dealt with later by the tint lookup.
TEST(SanitizeLook, CopiesIntervalsAndFreezeAsTheyAre)
{
    Look look;
    look.interval = 3;
    look.voiceBInterval = -99;
    look.freeze = true;
    const Look out = sanitizeLook(look);
    EXPECT_EQ(out.interval, 3);
    EXPECT_EQ(out.voiceBInterval, -99);
    EXPECT_TRUE(out.freeze);
}

// ---------------------------------------------------------------- lookFromSnapshot

TEST(LookFromSnapshot, DefaultParametersGiveTheDefaultLook)
{
    const Look look = lookFromSnapshot(params::ParameterSnapshot{});
    const Look d;
    EXPECT_FLOAT_EQ(look.amount, d.amount);
    EXPECT_FLOAT_EQ(look.decay, d.decay);
    // Tone gets a wider tolerance because it passes through the logarithmic map: 8890 Hz gives
    // about 0.68698, while the default look holds the rounded 0.687.
    EXPECT_NEAR(look.tone, d.tone, 1e-3f);
    EXPECT_FLOAT_EQ(look.mod, d.mod);
    EXPECT_FLOAT_EQ(look.density, d.density);
    EXPECT_FLOAT_EQ(look.mix, d.mix);
    EXPECT_FLOAT_EQ(look.predelay, d.predelay);
    EXPECT_FLOAT_EQ(look.bloom, d.bloom);
    EXPECT_FLOAT_EQ(look.duck, d.duck);
    EXPECT_EQ(look.interval, d.interval);
    EXPECT_EQ(look.voiceBInterval, d.voiceBInterval);
    EXPECT_EQ(look.freeze, d.freeze);
}

struct SnapshotCase
{
    const char* name;
    // Writes one parameter in its own unit, leaving the rest of the snapshot at its defaults.
    std::function<void(params::ParameterSnapshot&)> set;
    // Reads the resulting field as a float. Integer intervals are cast and the freeze flag becomes
    // 1 or 0, so that one comparison serves all the types.
    std::function<float(const Look&)> get;
    float expected;
    float tol;
};

void PrintTo(const SnapshotCase& c, std::ostream* os)
{
    *os << c.name;
}

class LookFromSnapshotField : public testing::TestWithParam<SnapshotCase>
{
};

TEST_P(LookFromSnapshotField, ConvertsUnits)
{
    const SnapshotCase& c = GetParam();
    params::ParameterSnapshot p;
    c.set(p);
    EXPECT_NEAR(c.get(lookFromSnapshot(p)), c.expected, c.tol);
}

// Percentages are divided by 100, so mod 200 becomes 2, while times and semitones pass through
// unchanged. Voice B's level is in decibels with a floor: -100 dB and below give exactly 0, but
// -99 dB still gives 10^(-99 / 20) = 1.122e-5. That case needs a tolerance of 1e-9, since a looser
// one would accept zero as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, LookFromSnapshotField,
    testing::Values(
        SnapshotCase{"VoiceBFloorIsExactlyZero", [](auto& p) { p.voiceblevel = -100.0f; },
                     [](const Look& l) { return l.voiceBGain; }, 0.0f, 0.0f},
        SnapshotCase{"VoiceBBelowFloorIsZero", [](auto& p) { p.voiceblevel = -140.0f; },
                     [](const Look& l) { return l.voiceBGain; }, 0.0f, 0.0f},
        SnapshotCase{"VoiceBMinus6dB", [](auto& p) { p.voiceblevel = -6.0f; },
                     [](const Look& l) { return l.voiceBGain; }, 0.501187f, 1e-5f},
        SnapshotCase{"VoiceB0dB", [](auto& p) { p.voiceblevel = 0.0f; },
                     [](const Look& l) { return l.voiceBGain; }, 1.0f, 1e-6f},
        SnapshotCase{"VoiceBJustAboveFloor", [](auto& p) { p.voiceblevel = -99.0f; },
                     [](const Look& l) { return l.voiceBGain; }, 1.12202e-5f, 1e-9f},
        SnapshotCase{"Tone1500", [](auto& p) { p.tone = 1500.0f; }, [](const Look& l) { return l.tone; }, 0.0f,
                     1e-6f},
        SnapshotCase{"Tone20k", [](auto& p) { p.tone = 20000.0f; }, [](const Look& l) { return l.tone; }, 1.0f,
                     1e-5f},
        SnapshotCase{"ModMax", [](auto& p) { p.mod = 200.0f; }, [](const Look& l) { return l.mod; }, 2.0f, 1e-6f},
        SnapshotCase{"DensityMid", [](auto& p) { p.density = 75.0f; }, [](const Look& l) { return l.density; },
                     0.75f, 1e-6f},
        SnapshotCase{"MixFull", [](auto& p) { p.mix = 100.0f; }, [](const Look& l) { return l.mix; }, 1.0f, 1e-6f},
        SnapshotCase{"DuckHalf", [](auto& p) { p.duck = 50.0f; }, [](const Look& l) { return l.duck; }, 0.5f,
                     1e-6f},
        SnapshotCase{"PredelayAsIs", [](auto& p) { p.predelay = 250.0f; },
                     [](const Look& l) { return l.predelay; }, 250.0f, 0.0f},
        SnapshotCase{"BloomAsIs", [](auto& p) { p.bloom = 800.0f; }, [](const Look& l) { return l.bloom; }, 800.0f,
                     0.0f},
        SnapshotCase{"DecayAsIs", [](auto& p) { p.decay = 30.0f; }, [](const Look& l) { return l.decay; }, 30.0f,
                     0.0f},
        SnapshotCase{"IntervalSemitones", [](auto& p) { p.interval = -12; },
                     [](const Look& l) { return static_cast<float>(l.interval); }, -12.0f, 0.0f},
        SnapshotCase{"VoiceBSemitones", [](auto& p) { p.voiceb = 19; },
                     [](const Look& l) { return static_cast<float>(l.voiceBInterval); }, 19.0f, 0.0f},
        SnapshotCase{"Freeze", [](auto& p) { p.freeze = true; },
                     [](const Look& l) { return l.freeze ? 1.0f : 0.0f; }, 1.0f, 0.0f}),
    [](const testing::TestParamInfo<SnapshotCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- tints

TEST(IntervalTint, TableColoursAndWhiteForMissingIntervals)
{
    // An interval has a tint only if the table lists it. Both octave directions do, but 0 and 3 do
    // not and fall back to white, so callers that need to tell white from a missing entry must ask
    // hasIntervalTint.
    EXPECT_TRUE(hasIntervalTint(12));
    EXPECT_TRUE(hasIntervalTint(-12));
    EXPECT_FALSE(hasIntervalTint(3));
    EXPECT_FALSE(hasIntervalTint(0));
    expectRgbNear(intervalTint(12), {1.0f, 0x8a / 255.0f, 0x3d / 255.0f}, 1e-6f, "12");
    expectRgbNear(intervalTint(19), {0.0f, 0xe5 / 255.0f, 1.0f}, 1e-6f, "19");
    expectRgbNear(intervalTint(3), {1.0f, 1.0f, 1.0f}, 0.0f, "3");
}

// Soft tints keep the brightest channel and pull the others towards it until saturation, (max -
// min) / max, is at most 0.35. For 12 the saturation is 1 - 0x3d / 255 = 0.7608, so distances
// shrink by 0.35 / 0.7608 = 0.46 and green becomes 1 - 0.4588 * 0.46 = 0.7889. White has no
// saturation and stays as it is.
TEST(SoftTint, LimitsSaturationAndKeepsPaleColours)
{
    expectRgbNear(softTint(12), {1.0f, 0.7889f, 0.65f}, 5e-4f, "12");
    // Fully saturated cyan: every channel pulled to 0.35 of its distance from the top.
    expectRgbNear(softTint(19), {0.65f, 1.0f - (1.0f - 0xe5 / 255.0f) * 0.35f, 1.0f}, 1e-5f, "19");
    expectRgbNear(softTint(3), {1.0f, 1.0f, 1.0f}, 0.0f, "missing");
    for (int semitones : {12, 24, 7, 19, 5, -12})
    {
        const Rgb c = softTint(semitones);
        const float mx = std::max({c[0], c[1], c[2]});
        const float mn = std::min({c[0], c[1], c[2]});
        // The small allowance covers float rounding, since a colour that was limited sits right on
        // 0.35.
        EXPECT_LE((mx - mn) / mx, 0.35f + 1e-5f) << semitones;
    }
}

// An octave takes the colour of 24 semitones, while 7 keeps its own colour. The tolerances are
// zero because the function must return the very colour softTint gives, with no further step in
// between.
TEST(SkyTintForInterval, OnlyTheOctaveBorrowsTheDoubleOctave)
{
    expectRgbNear(skyTintForInterval(12), softTint(24), 0.0f, "12");
    expectRgbNear(skyTintForInterval(7), softTint(7), 0.0f, "7");
    expectRgbNear(skyTintForInterval(24), softTint(24), 0.0f, "24");
    expectRgbNear(skyTintForInterval(3), {1.0f, 1.0f, 1.0f}, 0.0f, "3");
    // Doubling an extreme interval must not overflow.
    expectRgbNear(skyTintForInterval(std::numeric_limits<int>::max()), {1.0f, 1.0f, 1.0f}, 0.0f, "max");
    // The minimum is tested apart from the maximum because negating or doubling it does not fit in
    // an int either. Both ends must be treated as missing intervals and give white.
    expectRgbNear(skyTintForInterval(std::numeric_limits<int>::min()), {1.0f, 1.0f, 1.0f}, 0.0f, "min");
}

// Values up to 0.04045 follow the straight segment, v / 12.92, and larger ones follow ((v + 0.055)
// / 1.055)^2.4, so 0.5 decodes to 0.214041. Finite values outside 0 to 1 are clamped first, but
// infinity decodes to 0 and not to 1.
TEST(SrgbDecode, FollowsBothSegmentsAndClamps)
{
    expectRgbNear(srgbDecode({0.0f, 0.04045f, 1.0f}), {0.0f, 0.04045f / 12.92f, 1.0f}, 1e-6f, "ends");
    expectRgbNear(srgbDecode({0.5f, -1.0f, 2.0f}), {0.214041f, 0.0f, 1.0f}, 1e-5f, "middle and clamps");
    expectRgbNear(srgbDecode({nan, inf, -inf}), {0.0f, 0.0f, 0.0f}, 0.0f, "non-finite");
}

// ---------------------------------------------------------------- deriveTargets

struct TargetCase
{
    const char* name;
    // Changes only the fields the case is about on a default Look. The result then goes through
    // deriveTargets whole, so fallbacks and clamps are exercised along with the mapping.
    std::function<void(Look&)> set;
    std::function<float(const SkyTargets&)> get;
    float expected;
    float tol;
};

void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeriveTargets : public testing::TestWithParam<TargetCase>
{
};

TEST_P(DeriveTargets, MapsLookToTarget)
{
    const TargetCase& c = GetParam();
    Look look;
    c.set(look);
    EXPECT_NEAR(c.get(deriveTargets(look)), c.expected, c.tol);
}

// Named getters keep the table short where several cases read the same target.
auto spread = [](const SkyTargets& t) { return t.spread; };
auto towers = [](const SkyTargets& t) { return t.towers; };
auto clearBand = [](const SkyTargets& t) { return t.clearBand; };
auto voiceBShown = [](const SkyTargets& t) { return t.voiceBShown; };

// Spread is 0.42 + 0.5 * amount, so a NaN amount, replaced by 0.6, gives 0.72. Towers follow a
// smoothstep from amount 0.5 to 0.95: at 0.6125 the position is 0.25, and 3 * 0.25^2 - 2 * 0.25^3
// = 0.15625. The clear band is (predelay / 200)^0.7 up to its limit of 1, which gives 0.615572 at
// 100 ms. Voice B shows its clamped gain, but only when its interval is not 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeriveTargets,
    testing::Values(
        TargetCase{"SpreadAtAmount0", [](Look& l) { l.amount = 0.0f; }, spread, 0.42f, 1e-6f},
        TargetCase{"SpreadAtAmountHalf", [](Look& l) { l.amount = 0.5f; }, spread, 0.67f, 1e-6f},
        TargetCase{"SpreadAtAmount1", [](Look& l) { l.amount = 1.0f; }, spread, 0.92f, 1e-6f},
        TargetCase{"SpreadOfNaNAmountUsesDefault", [](Look& l) { l.amount = nan; }, spread, 0.72f, 1e-6f},
        TargetCase{"TowersAtAmount0", [](Look& l) { l.amount = 0.0f; }, towers, 0.0f, 0.0f},
        TargetCase{"TowersAtAmountHalf", [](Look& l) { l.amount = 0.5f; }, towers, 0.0f, 0.0f},
        TargetCase{"TowersMidway", [](Look& l) { l.amount = 0.725f; }, towers, 0.5f, 1e-5f},
        TargetCase{"TowersQuarter", [](Look& l) { l.amount = 0.6125f; }, towers, 0.15625f, 1e-5f},
        TargetCase{"TowersAtAmount095", [](Look& l) { l.amount = 0.95f; }, towers, 1.0f, 1e-6f},
        TargetCase{"TowersAtAmount1", [](Look& l) { l.amount = 1.0f; }, towers, 1.0f, 0.0f},
        TargetCase{"ClearBandAtNoPredelay", [](Look& l) { l.predelay = 0.0f; }, clearBand, 0.0f, 0.0f},
        TargetCase{"ClearBandAt100ms", [](Look& l) { l.predelay = 100.0f; }, clearBand, 0.615572f, 1e-5f},
        TargetCase{"ClearBandAt200ms", [](Look& l) { l.predelay = 200.0f; }, clearBand, 1.0f, 0.0f},
        TargetCase{"ClearBandAt1000ms", [](Look& l) { l.predelay = 1000.0f; }, clearBand, 1.0f, 0.0f},
        TargetCase{"ClearBandNaN", [](Look& l) { l.predelay = nan; }, clearBand, 0.0f, 0.0f},
        TargetCase{"VoiceBHiddenWhenOff",
                   [](Look& l) {
                       l.voiceBInterval = 0;
                       l.voiceBGain = 0.8f;
                   },
                   voiceBShown, 0.0f, 0.0f},
        TargetCase{"VoiceBShownWhenOn",
                   [](Look& l) {
                       l.voiceBInterval = 7;
                       l.voiceBGain = 0.8f;
                   },
                   voiceBShown, 0.8f, 0.0f},
        TargetCase{"VoiceBGainAboveOneClamped",
                   [](Look& l) {
                       l.voiceBInterval = 7;
                       l.voiceBGain = 4.0f;
                   },
                   voiceBShown, 1.0f, 0.0f},
        TargetCase{"DensityMax", [](Look& l) { l.density = 1.5f; },
                   [](const SkyTargets& t) { return t.density; }, 1.5f, 0.0f},
        TargetCase{"ToneKept", [](Look& l) { l.tone = 0.25f; }, [](const SkyTargets& t) { return t.tone; }, 0.25f,
                   0.0f},
        TargetCase{"MixKept", [](Look& l) { l.mix = 0.0f; }, [](const SkyTargets& t) { return t.mix; }, 0.0f,
                   0.0f}),
    [](const testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

// Tints A, B and top are soft colours decoded to linear light, whereas the dawn is the plain table
// colour, neither softened nor decoded. Mixing up the two colour spaces would visibly shift
// brightness: green 0.7889 in sRGB is only 0.5852 in linear light.
TEST(DeriveTargetsTints, DefaultOctaveColours)
{
    const SkyTargets t = deriveTargets(Look{});
    expectRgbNear(t.tintA, srgbDecode(softTint(12)), 0.0f, "tintA");
    // With voice B off there is no second colour to show, so B must copy A exactly. That leaves
    // nothing to glide between the two while it stays off.
    expectRgbNear(t.tintB, t.tintA, 0.0f, "tintB follows A while voice B is off");
    expectRgbNear(t.tintTop, srgbDecode(softTint(24)), 0.0f, "tintTop");
    expectRgbNear(t.dawn, intervalTint(12), 0.0f, "dawn stays display sRGB");
    // 0.7889 of the soft octave orange, decoded to linear light.
    EXPECT_NEAR(t.tintA[1], 0.585213f, 1e-5f);
}

TEST(DeriveTargetsTints, VoiceBHasItsOwnColour)
{
    Look look;
    look.voiceBInterval = 19;
    const SkyTargets t = deriveTargets(look);
    expectRgbNear(t.tintB, srgbDecode(softTint(19)), 0.0f, "tintB");
}

// The cloud tints turn white for an interval without a colour, but the dawn keeps the octave's
// orange. Both intervals, 3 and 4, are missing from the table, so tint B is white by its own
// lookup and not by copying A.
TEST(DeriveTargetsTints, MissingIntervalGivesWhiteAndTheOctaveDawn)
{
    Look look;
    look.interval = 3;
    look.voiceBInterval = 4;
    const SkyTargets t = deriveTargets(look);
    expectRgbNear(t.tintA, {1.0f, 1.0f, 1.0f}, 1e-6f, "tintA");
    expectRgbNear(t.tintB, {1.0f, 1.0f, 1.0f}, 1e-6f, "tintB");
    expectRgbNear(t.tintTop, {1.0f, 1.0f, 1.0f}, 1e-6f, "tintTop");
    expectRgbNear(t.dawn, intervalTint(12), 0.0f, "dawn");
}

// Fixes the layout that index-based code relies on: scalars in 0 to 7, then three channels each
// for tint A from 8, tint B from 11, the top tint from 14 and the dawn from 17. The state tests
// tell the slower dawn by index 17, so a reordering has to be carried over there.
TEST(DeriveTargetsTints, ValuesComeInTheirFixedOrder)
{
    Look look;
    // Gives voice B a colour of its own. If it were off, tint B would equal tint A and swapping
    // the two blocks would go unnoticed.
    look.voiceBInterval = 7;
    const SkyTargets t = deriveTargets(look);
    const auto v = targetValues(t);
    EXPECT_EQ(v[0], t.amount);
    EXPECT_EQ(v[6], t.clearBand);
    EXPECT_EQ(v[7], t.voiceBShown);
    EXPECT_EQ(v[8], t.tintA[0]);
    EXPECT_EQ(v[13], t.tintB[2]);
    EXPECT_EQ(v[14], t.tintTop[0]);
    EXPECT_EQ(v[19], t.dawn[2]);
}

TEST(DeriveTargetsTints, EveryValueFiniteForAGarbageLook)
{
    Look look;
    look.amount = nan;
    look.decay = -inf;
    look.tone = inf;
    look.mod = nan;
    look.density = nan;
    look.mix = -inf;
    look.predelay = nan;
    look.bloom = inf;
    look.duck = nan;
    look.voiceBGain = nan;
    // Voice B has to be on here. With interval 0 its shown gain would be 0 anyway, and the NaN
    // gain would never be put to the test.
    look.voiceBInterval = 5;
    for (float v : targetValues(deriveTargets(look)))
        EXPECT_TRUE(std::isfinite(v));
}

} // namespace
} // namespace quorvel::sky

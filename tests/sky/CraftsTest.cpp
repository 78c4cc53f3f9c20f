// The crossing crafts: generator, schedule, choice of craft and pose along the path.
#include "sky/Crafts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::sky
{
namespace
{
// How many generator steps lead from one state to another (-1 when none within 64).
int stepsBetween(std::uint32_t from, std::uint32_t to)
{
    // Walks a copy forward, so neither state passed in changes. Equal states give 0, which lets
    // the tests count how many draws a call consumed.
    std::uint32_t x = from;
    for (int n = 0; n <= 64; ++n)
    {
        if (x == to)
            return n;
        xorshift32(x);
    }
    return -1;
}

TEST(Xorshift32, ReproducesTheSequenceAndItsDraws)
{
    std::uint32_t x = 0x51a7c0deu;
    const std::uint32_t expected[] = {0x9e36d400u, 0xd2683d3bu, 0x6c29cc5cu, 0xe1eeb72du};
    for (std::uint32_t e : expected)
    {
        // A copy takes the draw, so that the same step can be repeated on x below and both
        // functions compared. drawUnit must advance its argument by one step and build its result
        // from the new state.
        std::uint32_t before = x;
        const float u = drawUnit(before);
        EXPECT_EQ(before, e);
        // Dropping the low 8 bits leaves 24, which a float holds exactly, so the quotient lies in
        // [0, 1) and can be compared without a tolerance.
        EXPECT_EQ(u, static_cast<float>(e >> 8) / 16777216.0f);
        EXPECT_EQ(xorshift32(x), e);
    }
}

TEST(CraftSchedulerReset, ZeroSeedTakesTheDefaultAndDrawsTheFirstWait)
{
    CraftScheduler c;
    // Every field is first moved away from its reset value; otherwise a field that reset forgot
    // could pass by chance.
    c.available[2] = false;
    c.inFlight = true;
    c.clock = 55.0;
    c.lastKind = 3;
    c.turn = 9;
    // Zero is a fixed point of xorshift, since shifting and xoring it gives zero again, so it
    // cannot serve as a state and stands for the default seed.
    c.reset(0);
    EXPECT_EQ(c.random, 0x9e36d400u);  // the default seed, one step on
    // The first wait is 10 + 10u seconds. For this state u is about 0.618, which gives the 16.18
    // checked next.
    EXPECT_NEAR(c.next, 10.0 + 10.0 * (0x9e36d400u >> 8) / 16777216.0, 1e-6);
    EXPECT_NEAR(c.next, 16.180241, 1e-5);
    for (bool a : c.available)
        EXPECT_TRUE(a);
    EXPECT_FALSE(c.inFlight);
    EXPECT_EQ(c.clock, 0.0);
    EXPECT_EQ(c.start, 0.0);
    EXPECT_EQ(c.turn, 0);
    EXPECT_EQ(c.lastKind, -1);
}

TEST(CraftSchedulerReset, DebugCodeSurvivesAndWaitsTwoSecondsWithoutDrawing)
{
    CraftScheduler c;
    // Set before reset on purpose: reset keeps the code and reads it to choose between the fixed
    // wait and a drawn one. The unchanged random state shows that no draw was spent.
    c.setDebugCraft(1);
    c.reset(1234u);
    EXPECT_EQ(c.debugCode, 1);
    EXPECT_EQ(c.random, 1234u);
    EXPECT_EQ(c.next, 2.0);
}

// ---------------------------------------------------------------- a fixed seed, reproduced

struct ExpectedFlight
{
    int kind;
    int variant;
    bool leftToRight;
    bool far;
    float duration;
    float startY;
    float endY;
    float arc;
    float yaw;
    float phase;
    // Measured from the end of this flight to the start of the next, so it is compared when the
    // following flight begins.
    double gapAfter;  // idle time drawn when it ends
};

struct ScheduleCase
{
    const char* name;
    std::uint32_t seed;
    double firstWait;
    std::vector<ExpectedFlight> flights;
};

// GoogleTest finds this overload through the namespace of the argument, so it has to stay beside
// the type. Without it a failing case would be printed as raw bytes.
void PrintTo(const ScheduleCase& c, std::ostream* os)
{
    *os << c.name;
}

class FixedSeedSchedule : public testing::TestWithParam<ScheduleCase>
{
};

TEST_P(FixedSeedSchedule, ReproducesEveryChoiceInOrder)
{
    const ScheduleCase& c = GetParam();
    CraftScheduler s;
    s.reset(c.seed);
    EXPECT_NEAR(s.next, c.firstWait, 1e-5);

    const double dt = 0.25;
    double lastEnd = 0.0;
    std::size_t seen = 0;
    bool flying = false;
    // The tick limit, 100000 simulated seconds, stops the loop if the flights never come. The
    // check on seen after the loop then fails instead of the test hanging.
    for (int i = 0; i < 400000 && seen < c.flights.size(); ++i)
    {
        // Read before the tick, because a tick may start a flight and the plan that led to it must
        // be known by then.
        const double expectedNext = s.next;
        s.tick(dt);
        if (!flying && s.inFlight)
        {
            const ExpectedFlight& e = c.flights[seen];
            SCOPED_TRACE(testing::Message() << "flight " << seen);
            // Begins on the first tick that reaches the planned time.
            EXPECT_GE(s.start, expectedNext);
            // A flight can only start on a tick, so it may be late by less than one step of 0.25
            // s.
            EXPECT_LT(s.start - expectedNext, dt + 1e-9);
            if (seen > 0)
            {
                // Both ends of the gap fall on ticks, so the measured idle time can exceed the
                // drawn one by up to one step.
                EXPECT_NEAR(s.start - lastEnd, c.flights[seen - 1].gapAfter, dt + 1e-4);
            }
            const CraftFlight& f = s.flight;
            EXPECT_EQ(f.kind, e.kind);
            EXPECT_EQ(f.variant, e.variant);
            EXPECT_EQ(f.leftToRight, e.leftToRight);
            EXPECT_EQ(f.far, e.far);
            EXPECT_NEAR(f.duration, e.duration, 1e-4f);
            EXPECT_NEAR(f.startY, e.startY, 1e-6f);
            EXPECT_NEAR(f.endY, e.endY, 1e-6f);
            EXPECT_NEAR(f.arc, e.arc, 1e-6f);
            EXPECT_NEAR(f.yaw, e.yaw, 1e-6f);
            EXPECT_NEAR(f.phase, e.phase, 1e-6f);
        }
        if (flying && !s.inFlight)
        {
            // The end is likewise noticed on a tick, at or after start plus duration. The clock at
            // that tick, not the exact end, is where the gap begins.
            lastEnd = s.clock;
            EXPECT_EQ(s.lastKind, c.flights[seen].kind);
            EXPECT_GE(s.clock - s.start, static_cast<double>(s.flight.duration));
            ++seen;
        }
        // Kept from the previous tick so that starts and ends show up as changes of inFlight.
        flying = s.inFlight;
    }
    EXPECT_EQ(seen, c.flights.size());
}

// The draws share one generator, so adding, removing or reordering a draw in the scheduler changes
// the numbers after it. Seed 12345 reaches the upper limit with an end height of 0.8. Seed 7
// reaches the lower one: its first flight has its middle at (0.37711636 + 0.35) / 2 = 0.36355818,
// and the arc of -0.013558178 brings that down to 0.35.
INSTANTIATE_TEST_SUITE_P(
    Seeds, FixedSeedSchedule,
    testing::Values(
        ScheduleCase{"DefaultSeed",
                     0x51a7c0deu,
                     16.180241107940674,
                     {{5, 0, false, false, 14.911005f, 0.58000495f, 0.54688811f, 0.0f, 0.28358167f, 0.29762167f,
                       151.79221272468567},
                      {1, 0, true, false, 43.956072f, 0.62479910f, 0.63982654f, 0.0f, -0.15464498f, 0.33600909f,
                       205.0018572807312},
                      {5, 0, true, true, 21.357876f, 0.61280391f, 0.60505779f, 0.028586028f, -0.13101289f,
                       0.35810888f, 178.54182064533234},
                      {6, 1, true, false, 15.736026f, 0.70204924f, 0.71835076f, 0.033360317f, -0.11727267f,
                       0.0059599876f, 165.93875527381897}}},
        ScheduleCase{"Seed12345EndClampedHigh",
                     12345u,
                     17.769386768341064,
                     {{1, 0, true, true, 70.761494f, 0.79902757f, 0.8f, 0.0f, 0.0066336632f, 0.17560667f,
                       107.21468567848206},
                      {0, 0, false, true, 57.453981f, 0.68968391f, 0.59872282f, 0.0f, -0.28881189f, 0.65115863f,
                       155.24600386619568},
                      {2, 0, false, true, 66.688663f, 0.67806670f, 0.58787635f, 0.061617160f, 0.34990441f,
                       0.83415115f, 165.9239137172699}}},
        ScheduleCase{"Seed7ArcClampedLow",
                     7u,
                     10.004405975341797,
                     {{0, 0, false, false, 49.327722f, 0.37711636f, 0.35f, -0.013558178f, 0.27733821f, 0.14607042f,
                       154.21527564525604},
                      {4, 0, false, false, 18.474372f, 0.55286502f, 0.52762543f, 0.014939270f, 0.29117334f,
                       0.78056443f, 102.01231777667999},
                      {1, 0, false, true, 65.875857f, 0.44033463f, 0.46860757f, 0.0f, 0.23296449f, 0.12124324f,
                       233.45810115337372}}}),
    [](const testing::TestParamInfo<ScheduleCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- one crossing at a time

struct SpacingCase
{
    const char* name;
    unsigned debugCode;
};

void PrintTo(const SpacingCase& c, std::ostream* os)
{
    *os << c.name;
}

class CrossingSpacing : public testing::TestWithParam<SpacingCase>
{
};

TEST_P(CrossingSpacing, NeverOverlapsAndKeepsItsGaps)
{
    const SpacingCase& c = GetParam();
    for (std::uint32_t seed : {1u, 99u, 0xabcdef01u, 0x51a7c0deu})
    {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        CraftScheduler s;
        // Comes before reset, which keeps the code and plans the first crossing by it.
        s.setDebugCraft(c.debugCode);
        s.reset(seed);
        bool flying = false;
        double prevStart = -1.0;
        double prevEnd = -1.0;
        int crossings = 0;
        for (int i = 0; i < 200000; ++i)  // 10000 s at 20 ticks a second
        {
            s.tick(0.05);
            if (!flying && s.inFlight)
            {
                ++crossings;
                // The first crossing has no predecessor to measure from; prevEnd is still -1 then.
                if (prevEnd >= 0.0)
                {
                    if (c.debugCode == 0)
                    {
                        EXPECT_GE(s.start - prevEnd, 90.0 - 1e-9);
                        // The extra 0.05 is one tick, since a crossing can begin that much after
                        // its planned time. The lower bound needs no such allowance because a
                        // start is never early.
                        EXPECT_LE(s.start - prevEnd, 240.0 + 0.05);
                    }
                    else
                    {
                        EXPECT_GE(s.start - prevEnd, 1.0 - 1e-9);
                        // The rule that decides depends on the flight: one of 14 s is followed by
                        // a pause until 20 s after its start, one of 60 s by a pause of a single
                        // second.
                        EXPECT_GE(s.start - prevStart, 20.0 - 1e-9);
                    }
                }
                prevStart = s.start;
            }
            if (flying && !s.inFlight)
            {
                // Ends only once its whole duration has passed.
                EXPECT_GE(s.clock - prevStart, static_cast<double>(s.flight.duration));
                prevEnd = s.clock;
            }
            if (s.inFlight)
            {
                EXPECT_EQ(s.start, prevStart);  // a flight in progress is never replaced
            }
            flying = s.inFlight;
        }
        // Keeps the checks above from passing on an almost empty run. The longest flight is 75 s,
        // so with gaps of 240 s about 31 crossings fit into 10000 s, and with debug gaps of 1 s
        // about 131.
        EXPECT_GE(crossings, c.debugCode == 0 ? 20 : 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, CrossingSpacing,
                         testing::Values(SpacingCase{"Random", 0}, SpacingCase{"EveryKindInTurn", 1},
                                         SpacingCase{"PinnedCity", 2 + cityKind}),
                         [](const testing::TestParamInfo<SpacingCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- tick

TEST(CraftTick, IgnoresBadTimeAndTakesAtMostOneSecondPerTick)
{
    CraftScheduler s;
    s.reset(5u);
    // One NaN or infinity added to the clock would stay in it for good, and a negative step would
    // turn time back, so these leave the clock untouched.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()})
        s.tick(bad);
    EXPECT_EQ(s.clock, 0.0);
    // A long pause between ticks counts as one second, so a crossing does not jump ahead after a
    // stall.
    s.tick(5.0);
    EXPECT_EQ(s.clock, 1.0);
    s.tick(5.0);
    EXPECT_EQ(s.clock, 2.0);
    s.tick(0.25);
    EXPECT_EQ(s.clock, 2.25);
}

TEST(CraftTick, FirstCrossingStartsWhenTheClockReachesTheWait)
{
    CraftScheduler s;
    s.reset(0);
    const double wait = s.next;
    // Stops on the last tick before the wait is over. With the default seed the wait is 16.18, the
    // loop leaves the clock at 16.0, and the next tick, to 16.5, starts the flight.
    while (s.clock + 0.5 < wait)
    {
        s.tick(0.5);
        EXPECT_FALSE(s.inFlight);
    }
    s.tick(0.5);
    EXPECT_TRUE(s.inFlight);
    EXPECT_EQ(s.start, s.clock);
}

// ---------------------------------------------------------------- debug codes

TEST(SetDebugCraft, SchedulesSoonOrDrawsAFreshWait)
{
    CraftScheduler s;
    s.reset(77u);
    // Not zero, so that the test can tell a plan counted from the clock from one counted from the
    // beginning: 3 + 2 = 5.
    s.clock = 3.0;
    s.setDebugCraft(4);
    EXPECT_EQ(s.debugCode, 4);
    EXPECT_EQ(s.next, 5.0);

    const std::uint32_t before = s.random;
    // With seven kinds the codes are 0 for off, 1 for all in turn and 2 to 8 for one pinned kind,
    // so 9 is the first one out of range.
    s.setDebugCraft(9);  // out of range counts as off
    EXPECT_EQ(s.debugCode, 0);
    EXPECT_EQ(stepsBetween(before, s.random), 1);
    // Replays the draw on a copy of the earlier state to get the same number the scheduler used.
    std::uint32_t x = before;
    EXPECT_NEAR(s.next, 3.0 + 10.0 + 10.0 * drawUnit(x), 1e-6);

    s.setDebugCraft(0);
    EXPECT_EQ(s.debugCode, 0);
    EXPECT_GE(s.next, 13.0);
    EXPECT_LT(s.next, 23.0);
}

TEST(SetDebugCraft, LeavesARunningCrossingAloneAndActsFromTheNext)
{
    CraftScheduler s;
    s.reset(77u);
    while (!s.inFlight)
        s.tick(0.5);
    const CraftFlight running = s.flight;
    // While a craft is flying, a new code may change only debugCode. An early draw or a new plan
    // here would disturb the sequence that a fixed seed promises.
    const double next = s.next;
    const std::uint32_t random = s.random;
    s.setDebugCraft(2 + cityKind);
    EXPECT_EQ(s.debugCode, 2 + cityKind);
    EXPECT_EQ(s.next, next);
    EXPECT_EQ(s.random, random);
    EXPECT_EQ(s.flight.kind, running.kind);

    while (s.inFlight)
        s.tick(0.5);
    // Debug spacing: a second after the end, at least twenty after the start.
    EXPECT_EQ(s.next, std::max(s.clock + 1.0, s.start + 20.0));
    while (!s.inFlight)
        s.tick(0.5);
    EXPECT_EQ(s.flight.kind, cityKind);
}

TEST(PickCraft, EveryKindInTurnSkipsUnavailableKinds)
{
    CraftScheduler s;
    s.setDebugCraft(1);
    s.reset(3u);
    // Each step adds 4 modulo the seven kinds. As 4 and 7 share no factor, all seven come up
    // before the first one returns.
    const int order[] = {0, 4, 1, 5, 2, 6, 3, 0, 4};
    for (int k : order)
        EXPECT_EQ(s.pickCraft().kind, k);

    // The reset sets the turn back to the start and makes every kind available again, so the kinds
    // have to be switched off after it, not before.
    s.reset(3u);
    s.available[1] = false;  // barge
    s.available[3] = false;  // city
    // An unavailable kind is passed over without leaving a gap: after 4 comes 5, because 1 is
    // missing.
    const int skipping[] = {0, 4, 5, 2, 6, 0, 4};
    for (int k : skipping)
        EXPECT_EQ(s.pickCraft().kind, k);

    // With nothing left to step to, the search must still end, and it falls back to kind 0.
    s.available.fill(false);
    EXPECT_EQ(s.pickCraft().kind, 0);
}

TEST(PickCraft, PinnedKindFliesEvenWhenItCannotBeDrawn)
{
    for (int k = 0; k < craftKindCount; ++k)
    {
        CraftScheduler s;
        s.setDebugCraft(static_cast<unsigned>(2 + k));
        // A pinned kind ignores availability, unlike the turn order and the random choice.
        s.available.fill(false);
        EXPECT_EQ(s.pickCraft().kind, k);
    }
}

TEST(PickCraft, DebugCodeWrittenPastTheTableFallsBackToTheFirstKind)
{
    CraftScheduler s;
    // Written straight to the field, past the range check in setDebugCraft. The pick has to check
    // the code itself, or it would index craftKinds at 38.
    s.debugCode = 40;
    EXPECT_EQ(s.pickCraft().kind, 0);
}

TEST(PickCraft, OnlyAvailableKindIsChosenEvenRightAfterItself)
{
    CraftScheduler s;
    s.reset(11u);
    s.available.fill(false);
    s.available[4] = true;
    // The rule against repeating the last kind has to give way when no other kind is available.
    s.lastKind = 4;
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(s.pickCraft().kind, 4);
}

TEST(PickCraft, NothingAvailableStillDrawsAndGivesTheFirstKind)
{
    CraftScheduler s;
    s.reset(11u);
    s.available.fill(false);
    const std::uint32_t before = s.random;
    const CraftFlight f = s.pickCraft();
    EXPECT_EQ(f.kind, 0);
    const int draws = stepsBetween(before, s.random);
    // One draw for the kind and nine for the flight make ten; the eleventh is the size of the arc
    // when its coin asks for one. The kind draw is spent even though the result is fixed.
    EXPECT_TRUE(draws == 10 || draws == 11) << draws;
}

TEST(PickCraft, NeverRepeatsTheLastKindAndFollowsTheWeights)
{
    CraftScheduler s;
    s.reset(2024u);
    std::vector<int> counts(craftKindCount, 0);
    int last = -1;
    const int picks = 40000;
    for (int i = 0; i < picks; ++i)
    {
        // Clearing lastKind makes each pick independent. With the no-repeat rule active the shares
        // would drift away from the plain weights.
        s.lastKind = -1;
        const int k = s.pickCraft().kind;
        ASSERT_GE(k, 0);
        ASSERT_LT(k, craftKindCount);
        ++counts[static_cast<std::size_t>(k)];
    }
    float total = 0.0f;
    for (const CraftKind& row : craftKinds)
        total += row.weight;
    for (int k = 0; k < craftKindCount; ++k)
        EXPECT_NEAR(counts[static_cast<std::size_t>(k)] / static_cast<double>(picks),
                    craftKinds[static_cast<std::size_t>(k)].weight / total, 0.01)
            << craftKinds[static_cast<std::size_t>(k)].name;

    for (int i = 0; i < 2000; ++i)
    {
        // Set by hand because no flight is run here; in the schedule it holds the kind of the
        // flight that has just ended.
        s.lastKind = last;
        const int k = s.pickCraft().kind;
        EXPECT_NE(k, last);
        last = k;
    }
}

struct DrawCountCase
{
    const char* name;
    int kind;
    // Nine for an ordinary kind and eight for the city, whose distance is fixed. The optional arc
    // draw is added in the test from the flight itself.
    int fewest;  // without the arc's own draw
};

void PrintTo(const DrawCountCase& c, std::ostream* os)
{
    *os << c.name;
}

class PickCraftDraws : public testing::TestWithParam<DrawCountCase>
{
};

TEST_P(PickCraftDraws, ConsumesTheDrawsOfEachChoice)
{
    const DrawCountCase& c = GetParam();
    CraftScheduler s;
    s.setDebugCraft(static_cast<unsigned>(2 + c.kind));
    s.reset(0xfeedu);
    bool sawArc = false;
    bool sawFlat = false;
    for (int i = 0; i < 64; ++i)
    {
        const std::uint32_t before = s.random;
        const CraftFlight f = s.pickCraft();
        const int draws = stepsBetween(before, s.random);
        // A non-zero arc is the visible sign that its own draw was made, so the expected count is
        // worked out anew for each flight.
        EXPECT_EQ(draws, c.fewest + (f.arc != 0.0f ? 1 : 0));
        sawArc = sawArc || f.arc != 0.0f;
        sawFlat = sawFlat || f.arc == 0.0f;
    }
    // Both outcomes of the coin must turn up in the 64 picks, or one of the two counts would go
    // unchecked.
    EXPECT_TRUE(sawArc && sawFlat);
}

// A pinned kind takes no kind draw: variant, direction, (distance), duration,
// two heights, the arc's coin, yaw and phase.
INSTANTIATE_TEST_SUITE_P(Kinds, PickCraftDraws,
                         testing::Values(DrawCountCase{"Caravan", 0, 9}, DrawCountCase{"CityNoDistanceDraw", 3, 8},
                                         DrawCountCase{"Kv100", 6, 9}),
                         [](const testing::TestParamInfo<DrawCountCase>& info) { return std::string(info.param.name); });

TEST(PickCraft, PathsStayInTheirBand)
{
    CraftScheduler s;
    s.reset(31337u);
    bool sawVariant1 = false;
    for (int i = 0; i < 5000; ++i)
    {
        s.lastKind = -1;
        const CraftFlight f = s.pickCraft();
        const CraftKind& row = craftKinds[static_cast<std::size_t>(f.kind)];
        EXPECT_GE(f.startY, 0.35f);
        EXPECT_LE(f.startY, 0.8f);
        EXPECT_GE(f.endY, 0.35f);
        EXPECT_LE(f.endY, 0.8f);
        // The arc is added in full at the middle of the path, so limiting the two ends alone would
        // not keep a curved path inside 0.35 to 0.8.
        const float m = (f.startY + f.endY) * 0.5f;
        // The small allowance covers rounding, as an arc cut back to the limit is a difference
        // that is added to the middle again here.
        EXPECT_GE(m + f.arc, 0.35f - 1e-6f);
        EXPECT_LE(m + f.arc, 0.8f + 1e-6f);
        EXPECT_GE(f.yaw, -0.35f);
        EXPECT_LT(f.yaw, 0.35f);
        EXPECT_GE(f.phase, 0.0f);
        EXPECT_LT(f.phase, 1.0f);
        EXPECT_GE(f.variant, 0);
        EXPECT_LT(f.variant, row.variants);
        sawVariant1 = sawVariant1 || f.variant == 1;
        // Kinds with a mesh take three times as long: a near crossing lasts 42 to 57 s instead of
        // 14 to 19, and a far one 57 to 75 s instead of 19 to 25.
        const float factor = row.meshed ? 3.0f : 1.0f;
        if (f.far)
        {
            EXPECT_GE(f.duration, 19.0f * factor);
            EXPECT_LE(f.duration, 25.0f * factor);
        }
        else
        {
            EXPECT_GE(f.duration, 14.0f * factor);
            EXPECT_LE(f.duration, 19.0f * factor);
        }
        if (f.kind == cityKind)
        {
            EXPECT_TRUE(f.far);
        }
    }
    EXPECT_TRUE(sawVariant1);
}

// The pinned city takes no kind draw and no distance draw: variant, direction,
// then the duration's draw, three times the far crossing's time.
TEST(PickCraft, CityIsAlwaysFarAndFliesThreeTimesTheFarDuration)
{
    for (std::uint32_t seed : {1u, 0xfeedu, 0x51a7c0deu, 0xdeadbeefu})
    {
        CraftScheduler s;
        s.setDebugCraft(2 + cityKind);
        s.reset(seed);
        for (int i = 0; i < 16; ++i)
        {
            // Taken before the pick, so the copy passes through the same states as the scheduler.
            // The three draws below must keep the order in which pickCraft makes them.
            std::uint32_t replay = s.random;
            drawUnit(replay);  // variant
            const float direction = drawUnit(replay);
            const float u = drawUnit(replay);
            const CraftFlight f = s.pickCraft();
            EXPECT_EQ(f.kind, cityKind);
            EXPECT_TRUE(f.far);
            EXPECT_EQ(f.leftToRight, direction < 0.5f);
            // A draw of 0.5 gives 3 x (19 + 3) = 66 s. A distance draw slipped in before this one
            // would shift u and break the match.
            EXPECT_NEAR(f.duration, 3.0f * (19.0f + 6.0f * u), 1e-4f) << seed;
        }
    }
}

// ---------------------------------------------------------------- pose

struct PoseCase
{
    const char* name;
    bool leftToRight;
    // Passing the clock straight in lets a case look at any moment, even one after the end that a
    // ticking scheduler would leave by finishing the flight.
    double clock;  // the flight started at 0 and lasts 14 s
    float x;
    float y;
    float pitch;
    float roll;
    float alpha;
};

void PrintTo(const PoseCase& c, std::ostream* os)
{
    *os << c.name;
}

class CraftPoseAlongPath : public testing::TestWithParam<PoseCase>
{
};

// A near barge (width 0.24) from 0.5 up to 0.6 with an arc of 0.05.
TEST_P(CraftPoseAlongPath, FollowsTheFlight)
{
    const PoseCase& c = GetParam();
    CraftScheduler s;
    s.inFlight = true;
    s.start = 0.0;
    s.clock = c.clock;
    s.flight.kind = 1;
    s.flight.variant = 0;
    s.flight.leftToRight = c.leftToRight;
    s.flight.far = false;
    s.flight.duration = 14.0f;
    s.flight.startY = 0.5f;
    s.flight.endY = 0.6f;
    s.flight.arc = 0.05f;
    s.flight.yaw = 0.1f;
    // A quarter turn puts the sine of the small sway at its peak at time 0, which is why the start
    // cases expect y 0.506, not 0.5, and a roll of 0.05.
    s.flight.phase = 0.25f;

    const CraftPose p = craftPose(s);
    EXPECT_TRUE(p.active);
    EXPECT_EQ(p.kind, 1);
    EXPECT_EQ(p.leftToRight, c.leftToRight);
    EXPECT_EQ(p.yaw, 0.1f);
    EXPECT_EQ(p.clock, c.clock);
    EXPECT_FLOAT_EQ(p.size, 0.24f);
    EXPECT_FLOAT_EQ(p.haze, 0.12f);
    EXPECT_NEAR(p.x, c.x, 1e-5f);
    EXPECT_NEAR(p.y, c.y, 1e-5f);
    EXPECT_NEAR(p.pitch, c.pitch, 1e-5f);
    EXPECT_NEAR(p.roll, c.roll, 1e-5f);
    EXPECT_NEAR(p.alpha, c.alpha, 1e-5f);
}

// The path runs from -0.16 to 1.16, half the width of 0.24 plus 0.04 outside either edge. Pitch is
// half the angle of the path: in the middle the arc is level, leaving a rise of 0.1 over 1.32, so
// atan(0.0758) / 2 = 0.0378. Flying right to left flips its sign. PastTheEndHeld keeps x and pitch
// at the end values, while the sway in y and roll goes on.
INSTANTIATE_TEST_SUITE_P(
    Points, CraftPoseAlongPath,
    testing::Values(PoseCase{"StartOutsideLeft", true, 0.0, -0.16f, 0.506f, 0.1117383f, 0.05f, 0.0f},
                    PoseCase{"MiddleRising", true, 7.0, 0.5f, 0.6053127f, 0.0378066f, 0.0086824f, 1.0f},
                    PoseCase{"EndOutsideRight", true, 14.0, 1.16f, 0.6034084f, -0.0378066f, -0.0469846f, 0.0f},
                    PoseCase{"PastTheEndHeld", true, 20.0, 1.16f, 0.6053127f, -0.0378066f, 0.0086824f, 0.0f},
                    PoseCase{"StartOutsideRight", false, 0.0, 1.16f, 0.506f, -0.1117383f, 0.05f, 0.0f},
                    PoseCase{"MiddleMirrored", false, 7.0, 0.5f, 0.6053127f, -0.0378066f, 0.0086824f, 1.0f},
                    PoseCase{"EndOutsideLeft", false, 14.0, -0.16f, 0.6034084f, 0.0378066f, -0.0469846f, 0.0f}),
    [](const testing::TestParamInfo<PoseCase>& info) { return std::string(info.param.name); });

TEST(CraftPose, FarCityIsLargeAndHazy)
{
    CraftScheduler s;
    s.inFlight = true;
    s.start = 10.0;
    s.clock = 40.0;
    s.flight.kind = cityKind;
    s.flight.far = true;
    s.flight.leftToRight = true;
    s.flight.duration = 60.0f;
    s.flight.startY = 0.4f;
    s.flight.endY = 0.7f;
    s.flight.arc = -0.02f;
    s.flight.phase = 0.5f;
    const CraftPose p = craftPose(s);
    EXPECT_FLOAT_EQ(p.size, 0.30f);
    EXPECT_FLOAT_EQ(p.haze, 0.55f);
    EXPECT_NEAR(p.x, 0.5f, 1e-6f);
    // At half time the arc adds no slope, so only the rise of 0.3 counts. The path is 1 + 0.30 +
    // 0.08 = 1.38 wide, and atan(0.3 / 1.38) / 2 gives 0.107.
    EXPECT_NEAR(p.pitch, 0.1070303f, 1e-5f);

    s.flight.kind = 0;  // any other far craft
    EXPECT_FLOAT_EQ(craftPose(s).haze, 0.42f);
    EXPECT_FLOAT_EQ(craftPose(s).size, 0.22f);
}

TEST(CraftPose, IdleSchedulerGivesTheRestingPose)
{
    CraftScheduler s;
    s.reset(9u);
    s.clock = 4.5;
    s.flight.kind = 5;
    s.flight.startY = 0.42f;
    const CraftPose p = craftPose(s);
    // Without a flight the pose still passes on the clock and the stored flight's kind and
    // heights, but position, size, angles, haze and alpha take fixed resting values.
    EXPECT_FALSE(p.active);
    EXPECT_EQ(p.kind, 5);
    EXPECT_EQ(p.startY, 0.42f);
    EXPECT_EQ(p.clock, 4.5);
    EXPECT_EQ(p.x, 0.5f);
    EXPECT_EQ(p.y, 0.5f);
    EXPECT_EQ(p.size, 0.3f);
    EXPECT_EQ(p.pitch, 0.0f);
    EXPECT_EQ(p.roll, 0.0f);
    EXPECT_EQ(p.haze, 0.0f);
    EXPECT_EQ(p.alpha, 1.0f);

    // A default-constructed pose must be usable without a scheduler, so its starting values are
    // checked on their own.
    const CraftPose resting;
    EXPECT_FALSE(resting.active);
    EXPECT_EQ(resting.duration, 18.0f);
    EXPECT_EQ(resting.startY, 0.6f);
    EXPECT_EQ(resting.endY, 0.6f);
    EXPECT_TRUE(resting.leftToRight);
    EXPECT_EQ(resting.clock, 0.0);
}

TEST(CraftPose, ShortFlightFadesOverOneSecondAtEachEnd)
{
    CraftScheduler s;
    s.inFlight = true;
    s.flight.duration = 14.0f;
    // The start stays at its default of 0, so these clock values are also the elapsed times. Pairs
    // at equal distance from the two ends, such as 0.25 and 13.75, must give the same alpha.
    const double times[] = {0.0, 0.25, 1.0, 7.0, 13.0, 13.75, 14.0};
    const float alphas[] = {0.0f, 0.25f, 1.0f, 1.0f, 1.0f, 0.25f, 0.0f};
    for (std::size_t i = 0; i < 7; ++i)
    {
        s.clock = times[i];
        EXPECT_NEAR(craftPose(s).alpha, alphas[i], 1e-5f) << times[i];
    }
}

} // namespace
} // namespace quorvel::sky

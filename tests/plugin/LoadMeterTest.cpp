/*
 * Feeds LoadMeter blocks with invented processing times and checks the figures it publishes. Times
 * are given as percentages of a block's own duration and turned into seconds, so no clock is read
 * and the results are repeatable. Each accepted update() moves the means, raises the worst values,
 * may count an overrun, and adds to an interval peak that is pushed into a ring of history slots.
 * Stage figures come first and the total follows the last stage, so index 2 is the total of a
 * two-stage meter. A meter has to be prepared with a usable sample rate before it accepts blocks.
 */
#include "plugin/LoadMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using quorvel::LoadMeter;

namespace
{
// At this rate the 100 ms push interval is 4800 samples, which is why many tests feed blocks of
// 4800: each one makes exactly one push.
constexpr double rate = 48000.0;

// For example, 4800 samples last 0.1 s, so a load of 50 percent gives 0.05 s.
double secondsFor(int samples, double loadPercent)
{
    return samples / rate * loadPercent / 100.0;
}

// Feeds one block whose total and engine stage take the given share of its duration.
void feed(LoadMeter& m, int samples, double totalPercent, double enginePercent = 0.0)
{
    const double engine = secondsFor(samples, enginePercent);
    const double total = secondsFor(samples, totalPercent);
    // The second stage gets what the engine leaves: 50 percent total with 30 for the engine leaves
    // 20. The max keeps it from going negative when the engine share exceeds the total.
    const double stages[2] { engine, std::max(0.0, total - engine) };
    m.update(stages, total, samples);
}

// A meter prepared at 48 kHz with 512-sample blocks.
struct Prepared : LoadMeter
{
    Prepared() { prepare(rate, 512); }
};

// Counts slots forward around the ring; adding historySize keeps the remainder from going
// negative. A full turn reads as 0, so this only suits fewer than historySize pushes.
int pushesSeen(const LoadMeter& m, int startIndex)
{
    return (m.historyIndex.load() - startIndex + LoadMeter::historySize) % LoadMeter::historySize;
}
} // namespace

TEST(LoadMeter, StartsAtZeroWithTwoStages)
{
    const LoadMeter m;
    EXPECT_EQ(m.stageCount.load(), 2);
    EXPECT_EQ(m.sampleRate.load(), 0.0);
    EXPECT_EQ(m.blockSize.load(), 0);
    EXPECT_EQ(m.overruns.load(), 0);
    // The bound is inclusive because the arrays have one slot more than maxStages, for the total.
    for (int i = 0; i <= LoadMeter::maxStages; ++i)
    {
        EXPECT_EQ(m.mean[(size_t) i].load(), 0.0f);
        EXPECT_EQ(m.worst[(size_t) i].load(), 0.0f);
    }
    for (int j = 0; j < LoadMeter::historySize; ++j)
        EXPECT_EQ(m.historyOldestFirst(j), 0.0f);
}

// The history pushes once per 100 ms of audio whatever the block size, and the
// remainder it carries stays below one interval.
struct PushCase
{
    const char* name;
    int blockSize;
    int blocks;
    int expectedPushes;
    int expectedCarry;
};

class LoadMeterPush : public ::testing::TestWithParam<PushCase>
{
};

TEST_P(LoadMeterPush, PushesEvery100MsOfAudio)
{
    const auto c = GetParam();
    Prepared m;
    for (int b = 0; b < c.blocks; ++b)
        feed(m, c.blockSize, 30.0);
    EXPECT_EQ(pushesSeen(m, 0), c.expectedPushes);
    EXPECT_EQ(m.samplesSincePush.load(), c.expectedCarry);
}

// Ten blocks of 512 make 5120 samples: one push and 320 over. A block of 20000 still pushes only
// once, and the 15200 left over are cut to 4799, one short of an interval, so the next block
// pushes whatever its size.
INSTANTIATE_TEST_SUITE_P(
    BlockSizes, LoadMeterPush,
    ::testing::Values(
        PushCase { "NineBlocksOf512DoNotPush", 512, 9, 0, 9 * 512 },
        PushCase { "TheTenthBlockOf512PushesAndCarries320", 512, 10, 1, 320 },
        // 100 blocks of 512 are 51200 samples: ten full intervals and 3200 over.
        PushCase { "AHundredBlocksOf512PushTen", 512, 100, 10, 3200 },
        PushCase { "OneBlockOf20000PushesOnceAndCarries4799", 20000, 1, 1, 4799 },
        PushCase { "TwoBlocksOf20000PushTwice", 20000, 2, 2, 4799 },
        PushCase { "BlocksOfExactly4800PushEachTime", 4800, 3, 3, 0 },
        PushCase { "SingleSampleBlocksPushAtTheInterval", 1, 4800, 1, 0 }),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LoadMeter, ASecondOf512BlocksFillsTenHistorySlotsWithTheirPeaks)
{
    Prepared m;
    // 94 blocks of 512 cover 1.0027 s: ten pushes (the pushes land on blocks 10, 19, 29 ...).
    for (int b = 0; b < 94; ++b)
        feed(m, 512, b == 40 ? 80.0 : 20.0);
    EXPECT_EQ(pushesSeen(m, 0), 10);

    // Block 40, counted from zero, falls between the pushes on blocks 38 and 47, so only the fifth
    // of the ten slots may show 80.
    int peaks = 0;
    for (int j = LoadMeter::historySize - 10; j < LoadMeter::historySize; ++j)
    {
        const float v = m.historyOldestFirst(j);
        EXPECT_TRUE(std::abs(v - 20.0f) < 1e-3f || std::abs(v - 80.0f) < 1e-3f) << v;
        peaks += std::abs(v - 80.0f) < 1e-3f;
    }
    EXPECT_EQ(peaks, 1) << "a peak stays in the interval it happened in";
    // The slot just before the ten pushes was never written.
    EXPECT_EQ(m.historyOldestFirst(LoadMeter::historySize - 11), 0.0f);
}

TEST(LoadMeter, TheRingWrapsAfter120Pushes)
{
    Prepared m;
    // Each block fills one interval, so the pushed values are 0 to 124 and the ring keeps the last
    // 120 of them, 5 to 124.
    for (int p = 0; p < 125; ++p)
        feed(m, 4800, p);
    EXPECT_EQ(m.historyIndex.load(), 125 % LoadMeter::historySize);
    EXPECT_NEAR(m.historyOldestFirst(LoadMeter::historySize - 1), 124.0f, 1e-3f) << "newest last";
    EXPECT_NEAR(m.historyOldestFirst(0), 5.0f, 1e-3f) << "the oldest five were overwritten";
}

TEST(LoadMeter, MeansFollowTheLoadWithTheBlockDurationAsWeight)
{
    Prepared m;
    feed(m, 4800, 50.0, 30.0); // 0.1 s: the mean moves a tenth of the way
    EXPECT_NEAR(m.mean[2].load(), 5.0f, 1e-4f);
    EXPECT_NEAR(m.mean[0].load(), 3.0f, 1e-4f);
    EXPECT_NEAR(m.mean[1].load(), 2.0f, 1e-4f);

    // Many small blocks settle over about a second whatever their size.
    Prepared small;
    Prepared large;
    for (int b = 0; b < 375; ++b) // 4 s of 512-sample blocks
        feed(small, 512, 40.0);
    for (int b = 0; b < 40; ++b) // 4 s of 4800-sample blocks
        feed(large, 4800, 40.0);
    // The gap to 40 shrinks by the block's duration in seconds each time. After 375 small blocks
    // about 1.8 percent of it is left (39.3), after 40 large ones 0.9^40, about 1.5 percent
    // (39.4), so a tolerance of 1 covers both.
    EXPECT_NEAR(small.mean[2].load(), 40.0f, 1.0f);
    EXPECT_NEAR(large.mean[2].load(), 40.0f, 1.0f);

    // A block longer than a second replaces the mean outright.
    Prepared longBlock;
    // The block lasts 2 s; the weight has to stop at 1, as a weight of 2 would overshoot to 50.
    feed(longBlock, 96000, 25.0);
    EXPECT_NEAR(longBlock.mean[2].load(), 25.0f, 1e-3f);
}

TEST(LoadMeter, AnOverlongBlockCountsAnOverrunAndPushesItsPeak)
{
    Prepared m;
    feed(m, 4800, 150.0);
    EXPECT_EQ(m.overruns.load(), 1);
    // historyIndex names the newest slot, not the next free one.
    EXPECT_GE(m.history[(size_t) m.historyIndex.load()].load(), 150.0f - 1e-3f);
    EXPECT_NEAR(m.worst[2].load(), 150.0f, 1e-3f);

    feed(m, 4800, 100.0); // exactly its own duration is not an overrun
    EXPECT_EQ(m.overruns.load(), 1);
}

TEST(LoadMeter, AZeroTimeBlockIsZeroPercentAndStillAdvancesTheHistory)
{
    Prepared m;
    // Zero is a valid time, unlike the negative total that LoadMeterIgnores expects to be refused.
    const double stages[2] { 0.0, 0.0 };
    m.update(stages, 0.0, 4800);
    EXPECT_EQ(pushesSeen(m, 0), 1);
    EXPECT_EQ(m.history[1].load(), 0.0f);
    EXPECT_EQ(m.mean[2].load(), 0.0f);
}

// Inputs that must leave the meter exactly as it was.
struct IgnoredCase
{
    const char* name;
    double total;
    int samples;
    bool unprepared;
};

class LoadMeterIgnores : public ::testing::TestWithParam<IgnoredCase>
{
};

TEST_P(LoadMeterIgnores, ChangesNothing)
{
    const auto c = GetParam();
    LoadMeter m;
    if (!c.unprepared)
        m.prepare(rate, 512);
    // Both stage times are valid, so only the case's own total, sample count or missing prepare()
    // can cause the refusal.
    const double stages[2] { 0.001, 0.001 };
    m.update(stages, c.total, c.samples);
    // A refused block must not bring the next push closer either, even when its sample count is
    // valid.
    EXPECT_EQ(m.samplesSincePush.load(), 0);
    EXPECT_EQ(m.intervalPeak.load(), 0.0f);
    EXPECT_EQ(m.mean[0].load(), 0.0f);
    EXPECT_EQ(m.mean[2].load(), 0.0f);
    EXPECT_EQ(m.worst[2].load(), 0.0f);
    EXPECT_EQ(m.overruns.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, LoadMeterIgnores,
    ::testing::Values(IgnoredCase { "NaNTotal", std::numeric_limits<double>::quiet_NaN(), 512, false },
                      IgnoredCase { "InfiniteTotal", std::numeric_limits<double>::infinity(), 512, false },
                      IgnoredCase { "NegativeTotal", -0.001, 512, false },
                      IgnoredCase { "NoSamples", 0.001, 0, false },
                      IgnoredCase { "NegativeSamples", 0.001, -5, false },
                      IgnoredCase { "Unprepared", 0.001, 512, true }),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LoadMeter, ABadStageTimeCountsAsZeroForThatStageOnly)
{
    for (const double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), -0.5 })
    {
        Prepared m;
        const double stages[2] { bad, secondsFor(4800, 20.0) };
        m.update(stages, secondsFor(4800, 60.0), 4800);
        EXPECT_EQ(m.mean[0].load(), 0.0f) << bad;
        EXPECT_EQ(m.worst[0].load(), 0.0f) << bad;
        EXPECT_NEAR(m.worst[1].load(), 20.0f, 1e-3f) << bad;
        // The total is taken from its own argument, not summed from the stages, so a bad stage
        // leaves it at 60.
        EXPECT_NEAR(m.worst[2].load(), 60.0f, 1e-3f) << bad;
    }

    Prepared noStages;
    // Without stage times the stages count as zero, while the total is still measured.
    noStages.update(nullptr, secondsFor(4800, 60.0), 4800);
    EXPECT_EQ(noStages.worst[0].load(), 0.0f);
    EXPECT_NEAR(noStages.worst[2].load(), 60.0f, 1e-3f);
}

TEST(LoadMeter, PrepareKeepsTheRecordButClearsTheAccumulators)
{
    Prepared m;
    feed(m, 4800, 120.0, 70.0);
    // Leaves 1000 samples and a peak of 90 pending, so that prepare() has something to clear.
    feed(m, 1000, 90.0);
    const float mean = m.mean[2].load();
    const int index = m.historyIndex.load();

    m.prepare(96000.0, 256);
    EXPECT_EQ(m.sampleRate.load(), 96000.0);
    EXPECT_EQ(m.blockSize.load(), 256);
    EXPECT_EQ(m.samplesSincePush.load(), 0);
    EXPECT_EQ(m.intervalPeak.load(), 0.0f);
    // Compared exactly, because prepare() must not touch the mean at all.
    EXPECT_EQ(m.mean[2].load(), mean);
    EXPECT_NEAR(m.worst[2].load(), 120.0f, 1e-3f);
    EXPECT_EQ(m.overruns.load(), 1);
    EXPECT_EQ(m.historyIndex.load(), index);
    EXPECT_NEAR(m.history[(size_t) index].load(), 120.0f, 1e-3f);

    for (const double bad : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity() })
    {
        // An unusable rate is stored as 0, the same value a meter has before its first prepare().
        m.prepare(bad, 0);
        EXPECT_EQ(m.sampleRate.load(), 0.0) << bad;
        EXPECT_EQ(m.blockSize.load(), 0);
    }
}

TEST(LoadMeter, ResetClearsWorstOverrunsAndHistoryButKeepsTheMeans)
{
    Prepared m;
    // 30 blocks are 15360 samples: three pushes and 960 carried. The fourth block, at 130 percent,
    // supplies the overrun and the worst value to be cleared.
    for (int b = 0; b < 30; ++b)
        feed(m, 512, b == 3 ? 130.0 : 40.0, 25.0);
    const float mean0 = m.mean[0].load(), mean2 = m.mean[2].load();
    const int index = m.historyIndex.load();
    const int carried = m.samplesSincePush.load();
    ASSERT_GT(m.overruns.load(), 0);

    m.reset();
    EXPECT_EQ(m.overruns.load(), 0);
    for (int i = 0; i <= LoadMeter::maxStages; ++i)
        EXPECT_EQ(m.worst[(size_t) i].load(), 0.0f);
    for (int j = 0; j < LoadMeter::historySize; ++j)
        EXPECT_EQ(m.historyOldestFirst(j), 0.0f);
    EXPECT_EQ(m.mean[0].load(), mean0);
    EXPECT_EQ(m.mean[2].load(), mean2);
    // Index and carried samples stay, so the push rhythm runs on across a reset.
    EXPECT_EQ(m.historyIndex.load(), index);
    EXPECT_EQ(m.samplesSincePush.load(), carried);

    // New peaks arrive after the reset.
    for (int b = 0; b < 10; ++b)
        feed(m, 512, 55.0);
    // With 960 samples carried over, the eighth new block completes the interval (960 + 8 x 512 =
    // 5056). Its peak is 55 even if a 40 from before the reset still counts.
    EXPECT_NEAR(m.history[(size_t) m.historyIndex.load()].load(), 55.0f, 1e-3f);
}

TEST(LoadMeter, AHugeRateOrBlockDoesNotOverflowTheCount)
{
    LoadMeter m;
    // 100 ms at this rate is 1e11 samples, more than an int holds, so no push comes to lower the
    // count. Two blocks of the largest int would then wrap a plain int sum to a negative number.
    m.prepare(1.0e12, 512);
    m.update(nullptr, 1.0e-9, std::numeric_limits<int>::max());
    EXPECT_GE(m.samplesSincePush.load(), 0);
    m.update(nullptr, 1.0e-9, std::numeric_limits<int>::max());
    EXPECT_GE(m.samplesSincePush.load(), 0);
}

TEST(LoadMeter, TheTotalSitsAfterTheLastStageWhateverTheirCount)
{
    LoadMeter m(3);
    m.prepare(rate, 512);
    const double stages[3] { secondsFor(4800, 10.0), secondsFor(4800, 20.0), secondsFor(4800, 30.0) };
    m.update(stages, secondsFor(4800, 60.0), 4800);
    EXPECT_EQ(m.stageCount.load(), 3);
    EXPECT_NEAR(m.worst[0].load(), 10.0f, 1e-3f);
    EXPECT_NEAR(m.worst[1].load(), 20.0f, 1e-3f);
    EXPECT_NEAR(m.worst[2].load(), 30.0f, 1e-3f);
    EXPECT_NEAR(m.worst[3].load(), 60.0f, 1e-3f);
    // Slots past the total stay unused at zero.
    EXPECT_EQ(m.worst[4].load(), 0.0f);

    // Eight stages fill every slot, the total in the ninth.
    LoadMeter full(LoadMeter::maxStages);
    full.prepare(rate, 512);
    double eight[LoadMeter::maxStages];
    // Eight stages of 5 percent add up to the 40 percent passed as the total.
    for (auto& s : eight)
        s = secondsFor(4800, 5.0);
    full.update(eight, secondsFor(4800, 40.0), 4800);
    EXPECT_NEAR(full.worst[(size_t) LoadMeter::maxStages - 1].load(), 5.0f, 1e-3f);
    EXPECT_NEAR(full.worst[(size_t) LoadMeter::maxStages].load(), 40.0f, 1e-3f);
}

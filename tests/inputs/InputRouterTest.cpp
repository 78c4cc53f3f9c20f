// The router on synthetic device buffers: which inputs reach which processor
// channel, the cross-fade on a change, and the meters.
#include "appkit/InputRouter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using marlobendix::appkit::InputChoice;
using marlobendix::appkit::InputRouter;
using marlobendix::appkit::routingWord;

namespace
{
constexpr std::uint64_t allInputs = ~std::uint64_t(0);

std::uint64_t maskOf(std::initializer_list<int> inputs)
{
    std::uint64_t m = 0;
    for (int k : inputs)
        m |= std::uint64_t(1) << k;
    return m;
}

// Device buffers as a callback delivers them: one channel per active input,
// in the order of the device's input numbers.
struct Device
{
    std::vector<std::vector<float>> channels;
    std::vector<const float*> pointers;

    Device(int count, int samples, float (*sample)(int channel, int i))
    {
        channels.assign((size_t) count, std::vector<float>((size_t) samples));
        for (int c = 0; c < count; ++c)
            for (int i = 0; i < samples; ++i)
                channels[(size_t) c][(size_t) i] = sample(c, i);
        for (auto& c : channels)
            pointers.push_back(c.data());
    }
};

struct Processor
{
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;

    Processor(int count, int samples)
    {
        channels.assign((size_t) count, std::vector<float>((size_t) samples, 99.0f)); // stale data to be cleared
        for (auto& c : channels)
            pointers.push_back(c.data());
    }
};

// Each delivered channel c carries its own level, (c + 1) / 10, with a sign that alternates per sample.
float levelOfChannel(int c, int i) { return (i % 2 == 0 ? 1.0f : -1.0f) * 0.1f * (float) (c + 1); }
} // namespace

struct RouteCase
{
    friend void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::uint64_t active;
    InputChoice choice;
    int processorChannels;
    // Expected level of each processor channel as weights of the delivered channels.
    std::vector<std::vector<float>> weights;
};

class InputRouterRoutes : public ::testing::TestWithParam<RouteCase>
{
};

TEST_P(InputRouterRoutes, FeedsTheChosenInputs)
{
    const auto& c = GetParam();
    constexpr int n = 64;
    int delivered = 0;
    for (int k = 0; k < 64; ++k)
        delivered += (int) ((c.active >> k) & 1u);
    delivered = std::min(delivered, 8); // the device delivers at most 8 channels here

    InputRouter router;
    router.choiceWord.store(routingWord(c.choice));
    router.configure(48000.0, c.active);

    Device device(delivered, n, levelOfChannel);
    Processor processor(c.processorChannels, n);
    router.process(device.pointers.data(), delivered, processor.pointers.data(), c.processorChannels, n);

    ASSERT_EQ(c.weights.size(), (size_t) c.processorChannels);
    for (int ch = 0; ch < c.processorChannels; ++ch)
        for (int i = 0; i < n; ++i)
        {
            float expected = 0.0f;
            for (size_t d = 0; d < c.weights[(size_t) ch].size(); ++d)
                expected += c.weights[(size_t) ch][d] * levelOfChannel((int) d, i);
            ASSERT_NEAR(processor.channels[(size_t) ch][(size_t) i], expected, 1e-6f)
                << "processor channel " << ch << ", sample " << i;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, InputRouterRoutes,
    ::testing::Values(
        RouteCase { "SingleInput3OnBothSides", maskOf({ 0, 1, 2, 3 }), InputChoice::makeSingle(2), 2,
                    { { 0, 0, 1 }, { 0, 0, 1 } } },
        RouteCase { "SumOfInputs1And2", maskOf({ 0, 1 }), InputChoice::makeSum(0, 1), 2,
                    { { 0.5f, 0.5f }, { 0.5f, 0.5f } } },
        RouteCase { "SumOfAnInputWithItselfIsFullGain", maskOf({ 0, 1 }), InputChoice::makeSum(1, 1), 2,
                    { { 0, 1 }, { 0, 1 } } },
        RouteCase { "PairWithFourProcessorChannels", maskOf({ 0, 1 }), InputChoice::makePair(0, 1), 4,
                    { { 1, 0 }, { 0, 1 }, { 0, 0 }, { 0, 0 } } },
        RouteCase { "SingleFillsEveryFurtherChannel", maskOf({ 0, 1 }), InputChoice::makeSingle(1), 4,
                    { { 0, 1 }, { 0, 1 }, { 0, 1 }, { 0, 1 } } },
        RouteCase { "MonoProcessorTakesTheLeftSide", maskOf({ 0, 1 }), InputChoice::makePair(1, 0), 1,
                    { { 0, 1 } } },
        // Active inputs 0, 2 and 5 arrive as three channels: input 5 is the third.
        RouteCase { "SparseActiveInputsAreReadByPosition", maskOf({ 0, 2, 5 }), InputChoice::makePair(5, 2), 2,
                    { { 0, 0, 1 }, { 0, 1, 0 } } },
        RouteCase { "AnInactiveInputIsSilence", maskOf({ 0, 2, 5 }), InputChoice::makeSingle(1), 2,
                    { {}, {} } },
        // All 64 inputs marked active but the callback delivers 8: nothing past them is read.
        RouteCase { "AnInputPastTheDeliveredChannelsIsSilence", allInputs, InputChoice::makeSingle(40), 2,
                    { {}, {} } }),
    [](const auto& info) { return info.param.name; });

TEST(InputRouter, ChangeCrossFadesLinearlyOver20ms)
{
    InputRouter router;
    router.configure(48000.0, maskOf({ 0, 1 }));

    // Input 1 holds 1.0, input 2 holds 0.25: the output shows both gains at once.
    constexpr int n = 1000;
    std::vector<float> one((size_t) n, 1.0f), quarter((size_t) n, 0.25f), left((size_t) n), right((size_t) n);
    const float* in[] = { one.data(), quarter.data() };
    float* out[] = { left.data(), right.data() };

    router.process(in, 2, out, 2, 10);
    EXPECT_FLOAT_EQ(left[9], 1.0f);

    router.choiceWord.store(routingWord(InputChoice::makeSingle(1)));
    router.process(in, 2, out, 2, 600);
    EXPECT_EQ(router.samplesLeftInRamp(), 962 - 600);
    for (int i = 0; i < 600; ++i)
    {
        const float g = (float) (i + 1) / 960.0f;
        ASSERT_NEAR(left[(size_t) i], (1.0f - g) * 1.0f + g * 0.25f, 1e-4f) << "sample " << i;
        ASSERT_EQ(left[(size_t) i], right[(size_t) i]);
    }

    router.process(in, 2, out, 2, 360); // 960 samples into the fade
    EXPECT_NEAR(router.gainOf(0, 1), 1.0f, 1e-4f);
    EXPECT_NEAR(router.gainOf(0, 0), 0.0f, 1e-4f);
    EXPECT_NEAR(left[359], 0.25f, 1e-4f);

    router.process(in, 2, out, 2, 2); // 962: the targets are copied exactly
    EXPECT_EQ(router.samplesLeftInRamp(), 0);
    EXPECT_EQ(router.gainOf(0, 1), 1.0f);
    EXPECT_EQ(router.gainOf(0, 0), 0.0f);
    EXPECT_EQ(router.gainOf(2, 1), 1.0f);
}

TEST(InputRouter, FadeLengthFollowsTheRateAndStartingDevicesJump)
{
    InputRouter router;
    router.configure(44100.0, allInputs);
    router.choiceWord.store(routingWord(InputChoice::makePair(2, 3)));
    float l = 0, r = 0;
    float* out[] = { &l, &r };
    std::vector<float> silent(8, 0.0f);
    const float* in[] = { silent.data(), silent.data(), silent.data(), silent.data() };
    router.process(in, 4, out, 2, 1);
    EXPECT_EQ(router.samplesLeftInRamp(), 884 - 1);

    // A device start plays the wanted choice at once, without a fade.
    router.configure(44100.0, allInputs);
    EXPECT_EQ(router.samplesLeftInRamp(), 0);
    EXPECT_EQ(router.gainOf(0, 2), 1.0f);
    EXPECT_EQ(router.gainOf(1, 3), 1.0f);
    EXPECT_EQ(router.gainOf(2, 2), 0.0f);
}

TEST(InputRouter, PeaksRiseUntilTakenAndSkipInactiveInputs)
{
    InputRouter router;
    router.configure(48000.0, maskOf({ 0, 3 }));

    std::vector<float> a { 0.1f, -0.7f, 0.2f }, b { 0.05f, 0.3f, -0.01f };
    const float* in[] = { a.data(), b.data() };
    std::vector<float> l(3), r(3);
    float* out[] = { l.data(), r.data() };

    router.process(in, 2, out, 2, 3);
    EXPECT_FLOAT_EQ(router.peak[0].load(), 0.7f);
    EXPECT_FLOAT_EQ(router.peak[3].load(), 0.3f);
    EXPECT_EQ(router.peak[1].load(), 0.0f);

    // A quieter block does not lower a peak nobody has taken.
    std::vector<float> quiet { 0.01f, 0.01f, 0.01f };
    const float* in2[] = { quiet.data(), quiet.data() };
    router.process(in2, 2, out, 2, 3);
    EXPECT_FLOAT_EQ(router.takePeak(0), 0.7f);
    EXPECT_EQ(router.takePeak(0), 0.0f);
    EXPECT_EQ(router.takePeak(64), 0.0f);

    // An empty block changes nothing, not even a pending choice.
    router.choiceWord.store(routingWord(InputChoice::makeSingle(3)));
    router.process(in, 2, out, 2, 0);
    EXPECT_EQ(router.gainOf(0, 0), 1.0f);
    EXPECT_EQ(router.samplesLeftInRamp(), 0);
    EXPECT_FLOAT_EQ(router.peak[3].load(), 0.3f);
}

TEST(InputRouter, RoutingWordClampsInputs)
{
    EXPECT_EQ(routingWord(InputChoice::makePair(1, 2)), 2 * 65536 + 1 * 256 + 2);
    EXPECT_EQ(routingWord(InputChoice::makeSum(70, -3)), 1 * 65536 + 63 * 256 + 0);
    const auto back = marlobendix::appkit::choiceOfWord(routingWord(InputChoice::makePair(63, 7)));
    EXPECT_EQ(back, InputChoice::makePair(63, 7));
}

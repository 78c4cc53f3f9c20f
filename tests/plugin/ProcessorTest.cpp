#include <gtest/gtest.h>

#include "plugin/QuorvelProcessor.h"

#include <cmath>
#include <limits>

using namespace quorvel;

namespace
{
void setReal(QuorvelProcessor& p, const char* id, float value)
{
    auto* param = p.tree.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

void fillSine(juce::AudioBuffer<float>& b, float freq, double sr)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample(ch, i, 0.5f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * freq * i / sr + ch));
}

TEST(Processor, BlocksBeforePrepareAreSilence)
{
    QuorvelProcessor p;
    juce::AudioBuffer<float> b(2, 256);
    fillSine(b, 440.0f, 48000.0);
    juce::MidiBuffer midi;
    p.processBlock(b, midi);
    EXPECT_EQ(b.getMagnitude(0, 256), 0.0f);
    EXPECT_EQ(p.meters.inputRms.load(), 0.0f);
}

TEST(Processor, OutputIsIndependentOfTheHostBlockSize)
{
    // Blocks larger than the prepared size are run in sub-blocks; the result
    // must not depend on how the host slices the audio.
    const double sr = 48000.0;
    juce::AudioBuffer<float> source(2, 4800);
    fillSine(source, 220.0f, sr);

    auto render = [&](int prepared, int hostBlock) {
        QuorvelProcessor p;
        setReal(p, "mix", 60.0f);
        setReal(p, "output", -3.0f);
        p.prepareToPlay(sr, prepared);
        juce::AudioBuffer<float> out(source);
        juce::MidiBuffer midi;
        for (int start = 0; start < out.getNumSamples(); start += hostBlock)
        {
            const int len = std::min(hostBlock, out.getNumSamples() - start);
            juce::AudioBuffer<float> view(out.getArrayOfWritePointers(), 2, start, len);
            p.processBlock(view, midi);
        }
        return out;
    };

    const auto reference = render(4800, 4800);
    for (auto [prepared, hostBlock] : { std::pair { 256, 1024 }, std::pair { 512, 600 }, std::pair { 1, 77 } })
    {
        const auto out = render(prepared, hostBlock);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_NEAR(out.getSample(ch, i), reference.getSample(ch, i), 1e-6f)
                    << "prepared " << prepared << " host block " << hostBlock << " at " << i;
    }
}

TEST(Processor, MonoInputFeedsBothSidesAndMonoOutputIsRefused)
{
    QuorvelProcessor p;
    juce::AudioProcessor::BusesLayout monoIn;
    monoIn.inputBuses.add(juce::AudioChannelSet::mono());
    monoIn.outputBuses.add(juce::AudioChannelSet::stereo());
    ASSERT_TRUE(p.setBusesLayout(monoIn));

    juce::AudioProcessor::BusesLayout monoOut;
    monoOut.inputBuses.add(juce::AudioChannelSet::mono());
    monoOut.outputBuses.add(juce::AudioChannelSet::mono());
    EXPECT_FALSE(p.checkBusesLayoutSupported(monoOut));

    juce::AudioProcessor::BusesLayout noInput;
    noInput.inputBuses.add(juce::AudioChannelSet::disabled());
    noInput.outputBuses.add(juce::AudioChannelSet::stereo());
    EXPECT_FALSE(p.checkBusesLayoutSupported(noInput));

    setReal(p, "mix", 0.0f);
    p.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> b(2, 256);
    b.clear();
    for (int i = 0; i < 256; ++i)
        b.setSample(0, i, 0.25f);
    juce::MidiBuffer midi;
    p.processBlock(b, midi);
    for (int i = 0; i < 256; ++i)
        ASSERT_FLOAT_EQ(b.getSample(1, i), b.getSample(0, i));
    EXPECT_NEAR(b.getSample(1, 255), 0.25f, 1e-6f);
}

TEST(Processor, ChannelsBeyondTwoAreCleared)
{
    QuorvelProcessor p;
    p.prepareToPlay(48000.0, 128);
    juce::AudioBuffer<float> b(6, 128);
    fillSine(b, 330.0f, 48000.0);
    juce::MidiBuffer midi;
    p.processBlock(b, midi);
    for (int ch = 2; ch < 6; ++ch)
        EXPECT_EQ(b.getMagnitude(ch, 0, 128), 0.0f) << ch;
}

TEST(Processor, BypassPassesTheInputBitForBit)
{
    QuorvelProcessor p;
    setReal(p, "mix", 100.0f);
    p.bypass->setValueNotifyingHost(1.0f);
    p.prepareToPlay(44100.0, 64);
    juce::AudioBuffer<float> b(2, 64);
    fillSine(b, 1000.0f, 44100.0);
    b.setSample(0, 10, std::numeric_limits<float>::quiet_NaN());
    const juce::AudioBuffer<float> input(b);
    juce::MidiBuffer midi;
    p.processBlock(b, midi);
    EXPECT_EQ(std::memcmp(b.getReadPointer(0), input.getReadPointer(0), 64 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(b.getReadPointer(1), input.getReadPointer(1), 64 * sizeof(float)), 0);
    EXPECT_TRUE(p.effectiveSnapshot().bypass);
}

TEST(Processor, TailFollowsTheDecay)
{
    QuorvelProcessor p;
    for (auto [decay, tail] : { std::pair { 10.0f, 25.5 }, std::pair { 0.25f, 1.125 }, std::pair { 4.0f, 10.5 } })
    {
        setReal(p, "decay", decay);
        EXPECT_NEAR(p.getTailLengthSeconds(), tail, 1e-4) << decay;
    }
}

TEST(Processor, NamesAndWrapper)
{
    QuorvelProcessor p;
    EXPECT_EQ(p.getName(), "Quorvel");
    EXPECT_EQ(p.getLatencySamples(), 0);
    EXPECT_EQ(p.getNumPrograms(), 1);
    // Tests run the processor outside any wrapper, which is how the CLAP layer runs it too.
    EXPECT_EQ(p.formatName(), "CLAP");
    EXPECT_FALSE(p.supportsDoublePrecisionProcessing());
    EXPECT_TRUE(p.hasEditor());
    std::unique_ptr<juce::AudioProcessor> made(createPluginFilter());
    EXPECT_NE(dynamic_cast<QuorvelProcessor*>(made.get()), nullptr);
}
} // namespace

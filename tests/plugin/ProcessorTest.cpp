/*
 * Drives a QuorvelProcessor the way a host does: set parameters, call prepareToPlay, then hand
 * buffers to processBlock, which works in place. The checks read the rewritten buffer together
 * with the processor's public meters, load meter, tail length and bus layout. Most tests build a
 * fresh processor, because sound, meters and parameters persist in an instance between calls. The
 * order of calls is itself under test: blocks before any prepare, after a prepare with an invalid
 * rate, and after a reset. Two parameterised suites cover the splitting of long host blocks and
 * the name reported for each wrapper type.
 */
#include <gtest/gtest.h>

#include "plugin/QuorvelProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>

using namespace quorvel;

namespace
{
// Takes the value in the parameter's own units, such as -3 for "output", and converts it, because
// setValueNotifyingHost expects the normalised 0 to 1 range. The id must name an existing
// parameter, since the pointer is used without a check.
void setReal(QuorvelProcessor& p, const char* id, float value)
{
    auto* param = p.tree.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

// Writes a sine of amplitude 0.5 into every channel, each shifted by its index in radians, so left
// and right differ and a swapped or copied channel would show. The phase starts again at sample 0
// on every call, so consecutive filled blocks do not join smoothly.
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
    // The two-argument getMagnitude takes a start and a length and covers all channels; the
    // three-argument form used elsewhere takes a channel first.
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

    // Builds a new processor for each run, so no ringing sound or smoothing state from one slicing
    // reaches the next. The source is copied because processing overwrites the buffer.
    auto render = [&](int prepared, int hostBlock) {
        QuorvelProcessor p;
        setReal(p, "mix", 60.0f);
        setReal(p, "output", -3.0f);
        p.prepareToPlay(sr, prepared);
        juce::AudioBuffer<float> out(source);
        juce::MidiBuffer midi;
        for (int start = 0; start < out.getNumSamples(); start += hostBlock)
        {
            // The last host block may be short: 4800 samples in blocks of 1024 make four full
            // blocks and one of 704.
            const int len = std::min(hostBlock, out.getNumSamples() - start);
            // The view refers to the samples of `out` from `start` on and owns none, so processing
            // it writes straight into `out`.
            juce::AudioBuffer<float> view(out.getArrayOfWritePointers(), 2, start, len);
            p.processBlock(view, midi);
        }
        return out;
    };

    // The reference takes the whole signal as one block of exactly the prepared size, so it needs
    // no split.
    const auto reference = render(4800, 4800);
    // The pairs cover an even split (1024 is four times 256), an uneven one (600 is 512 plus 88)
    // and a prepared size of one sample with host blocks of 77, which also leave a last host block
    // of 26.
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
    // setBusesLayout applies the layout to the processor, while checkBusesLayoutSupported below
    // merely asks, so the mono input stays in force for the audio part of the test.
    ASSERT_TRUE(p.setBusesLayout(monoIn));

    juce::AudioProcessor::BusesLayout monoOut;
    monoOut.inputBuses.add(juce::AudioChannelSet::mono());
    monoOut.outputBuses.add(juce::AudioChannelSet::mono());
    EXPECT_FALSE(p.checkBusesLayoutSupported(monoOut));

    juce::AudioProcessor::BusesLayout noInput;
    noInput.inputBuses.add(juce::AudioChannelSet::disabled());
    noInput.outputBuses.add(juce::AudioChannelSet::stereo());
    EXPECT_FALSE(p.checkBusesLayoutSupported(noInput));

    // With the mix at 0 the output is the dry signal, so the right channel can be compared
    // directly with the left input.
    setReal(p, "mix", 0.0f);
    p.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> b(2, 256);
    // The right channel starts at zero and just the left is filled, so a right output of 0.25 can
    // only have come from the mono input.
    b.clear();
    for (int i = 0; i < 256; ++i)
        b.setSample(0, i, 0.25f);
    juce::MidiBuffer midi;
    p.processBlock(b, midi);
    for (int i = 0; i < 256; ++i)
        ASSERT_FLOAT_EQ(b.getSample(1, i), b.getSample(0, i));
    // Two silent channels would also pass the equality loop; this pins the level to the input's
    // 0.25.
    EXPECT_NEAR(b.getSample(1, 255), 0.25f, 1e-6f);
}

TEST(Processor, ChannelsBeyondTwoAreCleared)
{
    QuorvelProcessor p;
    p.prepareToPlay(48000.0, 128);
    // Six channels go to a processor with its default stereo buses. The sine fills all six, so
    // zeros in channels 2 to 5 mean that they were actively cleared.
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
    // A fully wet mix makes any processing that slips past the bypass visible in the output.
    setReal(p, "mix", 100.0f);
    p.bypass->setValueNotifyingHost(1.0f);
    p.prepareToPlay(44100.0, 64);
    juce::AudioBuffer<float> b(2, 64);
    fillSine(b, 1000.0f, 44100.0);
    // A NaN in the input shows that bypass does not filter or repair samples. It is also why the
    // comparison uses memcmp: a NaN is unequal to itself under ==, even when the bits match.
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
    // The expected tail is 2.5 times the decay plus 0.5 seconds: 10 gives 25.5, 0.25 gives 1.125
    // and 4 gives 10.5.
    for (auto [decay, tail] : { std::pair { 10.0f, 25.5 }, std::pair { 0.25f, 1.125 }, std::pair { 4.0f, 10.5 } })
    {
        setReal(p, "decay", decay);
        EXPECT_NEAR(p.getTailLengthSeconds(), tail, 1e-4) << decay;
    }
    // A broken host value: the framework lets a NaN through to the raw value.
    p.tree.getParameter("decay")->setValueNotifyingHost(std::numeric_limits<float>::quiet_NaN());
    // The NaN reads as a decay of 10, giving 25.5. The loop left the decay at 4, so a processor
    // that merely kept the previous value would report 10.5 here.
    EXPECT_NEAR(p.getTailLengthSeconds(), 25.5, 1e-4);
}

// What a host reads whenever it asks for the tail.
TEST(Processor, TheTailIsInfiniteWhileAPadIsHeld)
{
    QuorvelProcessor p;
    p.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> b(2, 512);
    juce::MidiBuffer midi;

    fillSine(b, 440.0f, 48000.0);
    p.processBlock(b, midi);
    // No decay was set, so this also fixes the default: 10.5 is what the rule gives for a decay of
    // 4.
    EXPECT_NEAR(p.getTailLengthSeconds(), 10.5, 1e-3);

    setReal(p, "freeze", 1.0f);
    // Checked before another block runs, so the answer must follow the parameter and not wait for
    // the engine to freeze.
    EXPECT_TRUE(std::isinf(p.getTailLengthSeconds())) << "asked for: the next block freezes";
    p.processBlock(b, midi);
    EXPECT_TRUE(std::isinf(p.getTailLengthSeconds()));

    setReal(p, "decay", 7.0f); // still held: the tail stays infinite
    p.processBlock(b, midi);
    EXPECT_TRUE(std::isinf(p.getTailLengthSeconds()));

    setReal(p, "freeze", 0.0f);
    p.processBlock(b, midi);
    // The decay changed while the pad was held now counts: 7 times 2.5 plus 0.5 is 18 seconds.
    EXPECT_NEAR(p.getTailLengthSeconds(), 7.0 * 2.5 + 0.5, 1e-3) << "the let-go pad fades within the decay rule";
}

TEST(Processor, AResetClearsTheSoundAndKeepsTheParameters)
{
    QuorvelProcessor p;
    setReal(p, "decay", 10.0f);
    setReal(p, "mix", 100.0f);
    setReal(p, "amount", 1.0f);
    p.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> b(2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 90; ++block)
    {
        // Sixty blocks of 512 build up about 0.64 s of sound before the freeze, so the reset has
        // both a ringing tail and a held pad to clear.
        if (block == 60)
            setReal(p, "freeze", 1.0f);
        fillSine(b, 300.0f + block, 48000.0);
        p.processBlock(b, midi);
    }
    // With silent input, whatever the next block puts out comes from sound stored in the
    // processor. Without this check the silence after the reset would prove nothing.
    b.clear();
    p.processBlock(b, midi);
    ASSERT_GT(b.getMagnitude(0, 512), 0.01f) << "rings before the reset";

    p.reset();
    // The meters are read before another block runs, so reset itself must clear them.
    EXPECT_EQ(p.meters.wetRms.load(), 0.0f);
    EXPECT_FALSE(p.meters.frozen.load());
    for (int block = 0; block < 4; ++block)
    {
        // The buffer is cleared before every block to keep the input silent; any output would then
        // be left over from before the reset.
        b.clear();
        p.processBlock(b, midi);
        EXPECT_EQ(b.getMagnitude(0, 512), 0.0f) << "block " << block;
        EXPECT_EQ(b.getMagnitude(1, 0, 512), 0.0f) << "block " << block;
    }
    EXPECT_NEAR(p.tree.getParameter("decay")->convertFrom0to1(p.tree.getParameter("decay")->getValue()), 10.0f, 1e-4f);
    // A normalised value of 0.5 or more reads as on. The freeze request therefore survives the
    // reset although meters.frozen is already false, and the tail below follows the request.
    EXPECT_GE(p.tree.getParameter("freeze")->getValue(), 0.5f);
    EXPECT_TRUE(std::isinf(p.getTailLengthSeconds())) << "the pad is asked for again";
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
    // createPluginFilter returns a raw pointer that the caller owns; the unique_ptr deletes it.
    std::unique_ptr<juce::AudioProcessor> made(createPluginFilter());
    EXPECT_NE(dynamic_cast<QuorvelProcessor*>(made.get()), nullptr);
}
} // namespace

namespace
{
// A host block longer than the prepared size runs in sub-blocks of that size;
// the meters keep the levels of the last one. Only the block's last stretch is
// loud, as long as the last sub-block, so its input level is the full 0.5 when
// the split is right and smaller when the engine saw a longer last run.
struct SubBlockCase
{
    // Becomes the suffix of the test name, so it must be unique in the suite and made of letters,
    // digits and underscores.
    const char* name;
    int prepared;
    int hostBlock;
    // Must lie between 1 and hostBlock, because the test starts its loud stretch at hostBlock
    // minus this value: 600 minus 88 is 512.
    int lastSubBlock;
};

// GoogleTest prints a parameter through this operator when a test fails; without it the message
// would show raw bytes.
std::ostream& operator<<(std::ostream& os, const SubBlockCase& c) { return os << c.name; }

class ProcessorSubBlocks : public testing::TestWithParam<SubBlockCase>
{
};

TEST_P(ProcessorSubBlocks, TheMetersHoldTheLastSubBlock)
{
    const auto& c = GetParam();
    QuorvelProcessor p;
    p.prepareToPlay(48000.0, c.prepared);
    juce::AudioBuffer<float> b(2, c.hostBlock);
    b.clear();
    for (int ch = 0; ch < 2; ++ch)
        for (int i = c.hostBlock - c.lastSubBlock; i < c.hostBlock; ++i)
            b.setSample(ch, i, 0.5f);
    juce::MidiBuffer midi;
    p.processBlock(b, midi);
    // A constant 0.5 has an RMS of 0.5. In the 600-sample case, an engine that saw the block as
    // one run would report 0.5 times the root of 88/600, about 0.19.
    EXPECT_NEAR(p.meters.inputRms.load(), 0.5f, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(
    HostBlocks, ProcessorSubBlocks,
    testing::Values(SubBlockCase { "FourOf256", 256, 1024, 256 }, SubBlockCase { "512Then88", 512, 600, 88 },
                    SubBlockCase { "ExactlyThePreparedSize", 512, 512, 512 },
                    SubBlockCase { "ShorterThanPrepared", 512, 100, 100 },
                    SubBlockCase { "PreparedWithNoSizeRunsSingleSamples", 0, 64, 1 }),
    [](const auto& info) { return std::string(info.param.name); });

struct FormatCase
{
    const char* name;
    juce::AudioProcessor::WrapperType type;
    const char* text;
};

std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.name; }

class ProcessorFormatName : public testing::TestWithParam<FormatCase>
{
};

TEST_P(ProcessorFormatName, NamesTheWrapperThatRunsIt)
{
    const auto& c = GetParam();
    // The wrappers announce their type just before they create the processor.
    juce::AudioProcessor::setTypeOfNextNewPlugin(c.type);
    QuorvelProcessor p;
    // The announced type is shared state outside the processor. It is put back so that processors
    // built by later tests count as unwrapped again, which NamesAndWrapper relies on.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    EXPECT_EQ(p.formatName(), juce::String(c.text));
}

// An undefined type reads as "CLAP". The LV2 row stands for the types that fall through to the
// framework's own description.
INSTANTIATE_TEST_SUITE_P(
    Wrappers, ProcessorFormatName,
    testing::Values(FormatCase { "Standalone", juce::AudioProcessor::wrapperType_Standalone, "Standalone" },
                    FormatCase { "VST3", juce::AudioProcessor::wrapperType_VST3, "VST3" },
                    FormatCase { "AU", juce::AudioProcessor::wrapperType_AudioUnit, "AU" },
                    FormatCase { "AUv3", juce::AudioProcessor::wrapperType_AudioUnitv3, "AUv3" },
                    FormatCase { "UndefinedIsClap", juce::AudioProcessor::wrapperType_Undefined, "CLAP" },
                    FormatCase { "OtherTypesUseTheFrameworksWord", juce::AudioProcessor::wrapperType_LV2, "LV2" },
                    FormatCase { "AAX", juce::AudioProcessor::wrapperType_AAX, "AAX" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Processor, BeforePrepareNoMeterOrLoadMoves)
{
    QuorvelProcessor p;
    juce::AudioBuffer<float> b(2, 512);
    fillSine(b, 440.0f, 48000.0);
    juce::MidiBuffer midi;
    for (int i = 0; i < 4; ++i)
        p.processBlock(b, midi);
    EXPECT_EQ(b.getMagnitude(0, 512), 0.0f);
    EXPECT_EQ(b.getMagnitude(1, 0, 512), 0.0f);
    for (const auto* f : { &p.meters.inputRms, &p.meters.wetRms, &p.meters.feedbackRms, &p.meters.voiceBRms,
                           &p.meters.duckDb, &p.meters.freezeRms })
        EXPECT_EQ(f->load(), 0.0f);
    EXPECT_FALSE(p.meters.frozen.load());
    // Two stages occupy indices 0 and 1 of the load arrays, and the total sits behind them at
    // index 2.
    EXPECT_EQ(p.loadMeter.stageCount.load(), 2);
    EXPECT_EQ(p.loadMeter.samplesSincePush.load(), 0);
    EXPECT_EQ(p.loadMeter.mean[2].load(), 0.0f);
}

TEST(Processor, TheLoadMeterSplitsTheBlockIntoEngineAndTheRest)
{
    QuorvelProcessor p;
    p.prepareToPlay(48000.0, 256);
    EXPECT_EQ(p.loadMeter.sampleRate.load(), 48000.0);
    EXPECT_EQ(p.loadMeter.blockSize.load(), 256);

    // Each host block of 1000 is longer than the prepared 256, so the load is measured across
    // several sub-blocks.
    juce::AudioBuffer<float> b(2, 1000);
    juce::MidiBuffer midi;
    for (int i = 0; i < 20; ++i)
    {
        fillSine(b, 440.0f, 48000.0);
        p.processBlock(b, midi);
    }
    // The two stages share the whole block between them: their loads add up to the total.
    const float engine = p.loadMeter.mean[0].load(), rest = p.loadMeter.mean[1].load();
    const float total = p.loadMeter.mean[2].load();
    EXPECT_GT(engine, 0.0f);
    EXPECT_GE(rest, 0.0f);
    // The tolerance is relative to the total, with a small absolute part for a total close to
    // zero.
    EXPECT_NEAR(engine + rest, total, 1e-3f * total + 1e-6f);
    EXPECT_GE(p.loadMeter.worst[2].load(), p.loadMeter.worst[0].load());
    // A push happens every 4800 samples, 100 ms at 48 kHz, and the excess carries over: after five
    // blocks 5000 leaves 200. Twenty blocks make 20000 samples, four pushes and 800 left.
    EXPECT_EQ(p.loadMeter.samplesSincePush.load(), 20 * 1000 - 4 * 4800);
}

TEST(Processor, ARateThatIsNoRateLeavesTheAudioAloneUntilAValidPrepare)
{
    for (const double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.0,
                              -48000.0 })
    {
        QuorvelProcessor p;
        // Fully wet, so an untouched buffer cannot be explained by a dry mix.
        setReal(p, "mix", 100.0f);
        p.prepareToPlay(bad, 256);
        juce::AudioBuffer<float> b(2, 256);
        fillSine(b, 440.0f, 48000.0);
        // Copied before processBlock overwrites the buffer. Unlike a processor that was never
        // prepared, which outputs silence, one prepared with a bad rate passes its input through.
        const juce::AudioBuffer<float> input(b);
        juce::MidiBuffer midi;
        p.processBlock(b, midi);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ(std::memcmp(b.getReadPointer(ch), input.getReadPointer(ch), 256 * sizeof(float)), 0) << bad;
        EXPECT_EQ(p.loadMeter.sampleRate.load(), 0.0) << bad;

        // The same instance is prepared again, so this also shows that nothing from the bad rate
        // lingers: the input meter must move and every sample stay finite.
        p.prepareToPlay(48000.0, 256);
        for (int i = 0; i < 8; ++i)
        {
            fillSine(b, 440.0f, 48000.0);
            p.processBlock(b, midi);
        }
        EXPECT_GT(p.meters.inputRms.load(), 0.1f) << bad;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE(std::isfinite(b.getSample(ch, i))) << bad;
    }
}

TEST(Processor, BusesAreAStereoInputAndAStereoOutput)
{
    QuorvelProcessor p;
    ASSERT_EQ(p.getBusCount(true), 1);
    ASSERT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(p.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(p.getBus(true, 0)->isEnabled());
    // The bus arrangement is fixed: a host can neither add an input nor remove the output.
    EXPECT_FALSE(p.canAddBus(true));
    EXPECT_FALSE(p.canRemoveBus(false));
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_TRUE(p.getProgramName(0).isEmpty());

    juce::AudioProcessor::BusesLayout surround;
    surround.inputBuses.add(juce::AudioChannelSet::stereo());
    surround.outputBuses.add(juce::AudioChannelSet::create5point1());
    EXPECT_FALSE(p.checkBusesLayoutSupported(surround));
}
} // namespace

namespace
{
// A host may run the instance with its input bus switched off; the product
// itself refuses such a layout, so a test processor accepts it.
class NoInputProcessor : public QuorvelProcessor
{
public:
    // setBusesLayout consults this, and the base class refuses a disabled input, so without the
    // override the test could not reach the state with no input channels.
    bool isBusesLayoutSupported(const BusesLayout&) const override { return true; }
};

TEST(Processor, WithNoInputTheBufferIsClearedAndAPlayingLoopFillsIt)
{
    const auto file = juce::File::createTempFile(".wav");
    {
        // The inner scope matters: destroying the writer completes the WAV header and closes the
        // file, which has to happen before the loop player loads it.
        juce::WavAudioFormat wav;
        // A writer that is created successfully takes ownership of the stream and deletes it.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 2, 24, {}, 0));
        ASSERT_NE(writer, nullptr);
        juce::AudioBuffer<float> loop(2, 4800);
        for (int i = 0; i < loop.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                loop.setSample(ch, i, 0.5f * (float) std::sin(0.02 * i + ch));
        writer->writeFromAudioSampleBuffer(loop, 0, loop.getNumSamples());
    }

    NoInputProcessor p;
    juce::AudioProcessor::BusesLayout noInput;
    noInput.inputBuses.add(juce::AudioChannelSet::disabled());
    noInput.outputBuses.add(juce::AudioChannelSet::stereo());
    ASSERT_TRUE(p.setBusesLayout(noInput));
    ASSERT_EQ(p.getTotalNumInputChannels(), 0);
    // At a mix of 0 the output is the dry signal, so the loop can be compared with the samples
    // written to the file.
    setReal(p, "mix", 0.0f);
    p.prepareToPlay(48000.0, 256);

    // Whatever the host left in the buffer is not input.
    juce::AudioBuffer<float> b(2, 256);
    juce::MidiBuffer midi;
    fillSine(b, 440.0f, 48000.0);
    p.processBlock(b, midi);
    EXPECT_EQ(b.getMagnitude(0, 256), 0.0f);

    ASSERT_TRUE(p.loopPlayer.load(file));
    p.loopPlayer.playing = true;
    // The buffer is filled with the sine again so that leftovers mixed into the loop would show up
    // in the comparison.
    fillSine(b, 440.0f, 48000.0);
    p.processBlock(b, midi);
    // The file's rate equals the prepared 48 kHz and playback begins at its first frame, so output
    // sample i is compared with frame i of the same formula that wrote it.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR(b.getSample(ch, i), 0.5f * (float) std::sin(0.02 * i + ch), 2e-3f) << ch << " " << i;
    file.deleteFile();
}
} // namespace

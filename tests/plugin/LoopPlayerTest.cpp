#include <gtest/gtest.h>

#include "plugin/LoopPlayer.h"
#include "plugin/QuorvelProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace quorvel
{
// Holds the player's lock the way a load does while it swaps.
struct LoopPlayerTestAccess
{
    static juce::SpinLock& lock(LoopPlayer& p) { return p.lock; }
};
} // namespace quorvel

using namespace quorvel;

namespace
{
enum class Format { wav, aiff, flac };

std::unique_ptr<juce::AudioFormat> makeFormat(Format f)
{
    switch (f)
    {
        case Format::wav: return std::make_unique<juce::WavAudioFormat>();
        case Format::aiff: return std::make_unique<juce::AiffAudioFormat>();
        case Format::flac: return std::make_unique<juce::FlacAudioFormat>();
    }
    return nullptr;
}

const char* extensionOf(Format f)
{
    switch (f)
    {
        case Format::wav: return ".wav";
        case Format::aiff: return ".aiff";
        case Format::flac: return ".flac";
    }
    return "";
}

// Writes the given channels as a 24-bit file through the framework's writer.
bool writeLoop(const juce::File& file, Format format, double rate, const std::vector<std::vector<float>>& channels)
{
    file.deleteFile();
    auto fmt = makeFormat(format);
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        fmt->createWriterFor(stream.get(), rate, static_cast<unsigned int>(channels.size()), 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    const int n = channels.empty() ? 0 : static_cast<int>(channels[0].size());
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back(c.data());
    return n == 0 || writer->writeFromFloatArrays(pointers.data(), static_cast<int>(pointers.size()), n);
}

// Rewrites the sample rate field of a WAV file's "fmt " chunk, as a broken or
// hostile header would carry it.
bool patchWavRate(const juce::File& file, juce::uint32 rate)
{
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
        return false;
    auto* bytes = static_cast<char*>(data.getData());
    for (size_t i = 12; i + 16 <= data.getSize(); ++i)
        if (std::memcmp(bytes + i, "fmt ", 4) == 0)
        {
            for (int b = 0; b < 4; ++b)
                bytes[i + 12 + static_cast<size_t>(b)] = static_cast<char>((rate >> (8 * b)) & 0xff);
            return file.replaceWithData(data.getData(), data.getSize());
        }
    return false;
}

std::vector<float> sine(int n, double frequency, double rate, float gain = 0.5f)
{
    std::vector<float> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        s[static_cast<size_t>(i)] = gain * static_cast<float>(std::sin(juce::MathConstants<double>::twoPi * frequency * i / rate));
    return s;
}

// A stereo block filled with a value that no loop in these tests contains, so a
// block that kept its input is recognisable.
struct Block
{
    static constexpr float input = -0.875f;

    explicit Block(int n) : left(static_cast<size_t>(n), input), right(static_cast<size_t>(n), input) {}

    void refill()
    {
        std::fill(left.begin(), left.end(), input);
        std::fill(right.begin(), right.end(), input);
    }
    float* const* pointers()
    {
        ptr[0] = left.data();
        ptr[1] = right.data();
        return ptr;
    }
    int size() const { return static_cast<int>(left.size()); }
    bool keptInput() const
    {
        for (size_t i = 0; i < left.size(); ++i)
            if (left[i] != input || right[i] != input)
                return false;
        return true;
    }

    std::vector<float> left, right;
    float* ptr[2] {};
};

class LoopPlayerFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                  .getNonexistentChildFile("quorvel-loop-test", "", false);
        ASSERT_TRUE(dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }

    juce::File file(const juce::String& name) const { return dir.getChildFile(name); }

    // A constant loop, recognisable by its value.
    juce::File constantLoop(const juce::String& name, float value, int n = 256, double rate = 48000.0)
    {
        auto f = file(name);
        EXPECT_TRUE(writeLoop(f, Format::wav, rate, { std::vector<float>(static_cast<size_t>(n), value) }));
        return f;
    }

    juce::File dir;
    LoopPlayer player;
};
} // namespace

// ---------------------------------------------------------------------------
// Every format the product reads plays at its own pitch on a device with another rate.

struct FormatCase
{
    const char* name;
    Format format;
    double fileRate;
    double deviceRate;
};

std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.name; }

class LoopFormats : public LoopPlayerFiles, public testing::WithParamInterface<FormatCase>
{
};

TEST_P(LoopFormats, PlaysInPlaceOfTheInputAtTheFilesPitch)
{
    const auto& c = GetParam();
    constexpr double frequency = 441.0;
    const int length = static_cast<int>(c.fileRate); // one second: a whole number of periods
    auto f = file(juce::String("tone") + extensionOf(c.format));
    ASSERT_TRUE(writeLoop(f, c.format, c.fileRate, { sine(length, frequency, c.fileRate) }));

    player.prepare(c.deviceRate);
    ASSERT_TRUE(player.load(f));
    EXPECT_EQ(player.currentName(), "tone");
    player.playing = true;

    // Several blocks, past the loop's end, so the wrap is heard too.
    Block block(1000);
    const int blocks = static_cast<int>(1.5 * c.deviceRate / block.size());
    double worst = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        block.refill();
        player.render(block.pointers(), 2, block.size());
        for (int i = 0; i < block.size(); ++i)
        {
            const double t = static_cast<double>(b * block.size() + i) / c.deviceRate;
            const double expected = 0.5 * std::sin(juce::MathConstants<double>::twoPi * frequency * t);
            worst = std::max(worst, std::abs(block.left[static_cast<size_t>(i)] - expected));
            ASSERT_EQ(block.left[static_cast<size_t>(i)], block.right[static_cast<size_t>(i)]) << "mono feeds both sides";
        }
    }
    // Linear interpolation of a 441 Hz sine: well under 1e-3 at these rates; a wrong
    // step would drift a whole period away.
    EXPECT_LT(worst, 2e-3);
}

INSTANTIATE_TEST_SUITE_P(Formats, LoopFormats,
                         testing::Values(FormatCase { "wav44k1on48k", Format::wav, 44100.0, 48000.0 },
                                         FormatCase { "aiff48kOn44k1", Format::aiff, 48000.0, 44100.0 },
                                         FormatCase { "flac96kOn48k", Format::flac, 96000.0, 48000.0 },
                                         FormatCase { "flac22k05on96k", Format::flac, 22050.0, 96000.0 }),
                         [](const auto& info) { return std::string(info.param.name); });

// The processor hears the loop instead of its input: with the mix fully dry the
// output is the loop itself, at the file's pitch on a device of another rate.
class ProcessorLoop : public LoopPlayerFiles, public testing::WithParamInterface<Format>
{
};

TEST_P(ProcessorLoop, ReplacesTheInputOnADeviceOfAnotherRate)
{
    constexpr double fileRate = 44100.0, deviceRate = 48000.0, frequency = 441.0;
    auto f = file(juce::String("loop") + extensionOf(GetParam()));
    ASSERT_TRUE(writeLoop(f, GetParam(), fileRate, { sine(static_cast<int>(fileRate), frequency, fileRate) }));

    QuorvelProcessor processor;
    auto* mix = processor.tree.getParameter("mix");
    ASSERT_NE(mix, nullptr);
    mix->setValueNotifyingHost(mix->convertTo0to1(0.0f));
    processor.prepareToPlay(deviceRate, 512);
    ASSERT_TRUE(processor.loopPlayer.load(f));
    processor.loopPlayer.playing = true;

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    double worst = 0.0;
    const int blocks = 120; // past the loop's end
    for (int b = 0; b < blocks; ++b)
    {
        // A live input that must not be heard: a louder, faster sine.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample(ch, i, 0.9f * std::sin(0.7f * static_cast<float>(b * 512 + i)));
        processor.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const double t = static_cast<double>(b * 512 + i) / deviceRate;
                const double expected = 0.5 * std::sin(juce::MathConstants<double>::twoPi * frequency * t);
                worst = std::max(worst, std::abs(buffer.getSample(ch, i) - expected));
            }
    }
    EXPECT_LT(worst, 2e-3);

    // Stopped, the input is back.
    processor.loopPlayer.stop();
    buffer.clear();
    buffer.setSample(0, 10, 0.5f);
    buffer.setSample(1, 10, 0.5f);
    processor.processBlock(buffer, midi);
    EXPECT_FLOAT_EQ(buffer.getSample(0, 10), 0.5f);
    EXPECT_FLOAT_EQ(buffer.getSample(1, 11), 0.0f);
}

// prepareToPlay puts a playing loop back at its beginning.
TEST_F(LoopPlayerFiles, ThePreparedProcessorStartsTheLoopAgain)
{
    auto f = file("ramp.wav");
    std::vector<float> ramp(2048);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i) / 4096.0f;
    ASSERT_TRUE(writeLoop(f, Format::wav, 48000.0, { ramp }));

    QuorvelProcessor processor;
    auto* mix = processor.tree.getParameter("mix");
    ASSERT_NE(mix, nullptr);
    mix->setValueNotifyingHost(mix->convertTo0to1(0.0f));
    processor.prepareToPlay(48000.0, 512);
    ASSERT_TRUE(processor.loopPlayer.load(f));
    processor.loopPlayer.playing = true;

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 3; ++b)
    {
        buffer.clear();
        processor.processBlock(buffer, midi);
    }
    EXPECT_NEAR(buffer.getSample(0, 100), (1024.0f + 100.0f) / 4096.0f, 2e-3f);

    processor.prepareToPlay(48000.0, 512);
    buffer.clear();
    processor.processBlock(buffer, midi);
    EXPECT_NEAR(buffer.getSample(0, 100), 100.0f / 4096.0f, 2e-3f);
    EXPECT_NEAR(buffer.getSample(1, 300), 300.0f / 4096.0f, 2e-3f);
}

INSTANTIATE_TEST_SUITE_P(Formats, ProcessorLoop, testing::Values(Format::wav, Format::aiff, Format::flac),
                         [](const auto& info) {
                             return std::string(extensionOf(info.param) + 1);
                         });

TEST_F(LoopPlayerFiles, ChannelsAreMappedToTheTwoOutputs)
{
    // Six channels: the first two are the loop.
    auto six = file("six.wav");
    std::vector<std::vector<float>> channels;
    for (int c = 0; c < 6; ++c)
        channels.emplace_back(64, 0.125f * static_cast<float>(c + 1));
    ASSERT_TRUE(writeLoop(six, Format::wav, 48000.0, channels));
    ASSERT_TRUE(player.load(six));
    player.playing = true;

    Block block(32);
    player.render(block.pointers(), 2, block.size());
    EXPECT_NEAR(block.left[5], 0.125f, 1e-6f);
    EXPECT_NEAR(block.right[5], 0.25f, 1e-6f);

    // A mono output gets the left channel only; the second buffer is never touched.
    block.refill();
    player.render(block.pointers(), 1, block.size());
    EXPECT_NEAR(block.left[5], 0.125f, 1e-6f);
    EXPECT_EQ(block.right[5], Block::input);
}

TEST_F(LoopPlayerFiles, NothingHappensUnlessPlaying)
{
    ASSERT_TRUE(player.load(constantLoop("a.wav", 0.5f)));
    Block block(64);
    player.render(block.pointers(), 2, block.size());
    EXPECT_TRUE(block.keptInput());

    player.playing = true;
    player.render(block.pointers(), 0, block.size());
    EXPECT_TRUE(block.keptInput());
    player.render(block.pointers(), 2, 0);
    EXPECT_TRUE(block.keptInput());
}

TEST_F(LoopPlayerFiles, StopThenPlayRestartsFromTheBeginning)
{
    auto f = file("ramp.wav");
    std::vector<float> ramp(100);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i) / 128.0f;
    ASSERT_TRUE(writeLoop(f, Format::wav, 48000.0, { ramp }));
    ASSERT_TRUE(player.load(f));
    player.playing = true;

    Block block(37);
    player.render(block.pointers(), 2, block.size());
    EXPECT_NEAR(block.left[0], 0.0f, 1e-6f);
    player.render(block.pointers(), 2, block.size());
    EXPECT_NEAR(block.left[0], 37.0f / 128.0f, 1e-6f);

    player.stop();
    EXPECT_FALSE(player.playing.load());
    block.refill();
    player.render(block.pointers(), 2, block.size());
    EXPECT_TRUE(block.keptInput());

    player.playing = true;
    player.render(block.pointers(), 2, block.size());
    EXPECT_NEAR(block.left[0], 0.0f, 1e-6f);
    EXPECT_NEAR(block.left[36], 36.0f / 128.0f, 1e-6f);
}

// ---------------------------------------------------------------------------
// Files that must not load, and what stays when they do not.

TEST_F(LoopPlayerFiles, UnreadableAndEmptyFilesFailAndKeepTheCurrentLoop)
{
    ASSERT_TRUE(player.load(constantLoop("good.wav", 0.5f)));
    player.playing = true;

    auto text = file("words.wav");
    ASSERT_TRUE(text.replaceWithText("not audio at all"));
    auto empty = file("empty.wav");
    ASSERT_TRUE(writeLoop(empty, Format::wav, 48000.0, { std::vector<float>() }));

    EXPECT_FALSE(player.load(text));
    EXPECT_FALSE(player.load(empty));
    EXPECT_FALSE(player.load(file("missing.wav")));
    EXPECT_FALSE(player.load(dir));

    EXPECT_EQ(player.currentName(), "good");
    Block block(16);
    player.render(block.pointers(), 2, block.size());
    EXPECT_NEAR(block.left[3], 0.5f, 1e-6f);
}

TEST_F(LoopPlayerFiles, OneSampleFileLoadsButLeavesTheInput)
{
    auto one = constantLoop("one.wav", 0.5f, 1);
    ASSERT_TRUE(player.load(one));
    EXPECT_EQ(player.currentName(), "one");
    player.playing = true;

    Block block(512);
    for (int b = 0; b < 4; ++b)
    {
        player.render(block.pointers(), 2, block.size());
        EXPECT_TRUE(block.keptInput());
    }
}

struct HostileRate
{
    const char* name;
    Format format;
    double writtenRate;       // what the writer is given
    juce::int64 patchedRate;  // what the WAV header is changed to afterwards; -1 = none
};

std::ostream& operator<<(std::ostream& os, const HostileRate& c) { return os << c.name; }

class LoopHostileRates : public LoopPlayerFiles, public testing::WithParamInterface<HostileRate>
{
};

TEST_P(LoopHostileRates, AreRefusedAndTheCurrentLoopPlaysOn)
{
    const auto& c = GetParam();
    ASSERT_TRUE(player.load(constantLoop("good.wav", 0.5f)));
    player.playing = true;

    auto f = file(juce::String("hostile") + extensionOf(c.format));
    ASSERT_TRUE(writeLoop(f, c.format, c.writtenRate, { std::vector<float>(8, 0.25f) }));
    if (c.patchedRate >= 0)
        ASSERT_TRUE(patchWavRate(f, static_cast<juce::uint32>(c.patchedRate)));

    EXPECT_FALSE(player.load(f));
    EXPECT_EQ(player.currentName(), "good");

    Block block(4096);
    for (int b = 0; b < 3; ++b)
    {
        player.render(block.pointers(), 2, block.size());
        for (float v : block.left)
            ASSERT_NEAR(v, 0.5f, 1e-6f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, LoopHostileRates,
    testing::Values(HostileRate { "wav1GHz", Format::wav, 48000.0, 1000000000 },
                    HostileRate { "wavAllOnes", Format::wav, 48000.0, 0xffffffffLL }, // reads as negative
                    HostileRate { "wav2GHz", Format::wav, 48000.0, 2000000000 },
                    HostileRate { "aiff500MHz", Format::aiff, 500000000.0, -1 },
                    HostileRate { "wav1Hz", Format::wav, 1.0, -1 }),
    [](const auto& info) { return std::string(info.param.name); });

// A step longer than the whole loop must wrap as often as it takes.
struct WrapCase
{
    const char* name;
    double fileRate;
    double deviceRate;
    std::vector<float> loop;
    std::vector<int> expectedIndices; // the loop sample heard at each output sample
};

std::ostream& operator<<(std::ostream& os, const WrapCase& c) { return os << c.name; }

class LoopWraps : public LoopPlayerFiles, public testing::WithParamInterface<WrapCase>
{
};

TEST_P(LoopWraps, StepsLongerThanTheLoopStayInsideIt)
{
    const auto& c = GetParam();
    auto f = file("tiny.wav");
    ASSERT_TRUE(writeLoop(f, Format::wav, c.fileRate, { c.loop }));
    player.prepare(c.deviceRate);
    ASSERT_TRUE(player.load(f));
    player.playing = true;

    const int n = static_cast<int>(c.expectedIndices.size());
    Block block(n);
    for (int round = 0; round < 50; ++round)
    {
        player.render(block.pointers(), 2, n);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(block.left[static_cast<size_t>(i)], c.loop[static_cast<size_t>(c.expectedIndices[static_cast<size_t>(i)])], 1e-6f)
                << "round " << round << " sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LoopWraps,
    testing::Values(
        // step 125 over 3 samples: 125 = 41 x 3 + 2
        WrapCase { "step125over3", 1000000.0, 8000.0, { 0.125f, 0.25f, 0.375f }, { 0, 2, 1, 0, 2, 1 } },
        // step 48000 over 2 samples: always back on the first
        WrapCase { "step48000over2", 48000.0, 1.0, { 0.125f, 0.625f }, { 0, 0, 0, 0 } },
        // step exactly the loop's length
        WrapCase { "stepEqualsLength", 96000.0, 24000.0, { 0.125f, 0.25f, 0.375f, 0.5f }, { 0, 0, 0, 0, 0 } }),
    [](const auto& info) { return std::string(info.param.name); });

// Between file samples the loop is read by straight-line interpolation, and past
// its last sample it interpolates towards the first, so the seam is not a jump
// back to a held value.
struct InterpolationCase
{
    const char* name;
    double fileRate;
    double deviceRate;
    std::vector<float> loop;
    std::vector<float> expected; // the first output samples, from the loop's start
};

std::ostream& operator<<(std::ostream& os, const InterpolationCase& c) { return os << c.name; }

class LoopInterpolation : public LoopPlayerFiles, public testing::WithParamInterface<InterpolationCase>
{
};

TEST_P(LoopInterpolation, ReadsBetweenSamplesAndAcrossTheSeam)
{
    const auto& c = GetParam();
    auto f = file("seam.wav");
    ASSERT_TRUE(writeLoop(f, Format::wav, c.fileRate, { c.loop }));
    player.prepare(c.deviceRate);
    ASSERT_TRUE(player.load(f));
    player.playing = true;

    // Split over two blocks: the position carries from one block to the next.
    const int n = static_cast<int>(c.expected.size());
    const int first = n / 2;
    Block a(first), b(n - first);
    player.render(a.pointers(), 2, a.size());
    player.render(b.pointers(), 2, b.size());
    for (int i = 0; i < n; ++i)
    {
        const float heard = i < first ? a.left[static_cast<size_t>(i)] : b.left[static_cast<size_t>(i - first)];
        EXPECT_NEAR(heard, c.expected[static_cast<size_t>(i)], 1e-6f) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LoopInterpolation,
    testing::Values(
        // step 0.5: halfway points, the one after the last sample halfway back to the first
        InterpolationCase { "halfStep", 24000.0, 48000.0, { 0.5f, 0.25f, -0.5f, 0.75f },
                            { 0.5f, 0.375f, 0.25f, -0.125f, -0.5f, 0.125f, 0.75f, 0.625f, 0.5f, 0.375f } },
        // step 2.5 over 3 samples: every other read straddles the seam
        InterpolationCase { "stepTwoAndAHalfOverThree", 120000.0, 48000.0, { 0.5f, -0.25f, 0.25f },
                            { 0.5f, 0.375f, 0.25f, 0.0f, -0.25f, 0.125f, 0.5f, 0.375f } },
        // step 0.75: a quarter past the last sample is three quarters of the way back
        InterpolationCase { "threeQuarterStep", 36000.0, 48000.0, { 0.5f, -0.25f, 0.25f, -0.5f },
                            { 0.5f, -0.0625f, 0.0f, 0.0625f, -0.5f, 0.25f, 0.125f, -0.125f } }),
    [](const auto& info) { return std::string(info.param.name); });

// A positive device rate so small that file rate / device rate overflows gives an
// infinite step: there is no position to read, and the block keeps its input
// rather than reading with a position that is no number.
TEST_F(LoopPlayerFiles, AStepTooLongToCountLeavesTheInput)
{
    ASSERT_TRUE(player.load(constantLoop("steady.wav", 0.5f, 256)));
    player.playing = true;
    player.prepare(1e-305);

    Block block(64);
    for (int b = 0; b < 3; ++b)
    {
        block.refill();
        player.render(block.pointers(), 2, block.size());
        EXPECT_TRUE(block.keptInput()) << "block " << b;
    }

    // A real rate again, and the loop plays.
    player.prepare(48000.0);
    player.render(block.pointers(), 2, block.size());
    for (float v : block.left)
        ASSERT_NEAR(v, 0.5f, 1e-6f);
}

TEST_F(LoopPlayerFiles, DeviceRatesThatAreNotRatesMeanTheDefault)
{
    ASSERT_TRUE(player.load(constantLoop("ramp.wav", 0.5f, 64)));
    player.playing = true;
    Block block(256);
    for (double rate : { 0.0, -44100.0, std::nan(""), HUGE_VAL })
    {
        player.prepare(rate);
        player.render(block.pointers(), 2, block.size());
        for (float v : block.left)
            ASSERT_NEAR(v, 0.5f, 1e-6f);
    }
}

// ---------------------------------------------------------------------------
// Swapping a loop in while the audio thread plays.

TEST_F(LoopPlayerFiles, AHeldLockSkipsOneBlockAndTheNewLoopStartsAtItsBeginning)
{
    auto f = file("ramp.wav");
    std::vector<float> ramp(64);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i) / 128.0f;
    ASSERT_TRUE(writeLoop(f, Format::wav, 48000.0, { ramp }));
    ASSERT_TRUE(player.load(constantLoop("old.wav", 0.5f)));
    player.playing = true;

    Block block(48);
    auto& lock = LoopPlayerTestAccess::lock(player);
    lock.enter();
    // The audio thread must come back at once, with its input, while a load holds
    // the lock; a render that waited would never return here.
    auto audio = std::async(std::launch::async, [&] {
        player.render(block.pointers(), 2, block.size());
        return block.keptInput();
    });
    const bool returned = audio.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    lock.exit();
    ASSERT_TRUE(returned) << "render waited for the lock";
    EXPECT_TRUE(audio.get());

    ASSERT_TRUE(player.load(f));
    player.render(block.pointers(), 2, block.size());
    EXPECT_NEAR(block.left[0], 0.0f, 1e-6f);
    EXPECT_NEAR(block.left[47], 47.0f / 128.0f, 1e-6f);
}

TEST_F(LoopPlayerFiles, LoadsWhileAudioRunsNeverTearABlock)
{
    const auto a = constantLoop("a.wav", 0.25f, 2000);
    const auto b = constantLoop("b.wav", 0.75f, 3000, 44100.0);
    ASSERT_TRUE(player.load(a));
    player.playing = true;

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 }, torn { 0 };
    std::thread audio([&] {
        Block block(128);
        while (!done.load())
        {
            block.refill();
            player.render(block.pointers(), 2, block.size());
            // A block is the input, loop a or loop b, never a mixture.
            const float first = block.left[0];
            const auto near = [first](float v) { return std::abs(first - v) < 1e-6f; };
            if (first != Block::input && !near(0.25f) && !near(0.75f))
                ++torn;
            for (int i = 0; i < block.size(); ++i)
                if (block.left[static_cast<size_t>(i)] != first || block.right[static_cast<size_t>(i)] != first)
                {
                    ++torn;
                    break;
                }
            ++blocks;
        }
    });

    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(player.load(i % 2 == 0 ? b : a));
    const int before = blocks.load();
    // The audio thread keeps running after the loads (it never got stuck).
    while (blocks.load() < before + 10)
        std::this_thread::yield();
    done = true;
    audio.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(player.currentName(), "a");
}

// ---------------------------------------------------------------------------
// The sample folders.

class LoopFolders : public testing::Test
{
protected:
    void SetUp() override
    {
        home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getNonexistentChildFile("quorvel-loop-home", "", false);
        ASSERT_TRUE(home.createDirectory());
        if (const char* old = std::getenv("HOME"))
            oldHome = old;
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override
    {
        setenv("HOME", oldHome.c_str(), 1);
        home.deleteRecursively();
    }

    juce::File touch(const juce::String& relative)
    {
        auto f = home.getChildFile(relative);
        EXPECT_TRUE(f.getParentDirectory().createDirectory());
        EXPECT_TRUE(f.replaceWithText("x"));
        return f;
    }

    static juce::StringArray names(const juce::Array<juce::File>& files)
    {
        juce::StringArray result;
        for (const auto& f : files)
            result.add(f.getParentDirectory().getParentDirectory().getFileName() + "/" + f.getFileName());
        return result;
    }

    juce::File home;
    std::string oldHome;
};

TEST_F(LoopFolders, AreTheFourProductFoldersUnderHome)
{
    const auto folders = findLoopFolders();
    ASSERT_EQ(folders.size(), 4);
    EXPECT_EQ(folders[0], home.getChildFile("samples").getChildFile("Quorvel"));
    EXPECT_EQ(folders[1], home.getChildFile("Samples").getChildFile("Quorvel"));
    EXPECT_EQ(folders[2], home.getChildFile("marlobendix").getChildFile("Quorvel"));
    EXPECT_EQ(folders[3], home.getChildFile("Marlobendix").getChildFile("Quorvel"));
}

TEST_F(LoopFolders, ListLoopFilesOfAnyCaseInFolderThenNaturalOrder)
{
    touch("Marlobendix/Quorvel/first.wav");
    touch("samples/Quorvel/loop 10.wav");
    touch("samples/Quorvel/loop 2.wav");
    touch("samples/Quorvel/LOOP.WAV");
    touch("samples/Quorvel/pad.Aif");
    touch("samples/Quorvel/strings.aiff");
    touch("samples/Quorvel/drums.FLAC");
    touch("samples/Quorvel/readme.txt");
    touch("samples/Quorvel/wav");
    touch("samples/Quorvel/deeper/inside.wav");

    const auto list = names(scanLoopFiles(findLoopFolders()));
    // The samples folder's files come first, the Marlobendix folder's last.
    ASSERT_EQ(list.size(), 7) << list.joinIntoString(", ");
    EXPECT_EQ(list[6], "Marlobendix/first.wav");
    for (const char* expected : { "samples/loop 10.wav", "samples/loop 2.wav", "samples/LOOP.WAV",
                                  "samples/pad.Aif", "samples/strings.aiff", "samples/drums.FLAC" })
        EXPECT_TRUE(list.contains(expected)) << expected;
    EXPECT_LT(list.indexOf("samples/loop 2.wav"), list.indexOf("samples/loop 10.wav"));
    EXPECT_LT(list.indexOf("samples/drums.FLAC"), list.indexOf("samples/pad.Aif"));
}

TEST_F(LoopFolders, ListFolderByFolderInSearchOrderEachInNaturalOrderRegardlessOfCase)
{
    touch("Marlobendix/Quorvel/M.wav");
    touch("marlobendix/Quorvel/m.wav");
    touch("Samples/Quorvel/s.wav");
    touch("samples/Quorvel/loop 10.wav");
    touch("samples/Quorvel/B.aif");
    touch("samples/Quorvel/loop 2.wav");
    touch("samples/Quorvel/a.flac");

    // "a" before "B" although 'B' sorts before 'a' by code; "loop 2" before "loop 10".
    EXPECT_EQ(names(scanLoopFiles(findLoopFolders())).joinIntoString(", "),
              "samples/a.flac, samples/B.aif, samples/loop 2.wav, samples/loop 10.wav, Samples/s.wav, "
              "marlobendix/m.wav, Marlobendix/M.wav");

    // The folders are taken in the order given, not in any order of their own.
    const auto folders = findLoopFolders();
    EXPECT_EQ(names(scanLoopFiles({ folders[3], folders[1], folders[0] })).joinIntoString(", "),
              "Marlobendix/M.wav, Samples/s.wav, samples/a.flac, samples/B.aif, samples/loop 2.wav, "
              "samples/loop 10.wav");
}

TEST_F(LoopFolders, ListEachFileOnceWhenTwoFolderNamesReachOneFolder)
{
    // A case-insensitive file system makes "samples" and "Samples" one folder; a link
    // does the same on this one.
    touch("samples/Quorvel/one.wav");
    touch("samples/Quorvel/two.flac");
    ASSERT_TRUE(home.getChildFile("samples").createSymbolicLink(home.getChildFile("Samples"), false));

    const auto files = scanLoopFiles(findLoopFolders());
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].getFileName(), "one.wav");
    EXPECT_EQ(files[1].getFileName(), "two.flac");

    // The same folder given twice adds nothing either.
    const auto folder = home.getChildFile("samples/Quorvel");
    EXPECT_EQ(scanLoopFiles({ folder, folder }).size(), 2);
}

TEST_F(LoopFolders, TheProcessorListsThemOnceAtConstruction)
{
    touch("Samples/Quorvel/rain.wav");
    QuorvelProcessor processor;
    ASSERT_EQ(processor.loopFiles.size(), 1);
    EXPECT_EQ(processor.loopFiles[0].getFileName(), "rain.wav");
    touch("Samples/Quorvel/later.wav");
    EXPECT_EQ(processor.loopFiles.size(), 1);
}

TEST_F(LoopFolders, MissingFoldersListNothing)
{
    EXPECT_TRUE(scanLoopFiles(findLoopFolders()).isEmpty());
    touch("samples/Quorvel");  // a file where a folder should be
    EXPECT_TRUE(scanLoopFiles(findLoopFolders()).isEmpty());
}

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
juce::File bundle()
{
    // The binary sits at Quorvel.vst3/Contents/x86_64-linux/Quorvel.so.
    return juce::File(QUORVEL_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

class Vst3Host : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bundle().isDirectory()) << bundle().getFullPathName();
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, bundle().getFullPathName());
        ASSERT_EQ(found.size(), 1);
        description = *found[0];
        juce::String error;
        instance = format.createInstanceFromDescription(description, 48000.0, 512, error);
        ASSERT_NE(instance, nullptr) << error;
    }

    juce::AudioProcessorParameter* parameter(const juce::String& id)
    {
        for (auto* p : instance->getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
                if (hosted->getParameterID() == id)
                    return p;
        // Some hosts see only names; fall back to them.
        for (auto* p : instance->getParameters())
            if (p->getName(64).equalsIgnoreCase(id))
                return p;
        return nullptr;
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_F(Vst3Host, FindsOneReverbEffectWithItsParameters)
{
    EXPECT_EQ(description.name, "Quorvel");
    EXPECT_EQ(description.manufacturerName, "Quillerwick");
    EXPECT_EQ(description.version, "0.1.4");
    EXPECT_FALSE(description.isInstrument);
    EXPECT_TRUE(description.category.contains("Fx")) << description.category;
    EXPECT_TRUE(description.category.contains("Reverb")) << description.category;

    // Fifteen parameters and the bypass.
    EXPECT_EQ(instance->getParameters().size(), 16);
    ASSERT_NE(instance->getBypassParameter(), nullptr);
    EXPECT_EQ(instance->getBypassParameter()->getName(64), "Bypass");

    auto* decay = parameter("Decay");
    ASSERT_NE(decay, nullptr);
    EXPECT_EQ(decay->getCurrentValueAsText(), "4.0 s");
}

TEST_F(Vst3Host, ProcessesAudioAndReportsTheTail)
{
    instance->setPlayConfigDetails(2, 2, 48000.0, 512);
    instance->prepareToPlay(48000.0, 512);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    double energy = 0.0;
    for (int block = 0; block < 20; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample(ch, i, 0.3f * (float) std::sin(0.05 * (block * 512 + i)));
        instance->processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                const float s = buffer.getSample(ch, i);
                ASSERT_TRUE(std::isfinite(s));
                energy += (double) s * s;
            }
    }
    EXPECT_GT(energy, 1.0);

    auto* decay = parameter("Decay");
    ASSERT_NE(decay, nullptr);
    for (auto [seconds, tail] : { std::pair { 10.0f, 25.5 }, std::pair { 0.25f, 1.125 }, std::pair { 4.0f, 10.5 } })
    {
        const float normalised = decay->getValueForText(juce::String(seconds));
        decay->setValueNotifyingHost(normalised);
        instance->processBlock(buffer, midi); // lets the plug-in pick the change up
        EXPECT_NEAR(instance->getTailLengthSeconds(), tail, 0.01) << seconds;
    }
    instance->releaseResources();
}
} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    char pattern[] = "/tmp/quorvel-vst3-XXXXXX";
    if (const char* home = mkdtemp(pattern))
    {
        setenv("HOME", home, 1);
        setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    }
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}

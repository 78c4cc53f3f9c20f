#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "appkit/UpdateChecker.h"
#include "engine/EngineBlock.h"
#include "plugin/LoadMeter.h"
#include "plugin/LoopPlayer.h"
#include "plugin/Parameters.h"
#include "plugin/Settings.h"
#include "plugin/Workspace.h"

#include <atomic>

namespace quorvel
{
// The engine's levels of the last processed sub-block. Written by the audio
// thread only; each field is read on its own by the window and the sky.
struct EngineMeters
{
    std::atomic<float> inputRms { 0.0f };
    std::atomic<float> wetRms { 0.0f };
    std::atomic<float> feedbackRms { 0.0f };
    std::atomic<float> voiceBRms { 0.0f };
    std::atomic<float> duckDb { 0.0f };
    std::atomic<float> freezeRms { 0.0f };
    std::atomic<bool> frozen { false };

    void clear() noexcept;
    void copyFrom(const marlobendix::space::engines::BlockMeters& m) noexcept;
};

class QuorvelProcessor : public juce::AudioProcessor
{
public:
    QuorvelProcessor();
    ~QuorvelProcessor() override;

    const juce::String getName() const override { return "Quorvel"; }

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    bool supportsDoublePrecisionProcessing() const override { return false; }
    bool canAddBus(bool) const override { return false; }
    bool canRemoveBus(bool) const override { return false; }
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Infinite while a freeze pad is held, else decay x 2.5 + 0.5 s (a let-go
    // pad fades within that). Any thread. Read when a host asks: the CLAP
    // wrapper compares it after every block and tells its host of a change;
    // VST3 has no way for a plug-in to announce a new tail, so a VST3 host
    // learns of it the next time it asks.
    double getTailLengthSeconds() const override;
    // Clears the sound (the engine block and the meters), keeps the
    // parameters; the audio thread or outside processing, never concurrently
    // with processBlock.
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypass; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& dest) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // The snapshot every block runs and the window shows, with the face
    // switches and bypass applied.
    params::ParameterSnapshot effectiveSnapshot() const noexcept;

    // The wrapper that runs this instance ("Standalone", "VST3", "CLAP", ...).
    juce::String formatName() const;

    juce::AudioProcessorValueTreeState tree;
    juce::AudioParameterBool* bypass = nullptr;
    Workspace workspace;
    EngineMeters meters;
    LoopPlayer loopPlayer;
    juce::Array<juce::File> loopFiles; // found once at construction
    std::shared_ptr<Settings> settings;

private:
    params::Binding binding;
    marlobendix::space::engines::EngineBlock engine;
    int maxBlock = 512;
    bool prepared = false;

public:
    LoadMeter loadMeter { 2 }; // stage 0 the engine block, stage 1 the rest of the block

    // Idle until the about panel asks. Declared last, so it goes first: its
    // worker is stopped before anything it could reach is released.
    marlobendix::appkit::UpdateChecker updateChecker { updateCheckerConfig() };

private:
    marlobendix::appkit::UpdateChecker::Config updateCheckerConfig();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuorvelProcessor)
};
} // namespace quorvel

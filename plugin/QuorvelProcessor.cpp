/*
 * Runs the plug-in's audio and answers the host's questions about buses, tail and state. A block
 * takes its input from the host or from a playing loop, reads one snapshot of the parameters, and
 * passes through the engine in pieces no longer than the prepared size. The engine's levels then
 * go into atomics, which the window and the tail calculation read without a lock. Preparation has
 * to come first, because blocks before it are silenced. Saving and restoring are left to the
 * workspace.
 */
#include "plugin/QuorvelProcessor.h"

#include "appkit/ProductInfo.h"
#include "editor/QuorvelEditor.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

namespace quorvel
{
namespace
{
// These positions must follow the order of the id list. The assertions compare the text at compile
// time, so reordering the ids stops the build instead of silently reading another parameter.
constexpr size_t decayIndex = 2;
static_assert(std::string_view(params::ids[decayIndex]) == "decay");
constexpr size_t freezeIndex = 14;
static_assert(std::string_view(params::ids[freezeIndex]) == "freeze");

// Uses the steady clock because only differences matter, and a change of the system time must not
// distort them.
double nowSeconds() noexcept
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}
} // namespace

void EngineMeters::clear() noexcept
{
    // Relaxed order is enough, since each value stands alone and publishes no other data; a reader
    // may see a mix of old and new fields.
    for (auto* f : { &inputRms, &wetRms, &feedbackRms, &voiceBRms, &duckDb, &freezeRms })
        f->store(0.0f, std::memory_order_relaxed);
    frozen.store(false, std::memory_order_relaxed);
}

void EngineMeters::copyFrom(const marlobendix::space::engines::BlockMeters& m) noexcept
{
    inputRms.store(m.inputRms, std::memory_order_relaxed);
    wetRms.store(m.wetRms, std::memory_order_relaxed);
    feedbackRms.store(m.feedbackRms, std::memory_order_relaxed);
    voiceBRms.store(m.voiceBRms, std::memory_order_relaxed);
    duckDb.store(m.duckDb, std::memory_order_relaxed);
    freezeRms.store(m.freezeRms, std::memory_order_relaxed);
    frozen.store(m.frozen, std::memory_order_relaxed);
}

QuorvelProcessor::QuorvelProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      tree(*this, nullptr, "Quorvel", params::layout()),
      workspace(*this, tree),
      // Before the update checker, which tidies its keys in this file.
      settings(Settings::shared())
{
    meters.clear();
    params::bindParameters(binding, tree);

    // Bypass is added to the processor and not to the tree, so the tree's state lacks it and the
    // workspace saves it as a property of its own. The plain pointer is taken before release hands
    // ownership to the processor.
    auto b = params::switchParameter(params::bypassId, "Bypass", false);
    bypass = b.get();
    addParameter(b.release());

    loopFiles = scanLoopFiles(findLoopFolders());
}

QuorvelProcessor::~QuorvelProcessor() = default;

marlobendix::appkit::UpdateChecker::Config QuorvelProcessor::updateCheckerConfig()
{
    const auto& info = productInfo();
    marlobendix::appkit::UpdateChecker::Config config;
    config.displayName = info.updateName;
    config.version = juce::String("v") + JucePlugin_VersionString; // the project's version, v0.1.4
    // Looks the file up at each call, so the checker keeps no pointer of its own to it.
    config.settings = [this]() -> juce::PropertiesFile* { return settings != nullptr ? &settings->file() : nullptr; };
    config.productId = info.updateId;
    config.productPage = info.pageUrl;
    return config;
}

bool QuorvelProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    // Mono input is accepted because processBlock copies it to the right channel; a disabled input
    // matches neither set and is refused.
    const auto in = layouts.getMainInputChannelSet();
    return in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
}

double QuorvelProcessor::getTailLengthSeconds() const
{
    // A held pad never ends. Asked for by the parameter (the next block
    // freezes) and by the engine (the last block still held one).
    auto* freeze = binding.raw[freezeIndex];
    if ((freeze != nullptr && freeze->load(std::memory_order_relaxed) >= 0.5f)
        || meters.frozen.load(std::memory_order_relaxed))
        return std::numeric_limits<double>::infinity();

    auto* decay = binding.raw[decayIndex];
    if (decay == nullptr)
        return 0.5;
    double seconds = decay->load(std::memory_order_relaxed);
    // A host can push a NaN through the framework's parameter; the engine
    // keeps its last decay then, so report the longest tail rather than NaN.
    if (!std::isfinite(seconds))
        seconds = params::parameterSpecs[decayIndex].maximum;
    // The default decay of 4 s reports 10.5 s, and the longest, 10 s, reports 25.5 s.
    return seconds * 2.5 + 0.5;
}

void QuorvelProcessor::reset()
{
    engine.clear();
    meters.clear();
}

juce::AudioProcessorEditor* QuorvelProcessor::createEditor()
{
    return new QuorvelEditor(*this);
}

void QuorvelProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    // At least 1, because processBlock advances by this amount and a step of zero would never
    // finish.
    maxBlock = juce::jmax(1, samplesPerBlock);
    engine.prepare(sampleRate, maxBlock);
    loadMeter.prepare(sampleRate, maxBlock);
    loopPlayer.prepare(sampleRate);
    meters.clear();
    prepared = true;
}

params::ParameterSnapshot QuorvelProcessor::effectiveSnapshot() const noexcept
{
    auto snapshot = params::applyFaceSwitches(params::readSnapshot(binding), workspace.showVoiceB.load(),
                                              workspace.showBloom.load(), workspace.showDuck.load(),
                                              workspace.pro.load(), binding.defaults);
    // Set last, because bypass is not among the bound raw values.
    snapshot.bypass = bypass != nullptr && bypass->get();
    return snapshot;
}

void QuorvelProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const double start = nowSeconds();

    const int channels = buffer.getNumChannels();
    const int outputs = getTotalNumOutputChannels();
    if (!prepared || outputs == 0 || channels == 0)
    {
        buffer.clear();
        return;
    }

    const int n = buffer.getNumSamples();
    const int inputs = getTotalNumInputChannels();
    // With one input the second channel may hold leftovers, so the first is copied over it. A
    // buffer already marked as cleared is silent throughout and needs no copy.
    if (inputs == 0)
        buffer.clear();
    else if (inputs == 1 && channels >= 2 && n > 0 && !buffer.hasBeenCleared())
        buffer.copyFrom(1, 0, buffer, 0, 0, n);

    // A playing loop stands in for whatever the input put there.
    if (loopPlayer.playing.load(std::memory_order_relaxed))
        loopPlayer.render(buffer.getArrayOfWritePointers(), juce::jmin(2, channels), n);

    // Read once, so all pieces of this block run with the same values; a later change is heard
    // from the next block.
    const auto snapshot = effectiveSnapshot();

    float* left = buffer.getWritePointer(0);
    float* right = (channels >= 2 && outputs >= 2) ? buffer.getWritePointer(1) : nullptr;

    double engineSeconds = 0.0;
    // Hosts may exceed the announced size: with 1200 samples and a maximum of 512, the pieces are
    // 512, 512 and 176. The meters end up with the last piece's levels.
    for (int done = 0; done < n; done += maxBlock)
    {
        const int length = juce::jmin(n - done, maxBlock);
        const double engineStart = nowSeconds();
        engine.process(snapshot, left + done, right != nullptr ? right + done : nullptr, length);
        engineSeconds += nowSeconds() - engineStart;
        meters.copyFrom(engine.meters());
    }

    // Every channel past the stereo pair is cleared, not only those of the
    // declared outputs: a host may hand over a wider buffer, and whatever it
    // holds there must not reach the speakers.
    if (!buffer.hasBeenCleared())
        for (int ch = 2; ch < channels; ++ch)
            buffer.clear(ch, 0, n);

    const double wall = nowSeconds() - start;
    // The second stage is what remains: 1.0 ms in total with 0.7 ms in the engine leaves 0.3 ms.
    // It is floored at zero so that rounding cannot make it negative.
    const double stages[2] { engineSeconds, juce::jmax(0.0, wall - engineSeconds) };
    loadMeter.update(stages, wall, n);
}

void QuorvelProcessor::getStateInformation(juce::MemoryBlock& dest)
{
    workspace.save(dest);
}

void QuorvelProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // Data that does not parse as the workspace's own state is ignored, and the current state
    // stays.
    workspace.restore(data, sizeInBytes);
}

juce::String QuorvelProcessor::formatName() const
{
    switch (wrapperType)
    {
        case wrapperType_VST3: return "VST3";
        case wrapperType_AudioUnit: return "AU";
        case wrapperType_AudioUnitv3: return "AUv3";
        case wrapperType_Standalone: return "Standalone";
        // The CLAP layer leaves the type undefined.
        case wrapperType_Undefined: return "CLAP";
        default: return getWrapperTypeDescription(wrapperType);
    }
}
} // namespace quorvel

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new quorvel::QuorvelProcessor();
}

/*
 * Lets a test drive an audio callback by hand, on its own thread. The type creates a device by
 * name; the device must then be opened, which fixes the active channels, and started, which
 * registers the callback. From then on each runBlock builds the inputs, calls the callback once
 * and returns what it wrote.
 */
#pragma once

// An audio interface type whose devices never run a thread: a test hands the
// device manager's callback one block at a time, with inputs it made itself.
// A device named "Fake N" has N inputs and two outputs.
#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

namespace quorvel::testing
{
class FakeAudioDevice final : public juce::AudioIODevice
{
public:
    FakeAudioDevice(const juce::String& name, int inputs)
        : juce::AudioIODevice(name, "Fake")
        , numInputs(inputs)
    {
    }

    // Closing also stops, so a callback still registered is told before the device goes away.
    ~FakeAudioDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "out 1", "out 2" }; }
    juce::StringArray getInputChannelNames() override
    {
        juce::StringArray names;
        for (int k = 0; k < numInputs; ++k)
            names.add("in " + juce::String(k + 1));
        return names;
    }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 64, 256, 512 }; }
    int getDefaultBufferSize() override { return 256; }

    juce::String open(const juce::BigInteger& ins, const juce::BigInteger& outs, double rate, int block) override
    {
        activeIns = ins;
        // Drops requested channels the device lacks. On four inputs, a request for bits 0 to 9
        // clears 9 + 1 - 4 = 6 bits from bit 4 up. An empty request has highest bit -1, and jmax
        // turns the negative count into 0.
        activeIns.setRange(numInputs, juce::jmax(0, activeIns.getHighestBit() + 1 - numInputs), false);
        activeOuts = outs;
        activeOuts.setRange(2, juce::jmax(0, activeOuts.getHighestBit() - 1), false);
        // A rate or block size of zero or less selects the default. Other values are taken as
        // given, even if they are not in the lists above.
        sampleRate = rate > 0 ? rate : 48000.0;
        blockSize = block > 0 ? block : 256;
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* cb) override
    {
        if (cb != nullptr)
        {
            // The callback prepares itself before it is stored, so isPlaying stays false until
            // that has finished.
            cb->audioDeviceAboutToStart(this);
            callback = cb;
        }
    }
    void stop() override
    {
        if (auto* cb = callback)
        {
            // Cleared before the call, so a nested stop finds nothing to do and the callback is
            // told only once.
            callback = nullptr;
            cb->audioDeviceStopped();
        }
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOuts; }
    juce::BigInteger getActiveInputChannels() const override { return activeIns; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // One block: input k of the device (active ones only) carries signal(k, i).
    // Returns the two output channels.
    template <typename Signal>
    std::vector<std::vector<float>> runBlock(int numSamples, Signal signal)
    {
        std::vector<std::vector<float>> ins, outs(2, std::vector<float>((size_t) numSamples, 0.0f));
        for (int k = 0; k < numInputs; ++k)
            if (activeIns[k])
            {
                ins.emplace_back((size_t) numSamples);
                for (int i = 0; i < numSamples; ++i)
                    ins.back()[(size_t) i] = signal(k, i);
            }
        // Channels are packed without gaps: with inputs 0 and 3 active, the callback's channel 1
        // is device input 3.
        std::vector<const float*> inPointers;
        for (auto& c : ins)
            inPointers.push_back(c.data());
        std::vector<float*> outPointers;
        for (int ch = 0; ch < 2; ++ch)
            if (activeOuts[ch])
                outPointers.push_back(outs[(size_t) ch].data());

        // With no callback started, the outputs stay silent. An inactive output is likewise
        // returned as zeros.
        if (callback != nullptr)
            callback->audioDeviceIOCallbackWithContext(inPointers.data(), (int) inPointers.size(), outPointers.data(),
                                                       (int) outPointers.size(), numSamples, {});
        return outs;
    }

private:
    int numInputs;
    juce::BigInteger activeIns, activeOuts;
    double sampleRate = 48000.0;
    int blockSize = 256;
    bool opened = false;
    // Not owned; it must outlive its registration, which ends with stop.
    juce::AudioIODeviceCallback* callback = nullptr;
};

class FakeAudioDeviceType final : public juce::AudioIODeviceType
{
public:
    FakeAudioDeviceType()
        : juce::AudioIODeviceType("Fake")
    {
    }

    static juce::StringArray names() { return { "Fake 8", "Fake 4", "Fake 70" }; }

    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return names(); }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* d, bool) const override
    {
        return d != nullptr ? names().indexOf(d->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& outputName, const juce::String& inputName) override
    {
        // The input name wins when both are given, because it determines the channel count.
        const auto name = inputName.isNotEmpty() ? inputName : outputName;
        if (!names().contains(name))
            return nullptr;
        // The number after the space sets the inputs, so "Fake 70" gets 70. The caller takes
        // ownership.
        return new FakeAudioDevice(name, name.fromFirstOccurrenceOf(" ", false, false).getIntValue());
    }
};
} // namespace quorvel::testing

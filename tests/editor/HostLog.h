#pragma once

// What a host hears from a processor's parameters, in order: "b" a gesture
// begins, "v" a value changes, "e" a gesture ends.
#include <juce_audio_processors/juce_audio_processors.h>

#include <string>

namespace quorvel::testing
{
struct HostLog : juce::AudioProcessorListener
{
    explicit HostLog(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~HostLog() override { processor.removeListener(this); }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { events += "v"; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { events += "b"; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { events += "e"; }

    // The log with runs of value changes folded into one "v".
    std::string gestures() const
    {
        std::string out;
        for (char c : events)
            if (!(c == 'v' && !out.empty() && out.back() == 'v'))
                out += c;
        return out;
    }

    int count(char c) const { return (int) std::count(events.begin(), events.end(), c); }
    void clear() { events.clear(); }

    juce::AudioProcessor& processor;
    std::string events;
};
} // namespace quorvel::testing

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace marlobendix::appkit
{
// The header's small badge of latency (samples) and DSP load (percent of real
// time), coloured by load. The owner copies the reading in and repaints; the
// badge never reads the processor. A click runs onClick, or, when that is
// empty, opens the kit's own breakdown panel in a call-out. Message thread.
class PerfBadge : public juce::Component, public juce::SettableTooltipClient
{
public:
    struct Stage
    {
        juce::String name;
        juce::Colour colour;
    };

    struct Config
    {
        std::vector<Stage> stages; // one breakdown row per stage
        juce::String title;        // the breakdown panel's heading
        juce::String tooltip;
        juce::Colour textColour { 0xffd8d8d8u }; // the panel's text
    };

    // The kit's breakdown: title, latency, one row per stage and the total,
    // repainted 20 times a second from the badge's reading (zeros once the
    // badge is gone).
    class Panel : public juce::Component, private juce::Timer
    {
    public:
        explicit Panel(PerfBadge& badge);
        ~Panel() override;

        void paint(juce::Graphics& g) override;

        // "Latency <n> smp  ·  <ms> ms" and "  (PDC)" or "  (zero)".
        static juce::String latencyText(int samples, float ms);

    private:
        void timerCallback() override;

        juce::Component::SafePointer<PerfBadge> badge;
        std::vector<Stage> stages;
        juce::String title, tooltip;
        juce::Colour textColour;
    };

    explicit PerfBadge(Config config);

    // The width of the widest reading in the badge font, for the owner's layout.
    int preferredWidth() const;
    // The text the badge paints for its current reading.
    juce::String text() const;
    // The colour of that text: grey under 50 %, amber under 80 %, else red.
    juce::Colour loadColour() const;

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& e) override;

    std::function<void()> onClick;

    const juce::Colour idleColour { 0xff70707au };
    const juce::Colour busyColour { 0xffe0b020u };
    const juce::Colour overColour { 0xffe06060u };

    const std::vector<Stage> stages;
    const juce::String title;
    const juce::String tooltip;
    const juce::Colour textColour;

    // The reading, set by the owner and painted as it stands.
    int latencySamples = 0;
    float latencyMs = 0.0f;
    float load = 0.0f;              // percent of real time
    std::vector<float> stageLoads;  // percent, one per stage

private:
    static juce::Font badgeFont();
};
} // namespace marlobendix::appkit

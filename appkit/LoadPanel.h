#pragma once

#include "appkit/chrome/Theme.h"
#include "plugin/LoadMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace marlobendix::appkit
{
// The pop-up view of a load meter: a 12-second graph of the total load, mean
// and worst load per stage and in total, the overrun count, and two buttons:
// RESET clears the worst values, overruns and history; COPY puts a plain-text
// report on the clipboard. Reads the meter without locks 15 times a second.
// Message thread; the meter must outlive the panel.
class LoadPanel : public juce::Component, public juce::Timer
{
public:
    struct Config
    {
        juce::String title { "Product" };
        std::vector<juce::String> stageNames;
        juce::String loadLabel { "DSP LOAD" };
        juce::String columnsLabel { "MEAN / WORST" };
        juce::String totalLabel { "TOTAL" };
        juce::Colour text = theme::text;
        juce::Colour textDim = theme::textDim;
        juce::Colour textFaint = theme::textFaint;
        juce::Colour deep = theme::deep;
        juce::Colour raised = theme::raised;
        juce::Colour wash = theme::accentWash;
        juce::Colour washStrong = theme::accentWashStrong;
        juce::Colour accent = theme::accent;
        juce::Colour accentLight = theme::accentLight;
        juce::Colour warning = theme::orange;
    };

    // How long the copy button reads "COPIED", in timer ticks (about 1.6 s).
    static constexpr int copiedTicksShown = 24;

    LoadPanel(quorvel::LoadMeter& meter, Config config);
    ~LoadPanel() override;

    // The plain-text report: a heading with the rate and block size, one line
    // per stage and the total, the overruns; each line ends in a line feed.
    juce::String report() const;

    // The two buttons' rectangles in local coordinates.
    juce::Rectangle<int> resetButtonBounds() const;
    juce::Rectangle<int> copyButtonBounds() const;
    // The history graph's rectangle.
    juce::Rectangle<int> graphBounds() const;
    // Row i of the table: stages first, the total at i = stage count.
    juce::Rectangle<int> tableRowBounds(int i) const;

    // Ticks left of the "COPIED" label.
    int copiedTicksLeft() const { return copiedTicks; }

    // One tick of the 15 Hz timer: the "COPIED" label counts down; repaint.
    void timerCallback() override;

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;

private:
    struct Layout
    {
        juce::Rectangle<int> header, graph;
        std::vector<juce::Rectangle<int>> rows; // stages, then the total
        juce::Rectangle<int> overruns, buttons;
    };

    int stages() const;
    Layout layout() const;

    quorvel::LoadMeter* meter;
    const Config config;
    int copiedTicks = 0;
};

// Opens a load panel over meter in the framework's call-out box, launched
// asynchronously inside parent and pointing at anchor's area there; the box
// owns the panel and wears parent's look-and-feel.
juce::CallOutBox& showLoadPanel(juce::Component& parent, juce::Component& anchor, quorvel::LoadMeter& meter,
                                LoadPanel::Config config);
} // namespace marlobendix::appkit

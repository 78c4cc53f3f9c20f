#pragma once

// A grid of the input channels of one audio interface, each with its label,
// an optional mark, a live level meter and a highlight when picked. It knows
// nothing of devices or settings: what a cell shows is asked of callbacks at
// every paint, and a press on a cell is reported to its owner.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace marlobendix::appkit
{
struct InputListStyle
{
    juce::Colour background { 0xff111119 };
    juce::Colour titleColour { 0xff6f6b86 };
    juce::Colour labelColour { 0xffa6a2bd };  // label and mark of a cell that is not picked
    juce::Colour pickedColour { 0xffff8a3d }; // outline, label and mark of a picked cell
    juce::Colour pickedFill { 0xff15151f };
    juce::Colour meterTrack { 0xff050509 };
    juce::Colour meterColour { 0xff9778ff };
    juce::Colour meterHotColour { 0xffff8a3d }; // at or above hotDb

    float floorDb = -60.0f; // shown as an empty bar
    float hotDb = -3.0f;
    float fontHeight = 13.0f;

    // The one font of the list, every text drawn, and text measured for the
    // list's width. Empty functions fall back to the framework's defaults.
    std::function<juce::Font(float height)> font;
    std::function<void(juce::Graphics&, const juce::String&, juce::Rectangle<float>, const juce::Font&,
                       juce::Justification)>
        drawText;
    std::function<float(const juce::String&, const juce::Font&)> textWidth;

    InputListStyle();
};

struct InputListCallbacks
{
    std::function<bool(int channel)> isPicked;
    std::function<juce::String(int channel)> markOf; // "L", "R", "LR", "+" or empty
    std::function<float(int channel)> levelOf;       // current peak, linear (1.0 = full scale)
    std::function<void(int channel, juce::ModifierKeys)> onClick;
};

class InputList : public juce::Component, private juce::Timer
{
public:
    static constexpr int maxChannels = 64;
    static constexpr int cellWidth = 156;
    static constexpr int cellHeight = 28;
    static constexpr int headerHeight = 38;

    InputList(juce::String title, int count, InputListStyle style, InputListCallbacks callbacks);
    ~InputList() override;

    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;

    int getChannelCount() const noexcept { return count; }
    int getColumns() const noexcept { return columns; }
    int getRows() const noexcept { return rowCount; }
    int getGridLeft() const noexcept { return gridLeft; }
    juce::Rectangle<int> cellBounds(int channel) const noexcept;

private:
    void timerCallback() override;
    juce::Font listFont() const;

    juce::String title;
    int count = 1;
    int columns = 1;
    int rowCount = 1;
    int gridLeft = 0;
    InputListStyle style;
    InputListCallbacks callbacks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InputList)
};
} // namespace marlobendix::appkit

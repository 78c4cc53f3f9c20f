#pragma once

#include "appkit/chrome/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

namespace marlobendix::appkit::chrome
{
namespace presetmenu
{
struct Entry
{
    int bank = 0;
    std::string name;
};

// One position of the preset cycle: kind 1 the default preset, 2 an entry.
struct Step
{
    int kind = 0;
    int index = -1;
};

// What the preset strip shows, pushed by its owner after every change.
struct Model
{
    std::vector<std::string> banks;
    std::vector<Entry> entries;
    int kind = 0; // 0 none, 1 the default preset, 2 an entry
    int index = -1;
    std::string currentName;
    bool modified = false;
    std::string defaultName { "Default" };

    // The default preset, then every bank's entries in bank order.
    std::vector<Step> cycle() const;
    // The neighbour of the current position in the cycle, both ends wrapping;
    // the default preset when the current position is not in it.
    Step step(int direction) const;
};
} // namespace presetmenu

class StepArrow : public juce::Button
{
public:
    StepArrow(const ChromeTheme& theme, int direction);
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    const int direction; // 0 previous, 1 next

private:
    ChromeTheme theme;
};

class FlatItem : public juce::TextButton
{
public:
    explicit FlatItem(const ChromeTheme& theme);
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    juce::Font font() const;
    // The text's width: its glyph box plus the tracking between glyphs.
    float widthOf(const juce::String& text) const;
    // The text cut with "..." until it fits width (unchanged when it fits).
    juce::String fitted(const juce::String& text, float width) const;

    bool fit = false;

private:
    ChromeTheme theme;
    float fontHeight = 12.0f;
};

class PresetSlotCell : public juce::Component
{
public:
    explicit PresetSlotCell(const ChromeTheme& theme);

    // True when the preferred label width changed (the owner relays out).
    bool setModel(const presetmenu::Model& m);
    const presetmenu::Model& model() const noexcept { return kept; }
    int preferredLabelWidth() const noexcept { return preferredWidth; }
    void setLabelWidth(int w);
    int labelWidthInUse() const noexcept { return widthInUse; }
    float dotX() const noexcept { return dotLeft; }

    void resized() override;
    void paint(juce::Graphics& g) override;

    StepArrow& previousArrow() noexcept { return previous; }
    StepArrow& nextArrow() noexcept { return next; }
    FlatItem& label() noexcept { return item; }

    std::function<void(juce::Component&)> onMenu;
    std::function<void(const presetmenu::Step&)> onStep;

private:
    int measure(const std::string& name) const;
    void layout();

    ChromeTheme theme;
    StepArrow previous, next;
    FlatItem item;
    presetmenu::Model kept;
    bool measured = false;
    int preferredWidth = 0;
    int naturalWidth = 4;
    int labelWidth = 48;
    int widthInUse = 0;
    float dotLeft = 0.0f;

    JUCE_DECLARE_NON_COPYABLE(PresetSlotCell)
};
} // namespace marlobendix::appkit::chrome

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/ParameterHandle.h"

#include <functional>

namespace marlobendix::appkit
{
class PerfBadge;
}

namespace quorvel::ui
{
// The window's small controls are plain components, not framework buttons:
// they keep their own hover flag, draw themselves from the theme and act on a
// release inside their bounds only; a press does nothing by itself.
class ClickTarget : public juce::Component, public juce::SettableTooltipClient
{
public:
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent& e) override;

    bool isHovered() const noexcept { return hovered; }

protected:
    virtual void clicked() = 0;

    bool hovered = false;
};

// The "FREEZE" latch: a lamp disc with a six-armed star that toggles its
// parameter, one complete gesture per click.
class LatchButton : public ClickTarget
{
public:
    LatchButton(params::Handle handle, juce::String label);

    // lit = the parameter's value is at least 0.5; repaints when that changed.
    void refresh();
    bool isLit() const noexcept { return lit; }

    void paint(juce::Graphics& g) override;

private:
    void clicked() override;

    params::Handle handle;
    juce::String label;
    bool lit = false;
};

// Opens the setup menu: an eight-toothed gear.
class GearButton : public ClickTarget
{
public:
    void paint(juce::Graphics& g) override;
    std::function<void()> onClick;

private:
    void clicked() override;
};

// The bypass lamp: a power symbol, orange with a halo when lit.
class PowerButton : public ClickTarget
{
public:
    void paint(juce::Graphics& g) override;
    std::function<void()> onClick;
    bool lit = false;

private:
    void clicked() override;
};

// The "PRO MODE" bar: hairlines either side of a centred block of the label,
// the pro lamp and a chevron that shows whether the panel is open.
class ProStrip : public ClickTarget
{
public:
    // The width of "PRO MODE" at 12 px spaced 0.16, rounded up.
    static int labelWidth();

    void paint(juce::Graphics& g) override;
    std::function<void()> onClick;
    bool pro = false;  // the lamp
    bool open = false; // the panel, and the chevron's direction

private:
    void clicked() override;
};

// The "ON" / "OFF" pill that switches pro mode.
class ProSwitch : public ClickTarget
{
public:
    void paint(juce::Graphics& g) override;
    std::function<void()> onClick;
    bool on = false;

private:
    void clicked() override;
};

// The standalone program's input chooser in the header row: its text and a
// small downward triangle.
class InputButton : public ClickTarget
{
public:
    void paint(juce::Graphics& g) override;
    juce::String text;
    std::function<void()> onClick;
    juce::Colour normalColour, hoveredColour;

private:
    void clicked() override;
};

// The wider of "IN 88" and the button's text in the button's font, rounded
// up, plus 14: what the header row gives the input button.
int inputButtonWidth(const InputButton& button);

// The header row that holds the DSP-load badge, the power button and, in the
// standalone program, the input button before them. Owns none of them.
class LoadRun : public juce::Component
{
public:
    // Adds the badge and the power button as visible children.
    LoadRun(marlobendix::appkit::PerfBadge& badge, PowerButton& power);

    void resized() override;

    marlobendix::appkit::PerfBadge* badge;
    PowerButton* power;
    InputButton* input = nullptr; // the owner adds it as a child when set
};
} // namespace quorvel::ui

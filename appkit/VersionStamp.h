#pragma once

// The small right-aligned version text of the window's header: the running
// version, the wrapper name when there is room, and an orange mark while a
// newer release is recorded. It polls the checker's record twice a second
// and hands clicks to its owner. English only; message thread.
#include <juce_gui_basics/juce_gui_basics.h>

#include "appkit/UpdateChecker.h"

#include <functional>

namespace marlobendix::appkit
{
class VersionStamp : public juce::Component, public juce::SettableTooltipClient, private juce::Timer
{
public:
    VersionStamp(UpdateChecker& checker, juce::String format);
    ~VersionStamp() override;

    // The width the stamp needs to show text.
    float preferredWidth(const juce::String& text) const;

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent&) override { repaint(); }
    void mouseExit(const juce::MouseEvent&) override { repaint(); }

    const juce::String& getShortText() const noexcept { return shortText; }
    const juce::String& getLongText() const noexcept { return longText; }
    bool isNewerSeen() const noexcept { return newerSeen; }
    // The text paint shows at the current width.
    juce::String shownText() const;

    std::function<void()> onClick;
    juce::ReferenceCountedObjectPtr<juce::Typeface> typeface;
    float tracking = 0.0f;
    juce::Colour idleColour { 0x6bffffffu };
    juce::Colour hoverColour { 0xffd8d8d8u };
    juce::Colour noticeColour { 0xffff8a3du };

    static constexpr int markRoom = 13;

    void timerCallback() override;

private:
    juce::Font font() const;
    void applyTooltip();

    UpdateChecker& checker;
    juce::String shortText, longText;
    bool newerSeen = false;

    JUCE_DECLARE_NON_COPYABLE(VersionStamp)
};
} // namespace marlobendix::appkit

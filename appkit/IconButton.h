#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace marlobendix::appkit
{
// A small borderless button that draws one line glyph from a fixed set,
// chosen by number: 8 enters full screen, 9 leaves it. The framework's button
// already is a tooltip client. Message thread only.
class IconButton : public juce::Button
{
public:
    static constexpr int enterFullScreen = 8;
    static constexpr int leaveFullScreen = 9;

    explicit IconButton(int glyph);

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    juce::Colour glyphColour { 0xffc0c0c8u };
    const int glyph;
};

// Opens content in the framework's call-out box pointing at anchor: inside the
// anchor's top-level component when it has a parent, else on the desktop at
// the anchor's screen bounds. The box owns content and wears the anchor's
// look-and-feel.
juce::CallOutBox& showCallout(juce::Component& anchor, std::unique_ptr<juce::Component> content);
} // namespace marlobendix::appkit

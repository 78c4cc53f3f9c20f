#pragma once

#include "appkit/chrome/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace marlobendix::appkit::chrome
{
// The look of the popup menus opened from the header: the chrome theme's
// colours, and its typeface for items and section headers. Message thread.
class MenuLook : public juce::LookAndFeel_V4
{
public:
    explicit MenuLook(const ChromeTheme& theme);

    juce::Font fontOfHeight(float h) const;
    juce::Font getPopupMenuFont() override;
    void drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area,
                                    const juce::String& text) override;

private:
    juce::Typeface::Ptr typeface;
    float tracking = 0.0f;
};
} // namespace marlobendix::appkit::chrome

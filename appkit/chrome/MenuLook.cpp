/*
 * Applies a chrome theme to popup menus by filling the framework's menu colour ids and supplying
 * the fonts. The typeface and tracking are copied from the theme, which need not outlive the look.
 * Without a typeface the menu font and the section headers fall back to LookAndFeel_V4, while the
 * colours still apply.
 */
#include "appkit/chrome/MenuLook.h"

namespace marlobendix::appkit::chrome
{
MenuLook::MenuLook(const ChromeTheme& theme) : typeface(theme.typeface), tracking(theme.tracking)
{
    // brighter() keeps the alpha, so a transparent band gives a transparent menu.
    setColour(juce::PopupMenu::backgroundColourId, theme.band.brighter(0.25f));
    setColour(juce::PopupMenu::textColourId, theme.text);
    setColour(juce::PopupMenu::headerTextColourId, theme.textDim);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, theme.accent.withAlpha(0.35f));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
}

juce::Font MenuLook::fontOfHeight(float h) const
{
    if (typeface == nullptr)
        return juce::Font(h);
    return juce::Font(typeface).withHeight(h).withExtraKerningFactor(tracking);
}

juce::Font MenuLook::getPopupMenuFont()
{
    return typeface != nullptr ? fontOfHeight(14.0f) : juce::LookAndFeel_V4::getPopupMenuFont();
}

void MenuLook::drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& text)
{
    if (typeface == nullptr)
    {
        juce::LookAndFeel_V4::drawPopupMenuSectionHeader(g, area, text);
        return;
    }
    g.setFont(fontOfHeight(12.0f));
    g.setColour(findColour(juce::PopupMenu::headerTextColourId));
    // Only the upper four fifths of the area are used, so a 20 pixel header sets its text on the
    // bottom of the first 16. The minimum scale of 1 keeps long text from being squeezed.
    g.drawFittedText(text, area.getX() + 12, area.getY(), area.getWidth() - 16, (int) (area.getHeight() * 0.8f),
                     juce::Justification::bottomLeft, 1, 1.0f);
}
} // namespace marlobendix::appkit::chrome

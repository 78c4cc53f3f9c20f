#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlobendix::appkit
{
// The maker's base colours; the theme names its accents after them.
namespace palette
{
inline const juce::Colour violet { 0xff9778ffu };
inline const juce::Colour lightViolet { 0xffb9a6ffu };
inline const juce::Colour orange { 0xffff8a3du };
} // namespace palette

// The window's dark violet look: app-kit widgets, the editor, its controls and
// the GL host's clear colour all read these. Defined in this one header, in
// this order, so the washes are always made from an initialised accent.
namespace theme
{
inline const juce::Colour background { 0xff101019u };
inline const juce::Colour accent = palette::violet;
inline const juce::Colour accentLight = palette::lightViolet;
inline const juce::Colour orange = palette::orange;
inline const juce::Colour accentWash = accent.withAlpha(0.12f);
inline const juce::Colour accentWashStrong = accent.withAlpha(0.24f);
inline const juce::Colour text { 0xffdedde8u };
inline const juce::Colour textDim { 0x99ffffffu };
inline const juce::Colour textFaint { 0x5cffffffu };
inline const juce::Colour well { 0xff0b0b11u };
inline const juce::Colour panel { 0xff111119u };
inline const juce::Colour raised { 0xff191926u };
inline const juce::Colour deep { 0xff08080du };
inline const juce::Colour brand { 0xffac93ffu };
} // namespace theme

// The style the header widgets are given by their owner, so the same widgets
// can wear other colours and another typeface. Copies share the typeface.
struct ChromeTheme
{
    juce::Colour band { 0xff0e1014u };
    juce::Colour hairline { 0x12ffffffu };
    juce::Colour accent { 0xff9778ffu };
    juce::Colour warm { 0xffff8a3du };
    juce::Colour text { 0xffd8d8d8u };
    juce::Colour textDim { 0x99ffffffu };
    juce::Colour bright { 0xffffffffu };
    // Null: use the embedded chrome typeface.
    juce::ReferenceCountedObjectPtr<juce::Typeface> typeface;
    // Letter spacing (the font's tracking factor) to use with the typeface.
    float tracking = 0.0f;
};
} // namespace marlobendix::appkit

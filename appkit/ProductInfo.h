#pragma once

#include <juce_graphics/juce_graphics.h>

namespace marlobendix::appkit
{
// The maker's web site: product pages and the release endpoint live under it.
inline constexpr const char* makerSite = "https://quillerwick.com";

// What names a product. One constant instance per product; nothing writes it.
struct ProductInfo
{
    const juce::String maker;
    const juce::String name;
    const juce::String id;
    const juce::String pageUrl;
    const juce::String updateId;   // the release endpoint's product id
    const juce::String updateName; // the name the update checker introduces itself with
    const juce::String repository; // owner/name on the code-hosting service, or empty
    const juce::Colour accent;
};
} // namespace marlobendix::appkit

namespace quorvel
{
// This product's record; built on first use, so no static-order trouble.
const marlobendix::appkit::ProductInfo& productInfo();
} // namespace quorvel

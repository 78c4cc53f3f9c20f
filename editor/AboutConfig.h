#pragma once

#include "appkit/VersionBadge.h"

namespace quorvel
{
// Everything of this product that the version badge and its about panel
// show: names, links, this build's identity, the components, the logo.
marlobendix::appkit::VersionBadge::Config aboutConfig();

// Draws the product logo picture so that the logo itself spans size.
void drawProductLogo(juce::Graphics& g, float centreX, float centreY, float size);
} // namespace quorvel

#pragma once

// The live sky's scene evaluated on the CPU, one pixel at a time, for the
// picture baker: the dusk, the stars, the planet with its rings, and the three
// cloud layers with the light the picture sky adds back at run time (the
// voices' glows and the low sun's rim) kept apart.

#include "Shade.h"

#include "sky/SkyModel.h"

namespace skybake
{
// What the scene is drawn for: the eased targets of one Look and the frame's
// sky colours made from them.
struct SceneLook
{
    quorvel::sky::SkyTargets t;
    V3 dawn;      // display sRGB
    V3 tintA, tintB, tintTop;  // linear
    V3 skyRose, skyDawn, sunGlow;  // linear
    float light = 1.0f;  // the duck shade
};

SceneLook makeSceneLook(const quorvel::sky::Look& look);

// The same look with the dawn's colour taken out (black), so that the light
// the dawn adds to the dusk can be baked apart.
SceneLook withoutDawn(SceneLook s);

V3 skyColour(const SceneLook& s, float y);

// The dusk at a point (screen units), with or without the low sun's glow.
V3 dusk(const SceneLook& s, float x, float y, float aspect, bool sunGlow);

// Stars at a point; px is one pixel in screen units.
V3 stars(float x, float y, float px);

// One premultiplied pixel of a layer with its extra lights.
struct LayerPixel
{
    V3 colour;        // linear, premultiplied
    float alpha = 0;
    float glowA = 0;  // light the first voice adds at full level (linear, premultiplied)
    float glowB = 0;  // light voice B adds
    V3 sun;           // the low sun's rim light (linear, premultiplied)
};

enum class Layer
{
    veils,
    towers,
    bank
};

// Towers and bank: `frame` 0..1 runs once round the billowing; `behind` the
// towers' alpha in front of the bank at this point.
LayerPixel cumulus(const SceneLook& s, Layer layer, float x, float y, float frame, float behind, float texel);
LayerPixel veils(const SceneLook& s, float x, float y, float frame);

// The planet with its rings at u (planet radii from its centre, y up),
// premultiplied linear colour with its coverage; `halo` receives the
// atmosphere's glow, which only adds light. pxu is one pixel in planet radii.
void planet(const SceneLook& s, float ux, float uy, float pxu, float skyY, V3& colour, float& alpha, V3& halo);

} // namespace skybake

#pragma once

#include "Scene.h"

#include <cstdint>
#include <string>
#include <vector>

namespace skybake
{
// One craft picture: premultiplied display colour and coverage, w x h, rows
// from the top, drawn from simple solids lit like the live crafts (the low
// sun behind them burning the rims) and hazed like them when far.
struct CraftImage
{
    int width = 0, height = 0;
    std::vector<float> rgba;  // 4 floats a pixel, display, premultiplied
};

// The live crafts' lighting of one surface point: the dusk's ambient from
// above, the low sun beyond the craft burning its rims in the dawn's colour;
// material 0 painted, 1 metal, 2 glass, 3 lamp. Linear colour out.
void shadeCraftSurface(const SceneLook& look, V3 displayColour, int material, V3 n, float skyY, float haze, V3& colour, float& alpha);

// A craft drawn from its mesh (the big kinds) or its sprite (the small fast
// ones) in the live sky's assets folder; false when they cannot be read.
bool renderCraftFromAssets(const SceneLook& look, const std::string& assets, int kind, int variant, bool flyingRight, bool far,
                           int width, int height, float anchorX, float anchorY, float refWidth, CraftImage& out);

CraftImage drawCraft(const SceneLook& look, int kind, int variant, bool flyingRight, bool far, int width, int height);

} // namespace skybake

#pragma once

#include "Scene.h"

#include <cstdint>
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

CraftImage drawCraft(const SceneLook& look, int kind, int variant, bool flyingRight, bool far, int width, int height);

} // namespace skybake

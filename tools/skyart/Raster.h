// A small CPU renderer for the sprites and for looking at the meshes:
// orthographic, z-buffered, supersampled, two-sided.
#pragma once

#include "Geometry.h"

#include <string>
#include <vector>

namespace skyart
{
// Straight (not premultiplied) 8-bit sRGB RGBA, rows from the top.
struct Picture
{
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

enum class Pass
{
    hull,  // the lit craft
    glow   // only its lamps, on transparent
};

// Draws the mesh with `view` turning mesh coordinates into screen ones
// (x right, y up, z toward the viewer), then x, y scaled by `scale` and
// moved by `offset` (pixels, y up). `unit` is the size of a sprite pixel in
// the mesh's own units (for the painted panels).
Picture render(const Mesh& m, const Mat3& view, float scale, Vec3 offset, int width, int height, Pass pass,
               int supersample = 4, float unit = 1.0f);

// Keeps a picture over a dark sky colour, for looking at.
Picture overBackground(const Picture& p, Colour sky);
bool writePng(const std::string& path, const Picture& p);
} // namespace skyart

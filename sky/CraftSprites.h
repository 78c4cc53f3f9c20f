#pragma once

namespace quorvel::sky
{
// The sprite files of a small craft's look: the hull picture and its glow.
struct CraftSpriteFiles
{
    const char* hull;
    const char* glow;
};

// The files for a sprite kind (4 kv31, 5 kv207, 6 kv100), its variant and
// side (0 the craft flying right to left, 1 left to right). False for any
// pairing that has no sprite, negative numbers included.
bool craftSpriteFiles(int kind, int variant, int side, CraftSpriteFiles& files) noexcept;
} // namespace quorvel::sky

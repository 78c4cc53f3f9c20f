// The crafts the sky shows, built procedurally at a chosen level of detail.
#pragma once

#include "Geometry.h"

#include <functional>
#include <string>
#include <vector>

namespace skyart
{
struct Craft
{
    Mesh mesh;
    // Lines of the notes text read by the renderer (spin, channel) and by
    // people and other tools (hard, hook, ...), without the count lines.
    std::vector<std::string> notes;
    // Named parts in build order: each starts at its vertex and index.
    struct Part
    {
        std::string name;
        std::size_t firstVertex, firstIndex;
    };
    std::vector<Part> parts;
};

// Starts the craft's next named part at the mesh's current end.
void mark(Craft& c, const char* name);

// One embedded mesh: its file stem, its file size, how it is built at a
// detail level (higher is finer), and a line saying what it is.
struct MeshRecipe
{
    const char* stem;
    std::uint64_t bytes;
    std::uint64_t notesBytes;
    std::function<Craft(int detail)> build;
    const char* what;
};

const std::vector<MeshRecipe>& meshRecipes();

// The small fast crafts drawn as sprites, built in sprite pixels: x to the
// right (the nose), y up, z toward the viewer.
Mesh kv31Sprite();
Mesh kv207Sprite();
Mesh kv100Sprite();
Mesh kv100SecondSprite();
} // namespace skyart

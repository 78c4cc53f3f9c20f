#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::sky
{
// A craft mesh as the "CBMESH1" file holds it: 40-byte vertices (position,
// normal, strand weight and channel, sRGB colour, kind, texture row) and
// 32-bit indices, three per triangle.
struct CraftMesh
{
    static constexpr std::size_t vertexBytes = 40;

    std::uint32_t vertexCount = 0;
    std::uint32_t indexCount = 0;
    std::array<float, 3> min{1e9f, 1e9f, 1e9f};
    std::array<float, 3> max{-1e9f, -1e9f, -1e9f};
    std::vector<std::uint8_t> vertices;  // vertexCount * 40 bytes, as in the file
    std::vector<std::uint32_t> indices;
    bool valid = false;
};

// Vertex kinds the renderer shades differently.
enum class VertexKind : std::uint8_t
{
    painted = 0,
    metal = 1,
    glass = 2,
    lamp = 3
};

// Invalid (valid false, nothing kept) unless the block holds the magic, the
// counts and every byte they claim, whole triangles only, and every index
// names a vertex.
CraftMesh parseMesh(const std::uint8_t* data, std::size_t size);
CraftMesh parseMesh(const std::vector<std::uint8_t>& bytes);

// A propeller placed on a craft: its mesh file, where it sits (metres in the
// craft's frame), the axis its own +Y is turned onto, and turns a second.
struct Spin
{
    std::string file;
    float x = 0, y = 0, z = 0;
    float ax = 0, ay = 0, az = 0;
    float revPerSecond = 0;
};

// The motion tables of the eight bending channels.
// chanA[c] = amp (m), period (s), wave (cycles along the strand), extra (bulge or lift, m);
// chanB[c] = gulp period (s), radius (m), 0, 0.
struct CraftNotes
{
    static constexpr int channelCount = 8;

    std::vector<Spin> spins;
    std::array<std::array<float, 4>, channelCount> chanA;
    std::array<std::array<float, 4>, channelCount> chanB;

    CraftNotes() noexcept
    {
        for (auto& a : chanA)
            a = {0.0f, 10.0f, 0.0f, 0.0f};
        for (auto& b : chanB)
            b = {3.0f, 0.0f, 0.0f, 0.0f};
    }
};

// Reads the "spin" and "channel" lines of a craft's notes text; every other
// line is left to the programs that need it.
CraftNotes parseCraftNotes(std::string_view text);
} // namespace quorvel::sky

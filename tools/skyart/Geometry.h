// The sky art tool's geometry: small vectors, a mesh in the craft vertex
// layout, and the shapes the crafts are built from.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace skyart
{
constexpr float pi = 3.14159265358979f;

struct Vec3
{
    float x = 0, y = 0, z = 0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return a * s; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 normalize(Vec3 a)
{
    const float l = length(a);
    return l > 1e-20f ? a * (1.0f / l) : Vec3{0, 0, 1};
}
inline Vec3 lerp(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }

// Columns are the images of x, y and z.
struct Mat3
{
    Vec3 c0{1, 0, 0}, c1{0, 1, 0}, c2{0, 0, 1};
    Vec3 operator*(Vec3 v) const { return c0 * v.x + c1 * v.y + c2 * v.z; }
    Mat3 operator*(const Mat3& o) const { return {*this * o.c0, *this * o.c1, *this * o.c2}; }
};
Mat3 rotation(Vec3 axis, float angle);
Mat3 scaling(float sx, float sy, float sz);
// Turns +z onto dir (any turn about dir).
Mat3 alongZ(Vec3 dir);

struct Colour
{
    std::uint8_t r = 200, g = 200, b = 200;
};

enum Kind : std::uint8_t
{
    painted = 0,
    metal = 1,
    glass = 2,
    lamp = 3
};

// What the next vertices are made of and how they move.
struct Material
{
    Colour colour;
    Kind kind = painted;
    float u = 0;  // weight along a bending strand
    float v = 0;  // channel + phase, 0 static
};

struct Vertex
{
    Vec3 p, n;
    float u = 0, v = 0;
    Colour colour;
    Kind kind = painted;
};

struct Mesh
{
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;

    std::uint32_t add(Vec3 p, Vec3 n, const Material& m);
    void tri(std::uint32_t a, std::uint32_t b, std::uint32_t c);
    void quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);
    // Moves the vertices from index `from` on: p -> m p + t, normals kept unit.
    void transform(std::size_t from, const Mat3& m, Vec3 t);
    // 10 x vertices + indices: a "CBMESH1" file's size is 16 + 4 x this.
    std::uint64_t sizeWords() const { return 10ull * vertices.size() + indices.size(); }
};

// A surface of revolution about +z: rings at (z, radius) pairs, `sides`
// around; a radius of 0 at either end closes the shape at a pole.
void lathe(Mesh& m, const std::vector<std::array<float, 2>>& profile, int sides, const Material& mat);
// A smooth envelope along +z of the given length and radius, blunt nose at
// +z, tapered tail at -z (an airship's hull).
void envelope(Mesh& m, float length, float radius, int rings, int sides, const Material& mat);
void ellipsoid(Mesh& m, Vec3 radii, int rings, int sides, const Material& mat);
// An axis-aligned box with flat faces, centred at the origin.
void box(Mesh& m, Vec3 half, const Material& mat);
// A tube through the points; per-point materials give weights and channels.
void tube(Mesh& m, const std::vector<Vec3>& path, const std::vector<Material>& mats, float radius, int sides,
          bool capped);
// A straight cylinder from a to b.
void cylinder(Mesh& m, Vec3 a, Vec3 b, float radius, int sides, const Material& mat, bool capped = true);

// The craft vertex file and its notes.
std::vector<std::uint8_t> meshFile(const Mesh& m);
// Adds a few copies of the first vertex and degenerate triangles on it until
// the file is exactly `bytes` long; false when the mesh is already larger or
// the size cannot be reached.
bool padTo(Mesh& m, std::uint64_t bytes);
} // namespace skyart

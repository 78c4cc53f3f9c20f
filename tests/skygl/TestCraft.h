/*
 * Builds small meshes in memory and returns them as CBMESH1 bytes. A MeshWriter gathers vertices
 * and indices, and its running count tells each new shape the index of its first vertex; bytes()
 * then joins header, vertices and indices into one buffer. Each mesh function fills a writer of
 * its own, so calls share no state.
 */
#pragma once

// A small craft of our own in the "CBMESH1" form, for the renderer's tests
// and its benchmark: a balloon envelope, a glass gondola, a lamp on the nose
// and a two-bladed propeller as its prop.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quorvel::testing
{
class MeshWriter
{
public:
    void vertex(float x, float y, float z, float nx, float ny, float nz, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                std::uint8_t kind)
    {
        // Zeroed first so that the whole record is defined: eight floats fill bytes 0 to 31,
        // colour and kind 32 to 35, and 36 to 39 stay 0.
        std::uint8_t v[40] = {};
        const float f[8] = {x, y, z, nx, ny, nz, 0.0f, 0.0f};
        std::memcpy(v, f, sizeof(f));
        v[32] = r;
        v[33] = g;
        v[34] = b;
        v[35] = kind;
        vertices.insert(vertices.end(), v, v + 40);
        ++count;
    }

    void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) { indices.insert(indices.end(), {a, b, c}); }

    // An axis-aligned box, each face with its own normal.
    void box(float x0, float y0, float z0, float x1, float y1, float z1, std::uint8_t r, std::uint8_t g, std::uint8_t b,
             std::uint8_t kind)
    {
        const float lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
        for (int a = 0; a < 3; ++a)
            for (int side = 0; side < 2; ++side)
            {
                const int u = (a + 1) % 3, v = (a + 2) % 3;
                // Read before the corners are added, so the triangles point at this face's own
                // vertices. Faces share no corners because each needs its flat normal: a box takes
                // 24 vertices and 36 indices.
                const std::uint32_t base = count;
                for (int k = 0; k < 4; ++k)
                {
                    float p[3], n[3] = {0, 0, 0};
                    p[a] = side == 0 ? hi[a] : lo[a];
                    p[u] = (k & 1) ? hi[u] : lo[u];
                    p[v] = (k & 2) ? hi[v] : lo[v];
                    n[a] = side == 0 ? 1.0f : -1.0f;
                    vertex(p[0], p[1], p[2], n[0], n[1], n[2], r, g, b, kind);
                }
                triangle(base, base + 1, base + 3);
                triangle(base, base + 3, base + 2);
            }
    }

    std::vector<std::uint8_t> bytes() const
    {
        // Numbers are copied as they lie in memory, so the byte order is the machine's. The
        // propeller's one box gives 16 bytes of header, 24 * 40 of vertices and 36 * 4 of indices,
        // 1120 in all.
        std::vector<std::uint8_t> out{'C', 'B', 'M', 'E', 'S', 'H', '1', 0};
        const std::uint32_t counts[2] = {count, (std::uint32_t) indices.size()};
        const auto* c = reinterpret_cast<const std::uint8_t*>(counts);
        out.insert(out.end(), c, c + 8);
        out.insert(out.end(), vertices.begin(), vertices.end());
        const auto* i = reinterpret_cast<const std::uint8_t*>(indices.data());
        out.insert(out.end(), i, i + indices.size() * 4);
        return out;
    }

    // Must stay equal to vertices.size() / 40, as box() uses it as the next index and bytes()
    // writes it to the header.
    std::uint32_t count = 0;
    std::vector<std::uint8_t> vertices;
    std::vector<std::uint32_t> indices;
};

inline std::vector<std::uint8_t> balloonMesh()
{
    MeshWriter m;
    const int rings = 24, segments = 32;
    const float a = 30.0f, b = 10.0f;  // half length along y (nose at -y), radius
    for (int i = 0; i <= rings; ++i)
    {
        const float th = (float) M_PI * (float) i / (float) rings;
        // Runs to segments inclusive: the last column repeats the first one's place, so the quads
        // below need no wrap-around. 25 rings of 33 make 825 vertices.
        for (int j = 0; j <= segments; ++j)
        {
            const float ph = 2.0f * (float) M_PI * (float) j / (float) segments;
            const float x = b * std::sin(th) * std::cos(ph), z = b * std::sin(th) * std::sin(ph), y = a * std::cos(th);
            // The ellipsoid's gradient, not the direction from the centre. At the poles y / (a *
            // a) is still 1/30 in size, so l is not zero.
            float nx = x / (b * b), ny = y / (a * a), nz = z / (b * b);
            const float l = std::sqrt(nx * nx + ny * ny + nz * nz);
            const bool stripe = (i / 3) % 2 == 0;
            m.vertex(x, y, z, nx / l, ny / l, nz / l, stripe ? 210 : 150, stripe ? 120 : 90, stripe ? 80 : 110, 0);
        }
    }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            const std::uint32_t p = (std::uint32_t) (i * (segments + 1) + j), q = p + (std::uint32_t) segments + 1;
            m.triangle(p, q, p + 1);
            m.triangle(p + 1, q, q + 1);
        }
    m.box(-3.0f, -8.0f, -14.0f, 3.0f, 8.0f, -10.5f, 140, 190, 220, 2);  // gondola glass
    m.box(-3.2f, -8.2f, -14.6f, 3.2f, 8.2f, -14.0f, 90, 80, 70, 1);     // its metal keel
    m.box(-0.6f, -31.5f, -0.6f, 0.6f, -30.0f, 0.6f, 255, 200, 120, 3);   // nose lamp
    return m.bytes();
}

inline std::vector<std::uint8_t> propellerMesh()
{
    MeshWriter m;
    m.box(-4.0f, -0.2f, -0.4f, 4.0f, 0.2f, 0.4f, 120, 120, 130, 1);
    return m.bytes();
}

inline std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }
} // namespace quorvel::testing

/*
 * Builds triangle meshes from simple solids and turns a finished mesh into file bytes. The shape
 * functions append to the mesh they are given, so several shapes can share one mesh, with indices
 * counted from its start. envelope and ellipsoid only work out a profile and leave the surface to
 * lathe, as cylinder leaves it to tube. A shape built at the origin is placed afterwards by
 * transform, starting from the vertex count noted before it was added. padTo changes the counts
 * that meshFile writes, so it has to run first.
 */
#include "Geometry.h"

#include <cstring>

namespace skyart
{
// The angle turns counterclockwise seen from the tip of the axis: a quarter turn about +z has c =
// 0 and s = 1, so x lands on (0, 1, 0). A zero axis becomes +z in normalize.
Mat3 rotation(Vec3 axis, float angle)
{
    const Vec3 a = normalize(axis);
    const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    return {{t * a.x * a.x + c, t * a.x * a.y + s * a.z, t * a.x * a.z - s * a.y},
            {t * a.x * a.y - s * a.z, t * a.y * a.y + c, t * a.y * a.z + s * a.x},
            {t * a.x * a.z + s * a.y, t * a.y * a.z - s * a.x, t * a.z * a.z + c}};
}

Mat3 scaling(float sx, float sy, float sz) { return {{sx, 0, 0}, {0, sy, 0}, {0, 0, sz}}; }

Mat3 alongZ(Vec3 dir)
{
    const Vec3 z = normalize(dir);
    // The helper must not be nearly parallel to z, or the cross product shrinks to nothing. Only
    // the image of z is fixed: dir = +z gives x = (0, -1, 0) and y = (1, 0, 0), a quarter turn and
    // not the identity.
    const Vec3 helper = std::fabs(z.z) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
    const Vec3 x = normalize(cross(helper, z));
    const Vec3 y = cross(z, x);
    return {x, y, z};
}

std::uint32_t Mesh::add(Vec3 p, Vec3 n, const Material& m)
{
    vertices.push_back({p, normalize(n), m.u, m.v, m.colour, m.kind});
    return static_cast<std::uint32_t>(vertices.size() - 1);
}

void Mesh::tri(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    indices.push_back(a);
    indices.push_back(b);
    indices.push_back(c);
}

void Mesh::quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    // The corners must follow the outline in order; both halves then wind the same way.
    tri(a, b, c);
    tri(a, c, d);
}

void Mesh::transform(std::size_t from, const Mat3& m, Vec3 t)
{
    // Normals go through the cofactor matrix, which keeps them perpendicular
    // under non-uniform scaling.
    const Mat3 cof{cross(m.c1, m.c2), cross(m.c2, m.c0), cross(m.c0, m.c1)};
    // A mirroring matrix reverses the winding of the triangles, and the cofactor matrix turns the
    // normals to match, so the two still agree.
    for (std::size_t i = from; i < vertices.size(); ++i)
    {
        vertices[i].p = m * vertices[i].p + t;
        vertices[i].n = normalize(cof * vertices[i].n);
    }
}

void lathe(Mesh& m, const std::vector<std::array<float, 2>>& profile, int sides, const Material& mat)
{
    const std::size_t n = profile.size();
    std::vector<std::uint32_t> first(n);
    for (std::size_t k = 0; k < n; ++k)
    {
        const float z = profile[k][0], r = profile[k][1];
        // The profile's slope gives the normal's tilt toward the axis.
        const auto& a = profile[k > 0 ? k - 1 : k];
        const auto& b = profile[k + 1 < n ? k + 1 : k];
        // The points on both sides give the slope, or one side at the ends. Normals point outward
        // only if z rises along the profile: dz = 2 and dr = -2 lean the normal 45 degrees toward
        // +z.
        float dz = b[0] - a[0], dr = b[1] - a[1];
        // Neighbours that coincide have no slope; dz = 1 makes the normal purely radial.
        if (std::fabs(dz) + std::fabs(dr) < 1e-12f)
            dz = 1;
        // A pole takes one vertex and a ring takes `sides`, so the starts are remembered instead
        // of computed from k.
        first[k] = static_cast<std::uint32_t>(m.vertices.size());
        if (r <= 0)
        {
            m.add({0, 0, z}, {0, 0, (k == 0 ? -1.0f : 1.0f)}, mat);
            continue;
        }
        for (int s = 0; s < sides; ++s)
        {
            const float ang = 2 * pi * s / sides;
            const Vec3 radial{std::cos(ang), std::sin(ang), 0};
            const Vec3 nrm = normalize(radial * dz + Vec3{0, 0, -dr});
            m.add({radial.x * r, radial.y * r, z}, nrm, mat);
        }
    }
    for (std::size_t k = 0; k + 1 < n; ++k)
    {
        const bool poleA = profile[k][1] <= 0, poleB = profile[k + 1][1] <= 0;
        if (poleA && poleB)
            continue;
        for (int s = 0; s < sides; ++s)
        {
            // The last face wraps back to vertex 0, so the seam needs no second set of vertices.
            // The pole triangles below are the quad with one edge shrunk to a point, in the same
            // winding.
            const std::uint32_t s1 = static_cast<std::uint32_t>((s + 1) % sides);
            if (poleA)
                m.tri(first[k], first[k + 1] + s1, first[k + 1] + s);
            else if (poleB)
                m.tri(first[k] + s, first[k] + s1, first[k + 1]);
            else
                m.quad(first[k] + s, first[k] + s1, first[k + 1] + s1, first[k + 1] + s);
        }
    }
}

void envelope(Mesh& m, float length, float radius, int rings, int sides, const Material& mat)
{
    std::vector<std::array<float, 2>> prof;
    for (int k = 0; k <= rings; ++k)
    {
        const float t = static_cast<float>(k) / rings;  // 0 tail .. 1 nose
        // Blunt nose, long tapering tail: a skewed ellipse.
        const float s = std::sin(pi * std::pow(t, 0.8f));
        // The ends are exactly 0 so that lathe closes them with poles. fmax keeps a sine rounded
        // just below 0 out of pow, which gives NaN for a negative base and a fractional exponent.
        // The 0.75 power fills the shape out: a sine of 0.5 gives about 0.59 of the radius.
        const float r = k == 0 || k == rings ? 0.0f : radius * std::pow(std::fmax(s, 0.0f), 0.75f);
        prof.push_back({(t - 0.5f) * length, r});
    }
    lathe(m, prof, sides, mat);
}

void ellipsoid(Mesh& m, Vec3 radii, int rings, int sides, const Material& mat)
{
    // Noted before lathe runs, so the scaling leaves shapes already in the mesh alone.
    const std::size_t start = m.vertices.size();
    std::vector<std::array<float, 2>> prof;
    for (int k = 0; k <= rings; ++k)
    {
        const float a = pi * k / rings;
        // -cos climbs from -1 to 1, the rising z that lathe needs for outward normals.
        prof.push_back({-std::cos(a), k == 0 || k == rings ? 0.0f : std::sin(a)});
    }
    lathe(m, prof, sides, mat);
    m.transform(start, scaling(radii.x, radii.y, radii.z), {});
}

void box(Mesh& m, Vec3 h, const Material& mat)
{
    const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int a = 0; a < 3; ++a)
        for (int sgn = -1; sgn <= 1; sgn += 2)
        {
            const Vec3 n = axes[a] * static_cast<float>(sgn);
            // With the axes in cyclic order u x v points along the positive axis, so the corner
            // order is reversed for the negative face. Faces share no vertices because each needs
            // its own flat normal: 24 vertices and 36 indices a box.
            const Vec3 u = axes[(a + 1) % 3], v = axes[(a + 2) % 3];
            const Vec3 hu{u.x * h.x, u.y * h.y, u.z * h.z}, hv{v.x * h.x, v.y * h.y, v.z * h.z};
            const Vec3 c{n.x * h.x, n.y * h.y, n.z * h.z};
            const auto i0 = m.add(c - hu - hv, n, mat), i1 = m.add(c + hu - hv, n, mat);
            const auto i2 = m.add(c + hu + hv, n, mat), i3 = m.add(c - hu + hv, n, mat);
            if (sgn > 0)
                m.quad(i0, i1, i2, i3);
            else
                m.quad(i0, i3, i2, i1);
        }
}

void tube(Mesh& m, const std::vector<Vec3>& path, const std::vector<Material>& mats, float radius, int sides,
          bool capped)
{
    const std::size_t n = path.size();
    // One point has no direction, so nothing is added. mats must hold an entry for each path
    // point.
    if (n < 2)
        return;
    // Frames carried along the path without twisting.
    Vec3 t0 = normalize(path[1] - path[0]);
    Vec3 side = normalize(cross(std::fabs(t0.z) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0}, t0));
    std::vector<std::uint32_t> first(n);
    for (std::size_t k = 0; k < n; ++k)
    {
        // An inner ring takes its direction from the points before and after it, so at a bend it
        // is tilted between the two segments.
        const Vec3 t = normalize(path[k + 1 < n ? k + 1 : k] - path[k > 0 ? k - 1 : k]);
        // Taking out the part of the previous side that lies along the new tangent turns the frame
        // as little as possible. Choosing a fresh side at each point could make it jump and twist
        // the faces.
        side = normalize(side - t * dot(side, t));
        const Vec3 up = cross(t, side);
        first[k] = static_cast<std::uint32_t>(m.vertices.size());
        for (int s = 0; s < sides; ++s)
        {
            const float a = 2 * pi * s / sides;
            const Vec3 dir = side * std::cos(a) + up * std::sin(a);
            m.add(path[k] + dir * radius, dir, mats[k]);
        }
    }
    for (std::size_t k = 0; k + 1 < n; ++k)
        for (int s = 0; s < sides; ++s)
        {
            const auto s1 = static_cast<std::uint32_t>((s + 1) % sides);
            m.quad(first[k] + s, first[k] + s1, first[k + 1] + s1, first[k + 1] + s);
        }
    if (capped)
        for (int end = 0; end < 2; ++end)
        {
            const std::size_t k = end == 0 ? 0 : n - 1;
            const Vec3 t = normalize(path[end == 0 ? 1 : n - 1] - path[end == 0 ? 0 : n - 2]) * (end == 0 ? -1.0f : 1.0f);
            // A cap adds only its centre and reuses the ring's vertices, whose normals point
            // sideways, so smooth shading blends over the rim. The two ends wind in opposite ways
            // to face away from the tube.
            const auto c = m.add(path[k], t, mats[k]);
            for (int s = 0; s < sides; ++s)
            {
                const auto s1 = static_cast<std::uint32_t>((s + 1) % sides);
                if (end == 0)
                    m.tri(c, first[k] + s1, first[k] + s);
                else
                    m.tri(c, first[k] + s, first[k] + s1);
            }
        }
}

void cylinder(Mesh& m, Vec3 a, Vec3 b, float radius, int sides, const Material& mat, bool capped)
{
    tube(m, {a, b}, {mat, mat}, radius, sides, capped);
}

namespace
{
void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    // Low byte first whatever the host's byte order: 258 becomes 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putF(std::vector<std::uint8_t>& out, float f)
{
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(out, v);
}
} // namespace

std::vector<std::uint8_t> meshFile(const Mesh& m)
{
    std::vector<std::uint8_t> out{'C', 'B', 'M', 'E', 'S', 'H', '1', 0};
    put32(out, static_cast<std::uint32_t>(m.vertices.size()));
    put32(out, static_cast<std::uint32_t>(m.indices.size()));
    for (const auto& v : m.vertices)
    {
        // Eight floats are 32 bytes and the eight bytes after them make 40, the 10 words a vertex
        // counts for in sizeWords. A change of layout must be carried into sizeWords and padTo.
        for (float f : {v.p.x, v.p.y, v.p.z, v.n.x, v.n.y, v.n.z, v.u, v.v})
            putF(out, f);
        for (std::uint8_t b : {v.colour.r, v.colour.g, v.colour.b, static_cast<std::uint8_t>(v.kind),
                               std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}})
            out.push_back(b);
    }
    for (auto i : m.indices)
        put32(out, i);
    return out;
}

bool padTo(Mesh& m, std::uint64_t bytes)
{
    // The size must be the 16 byte header plus whole words, and there must be a vertex to copy.
    // The refusals here and below come before the first change, so a refused mesh stays as it was.
    if (bytes < 16 || (bytes - 16) % 4 != 0 || m.vertices.empty())
        return false;
    const std::uint64_t words = (bytes - 16) / 4;
    if (words < m.sizeWords())
        return false;
    const std::uint64_t rest = words - m.sizeWords();
    // 10 a + b = rest with b a whole number of triangles: a = rest mod 3 works
    // because 10 leaves 1 over 3.
    const std::uint64_t extraVertices = rest % 3;
    // A rest of 25 gives 1 vertex and 5 triangles, 10 + 15. A rest of 5 would need 2 vertices, 20
    // words, and is refused; from 18 on every rest can be reached.
    if (rest < 10 * extraVertices)
        return false;
    for (std::uint64_t i = 0; i < extraVertices; ++i)
        m.vertices.push_back(m.vertices.front());
    for (std::uint64_t i = 0; i < (rest - 10 * extraVertices) / 3; ++i)
        m.tri(0, 0, 0);
    return m.sizeWords() == words;
}
} // namespace skyart

/*
 * Builds triangle meshes of airships, their propellers and four side-view ship sprites from lathed
 * profiles, ellipsoids, boxes, cylinders and tubes. A solid is typically appended to the growing
 * mesh in its own frame; the code notes the vertex count first and then turns, moves or recolours
 * from that index on, so this has to happen before the next solid is added. The craft builders
 * also name their parts and write text notes whose coordinates and channel numbers repeat those of
 * the geometry. meshRecipes() hands these builders out by name, while the sprite functions return
 * a bare mesh of fixed detail.
 */
#include "Crafts.h"

#include <algorithm>
#include <cstdio>

namespace skyart
{
// Stores the present vertex and index counts as the part's start, so it has to be called before
// the part's first solid is added.
void mark(Craft& c, const char* name)
{
    c.parts.push_back({name, c.mesh.vertices.size(), c.mesh.indices.size()});
}

namespace
{
// For moving parts u holds the weight along the strand, 0 at the root and 1 at the end, and v the
// channel number used in the notes: the cargo balloons pass 3.0 and their notes speak of channel
// 3.
Material mat(Colour c, Kind k = painted, float u = 0, float v = 0) { return {c, k, u, v}; }

const Colour cream{226, 214, 188}, rust{164, 72, 50}, ochre{196, 150, 70}, wood{98, 70, 50}, steel{146, 148, 156},
    darkSteel{70, 72, 80}, glassTint{118, 164, 196}, warmLamp{255, 196, 120}, hazard{200, 170, 56}, olive{160, 168, 128},
    leaf{70, 128, 60}, stone{178, 168, 152}, brick{150, 92, 72}, slate{88, 96, 112};

// Scales a segment count by detail, rounded to the nearest whole, with a floor for low detail:
// count(24, 0.4, 8) is 10.1 cut to 10, while count(8, 0.4, 5) would be 3 and gives 5.
int count(float base, float q, int least) { return std::max(least, static_cast<int>(base * q + 0.5f)); }

// Six significant digits hide float noise, so -8.4f prints as -8.4 and the caravan's weight(34),
// which is 15/76, as 0.197368. A negative zero would print as -0 and is turned into 0.
std::string num(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b == std::string("-0") ? "0" : b;
}

// The fixed 0 1 0 is the +y axis that propeller() builds round. The caravan's first call gives:
// spin caravan_prop.mesh -8.4 -2.25 -6.1 0 1 0 3.
std::string spinLine(const char* file, Vec3 p, double turns)
{
    return "spin " + std::string(file) + " " + num(p.x) + " " + num(p.y) + " " + num(p.z) + " 0 1 0 " + num(turns);
}

// Turns a shape built along +z so that +z points along -y (the nose).
const Mat3 noseForward = rotation({1, 0, 0}, pi / 2);
// Turns a shape built along +z onto +y (a propeller's own axis).
const Mat3 alongY = rotation({1, 0, 0}, -pi / 2);

// Paints vertices from `from` on in stripes: gores round the hull or bands
// along it, by the angle about the y axis.
void gores(Mesh& m, std::size_t from, int count, Colour a, Colour b)
{
    // atan2 plus pi runs from 0 to 2 pi and is cut into twice count stripes, so 6 gives twelve of
    // 30 degrees. At exactly 2 pi the index is 2 * count, which is even like 0, so the seam keeps
    // its colour. The angle is taken from final positions about the mesh's own y axis, so the
    // shape has to be turned into place before this runs.
    for (std::size_t i = from; i < m.vertices.size(); ++i)
    {
        const Vec3 p = m.vertices[i].p;
        const float ang = std::atan2(p.z, p.x) + pi;
        const int g = static_cast<int>(ang / (2 * pi) * count * 2);
        m.vertices[i].colour = g % 2 == 0 ? a : b;
    }
}

// A thin blade in the xz plane from radius r0 to r1 along `dir` (x or z),
// its chord turned by `pitch` about the radius, tapering toward the tip.
void blade(Mesh& m, float angle, float r0, float r1, float chord, float pitch0, float pitch1, int segs,
           const Material& mt)
{
    const std::size_t start = m.vertices.size();
    std::vector<Vec3> path;
    std::vector<Material> mats;
    // Built along +x as a flattened box strip, then turned about y.
    std::vector<std::uint32_t> ring;
    for (int k = 0; k <= segs; ++k)
    {
        const float t = static_cast<float>(k) / segs;
        const float r = r0 + (r1 - r0) * t;
        // The first factor thins the chord toward the tip, the second swells it near the root. The
        // min holds the sine's argument at pi from t = 0.5 on, where it would otherwise go
        // negative. The tip keeps 0.55 * 0.6 = 0.33 of the chord.
        const float c = chord * (1.0f - 0.45f * t * t) * (0.6f + 0.4f * std::sin(pi * std::min(1.0f, t * 1.6f + 0.2f)));
        const float th = 0.06f * chord * (1 - 0.7f * t);
        const float p = pitch0 + (pitch1 - pitch0) * t;
        // Chord lies along y (the spin axis) turned by the pitch toward z.
        const Vec3 cd{0, std::cos(p), std::sin(p)}, tn{0, -std::sin(p), std::cos(p)};
        const Vec3 base{r, 0, 0};
        // The corners go round the section in order, which the side faces rely on when they join s
        // to (s + 1) % 4.
        ring.push_back(m.add(base + cd * (0.5f * c) + tn * th, tn, mt));
        ring.push_back(m.add(base - cd * (0.5f * c) + tn * th, tn, mt));
        ring.push_back(m.add(base - cd * (0.5f * c) - tn * th, tn * -1.0f, mt));
        ring.push_back(m.add(base + cd * (0.5f * c) - tn * th, tn * -1.0f, mt));
    }
    for (int k = 0; k < segs; ++k)
        for (int s = 0; s < 4; ++s)
        {
            const auto a = ring[4 * k + s], b = ring[4 * k + (s + 1) % 4];
            const auto c = ring[4 * (k + 1) + (s + 1) % 4], d = ring[4 * (k + 1) + s];
            m.quad(a, b, c, d);
        }
    m.tri(ring[4 * segs], ring[4 * segs + 1], ring[4 * segs + 2]);
    m.tri(ring[4 * segs], ring[4 * segs + 2], ring[4 * segs + 3]);
    m.transform(start, rotation({0, 1, 0}, angle), {});
}

// A propeller round its origin spinning about +y: hub, spinner and blades.
Mesh propeller(float q, int blades, float radius, float chord, Colour bladeColour, bool duct)
{
    Mesh m;
    const int sides = count(10, q, 6);
    const std::size_t hub = m.vertices.size();
    lathe(m, {{-0.9f * radius * 0.2f, 0}, {-0.6f * radius * 0.2f, radius * 0.1f}, {0, radius * 0.13f},
              {0.5f * radius * 0.2f, radius * 0.13f}, {0.8f * radius * 0.2f, 0}},
          sides, mat(steel, metal));
    m.transform(hub, alongY, {});
    for (int b = 0; b < blades; ++b)
        blade(m, 2 * pi * b / blades, radius * 0.1f, radius, chord, 0.9f, 0.35f, count(4, q, 2), mat(bladeColour));
    if (duct)
    {
        const std::size_t d = m.vertices.size();
        const float r = radius * 1.06f, w = radius * 0.28f;
        lathe(m, {{-w, r * 1.08f}, {0, r * 1.12f}, {w, r * 1.06f}, {w, r}, {-w, r}, {-w, r * 1.08f}}, count(16, q, 10),
              mat(darkSteel, metal));
        m.transform(d, alongY, {});
    }
    return m;
}

void nacelle(Mesh& m, Vec3 at, float radius, float length, float q, Colour c)
{
    const std::size_t s = m.vertices.size();
    ellipsoid(m, {radius, radius, length}, count(8, q, 5), count(12, q, 6), mat(c, metal));
    m.transform(s, noseForward, at);
}

void lampAt(Mesh& m, Vec3 at, float r, float u = 0, float v = 0)
{
    const std::size_t s = m.vertices.size();
    ellipsoid(m, {r, r, r}, 4, 6, mat(warmLamp, lamp, u, v));
    m.transform(s, Mat3{}, at);
}

// half holds half-extents, and the turn is made about the box's own centre before the move. The
// city deck, centred at z 18.5 with half-height 1.5, thus has its top at 20, where the buildings
// stand.
void placeBox(Mesh& m, Vec3 centre, Vec3 half, const Material& mt, const Mat3& turn = Mat3{})
{
    const std::size_t s = m.vertices.size();
    box(m, half, mt);
    m.transform(s, turn, centre);
}

// Windows on a face of a building: lit ones are lamps, the rest glass.
void windows(Mesh& m, Vec3 corner, Vec3 along, Vec3 up, Vec3 out, int cols, int rows, std::uint32_t& seed)
{
    // along and up are the size of one window cell, not unit vectors. The seed is the caller's and
    // goes on changing here once per window, so a different number of windows alters the draws
    // that come after.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
        {
            // A xorshift step: a seed of 0 would stay 0 for ever, so the caller has to start with
            // another value.
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            const bool lit = (seed >> 8) % 100 < 38;
            const Material mt = lit ? mat(warmLamp, lamp) : mat(glassTint, glass);
            // A window fills 0.2 to 0.8 of its cell across and 0.25 to 0.75 up. The 0.05 along out
            // lifts it off the wall, as faces in one plane would flicker.
            const Vec3 o = corner + along * (c + 0.2f) + up * (r + 0.25f) + out * 0.05f;
            const Vec3 a = along * 0.6f, b = up * 0.5f;
            const auto i0 = m.add(o, out, mt), i1 = m.add(o + a, out, mt), i2 = m.add(o + a + b, out, mt),
                       i3 = m.add(o + b, out, mt);
            m.quad(i0, i1, i2, i3);
        }
}

Craft caravan(int detailStep)
{
    // Detail step 30 gives q = 1, the full counts; step 0 gives 0.4.
    const float q = 0.4f + 0.02f * detailStep;
    Craft c;
    Mesh& m = c.mesh;
    mark(c, "envelope");
    const int sides = count(24, q, 8), rings = count(32, q, 10);

    std::size_t s = m.vertices.size();
    envelope(m, 38, 7.5f, rings, sides, mat(cream));
    m.transform(s, noseForward, {});
    gores(m, s, 6, cream, Colour{214, 196, 160});
    mark(c, "tail fins");
    // Tail fins.
    placeBox(m, {0, 15.5f, 6.2f}, {0.18f, 3.2f, 2.6f}, mat(rust));
    placeBox(m, {0, 15.5f, -6.2f}, {0.18f, 3.2f, 2.6f}, mat(rust));
    placeBox(m, {6.2f, 15.5f, 0}, {2.6f, 3.2f, 0.18f}, mat(rust));
    placeBox(m, {-6.2f, 15.5f, 0}, {2.6f, 3.2f, 0.18f}, mat(rust));
    mark(c, "gondola");
    // Gondola with its window band and lamps.
    s = m.vertices.size();
    ellipsoid(m, {2.4f, 7.0f, 1.8f}, count(12, q, 6), count(20, q, 8), mat(wood));
    m.transform(s, Mat3{}, {0, 0, -9.6f});
    placeBox(m, {0, -0.5f, -9.3f}, {2.3f, 4.8f, 0.42f}, mat(glassTint, glass));
    lampAt(m, {0, -7.1f, -9.6f}, 0.3f);
    lampAt(m, {0, 6.9f, -9.6f}, 0.25f);
    for (float y : {-4.0f, 4.0f})
        for (float x : {-1.4f, 1.4f})
            cylinder(m, {x, y, -8.4f}, {x * 1.3f, y * 1.2f, -6.6f}, 0.13f, 5, mat(steel, metal));
    mark(c, "outriggers and nacelles");
    // Outriggers to the propeller nacelles.
    for (float x : {-8.4f, 8.4f})
    {
        cylinder(m, {x * 0.2f, -2.25f, -9.2f}, {x, -1.0f, -6.1f}, 0.22f, 6, mat(steel, metal));
        // The body reaches from y -2.0 to 0.8, and the propeller's spin line puts it at y -2.25,
        // just ahead of the nose. Move them together.
        nacelle(m, {x, -0.6f, -6.1f}, 0.55f, 1.4f, q, darkSteel);
        lampAt(m, {x * 1.08f, -0.6f, -6.1f}, 0.18f);
    }
    mark(c, "towed train");
    // The towed train: cargo balloons with their crates, moving as one
    // strand (the weight grows down the train).
    const float trainStart = 19.0f, trainEnd = 95.0f;
    // Runs from 0 at y 19 to 1 at y 95 and is held there beyond: the first balloon at 34 gets
    // 15/76 = 0.197, the last at 90 gets 71/76 = 0.934.
    const auto weight = [&](float y) { return std::clamp((y - trainStart) / (trainEnd - trainStart), 0.0f, 1.0f); };
    const Colour balloonColours[5] = {ochre, rust, cream, ochre, rust};
    for (int i = 0; i < 5; ++i)
    {
        const float y = 34.0f + 14.0f * i;
        // One weight for the balloon, crate, struts and lamp, taken at the balloon's centre, so
        // the group shifts as a whole instead of being stretched.
        const float u = weight(y);
        s = m.vertices.size();
        ellipsoid(m, {4.2f, 4.6f, 4.2f}, count(14, q, 6), count(20, q, 8), mat(balloonColours[i], painted, u, 3.0f));
        m.transform(s, Mat3{}, {0, y, -4.0f});
        gores(m, s, 4, balloonColours[i], cream);
        placeBox(m, {0, y, -10.2f}, {2.0f, 2.0f, 1.5f}, mat(wood, painted, u, 3.0f));
        for (float x : {-1.5f, 1.5f})
            cylinder(m, {x, y, -8.7f}, {x * 1.6f, y, -6.6f}, 0.08f, 4, mat(steel, metal, u, 3.0f));
        lampAt(m, {0, y - 2.05f, -10.2f}, 0.15f, u, 3.0f);
    }
    mark(c, "tow line");
    // The tow line through the crates.
    std::vector<Vec3> path;
    std::vector<Material> mats;
    const int per = count(6, q, 3);
    float prevY = 6.8f, prevZ = -9.8f;
    for (int i = 0; i < 5; ++i)
    {
        // The crate reaches 2 m to either side of its centre, so this is its near face: 32 for the
        // first.
        const float y = 34.0f + 14.0f * i - 2.0f, z = -10.2f;
        for (int k = 0; k < per; ++k)
        {
            const float t = static_cast<float>(k) / per;
            const float py = prevY + (y - prevY) * t;
            const float sag = -0.8f * std::sin(pi * t);
            path.push_back({0, py, prevZ + (z - prevZ) * t + sag});
            mats.push_back(mat(darkSteel, metal, weight(py), 6.0f));
        }
        prevY = y + 4.0f;
        prevZ = z;
    }
    path.push_back({0, prevY, prevZ});
    mats.push_back(mat(darkSteel, metal, weight(prevY), 6.0f));
    tube(m, path, mats, 0.09f, 5, false);

    // The balloon centres 34 to 90 and the radii are written out by hand here, so a change to the
    // loops above has to be repeated in these lines.
    c.notes = {
        "# The lead airship tows five cargo balloons; channel 3 moves the train,",
        "# channel 6 its tow line, both as one trail with the weight growing aft.",
        spinLine("caravan_prop.mesh", {-8.4f, -2.25f, -6.1f}, 3),
        spinLine("caravan_prop.mesh", {8.4f, -2.25f, -6.1f}, -3),
        "channel 3 trail amp 7 period 16 wave 0.9",
        "channel 6 trail_line amp 7 period 16 wave 0.9 radius 0.09",
        "hard capsule 0 -16 0 0 16 0 7.2",
        "hard capsule 0 -6 -9.6 0 6 -9.6 2",
        "hard sphere 0 34 -4 4.6 moves 3 " + num(weight(34)),
        "hard sphere 0 48 -4 4.6 moves 3 " + num(weight(48)),
        "hard sphere 0 62 -4 4.6 moves 3 " + num(weight(62)),
        "hard sphere 0 76 -4 4.6 moves 3 " + num(weight(76)),
        "hard sphere 0 90 -4 4.6 moves 3 " + num(weight(90)),
        "hook 0 6.8 -9.8",
        "train_end 0 94 -10.2",
    };
    return c;
}

Craft barge(int detailStep)
{
    const float q = 0.4f + 0.02f * detailStep;
    Craft c;
    Mesh& m = c.mesh;
    mark(c, "lifting body");
    std::size_t s = m.vertices.size();
    // A wide lens-shaped lifting body.
    ellipsoid(m, {30, 38, 11}, count(28, q, 10), count(40, q, 12), mat(olive));
    // fabs mirrors the bands fore and aft: with |y| + 3 taken modulo 12 they cover |y| from 9 to
    // 10.2, 21 to 22.2 and 33 to 34.2.
    for (std::size_t i = s; i < m.vertices.size(); ++i)
        if (std::fmod(std::fabs(m.vertices[i].p.y) + 3.0f, 12.0f) < 1.2f)
            m.vertices[i].colour = rust;
    mark(c, "acid tank");
    // The acid tank below.
    s = m.vertices.size();
    std::vector<std::array<float, 2>> prof;
    const int tr = count(20, q, 8);
    for (int k = 0; k <= tr; ++k)
    {
        const float t = static_cast<float>(k) / tr;
        const float z = (t - 0.5f) * 56;
        // Distance to the nearer end in units of the tank's radius 7, so it reaches 1 where the
        // rounded end meets the straight wall.
        const float end = std::min(t, 1 - t) * 56 / 7.0f;
        // With e for end, sqrt(e * (2 - e)) is a quarter circle, giving round ends: 3.5 m from the
        // end e is 0.5 and the radius 7 * 0.866 = 6.06. Past e = 1 the inner min makes the factor
        // 1 and the outer one holds the radius at 7. The first and last points are set to 0 to
        // close the tank.
        prof.push_back({z, k == 0 || k == tr ? 0.0f : 7.0f * std::sqrt(std::min(1.0f, end * (2 - std::min(end, 1.0f))))});
    }
    lathe(m, prof, count(24, q, 10), mat(hazard, metal));
    m.transform(s, noseForward, {0, 0, -19});
    // The 40 keeps the argument positive, as fmod takes the sign of its first operand and y goes
    // down to -28. Bands 1 wide start at -22, -13, -4, 5, 14 and 23.
    for (std::size_t i = s; i < m.vertices.size(); ++i)
        if (std::fmod(m.vertices[i].p.y + 40.0f, 9.0f) < 1.0f)
            m.vertices[i].colour = darkSteel;
    mark(c, "struts, bridge and booms");
    // Struts, the bridge and the outrigger booms.
    for (float y : {-20.0f, 0.0f, 20.0f})
        for (float x : {-4.0f, 4.0f})
            cylinder(m, {x, y, -13.0f}, {x * 2.0f, y, -7.5f}, 0.4f, 6, mat(steel, metal));
    placeBox(m, {0, -27.5f, -14.5f}, {3.2f, 3.0f, 2.0f}, mat(darkSteel, metal));
    placeBox(m, {0, -30.55f, -14.0f}, {2.8f, 0.05f, 0.8f}, mat(glassTint, glass));
    lampAt(m, {0, -30.6f, -15.6f}, 0.45f);
    // y is the propeller's plane as in the spin lines; the boom and the engine body sit about 2.6
    // aft of it, which puts the front body at -16, the centre of its hard sphere.
    for (float x : {-36.0f, 36.0f})
        for (float y : {-18.6f, 15.4f})
        {
            cylinder(m, {x * 0.15f, y + 2.5f, -15.0f}, {x, y + 2.5f, -9.0f}, 0.55f, 6, mat(steel, metal));
            nacelle(m, {x, y + 2.6f, -9.0f}, 1.2f, 2.8f, q, darkSteel);
            lampAt(m, {x * 1.04f, y + 2.6f, -9.0f}, 0.4f);
        }
    mark(c, "hoses and collectors");
    // The collector hoses hanging 840 m below the tank, each with its own
    // phase, a funnel at the tip.
    const int segs = count(110, q, 30);
    const float hx[6] = {-3.5f, 3.5f, -3.5f, 3.5f, -3.5f, 3.5f}, hy[6] = {-18, -18, 0, 0, 18, 18};
    for (int h = 0; h < 6; ++h)
    {
        // Stays below 1 (at most 5/6), so that 2.0 + phase keeps 2 as its whole part, the channel
        // in the notes, and carries the phase in the fraction.
        const float phase = h / 6.0f;
        std::vector<Vec3> path;
        std::vector<Material> mats;
        for (int k = 0; k <= segs; ++k)
        {
            const float t = static_cast<float>(k) / segs;
            const float side = hx[h] > 0 ? 1.0f : -1.0f;
            // t squared leaves the root nearly straight down and spreads the tip 9 m outward; h %
            // 3 - 1 bows a hose by -6, 0 or 6 m at half length. The tip lies at -25.5 - 840 =
            // -865.5, which hose_tips_z repeats.
            path.push_back({hx[h] + side * 9.0f * t * t, hy[h] + 6.0f * std::sin(pi * t) * (h % 3 - 1),
                            -25.5f - 840.0f * t});
            mats.push_back(mat(Colour{60, 62, 58}, painted, t, 2.0f + phase));
        }
        tube(m, path, mats, 0.95f, 6, false);
        s = m.vertices.size();
        lathe(m, {{0, 0.9f}, {1.6f, 1.3f}, {3.0f, 2.6f}, {3.2f, 2.6f}, {3.2f, 0}}, 10,
              mat(hazard, metal, 1.0f, 2.0f + phase));
        // The half turn about x points the funnel down, and 0.2 upward lets it overlap the hose's
        // end.
        m.transform(s, rotation({1, 0, 0}, pi), path.back() + Vec3{0, 0, 0.2f});
    }

    c.notes = {
        "# A lens-shaped lifting body over an acid tank; six collector hoses hang",
        "# 840 m below it on channel 2 and gulp from the tip up to the root.",
        spinLine("acid_barge_prop.mesh", {-36, -18.6f, -9}, -2.2),
        spinLine("acid_barge_prop.mesh", {36, -18.6f, -9}, 2.2),
        spinLine("acid_barge_prop.mesh", {-36, 15.4f, -9}, -2.2),
        spinLine("acid_barge_prop.mesh", {36, 15.4f, -9}, 2.2),
        "channel 2 hose amp 20 period 15 wave 0.7 bulge 0.75 gulp 4 radius 0.95",
        "hard capsule 0 -28 0 0 28 0 11",
        "hard capsule 0 -26 -19 0 26 -19 7",
        "hard sphere -36 -16 -9 3",
        "hard sphere 36 -16 -9 3",
        "hard sphere -36 18 -9 3",
        "hard sphere 36 18 -9 3",
        "hose_tips_z -865.5",
    };
    return c;
}

Craft greenhouse(int detailStep)
{
    const float q = 0.4f + 0.02f * detailStep;
    Craft c;
    Mesh& m = c.mesh;
    mark(c, "envelope");
    std::size_t s = m.vertices.size();
    envelope(m, 44, 12, count(30, q, 10), count(28, q, 10), mat(cream));
    m.transform(s, noseForward, {});
    gores(m, s, 8, cream, Colour{196, 214, 178});
    mark(c, "glass house");
    // The glass house hanging below: floor, glass walls and roof, iron ribs.
    const float z0 = -31.0f, wallTop = -24.5f, ridge = -20.5f, halfW = 8.0f, halfL = 24.0f;
    placeBox(m, {0, 0, z0}, {halfW + 0.6f, halfL + 0.6f, 0.6f}, mat(wood));
    placeBox(m, {0, 0, (z0 + wallTop) / 2}, {halfW, halfL, (wallTop - z0) / 2}, mat(glassTint, glass));
    // Each roof half is a flat box turned about its middle: 8 across and 4 up make it 8.94 long,
    // tilted 0.46 rad. The sign of the tilt flips with the side so both halves rise to the ridge.
    const float roofLen = std::sqrt(halfW * halfW + (ridge - wallTop) * (ridge - wallTop));
    const float roofTilt = std::atan2(ridge - wallTop, halfW);
    for (int sgn = -1; sgn <= 1; sgn += 2)
        placeBox(m, {sgn * halfW / 2, 0, (wallTop + ridge) / 2}, {roofLen / 2, halfL, 0.08f}, mat(glassTint, glass),
                 rotation({0, 1, 0}, -sgn * roofTilt));
    const int ribs = count(12, q, 6);
    for (int r = 0; r <= ribs; ++r)
    {
        const float y = -halfL + 2 * halfL * r / ribs;
        for (float x : {-halfW, halfW})
            placeBox(m, {x, y, (z0 + wallTop) / 2}, {0.15f, 0.15f, (wallTop - z0) / 2}, mat(darkSteel, metal));
        for (int sgn = -1; sgn <= 1; sgn += 2)
            placeBox(m, {sgn * halfW / 2, y, (wallTop + ridge) / 2 + 0.1f}, {roofLen / 2, 0.15f, 0.15f},
                     mat(darkSteel, metal), rotation({0, 1, 0}, -sgn * roofTilt));
    }
    placeBox(m, {0, 0, ridge + 0.1f}, {0.25f, halfL, 0.25f}, mat(darkSteel, metal));
    mark(c, "plants and lamps");
    // Plants in rows and lamps under the ridge.
    const int plantRows = count(9, q, 4);
    for (int r = 0; r < plantRows; ++r)
        for (float x : {-4.5f, 0.0f, 4.5f})
        {
            const float y = -halfL + 3 + (2 * halfL - 6) * r / std::max(1, plantRows - 1);
            s = m.vertices.size();
            ellipsoid(m, {2.0f, 2.2f, 2.6f}, count(6, q, 4), count(8, q, 5),
                      mat(r % 2 ? leaf : Colour{96, 150, 70}));
            m.transform(s, Mat3{}, {x, y, z0 + 3.0f});
        }
    for (int l = 0; l < 5; ++l)
        lampAt(m, {0, -halfL + 4 + l * (2 * halfL - 8) / 4, ridge - 0.7f}, 0.35f);
    mark(c, "propeller booms");
    // Rear booms to the propellers.
    for (float x : {-9.0f, 9.0f})
    {
        cylinder(m, {x * 0.85f, halfL - 1, -23.0f}, {x, 29.9f + 1.4f, -19.6f}, 0.3f, 6, mat(steel, metal));
        nacelle(m, {x, 31.6f, -19.6f}, 0.8f, 1.8f, q, darkSteel);
    }
    mark(c, "rigging lines");
    // Rigging from the envelope to the house: thin static lines.
    for (float y : {-18.0f, -6.0f, 6.0f, 18.0f})
        for (float x : {-1.0f, 1.0f})
        {
            const Vec3 top{x * 5.0f, y, -9.0f}, bottom{x * halfW, y, wallTop};
            std::vector<Vec3> path{top, lerp(top, bottom, 0.5f), bottom};
            tube(m, path, std::vector<Material>(3, mat(darkSteel, metal, 0, 7.0f)), 0.08f, 4, false);
        }

    c.notes = {
        "# A glass house of plants under a striped envelope, hung on eight iron",
        "# lines (channel 7: static thin lines); two pusher propellers aft.",
        spinLine("greenhouse_prop.mesh", {-9, 29.9f, -19.6f}, -2.6),
        spinLine("greenhouse_prop.mesh", {9, 29.9f, -19.6f}, 2.6),
        "channel 7 line radius 0.08",
        "hard capsule 0 -18 0 0 18 0 12",
        "hard capsule 0 -24 -27 0 24 -27 8",
    };
    return c;
}

Craft city(int detailStep)
{
    const float q = 0.4f + 0.02f * detailStep;
    Craft c;
    Mesh& m = c.mesh;
    mark(c, "envelopes");
    // Three long envelopes carry the deck.
    for (float x : {-34.0f, 0.0f, 34.0f})
    {
        const std::size_t s = m.vertices.size();
        envelope(m, 250, 17, count(60, q, 16), count(30, q, 10), mat(cream));
        m.transform(s, noseForward, {x, 0, 0});
        gores(m, s, 10, cream, Colour{206, 196, 176});
    }
    placeBox(m, {0, 0, 18.5f}, {54, 112, 1.5f}, mat(slate, metal));
    mark(c, "fan ducts and pylons");
    // Fans in their ducts on pylons.
    const Vec3 fans[6] = {{-45.122f, -100.81f, -19.357f}, {45.122f, -100.81f, -19.357f}, {-51.969f, -0.81f, -22.998f},
                          {51.969f, -0.81f, -22.998f},    {-41.881f, 99.19f, -17.634f}, {41.881f, 99.19f, -17.634f}};
    for (const Vec3& f : fans)
    {
        const float side = f.x > 0 ? 1.0f : -1.0f;
        cylinder(m, {side * 34.0f, f.y, -8.0f}, f + Vec3{0, 0.0f, 4.0f}, 0.8f, 6, mat(steel, metal));
        const std::size_t s = m.vertices.size();
        const float r = 4.6f, w = 1.3f;
        // The profile ends on its first point, which closes the ring. The inner radius 4.6 leaves
        // 0.4 round the fan's 4.2; as the duct is built here, the fan's recipe asks for none.
        lathe(m, {{-w, r * 1.08f}, {0, r * 1.12f}, {w, r * 1.06f}, {w, r}, {-w, r}, {-w, r * 1.08f}}, count(20, q, 10),
              mat(darkSteel, metal));
        m.transform(s, alongY, f);
        lampAt(m, f + Vec3{side * 5.4f, 0, 0}, 0.5f);
    }
    mark(c, "town");
    // The town on the deck: a seeded grid of buildings with windows, domes
    // and a central tower.
    std::uint32_t seed = 0x6c1d7a3bu;
    // Yields 0 up to but not including 1: the top 24 bits, which a float holds exactly, divided by
    // 2 to the 24th. It shares its seed with windows(), so the town depends on the order and
    // number of both kinds of draw; adding one changes the buildings after it.
    const auto draw = [&seed]() {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return (seed >> 8) * (1.0f / 16777216.0f);
    };
    const int cols = 6, rows = 14;
    const Colour walls[3] = {stone, brick, Colour{196, 186, 170}};
    for (int gy = 0; gy < rows; ++gy)
        for (int gx = 0; gx < cols; ++gx)
        {
            const float cx = -45 + 18 * gx + 4 * (draw() - 0.5f), cy = -104 + 16 * gy + 4 * (draw() - 0.5f);
            // Keeps the tower's plot free: with the jitter of up to 2 this drops the four cells
            // around the centre. Their two position draws are already spent.
            if (std::fabs(cx) < 12 && std::fabs(cy) < 14)
                continue;
            const float w = 4 + 3 * draw(), l = 4 + 3 * draw();
            // The product of two draws makes low buildings common and tall ones rare, and the last
            // factor falls from 1.3 at the middle to 0.65 at y 104 either way. Heights stay
            // between 6 and 39.8.
            const float h = 6 + 26 * draw() * draw() * (1.3f - std::fabs(cy) / 160);
            const float base = 20.0f;
            placeBox(m, {cx, cy, base + h / 2}, {w, l, h / 2}, mat(walls[(gx + gy) % 3]));
            placeBox(m, {cx, cy, base + h + 0.3f}, {w + 0.3f, l + 0.3f, 0.3f}, mat(slate, metal));
            // About one row per 3.2 m of height, fewer when q is under 0.8, and at least one as
            // the cell size below divides by it: 17 m at full detail gives 5 rows of 3.4.
            const int wr = std::max(1, static_cast<int>(h / 3.2f * std::min(1.0f, q + 0.2f)));
            const int wc = std::max(1, static_cast<int>(2 * w / 1.6f * std::min(1.0f, q + 0.2f)));
            const float sx = 2 * w / wc, sz = h / wr, sy = 2 * l / wc;
            windows(m, {cx - w, cy - l, base}, {sx, 0, 0}, {0, 0, sz}, {0, -1, 0}, wc, wr, seed);
            windows(m, {cx + w, cy - l, base}, {0, sy, 0}, {0, 0, sz}, {1, 0, 0}, wc, wr, seed);
            windows(m, {cx - w, cy + l, base}, {0, -sy, 0}, {0, 0, sz}, {-1, 0, 0}, wc, wr, seed);
            windows(m, {cx + w, cy + l, base}, {-sx, 0, 0}, {0, 0, sz}, {0, 1, 0}, wc, wr, seed);
            if (draw() < 0.3f)
            {
                const std::size_t s = m.vertices.size();
                ellipsoid(m, {w * 0.8f, l * 0.8f, w * 0.7f}, count(8, q, 4), count(12, q, 6), mat(glassTint, glass));
                // Centred on the top of the roof slab, so the lower half of the ellipsoid is
                // hidden in the building and a dome shows.
                m.transform(s, Mat3{}, {cx, cy, base + h + 0.6f});
            }
        }
    mark(c, "central tower");
    // The central tower with its spire and beacon.
    cylinder(m, {0, 0, 20}, {0, 0, 62}, 7, count(20, q, 8), mat(stone));
    for (int r = 0; r < 10; ++r)
        for (int k = 0; k < 12; ++k)
        {
            const float a = 2 * pi * k / 12, z = 24 + 3.8f * r;
            const Vec3 out{std::cos(a), std::sin(a), 0};
            const Material mt = (r * 7 + k * 3) % 5 < 2 ? mat(warmLamp, lamp) : mat(glassTint, glass);
            const Vec3 o = out * 7.05f;
            const Vec3 t{-out.y, out.x, 0};
            const auto i0 = m.add(o + Vec3{0, 0, z} - t * 0.7f, out, mt), i1 = m.add(o + Vec3{0, 0, z} + t * 0.7f, out, mt);
            const auto i2 = m.add(o + Vec3{0, 0, z + 1.6f} + t * 0.7f, out, mt),
                       i3 = m.add(o + Vec3{0, 0, z + 1.6f} - t * 0.7f, out, mt);
            m.quad(i0, i1, i2, i3);
        }
    std::size_t s = m.vertices.size();
    lathe(m, {{0, 8}, {3, 7.5f}, {9, 3}, {22, 0.4f}, {24, 0}}, count(20, q, 8), mat(Colour{120, 132, 150}, metal));
    m.transform(s, Mat3{}, {0, 0, 62});
    lampAt(m, {0, 0, 86.5f}, 0.9f);
    mark(c, "deck lamps");
    // Lamps along the deck's edge.
    for (int k = 0; k < 24; ++k)
        for (float x : {-54.5f, 54.5f})
            lampAt(m, {x, -108 + 216.0f * k / 23, 20.4f}, 0.35f);

    c.notes = {
        "# A town on a deck over three long envelopes; six ducted fans under the",
        "# outer envelopes. Nothing on it bends.",
        spinLine("airship_city_fan.mesh", fans[0], -1.6),
        spinLine("airship_city_fan.mesh", fans[1], 1.6),
        spinLine("airship_city_fan.mesh", fans[2], -1.6),
        spinLine("airship_city_fan.mesh", fans[3], 1.6),
        spinLine("airship_city_fan.mesh", fans[4], -1.6),
        spinLine("airship_city_fan.mesh", fans[5], 1.6),
        "hard capsule -34 -110 0 -34 110 0 17",
        "hard capsule 0 -110 0 0 110 0 17",
        "hard capsule 34 -110 0 34 110 0 17",
        "hard capsule 0 0 20 0 0 86 7",
    };
    return c;
}

Craft prop(int detailStep, int blades, float radius, float chord, Colour colour, bool duct)
{
    Craft c;
    mark(c, "hub and blades");
    // Replaces the whole mesh; the part marked above starts at 0, 0 and so stays right. Detail
    // here starts from 0.3, not 0.4 as in the large craft.
    c.mesh = propeller(0.3f + 0.02f * detailStep, blades, radius, chord, colour, duct);
    c.notes = {"# " + std::to_string(blades) + " blades, " + num(2 * radius) + " m across."};
    return c;
}
} // namespace

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. The propeller names plus .mesh are what the spin lines refer to, so a rename has to be
// made in both places. The lambdas bind the shape values and leave the detail step open.
const std::vector<MeshRecipe>& meshRecipes()
{
    static const std::vector<MeshRecipe> recipes{
        {"acid_barge", 1090088, 4008, barge, "the acid-collector barge"},
        {"acid_barge_prop", 13280, 630, [](int d) { return prop(d, 4, 3.4f, 1.1f, darkSteel, false); },
         "the barge's propeller"},
        {"airship_city", 1550216, 3903, city, "the cloud city"},
        {"airship_city_fan", 5536, 632, [](int d) { return prop(d, 5, 4.2f, 1.4f, steel, false); },
         "the cloud city's ducted fan"},
        {"caravan", 487048, 4226, caravan, "the cargo balloon caravan"},
        {"caravan_prop", 13280, 621, [](int d) { return prop(d, 4, 2.1f, 0.6f, wood, false); },
         "the caravan's propeller"},
        {"greenhouse", 546840, 3556, greenhouse, "the flying greenhouse"},
        {"greenhouse_prop", 11064, 630, [](int d) { return prop(d, 3, 2.6f, 0.8f, rust, false); },
         "the greenhouse's propeller"},
    };
    return recipes;
}

namespace
{
const Colour black{34, 34, 40}, blackTrim{60, 58, 66}, alu{192, 196, 204}, aluDark{132, 138, 150}, engineGrey{84, 86, 94};

// Turns a shape built along +z onto +x (the sprites' nose).
const Mat3 alongX = rotation({0, 1, 0}, pi / 2);

void spriteHull(Mesh& m, const std::vector<std::array<float, 2>>& profile, Vec3 at, float flatY, float flatZ,
                const Material& mt)
{
    const std::size_t s = m.vertices.size();
    lathe(m, profile, 32, mt);
    m.transform(s, alongX, {});
    // Scaling is done after the turn onto x, so flatY and flatZ squash height and width, and is
    // applied before the move, so at is not scaled with it.
    m.transform(s, scaling(1, flatY, flatZ), at);
}

// An engine bell whose exit (radius r) sits at `exit`, pointing back along -dir.
void engine(Mesh& m, Vec3 exit, Vec3 dir, float r, float length, const Colour& housing)
{
    const Vec3 d = normalize(dir);
    // The housing starts 0.15 of the length in and the bell's throat ends at 0.2, so the throat
    // disc lies within it and the mouth stands free behind.
    cylinder(m, exit + d * (0.15f * length), exit + d * length, r * 0.92f, 20, mat(housing, metal));
    const std::size_t s = m.vertices.size();
    // The bell opens at the exit and narrows to its throat inside the housing.
    lathe(m, {{0, r}, {0.03f * length, r * 0.95f}, {0.2f * length, r * 0.55f}, {0.2f * length, 0}}, 20,
          mat(engineGrey, metal));
    m.transform(s, alongZ(d), exit);
}

// Builds both sides from one root, mirrored in z. With the nose at +x, a positive sweep moves the
// tips backward; fin() adds its sweep instead, so there a backward lean needs a negative value.
void wing(Mesh& m, Vec3 root, float chordRoot, float chordTip, float span, float sweep, float thick, const Material& mt)
{
    for (int side = -1; side <= 1; side += 2)
    {
        const Vec3 a = root, b = root + Vec3{chordRoot, 0, 0};
        const Vec3 tip = root + Vec3{-sweep, 0, side * span};
        const Vec3 c = tip + Vec3{chordTip, 0, 0};
        const Vec3 up{0, 1, 0};
        const Vec3 t = up * (thick * 0.5f);
        const auto i0 = m.add(a + t, up, mt), i1 = m.add(b + t, up, mt), i2 = m.add(c + t, up, mt), i3 = m.add(tip + t, up, mt);
        const auto j0 = m.add(a - t, up * -1.0f, mt), j1 = m.add(b - t, up * -1.0f, mt), j2 = m.add(c - t, up * -1.0f, mt),
                   j3 = m.add(tip - t, up * -1.0f, mt);
        m.quad(i0, i1, i2, i3);
        m.quad(j0, j3, j2, j1);
        lampAt(m, (tip + c) * 0.5f, 2.2f);
    }
}

// height may be negative, which hangs the fin below its root: kv207Sprite() passes -28 from y 36,
// and the tip ends at 8.
void fin(Mesh& m, Vec3 root, float chordRoot, float chordTip, float height, float sweep, float thick, const Material& mt)
{
    const Vec3 a = root, b = root + Vec3{chordRoot, 0, 0};
    const Vec3 tip = root + Vec3{sweep, height, 0}, c = tip + Vec3{chordTip, 0, 0};
    for (int side = -1; side <= 1; side += 2)
    {
        const Vec3 n{0, 0, static_cast<float>(side)};
        const Vec3 o = n * (thick * 0.5f);
        const auto i0 = m.add(a + o, n, mt), i1 = m.add(b + o, n, mt), i2 = m.add(c + o, n, mt), i3 = m.add(tip + o, n, mt);
        m.quad(i0, i1, i2, i3);
    }
}

// A window is placed if it fits whole: from 200 to 250 with width 6 and gap 5 there are five, the
// last ending at 250.
void windowRow(Mesh& m, float x0, float x1, float y, float z, float w, float h, float gap, int litEvery)
{
    int k = 0;
    for (float x = x0; x + w <= x1; x += w + gap, ++k)
    {
        // litEvery 1 lights all of them, as k % 1 is never 1; 2 makes the odd ones glass; 0 or
        // less makes all glass, and is tested first so that the modulo never sees 0.
        const Material mt = litEvery > 0 && k % litEvery != 1 ? mat(warmLamp, lamp) : mat(glassTint, glass);
        const Vec3 n{0, 0, 1};
        for (float zz : {z, -z})
        {
            const Vec3 nn = n * (zz > 0 ? 1.0f : -1.0f);
            const auto i0 = m.add({x, y, zz}, nn, mt), i1 = m.add({x + w, y, zz}, nn, mt),
                       i2 = m.add({x + w, y + h, zz}, nn, mt), i3 = m.add({x, y + h, zz}, nn, mt);
            m.quad(i0, i1, i2, i3);
        }
    }
}
} // namespace

Mesh kv31Sprite()
{
    // 408 x 90: main engine exit at (4, 31) radius 11, two small ones at (19, 43.5) radius 5.
    Mesh m;
    spriteHull(m, {{0, 0}, {4, 11}, {30, 15}, {110, 17}, {220, 15}, {300, 10}, {360, 5}, {398, 0}}, {14, 36, 0}, 1.0f,
               1.25f, mat(black, painted));
    engine(m, {4, 31, 0}, {1, 0, 0}, 11, 42, blackTrim);
    engine(m, {19, 43.5f, 7}, {1, 0, 0}, 5, 30, blackTrim);
    engine(m, {19, 43.5f, -7}, {1, 0, 0}, 5, 30, blackTrim);
    const std::size_t c = m.vertices.size();
    ellipsoid(m, {46, 9, 9}, 12, 16, mat(glassTint, glass));
    m.transform(c, Mat3{}, {280, 48, 0});
    fin(m, {40, 50, 0}, 70, 26, 32, -28, 2.5f, mat(black));
    wing(m, {130, 30, 0}, 120, 34, 90, 70, 3, mat(blackTrim));
    lampAt(m, {26, 83, 0}, 2.5f);
    windowRow(m, 200, 250, 36, 16.5f, 6, 3, 5, 1);
    lampAt(m, {398, 36, 0}, 2.0f);
    return m;
}

Mesh kv207Sprite()
{
    // 408 x 118: two engine exits at (4, 48) and (4, 45), radius 10.
    Mesh m;
    spriteHull(m, {{0, 0}, {5, 16}, {60, 26}, {180, 27}, {300, 20}, {370, 10}, {396, 0}}, {10, 52, 0}, 0.95f, 1.5f,
               mat(black, painted));
    engine(m, {4, 48, 13}, {1, 0, 0}, 10, 46, blackTrim);
    engine(m, {4, 45, -13}, {1, 0, 0}, 10, 46, blackTrim);
    const std::size_t c = m.vertices.size();
    ellipsoid(m, {70, 13, 14}, 12, 16, mat(black, painted));
    m.transform(c, Mat3{}, {230, 72, 0});
    const std::size_t g = m.vertices.size();
    ellipsoid(m, {34, 8, 9}, 10, 14, mat(glassTint, glass));
    m.transform(g, Mat3{}, {290, 80, 0});
    fin(m, {30, 70, 0}, 90, 34, 44, -20, 3, mat(blackTrim));
    fin(m, {60, 36, 0}, 60, 26, -28, -16, 3, mat(blackTrim));
    wing(m, {120, 44, 0}, 150, 40, 120, 90, 4, mat(blackTrim));
    // Both lamps sit at fin tips: the upper fin ends at y 114 over x 10 to 44, the lower at y 8
    // over x 44 to 70. Changing a fin means moving its lamp.
    lampAt(m, {27, 113, 0}, 2.5f);
    lampAt(m, {57, 9, 0}, 2.0f);
    return m;
}

Mesh kv100Sprite()
{
    // 408 x 120: near exits at (11, 24) and (11, 61), far ones at (35, 21) and (35, 58), radius 12,
    // every engine tilted a little nose-up.
    Mesh m;
    spriteHull(m, {{0, 0}, {6, 20}, {60, 30}, {250, 30}, {330, 24}, {372, 12}, {394, 0}}, {12, 74, 0}, 1.0f, 1.0f,
               mat(alu, metal));
    // About 4 degrees of tilt: over the engine's length of 70 the front end rises by 5.
    const Vec3 dir{0.997f, 0.072f, 0};
    for (const Vec3 e : {Vec3{35, 21, -30}, Vec3{35, 58, -30}, Vec3{11, 24, 30}, Vec3{11, 61, 30}})
        engine(m, e, dir, 12, 70, aluDark);
    for (float z : {-30.0f, 30.0f})
    {
        // Each box joins the two engines of its side. It is shifted by 24 in x and 3 in y between
        // the sides, as the exits in the loop above are.
        placeBox(m, {z < 0 ? 95.0f : 71.0f, z < 0 ? 40.0f : 43.0f, z}, {24, 21, 4}, mat(aluDark, metal));
        placeBox(m, {z < 0 ? 110.0f : 86.0f, 68, z * 0.6f}, {12, 4, std::fabs(z) * 0.45f}, mat(alu, metal));
    }
    windowRow(m, 130, 330, 78, 30.2f, 7, 6, 6, 1);
    const std::size_t g = m.vertices.size();
    ellipsoid(m, {34, 10, 16}, 10, 14, mat(glassTint, glass));
    m.transform(g, Mat3{}, {348, 86, 0});
    fin(m, {30, 98, 0}, 70, 30, 20, -22, 3, mat(aluDark, metal));
    lampAt(m, {23, 117, 0}, 2.5f);
    lampAt(m, {392, 74, 0}, 2.0f);
    return m;
}

Mesh kv100SecondSprite()
{
    // 408 x 96: exits at (4, 26) and (4, 59) near and far, radius 11.
    Mesh m;
    spriteHull(m, {{0, 0}, {6, 22}, {80, 27}, {260, 26}, {340, 18}, {380, 9}, {398, 0}}, {6, 43, 0}, 1.0f, 1.1f,
               mat(alu, metal));
    for (const Vec3 e : {Vec3{4, 26, -16}, Vec3{4, 59, -16}, Vec3{4, 25, 16}, Vec3{4, 58, 16}})
        engine(m, e, {1, 0, 0}, 11, 60, aluDark);
    // One box spans z -18 to 18, and so joins all four engines at z 16 and -16.
    placeBox(m, {40, 42.5f, 0}, {30, 18, 18}, mat(aluDark, metal));
    windowRow(m, 120, 320, 47, 29.5f, 7, 5, 7, 2);
    const std::size_t g = m.vertices.size();
    ellipsoid(m, {30, 9, 14}, 10, 14, mat(glassTint, glass));
    m.transform(g, Mat3{}, {350, 54, 0});
    fin(m, {24, 66, 0}, 60, 24, 26, -20, 3, mat(aluDark, metal));
    lampAt(m, {8, 92, 0}, 2.2f);
    return m;
}
} // namespace skyart

/*
 * Draws side-on pictures of flying craft by testing sample points against a list of simple solids.
 * The drawing entry point picks a design by kind, scales it to the picture's shape, and walks the
 * solids in the order they were added for nine samples a pixel. The hit test gives coverage and a
 * normal, the shading step turns that normal into linear colour and opacity, and the result is
 * blended over what is already there. The order of the add calls in a design is therefore its
 * depth order, with later solids covering earlier ones.
 */
#include "CraftDraw.h"

namespace skybake
{
namespace
{
// The values reach shadeCraftSurface as a plain int, so their order is part of its contract:
// reordering them would silently change how solids are lit.
enum Material
{
    painted,
    metal,
    glass,
    lamp
};

enum Type
{
    ellipse,
    box,
    capsule
};

// A solid seen side on, in design units: the picture is 1000 units wide, y down.
struct Solid
{
    Type type;
    // For an ellipse these are the centre and the half axes, with r unused; for a box, the centre,
    // the half extents and the corner radius; for a capsule, the two end points and the radius.
    // Hit divides by the half sizes and by the capsule radius, so those must not be zero.
    float x0, y0, x1, y1, r;
    V3 colour;  // display sRGB
    Material material;
    // Read only by the ellipse case of hit; on a box or capsule it changes nothing.
    bool upperHalf = false;  // cut at its centre line (domes)
};

struct Design
{
    std::vector<Solid> solids;
    void add(Type t, float x0, float y0, float x1, float y1, float r, V3 c, Material m, bool upper = false)
    {
        solids.push_back({t, x0, y0, x1, y1, r, c, m, upper});
    }
};

// Whether the point lies in the solid, and its surface normal there (view
// space: x right, y up, z toward the eye).
bool hit(const Solid& s, float x, float y, V3& n)
{
    switch (s.type)
    {
        case ellipse:
        {
            // Dividing by the half axes turns the ellipse into a unit circle. With a half width of
            // 82, a point 41 units right of the centre gives dx 0.5, and on the centre line a
            // normal z of about 0.87.
            const float dx = (x - s.x0) / s.x1, dy = (y - s.y0) / s.y1;
            const float r2 = dx * dx + dy * dy;
            if (r2 > 1 || (s.upperHalf && y > s.y0))
                return false;
            // The solid is lit as a unit sphere whatever its real proportions. The sign of dy
            // turns because picture y runs down while normals have y up.
            n = v3(dx, -dy, std::sqrt(std::max(0.0f, 1 - r2)));
            return true;
        }
        case box:
        {
            // Distances are taken from an inner box shrunk by the corner radius, which is what
            // rounds the corners. For half sizes of 8 and a radius of 2, a point 7.5 out on both
            // axes is 2.12 from the inner corner, and so misses.
            const float qx = std::abs(x - s.x0) - (s.x1 - s.r), qy = std::abs(y - s.y0) - (s.y1 - s.r);
            const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
            if (std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) > s.r)
                return false;
            const float ny = (y - s.y0) / s.y1;
            const float nx = (x - s.x0) / s.x1;
            // Cubing nx keeps the middle of the face toward the eye and turns it only near the
            // ends: halfway out the x term is about 0.04, at the edge 0.35.
            n = normalise(v3(0.35f * nx * nx * nx, -0.8f * ny, 1.0f));
            return true;
        }
        case capsule:
        {
            const float ax = x - s.x0, ay = y - s.y0, bx = s.x1 - s.x0, by = s.y1 - s.y0;
            const float bb = bx * bx + by * by;
            // Clamping t to the segment gives the round ends. A capsule of zero length keeps t at
            // 0 and becomes a disc instead of dividing by zero.
            const float t = bb > 0 ? clampf((ax * bx + ay * by) / bb, 0.0f, 1.0f) : 0.0f;
            const float dx = ax - bx * t, dy = ay - by * t;
            const float d = std::sqrt(dx * dx + dy * dy);
            if (d > s.r)
                return false;
            const float k = d / s.r;
            n = v3(dx / s.r, -dy / s.r, std::sqrt(std::max(0.0f, 1 - k * k)));
            return true;
        }
    }
    return false;
}

// The live crafts' lighting: sky ambient from above, the low sun beyond the
// craft lighting its rims in the dawn's colour.
} // namespace

void shadeCraftSurface(const SceneLook& look, V3 displayColour, int material, V3 n, float skyY, float haze, V3& colour, float& alpha)
{
    const V3 base = lin(displayColour);
    const V3 dawn = lin(look.dawn);
    const V3 sky = skyColour(look, skyY);
    // The negative z puts the sun behind the craft, so a surface squarely facing the eye has ndl 0
    // and gets its direct light from the dusk term further down.
    const V3 sunDir = normalise(v3(-0.35f, -0.5f, -1.2f));
    const V3 N = normalise(n);
    const float ndl = std::max(dot(N, sunDir), 0.0f);
    const float facing = clampf(N.z, 0.0f, 1.0f);
    const float rim = (1 - facing) * (1 - facing) * (1 - facing);
    const float behind = std::max(-sunDir.z, 0.0f);
    const V3 shade = lin(0.16f, 0.10f, 0.26f);
    const V3 ambient = mixv(shade * 0.5f, sky * 1.4f + shade * 0.3f, 0.5f + 0.5f * N.y);
    V3 c = base * ambient * 0.8f + shade * 0.10f + base * dawn * (ndl * 0.5f) + dawn * (rim * (0.15f + 0.9f * ndl) * (0.6f + 0.6f * behind));
    // The dusk's own light from above, so that a picture of the craft reads
    // against the sky and not only by its burning rims.
    const V3 dusk = normalise(v3(-0.3f, 0.75f, 0.6f));
    c += base * lin(0.62f, 0.56f, 0.78f) * (0.06f + 0.30f * std::max(dot(N, dusk), 0.0f));
    alpha = 1;
    // The reflection of the view ray about the normal.
    const V3 R = v3(0, 0, -1) - N * (2 * dot(v3(0, 0, -1), N));
    // A lamp throws away the lighting summed so far, so it glows the same whichever way it faces.
    if (material == lamp)
        c = base * 2.2f;
    else if (material == glass)
    {
        const float f = 1 - facing;
        // Schlick's approximation: F is 0.04 face on and 1 at the rim, so the opacity below runs
        // from about 0.42 in the middle of a dome to 0.95 at its edge.
        const float F = 0.04f + 0.96f * f * f * f * f * f;
        c = base * (ambient * 0.4f + v3(0.22f)) + skyColour(look, 0.5f + 0.5f * R.y) * (F * 1.6f) +
            dawn * std::pow(std::max(dot(R, sunDir), 0.0f), 40.0f);
        alpha = clampf(0.4f + 0.55f * F, 0.0f, 1.0f);
    }
    else if (material == metal)
        c += dawn * base * (std::pow(std::max(dot(R, sunDir), 0.0f), 24.0f) * 1.2f);
    // Lamps take half the haze, so they carry further: at a haze of 0.42 a lamp keeps 0.79 of its
    // own colour and paint 0.58.
    c = mixv(c, sky, material == lamp ? haze * 0.5f : haze);
    colour = c;
}

namespace
{

Design caravan(float H)
{
    Design d;
    const float cy = H * 0.42f;
    d.add(capsule, 30, cy + 10, 940, cy + 10, 1.6f, v3(0.25f, 0.24f, 0.28f), metal);
    const V3 skins[2] = {v3(0.62f, 0.50f, 0.66f), v3(0.74f, 0.62f, 0.48f)};
    for (int i = 0; i < 4; ++i)
    {
        // Hulls stand at 640, 450, 260 and 70, back from the nose. At 82 units to either side, a
        // step of 190 leaves gaps of 26, through which the line drawn first shows.
        const float x = 640 - static_cast<float>(i) * 190;
        d.add(capsule, x - 30, cy + 25, x - 30, cy + 52, 1.2f, v3(0.3f, 0.28f, 0.3f), metal);
        d.add(capsule, x + 30, cy + 25, x + 30, cy + 52, 1.2f, v3(0.3f, 0.28f, 0.3f), metal);
        d.add(ellipse, x, cy, 82, H * 0.27f, 0, skins[i % 2], painted);
        d.add(capsule, x - 80, cy, x + 80, cy, 2.0f, skins[i % 2] * 0.7f, painted);
        d.add(box, x, cy + 58, 36, 11, 3, v3(0.42f, 0.34f, 0.28f), painted);
    }
    d.add(ellipse, 850, cy - 4, 112, H * 0.31f, 0, v3(0.80f, 0.66f, 0.52f), painted);
    d.add(capsule, 745, cy - 4, 955, cy - 4, 2.5f, v3(0.55f, 0.45f, 0.38f), painted);
    d.add(box, 855, cy + 56, 52, 13, 5, v3(0.36f, 0.36f, 0.42f), metal);
    for (int w = 0; w < 5; ++w)
        d.add(box, 822 + static_cast<float>(w) * 16, cy + 54, 4, 4, 1, v3(1.0f, 0.78f, 0.45f), lamp);
    d.add(ellipse, 918, cy + 56, 4, 16, 0, v3(0.5f, 0.5f, 0.55f), metal);
    d.add(ellipse, 792, cy + 56, 4, 16, 0, v3(0.5f, 0.5f, 0.55f), metal);
    return d;
}

Design barge(float H)
{
    Design d;
    const float ty = H * 0.18f;
    for (int k = 0; k < 3; ++k)
    {
        const float x0 = 330 + static_cast<float>(k) * 170;
        float px = x0, py = ty + 190;
        for (int s = 1; s <= 24; ++s)
        {
            const float t = static_cast<float>(s) / 24;
            const float x = x0 + 55 * std::sin(t * 2.6f + static_cast<float>(k) * 1.3f) * t;
            // The factor t pins the strand at its root and lets the sway grow toward the tip,
            // which ends at H - 50. Starting each piece where the last ended lets the round ends
            // close the joints.
            const float y = ty + 190 + t * (H - ty - 240);
            d.add(capsule, px, py, x, y, 11 - 4 * t, v3(0.36f, 0.40f, 0.30f), painted);
            px = x;
            py = y;
        }
        d.add(ellipse, px, py + 6, 16, 16, 0, v3(0.55f, 1.0f, 0.45f), lamp);
    }
    d.add(ellipse, 500, ty, 465, 190, 0, v3(0.58f, 0.62f, 0.44f), painted);
    d.add(capsule, 60, ty, 940, ty, 6, v3(0.40f, 0.44f, 0.32f), painted);
    d.add(box, 500, ty + 205, 290, 40, 14, v3(0.34f, 0.34f, 0.38f), metal);
    for (int w = 0; w < 9; ++w)
        d.add(box, 300 + static_cast<float>(w) * 50, ty + 200, 8, 8, 2, v3(0.7f, 1.0f, 0.5f), lamp);
    d.add(ellipse, 90, ty + 150, 10, 50, 0, v3(0.5f, 0.5f, 0.55f), metal);
    d.add(ellipse, 910, ty + 150, 10, 50, 0, v3(0.5f, 0.5f, 0.55f), metal);
    return d;
}

Design greenhouse(float H)
{
    Design d;
    const float py = H * 0.68f;
    d.add(capsule, 500, py + 40, 500, H - 20, 3, v3(0.3f, 0.3f, 0.32f), metal);
    d.add(ellipse, 500, H - 16, 9, 9, 0, v3(1.0f, 0.8f, 0.5f), lamp);
    for (int p = 0; p < 7; ++p)
    {
        const float x = 240 + static_cast<float>(p) * 87;
        const float h = 60 + 40 * std::sin(static_cast<float>(p) * 2.1f);
        // These must come before the glass dome to be seen through it. Their lower ends reach
        // below py and are hidden by the box added later, which extends to py + 48.
        d.add(ellipse, x, py - h * 0.6f, 48, h, 0, v3(0.30f, 0.55f, 0.30f), painted);
    }
    d.add(ellipse, 500, py, 330, py * 0.88f, 0, v3(0.62f, 0.80f, 0.70f), glass, true);
    for (int r = 0; r < 5; ++r)
    {
        const float x = 500 + (static_cast<float>(r) - 2) * 130;
        d.add(capsule, x, py, 500 + (static_cast<float>(r) - 2) * 60, py - py * 0.86f, 2.5f, v3(0.45f, 0.45f, 0.5f), metal);
    }
    d.add(box, 500, py + 18, 410, 30, 14, v3(0.46f, 0.42f, 0.40f), metal);
    for (int w = 0; w < 12; ++w)
        d.add(box, 180 + static_cast<float>(w) * 58, py + 20, 6, 5, 2, v3(1.0f, 0.85f, 0.55f), lamp);
    d.add(ellipse, 70, py + 18, 6, 40, 0, v3(0.5f, 0.5f, 0.55f), metal);
    d.add(ellipse, 930, py + 18, 6, 40, 0, v3(0.5f, 0.5f, 0.55f), metal);
    return d;
}

Design city(float H)
{
    Design d;
    const float py = H * 0.62f;
    d.add(ellipse, 500, py + 20, 460, 90, 0, v3(0.40f, 0.38f, 0.46f), metal);
    const float heights[11] = {60, 110, 80, 160, 130, 210, 140, 100, 170, 90, 70};
    for (int b = 0; b < 11; ++b)
    {
        const float x = 110 + static_cast<float>(b) * 78;
        const float h = heights[b];
        d.add(box, x, py - h / 2, 30, h / 2, 6, v3(0.48f, 0.45f, 0.52f), painted);
        for (int row = 0; row < static_cast<int>(h / 26); ++row)
            for (int col = 0; col < 3; ++col)
                if ((b * 7 + row * 3 + col) % 4 != 0)
                    d.add(box, x - 16 + static_cast<float>(col) * 16, py - 14 - static_cast<float>(row) * 26, 3.5f, 5, 1,
                          v3(1.0f, 0.80f, 0.50f), lamp);
    }
    d.add(ellipse, 500, py - 210, 70, 70, 0, v3(0.62f, 0.70f, 0.80f), glass, true);
    d.add(capsule, 500, py - 280, 500, py - 380, 4, v3(0.5f, 0.5f, 0.55f), metal);
    // The top of this lamp is at py - 390, and py is 0.62 of H, so it fits in the picture only
    // when H is at least about 629.
    d.add(ellipse, 500, py - 384, 6, 6, 0, v3(1.0f, 0.4f, 0.3f), lamp);
    d.add(box, 500, py, 480, 26, 12, v3(0.44f, 0.42f, 0.48f), metal);
    for (int f = 0; f < 3; ++f)
        d.add(ellipse, 130 + static_cast<float>(f) * 370, py + 100, 50, 10, 0, v3(0.35f, 0.35f, 0.40f), metal);
    return d;
}

Design fastShip(int kind, int variant, float H)
{
    Design d;
    const bool alu = kind == 6;
    const V3 paint = alu ? v3(0.72f, 0.74f, 0.78f) : v3(0.13f, 0.13f, 0.15f);
    const float cy = H * 0.52f;
    const float thick = kind == 4 ? 0.24f : (kind == 5 ? 0.30f : (variant == 1 ? 0.26f : 0.32f));
    const float ry = H * thick;
    // The drawing loops stop at two, so a ship with four engines shows the same pair from the side
    // as one with two.
    const int engines = kind == 4 ? 1 : (kind == 5 ? 2 : 4);
    // Flames first, under the engines.
    for (int e = 0; e < std::min(engines, 2); ++e)
    {
        const float ey = cy + ry * (engines == 1 ? 0.4f : (e == 0 ? 0.15f : 0.75f));
        d.add(ellipse, 30, ey, 38, ry * 0.16f, 0, v3(0.55f, 0.70f, 1.0f), lamp);
    }
    d.add(capsule, 170, cy - ry * 0.4f, 90, cy - ry * 1.7f, ry * 0.22f, paint * 0.9f, metal);
    for (int e = 0; e < std::min(engines, 2); ++e)
    {
        // Must stay the same expression as in the flame loop, or the flames part from their
        // engines. The flames end at x 68 and the engines begin at 50, so the overlap is covered
        // by the engine.
        const float ey = cy + ry * (engines == 1 ? 0.4f : (e == 0 ? 0.15f : 0.75f));
        d.add(box, 130, ey, 80, ry * 0.24f, ry * 0.12f, paint * 0.8f, metal);
    }
    d.add(ellipse, 520, cy, 460, ry, 0, paint, metal);
    d.add(capsule, 120, cy + ry * 0.1f, 930, cy + ry * 0.05f, ry * 0.08f, alu ? v3(0.4f, 0.42f, 0.48f) : v3(0.5f, 0.2f, 0.18f), painted);
    d.add(ellipse, 720, cy - ry * 0.55f, 120, ry * 0.55f, 0, v3(0.50f, 0.62f, 0.78f), glass, true);
    for (int w = 0; w < 6; ++w)
        d.add(box, 330 + static_cast<float>(w) * 55, cy - ry * 0.25f, 9, ry * 0.12f, 2, v3(0.7f, 0.85f, 1.0f), lamp);
    d.add(ellipse, 975, cy, 6, 6, 0, v3(1.0f, 0.85f, 0.6f), lamp);
    return d;
}

Design designFor(int kind, int variant, float H)
{
    switch (kind)
    {
        case 0: return caravan(H);
        case 1: return barge(H);
        case 2: return greenhouse(H);
        case 3: return city(H);
        // Any other kind becomes a ship: 4, 5 and 6 have their own settings, and the rest take the
        // dark paint with four engines.
        default: return fastShip(kind, variant, H);
    }
}
} // namespace

CraftImage drawCraft(const SceneLook& look, int kind, int variant, bool flyingRight, bool far, int width, int height)
{
    CraftImage img;
    img.width = width;
    img.height = height;
    img.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0.0f);
    const float unit = 1000.0f / static_cast<float>(width);  // design units a pixel
    // The width is fixed at 1000 units, so H carries the picture's shape: 400 by 200 pixels gives
    // a unit of 2.5 and H of 500. The width must not be zero.
    const float H = static_cast<float>(height) * unit;
    const Design d = designFor(kind, variant, H);
    const float haze = far ? (kind == 3 ? 0.55f : 0.42f) : 0.12f;
    constexpr int ss = 3;
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px)
        {
            V3 acc = v3(0);
            float accA = 0;
            for (int sy = 0; sy < ss; ++sy)
                for (int sx = 0; sx < ss; ++sx)
                {
                    float x = (static_cast<float>(px) + (static_cast<float>(sx) + 0.5f) / ss) * unit;
                    const float y = (static_cast<float>(py) + (static_cast<float>(sy) + 0.5f) / ss) * unit;
                    // Designs face right, so for the other direction the sample point is mirrored
                    // and the solids stay as they are.
                    if (!flyingRight)
                        x = 1000.0f - x;
                    V3 c = v3(0);
                    float a = 0;
                    for (const Solid& s : d.solids)
                    {
                        V3 n;
                        if (!hit(s, x, y, n))
                            continue;
                        // The hit was found in the mirrored design; turning the normal back keeps
                        // the sun on the same side of the picture whichever way the craft flies.
                        if (!flyingRight)
                            n.x = -n.x;
                        V3 sc;
                        float sa;
                        shadeCraftSurface(look, s.colour, s.material, n, 0.55f, haze, sc, sa);
                        // Converted before blending, so the overlay and the averaging below both
                        // work on display values, as the picture's format requires.
                        const V3 scd = display(sc);
                        c = c * (1 - sa) + scd * sa;
                        a = a * (1 - sa) + sa;
                    }
                    acc += c;
                    accA += a;
                }
            float* p = &img.rgba[(static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)) * 4];
            // The sums are already weighted by opacity, so a plain mean keeps edges right: opaque
            // paint under three of nine samples gives an alpha of 0.33.
            const float k = 1.0f / (ss * ss);
            p[0] = acc.x * k;
            p[1] = acc.y * k;
            p[2] = acc.z * k;
            p[3] = accA * k;
        }
    return img;
}

} // namespace skybake

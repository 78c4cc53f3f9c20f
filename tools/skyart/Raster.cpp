/*
 * Draws a mesh into an RGBA picture in software, looking along the z axis with no perspective, so
 * a larger z is nearer. render moves the vertices to the screen, fills the triangles on a grid ss
 * times finer with a depth buffer, shades each sample that wins, and averages the samples down to
 * pixels. The glow pass keeps only the lamps and then spreads a halo round them. Pictures hold
 * straight, not premultiplied, alpha, which overBackground and writePng rely on.
 */
#include "Raster.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <png.h>

namespace skyart
{
namespace
{
// Straight colour from 0 to 1. Alpha is 1 for a drawn sample and 0 for an empty one or one the
// glow pass hides.
struct Shaded
{
    float r, g, b, a;
};

// Gives 0 to 1, the same for the same cell in every run, so panel tones don't change between
// renders. The casts to unsigned let negative cells wrap harmlessly.
float hash(int x, int y)
{
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h & 0xffffu) / 65535.0f;
}

// Panels on painted and metal skins: seams and a slight tone per panel, by
// position on the craft (sprite pixels or metres, whichever it is built in).
float panels(Vec3 p, float unit)
{
    const float px = p.x / unit, py = p.y / unit, pz = p.z / unit;
    // A panel is 22 by 14 units. floor, unlike a cast, keeps the cells even across zero: u = -0.3
    // is cell -1 with fu = 0.7.
    const float u = px / 22.0f, v = (py + pz * 0.5f) / 14.0f;
    const float fu = u - std::floor(u), fv = v - std::floor(v);
    // The tone shifts by at most 3 percent either way, and seams are darkened to 0.82 of it.
    float k = 1.0f + 0.06f * (hash(static_cast<int>(std::floor(u)), static_cast<int>(std::floor(v))) - 0.5f);
    if (fu < 0.045f || fv < 0.06f)
        k *= 0.82f;
    return k;
}

Shaded shade(const Vertex& v0, Vec3 n, Vec3 at, float unit, Pass pass)
{
    const Vec3 light = normalize({-0.35f, 0.75f, 0.55f});
    const Vec3 eye{0, 0, 1};
    // After this n.z is at least 0, so winding and mirrored normals don't affect the lighting.
    if (n.z < 0)
        n = n * -1.0f;  // two-sided
    const float base[3] = {v0.colour.r / 255.0f, v0.colour.g / 255.0f, v0.colour.b / 255.0f};
    if (pass == Pass::glow)
    {
        // Hidden samples return alpha 0, but render has already stored their depth, so a hull in
        // front of a lamp still covers it.
        if (v0.kind != lamp)
            return {0, 0, 0, 0};
        return {base[0], base[1], base[2], 1};
    }
    const float ndl = std::max(0.0f, dot(n, light));
    // The view is parallel, so the eye direction and this half vector are the same for every
    // sample.
    const Vec3 h = normalize(light + eye);
    const float nh = std::max(0.0f, dot(n, h));
    float out[3];
    for (int c = 0; c < 3; ++c)
    {
        // The panel test relies on painted and metal being the first two values of Kind. Light
        // straight along the normal gives 0.28 + 0.8 = 1.08 of the base colour, which is why the
        // result is clamped below.
        float col = base[c] * (0.28f + 0.8f * ndl) * (v0.kind <= metal ? panels(at, unit) : 1.0f);
        switch (v0.kind)
        {
            case metal: col += 0.55f * std::pow(nh, 24.0f) + 0.08f * (1 - n.z); break;
            // Glass drops the diffuse term computed above and brightens toward its edges, where
            // n.z nears 0. A lamp keeps its plain colour however the light falls.
            case glass: col = base[c] * 0.35f + 0.6f * std::pow(nh, 40.0f) + 0.25f * std::pow(1 - std::fabs(n.z), 3.0f); break;
            case lamp: col = base[c]; break;
            default: col += 0.12f * std::pow(nh, 10.0f); break;
        }
        out[c] = std::clamp(col, 0.0f, 1.0f);
    }
    return {out[0], out[1], out[2], 1};
}
// Lamps light the air round them a little: a soft halo under the sharp
// lamps, so the glow reads at the sprite's small sizes.
void addHalo(Picture& p)
{
    const int r = 3;
    // Halo light is gathered apart from the picture, so light already spread is not picked up and
    // spread again. Colours are stored times their weight.
    std::vector<float> light(static_cast<std::size_t>(p.width) * p.height * 4, 0.0f);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
        {
            const std::uint8_t* s = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
            if (s[3] == 0)
                continue;
            const float a = s[3] / 255.0f;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx)
                {
                    const int xx = x + dx, yy = y + dy;
                    if (xx < 0 || yy < 0 || xx >= p.width || yy >= p.height)
                        continue;
                    // The weight falls from 0.05 at the lamp pixel to about 0.0025 three pixels
                    // away. Deep inside a large opaque lamp area the weights add up to about 0.47.
                    const float w = a * 0.05f * std::exp(-(dx * dx + dy * dy) / 3.0f);
                    float* o = &light[(static_cast<std::size_t>(yy) * p.width + xx) * 4];
                    for (int c = 0; c < 3; ++c)
                        o[c] += w * s[c] / 255.0f;
                    o[3] += w;
                }
        }
    for (std::size_t i = 0; i < light.size(); i += 4)
    {
        std::uint8_t* o = &p.rgba[i];
        const float a0 = o[3] / 255.0f, ah = std::min(light[i + 3], 1.0f);
        // The halo goes under the lamp and fills only what the lamp leaves open: 0.5 over 0.4
        // gives 0.5 + 0.4 * 0.5 = 0.7. An opaque lamp pixel is unchanged.
        const float a = a0 + ah * (1 - a0);
        if (a <= 0)
            continue;
        for (int c = 0; c < 3; ++c)
        {
            // Dividing by the summed weight gives the average colour of the lamps in reach; the
            // division by a below turns the mix back into straight alpha.
            const float halo = light[i + 3] > 0 ? light[i + c] / light[i + 3] : 0.0f;
            o[c] = static_cast<std::uint8_t>(std::lround(std::clamp((o[c] / 255.0f * a0 + halo * ah * (1 - a0)) / a, 0.0f, 1.0f) * 255));
        }
        o[3] = static_cast<std::uint8_t>(std::lround(a * 255));
    }
}
} // namespace

Picture render(const Mesh& m, const Mat3& view, float scale, Vec3 offset, int width, int height, Pass pass,
               int ss, float unit)
{
    const int W = width * ss, H = height * ss;
    // Minus infinity lets the first triangle to reach a sample win.
    std::vector<float> depth(static_cast<std::size_t>(W) * H, -std::numeric_limits<float>::infinity());
    std::vector<Shaded> colour(static_cast<std::size_t>(W) * H, Shaded{0, 0, 0, 0});
    std::vector<Vec3> screen(m.vertices.size()), normals(m.vertices.size());
    for (std::size_t i = 0; i < m.vertices.size(); ++i)
    {
        const Vec3 p = view * m.vertices[i].p;
        // Sample centres at (x + 0.5) / ss; y flipped to rows from the top.
        screen[i] = {(p.x * scale + offset.x) * ss, (height - (p.y * scale + offset.y)) * ss, p.z};
        // Normals turn with the view matrix itself, not its cofactors as in Mesh::transform, which
        // holds for rotations and uniform scales.
        normals[i] = view * m.vertices[i].n;
    }
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
    {
        const auto ia = m.indices[t], ib = m.indices[t + 1], ic = m.indices[t + 2];
        const Vec3 a = screen[ia], b = screen[ib], c = screen[ic];
        // Twice the signed area. Either sign is drawn, since the weights are divided by the same
        // value. Triangles without area, such as those padTo adds, are skipped before that
        // division.
        const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (std::fabs(area) < 1e-9f)
            continue;
        // The box is cut to the picture, so a triangle wholly outside leaves the loops empty.
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
        const int x1 = std::min(W - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
        const int y1 = std::min(H - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
        // Lamps and glass keep their kind across the triangle (its first vertex).
        const Vertex& v0 = m.vertices[ia];
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
            {
                const float px = x + 0.5f, py = y + 0.5f;
                // Each weight is the area opposite its corner over the whole: with the sample on
                // a, w0 is 1 and the others are 0. A sample on a shared edge belongs to both
                // triangles and the depth test decides.
                const float w0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
                const float w1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
                const float w2 = 1 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0)
                    continue;
                const float z = w0 * a.z + w1 * b.z + w2 * c.z;
                const std::size_t k = static_cast<std::size_t>(y) * W + x;
                // At equal depth the triangle drawn first stays, so index order matters for
                // coplanar faces.
                if (z <= depth[k])
                    continue;
                depth[k] = z;
                const Vec3 n = normalize(normals[ia] * w0 + normals[ib] * w1 + normals[ic] * w2);
                // The position comes from the mesh before the view is applied, so panel seams stay
                // fixed to the craft when the view turns.
                const Vec3 at = m.vertices[ia].p * w0 + m.vertices[ib].p * w1 + m.vertices[ic].p * w2;
                colour[k] = shade(v0, n, at, unit, pass);
            }
    }
    Picture out;
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < ss; ++sy)
                for (int sx = 0; sx < ss; ++sx)
                {
                    const Shaded& s = colour[static_cast<std::size_t>(y * ss + sy) * W + x * ss + sx];
                    // Colour is weighted by alpha so that empty samples don't darken the edges.
                    // With ss = 2 and one red sample of four, r / a is still 1 and alpha is 0.25,
                    // stored as 64.
                    r += s.r * s.a;
                    g += s.g * s.a;
                    b += s.b * s.a;
                    a += s.a;
                }
            std::uint8_t* o = &out.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            if (a <= 0)
            {
                o[0] = o[1] = o[2] = o[3] = 0;
                continue;
            }
            o[0] = static_cast<std::uint8_t>(std::lround(std::clamp(r / a, 0.0f, 1.0f) * 255));
            o[1] = static_cast<std::uint8_t>(std::lround(std::clamp(g / a, 0.0f, 1.0f) * 255));
            o[2] = static_cast<std::uint8_t>(std::lround(std::clamp(b / a, 0.0f, 1.0f) * 255));
            o[3] = static_cast<std::uint8_t>(std::lround(a / (ss * ss) * 255));
        }
    // Added after the averaging, so the halo's reach is in final pixels whatever ss is.
    if (pass == Pass::glow)
        addHalo(out);
    return out;
}

Picture overBackground(const Picture& p, Colour sky)
{
    Picture out = p;
    for (std::size_t i = 0; i < out.rgba.size(); i += 4)
    {
        // Mixes by the pixel's own alpha and leaves the result opaque: 200 at alpha 128 over a sky
        // of 100 gives 150.
        const float a = out.rgba[i + 3] / 255.0f;
        const std::uint8_t bg[3] = {sky.r, sky.g, sky.b};
        for (int c = 0; c < 3; ++c)
            out.rgba[i + c] = static_cast<std::uint8_t>(std::lround(out.rgba[i + c] * a + bg[c] * (1 - a)));
        out.rgba[i + 3] = 255;
    }
    return out;
}

bool writePng(const std::string& path, const Picture& p)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to here, so this branch serves the png calls that
    // follow. png, info and f are not changed after this point, so their values still hold after
    // the jump.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows go out top first, tightly packed at 4 bytes a pixel, as render lays them out.
    for (int y = 0; y < p.height; ++y)
        png_write_row(png, const_cast<png_bytep>(&p.rgba[static_cast<std::size_t>(y) * p.width * 4]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the last buffered bytes, so a full disk may show only here.
    return std::fclose(f) == 0;
}
} // namespace skyart

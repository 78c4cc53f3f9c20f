// Craft pictures from the live sky's own crafts: the big kinds' meshes seen
// side on (as the live view turns them toward their travel), the small kinds'
// sprites with their glows and exhaust flames.

#include "CraftDraw.h"

#include "sky/CraftMesh.h"
#include "sky/Crafts.h"

#include <webp/decode.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace skybake
{
namespace
{
// An empty result stands for a file that cannot be opened as well as for one without content;
// callers do not tell the two apart.
std::vector<std::uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies the bytes because p may sit at any address, where reading through a float pointer would
// be undefined. The value is taken in the machine's own byte order.
float f32(const std::uint8_t* p)
{
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

struct Vertex
{
    V3 pos, nrm, col;  // view space; display sRGB colour
    // 2 is glass, which renderMesh draws in its second pass; the other kinds count as solid there.
    int kind;
};

// The live view's turn of a mesh: its nose along the travel, z up, then the
// slight roll it always has.
V3 facing(V3 m, bool flyingRight)
{
    // The nose points to -y in the mesh. A point (0, -10, 0) goes to x = 10 flying right and x =
    // -10 flying left; z becomes up in both cases.
    V3 v = flyingRight ? v3(-m.y, m.z, -m.x) : v3(m.y, m.z, m.x);
    // A turn of -0.16 radians, about 9 degrees, round the screen's x axis. It brings the underside
    // slightly toward the viewer, who looks from +z. There is no shift in here, so normals can
    // take the same path as positions.
    const float t = -0.16f, c = std::cos(t), s = std::sin(t);
    return {v.x, v.y * c - v.z * s, v.y * s + v.z * c};
}

// Adds one mesh to the shared lists, so that the craft and its props are drawn as a single set of
// triangles against one depth buffer.
void appendMesh(const quorvel::sky::CraftMesh& mesh, V3 offset, bool flyingRight, std::vector<Vertex>& verts,
                std::vector<std::uint32_t>& indices)
{
    // Taken before anything is added: the mesh's own indices count from 0 and have to move past
    // the vertices already there. After 1000 vertices, index 5 becomes 1005.
    const auto base = static_cast<std::uint32_t>(verts.size());
    for (std::uint32_t i = 0; i < mesh.vertexCount; ++i)
    {
        const std::uint8_t* p = &mesh.vertices[static_cast<size_t>(i) * quorvel::sky::CraftMesh::vertexBytes];
        Vertex v;
        // The offset is in mesh coordinates, so it is added before the turn. Normals get the turn
        // alone.
        v.pos = facing(v3(f32(p), f32(p + 4), f32(p + 8)) + offset, flyingRight);
        v.nrm = facing(v3(f32(p + 12), f32(p + 16), f32(p + 20)), flyingRight);
        // Within a vertex record, position and normal are six floats from byte 0; the colour is at
        // bytes 32 to 34 and the kind at 35.
        v.col = v3(p[32] / 255.0f, p[33] / 255.0f, p[34] / 255.0f);
        v.kind = p[35];
        verts.push_back(v);
    }
    for (std::uint32_t idx : mesh.indices)
        indices.push_back(base + idx);
}

// Collects craft and props in view space, finds a scale that fits them, draws triangles at three
// times the size in each direction and averages down. Returns false, with out untouched, only when
// the craft's own mesh is not valid; a prop that cannot be read is simply left out.
bool renderMesh(const SceneLook& look, const std::string& assets, int kind, bool flyingRight, bool far, int width, int height,
                float anchorY, float refWidth, CraftImage& out)
{
    const std::string name = quorvel::sky::craftKinds[static_cast<size_t>(kind)].mesh;
    const auto mesh = quorvel::sky::parseMesh(readBytes(assets + "/" + name + ".mesh"));
    if (!mesh.valid)
        return false;
    const auto notesBytes = readBytes(assets + "/" + name + ".txt");
    const auto notes = quorvel::sky::parseCraftNotes(std::string_view(reinterpret_cast<const char*>(notesBytes.data()), notesBytes.size()));

    std::vector<Vertex> verts;
    std::vector<std::uint32_t> indices;
    // The craft has to go in first: the framing loop below takes the first mesh.vertexCount
    // entries to be its own vertices and the rest to be props.
    appendMesh(mesh, v3(0), flyingRight, verts, indices);
    for (const auto& spin : notes.spins)
    {
        // Every prop of these crafts spins about +Y, so it stands as built.
        const auto prop = quorvel::sky::parseMesh(readBytes(assets + "/" + spin.file));
        if (prop.valid && spin.ay > 0.9999f)
            appendMesh(prop, v3(spin.x, spin.y, spin.z), flyingRight, verts, indices);
    }

    // Side on and square to the view, the craft's length across its width
    // in the layout (less when the picture is smaller), its framing box (the
    // live view's: long hanging hoses left out) on the layout's anchor row;
    // the hoses run on out of the picture instead of shrinking the craft.
    const float L = std::max(mesh.max[1] - mesh.min[1], mesh.max[0] - mesh.min[0]);
    // Measured on the mesh's own z, before the turn, so it is compared with the raw z in the
    // vertex bytes and not with pos.y.
    const float lowZ = std::max(mesh.min[2], mesh.max[2] - std::max(60.0f, 0.35f * L));
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (size_t i = 0; i < verts.size(); ++i)
    {
        const Vertex& v = verts[i];
        // The width counts every vertex, the height only those at or above lowZ, and all of the
        // props' vertices.
        x0 = std::min(x0, v.pos.x);
        x1 = std::max(x1, v.pos.x);
        // The framing box's height counts what lies above its lowest z only.
        const std::uint8_t* p = i < mesh.vertexCount ? &mesh.vertices[i * quorvel::sky::CraftMesh::vertexBytes] : nullptr;
        if (p == nullptr || f32(p + 8) >= lowZ)
        {
            y0 = std::min(y0, v.pos.y);
            y1 = std::max(y1, v.pos.y);
        }
    }
    // Pixels per mesh unit, the smallest of three limits: the layout's width for the craft's
    // length, and the picture's width and height less 4 pixels on each side. With refWidth 300,
    // length and extent 100 and a picture 208 wide, 3 and 2 compete and 2 wins. The small floors
    // prevent a division by zero for a flat mesh.
    const float k = std::min({refWidth / std::max(L, 1e-3f), (width - 8.0f) / std::max(x1 - x0, 1e-3f), (height - 8.0f) / std::max(y1 - y0, 1e-3f)});
    constexpr int ss = 3;
    const int W = width * ss, H = height * ss;
    const float kk = k * ss;
    const float cx = W * 0.5f - (x0 + x1) * 0.5f * kk;
    // The middle of what is framed on the anchor's row, kept inside the picture.
    float top = anchorY - (y1 - y0) * 0.5f * k;
    // Keeps 4 pixels free above and below. If the craft is 40 pixels high and the anchor on row
    // 10, top would be -10 and becomes 4. The inner max stops the upper limit from falling below
    // the lower one.
    top = clampf(top, 4.0f, std::max(4.0f, height - 4.0f - (y1 - y0) * k));
    // Chosen so that the highest framed point, y1, lands on row top: rows count downward, so cy -
    // y1 * kk equals top * ss.
    const float cy = (top + y1 * k) * ss;

    // Solids first into a depth buffer; glass laid over them afterwards.
    std::vector<float> depth(static_cast<size_t>(W) * static_cast<size_t>(H), -1e30f);
    std::vector<V3> colour(static_cast<size_t>(W) * static_cast<size_t>(H), v3(0));
    std::vector<float> alpha(static_cast<size_t>(W) * static_cast<size_t>(H), 0.0f);
    const float haze = far ? (kind == quorvel::sky::cityKind ? 0.55f : 0.42f) : 0.12f;

    // Glass needs the finished depth of all solids, hence two full passes over the triangles. The
    // second tests the depth but does not write it, so panes do not hide each other.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t t = 0; t + 2 < indices.size(); t += 3)
        {
            const Vertex* tri[3] = {&verts[indices[t]], &verts[indices[t + 1]], &verts[indices[t + 2]]};
            // The first vertex decides the kind for the whole triangle, here and in the shading.
            const bool isGlass = tri[0]->kind == 2;
            if (isGlass != (pass == 1))
                continue;
            float px[3], py[3];
            for (int i = 0; i < 3; ++i)
            {
                px[i] = cx + tri[i]->pos.x * kk;
                py[i] = cy - tri[i]->pos.y * kk;
            }
            // Twice the signed area. The weights below are divided by it, so its sign cancels and
            // triangles of either winding are drawn.
            const float area = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
            // Skips triangles without area, which would divide by zero. The empty triangles that
            // fill a mesh file up to its size end here.
            if (std::abs(area) < 1e-6f)
                continue;
            // The box is cut to the picture, so parts that run out of it, such as the hoses,
            // cannot write outside the buffers.
            const int bx0 = std::max(0, static_cast<int>(std::floor(std::min({px[0], px[1], px[2]}))));
            const int bx1 = std::min(W - 1, static_cast<int>(std::ceil(std::max({px[0], px[1], px[2]}))));
            const int by0 = std::max(0, static_cast<int>(std::floor(std::min({py[0], py[1], py[2]}))));
            const int by1 = std::min(H - 1, static_cast<int>(std::ceil(std::max({py[0], py[1], py[2]}))));
            for (int y = by0; y <= by1; ++y)
                for (int x = bx0; x <= bx1; ++x)
                {
                    const float sx = x + 0.5f, sy = y + 0.5f;
                    // Barycentric weights of the pixel's centre: each is the share of the area
                    // opposite its corner, and a negative one means the centre is outside.
                    const float w0 = ((px[1] - sx) * (py[2] - sy) - (px[2] - sx) * (py[1] - sy)) / area;
                    const float w1 = ((px[2] - sx) * (py[0] - sy) - (px[0] - sx) * (py[2] - sy)) / area;
                    const float w2 = 1 - w0 - w1;
                    if (w0 < 0 || w1 < 0 || w2 < 0)
                        continue;
                    // The projection is orthographic, so depth can be mixed linearly across the
                    // screen. Larger z is nearer, and of two equal depths the later triangle wins.
                    const float z = tri[0]->pos.z * w0 + tri[1]->pos.z * w1 + tri[2]->pos.z * w2;
                    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x);
                    if (z < depth[at])
                        continue;
                    V3 n = tri[0]->nrm * w0 + tri[1]->nrm * w1 + tri[2]->nrm * w2;
                    if (n.z < 0)
                        n = n * -1.0f;  // two-sided: open hoses, fins
                    const V3 col = tri[0]->col * w0 + tri[1]->col * w1 + tri[2]->col * w2;
                    V3 c;
                    float a;
                    shadeCraftSurface(look, col, tri[0]->kind, n, 0.55f, haze, c, a);
                    const V3 d = display(c);
                    if (pass == 0)
                    {
                        depth[at] = z;
                        colour[at] = d;
                        alpha[at] = 1.0f;
                    }
                    else
                    {
                        colour[at] = colour[at] * (1 - a) + d * a;
                        alpha[at] = alpha[at] * (1 - a) + a;
                    }
                }
        }

    out.width = width;
    out.height = height;
    out.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            V3 c = v3(0);
            float a = 0;
            for (int j = 0; j < ss; ++j)
                for (int i = 0; i < ss; ++i)
                {
                    // Each output pixel gathers its own 3 by 3 block of samples. Where solids
                    // cover three of the nine, alpha comes out as one third.
                    const size_t at = static_cast<size_t>(y * ss + j) * static_cast<size_t>(W) + static_cast<size_t>(x * ss + i);
                    c += colour[at] * alpha[at];
                    a += alpha[at];
                }
            float* o = &out.rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
            const float n = 1.0f / (ss * ss);
            o[0] = c.x * n;
            o[1] = c.y * n;
            o[2] = c.z * n;
            o[3] = a * n;
        }
    return true;
}

struct Sprite
{
    // A width of 0 marks a sprite that could not be read; valid() tests just that.
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // straight alpha
    bool valid() const { return width > 0; }
    // Bilinear, premultiplied; outside the sprite transparent.
    void sample(float x, float y, float out[4]) const
    {
        for (int c = 0; c < 4; ++c)
            out[c] = 0;
        // Pixel centres lie at halves. At x = 10.5 only pixel 10 counts; at x = 11 pixels 10 and
        // 11 count half each.
        x -= 0.5f;
        y -= 0.5f;
        // floor, not a plain cast: -0.3 has to give -1, so that the edge column fades out instead
        // of being repeated.
        const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
        const float fx = x - ix, fy = y - iy;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
            {
                const int sx = ix + i, sy = iy + j;
                if (sx < 0 || sy < 0 || sx >= width || sy >= height)
                    continue;
                const float w = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
                const std::uint8_t* p = &rgba[(static_cast<size_t>(sy) * static_cast<size_t>(width) + static_cast<size_t>(sx)) * 4];
                // Colour is weighted by alpha before mixing, so the hidden colour of transparent
                // pixels does not bleed into the edges.
                const float a = p[3] / 255.0f;
                out[0] += w * p[0] / 255.0f * a;
                out[1] += w * p[1] / 255.0f * a;
                out[2] += w * p[2] / 255.0f * a;
                out[3] += w * a;
            }
    }
};

Sprite readSprite(const std::string& path)
{
    Sprite s;
    const auto bytes = readBytes(path);
    if (bytes.empty())
        return s;
    int w = 0, h = 0;
    // The decoder allocates the pixels itself; they are copied into the sprite and then given back
    // with WebPFree.
    std::uint8_t* px = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
    if (px == nullptr)
        return s;
    s.width = w;
    s.height = h;
    s.rgba.assign(px, px + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    WebPFree(px);
    return s;
}

struct Nozzle
{
    float x, y, r;
};

// Maps each output sample back into sprite pixels and combines the hull, the lamps and up to four
// flames there. Only the hull file is required: without a glow or a nozzle list the craft is drawn
// without them.
bool renderSprite(const SceneLook& look, const std::string& assets, int kind, int variant, bool flyingRight, bool far, int width,
                  int height, float anchorX, float anchorY, float refWidth, CraftImage& out)
{
    const std::string craft = quorvel::sky::craftKinds[static_cast<size_t>(kind)].mesh;
    const std::string paint = kind == 6 ? "alu" : "black";
    // For a craft named "kv207", variant 0 flying left, this leads to kv207_black_l_400.webp and
    // kv207_l_400_glow.webp, the names skyart writes.
    const std::string side = std::string(variant == 1 ? "p" : "") + (flyingRight ? "r" : "l");
    const Sprite hull = readSprite(assets + "/" + craft + "_" + paint + "_" + side + "_400.webp");
    if (!hull.valid())
        return false;
    Sprite glow = readSprite(assets + "/" + craft + "_" + side + "_400_glow.webp");
    // Both sprites are sampled at the same coordinates, so a glow of another size is dropped, just
    // like a missing one.
    if (glow.width != hull.width || glow.height != hull.height)
        glow = Sprite();

    // The exhausts of this sprite from the nozzle list.
    std::vector<Nozzle> nozzles;
    float ex = flyingRight ? -1.0f : 1.0f, ey = 0.0f;
    {
        const auto text = readBytes(assets + "/nozzles.txt");
        std::istringstream lines(std::string(text.begin(), text.end()));
        // The side is part of the prefix, so "r" does not pick up the "pr" nozzles. The list's
        // hull lines start with a file name and fall through as well.
        const std::string prefix = "nozzle_" + craft + "_" + side + "_400_";
        std::string line;
        while (std::getline(lines, line))
        {
            if (line.compare(0, prefix.size(), prefix) != 0)
                continue;
            // Reading word by word also swallows the trailing blanks and the CR that getline
            // leaves on the line.
            std::istringstream words(line);
            std::string id;
            float x, y, r, dx, dy;
            if (!(words >> id >> x >> y >> r >> dx >> dy))
                continue;
            // Given in thousandths: -997 and 72 become -0.997 and 0.072. All flames share one
            // direction, the one from the last matching line.
            ex = dx / 1000.0f;
            ey = dy / 1000.0f;
            bool near = false;
            // Exhausts that nearly cover each other in the side view become one flame, else their
            // light would be added twice. The pair at (19, 46) and (19, 47) with radius 5 merges;
            // the pair at rows 73 and 70 stays apart.
            for (const Nozzle& n : nozzles)
                near = near || (std::abs(n.x - x) <= 1.5f && std::abs(n.y - y) <= 1.5f && std::abs(n.r - r) < 0.01f);
            if (!near)
                nozzles.push_back({x, y, r});
        }
    }
    // Scaled to unit length so that distances along and across the flame are true sprite pixels. A
    // zero direction falls back to pointing left.
    const float dl = std::sqrt(ex * ex + ey * ey);
    const float dx = dl > 0 ? ex / dl : -1.0f, dy = dl > 0 ? ey / dl : 0.0f;

    // The sprite at the layout's scale, centred on its anchor; the flames
    // reach past it into the picture's spare room.
    const float s = refWidth / static_cast<float>(hull.width);
    const float haze = far ? 0.42f : 0.12f;
    const V3 dawn = lin(look.dawn);
    const V3 sky = skyColour(look, 0.55f);
    const V3 paintTint = mixv(v3(0.8f, 0.72f, 0.95f), dawn, 0.3f) * 0.85f;
    constexpr int ss = 2;
    out.width = width;
    out.height = height;
    out.rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            V3 acc = v3(0);
            float accA = 0;
            for (int j = 0; j < ss; ++j)
                for (int i = 0; i < ss; ++i)
                {
                    // The layout's anchor corresponds to the sprite's centre. At s = 0.5, one
                    // output pixel spans two sprite pixels.
                    const float sx = (x + (i + 0.5f) / ss - anchorX) / s + hull.width * 0.5f;
                    const float sy = (y + (j + 0.5f) / ss - anchorY) / s + hull.height * 0.5f;
                    float h[4], g[4];
                    hull.sample(sx, sy, h);
                    if (glow.valid())
                        glow.sample(sx, sy, g);
                    else
                        g[0] = g[1] = g[2] = g[3] = 0;
                    // The sample is premultiplied; the division restores the plain colour before
                    // the non-linear conversion to light, and is skipped where there is no hull.
                    V3 c = h[3] > 0 ? lin(v3(h[0], h[1], h[2]) * (1.0f / h[3])) : v3(0);
                    c = mixv(c * paintTint, sky, haze);
                    V3 light = lin(v3(g[0], g[1], g[2])) * 1.2f;
                    for (size_t n = 0; n < nozzles.size() && n < 4; ++n)
                    {
                        const float r = nozzles[n].r;
                        const float qx = sx - nozzles[n].x, qy = sy - nozzles[n].y;
                        // Distance from the nozzle down the exhaust. The flame runs from one
                        // radius inside the mouth to six beyond it, so 60 pixels out for a radius
                        // of 10.
                        const float along = qx * dx + qy * dy;
                        if (along < -r || along > 6 * r)
                            continue;
                        const float kk = clampf(along / (6 * r), 0.0f, 1.0f);
                        // Varies with place only, so the picture is the same each time; the 1.7
                        // shifts the pattern from one nozzle to the next.
                        const float flicker = 0.85f + 0.15f * std::sin(0.35f * along + 1.7f * static_cast<float>(n));
                        // Narrows from 0.75 of the radius at the mouth to 0.2 at the tip: 7.5 to 2
                        // pixels for a radius of 10.
                        const float wdt = r * (0.75f - 0.55f * kk);
                        const float across = (qx * -dy + qy * dx) / std::max(wdt, 0.5f);
                        // A bell curve across, a straight fade to nothing at the tip, and a soft
                        // start over the last radius before the mouth.
                        const float body = std::exp(-across * across) * (1 - kk) * smooth(-r, 0.0f, along) * flicker;
                        light += mixv(v3(0.75f, 0.85f, 1.0f), dawn * v3(1.0f, 0.6f, 0.35f), smooth(0.0f, 0.6f, kk)) * (body * 1.4f);
                    }
                    // Haze dims the lights too: a factor of about 0.75 when far and 0.93 when
                    // near.
                    light = light * (1 - 0.6f * haze);
                    const float a = h[3];
                    // Premultiplied: the flames add light where the hull is not.
                    acc += display(c) * a + display(light) * (1 - a);
                    // Alpha counts the hull alone. A pixel with nothing but flame keeps alpha 0
                    // and a colour above 0, which brightens what lies behind when composed as
                    // premultiplied.
                    accA += a;
                }
            float* o = &out.rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
            const float n = 1.0f / (ss * ss);
            o[0] = acc.x * n;
            o[1] = acc.y * n;
            o[2] = acc.z * n;
            o[3] = accA * n;
        }
    return true;
}
} // namespace

// Checks the kind before either renderer uses it as an index, then picks one by the table's meshed
// flag. variant and anchorX matter to sprites only; a meshed craft is centred across the picture.
// False means that the kind is out of range or its mesh or hull sprite could not be used.
bool renderCraftFromAssets(const SceneLook& look, const std::string& assets, int kind, int variant, bool flyingRight, bool far,
                           int width, int height, float anchorX, float anchorY, float refWidth, CraftImage& out)
{
    if (kind < 0 || kind >= quorvel::sky::craftKindCount)
        return false;
    if (quorvel::sky::craftKinds[static_cast<size_t>(kind)].meshed)
        return renderMesh(look, assets, kind, flyingRight, far, width, height, anchorY, refWidth, out);
    return renderSprite(look, assets, kind, variant, flyingRight, far, width, height, anchorX, anchorY, refWidth, out);
}

} // namespace skybake

// skybake: renders the picture sky's pictures from the live sky's scene and
// writes them with their layout text and the still picture.
//
//   skybake OUTPUT_DIR STILL_FILE [SKY_ASSETS_DIR]
//
// With the live sky's assets folder the craft pictures are drawn from its
// meshes and sprites; without it, from simple solids of the baker's own.
//
// Every run writes the same bytes: the scene is pure arithmetic, the threads
// split it into fixed rows, and libjpeg and libwebp run with fixed settings.

#include "CraftDraw.h"
#include "Scene.h"

#include <cstdio>
// jpeglib.h needs FILE declared before it.
#include <jpeglib.h>
#include <webp/encode.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace skybake;

namespace
{
// Height in rows of the picture the cloud bands are cut from. Dividing a row or a column by it
// gives screen units, where 1 is the full height of the sky.
constexpr int compositionHeight = 300;
// These sizes, and the anchors, tones, amounts and bands below, appear again as literals in
// layoutText. Change both together, or the layout will no longer describe the pictures.
constexpr int groundWidth = 3648, groundHeight = 1140;
constexpr int dawnWidth = 570, dawnHeight = 285;
constexpr int planetWidth = 753, planetHeight = 398;
// The planet's centre in pixels of its own picture: bakePlanet measures outwards from it and
// composeStill lays it on the planet's place in the sky.
constexpr float planetAnchorX = 376.24f, planetAnchorY = 198.8f;
// The position in this array is the t in picture names and frame order. The middle entry also
// lights the glow and sun pictures and the still.
constexpr float tones[3] = {0.0f, 0.687f, 1.0f};
constexpr float amounts[3] = {0.15f, 0.6f, 1.0f};
constexpr int stillWidth = 1360, stillHeight = 765;
// Exact length of the still's file. It must be even, since WebP chunks are padded to even lengths
// and writeWebpOfSize can then fill only an even gap.
constexpr size_t stillBytes = 49588;

struct LayerBand
{
    const char* name;
    Layer layer;
    // Rows of the composition counted from the top, bottom exclusive, and the number of columns
    // after which the band repeats.
    int top, bottom, width;
};

// Order matters: composeStill paints the bands from first to last, each over the one before, and
// its frame indices are matched to them by position.
constexpr LayerBand bands[3] = {
    {"veils", Layer::veils, 0, 195, 1182},
    {"towers", Layer::towers, 66, 300, 1174},
    {"bank", Layer::bank, 206, 300, 1134},
};

struct CraftLine
{
    const char* name;
    int kind, variant, side, far, w, h;
    // Anchors, reference width and tilt stay as text so that layout.txt carries these exact
    // digits, such as "10.9999" or "-0". main turns all but the tilt into floats for drawing.
    const char* anchorX;
    const char* anchorY;
    const char* refWidth;
    const char* tilt;
};

constexpr CraftLine craftLines[30] = {
    {"craft_caravan_v0_l_near", 0, 0, 0, 0, 1329, 199, "659", "105", "1313.28", "-0"},
    {"craft_caravan_v0_l_far", 0, 0, 0, 1, 812, 124, "404", "65", "802.56", "-0"},
    {"craft_caravan_v0_r_near", 0, 0, 1, 0, 1316, 180, "657", "90", "1313.28", "0"},
    {"craft_caravan_v0_r_far", 0, 0, 1, 1, 807, 113, "403", "57", "802.56", "0"},
    {"craft_barge_v0_l_near", 1, 0, 0, 0, 451, 837, "440", "153", "875.52", "-0"},
    {"craft_barge_v0_l_far", 1, 0, 0, 1, 284, 780, "276", "96", "547.2", "-0"},
    {"craft_barge_v0_r_near", 1, 0, 1, 0, 451, 837, "10.9999", "153", "875.52", "0"},
    {"craft_barge_v0_r_far", 1, 0, 1, 1, 283, 780, "7", "96", "547.2", "0"},
    {"craft_greenhouse_v0_l_near", 2, 0, 0, 0, 659, 359, "319", "177", "620.16", "-0"},
    {"craft_greenhouse_v0_l_far", 2, 0, 0, 1, 424, 236, "207", "116", "401.28", "-0"},
    {"craft_greenhouse_v0_r_near", 2, 0, 1, 0, 659, 358, "340", "177", "620.16", "0"},
    {"craft_greenhouse_v0_r_far", 2, 0, 1, 1, 423, 235, "216", "116", "401.28", "0"},
    {"craft_city_v0_l_far", 3, 0, 0, 1, 1116, 466, "548", "187", "1094.4", "-0"},
    {"craft_city_v0_r_far", 3, 0, 1, 1, 1116, 466, "568", "187", "1094.4", "0"},
    {"craft_kv31_v0_l_near", 4, 0, 0, 0, 508, 100, "221", "50", "437.76", "-0"},
    {"craft_kv31_v0_l_far", 4, 0, 0, 1, 298, 60, "130", "30", "255.36", "-0"},
    {"craft_kv31_v0_r_near", 4, 0, 1, 0, 509, 100, "288", "50", "437.76", "0"},
    {"craft_kv31_v0_r_far", 4, 0, 1, 1, 299, 60, "169", "30", "255.36", "0"},
    {"craft_kv207_v0_l_near", 5, 0, 0, 0, 545, 142, "240", "71", "474.24", "-0"},
    {"craft_kv207_v0_l_far", 5, 0, 0, 1, 315, 84, "138", "42", "273.6", "-0"},
    {"craft_kv207_v0_r_near", 5, 0, 1, 0, 545, 142, "305", "71", "474.24", "0"},
    {"craft_kv207_v0_r_far", 5, 0, 1, 1, 316, 84, "177", "42", "273.6", "0"},
    {"craft_kv100_v0_l_near", 6, 0, 0, 0, 550, 154, "240", "72", "474.24", "-0"},
    {"craft_kv100_v0_l_far", 6, 0, 0, 1, 318, 90, "138", "42", "273.6", "-0"},
    {"craft_kv100_v0_r_near", 6, 0, 1, 0, 550, 154, "310", "72", "474.24", "0"},
    {"craft_kv100_v0_r_far", 6, 0, 1, 1, 319, 90, "180", "42", "273.6", "0"},
    {"craft_kv100_v1_l_near", 6, 1, 0, 0, 551, 119, "239", "58", "474.24", "-0"},
    {"craft_kv100_v1_l_far", 6, 1, 0, 1, 319, 70, "138", "34", "273.6", "-0"},
    {"craft_kv100_v1_r_near", 6, 1, 1, 0, 552, 118, "312", "58", "474.24", "0"},
    {"craft_kv100_v1_r_far", 6, 1, 1, 1, 320, 69, "181", "34", "273.6", "0"},
};

// Rows split among a fixed number of threads; every pixel is pure, so the
// result does not depend on the split.
void forRows(int rows, const std::function<void(int)>& row)
{
    const int threads = 6;
    std::vector<std::thread> pool;
    // Thread t takes rows t, t + 6, t + 12 and so on, which spreads costly rows evenly. It is
    // captured by value because the loop changes it while threads run. The callback runs on
    // several threads at once, so it may write only to its own row.
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int y = t; y < rows; y += threads)
                row(y);
        });
    for (auto& th : pool)
        th.join();
}

std::uint8_t toByte(float v)
{
    // The clamp comes before the cast because converting an out-of-range float to a byte is
    // undefined. Rounding makes 0.5 become 128 rather than 127.
    return static_cast<std::uint8_t>(clampf(std::round(v * 255.0f), 0.0f, 255.0f));
}

// RGB rows, top first.
struct Rgb8
{
    int width = 0, height = 0;
    std::vector<std::uint8_t> px;
    Rgb8(int w, int h) : width(w), height(h), px(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0) {}
    std::uint8_t* at(int x, int y) { return &px[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3]; }
};

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may fail only when they are flushed there.
    return std::fclose(f) == 0 && ok;
}

// Compresses into memory and then writes the file in one go. libjpeg's standard error handler ends
// the process on a fatal error, so false here means that the file could not be written.
bool writeJpeg(const std::string& path, const Rgb8& img, int quality)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    // libjpeg allocates this buffer and may replace it as it grows, so mem and memSize hold final
    // values only after jpeg_finish_compress. The buffer is ours to free.
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = static_cast<JDIMENSION>(img.width);
    cinfo.image_height = static_cast<JDIMENSION>(img.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs the colour space set above, and resets the other parameters, so quality, sampling and
    // coding options have to follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Full chroma: the alpha half sits right under the colour half.
    for (int c = 0; c < 3; ++c)
    {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    // Builds Huffman tables fitted to this picture in an extra pass, which makes the file smaller
    // without changing a pixel.
    cinfo.optimize_coding = TRUE;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height)
    {
        // libjpeg takes non-const rows but only reads them when compressing, so the cast does not
        // let the picture change.
        JSAMPROW row = const_cast<JSAMPROW>(&img.px[static_cast<size_t>(cinfo.next_scanline) * static_cast<size_t>(img.width) * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes(mem, mem + memSize);
    std::free(mem);
    return writeFile(path, bytes);
}

// Premultiplied display colour and coverage, 4 floats a pixel.
struct Rgba
{
    int width = 0, height = 0;
    std::vector<float> px;
    Rgba() = default;
    // Starts as transparent black. renderBand relies on this, because it leaves pixels without
    // coverage untouched.
    Rgba(int w, int h) : width(w), height(h), px(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0.0f) {}
    float* at(int x, int y) { return &px[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4]; }
    const float* at(int x, int y) const { return &px[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4]; }
};

// The colour over the coverage as grey: the form the picture sky splits.
Rgb8 stackAlpha(const Rgba& img)
{
    // Twice the height: coverage for row y lands in row y + height. The 753 x 398 planet becomes a
    // 753 x 796 JPEG, with the coverage of row 10 in row 408.
    Rgb8 out(img.width, img.height * 2);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
        {
            const float* p = img.at(x, y);
            std::uint8_t* c = out.at(x, y);
            std::uint8_t* a = out.at(x, y + img.height);
            c[0] = toByte(p[0]);
            c[1] = toByte(p[1]);
            c[2] = toByte(p[2]);
            a[0] = a[1] = a[2] = toByte(p[3]);
        }
    return out;
}

// Drops the fourth channel, for pictures that are opaque or only add light and so have no coverage
// to store.
Rgb8 colourOnly(const Rgba& img)
{
    Rgb8 out(img.width, img.height);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
        {
            const float* p = img.at(x, y);
            std::uint8_t* c = out.at(x, y);
            c[0] = toByte(p[0]);
            c[1] = toByte(p[1]);
            c[2] = toByte(p[2]);
        }
    return out;
}

// A band that repeats after `width` columns: rendered a little wider, its
// start faded into the extra columns so that the last column runs on into the
// first without a seam.
void makeSeamless(Rgba& img, int width, int overlap)
{
    // The input must hold at least width + overlap columns. The result is cropped to width and
    // replaces the input.
    Rgba out(width, img.height);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const float* a = img.at(x, y);
            float* o = out.at(x, y);
            if (x >= overlap)
                std::memcpy(o, a, sizeof(float) * 4);
            else
            {
                // At x = 0 the weight is almost 0, so the pixel is nearly column `width`, the true
                // neighbour of the last column. By the end of the overlap it is almost 1 and the
                // band's own column has taken over.
                const float t = smooth(0.0f, 1.0f, (static_cast<float>(x) + 0.5f) / static_cast<float>(overlap));
                const float* b = img.at(x + width, y);
                for (int c = 0; c < 4; ++c)
                    o[c] = b[c] + (a[c] - b[c]) * t;
            }
        }
    img = std::move(out);
}

// The warm haze of a dark tone, as the composite lays it over everything low.
V3 warmed(const SceneLook& s, V3 c, float y)
{
    // y runs upwards. The haze is strongest at the horizon, 0.18 for tone 0 and about 0.056 for
    // tone 0.687, and is gone at y = 0.6 and for tone 1.
    const float warmK = (1 - s.t.tone) * 0.18f * (1 - smooth(0.0f, 0.6f, y));
    return mixv(c, lin(0.44f, 0.22f, 0.24f), warmK);
}

struct BakedBand
{
    // With three tones and three frames, the index is (variant * 3 + tone) * 3 + frame.
    // composeStill and main's writing loop both depend on this order.
    std::vector<Rgba> frames;  // (variant, tone, frame), frame fastest
    Rgba glowA, glowB, sun;
};

// Sets only tone and amount; the rest of the Look keeps its defaults.
quorvel::sky::Look lookFor(float tone, float amount)
{
    quorvel::sky::Look look;
    look.tone = tone;
    look.amount = amount;
    return look;
}

// Extra columns rendered past a band's width and then used up by makeSeamless. Both steps must use
// the same number.
constexpr int seamOverlap = 120;

// One frame of a band with, when asked, its glow and sun pictures.
void renderBand(const LayerBand& band, const SceneLook& look, float frame, Rgba& colour,
                Rgba* glowA, Rgba* glowB, Rgba* sun)
{
    const int h = band.bottom - band.top;
    const int w = band.width + seamOverlap;
    const float texel = 1.0f / compositionHeight;
    // The pictures get their full size before the threads start, so rows can be written in
    // parallel without any reallocation.
    colour = Rgba(w, h);
    if (glowA != nullptr)
    {
        *glowA = Rgba(w, h);
        *glowB = Rgba(w, h);
        *sun = Rgba(w, h);
    }
    forRows(h, [&](int row) {
        // Samples the pixel's centre and turns rows counted downwards into y upwards: the bank's
        // first row, 206, gives 1 - 206.5 / 300, about 0.312.
        const float y = 1.0f - (static_cast<float>(band.top + row) + 0.5f) / compositionHeight;
        for (int col = 0; col < w; ++col)
        {
            // Divided by the height, not the width, so that pixels are square in screen units.
            const float x = (static_cast<float>(col) + 0.5f) / compositionHeight;
            LayerPixel p;
            if (band.layer == Layer::veils)
                p = veils(look, x, y, frame);
            else
                // The layers scroll apart in the picture sky, so no layer
                // shades another here.
                p = cumulus(look, band.layer, x, y, frame, 0.0f, texel);
            float* o = colour.at(col, row);
            if (p.alpha > 0)
            {
                // The haze and the display curve must act on the cloud's real colour, so the
                // coverage is divided out first and multiplied back afterwards. Curving the
                // premultiplied value would change the tint of thin edges.
                const V3 c = display(warmed(look, p.colour * (1.0f / p.alpha), y)) * p.alpha;
                o[0] = c.x;
                o[1] = c.y;
                o[2] = c.z;
                o[3] = p.alpha;
            }
            if (glowA != nullptr && p.alpha > 0)
            {
                // The power lifts faint light so that it survives eight bits: 0.1 is stored as
                // about 0.36. Light above about 0.43 is stored as full.
                const float ga = clampf(std::pow(std::max(p.glowA, 0.0f), 0.7f) * 1.8f, 0.0f, 1.0f);
                const float gb = clampf(std::pow(std::max(p.glowB, 0.0f), 0.7f) * 1.8f, 0.0f, 1.0f);
                float* a = glowA->at(col, row);
                a[0] = a[1] = a[2] = ga;
                float* b = glowB->at(col, row);
                b[0] = b[1] = b[2] = gb;
                // Stored for the orange dawn at half strength: the picture sky
                // multiplies it by the dawn's colour at run time.
                const V3 sd = display(p.sun);
                float* s = sun->at(col, row);
                // The display curve can already exceed 1 and the gains push it further. Clamping
                // here gives composeStill, which reads these floats directly, the same range as
                // the written file.
                s[0] = clampf(sd.x * 1.2f, 0.0f, 1.0f);
                s[1] = clampf(sd.y * 1.5f, 0.0f, 1.0f);
                s[2] = clampf(sd.z * 1.8f, 0.0f, 1.0f);
            }
        }
    });
    makeSeamless(colour, band.width, seamOverlap);
    if (glowA != nullptr)
    {
        // The glow and sun pictures get the same fade and crop as the colour, so that their
        // columns stay aligned with it.
        makeSeamless(*glowA, band.width, seamOverlap);
        makeSeamless(*glowB, band.width, seamOverlap);
        makeSeamless(*sun, band.width, seamOverlap);
    }
}

BakedBand bakeBand(const LayerBand& band)
{
    BakedBand out;
    // Only the towers are baked for several amounts, giving 27 frames against 9 for the other
    // bands. main repeats this count when it writes them, so the two must agree.
    const int variants = band.layer == Layer::towers ? 3 : 1;
    for (int a = 0; a < variants; ++a)
        for (int t = 0; t < 3; ++t)
        {
            const float amount = band.layer == Layer::towers ? amounts[a] : 0.6f;
            const SceneLook look = makeSceneLook(lookFor(tones[t], amount));
            for (int b = 0; b < 3; ++b)
            {
                Rgba frame;
                // True once per band: middle tone, first frame and, for the towers, middle amount.
                // That is frame 12 for the towers and 3 for the others, the same frames
                // composeStill uses.
                const bool extras = a == (variants > 1 ? 1 : 0) && t == 1 && b == 0;
                // Frames sit at 0, 1/3 and 2/3 of the cycle. A fourth at 1 would only repeat the
                // first, because the billowing runs round once.
                renderBand(band, look, static_cast<float>(b) / 3.0f, frame,
                           extras ? &out.glowA : nullptr, extras ? &out.glowB : nullptr, extras ? &out.sun : nullptr);
                out.frames.push_back(std::move(frame));
            }
        }
    return out;
}

// Gives "towers_a1_t2_b0.jpg" for the towers and "veils_t2_b0.jpg" for a band without amounts.
std::string framePictureName(const LayerBand& band, int a, int t, int b)
{
    std::string n = band.name;
    if (band.layer == Layer::towers)
        n += "_a" + std::to_string(a);
    return n + "_t" + std::to_string(t) + "_b" + std::to_string(b) + ".jpg";
}

Rgba bakeGround(const SceneLook& look)
{
    const SceneLook bare = withoutDawn(look);
    Rgba img(groundWidth, groundHeight);
    const float px = 1.0f / groundHeight;
    forRows(groundHeight, [&](int row) {
        const float y = 1.0f - (static_cast<float>(row) + 0.5f) / groundHeight;
        for (int col = 0; col < groundWidth; ++col)
        {
            const float x = (static_cast<float>(col) + 0.5f) / groundHeight;
            // The stars are added as linear light before the display curve, so that they brighten
            // the dusk as light does. The dawn is left out because it has a picture of its own.
            const V3 c = display(dusk(bare, x, y, 1.8f, false) + stars(x, y, px));
            float* o = img.at(col, row);
            o[0] = c.x;
            o[1] = c.y;
            o[2] = c.z;
            o[3] = 1;
        }
    });
    return img;
}

// What the dawn adds to the bare dusk, for the octave's orange; the picture
// sky scales it channel by channel for other dawns.
Rgba bakeDawn(const SceneLook& look)
{
    const SceneLook bare = withoutDawn(look);
    Rgba img(dawnWidth, dawnHeight);
    const float aspect = static_cast<float>(dawnWidth) / dawnHeight;
    forRows(dawnHeight, [&](int row) {
        const float y = 1.0f - (static_cast<float>(row) + 0.5f) / dawnHeight;
        for (int col = 0; col < dawnWidth; ++col)
        {
            const float x = (static_cast<float>(col) + 0.5f) / dawnHeight;
            const V3 full = display(dusk(look, x, y, aspect, true));
            const V3 base = display(dusk(bare, x, y, aspect, false));
            float* o = img.at(col, row);
            // A difference of display values, not of light, so composeStill gets the full dusk
            // back by plain addition. Channels the dawn would darken are held at 0, since a
            // picture cannot store negative values.
            o[0] = std::max(0.0f, full.x - base.x);
            o[1] = std::max(0.0f, full.y - base.y);
            o[2] = std::max(0.0f, full.z - base.z);
            o[3] = 0;
        }
    });
    return img;
}

Rgba bakePlanet(const SceneLook& look)
{
    Rgba img(planetWidth, planetHeight);
    // The planet's radius is 0.15 of the sky's height, 171 pixels at the ground's scale, so both
    // pictures are scaled alike in composeStill.
    const float radius = 0.15f * groundHeight;
    forRows(planetHeight, [&](int row) {
        for (int col = 0; col < planetWidth; ++col)
        {
            V3 acc = v3(0), haloAcc = v3(0);
            float accA = 0;
            for (int s = 0; s < 4; ++s)
            {
                // Four samples at a quarter and three quarters of the pixel each way smooth the
                // edges of disc and rings. Bit 0 of s picks the column and bit 1 the row.
                const float sx = static_cast<float>(col) + 0.25f + 0.5f * static_cast<float>(s & 1);
                const float sy = static_cast<float>(row) + 0.25f + 0.5f * static_cast<float>(s >> 1);
                const float ux = (sx - planetAnchorX) / radius, uy = (planetAnchorY - sy) / radius;
                // Height in the sky of this sample, with the centre at 0.43. composeStill puts the
                // planet 0.57 down from the top, which is the same place, so move both together.
                const float skyY = 0.43f + uy * 0.15f;
                V3 c, halo;
                float a;
                planet(look, ux, uy, 1.0f / radius, skyY, c, a, halo);
                acc += a > 0 ? display(c) * a : v3(0);
                accA += a;
                haloAcc += halo;
            }
            // The halo only adds light: colour without coverage.
            const V3 halo = display(haloAcc * 0.25f + skyColour(look, 0.43f)) - display(skyColour(look, 0.43f));
            float* o = img.at(col, row);
            const float a = accA * 0.25f;
            // The halo fades as coverage grows, so it shows only where the planet leaves the sky
            // visible.
            o[0] = acc.x * 0.25f + halo.x * (1 - a);
            o[1] = acc.y * 0.25f + halo.y * (1 - a);
            o[2] = acc.z * 0.25f + halo.z * (1 - a);
            o[3] = a;
        }
    });
    return img;
}

// Bilinear sample of premultiplied pixels, columns wrapped when asked.
void sample(const Rgba& img, float x, float y, bool wrap, float out[4])
{
    // Pixel centres lie at half coordinates, so x = 0.5 falls exactly on column 0 with no
    // blending.
    x -= 0.5f;
    y -= 0.5f;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    auto px = [&](int xx, int yy) -> const float* {
        // In C++ the remainder of a negative number is negative. Adding the width and taking it
        // again turns column -1 into the last one.
        if (wrap)
            xx = ((xx % img.width) + img.width) % img.width;
        // Without wrapping, columns past the edge repeat the edge pixel. Rows do so in either
        // case.
        xx = std::max(0, std::min(img.width - 1, xx));
        yy = std::max(0, std::min(img.height - 1, yy));
        return img.at(xx, yy);
    };
    const float* a = px(x0, y0);
    const float* b = px(x0 + 1, y0);
    const float* c = px(x0, y0 + 1);
    const float* d = px(x0 + 1, y0 + 1);
    for (int k = 0; k < 4; ++k)
        out[k] = mixf(mixf(a[k], b[k], fx), mixf(c[k], d[k], fx), fy);
}

// The default sky as one picture: what a window shows before its sky moves.
Rgb8 composeStill(const Rgba& ground, const Rgba& dawn, const Rgba& planetImg, const BakedBand baked[3])
{
    Rgb8 out(stillWidth, stillHeight);
    // Scale from ground pixels to still pixels, about 0.671. The still shows roughly the left 2027
    // columns of the ground, whereas the dawn is stretched over the whole window.
    const float e = static_cast<float>(stillHeight) / groundHeight;
    const float W = stillWidth, H = stillHeight;
    const float toComp = static_cast<float>(compositionHeight) / H;
    for (int y = 0; y < stillHeight; ++y)
        for (int x = 0; x < stillWidth; ++x)
        {
            float g[4], d[4], p[4];
            sample(ground, (static_cast<float>(x) + 0.5f) / e, (static_cast<float>(y) + 0.5f) / e, false, g);
            sample(dawn, (static_cast<float>(x) + 0.5f) * dawnWidth / W, (static_cast<float>(y) + 0.5f) * dawnHeight / H, false, d);
            V3 c = v3(g[0] + d[0], g[1] + d[1], g[2] + d[2]);
            const float pxp = (static_cast<float>(x) + 0.5f - 0.63f * W) / e + planetAnchorX;
            const float pyp = (static_cast<float>(y) + 0.5f - 0.57f * H) / e + planetAnchorY;
            // Outside its picture the planet is skipped, because sample would otherwise smear the
            // edge pixels across the sky.
            if (pxp >= 0 && pyp >= 0 && pxp < planetWidth && pyp < planetHeight)
            {
                sample(planetImg, pxp, pyp, false, p);
                // The colour is already multiplied by its coverage, so only the sky behind is
                // dimmed. Where coverage is 0, the halo's colour is simply added.
                c = c * (1 - p[3]) + v3(p[0], p[1], p[2]);
            }
            const float cy = (static_cast<float>(y) + 0.5f) * toComp;
            const float cx = (static_cast<float>(x) + 0.5f) * toComp;
            // A bell curve round a point 0.3 of the way across the window. Distances are in window
            // heights, and at 0.22 from the centre the weight has dropped to 1/e, since 0.0484 is
            // 0.22 squared.
            const float sunW = std::exp(-std::pow(cx / compositionHeight - 0.3f * W / H, 2.0f) / 0.0484f);
            const int frameIndex[3] = {3 + 0, 9 + 3 + 0, 3 + 0};  // the middle tone (and amount), frame 0
            for (int L = 0; L < 3; ++L)
            {
                const LayerBand& band = bands[L];
                if (cy < static_cast<float>(band.top) || cy >= static_cast<float>(band.bottom))
                    continue;
                float f[4], s[4];
                // Wrapping matters even here: the still's first column lies at 0.196, left of the
                // first pixel's centre, and so blends with the band's last column.
                sample(baked[L].frames[static_cast<size_t>(frameIndex[L])], cx, cy - static_cast<float>(band.top), true, f);
                V3 lc = v3(f[0], f[1], f[2]);
                if (!baked[L].sun.px.empty())
                {
                    sample(baked[L].sun, cx, cy - static_cast<float>(band.top), true, s);
                    // Light added to the colour alone. The coverage f[3] stays as it is, so the
                    // rim does not hide more of what lies behind.
                    lc += v3(s[0], s[1] * 0.5412f, s[2] * 0.2392f) * (0.5f * sunW);
                }
                c = c * (1 - f[3]) + lc;
            }
            std::uint8_t* o = out.at(x, y);
            o[0] = toByte(c.x);
            o[1] = toByte(c.y);
            o[2] = toByte(c.z);
        }
    return out;
}

// A lossy WebP of exactly `target` bytes: the largest quality that fits, in
// the extended form with a chunk of filler, which decoders skip.
bool writeWebpOfSize(const std::string& path, const Rgb8& img, size_t target)
{
    // Tries qualities from high to low and keeps the first that fits. If even quality 5 is too
    // large, nothing is written and the result is false.
    for (int quality = 95; quality >= 5; quality -= 1)
    {
        WebPConfig config;
        if (!WebPConfigInit(&config))
            return false;
        config.quality = static_cast<float>(quality);
        config.method = 6;
        config.thread_level = 0;
        WebPPicture pic;
        if (!WebPPictureInit(&pic))
            return false;
        pic.width = img.width;
        pic.height = img.height;
        pic.use_argb = 0;
        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        pic.writer = WebPMemoryWrite;
        pic.custom_ptr = &writer;
        // Encoding is skipped if the import fails. The result is only checked after both the
        // picture and the writer have been released, so no path out leaks them.
        bool ok = WebPPictureImportRGB(&pic, img.px.data(), img.width * 3) && WebPEncode(&config, &pic);
        std::vector<std::uint8_t> simple(writer.mem, writer.mem + writer.size);
        WebPPictureFree(&pic);
        WebPMemoryWriterClear(&writer);
        // A simple lossy file has a 12-byte RIFF header and then the "VP8 " chunk with its own
        // 8-byte header. Any other form is refused, because the code below reuses that chunk as it
        // stands.
        if (!ok || simple.size() < 20 || std::memcmp(simple.data() + 12, "VP8 ", 4) != 0)
            return false;
        const std::vector<std::uint8_t> vp8(simple.begin() + 12, simple.end());  // the "VP8 " chunk, padded
        // 12 bytes of RIFF header, 18 for the VP8X chunk and 8 for the filler's header. An image
        // chunk of 40000 bytes makes 40038 and leaves 9550 bytes of filler.
        const size_t fixed = 12 + 18 + 8 + vp8.size();
        // The filler's payload must be even, or its chunk would need a padding byte that is not
        // counted here. Since the image chunk is padded too, an odd target can never be met.
        if (fixed > target || ((target - fixed) & 1u) != 0)
            continue;
        const size_t filler = target - fixed;
        std::vector<std::uint8_t> out;
        auto put32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        auto put24 = [&](std::uint32_t v) {
            for (int i = 0; i < 3; ++i)
                out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
        tag("RIFF");
        // The RIFF size leaves out the tag and the size field themselves, hence 8 less than the
        // file.
        put32(static_cast<std::uint32_t>(target - 8));
        tag("WEBP");
        tag("VP8X");
        put32(10);
        put32(0);  // no optional features
        // The extended header stores canvas sizes less one, so 1360 is written as 1359.
        put24(static_cast<std::uint32_t>(img.width - 1));
        put24(static_cast<std::uint32_t>(img.height - 1));
        tag("FILL");
        put32(static_cast<std::uint32_t>(filler));
        out.insert(out.end(), filler, 0);
        out.insert(out.end(), vp8.begin(), vp8.end());
        if (out.size() != target)
            return false;
        return writeFile(path, out);
    }
    return false;
}

// Numbers are written as literals, so the text does not depend on float formatting. They have to
// match the constants at the top of the file.
std::string layoutText()
{
    std::string t = "# the picture sky's layout: names, sizes, anchors and bands of the baked pictures\n";
    t += "ground 3648 1140\n";
    t += "dawn 570 285\n";
    t += "planet 753 398 376.24 198.8\n";
    t += "clouds 300 780\n";
    t += "tones 0 0.687 1\n";
    t += "amounts 0.15 0.6 1\n";
    t += "layer veils 0 195 1182\n";
    t += "layer towers 66 300 1174\n";
    t += "layer bank 206 300 1134\n";
    // One line per craft in table order, with the fields in the order of CraftLine.
    for (const CraftLine& c : craftLines)
        t += std::string("craft ") + c.name + " " + std::to_string(c.kind) + " " + std::to_string(c.variant) + " " +
             std::to_string(c.side) + " " + std::to_string(c.far) + " " + std::to_string(c.w) + " " + std::to_string(c.h) +
             " " + c.anchorX + " " + c.anchorY + " " + c.refWidth + " " + c.tilt + "\n";
    return t;
}

constexpr int jpegQuality = 90;
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        std::fprintf(stderr, "usage: skybake OUTPUT_DIR STILL_FILE [SKY_ASSETS_DIR]\n");
        return 2;
    }
    // The folder must already exist, since fopen does not create one.
    const std::string dir = argv[1];
    const std::string stillPath = argv[2];
    const std::string assets = argc == 4 ? argv[3] : "";
    bool ok = true;
    // Notes a failure and carries on, so one bad file does not stop the rest. Any failure still
    // makes the exit code 1; wrong usage gives 2.
    auto report = [&](bool written, const std::string& name) {
        if (!written)
        {
            std::fprintf(stderr, "skybake: could not write %s\n", name.c_str());
            ok = false;
        }
    };

    const SceneLook look = makeSceneLook(quorvel::sky::Look{});

    // The float pictures are kept after writing because composeStill works from them, which spares
    // the still the losses of the JPEGs.
    const Rgba ground = bakeGround(look);
    report(writeJpeg(dir + "/ground.jpg", colourOnly(ground), jpegQuality), "ground.jpg");
    const Rgba dawn = bakeDawn(look);
    report(writeJpeg(dir + "/dawn.jpg", colourOnly(dawn), jpegQuality), "dawn.jpg");
    const Rgba planetImg = bakePlanet(look);
    report(writeJpeg(dir + "/planet.jpg", stackAlpha(planetImg), jpegQuality), "planet.jpg");

    BakedBand baked[3];
    for (int L = 0; L < 3; ++L)
    {
        const LayerBand& band = bands[L];
        baked[L] = bakeBand(band);
        const int variants = band.layer == Layer::towers ? 3 : 1;
        // Counts straight through the frames, so these loops must nest exactly as in bakeBand, or
        // pictures would be saved under the wrong names.
        size_t i = 0;
        for (int a = 0; a < variants; ++a)
            for (int t = 0; t < 3; ++t)
                for (int b = 0; b < 3; ++b)
                {
                    const std::string name = framePictureName(band, a, t, b);
                    report(writeJpeg(dir + "/" + name, stackAlpha(baked[L].frames[i++]), jpegQuality), name);
                }
        const std::string base = dir + "/" + band.name;
        report(writeJpeg(base + "_glowA.jpg", colourOnly(baked[L].glowA), jpegQuality), std::string(band.name) + "_glowA.jpg");
        // The veils get neither a second glow nor a sun picture. Their sun picture is emptied,
        // which composeStill takes as the sign to add no rim light.
        if (band.layer != Layer::veils)
        {
            report(writeJpeg(base + "_glowB.jpg", colourOnly(baked[L].glowB), jpegQuality), std::string(band.name) + "_glowB.jpg");
            report(writeJpeg(base + "_sun.jpg", colourOnly(baked[L].sun), jpegQuality), std::string(band.name) + "_sun.jpg");
        }
        else
            baked[L].sun = Rgba();
        std::printf("skybake: %s\n", band.name);
    }

    for (const CraftLine& c : craftLines)
    {
        CraftImage img;
        // With no assets folder the first test settles it and no file is looked for. Otherwise a
        // failed craft falls back to solids on its own, so one run can mix both kinds.
        if (assets.empty() || !renderCraftFromAssets(look, assets, c.kind, c.variant, c.side == 1, c.far == 1, c.w, c.h,
                                                     std::strtof(c.anchorX, nullptr), std::strtof(c.anchorY, nullptr),
                                                     std::strtof(c.refWidth, nullptr), img))
        {
            if (!assets.empty())
                std::fprintf(stderr, "skybake: %s drawn from solids, its mesh or sprite is not in %s\n", c.name, assets.c_str());
            img = drawCraft(look, c.kind, c.variant, c.side == 1, c.far == 1, c.w, c.h);
        }
        Rgba r(img.width, img.height);
        // The floats are taken over as they are, so they must be four to a pixel, rows from the
        // top, with coverage last, as stackAlpha expects.
        r.px = img.rgba;
        report(writeJpeg(dir + "/" + c.name + ".jpg", stackAlpha(r), jpegQuality), c.name);
    }

    const std::string layout = layoutText();
    report(writeFile(dir + "/layout.txt", std::vector<std::uint8_t>(layout.begin(), layout.end())), "layout.txt");

    // Comes last because it needs the ground, dawn, planet and all three bands. The still is
    // written to its own path, not into the output folder.
    report(writeWebpOfSize(stillPath, composeStill(ground, dawn, planetImg, baked), stillBytes), stillPath);
    std::printf("skybake: %s\n", ok ? "done" : "failed");
    return ok ? 0 : 1;
}

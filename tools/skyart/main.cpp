// Makes the sky's live-scene assets: the craft meshes with their notes, the
// craft sprites (rendered from the small crafts' meshes and written with
// libwebp) and the sprites' nozzle list. Every file comes out at the size the
// sky's asset table binds, and the same bytes on every run.
//
//   quorvel_skyart <folder>                  write the assets into <folder>
//   quorvel_skyart <folder> --preview <dir>  also write PNG pictures to look at
#include "Crafts.h"
#include "Raster.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

using namespace skyart;

namespace
{
// The returned stream state covers a failed open as well as a failed write: if the file cannot be
// opened the stream is already in its fail state and the write does nothing. An existing file is
// emptied first.
bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Goes through the binary writer, so "\n" and "\r\n" reach the disk just as they stand in the
// text. The notes depend on this, since their byte count is fixed before writing.
bool writeText(const std::string& path, const std::string& text)
{
    return writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Six significant digits without trailing zeros: 12.5 gives "12.5", and 0.1f, which widens to
// 0.10000000149, gives "0.1".
std::string fmt(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

// What the notes say about the mesh beyond the renderer's lines: counts and
// the box, for people and other tools.
std::vector<std::string> summary(const Mesh& m)
{
    std::array<std::size_t, 4> kinds{};
    std::map<int, std::size_t> channels;
    // The corners start inverted, far outside any expected mesh, so the first vertex sets both. A
    // mesh without vertices would print these start values.
    Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    for (const auto& v : m.vertices)
    {
        // The mask keeps the index inside the four counters whatever the kind holds.
        ++kinds[v.kind & 3];
        // The whole part of v is the channel and the fraction its phase. The small addition keeps
        // a value such as 2.99999, meant as 3, from being counted under channel 2.
        ++channels[static_cast<int>(std::floor(v.v + 0.0001f))];
        lo = {std::min(lo.x, v.p.x), std::min(lo.y, v.p.y), std::min(lo.z, v.p.z)};
        hi = {std::max(hi.x, v.p.x), std::max(hi.y, v.p.y), std::max(hi.z, v.p.z)};
    }
    std::string ch = "# vertices by channel:";
    // The map walks its channels in rising order, so the line comes out the same on each run.
    for (const auto& [c, n] : channels)
        ch += " " + std::to_string(c) + ":" + std::to_string(n);
    return {"# box " + fmt(lo.x) + " " + fmt(lo.y) + " " + fmt(lo.z) + " .. " + fmt(hi.x) + " " + fmt(hi.y) + " " +
                fmt(hi.z),
            "# vertices by kind: painted " + std::to_string(kinds[0]) + ", metal " + std::to_string(kinds[1]) +
                ", glass " + std::to_string(kinds[2]) + ", lamp " + std::to_string(kinds[3]),
            ch};
}

bool isProp(const MeshRecipe& r)
{
    const std::string stem = r.stem;
    return stem.find("_prop") != std::string::npos || stem.find("_fan") != std::string::npos;
}

// Builds the whole text first, then fills it with comment lines to exactly r.notesBytes.
// realVertices and realIndices are the counts before the mesh was padded; they close the last
// part's range and tell the padding from the craft. When the text is already too long the result
// is false and out stays as it was.
bool notesText(const MeshRecipe& r, const Craft& c, std::size_t realVertices, std::size_t realIndices,
               std::uint64_t meshBytes, std::string& out)
{
    std::string t;
    t += "# " + std::string(r.stem) + ".mesh: " + r.what + ", made by tools/skyart.\n";
    if (isProp(r))
        t += "# Metres, built round its origin; it spins about its own +Y.\n";
    else
        t += "# Metres, z up, the nose toward -y; the envelope's centre at the origin.\n";
    t += "# Kinds: 0 painted, 1 metal, 2 glass, 3 lamp; v = bending channel + phase.\n";
    if (!isProp(r))
        t += "front -y\n";
    t += "vertices " + std::to_string(c.mesh.vertices.size()) + "\n";
    t += "triangles " + std::to_string(c.mesh.indices.size() / 3) + "\n";
    t += "bytes " + std::to_string(meshBytes) + "\n";
    for (const auto& line : c.notes)
        t += line + "\n";
    for (const auto& line : summary(c.mesh))
        t += line + "\n";
    for (std::size_t i = 0; i < c.parts.size(); ++i)
    {
        // A part ends where the next begins, and the last one ends at the unpadded counts. With
        // parts starting at vertices 0 and 120 and 200 real vertices, the ranges read 0 to 119 and
        // 120 to 199.
        const std::size_t v1 = i + 1 < c.parts.size() ? c.parts[i + 1].firstVertex : realVertices;
        const std::size_t i1 = i + 1 < c.parts.size() ? c.parts[i + 1].firstIndex : realIndices;
        t += "# part " + c.parts[i].name + ": vertices " + std::to_string(c.parts[i].firstVertex) + " to " +
             std::to_string(v1 - 1) + ", " + std::to_string((i1 - c.parts[i].firstIndex) / 3) + " triangles\n";
    }
    const std::size_t copies = c.mesh.vertices.size() - realVertices;
    t += "# then " + std::to_string(copies) + (copies == 1 ? " copy" : " copies") + " of vertex 0 and " +
         std::to_string((c.mesh.indices.size() - realIndices) / 3) +
         " empty triangles on it bring the file to its size\n";
    // The table binds the text's size; comment lines make up the rest.
    if (t.size() + 3 > r.notesBytes)
        return false;
    // The check above leaves at least 3 bytes to fill, the length of the shortest line written
    // here: "#", a space and the line end.
    std::uint64_t rest = r.notesBytes - t.size();
    while (rest > 0)
    {
        // No remainder of 1 or 2 bytes may arise, as no line could fill it. Above 74 bytes a line
        // takes 72 and so leaves at least 3; from 74 down one line takes everything. A rest of 150
        // becomes lines of 72, 72 and 6 bytes.
        const std::uint64_t line = rest > 74 ? std::min<std::uint64_t>(72, rest - 3) : rest;
        t += "#" + std::string(static_cast<std::size_t>(line - 2), line > 3 ? '-' : ' ') + "\n";
        // Puts a blank right after the "#" of the line just added. A 6-byte line thus reads "#
        // ---" plus its line end.
        t[t.size() - line + 1] = ' ';
        rest -= line;
    }
    out = t;
    return t.size() == r.notesBytes;
}

// The finest build that still fits the file size, topped up to it exactly.
bool buildMesh(const MeshRecipe& r, Craft& best, std::size_t& realVertices, std::size_t& realIndices)
{
    // The file size less 16 bytes, counted in four-byte words, to compare with sizeWords().
    const std::uint64_t words = (r.bytes - 16) / 4;
    bool found = false;
    // Sizes need not rise evenly with d, so one build that is too large does not end the search;
    // only one more than an eighth over the limit does. With 8000 words to fill, a build of 8500
    // is passed over and one of 9001 stops the loop.
    for (int d = 0; d < 400; ++d)
    {
        Craft c = r.build(d);
        // At least 20 words stay free for padTo to fill.
        if (c.mesh.sizeWords() + 20 <= words)
        {
            // Strictly larger, so of two builds of equal size the one with the lower d is kept.
            if (!found || c.mesh.sizeWords() > best.mesh.sizeWords())
                best = std::move(c);
            found = true;
        }
        else if (c.mesh.sizeWords() > words + words / 8)
            break;
    }
    // Both counts must be taken before padTo, which lengthens the mesh; notesText needs them to
    // describe the padding.
    realVertices = best.mesh.vertices.size();
    realIndices = best.mesh.indices.size();
    return found && padTo(best.mesh, r.bytes);
}

// One hull picture and its glow, both drawn from the same mesh. The two byte counts are exact file
// sizes, not upper limits.
struct SpriteJob
{
    const char* hull;
    const char* glow;
    Mesh (*build)();
    int height;
    bool mirrored;
    float mirrorAt;  // x the left-flying picture is mirrored about
    std::size_t hullBytes, glowBytes;
};

// Height and hull size appear again in the nozzle list in main, so a change here has to be made
// there too. The byte counts are all even, as they must be: a WebP file is made of chunks padded
// to even length, and padded() can meet no odd size.
const SpriteJob spriteJobs[] = {
    {"kv31_black_r_400.webp", "kv31_r_400_glow.webp", kv31Sprite, 90, false, 407, 11698, 424},
    {"kv31_black_l_400.webp", "kv31_l_400_glow.webp", kv31Sprite, 90, true, 407, 11626, 406},
    {"kv207_black_r_400.webp", "kv207_r_400_glow.webp", kv207Sprite, 118, false, 408, 13168, 356},
    {"kv207_black_l_400.webp", "kv207_l_400_glow.webp", kv207Sprite, 118, true, 408, 12714, 366},
    {"kv100_alu_r_400.webp", "kv100_r_400_glow.webp", kv100Sprite, 120, false, 408, 16250, 1000},
    {"kv100_alu_l_400.webp", "kv100_l_400_glow.webp", kv100Sprite, 120, true, 408, 15658, 1008},
    {"kv100_alu_pr_400.webp", "kv100_pr_400_glow.webp", kv100SecondSprite, 96, false, 408, 14364, 566},
    {"kv100_alu_pl_400.webp", "kv100_pl_400_glow.webp", kv100SecondSprite, 96, true, 408, 14294, 544},
};

constexpr int spriteWidth = 408;

// Returns the finished file in memory, or an empty vector when any step fails, which padded()
// takes as "does not fit".
std::vector<std::uint8_t> encode(const Picture& p, bool lossless, float quality, int method)
{
    WebPConfig config;
    if (!WebPConfigInit(&config))
        return {};
    config.lossless = lossless ? 1 : 0;
    config.quality = quality;
    config.method = method;
    config.alpha_quality = 100;
    // No extra encoder threads.
    config.thread_level = 0;
    WebPPicture pic;
    if (!WebPPictureInit(&pic))
        return {};
    pic.width = p.width;
    pic.height = p.height;
    // Lossless coding works on ARGB, lossy on YUV. The import below converts to whichever is
    // chosen here, so this flag and the dimensions have to be set before it.
    pic.use_argb = lossless ? 1 : 0;
    if (!WebPPictureImportRGBA(&pic, p.rgba.data(), p.width * 4))
        return {};
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    const int ok = WebPEncode(&config, &pic);
    // The encoded bytes live in the writer, not in the picture, so the picture can go before they
    // are copied out.
    WebPPictureFree(&pic);
    std::vector<std::uint8_t> out;
    if (ok)
        out.assign(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    return out;
}

// The picture with one metadata chunk of `payload` bytes added.
std::vector<std::uint8_t> withMetadata(const std::vector<std::uint8_t>& webp, const char* fourcc,
                                       const std::vector<std::uint8_t>& payload)
{
    // The mux is created without copying (the 0 below) and points into webp's bytes, so that
    // vector has to outlive it. The chunk's payload, in contrast, is copied (the 1 in
    // WebPMuxSetChunk).
    WebPData image{webp.data(), webp.size()};
    WebPMux* mux = WebPMuxCreate(&image, 0);
    if (mux == nullptr)
        return {};
    WebPData chunk{payload.data(), payload.size()};
    std::vector<std::uint8_t> out;
    WebPData assembled{nullptr, 0};
    if (WebPMuxSetChunk(mux, fourcc, &chunk, 1) == WEBP_MUX_OK && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK)
        out.assign(assembled.bytes, assembled.bytes + assembled.size);
    // The assembled file is the library's own allocation and is released here once copied. After a
    // failure it is still empty, and clearing it does no harm.
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

std::vector<std::uint8_t> xmpPacket(std::size_t padding)
{
    // XMP packets carry their own padding (white space before the trailer)
    // for editing in place.
    std::string s = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    s += std::string(padding, ' ');
    s += "<?xpacket end=\"w\"?>";
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::vector<std::uint8_t> exifBlock(std::size_t padding)
{
    // A little-endian TIFF header and an empty first directory; the bytes
    // after it belong to nothing.
    std::vector<std::uint8_t> b{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The base block is 14 bytes: 8 of header, 2 for an entry count of zero and 4 for "no next
    // directory". Zeros appended behind it leave that structure unchanged.
    b.resize(b.size() + padding, 0);
    return b;
}

// The picture padded to exactly `target` bytes with one metadata chunk;
// empty when it does not fit.
std::vector<std::uint8_t> padded(const std::vector<std::uint8_t>& c, std::size_t target)
{
    // An EXIF chunk needs at least an 8-byte chunk header and the 14 bytes of exifBlock(0), so a
    // picture with less than 22 bytes to spare is turned down before any muxing.
    if (c.empty() || c.size() + 22 > target)
        return {};
    for (int kind = 0; kind < 2; ++kind)
    {
        const char* fourcc = kind == 0 ? "XMP " : "EXIF";
        const auto make = [&](std::size_t pad) { return kind == 0 ? xmpPacket(pad) : exifBlock(pad); };
        // The unpadded chunk is built first to measure the real overhead, including what the
        // container adds for carrying metadata. The difference to the target is then the padding.
        // XMP goes first; the smaller EXIF block can still fit where the XMP packet is too long.
        const auto first = withMetadata(c, fourcc, make(0));
        if (first.empty() || first.size() > target)
            continue;
        auto out = withMetadata(c, fourcc, make(target - first.size()));
        // Chunk lengths are rounded up to even, so the sum can miss the target; only an exact
        // match is returned.
        if (out.size() == target)
            return out;
    }
    return {};
}

// The best encoding that leaves room for a metadata chunk, padded to the
// exact size: lossless when it fits, else the highest lossy quality that
// does (searched in quarter steps; sizes grow with quality, nearly always).
bool encodeExact(const Picture& p, std::size_t target, std::vector<std::uint8_t>& out)
{
    // Lossless at decreasing effort first: a harder try is not always smaller.
    for (const auto& [quality, method] : {std::pair{100, 6}, std::pair{100, 5}, std::pair{90, 4}, std::pair{75, 3}})
    {
        out = padded(encode(p, true, static_cast<float>(quality), method), target);
        if (!out.empty())
            return true;
    }
    // Steps 0 to 400 stand for quality 0 to 100. Each call encodes the picture afresh and pads it,
    // and is empty when it does not fit.
    const auto at = [&](int step) { return padded(encode(p, false, step * 0.25f, 6), target); };
    int lo = 0, hi = 400;
    if (at(lo).empty())
        return false;
    // Throughout the search lo is a step that fitted; hi is one that did not, or the untried 400.
    while (hi - lo > 1)
    {
        const int mid = (lo + hi) / 2;
        (at(mid).empty() ? hi : lo) = mid;
    }
    // Sizes can dip as quality rises, so up to eight steps above the found one get a try, best
    // first. With lo at 200 that means quality 52 down to 50. The loop reaches lo itself last,
    // which has fitted before.
    for (int step = std::min(400, lo + 8); step >= lo; --step)
    {
        out = at(step);
        if (!out.empty())
            return true;
    }
    return false;
}

// The mirrored view negates x and z together, which is a half turn about the vertical axis: the
// craft shows its other side and flies left. The turn sends x to -x, so main adds mirrorAt to
// bring it back into the picture; with 407, a nozzle at x 4 lands at 403.
Mat3 spriteView(bool mirrored)
{
    return mirrored ? Mat3{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}} : Mat3{};
}
} // namespace

// Returns 2 for wrong arguments, 1 when any asset could not be made or written, else 0. A failed
// asset does not stop the run, so one run reports them all.
int main(int argc, char** argv)
{
    if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--preview") == 0))
    {
        std::cerr << "usage: quorvel_skyart <folder> [--preview <folder>]\n";
        return 2;
    }
    const std::string dir = argv[1];
    const std::string preview = argc == 4 ? argv[3] : "";
    bool ok = true;

    for (const auto& r : meshRecipes())
    {
        Craft c;
        std::size_t realVertices = 0, realIndices = 0;
        if (!buildMesh(r, c, realVertices, realIndices))
        {
            std::cerr << "skyart: " << r.stem << ".mesh cannot be made " << r.bytes << " bytes long\n";
            ok = false;
            continue;
        }
        const auto file = meshFile(c.mesh);
        std::string notes;
        if (!notesText(r, c, realVertices, realIndices, file.size(), notes))
        {
            std::cerr << "skyart: " << r.stem << ".txt does not fit " << r.notesBytes << " bytes\n";
            ok = false;
        }
        // ok stands last so that the files are still written after an earlier asset has failed.
        ok = writeFile(dir + "/" + r.stem + ".mesh", file) && writeText(dir + "/" + r.stem + ".txt", notes) && ok;
        if (!preview.empty())
        {
            // Side view as the right-flying craft shows it, and from a little
            // above and ahead.
            Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
            for (const auto& v : c.mesh.vertices)
            {
                lo = {std::min(lo.x, v.p.x), std::min(lo.y, v.p.y), std::min(lo.z, v.p.z)};
                hi = {std::max(hi.x, v.p.x), std::max(hi.y, v.p.y), std::max(hi.z, v.p.z)};
            }
            const float len = std::max(hi.y - lo.y, hi.x - lo.x);
            // Only the upper part of the craft is framed, at most 60 units or 0.35 of its length,
            // whichever is more. A craft 200 long whose top is at 20 is framed down to -50, and
            // anything hanging lower is left out of the fit.
            const float lowZ = std::max(lo.z, hi.z - std::max(60.0f, 0.35f * len));
            const Mat3 side{{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}};
            const Mat3 views[2] = {side, rotation({1, 0, 0}, 0.35f) * rotation({0, 1, 0}, 0.6f) * side};
            const char* names[2] = {"_side.png", "_three_quarter.png"};
            for (int k = 0; k < 2; ++k)
            {
                const int w = 1000, h = 560;
                // A long craft takes 800 of the 1000 columns. For a tall one the height decides,
                // and the factor 1.6 limits it to 800 / 1.6 = 500 of the 560 rows.
                const float scale = 0.8f * w / std::max(len, (hi.z - lowZ) * 1.6f);
                // The middle of the framed box is turned like the mesh, so the offset below can
                // bring it to the picture's middle.
                const Vec3 centre = views[k] * Vec3{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lowZ + hi.z) / 2};
                const Picture p = render(c.mesh, views[k], scale, {w / 2 - centre.x * scale, h / 2 - centre.y * scale, 0},
                                         w, h, Pass::hull, 3, 0.25f);
                writePng(preview + "/" + r.stem + names[k], overBackground(p, {38, 34, 62}));
            }
        }
    }

    for (const auto& job : spriteJobs)
    {
        const Mesh m = job.build();
        const Mat3 view = spriteView(job.mirrored);
        const Vec3 offset{job.mirrored ? job.mirrorAt : 0.0f, 0, 0};
        // Hull and glow share view, offset and size, so the two pictures match pixel for pixel
        // when laid over each other.
        const Picture hull = render(m, view, 1, offset, spriteWidth, job.height, Pass::hull);
        const Picture glow = render(m, view, 1, offset, spriteWidth, job.height, Pass::glow);
        std::vector<std::uint8_t> hullFile, glowFile;
        // Neither file is written unless both can be made at their sizes.
        if (!encodeExact(hull, job.hullBytes, hullFile) || !encodeExact(glow, job.glowBytes, glowFile))
        {
            std::cerr << "skyart: " << job.hull << " cannot be written at its size\n";
            ok = false;
            continue;
        }
        ok = writeFile(dir + "/" + job.hull, hullFile) && writeFile(dir + "/" + job.glow, glowFile) && ok;
        if (!preview.empty())
        {
            // Drops the five characters of ".webp".
            const std::string base = preview + "/" + std::string(job.hull).substr(0, std::strlen(job.hull) - 5);
            writePng(base + ".png", overBackground(hull, {38, 34, 62}));
            writePng(base + "_glow.png", overBackground(glow, {0, 0, 0}));
        }
    }

    // The nozzle list: one line per hull sprite, then its exhausts (x, y,
    // radius in sprite pixels with y down, direction in thousandths).
    static const char* const nozzles[] = {
        "kv31_black_r_400.webp 0 0 408 90 11698", "nozzle_kv31_r_400_0 4 59 11 -1000 0 0",
        "nozzle_kv31_r_400_1 19 46 5 -1000 0 0", "nozzle_kv31_r_400_2 19 47 5 -1000 0 0",
        "kv31_black_l_400.webp 0 0 408 90 11626", "nozzle_kv31_l_400_0 403 59 11 1000 0 0",
        "nozzle_kv31_l_400_1 388 47 5 1000 0 0", "nozzle_kv31_l_400_2 388 46 5 1000 0 0",
        "kv207_black_r_400.webp 0 0 408 118 13168", "nozzle_kv207_r_400_0 4 73 10 -1000 0 0",
        "nozzle_kv207_r_400_1 4 70 10 -1000 0 0", "kv207_black_l_400.webp 0 0 408 118 12714",
        "nozzle_kv207_l_400_0 404 70 10 1000 0 0", "nozzle_kv207_l_400_1 404 73 10 1000 0 0",
        "kv100_alu_r_400.webp 0 0 408 120 16250", "nozzle_kv100_r_400_0 11 96 12 -997 72 0",
        "nozzle_kv100_r_400_1 11 59 12 -997 72 0", "nozzle_kv100_r_400_2 35 99 12 -997 72 0",
        "nozzle_kv100_r_400_3 35 62 12 -997 72 0", "kv100_alu_l_400.webp 0 0 408 120 15658",
        "nozzle_kv100_l_400_0 373 99 12 997 72 0", "nozzle_kv100_l_400_1 373 62 12 997 72 0",
        "nozzle_kv100_l_400_2 397 96 12 997 72 0", "nozzle_kv100_l_400_3 397 59 12 997 72 0",
        "kv100_alu_pr_400.webp 0 0 408 96 14364", "nozzle_kv100_pr_400_0 4 70 11 -1000 0 0",
        "nozzle_kv100_pr_400_1 4 37 11 -1000 0 0", "nozzle_kv100_pr_400_2 4 71 11 -1000 0 0",
        "nozzle_kv100_pr_400_3 4 38 11 -1000 0 0", "kv100_alu_pl_400.webp 0 0 408 96 14294",
        "nozzle_kv100_pl_400_0 404 71 11 1000 0 0", "nozzle_kv100_pl_400_1 404 38 11 1000 0 0",
        "nozzle_kv100_pl_400_2 404 70 11 1000 0 0", "nozzle_kv100_pl_400_3 404 37 11 1000 0 0",
    };
    std::string text;
    // Each line ends in two blanks and CR LF. They are part of the file's size, so they have to
    // stay.
    for (const char* line : nozzles)
        text += std::string(line) + "  \r\n";
    ok = writeText(dir + "/nozzles.txt", text) && ok;
    return ok ? 0 : 1;
}

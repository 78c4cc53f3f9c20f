/*
 * Checks the embedded sky files from the raw blocks up to what the parsers and the WebP decoder
 * make of them. The first tests pin order, sizes, opening bytes and both lookups; the later ones
 * take the same blocks through readAsset and compare files that describe each other: notes with
 * expected spins and channels, meshes with the counts in their notes, sprites with the nozzle
 * list. Replacing one asset therefore usually means updating its companion file and the tables
 * here too. The tests share only constant tables, so they can run in any order.
 */
#include "sky/CraftMesh.h"
#include "sky/CraftSprites.h"
#include "sky/SkyAssets.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

using namespace quorvel::sky;

namespace
{
struct Entry
{
    const char* file;
    int bytes;
    const char* start;  // the block's first bytes
};

// Position is part of the expectation: entry i is compared with index i of the table's arrays. A
// new file goes in at the matching place, and the 33 in the count checks and in the Range below
// changes with it.
const Entry entries[] = {
    {"acid_barge.mesh", 1090088, "CBMESH1"},        {"acid_barge.txt", 4008, "# "},
    {"acid_barge_prop.mesh", 13280, "CBMESH1"},     {"acid_barge_prop.txt", 630, "# "},
    {"airship_city.mesh", 1550216, "CBMESH1"},      {"airship_city.txt", 3903, "# "},
    {"airship_city_fan.mesh", 5536, "CBMESH1"},     {"airship_city_fan.txt", 632, "# "},
    {"caravan.mesh", 487048, "CBMESH1"},            {"caravan.txt", 4226, "# "},
    {"caravan_prop.mesh", 13280, "CBMESH1"},        {"caravan_prop.txt", 621, "# "},
    {"kv100_alu_l_400.webp", 15658, "RIFF"},        {"kv100_alu_pl_400.webp", 14294, "RIFF"},
    {"kv100_alu_pr_400.webp", 14364, "RIFF"},       {"kv100_alu_r_400.webp", 16250, "RIFF"},
    {"kv100_l_400_glow.webp", 1008, "RIFF"},        {"kv100_pl_400_glow.webp", 544, "RIFF"},
    {"kv100_pr_400_glow.webp", 566, "RIFF"},        {"kv100_r_400_glow.webp", 1000, "RIFF"},
    {"kv207_black_l_400.webp", 12714, "RIFF"},      {"kv207_black_r_400.webp", 13168, "RIFF"},
    {"kv207_l_400_glow.webp", 366, "RIFF"},         {"kv207_r_400_glow.webp", 356, "RIFF"},
    {"kv31_black_l_400.webp", 11626, "RIFF"},       {"kv31_black_r_400.webp", 11698, "RIFF"},
    {"kv31_l_400_glow.webp", 406, "RIFF"},          {"kv31_r_400_glow.webp", 424, "RIFF"},
    {"greenhouse.mesh", 546840, "CBMESH1"},         {"greenhouse.txt", 3556, "# "},
    {"greenhouse_prop.mesh", 11064, "CBMESH1"},     {"greenhouse_prop.txt", 630, "# "},
    {"nozzles.txt", 1449, "kv31_black_r_400.webp 0 0 408 90 11698  \r\nnozzle_kv31_r_400_0 4 59 11 -1000 0 0  \r\n"},
};

// Works on its own copy of the name. The result also serves as a test name, where gtest accepts
// only letters, digits and underscores, so the dot has to go there as well.
std::string identifierOf(std::string file)
{
    for (char& c : file)
        if (c == '.')
            c = '_';
    return file;
}

// An unknown file gives an empty string rather than an error, so a misspelt name surfaces later as
// missing spins or a count of -1.
std::string text(const char* file)
{
    const auto b = readAsset(SkyAssets::table, file);
    return std::string(b.begin(), b.end());
}

class SkyAssetEntry : public testing::TestWithParam<int>
{
};
} // namespace

TEST(SkyAssetTable, HoldsTheFilesInOrder)
{
    ASSERT_EQ(SkyAssets::count, 33);
    ASSERT_EQ(std::size(entries), 33u);
    EXPECT_EQ(SkyAssets::table.count, 33);
}

TEST_P(SkyAssetEntry, SizeStartAndBothLookups)
{
    const Entry& e = entries[GetParam()];
    const std::string id = identifierOf(e.file);
    EXPECT_EQ(SkyAssets::identifiers[GetParam()], id);
    EXPECT_STREQ(SkyAssets::fileNames[GetParam()], e.file);
    EXPECT_EQ(SkyAssets::sizes[GetParam()], e.bytes);

    int size = -1;
    const char* data = SkyAssets::getNamedResource(id.c_str(), size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, e.bytes);
    // The length is given explicitly because the blocks are binary: without it the string would
    // run on to the first zero byte.
    EXPECT_EQ(std::string(data, std::strlen(e.start)), e.start);

    const auto bytes = readAsset(SkyAssets::table, e.file);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(e.bytes));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const std::uint8_t*>(data)));

    // The file name is not an identifier.
    size = -1;
    EXPECT_EQ(SkyAssets::getNamedResource(e.file, size), nullptr);
    EXPECT_EQ(size, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, SkyAssetEntry, testing::Range(0, 33), [](const testing::TestParamInfo<int>& i) {
    return identifierOf(entries[i.param].file);
});

// Both lookups must match the whole name, including case and trailing characters. For the
// colliding pair, a times-31 hash gives 115 * 31 + 104 = 3669 for "sh" and 116 * 31 + 73 = 3669
// for "tI", so only comparing the text tells them apart.
TEST(SkyAssetTable, UnknownNamesFindNothing)
{
    // "caravan_metI" shares the hash of "caravan_mesh" (s+1, h-31): the hash alone
    // must not hand out a block.
    for (const char* id : {static_cast<const char*>(nullptr), "", "caravan", "CARAVAN_MESH", "caravan_mesh ",
                           "caravan_metI", "nozzles_txt\n"})
    {
        int size = -1;
        EXPECT_EQ(SkyAssets::getNamedResource(id, size), nullptr) << (id ? id : "null");
        EXPECT_EQ(size, 0);
    }
    for (const char* file : {"", "Caravan.mesh", "caravan_mesh", "caravan.mesh ", "sky/caravan.mesh"})
        EXPECT_TRUE(readAsset(SkyAssets::table, file).empty()) << file;
}

namespace
{
struct SpinRow
{
    float x, y, z, turns;
};

struct ChannelRow
{
    int c;
    std::array<float, 4> a, b;
};

struct NotesRow
{
    const char* notes;
    const char* prop;  // the spin lines' file
    std::vector<SpinRow> spins;
    std::vector<ChannelRow> channels;
};

// Spins are listed in the order the notes give them, since they are compared by index. They come
// in pairs mirrored in x that turn in opposite directions. Rows with no spins leave the prop name
// empty, as it is then not compared.
const std::vector<NotesRow> notesRows = {
    {"caravan.txt", "caravan_prop.mesh", {{-8.4f, -2.25f, -6.1f, 3}, {8.4f, -2.25f, -6.1f, -3}},
     {{3, {7, 16, 0.9f, 0}, {3, 0, 0, 0}}, {6, {7, 16, 0.9f, 0}, {3, 0.09f, 0, 0}}}},
    {"acid_barge.txt", "acid_barge_prop.mesh",
     {{-36, -18.6f, -9, -2.2f}, {36, -18.6f, -9, 2.2f}, {-36, 15.4f, -9, -2.2f}, {36, 15.4f, -9, 2.2f}},
     {{2, {20, 15, 0.7f, 0.75f}, {4, 0.95f, 0, 0}}}},
    {"airship_city.txt", "airship_city_fan.mesh",
     {{-45.122f, -100.81f, -19.357f, -1.6f}, {45.122f, -100.81f, -19.357f, 1.6f}, {-51.969f, -0.81f, -22.998f, -1.6f},
      {51.969f, -0.81f, -22.998f, 1.6f}, {-41.881f, 99.19f, -17.634f, -1.6f}, {41.881f, 99.19f, -17.634f, 1.6f}},
     {}},
    {"greenhouse.txt", "greenhouse_prop.mesh", {{-9, 29.9f, -19.6f, -2.6f}, {9, 29.9f, -19.6f, 2.6f}},
     {{7, {0, 10, 0, 0}, {3, 0.08f, 0, 0}}}},
    {"caravan_prop.txt", "", {}, {}},
    {"acid_barge_prop.txt", "", {}, {}},
    {"airship_city_fan.txt", "", {}, {}},
    {"greenhouse_prop.txt", "", {}, {}},
};

class EmbeddedNotes : public testing::TestWithParam<NotesRow>
{
};
} // namespace

TEST_P(EmbeddedNotes, GiveTheRendererItsSpinsAndChannels)
{
    const NotesRow& row = GetParam();
    const CraftNotes n = parseCraftNotes(text(row.notes));
    ASSERT_EQ(n.spins.size(), row.spins.size());
    for (std::size_t i = 0; i < row.spins.size(); ++i)
    {
        const Spin& s = n.spins[i];
        EXPECT_EQ(s.file, row.prop);
        EXPECT_FLOAT_EQ(s.x, row.spins[i].x) << i;
        EXPECT_FLOAT_EQ(s.y, row.spins[i].y) << i;
        EXPECT_FLOAT_EQ(s.z, row.spins[i].z) << i;
        EXPECT_EQ((std::array<float, 3>{s.ax, s.ay, s.az}), (std::array<float, 3>{0, 1, 0}));
        EXPECT_FLOAT_EQ(s.revPerSecond, row.spins[i].turns) << i;
    }
    for (int c = 0; c < CraftNotes::channelCount; ++c)
    {
        // These are the values a channel must have when its row doesn't list it, so a stray
        // channel line in the notes fails too. For the caravan, channels 3 and 6 take the row's
        // numbers and the others are held to these defaults.
        std::array<float, 4> a{0, 10, 0, 0}, b{3, 0, 0, 0};
        for (const auto& ch : row.channels)
            if (ch.c == c)
                a = ch.a, b = ch.b;
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_FLOAT_EQ(n.chanA[c][k], a[k]) << "channel " << c;
            EXPECT_FLOAT_EQ(n.chanB[c][k], b[k]) << "channel " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Crafts, EmbeddedNotes, testing::ValuesIn(notesRows), [](const testing::TestParamInfo<NotesRow>& i) {
    return identifierOf(i.param.notes);
});

namespace
{
const char* const meshStems[] = {"acid_barge", "acid_barge_prop", "airship_city", "airship_city_fan",
                                 "caravan",    "caravan_prop",    "greenhouse",   "greenhouse_prop"};

// Finds the first line that starts with the key and a space; the space keeps a longer word with
// the same beginning from matching. stol stops at the first non-digit, so trailing blanks or a
// carriage return do no harm. A missing key gives -1, which no real count equals.
long notesCount(const std::string& notes, const std::string& key)
{
    std::istringstream in(notes);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + " ", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

class EmbeddedMesh : public testing::TestWithParam<const char*>
{
};
} // namespace

TEST_P(EmbeddedMesh, ParsesAndMatchesItsNotes)
{
    const std::string stem = GetParam();
    const auto bytes = readAsset(SkyAssets::table, stem + ".mesh");
    const CraftMesh m = parseMesh(bytes);
    ASSERT_TRUE(m.valid);
    const std::string notes = text((stem + ".txt").c_str());
    EXPECT_EQ(notesCount(notes, "vertices"), static_cast<long>(m.vertexCount));
    EXPECT_EQ(notesCount(notes, "triangles"), static_cast<long>(m.indexCount / 3));
    EXPECT_EQ(notesCount(notes, "bytes"), static_cast<long>(bytes.size()));
    for (int a = 0; a < 3; ++a)
        EXPECT_LT(m.min[a], m.max[a]);

    // Vertex kinds and bending channels are what the renderer reads; every
    // channel a vertex rides has its line in the notes.
    const CraftNotes n = parseCraftNotes(notes);
    // Channel 0 needs no line in the notes, so it is put in by hand. Like the described ones, it
    // must still be used by at least one vertex.
    std::set<int> described{0};
    {
        std::istringstream in(notes);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("channel ", 0) == 0)
                described.insert(std::stoi(line.substr(8)));
    }
    std::map<int, int> used;
    for (std::uint32_t i = 0; i < m.vertexCount; ++i)
    {
        // Vertices are 40 bytes apart: two floats at byte 24 and the kind at byte 35. The floats
        // are copied out because a byte buffer promises no alignment for reading them in place.
        const std::uint8_t* v = m.vertices.data() + 40 * i;
        float uv[2];
        std::memcpy(uv, v + 24, 8);
        EXPECT_LE(v[35], 3) << "kind of vertex " << i;
        // The whole part of the second coordinate is the channel. The small addition absorbs
        // rounding just below a whole number: 2.99995 becomes 3.00005 and counts as channel 3, not
        // 2.
        const int c = static_cast<int>(std::floor(uv[1] + 0.0001f));
        ++used[c];
        ASSERT_TRUE(described.count(c)) << "vertex " << i << " rides channel " << c;
        ASSERT_GE(uv[0], 0.0f);
        ASSERT_LE(uv[0], 1.0f);
        ASSERT_LT(uv[1] - c, 1.0f);
    }
    // The reverse of the check in the loop: a channel described but ridden by no vertex is an
    // error as well. Indexing the map yields 0 for a channel that was not seen.
    for (int c : described)
        EXPECT_GT(used[c], 0) << "channel " << c << " has no vertex";
    // A spinning part must not bring spins of its own; those belong in the notes of the craft that
    // carries it.
    if (stem.find("prop") != std::string::npos || stem.find("fan") != std::string::npos)
        EXPECT_TRUE(n.spins.empty());
}

INSTANTIATE_TEST_SUITE_P(Crafts, EmbeddedMesh, testing::ValuesIn(meshStems),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

namespace
{
// The base is kept apart from the file names because the nozzle lines leave out the finish: the
// hull kv100_alu_pl_400.webp has its nozzles under nozzle_kv100_pl_400_.
struct Look
{
    int kind, variant, side;
    const char* base;  // the nozzle lines' craft and side
};

const Look looks[] = {{4, 0, 0, "kv31_l_400"},  {4, 0, 1, "kv31_r_400"},   {5, 0, 0, "kv207_l_400"},
                      {5, 0, 1, "kv207_r_400"}, {6, 0, 0, "kv100_l_400"},  {6, 0, 1, "kv100_r_400"},
                      {6, 1, 0, "kv100_pl_400"}, {6, 1, 1, "kv100_pr_400"}};

class Sprite : public testing::TestWithParam<Look>
{
};
} // namespace

TEST_P(Sprite, DecodesAtItsListedSizeWithEnginesAtItsNozzles)
{
    const Look& look = GetParam();
    CraftSpriteFiles files{};
    ASSERT_TRUE(craftSpriteFiles(look.kind, look.variant, look.side, files));
    const auto hull = readAsset(SkyAssets::table, files.hull);
    const auto glow = readAsset(SkyAssets::table, files.glow);
    int w = 0, h = 0, gw = 0, gh = 0;
    std::uint8_t* px = WebPDecodeRGBA(hull.data(), hull.size(), &w, &h);
    ASSERT_NE(px, nullptr);
    std::uint8_t* gpx = WebPDecodeRGBA(glow.data(), glow.size(), &gw, &gh);
    ASSERT_NE(gpx, nullptr);
    EXPECT_EQ(w, 408);
    EXPECT_EQ(gw, w);
    EXPECT_EQ(gh, h);

    // Its line in the nozzle list: name, 0, 0, width, height, bytes.
    std::istringstream in(text("nozzles.txt"));
    std::string line;
    int nozzles = 0;
    bool listed = false;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::string name;
        float a, b, c, d, e;
        // The same five numbers mean different things by line. For kv31_black_r_400.webp they read
        // 0 0 408 90 11698, so c, d and e are width, height and bytes; in a nozzle line a and b
        // are the position and d is the horizontal exhaust direction in thousandths.
        words >> name >> a >> b >> c >> d >> e;
        if (name == files.hull)
        {
            listed = true;
            EXPECT_EQ(c, w);
            EXPECT_EQ(d, h);
            EXPECT_EQ(e, static_cast<float>(hull.size()));
        }
        if (name.rfind(std::string("nozzle_") + look.base + "_", 0) == 0)
        {
            // x, y, radius, exhaust direction: just inside the exit, the hull is solid.
            ++nozzles;
            // Steps four pixels against the exhaust, from the nozzle into the hull. For "4 59 11
            // -1000" that is x = 4 + 4 = 8, y = 59, and the alpha read is byte (59 * 408 + 8) * 4
            // + 3 = 96323.
            const int x = static_cast<int>(std::lround(a - d / 1000 * 4)), y = static_cast<int>(std::lround(b));
            ASSERT_TRUE(x >= 0 && x < w && y >= 0 && y < h) << line;
            EXPECT_GT(px[(y * w + x) * 4 + 3], 200) << line;
        }
    }
    EXPECT_TRUE(listed);
    // Without a minimum, a base that matches no nozzle line would pass with no pixel looked at.
    EXPECT_GE(nozzles, 2);
    WebPFree(px);
    WebPFree(gpx);
}

INSTANTIATE_TEST_SUITE_P(Crafts, Sprite, testing::ValuesIn(looks),
                         [](const testing::TestParamInfo<Look>& i) { return std::string(i.param.base); });

TEST(CraftSpriteFiles, OnlyTheKindsVariantsAndSidesThatHaveOne)
{
    CraftSpriteFiles f{};
    ASSERT_TRUE(craftSpriteFiles(6, 1, 0, f));
    EXPECT_STREQ(f.hull, "kv100_alu_pl_400.webp");
    EXPECT_STREQ(f.glow, "kv100_pl_400_glow.webp");
    // Values just outside the accepted ones: kinds 3 and 7 around 4 to 6, a second variant for
    // kinds that have one, sides -1 and 2. The smallest int catches lookups that overflow when
    // they subtract or negate; it is written as a subtraction because 2147483648 does not fit an
    // int.
    for (const auto& [kind, variant, side] : std::vector<std::array<int, 3>>{
             {-1, 0, 0}, {-3, 0, 1}, {0, 0, 0}, {3, 0, 1}, {7, 0, 0}, {4, 1, 0}, {5, 1, 1}, {4, -1, 0}, {6, 2, 0},
             {6, 0, -1}, {6, 0, 2}, {-2147483647 - 1, 0, 0}, {6, -2147483647 - 1, 0}})
        EXPECT_FALSE(craftSpriteFiles(kind, variant, side, f)) << kind << " " << variant << " " << side;
}

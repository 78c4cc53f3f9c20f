/*
 * Builds mesh files and note texts in memory and checks what the two parsers make of them.
 * meshFile writes a header whose counts may disagree with the data behind it, and withoutLast and
 * withMagic damage a copy, so a row of meshCases can describe a broken file without a fixture on
 * disk. A row of notesCases pairs a text with the channel it should set, and the test also
 * compares the other channels with the defaults. Plain tests beside the tables look at single
 * fields, the bounding box and spin lines.
 */
#include "sky/CraftMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace quorvel::sky;

namespace
{
void putU32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    // Lowest byte first, whatever the byte order of the host: 0x40000000 is appended as 0, 0, 0,
    // 64.
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putF32(std::vector<std::uint8_t>& b, float f)
{
    std::uint32_t v;
    // Copies the bit pattern; a cast would convert the value instead and turn 0.5 into 0.
    std::memcpy(&v, &f, 4);
    putU32(b, v);
}

// A mesh file with the given header counts, the given positions as vertices
// and the given indices; the counts need not match what follows.
std::vector<std::uint8_t> meshFile(std::uint32_t vertexCount, std::uint32_t indexCount,
                                   const std::vector<std::array<float, 3>>& positions,
                                   const std::vector<std::uint32_t>& indices)
{
    std::vector<std::uint8_t> b{'C', 'B', 'M', 'E', 'S', 'H', '1', 0};
    putU32(b, vertexCount);
    putU32(b, indexCount);
    for (const auto& p : positions)
    {
        // One vertex takes 40 bytes: three position floats and five more floats make 32, then
        // eight single bytes follow.
        for (float x : p)
            putF32(b, x);
        for (float n : {0.0f, 0.0f, 1.0f, 0.5f, 2.25f})
            putF32(b, n);
        for (std::uint8_t x : {200, 100, 50, 2, 0, 0, 0, 0})
            b.push_back(x);
    }
    for (auto i : indices)
        putU32(b, i);
    return b;
}

const std::vector<std::array<float, 3>> quad{{-2, -1, 0}, {3, -1, 0.5f}, {3, 4, -7}, {-2, 4, 1}};

struct MeshCase
{
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool valid;
};

std::vector<std::uint8_t> withoutLast(std::vector<std::uint8_t> b)
{
    // Needs a non-empty vector, which holds here because meshFile writes at least its 16 header
    // bytes.
    b.pop_back();
    return b;
}

std::vector<std::uint8_t> withMagic(std::vector<std::uint8_t> b, char c)
{
    // Byte 6 is the '1' of the magic. The counts and data stay consistent, so only the magic can
    // cause the rejection.
    b[6] = static_cast<std::uint8_t>(c);
    return b;
}

// In TrailingBytesAllowed the header claims three indices, so the two 7s are surplus bytes and are
// not held against the four vertices. CountsClaimMoreVertices would need 16 + 5 x 40 + 3 x 4 = 228
// bytes but has 188. The wrapping vertex counts would seem to fit the single 40-byte vertex
// present if the size were computed in 32 bits.
const MeshCase meshCases[] = {
    {"TwoTriangles", meshFile(4, 6, quad, {0, 1, 2, 0, 2, 3}), true},
    {"TrailingBytesAllowed", meshFile(4, 3, quad, {0, 1, 2, 7, 7}), true},
    {"NoTriangles", meshFile(4, 0, quad, {}), true},
    {"LastVertexIndex", meshFile(4, 3, quad, {3, 3, 3}), true},
    {"FifteenBytes", withoutLast(meshFile(0, 0, {}, {})), false},
    {"WrongMagic", withMagic(meshFile(4, 3, quad, {0, 1, 2}), '2'), false},
    {"TruncatedByOneByte", withoutLast(meshFile(4, 6, quad, {0, 1, 2, 0, 2, 3})), false},
    {"CountsClaimMoreVertices", meshFile(5, 3, quad, {0, 1, 2}), false},
    // 40 x this count wraps 32-bit arithmetic to 24 bytes.
    {"VertexCountWrapsIn32Bits", meshFile(107374183u, 0, {quad[0]}, {}), false},
    // 10 x this count wraps 32-bit arithmetic to 4 (x 4 = 16 bytes).
    {"TenTimesCountWrapsIn32Bits", meshFile(429496730u, 0, {quad[0]}, {}), false},
    // 4 x this count wraps to 0.
    {"IndexCountWrapsIn32Bits", meshFile(4, 0x40000000u, quad, {}), false},
    {"IndexAtVertexCount", meshFile(4, 3, quad, {0, 1, 4}), false},
    {"IndexFarBeyond", meshFile(4, 3, quad, {0xffffffffu, 1, 2}), false},
    {"PartialLastTriangle", meshFile(4, 4, quad, {0, 1, 2, 3}), false},
};

class ParseMesh : public testing::TestWithParam<MeshCase>
{
};
} // namespace

TEST_P(ParseMesh, AcceptsOnlyWholeConsistentFiles)
{
    const auto& c = GetParam();
    const CraftMesh m = parseMesh(c.bytes);
    EXPECT_EQ(m.valid, c.valid);
    if (!c.valid)
    {
        // A rejected file must not leave partly filled buffers behind for a caller that overlooks
        // the flag.
        EXPECT_TRUE(m.vertices.empty());
        EXPECT_TRUE(m.indices.empty());
    }
    else
    {
        EXPECT_EQ(m.vertices.size(), std::size_t{m.vertexCount} * 40);
        EXPECT_EQ(m.indices.size(), m.indexCount);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ParseMesh, testing::ValuesIn(meshCases),
                         [](const testing::TestParamInfo<MeshCase>& i) { return std::string(i.param.name); });

// The parameterised cases run under the suite name Files/ParseMesh, so this plain test can use the
// name ParseMesh without a clash of fixtures.
TEST(ParseMesh, KeepsCountsBytesIndicesAndBoundingBox)
{
    const auto file = meshFile(4, 6, quad, {0, 1, 2, 0, 2, 3});
    const CraftMesh m = parseMesh(file);
    ASSERT_TRUE(m.valid);
    EXPECT_EQ(m.vertexCount, 4u);
    EXPECT_EQ(m.indexCount, 6u);
    // Each axis finds its extremes separately: the lowest z, -7, comes from the third vertex and
    // the highest, 1, from the fourth.
    EXPECT_EQ(m.min, (std::array<float, 3>{-2, -1, -7}));
    EXPECT_EQ(m.max, (std::array<float, 3>{3, 4, 1}));
    // The vertex bytes are kept exactly as stored, starting after the 16-byte header of magic and
    // two counts.
    EXPECT_TRUE(std::equal(m.vertices.begin(), m.vertices.end(), file.begin() + 16));
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));

    const CraftMesh empty = parseMesh(meshFile(0, 0, {}, {}));
    ASSERT_TRUE(empty.valid);
    // With no vertices to widen it, the box keeps its inverted starting values, min above max,
    // although the mesh counts as valid.
    EXPECT_EQ(empty.min[0], 1e9f);
    EXPECT_EQ(empty.max[2], -1e9f);
    EXPECT_FALSE(parseMesh(nullptr, 100).valid);
}

namespace
{
using Four = std::array<float, 4>;

struct NotesCase
{
    const char* name;
    const char* text;
    // Also indexes the result arrays, so it must stay below channelCount. Rows without a channel
    // line use 0 and expect the defaults there.
    int channel;  // the channel to check
    // Expected order is amp, period, wave, then bulge or else lift in a; gulp and radius in b,
    // whose last two places stay 0.
    Four a, b;
    std::size_t spins;
};

const Four defaultA{0, 10, 0, 0}, defaultB{3, 0, 0, 0};

// LaterLineResetsChannel shows that a line starts from the defaults and not from the line before
// it: amp 20 and gulp 4 go back to 0 and 3. A value of 1e999 overflows to infinity and is refused
// like a written inf, while 1e-999 ends as 0.
const NotesCase notesCases[] = {
    {"FullHoseLine", "channel 2 hose amp 20 period 15 wave 0.7 bulge 0.75 gulp 4 radius 0.95\n", 2,
     {20, 15, 0.7f, 0.75f}, {4, 0.95f, 0, 0}, 0},
    {"CrLfAndTabs", "# c\r\nchannel\t3 trail amp 7 period 16 wave 0.9\r\n", 3, {7, 16, 0.9f, 0}, defaultB, 0},
    {"AbsentKeysTakeFallbacks", "channel 7 line radius 0.08", 7, {0, 10, 0, 0}, {3, 0.08f, 0, 0}, 0},
    {"ZeroPeriodAndGulpFallBack", "channel 1 hang amp 2 period 0 gulp 0", 1, {2, 10, 0, 0}, defaultB, 0},
    {"NonFiniteValues", "channel 1 hang amp nan period inf wave -inf gulp nan radius inf", 1, defaultA, defaultB, 0},
    {"HugeValueIsInfinite", "channel 1 hang amp 1e999 period 1e999 wave 1e-999", 1, {0, 10, 0, 0}, defaultB, 0},
    {"LiftWhenBulgeIsZero", "channel 4 pulse lift 2 bulge 0", 4, {0, 10, 0, 2}, defaultB, 0},
    {"BulgeBeatsLift", "channel 2 hose bulge 0.75 lift 2", 2, {0, 10, 0, 0.75f}, defaultB, 0},
    {"LastPairWins", "channel 3 trail amp 1 amp 5 period 4 period 6", 3, {5, 6, 0, 0}, defaultB, 0},
    {"TruncatedChannelNumber", "channel 5.9 tendril amp 3", 5, {3, 10, 0, 0}, defaultB, 0},
    {"LaterLineResetsChannel", "channel 2 hose amp 20 gulp 4\nchannel 2 hose wave 1", 2, {0, 10, 1, 0}, defaultB, 0},
    {"DanglingKeyIgnored", "channel 1 hang amp 3 period", 1, {3, 10, 0, 0}, defaultB, 0},
    {"PlusSignAndJunk", "channel +1 hang amp +2.5x wave abc", 1, {2.5f, 10, 0, 0}, defaultB, 0},
    {"TwoTokensOnly", "channel 1", 1, defaultA, defaultB, 0},
    {"KeywordMustMatchExactly", "channels 1 hang amp 3\nChannel 1 hang amp 3\n #channel 1 x amp 3", 1, defaultA, defaultB, 0},
    {"CommentLine", "# channel 1 hang amp 3\n# spin a.mesh 1 2 3 0 1 0 2", 1, defaultA, defaultB, 0},
    {"SpinNeedsNineTokens", "spin prop.mesh 1 2 3\nspin prop.mesh 1 2 3 0 1 0", 0, defaultA, defaultB, 0},
    {"SpinWithExtraTokens", "spin prop.mesh 1 2 3 0 1 0 -2 extra words\nspin p 0 0 0 0 1 0 1", 0, defaultA, defaultB, 2},
    {"EmptyText", "", 0, defaultA, defaultB, 0},
};

class ParseNotes : public testing::TestWithParam<NotesCase>
{
};

// Out-of-range channel numbers (8, negative, NaN) never touch a table entry.
const char* const skippedChannels[] = {"channel 8 x amp 3", "channel -1 x amp 3", "channel -0.5 x amp 3",
                                       "channel nan x amp 3", "channel 1e20 x amp 3", "channel inf x amp 3"};
} // namespace

TEST_P(ParseNotes, ReadsChannelAndSpinLines)
{
    const auto& c = GetParam();
    const CraftNotes n = parseCraftNotes(c.text);
    EXPECT_EQ(n.chanA[c.channel], c.a);
    EXPECT_EQ(n.chanB[c.channel], c.b);
    EXPECT_EQ(n.spins.size(), c.spins);
    for (int k = 0; k < CraftNotes::channelCount; ++k)
        if (k != c.channel)
        {
            EXPECT_EQ(n.chanA[k], defaultA) << k;
            EXPECT_EQ(n.chanB[k], defaultB) << k;
        }
}

INSTANTIATE_TEST_SUITE_P(Lines, ParseNotes, testing::ValuesIn(notesCases),
                         [](const testing::TestParamInfo<NotesCase>& i) { return std::string(i.param.name); });

TEST(ParseNotes, OutOfRangeChannelsAreSkipped)
{
    // The range has to be judged before the number becomes an int: -0.5 would truncate to the
    // valid channel 0, and converting NaN or 1e20 to int is undefined in C++.
    for (const char* line : skippedChannels)
    {
        const CraftNotes n = parseCraftNotes(line);
        for (int k = 0; k < CraftNotes::channelCount; ++k)
        {
            EXPECT_EQ(n.chanA[k], defaultA) << line;
            EXPECT_EQ(n.chanB[k], defaultB) << line;
        }
    }
}

TEST(ParseNotes, SpinFields)
{
    // The order is file, position, axis, rate. The line ends in CR LF, so the last number must
    // parse without the carriage return.
    const CraftNotes n = parseCraftNotes("spin caravan_prop.mesh -8.4 -2.25 -6.1 0 1 0 3\r\n");
    ASSERT_EQ(n.spins.size(), 1u);
    const Spin& s = n.spins[0];
    EXPECT_EQ(s.file, "caravan_prop.mesh");
    EXPECT_FLOAT_EQ(s.x, -8.4f);
    EXPECT_FLOAT_EQ(s.y, -2.25f);
    EXPECT_FLOAT_EQ(s.z, -6.1f);
    EXPECT_EQ((std::array<float, 3>{s.ax, s.ay, s.az}), (std::array<float, 3>{0, 1, 0}));
    EXPECT_FLOAT_EQ(s.revPerSecond, 3.0f);
}

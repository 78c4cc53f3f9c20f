/*
 * Checks the embedded picture table against a list of names built here by rule. Nested loops
 * produce the expected names, and the test walks them in step with the table's parallel arrays, so
 * a picture added, dropped or moved shows up as a mismatch at its index. Each entry is then
 * fetched by identifier and by file name, and both lookups must agree on the size.
 */
#include "sky/PictureAssets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quorvel::sky;

namespace
{
// The table's order: banks, crafts, the single pictures, towers, veils.
std::vector<std::string> pictureFiles()
{
    // The order counts as much as the names, because the test compares index by index. The sum is
    // 12 banks, 30 crafts (seven with four looks, the city with two), 4 singles, 27 towers, 4 glow
    // and sun pictures, and 9 veils: 86.
    std::vector<std::string> f{"bank_glowA.jpg", "bank_glowB.jpg", "bank_sun.jpg"};
    for (int t = 0; t < 3; ++t)
        for (int b = 0; b < 3; ++b)
            f.push_back("bank_t" + std::to_string(t) + "_b" + std::to_string(b) + ".jpg");
    const std::vector<std::pair<std::string, std::vector<std::string>>> crafts{
        {"barge_v0", {"l_far", "l_near", "r_far", "r_near"}},   {"caravan_v0", {"l_far", "l_near", "r_far", "r_near"}},
        {"city_v0", {"l_far", "r_far"}},                          {"kv100_v0", {"l_far", "l_near", "r_far", "r_near"}},
        {"kv100_v1", {"l_far", "l_near", "r_far", "r_near"}},   {"kv207_v0", {"l_far", "l_near", "r_far", "r_near"}},
        {"kv31_v0", {"l_far", "l_near", "r_far", "r_near"}},    {"greenhouse_v0", {"l_far", "l_near", "r_far", "r_near"}}};
    for (const auto& [craft, looks] : crafts)
        for (const auto& look : looks)
            f.push_back("craft_" + craft + "_" + look + ".jpg");
    for (const char* s : {"dawn.jpg", "ground.jpg", "layout.txt", "planet.jpg"})
        f.push_back(s);
    for (int a = 0; a < 3; ++a)
        for (int t = 0; t < 3; ++t)
            for (int b = 0; b < 3; ++b)
                f.push_back("towers_a" + std::to_string(a) + "_t" + std::to_string(t) + "_b" + std::to_string(b) + ".jpg");
    for (const char* s : {"towers_glowA.jpg", "towers_glowB.jpg", "towers_sun.jpg", "veils_glowA.jpg"})
        f.push_back(s);
    for (int t = 0; t < 3; ++t)
        for (int b = 0; b < 3; ++b)
            f.push_back("veils_t" + std::to_string(t) + "_b" + std::to_string(b) + ".jpg");
    return f;
}
} // namespace

TEST(PictureAssetTable, EveryFileInOrderWithItsBytes)
{
    const auto files = pictureFiles();
    ASSERT_EQ(files.size(), 86u);
    ASSERT_EQ(PictureAssets::count, 86);
    for (int i = 0; i < PictureAssets::count; ++i)
    {
        const std::string& file = files[static_cast<std::size_t>(i)];
        std::string id = file;
        for (char& c : id)
            if (c == '.')
                c = '_';
        EXPECT_EQ(PictureAssets::fileNames[i], file);
        EXPECT_EQ(PictureAssets::identifiers[i], id);
        // Starts at a value that is no valid size, so a lookup that returns data without setting
        // the size fails below.
        int size = -1;
        const char* data = PictureAssets::getNamedResource(id.c_str(), size);
        ASSERT_NE(data, nullptr) << file;
        EXPECT_EQ(size, PictureAssets::sizes[i]);
        ASSERT_GT(size, 3) << file;
        const auto bytes = readAsset(PictureAssets::table, file);
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(size)) << file;
        if (file != "layout.txt")
        {
            // A JPEG starts with its start-of-image marker.
            EXPECT_EQ(static_cast<unsigned char>(data[0]), 0xff) << file;
            EXPECT_EQ(static_cast<unsigned char>(data[1]), 0xd8) << file;
            EXPECT_EQ(static_cast<unsigned char>(data[2]), 0xff) << file;
        }
    }
    // A miss must overwrite the size with 0. Here the dot makes the name miss, as identifiers
    // carry an underscore instead; below, the capital L alone does.
    int size = -1;
    EXPECT_EQ(PictureAssets::getNamedResource("layout.txt", size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(readAsset(PictureAssets::table, "Layout.txt").empty());
}

/*
 * Builds a three-entry table over a local lookup function and checks that an asset is found by its
 * exact file name, while an unknown name, a failed lookup and a zero-length block all give an
 * empty result.
 */
#include "sky/AssetTable.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace quorvel::sky;

namespace
{
// A table with one real block, one empty block and one whose lookup fails.
const char* const ids[] = {"a_txt", "empty_bin", "gone_dat"};
const char* const names[] = {"a.txt", "empty.bin", "gone.dat"};

const char* lookup(const char* id, int& size) noexcept
{
    // Cleared first so that the empty and the failed path both report zero bytes.
    size = 0;
    if (id != nullptr && std::strcmp(id, "a_txt") == 0)
        return size = 3, "abc";
    if (id != nullptr && std::strcmp(id, "empty_bin") == 0)
        return "";
    return nullptr;
}

const AssetTable table{3, ids, names, &lookup};
} // namespace

TEST(ReadAsset, FindsByExactFileNameAndGivesNothingForEmptyOrMissingBlocks)
{
    EXPECT_EQ(readAsset(table, "a.txt"), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    for (const char* name : {"empty.bin", "gone.dat", "A.txt", "a_txt", "a.txt\n", ""})
        EXPECT_TRUE(readAsset(table, name).empty()) << name;
}

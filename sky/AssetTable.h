#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvel::sky
{
// One embedded table of named byte blocks: parallel lists of identifiers and
// file names, and the lookup by identifier. The tables themselves are
// generated at build time (SkyAssets, PictureAssets).
struct AssetTable
{
    int count;
    const char* const* identifiers;
    const char* const* fileNames;
    const char* (*getNamedResource)(const char* identifier, int& size) noexcept;
};

// The bytes of the file of that exact name (case-sensitive); empty for an
// unknown name or an empty block.
std::vector<std::uint8_t> readAsset(const AssetTable& table, std::string_view fileName);
} // namespace quorvel::sky

/*
 * Finds an embedded file by a linear scan over the table's names and returns its own copy of the
 * bytes.
 */
#include "sky/AssetTable.h"

namespace quorvel::sky
{
std::vector<std::uint8_t> readAsset(const AssetTable& table, std::string_view fileName)
{
    for (int i = 0; i < table.count; ++i)
    {
        if (fileName != table.fileNames[i])
            continue;
        int size = 0;
        const char* data = table.getNamedResource(table.identifiers[i], size);
        // The first matching name decides: an empty block ends the search instead of trying later
        // rows.
        if (data == nullptr || size <= 0)
            return {};
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        return std::vector<std::uint8_t>(bytes, bytes + size);
    }
    return {};
}
} // namespace quorvel::sky

#include "sky/CraftSprites.h"

namespace quorvel::sky
{
namespace
{
constexpr int firstSpriteKind = 4, spriteKinds = 3, variants = 2, sides = 2;

// [kind - 4][variant][side]; a null hull is a look the kind does not have.
constexpr CraftSpriteFiles table[spriteKinds][variants][sides] = {
    {{{"kv31_black_l_400.webp", "kv31_l_400_glow.webp"}, {"kv31_black_r_400.webp", "kv31_r_400_glow.webp"}},
     {{nullptr, nullptr}, {nullptr, nullptr}}},
    {{{"kv207_black_l_400.webp", "kv207_l_400_glow.webp"}, {"kv207_black_r_400.webp", "kv207_r_400_glow.webp"}},
     {{nullptr, nullptr}, {nullptr, nullptr}}},
    {{{"kv100_alu_l_400.webp", "kv100_l_400_glow.webp"}, {"kv100_alu_r_400.webp", "kv100_r_400_glow.webp"}},
     {{"kv100_alu_pl_400.webp", "kv100_pl_400_glow.webp"}, {"kv100_alu_pr_400.webp", "kv100_pr_400_glow.webp"}}},
};
} // namespace

bool craftSpriteFiles(int kind, int variant, int side, CraftSpriteFiles& files) noexcept
{
    // Kinds, variants and sides come from flights and callers; each is
    // checked on both ends before it indexes the table.
    if (kind < firstSpriteKind || kind >= firstSpriteKind + spriteKinds || variant < 0 || variant >= variants ||
        side < 0 || side >= sides)
        return false;
    const CraftSpriteFiles& f = table[kind - firstSpriteKind][variant][side];
    if (f.hull == nullptr)
        return false;
    files = f;
    return true;
}
} // namespace quorvel::sky

/*
 * Builds renderer input from the embedded asset table for the tests. loadEmbeddedSprites walks the
 * kind, variant and side slots, decodes hull and glow through decodePremultiplied, gathers the
 * matching exhaust lines and passes it all to SkyGl::setCraftSprite. embeddedAssets supplies the
 * reader a SkyGl is constructed with; the tests build that object before sprites are loaded into
 * it.
 */
#pragma once

// Hands the renderer the embedded craft sprites the way the live view loads
// them: decoded WebP, colours premultiplied, the exhausts of nozzles.txt.
#include "sky/AssetTable.h"
#include "sky/CraftSprites.h"
#include "sky/Crafts.h"
#include "sky/SkyAssets.h"
#include "sky/gl/SkyGl.h"

#include <webp/decode.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::testing
{
// An empty result means an empty file or a failed decode, so callers test the vector and not w or
// h.
inline std::vector<std::uint8_t> decodePremultiplied(const std::vector<std::uint8_t>& file, int& w, int& h)
{
    w = h = 0;
    if (file.empty())
        return {};
    std::uint8_t* rgba = WebPDecodeRGBA(file.data(), file.size(), &w, &h);
    if (rgba == nullptr)
        return {};
    std::vector<std::uint8_t> out(rgba, rgba + (size_t) w * (size_t) h * 4);
    WebPFree(rgba);
    // Alpha stays as it is and scales the other three: a colour of 200 under alpha 128 becomes
    // 100.
    for (size_t i = 0; i < out.size(); i += 4)
        for (size_t c = 0; c < 3; ++c)
            out[i + c] = (std::uint8_t) std::lround(out[i + c] * out[i + 3] / 255.0);
    return out;
}

inline int loadEmbeddedSprites(sky::SkyGl& gl)
{
    const auto nozzleBytes = sky::readAsset(sky::SkyAssets::table, "nozzles.txt");
    const std::string nozzles(nozzleBytes.begin(), nozzleBytes.end());
    int loaded = 0;
    for (int kind = 4; kind < 7; ++kind)
        for (int variant = 0; variant < 2; ++variant)
            for (int side = 0; side < 2; ++side)
            {
                sky::CraftSpriteFiles files{};
                if (!sky::craftSpriteFiles(kind, variant, side, files))
                    continue;
                int w = 0, h = 0, gw = 0, gh = 0;
                const auto hull = decodePremultiplied(sky::readAsset(sky::SkyAssets::table, files.hull), w, h);
                if (hull.empty())
                    continue;
                const auto glow = decodePremultiplied(sky::readAsset(sky::SkyAssets::table, files.glow), gw, gh);
                const std::string sideName = std::string(variant == 1 ? "p" : "") + (side == 1 ? "r" : "l");
                const std::string prefix = std::string("nozzle_") + sky::craftKinds[(size_t) kind].mesh + "_" + sideName + "_400_";
                std::vector<sky::SkyGl::Nozzle> points;
                // This direction holds when no line matches: +x for side 0, -x for side 1.
                float ex = side == 0 ? 1.0f : -1.0f, ey = 0.0f;
                std::istringstream lines(nozzles);
                for (std::string line; std::getline(lines, line);)
                {
                    if (line.rfind(prefix, 0) != 0)
                        continue;
                    std::istringstream words(line);
                    std::string name;
                    float x, y, r, dx, dy;
                    if (!(words >> name >> x >> y >> r >> dx >> dy))
                        continue;
                    // Directions are stored in thousandths. Each parsed line overwrites the last
                    // one's, even when its point is dropped below as a duplicate.
                    ex = dx / 1000.0f;
                    ey = dy / 1000.0f;
                    // With equal radii, (10, 20) and (11, 21) count as one nozzle, while (10, 20)
                    // and (12, 20) stay two.
                    bool near = false;
                    for (const auto& p : points)
                        near = near || (std::abs(p.x - x) <= 1.5f && std::abs(p.y - y) <= 1.5f && std::abs(p.radius - r) < 0.01f);
                    if (!near)
                        points.push_back({x, y, r});
                }
                // setCraftSprite takes one size for both pictures, so a glow of another size is
                // left out and the hull goes in alone.
                const bool glowFits = !glow.empty() && gw == w && gh == h;
                if (gl.setCraftSprite(kind, variant, side, hull.data(), glowFits ? glow.data() : nullptr, w, h, points, ex, ey))
                    ++loaded;
            }
    return loaded;
}

inline sky::SkyGl::AssetReader embeddedAssets()
{
    return [](const std::string& name) { return sky::readAsset(sky::SkyAssets::table, name); };
}
} // namespace quorvel::testing

/*
 * Drives the live sky on the render thread and falls back to a still picture on the message
 * thread. When a context appears, the shaders are built, the sky state is reset and the craft
 * sprites are decoded and uploaded; each frame then copies the look and weather, advances the
 * state, draws it and times it. The mutex guards the look, the weather source and the refusal
 * text, while the sky state belongs to the render thread once construction is over. Failed shaders
 * or lasting slowness end in one refusal path, which informs the host and asks the message thread
 * to repaint.
 */
#include "sky/juce/SkyView.h"

#include "sky/AssetTable.h"
#include "sky/Crafts.h"

#if QUORVEL_HAS_SKYASSETS
#include "sky/SkyAssets.h"
#endif
#if QUORVEL_HAS_STILLASSET
#include "sky/StillAsset.h"
#endif

#include <webp/decode.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace quorvel::sky
{
namespace
{
// The sprite sets the view loads: craft, paint, and the sides of each variant.
struct SpriteSet
{
    int kind;
    const char* craft;
    const char* paint;
    const char* sides[2][2];  // [variant][side index], null where none
};

constexpr SpriteSet spriteSets[] = {
    {4, "kv31", "black", {{"l", "r"}, {nullptr, nullptr}}},
    {5, "kv207", "black", {{"l", "r"}, {nullptr, nullptr}}},
    {6, "kv100", "alu", {{"l", "r"}, {"pl", "pr"}}},
};

// 25 ms is 40 frames a second; a frame of exactly 25 ms still counts as fast enough.
constexpr float slowFrameMs = 25.0f;
constexpr double slowFrameSeconds = 5.0;

// WebP decodes to straight alpha, but JUCE's ARGB images hold premultiplied colours, so each
// channel is scaled by its alpha while it is copied.
juce::Image decodeWebP(const std::vector<std::uint8_t>& bytes)
{
    int w = 0, h = 0;
    if (WebPGetInfo(bytes.data(), bytes.size(), &w, &h) == 0 || w <= 0 || h <= 0)
        return {};
    // The buffer belongs to libwebp and must go back through WebPFree, so nothing may return
    // between this check and that call.
    std::uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
    if (rgba == nullptr)
        return {};
    // The pixels start uninitialised, which is fine because the loops below write each one.
    juce::Image image(juce::Image::ARGB, w, h, false);
    {
        const juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
        {
            const std::uint8_t* src = rgba + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
            for (int x = 0; x < w; ++x, src += 4)
            {
                const std::uint8_t a = src[3];
                // Rounds to nearest: a channel of 200 at alpha 128 is 100.39 and becomes 100.
                auto pre = [a](std::uint8_t c) { return static_cast<std::uint8_t>(std::lround(c * a / 255.0)); };
                auto* px = reinterpret_cast<juce::PixelARGB*>(data.getPixelPointer(x, y));
                px->setARGB(a, pre(src[0]), pre(src[1]), pre(src[2]));
            }
        }
    }
    WebPFree(rgba);
    return image;
}
} // namespace

std::vector<std::uint8_t> readSkyAsset(const std::string& fileName)
{
#if QUORVEL_HAS_SKYASSETS
    return readAsset(SkyAssets::table, fileName);
#else
    juce::ignoreUnused(fileName);
    return {};
#endif
}

juce::Image decodeImage(const std::vector<std::uint8_t>& bytes)
{
    // A WebP file has "RIFF" at bytes 0 to 3, a length at 4 to 7 and "WEBP" at 8 to 11, so the
    // size test comes first to keep both comparisons inside the data.
    if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0)
        return decodeWebP(bytes);
    if (bytes.empty())
        return {};
    return juce::ImageFileFormat::loadFrom(bytes.data(), bytes.size());
}

juce::Image stillPicture()
{
#if QUORVEL_HAS_STILLASSET
    int size = 0;
    const char* data = StillAsset::getNamedResource(StillAsset::table.identifiers[0], size);
    if (data == nullptr || size <= 0)
        return {};
    // Keyed by the embedded block's address, as the cache keys pictures in memory.
    const auto key = static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_int>(data));
    auto image = juce::ImageCache::getFromHashCode(key);
    if (!image.isValid())
    {
        // Decodes from a copy of the block. A failed decode is not cached, so the next call tries
        // again.
        image = decodeImage(std::vector<std::uint8_t>(data, data + size));
        if (image.isValid())
            juce::ImageCache::addImageToCache(image, key);
    }
    return image;
#else
    return {};
#endif
}

unsigned craftDebugCode(const char* value) noexcept
{
    if (value == nullptr || *value == 0 || std::strcmp(value, "0") == 0)
        return 0;
    // The match is case-sensitive: the first kind's name gives 2, the next 3, and a name in the
    // wrong case falls through to 1.
    for (int k = 0; k < craftKindCount; ++k)
        if (std::strcmp(value, craftKinds[static_cast<size_t>(k)].name) == 0)
            return 2u + static_cast<unsigned>(k);
    return 1;
}

SpriteNozzles readNozzles(const std::string& text, const std::string& base, int sideIndex)
{
    SpriteNozzles out;
    // The default direction is sideways, +1 for side 0 and -1 for the other, and it stands when no
    // line of the text matches.
    out.exhaustX = sideIndex == 0 ? 1.0f : -1.0f;
    // The closing underscore ends the base name, so a longer name that merely starts with it does
    // not match.
    const std::string prefix = "nozzle_" + base + "_";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::istringstream words(line);
        std::string name;
        float x = 0, y = 0, r = 0, ex = 0, ey = 0;
        // A line missing one of its five numbers is skipped whole, before it can change the
        // exhaust direction.
        if (!(words >> name >> x >> y >> r >> ex >> ey))
            continue;
        // The direction is listed in thousandths, so 1000 becomes 1.0. It is taken from near
        // duplicates too, which is why the last complete line decides.
        out.exhaustX = ex / 1000.0f;
        out.exhaustY = ey / 1000.0f;
        // Drops a nozzle that almost repeats a kept one. After (100, 40) with radius 6, a point at
        // (101, 41) with the same radius is dropped, while (102, 40) is 2 away in x and stays.
        bool near = false;
        for (const auto& p : out.points)
            near = near || (std::abs(p.x - x) <= 1.5f && std::abs(p.y - y) <= 1.5f && std::abs(p.radius - r) < 0.01f);
        if (!near)
            out.points.push_back({x, y, r});
    }
    return out;
}

std::vector<std::uint8_t> premultipliedRgba(const juce::Image& source)
{
    // The image already holds premultiplied colours; only the byte order changes.
    const auto image = source.convertedToFormat(juce::Image::ARGB);
    const int w = image.getWidth(), h = image.getHeight();
    std::vector<std::uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    auto* dst = out.data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, dst += 4)
        {
            const auto* px = reinterpret_cast<const juce::PixelARGB*>(data.getPixelPointer(x, y));
            dst[0] = px->getRed();
            dst[1] = px->getGreen();
            dst[2] = px->getBlue();
            dst[3] = px->getAlpha();
        }
    return out;
}

//==============================================================================

SkyView::SkyView()
    : still(stillPicture()),
      gl([](const std::string& name) { return readSkyAsset(name); }),
      craftDebug(craftDebugCode(std::getenv("QUORVEL_CRAFT_DEBUG"))),
      self(this)
{
    sky.crafts.reset(static_cast<std::uint32_t>(juce::Random::getSystemRandom().nextInt()));
    sky.crafts.setDebugCraft(craftDebug);
    setOpaque(false);
    setInterceptsMouseClicks(false, false);
}

SkyView::~SkyView() = default;

void SkyView::setLook(const Look& newLook)
{
    const std::lock_guard<std::mutex> lock(mutex);
    look = newLook;
}

// The source runs on the render thread with the mutex held, so it must return quickly and must not
// call setLook, setWeatherSource, status or refuseWith: the mutex is not recursive.
void SkyView::setWeatherSource(std::function<Weather()> source)
{
    const std::lock_guard<std::mutex> lock(mutex);
    weatherSource = std::move(source);
}

juce::String SkyView::status() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return refusal;
}

void SkyView::showReason(const juce::String& reason)
{
    refuseWith(reason);
    repaint();
}

bool SkyView::isStill() const
{
    // Loaded once, so that all the checks look at the same host.
    auto* h = host.load();
    return h == nullptr || !h->isAttached() || h->isRefused() || h->contextHasFailed();
}

void SkyView::paint(juce::Graphics& g)
{
    if (!isStill())
        return; // the GL frame shows through
    if (still.isValid())
        g.drawImage(still, getLocalBounds().toFloat(), juce::RectanglePlacement::fillDestination);
    else
        g.fillAll(juce::Colour(0xff0b0d22));
}

// The lock ends before the host is told, so code reached from there can call status() without
// deadlocking.
void SkyView::refuseWith(const juce::String& reason)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (refusal.isNotEmpty())
            return;
        refusal = reason;
    }
    if (auto* h = host.load())
        h->refuse(reason); // marks the host refused, then tells its guard
    // Components are repainted on the message thread, and the view may be gone by the time this
    // runs, hence the check inside.
    juce::MessageManager::callAsync([view = self] {
        if (auto* v = view.getComponent())
            v->repaint();
    });
}

void SkyView::contextCreated()
{
    using namespace juce::gl;
    // Cleared first, so each early return below leaves renderFrame doing nothing.
    built = false;
    auto* context = juce::OpenGLContext::getCurrentContext();
    // The entry points are loaded at run time and are null where the driver lacks them.
    const bool shaders = context != nullptr && context->areShadersAvailable() && glCreateShader != nullptr
                         && glShaderSource != nullptr && glCompileShader != nullptr && glCreateProgram != nullptr
                         && glLinkProgram != nullptr && glUseProgram != nullptr;
    if (!shaders)
    {
        refuseWith("this GL runs no shaders");
        return;
    }
    if (!gl.build(spoiled.load()))
    {
        refuseWith(juce::String::fromUTF8("its shader did not build \xe2\x80\x94 ")
                   + juce::String::fromUTF8(gl.error().c_str()));
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        resetSky(sky, look);
    }
    loadCraftSprites();
    // Asked after the upload, so that the sprites just handed over can count.
    for (int k = 0; k < craftKindCount; ++k)
        sky.crafts.available[static_cast<size_t>(k)] = gl.hasCraft(k);
    // Slow time gathered in an earlier context must not count against this one.
    slowSince = -1.0;
    built = true;
}

void SkyView::loadCraftSprites()
{
    const auto nozzleBytes = readSkyAsset("nozzles.txt");
    const std::string text(nozzleBytes.begin(), nozzleBytes.end());
    for (const auto& set : spriteSets)
        for (int variant = 0; variant < 2; ++variant)
            for (int side = 0; side < 2; ++side)
            {
                const char* sideName = set.sides[variant][side];
                if (sideName == nullptr)
                    continue;
                // For kind 6, variant 1, side 0 the hull is "kv100_alu_pl_400.webp", the glow
                // "kv100_pl_400_glow.webp" and the nozzle lines start with "nozzle_kv100_pl_400_";
                // the paint appears in the hull's name alone.
                const std::string base = std::string(set.craft) + "_" + sideName + "_400";
                const auto hull = decodeImage(
                    readSkyAsset(std::string(set.craft) + "_" + set.paint + "_" + sideName + "_400.webp"));
                if (!hull.isValid())
                    continue;
                const auto glow = decodeImage(readSkyAsset(base + "_glow.webp"));
                const auto nozzles = readNozzles(text, base, side);
                const auto hullPixels = premultipliedRgba(hull);
                // Hull and glow share one width and height in the upload, so a glow of another
                // size is left out and the sprite goes up without it.
                std::vector<std::uint8_t> glowPixels;
                if (glow.isValid() && glow.getWidth() == hull.getWidth() && glow.getHeight() == hull.getHeight())
                    glowPixels = premultipliedRgba(glow);
                gl.setCraftSprite(set.kind, variant, side, hullPixels.data(),
                                  glowPixels.empty() ? nullptr : glowPixels.data(), hull.getWidth(), hull.getHeight(),
                                  nozzles.points, nozzles.exhaustX, nozzles.exhaustY);
            }
}

void SkyView::renderFrame(const Frame& frame)
{
    if (!built)
        return;
    Look now;
    Weather weather;
    {
        // Copies under the lock and draws outside it, so the message thread never waits for a
        // whole frame. Without a source the weather keeps its defaults.
        const std::lock_guard<std::mutex> lock(mutex);
        now = look;
        if (weatherSource)
            weather = weatherSource();
    }
    advanceSky(sky, now, weather, frame.dt);
    scale = frame.scale;
    gl.render(sky, frame.x, frame.y, frame.width, frame.height, frame.scale);
    ++frames;
    const float ms = gl.frameMs();
    gpuMs = ms;
    checkFrameTime(ms, frame.time);
}

void SkyView::checkFrameTime(float ms, double time)
{
    // Slow from 10.0 s, the view is still live at 15.0 and refuses at the first slow frame after
    // that. One fast or unmeasured (-1) frame starts the count afresh.
    if (ms > slowFrameMs)
    {
        if (slowSince < 0.0)
            slowSince = time;
        else if (time - slowSince > slowFrameSeconds)
            refuseWith(slowReason(ms));
    }
    else
    {
        slowSince = -1.0;
    }
}

juce::String SkyView::slowReason(float ms)
{
    // Six decimals are printed, so 31.25 reads "31.250000"; the largest float needs 46 characters
    // and fits.
    char number[64];
    std::snprintf(number, sizeof(number), "%f", static_cast<double>(ms));
    return "this GPU is too slow for it (" + juce::String(number) + " ms a frame)";
}

void SkyView::contextClosing()
{
    // The GL objects belong to this context, so they are released before it goes; drawing resumes
    // once contextCreated has succeeded again.
    gl.release();
    built = false;
}
} // namespace quorvel::sky

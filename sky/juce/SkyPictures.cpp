#include "sky/juce/SkyPictures.h"

#include "sky/AssetTable.h"
#if QUORVEL_HAS_PICTUREASSETS
#include "sky/PictureAssets.h"
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quorvel::sky
{
namespace
{
constexpr std::uint32_t emptyColour = 0xff0b0d22u;
constexpr const char* layerNames[3] = {"veils", "towers", "bank"};
constexpr int towersLayer = 1;

int roundHalfAway(double x) noexcept
{
    return static_cast<int>(std::lround(x));
}

// a / b limited to 0..1; anchors that coincide (or are not numbers) give the
// nearer end instead of a division by zero.
float ratio01(float num, float den) noexcept
{
    if (!(std::abs(den) > 1e-9f) || !std::isfinite(num / den))
        return num > 0.0f ? 1.0f : 0.0f;
    return std::clamp(num / den, 0.0f, 1.0f);
}

std::uint8_t tintByte(float c) noexcept
{
    return static_cast<std::uint8_t>(std::clamp(roundHalfAway(std::pow(std::max(c, 0.0f), 1.0f / 2.2f) * 255.0), 0, 255));
}

int craftDebugCode()
{
    const char* env = std::getenv("QUORVEL_CRAFT_DEBUG");
    if (env == nullptr || *env == 0 || std::strcmp(env, "0") == 0)
        return 0;
    for (int k = 0; k < craftKindCount; ++k)
        if (std::strcmp(env, craftKinds[static_cast<size_t>(k)].name) == 0)
            return 2 + k;
    return 1;
}

// The test hook's slow frames, in ms; 0 when unset or not a number.
double slowFramesFromEnvironment()
{
    const char* env = std::getenv("QUORVEL_SKY_SLOW");
    if (env == nullptr)
        return 0.0;
    const double ms = std::atof(env);
    return std::isfinite(ms) ? std::clamp(ms, 0.0, 10000.0) : 0.0;
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// The longest step the sky model takes at once.
constexpr double modelStep = 0.1;

SkyPictures::PictureReader embeddedReader()
{
    return [](const std::string& name) { return readPictureAsset(name); };
}

// The whole picture as blue, green, red, 0 when it has exactly that size.
SkyPictures::Pixels wholePixels(const juce::Image& img, int width, int height)
{
    if (!img.isValid() || img.getWidth() != width || img.getHeight() != height)
        return {};
    SkyPictures::Pixels out(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    const juce::Image::BitmapData bd(img, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const juce::Colour c = bd.getPixelColour(x, y);
            std::uint8_t* p = &out[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
            p[0] = c.getBlue();
            p[1] = c.getGreen();
            p[2] = c.getRed();
            p[3] = 0;
        }
    return out;
}
} // namespace

std::vector<std::uint8_t> readPictureAsset(const std::string& fileName)
{
#if QUORVEL_HAS_PICTUREASSETS
    return readAsset(PictureAssets::table, fileName);
#else
    juce::ignoreUnused(fileName);
    return {};
#endif
}

juce::Image decodePicture(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty())
        return {};
    return juce::ImageFileFormat::loadFrom(bytes.data(), bytes.size());
}

juce::Image decodePicture(const std::string& fileName)
{
    return decodePicture(readPictureAsset(fileName));
}

SkyPictures::Pixels splitColourAlpha(const juce::Image& picture, int& width, int& height)
{
    width = 0;
    height = 0;
    if (!picture.isValid())
        return {};
    const int w = picture.getWidth(), h = picture.getHeight() / 2;
    SkyPictures::Pixels out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    const juce::Image::BitmapData bd(picture, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const juce::Colour c = bd.getPixelColour(x, y);
            const juce::Colour a = bd.getPixelColour(x, y + h);
            std::uint8_t* p = &out[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
            p[0] = c.getBlue();
            p[1] = c.getGreen();
            p[2] = c.getRed();
            p[3] = a.getRed();
        }
    width = w;
    height = h;
    return out;
}

juce::Image pixelsToImage(const SkyPictures::Pixels& pixels, int width, int height)
{
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return {};
    juce::Image img(juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    juce::Image::BitmapData bd(img, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const std::uint8_t* p = &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
            // The bytes are premultiplied already; they go in as they are.
            reinterpret_cast<juce::PixelARGB*>(bd.getPixelPointer(x, y))->setARGB(p[3], p[2], p[1], p[0]);
        }
    return img;
}

void applyLayout(SkyPictures::Baked& baked, const juce::String& text, const SkyPictures::PictureReader& read)
{
    juce::StringArray lines;
    lines.addLines(text);
    for (const juce::String& raw : lines)
    {
        const juce::String line = raw.trimCharactersAtEnd("\r");
        if (line.startsWith("#"))
            continue;
        juce::StringArray w;
        w.addTokens(line, " ", "");
        if (w.size() < 2)
            continue;
        const juce::String& what = w[0];
        if (what == "planet" && w.size() >= 5)
        {
            baked.planetAnchorX = w[3].getFloatValue();
            baked.planetAnchorY = w[4].getFloatValue();
        }
        else if (what == "clouds")
            baked.clouds = std::max(1, w[1].getIntValue());
        else if (what == "tones" && w.size() >= 4)
            for (int i = 0; i < 3; ++i)
                baked.tones[static_cast<size_t>(i)] = w[1 + i].getFloatValue();
        else if (what == "amounts" && w.size() >= 4)
            for (int i = 0; i < 3; ++i)
                baked.amounts[static_cast<size_t>(i)] = w[1 + i].getFloatValue();
        else if (what == "layer" && w.size() >= 5)
        {
            for (int i = 0; i < 3; ++i)
                if (w[1] == layerNames[i])
                {
                    auto& L = baked.layers[static_cast<size_t>(i)];
                    L.top = w[2].getIntValue();
                    L.bottom = w[3].getIntValue();
                    L.width = w[4].getIntValue();
                }
        }
        else if (what == "craft" && w.size() >= 12)
        {
            const int kind = w[2].getIntValue(), variant = w[3].getIntValue();
            const int side = w[4].getIntValue(), far = w[5].getIntValue();
            // Out-of-range variants, sides or distances would make the key of
            // another kind's picture, so they are refused with the kind.
            if (kind < 0 || kind >= craftKindCount || variant < 0 || variant > 1 || side < 0 || side > 1 || far < 0 || far > 1)
                continue;
            int pw = 0, ph = 0;
            const auto pixels = splitColourAlpha(decodePicture(read(w[1].toStdString() + ".jpg")), pw, ph);
            if (pixels.empty() || pw <= 0 || ph <= 0)
                continue;
            SkyPictures::CraftPicture pic;
            pic.picture = pixelsToImage(pixels, pw, ph);
            pic.anchorX = w[8].getFloatValue();
            pic.anchorY = w[9].getFloatValue();
            pic.refWidth = std::max(1.0f, w[10].getFloatValue());
            pic.tilt = w[11].getFloatValue();
            baked.crafts[SkyPictures::craftKey(kind, variant, side, far)] = std::move(pic);
            baked.craftAvailable[static_cast<size_t>(kind)] = true;
        }
    }
}

SkyPictures::Baked loadBaked(const SkyPictures::PictureReader& read)
{
    SkyPictures::Baked b;
    const auto layout = read("layout.txt");
    if (layout.empty())
        b.reason = "layout.txt is missing";
    applyLayout(b, juce::String::fromUTF8(reinterpret_cast<const char*>(layout.data()), static_cast<int>(layout.size())), read);

    b.ground = decodePicture(read("ground.jpg"));
    b.dawn = decodePicture(read("dawn.jpg"));
    if (b.dawn.isValid())
    {
        b.dawnWidth = b.dawn.getWidth();
        b.dawnHeight = b.dawn.getHeight();
        b.dawnPixels = wholePixels(b.dawn, b.dawnWidth, b.dawnHeight);
    }
    int pw = 0, ph = 0;
    const auto planetPixels = splitColourAlpha(decodePicture(read("planet.jpg")), pw, ph);
    if (!planetPixels.empty())
        b.planet = pixelsToImage(planetPixels, pw, ph);

    b.ok = b.ground.isValid() && b.planet.isValid() && b.dawn.isValid();
    if (!b.ok && b.reason.isEmpty())
        b.reason = !b.ground.isValid() ? "ground.jpg does not decode" : (!b.dawn.isValid() ? "dawn.jpg does not decode" : "planet.jpg does not decode");

    for (int L = 0; L < 3; ++L)
    {
        auto& layer = b.layers[static_cast<size_t>(L)];
        layer.variants = L == towersLayer ? 3 : 1;
        for (int a = 0; a < layer.variants && b.ok; ++a)
            for (int t = 0; t < 3 && b.ok; ++t)
                for (int f = 0; f < 3 && b.ok; ++f)
                {
                    juce::String name = layerNames[L];
                    if (L == towersLayer)
                        name << "_a" << a;
                    name << "_t" << t << "_b" << f << ".jpg";
                    int fw = 0, fh = 0;
                    auto pixels = splitColourAlpha(decodePicture(read(name.toStdString())), fw, fh);
                    if (pixels.empty())
                    {
                        b.ok = false;
                        if (b.reason.isEmpty())
                            b.reason = name + " does not decode";
                        break;
                    }
                    layer.bakedFrames.push_back(std::move(pixels));
                    if (fw != layer.width || fh != layer.bottom - layer.top)
                    {
                        b.ok = false;
                        if (b.reason.isEmpty())
                            b.reason = name + " is " + juce::String(fw) + " x " + juce::String(fh) + ", its band " +
                                   juce::String(layer.width) + " x " + juce::String(layer.bottom - layer.top);
                    }
                }
    }

    for (int L = 0; L < 3; ++L)
    {
        auto& layer = b.layers[static_cast<size_t>(L)];
        const int h = layer.bottom - layer.top;
        const std::string base = layerNames[L];
        layer.glowA = wholePixels(decodePicture(read(base + "_glowA.jpg")), layer.width, h);
        layer.glowB = wholePixels(decodePicture(read(base + "_glowB.jpg")), layer.width, h);
        layer.sun = wholePixels(decodePicture(read(base + "_sun.jpg")), layer.width, h);
    }
    if (b.ok)
        b.reason = {};
    return b;
}

SkyPictures::Baked loadBaked()
{
    return loadBaked(embeddedReader());
}

std::shared_ptr<const SkyPictures::Baked> sharedBaked()
{
    static std::mutex lock;
    static std::weak_ptr<const SkyPictures::Baked> live;
    const std::lock_guard<std::mutex> hold(lock);
    if (auto alive = live.lock())
        return alive;
    auto made = std::make_shared<const SkyPictures::Baked>(loadBaked());
    live = made;
    return made;
}

//==============================================================================
SkyPictures::SkyPictures() : SkyPictures(sharedBaked())
{
}

SkyPictures::SkyPictures(std::shared_ptr<const Baked> pictures) : baked(std::move(pictures))
{
    if (baked == nullptr)
        baked = std::make_shared<const Baked>();
    setOpaque(true);
    setInterceptsMouseClicks(false, false);
    sky.crafts.reset(static_cast<std::uint32_t>(juce::Random::getSystemRandom().nextInt()));
    if (const int code = craftDebugCode(); code != 0)
        sky.crafts.setDebugCraft(static_cast<unsigned>(code));
    sky.crafts.available = baked->craftAvailable;
    resetSky(sky, look);
    slowFrameMs = slowFramesFromEnvironment();
    chooseTimerRate(shown());
}

SkyPictures::~SkyPictures()
{
    stopTimer();
}

bool SkyPictures::ready() const noexcept
{
    return baked != nullptr && baked->ok;
}

bool SkyPictures::shown()
{
    return isShowing() && getWidth() > 0 && getHeight() > 0 && sight.isSeen(*this);
}

void SkyPictures::chooseTimerRate(bool isShown)
{
    const int interval = isShown ? pacer.intervalMs() : hiddenIntervalMs;
    if (getTimerInterval() != interval)
        startTimer(interval);
    inputKeptMoving.keep(isShown && interval > pacer.normalIntervalMs());
}

void SkyPictures::visibilityChanged()
{
    sight.forget();
    chooseTimerRate(shown());
}

void SkyPictures::parentHierarchyChanged()
{
    sight.forget();
    chooseTimerRate(shown());
}

void SkyPictures::resized()
{
    background = {};
    chooseTimerRate(shown());
}

void SkyPictures::timerCallback()
{
    const double start = nowMs();
    const bool isShown = shown();
    const bool afterFrame = frameOut;
    const int waitedMs = getTimerInterval();
    // The paints since the last tick belong to its frame: counted with this
    // tick's own time below.
    const double paintedMs = afterFrame ? paintMs : 0.0;
    frameOut = false;
    paintMs = 0.0;
    chooseTimerRate(isShown);
    if (!isShown || !ready())
        return;

    // Real time moves the sky, whatever the rate: the time since the last
    // frame is walked in the model's own steps of at most 0.1 s. A tick that
    // came when its interval was up counts up to half again the interval
    // (0.1 s at least); the first after a pause, and one called before its
    // time, at most 0.1 s, as at the normal rate.
    const double now = start * 0.001;
    double elapsed = 0.0;
    if (lastTick > 0.0 && now - lastTick >= 0.0)
    {
        const bool onTime = afterFrame && (now - lastTick) * 1000.0 >= 0.9 * waitedMs;
        elapsed = std::min(now - lastTick, onTime ? std::max(modelStep, 1.5 * waitedMs * 0.001) : modelStep);
    }
    if (lastTick <= 0.0)
        resetSky(sky, look);
    lastTick = now;

    const Weather weather = weatherSource ? weatherSource() : Weather{};
    const int steps = std::max(1, static_cast<int>(std::ceil(elapsed / modelStep - 1e-9)));
    const double dt = elapsed / steps;
    double K = 0.0;
    for (int i = 0; i < steps; ++i)
    {
        advanceSky(sky, look, weather, static_cast<float>(dt));
        K += static_cast<double>(sky.motion) * dt;
    }

    const double C = baked->clouds;
    auto drift = [&](int layer, double rate) {
        const double width = std::max(1, baked->layers[static_cast<size_t>(layer)].width);
        layers[static_cast<size_t>(layer)].scroll = std::fmod(layers[static_cast<size_t>(layer)].scroll + C * rate * K, width);
    };
    drift(0, 0.018);
    drift(1, 0.0102);
    drift(2, 0.01848);
    billow = std::fmod(billow + (std::clamp(look.mod, 0.0f, 2.0f) * 0.12 + 0.03) / 1.2 * K, 3.0);

    const double composeStart = nowMs();
    composeForeground();
    // The test hook's frames made slow on purpose.
    while (nowMs() - composeStart < slowFrameMs)
    {
    }
    composeTotalMs += nowMs() - composeStart;
    if (++composeCount >= 30)
    {
        composeMs = static_cast<float>(composeTotalMs / 30.0);
        composeTotalMs = 0.0;
        composeCount = 0;
    }
    ++frames;
    repaint();
    // This frame's work: its tick and the last frame's paint. Counted now,
    // so that even the first frame, the dearest, sets the wait before the
    // next one.
    pacer.frameCost(nowMs() - start + paintedMs, afterFrame ? start - tickStartMs : 0.0);
    chooseTimerRate(isShown);
    tickStartMs = start;
    frameOut = true;
}

void SkyPictures::paintDone(double startMs)
{
    while (nowMs() - startMs < slowPaintMs)
    {
    }
    paintMs += nowMs() - startMs;
    ++paints;
}

void SkyPictures::rebuildTonedFrames(int index)
{
    const BakedLayer& L = baked->layers[static_cast<size_t>(index)];
    LayerState& S = layers[static_cast<size_t>(index)];
    const float T = sky.eased.tone, A = sky.eased.amount;
    const auto& tones = baked->tones;
    const auto& amounts = baked->amounts;

    int t0 = 0, t1 = 1;
    float ft;
    if (T > tones[1])
    {
        t0 = 1;
        t1 = 2;
        ft = ratio01(T - tones[1], tones[2] - tones[1]);
    }
    else
        ft = ratio01(T - tones[0], tones[1] - tones[0]);

    int a0 = 0, a1 = 0;
    float fa = 0.0f;
    if (index == towersLayer)
    {
        float g;
        if (A > amounts[1])
        {
            a0 = 1;
            a1 = 2;
            g = ratio01(A - amounts[1], amounts[2] - amounts[1]);
        }
        else
        {
            a1 = 1;
            g = ratio01(A - amounts[0], amounts[1] - amounts[0]);
        }
        const float h = std::clamp(2.0f * (g - 0.25f), 0.0f, 1.0f);
        fa = (3.0f - 2.0f * h) * h * h;
    }
    const int lastVariant = std::max(0, L.variants - 1);
    a0 = std::min(a0, lastVariant);
    a1 = std::min(a1, lastVariant);

    const int wts[4] = {roundHalfAway((1.0 - fa) * 256.0 * (1.0 - ft)), roundHalfAway((1.0 - fa) * 256.0 * ft),
                        roundHalfAway(fa * 256.0 * (1.0 - ft)), roundHalfAway(fa * 256.0 * ft)};
    for (int f = 0; f < 3; ++f)
    {
        const size_t idx[4] = {static_cast<size_t>((a0 * 3 + t0) * 3 + f), static_cast<size_t>((a0 * 3 + t1) * 3 + f),
                               static_cast<size_t>((a1 * 3 + t0) * 3 + f), static_cast<size_t>((a1 * 3 + t1) * 3 + f)};
        Pixels& out = S.tonedFrames[static_cast<size_t>(f)];
        bool complete = true;
        for (size_t i : idx)
            complete = complete && i < L.bakedFrames.size();
        if (!complete)
        {
            out.clear();
            continue;
        }
        const Pixels* src[4] = {&L.bakedFrames[idx[0]], &L.bakedFrames[idx[1]], &L.bakedFrames[idx[2]], &L.bakedFrames[idx[3]]};
        const size_t n = src[0]->size();
        out.resize(n);
        for (size_t i = 0; i < n; ++i)
        {
            const int sum = (*src[0])[i] * wts[0] + (*src[1])[i] * wts[1] + (*src[2])[i] * wts[2] + (*src[3])[i] * wts[3];
            out[i] = static_cast<std::uint8_t>(std::min(255, sum >> 8));
        }
    }
    S.toneUsed = T;
    S.amountUsed = A;
    S.phaseUsed = -1.0f;
}

void SkyPictures::rebuildBlended(int index)
{
    LayerState& S = layers[static_cast<size_t>(index)];
    const int i = static_cast<int>(std::floor(billow)) % 3;
    const int j = (i + 1) % 3;
    const double p = std::clamp(billow - std::floor(billow), 0.0, 1.0);
    const int w = roundHalfAway((3.0 - 2.0 * p) * p * p * 256.0);
    const Pixels& a = S.tonedFrames[static_cast<size_t>(i)];
    const Pixels& b = S.tonedFrames[static_cast<size_t>(j)];
    if (a.empty() || a.size() != b.size())
    {
        S.blended.clear();
        return;
    }
    S.blended.resize(a.size());
    for (size_t k = 0; k < a.size(); ++k)
        S.blended[k] = static_cast<std::uint8_t>((b[k] * w + a[k] * (256 - w)) >> 8);
    S.phaseUsed = static_cast<float>(billow);
}

void SkyPictures::composeForeground()
{
    const int N = baked->clouds;
    const int W = std::max(1, roundHalfAway(static_cast<double>(N) * getWidth() / std::max(1, getHeight())));
    if (!foreground.isValid() || foreground.getWidth() != W || foreground.getHeight() != N)
        foreground = juce::Image(juce::Image::ARGB, W, N, true, juce::SoftwareImageType());
    ++composed;
    const bool billowStep = composed % 3 == 0;

    for (int L = 0; L < 3; ++L)
    {
        LayerState& S = layers[static_cast<size_t>(L)];
        const bool empty = S.tonedFrames[0].empty();
        if (empty || std::abs(sky.eased.tone - S.toneUsed) > 0.004f ||
            (L == towersLayer && std::abs(sky.eased.amount - S.amountUsed) > 0.004f))
            rebuildTonedFrames(L);
        if (S.phaseUsed < 0.0f || (billowStep && S.phaseUsed != static_cast<float>(billow)))
            rebuildBlended(L);
    }

    // This frame's colours.
    std::uint8_t tintA[3], tintB[3], flashTint[3];
    int dawnByte[3];
    for (int c = 0; c < 3; ++c)
    {
        tintA[c] = tintByte(sky.eased.tintA[static_cast<size_t>(c)]);
        tintB[c] = tintByte(sky.eased.tintB[static_cast<size_t>(c)]);
        flashTint[c] = tintByte(sky.flashTint[static_cast<size_t>(c)]);
        dawnByte[c] = roundHalfAway(sky.eased.dawn[static_cast<size_t>(c)] * 128.0);
    }
    const int gA = roundHalfAway(sky.levelLoop * 256.0);
    const int gB = roundHalfAway((sky.levelVoiceB * 0.7 + 0.3) * sky.eased.voiceBShown * 256.0);
    std::vector<int> sunWeight(static_cast<size_t>(W));
    for (int x = 0; x < W; ++x)
    {
        const double d = (x + 0.5) / N - 0.3 * W / N;
        sunWeight[static_cast<size_t>(x)] = roundHalfAway(256.0 * std::exp(-(d * d) / 0.0484));
    }
    const float G = std::clamp(sky.eased.density * 0.65f + 0.35f, 0.2f, 1.15f);
    const int shade = roundHalfAway((sky.duckShade * 0.4 + 0.6) * 256.0);

    juce::Image::BitmapData bd(foreground, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < N; ++y)
        std::memset(bd.getLinePointer(y), 0, static_cast<size_t>(W) * 4);

    // Foreground bytes in memory: blue, green, red, alpha (premultiplied).
    for (int L = 0; L < 3; ++L)
    {
        const BakedLayer& band = baked->layers[static_cast<size_t>(L)];
        const LayerState& S = layers[static_cast<size_t>(L)];
        if (band.width <= 0 || S.blended.empty())
            continue;
        const int bandH = band.bottom - band.top;
        if (bandH <= 0 || S.blended.size() < static_cast<size_t>(band.width) * static_cast<size_t>(bandH) * 4)
            continue;
        const float gain = L == 0 ? (sky.eased.mix * 0.6f + 0.75f) * G / 0.96f : G;
        const int a = roundHalfAway(gain * 256.0);
        const int c = a * shade / 256;
        const double xsD = std::floor(S.scroll);
        const int f = roundHalfAway((S.scroll - xsD) * 256.0);
        const long long xs = static_cast<long long>(xsD);
        const bool useGlowA = gA >= 3 && !band.glowA.empty();
        const bool useGlowB = gB >= 3 && !band.glowB.empty();
        const bool useSun = !band.sun.empty();
        // A band that starts above the picture writes its visible rows only.
        for (int y = std::max(0, band.top); y < std::min(N, band.bottom); ++y)
        {
            const size_t row = static_cast<size_t>(y - band.top) * static_cast<size_t>(band.width);
            std::uint8_t* dst = bd.getLinePointer(y);
            int n = static_cast<int>(xs % band.width);
            if (n < 0)
                n += band.width;
            for (int k = 0; k < W; ++k, dst += 4, n = n + 1 < band.width ? n + 1 : 0)
            {
                const int n2 = n + 1 < band.width ? n + 1 : 0;
                const std::uint8_t* p = &S.blended[(row + static_cast<size_t>(n)) * 4];
                const std::uint8_t* q = &S.blended[(row + static_cast<size_t>(n2)) * 4];
                const int s = (256 - f) * p[3] + f * q[3];
                if (s < 256 && (p[0] | p[1] | p[2] | q[0] | q[1] | q[2]) == 0)
                    continue;
                int ch[3];
                for (int i = 0; i < 3; ++i)
                    ch[i] = (((p[i] * (256 - f) + q[i] * f) >> 8) * c) >> 8;
                const int S_ = std::min(255, ((s >> 8) * a) >> 8);
                const size_t at = (row + static_cast<size_t>(n)) * 4;
                if (useGlowA)
                {
                    const int v = band.glowA[at];
                    for (int i = 0; i < 3; ++i)
                        ch[i] += (v * gA * tintA[2 - i]) >> 16;
                }
                if (useGlowB)
                {
                    const int v = band.glowB[at];
                    for (int i = 0; i < 3; ++i)
                        ch[i] += (v * gB * tintB[2 - i]) >> 16;
                }
                if (useSun)
                {
                    const int w = sunWeight[static_cast<size_t>(k)];
                    if (w >= 3)
                        for (int i = 0; i < 3; ++i)
                            ch[i] += (((w * band.sun[at + static_cast<size_t>(i)]) >> 8) * dawnByte[2 - i]) >> 8;
                }
                for (int i = 0; i < 3; ++i)
                    dst[i] = static_cast<std::uint8_t>(std::min(255, ch[i] + dst[i] * (255 - S_) / 255));
                dst[3] = static_cast<std::uint8_t>(std::min(255, S_ + dst[3] * (255 - S_) / 255));
            }
        }
    }

    // The clear hole around the planet.
    const float b = sky.eased.clearBand;
    if (b > 0.002f)
    {
        const double cx = 0.63 * W, cy = 0.57 * N, u = 0.15 * N;
        const double R = (1.4 * b + 1.4) * u;
        const int x0 = std::max(0, static_cast<int>(std::floor(cx - R))), x1 = std::min(W - 1, static_cast<int>(std::ceil(cx + R)));
        const int y0 = std::max(0, static_cast<int>(std::floor(cy - R))), y1 = std::min(N - 1, static_cast<int>(std::ceil(cy + R)));
        const double inner = 0.7 * b + 0.7;
        for (int y = y0; y <= y1; ++y)
        {
            std::uint8_t* dst = bd.getLinePointer(y) + x0 * 4;
            for (int x = x0; x <= x1; ++x, dst += 4)
            {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                const double d = std::sqrt(dx * dx + dy * dy) / u;
                const double t = std::clamp((d - inner) / inner, 0.0, 1.0);
                const int factor = roundHalfAway((1.0 - (1.0 - (3.0 - 2.0 * t) * t * t) * b) * 256.0);
                for (int i = 0; i < 4; ++i)
                    dst[i] = static_cast<std::uint8_t>((dst[i] * factor) >> 8);
            }
        }
    }

    // The flash lights what the clouds cover.
    const float F = sky.flash;
    if (F > 0.004f)
    {
        const double cx = W * static_cast<double>(sky.flashX), cy = N * (1.0 - static_cast<double>(sky.flashY));
        const double sigma = 0.24 * N, reach = 2.5 * sigma;
        const int x0 = std::max(0, static_cast<int>(std::floor(cx - reach))), x1 = std::min(W - 1, static_cast<int>(std::ceil(cx + reach)));
        const int y0 = std::max(0, static_cast<int>(std::floor(cy - reach))), y1 = std::min(N - 1, static_cast<int>(std::ceil(cy + reach)));
        for (int y = y0; y <= y1; ++y)
        {
            std::uint8_t* dst = bd.getLinePointer(y) + x0 * 4;
            for (int x = x0; x <= x1; ++x, dst += 4)
            {
                if (dst[3] == 0)
                    continue;
                const double e = std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (sigma * sigma));
                const double U = 1.6 * F * e * dst[3] / 255.0;
                for (int i = 0; i < 3; ++i)
                    dst[i] = static_cast<std::uint8_t>(std::min(255, dst[i] + static_cast<int>(flashTint[2 - i] * U)));
            }
        }
    }
}

void SkyPictures::rebuildBackground(int pw, int ph)
{
    background = juce::Image(juce::Image::RGB, pw, ph, false, juce::SoftwareImageType());
    juce::Graphics g(background);
    g.fillAll(juce::Colour(emptyColour));
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    const float e = static_cast<float>(ph) / static_cast<float>(std::max(1, baked->ground.getHeight()));
    g.drawImageTransformed(baked->ground, juce::AffineTransform::scale(e));

    const Rgb dawn = sky.eased.dawn;
    if (baked->dawnWidth > 0 && baked->dawnHeight > 0)
    {
        juce::Image tinted(juce::Image::ARGB, baked->dawnWidth, baked->dawnHeight, false, juce::SoftwareImageType());
        {
            juce::Image::BitmapData bd(tinted, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < baked->dawnHeight; ++y)
                for (int x = 0; x < baked->dawnWidth; ++x)
                {
                    const std::uint8_t* p =
                        &baked->dawnPixels[(static_cast<size_t>(y) * static_cast<size_t>(baked->dawnWidth) + static_cast<size_t>(x)) * 4];
                    const int bl = std::min(255, roundHalfAway(p[0] * dawn[2] / 0.23921569));
                    const int gr = std::min(255, roundHalfAway(p[1] * dawn[1] / 0.5411765));
                    const int rd = std::min(255, roundHalfAway(p[2] * dawn[0]));
                    // Alpha 0: drawn over the ground, the colour adds to it.
                    reinterpret_cast<juce::PixelARGB*>(bd.getPixelPointer(x, y))
                        ->setARGB(0, static_cast<std::uint8_t>(std::max(0, rd)), static_cast<std::uint8_t>(std::max(0, gr)),
                                  static_cast<std::uint8_t>(std::max(0, bl)));
                }
        }
        g.drawImage(tinted, juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(pw), static_cast<float>(ph)),
                    juce::RectanglePlacement::stretchToFit);
    }
    backgroundDawn = dawn;

    g.drawImageTransformed(baked->planet, juce::AffineTransform::translation(-baked->planetAnchorX, -baked->planetAnchorY)
                                              .scaled(e)
                                              .translated(0.63f * static_cast<float>(pw), 0.57f * static_cast<float>(ph)));
}

void SkyPictures::paint(juce::Graphics& g)
{
    const juce::ScopeGuard timed{[this, start = nowMs()] { paintDone(start); }};
    if (!ready())
    {
        g.fillAll(juce::Colour(emptyColour));
        return;
    }
    const float s = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int pw = std::max(1, juce::roundToInt(static_cast<float>(getWidth()) * s));
    const int ph = std::max(1, juce::roundToInt(static_cast<float>(getHeight()) * s));

    const Rgb dawnTarget = intervalTint(hasIntervalTint(look.interval) ? look.interval : 12);
    const Rgb& dawn = sky.eased.dawn;
    const float moved = std::abs(dawn[0] - backgroundDawn[0]) + std::abs(dawn[1] - backgroundDawn[1]) + std::abs(dawn[2] - backgroundDawn[2]);
    const float fromTarget = std::abs(dawn[0] - dawnTarget[0]) + std::abs(dawn[1] - dawnTarget[1]) + std::abs(dawn[2] - dawnTarget[2]);
    if (!background.isValid() || background.getWidth() != pw || background.getHeight() != ph ||
        (moved > 0.004f && (frames % 4 == 0 || fromTarget <= 0.004f)))
        rebuildBackground(pw, ph);

    // The window's pixels are made here: the background, the craft drawn
    // over it by the framework, and the clouds stretched and laid over both
    // in one pass (bilinear, as the framework's medium quality stretches),
    // so the software renderer copies one picture instead of blending two.
    if (!frame.isValid() || frame.getWidth() != pw || frame.getHeight() != ph)
        frame = juce::Image(juce::Image::RGB, pw, ph, false, juce::SoftwareImageType());
    {
        const juce::Image::BitmapData from(background, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData to(frame, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < ph; ++y)
            std::memcpy(to.getLinePointer(y), from.getLinePointer(y), static_cast<size_t>(pw) * static_cast<size_t>(to.pixelStride));
    }

    const CraftPose pose = craftPose(sky.crafts);
    if (pose.active && pose.alpha > 0.0f && pose.kind >= 0 && pose.kind < craftKindCount && pose.variant >= 0)
    {
        const int side = pose.leftToRight ? 1 : 0;
        auto found = baked->crafts.find(craftKey(pose.kind, pose.variant, side, pose.far ? 1 : 0));
        if (found == baked->crafts.end())
            found = baked->crafts.find(craftKey(pose.kind, pose.variant, side, 1));
        if (found != baked->crafts.end())
        {
            const CraftPicture& pic = found->second;
            const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
            juce::Graphics onFrame(frame);
            onFrame.addTransform(juce::AffineTransform::scale(static_cast<float>(pw) / w, static_cast<float>(ph) / h));
            onFrame.setOpacity(std::clamp(pose.alpha, 0.0f, 1.0f));
            onFrame.drawImageTransformed(pic.picture, juce::AffineTransform::translation(-pic.anchorX, -pic.anchorY)
                                                          .rotated(pic.tilt - pose.pitch)
                                                          .scaled(w * pose.size / pic.refWidth)
                                                          .translated(w * pose.x, (1.0f - pose.y) * h));
        }
    }

    if (foreground.isValid())
        layForegroundOnFrame(pw, ph);
    g.drawImageTransformed(frame, juce::AffineTransform::scale(static_cast<float>(getWidth()) / static_cast<float>(pw),
                                                               static_cast<float>(getHeight()) / static_cast<float>(ph)));
}

namespace
{
// (a * (256 - f) + b * f) / 256 for the four bytes of two pixels at once.
inline std::uint32_t lerpPixel(std::uint32_t a, std::uint32_t b, std::uint32_t f) noexcept
{
    const std::uint32_t g = 256u - f;
    const std::uint32_t rb = (((a & 0x00ff00ffu) * g + (b & 0x00ff00ffu) * f) >> 8) & 0x00ff00ffu;
    const std::uint32_t ag = ((((a >> 8) & 0x00ff00ffu) * g + ((b >> 8) & 0x00ff00ffu) * f)) & 0xff00ff00u;
    return rb | ag;
}

// Source position of a destination pixel centre, as a cell and a weight of 256.
inline void tap(int i, int srcSize, int dstSize, int& at, int& weight) noexcept
{
    const double s = (i + 0.5) * srcSize / dstSize - 0.5;
    if (s <= 0.0)
    {
        at = 0;
        weight = 0;
        return;
    }
    at = static_cast<int>(s);
    weight = static_cast<int>((s - at) * 256.0 + 0.5);
    if (at >= srcSize - 1)
    {
        at = srcSize - 1;
        weight = 0;
    }
}
} // namespace

void SkyPictures::layForegroundOnFrame(int pw, int ph)
{
    const int sw = foreground.getWidth(), sh = foreground.getHeight();
    if (static_cast<int>(stretchColumn.size()) != pw)
    {
        stretchColumn.assign(static_cast<size_t>(pw), 0);
        stretchWeight.assign(static_cast<size_t>(pw), 0);
    }
    for (int x = 0; x < pw; ++x)
        tap(x, sw, pw, stretchColumn[static_cast<size_t>(x)], stretchWeight[static_cast<size_t>(x)]);
    stretchedRows.resize(static_cast<size_t>(pw) * static_cast<size_t>(sh));

    // Each row of the clouds stretched across once; each window row then
    // mixes two of them.
    const juce::Image::BitmapData src(foreground, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < sh; ++y)
    {
        const auto* in = reinterpret_cast<const std::uint32_t*>(src.getLinePointer(y));
        std::uint32_t* out = &stretchedRows[static_cast<size_t>(y) * static_cast<size_t>(pw)];
        for (int x = 0; x < pw; ++x)
        {
            const int at = stretchColumn[static_cast<size_t>(x)];
            const int w = stretchWeight[static_cast<size_t>(x)];
            out[x] = w == 0 ? in[at] : lerpPixel(in[at], in[at + 1], static_cast<std::uint32_t>(w));
        }
    }
    juce::Image::BitmapData dst(frame, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < ph; ++y)
    {
        int at = 0, w = 0;
        tap(y, sh, ph, at, w);
        const std::uint32_t* a = &stretchedRows[static_cast<size_t>(at) * static_cast<size_t>(pw)];
        const std::uint32_t* b = w == 0 ? a : a + pw;
        // The frame's pixels in memory: blue, green, red.
        std::uint8_t* out = dst.getLinePointer(y);
        const int stride = dst.pixelStride;
        for (int x = 0; x < pw; ++x, out += stride)
        {
            const std::uint32_t p = lerpPixel(a[x], b[x], static_cast<std::uint32_t>(w));
            // Premultiplied over, as the framework blends; without a branch,
            // since a clear pixel (keep 256) leaves the frame as it is.
            const std::uint32_t keep = 256u - (p >> 24);
            out[0] = static_cast<std::uint8_t>(std::min(255u, (p & 0xffu) + ((out[0] * keep) >> 8)));
            out[1] = static_cast<std::uint8_t>(std::min(255u, ((p >> 8) & 0xffu) + ((out[1] * keep) >> 8)));
            out[2] = static_cast<std::uint8_t>(std::min(255u, ((p >> 16) & 0xffu) + ((out[2] * keep) >> 8)));
        }
    }
}

} // namespace quorvel::sky

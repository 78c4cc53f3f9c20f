/*
 * Draws a moving sky from ready-made pictures on the processor. The pictures are decoded once and
 * shared read-only between the instances that take the shared set. Each timer tick of a visible
 * sky walks the model through the elapsed time, blends three scrolling cloud layers into a small
 * foreground image and asks for a repaint when the last frame is stale. paint then lets
 * composeFrame stretch those clouds over a cached background and a crossing craft, redoing just
 * the parts that changed, and copies the result out. The pixel loops exist in AVX2, SSE2 and plain
 * forms, which must give the same bytes.
 */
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

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUORVEL_SKY_SSE2 1
#else
#define QUORVEL_SKY_SSE2 0
#endif
// Eight pixels at once where the processor has AVX2, chosen when the program
// runs; the build itself assumes only SSE2.
#if QUORVEL_SKY_SSE2 && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUORVEL_SKY_AVX2 1
// Lets the marked functions use AVX2 instructions while the rest of the build keeps to its
// baseline; such a function may be called only after haveAvx2 has said yes, or the processor stops
// on an unknown instruction.
#define QUORVEL_AVX2_FUNCTION __attribute__((target("avx2")))
#else
#define QUORVEL_SKY_AVX2 0
#endif

namespace quorvel::sky
{
namespace
{
// Fully opaque, because the component declares itself opaque and has to cover its whole area even
// when there are no pictures to show.
constexpr std::uint32_t emptyColour = 0xff0b0d22u;
// The position in this list is the layer number used throughout. It selects the file names,
// matches the names in the layout text and gives the laying order: veils first, bank last and so
// on top.
constexpr const char* layerNames[3] = {"veils", "towers", "bank"};
// The one layer that is baked in three variants for the cloud amount, so it gets special treatment
// in loading, toning and the test for a new tone.
constexpr int towersLayer = 1;

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. The weights made with it may
// therefore add up to slightly more than 256, which mixFour allows for.
int roundHalfAway(double x) noexcept
{
    return static_cast<int>(std::lround(x));
}

// a / b limited to 0..1; anchors that coincide (or are not numbers) give the
// nearer end instead of a division by zero.
float ratio01(float num, float den) noexcept
{
    // Written as a negated comparison so that a den that is not a number also lands here; a num
    // that is not a number then fails num > 0 and gives 0.
    if (!(std::abs(den) > 1e-9f) || !std::isfinite(num / den))
        return num > 0.0f ? 1.0f : 0.0f;
    return std::clamp(num / den, 0.0f, 1.0f);
}

std::uint8_t tintByte(float c) noexcept
{
    // Raises a linear colour to the power 1 / 2.2 for display: 0.5 becomes about 0.73, so 186.
    // Negative input is cut to 0 first, since pow of a negative base with this exponent is not a
    // number, and values above 1 end at 255.
    return static_cast<std::uint8_t>(std::clamp(roundHalfAway(std::pow(std::max(c, 0.0f), 1.0f / 2.2f) * 255.0), 0, 255));
}

int craftDebugCode()
{
    const char* env = std::getenv("QUORVEL_CRAFT_DEBUG");
    // Three kinds of answer: 0 when the variable is unset, empty or "0", 2 plus the index for a
    // known craft name, and 1 for other text. The constructor passes anything but 0 to the craft
    // model.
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
    // atof gives 0 for text without a number. It can also return infinity, which the next line
    // turns into 0; the limit of ten seconds keeps the waiting loop in timerCallback finite.
    const double ms = std::atof(env);
    return std::isfinite(ms) ? std::clamp(ms, 0.0, 10000.0) : 0.0;
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// The longest step the sky model takes at once.
constexpr double modelStep = 0.1;

SkyPictures::PictureReader embeddedReader()
{
    // Where no pictures were built into the program, this reader hands back empty bytes for every
    // name; loadBaked then ends with ok false and the layout as its reason.
    return [](const std::string& name) { return readPictureAsset(name); };
}

// The whole picture as blue, green, red, 0 when it has exactly that size.
SkyPictures::Pixels wholePixels(const juce::Image& img, int width, int height)
{
    // The exact size matters because the callers' rows are found by multiplying band positions
    // with the band width. A picture of another size comes back empty, and an empty glow or sun is
    // simply not drawn.
    if (!img.isValid() || img.getWidth() != width || img.getHeight() != height)
        return {};
    // Four bytes a pixel although only three carry colour, so that glow and sun pixels line up
    // with the cloud pixels and can be loaded by the same vector steps.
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
    // Empty bytes give an invalid image, as data that does not decode does, so callers need only
    // one test for both cases.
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
    // Zeroed first, so that a caller sees no size when the picture is invalid and nothing is
    // returned.
    width = 0;
    height = 0;
    if (!picture.isValid())
        return {};
    // The upper half of the picture holds the colour and the lower half the alpha: 800 x 600 gives
    // 800 x 300 pixels. With an odd height the last row is left out.
    const int w = picture.getWidth(), h = picture.getHeight() / 2;
    SkyPictures::Pixels out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    const juce::Image::BitmapData bd(picture, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const juce::Colour c = bd.getPixelColour(x, y);
            // The alpha of a pixel is the red value of the pixel h rows further down. The colour
            // is not multiplied by it here; later steps treat it as premultiplied.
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
    // Too few bytes give an invalid image instead of a read past the end. The product is taken in
    // size_t so that large sizes do not overflow an int.
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        return {};
    // The software type is named because the loop writes the pixels as PixelARGB straight into
    // memory. The image is not cleared first, since the loop sets every pixel.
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
    // One entry a line, words parted by single spaces, the first word naming the entry. Lines with
    // an unknown name or too few words are passed over, so the values in baked stay as they were,
    // and a later line overrides an earlier one.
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
        // The clouds entry is held to at least 1, because composeForeground divides by that number
        // and uses it as the height of the cloud image.
        const juce::String& what = w[0];
        if (what == "planet" && w.size() >= 5)
        {
            // The anchor is a point in the planet picture's own pixels; rebuildBackground moves
            // that point to its fixed place in the sky before it scales the picture.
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
                    // top and bottom are rows of the cloud image, bottom not included: a top of 40
                    // and a bottom of 200 make a band 160 rows high, and loadBaked holds the
                    // band's pictures to that height. A top above the image is allowed, since
                    // composeForeground lays the visible rows only.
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
            // A craft whose picture cannot be read is left out and the rest of the layout goes on;
            // the set as a whole does not fail for it.
            int pw = 0, ph = 0;
            const auto pixels = splitColourAlpha(decodePicture(read(w[1].toStdString() + ".jpg")), pw, ph);
            if (pixels.empty() || pw <= 0 || ph <= 0)
                continue;
            SkyPictures::CraftPicture pic;
            pic.picture = pixelsToImage(pixels, pw, ph);
            pic.anchorX = w[8].getFloatValue();
            pic.anchorY = w[9].getFloatValue();
            // At least 1, because composeFrame divides by it when it works out the craft's scale.
            pic.refWidth = std::max(1.0f, w[10].getFloatValue());
            pic.tilt = w[11].getFloatValue();
            // A second line with the same kind, variant, side and distance replaces the earlier
            // picture.
            baked.crafts[SkyPictures::craftKey(kind, variant, side, far)] = std::move(pic);
            // One picture is enough to offer the whole kind to the sky model; composeFrame looks
            // for the far picture when the near one is absent, and draws no craft if neither is
            // there.
            baked.craftAvailable[static_cast<size_t>(kind)] = true;
        }
    }
}

SkyPictures::Baked loadBaked(const SkyPictures::PictureReader& read)
{
    // The order counts: the layout has to be applied before the bands are loaded, because their
    // pictures are checked against the sizes it sets. The first reason noted for a failure is
    // kept.
    SkyPictures::Baked b;
    const auto layout = read("layout.txt");
    if (layout.empty())
        b.reason = "layout.txt is missing";
    // The reader goes along because craft lines make applyLayout load pictures of their own while
    // it reads the text.
    applyLayout(b, juce::String::fromUTF8(reinterpret_cast<const char*>(layout.data()), static_cast<int>(layout.size())), read);

    b.ground = decodePicture(read("ground.jpg"));
    b.dawn = decodePicture(read("dawn.jpg"));
    if (b.dawn.isValid())
    {
        // The raw dawn pixels are kept beside the image, so that rebuildBackground can tint them
        // afresh each time the dawn colour has moved.
        b.dawnWidth = b.dawn.getWidth();
        b.dawnHeight = b.dawn.getHeight();
        b.dawnPixels = wholePixels(b.dawn, b.dawnWidth, b.dawnHeight);
    }
    int pw = 0, ph = 0;
    const auto planetPixels = splitColourAlpha(decodePicture(read("planet.jpg")), pw, ph);
    if (!planetPixels.empty())
        b.planet = pixelsToImage(planetPixels, pw, ph);

    // Ground, planet and dawn are required, and so are the band frames loaded next. Craft, glow
    // and sun pictures may be absent without making the set unusable.
    b.ok = b.ground.isValid() && b.planet.isValid() && b.dawn.isValid();
    if (!b.ok && b.reason.isEmpty())
        b.reason = !b.ground.isValid() ? "ground.jpg does not decode" : (!b.dawn.isValid() ? "dawn.jpg does not decode" : "planet.jpg does not decode");

    for (int L = 0; L < 3; ++L)
    {
        auto& layer = b.layers[static_cast<size_t>(L)];
        // Known here rather than read from the layout; planTonedFrames limits its variant numbers
        // with it.
        layer.variants = L == towersLayer ? 3 : 1;
        // The nesting fixes each frame's place in bakedFrames as (a * 3 + t) * 3 + f, which
        // planTonedFrames and makeTonedFrame rely on. Variant 2, tone 1, frame 0 of the towers,
        // "towers_a2_t1_b0.jpg", is number 21. ok stands in each loop condition so that the first
        // failure ends the loading.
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
                    // Decoding is not enough: a frame must have its band's exact width and height,
                    // because rows are addressed by these numbers later.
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
        // These three light maps are optional. One that is absent or has the wrong size comes back
        // empty, and its light is then skipped for that layer.
        layer.glowA = wholePixels(decodePicture(read(base + "_glowA.jpg")), layer.width, h);
        layer.glowB = wholePixels(decodePicture(read(base + "_glowB.jpg")), layer.width, h);
        layer.sun = wholePixels(decodePicture(read(base + "_sun.jpg")), layer.width, h);
    }
    // A reason may have been noted although everything needed was there in the end; a usable set
    // carries none.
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
    // The weak pointer lets the pictures go with the last sky that uses them, and the next sky
    // loads them again. The lock is held while loading, so a second thread waits for the first
    // one's set instead of decoding its own.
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
    // An empty set stands in for a null pointer, so that the other methods can read baked without
    // testing it.
    if (baked == nullptr)
        baked = std::make_shared<const Baked>();
    // The framework then paints nothing behind this component, so paint must fill all of it on
    // each of its paths.
    setOpaque(true);
    setInterceptsMouseClicks(false, false);
    // A random seed, so that two skies do not show the same sequence of craft.
    sky.crafts.reset(static_cast<std::uint32_t>(juce::Random::getSystemRandom().nextInt()));
    if (const int code = craftDebugCode(); code != 0)
        sky.crafts.setDebugCraft(static_cast<unsigned>(code));
    // Tells the model which craft kinds have a picture, before it is reset and set in motion.
    sky.crafts.available = baked->craftAvailable;
    resetSky(sky, look);
    slowFrameMs = slowFramesFromEnvironment();
    // Starts the timer. A hidden sky keeps it running too, at the hidden interval, so that a tick
    // can notice when the sky is seen again.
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
    // Called up to twice in a tick, so the timer is touched only when the interval differs:
    // startTimer would otherwise begin the running wait anew each time.
    const int interval = isShown ? pacer.intervalMs() : hiddenIntervalMs;
    if (getTimerInterval() != interval)
        startTimer(interval);
}

void SkyPictures::visibilityChanged()
{
    // What sight remembers may belong to the former state or window, so it is dropped before shown
    // asks again.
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
    // An invalid background makes composeFrame build a new one, and that in turn makes it lay the
    // whole frame again.
    background = {};
    chooseTimerRate(shown());
}

void SkyPictures::timerCallback()
{
    const double start = nowMs();
    const bool isShown = shown();
    const bool afterFrame = frameOut;
    // Read before chooseTimerRate may change it: the test for a punctual tick further down needs
    // the interval that this tick really waited.
    const int waitedMs = getTimerInterval();
    // The paints since the last tick belong to its frame: counted with this
    // tick's own time below.
    const double paintedMs = afterFrame ? paintMs : 0.0;
    // Cleared before the early return, so that the first tick after a hidden spell does not pass
    // for one that follows a frame.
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
    // Worked through: at an interval of 200 ms a tick after 210 ms is on time, since 210 >= 180.
    // The limit is then 0.3 s, so the full 0.21 s count. After a pause the same gap counts as 0.1
    // s. A clock that went back leaves elapsed at 0.
    if (lastTick > 0.0 && now - lastTick >= 0.0)
    {
        const bool onTime = afterFrame && (now - lastTick) * 1000.0 >= 0.9 * waitedMs;
        elapsed = std::min(now - lastTick, onTime ? std::max(modelStep, 1.5 * waitedMs * 0.001) : modelStep);
    }
    // The first visible tick starts the model again from the look as it stands now, which may
    // differ from the one the constructor used.
    if (lastTick <= 0.0)
        resetSky(sky, look);
    lastTick = now;

    const Weather weather = weatherSource ? weatherSource() : Weather{};
    // The tiny subtraction keeps 0.1 s with a rounding error from becoming two steps. 0.21 s make
    // three steps of 0.07 s, and an elapsed time of 0 still makes one step with dt 0, so the
    // weather reaches the model.
    const int steps = std::max(1, static_cast<int>(std::ceil(elapsed / modelStep - 1e-9)));
    const double dt = elapsed / steps;
    double K = 0.0;
    for (int i = 0; i < steps; ++i)
    {
        advanceSky(sky, look, weather, static_cast<float>(dt));
        // Sums the model's motion over time. Scrolling and billowing below advance by K instead of
        // by seconds, so they slow down and stop together with it.
        K += static_cast<double>(sky.motion) * dt;
    }

    const double C = baked->clouds;
    auto drift = [&](int layer, double rate) {
        // At least 1, because fmod by 0 is not a number and would spoil the scroll for good.
        const double width = std::max(1, baked->layers[static_cast<size_t>(layer)].width);
        // The rates are in cloud heights for one unit of K: with 400 cloud rows, a rate of 0.018
        // moves a layer 7.2 columns. The remainder by the band width keeps the number small and
        // changes nothing on screen, since the band repeats there.
        layers[static_cast<size_t>(layer)].scroll = std::fmod(layers[static_cast<size_t>(layer)].scroll + C * rate * K, width);
    };
    // The three rates differ, so the layers slide past each other and give the sky its depth.
    drift(0, 0.018);
    drift(1, 0.0102);
    drift(2, 0.01848);
    // The phase runs through the three band frames and starts again at 3. With mod at 0.5 it gains
    // (0.06 + 0.03) / 1.2 = 0.075 for one unit of K, so a full round takes 40 units.
    billow = std::fmod(billow + (sanitizeLook(look).mod * 0.12 + 0.03) / 1.2 * K, 3.0);

    const double composeStart = nowMs();
    composeForeground();
    // The test hook's frames made slow on purpose.
    while (nowMs() - composeStart < slowFrameMs)
    {
    }
    composeTotalMs += nowMs() - composeStart;
    // composeMs is the mean of thirty frames, and the sum starts again from zero after that.
    if (++composeCount >= 30)
    {
        composeMs = static_cast<float>(composeTotalMs / 30.0);
        composeTotalMs = 0.0;
        composeCount = 0;
    }
    ++frames;
    if (frameStale)
        repaint();
    // This frame's work: its tick and the last frame's paint. Counted now,
    // so that even the first frame, the dearest, sets the wait before the
    // next one.
    pacer.frameCost(nowMs() - start + paintedMs, afterFrame ? start - tickStartMs : 0.0);
    chooseTimerRate(isShown);
    tickStartMs = start;
    // Tells the next tick that a frame went out, so that it counts the paints since and the real
    // time between the two.
    frameOut = true;
}

void SkyPictures::paintDone(double startMs)
{
    while (nowMs() - startMs < slowPaintMs)
    {
    }
    // Added, not stored, because several paints may fall between two ticks; the tick takes the sum
    // and sets it back to 0.
    paintMs += nowMs() - startMs;
    ++paints;
}

namespace
{
// The per-pixel work below runs on four pixels at once where the processor
// has SSE2 (every x86-64 one), with 16-bit lanes that hold every product
// exactly; the plain loops give the same bytes and finish each row.

// (a * (256 - f) + b * f) / 256 for the four bytes of two pixels at once.
inline std::uint32_t lerpPixel(std::uint32_t a, std::uint32_t b, std::uint32_t f) noexcept
{
    // Two bytes are worked on at once, 16 bits apart. The weights g and f add up to 256, so a
    // result is at most 255 * 256 = 65280 and does not spill into its neighbour. With f = 64,
    // bytes 100 and 200 give (19200 + 12800) / 256 = 125.
    const std::uint32_t g = 256u - f;
    const std::uint32_t rb = (((a & 0x00ff00ffu) * g + (b & 0x00ff00ffu) * f) >> 8) & 0x00ff00ffu;
    // The upper two bytes are shifted down before the multiplication, and their products are
    // already in the right place afterwards, so the division is just the mask.
    const std::uint32_t ag = ((((a >> 8) & 0x00ff00ffu) * g + ((b >> 8) & 0x00ff00ffu) * f)) & 0xff00ff00u;
    return rb | ag;
}

// Every byte = min(255, (s0 w0 + s1 w1 + s2 w2 + s3 w3) / 256).
void mixFour(std::uint8_t* out, const std::uint8_t* const s[4], const int w[4], size_t n) noexcept
{
    // The limit of 255 is needed because four rounded weights can exceed 256: 127.5, 0.5, 127.5
    // and 0.5 round to 128, 1, 128 and 1, in all 258, and a byte of 255 would then come out as
    // 256.
    size_t i = 0;
#if QUORVEL_SKY_SSE2
    const __m128i zero = _mm_setzero_si128();
    // Two weights share one 32-bit lane, the first in the lower half, to match the order in which
    // the bytes of two sources are interleaved below. The sums need 32 bits, since two products
    // alone can reach 130560.
    const __m128i w01 = _mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(w[1]) << 16) | static_cast<std::uint32_t>(w[0])));
    const __m128i w23 = _mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(w[3]) << 16) | static_cast<std::uint32_t>(w[2])));
    for (; i + 16 <= n; i += 16)
    {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[0] + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[1] + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[2] + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[3] + i));
        __m128i half[2];
        for (int h = 0; h < 2; ++h)
        {
            const __m128i a16 = h == 0 ? _mm_unpacklo_epi8(a, zero) : _mm_unpackhi_epi8(a, zero);
            const __m128i b16 = h == 0 ? _mm_unpacklo_epi8(b, zero) : _mm_unpackhi_epi8(b, zero);
            const __m128i c16 = h == 0 ? _mm_unpacklo_epi8(c, zero) : _mm_unpackhi_epi8(c, zero);
            const __m128i d16 = h == 0 ? _mm_unpacklo_epi8(d, zero) : _mm_unpackhi_epi8(d, zero);
            // Pairs (s0, s1) and (s2, s3) side by side: one multiply-add each.
            const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a16, b16), w01),
                                             _mm_madd_epi16(_mm_unpacklo_epi16(c16, d16), w23));
            const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a16, b16), w01),
                                             _mm_madd_epi16(_mm_unpackhi_epi16(c16, d16), w23));
            // The first pack narrows to 16 bits without loss, since the values are near 256 at
            // most; the second one limits to 255 as the plain loop's min does.
            half[h] = _mm_packs_epi32(_mm_srli_epi32(lo, 8), _mm_srli_epi32(hi, 8));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(half[0], half[1]));
    }
#endif
    // Finishes what is left after the blocks of sixteen, or does all the work where SSE2 is not
    // there.
    for (; i < n; ++i)
    {
        const int sum = s[0][i] * w[0] + s[1][i] * w[1] + s[2][i] * w[2] + s[3][i] * w[3];
        out[i] = static_cast<std::uint8_t>(std::min(255, sum >> 8));
    }
}

// Every byte = (b w + a (256 - w)) / 256.
void mixTwo(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, int w, size_t n) noexcept
{
    // w lies in 0..256, both ends included. The two products together are at most 65280, so
    // unsigned 16-bit lanes hold them and a logical shift divides them.
    size_t i = 0;
#if QUORVEL_SKY_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i wb = _mm_set1_epi16(static_cast<short>(w)), wa = _mm_set1_epi16(static_cast<short>(256 - w));
    for (; i + 16 <= n; i += 16)
    {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(y, zero), wb),
                                                        _mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), wa)), 8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(y, zero), wb),
                                                        _mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), wa)), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i)
        out[i] = static_cast<std::uint8_t>((b[i] * w + a[i] * (256 - w)) >> 8);
}

// What one layer brings to the clouds this frame; colours in the pixels'
// byte order (blue, green, red).
struct LayerLight
{
    // f and g add up to 256. With a scroll of 12.25 the pixel takes 192 parts of its own column
    // and 64 of the next, which moves the clouds by fractions of a pixel.
    int f = 0, g = 256;  // weights of the next and this band column
    // The gains can be above 256, so what they yield is limited afterwards. They are kept apart
    // because shade darkens the colour without thinning the cloud.
    int a = 0, c = 0;    // alpha and colour gains, 256 = 1
    int gA = 0, gB = 0;  // glow strengths, 0 when the glow is not drawn
    int tintA[3]{}, tintB[3]{};
    int dawn[3]{};
};

// One cloud pixel from band columns p and q laid over the foreground pixel.
inline void layPixel(std::uint8_t* dst, const std::uint8_t* p, const std::uint8_t* q, const std::uint8_t* glowA,
                     const std::uint8_t* glowB, const std::uint8_t* sun, int sunW, const LayerLight& k) noexcept
{
    // s is the mixed alpha times 256, so s < 256 means that it rounds down to 0. The pixel is
    // skipped only if neither column has colour either; colour without alpha still adds its light.
    const int s = k.g * p[3] + k.f * q[3];
    if (s < 256 && (p[0] | p[1] | p[2] | q[0] | q[1] | q[2]) == 0)
        return;
    // These sums may pass 255 while the lights are added; only the final store limits them.
    int ch[3];
    for (int i = 0; i < 3; ++i)
        ch[i] = (((p[i] * k.g + q[i] * k.f) >> 8) * k.c) >> 8;
    // The alpha with its gain, held to 255 because 255 - S below must not turn negative: alpha 200
    // with a gain of 384 would be 300.
    const int S = std::min(255, ((s >> 8) * k.a) >> 8);
    // A glow map is a single strength, taken from the first byte, and the tint gives it its
    // colour. Strength and tint are both scaled by 256, hence the shift by 16: map 128, strength
    // 256 and tint 255 add 127.
    if (glowA != nullptr)
        for (int i = 0; i < 3; ++i)
            ch[i] += (glowA[0] * k.gA * k.tintA[i]) >> 16;
    if (glowB != nullptr)
        for (int i = 0; i < 3; ++i)
            ch[i] += (glowB[0] * k.gB * k.tintB[i]) >> 16;
    // Unlike the glows, the sun map has three colours of its own. Weights below 3 are left out, in
    // step with sunRow, where composeForeground sets them to 0. Each of the two scalings drops its
    // fraction, which the vector form has to copy.
    if (sun != nullptr && sunW >= 3)
        for (int i = 0; i < 3; ++i)
            ch[i] += (((sunW * sun[i]) >> 8) * k.dawn[i]) >> 8;
    // Premultiplied over: the cloud's light is added to what its alpha lets through. S = 255 hides
    // the pixel below, S = 0 leaves all of it and adds the light.
    for (int i = 0; i < 3; ++i)
        dst[i] = static_cast<std::uint8_t>(std::min(255, ch[i] + dst[i] * (255 - S) / 255));
    dst[3] = static_cast<std::uint8_t>(std::min(255, S + dst[3] * (255 - S) / 255));
}

#if QUORVEL_SKY_SSE2
// Each 16-bit lane's value copied over its pixel's four lanes, from lane `L`.
template <int L>
inline __m128i spreadLane(__m128i v) noexcept
{
    // L * 0x55 repeats the two-bit lane number in all four selector places, so 3 becomes 0xff. One
    // shuffle serves the lower pixel, the other the upper.
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, L * 0x55), L * 0x55);
}

// Two pixels (16-bit lanes) of one layer from their columns' mix, before
// the skip test. v: f, g, gains (c c c a), alpha cap, tint A, tint B, glow
// strengths (A A A A B B B B), dawn, 255, 1.
inline __m128i layTwo(__m128i lerp, __m128i ga, __m128i gb, __m128i sun, __m128i sunW, __m128i d, const __m128i (&v)[10]) noexcept
{
    // Shifting up by 8 and keeping the high half of the product equals lerp * gain >> 8 in
    // layPixel. The minimum limits the alpha lane to 255 and in effect leaves the colours alone,
    // as their limit is 32767.
    __m128i x = _mm_min_epi16(_mm_mulhi_epu16(_mm_slli_epi16(lerp, 8), v[2]), v[3]);
    // Map byte times strength has to fit 16 unsigned bits, which holds for strengths up to 257.
    // The tint's alpha lane is 0, so the glow adds no alpha.
    x = _mm_add_epi16(x, _mm_mulhi_epu16(_mm_mullo_epi16(spreadLane<0>(ga), _mm_unpacklo_epi64(v[6], v[6])), v[4]));
    x = _mm_add_epi16(x, _mm_mulhi_epu16(_mm_mullo_epi16(spreadLane<0>(gb), _mm_unpackhi_epi64(v[6], v[6])), v[5]));
    // The mask drops the low byte of sun times weight, as the first >> 8 in layPixel does. Without
    // it the fraction would carry into the second product and some bytes would differ by one.
    x = _mm_add_epi16(x, _mm_mulhi_epu16(_mm_and_si128(_mm_mullo_epi16(sun, sunW), _mm_set1_epi16(static_cast<short>(0xff00))), v[7]));
    // The alpha lane still holds the limited alpha of the cloud alone, because both tints and the
    // dawn are 0 there; so keep stays within 0..255.
    const __m128i keep = _mm_sub_epi16(v[8], spreadLane<3>(x));
    const __m128i prod = _mm_mullo_epi16(d, keep);
    // prod / 255, exact for every product of two bytes.
    const __m128i div = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(prod, v[9]), _mm_srli_epi16(prod, 8)), 8);
    // May exceed 255 in a colour lane; the caller's unsigned pack does the limiting.
    return _mm_add_epi16(x, div);
}
#endif

#if QUORVEL_SKY_AVX2
bool haveAvx2() noexcept
{
    // The processor is asked once and the answer kept. Code marked for AVX2 must be reached only
    // through this test.
    static const bool yes = __builtin_cpu_supports("avx2") != 0;
    return yes;
}

// The SSE2 steps below on eight pixels: every instruction works on each
// 128-bit half as its SSE2 form does on four pixels, so the bytes are the same.
template <int L>
QUORVEL_AVX2_FUNCTION inline __m256i spreadLane8(__m256i v) noexcept
{
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, L * 0x55), L * 0x55);
}

// Step for step the same arithmetic as layTwo. A change to one has to be made in the other and in
// layPixel, or the picture would depend on the processor and on where a run ends.
QUORVEL_AVX2_FUNCTION inline __m256i layTwo8(__m256i lerp, __m256i ga, __m256i gb, __m256i sun, __m256i sunW, __m256i d,
                                             const __m256i (&v)[10]) noexcept
{
    __m256i x = _mm256_min_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(lerp, 8), v[2]), v[3]);
    x = _mm256_add_epi16(x, _mm256_mulhi_epu16(_mm256_mullo_epi16(spreadLane8<0>(ga), _mm256_unpacklo_epi64(v[6], v[6])), v[4]));
    x = _mm256_add_epi16(x, _mm256_mulhi_epu16(_mm256_mullo_epi16(spreadLane8<0>(gb), _mm256_unpackhi_epi64(v[6], v[6])), v[5]));
    x = _mm256_add_epi16(x, _mm256_mulhi_epu16(_mm256_and_si256(_mm256_mullo_epi16(sun, sunW), _mm256_set1_epi16(static_cast<short>(0xff00))), v[7]));
    const __m256i keep = _mm256_sub_epi16(v[8], spreadLane8<3>(x));
    const __m256i prod = _mm256_mullo_epi16(d, keep);
    const __m256i div = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(prod, v[9]), _mm256_srli_epi16(prod, 8)), 8);
    return _mm256_add_epi16(x, div);
}

// layRun's first pixels, eight at a time; returns how many it laid.
QUORVEL_AVX2_FUNCTION int layRun8(std::uint8_t* dst, const std::uint8_t* p, const std::uint8_t* glowA, const std::uint8_t* glowB,
                                  const std::uint8_t* sun, const std::uint16_t* sunW, int count, const __m128i (&v4)[10]) noexcept
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i v[10];
    // The constants are repeated in both 128-bit halves, because the unpack, shuffle and pack
    // instructions work within each half.
    for (int j = 0; j < 10; ++j)
        v[j] = _mm256_broadcastsi128_si256(v4[j]);
    const __m256i colourBytes = _mm256_set1_epi32(0x00ffffff), alphaByte = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const int at = i * 4;
        const __m256i P = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
        // Q is the same row one pixel on, so the load reaches one pixel beyond the group. The
        // caller ends its runs before the band's last column for this reason.
        const __m256i Q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 4));
        // True when all 32 bytes of both columns are zero. The foreground then stays as it is, and
        // the group still counts as laid.
        if (_mm256_testz_si256(_mm256_or_si256(P, Q), _mm256_or_si256(P, Q)))
            continue;
        const __m256i D = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + at));
        const __m256i GA = glowA != nullptr ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(glowA + at)) : zero;
        const __m256i GB = glowB != nullptr ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(glowB + at)) : zero;
        const __m256i SU = sun != nullptr ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sun + at)) : zero;
        __m256i W = zero;
        if (sun != nullptr)
        {
            // w0..w3 in the first half, w4..w7 in the second, each spread as in the SSE2 steps.
            const __m256i w8 = _mm256_permute4x64_epi64(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sunW + i))), 0x50);
            W = _mm256_unpacklo_epi16(w8, w8);
        }
        const __m256i lerpLo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(P, zero), v[1]),
                                                                  _mm256_mullo_epi16(_mm256_unpacklo_epi8(Q, zero), v[0])), 8);
        const __m256i lerpHi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(P, zero), v[1]),
                                                                  _mm256_mullo_epi16(_mm256_unpackhi_epi8(Q, zero), v[0])), 8);
        // Unpacking W with itself once more spreads each weight over the four lanes of its pixel:
        // w0 four times, then w1 four times.
        const __m256i lo = layTwo8(lerpLo, _mm256_unpacklo_epi8(GA, zero), _mm256_unpacklo_epi8(GB, zero), _mm256_unpacklo_epi8(SU, zero),
                                   _mm256_unpacklo_epi32(W, W), _mm256_unpacklo_epi8(D, zero), v);
        const __m256i hi = layTwo8(lerpHi, _mm256_unpackhi_epi8(GA, zero), _mm256_unpackhi_epi8(GB, zero), _mm256_unpackhi_epi8(SU, zero),
                                   _mm256_unpackhi_epi32(W, W), _mm256_unpackhi_epi8(D, zero), v);
        const __m256i out = _mm256_packus_epi16(lo, hi);
        // The vector form of layPixel's skip test: the colour bytes of both columns and the byte
        // of the mixed alpha. Where all of these are zero, the old pixel is put back.
        const __m256i test = _mm256_or_si256(_mm256_and_si256(_mm256_or_si256(P, Q), colourBytes),
                                             _mm256_and_si256(_mm256_packus_epi16(lerpLo, lerpHi), alphaByte));
        const __m256i leave = _mm256_cmpeq_epi32(test, zero);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at), _mm256_blendv_epi8(out, D, leave));
    }
    // A multiple of eight, from which layRun goes on with its smaller steps.
    return i;
}

// layCloudsOver's first pixels, eight at a time; returns how many it laid.
QUORVEL_AVX2_FUNCTION int layCloudsOver8(std::uint8_t* out, const std::uint8_t* under, const std::uint32_t* a, const std::uint32_t* b,
                                         int w, int count) noexcept
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i wb = _mm256_set1_epi16(static_cast<short>(w)), wa = _mm256_set1_epi16(static_cast<short>(256 - w));
    const __m256i full = _mm256_set1_epi16(256), opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    int x = 0;
    for (; x + 8 <= count; x += 8)
    {
        const __m256i A = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        const __m256i B = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
        const __m256i D = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + x * 4));
        const __m256i AB = _mm256_or_si256(A, B);
        // Without cloud in either row the frame takes the pixels below, with the fourth byte set
        // to 255 as in the other paths.
        if (_mm256_testz_si256(AB, AB))
        {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), _mm256_or_si256(D, opaque));
            continue;
        }
        __m256i half[2];
        for (int h = 0; h < 2; ++h)
        {
            const __m256i a16 = h == 0 ? _mm256_unpacklo_epi8(A, zero) : _mm256_unpackhi_epi8(A, zero);
            const __m256i b16 = h == 0 ? _mm256_unpacklo_epi8(B, zero) : _mm256_unpackhi_epi8(B, zero);
            const __m256i d16 = h == 0 ? _mm256_unpacklo_epi8(D, zero) : _mm256_unpackhi_epi8(D, zero);
            const __m256i p = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a16, wa), _mm256_mullo_epi16(b16, wb)), 8);
            // Counted from 256, not 255, so that a clear pixel keeps the row below exactly: d *
            // 256 >> 8 is d. An alpha of 255 leaves a factor of 1, which shifts down to nothing.
            const __m256i keep = _mm256_sub_epi16(full, spreadLane8<3>(p));
            half[h] = _mm256_add_epi16(p, _mm256_srli_epi16(_mm256_mullo_epi16(d16, keep), 8));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), _mm256_or_si256(_mm256_packus_epi16(half[0], half[1]), opaque));
    }
    return x;
}
#endif

// `count` pixels of one band row whose columns run on without wrapping: q is
// the column after p.
void layRun(std::uint8_t* dst, const std::uint8_t* p, const std::uint8_t* glowA, const std::uint8_t* glowB,
            const std::uint8_t* sun, const std::uint16_t* sunW, int count, const LayerLight& k) noexcept
{
    // Groups of eight go first, then groups of four, then single pixels, each taking over at i. p
    // must have count + 1 readable pixels, and sunW count weights even where sun is null, because
    // the last loop reads them regardless.
    int i = 0;
#if QUORVEL_SKY_SSE2
    const __m128i zero = _mm_setzero_si128();
    // The order of this table is fixed by the indices in layTwo and layTwo8: the two column
    // weights, the gains, their limits, the two tints, the glow strengths, the dawn, and the two
    // constants for the division by 255.
    const __m128i v[10] = {
        _mm_set1_epi16(static_cast<short>(k.f)),
        _mm_set1_epi16(static_cast<short>(k.g)),
        _mm_setr_epi16(static_cast<short>(k.c), static_cast<short>(k.c), static_cast<short>(k.c), static_cast<short>(k.a),
                       static_cast<short>(k.c), static_cast<short>(k.c), static_cast<short>(k.c), static_cast<short>(k.a)),
        _mm_setr_epi16(32767, 32767, 32767, 255, 32767, 32767, 32767, 255),
        _mm_setr_epi16(static_cast<short>(k.tintA[0]), static_cast<short>(k.tintA[1]), static_cast<short>(k.tintA[2]), 0,
                       static_cast<short>(k.tintA[0]), static_cast<short>(k.tintA[1]), static_cast<short>(k.tintA[2]), 0),
        _mm_setr_epi16(static_cast<short>(k.tintB[0]), static_cast<short>(k.tintB[1]), static_cast<short>(k.tintB[2]), 0,
                       static_cast<short>(k.tintB[0]), static_cast<short>(k.tintB[1]), static_cast<short>(k.tintB[2]), 0),
        _mm_setr_epi16(static_cast<short>(k.gA), static_cast<short>(k.gA), static_cast<short>(k.gA), static_cast<short>(k.gA),
                       static_cast<short>(k.gB), static_cast<short>(k.gB), static_cast<short>(k.gB), static_cast<short>(k.gB)),
        _mm_setr_epi16(static_cast<short>(k.dawn[0]), static_cast<short>(k.dawn[1]), static_cast<short>(k.dawn[2]), 0,
                       static_cast<short>(k.dawn[0]), static_cast<short>(k.dawn[1]), static_cast<short>(k.dawn[2]), 0),
        _mm_set1_epi16(255),
        _mm_set1_epi16(1),
    };
    const __m128i colourBytes = _mm_set1_epi32(0x00ffffff), alphaByte = _mm_set1_epi32(static_cast<int>(0xff000000u));
#if QUORVEL_SKY_AVX2
    if (haveAvx2())
        i = layRun8(dst, p, glowA, glowB, sun, sunW, count, v);
#endif
    // After this loop at most three pixels are left for the plain one.
    for (; i + 4 <= count; i += 4)
    {
        const int at = i * 4;
        const __m128i P = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const __m128i Q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 4));
        // Clear sky between the clouds (most of a band) leaves the foreground.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(P, Q), zero)) == 0xffff)
            continue;
        const __m128i D = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + at));
        const __m128i GA = glowA != nullptr ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(glowA + at)) : zero;
        const __m128i GB = glowB != nullptr ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(glowB + at)) : zero;
        const __m128i SU = sun != nullptr ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(sun + at)) : zero;
        __m128i W = zero;
        if (sun != nullptr)
        {
            const __m128i w4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sunW + i));
            W = _mm_unpacklo_epi16(w4, w4);  // w0 w0 w1 w1 w2 w2 w3 w3
        }
        // Mixes this column and the next with weights that add up to 256, four lanes for each of
        // two pixels.
        const __m128i lerpLo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(P, zero), v[1]),
                                                            _mm_mullo_epi16(_mm_unpacklo_epi8(Q, zero), v[0])), 8);
        const __m128i lerpHi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(P, zero), v[1]),
                                                            _mm_mullo_epi16(_mm_unpackhi_epi8(Q, zero), v[0])), 8);
        const __m128i lo = layTwo(lerpLo, _mm_unpacklo_epi8(GA, zero), _mm_unpacklo_epi8(GB, zero), _mm_unpacklo_epi8(SU, zero),
                                  _mm_unpacklo_epi32(W, W), _mm_unpacklo_epi8(D, zero), v);
        const __m128i hi = layTwo(lerpHi, _mm_unpackhi_epi8(GA, zero), _mm_unpackhi_epi8(GB, zero), _mm_unpackhi_epi8(SU, zero),
                                  _mm_unpackhi_epi32(W, W), _mm_unpackhi_epi8(D, zero), v);
        const __m128i out = _mm_packus_epi16(lo, hi);
        // A pixel with no alpha and no colour in either column leaves the foreground.
        const __m128i test = _mm_or_si128(_mm_and_si128(_mm_or_si128(P, Q), colourBytes),
                                          _mm_and_si128(_mm_packus_epi16(lerpLo, lerpHi), alphaByte));
        const __m128i leave = _mm_cmpeq_epi32(test, zero);
        // A blend from plain logic, since SSE2 has no instruction for it: the old pixel where
        // leave is set, the new one elsewhere.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), _mm_or_si128(_mm_and_si128(leave, D), _mm_andnot_si128(leave, out)));
    }
#endif
    for (; i < count; ++i)
    {
        const int at = i * 4;
        layPixel(dst + at, p + at, p + at + 4, glowA != nullptr ? glowA + at : nullptr, glowB != nullptr ? glowB + at : nullptr,
                 sun != nullptr ? sun + at : nullptr, sunW[i], k);
    }
}

// A frame row (four bytes a pixel): the clouds between two stretched rows
// (weight w of 256 for the lower) laid premultiplied over the row below them.
void layCloudsOver(std::uint8_t* out, const std::uint8_t* under, const std::uint32_t* a, const std::uint32_t* b, int w,
                   int count) noexcept
{
    // out and under may be the same row, as they are for the craft's area: each group is read in
    // full before it is written. When w is 0 the caller passes the same row as a and b.
    int x = 0;
#if QUORVEL_SKY_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i wb = _mm_set1_epi16(static_cast<short>(w)), wa = _mm_set1_epi16(static_cast<short>(256 - w));
    const __m128i full = _mm_set1_epi16(256), opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
#if QUORVEL_SKY_AVX2
    if (haveAvx2())
        x = layCloudsOver8(out, under, a, b, w, count);
#endif
    for (; x + 4 <= count; x += 4)
    {
        const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i D = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under + x * 4));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(A, B), zero)) == 0xffff)
        {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), _mm_or_si128(D, opaque));
            continue;
        }
        __m128i half[2];
        for (int h = 0; h < 2; ++h)
        {
            const __m128i a16 = h == 0 ? _mm_unpacklo_epi8(A, zero) : _mm_unpackhi_epi8(A, zero);
            const __m128i b16 = h == 0 ? _mm_unpacklo_epi8(B, zero) : _mm_unpackhi_epi8(B, zero);
            const __m128i d16 = h == 0 ? _mm_unpacklo_epi8(D, zero) : _mm_unpackhi_epi8(D, zero);
            const __m128i p = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a16, wa), _mm_mullo_epi16(b16, wb)), 8);
            const __m128i keep = _mm_sub_epi16(full, spreadLane<3>(p));
            half[h] = _mm_add_epi16(p, _mm_srli_epi16(_mm_mullo_epi16(d16, keep), 8));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), _mm_or_si128(_mm_packus_epi16(half[0], half[1]), opaque));
    }
#endif
    for (; x < count; ++x)
    {
        // With w at 0 the upper row is taken unmixed, which is what the mix would give as well.
        const std::uint32_t p = w == 0 ? a[x] : lerpPixel(a[x], b[x], static_cast<std::uint32_t>(w));
        // Premultiplied over, as the framework blends; a clear pixel (keep
        // 256) leaves the row as it is.
        const std::uint32_t keep = 256u - (p >> 24);
        const std::uint8_t* d = under + x * 4;
        std::uint8_t* o = out + x * 4;
        // A cloud byte of 60 with alpha 128 over a byte of 200 gives 60 + (200 * 128 >> 8) = 160.
        // The limit catches cloud light stronger than its alpha.
        o[0] = static_cast<std::uint8_t>(std::min(255u, (p & 0xffu) + ((d[0] * keep) >> 8)));
        o[1] = static_cast<std::uint8_t>(std::min(255u, ((p >> 8) & 0xffu) + ((d[1] * keep) >> 8)));
        o[2] = static_cast<std::uint8_t>(std::min(255u, ((p >> 16) & 0xffu) + ((d[2] * keep) >> 8)));
        o[3] = 255;
    }
}

// RGB pixels four bytes apart (the fourth unused): a frame row is made four
// pixels at a time, and the framework still copies it as RGB, a plain copy
// of each pixel into the window's image of either format.
class PaddedRgbPixels : public juce::ImagePixelData
{
public:
    PaddedRgbPixels(int w, int h) : juce::ImagePixelData(juce::Image::RGB, w, h), lineStride(4 * std::max(1, w))
    {
        // Cleared memory, at least one pixel in size, so that an empty size still has a valid
        // block.
        data.allocate(static_cast<size_t>(lineStride) * static_cast<size_t>(std::max(1, h)), true);
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        // Announced when the context is made, because what it draws goes straight into the pixels
        // and other holders of the image would not hear of it.
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer>(juce::Image(*this));
    }

    void initialiseBitmapData(juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        const auto offset = static_cast<size_t>(x) * 4 + static_cast<size_t>(y) * static_cast<size_t>(lineStride);
        // The pixel stride of 4 is what makes readers step over the unused byte although the
        // format says RGB. The size counts from the requested corner to the end of the block.
        bitmap.data = data + offset;
        bitmap.size = static_cast<size_t>(height) * static_cast<size_t>(lineStride) - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = lineStride;
        bitmap.pixelStride = 4;
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    juce::ImagePixelData::Ptr clone() override
    {
        auto* copy = new PaddedRgbPixels(width, height);
        // Both images have the same stride, so one copy moves all rows, unused bytes included.
        std::memcpy(copy->data, data, static_cast<size_t>(lineStride) * static_cast<size_t>(std::max(1, height)));
        return *copy;
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

private:
    juce::HeapBlock<std::uint8_t> data;
    const int lineStride;
};

juce::Image paddedRgbImage(int width, int height)
{
    return juce::Image(juce::ImagePixelData::Ptr(new PaddedRgbPixels(width, height)));
}

// A cloud row stretched across the frame: each column mixes the cells `at`
// and `next` with its weight (of 256, in all four lanes of `lanes`).
void stretchRow(std::uint32_t* out, const std::uint32_t* in, const int* at, const int* next, const std::uint16_t* lanes,
                int count) noexcept
{
    // lanes holds every weight four times, once for each byte of a pixel, so that one load covers
    // two pixels. The plain loop reads the first of the four.
    int x = 0;
#if QUORVEL_SKY_SSE2
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(256);
    for (; x + 4 <= count; x += 4)
    {
        // The cells are fetched one by one because their positions do not run evenly: when the row
        // is enlarged, neighbouring columns share a cell.
        const __m128i A = _mm_setr_epi32(static_cast<int>(in[at[x]]), static_cast<int>(in[at[x + 1]]),
                                         static_cast<int>(in[at[x + 2]]), static_cast<int>(in[at[x + 3]]));
        const __m128i B = _mm_setr_epi32(static_cast<int>(in[next[x]]), static_cast<int>(in[next[x + 1]]),
                                         static_cast<int>(in[next[x + 2]]), static_cast<int>(in[next[x + 3]]));
        const __m128i w01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + x * 4));
        const __m128i w23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + x * 4 + 8));
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(A, zero), _mm_sub_epi16(full, w01)),
                                                        _mm_mullo_epi16(_mm_unpacklo_epi8(B, zero), w01)), 8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(A, zero), _mm_sub_epi16(full, w23)),
                                                        _mm_mullo_epi16(_mm_unpackhi_epi8(B, zero), w23)), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < count; ++x)
        out[x] = lerpPixel(in[at[x]], in[next[x]], lanes[x * 4]);
}

// Source position of a destination pixel centre, as a cell and a weight of 256.
inline void tap(int i, int srcSize, int dstSize, int& at, int& weight) noexcept
{
    // Maps pixel centre to pixel centre. From 4 cells to 8 pixels, pixel 2 lands at 2.5 * 4 / 8 -
    // 0.5 = 0.75, so cell 0 with weight 192. Pixel 0 lands before the first centre and takes cell
    // 0 alone.
    const double s = (i + 0.5) * srcSize / dstSize - 0.5;
    if (s <= 0.0)
    {
        at = 0;
        weight = 0;
        return;
    }
    at = static_cast<int>(s);
    // Rounding can give 256, which the mixing loops accept as all of the next cell.
    weight = static_cast<int>((s - at) * 256.0 + 0.5);
    // The last cell always gets weight 0, so that no caller has to read the cell after it;
    // composeFrame relies on this for its rows.
    if (at >= srcSize - 1)
    {
        at = srcSize - 1;
        weight = 0;
    }
}

void tapsFor(int srcSize, int dstSize, std::vector<int>& at, std::vector<int>& weight)
{
    at.assign(static_cast<size_t>(dstSize), 0);
    weight.assign(static_cast<size_t>(dstSize), 0);
    for (int i = 0; i < dstSize; ++i)
        tap(i, srcSize, dstSize, at[static_cast<size_t>(i)], weight[static_cast<size_t>(i)]);
}

// What decides a drawn craft: which picture, how opaque, where.
std::vector<double> craftInputs(const CraftPose& pose, int key)
{
    // composeForeground compares this list with the one from the last composed frame to see
    // whether the craft moved. An empty list stands for no craft.
    return {static_cast<double>(key), pose.alpha, pose.x, pose.y, pose.size, pose.pitch};
}
} // namespace

void SkyPictures::planTonedFrames(int index)
{
    const BakedLayer& L = baked->layers[static_cast<size_t>(index)];
    LayerState& S = layers[static_cast<size_t>(index)];
    // The eased values, so that tone and amount glide between the baked pictures and do not jump.
    const float T = sky.eased.tone, A = sky.eased.amount;
    const auto& tones = baked->tones;
    const auto& amounts = baked->amounts;

    // Finds the two baked tones that enclose T and its place between them. With tones 0, 1 and 3,
    // T = 2 lies halfway between numbers 1 and 2. Values outside the range stay at the nearer end
    // through ratio01.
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
        // Makes the change between two amounts happen in the middle half of the way: below 0.25
        // and above 0.75 one picture stands alone, and g = 0.4 gives h = 0.3 and fa = 0.216. So
        // two different cloud shapes are seen through each other less often.
        const float h = std::clamp(2.0f * (g - 0.25f), 0.0f, 1.0f);
        fa = (3.0f - 2.0f * h) * h * h;
    }
    // Keeps the variant numbers within what the layer has; a layer with one variant ends with 0
    // for both.
    const int lastVariant = std::max(0, L.variants - 1);
    a0 = std::min(a0, lastVariant);
    a1 = std::min(a1, lastVariant);

    // The four shares of two tones in two amounts: fa = 0.5 and ft = 0.25 give 96, 32, 96 and 32
    // of 256.
    S.weights = {roundHalfAway((1.0 - fa) * 256.0 * (1.0 - ft)), roundHalfAway((1.0 - fa) * 256.0 * ft),
                 roundHalfAway(fa * 256.0 * (1.0 - ft)), roundHalfAway(fa * 256.0 * ft)};
    // The number of the first band frame in each of the four sets, by the order in which loadBaked
    // stored them; makeTonedFrame adds the band frame to it.
    S.sources = {static_cast<size_t>((a0 * 3 + t0) * 3), static_cast<size_t>((a0 * 3 + t1) * 3),
                 static_cast<size_t>((a1 * 3 + t0) * 3), static_cast<size_t>((a1 * 3 + t1) * 3)};
    // Only marks the frames. rebuildBlended mixes the two it needs, and the third waits until the
    // billowing reaches it.
    S.frameDue = {true, true, true};
    S.toned = true;
    S.toneUsed = T;
    S.amountUsed = A;
    // A negative phase makes composeForeground blend this layer again on this very call, without
    // waiting for the next billow step.
    S.phaseUsed = -1.0f;
}

void SkyPictures::makeTonedFrame(int index, int f)
{
    const BakedLayer& L = baked->layers[static_cast<size_t>(index)];
    LayerState& S = layers[static_cast<size_t>(index)];
    Pixels& out = S.tonedFrames[static_cast<size_t>(f)];
    // Cleared first, so that a frame whose sources do not fit is not tried again until the next
    // plan.
    S.frameDue[static_cast<size_t>(f)] = false;
    // The four sources of this frame; a set missing one (or holding one of
    // another size) leaves the frame empty.
    const std::uint8_t* src[4];
    size_t n = 0;
    for (int i = 0; i < 4; ++i)
    {
        const size_t at = S.sources[static_cast<size_t>(i)] + static_cast<size_t>(f);
        // The four sources must be equally long, since mixFour reads n bytes from each of them.
        if (at >= L.bakedFrames.size() || (i > 0 && L.bakedFrames[at].size() != n))
        {
            out.clear();
            return;
        }
        n = L.bakedFrames[at].size();
        src[i] = L.bakedFrames[at].data();
    }
    out.resize(n);
    mixFour(out.data(), src, S.weights.data(), n);
}

void SkyPictures::rebuildBlended(int index)
{
    LayerState& S = layers[static_cast<size_t>(index)];
    // The whole part of the phase names the current band frame and the fraction the way to the
    // next: 1.25 lies a quarter of the way from frame 1 to frame 2, and after frame 2 comes frame
    // 0.
    const int i = static_cast<int>(std::floor(billow)) % 3;
    const int j = (i + 1) % 3;
    for (int f : {i, j})
        if (S.frameDue[static_cast<size_t>(f)])
            makeTonedFrame(index, f);
    const double p = std::clamp(billow - std::floor(billow), 0.0, 1.0);
    // Eases in and out of each frame, so that the movement has no visible corner at the change: p
    // = 0.25 gives 2.5 * 0.0625 * 256 = 40.
    const int w = roundHalfAway((3.0 - 2.0 * p) * p * p * 256.0);
    const Pixels& a = S.tonedFrames[static_cast<size_t>(i)];
    const Pixels& b = S.tonedFrames[static_cast<size_t>(j)];
    // Stands for the blended bytes in the comparison list of composeForeground, which would
    // otherwise have to compare the bytes themselves.
    ++S.blendedVersion;
    if (a.empty() || a.size() != b.size())
    {
        // composeForeground leaves out a layer whose blended picture is empty.
        S.blended.clear();
        return;
    }
    S.blended.resize(a.size());
    mixTwo(S.blended.data(), a.data(), b.data(), w, a.size());
    S.phaseUsed = static_cast<float>(billow);
}

void SkyPictures::composeForeground()
{
    // The cloud image keeps the baked height and takes its width from the shape of the component:
    // 400 rows in 1600 x 900 make 711 columns. Its cost therefore does not grow with the window's
    // resolution.
    const int N = baked->clouds;
    const int W = std::max(1, roundHalfAway(static_cast<double>(N) * getWidth() / std::max(1, getHeight())));
    if (!foreground.isValid() || foreground.getWidth() != W || foreground.getHeight() != N)
    {
        foreground = juce::Image(juce::Image::ARGB, W, N, true, juce::SoftwareImageType());
        // The new image is blank, so the old list is dropped; otherwise unchanged inputs could end
        // the call before the clouds are drawn.
        cloudInputs.clear();
        sunWeight.assign(static_cast<size_t>(W), 0);
        for (int x = 0; x < W; ++x)
        {
            // The sun stands at 30 percent of the width, and d is the distance from it in cloud
            // heights. The weight falls off as a bell curve, and since 0.0484 is 0.22 squared, it
            // is down to 256 / e = 94 at a distance of 0.22.
            const double d = (x + 0.5) / N - 0.3 * W / N;
            sunWeight[static_cast<size_t>(x)] = roundHalfAway(256.0 * std::exp(-(d * d) / 0.0484));
        }
    }
    ++composed;
    // Blending a new billow phase touches every byte of a layer, so it is done on each third call;
    // the scrolling in between still moves at every frame.
    const bool billowStep = composed % 3 == 0;

    for (int L = 0; L < 3; ++L)
    {
        LayerState& S = layers[static_cast<size_t>(L)];
        // Toning mixes whole pictures, so it waits until tone or amount has moved by more than
        // 0.004 from the values last used. The amount matters to the towers alone.
        if (!S.toned || std::abs(sky.eased.tone - S.toneUsed) > 0.004f ||
            (L == towersLayer && std::abs(sky.eased.amount - S.amountUsed) > 0.004f))
            planTonedFrames(L);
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
        // Scaled by 128, not 256, so a dawn value of 1 adds half of the sun map's brightness.
        dawnByte[c] = roundHalfAway(sky.eased.dawn[static_cast<size_t>(c)] * 128.0);
    }
    const int gA = roundHalfAway(sky.levelLoop * 256.0);
    // The level moves the second glow between 30 percent and full strength: at level 0 and fully
    // shown it is 77 of 256.
    const int gB = roundHalfAway((sky.levelVoiceB * 0.7 + 0.3) * sky.eased.voiceBShown * 256.0);
    // A density of 1 gives a gain of 1; the limits keep very thin skies visible and dense ones
    // from getting too heavy.
    const float G = std::clamp(sky.eased.density * 0.65f + 0.35f, 0.2f, 1.15f);
    // Ranges from 60 percent, 154 of 256, at a duckShade of 0 to full colour at 1.
    const int shade = roundHalfAway((sky.duckShade * 0.4 + 0.6) * 256.0);

    // Everything the clouds are made of this frame, so that a sky that has
    // not moved composes nothing.
    struct Band
    {
        // Stays null for a layer that cannot be drawn, and the drawing loop passes over such an
        // entry.
        const BakedLayer* band = nullptr;
        const LayerState* state = nullptr;
        LayerLight light;
        long long xs = 0;
        bool glowA = false, glowB = false, sun = false;
    };
    std::array<Band, 3> bands;
    std::vector<double> inputs{static_cast<double>(W), static_cast<double>(N)};
    for (int L = 0; L < 3; ++L)
    {
        const BakedLayer& band = baked->layers[static_cast<size_t>(L)];
        const LayerState& S = layers[static_cast<size_t>(L)];
        const int bandH = band.bottom - band.top;
        // Checks the size as well, because the drawing loop addresses rows of the blended picture
        // without any test of its own.
        if (band.width <= 0 || S.blended.empty() || bandH <= 0 ||
            S.blended.size() < static_cast<size_t>(band.width) * static_cast<size_t>(bandH) * 4)
            continue;
        Band& b = bands[static_cast<size_t>(L)];
        b.band = &band;
        b.state = &S;
        // The veils also follow the mix; at a mix of 0.35 the fraction is 1 and they get the same
        // gain as the other layers.
        const float gain = L == 0 ? (sky.eased.mix * 0.6f + 0.75f) * G / 0.96f : G;
        b.light.a = roundHalfAway(gain * 256.0);
        // Shade enters the colour gain only, so ducked clouds get darker but cover as much as
        // before.
        b.light.c = b.light.a * shade / 256;
        // Splits the scroll into whole columns, the starting position, and a fraction of 256, the
        // weight of the next column.
        const double xsD = std::floor(S.scroll);
        b.light.f = roundHalfAway((S.scroll - xsD) * 256.0);
        b.light.g = 256 - b.light.f;
        b.xs = static_cast<long long>(xsD);
        // A glow below 3 of 256 would hardly show, so its map is not read at all and its strength
        // is entered as 0.
        b.glowA = gA >= 3 && !band.glowA.empty();
        b.glowB = gB >= 3 && !band.glowB.empty();
        b.sun = !band.sun.empty();
        for (int i = 0; i < 3; ++i)
        {
            // The model's colours run red, green, blue and the pixels blue, green, red, hence the
            // reversed index.
            b.light.tintA[i] = tintA[2 - i];
            b.light.tintB[i] = tintB[2 - i];
            b.light.dawn[i] = dawnByte[2 - i];
        }
        b.light.gA = b.glowA ? gA : 0;
        b.light.gB = b.glowB ? gB : 0;
        int n = static_cast<int>(b.xs % band.width);
        if (n < 0)
            n += band.width;
        // What decides this layer's pixels has to be in the list: a new influence that is not
        // entered here would leave old clouds standing while it changes.
        inputs.insert(inputs.end(), {static_cast<double>(L), static_cast<double>(n), static_cast<double>(b.light.f),
                                     static_cast<double>(b.light.a), static_cast<double>(b.light.c),
                                     static_cast<double>(S.blendedVersion), static_cast<double>(b.light.gA),
                                     static_cast<double>(b.light.gB)});
    }
    for (int c = 0; c < 3; ++c)
        inputs.insert(inputs.end(), {static_cast<double>(tintA[c]), static_cast<double>(tintB[c]), static_cast<double>(dawnByte[c]),
                                     static_cast<double>(flashTint[c])});
    const float clearBand = sky.eased.clearBand;
    const float F = sky.flash;
    // Values too small to be drawn are entered as 0, so that their last flicker does not cause a
    // new picture. The limits must match those of the hole and the flash further down.
    inputs.insert(inputs.end(), {clearBand > 0.002f ? clearBand : 0.0, F > 0.004f ? F : 0.0, F > 0.004f ? sky.flashX : 0.0,
                                 F > 0.004f ? sky.flashY : 0.0});

    const CraftPose pose = craftPose(sky.crafts);
    std::vector<double> craftNow;
    // The same test and the same key as in composeFrame, which stores what it drew in craftDrawn.
    // If the two differed, the comparison would fail at each tick and the sky would be repainted
    // without need.
    if (pose.active && pose.alpha > 0.0f && pose.kind >= 0 && pose.kind < craftKindCount && pose.variant >= 0)
        craftNow = craftInputs(pose, craftKey(pose.kind, pose.variant, pose.leftToRight ? 1 : 0, pose.far ? 1 : 0));
    const Rgb& dawn = sky.eased.dawn;
    const float dawnMoved = std::abs(dawn[0] - backgroundDawn[0]) + std::abs(dawn[1] - backgroundDawn[1]) + std::abs(dawn[2] - backgroundDawn[2]);
    if (craftNow != craftDrawn || dawnMoved > 0.004f)
        frameStale = true;
    // The cloud image from an earlier call is still right and stays. The frame may already have
    // been marked stale above because of the craft or the dawn.
    if (inputs == cloudInputs)
        return;
    cloudInputs = std::move(inputs);
    frameStale = true;

    juce::Image::BitmapData bd(foreground, juce::Image::BitmapData::readWrite);
    // The layers are laid over what is there, so the image has to start out fully clear.
    for (int y = 0; y < N; ++y)
        std::memset(bd.getLinePointer(y), 0, static_cast<size_t>(W) * 4);

    // Foreground bytes in memory: blue, green, red, alpha (premultiplied).
    // The sun lights only the columns near it: the rest skip its light.
    std::vector<std::uint16_t> sunRow(static_cast<size_t>(W));
    int sunFrom = W, sunTo = 0;
    for (int x = 0; x < W; ++x)
    {
        // Weights below 3 become 0, which leaves a stretch reaching about 0.47 cloud heights to
        // either side of the sun. If no column qualifies, sunFrom stays at W and sunTo at 0, and
        // no run counts as sunny.
        const int w = sunWeight[static_cast<size_t>(x)];
        sunRow[static_cast<size_t>(x)] = static_cast<std::uint16_t>(w >= 3 ? w : 0);
        if (w >= 3)
        {
            sunFrom = std::min(sunFrom, x);
            sunTo = x + 1;
        }
    }
    for (const Band& b : bands)
    {
        if (b.band == nullptr)
            continue;
        const BakedLayer& band = *b.band;
        // The band column that falls on the left edge, brought into 0..width - 1 also for a
        // negative scroll.
        int n0 = static_cast<int>(b.xs % band.width);
        if (n0 < 0)
            n0 += band.width;
        // A band that starts above the picture writes its visible rows only.
        for (int y = std::max(0, band.top); y < std::min(N, band.bottom); ++y)
        {
            // Offset of the band's row, counted from its own top; it holds for the blended picture
            // and the light maps alike, since they have the same size.
            const size_t row = static_cast<size_t>(y - band.top) * static_cast<size_t>(band.width) * 4;
            const std::uint8_t* src = &b.state->blended[row];
            const std::uint8_t* glowA = b.glowA ? &band.glowA[row] : nullptr;
            const std::uint8_t* glowB = b.glowB ? &band.glowB[row] : nullptr;
            const std::uint8_t* sun = b.sun ? &band.sun[row] : nullptr;
            std::uint8_t* dst = bd.getLinePointer(y);
            // The band's columns run on from n0 and start again after its last.
            int k = 0, n = n0;
            while (k < W)
            {
                // Ends before the band's last column, because layRun also reads the column after
                // each one it lays.
                int run = std::min(W - k, band.width - 1 - n);
                const bool sunny = sun != nullptr && k >= sunFrom && k < sunTo;
                // Also cut where the sunlit columns begin and end, so that a run lies wholly
                // inside or outside them and the runs outside need not load the sun map.
                run = std::min(run, k < sunFrom ? sunFrom - k : (k < sunTo ? sunTo - k : run));
                if (run > 0)
                {
                    layRun(dst + k * 4, src + n * 4, glowA != nullptr ? glowA + n * 4 : nullptr,
                           glowB != nullptr ? glowB + n * 4 : nullptr, sunny ? sun + n * 4 : nullptr, &sunRow[static_cast<size_t>(k)],
                           run, b.light);
                    k += run;
                    n += run;
                }
                // The band's last column is laid on its own, with column 0 as its neighbour, which
                // closes the seam. In a band 900 wide that starts at column 898, a run of one
                // pixel comes first, then this pixel, then the band from its beginning.
                if (k < W && n == band.width - 1)
                {
                    layPixel(dst + k * 4, src + n * 4, src, glowA != nullptr ? glowA + n * 4 : nullptr,
                             glowB != nullptr ? glowB + n * 4 : nullptr, sun != nullptr ? sun + n * 4 : nullptr,
                             sunRow[static_cast<size_t>(k)], b.light);
                    ++k;
                    n = 0;
                }
            }
        }
    }

    // The clear hole around the planet.
    const float hole = clearBand;
    if (hole > 0.002f)
    {
        // The centre is the planet's place in rebuildBackground, 63 percent across and 57 percent
        // down; the two must be changed together or the hole would miss the planet.
        const double cx = 0.63 * W, cy = 0.57 * N, u = 0.15 * N;
        const double R = (1.4 * hole + 1.4) * u;
        const int x0 = std::max(0, static_cast<int>(std::floor(cx - R))), x1 = std::min(W - 1, static_cast<int>(std::ceil(cx + R)));
        const int y0 = std::max(0, static_cast<int>(std::floor(cy - R))), y1 = std::min(N - 1, static_cast<int>(std::ceil(cy + R)));
        // Inside inner the clouds thin out fully, and at twice that distance, which is R, they are
        // untouched. A hole of 1 gives inner = 1.4, so 0.21 and 0.42 of the cloud height.
        const double inner = 0.7 * hole + 0.7;
        for (int y = y0; y <= y1; ++y)
        {
            std::uint8_t* dst = bd.getLinePointer(y) + x0 * 4;
            for (int x = x0; x <= x1; ++x, dst += 4)
            {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                const double d = std::sqrt(dx * dx + dy * dy) / u;
                const double t = std::clamp((d - inner) / inner, 0.0, 1.0);
                // At the centre the factor is 1 - hole, so a hole of 0.5 gives 128 of 256; the
                // smooth curve brings it back to 256 at the rim.
                const int factor = roundHalfAway((1.0 - (1.0 - (3.0 - 2.0 * t) * t * t) * hole) * 256.0);
                // Alpha is scaled along with the colours, which keeps the pixels premultiplied.
                for (int i = 0; i < 4; ++i)
                    dst[i] = static_cast<std::uint8_t>((dst[i] * factor) >> 8);
            }
        }
    }

    // The flash lights what the clouds cover.
    if (F > 0.004f)
    {
        // flashY counts from the bottom and the image's rows from the top, so it is turned over.
        const double cx = W * static_cast<double>(sky.flashX), cy = N * (1.0 - static_cast<double>(sky.flashY));
        // At 2.5 sigma the bell curve is down to about 0.002, so cutting the square off there
        // leaves no visible edge.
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
                // The light grows with the cloud's alpha, so thin cloud lights up less and the
                // open sky not at all; the alpha itself is left as it is.
                const double U = 1.6 * F * e * dst[3] / 255.0;
                for (int i = 0; i < 3; ++i)
                    dst[i] = static_cast<std::uint8_t>(std::min(255, dst[i] + static_cast<int>(flashTint[2 - i] * U)));
            }
        }
    }

    // Rows left clear cost the frame nothing.
    cloudRowUsed.assign(static_cast<size_t>(N), 0);
    for (int y = 0; y < N; ++y)
    {
        const auto* px = reinterpret_cast<const std::uint32_t*>(bd.getLinePointer(y));
        // All pixels of the row are combined with or, so any stays 0 only for a row without colour
        // and alpha. composeFrame does not stretch such rows.
        std::uint32_t any = 0;
        for (int x = 0; x < W; ++x)
            any |= px[x];
        cloudRowUsed[static_cast<size_t>(y)] = any != 0 ? 1 : 0;
    }
}

// Holds what changes seldom: ground, dawn light and planet. Clouds and craft are not in it, so
// composeFrame can take them off again by copying from here.
void SkyPictures::rebuildBackground(int pw, int ph)
{
    // Laid out as the frame is, so that a frame row starts as a copy of a background row.
    background = paddedRgbImage(pw, ph);
    juce::Graphics g(background);
    g.fillAll(juce::Colour(emptyColour));
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    // One factor for both directions, taken from the height, so the ground keeps its shape in a
    // window of any proportion.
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
                    // The divisors set the neutral dawn colour: a dawn blue of 0.23921569 leaves
                    // the picture's blue as it is, twice that doubles it, and the result is held
                    // to 255.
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
    // Remembered so that composeForeground and composeFrame can tell how far the dawn has moved
    // since this background was made.
    backgroundDawn = dawn;

    // Brings the anchor to the origin, scales, then moves it to its place; in another order the
    // scaling would shift the planet away from there.
    g.drawImageTransformed(baked->planet, juce::AffineTransform::translation(-baked->planetAnchorX, -baked->planetAnchorY)
                                              .scaled(e)
                                              .translated(0.63f * static_cast<float>(pw), 0.57f * static_cast<float>(ph)));
}

void SkyPictures::composeFrame(int pw, int ph)
{
    // Cleared before the work: what is composed now is up to date, and the next tick sets it again
    // if something moves.
    frameStale = false;
    // Everything is laid again after a new background, a new size or new
    // clouds' sizes; otherwise only the pixels whose clouds changed since the
    // last frame, and the craft's last and new places.
    bool whole = false;
    const Rgb dawnTarget = intervalTint(hasIntervalTint(look.interval) ? look.interval : 12);
    const Rgb& dawn = sky.eased.dawn;
    // While the dawn colour is gliding, moved asks whether the background is out of date and
    // fromTarget whether the glide is over. The costly rebuild then happens on every fourth frame,
    // and once more near the end, so that the final colour is not left out.
    const float moved = std::abs(dawn[0] - backgroundDawn[0]) + std::abs(dawn[1] - backgroundDawn[1]) + std::abs(dawn[2] - backgroundDawn[2]);
    const float fromTarget = std::abs(dawn[0] - dawnTarget[0]) + std::abs(dawn[1] - dawnTarget[1]) + std::abs(dawn[2] - dawnTarget[2]);
    if (!background.isValid() || background.getWidth() != pw || background.getHeight() != ph ||
        (moved > 0.004f && (frames % 4 == 0 || fromTarget <= 0.004f)))
    {
        rebuildBackground(pw, ph);
        whole = true;
    }
    if (!frame.isValid() || frame.getWidth() != pw || frame.getHeight() != ph)
    {
        frame = paddedRgbImage(pw, ph);
        whole = true;
    }
    const int sw = foreground.isValid() ? foreground.getWidth() : 0, sh = foreground.isValid() ? foreground.getHeight() : 0;
    // False until composeForeground has drawn at least once for the present image; the frame is
    // then made without clouds.
    const bool clouds = sw > 0 && sh > 0 && cloudRowUsed.size() == static_cast<size_t>(sh);
    // The stretching tables depend on the two widths alone, so they are worked out again only when
    // one of them changes.
    if (clouds && (stretchFrom[0] != sw || stretchTo[0] != pw))
    {
        std::vector<int> weight;
        tapsFor(sw, pw, columnAt, weight);
        columnNext.resize(columnAt.size());
        columnLanes.resize(columnAt.size() * 4);
        for (size_t x = 0; x < columnAt.size(); ++x)
        {
            // Held to the last cell. The weight there is 0 anyway, but the cell is still read.
            columnNext[x] = std::min(columnAt[x] + 1, sw - 1);
            for (size_t i = 0; i < 4; ++i)
                columnLanes[x * 4 + i] = static_cast<std::uint16_t>(weight[x]);
        }
        // The frame columns each cloud column reaches: [first, last].
        cloudColumnFirst.assign(static_cast<size_t>(sw), pw);
        // Together with the first column set to pw this is an empty range; the loop below widens
        // it for every cloud column that a frame column reads.
        cloudColumnLast.assign(static_cast<size_t>(sw), -1);
        for (int x = 0; x < pw; ++x)
            for (const int c : {columnAt[static_cast<size_t>(x)], columnNext[static_cast<size_t>(x)]})
            {
                cloudColumnFirst[static_cast<size_t>(c)] = std::min(cloudColumnFirst[static_cast<size_t>(c)], x);
                cloudColumnLast[static_cast<size_t>(c)] = std::max(cloudColumnLast[static_cast<size_t>(c)], x);
            }
        stretchFrom[0] = sw;
        stretchTo[0] = pw;
        whole = true;
    }
    if (clouds && (stretchFrom[1] != sh || stretchTo[1] != ph))
    {
        tapsFor(sh, ph, rowAt, rowWeight);
        stretchFrom[1] = sh;
        stretchTo[1] = ph;
        whole = true;
    }
    const size_t cloudBytes = static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4;
    // Without a copy of the last clouds in this size there is nothing to compare with, so the
    // whole frame is laid.
    if (!clouds || framedClouds.size() != cloudBytes)
        whole = true;

    const juce::Image::BitmapData under(background, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to(frame, juce::Image::BitmapData::readWrite);

    // The crossing craft, drawn by the framework over the background in the
    // area it covers (and, when only part is laid again, over the area it
    // covered last); the clouds are laid over it below.
    juce::Rectangle<int> craftNow;
    // Filled again below with what is really drawn, so it stays empty when no craft is in the sky.
    craftDrawn.clear();
    const CraftPicture* pic = nullptr;
    juce::AffineTransform place, toFrame;
    float craftAlpha = 0.0f;
    const CraftPose pose = craftPose(sky.crafts);
    if (pose.active && pose.alpha > 0.0f && pose.kind >= 0 && pose.kind < craftKindCount && pose.variant >= 0)
    {
        const int side = pose.leftToRight ? 1 : 0;
        const int wanted = craftKey(pose.kind, pose.variant, side, pose.far ? 1 : 0);
        auto found = baked->crafts.find(wanted);
        // Where the near picture does not exist, the far one of the same kind, variant and side
        // takes its place. craftDrawn still carries the key asked for, because composeForeground
        // compares with that one.
        if (found == baked->crafts.end())
            found = baked->crafts.find(craftKey(pose.kind, pose.variant, side, 1));
        craftDrawn = craftInputs(pose, wanted);
        if (found != baked->crafts.end())
        {
            pic = &found->second;
            const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
            // place works in the component's own units; this turns them into the frame's pixels,
            // which differ on a display with scaling.
            toFrame = juce::AffineTransform::scale(static_cast<float>(pw) / w, static_cast<float>(ph) / h);
            // The anchor goes to the origin first, so that the craft turns and scales about it. At
            // a width of 1000, a size of 0.1 makes a picture with a refWidth of 200 half as large.
            // pose.y counts from the bottom.
            place = juce::AffineTransform::translation(-pic->anchorX, -pic->anchorY)
                        .rotated(pic->tilt - pose.pitch)
                        .scaled(w * pose.size / pic->refWidth)
                        .translated(w * pose.x, (1.0f - pose.y) * h);
            craftAlpha = std::clamp(pose.alpha, 0.0f, 1.0f);
            // Two pixels round it for the framework's smoothing.
            craftNow = pic->picture.getBounds().toFloat().transformedBy(place.followedBy(toFrame)).getSmallestIntegerContainer().expanded(2)
                           .getIntersection({0, 0, pw, ph});
        }
    }
    // When only parts are laid, the former place has to be covered too, or the old craft would
    // remain there as a ghost.
    const juce::Rectangle<int> craftArea = whole ? craftNow : craftNow.getUnion(craftLaid);
    craftLaid = craftNow;
    if (!craftArea.isEmpty())
    {
        // Puts the bare background back first, which takes away the old craft and its clouds; the
        // new craft is then drawn and the clouds are laid over both.
        for (int y = craftArea.getY(); y < craftArea.getBottom(); ++y)
            std::memcpy(to.getLinePointer(y) + craftArea.getX() * 4, under.getLinePointer(y) + craftArea.getX() * 4,
                        static_cast<size_t>(craftArea.getWidth()) * 4);
        if (pic != nullptr)
        {
            juce::Graphics onFrame(frame);
            // Holds the drawing to the area that was just restored, so that no smoothed edge lands
            // on pixels which keep their old clouds.
            onFrame.reduceClipRegion(craftArea);
            onFrame.addTransform(toFrame);
            onFrame.setOpacity(craftAlpha);
            onFrame.drawImageTransformed(pic->picture, place);
        }
    }

    if (!clouds)
    {
        // No clouds yet: the background, and the craft where it flies.
        for (int y = 0; y < ph; ++y)
        {
            std::uint8_t* out = to.getLinePointer(y);
            const std::uint8_t* base = under.getLinePointer(y);
            // Rows beside the craft are copied whole. Rows through it are copied to the left and
            // right of its area, which already holds the background and the craft.
            if (y < craftArea.getY() || y >= craftArea.getBottom())
                std::memcpy(out, base, static_cast<size_t>(pw) * 4);
            else
            {
                std::memcpy(out, base, static_cast<size_t>(craftArea.getX()) * 4);
                std::memcpy(out + craftArea.getRight() * 4, base + craftArea.getRight() * 4, static_cast<size_t>(pw - craftArea.getRight()) * 4);
            }
        }
        // An empty copy makes the next frame that has clouds lay everything.
        framedClouds.clear();
        return;
    }

    // Which cloud pixels changed since the frame last took them, in blocks
    // of four.
    const juce::Image::BitmapData src(foreground, juce::Image::BitmapData::readOnly);
    // 711 columns make 177 full blocks and a last one of 3 pixels, which is compared on its own
    // below.
    const int blocks = (sw + 3) / 4;
    std::vector<std::uint8_t>& changed = cloudChanged;
    // Starts as changed for all rows, which is what a whole frame needs; the comparison overwrites
    // it otherwise.
    std::vector<std::uint8_t> rowChanged(static_cast<size_t>(sh), 1);
    if (!whole)
    {
        changed.assign(static_cast<size_t>(blocks) * static_cast<size_t>(sh), 0);
        for (int r = 0; r < sh; ++r)
        {
            const auto* now = reinterpret_cast<const std::uint32_t*>(src.getLinePointer(r));
            const auto* was = reinterpret_cast<const std::uint32_t*>(&framedClouds[static_cast<size_t>(r) * static_cast<size_t>(sw) * 4]);
            std::uint8_t* c = &changed[static_cast<size_t>(r) * static_cast<size_t>(blocks)];
            std::uint8_t any = 0;
            // The last block starts at 0 and collects the leftover pixels. If the width divides by
            // four there are none, and the loop over full blocks sets it.
            c[blocks - 1] = 0;
            for (int i = (sw / 4) * 4; i < sw; ++i)
                c[blocks - 1] |= now[i] != was[i] ? 1 : 0;
            for (int b = 0; b < sw / 4; ++b)
            {
#if QUORVEL_SKY_SSE2
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(now + b * 4));
                const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(was + b * 4));
                c[b] = _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) != 0xffff ? 1 : 0;
#else
                c[b] = ((now[b * 4] ^ was[b * 4]) | (now[b * 4 + 1] ^ was[b * 4 + 1]) | (now[b * 4 + 2] ^ was[b * 4 + 2]) |
                        (now[b * 4 + 3] ^ was[b * 4 + 3])) != 0 ? 1 : 0;
#endif
            }
            for (int b = 0; b < blocks; ++b)
                any |= c[b];
            rowChanged[static_cast<size_t>(r)] = any;
        }
    }
    // Taken after the comparison, because this copy is what the next frame is compared with.
    framedClouds.resize(cloudBytes);
    for (int r = 0; r < sh; ++r)
        std::memcpy(&framedClouds[static_cast<size_t>(r) * static_cast<size_t>(sw) * 4], src.getLinePointer(r), static_cast<size_t>(sw) * 4);

    // The two cloud rows a frame row mixes, stretched across the columns it
    // lays; the frame rows that mix the same two take them as they are, and
    // the next pair keeps what it shares with this one (each stretched
    // column marked with its cloud row). A clear row stands for every clear
    // cloud row.
    const size_t rowPixels = static_cast<size_t>(pw);
    // Room for three stretched rows: two slots for the pair in use and a third that stays zero and
    // stands for clear rows.
    stretchedRows.resize(rowPixels * 3);
    std::fill(stretchedRows.begin() + static_cast<std::ptrdiff_t>(rowPixels * 2), stretchedRows.end(), 0u);
    // The marks describe rows of the last clouds, so they are void for these.
    for (auto& spansHeld : stretchedSpans)
        spansHeld.clear();
    const std::uint32_t* clear = &stretchedRows[rowPixels * 2];
    int held[2]{-1, -1};
    auto stretch = [&](int r, int keep, const std::vector<juce::Range<int>>& where) -> const std::uint32_t* {
        // Callers compare the returned pointer with clear to recognise rows without clouds, so
        // nothing else may stand in for it.
        if (cloudRowUsed[static_cast<size_t>(r)] == 0)
            return clear;
        // Looks for the row in the two slots, and otherwise takes the slot that does not hold
        // keep. After rows 5 and 6, the pair 6 and 7 finds 6 in its slot and puts 7 in place of 5.
        int slot = held[0] == r ? 0 : (held[1] == r ? 1 : -1);
        if (slot < 0)
        {
            slot = held[0] == keep ? 1 : 0;
            held[slot] = r;
            stretchedSpans[static_cast<size_t>(slot)].clear();
        }
        std::uint32_t* out = &stretchedRows[rowPixels * static_cast<size_t>(slot)];
        auto& have = stretchedSpans[static_cast<size_t>(slot)];
        const auto* in = reinterpret_cast<const std::uint32_t*>(src.getLinePointer(r));
        auto lay = [&](int first, int end) {
            stretchRow(out + first, in, columnAt.data() + first, columnNext.data() + first, columnLanes.data() + first * 4,
                       end - first);
        };
        for (const auto& span : where)
        {
            if (span.isEmpty())
                continue;
            // Only the columns this row has not been stretched into yet.
            int x = span.getStart();
            // With [0, 10) and [30, 40) already there, a request for [5, 35) stretches [10, 30)
            // only. The walk depends on the held spans being sorted and not overlapping.
            for (const auto& h : have)
            {
                if (h.getEnd() <= x)
                    continue;
                if (h.getStart() >= span.getEnd())
                    break;
                if (h.getStart() > x)
                    lay(x, h.getStart());
                x = std::max(x, h.getEnd());
                if (x >= span.getEnd())
                    break;
            }
            if (x < span.getEnd())
                lay(x, span.getEnd());
            // Kept in order and joined where they touch.
            auto at = std::lower_bound(have.begin(), have.end(), span,
                                       [](const juce::Range<int>& a, const juce::Range<int>& b) { return a.getStart() < b.getStart(); });
            // Inserted by its start, then joined with its neighbours from one place further left,
            // because the span before may reach into the new one.
            at = have.insert(at, span);
            if (at != have.begin())
                --at;
            while (at + 1 != have.end())
            {
                if (at->getEnd() >= (at + 1)->getStart())
                {
                    *at = at->getUnionWith(*(at + 1));
                    have.erase(at + 1);
                }
                else
                    ++at;
            }
        }
        return out;
    };

    // The frame columns whose clouds changed, for one pair of cloud rows,
    // and those laid in a frame row (the craft's area besides).
    std::vector<juce::Range<int>> spans, laid;
    // The pair of cloud rows that spans was made for. Several frame rows in a row often mix the
    // same pair, and then use the list as it is.
    int spansFor[2]{-1, -1};
    int stretchedFor[3]{-1, -1, -1};  // the pair and whether the craft's columns were in it
    const std::uint32_t* a = clear;
    const std::uint32_t* b = clear;
    for (int y = 0; y < ph; ++y)
    {
        const int at = rowAt[static_cast<size_t>(y)], w = rowWeight[static_cast<size_t>(y)];
        // With weight 0 the second row is the first again. tap gives the last cloud row weight 0,
        // so at + 1 is never a row past the end.
        const int below = w != 0 ? at + 1 : at;
        const bool inCraft = y >= craftArea.getY() && y < craftArea.getBottom();
        // A row with no changed cloud and no craft keeps what the last frame put there.
        if (!whole && !inCraft && rowChanged[static_cast<size_t>(at)] == 0 && rowChanged[static_cast<size_t>(below)] == 0)
            continue;
        if (spansFor[0] != at || spansFor[1] != below)
        {
            spansFor[0] = at;
            spansFor[1] = below;
            spans.clear();
            if (whole)
                spans.push_back({0, pw});
            else
            {
                const std::uint8_t* c0 = &changed[static_cast<size_t>(at) * static_cast<size_t>(blocks)];
                const std::uint8_t* c1 = &changed[static_cast<size_t>(below) * static_cast<size_t>(blocks)];
                // Collects neighbouring changed blocks of either cloud row into one stretch, then
                // turns it into frame columns.
                for (int k = 0; k < blocks;)
                {
                    if ((c0[k] | c1[k]) == 0)
                    {
                        ++k;
                        continue;
                    }
                    const int from = k;
                    while (k < blocks && (c0[k] | c1[k]) != 0)
                        ++k;
                    // From the first frame column that reads the stretch's first cloud column to
                    // the last one that reads its last, so that pixels mixing a changed cell with
                    // an unchanged neighbour are laid too.
                    const int x0 = cloudColumnFirst[static_cast<size_t>(from * 4)];
                    // Whole groups of four frame pixels: a span's last few
                    // would otherwise be laid one at a time.
                    const int x1 = std::min(pw, x0 + (cloudColumnLast[static_cast<size_t>(std::min(k * 4, sw) - 1)] + 1 - x0 + 3) / 4 * 4);
                    if (x0 >= x1)
                        continue;
                    // Spans a little apart are laid as one: laying a pixel
                    // that did not change costs less than a span of its own.
                    if (!spans.empty() && x0 - spans.back().getEnd() < 32)
                        spans.back() = spans.back().withEnd(std::max(spans.back().getEnd(), x1));
                    else
                        spans.push_back({x0, x1});
                }
            }
        }
        // The craft's area is laid over the craft drawn in the frame, the
        // rest over the background.
        const juce::Range<int> craftSpan = inCraft ? juce::Range<int>(craftArea.getX(), craftArea.getRight()) : juce::Range<int>();
        // Besides the row pair, it counts whether the craft's area is crossed, since that changes
        // which columns are laid and stretched.
        if (stretchedFor[0] != at || stretchedFor[1] != below || stretchedFor[2] != (inCraft ? 1 : 0))
        {
            stretchedFor[0] = at;
            stretchedFor[1] = below;
            stretchedFor[2] = inCraft ? 1 : 0;
            laid.clear();
            for (const auto& span : spans)
            {
                // The craft's columns are cut out of the changed spans, because their ground is
                // the frame itself and not the background; no pixel may be laid twice.
                const auto left = span.getIntersectionWith({0, craftSpan.isEmpty() ? pw : craftSpan.getStart()});
                const auto right = craftSpan.isEmpty() ? juce::Range<int>() : span.getIntersectionWith({craftSpan.getEnd(), pw});
                for (const auto& part : {left, right})
                    if (!part.isEmpty())
                        laid.push_back(part);
            }
            // The craft's columns are stretched even where no cloud changed: its area was just
            // restored without clouds and needs them again.
            std::vector<juce::Range<int>> needed = laid;
            if (!craftSpan.isEmpty())
                needed.push_back(craftSpan);
            a = stretch(at, -1, needed);
            // at is passed as the row to keep, so that stretching the second row cannot overwrite
            // the first one, which a still points to.
            b = w == 0 ? a : stretch(at + 1, at, needed);
        }

        // Two clear rows need no mixing: the background is copied, and the craft's area is already
        // finished.
        const bool clearPair = a == clear && b == clear;
        std::uint8_t* out = to.getLinePointer(y);
        const std::uint8_t* base = under.getLinePointer(y);
        auto lay = [&](juce::Range<int> span, bool inPlace) {
            std::uint8_t* o = out + span.getStart() * 4;
            // In place the clouds go over the craft that was just drawn into the frame. This works
            // once for each composed frame, since a second pass would lay the clouds over
            // themselves.
            const std::uint8_t* u = inPlace ? o : base + span.getStart() * 4;
            if (clearPair)
            {
                if (!inPlace)
                    std::memcpy(o, u, static_cast<size_t>(span.getLength()) * 4);
                return;
            }
            layCloudsOver(o, u, a + span.getStart(), b + span.getStart(), w, span.getLength());
        };
        if (!craftSpan.isEmpty())
            lay(craftSpan, true);
        for (const auto& span : laid)
            lay(span, false);
    }
}

void SkyPictures::paint(juce::Graphics& g)
{
    // Runs when paint returns, on the early path too, so that every paint is counted in the
    // frame's cost.
    const juce::ScopeGuard timed{[this, start = nowMs()] { paintDone(start); }};
    if (!ready())
    {
        g.fillAll(juce::Colour(emptyColour));
        return;
    }
    // The frame is made in physical pixels: a component 900 wide at a scale of 1.5 gets 1350
    // columns.
    const float s = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int pw = std::max(1, juce::roundToInt(static_cast<float>(getWidth()) * s));
    const int ph = std::max(1, juce::roundToInt(static_cast<float>(getHeight()) * s));

    // The frame is composed once after a tick moved the sky (or the size
    // changed); every other paint only copies what its clip asks for.
    if (frameStale || !frame.isValid() || frame.getWidth() != pw || frame.getHeight() != ph)
        composeFrame(pw, ph);
    // Undoes the physical scale, so that a frame pixel falls on one screen pixel and the drawing
    // comes down to a copy.
    g.drawImageTransformed(frame, juce::AffineTransform::scale(static_cast<float>(getWidth()) / static_cast<float>(pw),
                                                               static_cast<float>(getHeight()) / static_cast<float>(ph)));
}

} // namespace quorvel::sky

// The picture sky's frame as the sky makes it (composed once per tick, four
// pixels at a time, then copied by every paint) against a plain composition
// of the same sky state, one pixel at a time: the toned and billowed layer
// frames, the clouds, and the window's pixels at 100 %, 150 % and 200 % and
// in paints whose clip covers part of the sky. And a look holding no numbers.
#include "sky/juce/SkyPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace quorvel::sky
{
// What a test reads of the composition's inputs and parts.
struct PictureSkyProbe
{
    // Returns the sky's own buffer, not a copy, so the reference is good only while that sky lives
    // and shows whatever the sky composed last.
    static const SkyPictures::Pixels& blended(const SkyPictures& s, int L) { return s.layers[static_cast<size_t>(L)].blended; }
    static double scroll(const SkyPictures& s, int L) { return s.layers[static_cast<size_t>(L)].scroll; }
    // The test rebuilds a layer's frames from these three recorded values, not from the look, so
    // the plain composition starts from the same tone, amount and phase as the frames it is
    // compared with.
    static float toneUsed(const SkyPictures& s, int L) { return s.layers[static_cast<size_t>(L)].toneUsed; }
    static float amountUsed(const SkyPictures& s, int L) { return s.layers[static_cast<size_t>(L)].amountUsed; }
    static float phaseUsed(const SkyPictures& s, int L) { return s.layers[static_cast<size_t>(L)].phaseUsed; }
    static const juce::Image& foreground(const SkyPictures& s) { return s.foreground; }
    // The next tick counts as one with no frame shown since the last, which
    // moves the sky by one model step (0.1 s) however long the ticks took:
    // the same steps, however slow the build.
    static void noFrameSinceLastTick(SkyPictures& s) { s.frameOut = false; }
};
} // namespace quorvel::sky

namespace
{
using quorvel::sky::Look;
using quorvel::sky::PictureSkyProbe;
using quorvel::sky::SkyPictures;
using Pixels = SkyPictures::Pixels;

// The sky's size in logical units. At 150 % the height is 1147.5 and is rounded to 1148 pixels, so
// the scales across and down are then not quite equal.
constexpr int viewW = 1360, viewH = 765;

// Halves go away from zero (2.5 gives 3, -2.5 gives -3). The byte-exact comparison depends on
// this: rounding halves to even would shift some weights by one.
int roundHalfAway(double x) { return static_cast<int>(std::lround(x)); }

std::uint8_t tintByte(float c)
{
    // Gamma-encodes a linear colour part with exponent 1/2.2: 0.5 becomes 0.7297, which is byte
    // 186. The max comes first because pow of a negative number with a fractional exponent is not
    // a number.
    return static_cast<std::uint8_t>(std::clamp(roundHalfAway(std::pow(std::max(c, 0.0f), 1.0f / 2.2f) * 255.0), 0, 255));
}

// Share of num in den, held to 0..1, and defined even where the division is not.
float ratio01(float num, float den)
{
    // Written as a negated "greater than" so that a den that is not a number lands here too. A
    // zero-width span then acts as a step: 1 for a positive num, 0 for anything else, a num that
    // is not a number included.
    if (!(std::abs(den) > 1e-9f) || !std::isfinite(num / den))
        return num > 0.0f ? 1.0f : 0.0f;
    return std::clamp(num / den, 0.0f, 1.0f);
}

//==============================================================================
// The plain composition, one pixel at a time.

// A layer's three frames for a tone and an amount.
std::array<Pixels, 3> plainToned(const SkyPictures::Baked& baked, int layer, float T, float A)
{
    const auto& L = baked.layers[static_cast<size_t>(layer)];
    // Picks the two baked tones around T and how far T lies between them. A T equal to the middle
    // tone takes the lower pair with ft at 1, which is the same frame the upper pair would give at
    // 0.
    int t0 = 0, t1 = 1;
    float ft;
    if (T > baked.tones[1])
    {
        t0 = 1;
        t1 = 2;
        ft = ratio01(T - baked.tones[1], baked.tones[2] - baked.tones[1]);
    }
    else
        ft = ratio01(T - baked.tones[0], baked.tones[1] - baked.tones[0]);
    // With both indices and the weight at zero, layers other than 1 take the first amount variant
    // alone; only layer 1 blends between amounts.
    int a0 = 0, a1 = 0;
    float fa = 0.0f;
    if (layer == 1)
    {
        float g;
        if (A > baked.amounts[1])
        {
            a0 = 1;
            a1 = 2;
            g = ratio01(A - baked.amounts[1], baked.amounts[2] - baked.amounts[1]);
        }
        else
        {
            a1 = 1;
            g = ratio01(A - baked.amounts[0], baked.amounts[1] - baked.amounts[0]);
        }
        // Holds the nearer variant for the first and last quarter of the span and eases between
        // them: g = 0.25 gives 0, g = 0.375 gives h = 0.25 and fa = 0.156, g = 0.5 gives 0.5, and
        // from 0.75 on it is 1.
        const float h = std::clamp(2.0f * (g - 0.25f), 0.0f, 1.0f);
        fa = (3.0f - 2.0f * h) * h * h;
    }
    // A layer baked with fewer than three variants uses its last one instead of indexing past its
    // frames.
    a0 = std::min(a0, L.variants - 1);
    a1 = std::min(a1, L.variants - 1);
    // Bilinear weights in 256ths over amount and tone. Each is rounded on its own, so they need
    // not add up to 256: 64.5, 64.5, 63.5 and 63.5 round to 65, 65, 64 and 64, which is 258. A
    // byte of 255 would then come out as 256, hence the min with 255 below.
    const int w[4] = {roundHalfAway((1.0 - fa) * 256.0 * (1.0 - ft)), roundHalfAway((1.0 - fa) * 256.0 * ft),
                      roundHalfAway(fa * 256.0 * (1.0 - ft)), roundHalfAway(fa * 256.0 * ft)};
    std::array<Pixels, 3> out;
    for (int f = 0; f < 3; ++f)
    {
        // Baked frames are laid out by variant, then tone, then billow frame: variant 1, tone 2,
        // frame 0 is at (1 * 3 + 2) * 3 = 15. All four sources must have the same size, as the
        // first one's size bounds the reads from the others.
        const Pixels* s[4] = {&L.bakedFrames[static_cast<size_t>((a0 * 3 + t0) * 3 + f)], &L.bakedFrames[static_cast<size_t>((a0 * 3 + t1) * 3 + f)],
                              &L.bakedFrames[static_cast<size_t>((a1 * 3 + t0) * 3 + f)], &L.bakedFrames[static_cast<size_t>((a1 * 3 + t1) * 3 + f)]};
        out[static_cast<size_t>(f)].resize(s[0]->size());
        for (size_t i = 0; i < s[0]->size(); ++i)
            out[static_cast<size_t>(f)][i] =
                static_cast<std::uint8_t>(std::min(255, ((*s[0])[i] * w[0] + (*s[1])[i] * w[1] + (*s[2])[i] * w[2] + (*s[3])[i] * w[3]) >> 8));
    }
    return out;
}

// Blends the two billow frames around the phase, in a cycle of three. The phase must not be
// negative, or the remainder would give a negative index.
Pixels plainBlended(const std::array<Pixels, 3>& toned, double billow)
{
    // The last frame leads back to the first: phase 2.25 gives i = 2 and j = 0.
    const int i = static_cast<int>(std::floor(billow)) % 3, j = (i + 1) % 3;
    const double p = std::clamp(billow - std::floor(billow), 0.0, 1.0);
    // Eased share of the next frame: for p = 0.25 it is 2.5 * 0.0625 * 256 = 40, leaving 216 for
    // the current one. The two always add up to 256, so no upper clamp is needed here.
    const int w = roundHalfAway((3.0 - 2.0 * p) * p * p * 256.0);
    Pixels out(toned[static_cast<size_t>(i)].size());
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = static_cast<std::uint8_t>((toned[static_cast<size_t>(j)][k] * w + toned[static_cast<size_t>(i)][k] * (256 - w)) >> 8);
    return out;
}

// The clouds (W x N, premultiplied blue, green, red, alpha) from the sky's
// shown layer frames and its state.
std::vector<std::uint8_t> plainClouds(const SkyPictures& sky, int W)
{
    const auto& baked = *sky.getBaked();
    const auto& s = sky.sky;
    // The clouds have their own number of rows, independent of the window; plainFrame stretches
    // them to the window's pixels.
    const int N = baked.clouds;
    std::vector<std::uint8_t> fg(static_cast<size_t>(W) * static_cast<size_t>(N) * 4, 0);
    std::uint8_t tintA[3], tintB[3], flashTint[3];
    int dawn[3];
    for (int c = 0; c < 3; ++c)
    {
        tintA[c] = tintByte(s.eased.tintA[static_cast<size_t>(c)]);
        tintB[c] = tintByte(s.eased.tintB[static_cast<size_t>(c)]);
        flashTint[c] = tintByte(s.flashTint[static_cast<size_t>(c)]);
        // A dawn of 1 becomes 128 here while the sum below shifts by 8, so the sun picture enters
        // at half strength: 200 at full weight adds 100.
        dawn[c] = roundHalfAway(s.eased.dawn[static_cast<size_t>(c)] * 128.0);
    }
    const int gA = roundHalfAway(s.levelLoop * 256.0);
    // The second voice keeps 30 % of its glow at level zero, and all of it fades with voiceBShown.
    const int gB = roundHalfAway((s.levelVoiceB * 0.7 + 0.3) * s.eased.voiceBShown * 256.0);
    // Density 0 gives 0.35 and density 1 gives 1.0; the clamp only matters outside that range.
    const float G = std::clamp(s.eased.density * 0.65f + 0.35f, 0.2f, 1.15f);
    const int shade = roundHalfAway((s.duckShade * 0.4 + 0.6) * 256.0);
    // Layers are laid over one another in index order, so layer 0 ends up furthest back. Another
    // order would change the result.
    for (int L = 0; L < 3; ++L)
    {
        const auto& band = baked.layers[static_cast<size_t>(L)];
        const Pixels& shown = PictureSkyProbe::blended(sky, L);
        // The back layer also follows the mix; at a mix of 0.35 the factor is 0.96 / 0.96 = 1 and
        // it matches the others.
        const float gain = L == 0 ? (s.eased.mix * 0.6f + 0.75f) * G / 0.96f : G;
        // Opacity uses a and colour uses c, so ducking darkens the clouds without making them
        // thinner: with a = 256 and shade = 154, c is 154 while the coverage stays whole.
        const int a = roundHalfAway(gain * 256.0), c = a * shade / 256;
        const double scroll = PictureSkyProbe::scroll(sky, L);
        // Splits the scroll into whole pixels and 256ths. Floor, not truncation, keeps the share
        // positive for a scroll below zero: -0.25 gives xs = -1 and f = 192. When f rounds up to
        // 256 the right neighbour simply takes all the weight.
        const long long xs = static_cast<long long>(std::floor(scroll));
        const int f = roundHalfAway((scroll - std::floor(scroll)) * 256.0);
        for (int y = std::max(0, band.top); y < std::min(N, band.bottom); ++y)
            for (int k = 0; k < W; ++k)
            {
                // The second addition and remainder bring negative positions back into the strip:
                // in a width of 100, -3 becomes 97. Both neighbours wrap, so the strip repeats
                // without a seam.
                const int n = static_cast<int>(((xs + k) % band.width + band.width) % band.width);
                const int n2 = (n + 1) % band.width;
                const size_t at = (static_cast<size_t>(y - band.top) * static_cast<size_t>(band.width) + static_cast<size_t>(n)) * 4;
                const size_t at2 = (static_cast<size_t>(y - band.top) * static_cast<size_t>(band.width) + static_cast<size_t>(n2)) * 4;
                const std::uint8_t* p = &shown[at];
                const std::uint8_t* q = &shown[at2];
                std::uint8_t* dst = &fg[(static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(k)) * 4];
                const int sum = (256 - f) * p[3] + f * q[3];
                // Skips a pixel only if the colours are zero as well as the alpha, since a
                // premultiplied pixel may carry colour with no coverage. Skipped pixels get
                // neither glow nor sun.
                if (sum < 256 && (p[0] | p[1] | p[2] | q[0] | q[1] | q[2]) == 0)
                    continue;
                int ch[3];
                // Shifts after the blend and again after the gain. Joining the two shifts into one
                // would keep more bits and break the byte-for-byte match.
                for (int i = 0; i < 3; ++i)
                    ch[i] = (((p[i] * (256 - f) + q[i] * f) >> 8) * c) >> 8;
                const int S = std::min(255, ((sum >> 8) * a) >> 8);
                // Glow is added to the colour alone, leaving S as it was, and is read at the whole
                // pixel without blending in the neighbour. Tints are stored red first and pixels
                // blue first, hence 2 - i. The shift by 16 undoes two scales: 255 * 256 * 255
                // gives 254.
                if (gA >= 3 && !band.glowA.empty())
                    for (int i = 0; i < 3; ++i)
                        ch[i] += (band.glowA[at] * gA * tintA[2 - i]) >> 16;
                if (gB >= 3 && !band.glowB.empty())
                    for (int i = 0; i < 3; ++i)
                        ch[i] += (band.glowB[at] * gB * tintB[2 - i]) >> 16;
                // Distance from a point 30 % across, measured in cloud heights. As 0.0484 is 0.22
                // squared, the weight is 256 at that point, 94 at a distance of 0.22, and below
                // the threshold of 3 from about 0.47.
                const double d = (k + 0.5) / N - 0.3 * W / N;
                const int w = roundHalfAway(256.0 * std::exp(-(d * d) / 0.0484));
                if (!band.sun.empty() && w >= 3)
                    for (int i = 0; i < 3; ++i)
                        ch[i] += (((w * band.sun[at + static_cast<size_t>(i)]) >> 8) * dawn[2 - i]) >> 8;
                // Premultiplied "over": the new colour goes on whole and what lies beneath keeps
                // 255 - S parts. Glow and sun can push the sum past 255, so it is clamped.
                for (int i = 0; i < 3; ++i)
                    dst[i] = static_cast<std::uint8_t>(std::min(255, ch[i] + dst[i] * (255 - S) / 255));
                // Coverage builds up the same way: 128 over 128 gives 128 + 63 = 191.
                dst[3] = static_cast<std::uint8_t>(std::min(255, S + dst[3] * (255 - S) / 255));
            }
    }
    // Opens a hole in the clouds around the point where plainFrame puts the planet, 63 % across
    // and 57 % down. This comes after all three layers are joined, so it thins them together.
    const float b = s.eased.clearBand;
    if (b > 0.002f)
    {
        // Inside the inner radius the clouds are thinned fully, and the fade ends at twice that
        // radius, which is R. With b = 1 these are 1.4u and 2.8u, or 0.21 and 0.42 of the cloud
        // height.
        const double cx = 0.63 * W, cy = 0.57 * N, u = 0.15 * N, R = (1.4 * b + 1.4) * u, inner = 0.7 * b + 0.7;
        for (int y = std::max(0, static_cast<int>(std::floor(cy - R))); y <= std::min(N - 1, static_cast<int>(std::ceil(cy + R))); ++y)
            for (int x = std::max(0, static_cast<int>(std::floor(cx - R))); x <= std::min(W - 1, static_cast<int>(std::ceil(cx + R))); ++x)
            {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                const double d = std::sqrt(dx * dx + dy * dy) / u;
                const double t = std::clamp((d - inner) / inner, 0.0, 1.0);
                // The factor is (1 - b) * 256 in the middle and 256 from R outwards, so corners of
                // the box beyond the circle keep their values.
                const int factor = roundHalfAway((1.0 - (1.0 - (3.0 - 2.0 * t) * t * t) * b) * 256.0);
                // Alpha is scaled along with the colours, which keeps the pixels premultiplied.
                for (int i = 0; i < 4; ++i)
                {
                    auto& v = fg[(static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)) * 4 + static_cast<size_t>(i)];
                    v = static_cast<std::uint8_t>((v * factor) >> 8);
                }
            }
    }
    // The flash comes after the hole, so it lights the clouds by the coverage they have left.
    const float F = s.flash;
    if (F > 0.004f)
    {
        // flashY counts upwards from the bottom: 0.2 lies 80 % of the way down. At 2.5 sigma the
        // falloff is about 0.0019, so a full flash adds at most 0.79 there, which truncates to
        // nothing; the box cuts off no visible light.
        const double cx = W * static_cast<double>(s.flashX), cy = N * (1.0 - static_cast<double>(s.flashY)), sigma = 0.24 * N;
        for (int y = std::max(0, static_cast<int>(std::floor(cy - 2.5 * sigma))); y <= std::min(N - 1, static_cast<int>(std::ceil(cy + 2.5 * sigma))); ++y)
            for (int x = std::max(0, static_cast<int>(std::floor(cx - 2.5 * sigma))); x <= std::min(W - 1, static_cast<int>(std::ceil(cx + 2.5 * sigma))); ++x)
            {
                std::uint8_t* dst = &fg[(static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)) * 4];
                if (dst[3] == 0)
                    continue;
                // Light is scaled by coverage and leaves alpha alone. Distances run from x and y
                // themselves, not from pixel centres as in the hole above; the exact comparison
                // depends on that half pixel.
                const double U = 1.6 * F * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (sigma * sigma)) * dst[3] / 255.0;
                for (int i = 0; i < 3; ++i)
                    dst[i] = static_cast<std::uint8_t>(std::min(255, dst[i] + static_cast<int>(flashTint[2 - i] * U)));
            }
    }
    return fg;
}

// Bilinear tap of a destination pixel centre, as the framework's medium quality stretches.
void tap(int i, int srcSize, int dstSize, int& at, int& weight)
{
    // Maps pixel centre to pixel centre. Stretching 400 to 800, pixel 1 falls at 0.25, so it reads
    // source 0 with a weight of 64 for source 1; pixel 0 falls before the first centre and takes
    // source 0 whole.
    const double s = (i + 0.5) * srcSize / dstSize - 0.5;
    at = s <= 0.0 ? 0 : static_cast<int>(s);
    weight = s <= 0.0 ? 0 : static_cast<int>((s - at) * 256.0 + 0.5);
    // The last source pixel has no right neighbour, so it is used whole: pixel 799 of that example
    // gives 399 with weight 0.
    if (at >= srcSize - 1)
    {
        at = srcSize - 1;
        weight = 0;
    }
}

std::uint8_t mix(std::uint8_t a, std::uint8_t b, int w) { return static_cast<std::uint8_t>((a * (256 - w) + b * w) >> 8); }

// The window's pixels of the sky (pw x ph): the background, the craft, then
// the clouds stretched and laid over, in an image of the framework's own.
juce::Image plainFrame(const SkyPictures& sky, const std::vector<std::uint8_t>& clouds, int W, int pw, int ph)
{
    const auto& baked = *sky.getBaked();
    const auto& s = sky.sky;
    // The image starts uncleared, so the fill below has to cover all of it before anything is
    // blended on.
    juce::Image frame(juce::Image::RGB, pw, ph, false, juce::SoftwareImageType());
    {
        juce::Graphics g(frame);
        g.fillAll(juce::Colour(0xff0b0d22));
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        // Ground and planet share one scale taken from the height, so they keep their proportions.
        // The dawn is instead stretched to both sides of the window.
        const float e = static_cast<float>(ph) / static_cast<float>(baked.ground.getHeight());
        g.drawImageTransformed(baked.ground, juce::AffineTransform::scale(e));
        juce::Image tinted(juce::Image::ARGB, baked.dawnWidth, baked.dawnHeight, false, juce::SoftwareImageType());
        for (int y = 0; y < baked.dawnHeight; ++y)
            for (int x = 0; x < baked.dawnWidth; ++x)
            {
                const std::uint8_t* p = &baked.dawnPixels[(static_cast<size_t>(y) * static_cast<size_t>(baked.dawnWidth) + static_cast<size_t>(x)) * 4];
                const auto& dawn = s.eased.dawn;
                juce::Image::BitmapData bd(tinted, x, y, 1, 1, juce::Image::BitmapData::writeOnly);
                // Alpha is 0 on purpose: in a premultiplied pixel that adds the colour and keeps
                // all of what lies beneath. The divisors cancel for a dawn of 1, 0.5411765,
                // 0.23921569, where the picture's own colours come out unchanged.
                reinterpret_cast<juce::PixelARGB*>(bd.data)
                    ->setARGB(0, static_cast<std::uint8_t>(std::min(255, roundHalfAway(p[2] * dawn[0]))),
                              static_cast<std::uint8_t>(std::min(255, roundHalfAway(p[1] * dawn[1] / 0.5411765))),
                              static_cast<std::uint8_t>(std::min(255, roundHalfAway(p[0] * dawn[2] / 0.23921569))));
            }
        g.drawImage(tinted, juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(pw), static_cast<float>(ph)), juce::RectanglePlacement::stretchToFit);
        // The planet's anchor goes to the origin first, so that scaling keeps it fixed, and then
        // to the same relative point as the centre of the clouds' hole.
        g.drawImageTransformed(baked.planet, juce::AffineTransform::translation(-baked.planetAnchorX, -baked.planetAnchorY)
                                                 .scaled(e)
                                                 .translated(0.63f * static_cast<float>(pw), 0.57f * static_cast<float>(ph)));
    }
    // The craft is drawn before the clouds are laid on, so they pass in front of it.
    const auto pose = quorvel::sky::craftPose(s.crafts);
    if (pose.active && pose.alpha > 0.0f)
    {
        const int side = pose.leftToRight ? 1 : 0;
        auto found = baked.crafts.find(SkyPictures::craftKey(pose.kind, pose.variant, side, pose.far ? 1 : 0));
        // Where no near picture is baked, the far one for the same direction stands in; if that is
        // lacking too, no craft is drawn.
        if (found == baked.crafts.end())
            found = baked.crafts.find(SkyPictures::craftKey(pose.kind, pose.variant, side, 1));
        if (found != baked.crafts.end())
        {
            const auto& pic = found->second;
            const float w = static_cast<float>(sky.getWidth()), h = static_cast<float>(sky.getHeight());
            juce::Graphics g(frame);
            g.addTransform(juce::AffineTransform::scale(static_cast<float>(pw) / w, static_cast<float>(ph) / h));
            g.setOpacity(std::clamp(pose.alpha, 0.0f, 1.0f));
            // Order matters: the anchor goes to the origin, then the picture turns and scales
            // about it, then it moves into place, with pose.y counted from the bottom. In a width
            // of 1360, size 0.1 and a refWidth of 400 give a scale of 136 / 400 = 0.34.
            g.drawImageTransformed(pic.picture, juce::AffineTransform::translation(-pic.anchorX, -pic.anchorY)
                                                    .rotated(pic.tilt - pose.pitch)
                                                    .scaled(w * pose.size / pic.refWidth)
                                                    .translated(w * pose.x, (1.0f - pose.y) * h));
        }
    }
    const int N = baked.clouds;
    juce::Image::BitmapData bd(frame, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < ph; ++y)
    {
        int ry = 0, wy = 0;
        tap(y, N, ph, ry, wy);
        for (int x = 0; x < pw; ++x)
        {
            int cx = 0, wx = 0;
            tap(x, W, pw, cx, wx);
            std::uint8_t p[4];
            for (int i = 0; i < 4; ++i)
            {
                auto at = [&](int row, int col) { return clouds[(static_cast<size_t>(row) * static_cast<size_t>(W) + static_cast<size_t>(col)) * 4 + static_cast<size_t>(i)]; };
                const int cx2 = std::min(cx + 1, W - 1), ry2 = std::min(ry + 1, N - 1);
                // Across first, then down. Each mix drops its fraction, so swapping the order
                // could change a pixel by a level.
                p[i] = mix(mix(at(ry, cx), at(ry, cx2), wx), mix(at(ry2, cx), at(ry2, cx2), wx), wy);
            }
            auto* out = reinterpret_cast<juce::PixelRGB*>(bd.getPixelPointer(x, y));
            // Counts from 256 so that alpha 0 leaves the background exactly as it was; with alpha
            // 255 the remaining 1/256 shifts down to 0.
            const int keep = 256 - p[3];
            // Written byte by byte, which relies on the framework's RGB pixel holding blue first
            // in memory, as the clouds do.
            std::uint8_t* o = reinterpret_cast<std::uint8_t*>(out);
            for (int i = 0; i < 3; ++i)
                o[i] = static_cast<std::uint8_t>(std::min(255, p[i] + ((o[i] * keep) >> 8)));
        }
    }
    return frame;
}

//==============================================================================
struct Busy
{
    explicit Busy(double firstScale = 1.0)
    {
        sky.setSize(viewW, viewH);
        sky.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        sky.setVisible(true);
        // Everything the clouds can show: both voices glowing, the hole
        // around the planet, a flash, and a craft crossing.
        sky.look.voiceBInterval = 7;
        sky.look.voiceBGain = 1.0f;
        sky.look.predelay = 100.0f;
        sky.weatherSource = [] {
            quorvel::sky::Weather w;
            w.level = {0.3f, 0.3f, 0.5f, 0.5f};
            return w;
        };
        auto& crafts = sky.sky.crafts;
        crafts.available.fill(true);
        crafts.flight = quorvel::sky::CraftFlight{};
        crafts.flight.duration = 600.0f;
        crafts.flight.startY = crafts.flight.endY = 0.62f;
        crafts.inFlight = true;
        // Halfway through the flight (300 of 600 s), so the craft stays well inside its crossing
        // during the one further step.
        crafts.start = crafts.clock - 300.0;
        sky.timerCallback();
        // A first frame painted, so that the one compared is laid again only
        // where the sky moved since.
        {
            // Sized for the largest scale in use, 200 %; smaller scales fill only its top left
            // part.
            juce::Image first(juce::Image::RGB, viewW * 2, viewH * 2, false, juce::SoftwareImageType());
            juce::Graphics g(first);
            g.addTransform(juce::AffineTransform::scale(static_cast<float>(firstScale)));
            sky.paintEntireComponent(g, true);
        }
        const double ticked = juce::Time::getMillisecondCounterHiRes();
        while (juce::Time::getMillisecondCounterHiRes() < ticked + 105.0)
            juce::Thread::sleep(5);
        // Set by hand between the two ticks, so that the tick below is the one that composes the
        // flash into the clouds.
        sky.sky.flash = 1.0f;
        sky.sky.flashX = 0.55f;
        sky.sky.flashY = 0.2f;
        sky.sky.flashTint = {1.0f, 0.3f, 0.8f};
        PictureSkyProbe::noFrameSinceLastTick(sky); // one model step, however slow the paint was
        sky.timerCallback();
    }
    ~Busy() { sky.removeFromDesktop(); }

    SkyPictures sky;
};

// Draws in the sky's logical units into an image of device pixels. Whatever draw leaves untouched
// keeps the fill colour, which the clipped case relies on.
juce::Image paintAt(double scale, std::function<void(juce::Graphics&)> draw, juce::Colour fill = juce::Colours::black)
{
    juce::Image img(juce::Image::RGB, juce::roundToInt(viewW * scale), juce::roundToInt(viewH * scale), false, juce::SoftwareImageType());
    juce::Graphics g(img);
    g.fillAll(fill);
    g.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
    draw(g);
    return img;
}

// Largest difference in any one colour channel. An empty area gives 0 and would satisfy any limit,
// so the caller must pass a real one.
int largestDifference(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int most = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            most = std::max({most, std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()), std::abs(p.getBlue() - q.getBlue())});
        }
    return most;
}

void save(const juce::Image& img, const juce::String& name)
{
    const juce::File out = juce::File(QUORVEL_TEST_OUTPUT_DIR).getChildFile(name);
    // The framework's file stream appends to an existing file, so the old picture has to go first.
    out.deleteFile();
    juce::FileOutputStream stream(out);
    juce::PNGImageFormat().writeImageToStream(img, stream);
}
} // namespace

TEST(PictureSkyFrame, TheLayersAndCloudsAreThePlainOnes)
{
    Busy busy;
    const auto& sky = busy.sky;
    ASSERT_TRUE(sky.ready());
    const auto& baked = *sky.getBaked();
    // These three make sure glow, hole and flash are really present; without them the comparison
    // could agree on clouds that exercise none of those steps.
    ASSERT_GT(sky.sky.levelLoop, 0.5f);
    ASSERT_GT(sky.sky.eased.clearBand, 0.1f);
    ASSERT_GT(sky.sky.flash, 0.5f);
    for (int L = 0; L < 3; ++L)
    {
        const auto toned = plainToned(baked, L, PictureSkyProbe::toneUsed(sky, L), PictureSkyProbe::amountUsed(sky, L));
        const Pixels plain = plainBlended(toned, PictureSkyProbe::phaseUsed(sky, L));
        const Pixels& shown = PictureSkyProbe::blended(sky, L);
        // Must stop the test on a mismatch: std::equal below reads as many bytes from plain as
        // shown holds.
        ASSERT_EQ(shown.size(), plain.size()) << "layer " << L;
        EXPECT_TRUE(std::equal(shown.begin(), shown.end(), plain.begin())) << "layer " << L;
    }

    const juce::Image& fg = PictureSkyProbe::foreground(sky);
    const int W = fg.getWidth(), N = fg.getHeight();
    ASSERT_EQ(N, baked.clouds);
    const auto plain = plainClouds(sky, W);
    const juce::Image::BitmapData bd(fg, juce::Image::BitmapData::readOnly);
    int differ = 0;
    // Compared row by row because the image's rows may be padded, while the plain clouds are
    // packed. There is no tolerance here, unlike in the window's pixels.
    for (int y = 0; y < N; ++y)
        differ += std::memcmp(bd.getLinePointer(y), &plain[static_cast<size_t>(y) * static_cast<size_t>(W) * 4], static_cast<size_t>(W) * 4) != 0 ? 1 : 0;
    EXPECT_EQ(differ, 0) << "rows of clouds differ";
}

struct FrameCase
{
    // Used both as the test's name and in the saved file's name, so it must be unique and hold
    // only letters, digits and underscores.
    const char* name;
    double scale;
    bool clipped;
};

class PictureSkyFrameAt : public ::testing::TestWithParam<FrameCase>
{
};

TEST_P(PictureSkyFrameAt, EqualsThePlainFrame)
{
    const auto& c = GetParam();
    Busy busy(c.scale);
    auto& sky = busy.sky;
    const float s = static_cast<float>(c.scale);
    const int pw = std::max(1, juce::roundToInt(static_cast<float>(viewW) * s)), ph = std::max(1, juce::roundToInt(static_cast<float>(viewH) * s));
    const juce::Image& fg = PictureSkyProbe::foreground(sky);
    const juce::Image plainPixels = plainFrame(sky, plainClouds(sky, fg.getWidth()), fg.getWidth(), pw, ph);
    // The plain pixels go through the same scaled drawing as the sky's paint. At 150 % the
    // height's two scales give 765 / 1148 * 1.5, about 0.9996 and not exactly 1.
    const juce::Image plain = paintAt(c.scale, [&](juce::Graphics& g) {
        g.drawImageTransformed(plainPixels, juce::AffineTransform::scale(static_cast<float>(viewW) / static_cast<float>(pw),
                                                                         static_cast<float>(viewH) / static_cast<float>(ph)));
    });
    const juce::Rectangle<int> whole(0, 0, plain.getWidth(), plain.getHeight());

    if (c.clipped)
    {
        // A repaint of part of the sky over the craft, the planet and the
        // flash: the first paint after the tick copies only its clip...
        const juce::Rectangle<int> knob(640, 240, 240, 420);
        // A fill the paint must leave alone outside its clip, so that any stray pixel shows up.
        const juce::Colour marker(0xff00ff00);
        const juce::Image part = paintAt(c.scale, [&](juce::Graphics& g) {
            g.reduceClipRegion(knob);
            sky.paintEntireComponent(g, true);
        }, marker);
        save(part, juce::String("frame_") + c.name + ".png");
        // Leaves out the outermost pixel on each side, where the clip's edge lies. At 200 % the
        // area is 1280, 480, 480 x 840 before and 1281, 481, 478 x 838 after.
        const auto inside = (knob.toDouble() * c.scale).toNearestInt().reduced(1);
        EXPECT_LE(largestDifference(part, plain, inside), 1);
        // Two points near the image's far corners and two just outside the clip, one to the left
        // and one below: at 100 % the clip starts at x = 640 and the point is at 638.
        for (const auto& p : {juce::Point<int>(2, 2), juce::Point<int>(inside.getX() - 3, inside.getCentreY()),
                              juce::Point<int>(inside.getCentreX(), inside.getBottom() + 3), juce::Point<int>(whole.getRight() - 2, whole.getBottom() - 2)})
            EXPECT_EQ(part.getPixelAt(p.x, p.y), marker) << p.toString();
    }
    // ...and what every later paint shows is the whole frame of that tick.
    const juce::Image shown = paintAt(c.scale, [&](juce::Graphics& g) { sky.paintEntireComponent(g, true); });
    if (!c.clipped)
        save(shown, juce::String("frame_") + c.name + ".png");
    // One level per channel is allowed, over the whole image, including the part the clipped paint
    // did not reach.
    EXPECT_LE(largestDifference(shown, plain, whole), 1);
}

INSTANTIATE_TEST_SUITE_P(Scales, PictureSkyFrameAt,
                         ::testing::Values(FrameCase{"at100", 1.0, false}, FrameCase{"at150", 1.5, false}, FrameCase{"at200", 2.0, false},
                                           FrameCase{"clipped_at100", 1.0, true}, FrameCase{"clipped_at200", 2.0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PictureSkyFrame, ALookHoldingNoNumbersDrawsTheSanitisedLook)
{
    // Every float of the look not a number or infinite: the sky reads it as
    // the model's sanitised look (no frame index made from a NaN).
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Look wild;
    wild.amount = inf;
    wild.decay = nan;
    wild.tone = -inf;
    wild.mod = nan;
    wild.density = inf;
    wild.mix = nan;
    wild.predelay = inf;
    wild.bloom = nan;
    wild.duck = -inf;
    wild.voiceBGain = nan;
    wild.voiceBInterval = 7;

    // Builds a new sky for each look, so both start from the same state and only the look differs.
    auto frameOf = [](const Look& look, const char* file) {
        SkyPictures sky;
        sky.setSize(viewW, viewH);
        sky.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        sky.setVisible(true);
        sky.look = look;
        // Billow steps come every third tick: four ticks take the phase through one.
        for (int i = 0; i < 4; ++i)
        {
            // Repeated before each tick, as the number of steps must be the same in both skies for
            // their pictures to be comparable.
            PictureSkyProbe::noFrameSinceLastTick(sky);
            sky.timerCallback();
            const double ticked = juce::Time::getMillisecondCounterHiRes();
            while (juce::Time::getMillisecondCounterHiRes() < ticked + 105.0)
                juce::Thread::sleep(5);
        }
        const juce::Image img = paintAt(1.0, [&](juce::Graphics& g) { sky.paintEntireComponent(g, true); });
        sky.removeFromDesktop();
        if (file != nullptr)
            save(img, file);
        return img;
    };
    const juce::Image a = frameOf(wild, "sky_look_not_numbers.png");
    // The same look cleaned by the model's own function before the sky sees it; nothing is saved
    // for this one.
    const juce::Image b = frameOf(quorvel::sky::sanitizeLook(wild), nullptr);
    int differ = 0;
    // Looks at one pixel in nine, 454 x 255 = 115770 in all, and the limit of 5780 is about 5 % of
    // them.
    for (int y = 0; y < viewH; y += 3)
        for (int x = 0; x < viewW; x += 3)
            differ += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    // Both skies moved by the same steps: next to nothing may differ.
    EXPECT_LT(differ, viewW * viewH / 9 / 20);
}

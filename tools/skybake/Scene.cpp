/*
 * Computes a dawn sky point by point: the gradient and its glow, stars, cumulus, thin veils and a
 * ringed planet. A SceneLook is made first from the given look, and the painting functions then
 * only read it, so they can be called in any order. The two cloud functions return colour
 * multiplied by alpha, and keep the glow of each voice and the low sun's share in channels of
 * their own, so these can be weighted later. Cloud motion is periodic in frame, so 0 and 1 give
 * the same picture.
 */
#include "Scene.h"

#include <array>
#include <vector>

namespace skybake
{
const Noise& noise()
{
    // Built on the first call and shared from then on; the language makes that first construction
    // safe across threads.
    static const Noise n;
    return n;
}

namespace
{
constexpr float pi = 3.14159265358979f;

V3 rgb(const quorvel::sky::Rgb& c) { return {c[0], c[1], c[2]}; }
V3 pow22(V3 c) { return lin(c); }

V3 dawnPaint(const SceneLook& s, V3 c)
{
    // The divisor is the reference dawn: when s.dawn equals it, c comes back unchanged. Otherwise
    // each channel scales by the ratio, so a dawn with half the reference green halves the green
    // of c. The clamp stops a brighter dawn from going past 1.
    return clampv(c * s.dawn / v3(1.0f, 0.5412f, 0.2392f), 0.0f, 1.0f);
}

V3 sunlight(const SceneLook& s, float tone)
{
    // At tone 0 this is wholly the dawn's colour, at tone 1 a fixed warm white that no longer
    // depends on the dawn and exceeds 1 in red and green.
    return mixv(dawnPaint(s, v3(1.0f, 0.50f, 0.20f)), v3(1.0f, 0.88f, 0.74f) * 1.45f, tone);
}

struct Cum
{
    // Lengths are in view heights: cell is the height of a large lobe's grid cell, base the lower
    // edge, and the two tops the limits topAt moves between. The shadow value is how fast light
    // fades with depth, and seed shifts the noise so the layers differ.
    float cell, base, lowTop, highTop, shadow, seed;
};

Cum layerOf(const SceneLook& s, Layer layer)
{
    const float a = s.t.density, b = s.t.amount;
    if (layer == Layer::towers)
        return {0.085f, 0.04f, 0.16f + 0.04f * a, 0.26f + 0.56f * b, 16.0f, 37.0f};
    // The base lies far below the view, so the bank never shows an underside, while the towers
    // float with theirs at 0.04.
    return {0.11f, -0.8f, 0.06f + 0.04f * a, 0.27f + 0.1f * b, 20.0f, 73.0f};
}

float topAt(const SceneLook& s, const Cum& L, float X)
{
    const Noise& nz = noise();
    const float a = s.t.density, b = s.t.amount;
    const float n = 0.7f * nz.vnoise(X, L.seed, L.seed) + 0.3f * nz.vnoise(2 * X + 5, L.seed + 3, 0);
    // More density or amount lowers the threshold, from 0.74 with both at 0 to 0.38 with both at
    // 1, so more columns rise above lowTop.
    const float thr = 0.74f - 0.22f * a - 0.14f * b;
    float prof = smooth(thr, thr + 0.42f, n);
    // The first factor steepens the flanks and flattens the crown, turning 0.5 into 0.75; the
    // second varies the height from tower to tower.
    prof = prof * (2 - prof) * (0.6f + 0.4f * nz.vnoise(2 * X + 11, L.seed + 9, 0));
    return mixf(L.lowTop, L.highTop, prof);
}

// The envelope's top at x, eased between big-lobe columns.
float easedTop(const SceneLook& s, const Cum& L, float x)
{
    const float wide = L.cell * 4.0f / 3.0f;
    const float cx = x / wide;
    const float c0 = std::floor(cx);
    const float f = smooth(0.0f, 1.0f, cx - c0);
    return mixf(topAt(s, L, c0 / 3.0f), topAt(s, L, (c0 + 1) / 3.0f), f);
}

struct Lobe
{
    float height;
    V3 normal;
    float edge;  // how far in from the lobe's rim, 0..1
};

struct Lobes
{
    std::array<Lobe, 24> list;
    int count = 0;
    float sdf = -1e9f;
    void add(const Lobe& l)
    {
        // Extra lobes are dropped without notice, but the limit is not reached: two grid passes of
        // nine cells and the core make at most 19.
        if (count < static_cast<int>(list.size()))
            list[static_cast<size_t>(count++)] = l;
    }
};

// Scatters one lobe in each cell of a jittered grid and gathers those near the point. Called once
// for large lobes and once for small ones into the same list, it records the heights and normals
// of lobes covering the point, and the nearest signed edge distance even when none does.
void lobeGrid(const SceneLook& s, const Cum& L, float cell, bool small, float x, float y, float frame, Lobes& out)
{
    const Noise& nz = noise();
    const float cw = cell * 4.0f / 3.0f, ch = cell;
    const float gx = x / cw, gy = y / ch;
    const float fx = std::floor(gx), fy = std::floor(gy);
    const float billow = frame, life = 2.0f * frame;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
        {
            const int idx = static_cast<int>(fx) + i, idy = static_cast<int>(fy) + j;
            // The row offset of 101 gives small lobes other random values than large ones, so the
            // two sizes do not line up.
            const V3 h = nz.texel(idx + static_cast<int>(L.seed) * 7, idy + (small ? 101 : 0));
            const float cx = static_cast<float>(idx) + 0.15f + 0.7f * h.x;
            const float cy = static_cast<float>(idy) + 0.15f + 0.7f * h.z;
            const float sx = cx * cw, sy = cy * ch;
            // How far the lobe's centre lies inside the envelope. The radius below shrinks with
            // it, and reaches zero for a large lobe centred 0.35 of a cell outside, for a small
            // one at 0.1.
            const float e = std::min(easedTop(s, L, sx) - sy, (sy - L.base) * 1.5f);
            float r = (0.68f + 0.42f * h.y) * clampf(e / cell + (small ? 0.1f : 0.35f), 0.0f, 1.0f);
            // Each lobe swells and sinks once as frame goes from 0 to 1, at its own phase. The
            // sine is zero at both ends of fract, so its wrap makes no jump.
            r *= (0.72f + 0.28f * std::sin(pi * fract(life * 0.5f + 7 * h.y))) *
                 (0.9f + 0.1f * std::sin(2 * pi * (billow + h.x)));
            // Takes radii below 0.22 down to nothing, so dying lobes leave no specks, and the skip
            // that follows also guards the divisions by r.
            r *= smooth(0.22f, 0.42f, r);
            if (r <= 0)
                continue;
            const float dx = gx - cx, dy = gy - cy;
            const float d2 = dx * dx + dy * dy;
            // Positive inside a lobe and negative outside; the maximum joins all lobes into one
            // outline.
            out.sdf = std::max(out.sdf, (r - std::sqrt(d2)) * cell);
            const float q = r * r - d2;
            if (q > 0)
            {
                const float sq = std::sqrt(q);
                // The lobe is a half ball. A cell is 4/3 as wide as it is high, so 0.75 brings the
                // horizontal slope back to the same scale.
                out.add({sq * cell * (1 + 0.4f * h.z), v3(dx * 0.75f / r, dy / r, sq / r), smooth(0.0f, 0.6f, q / (r * r))});
            }
        }
}
} // namespace

SceneLook makeSceneLook(const quorvel::sky::Look& look)
{
    SceneLook s;
    s.t = quorvel::sky::deriveTargets(look);
    s.dawn = rgb(s.t.dawn);
    s.tintA = rgb(s.t.tintA);
    s.tintB = rgb(s.t.tintB);
    s.tintTop = rgb(s.t.tintTop);
    const float T = s.t.tone;
    auto paint = [&](V3 c) { return clampv(c * s.dawn / v3(1.0f, 0.5412f, 0.2392f), 0.0f, 1.0f); };
    const V3 rose = v3(0.62f, 0.30f, 0.42f);
    // Only 0.6 of the rose follows the dawn; the other 0.4 stays whatever its colour, and is
    // exactly what withoutDawn keeps.
    s.skyRose = pow22(paint(rose) * 0.6f + rose * 0.4f);
    s.skyDawn = pow22(paint(v3(0.86f, 0.38f, 0.17f) * (1 - T) + v3(1.0f, 0.54f, 0.24f) * T));
    s.sunGlow = pow22(paint(v3(0.95f, 0.42f, 0.16f) * (1 - T) + v3(1.0f, 0.58f, 0.28f) * T));
    return s;
}

// Works on its own copy, so the caller's look is untouched. The derived colours were computed
// earlier and do not follow s.dawn, which is why they are reset here one by one; s.t keeps its
// values.
SceneLook withoutDawn(SceneLook s)
{
    s.dawn = v3(0);
    const V3 rose = v3(0.62f, 0.30f, 0.42f);
    s.skyRose = pow22(rose * 0.4f);
    s.skyDawn = v3(0);
    s.sunGlow = v3(0);
    return s;
}

V3 skyColour(const SceneLook& s, float y)
{
    const V3 top = lin(0.045f, 0.035f, 0.13f), mid = lin(0.13f, 0.09f, 0.28f), low = lin(0.34f, 0.18f, 0.40f);
    // The order matters: rose and dawn are laid over the finished gradient. The dawn is gone above
    // a height of 0.36 and the rose above 0.55, leaving the plain gradient.
    V3 c = mixv(low, mid, smooth(0.12f, 0.55f, y));
    c = mixv(c, top, smooth(0.5f, 1.05f, y));
    c = mixv(c, s.skyRose, (1 - smooth(0.12f, 0.55f, y)) * 0.75f);
    c = mixv(c, s.skyDawn, (1 - smooth(0.0f, 0.36f, y)) * 0.92f);
    return c;
}

V3 dusk(const SceneLook& s, float x, float y, float aspect, bool sunGlow)
{
    V3 c = skyColour(s, y);
    if (sunGlow)
    {
        // Scaling x by 0.6 stretches the glow sideways. Its centre is 0.3 across the view and 0.1
        // up.
        const float dx = (x - aspect * 0.3f) * 0.6f, dy = y - 0.1f;
        const float g = std::sqrt(dx * dx + dy * dy);
        c += s.sunGlow * ((0.6f * std::exp(-5 * g) + 0.2f * std::exp(-2 * g)) * (1 - smooth(0.15f, 0.6f, y)));
    }
    // The warm haze of a dark tone, low in the view.
    const float warmK = (1 - s.t.tone) * 0.18f * (1 - smooth(0.0f, 0.6f, y));
    return mixv(c, lin(0.44f, 0.22f, 0.24f), warmK);
}

namespace
{
float hash12(float px, float py)
{
    float x = fract(px * 0.1031f), y = fract(py * 0.1031f), z = fract(px * 0.1031f);
    const float d = x * (y + 33.33f) + y * (z + 33.33f) + z * (x + 33.33f);
    x += d;
    y += d;
    z += d;
    return fract((x + y) * z);
}
} // namespace

V3 stars(float x, float y, float px)
{
    // The fade at the end is zero up to this height, so skipping the search changes nothing and
    // leaves no visible edge.
    if (y <= 0.35f)
        return v3(0);
    V3 sum = v3(0);
    const float density[2] = {34.0f, 71.0f};
    for (int k = 0; k < 2; ++k)
    {
        const float gx = x * density[k], gy = y * density[k];
        const float cx0 = std::floor(gx), cy0 = std::floor(gy);
        // Neighbouring cells are searched too, since a star near a cell's border shines across it.
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
            {
                const float cx = cx0 + i, cy = cy0 + j;
                const float h = hash12(cx + 17 * k, cy + 17 * k);
                if (h <= (k == 0 ? 0.93f : 0.90f))
                    continue;
                const float sx = (cx + hash12(cx + 3.1f, cy + 3.1f) * 0.8f + 0.1f) / density[k];
                const float sy = (cy + hash12(cx + 7.7f, cy + 7.7f) * 0.8f + 0.1f) / density[k];
                // The size follows px, so a star covers about the same number of pixels at any
                // resolution.
                const float size = px * (k == 0 ? 1.15f : 0.8f);
                // Brightness starts above zero at the threshold: the coarse grid gives about 0.45
                // to 1.08 and the fine one 0.08 to 0.48, before the last factor varies them.
                const float bright = (h - 0.88f) * (k == 0 ? 9.0f : 4.0f) * (0.75f + 0.25f * std::sin(40 * h));
                const V3 tint = mixv(v3(0.75f, 0.85f, 1.0f), v3(1.0f, 0.85f, 0.7f), hash12(cx + 1.3f, cy + 1.3f));
                const float d2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
                sum += tint * (bright * std::exp(-d2 / (size * size)));
            }
    }
    return sum * smooth(0.35f, 0.8f, y);
}

// Builds the shape first, from the envelope, lobes and frayed edge, and leaves early where the
// cloud has no cover. Then it blends the lobe normals, lights the body, and sets the rim, sun and
// voice glows apart. The body colour stays free of those glows, and alpha is multiplied in only at
// the end.
LayerPixel cumulus(const SceneLook& s, Layer layer, float x, float y, float frame, float behind, float texel)
{
    LayerPixel out;
    const Noise& nz = noise();
    const Cum L = layerOf(s, layer);
    const float wide = L.cell * 4.0f / 3.0f;
    const float top = easedTop(s, L, x);
    const float e0 = std::min(top - y, (y - L.base) * 1.5f);
    // Lobes can bulge past the envelope, so giving up any closer to it could cut them off.
    if (e0 < -2.4f * L.cell)
        return out;
    const float slope = (easedTop(s, L, x + 0.5f * wide) - easedTop(s, L, x - 0.5f * wide)) / wide;

    Lobes lobes;
    lobeGrid(s, L, L.cell, false, x, y, frame, lobes);
    lobeGrid(s, L, L.cell * 0.5f, true, x, y, frame, lobes);
    const float core = std::min((e0 - 0.9f * L.cell) * 0.7f, 0.3f * L.cell);
    // A flat filler lobe inside the envelope, so gaps between lobes still have a height and a
    // normal. Its height is capped at 0.3 of a cell, which lets real lobes stand out.
    if (e0 > 0)
        lobes.add({core, v3(0, 0.2f, 1), 1.0f});
    // The second term makes everything deeper than 0.6 of a cell solid, even where no lobe lies.
    const float sdf = std::max(lobes.sdf, e0 - 0.6f * L.cell);

    // The edge, a ramp at least three texels wide, frayed by the fluff.
    const float rimW = std::max(3 * texel, 0.1f * L.cell);
    const float th = 2 * pi * frame;
    // Time moves the sample round a circle in the noise rather than along a line, so the fraying
    // returns to its start at frame 1.
    const float fluff = nz.fbm(v3(x / (0.5f * L.cell) + 0.7f * std::cos(th), y / (0.5f * L.cell) + 0.7f * std::sin(th), L.seed), 2);
    const float edgeD = sdf + (fluff - 0.5f) * 0.35f * L.cell;
    const float alpha = smooth(0.0f, rimW, edgeD);
    if (alpha <= 0)
        return out;

    // The best lobe and the soft maxima of the normals.
    float best = -1e9f;
    for (int i = 0; i < lobes.count; ++i)
        best = std::max(best, lobes.list[static_cast<size_t>(i)].height);
    V3 nSum = v3(0), nfSum = v3(0);
    float wSum = 0, wfSum = 0;
    for (int i = 0; i < lobes.count; ++i)
    {
        const Lobe& l = lobes.list[static_cast<size_t>(i)];
        // Measuring from the best height keeps the largest weight at exactly 1, so the sum cannot
        // vanish; a lobe 0.3 of a cell lower weighs 0.37. The second, wider weight gives the
        // softer normal used for the broad light.
        const float w = std::exp((l.height - best) / (0.3f * L.cell));
        const float wf = std::exp((l.height - best) / (0.9f * L.cell)) * l.edge;
        nSum += l.normal * w;
        nfSum += l.normal * wf;
        wSum += w;
        wfSum += wf;
    }
    // Without lobes best would still be -1e9; zero treats the point as the thin outer rim.
    if (lobes.count == 0)
        best = 0;

    const float depth = std::max(e0 + 0.75f * L.cell, 0.0f);
    const bool fromTop = (top - y) < (y - L.base) * 1.5f;
    const V3 outward = fromTop ? normalise(v3(-slope, 1, 0)) : v3(0, -1, 0);
    const float edgeness = 1 - smooth(0.0f, 3 * L.cell, depth);
    const V3 nm = normalise(v3(outward.x * edgeness * 0.9f, outward.y * edgeness * 0.9f, 0.7f));
    const float inside = smooth(0.0f, 1.8f * L.cell, depth);
    const float ripple = mixf(0.75f, 0.4f, inside);
    const V3 n = wSum > 0 ? normalise(mixv(nm, normalise(nSum), ripple)) : nm;
    // Edge weights fall to zero at lobe rims, so this sum can be almost nothing; the envelope's
    // own normal then stands in.
    const V3 nf = wfSum > 1e-6f ? normalise(mixv(nm, normalise(nfSum), ripple)) : nm;
    const float crease = mixf(smooth(0.0f, 0.6f * L.cell, best), 1.0f, 0.25f * inside);

    const float tone = s.t.tone;
    const float wA0 = 1 - smooth(s.t.spread - 0.06f, s.t.spread + 0.16f, y);
    const float wB = s.t.voiceBShown * (1 - smooth(0.10f, 0.34f, y));
    // Where voice B is shown low in the cloud it pushes voice A back, by up to 0.8.
    const float wA = wA0 * (1 - 0.8f * wB);
    const float tall = layer == Layer::towers ? smooth(0.4f, 0.7f, y) * (1 - smooth(0.0f, 2.5f * L.cell, depth)) : 0.0f;

    // The body in the shade of its own back-lit mass; the low sun sits below
    // the horizon behind the layer.
    const float shade = std::exp(-depth * L.shadow);
    const float up = 0.5f + 0.5f * nf.y;
    const float white = smooth(0.7f, 1.0f, tone);
    const V3 dome = lin(mixv(v3(0.52f, 0.40f, 0.86f), v3(0.90f, 0.87f, 0.97f), white));
    const V3 below = lin(mixv(v3(0.19f, 0.14f, 0.33f), v3(0.42f, 0.36f, 0.60f), white));
    const V3 toSun = normalise(v3(-0.25f, -1.0f, 0));
    const V3 key = normalise(v3(toSun.x * 0.8f - 0.35f, 0.62f, 0.22f));
    const float kd = dot(nf, key);
    const float facing = smooth(0.15f, 0.6f, kd);
    const float thin = std::exp(-std::max(best, 0.0f) / (0.26f * L.cell)) * (1 - 0.85f * inside);
    const float self = mixf(0.6f + 0.4f * smooth(-0.45f, 0.35f, kd), 1.0f, 0.5f * thin);
    // The two shares add to 1 at no depth. Deep inside, a dark tone falls to 0.42 and a white one
    // only to 0.62, so white clouds show less contrast.
    V3 c = mixv(below, dome, up * up) * ((mixf(0.42f, 0.62f, white) + mixf(0.58f, 0.38f, white) * shade) * self);
    // Scaling the tint by the body's own mean brightness colours the cloud without flattening its
    // shading.
    c = mixv(c, s.tintA * (avg(c) * 1.6f), wA * 0.15f * up);
    c = mixv(c, s.tintTop * (avg(c) * 1.9f), s.t.towers * tall * 0.55f * up);
    const V3 lilac = lin(mixv(v3(0.725f, 0.65f, 1.0f), v3(1.0f, 0.98f, 0.96f), tone * tone * 0.9f));
    c += lilac * (facing * (0.2f + 0.8f * shade) * 0.6f * s.light);
    c = c * (0.5f + 0.5f * crease);

    // The silver lining: the rim light, and the share the low sun adds where
    // it stands (baked apart, placed at run time).
    const float nxl = std::sqrt(mixf(outward.x, n.x, 0.5f) * mixf(outward.x, n.x, 0.5f) + mixf(outward.y, n.y, 0.5f) * mixf(outward.y, n.y, 0.5f));
    const float nxx = nxl > 0 ? mixf(outward.x, n.x, 0.5f) / nxl : 0.0f;
    const float nxy = nxl > 0 ? mixf(outward.y, n.y, 0.5f) / nxl : 1.0f;
    const float toward = clampf(0.45f + 0.4f * (nxx * toSun.x + nxy * toSun.y) + 0.35f * nxy, 0.0f, 1.0f);
    const float nearSun = 0.7f;
    const float upper = smooth(-0.35f, 0.45f, nxy);
    const V3 sl = sunlight(s, tone);
    const float bright = avg(sl);
    // The low sun's share is kept to a narrow band at the outline, and behind at 1 removes it
    // altogether.
    const float outline = (1 - smooth(rimW, rimW + 0.5f * L.cell, edgeD)) * (1 - behind);
    const float rimBase = s.light * thin * toward * nearSun * 1.1f;
    const V3 rim = lilac * (bright * 0.85f);
    c += rim * (rimBase * 0.7f);
    const float glowAmt = wA * upper;
    const float glowBAmt = wB * (1 - 0.5f * upper);
    out.glowA = rimBase * bright * 1.15f * glowAmt * 0.55f;
    out.glowB = rimBase * bright * 1.15f * glowBAmt * 0.5f;
    const float edgeBand = 1 - smooth(0.6f * rimW, rimW + 0.08f * L.cell, edgeD);
    out.sun = (sl * 1.15f * (rimBase * 0.9f) + sl * v3(1.0f, 0.92f, 0.8f) * (edgeBand * 0.8f * s.light)) * outline;

    // Voice B beneath, and the weather inside lit by the voices.
    const float under = (1 - smooth(0.0f, 0.3f, y)) * (0.35f + 0.65f * clampf(0.3f - n.y, 0.0f, 1.0f));
    out.glowB += s.light * 0.4f * under;
    const float swirl = nz.vnoise(x / (3 * L.cell), y / (3 * L.cell), L.seed + 4 * frame);
    const float within = smooth(0.3f * L.cell, 2.5f * L.cell, depth) * crease * (0.4f + 0.6f * swirl);
    out.glowA += s.light * within * (0.35f + 0.65f * wA) * 0.05f;
    out.glowB += s.light * within * wB * 1.3f * 0.05f;

    // Aerial perspective.
    if (layer == Layer::bank)
    {
        const float far = smooth(0.06f, 0.34f, y);
        // The weight is above 1 low down, which pushes colours away from grey 0.05 to raise
        // contrast. A channel of 0.01 at 1.35 would come out at -0.004, hence the clamp on the
        // next line.
        c = mixv(v3(0.05f), c, 1 + 0.35f * (1 - far));
        c = v3(std::max(c.x, 0.0f), std::max(c.y, 0.0f), std::max(c.z, 0.0f));
        // The haze is centred where dusk puts its glow for an aspect of 1.8.
        const float dx = x - 0.3f * 1.8f, dy = y - 0.1f;
        const V3 haze = skyColour(s, y + 0.3f) * 1.35f + lin(dawnPaint(s, v3(0.2f, 0.09f, 0.04f))) * std::exp(-std::sqrt(dx * dx + dy * dy) * 2);
        c = mixv(c, haze, 0.3f * far);
    }
    else
        c = mixv(c, skyColour(s, y + 0.3f) * 1.2f, 0.1f);

    out.colour = c * alpha;
    out.alpha = alpha;
    out.glowA *= alpha;
    out.glowB *= alpha;
    out.sun = out.sun * alpha;
    return out;
}

LayerPixel veils(const SceneLook& s, float x, float y, float frame)
{
    LayerPixel out;
    const Noise& nz = noise();
    const float band = smooth(0.34f, 0.52f, y) * (1 - smooth(0.9f, 1.06f, y));
    if (band <= 0)
        return out;
    const float a = s.t.density, mix = s.t.mix;
    const float th = 2 * pi * frame;
    // Stretching y by 9 squeezes the noise into long flat streaks.
    const float qx = x, qy = 9 * y;
    const float sway = nz.vnoise(qx + 0.6f * std::cos(th), 0.5f * qy + 0.6f * std::sin(th), 5) - 0.5f;
    const float d = nz.fbm(v3(2 * qx + 0.8f * sway + 0.5f * std::cos(th), qy + 1.2f * sway + 0.5f * std::sin(th), 3), 4);
    const float thr = 0.64f - 0.1f * a - 0.06f * mix;
    const float v = smooth(thr, thr + 0.2f, d) * band;
    // With density and mix at 1 this reaches only about 0.3, so the sky always shows through a
    // veil.
    const float alpha = v * (0.1f + 0.12f * a) * (0.75f + 0.6f * mix);
    if (alpha <= 0)
        return out;
    V3 c = skyColour(s, y) * 1.9f + lin(0.30f, 0.22f, 0.42f) * 0.5f;
    c += sunlight(s, s.t.tone) * (0.06f * (0.5f + 0.5f * d));
    const float wA = 1 - smooth(s.t.spread - 0.06f, s.t.spread + 0.16f, y);
    c = mixv(c, s.tintA * (avg(c) * 1.4f), wA * 0.25f);
    out.colour = c * (alpha * s.light);
    out.alpha = alpha;
    out.glowA = wA * 0.25f * avg(c) * 1.4f * alpha * s.light;
    const float dy = y - 0.1f;
    out.sun = sunlight(s, s.t.tone) * (0.2f * std::exp(-std::abs(dy) * 1.1f) * (0.5f + 0.5f * d) * alpha);
    return out;
}

void planet(const SceneLook& s, float ux, float uy, float pxu, float skyY, V3& colour, float& alpha, V3& halo)
{
    const Noise& nz = noise();
    const float d22 = 22 * pi / 180, d17 = 17 * pi / 180;
    const V3 n = v3(-std::sin(d22) * std::cos(d17), std::cos(d22) * std::cos(d17), std::sin(d17));
    const V3 sun = normalise(v3(-0.78f, -0.18f, -0.55f));
    const float r2 = ux * ux + uy * uy;
    // Units are planet radii. Solves for the z at which the view line meets the ring plane through
    // the centre; n.z is the sine of 17 degrees, so the division is sound.
    const V3 P = v3(ux, uy, -(n.x * ux + n.y * uy) / n.z);
    const float rr = length(P);
    const float fw = pxu * 1.6f;

    // Ring density at radius r, averaged over a width w that must be above zero. The view passes
    // about a pixel; the shadow on the sphere passes 0.08 to get a soft one.
    auto ringDensity = [&](float r, float w) -> float {
        if (r < 1.33f - w || r > 2.36f + w)
            return 0.0f;
        const float fine = 1 - smooth(0.002f, 0.01f, w);
        const float grooves = 1 + fine * (nz.vnoise(160 * r, 0.5f, 0.5f) - 0.5f) * 0.9f + (nz.vnoise(37 * r, 3.5f, 1.5f) - 0.5f) * 0.5f;
        const float e = std::max(0.012f, w);
        auto sheet = [&](float a, float b) { return smooth(a - e, a + e, r) * (1 - smooth(b - e, b + e, r)); };
        float dens = (0.07f * sheet(1.36f, 1.56f) + 0.3f * sheet(1.58f, 1.93f) * (0.75f + 0.35f * smooth(1.6f, 1.85f, r)) +
                      0.14f * sheet(2.0f, 2.25f)) * grooves;
        const float lets[6][3] = {{1.47f, 0.005f, 0.16f}, {1.645f, 0.008f, 0.2f}, {1.765f, 0.014f, 0.5f},
                                  {1.875f, 0.004f, 0.22f}, {2.11f, 0.004f, 0.18f}, {2.33f, 0.006f, 0.7f}};
        for (const auto& l : lets)
        {
            // Takes the part of the window the ringlet fills, so narrow ones fade instead of
            // flickering. One 0.01 wide and 0.16 strong adds 0.02 through a window of 0.08.
            const float lo = std::max(r - w / 2, l[0] - l[1]), hi = std::min(r + w / 2, l[0] + l[1]);
            dens += l[2] * std::max(0.0f, hi - lo) / w;
        }
        return clampf(dens, 0.0f, 0.9f);
    };

    const V3 sky = skyColour(s, skyY);
    const float mixAmt = s.t.mix;
    const float haze = 0.16f + 0.3f * mixAmt + 0.18f * (1 - smooth(0.43f - 1.5f * 0.15f, 0.43f + 0.15f, skyY));

    // The rings.
    float dens = ringDensity(rr, fw);
    V3 ring = v3(0);
    if (dens > 0)
    {
        const float ps = dot(P, sun);
        // On the sunward side the rings are lit; behind the centre they are dark where they lie
        // within one radius of the line to the sun.
        const float lit = ps > 0 ? 1.0f : smooth(0.96f, 1.04f, length(P - sun * ps));
        const float warm = clampf(dot(normalise(P), sun) * 0.5f + 0.5f, 0.0f, 1.0f);
        const float grain = nz.vnoise(47 * rr, 9.5f, 2.5f);
        const V3 dust = mixv(v3(0.66f, 0.60f, 0.70f), dawnPaint(s, v3(1.0f, 0.62f, 0.34f)), warm * warm * 0.8f) * (0.85f + 0.3f * grain);
        ring = lin(dust) * ((0.16f + 0.84f * lit) * 1.2f) + s.tintA * 0.02f;
        ring = mixv(ring, sky, haze);
        dens *= 1 - 0.3f * mixAmt;
    }

    // The sphere.
    const float disc = 1 - smooth(1 - pxu, 1 + pxu, std::sqrt(r2));
    V3 body = v3(0);
    float z = 0;
    // Goes past the true edge at 1 so that the softened rim still has a body colour to blend; z is
    // 0 there.
    if (r2 < 1.2f)
    {
        z = std::sqrt(std::max(1 - r2, 0.0f));
        const V3 N = normalise(v3(ux, uy, z));
        const float lat = dot(N, n);
        const V3 e1 = normalise(cross(n, v3(0, 0, 1)));
        const V3 e2 = cross(n, e1);
        const float lon = std::atan2(dot(N, e2), dot(N, e1)) / (2 * pi);
        const float stir = nz.vnoise(30 * lon, 12 * lat, 4) - 0.5f;
        const float fine = 0.6f * nz.vnoise(34 * lat + 0.5f * stir, 2.5f, 7.5f) + 0.4f * nz.vnoise(71 * lat + 0.9f * stir, 5.5f, 1.5f);
        const float broad = nz.vnoise(7 * lat, 8.5f, 3.5f);
        V3 surf = mixv(v3(0.50f, 0.40f, 0.82f), v3(0.80f, 0.73f, 0.98f), 0.3f + 0.4f * smooth(0.25f, 0.75f, fine));
        surf = mixv(surf, v3(0.33f, 0.25f, 0.60f), smooth(0.45f, 0.8f, broad) * 0.6f + smooth(0.6f, 0.95f, std::abs(lat)) * 0.4f);
        // One storm in the southern band.
        const V3 sc = normalise(v3(-0.62f, -0.1f, 0.78f));
        const float slon = std::atan2(dot(sc, e2), dot(sc, e1)) / (2 * pi);
        float dl = lon - slon;
        // Takes the shorter way round where the longitude wraps: a difference of 0.9 becomes -0.1,
        // so the storm is not cut at the seam.
        dl -= std::round(dl);
        const float ox = dl * 2 * pi * std::sqrt(std::max(0.0f, 1 - lat * lat)) / 0.26f, oy = (lat + 0.3f) / 0.1f;
        const float dd = std::sqrt(ox * ox + oy * oy);
        surf = mixv(surf, v3(0.30f, 0.22f, 0.52f), (1 - smooth(1.0f, 1.45f, dd)) * smooth(0.55f, 1.0f, dd) * 0.8f);
        surf = mixv(surf, v3(0.93f, 0.88f, 1.0f), 1 - smooth(0.35f, 0.85f, dd + 0.6f * stir));
        surf = lin(surf);
        const float day = smooth(-0.22f, 0.45f, dot(N, sun));
        // The distance along the sun's direction from the surface to the ring plane. The fixed
        // vectors make the divisor about -0.04, so t is positive, and a ring shadow possible, only
        // where dot(n, N) is above zero.
        const float t = -dot(n, N) / dot(n, sun);
        const float shadow = t > 0 ? ringDensity(length(N + sun * t), 0.08f) * 0.85f : 0.0f;
        body = surf * (day * (0.6f + 0.4f * z) * (1 - shadow) * 0.95f);
        body += v3(0.62f, 0.52f, 0.95f) * ((1 - z) * (1 - z) * (1 - z) * (0.1f + 0.6f * smooth(-0.25f, 0.5f, dot(N, sun))));
        body += surf * ((1 - day) * (0.03f + 0.03f * (1 - std::abs(lat))) * (1 - 0.5f * shadow));
        body += s.tintA * (0.004f * (1 - day) * (0.15f + 0.85f * (1 - z) * (1 - z) * (1 - z)));
        body = mixv(body, sky, haze);
    }
    const float r = std::sqrt(r2);
    const float limb = dot(normalise(v3(ux, uy, 0)), sun);
    halo = v3(0.34f, 0.25f, 0.66f) * (std::exp(-std::max(r - 1, 0.0f) * 26) * (1 - disc) * (0.15f + 0.85f * smooth(-0.3f, 0.6f, limb)) * 0.55f);

    // Rings behind the sphere where the plane lies beyond its surface.
    colour = v3(0);
    alpha = 0;
    auto over = [&](V3 c, float a) {
        colour = colour * (1 - a) + c * a;
        alpha = alpha * (1 - a) + a;
    };
    // With z toward the eye, a ring point no nearer than the sphere's surface goes under it.
    // Elsewhere the body is laid down first and the ring crosses in front.
    const bool ringsBehind = r2 < 1 && P.z <= z;
    if (ringsBehind)
    {
        over(ring, dens);
        over(body, disc);
    }
    else
    {
        over(body, disc);
        over(ring, dens);
    }
}

} // namespace skybake

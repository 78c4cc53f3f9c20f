/*
 * Draws a dusk sky in stages: cloud layers, then sky, stars, ringed planet, craft and clouds
 * merged into the final pixel. The common block defines the noise, colour helpers and uniforms
 * that the fragment blocks rely on, so it must come before them in the source. Clouds, craft and
 * sprite write linear colour already multiplied by alpha, and the composite samples its cloud and
 * craft textures in that form and alone converts to display values. Positions in the sky run 0 to
 * 1 in height and 0 to uAspect in width.
 */
#pragma once

// The live sky's GLSL, one named block each, without the version line (the
// renderer adds "#version 150" and the defines it needs). This file is also
// what QUORVEL_SKY_LIVE may name while the sky runs: the renderer finds every
// block by its name followed by ` = R"GLSL(` and reads it up to the closing
// `)GLSL"`, so keep that spelling when editing.

namespace quorvel::sky::shaders
{
// One triangle that covers the whole viewport; aZero keeps attribute 0 in use.
inline constexpr const char* vertex = R"GLSL(
in float aZero;
out vec2 vUv;
void main()
{
    vec2 p = vec2((gl_VertexID & 1) != 0 ? 2.0 : 0.0, (gl_VertexID & 2) != 0 ? 2.0 : 0.0);
    vUv = p;
    gl_Position = vec4(p * 2.0 - 1.0 + aZero, 0.0, 1.0);
}
)GLSL";

// Shared helpers. Because the green channel holds the next z slice, vnoise gets eight lattice
// corners from four fetches: the red at z = 1 for cell (0, 0) sits at texel (37, 17), which is
// also the green of texel (0, 0). The "& 255" wraps negative cells too, and needs a 256 by 256
// texture. fbm divides by the summed weights (0.75 for two octaves), so its range stays 0 to 1; it
// takes one to four octaves, as zero would divide by zero. In skyColour the later mixes win near
// the horizon: at y = 0 uSkyDawn makes up 92 percent.
inline constexpr const char* common = R"GLSL(
uniform sampler2D uNoise;
uniform vec2 uSunAt;
uniform vec3 uDawn;
uniform vec3 uSkyRose;
uniform vec3 uSkyDawn;

vec3 srgbToLinear(vec3 c) { return pow(max(c, vec3(0.0)), vec3(2.2)); }
vec3 lin(float r, float g, float b) { return srgbToLinear(vec3(r, g, b)); }
float avg(vec3 c) { return (c.r + c.g + c.b) / 3.0; }

// Value noise with a period of 256; the texture's green channel is its red
// channel moved by (37, 17), which is the next z slice.
float vnoise(vec3 x)
{
    vec3 p = floor(x);
    vec3 f = x - p;
    f = f * f * (3.0 - 2.0 * f);
    ivec2 i = ivec2(p.xy + vec2(37.0, 17.0) * p.z);
    vec2 a = texelFetch(uNoise, i & 255, 0).rg;
    vec2 b = texelFetch(uNoise, (i + ivec2(1, 0)) & 255, 0).rg;
    vec2 c = texelFetch(uNoise, (i + ivec2(0, 1)) & 255, 0).rg;
    vec2 d = texelFetch(uNoise, (i + ivec2(1, 1)) & 255, 0).rg;
    vec2 r = mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
    return mix(r.x, r.y, f.z);
}
float vnoise(float x, float y, float z) { return vnoise(vec3(x, y, z)); }

float fbm(vec3 p, int octaves)
{
    float sum = 0.0, amp = 0.5, norm = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        if (i >= octaves)
            break;
        sum += amp * vnoise(p);
        norm += amp;
        amp *= 0.5;
        p = p * 2.0 + vec3(19.0, 7.0, 3.0);
    }
    return sum / norm;
}

// An sRGB colour drawn for the orange dawn, moved channel by channel into the
// dawn's colour now.
vec3 dawnPaint(vec3 c) { return clamp(c * uDawn / vec3(1.0, 0.5412, 0.2392), 0.0, 1.0); }

vec3 skyColour(float y, float tone)
{
    vec3 top = lin(0.045, 0.035, 0.13);
    vec3 mid = lin(0.13, 0.09, 0.28);
    vec3 low = lin(0.34, 0.18, 0.40);
    vec3 c = mix(low, mid, smoothstep(0.12, 0.55, y));
    c = mix(c, top, smoothstep(0.5, 1.05, y));
    c = mix(c, uSkyRose, (1.0 - smoothstep(0.12, 0.55, y)) * 0.75);
    c = mix(c, uSkyDawn, (1.0 - smoothstep(0.0, 0.36, y)) * 0.92);
    return c;
}
)GLSL";

// With SKY_TOPS_PASS the block writes cloud heights, row 0 for towers and row 1 for the bank. At
// drift 2.5 pixel 0 holds column floor(7.5) - 1 = 6, and topColumn subtracts the same offset to
// read it, computing heights outside columns 0 to 127 itself. Otherwise cumulus merges a coarse
// and a half-size grid of lobes. Their normals are weighted by exp((height - best) / k), and when
// best rises the earlier sums are scaled down, so the lobes' order does not matter. main lays
// veils, towers and bank back to front, each premultiplied.
inline constexpr const char* clouds = R"GLSL(
uniform float uAspect;
uniform float uTexel;
uniform vec3 uDrift;
uniform vec3 uPhase;
uniform vec4 uShape;
uniform vec4 uLight;
uniform vec3 uPlanet;
uniform vec3 uTintA;
uniform vec3 uTintB;
uniform vec3 uTintTop;
uniform vec4 uVoices;
uniform vec4 uFlash;
uniform vec3 uFlashTint;
uniform sampler2D uTops;
uniform float uTopsOn;
uniform vec4 uBake;

in vec2 vUv;
out vec4 fragColor;

struct Layer
{
    float cell, base, lowTop, highTop, shadow, seed, row;
};

Layer towersLayer()
{
    return Layer(0.085, 0.04, 0.16 + 0.04 * uShape.x, 0.26 + 0.56 * uShape.y, 16.0, 37.0, 0.0);
}

Layer bankLayer()
{
    return Layer(0.11, -0.8, 0.06 + 0.04 * uShape.x, 0.27 + 0.1 * uShape.y, 20.0, 73.0, 1.0);
}

float topAt(Layer L, float X)
{
    float a = uShape.x, b = uShape.y;
    float n = 0.7 * vnoise(X, L.seed, L.seed + uPhase.y) + 0.3 * vnoise(2.0 * X + 5.0, L.seed + 3.0, 2.0 * uPhase.y);
    float thr = 0.74 - 0.22 * a - 0.14 * b;
    float prof = smoothstep(thr, thr + 0.42, n);
    prof = prof * (2.0 - prof) * (0.6 + 0.4 * vnoise(2.0 * X + 11.0, L.seed + 9.0, uPhase.y));
    return mix(L.lowTop, L.highTop, prof);
}

#ifdef SKY_TOPS_PASS

void main()
{
    bool towers = gl_FragCoord.y < 1.0;
    Layer L = towers ? towersLayer() : bankLayer();
    float drift = towers ? uDrift.y : uDrift.z;
    float c = floor(drift * 3.0) - 1.0 + floor(gl_FragCoord.x);
    fragColor = vec4(topAt(L, c / 3.0), 0.0, 0.0, 1.0);
}

#else

// The top at big-lobe column c, from the tops pass where it made it.
float topColumn(Layer L, float drift, float c)
{
    float col = c - (floor(drift * 3.0) - 1.0);
    if (uTopsOn > 0.5 && col >= 0.0 && col < 128.0)
        return texelFetch(uTops, ivec2(int(col), int(L.row)), 0).r;
    return topAt(L, c / 3.0);
}

// Tops eased between columns; bx counts big-lobe cells from the first of the four.
float easedTop(vec4 tops, float bx)
{
    float k = clamp(floor(bx), 0.0, 2.0);
    float f = clamp(bx - k, 0.0, 1.0);
    f = f * f * (3.0 - 2.0 * f);
    float t0 = k < 0.5 ? tops.x : (k < 1.5 ? tops.y : tops.z);
    float t1 = k < 0.5 ? tops.y : (k < 1.5 ? tops.z : tops.w);
    return mix(t0, t1, f);
}

vec3 sunlight(float tone)
{
    return mix(dawnPaint(vec3(1.0, 0.50, 0.20)), vec3(1.0, 0.88, 0.74) * 1.45, tone);
}

float voiceAPlace(float y) { return 1.0 - smoothstep(uShape.z - 0.06, uShape.z + 0.16, y); }

// The lobes of one grid, merged into the running soft maximum.
void lobes(Layer L, vec2 s, float drift, float cell, bool small, vec4 tops, float c0,
           inout float sdf, inout float best, inout vec3 nSum, inout vec3 nfSum)
{
    vec2 size = vec2(cell * 4.0 / 3.0, cell);
    float lanes = L.cell * 4.0 / size.x;
    vec2 g = vec2(s.x / size.x + drift * lanes, s.y / size.y - uPhase.z * lanes * 0.25);
    vec2 g0 = floor(g);
    float kHard = 0.3 * cell, kSoft = 0.9 * cell;
    for (int j = -1; j <= 1; ++j)
    {
        for (int i = -1; i <= 1; ++i)
        {
            vec2 id = g0 + vec2(float(i), float(j));
            ivec2 t = ivec2(id + vec2(L.seed * 7.0, small ? 101.0 : 0.0)) & 255;
            vec3 h = texelFetch(uNoise, t, 0).rgb;
            vec2 centre = id + 0.15 + 0.7 * h.xz;
            float cy = (centre.y + uPhase.z * lanes * 0.25) * size.y;
            float topHere = easedTop(tops, centre.x * cell / L.cell - (c0 - 1.0));
            float e = min(topHere - cy, (cy - L.base) * 1.5);
            float r = (0.68 + 0.42 * h.y) * clamp(e / cell + (small ? 0.1 : 0.35), 0.0, 1.0);
            r *= (0.72 + 0.28 * sin(3.14159265 * fract(uPhase.y * 0.5 + 7.0 * h.y)))
               * (0.9 + 0.1 * sin(6.2831853 * (uPhase.x + h.x)));
            r *= smoothstep(0.22, 0.42, r);
            if (r <= 0.0)
                continue;
            vec2 d = g - centre;
            float len = length(d);
            sdf = max(sdf, (r - len) * cell);
            float q = r * r - len * len;
            if (q <= 0.0)
                continue;
            float height = sqrt(q) * cell * (1.0 + 0.4 * h.z);
            vec3 n = vec3(d * vec2(0.75, 1.0), sqrt(q)) / r;
            if (height > best)
            {
                nSum *= exp((best - height) / kHard);
                nfSum *= exp((best - height) / kSoft);
                best = height;
            }
            nSum += n * exp((height - best) / kHard);
            nfSum += n * exp((height - best) / kSoft) * smoothstep(0.0, 0.6, q / (r * r));
        }
    }
}

vec4 cumulus(Layer L, int kind, vec2 s, float drift, float behind, vec2 sunAt)
{
    float tone = uLight.x, light = uLight.z;
    float wide = L.cell * 4.0 / 3.0;
    float X3 = s.x / wide + drift * 3.0;
    float c0 = floor(X3);
    vec4 tops = vec4(topColumn(L, drift, c0 - 1.0), topColumn(L, drift, c0),
                     topColumn(L, drift, c0 + 1.0), topColumn(L, drift, c0 + 2.0));
    float bx = X3 - (c0 - 1.0);
    float top = easedTop(tops, bx);
    float e0 = min(top - s.y, (s.y - L.base) * 1.5);
    if (e0 < -2.4 * L.cell)
        return vec4(0.0);
    float slope = (easedTop(tops, bx + 0.5) - easedTop(tops, bx - 0.5)) / wide;
    vec2 outward = (top - s.y) < (s.y - L.base) * 1.5 ? normalize(vec2(-slope, 1.0)) : vec2(0.0, -1.0);

    float sdf = -1e9, best = -1e9;
    vec3 nSum = vec3(0.0), nfSum = vec3(0.0);
    lobes(L, s, drift, L.cell, false, tops, c0, sdf, best, nSum, nfSum);
    lobes(L, s, drift, L.cell * 0.5, true, tops, c0, sdf, best, nSum, nfSum);
    // A core deep in the mass, so no gap shows the sky through a body.
    float core = min((e0 - 0.9 * L.cell) * 0.7, 0.3 * L.cell);
    {
        vec3 n = vec3(0.0, 0.2, 1.0);
        float kHard = 0.3 * L.cell, kSoft = 0.9 * L.cell;
        if (core > best)
        {
            nSum *= exp((best - core) / kHard);
            nfSum *= exp((best - core) / kSoft);
            best = core;
        }
        nSum += n * exp((core - best) / kHard);
        nfSum += n * exp((core - best) / kSoft);
    }
    sdf = max(sdf, e0 - 0.6 * L.cell);

    float rimW = max(3.0 * uTexel, 0.1 * L.cell);
    float fluff = fbm(vec3(s / (0.5 * L.cell) + vec2(drift * 8.0, 0.0), L.seed + 2.0 * uPhase.x), 2);
    float edgeD = sdf + (fluff - 0.5) * 0.35 * L.cell;
    float alpha = smoothstep(0.0, rimW, edgeD);
    if (alpha <= 0.0)
        return vec4(0.0);

    float depth = max(e0 + 0.75 * L.cell, 0.0);
    float edgeness = 1.0 - smoothstep(0.0, 3.0 * L.cell, depth);
    vec3 nm = normalize(vec3(outward * edgeness * 0.9, 0.7));
    float inside = smoothstep(0.0, 1.8 * L.cell, depth);
    float ripple = mix(0.75, 0.4, inside);
    vec3 nl = length(nSum) > 1e-6 ? normalize(nSum) : vec3(0.0, 0.0, 1.0);
    vec3 nfl = length(nfSum) > 1e-6 ? normalize(nfSum) : nl;
    vec3 n = normalize(mix(nm, nl, ripple));
    vec3 nf = normalize(mix(nm, nfl, ripple));
    float crease = mix(smoothstep(0.0, 0.6 * L.cell, best), 1.0, 0.25 * inside);

    float y = s.y;
    float wB = uVoices.z * (1.0 - smoothstep(0.10, 0.34, y));
    float wA = voiceAPlace(y) * (1.0 - 0.8 * wB);
    float tall = kind == 1 ? smoothstep(0.4, 0.7, y) * (1.0 - smoothstep(0.0, 2.5 * L.cell, depth)) : 0.0;

    // The body, in the shade of its own back-lit mass.
    float shade = exp(-depth * L.shadow);
    float up = 0.5 + 0.5 * nf.y;
    float white = smoothstep(0.7, 1.0, tone);
    vec3 dome = srgbToLinear(mix(vec3(0.52, 0.40, 0.86), vec3(0.90, 0.87, 0.97), white));
    vec3 below = srgbToLinear(mix(vec3(0.19, 0.14, 0.33), vec3(0.42, 0.36, 0.60), white));
    vec2 toSun = normalize(sunAt - s);
    vec3 key = normalize(vec3(toSun.x * 0.8 - 0.35, 0.62, 0.22));
    float kd = dot(nf, key);
    float facing = smoothstep(0.15, 0.6, kd);
    float thin = exp(-max(best, 0.0) / (0.26 * L.cell)) * (1.0 - 0.85 * inside);
    float self = mix(0.6 + 0.4 * smoothstep(-0.45, 0.35, kd), 1.0, 0.5 * thin);
    vec3 c = mix(below, dome, up * up) * (mix(0.42, 0.62, white) + mix(0.58, 0.38, white) * shade) * self;
    c = mix(c, uTintA * avg(c) * 1.6, wA * 0.15 * up);
    c = mix(c, uTintTop * avg(c) * 1.9, uVoices.w * tall * 0.55 * up);
    vec3 lilac = srgbToLinear(mix(vec3(0.725, 0.65, 1.0), vec3(1.0, 0.98, 0.96), tone * tone * 0.9));
    c += lilac * facing * (0.2 + 0.8 * shade) * 0.6 * light;
    c *= 0.5 + 0.5 * crease;

    // The silver lining: the low sun behind the bank lights the thin edges.
    vec2 nxy = normalize(mix(outward, n.xy, 0.5) + vec2(0.0, 1e-6));
    float toward = clamp(0.45 + 0.4 * dot(nxy, toSun) + 0.35 * nxy.y, 0.0, 1.0);
    float nearSun = 0.45 + 0.55 * exp(-length(s - sunAt) * 1.3);
    float upper = smoothstep(-0.35, 0.45, nxy.y);
    vec3 sun = sunlight(tone);
    float bright = avg(sun);
    float outline = (1.0 - smoothstep(rimW, rimW + 0.5 * L.cell, edgeD)) * (1.0 - behind);
    float dawnSide = clamp(1.4 * exp(-length((s - sunAt) * vec2(0.7, 1.0)) * 4.0) + 0.25 * dot(nxy, toSun) - 0.05, 0.0, 1.0) * outline;
    vec3 rim = mix(lilac * bright * 0.85, sun * 1.15, dawnSide);
    rim = mix(rim, uTintA * bright * 1.15, clamp(wA * upper * (0.45 + 0.55 * uVoices.x) * (1.0 - dawnSide), 0.0, 1.0));
    rim = mix(rim, uTintB * bright * 1.15, clamp(wB * (1.0 - 0.5 * upper) * (0.5 + 0.5 * uVoices.y), 0.0, 1.0));
    rim = mix(rim, uTintTop * bright * 1.2, clamp(uVoices.w * tall, 0.0, 1.0));
    c += light * rim * thin * toward * nearSun * (0.7 + 0.5 * max(uVoices.x * wA, uVoices.y * wB)) * 1.1;
    float edgeBand = (1.0 - smoothstep(0.6 * rimW, rimW + 0.08 * L.cell, edgeD)) * dawnSide;
    c += light * sun * vec3(1.0, 0.92, 0.8) * edgeBand * 0.8;

    // Voice B beneath.
    float under = (1.0 - smoothstep(0.0, 0.3, y)) * (0.35 + 0.65 * clamp(0.3 - n.y, 0.0, 1.0));
    c += light * uTintB * uVoices.z * (0.1 + 0.4 * uVoices.y) * under;

    // The weather inside.
    float swirl = vnoise(vec3(s / (3.0 * L.cell) + vec2(drift * 1.333, 0.0), L.seed + 2.0 * uPhase.y));
    float within = smoothstep(0.3 * L.cell, 2.5 * L.cell, depth) * crease * (0.4 + 0.6 * swirl);
    vec3 voices = uTintA * uVoices.x * (0.35 + 0.65 * wA) + uTintB * uVoices.y * wB * 1.3;
    c += light * within * (voices * 0.05 + mix(lilac, uTintA, 0.3) * uLight.w * 0.04);

    // A note into the frozen sound: soft lightning.
    if (uFlash.x > 0.0)
    {
        vec2 dv = (s - uFlash.yz) / uFlash.w;
        c += uFlashTint * uFlash.x * exp(-dot(dv, dv)) * (0.35 + 1.6 * within + 0.8 * thin) * 2.4;
    }

    // Aerial perspective.
    if (kind == 2)
    {
        float far = smoothstep(0.06, 0.34, y);
        c = max(mix(vec3(0.05), c, 1.0 + 0.35 * (1.0 - far)), 0.0);
        vec3 haze = skyColour(y + 0.3, tone) * 1.35 + srgbToLinear(dawnPaint(vec3(0.2, 0.09, 0.04))) * exp(-length(s - sunAt) * 2.0);
        c = mix(c, haze, 0.3 * far);
    }
    else
    {
        c = mix(c, skyColour(y + 0.3, tone) * 1.2, 0.1);
    }
    return vec4(c * alpha, alpha);
}

vec4 veils(vec2 s, vec2 sunAt)
{
    float tone = uLight.x, mixv = uLight.y, light = uLight.z, a = uShape.x;
    float y = s.y;
    float band = smoothstep(0.34, 0.52, y) * (1.0 - smoothstep(0.9, 1.06, y));
    if (band <= 0.0)
        return vec4(0.0);
    vec2 q = vec2(s.x + uDrift.x, 9.0 * y);
    float sway = vnoise(q.x, 0.5 * q.y, uPhase.x + 5.0) - 0.5;
    float d = fbm(vec3(2.0 * q.x + 0.8 * sway, q.y + 1.2 * sway, 2.0 * uPhase.y + 3.0), 4);
    float thr = 0.64 - 0.1 * a - 0.06 * mixv;
    float v = smoothstep(thr, thr + 0.2, d) * band;
    float alpha = v * (0.1 + 0.12 * a) * (0.75 + 0.6 * mixv);
    vec3 c = skyColour(y, tone) * 1.9 + lin(0.30, 0.22, 0.42) * 0.5;
    c += sunlight(tone) * (0.02 + 0.2 * exp(-length(s - sunAt) * 1.1)) * (0.5 + 0.5 * d);
    c = mix(c, uTintA * avg(c) * 1.4, voiceAPlace(y) * (0.25 + 0.25 * uVoices.x));
    return vec4(c * alpha * light, alpha);
}

void main()
{
    vec2 s = vec2(vUv.x * uAspect, vUv.y);
    vec2 sunAt = uSunAt + vec2(0.0, uBake.y);
    int only = int(uBake.x + 0.5);
    vec4 acc = (only == 0 || only == 1) ? veils(s, sunAt) : vec4(0.0);
    vec4 towers = (only == 0 || only == 2) ? cumulus(towersLayer(), 1, s, uDrift.y, 0.0, sunAt) : vec4(0.0);
    acc = towers + acc * (1.0 - towers.a);
    if (only == 0 || only == 3)
    {
        vec4 bank = cumulus(bankLayer(), 2, s, uDrift.z, towers.a, sunAt);
        acc = bank + acc * (1.0 - bank.a);
    }
    if (uShape.w > 0.0)
    {
        float d = length(s - uPlanet.xy) / uPlanet.z;
        float r = 1.4 + 1.4 * uShape.w;
        acc *= 1.0 - uShape.w * (1.0 - smoothstep(0.5 * r, r, d));
    }
    fragColor = acc;
}

#endif
)GLSL";

// fwidth(rr) is taken before the opaque-cloud return because derivatives need neighbouring pixels
// to run the same path. P lies on the ring plane, so uRingN.z must not be zero. ringlet averages
// over the pixel's width: half width 0.005 under a width of 0.1 covers a tenth, so fine rings fade
// instead of flickering. Over the disc, P.z against the sphere's z decides whether rings or planet
// are painted last. toDisplay maps linear 2 to exactly 1, since 2 * 1.5 / 3 = 1, and finish adds
// up to half an 8-bit step of noise to hide banding.
inline constexpr const char* composite = R"GLSL(
uniform sampler2D uClouds;
uniform vec2 uOrigin;
uniform vec2 uSize;
uniform float uAspect;
uniform vec3 uPlanet;
uniform vec3 uRingN;
uniform vec3 uSun;
uniform vec4 uTime;
uniform float uMix;
uniform vec4 uVoice;
uniform sampler2D uCraft;
uniform vec4 uCraftRect;
uniform vec2 uCraftUv;
uniform vec3 uSunGlow;
uniform vec4 uBake;

out vec4 fragColor;

float hash12(vec2 p)
{
    vec3 p3 = fract(vec3(p.x, p.y, p.x) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

vec3 toDisplay(vec3 c)
{
    c = c * (1.0 + c / 4.0) / (1.0 + c);
    return pow(max(c, vec3(0.0)), vec3(1.0 / 2.2));
}

vec4 finish(vec3 c, float warmK)
{
    c = mix(c, lin(0.44, 0.22, 0.24), warmK);
    vec3 d = toDisplay(c) + (hash12(gl_FragCoord.xy + fract(uTime.x) * 61.0) - 0.5) / 255.0;
    return vec4(d, 1.0);
}

vec3 stars(vec2 s, float px)
{
    if (s.y <= 0.35)
        return vec3(0.0);
    vec3 acc = vec3(0.0);
    for (int k = 0; k < 2; ++k)
    {
        float dens = k == 0 ? 34.0 : 71.0;
        vec2 c = floor(s * dens);
        float h = hash12(c + 17.0 * float(k));
        if (h <= (k == 0 ? 0.93 : 0.90))
            continue;
        vec2 at = (c + vec2(hash12(c + 3.1), hash12(c + 7.7)) * 0.8 + 0.1) / dens;
        float size = px * (k == 0 ? 1.15 : 0.8);
        float twinkle = 0.75 + 0.25 * sin(uTime.x * (0.6 + 1.7 * h) + 40.0 * h);
        float b = (h - 0.88) * (k == 0 ? 9.0 : 4.0) * twinkle;
        vec3 tint = mix(vec3(0.75, 0.85, 1.0), vec3(1.0, 0.85, 0.7), hash12(c + 1.3));
        vec2 d = s - at;
        acc += tint * b * exp(-dot(d, d) / (size * size));
    }
    return acc * smoothstep(0.35, 0.8, s.y);
}

float ringlet(float rr, float fw, float at, float hw, float opacity)
{
    float overlap = max(0.0, min(rr + fw * 0.5, at + hw) - max(rr - fw * 0.5, at - hw));
    return opacity * overlap / fw;
}

float bandOf(float rr, float a, float b, float e)
{
    return smoothstep(a - e, a + e, rr) * (1.0 - smoothstep(b - e, b + e, rr));
}

float ringDensity(float rr, float fw)
{
    fw = max(fw, 1e-5);
    if (rr < 1.33 - fw || rr > 2.36 + fw)
        return 0.0;
    float fine = 1.0 - smoothstep(0.002, 0.01, fw);
    float grooves = 1.0 + fine * (vnoise(160.0 * rr, 0.5, 0.5) - 0.5) * 0.9 + (vnoise(37.0 * rr, 3.5, 1.5) - 0.5) * 0.5;
    float e = max(0.012, fw);
    float sheets = 0.07 * bandOf(rr, 1.36, 1.56, e)
                 + 0.3 * bandOf(rr, 1.58, 1.93, e) * (0.75 + 0.35 * smoothstep(1.6, 1.85, rr))
                 + 0.14 * bandOf(rr, 2.0, 2.25, e);
    float d = sheets * grooves;
    d += ringlet(rr, fw, 1.47, 0.005, 0.16);
    d += ringlet(rr, fw, 1.645, 0.008, 0.2);
    d += ringlet(rr, fw, 1.765, 0.014, 0.5);
    d += ringlet(rr, fw, 1.875, 0.004, 0.22);
    d += ringlet(rr, fw, 2.11, 0.004, 0.18);
    d += ringlet(rr, fw, 2.33, 0.006, 0.7);
    return clamp(d, 0.0, 0.9);
}

void main()
{
    vec2 uv = (gl_FragCoord.xy - uOrigin) / uSize;
    vec2 s = vec2(uv.x * uAspect, uv.y);
    float px = 1.0 / uSize.y;
    float tone = uTime.w;
    float warmK = (1.0 - tone) * 0.18 * (1.0 - smoothstep(0.0, 0.6, s.y));
    int only = int(uBake.x + 0.5);

    // The ring plane first: every pixel of a quad needs it for the filter width.
    vec3 n = uRingN;
    vec3 sun = uSun;
    vec2 u = (s - uPlanet.xy) / uPlanet.z;
    float r2 = dot(u, u);
    vec3 P = vec3(u, -(n.x * u.x + n.y * u.y) / n.z);
    float rr = length(P);
    float ringFw = fwidth(rr);

    vec4 cl = texture(uClouds, uv);
    if (only == 3)
        cl = vec4(0.0);
    if (cl.a >= 1.0)
    {
        fragColor = finish(cl.rgb, warmK);
        return;
    }

    // The dusk with the low sun's glow, and the stars.
    float g = length((s - uSunAt) * vec2(0.6, 1.0));
    vec3 sky = skyColour(s.y, tone) + uSunGlow * (0.6 * exp(-5.0 * g) + 0.2 * exp(-2.0 * g)) * (1.0 - smoothstep(0.15, 0.6, s.y));
    vec3 colour = sky + stars(s, px);

    // The rings.
    float density = ringDensity(rr, ringFw);
    vec3 rings = vec3(0.0);
    if (density > 0.0)
    {
        float ps = dot(P, sun);
        float lit = ps > 0.0 ? 1.0 : smoothstep(0.96, 1.04, length(P - ps * sun));
        float warm = clamp(dot(normalize(P), sun) * 0.5 + 0.5, 0.0, 1.0);
        float grain = vnoise(47.0 * rr, 9.5, 2.5);
        vec3 dust = mix(vec3(0.66, 0.60, 0.70), dawnPaint(vec3(1.0, 0.62, 0.34)), warm * warm * 0.8) * (0.85 + 0.3 * grain);
        rings = srgbToLinear(dust) * (0.16 + 0.84 * lit) * 1.2 + uVoice.rgb * uVoice.a * 0.2;
        vec2 cell = vec2(floor(160.0 * rr), floor(220.0 * atan(P.y, P.x)));
        if (hash12(cell + floor(9.0 * uTime.x) * 0.37) >= 0.993)
            rings += vec3(1.0, 0.92, 0.88) * uTime.z * 1.6 * lit;
    }

    // The planet: a far sphere lit from the side and a little behind.
    float radius = sqrt(r2);
    float pxu = px / uPlanet.z;
    float disc = 1.0 - smoothstep(1.0 - pxu, 1.0 + pxu, radius);
    vec3 planet = vec3(0.0);
    float z = sqrt(max(1.0 - r2, 0.0));
    if (r2 < 1.2)
    {
        vec3 N = normalize(vec3(u, z));
        float lat = dot(N, n);
        vec3 e1 = normalize(cross(n, vec3(0.0, 0.0, 1.0)));
        vec3 e2 = cross(n, e1);
        float lon = atan(dot(N, e2), dot(N, e1)) / 6.2831853 + uTime.y;
        float stir = vnoise(30.0 * lon, 12.0 * lat, 4.0) - 0.5;
        float fine = 0.6 * vnoise(34.0 * lat + 0.5 * stir, 2.5, 7.5) + 0.4 * vnoise(71.0 * lat + 0.9 * stir, 5.5, 1.5);
        float broad = vnoise(7.0 * lat, 8.5, 3.5);
        vec3 surface = mix(vec3(0.50, 0.40, 0.82), vec3(0.80, 0.73, 0.98), 0.3 + 0.4 * smoothstep(0.25, 0.75, fine));
        surface = mix(surface, vec3(0.33, 0.25, 0.60), smoothstep(0.45, 0.8, broad) * 0.6 + smoothstep(0.6, 0.95, abs(lat)) * 0.4);
        vec3 Ns = normalize(vec3(-0.62, -0.1, 0.78));
        float lonS = atan(dot(Ns, e2), dot(Ns, e1)) / 6.2831853;
        float dl = fract(lon - lonS + 0.5) - 0.5;
        vec2 oval = vec2(dl * 6.2831853 * sqrt(max(1.0 - lat * lat, 0.0)) / 0.26, (lat + 0.3) / 0.1);
        float od = length(oval);
        surface = mix(surface, vec3(0.30, 0.22, 0.52), (1.0 - smoothstep(1.0, 1.45, od)) * smoothstep(0.55, 1.0, od) * 0.8);
        surface = mix(surface, vec3(0.93, 0.88, 1.0), 1.0 - smoothstep(0.35, 0.85, od + 0.6 * stir));
        surface = srgbToLinear(surface);
        float nls = dot(N, sun);
        float day = smoothstep(-0.22, 0.45, nls);
        float t = -dot(n, N) / dot(n, sun);
        float ringShadow = t > 0.0 ? ringDensity(length(N + t * sun), 0.08) * 0.85 : 0.0;
        float edge = pow(1.0 - z, 3.0);
        planet = surface * day * (0.6 + 0.4 * z) * (1.0 - ringShadow) * 0.95;
        planet += vec3(0.62, 0.52, 0.95) * edge * (0.1 + 0.6 * smoothstep(-0.25, 0.5, nls));
        planet += surface * (1.0 - day) * (0.03 + 0.03 * (1.0 - abs(lat))) * (1.0 - 0.5 * ringShadow);
        planet += uVoice.rgb * (0.004 + 0.03 * uVoice.a) * (1.0 - day) * (0.15 + 0.85 * edge);
    }
    float limbLight = dot(normalize(vec3(u, 0.0) + vec3(1e-6, 0.0, 0.0)), sun);
    colour += vec3(0.34, 0.25, 0.66) * exp(-max(radius - 1.0, 0.0) * 26.0) * (1.0 - disc)
            * (0.15 + 0.85 * smoothstep(-0.3, 0.6, limbLight)) * 0.55;

    // The dusk's haze over the planet and the rings, far behind the clouds.
    float haze = 0.16 + 0.3 * uMix + 0.18 * (1.0 - smoothstep(uPlanet.y - 1.5 * uPlanet.z, uPlanet.y + uPlanet.z, s.y));
    planet = mix(planet, sky * disc, haze);
    rings = mix(rings, sky, haze);
    density *= 1.0 - 0.3 * uMix;

    if (only != 2)
    {
        bool ringsBehind = r2 < 1.0 && P.z <= z;
        if (ringsBehind)
        {
            colour = mix(colour, rings, density);
            colour = mix(colour, planet, disc);
        }
        else
        {
            colour = mix(colour, planet, disc);
            colour = mix(colour, rings, density);
        }
    }

    // The crossing craft: over the sky, the stars and the planet, under the clouds.
    if (uCraftRect.z > 0.0)
    {
        vec2 c = (uv - uCraftRect.xy) / uCraftRect.zw;
        if (c.x >= 0.0 && c.y >= 0.0 && c.x <= 1.0 && c.y <= 1.0)
        {
            vec4 t = texture(uCraft, c * uCraftUv);
            colour = colour * (1.0 - t.a) + t.rgb;
        }
    }

    colour = colour * (1.0 - cl.a) + cl.rgb;
    fragColor = finish(colour, warmK);
}
)GLSL";

// aUV.y packs a channel and a phase: 5.25 is channel 5, phase 0.25, and the small offset guards
// whole numbers against rounding down. Channels 1, 2 and 5 ripple, 3 and 6 sway, and 4 contracts
// like a bell, which 5 follows by reading channel 4's values. Movement grows with aUV.x, so roots
// at 0 hold still against ripple and sway. Strands thinner than 0.75 pixel are widened along the
// normal and their cover lowered: radius 0.01 widened to 0.04 gives 0.25. The projection sends
// depth n to -1 and f to 1; uWindow then scales and shifts the picture.
inline constexpr const char* craftVertex = R"GLSL(
in vec3 aPos;
in vec3 aNrm;
in vec2 aUV;
in vec3 aCol;
in float aKind;

uniform mat3 uM;
uniform vec3 uT;
uniform vec2 uTan;
uniform vec4 uWindow;
uniform vec2 uNF;
uniform float uTime;
uniform vec4 uChanA[8];
uniform vec4 uChanB[8];
uniform float uPix;

out vec3 vNrm;
out float vCover;
out vec3 vRel;
out vec3 vCol;
out float vKind;

// A bell's contraction, 0..1.
float pulse(float ph)
{
    float k = fract(ph);
    return k < 0.35 ? sin(1.5707963 * k / 0.35) : 0.5 + 0.5 * cos(3.14159265 * (k - 0.35) / 0.65);
}

void main()
{
    int c = int(floor(aUV.y + 0.0001));
    float ph = aUV.y - float(c);
    if (c < 0 || c > 7)
    {
        // Not a channel of the tables: the vertex stays where it is.
        c = 0;
        ph = 0.0;
    }
    float u = aUV.x;
    vec3 p = aPos;
    vec3 nrm = aNrm;
    if (c == 1 || c == 2 || c == 5)
    {
        vec4 A = uChanA[c];
        float w = pow(max(u, 0.0), 1.5);
        float a = 6.2831853 * (uTime / A.y - A.z * u + ph);
        p.xy += A.x * w * (vec2(cos(a), sin(a)) + 0.35 * vec2(sin(0.37 * a + 2.0), cos(0.29 * a)));
        if (c == 2)
        {
            float g = fract(uTime / uChanB[2].x + ph);
            float b = (u - (1.0 - g)) / 0.035;
            p += nrm * A.w * exp(-b * b);
        }
        if (c == 5)
            p.xy *= 1.0 - uChanA[4].x * pulse(uTime / uChanA[4].y);
    }
    else if (c == 3 || c == 6)
    {
        vec4 A = uChanA[c];
        float a = 6.2831853 * (uTime / A.y - A.z * u + ph);
        p.x += A.x * u * sin(a);
        p.z += A.x / 3.0 * u * sin(1.3 * a + 1.0);
    }
    else if (c == 4)
    {
        float k = pulse(uTime / uChanA[4].y);
        p.xy *= 1.0 - uChanA[4].x * k * u;
        p.z -= uChanA[4].w * k * u;
    }
    float cover = 1.0;
    if ((c == 1 || c == 2 || c == 5 || c == 6 || c == 7) && uChanB[c].y > 0.0)
    {
        float r0 = uChanB[c].y;
        float depth = -(uM * p + uT).z;
        float wanted = 0.75 * depth * uPix;
        if (wanted > r0)
        {
            p += nrm * (wanted - r0);
            cover = r0 / wanted;
        }
    }
    vec3 rel = uM * p + uT;
    vNrm = uM * nrm;
    vCover = cover;
    vRel = rel;
    vCol = aCol;
    vKind = aKind;
    float d = -rel.z;
    float n = uNF.x, f = uNF.y;
    vec4 clip = vec4(rel.x / uTan.x, rel.y / uTan.y, d * (f + n) / (f - n) - 2.0 * f * n / (f - n), d);
    clip.xy = clip.xy * uWindow.xy + uWindow.zw * d;
    gl_Position = clip;
}
)GLSL";

// Meant to be drawn twice: uLook.w below 0.5 keeps solid, full-cover fragments, and otherwise only
// glass and thinned strands remain, so what needs blending can go over what does not. vKind is
// tested in bands around whole numbers: 0 is matt, 1 adds a highlight, 2 is glass and 3 glows,
// ignoring the light and taking half the haze. Normals facing away are flipped, so both sides of a
// sheet are lit. Glass seen head-on has F = 0.04 and alpha about 0.42, rising to 0.95 at grazing
// angles. Cover scales alpha, which keeps a widened strand as faint as its true width.
inline constexpr const char* craft = R"GLSL(
uniform vec3 uSunDir;
uniform vec4 uLook;
uniform vec2 uRow;

in vec3 vNrm;
in float vCover;
in vec3 vRel;
in vec3 vCol;
in float vKind;

out vec4 fragColor;

void main()
{
    bool glass = vKind > 1.5 && vKind < 2.5;
    bool thin = vCover < 0.999;
    if (uLook.w < 0.5 ? (glass || thin) : !(glass || thin))
        discard;
    float tone = uLook.x, haze = uLook.y;
    vec3 V = normalize(-vRel);
    vec3 N = normalize(vNrm);
    if (dot(N, V) < 0.0)
        N = -N;
    vec3 base = srgbToLinear(vCol);
    vec3 dawn = srgbToLinear(uDawn);
    vec3 sky = skyColour((gl_FragCoord.y + uRow.x) / uRow.y, tone);
    float ndl = max(dot(N, uSunDir), 0.0);
    float facing = clamp(dot(N, V), 0.0, 1.0);
    float rim = pow(1.0 - facing, 3.0);
    float behind = max(-dot(V, uSunDir), 0.0);
    vec3 shade = lin(0.16, 0.10, 0.26);
    vec3 ambient = mix(shade * 0.5, sky * 1.4 + shade * 0.3, 0.5 + 0.5 * N.y);
    vec3 colour = base * ambient * 0.8 + shade * 0.10 + base * dawn * ndl * 0.5
                + dawn * rim * (0.15 + 0.9 * ndl) * (0.6 + 0.6 * behind);
    float alpha = 1.0;
    vec3 R = reflect(-V, N);
    if (vKind > 2.5)
    {
        colour = base * 2.2;
    }
    else if (glass)
    {
        float F = 0.04 + 0.96 * pow(1.0 - facing, 5.0);
        colour = base * (ambient * 0.4 + 0.22) + skyColour(0.5 + 0.5 * R.y, tone) * F * 1.6
               + dawn * pow(max(dot(R, uSunDir), 0.0), 40.0);
        alpha = clamp(0.4 + 0.55 * F, 0.0, 1.0);
    }
    else if (vKind > 0.5)
    {
        colour += dawn * base * pow(max(dot(R, uSunDir), 0.0), 24.0) * 1.2;
    }
    colour = mix(colour, sky, vKind > 2.5 ? haze * 0.5 : haze);
    alpha *= uLook.z * vCover;
    fragColor = vec4(colour * alpha, alpha);
}
)GLSL";

inline constexpr const char* spriteVertex = R"GLSL(
in float aZero;
uniform vec4 uQuad;
uniform vec2 uTurn;
uniform vec2 uPad;
uniform vec2 uTarget;
out vec2 vUv;
void main()
{
    vec2 c = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    vec2 uv = mix(-uPad, 1.0 + uPad, c);
    vec2 q = (uv - 0.5) * 2.0 * uQuad.zw;
    vec2 at = uQuad.xy + vec2(q.x * uTurn.x - q.y * uTurn.y, q.x * uTurn.y + q.y * uTurn.x);
    gl_Position = vec4(at / uTarget * 2.0 - 1.0 + aZero, 0.0, 1.0);
    vUv = uv;
}
)GLSL";

// The hull texture is sampled only inside 0 to 1, so its edge does not smear into the padding, and
// its colour is divided by alpha before the conversion to linear, since that curve is not
// proportional. Each plume runs from one radius behind the nozzle to six ahead: radius 4 covers -4
// to 24, narrowing from 3 to 0.8. uNozDir is normalized and so must not be zero. Glow and plumes
// are added without the hull's alpha, so they show where alpha is 0, which needs blending that
// adds the colour as it stands.
inline constexpr const char* sprite = R"GLSL(
uniform sampler2D uHull;
uniform sampler2D uGlow;
uniform vec4 uLook;
uniform vec2 uRow;
uniform vec2 uPx;
uniform vec4 uNoz[4];
uniform vec2 uNozDir;

in vec2 vUv;
out vec4 fragColor;

void main()
{
    float tone = uLook.x, haze = uLook.y, fade = uLook.z, clock = uLook.w;
    vec4 h = vec4(0.0), g = vec4(0.0);
    if (vUv.x >= 0.0 && vUv.x <= 1.0 && vUv.y >= 0.0 && vUv.y <= 1.0)
    {
        vec2 t = vec2(vUv.x, 1.0 - vUv.y);
        h = texture(uHull, t);
        g = texture(uGlow, t);
    }
    vec3 dawn = srgbToLinear(uDawn);
    vec3 sky = skyColour((gl_FragCoord.y + uRow.x) / uRow.y, tone);
    vec3 c = h.a > 0.0 ? srgbToLinear(h.rgb / h.a) : vec3(0.0);
    c *= mix(vec3(0.8, 0.72, 0.95), dawn, 0.3) * 0.85;
    c = mix(c, sky, haze);
    vec3 light = srgbToLinear(g.rgb) * 1.2;

    // A short hot plume from each shown exhaust.
    vec2 p = vec2(vUv.x, 1.0 - vUv.y) * uPx;
    vec2 d = normalize(uNozDir);
    vec2 across = vec2(-d.y, d.x);
    for (int i = 0; i < 4; ++i)
    {
        if (uNoz[i].w < 0.5)
            continue;
        float r = uNoz[i].z;
        vec2 q = p - uNoz[i].xy;
        float along = dot(q, d);
        if (along < -r || along > 6.0 * r)
            continue;
        float k = clamp(along / (6.0 * r), 0.0, 1.0);
        float flicker = 0.85 + 0.15 * sin(37.0 * clock + 0.35 * along + 1.7 * float(i));
        float width = r * (0.75 - 0.55 * k);
        float x = dot(q, across) / max(width, 0.5);
        float body = exp(-x * x) * (1.0 - k) * smoothstep(-r, 0.0, along) * flicker;
        light += mix(vec3(0.75, 0.85, 1.0), dawn * vec3(1.0, 0.6, 0.35), smoothstep(0.0, 0.6, k)) * body * 1.4;
    }
    light *= 1.0 - 0.6 * haze;
    float alpha = h.a * fade;
    fragColor = vec4(c * alpha + light * fade, alpha);
}
)GLSL";
} // namespace quorvel::sky::shaders

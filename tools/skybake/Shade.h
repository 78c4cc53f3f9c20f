/*
 * Supplies the arithmetic under the baker's shading: three-float vectors, clamps and blends,
 * conversion to and from linear light, and a smooth noise with its fractal sum. Colours enter
 * through lin, are added and mixed as linear light, and leave through display, which is not lin's
 * inverse because it also compresses bright values. The Noise constructor fills the tables once
 * and its const methods only read them, so threads can share one object. fbm sums vnoise, which
 * blends table entries.
 */
#pragma once

// Small vector maths and the sky's noise for the picture baker: the same
// lattice the live renderer uploads as its noise texture, read the same way.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace skybake
{
struct V3
{
    float x = 0, y = 0, z = 0;
};

inline V3 v3(float x, float y, float z) { return {x, y, z}; }
inline V3 v3(float s) { return {s, s, s}; }
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 operator*(float s, V3 a) { return a * s; }
inline V3 operator/(V3 a, V3 b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
inline V3& operator+=(V3& a, V3 b) { return a = a + b; }
inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length(V3 a) { return std::sqrt(dot(a, a)); }
inline V3 normalise(V3 a)
{
    const float l = length(a);
    // A zero vector has no direction, so it becomes +z instead of dividing by zero.
    return l > 0 ? a * (1.0f / l) : v3(0, 0, 1);
}
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float avg(V3 c) { return (c.x + c.y + c.z) / 3.0f; }

inline float clampf(float x, float lo, float hi) { return std::min(hi, std::max(lo, x)); }
inline V3 clampv(V3 c, float lo, float hi) { return {clampf(c.x, lo, hi), clampf(c.y, lo, hi), clampf(c.z, lo, hi)}; }
inline float mixf(float a, float b, float t) { return a + (b - a) * t; }
inline V3 mixv(V3 a, V3 b, float t) { return a + (b - a) * t; }
inline float smooth(float a, float b, float x)
{
    // The two edges must differ, or this divides by zero. With a above b the ramp falls instead of
    // rising.
    const float t = clampf((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
inline float fract(float x) { return x - std::floor(x); }
// Negative input is cut to 0 first, because pow of a negative base with a fractional exponent is
// NaN.
inline float lin1(float c) { return std::pow(std::max(c, 0.0f), 2.2f); }
inline V3 lin(V3 c) { return {lin1(c.x), lin1(c.y), lin1(c.z)}; }
inline V3 lin(float r, float g, float b) { return lin(v3(r, g, b)); }

// The display curve of the composite: a gentle shoulder, then gamma.
inline float display1(float c)
{
    c = std::max(c, 0.0f);
    // Light of 2 maps to exactly 1 (2 * 1.5 / 3) and light of 1 to 0.625 before gamma. Anything
    // above 2 still comes out over 1, so callers must clamp before storing it.
    c = c * (1.0f + c / 4.0f) / (1.0f + c);
    return std::pow(c, 1.0f / 2.2f);
}
inline V3 display(V3 c) { return {display1(c.x), display1(c.y), display1(c.z)}; }

// 256 x 256 texels of three hashed bytes.
struct Noise
{
    std::uint8_t r[256][256], g[256][256], b[256][256];  // [row][column]

    static std::uint8_t hash(std::uint32_t a, std::uint32_t bb)
    {
        // Only the low eight bits of each input count, so the pattern repeats every 256 and the y
        // - 45 below may wrap below zero.
        std::uint32_t h = (a & 255u) * 0x3779b100u + (bb & 255u) * 0x9e3779b1u + 0x5bd1e995u;
        h ^= h >> 16;
        h *= 0x7feb352du;
        h ^= h >> 15;
        h *= 0x846ca68bu;
        return static_cast<std::uint8_t>(h >> 24);
    }

    Noise()
    {
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
            {
                r[y][x] = hash(static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(x));
                // Green is red moved by 37 columns and 17 rows, the same step vnoise takes per
                // unit of z. Change these offsets only together with the ones there.
                g[y][x] = hash(static_cast<std::uint32_t>(y + 17), static_cast<std::uint32_t>(x + 37));
                b[y][x] = hash(static_cast<std::uint32_t>(y - 45), static_cast<std::uint32_t>(x + 101));
            }
    }

    // The three channels of one texel, 0..1, coordinates wrapped.
    V3 texel(int x, int y) const
    {
        x &= 255;
        y &= 255;
        return {r[y][x] / 255.0f, g[y][x] / 255.0f, b[y][x] / 255.0f};
    }

    float vnoise(float x, float y, float z) const
    {
        const float px = std::floor(x), py = std::floor(y), pz = std::floor(z);
        float fx = x - px, fy = y - py, fz = z - pz;
        fx = fx * fx * (3 - 2 * fx);
        fy = fy * fy * (3 - 2 * fy);
        fz = fz * fz * (3 - 2 * fz);
        const int ix = static_cast<int>(px + 37.0f * pz) & 255;
        const int iy = static_cast<int>(py + 17.0f * pz) & 255;
        const int jx = (ix + 1) & 255, jy = (iy + 1) & 255;
        // Red holds the slice at pz and green the one at pz + 1, so a single lookup position
        // serves both and the noise stays continuous as z crosses a whole number.
        const float r0 = mixf(mixf(r[iy][ix], r[iy][jx], fx), mixf(r[jy][ix], r[jy][jx], fx), fy);
        const float g0 = mixf(mixf(g[iy][ix], g[iy][jx], fx), mixf(g[jy][ix], g[jy][jx], fx), fy);
        return mixf(r0, g0, fz) / 255.0f;
    }

    float vnoise(V3 p) const { return vnoise(p.x, p.y, p.z); }

    float fbm(V3 p, int octaves) const
    {
        float sum = 0, amp = 0.5f, total = 0;
        // At most four octaves run, and at least one is needed, since total would otherwise be 0.
        for (int i = 0; i < std::min(octaves, 4); ++i)
        {
            sum += amp * vnoise(p);
            total += amp;
            amp *= 0.5f;
            p = p * 2.0f + v3(19, 7, 3);
        }
        // Dividing by the summed weights, 0.875 for three octaves, keeps the result within 0..1
        // whatever the count.
        return sum / total;
    }
};

const Noise& noise();

} // namespace skybake

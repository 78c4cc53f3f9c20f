#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace marlobendix::space::engines
{
// Dampings (k = 1/Q) of the sections in use.
constexpr double kSvfButterworthK = 1.4142271248762552;   // Q = 0.7071, one second-order section
constexpr double kSvfButterworth4FirstK = 1.8477590655217213;  // fourth-order pair, Q ~ 0.5412
constexpr double kSvfButterworth4SecondK = 0.7653668441552379; // fourth-order pair, Q ~ 1.3066

// Smallest magnitude kept in delay lines and recursive states.
constexpr double kFlushThreshold = 1e-15;

// Tiny values go to zero before they reach a line or a state, so recirculating
// tails never sink into denormals.
inline float flushTiny(float x) noexcept
{
    return std::fabs(x) < static_cast<float>(kFlushThreshold) ? 0.0f : x;
}

inline double flushTiny(double x) noexcept
{
    return std::fabs(x) < kFlushThreshold ? 0.0 : x;
}

// A non-finite sample becomes 0; tiny ones too.
inline float sanitizeSample(float x) noexcept
{
    return std::isfinite(x) ? flushTiny(x) : 0.0f;
}

// A gain on its way to a target, stepped by glide().
struct Glide
{
    float current = 0.0f;
    float target = 0.0f;
};

// One step of a per-sample one-pole glide, snapping within eps of the target
// (or where the step no longer moves it).
inline float glide(float current, float target, float coefficient, float eps) noexcept
{
    if (current == target)
        return current;
    const float next = current + (target - current) * coefficient;
    if (next == current || std::fabs(target - next) <= eps)
        return target;
    return next;
}

// A setting takes a new value only when it is finite.
inline void acceptFinite(double& dst, double v) noexcept
{
    if (std::isfinite(v))
        dst = v;
}

// Trapezoidal (zero-delay feedback) state-variable filter section with up to
// sixteen channel states held inline, so processing never allocates.
// A fresh section passes its input through unchanged until given a recipe.
struct SvfSection
{
    static constexpr int maxChannels = 16;

    double sampleRate = 44100.0;
    int channels = 1;
    double a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double m0 = 1.0, m1 = 0.0, m2 = 0.0;
    float ic1[maxChannels] = {};
    float ic2[maxChannels] = {};

    // Sets the rate, one channel in use and zero states; coefficients stay.
    void init(double sr) noexcept;

    // How many channel states the periodic flush looks after (1 ... 16).
    void setChannels(int n) noexcept;

    void setLowPass(double cutoffHz, double k) noexcept;
    void setHighPass(double cutoffHz, double k) noexcept;

    float process(int channel, float x) noexcept { return step(x, ic1[channel], ic2[channel]); }

    // One sample on states the caller holds: a loop that keeps them in locals
    // spares the store and reload per sample that its own float stores would
    // otherwise force (they might alias the states).
    float step(float x, float& s1, float& s2) const noexcept
    {
        const double v1 = s1;
        const double v2 = s2;
        const double d = static_cast<double>(x) - v2;
        const double band = a1 * v1 + a2 * d;
        const double low = v2 + a2 * v1 + a3 * d;
        s1 = static_cast<float>(2.0 * band - v1);
        s2 = static_cast<float>(2.0 * low - v2);
        return static_cast<float>(m0 * x + m1 * band + m2 * low);
    }

    // Once per control period: a non-finite state clears both states of its
    // channel, a tiny one becomes 0.
    void flush() noexcept;

    // Zeroes every channel state.
    void clear() noexcept;

private:
    void setIntegrators(double cutoffHz, double k) noexcept;
};

// Fourth-order Butterworth low-pass (two sections) whose cutoff falls at once
// but rises only after a delay, so a rising cutoff never lets through what the
// material just before it still carries above the old cutoff.
struct CloudFilter
{
    SvfSection section1;
    SvfSection section2;
    double cutoff = 0.0;       // cutoff whose coefficients are in use
    double targetCutoff = 0.0;
    int raiseCounter = 0;      // samples until a pending raise applies

    static constexpr int controlPeriod = 64;

    // Both sections for the rate (coefficients untouched), everything else 0.
    void init(double sr) noexcept;

    // Applies a cutoff now (clamped to [1, 0.49 x rate] per section).
    void setCutoff(double f) noexcept;

    // Lowering (or snap) applies now; raising waits raiseDelay samples, and a
    // further raise while one is pending restarts the wait; a raise with a
    // delay of 0 or less applies now. Non-finite values are ignored.
    void setTarget(double f, int raiseDelay, bool snap) noexcept;

    float process(float x) noexcept { return section2.process(0, section1.process(0, x)); }

    // Once per 64-sample control period: flushes and counts a pending raise down.
    void tick() noexcept;

    // On reset: zero states and any pending raise; a pending target applies now.
    void clear() noexcept;
};

// Smallest power of two not below n (1 for 0): the length of a ring.
inline std::uint32_t nextPowerOfTwo(std::uint32_t n) noexcept
{
    std::uint32_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// One step of the 13-17-5 xorshift generator the hall's taps and the grains draw from.
inline std::uint32_t xorshift32(std::uint32_t s) noexcept
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Copies n samples of a power-of-two ring from index first on, in the two
// stretches around its wrap, so both loops vectorise.
inline void readRing(const float* ring, std::uint32_t mask, std::uint32_t first, float* dst, int n) noexcept
{
    const std::uint32_t start = first & mask;
    const int head = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(n), mask + 1u - start));
    const float* src = ring + start;
    for (int i = 0; i < head; ++i)
        dst[i] = src[i];
    for (int i = head; i < n; ++i)
        dst[i] = ring[i - head];
}

// Writes n samples, flushed, into a power-of-two ring from index first on.
inline void writeRingFlushed(float* ring, std::uint32_t mask, std::uint32_t first, const float* src, int n) noexcept
{
    const std::uint32_t start = first & mask;
    const int head = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(n), mask + 1u - start));
    float* dst = ring + start;
    for (int i = 0; i < head; ++i)
        dst[i] = flushTiny(src[i]);
    for (int i = head; i < n; ++i)
        ring[i - head] = flushTiny(src[i]);
}

// Catmull-Rom spline through pn (newer), p0, q1, q2 (older), evaluated between
// p0 (t = 0) and q1 (t = 1).
inline double cubicInterpolate(double pn, double p0, double q1, double q2, double t) noexcept
{
    return ((pn - 2.5 * p0 + 2.0 * q1 - 0.5 * q2 + (1.5 * (p0 - q1) + 0.5 * (q2 - pn)) * t) * t
            + 0.5 * (q1 - pn))
               * t
           + p0;
}

// Reads a power-of-two ring at a fractional delay. writeCount is the number of
// samples written so far (the next index to write), so a delay of 1 is the
// most recent sample. The delay is kept inside the ring so the integer
// conversion is always defined.
inline float readCubic(const float* line, std::uint32_t mask, std::uint32_t writeCount,
                       double delay) noexcept
{
    const double maxDelay = static_cast<double>(mask);
    if (!(delay >= 0.0))
        delay = 0.0; // also catches NaN
    else if (delay > maxDelay)
        delay = maxDelay;
    // The delay is not negative here, so truncation is the floor.
    const auto whole = static_cast<std::uint32_t>(delay);
    const double t = delay - static_cast<double>(whole);
    const std::uint32_t n = writeCount - whole;
    const double p0 = line[n & mask];
    const double pn = line[(n + 1u) & mask];
    const double q1 = line[(n - 1u) & mask];
    const double q2 = line[(n - 2u) & mask];
    return static_cast<float>(cubicInterpolate(pn, p0, q1, q2, t));
}
} // namespace marlobendix::space::engines

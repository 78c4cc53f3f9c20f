#include "sky/Crafts.h"

#include <algorithm>
#include <cmath>

namespace quorvel::sky
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Meshed kinds cross slowly: they carry three times the usual flight time.
constexpr float meshedDurationFactor = 3.0f;

// The order in which debug code 1 shows every kind in turn.
constexpr int debugOrder[craftKindCount] = {0, 4, 1, 5, 2, 6, 3};

float clampf(float x, float lo, float hi) noexcept
{
    return x > hi ? hi : (x < lo ? lo : x);
}
} // namespace

std::uint32_t xorshift32(std::uint32_t& state) noexcept
{
    std::uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return x;
}

float drawUnit(std::uint32_t& state) noexcept
{
    // 24 bits fit a float's mantissa exactly, so the draw is never rounded up to 1.
    return static_cast<float>(xorshift32(state) >> 8) * (1.0f / 16777216.0f);
}

void CraftScheduler::reset(std::uint32_t seed) noexcept
{
    random = seed != 0 ? seed : defaultSeed;
    available.fill(true);
    inFlight = false;
    clock = 0.0;
    start = 0.0;
    turn = 0;
    lastKind = -1;
    planFirstCrossing();
}

void CraftScheduler::setDebugCraft(unsigned code) noexcept
{
    debugCode = code < 9 ? static_cast<int>(code) : 0;
    if (inFlight)
        return;  // the running crossing finishes as planned
    planFirstCrossing();
}

void CraftScheduler::planFirstCrossing() noexcept
{
    next = debugCode != 0 ? clock + 2.0 : clock + 10.0 + 10.0 * drawUnit(random);
}

void CraftScheduler::tick(double dt) noexcept
{
    if (!(dt > 0.0) || !std::isfinite(dt))
        return;
    clock += std::min(1.0, dt);

    if (inFlight)
    {
        if (clock - start < static_cast<double>(flight.duration))
            return;
        lastKind = flight.kind;
        inFlight = false;
        next = debugCode != 0 ? std::max(clock + 1.0, start + 20.0)
                              : clock + 90.0 + 150.0 * drawUnit(random);
    }

    if (clock >= next)
    {
        flight = pickCraft();
        start = clock;
        inFlight = true;
    }
}

int CraftScheduler::pickKind() noexcept
{
    if (debugCode >= 2)
        return debugCode - 2;  // pinned, flown even when it cannot be drawn

    if (debugCode == 1)
    {
        for (int tries = 0; tries < craftKindCount; ++tries)
        {
            const int candidate = debugOrder[((turn % craftKindCount) + craftKindCount) % craftKindCount];
            ++turn;
            if (available[static_cast<std::size_t>(candidate)])
                return candidate;
        }
        return -1;
    }

    int n = 0;
    for (bool a : available)
        n += a ? 1 : 0;

    // Never the same kind twice running, unless it is the only one there is.
    auto eligible = [&](int k) { return available[static_cast<std::size_t>(k)] && (k != lastKind || n < 2); };

    float h = 0.0f;
    for (int k = 0; k < craftKindCount; ++k)
        if (eligible(k))
            h += craftKinds[static_cast<std::size_t>(k)].weight;

    float r = drawUnit(random) * h;  // drawn even when nothing is eligible, to keep the sequence
    int last = -1;
    for (int k = 0; k < craftKindCount; ++k)
    {
        if (!eligible(k))
            continue;
        last = k;
        r -= craftKinds[static_cast<std::size_t>(k)].weight;
        if (r < 0.0f)
            return k;
    }
    return last;
}

CraftFlight CraftScheduler::pickCraft() noexcept
{
    CraftFlight f;
    int kind = pickKind();
    // The debug code is a public field; a value written past the table must not index beyond it.
    if (kind < 0 || kind >= craftKindCount)
        kind = 0;
    const CraftKind& row = craftKinds[static_cast<std::size_t>(kind)];
    f.kind = kind;

    const int variants = std::max(1, row.variants);
    f.variant = std::min(static_cast<int>(std::floor(drawUnit(random) * static_cast<float>(variants))), variants - 1);

    f.leftToRight = drawUnit(random) < 0.5f;
    f.far = row.alwaysFar ? true : drawUnit(random) < 0.45f;

    const float ud = drawUnit(random);
    f.duration = f.far ? 19.0f + 6.0f * ud : 14.0f + 5.0f * ud;
    if (row.meshed)
        f.duration *= meshedDurationFactor;

    const float u1 = drawUnit(random);
    const float u2 = drawUnit(random);
    f.startY = 0.35f + 0.45f * u1;
    f.endY = clampf(f.startY + 0.24f * u2 - 0.12f, 0.35f, 0.8f);

    const float u3 = drawUnit(random);
    if (u3 < 0.5f)
    {
        // Keep the arc's peak inside the band the start and end heights live in.
        const float m = (f.startY + f.endY) * 0.5f;
        const float hi = 0.8f - m;
        const float lo = 0.35f - m;
        float arc = 0.12f * drawUnit(random) - 0.05f;
        if (arc > hi)
            arc = hi;
        else if (arc < lo)
            arc = lo;
        f.arc = arc;
    }
    else
    {
        f.arc = 0.0f;
    }

    f.yaw = 0.7f * drawUnit(random) - 0.35f;
    f.phase = drawUnit(random);
    return f;
}

CraftPose craftPose(const CraftScheduler& s) noexcept
{
    CraftPose pose;
    const CraftFlight& f = s.flight;
    pose.active = s.inFlight;
    pose.kind = f.kind;
    pose.variant = f.variant;
    pose.leftToRight = f.leftToRight;
    pose.far = f.far;
    pose.duration = f.duration;
    pose.startY = f.startY;
    pose.endY = f.endY;
    pose.arc = f.arc;
    pose.yaw = f.yaw;
    pose.phase = f.phase;
    pose.clock = s.clock;

    if (!s.inFlight)
        return pose;

    const int kind = (f.kind >= 0 && f.kind < craftKindCount) ? f.kind : 0;
    const CraftKind& row = craftKinds[static_cast<std::size_t>(kind)];

    const double elapsed = s.clock - s.start;
    const float p = clampf(static_cast<float>(elapsed / std::max(static_cast<double>(f.duration), 1.0)), 0.0f, 1.0f);

    pose.size = f.far ? row.farSize : row.nearSize;

    // Enter wholly outside one edge, leave wholly outside the other.
    const float e = pose.size * 0.5f + 0.04f;
    const float span = 2.0f * e + 1.0f;
    const float along = span * p - e;
    pose.x = f.leftToRight ? along : 1.0f - along;

    const float clockF = static_cast<float>(s.clock);
    pose.y = f.startY + (f.endY - f.startY) * p + f.arc * 4.0f * p * (1.0f - p)
             + 0.006f * std::sin(static_cast<float>(twoPi) * (clockF / 6.5f + f.phase));

    // Nose along half of the path's slope.
    const float slope = ((1.0f - 2.0f * p) * 4.0f * f.arc + (f.endY - f.startY)) / span;
    const float pitch = std::atan(slope) * 0.5f;
    pose.pitch = f.leftToRight ? pitch : -pitch;

    pose.roll = static_cast<float>(0.05 * std::sin(twoPi * (s.clock / 9.0 + static_cast<double>(f.phase))));

    if (f.far)
        pose.haze = kind == cityKind ? 0.55f : 0.42f;
    else
        pose.haze = 0.12f;

    // One second of fade at each end.
    pose.alpha = clampf(std::min(p, 1.0f - p) * f.duration, 0.0f, 1.0f);
    return pose;
}

} // namespace quorvel::sky

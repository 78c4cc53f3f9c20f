#pragma once

// How often a sky may ask for a frame. Its frames' work may fill at most a
// share of the thread it runs on (half), so that input, menus, host calls and
// a quit request always find that thread free again soon, however slow the
// machine, the window or the build; never more often than the normal rate.
// The sky's motion follows real time, so a lower rate shows the same motion
// in fewer steps.
#include <algorithm>
#include <cmath>

namespace marlobendix::appkit
{
class FramePacer
{
public:
    explicit FramePacer(double normalHz = 30.0, double threadShare = 0.5, int slowestMs = 5000) noexcept
        : normalMs(std::max(1, static_cast<int>(std::lround(1000.0 / std::max(1.0, normalHz))))),
          slowest(std::max(normalMs, slowestMs)), share(std::clamp(threadShare, 0.05, 1.0))
    {
    }

    // One frame's work in ms on its busiest thread, and the real time since
    // the frame before. A dearer frame counts at once (half of it), a
    // cheaper one over about 0.4 s of real time, so one slow frame does not
    // keep the rate low and a run of them lowers it within two or three.
    void frameCost(double ms, double sinceLastMs) noexcept
    {
        if (!std::isfinite(ms) || ms < 0.0)
            return;
        const double since = std::isfinite(sinceLastMs) ? std::max(0.0, sinceLastMs) : 0.0;
        const double weight = ms > estimate ? 0.5 : 1.0 - std::exp(-since / 400.0);
        estimate += (ms - estimate) * weight;
    }

    // The time to leave between frames: the normal interval, or as long as
    // it takes for the frames' work to fill no more than the share.
    int intervalMs() const noexcept
    {
        const double wanted = std::ceil(estimate / share);
        return wanted >= slowest ? slowest : std::max(normalMs, static_cast<int>(wanted));
    }

    int normalIntervalMs() const noexcept { return normalMs; }
    double costMs() const noexcept { return estimate; }
    void reset() noexcept { estimate = 0.0; }

private:
    int normalMs;
    int slowest;
    double share;
    double estimate = 0.0;
};
} // namespace marlobendix::appkit

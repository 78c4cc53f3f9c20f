#pragma once

#include "engine/Engine.h"

#include <cmath>
#include <cstring>

namespace marlobendix::space::engines
{
// Stand-in for the Quorvel engine: no wet signal. It offers the
// same non-virtual interface the Quorvel engine has, so the EngineBlock can
// swap one for the other by changing its `CoreEngine` alias:
//
//   prepare(sampleRate), setParameters(tank, decaySeconds, cloud), the public
//   `snap` flag (raised by the owner before a forced setParameters, cleared by
//   setParameters), reset(), process(...) and the level readouts
//   `inputLevel`, `feedbackLevel`, `voiceBLevel` (plain public floats, valid
//   after each process).
//
// It produces no wet signal: process writes zeros. `inputLevel` is still the
// RMS of its input, both channels pooled (each sample 0 when not finite, else
// clipped to +-8, as the real engine does), so the input meter works; the other two
// levels stay 0.
class SilentEngine final : public Engine
{
public:
    void prepare(double sr) noexcept
    {
        sampleRate = sr;
        prepared = true;
        snap = true;
        reset();
    }

    void setParameters(const TankSettings&, double, const CloudSettings&) noexcept { snap = false; }

    void reset() noexcept override
    {
        inputLevel = 0.0f;
        feedbackLevel = 0.0f;
        voiceBLevel = 0.0f;
    }

    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                 int numSamples) noexcept override
    {
        inputLevel = 0.0f;
        feedbackLevel = 0.0f;
        voiceBLevel = 0.0f;
        if (numSamples < 1)
            return;
        if (outLeft != nullptr)
            std::memset(outLeft, 0, sizeof(float) * static_cast<size_t>(numSamples));
        if (outRight != nullptr)
            std::memset(outRight, 0, sizeof(float) * static_cast<size_t>(numSamples));
        if (!prepared || inLeft == nullptr)
            return;
        if (inRight == nullptr)
            inRight = inLeft;
        double sum = 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            const double l = clip(inLeft[i]);
            const double r = clip(inRight[i]);
            sum += l * l + r * r;
        }
        inputLevel = static_cast<float>(std::sqrt(sum * 0.5 / numSamples));
    }

    // Raised by the owner before a forced setParameters; cleared by it.
    bool snap = true;

    // Levels of the last process call.
    float inputLevel = 0.0f;
    float feedbackLevel = 0.0f;
    float voiceBLevel = 0.0f;

private:
    static float clip(float x) noexcept
    {
        if (!std::isfinite(x))
            return 0.0f;
        return x > 8.0f ? 8.0f : (x < -8.0f ? -8.0f : x);
    }

    double sampleRate = 48000.0;
    bool prepared = false;
};
} // namespace marlobendix::space::engines

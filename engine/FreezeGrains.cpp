/*
 * Sets up and switches a freeze effect. prepare() sizes the capture rings, a sine window and two
 * voices from the sample rate, then calls reset() for the starting state. Engaging copies the
 * latest captured stretch into the other voice and fades it in, while the previous voice and the
 * live signal fade out. setFrozen() only sets states, steps and counters; process() in the header
 * carries the fades out sample by sample.
 */
#include "engine/FreezeGrains.h"

#include "engine/FilterSections.h"

#include <algorithm>
#include <cmath>

namespace marlobendix::space::engines
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// Nearest integer, halves away from zero, with a lower bound.
int roundedAtLeast(double value, int belowBecomes, int threshold)
{
    const long r = std::lround(value);
    return r < threshold ? belowBecomes : static_cast<int>(r);
}
} // namespace

void FreezeGrains::prepare(double sampleRate)
{
    // span: round(sr x 1.2), a result below 3 becomes 2.
    spanLength = roundedAtLeast(sampleRate * 1.2, 2, 3);
    // grainLength: min(round(sr x 0.36), span), a result below 3 becomes 2.
    grainSize = static_cast<int>(std::min<long>(std::lround(sampleRate * 0.36), spanLength));
    if (grainSize < 3)
        grainSize = 2;
    // fadeLength: round(sr x 0.03), a result below 2 becomes 1.
    fadeSize = roundedAtLeast(sampleRate * 0.03, 1, 2);
    fadeIncrement = 1.0f / static_cast<float>(fadeSize);

    // At 48 kHz the span is 57600, so the rings hold 65536 samples.
    const std::uint32_t length = nextPowerOfTwo(static_cast<std::uint32_t>(spanLength) + 1u);
    ringLeft.assign(length, 0.0f);
    ringRight.assign(length, 0.0f);
    captureMask = length - 1u;

    window.assign(static_cast<size_t>(grainSize), 0.0f);
    for (int i = 0; i < grainSize; ++i)
        window[static_cast<size_t>(i)] = static_cast<float>(std::sin(kPi * i / grainSize));

    for (auto& v : voices)
    {
        v.left.assign(static_cast<size_t>(spanLength), 0.0f);
        v.right.assign(static_cast<size_t>(spanLength), 0.0f);
    }
    reset();
}

void FreezeGrains::reset() noexcept
{
    std::fill(ringLeft.begin(), ringLeft.end(), 0.0f);
    std::fill(ringRight.begin(), ringRight.end(), 0.0f);
    writeCount = 0;
    for (auto& v : voices)
    {
        v.startA = v.startB = 0;
        v.posA = v.posB = 0;
        v.envelope = 0.0f;
        v.fadeStep = 0.0f;
        v.state = GrainVoice::silent;
    }
    active = 0;
    frozen = false;
    transitionGain = 1.0f;
    transition = idle;
    transitionCounter = 0;
    randomState = seed;
}

int FreezeGrains::nextStart() noexcept
{
    const std::uint32_t s = xorshift32(randomState);
    randomState = s;
    // The last start leaves exactly one grain: start + grainSize - 1 is at most spanLength - 1, so
    // a head stays inside the voice's copy.
    const auto range = static_cast<std::uint32_t>(spanLength - grainSize + 1);
    return static_cast<int>(s % range);
}

void FreezeGrains::setFrozen(bool shouldFreeze) noexcept
{
    if (window.empty())
        return;

    if (shouldFreeze)
    {
        frozen = true;

        GrainVoice& old = voices[active];
        if (old.state != GrainVoice::silent)
        {
            old.state = GrainVoice::fadingOut;
            // Scaled by the level reached, so the fade takes about fadeSize samples from any
            // envelope.
            old.fadeStep = old.envelope / static_cast<float>(fadeSize);
        }

        active = 1 - active;
        GrainVoice& v = voices[active];
        const auto span = static_cast<std::uint32_t>(spanLength);
        for (std::uint32_t i = 0; i < span; ++i)
        {
            // Oldest first: i = span - 1 lands on writeCount - 1, the newest sample. The mask also
            // resolves an unsigned wrap below zero.
            const std::uint32_t index = (writeCount + i - span) & captureMask;
            v.left[i] = ringLeft[index];
            v.right[i] = ringRight[index];
        }
        v.startA = nextStart();
        v.posA = 0;
        v.envelope = 0.0f;
        v.startB = nextStart();
        // Half a grain apart, one head's window peaks where the other's is near zero, which hides
        // the jump to a new start.
        v.posB = grainSize / 2;
        v.fadeStep = 0.0f;
        v.state = GrainVoice::fadingIn;

        // The live wet signal fades out; from a partly faded gain the fade is shorter.
        transition = fadingLiveOut;
        // With fadeSize 1440 and a gain of 0.5 the counter is 720, so process() continues from
        // 719/1440 without a jump.
        transitionCounter = std::max(1, static_cast<int>(std::lround(static_cast<float>(fadeSize) * transitionGain)));
    }
    else
    {
        frozen = false;
        GrainVoice& v = voices[active];
        if (v.state == GrainVoice::fadingIn || v.state == GrainVoice::holding)
            v.state = GrainVoice::released;
        // The gain climbs back from where it stands.
        if (transition == fadingLiveOut)
            transition = fadingLiveIn;
    }
}
} // namespace marlobendix::space::engines

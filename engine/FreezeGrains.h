#pragma once

#include "engine/FilterSections.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace marlobendix::space::engines
{
// One frozen pad: a copy of the captured stretch replayed by two read heads
// half a grain apart, each windowed by a sine.
struct GrainVoice
{
    enum State : int
    {
        silent = 0,
        fadingIn = 1,
        holding = 2,
        released = 3,  // exponential decay by the release factor
        fadingOut = 4, // linear, replaced by a new engage
    };

    std::vector<float> left;  // the frozen stretch, span samples
    std::vector<float> right;
    int startA = 0;
    int startB = 0;
    int posA = 0;
    int posB = 0;
    float envelope = 0.0f;
    float fadeStep = 0.0f;
    int state = silent;
};

// The freeze state of the EngineBlock: capture rings, window, two
// alternating grain voices, grain geometry, the live-wet transition and the
// random state. The EngineBlock owns one as a member and drives it per sample;
// it is a separate type so the grains can be tested on a known wet signal.
class FreezeGrains
{
public:
    enum Transition : int
    {
        idle = 0,
        fadingLiveOut = 1,
        fadingLiveIn = 2,
    };

    static constexpr std::uint32_t seed = 0x9e3779b9u;

    // Sizes the rings, the voices' buffers and the window for the rate and
    // zeroes them (allocates; outside processing). Then reset().
    void prepare(double sampleRate);

    // Zeroes rings and write count, every voice's heads, envelope and state;
    // active voice 0, freeze off, transition gain 1 and idle, counter 0,
    // random state re-seeded. Keeps the release factor.
    void reset() noexcept;

    // Per-sample factor of a released pad (the EngineBlock computes it from
    // the decay, set with the block's parameters).
    void setReleaseFactor(float factor) noexcept { releaseFactor = factor; }

    // Engages (true) or releases (false) freeze. Nothing before prepare.
    void setFrozen(bool shouldFreeze) noexcept;

    // One wet sample pair, in place: capture while not frozen, the live
    // transition gain, then the grains' sum added. Adds the grains' squared
    // sum (L^2 + R^2) to grainEnergy.
    inline void process(float& l, float& r, double& grainEnergy) noexcept;

    // True while process() would only record: not frozen, no live transition,
    // both voices silent. Then captureRun() does the same for a whole run.
    bool onlyCapturing() const noexcept
    {
        return !frozen && transition == idle && transitionGain == 1.0f && voices[0].state == GrainVoice::silent
               && voices[1].state == GrainVoice::silent;
    }
    // process() over n samples while onlyCapturing(): the wet passes unchanged.
    inline void captureRun(const float* l, const float* r, int n) noexcept;

    // Samples left in the live fade-out, 0 when none is running: the owner
    // ends its sub-chunk there.
    int liveFadeRemaining() const noexcept { return transition == fadingLiveOut ? transitionCounter : 0; }

    // The live fade-out has reached its end: the owner resets the engine and
    // calls endLiveFadeOut().
    bool liveFadeOutEnded() const noexcept { return transition == fadingLiveOut && transitionCounter < 1; }
    void endLiveFadeOut() noexcept
    {
        transitionGain = 1.0f;
        transition = idle;
        transitionCounter = 0;
    }

    // Read-outs (meters and tests).
    bool isFrozen() const noexcept { return frozen; }
    bool isPrepared() const noexcept { return !window.empty(); }
    int span() const noexcept { return spanLength; }
    int grainLength() const noexcept { return grainSize; }
    int fadeLength() const noexcept { return fadeSize; }
    int captureLength() const noexcept { return static_cast<int>(ringLeft.size()); }
    std::uint32_t captureCount() const noexcept { return writeCount; }
    int activeVoice() const noexcept { return active; }
    const GrainVoice& voice(int index) const noexcept { return voices[index & 1]; }
    int transitionState() const noexcept { return transition; }
    float liveGain() const noexcept { return transitionGain; }
    float release() const noexcept { return releaseFactor; }
    std::uint32_t random() const noexcept { return randomState; }

private:
    int nextStart() noexcept;
    inline void runVoice(GrainVoice& v, float& sumL, float& sumR) noexcept;

    std::vector<float> ringLeft;  // power-of-two length >= span + 1
    std::vector<float> ringRight;
    std::uint32_t captureMask = 0;
    std::uint32_t writeCount = 0;  // unsigned: wraps safely, masked by a power of two
    std::vector<float> window;     // sin(pi i / grainLength)
    GrainVoice voices[2];
    int active = 0;
    int spanLength = 2;
    int grainSize = 2;
    int fadeSize = 1;
    float fadeIncrement = 1.0f;    // 1 / fadeLength
    bool frozen = false;
    float transitionGain = 1.0f;
    int transition = idle;
    int transitionCounter = 0;
    float releaseFactor = 0.99996402f;  // 4 s at 48 kHz until the first setParameters
    std::uint32_t randomState = seed;
};

inline void FreezeGrains::runVoice(GrainVoice& v, float& sumL, float& sumR) noexcept
{
    switch (v.state)
    {
        case GrainVoice::fadingIn:
            v.envelope += fadeIncrement;
            if (v.envelope >= 1.0f)
            {
                v.envelope = 1.0f;
                v.state = GrainVoice::holding;
            }
            break;
        case GrainVoice::released:
            v.envelope *= releaseFactor;
            if (v.envelope < 1e-4f)
            {
                v.envelope = 0.0f;
                v.state = GrainVoice::silent;
            }
            break;
        case GrainVoice::fadingOut:
            v.envelope -= v.fadeStep;
            if (v.envelope <= 0.0f)
            {
                v.envelope = 0.0f;
                v.state = GrainVoice::silent;
            }
            break;
        default:
            break;
    }

    const float wA = window[static_cast<size_t>(v.posA)];
    const size_t iA = static_cast<size_t>(v.startA + v.posA);
    const float aL = v.left[iA];
    const float aR = v.right[iA];
    if (++v.posA >= grainSize)
    {
        v.startA = nextStart();
        v.posA = 0;
    }

    const float wB = window[static_cast<size_t>(v.posB)];
    const size_t iB = static_cast<size_t>(v.startB + v.posB);
    const float bL = v.left[iB];
    const float bR = v.right[iB];
    if (++v.posB >= grainSize)
    {
        v.startB = nextStart();
        v.posB = 0;
    }

    sumL += (aL * wA + bL * wB) * v.envelope;
    sumR += (aR * wA + bR * wB) * v.envelope;
}

inline void FreezeGrains::captureRun(const float* l, const float* r, int n) noexcept
{
    if (window.empty())
        return;
    // Of a run longer than the rings only the last ring's worth survives, as
    // it would sample by sample; skipping the rest keeps the writes in bounds.
    const std::uint32_t size = captureMask + 1u;
    if (static_cast<std::uint32_t>(n) > size)
    {
        const int skip = n - static_cast<int>(size);
        writeCount += static_cast<std::uint32_t>(skip);
        l += skip;
        r += skip;
        n = static_cast<int>(size);
    }
    // In the two contiguous stretches around the rings' wrap, so the loops vectorise.
    const std::uint32_t start = writeCount & captureMask;
    const int head = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(n), size - start));
    float* const ringL = ringLeft.data();
    float* const ringR = ringRight.data();
    float* const toL = ringL + start;
    float* const toR = ringR + start;
    for (int i = 0; i < head; ++i)
        toL[i] = sanitizeSample(l[i]);
    for (int i = 0; i < head; ++i)
        toR[i] = sanitizeSample(r[i]);
    for (int i = head; i < n; ++i)
        ringL[i - head] = sanitizeSample(l[i]);
    for (int i = head; i < n; ++i)
        ringR[i - head] = sanitizeSample(r[i]);
    writeCount += static_cast<std::uint32_t>(n);
}

inline void FreezeGrains::process(float& l, float& r, double& grainEnergy) noexcept
{
    if (window.empty())
        return;

    if (!frozen)
    {
        // The recording is kept clean: a non-finite or tiny value is stored as 0.
        const std::uint32_t w = writeCount & captureMask;
        ringLeft[w] = sanitizeSample(l);
        ringRight[w] = sanitizeSample(r);
        ++writeCount;
    }

    if (transition == fadingLiveOut)
    {
        if (transitionCounter > 0)
            --transitionCounter;
        transitionGain = transitionCounter < 1 ? 0.0f
                                               : static_cast<float>(transitionCounter) / static_cast<float>(fadeSize);
    }
    else if (transition == fadingLiveIn)
    {
        transitionGain += fadeIncrement;
        if (transitionGain >= 1.0f)
        {
            transitionGain = 1.0f;
            transition = idle;
        }
    }
    if (transitionGain != 1.0f)
    {
        l *= transitionGain;
        r *= transitionGain;
    }

    if (voices[0].state == GrainVoice::silent && voices[1].state == GrainVoice::silent)
        return;

    float sumL = 0.0f, sumR = 0.0f;
    for (auto& v : voices)
        if (v.state != GrainVoice::silent)
            runVoice(v, sumL, sumR);

    l += sumL;
    r += sumR;
    grainEnergy += static_cast<double>(sumL) * sumL + static_cast<double>(sumR) * sumR;
}
} // namespace marlobendix::space::engines

#pragma once

#include "engine/Engine.h"
#include "engine/FilterSections.h"
#include "engine/PitchShifter.h"
#include "engine/Tank.h"

#include <cstdint>
#include <vector>

namespace marlobendix::space::engines
{
// The reverb proper: the hall fed through a pre-delay, with a feedback loop
// that takes the hall's output, high-passes and band-limits it, shifts it by
// the interval and feeds it back into the hall after the bloom delay, so every
// pass climbs by the interval again. Voice B shifts the dry input once by its
// own interval and adds it to what enters the hall. Only the hall's output
// leaves the engine.
class Quorvel final : public Engine
{
public:
    // The cloud filters count their raise delay in ticks of this period.
    static constexpr int controlPeriod = CloudFilter::controlPeriod;

    Quorvel();

    // Sizes the rings, prepares the hall and both shifters, restores the
    // initial settings (snapped) and resets. Allocates; never call during
    // process(). A rate that is not finite or not above 0 leaves the engine
    // unprepared (silent) until a valid call.
    void prepare(double sampleRate);

    // Non-finite values keep their last accepted value; an interval of 0 or
    // outside +-24 is ignored, as is a voice B interval outside +-24.
    void setParameters(const TankSettings& tank, double decaySeconds, const CloudSettings& cloud) noexcept;

    // Clears all signal state; settings stay.
    void reset() noexcept override;

    // Wet signal only. Silent until prepared.
    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                 int numSamples) noexcept override;

    // Raised by the owner before a forced setParameters (delays and gains
    // jump instead of gliding); cleared by setParameters.
    bool snap = true;

    // Levels of the last process call: the clipped input (both channels
    // pooled), the loop's feedback into the hall, voice B after its level.
    float inputLevel = 0.0f;
    float feedbackLevel = 0.0f;
    float voiceBLevel = 0.0f;

    // Read-outs for tests and diagnostics.
    bool isPrepared() const noexcept { return prepared; }
    bool shifterAIsReady() const noexcept { return shifterAReady; }
    bool shifterBIsReady() const noexcept { return shifterBReady; }
    float feedbackGainCurrent() const noexcept { return feedbackGain.current; }
    float feedbackGainTarget() const noexcept { return feedbackGain.target; }
    float voiceBGainCurrent() const noexcept { return voiceBGain.current; }
    float voiceBGainTarget() const noexcept { return voiceBGain.target; }
    int voiceBSemitones() const noexcept { return voiceBApplied; }
    int predelaySamples() const noexcept { return tapA.delay; }
    int loopDelaySamples() const noexcept { return tapB.delay; }
    int loopNextDelaySamples() const noexcept { return tapB.nextDelay; }
    bool loopDelayFading() const noexcept { return tapB.fadeCounter > 0; }
    double cloudCutoffA() const noexcept { return cloudFilterA.cutoff; }
    double cloudCutoffB() const noexcept { return cloudFilterB.cutoff; }
    int cutoffRaiseDelay() const noexcept { return raiseDelay; }

    // Moves the rings' shared write position and the hall's counters on by
    // the same amount. The output does not change: it lets a test cross the
    // counters' wrap without running 2^32 samples.
    void offsetWritePositions(std::uint32_t offset) noexcept;

private:
    // A delay tap whose changes crossfade from the old delay to the new one.
    struct Tap
    {
        int delay = 0;          // in use
        int nextDelay = 0;      // crossfade target
        int requestedDelay = 0; // newest request, taken up when a fade ends
        int fadeCounter = 0;    // samples left in the fade; 0 = not fading
        int fadeLength = 1;

        void request(int d) noexcept;
        void jump(int d) noexcept;
        float read(const float* ring, std::uint32_t mask, std::uint32_t pos) noexcept;
    };

    struct Accepted
    {
        TankSettings tank;
        double decay = 4.0;
        CloudSettings cloud;
    };

    void processChunk(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int m,
                      double& inputSum, double& feedbackSum, double& voiceBSum) noexcept;
    void endControlPeriod() noexcept;

    Tank tank;
    PitchShifter shifterA;
    PitchShifter shifterB;
    int phase = 0;
    SvfSection loopHighPass;
    CloudFilter cloudFilterA;
    CloudFilter cloudFilterB;
    double sampleRate = 48000.0;
    bool shifterAReady = false;
    bool shifterBReady = false;
    bool prepared = false;
    int raiseDelay = 1;

    Accepted accepted;

    Glide feedbackGain;
    float feedbackRise = 0.0f;
    float feedbackFall = 0.0f;
    Glide voiceBGain;
    float voiceBGlide = 0.0f;
    int voiceBApplied = 0;

    // Ring A: the pre-delay; ring B: the loop. Power-of-two lengths; the
    // shared write position is unsigned and wraps, which the masks make
    // harmless.
    std::vector<float> ringA;
    std::vector<float> ringB;
    std::uint32_t maskA = 0;
    std::uint32_t maskB = 0;
    std::uint32_t writePosition = 0;
    Tap tapA;
    Tap tapB;

    float hallIn[controlPeriod] = {};
    float loop[controlPeriod] = {};
    float mono[controlPeriod] = {};
    float voiceB[controlPeriod] = {};
};
} // namespace marlobendix::space::engines

#include "engine/Quorvel.h"

#include <algorithm>
#include <cmath>

namespace marlobendix::space::engines
{
namespace
{
constexpr float kInputClip = 8.0f;
constexpr float kFeedbackClip = 8.0f;
constexpr double kMaxPredelayMs = 250.0;
constexpr double kMaxBloomMs = 300.0;
constexpr double kLoopHighPassHz = 200.0;
// The hall's decay gain never sees a tone under this, so the loop's gain law
// stays on the calibrated columns from 5000 Hz up.
constexpr double kMinGainTone = 200000.0 / 27.0;

// Halves away from zero.
int roundToInt(double x) noexcept
{
    return static_cast<int>(std::lround(x));
}

// Input as the engine takes it: silence for non-finite samples, clipped.
inline float cleanInput(float x) noexcept
{
    if (!std::isfinite(x))
        return 0.0f;
    return std::clamp(x, -kInputClip, kInputClip);
}
} // namespace

void Quorvel::Tap::request(int d) noexcept
{
    requestedDelay = d;
    // A request made during a fade waits for it to end.
    if (fadeCounter == 0 && d != delay)
    {
        nextDelay = d;
        fadeCounter = fadeLength;
    }
}

void Quorvel::Tap::jump(int d) noexcept
{
    delay = nextDelay = requestedDelay = d;
    fadeCounter = 0;
}

float Quorvel::Tap::read(const float* ring, std::uint32_t mask, std::uint32_t pos) noexcept
{
    float a = ring[(pos - static_cast<std::uint32_t>(delay)) & mask];
    if (fadeCounter > 0)
    {
        const float b = ring[(pos - static_cast<std::uint32_t>(nextDelay)) & mask];
        a += (b - a) * static_cast<float>(fadeLength - fadeCounter) / static_cast<float>(fadeLength);
        if (--fadeCounter == 0)
        {
            delay = nextDelay;
            // The newest request is taken up as soon as the fade ends.
            if (requestedDelay != nextDelay)
            {
                nextDelay = requestedDelay;
                fadeCounter = fadeLength;
            }
        }
    }
    return a;
}

Quorvel::Quorvel() = default;

void Quorvel::prepare(double sr)
{
    if (!std::isfinite(sr) || !(sr > 0.0))
    {
        // Every length and coefficient below would be undefined.
        prepared = false;
        inputLevel = feedbackLevel = voiceBLevel = 0.0f;
        return;
    }

    sampleRate = sr;
    tank.prepare(sr, TankConfig{});

    shifterAReady = shifterA.prepare(sr, controlPeriod, 1);
    shifterBReady = shifterB.prepare(sr, controlPeriod, 1);

    raiseDelay = std::max(1, roundToInt(0.05 * sr));

    loopHighPass.init(sr);
    loopHighPass.setHighPass(std::min(kLoopHighPassHz, 0.49 * sr), kSvfButterworthK);

    cloudFilterA.init(sr);
    cloudFilterB.init(sr);

    const auto lengthA = nextPowerOfTwo(static_cast<std::uint32_t>(std::ceil(0.25 * sr)) + 2u);
    const auto lengthB = nextPowerOfTwo(static_cast<std::uint32_t>(std::ceil(0.3 * sr)) + 66u);
    ringA.assign(lengthA, 0.0f);
    ringB.assign(lengthB, 0.0f);
    maskA = lengthA - 1u;
    maskB = lengthB - 1u;

    prepared = true;
    const int fade = std::max(1, roundToInt(0.02 * sr));
    for (Tap* t : {&tapA, &tapB})
        t->fadeLength = fade;

    feedbackRise = static_cast<float>(1.0 - std::exp(-1.0 / (0.05 * sr)));
    feedbackFall = static_cast<float>(1.0 - std::exp(-1.0 / (0.002 * sr)));
    voiceBGlide = static_cast<float>(1.0 - std::exp(-1.0 / (0.03 * sr)));

    const Accepted initial;
    accepted = initial;
    voiceBApplied = 0;
    snap = true;
    setParameters(initial.tank, initial.decay, initial.cloud);
    reset();
    snap = true;
}

void Quorvel::setParameters(const TankSettings& t, double decaySeconds, const CloudSettings& c) noexcept
{
    TankSettings& at = accepted.tank;
    acceptFinite(at.predelay, t.predelay);
    acceptFinite(at.lowcut, t.lowcut);
    acceptFinite(at.tone, t.tone);
    acceptFinite(at.density, t.density);
    acceptFinite(at.mod, t.mod);
    acceptFinite(at.size, t.size);
    acceptFinite(accepted.decay, decaySeconds);

    CloudSettings& ac = accepted.cloud;
    acceptFinite(ac.amount, c.amount);
    acceptFinite(ac.voiceblevel, c.voiceblevel);
    acceptFinite(ac.bloom, c.bloom);
    // An interval of 0 would run shifter A unshifted inside the loop.
    if (c.interval != 0 && c.interval >= -24 && c.interval <= 24)
        ac.interval = c.interval;
    if (c.voiceb >= -24 && c.voiceb <= 24)
        ac.voiceb = c.voiceb;

    const double sr = sampleRate;
    const double decay = std::clamp(accepted.decay, 0.25, 10.0);
    const double amount = std::clamp(ac.amount, 0.0, 1.0);
    const double level = std::clamp(ac.voiceblevel, -60.0, 0.0);

    const int predelay = std::max(roundToInt(std::clamp(at.predelay, 0.0, kMaxPredelayMs) * 0.001 * sr), 1) - 1;

    if (snap)
        tank.setSnap(true);
    TankSettings hall = at;
    hall.predelay = 0.0; // the pre-delay is ring A's
    tank.setParameters(hall, tankDecayGain(decay, std::max(kMinGainTone, at.tone)));

    shifterA.setSemitones(static_cast<float>(ac.interval));

    // Shifting up folds what lies above sr / (2 ratio) back down: band-limit
    // the loop before it is shifted.
    double cutoffA = 6000.0;
    if (ac.interval >= 1)
        cutoffA = std::min(6000.0, sr / (4.0 * std::pow(2.0, ac.interval / 12.0)));
    cutoffA = std::min(cutoffA, 0.45 * sr);
    cloudFilterA.setTarget(cutoffA, raiseDelay, snap);

    feedbackGain.target = 0.0f;
    if (amount > 0.0)
    {
        const double size = std::pow(std::clamp(at.size, 1.0, 2.0), 0.25);
        feedbackGain.target = static_cast<float>(0.9 * amount / std::sqrt(std::max(0.66, 0.48 * decay * size + 0.35)));
    }

    if (ac.voiceb != 0)
    {
        voiceBGain.target = static_cast<float>(std::pow(10.0, level / 20.0));
        if (ac.voiceb != voiceBApplied)
        {
            // Voice B is reset only when it turns on; a change while it runs glides.
            const bool freshStart = voiceBApplied == 0;
            if (freshStart)
            {
                shifterB.reset();
                cloudFilterB.clear();
            }
            voiceBApplied = ac.voiceb;
            shifterB.setSemitones(static_cast<float>(voiceBApplied));
            double cutoffB = 0.45 * sr;
            if (voiceBApplied > 0)
                cutoffB = std::min(cutoffB, 0.375 * sr / std::pow(2.0, voiceBApplied / 12.0));
            cloudFilterB.setTarget(cutoffB, raiseDelay, snap || freshStart);
        }
    }
    else
    {
        // Voice B keeps running until its gain has glided to 0.
        voiceBGain.target = 0.0f;
    }

    const int bloom = roundToInt(std::clamp(ac.bloom, 0.0, kMaxBloomMs) * 0.001 * sr) + controlPeriod;
    if (snap)
    {
        feedbackGain.current = feedbackGain.target;
        voiceBGain.current = voiceBGain.target;
        if (ac.voiceb == 0)
            voiceBApplied = 0;
        tapA.jump(predelay);
        tapB.jump(bloom);
    }
    else
    {
        tapA.request(predelay);
        tapB.request(bloom);
    }

    snap = false;
}

void Quorvel::reset() noexcept
{
    tank.reset();
    shifterA.reset();
    shifterB.reset();
    phase = 0;
    loopHighPass.clear();
    cloudFilterA.clear();
    cloudFilterB.clear();

    std::fill(ringA.begin(), ringA.end(), 0.0f);
    std::fill(ringB.begin(), ringB.end(), 0.0f);
    tapA.jump(tapA.requestedDelay);
    tapB.jump(tapB.requestedDelay);

    feedbackGain.current = feedbackGain.target;
    voiceBGain.current = voiceBGain.target;
    voiceBApplied = accepted.cloud.voiceb;
    writePosition = 0;
    inputLevel = feedbackLevel = voiceBLevel = 0.0f;
}

void Quorvel::offsetWritePositions(std::uint32_t offset) noexcept
{
    writePosition += offset;
    tank.offsetWriteCounts(offset);
}

void Quorvel::endControlPeriod() noexcept
{
    loopHighPass.flush();
    cloudFilterA.tick();
    cloudFilterB.tick();
}

void Quorvel::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                      int numSamples) noexcept
{
    inputLevel = feedbackLevel = voiceBLevel = 0.0f;
    if (numSamples < 1 || outLeft == nullptr || outRight == nullptr)
        return;
    if (!prepared || inLeft == nullptr || inRight == nullptr)
    {
        std::fill(outLeft, outLeft + numSamples, 0.0f);
        std::fill(outRight, outRight + numSamples, 0.0f);
        return;
    }

    double inputSum = 0.0, feedbackSum = 0.0, voiceBSum = 0.0;
    int done = 0;
    while (done < numSamples)
    {
        const int m = std::min(numSamples - done, controlPeriod - phase);
        processChunk(inLeft + done, inRight + done, outLeft + done, outRight + done, m, inputSum, feedbackSum,
                     voiceBSum);
        done += m;
        phase += m;
        if (phase >= controlPeriod)
        {
            phase = 0;
            endControlPeriod();
        }
    }

    const double n = static_cast<double>(numSamples);
    inputLevel = static_cast<float>(std::sqrt(inputSum * 0.5 / n));
    feedbackLevel = static_cast<float>(std::sqrt(feedbackSum / n));
    voiceBLevel = static_cast<float>(std::sqrt(voiceBSum / n));
}

void Quorvel::processChunk(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int m,
                           double& inputSum, double& feedbackSum, double& voiceBSum) noexcept
{
    for (int i = 0; i < m; ++i)
    {
        const float l = cleanInput(inLeft[i]);
        const float r = cleanInput(inRight[i]);
        mono[i] = 0.5f * (l + r);
        inputSum += static_cast<double>(l) * l + static_cast<double>(r) * r;
    }

    const bool voiceBOn = voiceBApplied != 0;
    if (voiceBOn)
    {
        // The band limit and the shift in one loop, so that the filter's
        // recursions overlap the shifter's work.
        SvfSection& s1 = cloudFilterB.section1;
        SvfSection& s2 = cloudFilterB.section2;
        float a1 = s1.ic1[0], a2 = s1.ic2[0];
        float b1 = s2.ic1[0], b2 = s2.ic2[0];
        if (shifterBReady && shifterB.beginMono(m))
        {
            for (int i = 0; i < m; ++i)
                voiceB[i] = shifterB.processSample(s2.step(s1.step(mono[i], a1, a2), b1, b2));
        }
        else
        {
            for (int i = 0; i < m; ++i)
                voiceB[i] = s2.step(s1.step(mono[i], a1, a2), b1, b2);
            // A shifter that could not prepare silences voice B instead of passing it.
            std::fill(voiceB, voiceB + m, 0.0f);
        }
        s1.ic1[0] = a1;
        s1.ic2[0] = a2;
        s2.ic1[0] = b1;
        s2.ic2[0] = b2;
    }

    const bool loopActive = feedbackGain.current != 0.0f || feedbackGain.target != 0.0f;

    // The glides in locals: the loop's float stores could alias the members.
    float voiceBNow = voiceBGain.current;
    const float voiceBTarget = voiceBGain.target;
    float feedbackNow = feedbackGain.current;
    const float feedbackTarget = feedbackGain.target;
    float* const ringAData = ringA.data();
    const float* const ringBData = ringB.data();

    // The dry input plus voice B at its gliding level, for sample i of the chunk.
    auto withVoiceB = [&](int i) {
        float x = mono[i];
        if (voiceBOn)
        {
            voiceBNow = glide(voiceBNow, voiceBTarget, voiceBGlide, 1e-6f);
            if (voiceBNow != 0.0f)
            {
                const float v = voiceBNow * voiceB[i];
                x += v;
                voiceBSum += static_cast<double>(v) * v;
            }
        }
        return x;
    };

    // With no tap fading and the feedback gain at rest, ring A can take the
    // whole chunk before its tap reads (the tap may read the sample just
    // written, never a later one, as long as none of the chunk's writes comes
    // round onto what it reads), and both taps read as runs.
    const bool steady = tapA.fadeCounter == 0 && tapB.fadeCounter == 0
                        && static_cast<std::uint32_t>(tapA.delay) + static_cast<std::uint32_t>(m) <= maskA + 1u
                        && (!loopActive || feedbackNow == feedbackTarget);
    if (steady)
    {
        for (int i = 0; i < m; ++i)
        {
            const float x = withVoiceB(i);
            ringAData[(writePosition + static_cast<std::uint32_t>(i)) & maskA] = flushTiny(x);
        }
        readRing(ringAData, maskA, writePosition - static_cast<std::uint32_t>(tapA.delay), hallIn, m);
        if (loopActive)
        {
            float f[controlPeriod];
            readRing(ringBData, maskB, writePosition - static_cast<std::uint32_t>(tapB.delay), f, m);
            for (int i = 0; i < m; ++i)
            {
                // A runaway loop stays bounded.
                const float fed = std::clamp(f[i] * feedbackNow, -kFeedbackClip, kFeedbackClip);
                hallIn[i] += fed;
                feedbackSum += static_cast<double>(fed) * fed;
            }
        }
    }
    else
    {
        for (int i = 0; i < m; ++i)
        {
            const std::uint32_t pos = writePosition + static_cast<std::uint32_t>(i);

            const float x = withVoiceB(i);
            ringAData[pos & maskA] = flushTiny(x);

            float a = tapA.read(ringAData, maskA, pos);
            float f = tapB.read(ringBData, maskB, pos);

            if (loopActive)
            {
                const float coefficient = feedbackTarget >= feedbackNow ? feedbackRise : feedbackFall;
                feedbackNow = glide(feedbackNow, feedbackTarget, coefficient, 1e-6f);
                f *= feedbackNow;
                // A runaway loop stays bounded.
                f = std::clamp(f, -kFeedbackClip, kFeedbackClip);
                a += f;
                feedbackSum += static_cast<double>(f) * f;
            }

            hallIn[i] = a;
        }
    }
    voiceBGain.current = voiceBNow;
    feedbackGain.current = feedbackNow;

    if (voiceBOn && voiceBGain.current == 0.0f && voiceBGain.target == 0.0f)
        voiceBApplied = 0;

    // The hall's two inputs are the same signal.
    tank.process(hallIn, hallIn, outLeft, outRight, m);

    {
        // One loop, so that the three sections' recursions overlap each other
        // and shifter A's work.
        SvfSection& c1 = cloudFilterA.section1;
        SvfSection& c2 = cloudFilterA.section2;
        float h1 = loopHighPass.ic1[0], h2 = loopHighPass.ic2[0];
        float a1 = c1.ic1[0], a2 = c1.ic2[0];
        float b1 = c2.ic1[0], b2 = c2.ic2[0];
        if (shifterAReady && shifterA.beginMono(m))
        {
            for (int i = 0; i < m; ++i)
            {
                const float y = loopHighPass.step(0.5f * (outLeft[i] + outRight[i]), h1, h2);
                loop[i] = shifterA.processSample(c2.step(c1.step(y, a1, a2), b1, b2));
            }
        }
        else
        {
            for (int i = 0; i < m; ++i)
            {
                const float y = loopHighPass.step(0.5f * (outLeft[i] + outRight[i]), h1, h2);
                loop[i] = c2.step(c1.step(y, a1, a2), b1, b2);
            }
            // A shifter that could not prepare silences the loop; the hall goes on.
            std::fill(loop, loop + m, 0.0f);
        }
        loopHighPass.ic1[0] = h1;
        loopHighPass.ic2[0] = h2;
        c1.ic1[0] = a1;
        c1.ic2[0] = a2;
        c2.ic1[0] = b1;
        c2.ic2[0] = b2;
    }

    // Written only now, after the chunk's reads: ring B's delay is at least one
    // control period, so every read finds a sample of an earlier chunk.
    writeRingFlushed(ringB.data(), maskB, writePosition, loop, m);
    writePosition += static_cast<std::uint32_t>(m);
}
} // namespace marlobendix::space::engines

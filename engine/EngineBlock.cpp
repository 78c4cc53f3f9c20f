/*
 * Runs a stereo or mono buffer in place through the engine, freeze, ducker and mix, in chunks no
 * longer than the scratch buffers. The clean copies feed the engine, key the ducker and supply the
 * dry signal, while the caller's buffers keep the raw input until the last loop, so that bypass
 * can return it. Settings pass through sanitise into setParameters, which sets glide targets;
 * process moves the current gains towards them. lastSnapshot links the calls: it is the fallback
 * for bad values, the base for spotting changes and what reset hands over again.
 */
#include "engine/EngineBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace marlobendix::space::engines
{
namespace
{
using quorvel::params::ParameterSnapshot;

// 10^(-0.54): the wet level at full wet.
constexpr double kWetScale = 0.28840315031266056;

// Infinity and NaN are the floats whose exponent bits are all set, so one integer compare rejects
// both. memcpy reads the bits without breaking the aliasing rules.
bool finiteBits(float x) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) != 0x7f800000u;
}

float keepFinite(float candidate, float previous) noexcept
{
    return std::isfinite(candidate) ? candidate : previous;
}
} // namespace

EngineBlock::EngineBlock() : lastSnapshot(initialSnapshot()) {}

// The record's own defaults are the block's starting values.
ParameterSnapshot EngineBlock::initialSnapshot() noexcept { return ParameterSnapshot {}; }

// One side stays at full level while the other moves. 25 % gives dry 1 and wet base 0.25 / 0.75 =
// 0.333; 75 % gives dry 0.333 and wet base 1. The halves meet at 50 %, where both are 1, so there
// is no jump. kWetScale then lowers the wet side alone.
EngineBlock::MixGains EngineBlock::mixLaw(float mixPercent) noexcept
{
    double g = static_cast<double>(mixPercent) / 100.0;
    if (!(g > 0.0))
        g = 0.0; // also catches NaN
    if (g > 1.0)
        g = 1.0;
    double dryTarget = 1.0;
    double wetBase = 0.0;
    if (g > 0.5)
    {
        dryTarget = (1.0 - g) / g;
        wetBase = 1.0;
    }
    else
    {
        wetBase = g / (1.0 - g);
    }
    return { static_cast<float>(dryTarget), static_cast<float>(kWetScale * wetBase) };
}

void EngineBlock::prepare(double sr, int newMaxBlock)
{
    // Mended fault: a rate that is not finite or not above 0 would put NaN or
    // infinity into every coefficient and the engine. The block stays
    // unprepared instead, and process leaves the audio alone.
    if (!std::isfinite(sr) || !(sr > 0.0))
    {
        prepared = false;
        meterValues = BlockMeters {};
        return;
    }

    sampleRate = sr;
    // The scratch buffers get this length, and process cuts longer calls into chunks of it. At
    // least 1, or the chunk loop would not advance.
    maxBlock = newMaxBlock < 2 ? 1 : newMaxBlock;

    engine.prepare(sampleRate);

    const auto length = static_cast<size_t>(maxBlock);
    for (auto* buffer : { &wetLeft, &wetRight, &cleanLeft, &cleanRight })
        buffer->assign(length, 0.0f);

    freeze.prepare(sampleRate);

    // One-pole steps per sample for a time constant in seconds. At 48 kHz, 8 ms is 384 samples,
    // which gives 1 - exp(-1 / 384), about 0.0026.
    smoothing = static_cast<float>(1.0 - std::exp(-1.0 / (sr * 0.008)));
    // Multiplied in once per sample, this comes to 10^-0.15 over a second: the peak falls by 3 dB
    // per second at any rate.
    peakFall = static_cast<float>(std::pow(10.0, -0.15 / sr));
    attack = static_cast<float>(1.0 - std::exp(-1.0 / (sr * 0.005)));
    release = static_cast<float>(1.0 - std::exp(-1.0 / (sr * 0.4)));
    holdLength = static_cast<int>(std::lround(sr * 0.08));

    // Must come before reset, which hands lastSnapshot to the engine. forceUpdate then makes the
    // first process call jump to its own snapshot instead of gliding there from these starting
    // values.
    lastSnapshot = initialSnapshot();
    prepared = true;
    forceUpdate = true;
    reset();
}

void EngineBlock::resetEngine() noexcept
{
    engine.reset();
    ++resets;
}

void EngineBlock::reset() noexcept
{
    // Here the argument is lastSnapshot itself, so the comparison finds no change; force is what
    // makes the settings reach the engine and the glides land on their targets.
    setParameters(lastSnapshot, true);
    resetEngine();
    freeze.reset();

    meterValues = BlockMeters {};
    duckLevel = 0.0f;
    duckPeak = 0.0f;
    holdCounter = 0;
}

void EngineBlock::clear() noexcept
{
    if (!prepared)
        return;
    reset();
    // The settings in the next snapshot may differ from those kept here; forcing them avoids a
    // glide from the old values after the sound has been cleared.
    forceUpdate = true;
}

// Replaces a bad float by the last accepted value, field by field, so one NaN does not discard the
// rest of the snapshot. Whole-number and on/off fields pass as they are. Without this a stored NaN
// would also compare unequal to itself and resend the engine settings at each call.
ParameterSnapshot EngineBlock::sanitise(const ParameterSnapshot& in) const noexcept
{
    ParameterSnapshot s = in;
    const ParameterSnapshot& last = lastSnapshot;
    s.amount = keepFinite(s.amount, last.amount);
    s.decay = keepFinite(s.decay, last.decay);
    s.tone = keepFinite(s.tone, last.tone);
    s.mix = keepFinite(s.mix, last.mix);
    s.output = keepFinite(s.output, last.output);
    s.predelay = keepFinite(s.predelay, last.predelay);
    s.bloom = keepFinite(s.bloom, last.bloom);
    s.density = keepFinite(s.density, last.density);
    s.mod = keepFinite(s.mod, last.mod);
    s.lowcut = keepFinite(s.lowcut, last.lowcut);
    s.voiceblevel = keepFinite(s.voiceblevel, last.voiceblevel);
    s.duck = keepFinite(s.duck, last.duck);
    return s;
}

void EngineBlock::setParameters(const ParameterSnapshot& s, bool force) noexcept
{
    const ParameterSnapshot& last = lastSnapshot;
    // Mix, output, duck, bypass and freeze are left out: they are handled in this block, so moving
    // them costs no engine update. A new field that the engine uses must be added here, or its
    // changes go unnoticed.
    const bool engineChanged = s.amount != last.amount || s.interval != last.interval || s.decay != last.decay
                               || s.tone != last.tone || s.predelay != last.predelay || s.bloom != last.bloom
                               || s.density != last.density || s.mod != last.mod || s.lowcut != last.lowcut
                               || s.voiceb != last.voiceb || s.voiceblevel != last.voiceblevel;
    if (force || engineChanged)
    {
        TankSettings tank;
        tank.predelay = s.predelay;
        tank.lowcut = s.lowcut;
        tank.tone = s.tone;
        tank.density = static_cast<double>(s.density) / 100.0;
        tank.mod = static_cast<double>(s.mod) / 100.0;
        tank.size = 1.0;

        CloudSettings cloud;
        cloud.amount = s.amount;
        cloud.interval = s.interval;
        cloud.voiceb = s.voiceb;
        cloud.voiceblevel = s.voiceblevel;
        cloud.bloom = s.bloom;

        if (force)
            engine.snap = true;
        engine.setParameters(tank, static_cast<double>(s.decay), cloud);
        ++settingsUpdates;
    }

    const MixGains mix = mixLaw(s.mix);
    dry.target = mix.dry;
    wet.target = mix.wet;
    // Decibels to gain, bounded before the power: -6 dB gives about 0.501, and 12 dB, the top,
    // about 3.98.
    output.target = static_cast<float>(std::pow(10.0, std::clamp(static_cast<double>(s.output), -24.0, 12.0) / 20.0));
    bypassGain.target = s.bypass ? 1.0f : 0.0f;
    duckDepthGain.target = std::clamp(s.duck / 100.0f, 0.0f, 1.0f);
    // A released pad falls by 60 dB in the decay time.
    freeze.setReleaseFactor(static_cast<float>(
        std::pow(10.0, -3.0 / (std::clamp(static_cast<double>(s.decay), 0.25, 10.0) * sampleRate))));

    if (force)
    {
        // A forced update has no earlier sound to blend from, so the gains start at their targets.
        dry.current = dry.target;
        wet.current = wet.target;
        output.current = output.target;
        bypassGain.current = bypassGain.target;
        duckDepthGain.current = duckDepthGain.target;
    }

    lastSnapshot = s;
}

void EngineBlock::process(const ParameterSnapshot& snapshot, float* left, float* right, int numSamples) noexcept
{
    // Cleared ahead of the checks, so a call that returns early reports zero levels and not those
    // of the call before.
    meterValues = BlockMeters {};
    if (!prepared || left == nullptr || numSamples < 1)
        return;

    const ParameterSnapshot s = sanitise(snapshot);
    setParameters(s, forceUpdate);
    forceUpdate = false;

    // Passes on changes only, so a held switch does not start the transition again at each call.
    if (s.freeze != freeze.isFrozen())
        freeze.setFrozen(s.freeze);

    double inputSum = 0.0, feedbackSum = 0.0, voiceBSum = 0.0;
    double wetSum = 0.0, grainSum = 0.0;
    float lowestDb = 0.0f;

    const float coefficient = smoothing;
    // The ducker's and the glides' states live in locals through the loops:
    // the loops' float stores could alias the members.
    float peak = duckPeak, level = duckLevel;
    int hold = holdCounter;
    float depthNow = duckDepthGain.current, dryNow = dry.current, wetNow = wet.current;
    float outputNow = output.current, bypassNow = bypassGain.current;
    const float depthTarget = duckDepthGain.target, dryTarget = dry.target, wetTarget = wet.target;
    const float outputTarget = output.target, bypassTarget = bypassGain.target;
    const float fall = peakFall, attackStep = attack, releaseStep = release;
    const int holdFor = holdLength;
    float* const cleanL = cleanLeft.data();
    float* const cleanR = cleanRight.data();
    float* const wetL = wetLeft.data();
    float* const wetR = wetRight.data();

    int done = 0;
    while (done < numSamples)
    {
        // The scratch buffers hold maxBlock samples: with 512, a call of 600 runs as 512 and 88.
        // If a live fade has 100 samples left, the first chunk is 100 long, so the engine reset
        // below falls exactly between two chunks.
        int m = std::min(numSamples - done, maxBlock);
        // A chunk ends exactly where the live wet fade-out ends.
        if (const int fadeLeft = freeze.liveFadeRemaining(); fadeLeft > 0)
            m = std::min(m, fadeLeft);
        float* const outLeft = left + done;
        float* const outRight = right != nullptr ? right + done : nullptr;
        // In mono this points into the left buffer, the same memory as outLeft. The loops below
        // must therefore read inRight[i] before they write outLeft[i].
        const float* const inRight = right != nullptr ? right + done : left + done;

        for (int i = 0; i < m; ++i)
        {
            const float l = outLeft[i];
            const float r = inRight[i];
            // A bad sample becomes silence before it can enter the engine's feedback or the
            // ducker's followers, where it would stay.
            cleanL[i] = finiteBits(l) ? l : 0.0f;
            cleanR[i] = finiteBits(r) ? r : 0.0f;
        }

        engine.process(cleanL, cleanR, wetL, wetR, m);

        // Each chunk's level is squared and weighted by its length, so chunks of unequal length
        // add up to a true RMS over the call.
        inputSum += static_cast<double>(engine.inputLevel) * engine.inputLevel * m;
        feedbackSum += static_cast<double>(engine.feedbackLevel) * engine.feedbackLevel * m;
        voiceBSum += static_cast<double>(engine.voiceBLevel) * engine.voiceBLevel * m;

        // Freeze capture, live transition gain and the grains: they touch only
        // the wet and their own state, so they run ahead of the ducker.
        if (freeze.onlyCapturing())
            freeze.captureRun(wetL, wetR, m);
        else
            for (int i = 0; i < m; ++i)
                freeze.process(wetL[i], wetR[i], grainSum);

        // Ducker, keyed by the clean dry input; written as selects, since
        // noise makes its branches unpredictable. The ducked wet goes back
        // into the wet buffers.
        for (int i = 0; i < m; ++i)
        {
            float l = wetL[i];
            float r = wetR[i];
            const float x = std::max(std::fabs(cleanL[i]), std::fabs(cleanR[i]));
            const float fallen = peak * fall;
            peak = x > peak ? x : fallen;
            // The threshold follows the programme: 0.17782794 is 15 dB below the recent peak. The
            // floor of 0.001, or -60 dB, keeps near silence from counting as loud and the division
            // below away from zero.
            const float threshold = std::max(0.001f, peak * 0.17782794f);
            const bool rising = x > level;
            const float step = (x - level) * (rising ? attackStep : releaseStep);
            // The level rises at once but falls only after the hold has run out. A rising sample
            // reloads the counter and others count it down, so at 48 kHz the release waits 3840
            // samples, or 80 ms.
            const bool moves = rising || hold < 1;
            level = moves ? level + step : level;
            hold = rising ? holdFor : (moves ? hold : hold - 1);
            // At ten times the threshold, 20 dB over, the ducking is already full. Capping here
            // keeps a level left from a louder passage from delaying the release.
            level = std::min(level, 10.0f * threshold);
            // The ducker's followers end at the smallest normal float.
            if (std::fabs(level) < std::numeric_limits<float>::min())
                level = 0.0f;
            if (std::fabs(peak) < std::numeric_limits<float>::min())
                peak = 0.0f;

            depthNow = glide(depthNow, depthTarget, coefficient, 1e-4f);
            if (depthNow != 0.0f)
            {
                // In decibels and back, as the ducking law is written, so
                // the rounding is that of the law.
                const float over = std::clamp(20.0f * std::log10((level + 1e-9f) / threshold) / 20.0f, 0.0f, 1.0f);
                // Ducking grows evenly from 0 dB at the threshold to -24 dB at 20 dB over it. At
                // full depth, a level 10 dB over gives over = 0.5 and -12 dB, a gain of about
                // 0.251.
                const float gainDb = -24.0f * depthNow * over;
                if (gainDb < 0.0f)
                {
                    const float g = std::pow(10.0f, gainDb / 20.0f);
                    l *= g;
                    r *= g;
                    lowestDb = std::min(lowestDb, gainDb);
                }
            }

            // Summed after ducking, so the wet meter shows what goes into the mix. Both channels
            // add to one sum, hence the factor 0.5 at the end.
            wetSum += static_cast<double>(l) * l + static_cast<double>(r) * r;
            wetL[i] = l;
            wetR[i] = r;
        }

        // Mix, output gain and bypass. With every glide at rest the gains are
        // constants and the loop vectorises; a bypass at rest leaves the
        // buffers holding the raw input, bit for bit.
        const bool settled = dryNow == dryTarget && wetNow == wetTarget && outputNow == outputTarget
                             && bypassNow == bypassTarget;
        // Tested per chunk, so a long call can move to this path once its glides land. The match
        // must be exact: the path uses the gains as they stand and would freeze one that is still
        // short of its target.
        if (settled && bypassNow == 0.0f)
        {
            const bool addWet = wetNow != 0.0f;
            const bool scale = outputNow != 1.0f;
            for (int i = 0; i < m; ++i)
            {
                float outL = dryNow * cleanL[i];
                float outR = dryNow * cleanR[i];
                if (addWet)
                {
                    outL += wetNow * wetL[i];
                    outR += wetNow * wetR[i];
                }
                if (scale)
                {
                    outL *= outputNow;
                    outR *= outputNow;
                }
                outLeft[i] = outL;
                if (outRight != nullptr)
                    outRight[i] = outR;
            }
        }
        else if (!(settled && bypassNow == 1.0f))
        {
            for (int i = 0; i < m; ++i)
            {
                // The glides advance on each sample, even one that full bypass then skips, so
                // their speed does not depend on what is heard.
                dryNow = glide(dryNow, dryTarget, coefficient, 1e-6f);
                wetNow = glide(wetNow, wetTarget, coefficient, 1e-6f);
                outputNow = glide(outputNow, outputTarget, coefficient, 1e-6f);
                bypassNow = glide(bypassNow, bypassTarget, coefficient, 1e-6f);

                float outL = dryNow * cleanL[i];
                float outR = dryNow * cleanR[i];
                if (wetNow != 0.0f)
                {
                    outL += wetNow * wetL[i];
                    outR += wetNow * wetR[i];
                }
                if (outputNow != 1.0f)
                {
                    outL *= outputNow;
                    outR *= outputNow;
                }

                const float b = bypassNow;
                if (b == 1.0f)
                    continue; // the buffers still hold the raw input, bit for bit
                if (b != 0.0f)
                {
                    // The raw input is still in the buffers: sample i is written only below.
                    outL += (outLeft[i] - outL) * b;
                    // A crossfade from processed to raw: b = 0.25 gives three quarters of outR and
                    // one quarter of the input. It starts from the raw input, not the clean copy,
                    // so it meets the untouched buffers at b = 1 without a step.
                    outR += (inRight[i] - outR) * b;
                }
                outLeft[i] = outL;
                if (outRight != nullptr)
                    outRight[i] = outR;
            }
        }

        // The live wet has faded out: clear the engine's tail and go on at full gain.
        if (freeze.liveFadeOutEnded())
        {
            // The faded chunk has been mixed out by now, so dropping the tail is not heard.
            // Resetting before the mix loop's end of chunk, or in mid-chunk, would cut the fade.
            resetEngine();
            freeze.endLiveFadeOut();
        }

        done += m;
    }

    // The loops worked on local copies; a state that is not written back here would start the next
    // call from its old value and click.
    duckPeak = peak;
    duckLevel = level;
    holdCounter = hold;
    duckDepthGain.current = depthNow;
    dry.current = dryNow;
    wet.current = wetNow;
    output.current = outputNow;
    bypassGain.current = bypassNow;

    // numSamples is at least 1 here, by the check at the top.
    const double k = 1.0 / numSamples;
    meterValues.inputRms = static_cast<float>(std::sqrt(inputSum * k));
    meterValues.feedbackRms = static_cast<float>(std::sqrt(feedbackSum * k));
    meterValues.voiceBRms = static_cast<float>(std::sqrt(voiceBSum * k));
    meterValues.wetRms = static_cast<float>(std::sqrt(wetSum * 0.5 * k));
    meterValues.freezeRms = static_cast<float>(std::sqrt(grainSum * 0.5 * k));
    meterValues.frozen = freeze.isFrozen();
    // The deepest ducking of the call, not an average: 0 means none, and lower values mean more.
    meterValues.duckDb = lowestDb;
}
} // namespace marlobendix::space::engines

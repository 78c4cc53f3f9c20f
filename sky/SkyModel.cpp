/*
 * Turns the reverb's settings and measured levels into the slowly moving state of a sky. A
 * parameter snapshot becomes a Look, deriveTargets cleans that and maps it to target values and
 * colours, and advanceSky eases the state towards them by one time step. resetSky jumps straight
 * to the targets instead. Within a step the order matters: the input level feeds the duck shade,
 * the freeze state sets the motion, and the motion scales the time that the drifting phases and
 * the crafts receive. Non-finite inputs are replaced on the way in, because one NaN in an eased
 * value would stay there.
 */
#include "sky/SkyModel.h"

#include "engine/ParameterSnapshot.h"

#include <algorithm>
#include <cmath>

namespace quorvel::sky
{
namespace
{
constexpr float defaultTone = Look{}.tone;
constexpr double clockWrap = 3600.0;
constexpr double spinPeriod = 900.0;  // a turn every fifteen minutes
// Longest step in seconds; after a longer pause the sky moves on by this much rather than jumping.
constexpr float maxDt = 0.1f;

// Time constants in seconds: a one-pole follower covers about 63 % of the remaining distance in
// one of them.
constexpr float easeTau = 0.35f;
constexpr float dawnTau = 1.2f;
constexpr float attackTau = 0.05f;
constexpr float motionTau = 0.6f;
constexpr float flashTau = 0.45f;
constexpr float flashCooldown = 0.25f;

float clamp01(float x) noexcept
{
    return clampOr(x, 0.0f, 1.0f, 0.0f);
}

// One-pole step of `value` towards `target` over dt with time constant tau.
float follow(float value, float target, float tau, float dt) noexcept
{
    // The exponential makes the result independent of the frame rate: for a steady target, two
    // steps of dt / 2 land where one step of dt does.
    const float g = 1.0f - std::exp(-dt / std::max(0.001f, tau));
    return clamp01(value + (target - value) * g);
}

Rgb fromHex(std::uint32_t rgb) noexcept
{
    return {static_cast<float>((rgb >> 16) & 0xffu) / 255.0f,
            static_cast<float>((rgb >> 8) & 0xffu) / 255.0f,
            static_cast<float>(rgb & 0xffu) / 255.0f};
}

const IntervalTint* findTint(long long semitones) noexcept
{
    for (const IntervalTint& row : intervalTints)
        if (row.semitones == semitones)
            return &row;
    return nullptr;
}

// Caps the saturation at 0.35 by keeping the largest channel and pulling the others towards it.
// {1, 0.2, 0.2} has saturation 0.8, so k is 0.4375 and the result is {1, 0.65, 0.65}.
Rgb limitSaturation(const Rgb& c) noexcept
{
    const float mx = std::max({c[0], c[1], c[2]});
    const float mn = std::min({c[0], c[1], c[2]});
    if (mx <= 0.0f)
        return {0.0f, 0.0f, 0.0f};
    const float s = (mx - mn) / mx;
    constexpr float limit = 0.35f;
    if (s <= limit)
        return c;
    const float k = limit / s;
    return {mx - (mx - c[0]) * k, mx - (mx - c[1]) * k, mx - (mx - c[2]) * k};
}

// The remainder by period kept in [0, period); anything that cannot be kept gives 0.
double wrapTo(double x, double period) noexcept
{
    // fmod keeps the sign of x, so -1 with a period of 256 gives -1 and is lifted to 255. The
    // negated test below catches NaN, and also a tiny negative remainder that rounds up to the
    // period itself.
    double r = std::fmod(x, period);
    if (r < 0.0)
        r += period;
    if (!(r >= 0.0 && r < period))
        return 0.0;
    return r;
}

// Wrapped in double, then kept in range after the rounding to float as well:
// a remainder just under the period can round up to the period itself.
float wrapToFloat(double x, double period) noexcept
{
    const float f = static_cast<float>(wrapTo(x, period));
    return f < static_cast<float>(period) ? f : 0.0f;
}
} // namespace

// Flattens the targets to 20 floats: eight scalars, then four colours of three. The position is
// the only label a value has, so code that indexes the array depends on this order.
std::array<float, skyTargetCount> targetValues(const SkyTargets& t) noexcept
{
    return {t.amount,     t.spread,     t.towers,     t.density,    t.tone,       t.mix,        t.clearBand,
            t.voiceBShown, t.tintA[0],  t.tintA[1],   t.tintA[2],   t.tintB[0],   t.tintB[1],   t.tintB[2],
            t.tintTop[0], t.tintTop[1], t.tintTop[2], t.dawn[0],    t.dawn[1],    t.dawn[2]};
}

float clampOr(float x, float lo, float hi, float fallback) noexcept
{
    // Infinities take the fallback as well, not the nearer limit.
    if (!std::isfinite(x))
        return fallback;
    if (x > hi)
        return hi;
    if (x < lo)
        return lo;
    return x;
}

float toneToUnit(float hz) noexcept
{
    if (!std::isfinite(hz))
        return defaultTone;
    // Logarithmic position between 1500 Hz, which gives 0, and 20000 Hz, which gives 1. Lower
    // tones come out negative and clamp to 0.
    const float u = std::log(std::max(1.0f, hz) / 1500.0f) / std::log(13.333333f);
    return clampOr(u, 0.0f, 1.0f, defaultTone);
}

float levelToUnit(float level) noexcept
{
    if (!std::isfinite(level) || level <= 0.0f)
        return 0.0f;
    // Maps -54 dB to 0 and -6 dB to 1, so a level of -30 dB gives 0.5. Zero and negative levels
    // have returned already, before the logarithm.
    return clampOr((20.0f * std::log10(level) + 54.0f) / 48.0f, 0.0f, 1.0f, 0.0f);
}

Look sanitizeLook(const Look& in) noexcept
{
    const Look d;
    Look out = in;
    out.amount = clampOr(in.amount, 0.0f, 1.0f, d.amount);
    // The lower limit also keeps the division by decay in advanceSky away from zero.
    out.decay = clampOr(in.decay, 0.1f, 60.0f, d.decay);
    out.tone = clampOr(in.tone, 0.0f, 1.0f, d.tone);
    out.mod = clampOr(in.mod, 0.0f, 2.0f, d.mod);
    out.density = clampOr(in.density, 0.0f, 1.5f, d.density);
    out.mix = clampOr(in.mix, 0.0f, 1.0f, d.mix);
    out.predelay = clampOr(in.predelay, 0.0f, 1000.0f, d.predelay);
    out.bloom = clampOr(in.bloom, 0.0f, 1000.0f, d.bloom);
    out.duck = clampOr(in.duck, 0.0f, 1.0f, d.duck);
    out.voiceBGain = clampOr(in.voiceBGain, 0.0f, 1.0f, d.voiceBGain);
    return out;
}

Look lookFromSnapshot(const params::ParameterSnapshot& p) noexcept
{
    Look look;
    look.amount = p.amount;
    look.decay = p.decay;
    look.tone = toneToUnit(p.tone);
    look.mod = p.mod / 100.0f;
    look.density = p.density / 100.0f;
    look.mix = p.mix / 100.0f;
    look.duck = p.duck / 100.0f;
    look.predelay = p.predelay;
    look.bloom = p.bloom;
    // The level's floor means "off": the sky must see no voice B at all there.
    look.voiceBGain = p.voiceblevel <= -100.0f ? 0.0f : std::pow(10.0f, p.voiceblevel / 20.0f);
    look.interval = p.interval;
    look.voiceBInterval = p.voiceb;
    look.freeze = p.freeze;
    return look;
}

bool hasIntervalTint(int semitones) noexcept
{
    return findTint(semitones) != nullptr;
}

// Gives white for an interval without a row. White has no saturation, so softTint passes it on
// unchanged.
Rgb intervalTint(int semitones) noexcept
{
    const IntervalTint* row = findTint(semitones);
    return row != nullptr ? fromHex(row->rgb) : Rgb{1.0f, 1.0f, 1.0f};
}

Rgb softTint(int semitones) noexcept
{
    return limitSaturation(intervalTint(semitones));
}

Rgb skyTintForInterval(int semitones) noexcept
{
    // Doubled in 64 bits: the interval is copied unchecked and may be any int.
    const IntervalTint* twice = findTint(2LL * semitones);
    if (twice != nullptr)
        return limitSaturation(fromHex(twice->rgb));
    return softTint(semitones);
}

Rgb srgbDecode(const Rgb& c) noexcept
{
    Rgb out{};
    for (std::size_t i = 0; i < 3; ++i)
    {
        // Clamping first keeps a negative or NaN channel away from pow. As an example, 0.5 decodes
        // to about 0.214.
        const float v = clamp01(c[i]);
        out[i] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    }
    return out;
}

SkyTargets deriveTargets(const Look& look) noexcept
{
    const Look L = sanitizeLook(look);
    SkyTargets t;
    t.amount = L.amount;
    t.spread = L.amount * 0.5f + 0.42f;
    const float d = clampOr((L.amount - 0.5f) / 0.45f, 0.0f, 1.0f, 0.0f);
    // Smoothstep over amounts from 0.5 to 0.95: nothing below, full above, and 0.5 at 0.725, with
    // no kink at either end.
    t.towers = d * d * (3.0f - 2.0f * d);
    t.density = L.density;
    t.tone = L.tone;
    t.mix = L.mix;
    // A predelay of 200 or more opens the band fully; 50 gives 0.25 to the power 0.7, about 0.38.
    t.clearBand = std::pow(clamp01(L.predelay / 200.0f), 0.7f);
    // An interval of 0 hides voice B whatever its gain, and its tint then falls back to that of
    // voice A.
    t.voiceBShown = L.voiceBInterval != 0 ? L.voiceBGain : 0.0f;
    t.tintA = srgbDecode(softTint(L.interval));
    t.tintB = L.voiceBInterval != 0 ? srgbDecode(softTint(L.voiceBInterval)) : t.tintA;
    t.tintTop = srgbDecode(skyTintForInterval(L.interval));
    // Unlike the three tints, this colour keeps its full saturation and is not decoded from sRGB.
    // An interval without a row uses the lookup for 12.
    t.dawn = hasIntervalTint(L.interval) ? intervalTint(L.interval) : intervalTint(12);
    return t;
}

double wrap256(double x) noexcept
{
    return wrapTo(x, 256.0);
}

SkyState::SkyState() noexcept
{
    // The crafts' own constructor has already reset them with their default seed.
    resetSky(*this, Look{});
}

// Snaps the eased values, motion, levels and flash to rest for this look. The phases, spin, clock
// and crafts are left as they are, so the scenery does not jump.
void resetSky(SkyState& s, const Look& look) noexcept
{
    s.eased = deriveTargets(look);
    s.frozen = look.freeze;
    s.motion = look.freeze ? 0.0f : 1.0f;
    s.levelInput = s.levelWet = s.levelLoop = s.levelVoiceB = 0.0f;
    s.duckShade = 1.0f;
    s.flash = 0.0f;
    s.flashTint = s.eased.tintA;
    s.onsetFast = 0.0f;
    s.onsetSlow = 0.0f;
}

void advanceSky(SkyState& s, const Look& look, const Weather& weather, float dtIn) noexcept
{
    const float dt = std::isfinite(dtIn) ? std::clamp(dtIn, 0.0f, maxDt) : 0.0f;

    const Look L = sanitizeLook(look);
    const SkyTargets T = deriveTargets(L);

    // Easing towards the look; the low sun changes colour more slowly.
    {
        // At the longest step of 0.1 s this closes about a quarter of the gap; the slower dawn
        // factor below closes about 8 %.
        const float g = 1.0f - std::exp(-dt / easeTau);
        auto ease = [g](float& e, float target) { e += (target - e) * g; };
        auto easeRgb = [&ease](Rgb& e, const Rgb& target) {
            for (std::size_t i = 0; i < 3; ++i)
                ease(e[i], target[i]);
        };
        ease(s.eased.amount, T.amount);
        ease(s.eased.spread, T.spread);
        ease(s.eased.towers, T.towers);
        ease(s.eased.density, T.density);
        ease(s.eased.tone, T.tone);
        ease(s.eased.mix, T.mix);
        ease(s.eased.clearBand, T.clearBand);
        ease(s.eased.voiceBShown, T.voiceBShown);
        easeRgb(s.eased.tintA, T.tintA);
        easeRgb(s.eased.tintB, T.tintB);
        easeRgb(s.eased.tintTop, T.tintTop);
        const float gd = 1.0f - std::exp(-dt / dawnTau);
        for (std::size_t i = 0; i < 3; ++i)
            s.eased.dawn[i] += (T.dawn[i] - s.eased.dawn[i]) * gd;
    }

    // Level followers: quick to rise, falling with the reverb's decay.
    {
        // A decay of 2 gives a release of 0.65 s; from 19.4 upwards it stays at 5 s.
        const float release = std::clamp(L.decay * 0.25f + 0.15f, 0.2f, 5.0f);
        // The order must match weather.level, whose entry 0 is the input that the onset detection
        // reads again below.
        float* followers[4] = {&s.levelInput, &s.levelWet, &s.levelLoop, &s.levelVoiceB};
        for (std::size_t k = 0; k < 4; ++k)
        {
            const float c = levelToUnit(weather.level[k]);
            float& f = *followers[k];
            f = follow(f, c, c > f ? attackTau : release, dt);
        }
    }

    // Uses the input level just updated; full duck at full input gives the darkest shade, 0.4.
    s.duckShade = std::clamp(1.0f - L.duck * 0.6f * s.levelInput, 0.4f, 1.0f);

    s.frozen = L.freeze || weather.frozen;
    {
        const float m = follow(s.motion, s.frozen ? 0.0f : 1.0f, motionTau, dt);
        // An exponential approach does not reach 0 in reasonable time, so the tail is cut off to
        // bring a frozen sky to a real stop.
        s.motion = m < 0.0001f ? 0.0f : m;
    }

    // Time scaled by motion: at full motion it equals dt, and fully frozen it is 0.
    const double K = static_cast<double>(s.motion) * static_cast<double>(dt);
    auto advancePhase = [&s, K](SkyPhase which, double rate) {
        float& p = s.phase[static_cast<std::size_t>(which)];
        p = wrapToFloat(static_cast<double>(p) + K * rate, 256.0);
    };
    advancePhase(veilsDrift, 0.018);
    advancePhase(towersDrift, 0.03);
    advancePhase(bankDrift, 0.042);
    advancePhase(billow, static_cast<double>(L.mod) * 0.12 + 0.03);
    // A decay of 4 gives the rate 0.1; longer decays slow it down, 60 to about 0.026.
    advancePhase(life, std::clamp(0.1 * std::sqrt(4.0 / static_cast<double>(L.decay)), 0.02, 0.3));
    // A bloom of 100 halves the rate to 0.0175.
    advancePhase(rise, 0.035 / (static_cast<double>(L.bloom) / 100.0 + 1.0));

    // The planet's turn and the clock run on while the sound is frozen.
    s.spin = wrapToFloat(static_cast<double>(s.spin) + static_cast<double>(dt) / spinPeriod, 1.0);
    s.clock = std::fmod(s.clock + static_cast<double>(dt), clockWrap);
    if (!(s.clock >= 0.0 && s.clock < clockWrap))
        s.clock = 0.0;

    // tick ignores a step of 0, so a craft in mid-crossing holds its place while the sky is
    // frozen.
    s.crafts.tick(K);

    // Onsets: a fast follower racing ahead of a slow one marks a played note.
    {
        const float u = levelToUnit(weather.level[0]);
        // Both followers run whether or not the sky is frozen, so a note already sounding when the
        // freeze begins does not count as new.
        s.onsetFast = follow(s.onsetFast, u, u > s.onsetFast ? 0.01f : 0.08f, dt);
        s.onsetSlow = follow(s.onsetSlow, u, 0.3f, dt);
        s.onsetCooldown = std::max(0.0f, s.onsetCooldown - dt);
    }

    // Flashes appear only while frozen. With a 16 ms step from silence to 0.5, the fast follower
    // reaches about 0.40 and the slow one 0.03, which passes both thresholds.
    if (s.frozen && s.onsetCooldown <= 0.0f && s.onsetFast > 0.15f && s.onsetFast - s.onsetSlow > 0.12f)
    {
        s.flash = clamp01(s.onsetFast + 0.55f);
        const float u1 = drawUnit(s.flashRandom);
        const float u2 = drawUnit(s.flashRandom);
        // Keeps the flash between 0.15 and 0.85 across and between 0.12 and 0.38 in the other
        // direction.
        s.flashX = u1 * 0.7f + 0.15f;
        s.flashY = u2 * 0.26f + 0.12f;
        if (s.eased.voiceBShown > 0.05f)
        {
            const float u3 = drawUnit(s.flashRandom);
            // The chance of voice B's tint is half its visibility, so at most every second flash
            // on average. The third draw happens only in this branch, so it shifts the random
            // sequence that later flashes see.
            s.flashTint = s.eased.voiceBShown * 0.5f > u3 ? s.eased.tintB : s.eased.tintA;
        }
        else
        {
            s.flashTint = s.eased.tintA;
        }
        s.onsetCooldown = flashCooldown;
    }

    {
        // Runs in the same step that sets a flash, so a new one is already slightly dimmed when
        // the call returns.
        const float f = follow(s.flash, 0.0f, flashTau, dt);
        s.flash = f < 0.0001f ? 0.0f : f;
    }
}

} // namespace quorvel::sky

/*
 * Sets up and maintains state-variable filter sections and a low-pass made of two of them in
 * series control. A section turns cutoff and damping into coefficients, and its output weights
 * choose the response. The pair lowers its cutoff at once but can hold back a raise, which tick
 * counts down and applies, so tick must run once per controlPeriod. init comes first, since the
 * coefficients depend on the sample rate.
 */
#include "engine/FilterSections.h"

#include <algorithm>
#include <iterator>

namespace marlobendix::space::engines
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
}

void SvfSection::init(double sr) noexcept
{
    sampleRate = sr;
    channels = 1;
    clear();
}

void SvfSection::setChannels(int n) noexcept
{
    channels = std::clamp(n, 1, maxChannels);
}

void SvfSection::setIntegrators(double cutoffHz, double k) noexcept
{
    // NaN compares false everywhere; send it to the floor like a zero cutoff.
    const double f = std::isnan(cutoffHz) ? 1.0 : cutoffHz;
    // The tangent runs off to infinity at half the sample rate; stopping at 0.49 keeps g below
    // about 32.
    const double fc = std::clamp(f, 1.0, 0.49 * sampleRate);
    const double g = std::tan(kPi * fc / sampleRate);
    a1 = 1.0 / (1.0 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

void SvfSection::setLowPass(double cutoffHz, double k) noexcept
{
    setIntegrators(cutoffHz, k);
    m0 = 0.0;
    m1 = 0.0;
    m2 = 1.0;
}

void SvfSection::setHighPass(double cutoffHz, double k) noexcept
{
    setIntegrators(cutoffHz, k);
    // In the usual state-variable form the high-pass is the input less k times the band-pass less
    // the low-pass, so this weight must use the same k as the integrators.
    m0 = 1.0;
    m1 = -k;
    m2 = -1.0;
}

void SvfSection::flush() noexcept
{
    for (int c = 0; c < channels; ++c)
    {
        // The two states feed each other, so one bad value would spread and remain. Both are
        // zeroed together.
        if (!std::isfinite(ic1[c]) || !std::isfinite(ic2[c]))
        {
            ic1[c] = 0.0f;
            ic2[c] = 0.0f;
            continue;
        }
        ic1[c] = flushTiny(ic1[c]);
        ic2[c] = flushTiny(ic2[c]);
    }
}

void SvfSection::clear() noexcept
{
    std::fill(std::begin(ic1), std::end(ic1), 0.0f);
    std::fill(std::begin(ic2), std::end(ic2), 0.0f);
}

void CloudFilter::init(double sr) noexcept
{
    section1.init(sr);
    section2.init(sr);
    cutoff = 0.0;
    targetCutoff = 0.0;
    raiseCounter = 0;
}

void CloudFilter::setCutoff(double f) noexcept
{
    cutoff = f;
    section1.setLowPass(f, kSvfButterworth4FirstK);
    section2.setLowPass(f, kSvfButterworth4SecondK);
}

void CloudFilter::setTarget(double f, int raiseDelay, bool snap) noexcept
{
    if (!std::isfinite(f))
        return;
    // Repeating the same target must not restart a countdown under way.
    if (f == targetCutoff && !snap)
        return;
    targetCutoff = f;
    // A raise with no delay to wait applies now: the period tick only applies
    // a pending raise while its counter is positive.
    if (!snap && f >= cutoff && !(f > cutoff && raiseDelay <= 0))
    {
        // With cutoff 4000, a target of 6000 waits; a later 3000 applies at once and cancels it. A
        // target equal to the cutoff also drops the pending raise.
        raiseCounter = f > cutoff ? raiseDelay : 0;
        return;
    }
    setCutoff(f);
    raiseCounter = 0;
}

void CloudFilter::tick() noexcept
{
    section1.flush();
    section2.flush();
    if (raiseCounter > 0)
    {
        raiseCounter -= controlPeriod;
        if (raiseCounter <= 0)
        {
            raiseCounter = 0;
            setCutoff(targetCutoff);
        }
    }
}

void CloudFilter::clear() noexcept
{
    section1.clear();
    section2.clear();
    raiseCounter = 0;
    // With the counter at 0, tick would no longer apply the pending raise, so it is applied here.
    if (targetCutoff != cutoff)
        setCutoff(targetCutoff);
}
} // namespace marlobendix::space::engines

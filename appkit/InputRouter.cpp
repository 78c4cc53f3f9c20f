/*
 * Mixes device inputs into processor channels through a matrix of gains, output rows by inputs.
 * The message thread publishes a choice as one packed word in choiceWord; process picks it up once
 * per block, retarget turns it into target gains, and current moves towards target sample by
 * sample. configure has to run first, since it fills the channel map and the ramp step, and must
 * not overlap process, as both touch the same plain arrays.
 */
#include "appkit/InputRouter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marlobendix::appkit
{
std::int32_t routingWord(const InputChoice& choice) noexcept
{
    const auto clampInput = [](int k) { return std::clamp(k, 0, InputRouter::maxInputs - 1); };
    // Clamping keeps each input within its byte, so no field carries into the next: a pair of
    // inputs 3 and 4 gives 131072 + 768 + 4 = 131844.
    return (std::int32_t) choice.mode * 65536 + clampInput(choice.first) * 256 + clampInput(choice.second);
}

InputChoice choiceOfWord(std::int32_t word) noexcept
{
    InputChoice c;
    c.mode = (std::uint8_t) ((word >> 16) & 0xff);
    c.first = (word >> 8) & 0xff;
    c.second = word & 0xff;
    return c;
}

void InputRouter::configure(double sampleRate, std::uint64_t activeMask) noexcept
{
    int position = 0;
    // Active inputs are numbered without gaps: mask 1011 in binary maps inputs 0, 1 and 3 to 0, 1
    // and 2, and input 2 to -1.
    for (int k = 0; k < maxInputs; ++k)
        channelIndex[(size_t) k] = ((activeMask >> k) & 1u) != 0 ? position++ : -1;

    for (auto& p : peak)
        p.store(0.0f, std::memory_order_relaxed);

    // At 48000 Hz a full fade takes 960 samples, so the step is 1 / 960.
    rampStep = (float) (1.0 / (0.02 * std::max(sampleRate, 1.0)));
    retarget(choiceWord.load(std::memory_order_relaxed));
    // Copying the targets after retarget skips the fade it has just set up.
    current = target;
    rampLeft = 0;
}

void InputRouter::retarget(std::int32_t word) noexcept
{
    applied = choiceOfWord(word);

    for (auto& row : target)
        row.fill(0.0f);

    const auto inRange = [](int k) { return k >= 0 && k < maxInputs; };
    const auto first = (size_t) applied.first;
    const auto second = (size_t) applied.second;

    switch (applied.mode)
    {
        case InputChoice::single:
            if (inRange(applied.first))
                for (auto& row : target)
                    row[first] += 1.0f;
            break;

        case InputChoice::sum:
            for (auto& row : target)
            {
                // Adding rather than assigning lets one input chosen twice reach 0.5 + 0.5 = 1.
                if (inRange(applied.first))
                    row[first] += 0.5f;
                if (inRange(applied.second))
                    row[second] += 0.5f;
            }
            break;

        // Row 2 stays at zero here, so outputs from the third on are silent.
        case InputChoice::pair:
            if (inRange(applied.first))
                target[0][first] += 1.0f;
            if (inRange(applied.second))
                target[1][second] += 1.0f;
            break;

        default:
            break; // not a mode: silence
    }

    // A router that was never configured has no step and nothing to fade.
    rampLeft = rampStep > 0.0f ? (int) std::ceil(1.0f / rampStep) + 2 : 0;
}

// Stops exactly on the goal instead of passing it, which the equality test in process relies on.
float InputRouter::moveBy(float gain, float goal, float amount) noexcept
{
    return gain < goal ? std::min(gain + amount, goal) : std::max(gain - amount, goal);
}

float InputRouter::takePeak(int k) noexcept
{
    if (k < 0 || k >= maxInputs)
        return 0.0f;
    return peak[(size_t) k].exchange(0.0f, std::memory_order_relaxed);
}

void InputRouter::process(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                          int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    const auto inputOf = [&](int k) -> const float* {
        const int index = channelIndex[(size_t) k];
        if (inputs == nullptr || index < 0 || index >= numInputs)
            return nullptr;
        return inputs[index];
    };

    // Meters: raised here, taken (and zeroed) by the message thread.
    for (int k = 0; k < maxInputs; ++k)
    {
        const float* in = inputOf(k);
        if (in == nullptr)
            continue;

        float highest = 0.0f;
        for (int i = 0; i < numSamples; ++i)
            highest = std::max(highest, std::abs(in[i]));

        auto& p = peak[(size_t) k];
        float seen = p.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once this value is stored or one at
        // least as high is there.
        while (highest > seen && !p.compare_exchange_weak(seen, highest, std::memory_order_relaxed))
        {
        }
    }

    const auto wanted = choiceOfWord(choiceWord.load(std::memory_order_relaxed));
    if (!wanted.sameAs(applied))
        retarget(routingWord(wanted));

    std::array<float*, rows> rowOutput {};
    if (outputs != nullptr)
    {
        if (numOutputs >= 1)
            rowOutput[0] = outputs[0];
        if (numOutputs >= 2)
            rowOutput[1] = outputs[1];
        for (int ch = 2; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr)
            {
                rowOutput[2] = outputs[ch];
                break;
            }
    }

    const float blockStep = rampStep * (float) numSamples;

    for (size_t row = 0; row < (size_t) rows; ++row)
    {
        float* out = rowOutput[row];
        // Cleared first because the inputs are added on; an output must therefore not share memory
        // with an input.
        if (out != nullptr)
            std::memset(out, 0, sizeof(float) * (size_t) numSamples);

        for (int k = 0; k < maxInputs; ++k)
        {
            float& gain = current[row][(size_t) k];
            const float goal = target[row][(size_t) k];
            if (!(gain > 0.0f || goal > 0.0f))
                continue;

            const float* in = out != nullptr ? inputOf(k) : nullptr;
            if (in == nullptr)
            {
                // With nothing to read or write, the gain still advances by a whole block, so it
                // stays in step with the audible ones.
                gain = moveBy(gain, goal, blockStep);
                continue;
            }

            if (gain == goal)
            {
                for (int i = 0; i < numSamples; ++i)
                    out[i] += gain * in[i];
            }
            else
            {
                for (int i = 0; i < numSamples; ++i)
                {
                    // Starting from the present gain, a choice changed in mid-fade turns without a
                    // jump.
                    gain = moveBy(gain, goal, rampStep);
                    out[i] += gain * in[i];
                }
            }
        }
    }

    if (rowOutput[2] != nullptr)
        for (int ch = 2; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr && outputs[ch] != rowOutput[2])
                std::memcpy(outputs[ch], rowOutput[2], sizeof(float) * (size_t) numSamples);

    // The count starts a little above the ramp length; at zero, the copy removes any rounding left
    // in the gains.
    rampLeft = std::max(0, rampLeft - numSamples);
    if (rampLeft == 0)
        current = target;
}
} // namespace marlobendix::appkit

#pragma once

#include <cstdint>

namespace quorvel::params
{
// One plain record of the fifteen parameter values, in layout order and in the
// units the engine works in, plus the bypass flag. Built per block on the audio
// thread and copied by value everywhere else.
struct ParameterSnapshot
{
    float amount = 0.6f;         // fraction 0..1
    std::int32_t interval = 12;  // semitones
    float decay = 4.0f;          // s
    float tone = 8890.0f;        // Hz
    float mix = 35.0f;           // %
    float output = 0.0f;         // dB
    float predelay = 0.0f;       // ms
    float bloom = 0.0f;          // ms
    float density = 100.0f;      // %
    float mod = 100.0f;          // %
    float lowcut = 200.0f;       // Hz
    std::int32_t voiceb = 0;     // semitones, 0 = off
    float voiceblevel = -6.0f;   // dB
    float duck = 0.0f;           // %
    bool freeze = false;
    bool bypass = false;
};
} // namespace quorvel::params

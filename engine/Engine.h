#pragma once

namespace marlobendix::space::engines
{
// Abstract base of the engines. Preparation and settings are not virtual: each
// engine has its own.
class Engine
{
public:
    virtual ~Engine() = default;
    virtual void reset() = 0;
    virtual void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                         int numSamples) = 0;
};

// Hall settings handed over by the engine block.
struct TankSettings
{
    double predelay = 10.0;  // ms
    double lowcut = 150.0;   // Hz
    double tone = 5000.0;    // Hz
    double density = 1.0;    // fraction
    double mod = 1.0;        // fraction
    double size = 1.0;
};

// Cloud settings handed over by the engine block.
struct CloudSettings
{
    double amount = 0.5;       // fraction
    int interval = 12;         // semitones
    int voiceb = 0;            // semitones, 0 = off
    double voiceblevel = -6.0; // dB
    double bloom = 0.0;        // ms
};
} // namespace marlobendix::space::engines

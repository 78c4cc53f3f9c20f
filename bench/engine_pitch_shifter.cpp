// Renders seconds of audio through the pitch shifter at several rates and
// intervals in 64-sample blocks, and prints the real-time factor, the cost per
// sample and the worst block against the mean (the splice search is meant to
// keep the cost even).
#include "engine/PitchShifter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using marlobendix::space::engines::PitchShifter;

int main()
{
    constexpr int block = 64;
    constexpr double seconds = 10.0;
    constexpr double pi = 3.14159265358979323846;
    std::printf("%8s %6s %10s %10s %12s\n", "rate", "semis", "realtime", "ns/sample", "worst/mean");
    for (double sr : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        for (float semitones : {12.0f, 7.0f, -12.0f, 24.0f})
        {
            PitchShifter shifter;
            if (!shifter.prepare(sr, block, 1))
                continue;
            shifter.setSemitones(semitones);
            const int total = static_cast<int>(seconds * sr);
            std::vector<float> buffer(block);
            double sum = 0.0, worst = 0.0;
            int blocks = 0;
            double phase = 0.0;
            float sink = 0.0f;
            for (int done = 0; done < total; done += block)
            {
                for (float& x : buffer)
                {
                    x = static_cast<float>(0.5 * std::sin(phase) + 0.1 * std::sin(3.1 * phase));
                    phase += 2.0 * pi * 180.0 / sr;
                }
                float* ch[1] = {buffer.data()};
                const auto t0 = std::chrono::steady_clock::now();
                shifter.process(ch, 1, block);
                const auto t1 = std::chrono::steady_clock::now();
                const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
                sum += ns;
                worst = std::max(worst, ns);
                ++blocks;
                sink += buffer[0];
            }
            const double mean = sum / blocks;
            const double perSample = mean / block;
            const double realtime = (1e9 / sr) / perSample;
            std::printf("%8.0f %6.0f %10.1f %10.2f %12.2f%s\n", sr, semitones, realtime, perSample,
                        worst / mean, sink == 12345.0f ? " " : "");
        }
    }
    return 0;
}

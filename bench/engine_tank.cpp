// Renders noise through the hall at several rates and block sizes and prints
// the real-time factor, the cost per sample and the worst block against the mean.
#include "engine/Tank.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

using namespace marlobendix::space::engines;

// Gives each rate and block size pair a newly built tank and restarts the noise from the same
// seed, so no row inherits state from the one before. Noise is made outside the timed region and
// feeds both inputs; the clock readings around the process call add up to the row's total and its
// worst block.
int main()
{
    const double seconds = 10.0;
    std::printf("%8s %6s %10s %12s %12s\n", "rate", "block", "rt factor", "ns/sample", "worst/mean");
    for (double sr : {44100.0, 48000.0, 96000.0})
    {
        for (int block : {32, 128, 512})
        {
            Tank tank;
            tank.prepare(sr);
            TankSettings s;
            s.predelay = 0.0;
            s.mod = 2.0;
            tank.setSnap(true);
            tank.setParameters(s, tankDecayGain(10.0, 20000.0));
            tank.reset();

            std::vector<float> in(static_cast<std::size_t>(block)), l(in.size()), r(in.size());
            // Must not be zero: the xorshift steps below would then yield zero for ever.
            std::uint32_t x = 0x9e3779b9u;
            // Rounds down to whole blocks: 44100 Hz at 512 gives 861 blocks, or 440832 samples,
            // not 441000.
            const int blocks = static_cast<int>(seconds * sr / block);
            double total = 0.0, worst = 0.0;
            for (int b = 0; b < blocks; ++b)
            {
                for (float& v : in)
                {
                    x ^= x << 13;
                    x ^= x >> 17;
                    x ^= x << 5;
                    // The top 24 bits scaled by 2^-23 span 0 to just under 2, so the noise lies in
                    // [-1, 1).
                    v = static_cast<float>((x >> 8) * (1.0 / 8388608.0) - 1.0);
                }
                const auto t0 = std::chrono::steady_clock::now();
                tank.process(in.data(), in.data(), l.data(), r.data(), block);
                const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                total += dt;
                // Wall time from a single pass, so a preemption counts here too.
                worst = std::max(worst, dt);
            }
            const double samples = double(blocks) * block;
            std::printf("%8.0f %6d %10.1f %12.1f %12.2f\n", sr, block, (samples / sr) / total,
                        total * 1e9 / samples, worst / (total / blocks));
        }
    }
    return 0;
}

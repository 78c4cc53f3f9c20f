// Renders stereo noise through the engine block at several rates and block
// sizes, for the default settings and for a heavy case, and prints the
// real-time factor on one core, the cost per stereo sample and the worst
// block against the mean block.
//
//   bench_engine_block [--seconds N] [--rate HZ] [--block N]
//
// --rate and --block keep only that rate or block size. Figures are
// informational: the program exits 0 whatever they are.
#include "engine/EngineBlock.h"
#include "engine/ParameterSnapshot.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sched.h>
#include <vector>
#include <xmmintrin.h>

using marlobendix::space::engines::EngineBlock;
using quorvel::params::ParameterSnapshot;

namespace
{
constexpr double targetRate = 48000.0;
constexpr int targetBlock = 512;
constexpr double defaultTargetFactor = 150.0;
constexpr double heavyTargetFactor = 75.0;
constexpr double worstTargetRatio = 3.0;
// Freeze flips at this period in the heavy case, so every run crosses
// several engage and release transitions.
constexpr double freezePeriodSeconds = 2.0;
constexpr double warmUpSeconds = 1.0;
constexpr int passes = 3;

struct Case
{
    const char* name;
    ParameterSnapshot snapshot;
    bool toggleFreeze;
};

ParameterSnapshot heavySnapshot()
{
    ParameterSnapshot s;
    s.voiceb = 7;
    s.mod = 200.0f;
    s.density = 125.0f;
    s.decay = 10.0f;
    s.amount = 1.0f;
    return s;
}

struct Result
{
    double factor;
    double nsPerSample;
    double worstOverMean;
};

// The block sees a fresh host buffer each call: the input is copied in and
// the output folded into the checksum outside the timed region. The render is
// repeated with a freshly prepared block, which does the same work block for
// block each time; the real-time factor comes from the fastest pass, and each
// block's cost is its fastest time over the passes, so a timer interrupt or a
// preemption does not pass for the engine's worst block while a block that is
// slow on every pass still shows.
Result run(const Case& c, double sr, int block, const std::vector<float>& noiseL,
           const std::vector<float>& noiseR, std::size_t frames, double& checksum)
{
    std::vector<float> l(static_cast<std::size_t>(block)), r(l.size());
    const auto freezePeriod = static_cast<std::size_t>(freezePeriodSeconds * sr);
    const auto warmUp = static_cast<std::size_t>(warmUpSeconds * sr);
    const std::size_t blocks = (frames + static_cast<std::size_t>(block) - 1) / static_cast<std::size_t>(block);
    std::vector<double> blockCost(blocks, 1e30);
    double bestTotal = 1e30;

    for (int pass = 0; pass < passes; ++pass)
    {
        auto engine = std::make_unique<EngineBlock>();
        engine->prepare(sr, block);

        // The warm-up renders the same noise through the same settings (freeze
        // off) so that caches, branch predictors and the clock are settled.
        for (std::size_t pos = 0; pos < warmUp; pos += static_cast<std::size_t>(block))
        {
            const std::size_t start = pos % frames;
            const int n = static_cast<int>(std::min<std::size_t>(block, frames - start));
            std::memcpy(l.data(), noiseL.data() + start, sizeof(float) * static_cast<std::size_t>(n));
            std::memcpy(r.data(), noiseR.data() + start, sizeof(float) * static_cast<std::size_t>(n));
            engine->process(c.snapshot, l.data(), r.data(), n);
            checksum += static_cast<double>(l[0]) + r[0];
        }

        double total = 0.0;
        ParameterSnapshot snapshot = c.snapshot;
        for (std::size_t b = 0; b < blocks; ++b)
        {
            const std::size_t pos = b * static_cast<std::size_t>(block);
            const int n = static_cast<int>(std::min<std::size_t>(block, frames - pos));
            std::memcpy(l.data(), noiseL.data() + pos, sizeof(float) * static_cast<std::size_t>(n));
            std::memcpy(r.data(), noiseR.data() + pos, sizeof(float) * static_cast<std::size_t>(n));
            if (c.toggleFreeze)
                snapshot.freeze = (pos / freezePeriod) % 2 == 1;

            const auto t0 = std::chrono::steady_clock::now();
            engine->process(snapshot, l.data(), r.data(), n);
            const auto t1 = std::chrono::steady_clock::now();

            const double dt = std::chrono::duration<double>(t1 - t0).count();
            total += dt;
            blockCost[b] = std::min(blockCost[b], dt);
            double sum = 0.0;
            for (int i = 0; i < n; ++i)
                sum += static_cast<double>(l[static_cast<std::size_t>(i)]) + r[static_cast<std::size_t>(i)];
            checksum += sum;
        }
        bestTotal = std::min(bestTotal, total);
    }

    double sum = 0.0, worst = 0.0;
    for (double cost : blockCost)
    {
        sum += cost;
        worst = std::max(worst, cost);
    }
    const double samples = static_cast<double>(frames);
    const double mean = sum / static_cast<double>(blocks);
    return { (samples / sr) / bestTotal, bestTotal * 1e9 / samples, worst / mean };
}

bool readArg(int argc, char** argv, int& i, const char* name, double& value)
{
    if (std::strcmp(argv[i], name) != 0)
        return false;
    if (i + 1 >= argc)
    {
        std::fprintf(stderr, "%s needs a value\n", name);
        std::exit(2);
    }
    char* end = nullptr;
    value = std::strtod(argv[++i], &end);
    if (end == argv[i] || *end != '\0' || !(value > 0.0))
    {
        std::fprintf(stderr, "%s: not a positive number: %s\n", name, argv[i]);
        std::exit(2);
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    double seconds = 60.0, onlyRate = 0.0, onlyBlock = 0.0;
    for (int i = 1; i < argc; ++i)
    {
        if (!readArg(argc, argv, i, "--seconds", seconds) && !readArg(argc, argv, i, "--rate", onlyRate)
            && !readArg(argc, argv, i, "--block", onlyBlock))
        {
            std::fprintf(stderr, "usage: %s [--seconds N] [--rate HZ] [--block N]\n", argv[0]);
            return 2;
        }
    }

    // One core: the program is single-threaded; pinning keeps the scheduler
    // from moving it between cores mid-run.
    const int cpu = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu < 0 ? 0 : cpu, &set);
    if (sched_setaffinity(0, sizeof(set), &set) == 0)
        std::printf("single-threaded, pinned to core %d\n", cpu < 0 ? 0 : cpu);
    else
        std::printf("single-threaded (pinning failed, not pinned)\n");

    // The processor runs the block with denormals flushed; so does this.
    _mm_setcsr(_mm_getcsr() | 0x8040);

    std::vector<double> rates;
    for (double sr : { 44100.0, 48000.0, 96000.0 })
        if (onlyRate == 0.0 || onlyRate == sr)
            rates.push_back(sr);
    std::vector<int> blockSizes;
    for (int b : { 32, 512, 2048 })
        if (onlyBlock == 0.0 || onlyBlock == b)
            blockSizes.push_back(b);
    if (onlyRate != 0.0 && rates.empty())
        rates.push_back(onlyRate);
    if (onlyBlock != 0.0 && blockSizes.empty())
        blockSizes.push_back(static_cast<int>(onlyBlock));

    // Noise for the longest run, made before any timing; shorter rates use its start.
    double checksum = 0.0;
    const double maxRate = *std::max_element(rates.begin(), rates.end());
    const auto maxFrames = static_cast<std::size_t>(seconds * maxRate);
    std::vector<float> noiseL(maxFrames), noiseR(maxFrames);
    std::uint32_t x = 0x9e3779b9u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<float>((x >> 8) * (1.0 / 8388608.0) - 1.0);
    };
    for (std::size_t i = 0; i < maxFrames; ++i)
    {
        noiseL[i] = 0.5f * next();
        noiseR[i] = 0.5f * next();
    }

    // Brings the core up to speed before the first row; a run's own warm-up
    // is too short in wall time for that when the engine is fast.
    {
        EngineBlock engine;
        engine.prepare(targetRate, targetBlock);
        std::vector<float> l(targetBlock), r(targetBlock);
        const ParameterSnapshot settings {};
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        double sink = 0.0;
        while (std::chrono::steady_clock::now() < until)
        {
            std::copy(noiseL.begin(), noiseL.begin() + targetBlock, l.begin());
            std::copy(noiseR.begin(), noiseR.begin() + targetBlock, r.begin());
            engine.process(settings, l.data(), r.data(), targetBlock);
            sink += l[0];
        }
        checksum += sink;
    }

    const Case cases[] = {
        { "default", ParameterSnapshot {}, false },
        { "heavy", heavySnapshot(), true },
    };

    std::printf("%g s of stereo noise per row; heavy = voice B +7, mod 200 %%, density 125 %%, "
                "decay 10 s, amount 1, freeze flipped every %g s\n"
                "each row: fastest of %d passes; a block's cost: its fastest time over the passes\n\n",
                seconds, freezePeriodSeconds, passes);
    std::printf("%-8s %7s %6s %10s %12s %11s\n", "case", "rate", "block", "rt factor", "ns/sample", "worst/mean");

    bool haveTarget[2] = { false, false };
    Result target[2] {};
    for (double sr : rates)
    {
        const auto frames = std::max<std::size_t>(1, static_cast<std::size_t>(seconds * sr));
        for (int block : blockSizes)
        {
            for (int k = 0; k < 2; ++k)
            {
                const Result res = run(cases[k], sr, block, noiseL, noiseR, frames, checksum);
                std::printf("%-8s %7.0f %6d %10.1f %12.1f %11.2f\n", cases[k].name, sr, block, res.factor,
                            res.nsPerSample, res.worstOverMean);
                std::fflush(stdout);
                if (sr == targetRate && block == targetBlock)
                {
                    haveTarget[k] = true;
                    target[k] = res;
                }
            }
        }
    }
    std::printf("\nchecksum %.6g\n", checksum);

    if (!haveTarget[0] || !haveTarget[1])
    {
        std::printf("targets: the 48000 Hz / 512 row was not run\n");
        return 0;
    }
    const double worst = std::max(target[0].worstOverMean, target[1].worstOverMean);
    auto verdict = [](bool ok) { return ok ? "PASS" : "MISS"; };
    std::printf("targets at 48000 Hz, block 512: default %.1fx (>= %.0fx) %s; heavy %.1fx (>= %.0fx) %s; "
                "worst/mean %.2f (<= %.0f) %s\n",
                target[0].factor, defaultTargetFactor, verdict(target[0].factor >= defaultTargetFactor),
                target[1].factor, heavyTargetFactor, verdict(target[1].factor >= heavyTargetFactor), worst,
                worstTargetRatio, verdict(worst <= worstTargetRatio));
    return 0;
}

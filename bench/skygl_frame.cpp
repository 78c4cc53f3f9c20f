// Milliseconds a frame of the live sky on this machine's GL, at the window's
// design size (1360 x 765) and at twice that (a rendering scale of 2), with
// and without a craft crossing. Wall time per frame with the GPU finished, and
// the renderer's own GPU time (the median its timer queries give).
#include "sky/gl/SkyGl.h"
#include "tests/skygl/EglContext.h"
#include "tests/skygl/TestCraft.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

using namespace juce::gl;

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    quorvel::testing::EglContext context;
    if (!context.ready)
    {
        std::fprintf(stderr, "no GL: %s\n", context.problem.c_str());
        return 1;
    }
    std::printf("GL renderer: %s\n", (const char*) glGetString(GL_RENDERER));
    // A software renderer shares the processor with everything else running.
    if (FILE* load = std::fopen("/proc/loadavg", "r"))
    {
        char line[128] = {};
        if (std::fgets(line, sizeof(line), load) != nullptr)
            std::printf("load average: %s", line);
        std::fclose(load);
    }

    std::map<std::string, std::vector<std::uint8_t>> files{
        {"caravan.mesh", quorvel::testing::balloonMesh()},
        {"caravan.txt", quorvel::testing::bytesOf("spin caravan_prop.mesh -12 -2 -6 0 1 0 3\n")},
        {"caravan_prop.mesh", quorvel::testing::propellerMesh()},
    };
    quorvel::sky::SkyGl gl([&](const std::string& name) {
        const auto it = files.find(name);
        return it == files.end() ? std::vector<std::uint8_t>{} : it->second;
    });
    struct Case
    {
        const char* name;
        float scale;
        bool craft;
    };
    std::printf("%-26s %10s %10s %10s %10s\n", "case", "pixels", "wall ms", "worst ms", "GPU ms");
    for (const auto& c : {Case{"100 % sky", 1.0f, false}, Case{"100 % sky + craft", 1.0f, true},
                          Case{"200 % sky", 2.0f, false}, Case{"200 % sky + craft", 2.0f, true}})
    {
        const int w = (int) (1360 * c.scale), h = (int) (765 * c.scale);
        if (!gl.build(false))  // a fresh window of GPU times for each case
        {
            std::fprintf(stderr, "build failed: %s\n", gl.error().c_str());
            return 1;
        }
        quorvel::testing::HostTarget host(w, h);
        quorvel::sky::SkyState state;
        quorvel::sky::Weather weather;
        weather.level = {0.1f, 0.1f, 0.05f, 0.0f};
        if (c.craft)
        {
            state.crafts.inFlight = true;
            state.crafts.flight.kind = 0;
            state.crafts.flight.duration = 42.0f;
            state.crafts.start = 0.0;
            state.crafts.clock = 15.0;
        }
        std::vector<double> ms;
        for (int i = 0; i < frames + 3; ++i)
        {
            quorvel::sky::advanceSky(state, quorvel::sky::Look{}, weather, 1.0f / 60.0f);
            host.bind();
            const auto t0 = std::chrono::steady_clock::now();
            gl.render(state, 0, 0, w, h, c.scale);
            glFinish();
            const auto t1 = std::chrono::steady_clock::now();
            if (i >= 3)
                ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        gl.collectGpuTimes(true);
        std::sort(ms.begin(), ms.end());
        std::printf("%-26s %4dx%-5d %10.2f %10.2f %10.2f\n", c.name, w, h, ms[ms.size() / 2], ms.back(), gl.frameMs());
    }
    gl.release();
    return 0;
}

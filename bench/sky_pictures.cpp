// The picture sky's cost: CPU milliseconds of one frame (the tick that
// advances the sky and composes the clouds, and the paint that lays the
// background, a crossing craft and the clouds into the window) at 100 % and
// 200 % of the 1360 x 765 window, and the share of one core it takes at
// 30 frames a second. Needs a display (Xvfb will do): the sky composes only
// while it is showing.
//
//   bench_sky_pictures [--frames N]
#include "sky/juce/SkyPictures.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using quorvel::sky::SkyPictures;

namespace
{
struct Figures
{
    double meanMs, medianMs, worstMs, tickMs;
};

Figures run(float scale, int frames)
{
    constexpr int w = 1360, h = 765;
    SkyPictures sky;
    sky.setSize(w, h);
    sky.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    sky.setVisible(true);
    // A busy sky: both voices lit, voice B shown, a craft crossing.
    sky.look.voiceBInterval = 7;
    sky.weatherSource = [] {
        quorvel::sky::Weather weather;
        weather.level = {0.2f, 0.2f, 0.3f, 0.3f};
        return weather;
    };
    auto& crafts = sky.sky.crafts;
    crafts.flight.kind = 0;
    crafts.flight.duration = 1.0e6f;
    crafts.inFlight = true;
    crafts.start = crafts.clock - 5.0e5;

    juce::Image target(juce::Image::RGB, juce::roundToInt(w * scale), juce::roundToInt(h * scale), true, juce::SoftwareImageType());
    double tickTotal = 0;
    auto frame = [&] {
        const double start = juce::Time::getMillisecondCounterHiRes();
        sky.timerCallback();
        tickTotal += juce::Time::getMillisecondCounterHiRes() - start;
        juce::Graphics g(target);
        g.addTransform(juce::AffineTransform::scale(scale));
        sky.paintEntireComponent(g, true);
        return juce::Time::getMillisecondCounterHiRes() - start;
    };
    for (int i = 0; i < 10; ++i)
        frame();  // the first frames build the background and the layers' frames
    std::vector<double> ms;
    tickTotal = 0;
    for (int i = 0; i < frames; ++i)
        ms.push_back(frame());
    sky.removeFromDesktop();
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    double total = 0;
    for (double m : ms)
        total += m;
    return {total / frames, sorted[sorted.size() / 2], sorted.back(), tickTotal / frames};
}
} // namespace

int main(int argc, char** argv)
{
    int frames = 300;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::max(10, std::atoi(argv[i + 1]));
    juce::ScopedJuceInitialiser_GUI framework;
    if (!SkyPictures().ready())
    {
        std::fprintf(stderr, "the sky pictures could not be read\n");
        return 1;
    }
    std::printf("| window | mean ms a frame | of which the tick | median ms | worst ms | one core at 30 Hz |\n|---|---|---|---|---|---|\n");
    for (float scale : {1.0f, 2.0f})
    {
        const Figures f = run(scale, frames);
        std::printf("| %d %% (%d x %d) | %.2f | %.2f | %.2f | %.2f | %.1f %% |\n", juce::roundToInt(scale * 100), juce::roundToInt(1360 * scale),
                    juce::roundToInt(765 * scale), f.meanMs, f.tickMs, f.medianMs, f.worstMs, f.meanMs * 30.0 / 10.0);
    }
    return 0;
}

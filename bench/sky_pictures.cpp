// The picture sky's cost: CPU milliseconds of one frame at 100 % and 200 %
// of the 1360 x 765 window, and the share of one core it takes at 30 frames
// a second. A frame is the tick that advances the sky and composes the
// clouds, then the first paint, which lays the window's pixels (background,
// a crossing craft, the clouds) where the sky moved and copies them into the
// window's image. The paint is taken apart: composing (a paint whose clip is
// one pixel) and copying (the whole window again, which composes nothing
// more). Last, a repaint of a knob's rectangle over the sky with no tick
// before it, as a control over the sky repaints. Needs a display (Xvfb will
// do): the sky composes only while it is showing.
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
    double meanMs, medianMs, worstMs, tickMs, composeMs, copyMs, knobMs;
};

double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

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
    auto paint = [&](juce::Rectangle<int> clip) {
        juce::Graphics g(target);
        g.addTransform(juce::AffineTransform::scale(scale));
        g.reduceClipRegion(clip);
        sky.paintEntireComponent(g, true);
    };
    const juce::Rectangle<int> whole(0, 0, w, h), pixel(0, 0, 1, 1), knob(528, 300, 168, 138);
    double tick = 0, compose = 0, copy = 0, knobTotal = 0;
    std::vector<double> ms;
    for (int i = -10; i < frames; ++i)  // the first ten build the background and the layers' frames
    {
        const double t0 = now();
        sky.timerCallback();
        const double t1 = now();
        paint(pixel);
        const double t2 = now();
        paint(whole);
        const double t3 = now();
        paint(knob);
        const double t4 = now();
        if (i < 0)
            continue;
        tick += t1 - t0;
        compose += t2 - t1;
        copy += t3 - t2;
        knobTotal += t4 - t3;
        ms.push_back(t3 - t0);
    }
    sky.removeFromDesktop();
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    double total = 0;
    for (double m : ms)
        total += m;
    return {total / frames, sorted[sorted.size() / 2], sorted.back(), tick / frames, compose / frames, copy / frames, knobTotal / frames};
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
    std::printf("| window | mean ms a frame | the tick | composing | copying | median ms | worst ms | a knob's repaint, ms | one core at 30 Hz |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    for (float scale : {1.0f, 2.0f})
    {
        const Figures f = run(scale, frames);
        std::printf("| %d %% (%d x %d) | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.3f | %.1f %% |\n", juce::roundToInt(scale * 100),
                    juce::roundToInt(1360 * scale), juce::roundToInt(765 * scale), f.meanMs, f.tickMs, f.composeMs, f.copyMs, f.medianMs,
                    f.worstMs, f.knobMs, f.meanMs * 30.0 / 10.0);
    }
    return 0;
}

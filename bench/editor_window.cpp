// What the product's window costs the message thread: CPU time per second of
// wall time while the window stands idle with its 30 Hz tick, and while the
// test hook repaints it 60 times a second sweeping a knob. The window is a
// real one on the display, painted by the framework's software renderer, at
// 100 % and 200 %. Needs a display large enough for 2720 x 1530 (see README).
#include "editor/QuorvelEditor.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

void ignoreXErrors();

// The framework's own blocking dispatch step, the one its application loop
// runs: it sleeps until an event arrives. runDispatchLoopUntil would poll
// every millisecond instead and measure its own polling.
namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

struct Case
{
    const char* name;
    double scale;
    bool knob;
};

void runMessagesFor(double seconds)
{
    const double end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::dispatchNextMessageOnSystemQueue(false);
}

// The floor under every figure: an empty window of the design size whose
// 30 Hz timer does nothing, so the wake-ups and the loop cost what they cost.
double measureFloor(double seconds)
{
    struct Empty : juce::Component, juce::Timer
    {
        void timerCallback() override {}
    } empty;
    empty.setSize(quorvel::designWidth, quorvel::designHeight);
    empty.addToDesktop(0);
    empty.setVisible(true);
    empty.startTimerHz(30);
    runMessagesFor(1.0);
    const double wall0 = juce::Time::getMillisecondCounterHiRes();
    const double cpu0 = threadCpuSeconds();
    runMessagesFor(seconds);
    const double cpu = threadCpuSeconds() - cpu0;
    return cpu / ((juce::Time::getMillisecondCounterHiRes() - wall0) / 1000.0) * 1000.0;
}

// CPU milliseconds per second of the message thread over `seconds`, after a
// second to settle.
double measure(const Case& c, double seconds)
{
    if (c.knob)
    {
        setenv("QUORVEL_PERF_KNOB_HZ", "60", 1);
        setenv("QUORVEL_PERF_KNOB_MOVE", "1", 1);
    }
    else
    {
        unsetenv("QUORVEL_PERF_KNOB_HZ");
        unsetenv("QUORVEL_PERF_KNOB_MOVE");
    }

    quorvel::QuorvelProcessor processor;
    processor.settings->file().setValue("zoom", c.scale);
    auto editor = std::make_unique<quorvel::QuorvelEditor>(processor);
    const auto size = quorvel::sizeForScale(c.scale);
    editor->setSize(size.width, size.height);
    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(0);
    editor->setVisible(true);

    runMessagesFor(1.0);
    if (editor->getWidth() != size.width)
        std::fprintf(stderr, "%s: the display holds only %d x %d\n", c.name, editor->getWidth(), editor->getHeight());

    const double wall0 = juce::Time::getMillisecondCounterHiRes();
    const double cpu0 = threadCpuSeconds();
    runMessagesFor(seconds);
    const double cpu = threadCpuSeconds() - cpu0;
    const double wall = (juce::Time::getMillisecondCounterHiRes() - wall0) / 1000.0;

    editor.reset();
    processor.settings->file().removeValue("zoom");
    return cpu / wall * 1000.0;
}
} // namespace

int main(int argc, char** argv)
{
    double seconds = 5.0;
    int only = -1;
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::string(argv[i]) == "--seconds")
            seconds = std::atof(argv[i + 1]);
        if (std::string(argv[i]) == "--case")
            only = std::atoi(argv[i + 1]);
    }

    if (std::getenv("DISPLAY") == nullptr)
    {
        std::fprintf(stderr, "needs a display\n");
        return 2;
    }

    // Its own settings folder: the bench writes "zoom" and must not touch the user's.
    char pattern[] = "/tmp/quorvel-bench-XXXXXX";
    if (const char* home = mkdtemp(pattern))
    {
        setenv("HOME", home, 1);
        setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
        setenv("MARLOBENDIX_GL_DIR", (std::string(home) + "/gl").c_str(), 1);
    }

    juce::ScopedJuceInitialiser_GUI framework;
    ignoreXErrors();
    const Case cases[] = {
        { "idle, 30 Hz tick, 100 %", 1.0, false },
        { "idle, 30 Hz tick, 200 %", 2.0, false },
        { "knob swept, 60 Hz repaint, 100 %", 1.0, true },
        { "knob swept, 60 Hz repaint, 200 %", 2.0, true },
    };
    std::printf("message thread CPU per second of wall time, %.0f s each\n", seconds);
    if (only < 0)
        std::printf("  %-36s %7.1f ms/s\n", "floor: empty window, idle 30 Hz timer", measureFloor(seconds));
    for (int i = 0; i < 4; ++i)
        if (only < 0 || only == i)
            std::printf("  %-36s %7.1f ms/s\n", cases[i].name, measure(cases[i], seconds));
    return 0;
}

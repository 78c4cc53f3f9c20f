// The editor's sky: which sky runs behind the controls, what it is told, which
// clock drives the editor's tick, and the sky's status line.
#include "editor/QuorvelEditor.h"

#include "sky/gl/SkyGl.h"
#include "sky/juce/SkyPictures.h"
#include "sky/juce/SkyView.h"

#include <cmath>
#include <cstdio>

namespace quorvel
{
namespace
{
const juce::String separator = juce::String::fromUTF8("  \xc2\xb7  ");

// Nearest whole number, halves to even.
int roundEven(double v) { return static_cast<int>(std::nearbyint(v)); }
} // namespace

marlobendix::appkit::GpuHost::Options QuorvelEditor::skyHostOptions()
{
    marlobendix::appkit::GpuHost::Options o;
    o.makerFolder = "Quillerwick";
    o.productFolder = "Quorvel";
    o.version = JucePlugin_VersionString; // a new version tries GL again
    o.framesRequired = 3;
    o.timeoutMs = 3000;
    o.clearColour = marlobendix::appkit::theme::background;
    o.pacingHz = 30;
    return o;
}

// The closure holds a pointer to the processor's meters and not to the editor, so a sky may keep
// calling it without touching editor state. The processor must outlive the sky that holds it.
std::function<sky::Weather()> QuorvelEditor::weatherSource() const
{
    // Plain relaxed loads while the audio thread writes: a torn set shows for one frame.
    const EngineMeters* meters = &processor.meters;
    return [meters] {
        sky::Weather w;
        // The levels are matched by position: input, wet, feedback, voice B. Reordering them would
        // still compile and feed the sky the wrong levels.
        w.level = { meters->inputRms.load(std::memory_order_relaxed), meters->wetRms.load(std::memory_order_relaxed),
                    meters->feedbackRms.load(std::memory_order_relaxed),
                    meters->voiceBRms.load(std::memory_order_relaxed) };
        w.frozen = meters->frozen.load(std::memory_order_relaxed);
        return w;
    };
}

// buildSky relies on this to decide who ticks: if one of the three conditions fails, the timer
// must run, or the editor would stop refreshing.
bool QuorvelEditor::liveSkyShowing() const
{
    return gpu.isAttached() && !gpu.isRefused() && !gpu.contextHasFailed();
}

void QuorvelEditor::buildSky(bool pictures)
{
    gpu.detach();
    if (skyView != nullptr)
    {
        canvas.removeChildComponent(skyView.get());
        skyView.reset();
    }
    if (skyPictures != nullptr)
    {
        removeChildComponent(skyPictures.get());
        skyPictures.reset();
    }

    bool live = false;
    if (!pictures)
    {
        auto view = std::make_unique<sky::SkyView>();
        view->setWeatherSource(weatherSource());
        if (lookValid)
            view->setLook(lastLook);
        canvas.addAndMakeVisible(*view, 0);
        view->setBounds(skyBounds);
        if (sky::skySpoilRequested())
            view->spoiled = true;
        skyView = std::move(view);

        gpu.detach();
        if (gpu.guard().shouldRunLive())
        {
            gpu.attach(*this, skyView.get(), *skyView);
            fallbackReason = {};
            live = true;
        }
        else
        {
            canvas.removeChildComponent(skyView.get());
            skyView.reset();
        }
    }

    if (!live)
    {
        juce::String reason;
        if (!marlobendix::appkit::skyForcedToPictures())
        {
            auto& guard = gpu.guard();
            guard.reloadSettings();
            if (guard.currentMode() != marlobendix::appkit::GlGuard::Mode::off)
            {
                guard.reloadSettings();
                reason = guard.getSettings().getValue("fallback");
            }
        }
        fallbackReason = reason;

        skyPictures = std::make_unique<sky::SkyPictures>();
        skyPictures->weatherSource = weatherSource();
        if (lookValid)
            skyPictures->look = lastLook;
        addAndMakeVisible(*skyPictures, 0);
        skyPictures->setTransform(canvas.getTransform());
        skyPictures->setBounds(skyBounds);
        if (!skyPictures->ready())
        {
            removeChildComponent(skyPictures.get());
            skyPictures.reset();
            auto view = std::make_unique<sky::SkyView>();
            canvas.addAndMakeVisible(*view, 0);
            view->setBounds(skyBounds);
            view->showReason(fallbackReason.isNotEmpty() ? fallbackReason
                                                         : juce::String("the pictures could not be read"));
            skyView = std::move(view);
        }
    }

    // Without the live sky the editor covers all of its area (its fill, the
    // sky, the canvas's opaque control area), so the window it sits in need
    // not paint behind it on every frame of the sky; the live frame shows
    // through where the editor paints nothing.
    setOpaque(!liveSkyShowing());

    // One clock at a time: a paced live host ticks the editor, else its own timer.
    if (liveSkyShowing() && gpu.isPaced())
        stopTimer();
    else if (!isTimerRunning())
        startTimerHz(30);

    lastStatusMs = 0.0;
    lastStatusFrames = 0;
    repaint();
}

void QuorvelEditor::layoutSky()
{
    if (skyView != nullptr)
        skyView->setBounds(skyBounds);
    if (skyPictures != nullptr)
    {
        skyPictures->setTransform(canvas.getTransform());
        skyPictures->setBounds(skyBounds);
    }
}

void QuorvelEditor::handLookToSky()
{
    if (skyView != nullptr)
        skyView->setLook(lastLook);
    if (skyPictures != nullptr)
        skyPictures->look = lastLook;
}

void QuorvelEditor::refreshSkyStatus()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    const int frames = skyView != nullptr ? skyView->frames.load()
                                          : (skyPictures != nullptr ? skyPictures->frames : 0);
    juce::String text, tooltip;
    if (skyView != nullptr && skyView->isStill())
    {
        text = "still";
        tooltip = "The picture is the still: " + skyView->status();
    }
    else
    {
        int fps = 0;
        // The rate is the frames since the last call over the time since then: 59 frames in 2000
        // ms is 29.5, shown as 30, and 57 is 28.5, shown as 28. The guard keeps the first call, or
        // a clock that has not moved, at 0 with no division by zero.
        if (lastStatusMs > 0.0 && now > lastStatusMs)
            fps = roundEven((frames - lastStatusFrames) * 1000.0 / (now - lastStatusMs));
        if (skyPictures != nullptr)
        {
            const float t = skyPictures->composeMs;
            const juce::String ms = t >= 0.0f ? juce::String(t, 1) + " ms" : juce::String("-");
            text = juce::String(fps) + " fps" + separator + "pictures" + separator + "CPU " + ms;
            tooltip = "The sky without GL: pictures the GL sky rendered ahead of time (Setup: Sky)";
            if (fallbackReason.isNotEmpty())
            {
                text += separator + "GL fell back";
                tooltip = "The sky without GL, as GL fell back on this machine: " + fallbackReason
                          + " (Setup: Try the live sky again)";
            }
        }
        else
        {
            const float g = skyView != nullptr ? skyView->gpuMs.load() : -1.0f;
            const juce::String ms = g >= 0.0f ? juce::String(g, 1) + " ms" : juce::String("-");
            text = juce::String(fps) + " fps" + separator + "GPU " + ms;
        }
    }
    lastStatusMs = now;
    lastStatusFrames = frames;
    tipArea.setTooltip(tooltip);
    if (text != skyStatusText)
    {
        skyStatusText = text;
        canvas.repaint(0, canvas.getHeight(), 640, 0);
    }
    // The status is painted nowhere; with the sky log asked for it goes to
    // standard error whenever it changes, for whoever checks the sky.
    if (skyLog)
    {
        // The frame rate alone changing is no news.
        const auto line = text + " | " + tooltip;
        // Cutting through the first " fps" gives a status at 30 fps and one at 29 fps the same key
        // if the rest agrees, so the second prints nothing, while a GPU time going from 1.2 to 1.3
        // ms prints a line. The still status has no rate and is compared whole.
        const auto key = line.contains(" fps") ? line.fromFirstOccurrenceOf(" fps", false, false) : line;
        if (key != lastSkyLogStatus)
        {
            lastSkyLogStatus = key;
            std::fprintf(stderr, "sky status: %s\n", line.toRawUTF8());
        }
    }
}

void QuorvelEditor::writeSkyLog()
{
    int frames = 0;
    float ms = 0.0f, scale = 0.0f;
    juce::String mode = "PICTURES";
    if (skyView != nullptr)
    {
        frames = skyView->frames.load();
        ms = skyView->gpuMs.load();
        scale = skyView->scale.load();
        mode = skyView->isStill() ? "STILL: " + skyView->status() : juce::String("GL");
    }
    else if (skyPictures != nullptr)
    {
        frames = skyPictures->frames;
        ms = skyPictures->composeMs;
    }
    std::fprintf(stderr, "sky: frames %d, %s %.2f ms, scale %.1f, %s; editor %dx%d, canvas %d wide, full screen %d\n",
                 frames, skyView != nullptr ? "gpu" : "cpu", static_cast<double>(ms), static_cast<double>(scale),
                 mode.toRawUTF8(), getWidth(), getHeight(), canvas.getWidth(), isFullScreen() ? 1 : 0);
}
} // namespace quorvel

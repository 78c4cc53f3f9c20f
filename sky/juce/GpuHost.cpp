/*
 * Runs a scene on an OpenGL render thread from a timer on the message thread. attach sets the
 * shared state and hands the component to the context; each tick then refreshes the viewport and
 * may ask for a repaint, which reaches renderOpenGL on the render thread. The viewport crosses
 * between the threads under a mutex, the refusal flag and the measured drawing time as atomics.
 * That drawing time and the tick's own time set the timer's next interval. detach takes the
 * arrangement apart again, for the destructor as well as for the guard's fallback.
 */
#include "sky/juce/GpuHost.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace marlobendix::appkit
{
namespace
{
// Pacing is on unless the variable is exactly "off" in lower case; an unset variable leaves it on.
bool pacingFromEnvironment()
{
    const char* v = std::getenv("MARLOBENDIX_GL_PACING");
    return v == nullptr || std::strcmp(v, "off") != 0;
}

// Nearest integer, halves to even.
int roundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// Counts the render thread as inside a host callback for as long as it runs.
struct InsideHost
{
    explicit InsideHost(GlGuard& g) : guard(g) { ++guard.inside; }
    ~InsideHost() { --guard.inside; }
    GlGuard& guard;
};
} // namespace

// The members are built from opts, not from the parameter, which has been moved from by then; opts
// is declared first in the class, so it is ready for them.
GpuHost::GpuHost(Options options)
    : opts(std::move(options)),
      paced(pacingFromEnvironment()),
      glGuard(opts.makerFolder, opts.productFolder, opts.version, opts.stateDirOverride, opts.framesRequired,
              opts.timeoutMs),
      pacer(timerRateFor(opts.pacingHz))
{
    context.setOpenGLVersionRequired(juce::OpenGLContext::openGL3_2);
    context.setComponentPaintingEnabled(true);
    context.setContinuousRepainting(false);
    glGuard.isShowing = [this] { return isShowing(); };
    glGuard.onFallback = [this](const juce::String& reason, bool stuck) { guardFellBack(reason, stuck); };
}

GpuHost::~GpuHost()
{
    detach();
}

int GpuHost::timerRateFor(int pacingHz) { return juce::jlimit(1, 120, pacingHz); }

void GpuHost::attach(juce::Component& target, juce::Component* sceneComp, GpuScene& newScene)
{
    // What the render thread reads is set before attachTo, since its callbacks may begin as soon
    // as the context is attached.
    component = &target;
    sceneComponent = sceneComp;
    scene = &newScene;
    refused = false;
    sceneReady = false;
    scene->host = this;
    updateViewport();
    context.setRenderer(this);
    context.setPacedTrigger(paced);
    context.setRenderBeforeComponent(paced);
    glGuard.watch(context, target);
    context.attachTo(target);
    pacer.reset();
    renderMicros = 0;
    tickStartMs = tickMs = 0.0;
    sight.forget();
    startTimerHz(timerRateFor(opts.pacingHz));
}

void GpuHost::detach()
{
    stopTimer();
    glGuard.stop();
    // The context goes while scene is still set, so that openGLContextClosing can still have the
    // scene release its GL objects; the pointers are cleared after that.
    context.detach();
    context.setRenderer(nullptr);
    glGuard.stop();
    if (glGuard.hasTrial())
    {
        glGuard.reloadSettings();
        glGuard.endTrial();
        glGuard.getSettings().save();
    }
    if (scene != nullptr)
        scene->host = nullptr;
    scene = nullptr;
    sceneComponent = nullptr;
    component = nullptr;
}

void GpuHost::updateViewport()
{
    if (component == nullptr)
        return;
    const auto bounds = sceneComponent != nullptr
                            ? component->getLocalArea(sceneComponent, sceneComponent->getLocalBounds()).toFloat()
                            : component->getLocalBounds().toFloat();
    // One lock covers the rectangle and the target size, so that a frame cannot pair a new
    // rectangle with an old size.
    const std::lock_guard<std::mutex> lock(viewportMutex);
    viewport = bounds;
    targetW = static_cast<float>(component->getWidth());
    targetH = static_cast<float>(component->getHeight());
}

bool GpuHost::isShowing() const
{
    if (component == nullptr || !component->isShowing())
        return false;
    if (!paced)
        return true;
    auto* peer = component->getPeer();
    if (peer == nullptr)
        return false;
    if (peer->getNativeHandle() != nullptr && !peer->getComponent().isVisible())
        return false;
    return !peer->isMinimised() && sight.isSeen(*component);
}

void GpuHost::refuse(const juce::String& reason)
{
    refused = true;
    glGuard.refuse(reason);
}

GpuScene::Frame GpuHost::frameFor(juce::Rectangle<float> r, float tw, float th, float scale)
{
    GpuScene::Frame f;
    const double s = scale;
    f.targetWidth = roundEven(tw * s);
    f.targetHeight = roundEven(th * s);
    f.x = roundEven(r.getX() * s);
    // GL counts rows from the bottom: a rectangle at y 10, 30 high, in a target 100 high at scale
    // 2 starts at (100 - 40) * 2 = 120.
    f.y = roundEven((th - (r.getY() + r.getHeight())) * s);
    f.width = roundEven(r.getWidth() * s);
    f.height = roundEven(r.getHeight() * s);
    f.scale = scale;
    return f;
}

float GpuHost::limitDt(double seconds)
{
    return static_cast<float>(juce::jlimit(0.0, 0.1, seconds));
}

void GpuHost::newOpenGLContextCreated()
{
    const InsideHost in(glGuard);
    sceneReady = false;
    if (glGuard.checkRenderer())
    {
        if (scene != nullptr)
        {
            scene->contextCreated();
            sceneReady = true;
        }
        lastTime = juce::Time::getMillisecondCounterHiRes() * 0.001;
    }
    else
    {
        refused = true;
    }
}

void GpuHost::renderOpenGL()
{
    using namespace juce::gl;
    const InsideHost in(glGuard);
    // Cleared before the refusal test, so a refused context still shows the clear colour.
    glClearColor(opts.clearColour.getFloatRed(), opts.clearColour.getFloatGreen(), opts.clearColour.getFloatBlue(),
                 opts.clearColour.getFloatAlpha());
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

    if (refused || !sceneReady || scene == nullptr)
        return;

    const double now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    const float dt = limitDt(now - lastTime);
    lastTime = now;
    const auto scale = static_cast<float>(context.getRenderingScale());

    juce::Rectangle<float> r;
    float tw = 0.0f, th = 0.0f;
    {
        const std::lock_guard<std::mutex> lock(viewportMutex);
        r = viewport;
        tw = targetW;
        th = targetH;
    }
    auto frame = frameFor(r, tw, th, scale);
    frame.dt = dt;
    frame.time = now;
    if (frame.width > 0 && frame.height > 0)
    {
        const double start = juce::Time::getMillisecondCounterHiRes();
        scene->renderFrame(frame);
        // Added up until the next tick takes the sum and sets it to 0, so several frames between
        // two ticks count together.
        renderMicros += static_cast<long long>((juce::Time::getMillisecondCounterHiRes() - start) * 1000.0);
        ++glGuard.frames;
    }
}

void GpuHost::openGLContextClosing()
{
    if (sceneReady && scene != nullptr)
        scene->contextClosing();
    sceneReady = false;
}

void GpuHost::timerCallback()
{
    const double start = juce::Time::getMillisecondCounterHiRes();
    // The last tick's work here and the frames drawn since on the render
    // thread: the busier of the two threads sets the rate.
    if (tickStartMs > 0.0)
        pacer.frameCost(std::max(tickMs, static_cast<double>(renderMicros.exchange(0)) * 0.001), start - tickStartMs);
    tickStartMs = start;

    tick();
    if (component == nullptr)
        return; // detached within the tick: the timer is stopped
    tickMs = juce::Time::getMillisecondCounterHiRes() - start;
    // Restarted only for a changed interval, because startTimer begins the wait anew.
    if (getTimerInterval() != pacer.intervalMs())
        startTimer(pacer.intervalMs());
}

void GpuHost::tick()
{
    if (paced && onTick)
    {
        onTick();
        if (component == nullptr)
            return;
    }
    updateViewport();
    if (!isShowing() || refused || scene == nullptr)
        return;
    // For a scene that stands still, a tick asks for a frame only if a component repaint is
    // pending, a trial is under watch or pacing is off.
    if (scene->isAnimating() || context.isComponentRepaintPending() || !paced || glGuard.hasTrial())
        context.triggerRepaint();
}

void GpuHost::guardFellBack(const juce::String& reason, bool stuck)
{
    // Detaching would wait for a render thread that does not come back.
    if (stuck)
        return;
    auto* was = component;
    detach();
    if (was != nullptr)
        was->repaint();
    // The callback is a copy, so it outlives this host if the call deletes it.
    if (auto callback = onFallback)
        callback(reason); // may delete this host
}
} // namespace marlobendix::appkit

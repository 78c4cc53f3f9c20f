#pragma once

// Draws one scene with OpenGL inside an ordinary component: the host owns the
// framework's GL context and a GlGuard, attaches the context to the component
// its owner names, and calls the scene on the render thread.
#include "appkit/chrome/Theme.h"
#include "sky/juce/FramePacer.h"
#include "sky/juce/GlGuard.h"
#include "sky/juce/WindowSight.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace marlobendix::appkit
{
class GpuHost;

// A scene drawn on the GL render thread.
class GpuScene
{
public:
    struct Frame
    {
        int x = 0, y = 0;                        // lower-left corner, physical pixels, y from the bottom
        int width = 0, height = 0;               // the scene's rectangle, physical pixels
        int targetWidth = 0, targetHeight = 0;   // the whole attached component, physical pixels
        float scale = 1.0f;                      // physical pixels per logical pixel
        float dt = 0.0f;                         // seconds since the previous frame, 0..0.1
        double time = 0.0;                       // seconds of the high-resolution counter
    };

    virtual ~GpuScene() = default;
    // Render thread, once per new context the guard accepted: build GL objects.
    virtual void contextCreated() = 0;
    // Render thread, once per drawn frame.
    virtual void renderFrame(const Frame& frame) = 0;
    // Render thread, before the context goes: release GL objects.
    virtual void contextClosing() = 0;
    // Message thread: whether the scene wants new frames.
    virtual bool isAnimating() { return true; }

    // The host drawing this scene; null while it is not hosted.
    std::atomic<GpuHost*> host{nullptr};
};

class GpuHost : public juce::OpenGLRenderer, private juce::Timer
{
public:
    struct Options
    {
        juce::String makerFolder;
        juce::String productFolder;
        juce::String version;
        juce::String stateDirOverride;
        int framesRequired = 3;
        int timeoutMs = 3000;
        juce::Colour clearColour = theme::background;
        int pacingHz = 30;
    };

    explicit GpuHost(Options options);
    ~GpuHost() override;

    // Message thread. The owner detaches before every attach and attaches only
    // when the guard's shouldRunLive said yes. sceneComponent lies inside target
    // (null: the scene covers the whole target).
    void attach(juce::Component& target, juce::Component* sceneComponent, GpuScene& scene);
    void detach();
    void updateViewport();
    bool isShowing() const;

    // Any thread: the scene refuses GL; the guard falls back on its next tick.
    void refuse(const juce::String& reason);
    bool isRefused() const { return refused.load(); }

    bool isPaced() const { return paced; }
    bool contextHasFailed() const { return context.hasFailed(); }
    bool isAttached() const { return component != nullptr; }
    juce::Component* attachedComponent() const { return component; }
    // The host's timer runs at pacingHz, or less often when its tick on the
    // message thread or the scene's frames on the render thread would fill
    // more than half of their thread (FramePacer).
    int timerIntervalMs() const { return getTimerInterval(); }
    GlGuard& guard() { return glGuard; }
    juce::OpenGLContext& getContext() { return context; }
    const Options& options() const { return opts; }

    std::function<void(const juce::String& reason)> onFallback;
    std::function<void()> onTick;

    // The frame for a scene rectangle (logical, in the target's coordinates)
    // inside a target of logical size tw x th, at the given rendering scale.
    static GpuScene::Frame frameFor(juce::Rectangle<float> rect, float tw, float th, float scale);
    // Seconds between frames as the scene sees them: never negative, at most 0.1.
    static float limitDt(double seconds);
    static int timerRateFor(int pacingHz);

private:
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;
    void timerCallback() override;
    void tick();
    void guardFellBack(const juce::String& reason, bool stuck);

    Options opts;
    const bool paced;
    GlGuard glGuard;
    juce::OpenGLContext context;

    juce::Component* component = nullptr;
    juce::Component* sceneComponent = nullptr;
    GpuScene* scene = nullptr;

    std::atomic<bool> refused{false};

    FramePacer pacer;
    // Whether anybody sees the window; asked a few times a second.
    mutable WindowSight sight;
    // The scene's render-thread time since the last tick, in microseconds.
    std::atomic<long long> renderMicros{0};
    double tickStartMs = 0.0, tickMs = 0.0;

    std::mutex viewportMutex;
    juce::Rectangle<float> viewport;
    float targetW = 0.0f, targetH = 0.0f;

    // Render thread only (reset by attach before the context is attached).
    bool sceneReady = false;
    double lastTime = 0.0;

    JUCE_DECLARE_NON_COPYABLE(GpuHost)
};
} // namespace marlobendix::appkit

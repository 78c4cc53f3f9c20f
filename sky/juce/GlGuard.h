#pragma once

// Keeps a machine on which live OpenGL went wrong from trying it again and
// again: a per-user record ("GL.settings") and log ("GL.log"), a watch over
// the first frames, and a fallback record that sends the next start of this
// version straight to the pictures.
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace marlobendix::appkit
{
// True when QUORVEL_SKY asks for the pictures (any case): the owner then never
// asks the guard.
bool skyForcedToPictures();

class GlGuard : private juce::Timer
{
public:
    enum class Mode
    {
        automatic = 0, // live GL unless a fallback of this version stands
        live = 1,      // always live GL, software renderers allowed, fallbacks ignored
        off = 2        // always pictures
    };

    GlGuard(juce::String makerFolder, juce::String productFolder, juce::String version,
            juce::String stateDirOverride, int framesRequired, int timeoutMs);
    ~GlGuard() override;

    // Message thread.
    bool shouldRunLive();
    void watch(juce::OpenGLContext& context, juce::Component& component);
    void stop();
    Mode currentMode() const;
    void setMode(Mode mode);
    void retryLive();

    // Any thread (mostly the render thread): the first refusal since watch wins.
    void refuse(const juce::String& reason);
    // Render thread, with the new context current.
    bool checkRenderer();
    juce::String renderer() const;

    void reloadSettings();
    void appendLog(const juce::String& message, const juce::String& renderer, const juce::String& version);
    void writeFallbackRecord(const juce::String& text, const juce::String& renderer, const juce::String& version);
    void endTrial();
    void contextFailed(const juce::String& message);

    juce::File stateDirectory() const { return stateDir; }
    juce::File settingsFile() const { return stateDir.getChildFile("GL.settings"); }
    juce::File logFile() const { return stateDir.getChildFile("GL.log"); }
    bool hasTrial() const { return trialRegistered; }
    bool isHealthy() const { return healthy; }
    bool hasFallenBack() const { return fallenBack; }
    juce::PropertiesFile& getSettings() { return settings; }

    // The host counts drawn frames and how many of its render-thread callbacks run now.
    std::atomic<int> frames{0};
    std::atomic<int> inside{0};

    std::function<bool()> isShowing;
    std::function<void(const juce::String& reason, bool stuck)> onFallback;

    // The words the record keeps for a mode, and the mode a stored text reads as.
    static juce::String modeText(Mode mode);
    static Mode parseMode(const juce::String& stored);
    static bool isSoftwareRenderer(const juce::String& renderer);
    // One "GL.log" line without its line feed.
    static juce::String logLine(const juce::String& time, const juce::String& product, const juce::String& version,
                                const juce::String& renderer, const juce::String& message);

private:
    void timerCallback() override;
    void fallBack(const juce::String& reason, bool stuck);
    void save();

    juce::String makerFolder, productFolder, version, stateDirOverride;
    int framesRequired, timeoutMs;
    juce::File stateDir;
    juce::PropertiesFile settings;

    juce::OpenGLContext* context = nullptr;
    juce::Component* component = nullptr;

    bool fallenBack = false, healthy = false, trialRendererWritten = false, trialRegistered = false;
    juce::String trialFolder;
    double budgetMs = 3000.0, shownMs = 0.0;
    int graceTicks = 0;
    double lastTickMs = 0.0;

    mutable std::mutex mutex;
    juce::String refusal, rendererText;

    std::atomic<bool> forcedLive{false};

    JUCE_DECLARE_NON_COPYABLE(GlGuard)
};
} // namespace marlobendix::appkit

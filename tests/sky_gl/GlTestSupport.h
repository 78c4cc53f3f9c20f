#pragma once

// What the GL hosting tests share: a state folder per test, a real top-level
// window to host on, a scene that records what the render thread did, and
// message-loop helpers.
#include "sky/juce/GpuHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

namespace quorvel::testing
{
inline bool isMessageThread() { return juce::MessageManager::getInstance()->isThisTheMessageThread(); }

inline void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

// Runs the message loop until done() holds or the time is up; returns done().
// The time is generous: a loaded machine renders and ticks slowly, and a wait
// that is met ends at once.
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!done() && juce::Time::getMillisecondCounterHiRes() < end)
        pump(10);
    return done();
}

inline juce::StringArray logLines(const juce::File& log)
{
    juce::StringArray lines;
    lines.addLines(log.loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

// A top-level window with a child that stands where the scene is drawn. Both
// paint nothing, so the GL frame shows through the component layer.
struct TestWindow : juce::Component
{
    TestWindow()
    {
        addAndMakeVisible(sceneArea);
        sceneArea.setBounds(10, 20, 100, 50);
        setBounds(40, 40, 400, 300);
        addToDesktop(0);
        setVisible(true);
    }
    ~TestWindow() override { removeFromDesktop(); }
    juce::Component sceneArea;
};

// Stands in for the sky view: records the render thread's calls, and can
// refuse GL from the render thread the way a scene does, through its host.
struct RecordingScene : juce::Component, marlobendix::appkit::GpuScene
{
    RecordingScene() : self(this) {} // the weak reference is taken here, on the message thread

    void contextCreated() override
    {
        ++created;
        if (isMessageThread())
            ++onMessageThread;
        if (refuseWhenCreated)
            refuseWith(refusalText);
    }

    void renderFrame(const Frame& f) override
    {
        using namespace juce::gl;
        if (isMessageThread())
            ++onMessageThread;
        // What the host cleared to, before this scene draws.
        unsigned char px[4] = {};
        glReadPixels(f.x + f.width + 5, f.y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        glEnable(GL_SCISSOR_TEST);
        glScissor(f.x, f.y, f.width, f.height);
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            last = f;
            clearPixel = juce::Colour(px[0], px[1], px[2], px[3]);
            if (grabNext)
            {
                grabbed.assign(static_cast<size_t>(f.targetWidth * f.targetHeight * 4), 0);
                glReadPixels(0, 0, f.targetWidth, f.targetHeight, GL_RGBA, GL_UNSIGNED_BYTE, grabbed.data());
                grabbedW = f.targetWidth;
                grabbedH = f.targetHeight;
                grabNext = false;
            }
        }
        const int n = ++frames;
        if (refuseOnFrame > 0 && n == refuseOnFrame)
            refuseWith(refusalText);
    }

    void contextClosing() override { ++closed; }

    void refuseWith(const juce::String& reason)
    {
        if (auto* h = host.load())
            h->refuse(reason);
        // Repaint later on the message thread, only while this view exists.
        juce::MessageManager::callAsync([s = self] {
            if (auto* v = s.getComponent())
                v->repaint();
        });
    }

    // The grabbed target, top row first.
    juce::Image grabbedImage()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        juce::Image img(juce::Image::ARGB, juce::jmax(1, grabbedW), juce::jmax(1, grabbedH), true);
        for (int y = 0; y < grabbedH; ++y)
            for (int x = 0; x < grabbedW; ++x)
            {
                const auto* p = &grabbed[static_cast<size_t>(((grabbedH - 1 - y) * grabbedW + x) * 4)];
                img.setPixelAt(x, y, juce::Colour(p[0], p[1], p[2], p[3]));
            }
        return img;
    }

    Frame lastFrame()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return last;
    }

    std::atomic<int> created{0}, frames{0}, closed{0}, onMessageThread{0};
    int refuseOnFrame = 0;
    bool refuseWhenCreated = false;
    juce::String refusalText;
    std::atomic<bool> grabNext{false};

    std::mutex mutex;
    Frame last;
    juce::Colour clearPixel;
    std::vector<unsigned char> grabbed;
    int grabbedW = 0, grabbedH = 0;
    juce::Component::SafePointer<juce::Component> self;
};

// A state folder of its own for every test; the test-hook variables unset.
class GlTest : public ::testing::Test
{
protected:
    GlTest()
    {
        folder = juce::File::createTempFile("quorvel-gl-state");
        folder.createDirectory();
    }

    ~GlTest() override
    {
        for (const char* v : {"MARLOBENDIX_GL_FAIL", "MARLOBENDIX_GL_RENDERER", "MARLOBENDIX_GL_PACING"})
            unsetenv(v);
        folder.deleteRecursively();
    }

    marlobendix::appkit::GpuHost::Options options(int timeoutMs = 3000) const
    {
        marlobendix::appkit::GpuHost::Options o;
        o.makerFolder = "Quillerwick";
        o.productFolder = "Quorvel";
        o.version = "0.1.4";
        o.stateDirOverride = folder.getFullPathName();
        o.timeoutMs = timeoutMs;
        return o;
    }

    marlobendix::appkit::GlGuard makeGuard(const juce::String& version = "0.1.4") const
    {
        return {"Quillerwick", "Quorvel", version, folder.getFullPathName(), 3, 3000};
    }

    // Another process's view of the record.
    juce::PropertiesFile record() const
    {
        juce::PropertiesFile::Options o;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        o.millisecondsBeforeSaving = -1;
        return juce::PropertiesFile(folder.getChildFile("GL.settings"), o);
    }

    juce::StringArray log() const { return logLines(folder.getChildFile("GL.log")); }

    juce::File folder;
};
} // namespace quorvel::testing

#pragma once

// What the sky tests share: a GL state folder per test, a top-level window,
// the message loop run for real time, scoped environment variables and
// pictures written to the build tree.
#include "sky/juce/GpuHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace quorvel::testing
{
inline void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!done() && juce::Time::getMillisecondCounterHiRes() < end)
        pump(10);
    return done();
}

class ScopedEnv
{
public:
    ScopedEnv(const char* n, const char* value) : name(n)
    {
        const char* old = std::getenv(n);
        had = old != nullptr;
        previous = had ? old : "";
        if (value != nullptr)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~ScopedEnv()
    {
        if (had)
            setenv(name.c_str(), previous.c_str(), 1);
        else
            unsetenv(name.c_str());
    }

private:
    std::string name, previous;
    bool had = false;
};

// A GL state folder of the test's own, also as MARLOBENDIX_GL_DIR for the
// editor, whose host takes no folder of its own.
class GlFolder
{
public:
    GlFolder() : folder(juce::File::createTempFile("quorvel-sky-gl")), env("MARLOBENDIX_GL_DIR", nullptr)
    {
        folder.createDirectory();
        setenv("MARLOBENDIX_GL_DIR", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~GlFolder() { folder.deleteRecursively(); }

    marlobendix::appkit::GpuHost::Options options() const
    {
        marlobendix::appkit::GpuHost::Options o;
        o.makerFolder = "Quillerwick";
        o.productFolder = "Quorvel";
        o.version = "0.1.4";
        o.stateDirOverride = folder.getFullPathName();
        return o;
    }

    juce::StringArray log() const
    {
        juce::StringArray lines;
        lines.addLines(folder.getChildFile("GL.log").loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    juce::String fallbackRecord() const
    {
        juce::PropertiesFile::Options o;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        o.millisecondsBeforeSaving = -1;
        return juce::PropertiesFile(folder.getChildFile("GL.settings"), o).getValue("fallback");
    }

    juce::File folder;

private:
    ScopedEnv env;
};

struct TestWindow : juce::Component
{
    explicit TestWindow(int w = 400, int h = 300)
    {
        setBounds(40, 40, w, h);
        addToDesktop(0);
        setVisible(true);
    }
    ~TestWindow() override { removeFromDesktop(); }
};

inline void savePicture(const juce::Image& image, const char* name)
{
    const auto file = juce::File(QUORVEL_TEST_OUTPUT_DIR).getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}
} // namespace quorvel::testing

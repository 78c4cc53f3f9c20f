// The VST3 plug-in's window opened, closed and opened again twenty times in
// one host process, with the live sky and with the pictures: every round shows
// the sky it should, and the process keeps its memory, threads, files and
// windows, and the GL guard records nothing.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorvel::testing
{
void ignoreXErrors();
}

namespace
{
juce::File bundle()
{
    // The binary sits at Quorvel.vst3/Contents/x86_64-linux/Quorvel.so.
    return juce::File(QUORVEL_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

// main sets this variable to the gl folder inside the temporary home, so the sibling path in
// errorLog() is the very file main reopens stderr onto.
juce::File glFolder() { return juce::File(juce::SystemStats::getEnvironmentVariable("MARLOBENDIX_GL_DIR", {})); }

// The plug-in's sky log goes to standard error, which the test keeps in a file.
juce::File errorLog() { return glFolder().getSiblingFile("stderr.log"); }

// Scans for the line that begins with VmRSS:, then parses from character 6, the length of that
// label; atol skips the blanks and stops at the unit. Gives -1 if the line is not found.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// In /proc/self/task each thread has one entry and in /proc/self/fd each open descriptor has one,
// so counting children counts those.
int entries(const char* folder) { return juce::File(folder).getNumberOfChildFiles(juce::File::findFilesAndDirectories); }

// Opens a display connection of its own and counts the direct children of the root window,
// whichever client made them, or gives -1 without a connection. The child list belongs to the
// caller and is released with XFree.
int rootWindows()
{
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return -1;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
    if (children != nullptr)
        XFree(children);
    XCloseDisplay(d);
    return static_cast<int>(n);
}

struct Footprint
{
    long kib;
    int threads, files, windows;
};

Footprint footprint() { return {residentKiB(), entries("/proc/self/task"), entries("/proc/self/fd"), rootWindows()}; }

class Vst3SkyWindow : public ::testing::TestWithParam<const char*>
{
};

TEST_P(Vst3SkyWindow, OpensAndClosesTwentyTimes)
{
    const bool live = juce::String(GetParam()) == "live";
    if (live)
    {
        setenv("MARLOBENDIX_GL_RENDERER", "Quorvel Test GPU", 1);
        unsetenv("QUORVEL_SKY");
    }
    else
    {
        unsetenv("MARLOBENDIX_GL_RENDERER");
        setenv("QUORVEL_SKY", "pictures", 1);
    }
    glFolder().deleteRecursively();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle().getFullPathName());
    ASSERT_EQ(found.size(), 1);
    juce::String error;
    auto instance = format.createInstanceFromDescription(*found[0], 48000.0, 512, error);
    ASSERT_NE(instance, nullptr) << error;

    Footprint settled{};
    for (int round = 0; round < 20; ++round)
    {
        const auto logStart = errorLog().getSize();
        auto lastSkyLine = [&] {
            juce::FileInputStream in(errorLog());
            in.setPosition(logStart);
            juce::StringArray lines;
            lines.addLines(in.readString());
            juce::String found;
            for (const auto& l : lines)
                if (l.startsWith("sky: "))
                    found = l;
            return found;
        };
        juce::String last;
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
            ASSERT_NE(editor, nullptr);
            editor->addToDesktop(0);
            editor->setVisible(true);
            // Until the sky's log line (every 30 ticks) tells what it shows:
            // a second, or many where the ticks come slowly (a loaded or
            // instrumented build).
            const auto until = juce::Time::getMillisecondCounterHiRes() + 60000.0;
            while ((last = lastSkyLine()).isEmpty() && juce::Time::getMillisecondCounterHiRes() < until)
                juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
            editor = nullptr;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        ASSERT_TRUE(last.isNotEmpty()) << "round " << round << ": no sky line";
        if (live)
        {
            EXPECT_TRUE(last.contains(", gpu ") && last.contains(", GL;")) << "round " << round << ": " << last;
            EXPECT_FALSE(last.startsWith("sky: frames 0,")) << "round " << round << ": " << last;
        }
        else
        {
            EXPECT_TRUE(last.contains(", cpu ") && last.contains(", PICTURES;")) << "round " << round << ": " << last;
        }
        if (round == 4)
            settled = footprint();
    }
    const auto end = footprint();
    std::printf("%s: after 5 rounds %ld KiB, %d threads, %d files, %d windows; after 20 %ld KiB, %d, %d, %d\n",
                GetParam(), settled.kib, settled.threads, settled.files, settled.windows, end.kib, end.threads,
                end.files, end.windows);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The resident size there is mostly the tool's own (freed blocks held
    // back, shadow memory); leaks are the leak checker's to find.
#else
    EXPECT_LT(end.kib - settled.kib, 24 * 1024) << "memory grew over 15 rounds";
#endif
    EXPECT_LE(end.threads, settled.threads);
    EXPECT_LE(end.files, settled.files);
    EXPECT_LE(end.windows, settled.windows);

    // No GL trouble was recorded: no log line and no fallback.
    EXPECT_FALSE(glFolder().getChildFile("GL.log").exists()) << glFolder().getChildFile("GL.log").loadFileAsString();
    EXPECT_FALSE(glFolder().getChildFile("GL.settings").loadFileAsString().contains("fallback"));
    instance = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Sky, Vst3SkyWindow, ::testing::Values("live", "pictures"),
                         [](const auto& info) { return std::string(info.param); });

// The frame counts of the sky lines written since a point in the log.
std::vector<int> skyFrames(juce::int64 since)
{
    juce::FileInputStream in(errorLog());
    in.setPosition(since);
    juce::StringArray lines;
    lines.addLines(in.readString());
    std::vector<int> frames;
    for (const auto& l : lines)
        if (l.startsWith("sky: frames "))
            frames.push_back(l.fromFirstOccurrenceOf("sky: frames ", false, false).getIntValue());
    return frames;
}

class Vst3UnseenHost : public ::testing::TestWithParam<const char*>
{
};

// The host's own window unmapped, or marked hidden as a window manager marks
// a minimised window, behind the plug-in's back: the sky's frames stop (its
// log line, every 30 ticks of the window, keeps coming with the same count)
// and resume once the window shows again.
TEST_P(Vst3UnseenHost, TheSkyStopsWhileNobodySeesTheHostWindow)
{
    const bool unmap = juce::String(GetParam()) == "Unmapped";
    unsetenv("MARLOBENDIX_GL_RENDERER");
    setenv("QUORVEL_SKY", "pictures", 1);
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle().getFullPathName());
    ASSERT_EQ(found.size(), 1);
    juce::String error;
    auto instance = format.createInstanceFromDescription(*found[0], 48000.0, 512, error);
    ASSERT_NE(instance, nullptr) << error;
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    {
        const auto since = errorLog().getSize();
        std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        editor->addToDesktop(0);
        editor->setVisible(true);
        const auto top = static_cast<Window>(reinterpret_cast<juce::pointer_sized_uint>(editor->getPeer()->getNativeHandle()));
        const Atom state = XInternAtom(d, "_NET_WM_STATE", False), hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
        auto next = [&] {
            const auto had = skyFrames(since).size();
            const auto until = juce::Time::getMillisecondCounterHiRes() + 10000.0;
            while (skyFrames(since).size() <= had && juce::Time::getMillisecondCounterHiRes() < until)
                juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
            const auto frames = skyFrames(since);
            return frames.size() > had ? frames.back() : -1;
        };
        next();
        const int shown = next();
        ASSERT_GT(shown, 0);

        if (unmap)
            XUnmapWindow(d, top);
        else
            XChangeProperty(d, top, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&hidden), 1);
        XSync(d, False);
        next(); // the window is asked about a few times a second
        const int stopped = next();
        next();
        const int later = next();
        EXPECT_GE(later, 0);
        EXPECT_EQ(later, stopped) << "frames went on while nobody saw the window";

        if (unmap)
            XMapWindow(d, top);
        else
            XDeleteProperty(d, top, state);
        XSync(d, False);
        next();
        EXPECT_GT(next(), later) << "the frames did not resume";
        editor = nullptr;
    }
    XCloseDisplay(d);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    instance = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Ways, Vst3UnseenHost, ::testing::Values("Unmapped", "MarkedHidden"),
                         [](const auto& info) { return std::string(info.param); });
} // namespace

int main(int argc, char** argv)
{
    // mkdtemp writes over the six X characters in place, so this has to be a writable array, and
    // home points into it.
    char pattern[] = "/tmp/quorvel-vst3-sky-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (home == nullptr)
        return 2;
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    setenv("MARLOBENDIX_GL_DIR", (std::string(home) + "/gl").c_str(), 1);
    setenv("QUORVEL_SKY_LOG", "1", 1);
    unsetenv("MARLOBENDIX_GL_FAIL");
    unsetenv("MARLOBENDIX_GL_PACING");
    unsetenv("QUORVEL_SKY_SPOIL");
    testing::InitGoogleTest(&argc, argv);
    int result = 0;
    if (std::getenv("DISPLAY") == nullptr)
    {
        std::printf("no display: skipped\n");
        result = 77;
    }
    else
    {
        // The plug-in's standard error into a file the test reads; the
        // test's own report stays on standard output.
        const auto log = std::string(home) + "/stderr.log";
        if (std::freopen(log.c_str(), "a", stderr) == nullptr)
            return 2;
        // Unbuffered, so a sky line is in the file as soon as it is written and the polling test
        // can find it.
        setvbuf(stderr, nullptr, _IONBF, 0);
        // Lives until the end of this block, so JUCE is shut down before the temporary home is
        // deleted.
        juce::ScopedJuceInitialiser_GUI framework;
        quorvel::testing::ignoreXErrors();
        result = RUN_ALL_TESTS();
    }
    juce::File(home).deleteRecursively();
    return result;
}

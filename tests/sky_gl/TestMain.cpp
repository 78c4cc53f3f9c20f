// Test entry for the GL hosting tests: its own home, configuration and GL
// folders, and the framework's message thread on this one.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// The GL driver (Mesa's *_dri.so) is unloaded with the last display, and the
// few blocks it keeps for the process's life, held only by its own globals,
// then read as leaks to the leak checker. Kept mapped until the process
// ends, they stay reachable, as they are in any program that keeps GL.
void keepGlDriversMapped()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            const size_t length = name != nullptr ? std::strlen(name) : 0;
            if (length > 7 && std::strcmp(name + length - 7, "_dri.so") == 0)
                dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("DISPLAY") == nullptr)
        return 77; // these tests need a display

    // A bare X server without a window manager lacks the atoms the framework
    // only looks up when it makes a window; make them, and keep this connection
    // open so that the server keeps them.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 77;
    for (const char* atom : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                             "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
        XInternAtom(display, atom, False);
    XSync(display, False);

    char pattern[] = "/tmp/quorvel-gl-test-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (home == nullptr)
        return 2;
    const std::string config = std::string(home) + "/.config";
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("MARLOBENDIX_GL_DIR", (std::string(home) + "/gl").c_str(), 1);
    unsetenv("MARLOBENDIX_GL_FAIL");
    unsetenv("MARLOBENDIX_GL_RENDERER");
    unsetenv("MARLOBENDIX_GL_PACING");
    unsetenv("QUORVEL_SKY");

    testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
        keepGlDriversMapped();
    }
    juce::File(home).deleteRecursively();
    XCloseDisplay(display);
    return result;
}

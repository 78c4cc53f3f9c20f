// The framework looks up some window-manager atoms without creating them and
// then sets window properties with them; on a bare X server with no window
// manager (the tests' Xvfb) they do not exist yet, and the first window shown
// would fail with BadAtom. Creating them before the framework starts makes a
// bare server behave like a desktop.
#include <X11/Xlib.h>

namespace
{
struct BareDisplay
{
    BareDisplay()
    {
        Display* d = XOpenDisplay(nullptr);
        if (d == nullptr)
            return;
        const char* names[] = {"KWM_WIN_DECORATION", "WM_CHANGE_STATE", "WM_DELETE_WINDOW", "WM_PROTOCOLS", "WM_STATE",
                               "WM_TAKE_FOCUS", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS",
                               "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN",
                               "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_COMBO",
                               "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WORKAREA", "_WIN_HINTS"};
        for (const char* n : names)
            XInternAtom(d, n, False);
        XSync(d, False);
        // Kept open: a bare server forgets its atoms when its last client leaves.
        display = d;
    }
    Display* display = nullptr;
};
const BareDisplay bareDisplay;
} // namespace

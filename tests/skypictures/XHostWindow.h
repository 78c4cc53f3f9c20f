#pragma once

// A host's own X window, made on a connection of the test's own, holding a
// component the way a plug-in's window is held: embedded as a child window.
// The host unmaps it and maps it again, or marks it _NET_WM_STATE_HIDDEN as
// a window manager marks a minimised window (the tests' bare X server has no
// window manager to do either).
#include <juce_gui_basics/juce_gui_basics.h>

#include <ostream>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quorvel::testing
{
// The ways a host's window stops being seen.
enum class Unseen
{
    unmapped,
    markedHidden,
};

inline const char* nameOf(Unseen how) { return how == Unseen::unmapped ? "Unmapped" : "MarkedHidden"; }
inline void PrintTo(Unseen how, std::ostream* os) { *os << nameOf(how); }

class XHostWindow
{
public:
    XHostWindow(int width, int height) : display(XOpenDisplay(nullptr))
    {
        if (display == nullptr)
            return;
        XSetWindowAttributes a {};
        a.background_pixel = 0x203040;
        // A window inside a top-level window of the host, as hosts nest them.
        top = XCreateWindow(display, DefaultRootWindow(display), 30, 30, (unsigned) width, (unsigned) height, 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &a);
        XStoreName(display, top, "Quorvel test host");
        inner = XCreateWindow(display, top, 0, 0, (unsigned) width, (unsigned) height, 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWBackPixel, &a);
        XMapWindow(display, inner);
        XMapWindow(display, top);
        XSync(display, False);
    }

    ~XHostWindow()
    {
        if (display == nullptr)
            return;
        XDestroyWindow(display, top);
        XCloseDisplay(display);
    }

    bool ok() const { return display != nullptr; }

    // The component as the plug-in's window inside the host's.
    void embed(juce::Component& c)
    {
        c.setTopLeftPosition(0, 0);
        c.addToDesktop(0, reinterpret_cast<void*>(static_cast<juce::pointer_sized_uint>(inner)));
        c.setVisible(true);
    }

    void hide(Unseen how)
    {
        if (how == Unseen::unmapped)
            XUnmapWindow(display, top);
        else
        {
            const Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
            XChangeProperty(display, top, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&hidden), 1);
        }
        XSync(display, False);
    }

    void show(Unseen how)
    {
        if (how == Unseen::unmapped)
            XMapWindow(display, top);
        else
            XDeleteProperty(display, top, XInternAtom(display, "_NET_WM_STATE", False));
        XSync(display, False);
    }

private:
    Display* display = nullptr;
    Window top = 0, inner = 0;
};
} // namespace quorvel::testing

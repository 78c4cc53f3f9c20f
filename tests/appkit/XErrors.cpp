// The framework installs its own X error handler only inside its application
// object; a test program has none, and Xlib's default ends the process on the
// first error, such as a window-manager atom that a bare Xvfb never created.
// Tests take the framework's course and let such errors pass.
#include <X11/Xlib.h>

namespace quorvel::testing
{
namespace
{
int ignore(Display*, XErrorEvent*) { return 0; }
} // namespace

void ignoreXErrors() { XSetErrorHandler(ignore); }
} // namespace quorvel::testing

namespace quorvel::testing
{
// The tests drive the window with synthetic mouse events while the server's
// own pointer rests at the screen's centre, inside the window: the real
// crossing and motion events it causes carry the server's button state (none)
// and end a synthetic drag. Parked in the screen's corner, outside every
// window the tests place, it sends none.
void movePointerAway()
{
    static Display* display = XOpenDisplay(nullptr); // kept: the server keeps its state while a client stays
    if (display == nullptr)
        return;
    XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, 0, 0);
    XSync(display, False);
}
} // namespace quorvel::testing

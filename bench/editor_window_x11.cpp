// The framework installs its X error handler only inside its application
// object; this program has none, and Xlib's default would end it on the first
// error (a window-manager atom a bare Xvfb never created). Let errors pass as
// the framework's own handler does.
#include <X11/Xlib.h>

namespace
{
int ignore(Display*, XErrorEvent*) { return 0; }
} // namespace

void ignoreXErrors() { XSetErrorHandler(ignore); }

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

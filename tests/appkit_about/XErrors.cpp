// Apart from the tests, since Xlib's macros clash with the framework's names.
#include <X11/Xlib.h>

namespace quorvel::testing
{
void letXErrorsPass()
{
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}
} // namespace quorvel::testing

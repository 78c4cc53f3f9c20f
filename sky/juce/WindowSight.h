#pragma once

// Whether anybody can see the window a component lies in. The framework
// reads "showing" from the component's own flags and its own top-level
// window only: a plug-in window embedded in a host's window that is
// minimised, unmapped or on another workspace still counts as showing. This
// asks the X server instead.
#include <juce_gui_basics/juce_gui_basics.h>

namespace marlobendix::appkit
{
// True unless the X server says nobody sees the peer's window: it is not
// viewable (it or a window above it is unmapped, as window managers do with
// minimised windows and those of other workspaces), or a window above it is
// marked _NET_WM_STATE_HIDDEN. A few round trips to the server; true when
// there is no X display or the window cannot be asked about.
bool windowIsSeen(const juce::ComponentPeer& peer);

// The same for a component, asked of the server at most every pollMs
// milliseconds (the answer is kept between), and at once when the component
// moved to another native window. Message thread only.
class WindowSight
{
public:
    explicit WindowSight(double pollMs = 250.0) noexcept : poll(pollMs) {}

    bool isSeen(const juce::Component& component);
    // The next question goes to the server.
    void forget() noexcept { askedMs = 0.0; }

private:
    double poll;
    double askedMs = 0.0;
    void* askedFor = nullptr;
    bool seen = true;
};

} // namespace marlobendix::appkit

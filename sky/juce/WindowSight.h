#pragma once

// Whether anybody can see the window a component lies in. The framework
// reads "showing" from the component's own flags and its own top-level
// window only: a plug-in window embedded in a host's window that is
// minimised, unmapped or on another workspace still counts as showing. This
// asks the X server instead; and keeps the window's input moving while its
// frames are few (below).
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

// Keeps a window's input moving while its frames are few. A call that
// waits for the X server's reply (a window query like the ones above, or
// the framework's own, such as its minimised test or its pointer query)
// reads whatever events came before the reply into the X library's queue,
// where the run loop's wait on the connection no longer sees them: they
// wait there until the server next sends something. At 30 frames a second
// the frames' own traffic soon brings that; with few frames a click could
// wait for seconds. While any holder keeps it on, a light timer (every
// 20 ms) hands such queued events to the framework's own event handling.
// Message thread only.
class XEventsKeptMoving
{
public:
    XEventsKeptMoving() = default;
    ~XEventsKeptMoving() { keep(false); }
    XEventsKeptMoving(const XEventsKeptMoving&) = delete;
    XEventsKeptMoving& operator=(const XEventsKeptMoving&) = delete;

    void keep(bool on);

    // Hands the queued events on now; true when there were any.
    static bool dispatchQueued();

private:
    bool kept = false;
};
} // namespace marlobendix::appkit

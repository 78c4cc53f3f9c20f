// The framework's X11 declarations: its display connection and its lock.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "sky/juce/WindowSight.h"
#include <algorithm>

namespace marlobendix::appkit
{
namespace
{
// Whether the window's _NET_WM_STATE holds the atom.
bool holdsState(::Display* display, ::Window window, Atom state, Atom wanted)
{
    const juce::XWindowSystemUtilities::GetXProperty prop(display, window, state, 0, 64, false, XA_ATOM);
    if (!prop.success || prop.actualType != XA_ATOM || prop.actualFormat != 32 || prop.data == nullptr)
        return false;
    // Format 32 comes as longs, whatever the size of a long.
    const auto* atoms = reinterpret_cast<const unsigned long*>(prop.data);
    return std::find(atoms, atoms + prop.numItems, static_cast<unsigned long>(wanted)) != atoms + prop.numItems;
}
} // namespace

bool windowIsSeen(const juce::ComponentPeer& peer)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = system != nullptr ? system->getDisplay() : nullptr;
    auto window = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer.getNativeHandle()));
    if (display == nullptr || window == 0)
        return true;

    auto* x = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    if (x->xGetWindowAttributes(display, window, &attributes) == 0)
        return true;
    // Viewable: this window and every window above it are mapped.
    if (attributes.map_state != IsViewable)
        return false;

    // Nobody has named the states yet: no window can hold them.
    const Atom state = juce::XWindowSystemUtilities::Atoms::getIfExists(display, "_NET_WM_STATE");
    const Atom hidden = juce::XWindowSystemUtilities::Atoms::getIfExists(display, "_NET_WM_STATE_HIDDEN");
    if (state == None || hidden == None)
        return true;

    // Up to the top-level window, the root's child. The state sits on the
    // client's own top-level window, which a window manager may put inside
    // a frame of its own, and a host may nest its plug-in windows deeply.
    for (int depth = 0; depth < 64; ++depth)
    {
        if (holdsState(display, window, state, hidden))
            return false;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (x->xQueryTree(display, window, &root, &parent, &children, &count) == 0)
            break;
        if (children != nullptr)
            x->xFree(children);
        if (parent == 0 || parent == root)
            break;
        window = parent;
    }
    return true;
}

bool WindowSight::isSeen(const juce::Component& component)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return true;
    const double now = juce::Time::getMillisecondCounterHiRes();
    void* handle = peer->getNativeHandle();
    if (handle != askedFor || askedMs <= 0.0 || now - askedMs >= poll || now < askedMs)
    {
        seen = windowIsSeen(*peer);
        askedFor = handle;
        askedMs = now;
    }
    return seen;
}
} // namespace marlobendix::appkit

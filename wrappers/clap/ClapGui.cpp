// The framework's X11 declarations, to flush its display connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "wrappers/clap/ClapGui.h"

#include "wrappers/clap/ClapInstance.h"

#include <cmath>
#include <cstring>
#include <numeric>

namespace quorvel::clap
{
namespace
{
// lround rounds halves away from zero, so 765 logical pixels at 1.5 give 1147.5 and then 1148. A
// negative size becomes 0 before the cast, which would otherwise turn it into a huge unsigned
// number.
uint32_t toHostPixels(int logical, double platformScale) noexcept
{
    return (uint32_t) std::max(0L, std::lround(logical * platformScale));
}

int fromHostPixels(uint32_t physical, double platformScale) noexcept
{
    // The cap of 1048576 keeps a huge size from the host within int. The scale must not be 0,
    // which Holder::platformScale ensures with its floor of 0.01.
    return (int) std::min<long>(1 << 20, std::lround(physical / platformScale));
}

std::pair<uint32_t, uint32_t> ratioOf(int w, int h) noexcept
{
    // For 1360 x 765 the divisor is 85, which gives 16:9. Two zeros would give a divisor of 0, so
    // the caller leaves early when the bounds are empty.
    const int g = std::gcd(w, h);
    return { (uint32_t) (w / g), (uint32_t) (h / g) };
}

// The simplest fraction within a millionth of a ratio (continued fractions),
// so that 1360 / 765 reads as 16:9.
std::pair<uint32_t, uint32_t> ratioOf(double r) noexcept
{
    // p1/q1 is the current approximation and p0/q0 the one before. For 1.7777… the steps are 1/1,
    // 2/1, 7/4 and 16/9, where the loop stops.
    long p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double x = r;
    for (int i = 0; i < 32; ++i)
    {
        const long a = (long) std::floor(x);
        const long p2 = a * p1 + p0, q2 = a * q1 + q0;
        // Keeps the last fraction with a manageable denominator. The first pass gives q2 = 1, so
        // at least one fraction has been stored before this can trigger.
        if (q2 > 100000)
            break;
        p0 = p1, q0 = q1, p1 = p2, q1 = q2;
        // The second test ends the loop when x is practically whole, since the next line would
        // divide by nearly zero.
        if (std::abs((double) p1 / (double) q1 - r) < 1e-6 * r || x - (double) a < 1e-12)
            break;
        x = 1.0 / (x - (double) a);
    }
    // A first step of 0/1, as for a ratio below 1, must not reach the host as a zero side.
    return { (uint32_t) std::max(1L, p1), (uint32_t) std::max(1L, q1) };
}

// Sends the framework's queued window requests to the X server now. It
// flushes only when it next draws, and a hidden or resized window may not
// draw again soon.
void flushWindowRequests()
{
    // Uses the connection if there is one; opening a display just to flush it would be pointless.
    if (auto* xs = juce::XWindowSystem::getInstanceWithoutCreating())
        if (auto* d = xs->getDisplay())
        {
            // The display connection is shared with the framework's own threads, so Xlib is called
            // under its lock.
            const juce::XWindowSystemUtilities::ScopedXLock xLock;
            juce::X11Symbols::getInstance()->xFlush(d);
        }
}
} // namespace

// The desktop window inside the host's: holds the editor at its top left and
// follows its size both ways (the editor resizing itself asks the host; the
// host resizing the window resizes the editor).
class EditorWindow::Holder final : public juce::Component
{
public:
    // Takes ownership of the editor. The window stays hidden until show(), and its size comes from
    // the editor, not the other way round.
    Holder(EditorWindow& o, juce::AudioProcessorEditor* e) : owner(o), editor(e)
    {
        setOpaque(true);
        setBroughtToFrontOnMouseClick(true);
        addAndMakeVisible(*editor);
        editor->setTopLeftPosition(0, 0);
        setVisible(false);
        fitToEditor();
    }

    ~Holder() override
    {
        // Open menus may belong to the editor and would otherwise outlive it.
        juce::PopupMenu::dismissAllActiveMenus();
        // The processor keeps a pointer to its active editor and has to drop it before the editor
        // is deleted.
        editor->processor.editorBeingDeleted(editor.get());
        editor.reset();
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }

    juce::AudioProcessorEditor& getEditor() const noexcept { return *editor; }

    // Desktop pixels per logical pixel of this window, as the framework draws it.
    double platformScale() const
    {
        // A peer exists only while the window is on the desktop. Before that the primary display
        // serves as an estimate, which is why setParent applies the scale again.
        if (auto* peer = getPeer())
            return juce::jmax(0.01, peer->getPlatformScaleFactor());
        const auto& desktop = juce::Desktop::getInstance();
        if (const auto* display = desktop.getDisplays().getPrimaryDisplay())
            return juce::jmax(0.01, display->scale / (double) desktop.getGlobalScaleFactor());
        return 1.0;
    }

    // The editor's area here (its own size through its scale transform).
    juce::Rectangle<int> editorArea() const
    {
        // An editor of 800 x 600 under a scale of 1.5 covers 1200 x 900 here.
        return getLocalArea(editor.get(), editor->getLocalBounds());
    }

    void fitToEditor()
    {
        // setSize calls resized() before it returns; the flag stops that from writing the window's
        // size back into the editor it was just taken from.
        const juce::ScopedValueSetter<bool> guard(resizingSelf, true);
        const auto area = editorArea();
        setSize(area.getWidth(), area.getHeight());
    }

    // The editor under a new scale transform, keeping its own size.
    void setEditorScale(float factor)
    {
        {
            // Both calls below report a bounds change of the child, which would ask the host for a
            // new size halfway through. The inner block ends the guard before the window is
            // fitted.
            const juce::ScopedValueSetter<bool> guard(resizingEditor, true);
            const auto own = editor->getLocalBounds();
            editor->setScaleFactor(factor);
            editor->setBounds(own);
        }
        fitToEditor();
    }

    void resized() override
    {
        // Here the window follows the editor, so the editor already has the right size.
        if (resizingSelf)
            return;
        const juce::ScopedValueSetter<bool> guard(resizingEditor, true);
        // Converts the window's size back through the scale transform: 1200 x 900 at 1.5 makes the
        // editor 800 x 600. The guard keeps this from coming back as a request to the host.
        editor->setBounds(editor->getLocalArea(this, getLocalBounds()).withPosition(0, 0));
    }

    void childBoundsChanged(juce::Component* child) override
    {
        if (child != editor.get() || resizingEditor)
            return;
        const auto area = editorArea();
        // Compares sizes in this window's units, so a mere move, or a change that already fits,
        // does not bother the host.
        if (area.getWidth() == getWidth() && area.getHeight() == getHeight())
            return;
        owner.editorChangedSize();
    }

    // Puts the editor back to this window's size (the host refused its own).
    void keepSize()
    {
        const juce::ScopedValueSetter<bool> guard(resizingEditor, true);
        editor->setBounds(editor->getLocalArea(this, getLocalBounds()).withPosition(0, 0));
    }

private:
    EditorWindow& owner;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    // They mark which side is being set from code, so that each resize travels one way and does
    // not echo.
    bool resizingSelf = false, resizingEditor = false;
};

// The host pointer must not be null. The gui extension is optional; askHostForSize copes without
// it.
EditorWindow::EditorWindow(juce::AudioProcessor& p, const clap_host* h) : processor(p), host(h)
{
    if (host->get_extension != nullptr)
        hostGui = static_cast<const clap_host_gui*>(host->get_extension(host, CLAP_EXT_GUI));
}

EditorWindow::~EditorWindow()
{
    destroy();
}

bool EditorWindow::isApiSupported(const char* api, bool floating) noexcept
{
    // Embedded X11 only: a floating window would need a window manager's
    // help to stay with the host's, and hosts embed where they can.
    return api != nullptr && std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && !floating;
}

bool EditorWindow::create(const char* api, bool floating)
{
    // Checked before the lock, since neither test touches the window.
    if (!isApiSupported(api, floating) || !processor.hasEditor())
        return false;
    // The framework's components may be touched only under its message lock; when called on the
    // message thread, it is granted at once.
    const juce::MessageManagerLock lock;
    // A second create fails and leaves the existing window as it is.
    if (holder != nullptr)
        return false;
    // Returns a raw pointer that Holder takes over in the next step.
    auto* editor = processor.createEditorIfNeeded();
    if (editor == nullptr)
        return false;
    holder = std::make_unique<Holder>(*this, editor);
    // Brings in a scale the host may have set before there was an editor.
    applyScale();
    return true;
}

void EditorWindow::destroy()
{
    if (holder == nullptr)
        return;
    const juce::MessageManagerLock lock;
    holder.reset();
    // The window's removal should reach the X server before the host goes on, for it may destroy
    // the parent window next.
    flushWindowRequests();
}

void EditorWindow::applyScale()
{
    if (holder == nullptr)
        return;
    // A host's scale is the whole of it: the framework's own reading of the
    // display is divided out, so that the two never multiply.
    const double factor = hostScale > 0.0 ? hostScale / holder->platformScale() : 1.0;
    // With a host scale of 2 and a platform scale of 1.25 the factor is 1.6, and 1.6 × 1.25 gives
    // 2 again on screen. Without a host scale the factor stays 1.
    holder->setEditorScale((float) factor);
}

bool EditorWindow::setScale(double scale)
{
    // isfinite also refuses NaN, which would pass both range comparisons.
    if (!std::isfinite(scale) || scale < 0.25 || scale > 8.0)
        return false;
    const juce::MessageManagerLock lock;
    // Stored even without a window, so that create() can apply it later.
    hostScale = scale;
    if (holder == nullptr)
        return true;
    const auto before = holder->getLocalBounds();
    applyScale();
    // Before the window has a parent, the host can learn the new size from getSize, so no request
    // is needed.
    if (holder->isOnDesktop() && holder->getLocalBounds() != before)
        askHostForSize(false);
    return true;
}

bool EditorWindow::getSize(uint32_t* width, uint32_t* height)
{
    if (width == nullptr || height == nullptr)
        return false;
    const juce::MessageManagerLock lock;
    if (holder == nullptr)
        return false;
    const double k = holder->platformScale();
    *width = toHostPixels(holder->getWidth(), k);
    *height = toHostPixels(holder->getHeight(), k);
    return true;
}

bool EditorWindow::canResize()
{
    const juce::MessageManagerLock lock;
    return holder != nullptr && holder->getEditor().isResizable();
}

bool EditorWindow::getResizeHints(clap_gui_resize_hints* hints)
{
    if (hints == nullptr)
        return false;
    const juce::MessageManagerLock lock;
    if (holder == nullptr)
        return false;
    auto& editor = holder->getEditor();
    *hints = {};
    const bool resizable = editor.isResizable();
    auto* c = editor.getConstrainer();
    // A constrainer whose minimum equals its maximum fixes that direction even if the editor calls
    // itself resizable.
    hints->can_resize_horizontally = resizable && (c == nullptr || c->getMinimumWidth() != c->getMaximumWidth());
    hints->can_resize_vertically = resizable && (c == nullptr || c->getMinimumHeight() != c->getMaximumHeight());
    if (!hints->can_resize_horizontally || !hints->can_resize_vertically || c == nullptr)
        return true;

    // Whether the editor keeps its aspect: offer it a size twice as wide and
    // see what it makes of it.
    const auto now = editor.getBounds();
    // Guards the divisions by height and by the common divisor further down.
    if (now.isEmpty())
        return true;
    auto probe = now.withWidth(now.getWidth() * 2);
    // Asks as if the bottom right corner were dragged. From 800 x 600 the probe is 1600 x 600: a
    // constrainer that keeps the aspect makes it 1600 x 1200 if its limits allow, otherwise the
    // ratio stays doubled and the test below returns without the aspect hint.
    c->checkBounds(probe, now, {}, false, false, true, true);
    const double was = (double) now.getWidth() / now.getHeight();
    const double got = probe.getHeight() > 0 ? (double) probe.getWidth() / probe.getHeight() : 0.0;
    if (std::abs(got / was - 1.0) > 0.01)
        return true;

    // A declared ratio is preferred to the current size, whose whole pixels may be slightly off
    // it.
    const auto [w, h] = c->getFixedAspectRatio() > 0.0 ? ratioOf(c->getFixedAspectRatio())
                                                      : ratioOf(now.getWidth(), now.getHeight());
    hints->preserve_aspect_ratio = true;
    hints->aspect_ratio_width = w;
    hints->aspect_ratio_height = h;
    return true;
}

bool EditorWindow::adjustSize(uint32_t* width, uint32_t* height)
{
    if (width == nullptr || height == nullptr)
        return false;
    const juce::MessageManagerLock lock;
    if (holder == nullptr)
        return false;
    auto& editor = holder->getEditor();
    const double k = holder->platformScale();
    // The outputs still get the current size, although false says that the wish was not met.
    if (!editor.isResizable())
    {
        *width = toHostPixels(holder->getWidth(), k);
        *height = toHostPixels(holder->getHeight(), k);
        return false;
    }
    const juce::Rectangle<int> wanted(fromHostPixels(*width, k), fromHostPixels(*height, k));
    // The constrainer works in the editor's own units, so the size goes window to editor, through
    // the limits, and back. The editor's position is kept so that it sees a change of size alone.
    auto inEditor = editor.getLocalArea(holder.get(), wanted).withPosition(editor.getPosition());
    if (auto* c = editor.getConstrainer())
        c->checkBounds(inEditor, editor.getBounds(), {}, false, false, true, true);
    const auto back = holder->getLocalArea(&editor, inEditor.withPosition(0, 0));
    *width = toHostPixels(back.getWidth(), k);
    *height = toHostPixels(back.getHeight(), k);
    return true;
}

bool EditorWindow::setSize(uint32_t width, uint32_t height)
{
    const juce::MessageManagerLock lock;
    if (holder == nullptr || width == 0 || height == 0)
        return false;
    const double k = holder->platformScale();
    // resized() passes the size on to the editor under its guard, so the host is not asked about a
    // size it has just set.
    holder->setSize(fromHostPixels(width, k), fromHostPixels(height, k));
    flushWindowRequests();
    return true;
}

bool EditorWindow::setParent(const clap_window* window)
{
    if (window == nullptr || window->api == nullptr || std::strcmp(window->api, CLAP_WINDOW_API_X11) != 0
        || window->x11 == 0)
        return false;
    const juce::MessageManagerLock lock;
    if (holder == nullptr)
        return false;
    // A window that already has a parent is taken off first, so that it is created anew inside the
    // other one.
    if (holder->isOnDesktop())
        holder->removeFromDesktop();
    // The framework takes the native parent as a pointer, so the X11 window id is carried in one.
    // Style flags of 0 mean no title bar or frame.
    holder->addToDesktop(0, reinterpret_cast<void*>((uintptr_t) window->x11));
    if (!holder->isOnDesktop())
        return false;
    // The framework's reading of the display is known only now.
    applyScale();
    flushWindowRequests();
    return true;
}

bool EditorWindow::show()
{
    const juce::MessageManagerLock lock;
    // Without a parent there is no native window to show, so setParent has to come first.
    if (holder == nullptr || !holder->isOnDesktop())
        return false;
    holder->setVisible(true);
    flushWindowRequests();
    return true;
}

bool EditorWindow::hide()
{
    const juce::MessageManagerLock lock;
    if (holder == nullptr)
        return false;
    holder->setVisible(false);
    flushWindowRequests();
    return true;
}

void EditorWindow::editorChangedSize()
{
    // The editor can report a change while Holder's constructor is still running, before holder
    // has been assigned.
    if (holder == nullptr)
        return;
    askHostForSize(true);
}

void EditorWindow::askHostForSize(bool editorAsked)
{
    // The editor already has its new size here while the window still has the old one, so the size
    // asked for comes from the editor.
    const auto area = holder->editorArea();
    const double k = holder->platformScale();
    // Without the host's gui extension nobody can refuse: take the size.
    const bool accepted = hostGui == nullptr || hostGui->request_resize == nullptr
                          || hostGui->request_resize(host, toHostPixels(area.getWidth(), k),
                                                     toHostPixels(area.getHeight(), k));
    // A refused size of the editor's own is undone; the size a host scale
    // brings stays, since the host asked for the scale.
    if (accepted || !editorAsked)
        holder->fitToEditor();
    else
        holder->keepSize();
    flushWindowRequests();
}

namespace
{
// Null when there is no instance or no editor window; the callbacks below then report failure or
// do nothing.
EditorWindow* windowOf(const clap_plugin* p) noexcept
{
    auto* self = Instance::from(p);
    return self != nullptr ? self->editorWindow() : nullptr;
}

template <typename Fn>
bool guarded(Fn&& fn) noexcept
{
    // An exception must not cross the C boundary into the host, so it ends here as a plain false.
    try
    {
        return fn();
    }
    catch (...)
    {
        return false;
    }
}

bool cIsApiSupported(const clap_plugin*, const char* api, bool floating)
{
    // Needs no window, so the host can ask before create.
    return EditorWindow::isApiSupported(api, floating);
}

bool cGetPreferredApi(const clap_plugin*, const char** api, bool* floating)
{
    if (api == nullptr || floating == nullptr)
        return false;
    *api = CLAP_WINDOW_API_X11;
    *floating = false;
    return true;
}

bool cCreate(const clap_plugin* p, const char* api, bool floating)
{
    auto* w = windowOf(p);
    return w != nullptr && guarded([&] { return w->create(api, floating); });
}

void cDestroy(const clap_plugin* p)
{
    if (auto* w = windowOf(p))
        w->destroy();
}

bool cSetScale(const clap_plugin* p, double scale)
{
    auto* w = windowOf(p);
    return w != nullptr && w->setScale(scale);
}

bool cGetSize(const clap_plugin* p, uint32_t* width, uint32_t* height)
{
    auto* w = windowOf(p);
    return w != nullptr && w->getSize(width, height);
}

bool cCanResize(const clap_plugin* p)
{
    auto* w = windowOf(p);
    return w != nullptr && w->canResize();
}

bool cGetResizeHints(const clap_plugin* p, clap_gui_resize_hints* hints)
{
    auto* w = windowOf(p);
    return w != nullptr && w->getResizeHints(hints);
}

bool cAdjustSize(const clap_plugin* p, uint32_t* width, uint32_t* height)
{
    auto* w = windowOf(p);
    return w != nullptr && w->adjustSize(width, height);
}

bool cSetSize(const clap_plugin* p, uint32_t width, uint32_t height)
{
    auto* w = windowOf(p);
    return w != nullptr && w->setSize(width, height);
}

bool cSetParent(const clap_plugin* p, const clap_window* window)
{
    auto* w = windowOf(p);
    return w != nullptr && guarded([&] { return w->setParent(window); });
}

bool cSetTransient(const clap_plugin*, const clap_window*)
{
    return false; // floating windows only
}

void cSuggestTitle(const clap_plugin*, const char*) {}

bool cShow(const clap_plugin* p)
{
    auto* w = windowOf(p);
    return w != nullptr && w->show();
}

bool cHide(const clap_plugin* p)
{
    auto* w = windowOf(p);
    return w != nullptr && w->hide();
}
} // namespace

// Filled by position, so the order must match clap_plugin_gui. Neighbours of the same type, such
// as show and hide, could be swapped without a compile error.
const clap_plugin_gui EditorWindow::extension {
    cIsApiSupported, cGetPreferredApi, cCreate,    cDestroy,      cSetScale,       cGetSize, cCanResize, cGetResizeHints,
    cAdjustSize,     cSetSize,         cSetParent, cSetTransient, cSuggestTitle, cShow,    cHide,
};
} // namespace quorvel::clap

// The CLAP plug-in's window in a host of our own: the host loads Quorvel.clap
// with dlopen, opens an X11 window, embeds the plug-in's window in it and runs
// its own main loop, offering the plug-in timer-support and posix-fd-support
// or not. Mouse input goes through the X server's test extension, as a user's
// would. Nothing of the product or the framework is linked in.

#include "wrappers/clap/ClapAbi.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <ftw.h>
#include <png.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// One copy serves the whole run: Environment fills it before the first test and clears it after
// the last, so a test can use the factory without a check of its own.
struct Library
{
    void* handle = nullptr;
    const clap_plugin_entry* entry = nullptr;
    const clap_plugin_factory* factory = nullptr;
};

Library& library()
{
    static Library lib;
    return lib;
}

// Returns a reference, so that main can assign the connection. It stays null without an X server,
// and the tests that need a window then skip themselves. This is the host's own connection.
Display*& display()
{
    static Display* d = nullptr;
    return d;
}

// ---- Host side ---------------------------------------------------------------------
// Which of the loop extensions the host offers.
struct Offer
{
    const char* name;
    bool timers;
    bool fds;
};

// A C-style host whose callbacks find their object through host_data. That pointer is set once to
// this, so a TestHost must not be copied or moved, and it has to outlive the plug-in instance made
// with it.
struct TestHost
{
    clap_host host {};
    clap_host_gui gui {};
    clap_host_timer_support timers {};
    clap_host_posix_fd_support fds {};
    clap_host_params params {};
    Offer offer;

    struct Timer
    {
        uint32_t period;
        Clock::time_point next;
    };
    // What the plug-in has registered and not yet taken back. Tests read the two tables directly
    // to see that registrations come and go, and pump works from them.
    std::map<clap_id, Timer> timerTable;
    clap_id nextTimerId = 7;
    std::map<int, clap_posix_fd_flags> fdTable;
    // Calls that pump made into the plug-in, not calls that came from it.
    int fdCalls = 0, timerCalls = 0;

    std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;
    bool acceptResize = true;
    bool callbackWanted = false;
    int flushRequests = 0;
    // Set when the plug-in calls a main-thread function of the host from elsewhere.
    bool calledOffMainThread = false;
    // The thread that builds the host counts as its main thread, so construct it on the one that
    // will call pump.
    std::thread::id mainThread = std::this_thread::get_id();

    const clap_plugin* plugin = nullptr;

    explicit TestHost(Offer o) : offer(o)
    {
        host.clap_version = { 1, 2, 0 };
        host.host_data = this;
        host.name = "Quorvel window host";
        host.vendor = "Quillerwick";
        host.url = "";
        host.version = "1";
        // For an extension the host does not offer the answer is null, and the plug-in has to
        // manage without it. The lambdas in this constructor capture nothing, since they must
        // convert to plain C function pointers.
        host.get_extension = [](const clap_host* h, const char* id) -> const void* {
            auto* self = static_cast<TestHost*>(h->host_data);
            if (std::strcmp(id, CLAP_EXT_GUI) == 0)
                return &self->gui;
            if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
                return &self->params;
            if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0 && self->offer.timers)
                return &self->timers;
            if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0 && self->offer.fds)
                return &self->fds;
            return nullptr;
        };
        host.request_restart = [](const clap_host*) {};
        host.request_process = [](const clap_host*) {};
        // Just sets a flag; on_main_thread is called later from pump and never from inside this
        // request.
        host.request_callback = [](const clap_host* h) { self(h).callbackWanted = true; };

        gui.resize_hints_changed = [](const clap_host*) {};
        gui.request_resize = [](const clap_host* h, uint32_t w, uint32_t hh) {
            // The request is recorded even when it is about to be refused, so a test can tell
            // "asked and was refused" from "did not ask".
            self(h).resizeRequests.emplace_back(w, hh);
            return self(h).acceptResize;
        };
        gui.request_show = [](const clap_host*) { return false; };
        gui.request_hide = [](const clap_host*) { return false; };
        gui.closed = [](const clap_host*, bool) {};

        timers.register_timer = [](const clap_host* h, uint32_t period, clap_id* id) {
            auto& s = self(h);
            s.checkMainThread();
            // A period of 0 would be due on every turn of the loop.
            if (id == nullptr || period == 0)
                return false;
            *id = s.nextTimerId++;
            // The first tick comes one full period after registration, not at once.
            s.timerTable[*id] = { period, Clock::now() + std::chrono::milliseconds(period) };
            return true;
        };
        timers.unregister_timer = [](const clap_host* h, clap_id id) {
            auto& s = self(h);
            s.checkMainThread();
            // erase returns how many entries went, so an unknown or already removed id gives
            // false. The descriptor calls below likewise refuse a second registration, or a change
            // to one that does not exist.
            return s.timerTable.erase(id) == 1;
        };
        fds.register_fd = [](const clap_host* h, int fd, clap_posix_fd_flags flags) {
            auto& s = self(h);
            s.checkMainThread();
            return s.fdTable.emplace(fd, flags).second;
        };
        fds.modify_fd = [](const clap_host* h, int fd, clap_posix_fd_flags flags) {
            auto& s = self(h);
            s.checkMainThread();
            auto it = s.fdTable.find(fd);
            if (it == s.fdTable.end())
                return false;
            it->second = flags;
            return true;
        };
        fds.unregister_fd = [](const clap_host* h, int fd) {
            auto& s = self(h);
            s.checkMainThread();
            return s.fdTable.erase(fd) == 1;
        };
        params.rescan = [](const clap_host*, uint32_t) {};
        params.clear = [](const clap_host*, clap_id, uint32_t) {};
        params.request_flush = [](const clap_host* h) { ++self(h).flushRequests; };
    }

    static TestHost& self(const clap_host* h) { return *static_cast<TestHost*>(h->host_data); }

    void checkMainThread()
    {
        if (std::this_thread::get_id() != mainThread)
            calledOffMainThread = true;
    }

    // The host's main loop for a while: its reactor over the plug-in's
    // descriptors, its timers and its main-thread callbacks.
    void pump(int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;)
        {
            // Run on every turn, so the X server has carried out the host's own requests before
            // the plug-in is served again.
            if (display() != nullptr)
                XSync(display(), False);
            const auto now = Clock::now();
            if (now >= end)
                break;
            auto wake = end;
            for (const auto& [id, t] : timerTable)
                wake = std::min(wake, t.next);
            // Rebuilt on every turn, because callbacks may register or drop descriptors at any
            // time.
            std::vector<pollfd> p;
            for (const auto& [fd, flags] : fdTable)
                p.push_back({ fd, (short) (((flags & CLAP_POSIX_FD_READ) ? POLLIN : 0)
                                           | ((flags & CLAP_POSIX_FD_WRITE) ? POLLOUT : 0)),
                              0 });
            // An overdue timer gives a negative difference. It is raised to 0, since poll would
            // take a negative time-out as "wait forever".
            const int timeout = (int) std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count());
            // The wait is cut to 5 ms, so a callback request or a new registration is noticed soon
            // even when no descriptor becomes ready.
            if (p.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout, 5)));
            else if (poll(p.data(), (nfds_t) p.size(), std::min(timeout, 5)) > 0 && plugin != nullptr)
            {
                auto* ext = static_cast<const clap_plugin_posix_fd_support*>(
                    plugin->get_extension(plugin, CLAP_EXT_POSIX_FD_SUPPORT));
                // fdTable is asked again for each entry, because an earlier on_fd in the same
                // round may have unregistered this descriptor.
                for (const auto& e : p)
                    if (e.revents != 0 && fdTable.count(e.fd) != 0 && ext != nullptr)
                    {
                        clap_posix_fd_flags f = 0;
                        if (e.revents & POLLIN)
                            f |= CLAP_POSIX_FD_READ;
                        if (e.revents & POLLOUT)
                            f |= CLAP_POSIX_FD_WRITE;
                        // poll reports these three without being asked for them, so they can
                        // arrive for a descriptor that was registered just for reading.
                        if (e.revents & (POLLERR | POLLHUP | POLLNVAL))
                            f |= CLAP_POSIX_FD_ERROR;
                        ++fdCalls;
                        ext->on_fd(plugin, e.fd, f);
                    }
            }
            const auto after = Clock::now();
            // The due ids are gathered before any call, since on_timer may add or remove timers
            // while the table is being walked. The count check before each call drops a timer that
            // an earlier one has removed.
            std::vector<clap_id> due;
            for (auto& [id, t] : timerTable)
                if (t.next <= after)
                {
                    due.push_back(id);
                    // Counted from now, not from the missed time, so lost ticks are not made up: a
                    // 10 ms timer due at 100 and served at 135 fires once and is next due at 145.
                    t.next = after + std::chrono::milliseconds(t.period);
                }
            if (!due.empty() && plugin != nullptr)
                if (auto* ext = static_cast<const clap_plugin_timer_support*>(
                        plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT)))
                    for (clap_id id : due)
                        if (timerTable.count(id) != 0)
                        {
                            ++timerCalls;
                            ext->on_timer(plugin, id);
                        }
            if (callbackWanted && plugin != nullptr)
            {
                // Cleared before the call, so a request the plug-in makes from inside
                // on_main_thread is kept for the next turn.
                callbackWanted = false;
                plugin->on_main_thread(plugin);
            }
        }
    }
};

// Collects what the plug-in sends out, in order. Each event is copied at once, because its pointer
// is not ours to keep after try_push returns. Gestures are stored with value 0.
struct OutEvents
{
    struct Item
    {
        uint16_t type;
        clap_id id;
        double value;
    };
    std::vector<Item> items;
    clap_output_events list {};

    OutEvents()
    {
        list.ctx = this;
        list.try_push = [](const clap_output_events* l, const clap_event_header* h) {
            auto* self = static_cast<OutEvents*>(l->ctx);
            // False tells the plug-in that the event was not taken. Core events of other types are
            // answered with true and dropped.
            if (h->space_id != CLAP_CORE_EVENT_SPACE_ID)
                return false;
            if (h->type == CLAP_EVENT_PARAM_VALUE)
                self->items.push_back({ h->type, reinterpret_cast<const clap_event_param_value*>(h)->param_id,
                                        reinterpret_cast<const clap_event_param_value*>(h)->value });
            else if (h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || h->type == CLAP_EVENT_PARAM_GESTURE_END)
                self->items.push_back({ h->type, reinterpret_cast<const clap_event_param_gesture*>(h)->param_id, 0 });
            return true;
        };
    }
};

struct InEvents
{
    std::vector<clap_event_param_value> values;
    clap_input_events list {};

    InEvents()
    {
        list.ctx = this;
        list.size = [](const clap_input_events* l) {
            return (uint32_t) static_cast<const InEvents*>(l->ctx)->values.size();
        };
        list.get = [](const clap_input_events* l, uint32_t i) -> const clap_event_header* {
            const auto& v = static_cast<const InEvents*>(l->ctx)->values;
            return i < v.size() ? &v[i].header : nullptr;
        };
    }

    void add(clap_id id, double value)
    {
        clap_event_param_value ev {};
        ev.header = { sizeof(ev), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        ev.param_id = id;
        // In CLAP -1 is the wildcard, so the value applies to the parameter as a whole and not to
        // one note, port, channel or key.
        ev.note_id = -1;
        ev.port_index = ev.channel = ev.key = -1;
        ev.value = value;
        values.push_back(ev);
    }
};

// ---- The host's own window -----------------------------------------------------------
struct HostWindow
{
    Window window = 0;
    int width, height;

    // Placed at 0,0 so that window and screen coordinates agree, as drag moves the pointer by
    // screen position. The final XSync makes sure the server knows the window before the plug-in
    // is given its id.
    HostWindow(int w, int h) : width(w), height(h)
    {
        Display* d = display();
        XSetWindowAttributes a {};
        a.background_pixel = 0x203040; // shows where the plug-in's window is not
        window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, (unsigned) w, (unsigned) h, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWBackPixel, &a);
        XStoreName(d, window, "Quorvel CLAP test host");
        XMapWindow(d, window);
        XSync(d, False);
    }

    // Destroying a window takes its children with it, so the plug-in's window should be gone
    // first. Tests get that by declaring the frame before the Plugin.
    ~HostWindow()
    {
        XDestroyWindow(display(), window);
        XSync(display(), False);
    }

    // Changes just the frame; the embedded window gets its size separately, through the plug-in's
    // set_size.
    void resize(int w, int h)
    {
        width = w;
        height = h;
        XResizeWindow(display(), window, (unsigned) w, (unsigned) h);
        XSync(display(), False);
    }

    std::vector<Window> children() const
    {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        std::vector<Window> out;
        if (XQueryTree(display(), window, &root, &parent, &kids, &n) != 0)
        {
            // The array belongs to Xlib, so it is copied and then released with XFree.
            out.assign(kids, kids + n);
            XFree(kids);
        }
        return out;
    }

    // The embedded window's geometry and whether it is mapped.
    struct Child
    {
        bool exists = false, mapped = false;
        int width = 0, height = 0;
    };
    Child child() const
    {
        Child c;
        const auto kids = children();
        if (kids.empty())
            return c;
        XWindowAttributes a {};
        // A window that goes away between the two queries is reported as not existing, the same as
        // no child at all.
        if (XGetWindowAttributes(display(), kids.front(), &a) == 0)
            return c;
        c.exists = true;
        // Also true for a mapped window whose parent is not visible.
        c.mapped = a.map_state != IsUnmapped;
        c.width = a.width;
        c.height = a.height;
        return c;
    }

    // RGB pixels of the window with what is embedded in it.
    std::vector<uint8_t> capture(int& w, int& h) const
    {
        std::vector<uint8_t> rgb;
        // w and h are cut to the frame and passed back, because XGetImage fails for an area that
        // reaches outside the window. Callers must use the changed values from then on, also for a
        // second capture meant for comparison.
        w = std::min(w, width);
        h = std::min(h, height);
        XImage* img = XGetImage(display(), window, 0, 0, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap);
        if (img == nullptr)
            return rgb;
        rgb.resize((size_t) w * (size_t) h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const unsigned long px = XGetPixel(img, x, y);
                uint8_t* o = &rgb[((size_t) y * (size_t) w + (size_t) x) * 3];
                // Takes red, green and blue from bits 16, 8 and 0 up, so it expects a display with
                // 8 bits per channel in that order.
                o[0] = (uint8_t) ((px >> 16) & 0xff);
                o[1] = (uint8_t) ((px >> 8) & 0xff);
                o[2] = (uint8_t) (px & 0xff);
            }
        XDestroyImage(img);
        return rgb;
    }
};

bool writePng(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    // libpng reports errors by jumping back to this point with a non-zero value. The block is then
    // left with ok still false, and the clean-up below runs for success and failure alike.
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0)
    {
        png_init_io(png, f);
        png_set_IHDR(png, info, (png_uint_32) w, (png_uint_32) h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < h; ++y)
            png_write_row(png, &rgb[(size_t) y * (size_t) w * 3]);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return ok;
}

// Pixels that differ by more than a little between two captures.
size_t changedPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    size_t n = 0;
    // Adds up the differences of the three channels: 8 + 8 + 8 = 24 does not count yet, 9 + 8 + 8
    // = 25 does. If the captures differ in size, just the common length is compared, and an empty
    // capture gives 0.
    for (size_t i = 0; i + 2 < std::min(a.size(), b.size()); i += 3)
        if (std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) > 24)
            ++n;
    return n;
}

// ---- One plug-in instance with its window ----------------------------------------------
struct Plugin
{
    // Wraps one instance. It must not outlive its host, because destroying the plug-in may call
    // back into it to take the registrations down. The destructor does not close the window, so
    // tests that opened one call gui->destroy themselves.
    TestHost& host;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_gui* gui = nullptr;
    const clap_plugin_params* params = nullptr;

    explicit Plugin(TestHost& h) : host(h)
    {
        plugin = library().factory->create_plugin(library().factory, &host.host, "com.quillerwick.quorvel");
        if (plugin == nullptr)
            return;
        // Set before init, so pump can already reach the instance if init registers timers or
        // descriptors.
        host.plugin = plugin;
        if (!plugin->init(plugin))
            return;
        gui = static_cast<const clap_plugin_gui*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
        params = static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    }

    ~Plugin()
    {
        if (plugin != nullptr)
            plugin->destroy(plugin);
        host.plugin = nullptr;
    }

    // False when creation or init failed or an extension is missing. Tests assert it first,
    // because the other methods use gui and params unchecked.
    bool ready() const { return gui != nullptr && params != nullptr; }

    clap_id paramId(uint32_t index) const
    {
        clap_param_info info {};
        return params->get_info(plugin, index, &info) ? info.id : CLAP_INVALID_ID;
    }

    // The host's order for an embedded window.
    bool open(const HostWindow& w, double scale = 1.0)
    {
        // The order matters: create, then the scale, so that the window has its final size when it
        // is embedded, then the parent, and show last. The answer to set_scale is not checked.
        if (!gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false) || !gui->create(plugin, CLAP_WINDOW_API_X11, false))
            return false;
        gui->set_scale(plugin, scale);
        clap_window win {};
        win.api = CLAP_WINDOW_API_X11;
        win.x11 = w.window;
        return gui->set_parent(plugin, &win) && gui->show(plugin);
    }

    std::pair<uint32_t, uint32_t> size() const
    {
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(gui->get_size(plugin, &w, &h));
        return { w, h };
    }

    // The host never starts audio processing, so flush is how the editor's changes get out.
    // Calling it also empties what has piled up; tests do so once and ignore the result to begin
    // with a clean slate.
    std::vector<OutEvents::Item> drain()
    {
        OutEvents out;
        params->flush(plugin, nullptr, &out.list);
        return out.items;
    }
};

// Where the window's first knob sits (the host window is at the screen's
// top left, at scale 1).
struct Point
{
    int x, y;
};
constexpr Point firstControl { 428, 655 }; // the Amount knob at the design size

// A user's drag with the first mouse button, through the X server.
void drag(TestHost& host, int x, int y, int dx, int dy)
{
    // The host loop runs after each step, so the plug-in sees separate moves and not one jump. The
    // pointer arrives before the button goes down.
    Display* d = display();
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
    host.pump(60);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
    host.pump(60);
    for (int i = 1; i <= 10; ++i)
    {
        // Multiplying before dividing makes the last step land on the full distance: with dx = 136
        // the steps start at 13 and end at 136.
        XTestFakeMotionEvent(d, -1, x + dx * i / 10, y + dy * i / 10, CurrentTime);
        XFlush(d);
        host.pump(25);
    }
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    host.pump(100);
}

class ClapWindow : public testing::TestWithParam<Offer>
{
protected:
    void SetUp() override
    {
        if (display() == nullptr)
            GTEST_SKIP() << "no display";
    }
};

// The host's whole round, twenty times in one process: create, scale, size,
// embed, show, resize by the host and by the editor's own rule, hide, show
// again and destroy. The loop's registrations come and go with the host's
// offer, always on the host's main thread.
TEST_P(ClapWindow, TwentyRoundsOfCreateShowResizeDestroy)
{
    TestHost host(GetParam());
    // The frame is larger than the sizes the rounds ask for, which start again from the opening
    // size after each destroy.
    HostWindow frame(1600, 1000);
    {
        // The inner block ends the instance before host does, so the tables can be checked for
        // leftovers once it is gone.
        Plugin p(host);
        ASSERT_TRUE(p.ready());
        host.pump(50);
        // The registrations already exist before any window is created, and each table is filled
        // exactly when the host offered that extension.
        EXPECT_EQ(!host.fdTable.empty(), GetParam().fds);
        EXPECT_EQ(!host.timerTable.empty(), GetParam().timers);

        for (int round = 0; round < 20; ++round)
        {
            SCOPED_TRACE(round);
            ASSERT_TRUE(p.open(frame));
            host.pump(80);
            const auto [w, h] = p.size();
            ASSERT_GT(w, 0u);
            ASSERT_GT(h, 0u);
            auto c = frame.child();
            ASSERT_TRUE(c.exists);
            EXPECT_TRUE(c.mapped);
            EXPECT_EQ(c.width, (int) w);
            EXPECT_EQ(c.height, (int) h);

            if (p.gui->can_resize(p.plugin))
            {
                // The host drags its frame larger; the plug-in says which size
                // it takes, and takes it.
                uint32_t aw = w + 100 + (uint32_t) round * 3, ah = h + 60;
                ASSERT_TRUE(p.gui->adjust_size(p.plugin, &aw, &ah));
                ASSERT_TRUE(p.gui->set_size(p.plugin, aw, ah));
                // X refuses a window with a side of 0, so the frame never goes below 200 pixels.
                frame.resize((int) std::max<uint32_t>(aw, 200), (int) std::max<uint32_t>(ah, 200));
                host.pump(60);
                EXPECT_EQ(p.size(), std::make_pair(aw, ah));
                c = frame.child();
                EXPECT_EQ(c.width, (int) aw);
                EXPECT_EQ(c.height, (int) ah);
                // A size once adjusted is its own adjustment.
                uint32_t bw = aw, bh = ah;
                EXPECT_TRUE(p.gui->adjust_size(p.plugin, &bw, &bh));
                EXPECT_EQ(std::make_pair(bw, bh), std::make_pair(aw, ah));
            }

            EXPECT_TRUE(p.gui->hide(p.plugin));
            // Mapping and unmapping happen in the X server on the plug-in's request, so the loop
            // runs a moment before the state is read.
            host.pump(30);
            EXPECT_FALSE(frame.child().mapped);
            EXPECT_TRUE(p.gui->show(p.plugin));
            host.pump(30);
            EXPECT_TRUE(frame.child().mapped);

            p.gui->destroy(p.plugin);
            host.pump(30);
            EXPECT_FALSE(frame.child().exists);
            uint32_t gw = 0, gh = 0;
            // With its window destroyed the plug-in must refuse a size query, even though the
            // instance lives on and opens another window in the next round.
            EXPECT_FALSE(p.gui->get_size(p.plugin, &gw, &gh));
        }
    }
    EXPECT_TRUE(host.fdTable.empty());
    EXPECT_TRUE(host.timerTable.empty());
    EXPECT_FALSE(host.calledOffMainThread);
    if (GetParam().fds)
        EXPECT_GT(host.fdCalls, 0);
    if (GetParam().timers)
        EXPECT_GT(host.timerCalls, 0);
}

// The framework's timers fire inside the host in every arrangement: a value
// the host sets shows in the window only through the editor's timer.
TEST_P(ClapWindow, TimersFireAndAHostValueShows)
{
    TestHost host(GetParam());
    HostWindow frame(1600, 1000);
    Plugin p(host);
    ASSERT_TRUE(p.ready());
    ASSERT_TRUE(p.open(frame));
    // Lets the first paint and any opening changes finish, so that what differs later comes from
    // the new values.
    host.pump(600);
    auto [pw, ph] = p.size();
    // Plain ints, because capture may shrink them in place.
    int w = (int) pw, h = (int) ph;
    const auto before = frame.capture(w, h);

    // Every parameter far from where it was: whichever the window shows moves.
    InEvents in;
    clap_param_info info {};
    for (uint32_t i = 0; p.params->get_info(p.plugin, i, &info); ++i)
    {
        double v = 0;
        p.params->get_value(p.plugin, info.id, &v);
        // Takes the end of the range further from the current value: in 0 to 1, a value of 0.7
        // goes to 0 and 0.2 goes to 1. The middle goes to the minimum, since the comparison is
        // strict.
        in.add(info.id, std::abs(v - info.max_value) > std::abs(v - info.min_value) ? info.max_value : info.min_value);
    }
    OutEvents ignored;
    p.params->flush(p.plugin, &in.list, &ignored.list);
    host.pump(700);
    const auto after = frame.capture(w, h);
    // 200 pixels are a tiny part of the window, but more than a cursor blink or a smoothed edge
    // should alter.
    EXPECT_GT(changedPixels(before, after), 200u);
    p.gui->destroy(p.plugin);
}

// A drag on the window's first control reaches the host as one gesture with
// values inside it; the window's picture is kept in the build tree.
TEST_P(ClapWindow, ADragReachesTheHostAsAGestureWithValues)
{
    TestHost host(GetParam());
    HostWindow frame(1600, 1000);
    Plugin p(host);
    ASSERT_TRUE(p.ready());
    ASSERT_TRUE(p.open(frame));
    // The size a host restores from its session: the design size.
    ASSERT_TRUE(p.gui->set_size(p.plugin, 1360, 765));
    host.pump(600);
    p.drain();
    auto [pw, ph] = p.size();
    ASSERT_EQ(pw, 1360u);
    ASSERT_EQ(ph, 765u);
    int w = (int) pw, h = (int) ph;

    drag(host, firstControl.x, firstControl.y, 80, -80);
    // The release reaches the host once the window's thread has handled it:
    // at once, or after a while on a loaded or instrumented build.
    std::vector<OutEvents::Item> events;
    auto ended = [&] {
        return std::any_of(events.begin(), events.end(),
                           [](const auto& e) { return e.type == CLAP_EVENT_PARAM_GESTURE_END; });
    };
    for (const auto until = Clock::now() + std::chrono::seconds(20); !ended() && Clock::now() < until;)
    {
        host.pump(20);
        const auto more = p.drain();
        events.insert(events.end(), more.begin(), more.end());
    }
    host.pump(100); // and nothing after the end
    const auto rest = p.drain();
    events.insert(events.end(), rest.begin(), rest.end());
    const auto shot = frame.capture(w, h);
    EXPECT_TRUE(writePng(std::string(QUORVEL_SHOT_DIR) + "/clap_window_" + GetParam().name + ".png", shot, w, h));

    int begins = 0, ends = 0, values = 0;
    clap_id target = CLAP_INVALID_ID;
    for (const auto& e : events)
    {
        if (e.type == CLAP_EVENT_PARAM_GESTURE_BEGIN && begins++ == 0)
            target = e.id;
        if (e.type == CLAP_EVENT_PARAM_GESTURE_END && e.id == target)
            ++ends;
        if (e.type == CLAP_EVENT_PARAM_VALUE && e.id == target)
            ++values;
    }
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_GT(values, 0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(events.back().type, CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_GT(host.flushRequests, 0);

    p.gui->destroy(p.plugin);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ClapWindow,
                         testing::Values(Offer { "TimersAndFds", true, true }, Offer { "FdsOnly", false, true },
                                         Offer { "TimersOnly", true, false }, Offer { "Neither", false, false }),
                         [](const testing::TestParamInfo<Offer>& info) { return std::string(info.param.name); });

// A host scale while the window is open: the window asks for its new size.
TEST(ClapWindowSize, AHostScaleAsksForTheNewSize)
{
    if (display() == nullptr)
        GTEST_SKIP() << "no display";
    TestHost host({ "TimersAndFds", true, true });
    HostWindow frame(1600, 1000);
    Plugin p(host);
    ASSERT_TRUE(p.ready());
    ASSERT_TRUE(p.open(frame));
    host.pump(300);
    const auto start = p.size();

    // A host scale doubles the physical size and says so to the host.
    host.resizeRequests.clear();
    EXPECT_TRUE(p.gui->set_scale(p.plugin, 2.0));
    const auto twice = p.size();
    // Two pixels of room, since the doubled size is rounded to whole pixels.
    EXPECT_NEAR(twice.first, start.first * 2.0, 2.0);
    EXPECT_NEAR(twice.second, start.second * 2.0, 2.0);
    ASSERT_FALSE(host.resizeRequests.empty());
    EXPECT_EQ(host.resizeRequests.back(), twice);

    // The scale is the host's own word: it holds even when the host then
    // refuses the size that comes with it.
    host.acceptResize = false;
    EXPECT_TRUE(p.gui->set_scale(p.plugin, 1.0));
    // Going back to scale 1 must give exactly the first size, without rounding errors that build
    // up.
    EXPECT_EQ(p.size(), start);
    EXPECT_FALSE(p.gui->set_scale(p.plugin, 0.0));
    EXPECT_FALSE(p.gui->set_scale(p.plugin, NAN));
    p.gui->destroy(p.plugin);
}

// The window's own rules towards the host: it keeps the design's aspect, and
// its resize corner asks the host, which may refuse.
TEST(ClapWindowSize, TheDesignAspectAndTheCornerAskTheHost)
{
    if (display() == nullptr)
        GTEST_SKIP() << "no display";
    TestHost host({ "TimersAndFds", true, true });
    HostWindow frame(1800, 1100);
    Plugin p(host);
    ASSERT_TRUE(p.ready());
    ASSERT_TRUE(p.open(frame));
    ASSERT_TRUE(p.gui->set_size(p.plugin, 1360, 765));
    host.pump(300);

    clap_gui_resize_hints hints {};
    ASSERT_TRUE(p.gui->get_resize_hints(p.plugin, &hints));
    EXPECT_TRUE(hints.can_resize_horizontally && hints.can_resize_vertically);
    EXPECT_TRUE(hints.preserve_aspect_ratio);
    // Cross-multiplied form of width : height = 16 : 9, which keeps the comparison in whole
    // numbers.
    EXPECT_EQ(hints.aspect_ratio_width * 9, hints.aspect_ratio_height * 16);

    // The dimension that moved more decides the scale.
    uint32_t w = 1700, h = 765;
    ASSERT_TRUE(p.gui->adjust_size(p.plugin, &w, &h));
    // 1700 / 1360 is 1.25 while the height is unchanged, so the width decides: 765 * 1.25 =
    // 956.25, rounded to 956. Below, 1000 / 765 is about 1.307, and 1360 times that rounds to
    // 1778.
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1700u, 956u));
    w = 1360, h = 1000;
    ASSERT_TRUE(p.gui->adjust_size(p.plugin, &w, &h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1778u, 1000u));
    w = 100, h = 100; // below the smallest scale
    ASSERT_TRUE(p.gui->adjust_size(p.plugin, &w, &h));
    // Both sides ask for far less than the smallest scale, which is 0.7 as the result shows: 1360
    // * 0.7 = 952 and 765 * 0.7 = 535.5, rounded to 536.
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(952u, 536u));

    // A refused drag on the corner leaves the window as it was.
    host.acceptResize = false;
    host.resizeRequests.clear();
    // Grabs a point 7 pixels inside the lower right corner of the 1360 by 765 window and pulls it
    // outward by a tenth of the size, which the 1800 by 1100 frame has room for.
    drag(host, 1353, 758, 136, 77);
    EXPECT_FALSE(host.resizeRequests.empty());
    EXPECT_EQ(p.size(), std::make_pair(1360u, 765u));
    EXPECT_EQ(frame.child().width, 1360);

    // An accepted one takes the size it asked for.
    host.acceptResize = true;
    host.resizeRequests.clear();
    drag(host, 1353, 758, 136, 77);
    ASSERT_FALSE(host.resizeRequests.empty());
    const auto asked = host.resizeRequests.back();
    EXPECT_GT(asked.first, 1360u);
    EXPECT_NEAR((double) asked.first / asked.second, 1360.0 / 765.0, 0.01);
    EXPECT_EQ(p.size(), asked);
    EXPECT_EQ(frame.child().width, (int) asked.first);
    EXPECT_EQ(frame.child().height, (int) asked.second);
    p.gui->destroy(p.plugin);
}

// The API the window speaks, and calls out of order.
TEST(ClapWindowSize, OnlyEmbeddedX11AndNothingBeforeCreate)
{
    // Without a display the questions about the API and the refusals before create still run; the
    // part that makes a window comes after the check further down.
    TestHost host({ "Neither", false, false });
    Plugin p(host);
    ASSERT_TRUE(p.ready());
    EXPECT_TRUE(p.gui->is_api_supported(p.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE(p.gui->is_api_supported(p.plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE(p.gui->is_api_supported(p.plugin, "wayland", false));
    EXPECT_FALSE(p.gui->is_api_supported(p.plugin, nullptr, false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(p.gui->get_preferred_api(p.plugin, &api, &floating));
    EXPECT_STREQ(api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE(floating);
    EXPECT_FALSE(p.gui->create(p.plugin, "wayland", false));
    EXPECT_FALSE(p.gui->create(p.plugin, CLAP_WINDOW_API_X11, true));

    uint32_t w = 0, h = 0;
    EXPECT_FALSE(p.gui->get_size(p.plugin, &w, &h));
    EXPECT_FALSE(p.gui->show(p.plugin));
    EXPECT_FALSE(p.gui->set_size(p.plugin, 100, 100));
    p.gui->destroy(p.plugin); // nothing to destroy: no harm

    if (display() == nullptr)
        return;
    ASSERT_TRUE(p.gui->create(p.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE(p.gui->create(p.plugin, CLAP_WINDOW_API_X11, false)); // one at a time
    EXPECT_FALSE(p.gui->show(p.plugin));                              // no parent yet
    clap_window bad {};
    bad.api = "wayland";
    bad.x11 = 1;
    // The id is not 0, so the foreign API name has to be what makes the plug-in refuse.
    EXPECT_FALSE(p.gui->set_parent(p.plugin, &bad));
    EXPECT_FALSE(p.gui->set_parent(p.plugin, nullptr));
    p.gui->destroy(p.plugin);
}

// Two instances of one host process: the first drives the loop, and when it
// goes the second takes the registrations over and its window keeps ticking.
TEST(ClapWindowLoop, TheNextInstanceTakesTheLoopOver)
{
    if (display() == nullptr)
        GTEST_SKIP() << "no display";
    // Two separate hosts, so the tables show which instance holds the registrations. While the
    // first one lives, the second has registered nothing with its own host.
    TestHost hostA({ "TimersAndFds", true, true }), hostB({ "TimersAndFds", true, true });
    HostWindow frame(1600, 1000);
    auto a = std::make_unique<Plugin>(hostA);
    Plugin b(hostB);
    ASSERT_TRUE(a->ready() && b.ready());
    EXPECT_FALSE(hostA.fdTable.empty());
    EXPECT_TRUE(hostB.fdTable.empty());
    // The hand-over happens inside this destroy call: hostB's tables are checked directly
    // afterwards, with no turn of either loop in between.
    a.reset();
    EXPECT_TRUE(hostA.fdTable.empty());
    EXPECT_TRUE(hostA.timerTable.empty());
    EXPECT_FALSE(hostB.fdTable.empty());
    EXPECT_FALSE(hostB.timerTable.empty());

    ASSERT_TRUE(b.open(frame));
    hostB.pump(500);
    auto [pw, ph] = b.size();
    int w = (int) pw, h = (int) ph;
    const auto before = frame.capture(w, h);
    InEvents in;
    clap_param_info info {};
    // Sends every parameter to its maximum. Those already there do not move, but the others are
    // enough to change the picture, and that takes hostB's loop to drive the editor.
    for (uint32_t i = 0; b.params->get_info(b.plugin, i, &info); ++i)
        in.add(info.id, info.max_value);
    OutEvents ignored;
    b.params->flush(b.plugin, &in.list, &ignored.list);
    hostB.pump(700);
    EXPECT_GT(changedPixels(before, frame.capture(w, h)), 200u);
    b.gui->destroy(b.plugin);
}

// The plug-in's standard error for as long as this lives, in a file the
// test reads: with QUORVEL_SKY_LOG set the window writes a line about its
// sky every 30 ticks, with the sky's frame count.
struct CapturedErrors
{
    CapturedErrors()
    {
        std::fflush(stderr);
        char pattern[] = "/tmp/quorvel-clap-stderr-XXXXXX";
        fd = mkstemp(pattern);
        path = pattern;
        saved = dup(2);
        dup2(fd, 2);
    }
    ~CapturedErrors()
    {
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        close(fd);
        std::remove(path.c_str());
    }
    std::vector<int> skyFrames() const
    {
        std::vector<int> frames;
        FILE* f = std::fopen(path.c_str(), "r");
        if (f == nullptr)
            return frames;
        char line[1024];
        int n = 0;
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::sscanf(line, "sky: frames %d,", &n) == 1)
                frames.push_back(n);
        std::fclose(f);
        return frames;
    }
    int fd = -1, saved = -1;
    std::string path;
};

class ClapUnseenHost : public testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        if (display() == nullptr)
            GTEST_SKIP() << "no display";
        setenv("QUORVEL_SKY", "pictures", 1);
        setenv("QUORVEL_SKY_LOG", "1", 1);
    }
    void TearDown() override
    {
        unsetenv("QUORVEL_SKY");
        unsetenv("QUORVEL_SKY_LOG");
    }
};

// The host's window unmapped, or marked hidden as a window manager marks a
// minimised window, without a word to the plug-in: the sky's frames stop
// (its line keeps coming with the same count) and resume once it shows.
TEST_P(ClapUnseenHost, TheSkyStopsWhileNobodySeesTheHostWindow)
{
    const bool unmap = std::strcmp(GetParam(), "Unmapped") == 0;
    CapturedErrors errors;
    TestHost host({ "TimersAndFds", true, true });
    HostWindow frame(1600, 1000);
    Plugin p(host);
    ASSERT_TRUE(p.ready());
    ASSERT_TRUE(p.open(frame));
    auto next = [&] {
        const auto had = errors.skyFrames().size();
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (errors.skyFrames().size() <= had && Clock::now() < until)
            host.pump(50);
        const auto frames = errors.skyFrames();
        return frames.size() > had ? frames.back() : -1;
    };
    next();
    ASSERT_GT(next(), 0);

    Display* d = display();
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False), hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
    if (unmap)
        XUnmapWindow(d, frame.window);
    else
        XChangeProperty(d, frame.window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&hidden), 1);
    XSync(d, False);
    next(); // the window is asked about a few times a second
    const int stopped = next();
    next();
    const int later = next();
    EXPECT_GE(later, 0);
    EXPECT_EQ(later, stopped) << "frames went on while nobody saw the window";

    if (unmap)
        XMapWindow(d, frame.window);
    else
        XDeleteProperty(d, frame.window, state);
    XSync(d, False);
    next();
    EXPECT_GT(next(), later) << "the frames did not resume";
    p.gui->destroy(p.plugin);
}

INSTANTIATE_TEST_SUITE_P(Ways, ClapUnseenHost, testing::Values("Unmapped", "MarkedHidden"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Loads the plug-in as a host does: dlopen, the clap_entry symbol, entry init, then the factory.
// An ASSERT that fails here keeps the tests from running, so none of them meets a null factory.
class Environment : public testing::Environment
{
public:
    void SetUp() override
    {
        auto& lib = library();
        // RTLD_NOW resolves all symbols at once, so a missing one shows up here and not in the
        // middle of a test. RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded
        // later.
        lib.handle = dlopen(QUORVEL_CLAP_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib.handle, nullptr) << dlerror();
        lib.entry = static_cast<const clap_plugin_entry*>(dlsym(lib.handle, "clap_entry"));
        ASSERT_NE(lib.entry, nullptr);
        ASSERT_TRUE(lib.entry->init(QUORVEL_CLAP_BINARY));
        lib.factory = static_cast<const clap_plugin_factory*>(lib.entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE(lib.factory, nullptr);
    }

    void TearDown() override
    {
        auto& lib = library();
        if (lib.entry != nullptr)
            lib.entry->deinit();
        if (lib.handle != nullptr)
            EXPECT_EQ(dlclose(lib.handle), 0);
        lib = {};
    }
};
} // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/quorvel-clap-gui-XXXXXX";
    // mkdtemp fills in the name inside pattern and returns a pointer to it, so pattern must last
    // as long as home is used.
    const char* home = mkdtemp(pattern);
    if (home == nullptr)
        return 2;
    // Set before the plug-in is loaded, which happens inside RUN_ALL_TESTS, so that its settings
    // and other files go to the temporary folder and not to the user's own.
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    setenv("MARLOBENDIX_GL_DIR", (std::string(home) + "/gl").c_str(), 1);

    if (std::getenv("DISPLAY") != nullptr)
        display() = XOpenDisplay(nullptr);
    if (display() != nullptr)
    {
        // A bare X server without a window manager lacks atoms the framework
        // only looks up when it makes a window; this connection makes them and
        // keeps them alive.
        for (const char* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN", "_XEMBED", "_XEMBED_INFO" })
            XInternAtom(display(), atom, False);
        XSync(display(), False);
    }

    testing::InitGoogleTest(&argc, argv);
    // GoogleTest takes ownership of the object and deletes it.
    testing::AddGlobalTestEnvironment(new Environment);
    // The result is kept, so the connection can be closed and the folder removed before it is
    // returned.
    const int result = RUN_ALL_TESTS();
    if (display() != nullptr)
        XCloseDisplay(display());
    // FTW_DEPTH visits a folder's contents before the folder itself, which remove needs because it
    // deletes only empty directories. FTW_PHYS does not follow symbolic links, so nothing outside
    // the temporary folder is deleted.
    nftw(
        home, [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
    return result;
}

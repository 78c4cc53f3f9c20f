// The CLAP layer in this process over the real processor, driven by a small
// host: the framework's timers run under every arrangement of the host's loop
// extensions, and an edit settles into one undo step of the workspace, as it
// does in the VST3 plug-in, where the framework's own thread runs the timers.

#include "plugin/QuorvelProcessor.h"
#include "wrappers/clap/ClapInstance.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// One arrangement of the loop extensions a host may offer. get_extension answers for an extension
// only when its flag is set, and the name becomes the suffix of the generated test, so it must be
// unique and made of letters, digits or underscores.
struct Offer
{
    const char* name;
    bool timers;
    bool fds;
};

struct Host
{
    clap_host host {};
    clap_host_timer_support timers {};
    clap_host_posix_fd_support fds {};
    Offer offer;
    // Timer id to its period in milliseconds and the moment it last fired, or was registered if it
    // has not fired yet.
    std::map<clap_id, std::pair<uint32_t, Clock::time_point>> timerTable;
    std::map<int, clap_posix_fd_flags> fdTable;
    bool callbackWanted = false;
    // Set after construction, because the instance needs the host first; it must be set before
    // pump runs.
    const clap_plugin* plugin = nullptr;

    explicit Host(Offer o) : offer(o)
    {
        host.clap_version = { 1, 2, 0 };
        host.host_data = this;
        host.name = host.vendor = host.url = host.version = "";
        // A null answer tells the plug-in that the host lacks the extension, so these two flags
        // alone decide which way the loop is driven.
        host.get_extension = [](const clap_host* h, const char* id) -> const void* {
            auto& s = self(h);
            if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0 && s.offer.timers)
                return &s.timers;
            if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0 && s.offer.fds)
                return &s.fds;
            return nullptr;
        };
        host.request_restart = host.request_process = [](const clap_host*) {};
        host.request_callback = [](const clap_host* h) { self(h).callbackWanted = true; };
        timers.register_timer = [](const clap_host* h, uint32_t ms, clap_id* id) {
            // Shared by the hosts of all test cases in the process, so an id from one host never
            // matches a timer of another.
            static clap_id next = 1;
            *id = next++;
            // Counting from now makes the first tick due one full period after registration.
            self(h).timerTable[*id] = { ms, Clock::now() };
            return true;
        };
        timers.unregister_timer = [](const clap_host* h, clap_id id) { return self(h).timerTable.erase(id) == 1; };
        fds.register_fd = [](const clap_host* h, int fd, clap_posix_fd_flags f) {
            // emplace refuses a descriptor that is already in the table, so a second registration
            // reports failure and keeps the first flags.
            return self(h).fdTable.emplace(fd, f).second;
        };
        fds.modify_fd = [](const clap_host*, int, clap_posix_fd_flags) { return false; };
        fds.unregister_fd = [](const clap_host* h, int fd) { return self(h).fdTable.erase(fd) == 1; };
    }

    static Host& self(const clap_host* h) { return *static_cast<Host*>(h->host_data); }

    // The host's main loop for a while.
    void pump(int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end)
        {
            // A fresh copy for each pass: on_fd may register or drop descriptors while the copy is
            // walked, so each one is looked up in the table again before it is served.
            std::vector<pollfd> p;
            for (const auto& [fd, f] : fdTable)
                p.push_back({ fd, POLLIN, 0 });
            if (p.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            else if (poll(p.data(), (nfds_t) p.size(), 2) > 0)
                for (const auto& e : p)
                    if (e.revents != 0 && fdTable.count(e.fd) != 0)
                        LoopExt::fd(plugin)->on_fd(plugin, e.fd, CLAP_POSIX_FD_READ);
            // At most one timer fires per pass, since on_timer may add or erase entries and leave
            // the loop's iterator invalid.
            for (auto& [id, t] : timerTable)
                if (Clock::now() >= t.second + std::chrono::milliseconds(t.first))
                {
                    // Stamped before the call, because the entry may be gone afterwards. Missed
                    // periods are not made up: a 20 ms timer served 5 ms late is next due 20 ms
                    // after that.
                    t.second = Clock::now();
                    LoopExt::timer(plugin)->on_timer(plugin, id);
                    break; // the table may have changed
                }
            // The flag is cleared before the call, so a request made inside on_main_thread is kept
            // for the next pass.
            if (std::exchange(callbackWanted, false))
                plugin->on_main_thread(plugin);
        }
    }

    // The host's main loop until something has happened, within a deadline a
    // loaded or instrumented machine can meet.
    bool pumpUntil(const std::function<bool()>& done, int ms = 20000)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!done() && Clock::now() < end)
            pump(10);
        return done();
    }

    struct LoopExt
    {
        static const clap_plugin_posix_fd_support* fd(const clap_plugin* p)
        {
            return static_cast<const clap_plugin_posix_fd_support*>(p->get_extension(p, CLAP_EXT_POSIX_FD_SUPPORT));
        }
        static const clap_plugin_timer_support* timer(const clap_plugin* p)
        {
            return static_cast<const clap_plugin_timer_support*>(p->get_extension(p, CLAP_EXT_TIMER_SUPPORT));
        }
    };
};

class Counter : public juce::Timer
{
public:
    // Atomic because without host extensions the callback runs on another thread than the one that
    // reads the count.
    std::atomic<int> ticks { 0 };
    void timerCallback() override { ++ticks; }
};

class ClapLoop : public testing::TestWithParam<Offer>
{
};

TEST_P(ClapLoop, TimersRunAndAHostEditSettlesIntoOneUndoStep)
{
    Host host(GetParam());
    auto* instance = new quorvel::clap::Instance(&host.host);
    const clap_plugin* plugin = instance->plugin();
    host.plugin = plugin;
    ASSERT_TRUE(plugin->init(plugin));
    auto* processor = dynamic_cast<quorvel::QuorvelProcessor*>(instance->audioProcessor());
    ASSERT_NE(processor, nullptr);
    const bool hostDriven = GetParam().timers || GetParam().fds;
    EXPECT_EQ(!host.fdTable.empty(), GetParam().fds);

    // A timer of the framework fires, on the host's main thread when the host
    // drives the loop and on the plug-in's own thread otherwise.
    Counter counter;
    std::atomic<bool> ranHere { false };
    const auto mainThread = std::this_thread::get_id();
    counter.startTimer(20);
    std::atomic<bool> ran { false };
    juce::MessageManager::callAsync([&] {
        ranHere = std::this_thread::get_id() == mainThread;
        ran = true;
    });
    EXPECT_TRUE(host.pumpUntil([&] { return ran.load() && counter.ticks.load() >= 5; }));
    EXPECT_EQ(ranHere.load(), hostDriven);

    auto undoSteps = [&] {
        const juce::MessageManagerLock lock;
        return processor->workspace.history.undoCount();
    };
    host.pump(500); // the workspace's first ticks take the start as their baseline
    {
        // However few of them a slow loop ran, one by hand makes sure the
        // baseline is there before the edit.
        const juce::MessageManagerLock lock;
        processor->workspace.timerCallback();
    }
    const int before = undoSteps();

    // A host edit: the value lands at once; after it has stood for the
    // workspace's settling time it is one undo step.
    const auto* params = static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    clap_event_param_value ev {};
    ev.header = { sizeof(ev), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    ev.param_id = quorvel::clap::parameterClapId("decay");
    ev.note_id = -1;
    ev.port_index = ev.channel = ev.key = -1;
    ev.value = 7.5;
    clap_input_events in {};
    in.ctx = &ev;
    in.size = [](const clap_input_events*) { return 1u; };
    in.get = [](const clap_input_events* l, uint32_t) { return &static_cast<const clap_event_param_value*>(l->ctx)->header; };
    params->flush(plugin, &in, nullptr);
    EXPECT_TRUE(host.pumpUntil([&] { return undoSteps() > before; }));
    host.pump(600); // and a while longer: one edit stays one step
    EXPECT_EQ(undoSteps(), before + 1);

    {
        const juce::MessageManagerLock lock;
        counter.stopTimer();
    }
    plugin->destroy(plugin);
    EXPECT_TRUE(host.fdTable.empty());
    EXPECT_TRUE(host.timerTable.empty());
}

INSTANTIATE_TEST_SUITE_P(Hosts, ClapLoop,
                         testing::Values(Offer { "TimersAndFds", true, true }, Offer { "FdsOnly", false, true },
                                         Offer { "TimersOnly", true, false }, Offer { "Neither", false, false }),
                         [](const testing::TestParamInfo<Offer>& info) { return std::string(info.param.name); });
} // namespace

int main(int argc, char** argv)
{
    // A writable array, since mkdtemp replaces the X characters in place and returns a pointer to
    // this same buffer.
    char pattern[] = "/tmp/quorvel-clap-loop-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (home == nullptr)
        return 2;
    // Set before the first instance exists, so that paths taken from these variables lie in the
    // temporary directory; the final 1 overwrites values already present.
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    setenv("MARLOBENDIX_GL_DIR", (std::string(home) + "/gl").c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    // No framework here: each instance starts it, as in a host.
    const int result = RUN_ALL_TESTS();
    juce::File(home).deleteRecursively();
    return result;
}

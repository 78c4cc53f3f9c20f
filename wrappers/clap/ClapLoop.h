#pragma once

#include "wrappers/clap/ClapAbi.h"

namespace quorvel::clap
{
// Runs the framework's message loop (its timers, async calls and window
// events) inside a CLAP host. The framework's loop is a set of file
// descriptors; a host that offers posix-fd-support watches them on its main
// thread, a host that offers timer-support has its timer sweep them, and
// without either a thread of the plug-in's own watches them and is the
// framework's message thread.
//
// There is one loop per process, shared by every instance: the first instance
// whose host can drive it does, and when that instance goes the next one takes
// over (or the plug-in's own thread, when none is left that can).
class LoopClient
{
public:
    // Main thread, after the framework is initialised; before the processor
    // exists, so that it is built with the loop already running.
    explicit LoopClient(const clap_host* host);
    // Main thread; before the framework goes.
    ~LoopClient();

    // The host's callbacks for this instance.
    void onFd(int fd, clap_posix_fd_flags flags);
    void onTimer(clap_id timerId);
    // From the instance's on_main_thread: registrations the framework changed
    // off the main thread are told to the host here.
    void onMainThread();

    bool offersDrive() const noexcept { return fds != nullptr || timers != nullptr; }

    static const clap_plugin_timer_support timerExtension;
    static const clap_plugin_posix_fd_support fdExtension;

private:
    friend class MessageLoop;
    const clap_host* host;
    const clap_host_posix_fd_support* fds = nullptr;
    const clap_host_timer_support* timers = nullptr;
    bool refused = false; // the host would not watch every descriptor
};
} // namespace quorvel::clap

#include "wrappers/clap/ClapLoop.h"

#include "wrappers/clap/ClapInstance.h"

#include <juce_events/juce_events.h>

// The framework's own hooks into its Linux run loop (the set of descriptors
// and a listener for changes to it), which its VST3 wrapper uses the same way.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace quorvel::clap
{
namespace
{
// The host's timer sweeps the descriptors this often; with posix-fd-support
// as well it only catches what the host's reactor has not yet delivered.
constexpr uint32_t sweepPeriodMs = 10;

void becomeMessageThread()
{
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && !mm->isThisTheMessageThread())
        mm->setCurrentThreadAsMessageThread();
}

// Runs the callbacks of every descriptor that is ready now, without waiting.
void sweepReadyDescriptors()
{
    const auto fds = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::vector<pollfd> p;
    p.reserve(fds.size());
    for (int fd : fds)
        p.push_back({ fd, POLLIN, 0 });
    if (p.empty() || ::poll(p.data(), (nfds_t) p.size(), 0) <= 0)
        return;
    for (const auto& e : p)
        if ((e.revents & (POLLIN | POLLERR | POLLHUP)) != 0)
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(e.fd);
}

// The plug-in's own message thread, for hosts that cannot drive the loop: it
// sleeps in poll on the framework's descriptors and a wake-up pipe of its own.
class OwnThread final : public juce::Thread
{
public:
    explicit OwnThread(int wakeFd) : juce::Thread("Quorvel CLAP message thread"), wake(wakeFd) {}

    ~OwnThread() override { stop(); }

    void begin()
    {
        started.reset();
        startThread(Priority::high);
        // The caller may use the framework as soon as this returns.
        started.wait(10000);
    }

    void stop(int pokeFd = -1)
    {
        if (!isThreadRunning())
            return;
        signalThreadShouldExit();
        if (pokeFd >= 0)
        {
            const char b = 1;
            [[maybe_unused]] const auto n = ::write(pokeFd, &b, 1);
        }
        stopThread(-1);
    }

private:
    void run() override
    {
        becomeMessageThread();
        started.signal();

        std::vector<pollfd> p;
        while (!threadShouldExit())
        {
            const auto fds = juce::LinuxEventLoopInternal::getRegisteredFds();
            p.clear();
            p.push_back({ wake, POLLIN, 0 });
            for (int fd : fds)
                p.push_back({ fd, POLLIN, 0 });
            // The time-out is only a safety net: the framework's timers post
            // messages, which make its queue's descriptor ready.
            if (::poll(p.data(), (nfds_t) p.size(), 100) <= 0)
                continue;
            if ((p[0].revents & POLLIN) != 0)
            {
                char buf[64];
                while (::read(wake, buf, sizeof(buf)) > 0)
                {
                }
            }
            bool ran = false;
            for (size_t i = 1; i < p.size() && !threadShouldExit(); ++i)
                if ((p[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0)
                {
                    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(p[i].fd);
                    ran = true;
                }
            // A descriptor closed behind the framework's back keeps poll
            // answering at once; do not spin on it.
            if (!ran && (p[0].revents & POLLIN) == 0)
                juce::Thread::sleep(10);
        }
    }

    const int wake;
    juce::WaitableEvent started;
};
} // namespace

// The one loop of the process. Every member is touched on the host's main
// thread, apart from the listener call, which the framework makes on whatever
// thread changes its descriptors.
class MessageLoop final : private juce::LinuxEventLoopInternal::Listener
{
public:
    static MessageLoop* instance;
    static std::recursive_mutex mutex;

    MessageLoop()
    {
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
            wake[0] = wake[1] = -1;
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener(*this);
    }

    ~MessageLoop() override
    {
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener(*this);
        stopOwnThread();
        for (int fd : wake)
            if (fd >= 0)
                ::close(fd);
        // The framework is shut down on the main thread, as it was started.
        becomeMessageThread();
    }

    void add(LoopClient& c)
    {
        clients.push_back(&c);
        if (driver == nullptr)
            choose();
    }

    void remove(LoopClient& c)
    {
        clients.erase(std::remove(clients.begin(), clients.end(), &c), clients.end());
        if (driver == &c)
        {
            release();
            choose();
        }
    }

    bool empty() const noexcept { return clients.empty(); }

    bool isDriver(const LoopClient& c) const noexcept { return driver == &c; }
    bool isSweepTimer(const LoopClient& c, clap_id id) const noexcept
    {
        return driver == &c && timerOn && id == timerId;
    }

    // The framework added or removed a descriptor.
    void fdCallbacksChanged() override
    {
        if (ownThreadRunning.load())
        {
            // The own thread polls the new set once woken.
            const char b = 1;
            [[maybe_unused]] const auto n = ::write(wake[1], &b, 1);
            return;
        }
        if (driver == nullptr || driver->fds == nullptr)
            return;
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm != nullptr && mm->isThisTheMessageThread())
        {
            syncDescriptors();
        }
        else if (!resyncWanted.exchange(true) && driver->host->request_callback != nullptr)
        {
            // register_fd is for the main thread only; ask to be called there.
            driver->host->request_callback(driver->host);
        }
    }

    void resyncIfWanted()
    {
        if (resyncWanted.exchange(false) && driver != nullptr && driver->fds != nullptr)
            syncDescriptors();
    }

private:
    // Hands the loop to the first client whose host can drive it, else to the
    // plug-in's own thread (while any client is left).
    void choose()
    {
        for (auto* c : clients)
        {
            if (!c->offersDrive() || c->refused)
                continue;
            stopOwnThread();
            becomeMessageThread();
            driver = c;
            if (attach())
                return;
            release();
            c->refused = true;
        }
        if (!clients.empty() && ownThread == nullptr && wake[0] >= 0)
        {
            ownThread = std::make_unique<OwnThread>(wake[0]);
            ownThreadRunning = true;
            ownThread->begin();
        }
    }

    void stopOwnThread()
    {
        if (ownThread == nullptr)
            return;
        ownThreadRunning = false;
        ownThread->stop(wake[1]);
        ownThread.reset();
    }

    // False when the host cannot drive the loop after all.
    bool attach()
    {
        if (driver->timers != nullptr && driver->timers->register_timer != nullptr)
            timerOn = driver->timers->register_timer(driver->host, sweepPeriodMs, &timerId);
        if (driver->fds != nullptr && !syncDescriptors() && !timerOn)
            return false;
        return timerOn || driver->fds != nullptr;
    }

    // Brings the host's watched set in line with the framework's; false when
    // the host refused one.
    bool syncDescriptors()
    {
        const auto now = juce::LinuxEventLoopInternal::getRegisteredFds();
        const std::set<int> wanted(now.begin(), now.end());
        for (auto it = watched.begin(); it != watched.end();)
        {
            if (wanted.count(*it) == 0)
            {
                if (driver->fds->unregister_fd != nullptr)
                    driver->fds->unregister_fd(driver->host, *it);
                it = watched.erase(it);
            }
            else
            {
                ++it;
            }
        }
        bool all = true;
        for (int fd : wanted)
        {
            if (watched.count(fd) != 0)
                continue;
            if (driver->fds->register_fd != nullptr
                && driver->fds->register_fd(driver->host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR))
                watched.insert(fd);
            else
                all = false;
        }
        return all;
    }

    void release()
    {
        if (driver == nullptr)
            return;
        if (driver->fds != nullptr && driver->fds->unregister_fd != nullptr)
            for (int fd : watched)
                driver->fds->unregister_fd(driver->host, fd);
        watched.clear();
        if (timerOn && driver->timers->unregister_timer != nullptr)
            driver->timers->unregister_timer(driver->host, timerId);
        timerOn = false;
        driver = nullptr;
    }

    std::vector<LoopClient*> clients;
    LoopClient* driver = nullptr;
    std::set<int> watched;
    bool timerOn = false;
    clap_id timerId = CLAP_INVALID_ID;
    std::atomic<bool> resyncWanted { false };
    std::unique_ptr<OwnThread> ownThread;
    std::atomic<bool> ownThreadRunning { false };
    int wake[2] { -1, -1 };
};

MessageLoop* MessageLoop::instance = nullptr;
std::recursive_mutex MessageLoop::mutex;

LoopClient::LoopClient(const clap_host* h) : host(h)
{
    if (host->get_extension != nullptr)
    {
        fds = static_cast<const clap_host_posix_fd_support*>(host->get_extension(host, CLAP_EXT_POSIX_FD_SUPPORT));
        timers = static_cast<const clap_host_timer_support*>(host->get_extension(host, CLAP_EXT_TIMER_SUPPORT));
    }
    if (fds != nullptr && fds->register_fd == nullptr)
        fds = nullptr;
    if (timers != nullptr && timers->register_timer == nullptr)
        timers = nullptr;

    const std::lock_guard<std::recursive_mutex> l(MessageLoop::mutex);
    if (MessageLoop::instance == nullptr)
        MessageLoop::instance = new MessageLoop();
    MessageLoop::instance->add(*this);
}

LoopClient::~LoopClient()
{
    const std::lock_guard<std::recursive_mutex> l(MessageLoop::mutex);
    if (MessageLoop::instance == nullptr)
        return;
    MessageLoop::instance->remove(*this);
    if (MessageLoop::instance->empty())
    {
        delete MessageLoop::instance;
        MessageLoop::instance = nullptr;
    }
}

void LoopClient::onFd(int fd, clap_posix_fd_flags)
{
    // Descriptors are the framework's own; one that it no longer has is
    // simply not found there.
    if (MessageLoop::instance == nullptr || !MessageLoop::instance->isDriver(*this))
        return;
    becomeMessageThread();
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(fd);
}

void LoopClient::onTimer(clap_id timerId)
{
    if (MessageLoop::instance == nullptr || !MessageLoop::instance->isSweepTimer(*this, timerId))
        return;
    becomeMessageThread();
    MessageLoop::instance->resyncIfWanted();
    sweepReadyDescriptors();
}

void LoopClient::onMainThread()
{
    const std::lock_guard<std::recursive_mutex> l(MessageLoop::mutex);
    if (MessageLoop::instance != nullptr && MessageLoop::instance->isDriver(*this))
        MessageLoop::instance->resyncIfWanted();
}

namespace
{
void cOnTimer(const clap_plugin* p, clap_id id)
{
    if (auto* self = Instance::from(p); self != nullptr && self->loop() != nullptr)
        self->loop()->onTimer(id);
}

void cOnFd(const clap_plugin* p, int fd, clap_posix_fd_flags flags)
{
    if (auto* self = Instance::from(p); self != nullptr && self->loop() != nullptr)
        self->loop()->onFd(fd, flags);
}
} // namespace

const clap_plugin_timer_support LoopClient::timerExtension { cOnTimer };
const clap_plugin_posix_fd_support LoopClient::fdExtension { cOnFd };
} // namespace quorvel::clap

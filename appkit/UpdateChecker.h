#pragma once

// Asks, when told to, whether a newer release of the product is out: one GET
// from a worker thread of its own, the reply judged strictly, the outcome
// handed to the message thread, remembered in the settings file and passed to
// every caller that asked meanwhile.
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "appkit/ProductInfo.h"
#include "appkit/ReleaseReading.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace marlobendix::appkit
{
class UpdateChecker : private juce::Thread, private juce::AsyncUpdater
{
public:
    // One request as the worker reads it.
    class Request
    {
    public:
        virtual ~Request() = default;
        virtual bool open() = 0;                          // connect and send; false on failure or after cancel
        virtual int statusCode() = 0;
        virtual int read(void* buffer, int maxBytes) = 0; // 0 or less: end, error or cancelled
        virtual bool finished() = 0;                      // the body was read to its end
        virtual void cancel() = 0;                        // any thread; later calls fail fast
        // The reply's Location header, for a redirect the checker may follow
        // itself; a request that gives none ends the check at a redirect.
        virtual juce::String redirectLocation() { return {}; }
    };

    // The built-in request over the framework's web stream.
    class WebRequest final : public Request
    {
    public:
        WebRequest(const juce::URL& url, const juce::String& headers, int timeoutMs);

        bool open() override;
        int statusCode() override;
        int read(void* buffer, int maxBytes) override;
        bool finished() override;
        void cancel() override;
        juce::String redirectLocation() override;

    private:
        juce::WebInputStream stream;
        std::atomic<bool> cancelled { false };
        int64_t bytesRead = 0;
    };

    using Transport = std::function<std::unique_ptr<Request>(const juce::URL&, const juce::String& headers, int timeoutMs)>;

    struct Config
    {
        juce::String repository;   // owner/name; used only without a product id
        juce::String tagPrefix;    // non-empty: list the releases, keep tags that begin with it
        juce::String displayName;
        juce::String version;      // the running version
        std::function<juce::PropertiesFile*()> settings; // may return null
        juce::String keyLastSeenLatest { "updateLastSeenLatest" };
        juce::String keyLastCheckEpoch { "updateLastCheckEpoch" };
        juce::String keyAutoCheck { "updateAutoCheck" };
        int64_t checkIntervalMs = 86400000;
        int timeoutMs = 5000;
        juce::String productId;    // non-empty: ask the maker's release endpoint
        juce::String site { makerSite };
        juce::String productPage;
        Transport transport;       // set: makes the request in place of WebRequest
    };

    struct Result
    {
        bool ok = false;      // a valid release was read
        bool newer = false;   // and it is newer than the running version
        juce::String version; // N.N.N
        juce::String url;     // where to get it
        juce::String name;    // the release's name, or its cleaned notes
        bool reached = false; // the source answered
    };

    using Callback = std::function<void(const Result&)>;

    explicit UpdateChecker(Config config);
    ~UpdateChecker() override;

    // Message thread. Starts a check unless one is under way or its result is
    // still on its way; either way the callback gets the result of the check
    // that is running or about to run, once.
    void check(Callback callback);

    const Config& config() const noexcept { return cfg; }

    // Message thread. Reads only the settings file.
    bool hasNewerRelease() const;

    juce::String sourceHost() const;
    juce::String releasesPageUrl() const;

    // The two reply readers, pure apart from reading the configuration.
    Result parseRelease(const juce::String& text, bool listMode) const;
    Result parseLatestReply(const juce::MemoryBlock& bytes) const;

    static constexpr int minTimeoutMs = 1000;
    static constexpr int maxTimeoutMs = 30000;
    static constexpr size_t maxBodyBytes = 1 << 20;
    static constexpr int maxRedirects = 3; // followed by the checker, each one checked

    // The code-hosting service's origins.
    static constexpr const char* serviceApiOrigin = "https://api.github.com";
    static constexpr const char* serviceWebHost = "github.com";

private:
    void run() override;
    void handleAsyncUpdate() override;

    Result fetch();
    bool makerMode() const noexcept { return cfg.productId.isNotEmpty(); }
    juce::String userAgent() const;

    Config cfg;
    std::vector<Callback> pending; // every caller since the check started
    Result last;
    juce::CriticalSection requestLock; // guards only `inFlight`
    Request* inFlight = nullptr;
    bool busy = false; // message thread: a check started and its result not yet delivered

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UpdateChecker)
};
} // namespace marlobendix::appkit

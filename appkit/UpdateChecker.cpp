#include "appkit/UpdateChecker.h"

#include "appkit/SettingsFile.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace marlobendix::appkit
{
namespace
{
double nowMs() noexcept { return juce::Time::getMillisecondCounterHiRes(); }

bool isRedirectStatus(int status) noexcept
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

UpdateChecker::Result unanswered(bool reached)
{
    UpdateChecker::Result r;
    r.reached = reached;
    return r;
}

// Calls its action once when the time is up, unless it is let go first. The
// framework's web stream on Linux blocks in a read until the whole chunk
// asked for has come, so a reply that trickles in could hold the worker well
// past its deadline; cancelling the request at the deadline ends the read.
class Deadline
{
public:
    Deadline(int ms, std::function<void()> onExpiry)
    {
        try
        {
            watcher = std::thread([this, ms, action = std::move(onExpiry)] {
                std::unique_lock<std::mutex> hold(lock);
                if (!wake.wait_for(hold, std::chrono::milliseconds(ms), [this] { return released; }))
                    action();
            });
        }
        catch (const std::system_error&)
        {
            // No thread to spare: the read loop's own check of the time still ends it, only later.
        }
    }

    ~Deadline()
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            released = true;
        }
        wake.notify_all();
        if (watcher.joinable())
            watcher.join();
    }

private:
    std::mutex lock;
    std::condition_variable wake;
    bool released = false;
    std::thread watcher;
};
} // namespace

//==============================================================================
UpdateChecker::WebRequest::WebRequest(const juce::URL& url, const juce::String& headers, int timeoutMs)
    : stream(url, false)
{
    // The network library would follow a redirect anywhere, to plain http
    // or another host included: the checker follows them itself, each one
    // checked first.
    stream.withConnectionTimeout(timeoutMs).withNumRedirectsToFollow(0).withExtraHeaders(headers);
}

bool UpdateChecker::WebRequest::open()
{
    if (cancelled.load())
        return false;
    if (!stream.connect(nullptr) || cancelled.load())
        return false;
    // Over libcurl a refused connection or a failed TLS handshake still
    // "connects", only with no status: nobody answered.
    return stream.getStatusCode() > 0;
}

int UpdateChecker::WebRequest::statusCode()
{
    return stream.getStatusCode();
}

int UpdateChecker::WebRequest::read(void* buffer, int maxBytes)
{
    if (cancelled.load())
        return 0;
    const int n = stream.read(buffer, maxBytes);
    if (n > 0)
        bytesRead += n;
    return n;
}

bool UpdateChecker::WebRequest::finished()
{
    if (cancelled.load() || stream.isError() || !stream.isExhausted())
        return false;
    const auto total = stream.getTotalLength();
    if (total < 0)
        return true;
    // A coded body's length on the wire is not the length that was read.
    const auto headers = stream.getResponseHeaders();
    if (headers.containsKey("Content-Encoding")
        && !headers["Content-Encoding"].trim().equalsIgnoreCase("identity"))
        return true;
    return bytesRead >= total;
}

void UpdateChecker::WebRequest::cancel()
{
    cancelled.store(true);
    stream.cancel();
}

juce::String UpdateChecker::WebRequest::redirectLocation()
{
    return cancelled.load() ? juce::String() : stream.getResponseHeaders()["Location"];
}

//==============================================================================
UpdateChecker::UpdateChecker(Config config)
    : juce::Thread(config.displayName + " UpdateChecker"),
      cfg(std::move(config))
{
    cfg.timeoutMs = juce::jlimit(minTimeoutMs, maxTimeoutMs, cfg.timeoutMs);

    // A release that is installed by now is no longer news.
    if (auto* file = cfg.settings ? cfg.settings() : nullptr)
    {
        rereadSettingsFile(*file);
        const auto seen = file->getValue(cfg.keyLastSeenLatest);
        if (seen.isNotEmpty() && !isNewerVersion(cfg.version, seen))
        {
            file->removeValue(cfg.keyLastSeenLatest);
            file->saveIfNeeded();
        }
    }
}

UpdateChecker::~UpdateChecker()
{
    signalThreadShouldExit();
    {
        const juce::ScopedLock hold(requestLock);
        if (inFlight != nullptr)
            inFlight->cancel();
    }
    // A cancelled request gives up within about a second. Should it take
    // longer, the worker is still waited for, not killed: a thread killed
    // inside the network library leaves its locks held, and this object's
    // memory would go while the thread still uses it.
    if (!waitForThreadToExit(cfg.timeoutMs + 3000))
        waitForThreadToExit(-1);
    cancelPendingUpdate();
}

void UpdateChecker::check(Callback callback)
{
    if (callback)
        pending.push_back(std::move(callback));
    if (busy)
        return;

    busy = true;
    if (!startThread())
    {
        busy = false;
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& cb : waiting)
            cb(Result {});
    }
}

bool UpdateChecker::hasNewerRelease() const
{
    auto* file = cfg.settings ? cfg.settings() : nullptr;
    return file != nullptr && isNewerVersion(cfg.version, file->getValue(cfg.keyLastSeenLatest));
}

juce::String UpdateChecker::sourceHost() const
{
    return makerMode() ? siteHost(cfg.site) : juce::String(serviceWebHost);
}

juce::String UpdateChecker::releasesPageUrl() const
{
    if (makerMode())
        return cfg.productPage.isNotEmpty() ? cfg.productPage : cfg.site;
    const juce::String origin = juce::String("https://") + serviceWebHost;
    if (!isValidRepository(cfg.repository))
        return origin;
    return origin + "/" + cfg.repository + (cfg.tagPrefix.isNotEmpty() ? "/releases" : "/releases/latest");
}

juce::String UpdateChecker::userAgent() const
{
    return "User-Agent: " + cfg.displayName.removeCharacters(" ") + "-UpdateChecker";
}

//==============================================================================
void UpdateChecker::run()
{
    auto result = fetch();
    if (threadShouldExit())
        return;
    last = std::move(result);
    triggerAsyncUpdate();
}

UpdateChecker::Result UpdateChecker::fetch()
{
    juce::String url, headers;
    if (makerMode())
    {
        if (!isValidProductId(cfg.productId) || sourceHost().isEmpty())
            return {};
        url = cfg.site + "/api/latest?product=" + cfg.productId + "&v=" + canonicalVersion(cfg.version);
        headers = userAgent() + "\r\nAccept: application/json";
    }
    else
    {
        // The repository goes into the request's path and into the link the
        // user is offered: only a plain owner/name may.
        if (!isValidRepository(cfg.repository))
            return {};
        url = juce::String(serviceApiOrigin) + "/repos/" + cfg.repository
              + (cfg.tagPrefix.isNotEmpty() ? "/releases?per_page=20" : "/releases/latest");
        headers = userAgent() + "\r\nAccept: application/vnd.github+json\r\nX-GitHub-Api-Version: 2022-11-28";
    }

    // A redirect is followed only over https, and from the maker's endpoint
    // only to the maker's own host; any other ends the check like a status
    // other than 200. Each hop is a request of its own.
    const auto allowedHost = makerMode() ? sourceHost() : juce::String();
    std::unique_ptr<Request> request;
    bool opened = false;
    int status = 0;
    for (int hop = 0;; ++hop)
    {
        const auto target = juce::URL::createWithoutParsing(url);
        request = cfg.transport ? cfg.transport(target, headers, cfg.timeoutMs)
                                : std::make_unique<WebRequest>(target, headers, cfg.timeoutMs);
        if (request == nullptr)
            return {};

        {
            const juce::ScopedLock hold(requestLock);
            if (threadShouldExit())
                return {};
            inFlight = request.get();
        }

        opened = request->open();
        status = opened ? request->statusCode() : 0;
        if (!opened || !isRedirectStatus(status) || hop == maxRedirects || threadShouldExit())
            break;
        const auto next = redirectTarget(url, request->redirectLocation(), allowedHost);
        if (next.isEmpty())
            break;

        {
            const juce::ScopedLock hold(requestLock);
            inFlight = nullptr;
        }
        request.reset();
        url = next;
    }

    juce::MemoryBlock body;
    bool complete = false;
    if (opened && status == 200)
    {
        const double deadline = nowMs() + 2.0 * cfg.timeoutMs;
        const Deadline cutOff(2 * cfg.timeoutMs + 50, [this] {
            const juce::ScopedLock hold(requestLock);
            if (inFlight != nullptr)
                inFlight->cancel();
        });
        char buffer[1024];
        while (body.getSize() < maxBodyBytes)
        {
            if (threadShouldExit() || nowMs() > deadline)
                break;
            const int want = int(std::min(sizeof(buffer), maxBodyBytes - body.getSize()));
            const int got = request->read(buffer, want);
            if (got <= 0)
            {
                complete = request->finished() && nowMs() <= deadline;
                break;
            }
            body.append(buffer, size_t(got));
        }
    }

    {
        const juce::ScopedLock hold(requestLock);
        inFlight = nullptr;
    }
    request.reset();

    if (threadShouldExit() || body.isEmpty())
        return unanswered(opened);

    if (makerMode())
    {
        auto r = complete ? parseLatestReply(body) : Result {};
        r.reached = true;
        return r;
    }

    if (!isWellFormedUtf8(body.getData(), body.getSize()))
        return unanswered(opened);
    const auto* text = static_cast<const char*>(body.getData());
    const auto length = strnlen(text, body.getSize());
    auto r = parseRelease(juce::String::fromUTF8(text, int(length)), cfg.tagPrefix.isNotEmpty());
    r.reached = true;
    return r;
}

void UpdateChecker::handleAsyncUpdate()
{
    // The worker's last act was to trigger this; once it has quite ended, a
    // check made from a callback below can start it again.
    waitForThreadToExit(1000);
    busy = false;
    const Result result = last;

    if (auto* file = cfg.settings ? cfg.settings() : nullptr)
    {
        // Other processes write the same file: take in what they wrote, so
        // that saving here does not put their old values back.
        rereadSettingsFile(*file);
        const juce::String now(juce::Time::currentTimeMillis());
        if (result.ok)
        {
            if (result.newer && result.version.isNotEmpty())
            {
                file->setValue(cfg.keyLastSeenLatest, result.version);
                file->setValue(cfg.keyLastCheckEpoch, now);
            }
            else
                file->removeValue(cfg.keyLastSeenLatest);
            file->saveIfNeeded();
        }
        if (result.ok || (makerMode() && result.reached))
        {
            file->setValue(cfg.keyLastCheckEpoch, now);
            file->saveIfNeeded();
        }
    }

    // Everyone who asked since this check began hears its outcome, once; a
    // callback may start the next check or even end this checker.
    auto waiting = std::move(pending);
    pending.clear();
    for (auto& cb : waiting)
        cb(result);
}

//==============================================================================
UpdateChecker::Result UpdateChecker::parseLatestReply(const juce::MemoryBlock& bytes) const
{
    Result r;
    const auto reply = readLatestReply(bytes.getData(), bytes.getSize());
    if (!reply.valid)
        return r;

    r.ok = true;
    r.version = reply.latest;
    // A reply may only send the user to the maker's own host.
    const auto host = siteHost(cfg.site);
    r.url = isReleaseUrlOnHost(reply.url, host) ? reply.url : releasesPageUrl();
    r.name = cleanNotes(reply.notes);
    r.newer = isNewerVersion(cfg.version, r.version);
    return r;
}

UpdateChecker::Result UpdateChecker::parseRelease(const juce::String& text, bool listMode) const
{
    Result r;
    // Before the framework's parser, which would recurse once per level.
    if (!isJsonNestingWithin(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()), maxJsonNesting))
        return r;
    juce::var root;
    if (juce::JSON::parse(text, root).failed())
        return r;

    juce::var release;
    juce::String tagText;
    if (listMode)
    {
        const auto* list = root.getArray();
        if (list == nullptr)
            return r;
        std::vector<ReleaseEntry> entries;
        entries.reserve(size_t(list->size()));
        for (const auto& element : *list)
            entries.push_back({ element["tag_name"].toString().trim(),
                                !static_cast<bool>(element["draft"]) && !static_cast<bool>(element["prerelease"]) });
        const int chosen = pickRelease(entries, cfg.tagPrefix);
        if (chosen < 0)
            return r;
        release = (*list)[chosen];
        const std::string tag = entries[size_t(chosen)].tag.toStdString();
        const size_t prefixBytes = std::strlen(cfg.tagPrefix.toRawUTF8());
        tagText = juce::String::fromUTF8(tag.data() + prefixBytes, int(tag.size() - prefixBytes));
    }
    else
    {
        release = root;
        tagText = root["tag_name"].toString();
    }

    if (!release.isObject())
        return r;
    const auto version = normaliseTag(tagText);
    if (!isVersionText(version))
        return r;

    r.ok = true;
    r.version = version;
    // Like the maker's replies, a release link may only lead to the
    // service's own web host.
    const auto link = release["html_url"].toString();
    r.url = isReleaseUrlOnHost(link, serviceWebHost) ? link : releasesPageUrl();
    r.name = release["name"].toString();
    r.newer = isNewerVersion(cfg.version, version);
    return r;
}
} // namespace marlobendix::appkit

#include "appkit/LinkOpener.h"

#include "appkit/ReleaseReading.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace marlobendix::appkit
{
bool isOpenableWebLink(const juce::URL& url)
{
    const auto text = url.toString(true);
    if (!text.startsWith("https://") || text.containsAnyOf(" \t\r\n\"'`\\<>"))
        return false;
    const auto host = url.getDomain().upToFirstOccurrenceOf(":", false, false);
    return host.isNotEmpty() && host.length() <= 253 && host.containsOnly("abcdefghijklmnopqrstuvwxyz0123456789.-")
           && !host.startsWith(".") && !host.startsWith("-") && !host.contains("..");
}

bool isLinkAllowed(const juce::URL& url, const juce::StringArray& hosts)
{
    if (!isOpenableWebLink(url))
        return false;
    const auto text = url.toString(true);
    for (const auto& h : hosts)
        if (h.isNotEmpty() && isReleaseUrlOnHost(text, h))
            return true;
    return false;
}

LinkLauncher& linkLauncher()
{
    // The opener hands over to the browser and ends by itself; finished ones
    // are reaped at the next start, so none lingers as a zombie.
    static LinkLauncher launcher = [](const juce::StringArray& argv) {
        static std::vector<std::unique_ptr<juce::ChildProcess>> started;
        started.erase(std::remove_if(started.begin(), started.end(), [](auto& p) { return !p->isRunning(); }),
                      started.end());
        auto p = std::make_unique<juce::ChildProcess>();
        if (!p->start(argv, 0))
            return false;
        started.push_back(std::move(p));
        return true;
    };
    return launcher;
}

namespace
{
bool launch(const juce::URL& url)
{
    const auto& start = linkLauncher();
    return start && start(juce::StringArray { "xdg-open", url.toString(true) });
}
} // namespace

bool openWebLink(const juce::URL& url)
{
    return isOpenableWebLink(url) && launch(url);
}

bool openWebLink(const juce::URL& url, const juce::StringArray& hosts)
{
    return isLinkAllowed(url, hosts) && launch(url);
}
} // namespace marlobendix::appkit

/*
 * Checks an address and hands it to the desktop's opener: openWebLink runs isOpenableWebLink first
 * and starts a process just for an address that passes.
 */
#include "appkit/LinkOpener.h"

namespace marlobendix::appkit
{
bool isOpenableWebLink(const juce::URL& url)
{
    const auto text = url.toString(true);
    if (!text.startsWith("https://") || text.containsAnyOf(" \t\r\n\"'`\\<>"))
        return false;
    // The port is cut off so that its colon does not fail the host check.
    const auto host = url.getDomain().upToFirstOccurrenceOf(":", false, false);
    return host.isNotEmpty() && host.length() <= 253 && host.containsOnly("abcdefghijklmnopqrstuvwxyz0123456789.-")
           && !host.startsWith(".") && !host.startsWith("-") && !host.contains("..");
}

bool openWebLink(const juce::URL& url)
{
    if (!isOpenableWebLink(url))
        return false;
    // Not kept: the opener hands over to the browser and ends by itself.
    juce::ChildProcess opener;
    // True means that the process started, not that a page opened.
    return opener.start(juce::StringArray { "xdg-open", url.toString(true) }, 0);
}
} // namespace marlobendix::appkit

#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace marlobendix::appkit
{
// The one way links leave the product. Opens an https address with a
// well-formed host in the desktop's browser, through xdg-open with the address
// as its one argument (no shell in between). Returns false, opening nothing,
// for any other address or when the opener cannot start.
bool openWebLink(const juce::URL& url);
// Whether openWebLink would pass the address on.
bool isOpenableWebLink(const juce::URL& url);

// The same, and only to one of hosts (exactly that host, no port).
bool openWebLink(const juce::URL& url, const juce::StringArray& hosts);
bool isLinkAllowed(const juce::URL& url, const juce::StringArray& hosts);

// Starts the opener with argv; replaceable for tests. Returns false when it
// could not start.
using LinkLauncher = std::function<bool(const juce::StringArray& argv)>;
LinkLauncher& linkLauncher();
} // namespace marlobendix::appkit

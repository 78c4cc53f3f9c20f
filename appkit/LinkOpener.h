#pragma once

#include <juce_core/juce_core.h>

namespace marlobendix::appkit
{
// Opens an https address with a well-formed host in the desktop's browser,
// through xdg-open with the address as its one argument (no shell in
// between). Returns false, opening nothing, for any other address.
bool openWebLink(const juce::URL& url);
// Whether openWebLink would pass the address on.
bool isOpenableWebLink(const juce::URL& url);
} // namespace marlobendix::appkit

#pragma once

// Reading release replies and comparing versions. Everything here is pure:
// no I/O and no shared state, so the checker's worker and the message thread
// may both call it.
#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marlobendix::appkit
{
// A version's value; 0.0.0 counts as no version.
struct Version
{
    uint32_t major = 0, minor = 0, patch = 0;

    bool isZero() const noexcept { return major == 0 && minor == 0 && patch == 0; }
    bool operator==(const Version& o) const noexcept { return major == o.major && minor == o.minor && patch == o.patch; }
    bool operator>(const Version& o) const noexcept;
};

// An optional single "v" or "V", then three dot-separated groups of 1 to 6
// ASCII digits, nothing before or after.
bool isVersionText(const juce::String& text);

// The triple of a version text, read leniently (see the .cpp); a group of
// more than six digits gives 0.0.0.
Version parseVersion(const juce::String& text);

// The three numbers without leading zeros, joined by points ("v0.1.4" gives "0.1.4").
juce::String canonicalVersion(const juce::String& text);

// True when candidate is a valid, non-zero version above current; an empty or
// invalid current counts as older than any valid candidate.
bool isNewerVersion(const juce::String& current, const juce::String& candidate);

// Trims the tag; drops a leading "v"/"V" only when what is left is a version.
juce::String normaliseTag(const juce::String& text);

struct ReleaseEntry
{
    juce::String tag;
    bool eligible = false;
};

// The entry with the greatest version after the prefix (the earlier one on a
// tie), or -1 when none qualifies.
int pickRelease(const std::vector<ReleaseEntry>& entries, const juce::String& prefix);

// One member of a flat JSON object.
struct JsonMember
{
    enum class Kind { string, integer, real, boolean, null };

    juce::String key;
    Kind kind = Kind::null;
    juce::String text; // for a string
    int64_t integer = 0; // for an integer
    bool flag = false;   // for a bool
};

// A strict reader for one flat JSON object over raw bytes: at most 32
// members, unique keys, values that are strings, numbers, true, false or null.
namespace JsonReader
{
    constexpr size_t maxMembers = 32;

    bool readObject(const void* data, size_t size, std::vector<JsonMember>& members);

    // pos is just past the opening quote; on success it is just past the
    // closing one and out holds the text as UTF-8.
    bool readString(const uint8_t* data, size_t size, size_t& pos, std::string& out);
} // namespace JsonReader

// An integer, or a real whose value is not kept; pos is at its first byte.
bool parseJsonNumber(const uint8_t* data, size_t size, size_t& pos, JsonMember& member);

// Decodes one well-formed UTF-8 sequence at pos (no overlong forms, no
// surrogates, nothing above U+10FFFF); false on anything else.
bool decodeUtf8(const uint8_t* data, size_t size, size_t& pos, uint32_t& codePoint);

// The bytes up to the first zero byte are well-formed UTF-8.
bool isWellFormedUtf8(const void* data, size_t size);

// What the maker's release document says.
struct LatestReply
{
    bool valid = false;
    juce::String latest;
    bool outdated = false;
    juce::String url;
    juce::String notes;
};

LatestReply readLatestReply(const void* data, size_t size);

// Release notes made safe to show: at most 1000 code points, no control,
// invisible or direction-changing characters, trimmed.
juce::String cleanNotes(std::string_view utf8);
juce::String cleanNotes(const juce::String& text);

// The host of a site base ("https://host"), or empty when the site is not
// exactly the secure scheme and a plain lower-case host name.
juce::String siteHost(const juce::String& site);

// A release link may only point at the given host over https; anything else
// (another host, a longer host name, a port, odd characters) is refused.
bool isReleaseUrlOnHost(const juce::String& url, const juce::String& host);

// A maker product id: 1 to 64 of a-z, 0-9 and "-", not beginning with "-".
bool isValidProductId(const juce::String& id);

// A code-hosting repository written owner/name with nothing that could
// change the request's or the link's path.
bool isValidRepository(const juce::String& repository);

// How deep objects and arrays may nest in a reply given to the framework's
// JSON parser, which recurses once per level with no limit of its own: a
// reply of nothing but opening brackets would end the process.
constexpr int maxJsonNesting = 32;

// True when no object or array in the text nests deeper than maxDepth.
// Brackets inside strings do not count. Strings are found as the framework's
// parser finds them (double or single quotes, a backslash escaping the next
// character), so the depth counted here is never less than the depth it
// would reach.
bool isJsonNestingWithin(std::string_view text, int maxDepth);

// Where a redirect may lead: the Location of a reply to `from` (an https
// address) resolved against it, when the result is https, names no user or
// password and, with a required host, is on exactly that host with no port.
// Empty when the redirect is not to be followed.
juce::String redirectTarget(const juce::String& from, const juce::String& location, const juce::String& requiredHost);
} // namespace marlobendix::appkit

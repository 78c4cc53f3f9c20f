/*
 * Judges the answers and addresses of an update check: which version is newer, what a reply says,
 * which links and redirects are acceptable. It works on bytes and text alone and keeps no state
 * between calls. A reply runs through readLatestReply, which hands the bytes to
 * JsonReader::readObject and then checks the members it found; strings and numbers are decoded on
 * the way by readString, decodeUtf8 and parseJsonNumber. Version texts go through isVersionText
 * before parseVersion wherever strictness matters, because parseVersion accepts partial input.
 * Refusal is reported by the return value: false, -1, an empty string, or a reply whose valid flag
 * was not set.
 */
#include "appkit/ReleaseReading.h"

#include <algorithm>
#include <cstring>

namespace marlobendix::appkit
{
namespace
{
// Takes a whole code point and compares it by range, so digits of other scripts do not count as
// version digits.
bool isAsciiDigit(juce::juce_wchar c) noexcept { return c >= '0' && c <= '9'; }
bool isAsciiLetter(uint8_t c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isJsonSpace(uint8_t c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
uint8_t asciiLower(uint8_t c) noexcept { return (c >= 'A' && c <= 'Z') ? uint8_t(c - 'A' + 'a') : c; }

constexpr int64_t largestExactInteger = 9007199254740991; // 2^53 - 1: what a double still holds exactly
// Counted in code points after filtering, so the UTF-8 result can be up to four times as many
// bytes.
constexpr int maxNotesCodePoints = 1000;
constexpr size_t maxUrlBytes = 2048;
constexpr const char* secureScheme = "https://";
// Must stay the length of secureScheme: it serves as the offset at which the host begins.
constexpr size_t secureSchemeLength = 8;

// Expects a valid code point and checks nothing itself; decodeUtf8 and the surrogate handling in
// readString see to that. U+20AC takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80)
        out.push_back(char(cp));
    else if (cp < 0x800)
    {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
    else if (cp < 0x10000)
    {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
    else
    {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Reads exactly four hex digits of either case, so "20aC" gives 0x20AC. After a bad digit pos has
// already moved, so a caller has to give up rather than try again.
bool readHex4(const uint8_t* data, size_t size, size_t& pos, uint32_t& value)
{
    // Written as a subtraction so that nothing can overflow; it relies on pos never being beyond
    // size, as the unsigned difference would wrap.
    if (size - pos < 4)
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i)
    {
        const uint8_t c = data[pos++];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = uint32_t(c - 'A' + 10);
        else
            return false;
        value = (value << 4) | digit;
    }
    return true;
}

// Moves pos on a match only, which lets readObject try several words in a row at the same place.
// It tests a prefix: "truex" matches here and is refused afterwards, when the x is neither a comma
// nor a closing brace.
bool matchWord(const uint8_t* data, size_t size, size_t& pos, const char* word)
{
    const size_t n = std::strlen(word);
    if (size - pos < n || std::memcmp(data + pos, word, n) != 0)
        return false;
    pos += n;
    return true;
}

// The first match is the only one, since readObject refuses duplicate keys. The pointer leads into
// the vector and lasts as long as that is left unchanged.
const JsonMember* findMember(const std::vector<JsonMember>& members, const char* key)
{
    for (const auto& m : members)
        if (m.key == key)
            return &m;
    return nullptr;
}

// The maker writes its versions plainly: no "v", no leading zeros.
bool isPlainVersion(const juce::String& text)
{
    // The digit test refuses "v1.2.3", which isVersionText alone would accept.
    if (!isVersionText(text) || !isAsciiDigit(text[0]))
        return false;
    // Refuses "1.02.0", whose middle group has two characters and starts with 0; a lone "0"
    // passes.
    for (const auto& group : juce::StringArray::fromTokens(text, ".", ""))
        if (group.length() > 1 && group[0] == '0')
            return false;
    return !parseVersion(text).isZero();
}

// Direction marks, invisible separators and tag characters can make notes
// read differently from what they hold; control characters can break the layout.
bool isDroppedFromNotes(uint32_t cp) noexcept
{
    // Tab, line feed and carriage return fall in the first range too, so cleanNotes has to deal
    // with them before asking here.
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200B || cp == 0x200E
           || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF
           || (cp >= 0xE0000 && cp <= 0xE007F);
}
} // namespace

// Compares numbers from the most significant group down, so 1.10.0 is above 1.9.9 although it
// sorts lower as text.
bool Version::operator>(const Version& o) const noexcept
{
    if (major != o.major)
        return major > o.major;
    if (minor != o.minor)
        return minor > o.minor;
    return patch > o.patch;
}

// Accepts three groups of one to six digits joined by dots, after at most one "v" or "V". Leading
// zeros pass here; isPlainVersion is the stricter test. Six digits keep a group at 999999 or less,
// which fits parseVersion's 32-bit sums.
bool isVersionText(const juce::String& text)
{
    auto p = text.getCharPointer();
    if (*p == 'v' || *p == 'V')
        ++p;
    for (int group = 0; group < 3; ++group)
    {
        if (group > 0)
        {
            if (*p != '.')
                return false;
            ++p;
        }
        int digits = 0;
        while (isAsciiDigit(*p))
        {
            ++p;
            if (++digits > 6)
                return false;
        }
        if (digits == 0)
            return false;
    }
    return p.isEmpty();
}

// Lenient on purpose of its loop: reading stops at the first character that is neither digit nor
// dot, and groups not reached stay 0. "1.2-beta" gives 1.2.0. Call isVersionText first where such
// text must not count.
Version parseVersion(const juce::String& text)
{
    auto p = text.getCharPointer();
    if (*p == 'v' || *p == 'V')
        ++p;
    uint32_t groups[3] {};
    int group = 0, digits = 0;
    for (; !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (isAsciiDigit(c))
        {
            // One group of more than six digits discards the whole version, including groups
            // already read.
            if (++digits > 6)
                return {};
            groups[group] = groups[group] * 10 + uint32_t(c - '0');
        }
        else if (c == '.')
        {
            if (group == 2)
                break;
            ++group;
            digits = 0;
        }
        else
            break;
    }
    return { groups[0], groups[1], groups[2] };
}

// Rewrites whatever parseVersion understands: "v01.2" becomes "1.2.0", and text without a leading
// number becomes "0.0.0".
juce::String canonicalVersion(const juce::String& text)
{
    const auto v = parseVersion(text);
    return juce::String(v.major) + "." + juce::String(v.minor) + "." + juce::String(v.patch);
}

bool isNewerVersion(const juce::String& current, const juce::String& candidate)
{
    // The candidate is judged before the current version, so an unreadable candidate is never
    // reported as newer, whatever is installed.
    if (candidate.isEmpty() || !isVersionText(candidate))
        return false;
    const auto cand = parseVersion(candidate);
    if (cand.isZero())
        return false;
    // A current version that cannot be read counts as older than every candidate that got this
    // far.
    if (current.isEmpty() || !isVersionText(current))
        return true;
    // Strictly greater: the same version is no update.
    return cand > parseVersion(current);
}

juce::String normaliseTag(const juce::String& text)
{
    const auto trimmed = text.trim();
    // Drops the letter only when a full version follows: " v1.2.3 " gives "1.2.3", while "vintage"
    // keeps its v.
    if ((trimmed.startsWithChar('v') || trimmed.startsWithChar('V')) && isVersionText(trimmed))
        return trimmed.substring(1);
    return trimmed;
}

// Returns the index of the highest eligible version whose tag is prefix plus version, or -1 when
// none qualifies. With the prefix "app-", "app-1.4.0" is read as 1.4.0, and "app-1.4.0-rc" is
// skipped.
int pickRelease(const std::vector<ReleaseEntry>& entries, const juce::String& prefix)
{
    const std::string pre = prefix.toStdString();
    int best = -1;
    Version bestVersion;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (!entries[i].eligible)
            continue;
        const std::string tag = entries[i].tag.toStdString();
        // The prefix is compared byte by byte, so case matters. A tag no longer than the prefix
        // has no version left to read.
        if (tag.size() <= pre.size() || tag.compare(0, pre.size(), pre) != 0)
            continue;
        const auto rest = juce::String::fromUTF8(tag.data() + pre.size(), int(tag.size() - pre.size()));
        if (!isVersionText(rest))
            continue;
        const auto v = parseVersion(rest);
        if (v.isZero())
            continue;
        // Strictly greater keeps the earlier entry when two tags hold the same version. The test
        // on best lets the first candidate in without a comparison.
        if (best < 0 || v > bestVersion)
        {
            best = int(i);
            bestVersion = v;
        }
    }
    return best;
}

// Decodes one code point in strict UTF-8. pos and codePoint change on success only; false means
// either malformed bytes or no input left, so callers that need the difference check pos first.
bool decodeUtf8(const uint8_t* data, size_t size, size_t& pos, uint32_t& codePoint)
{
    if (pos >= size)
        return false;
    const uint8_t lead = data[pos];
    if (lead < 0x80)
    {
        codePoint = lead;
        ++pos;
        return true;
    }

    int extra;
    // These bounds hold for the second byte alone, later ones may be 80 to BF. They shut out forms
    // that the lead byte cannot: E0 9F BF would spell U+07FF in three bytes where two suffice.
    // Leads C0 and C1 could begin nothing but such overlong forms, so the accepted range starts at
    // C2.
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        extra = 1;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        extra = 2;
        if (lead == 0xE0)
            low = 0xA0; // overlong below
        else if (lead == 0xED)
            high = 0x9F; // surrogates above
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        extra = 3;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    }
    else
        return false;

    // Checks for the whole sequence at once, so the loop below cannot read past the end.
    if (size - pos < size_t(extra) + 1)
        return false;
    // The shift leaves the lead's payload bits: 0x1F, 0x0F or 0x07 for one, two or three further
    // bytes. E2 82 AC starts with 2, grows to 0x82 and ends as 0x20AC.
    uint32_t cp = lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i)
    {
        const uint8_t c = data[pos + size_t(i)];
        const uint8_t lo = (i == 1) ? low : uint8_t(0x80);
        const uint8_t hi = (i == 1) ? high : uint8_t(0xBF);
        if (c < lo || c > hi)
            return false;
        cp = (cp << 6) | (c & 0x3F);
    }
    pos += size_t(extra) + 1;
    codePoint = cp;
    return true;
}

// Looks no further than the first zero byte, as C strings end there; bytes behind it are not
// examined. Empty input is well formed.
bool isWellFormedUtf8(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t pos = 0;
    while (pos < size && bytes[pos] != 0)
    {
        uint32_t cp;
        if (!decodeUtf8(bytes, size, pos, cp))
            return false;
    }
    return true;
}

// Starts just after the opening quote and, on success, leaves pos just after the closing one. out
// then holds the text as UTF-8 with its escapes resolved; after a failure it may hold a part.
bool JsonReader::readString(const uint8_t* data, size_t size, size_t& pos, std::string& out)
{
    out.clear();
    for (;;)
    {
        if (pos >= size)
            return false;
        const uint8_t c = data[pos];
        if (c == '"')
        {
            ++pos;
            return true;
        }
        // JSON demands that control characters inside strings be escaped.
        if (c < 0x20)
            return false;
        if (c == '\\')
        {
            if (++pos >= size)
                return false;
            const uint8_t e = data[pos++];
            switch (e)
            {
                case '"': out.push_back('"'); break;
                case '/': out.push_back('/'); break;
                case '\\': out.push_back('\\'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u':
                {
                    uint32_t cp;
                    // An escaped zero is refused here because readLatestReply's search of the raw
                    // bytes cannot see it, and it would cut the text short wherever it is handled
                    // as a C string.
                    if (!readHex4(data, size, pos, cp) || cp == 0)
                        return false;
                    // A low surrogate without a high one before it stands for no character.
                    if (cp >= 0xDC00 && cp <= 0xDFFF)
                        return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF)
                    {
                        uint32_t lowHalf;
                        if (size - pos < 2 || data[pos] != '\\' || data[pos + 1] != 'u')
                            return false;
                        pos += 2;
                        if (!readHex4(data, size, pos, lowHalf) || lowHalf < 0xDC00 || lowHalf > 0xDFFF)
                            return false;
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200
                        // = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lowHalf - 0xDC00);
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default: return false;
            }
            continue;
        }
        const size_t start = pos;
        uint32_t cp;
        if (!decodeUtf8(data, size, pos, cp))
            return false;
        // Copies the source bytes once decodeUtf8 has accepted them, with no need to encode them
        // again.
        out.append(reinterpret_cast<const char*>(data + start), pos - start);
    }
}

// Follows the JSON grammar for numbers. Integers are stored; a number with a fraction or exponent
// is marked as real and its value is not kept.
bool parseJsonNumber(const uint8_t* data, size_t size, size_t& pos, JsonMember& member)
{
    const bool negative = pos < size && data[pos] == '-';
    if (negative)
        ++pos;
    if (pos >= size)
        return false;

    int64_t magnitude = 0;
    bool tooBig = false;
    if (data[pos] == '0')
    {
        // A zero may not be followed by another digit: "0" and "0.5" pass, "01" fails.
        ++pos;
        if (pos < size && data[pos] >= '0' && data[pos] <= '9')
            return false;
    }
    else if (data[pos] >= '1' && data[pos] <= '9')
    {
        while (pos < size && data[pos] >= '0' && data[pos] <= '9')
        {
            // Once the limit is passed the digits are still consumed but no longer added up, so
            // the 64-bit value cannot overflow. Refusal waits until the end, because a fraction or
            // exponent may yet make the number a real.
            if (!tooBig)
            {
                magnitude = magnitude * 10 + (data[pos] - '0');
                tooBig = magnitude > largestExactInteger;
            }
            ++pos;
        }
    }
    else
        return false;

    bool real = false;
    const auto digitsFollow = [&] {
        const size_t start = pos;
        while (pos < size && data[pos] >= '0' && data[pos] <= '9')
            ++pos;
        return pos > start;
    };
    if (pos < size && data[pos] == '.')
    {
        ++pos;
        if (!digitsFollow())
            return false;
        real = true;
    }
    if (pos < size && (data[pos] == 'e' || data[pos] == 'E'))
    {
        ++pos;
        if (pos < size && (data[pos] == '+' || data[pos] == '-'))
            ++pos;
        if (!digitsFollow())
            return false;
        real = true;
    }

    // Decided by notation, not value: "1.0" and "1e0" are reals, so readLatestReply does not take
    // them as schema 1.
    if (real)
    {
        member.kind = JsonMember::Kind::real;
        return true;
    }
    if (tooBig)
        return false;
    member.kind = JsonMember::Kind::integer;
    member.integer = negative ? -magnitude : magnitude;
    return true;
}

// Reads a single flat object: a nested object or array as a value is refused. Any failure empties
// members, so a caller never sees half an object.
bool JsonReader::readObject(const void* dataIn, size_t size, std::vector<JsonMember>& members)
{
    members.clear();
    const auto* data = static_cast<const uint8_t*>(dataIn);
    size_t pos = 0;
    const auto skipSpace = [&] {
        while (pos < size && isJsonSpace(data[pos]))
            ++pos;
    };
    const auto fail = [&] {
        members.clear();
        return false;
    };

    skipSpace();
    if (pos >= size || data[pos] != '{')
        return fail();
    ++pos;
    skipSpace();
    if (pos < size && data[pos] == '}')
        ++pos;
    else
    {
        std::vector<std::string> keys;
        std::string text;
        for (;;)
        {
            skipSpace();
            // Also reached after each comma, which makes a trailing comma an error. The member
            // limit is tested before another key is read, so exactly maxMembers members still
            // pass.
            if (pos >= size || data[pos] != '"' || members.size() >= maxMembers)
                return fail();
            ++pos;
            if (!readString(data, size, pos, text))
                return fail();
            for (const auto& k : keys)
                if (k == text)
                    return fail();
            keys.push_back(text);

            JsonMember m;
            m.key = juce::String::fromUTF8(text.data(), int(text.size()));
            skipSpace();
            if (pos >= size || data[pos] != ':')
                return fail();
            ++pos;
            skipSpace();
            if (pos >= size)
                return fail();

            const uint8_t c = data[pos];
            if (c == '"')
            {
                ++pos;
                // Reuses text for the value; the key has already been copied into keys and m.key.
                if (!readString(data, size, pos, text))
                    return fail();
                m.kind = JsonMember::Kind::string;
                m.text = juce::String::fromUTF8(text.data(), int(text.size()));
            }
            else if (c == '-' || (c >= '0' && c <= '9'))
            {
                if (!parseJsonNumber(data, size, pos, m))
                    return fail();
            }
            else if (matchWord(data, size, pos, "true"))
            {
                m.kind = JsonMember::Kind::boolean;
                m.flag = true;
            }
            else if (matchWord(data, size, pos, "false"))
                m.kind = JsonMember::Kind::boolean;
            else if (matchWord(data, size, pos, "null"))
                m.kind = JsonMember::Kind::null;
            else
                return fail();
            members.push_back(std::move(m));

            skipSpace();
            if (pos >= size)
                return fail();
            if (data[pos] == ',')
            {
                ++pos;
                continue;
            }
            if (data[pos] == '}')
            {
                ++pos;
                break;
            }
            return fail();
        }
    }
    skipSpace();
    // Nothing but blanks may follow the closing brace.
    return pos == size ? true : fail();
}

// Returns early with valid unset at the first required member that is missing or of the wrong
// kind. Members it does not know are ignored.
LatestReply readLatestReply(const void* data, size_t size)
{
    LatestReply reply;
    // Refuses raw zero bytes before parsing. The size test keeps memchr from being given a null
    // pointer for an empty body.
    if (size > 0 && std::memchr(data, 0, size) != nullptr)
        return reply;
    std::vector<JsonMember> members;
    if (!JsonReader::readObject(data, size, members))
        return reply;

    using Kind = JsonMember::Kind;
    const auto* schema = findMember(members, "schema");
    if (schema == nullptr || schema->kind != Kind::integer || schema->integer != 1)
        return reply;
    const auto* latest = findMember(members, "latest");
    if (latest == nullptr || latest->kind != Kind::string || !isPlainVersion(latest->text))
        return reply;
    const auto* outdated = findMember(members, "outdated");
    if (outdated == nullptr || outdated->kind != Kind::boolean)
        return reply;
    const auto* notes = findMember(members, "notes");
    // Notes may be absent or null, but any other kind refuses the whole reply. A url of the wrong
    // kind is merely left out further down.
    if (notes != nullptr && notes->kind != Kind::string && notes->kind != Kind::null)
        return reply;

    // Set once all required members have passed. url and notes are handed over as received:
    // isReleaseUrlOnHost and cleanNotes are separate steps.
    reply.valid = true;
    reply.latest = latest->text;
    reply.outdated = outdated->flag;
    if (const auto* url = findMember(members, "url"); url != nullptr && url->kind == Kind::string)
        reply.url = url->text;
    if (notes != nullptr && notes->kind == Kind::string)
        reply.notes = notes->text;
    return reply;
}

juce::String cleanNotes(std::string_view utf8)
{
    const auto* data = reinterpret_cast<const uint8_t*>(utf8.data());
    const size_t size = utf8.size();
    std::string out;
    int kept = 0;
    size_t pos = 0;
    // Dropped characters do not use up the limit, but blanks trimmed at the end do, as trimming
    // comes later.
    while (pos < size && kept < maxNotesCodePoints)
    {
        uint32_t cp;
        // Malformed bytes end the notes at that point; what came before is kept.
        if (!decodeUtf8(data, size, pos, cp))
            break;
        // Has to precede the drop test, which would remove both characters and join the words
        // around a tab. "a\r\nb" becomes "a", space, line feed, "b".
        if (cp == '\t' || cp == '\r')
            cp = ' ';
        else if (cp != '\n' && isDroppedFromNotes(cp))
            continue;
        appendUtf8(out, cp);
        ++kept;
    }

    // Trims on bytes, which cannot split a character: space and line feed never occur inside a
    // multi-byte sequence. Text made of blanks alone ends with first equal to last and gives an
    // empty string.
    size_t first = 0, last = out.size();
    while (first < last && (out[first] == ' ' || out[first] == '\n'))
        ++first;
    while (last > first && (out[last - 1] == ' ' || out[last - 1] == '\n'))
        --last;
    return juce::String::fromUTF8(out.data() + first, int(last - first));
}

juce::String cleanNotes(const juce::String& text)
{
    const char* raw = text.toRawUTF8();
    return cleanNotes(std::string_view(raw, std::strlen(raw)));
}

// Accepts the scheme and a bare host, nothing more: a port, a path, even a final slash or a
// capital letter, gives an empty result. isReleaseUrlOnHost refuses every address when handed that
// empty host.
juce::String siteHost(const juce::String& site)
{
    const std::string s = site.toStdString();
    if (s.compare(0, secureSchemeLength, secureScheme) != 0)
        return {};
    const std::string host = s.substr(std::min(s.size(), secureSchemeLength));
    // 253 characters is the longest name DNS allows in text form.
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-' || host.back() == '.')
        return {};
    for (const char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            return {};
    return juce::String(host);
}

bool isReleaseUrlOnHost(const juce::String& url, const juce::String& host)
{
    const std::string u = url.toStdString();
    const std::string h = host.toStdString();
    // The minimum length also keeps the host comparison below within the address.
    if (h.empty() || u.size() < h.size() + secureSchemeLength || u.size() > maxUrlBytes)
        return false;
    if (u.compare(0, secureSchemeLength, secureScheme) != 0)
        return false;
    static constexpr std::string_view allowed = "#%&+,-./:=?_~@";
    for (const char ch : u)
    {
        const auto c = uint8_t(ch);
        if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && allowed.find(ch) == std::string_view::npos)
            return false;
    }
    // Host names ignore case, so both sides are lowered. The host must follow the scheme directly,
    // which leaves no room for a user name.
    for (size_t i = 0; i < h.size(); ++i)
        if (asciiLower(uint8_t(u[secureSchemeLength + i])) != asciiLower(uint8_t(h[i])))
            return false;
    // The host has to end here; otherwise a longer name that merely begins with it would match. A
    // port is refused as well, since ":" is not among the accepted characters.
    const size_t after = secureSchemeLength + h.size();
    return after == u.size() || u[after] == '/' || u[after] == '?' || u[after] == '#';
}

bool isValidProductId(const juce::String& id)
{
    const std::string s = id.toStdString();
    // The front is read after the empty test, which the order of the conditions guarantees. A
    // hyphen may not lead but may end an id.
    if (s.empty() || s.size() > 64 || s.front() == '-')
        return false;
    for (const char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

bool isValidRepository(const juce::String& repository)
{
    // The service's own limits: an owner of letters, digits and inner hyphens
    // (39 at most), a name of letters, digits, ".", "_" and "-" (100 at most).
    const std::string s = repository.toStdString();
    // Splits at the first slash; a second one lands in the name and is refused by the character
    // loop.
    const auto slash = s.find('/');
    if (slash == std::string::npos)
        return false;
    const std::string owner = s.substr(0, slash), name = s.substr(slash + 1);
    if (owner.empty() || owner.size() > 39 || owner.front() == '-' || owner.back() == '-')
        return false;
    for (const char c : owner)
        if (!isAsciiLetter(uint8_t(c)) && !(c >= '0' && c <= '9') && c != '-')
            return false;
    // "." and ".." consist of permitted characters but, as path segments, point to a directory
    // instead of naming a repository.
    if (name.empty() || name.size() > 100 || name == "." || name == "..")
        return false;
    for (const char c : name)
        if (!isAsciiLetter(uint8_t(c)) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

// Measures bracket depth without parsing or recursion, up to the first zero byte. With maxDepth 2,
// "[[1]]" passes and "[[[1]]]" fails. Closing brackets at depth 0 are ignored, so stray ones
// cannot lower the count and make room for deeper nesting.
bool isJsonNestingWithin(std::string_view text, int maxDepth)
{
    int depth = 0;
    char quote = 0; // the quote of the string being read, 0 outside strings
    for (size_t i = 0; i < text.size() && text[i] != 0; ++i)
    {
        const char c = text[i];
        if (quote != 0)
        {
            // Skips the escaped character, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
            continue;
        }
        // Single quotes open a string too, although JSON knows double ones only; brackets inside
        // either kind do not count.
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return true;
}

namespace
{
// The characters an address may hold (RFC 3986): anything else (blanks,
// controls, backslashes, bytes above ASCII) refuses the redirect.
bool isUrlCharacter(char c) noexcept
{
    static constexpr std::string_view others = "-._~:/?#[]@!$&'()*+,;=%";
    return isAsciiLetter(uint8_t(c)) || (c >= '0' && c <= '9') || others.find(c) != std::string_view::npos;
}

// "https://authority" of an https address, or empty.
std::string originOf(const std::string& url)
{
    if (url.compare(0, secureSchemeLength, secureScheme) != 0)
        return {};
    // The search starts behind the scheme, whose own slashes would otherwise end the origin at
    // once. With no delimiter the whole address is the origin.
    return url.substr(0, url.find_first_of("/?#", secureSchemeLength));
}
} // namespace

// Resolves a redirect's location against the address asked for and returns the full https address,
// or an empty string to refuse it. The location is first turned into an absolute target by its
// form; the checks of length, authority and host then run on that result, so every form meets the
// same rules. An empty requiredHost permits any host.
juce::String redirectTarget(const juce::String& from, const juce::String& location, const juce::String& requiredHost)
{
    const std::string base = from.toStdString();
    const std::string loc = location.trim().toStdString();
    const std::string origin = originOf(base);
    if (origin.empty() || loc.empty() || loc.size() > maxUrlBytes
        || !std::all_of(loc.begin(), loc.end(), isUrlCharacter))
        return {};

    std::string target;
    const auto colon = loc.find(':');
    // A colon marks a scheme only before the first "/", "?" or "#": "img/a:b" is a relative path.
    // Without such a character the search gives npos, which is greater than any position.
    const bool hasScheme = colon != std::string::npos && colon > 0 && colon < loc.find_first_of("/?#")
                           && isAsciiLetter(uint8_t(loc[0]));
    // The order of the branches matters: "//host/x" names another host and must be tested before
    // the single slash, which would take it for a path on the same one.
    if (hasScheme)
    {
        // Only the secure scheme, written in any case.
        std::string scheme = loc.substr(0, colon);
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char c) { return char(asciiLower(uint8_t(c))); });
        if (scheme != "https" || loc.compare(colon, 3, "://") != 0)
            return {};
        // Rebuilt with the lower-case scheme, because originOf compares the scheme exactly.
        target = secureScheme + loc.substr(colon + 3);
    }
    else if (loc.compare(0, 2, "//") == 0)
        target = "https:" + loc;
    else if (loc[0] == '/')
        target = origin + loc;
    else
    {
        // Relative to the address asked for: a query replaces its query,
        // anything else its last path segment.
        const std::string pathAndQuery = base.substr(std::min(base.size(), origin.size()));
        const std::string path = pathAndQuery.substr(0, pathAndQuery.find_first_of("?#"));
        // With "/a/b?x=1" asked for, "?y=2" leads to "/a/b?y=2", "c" to "/a/c", and "#top" back to
        // "/a/b?x=1". If the base has no path, rfind gives npos, the added 1 wraps it to 0, and
        // the extra "/" separates host and segment.
        if (loc[0] == '?')
            target = origin + path + loc;
        else if (loc[0] == '#')
            target = origin + pathAndQuery.substr(0, pathAndQuery.find('#'));
        else
            target = origin + path.substr(0, path.rfind('/') + 1) + (path.empty() ? "/" : "") + loc;
    }
    target = target.substr(0, target.find('#')); // a fragment is never sent
    // Checked again because base and location together can exceed the limit although the location
    // alone did not.
    if (target.size() > maxUrlBytes)
        return {};

    // The authority: a host name, perhaps a port; never a user or password.
    const std::string targetOrigin = originOf(target);
    const std::string authority = targetOrigin.substr(std::min(targetOrigin.size(), secureSchemeLength));
    // Tests the authority alone, so an "@" later in the path or query does no harm.
    if (authority.empty() || authority.find('@') != std::string::npos)
        return {};
    const auto portColon = authority.find(':');
    const std::string host = authority.substr(0, portColon);
    // This character set also refuses IPv6 addresses in brackets.
    if (host.empty() || host.front() == '.' || host.front() == '-'
        || !std::all_of(host.begin(), host.end(), [](char c) {
               return isAsciiLetter(uint8_t(c)) || (c >= '0' && c <= '9') || c == '.' || c == '-';
           }))
        return {};
    if (portColon != std::string::npos)
    {
        // A colon with nothing behind it is refused, not read as the default port.
        const std::string port = authority.substr(portColon + 1);
        if (port.empty() || port.size() > 5
            || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return {};
    }
    // With a required host, any written port is refused, even the scheme's usual one.
    if (requiredHost.isNotEmpty() && (portColon != std::string::npos || !juce::String(host).equalsIgnoreCase(requiredHost)))
        return {};
    // Host names are written in lower case from here on.
    std::string lowered = target.substr(0, secureSchemeLength + host.size());
    // Lowers the scheme and host but not the path or query, where case can matter. The lengths fit
    // because a user part was refused above, so the host starts right behind the scheme.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) { return char(asciiLower(uint8_t(c))); });
    return juce::String(lowered + target.substr(lowered.size()));
}
} // namespace marlobendix::appkit

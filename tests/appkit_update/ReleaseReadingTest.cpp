// The version rule, the strict JSON reader, the two reply readers and the
// cleaning of release notes, on tables of inputs.
#include <gtest/gtest.h>

#include "appkit/ReleaseReading.h"
#include "appkit/UpdateChecker.h"

#include <string>

using namespace marlobendix::appkit;

namespace
{
// Decodes explicitly as UTF-8, because the framework's plain char constructor expects ASCII and
// the full-width digit in the table below is a three-byte sequence. A const char* argument becomes
// a std::string first, so its text ends at the first zero byte.
juce::String u8(const std::string& s) { return juce::String::fromUTF8(s.data(), int(s.size())); }

UpdateChecker::Config makerConfig()
{
    UpdateChecker::Config c;
    c.displayName = "Quorvel";
    c.version = "v0.1.4";
    c.productId = "quorvel";
    c.productPage = "https://quillerwick.com/marlobendix/quorvel";
    return c;
}

//==============================================================================
struct VersionCase
{
    // Becomes part of the test's name through the lambda that closes the table, so it must be
    // unique within the table and consist of letters, digits and underscores, as the test library
    // requires.
    const char* name;
    const char* text;
    bool valid;
    // The numbers parseVersion returns even for a text that is not valid: the groups it could
    // read, with zero for the others.
    Version value;
};

class VersionRule : public ::testing::TestWithParam<VersionCase>
{
};

// Puts the same text through both functions because they answer different questions. The validity
// check is strict, while parseVersion is lenient and returns numbers for a refused text too:
// "1.2.3-beta" is not valid and still yields 1, 2, 3. The numbers alone don't tell a caller
// whether the text was a version.
TEST_P(VersionRule, ValidityAndValue)
{
    const auto& c = GetParam();
    EXPECT_EQ(isVersionText(u8(c.text)), c.valid);
    const auto v = parseVersion(u8(c.text));
    EXPECT_EQ(v.major, c.value.major);
    EXPECT_EQ(v.minor, c.value.minor);
    EXPECT_EQ(v.patch, c.value.patch);
}

// A group may have up to six digits; a seventh makes it count as 0, as in "1234567.0.0". An empty
// group also reads as 0 while its neighbours keep their places, so "1..3" gives 1, 0, 3. A fourth
// group is ignored by the parser but makes the text invalid. Blanks are refused at both ends, yet
// a leading one loses all three numbers and a trailing one loses none.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionRule,
    ::testing::Values(VersionCase { "LowerV", "v0.1.4", true, { 0, 1, 4 } },
                      VersionCase { "UpperV", "V12.0.3", true, { 12, 0, 3 } },
                      VersionCase { "Plain", "0.1.4", true, { 0, 1, 4 } },
                      VersionCase { "SixDigitGroups", "999999.999999.999999", true, { 999999, 999999, 999999 } },
                      VersionCase { "TwoGroups", "1.2", false, { 1, 2, 0 } },
                      VersionCase { "FourGroups", "1.2.3.4", false, { 1, 2, 3 } },
                      VersionCase { "Suffix", "1.2.3-beta", false, { 1, 2, 3 } },
                      VersionCase { "EmptyGroup", "1..3", false, { 1, 0, 3 } },
                      VersionCase { "LeadingDot", ".1.2", false, { 0, 1, 2 } },
                      VersionCase { "SevenDigits", "1234567.0.0", false, { 0, 0, 0 } },
                      VersionCase { "LeadingSpace", " 1.2.3", false, { 0, 0, 0 } },
                      VersionCase { "TrailingSpace", "1.2.3 ", false, { 1, 2, 3 } },
                      VersionCase { "TwoVs", "vv1.2.3", false, { 0, 0, 0 } },
                      VersionCase { "Empty", "", false, { 0, 0, 0 } },
                      VersionCase { "FullWidthDigit", "\xef\xbc\x91.2.3", false, { 0, 0, 0 } }),
    [](const auto& info) { return std::string(info.param.name); });

// This plain test can share its suite name with the fixture because the parameterised suite is
// registered as Table/VersionRule. Without that prefix the library would reject mixing two fixture
// classes in one suite.
TEST(VersionRule, CanonicalFormDropsTheVAndLeadingZeros)
{
    // The canonical text is the three parsed numbers written out again: "V007.010.0" becomes 7,
    // 10, 0 and then "7.10.0". Text that can't be parsed comes out as "0.0.0", so the result has
    // to be judged together with the rule that zero is no version.
    EXPECT_EQ(canonicalVersion("v0.1.4"), "0.1.4");
    EXPECT_EQ(canonicalVersion("V007.010.0"), "7.10.0");
    EXPECT_EQ(canonicalVersion("junk"), "0.0.0");
}

struct NewerCase
{
    const char* name;
    const char* current;
    const char* candidate;
    bool newer;
};

// Its parameter carries the arguments in the order isNewerVersion takes them, the running version
// first and the offered one second. Swapping them would invert most rows.
class NewerVersion : public ::testing::TestWithParam<NewerCase>
{
};

TEST_P(NewerVersion, Compares)
{
    EXPECT_EQ(isNewerVersion(GetParam().current, GetParam().candidate), GetParam().newer);
}

// Groups are compared as numbers from left to right: 0.1.10 beats 0.1.4 although the text "10"
// sorts before "4", and 0.2.0 beats 0.1.4 before the patch is looked at. The two sides are treated
// differently when invalid. A candidate must be a complete version other than 0.0.0 or the answer
// is false, while an invalid or empty running version loses to a valid candidate.
INSTANTIATE_TEST_SUITE_P(
    Table, NewerVersion,
    ::testing::Values(NewerCase { "NumericNotTextual", "v0.1.4", "0.1.10", true },
                      NewerCase { "Equal", "v0.1.4", "v0.1.4", false },
                      NewerCase { "EqualDespiteZeros", "v0.1.4", "0.01.004", false },
                      NewerCase { "Older", "v0.1.4", "0.1.3", false },
                      NewerCase { "MinorBeatsPatch", "v0.1.4", "0.2.0", true },
                      NewerCase { "MajorBeatsAll", "v9.99.99", "10.0.0", true },
                      NewerCase { "ZeroIsNoVersion", "v0.1.4", "0.0.0", false },
                      NewerCase { "TwoGroupsCandidate", "v0.1.4", "1.0", false },
                      NewerCase { "EmptyCandidate", "v0.1.4", "", false },
                      NewerCase { "EmptyCurrent", "", "1.0.0", true },
                      NewerCase { "InvalidCurrent", "dev", "1.0.0", true },
                      NewerCase { "InvalidCurrentInvalidCandidate", "dev", "1.0", false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReleaseTags, NormaliseAndPick)
{
    // The leading v is dropped when a complete version is left behind it. "version1.2.3" therefore
    // keeps its first letter, and " v1.2 " is trimmed but keeps its v because two groups are not a
    // version.
    EXPECT_EQ(normaliseTag("  v1.2.3 \t"), "1.2.3");
    EXPECT_EQ(normaliseTag("version1.2.3"), "version1.2.3");
    EXPECT_EQ(normaliseTag(" v1.2 "), "v1.2");

    // The second member says whether the release is eligible. With the prefix "quorvel-", entry 0
    // is ineligible, entry 2 has another prefix, entries 4 and 5 have no version behind the prefix
    // and entry 6 is zero. That leaves 1.3.9 at index 1 and again at index 3, and an equal version
    // doesn't displace the earlier one.
    const std::vector<ReleaseEntry> tags { { "quorvel-v1.4.0", false },  // a prerelease
                                           { "quorvel-v1.3.9", true },
                                           { "other-v9.0.0", true },
                                           { "quorvel-1.3.9", true },
                                           { "quorvel-v", true },
                                           { "quorvel-", true },
                                           { "quorvel-0.0.0", true } };
    EXPECT_EQ(pickRelease(tags, "quorvel-"), 1); // the first of two equal versions
    // The result is an index into the list, so "nothing eligible" has to be -1; 0 would mean the
    // first entry.
    EXPECT_EQ(pickRelease({ { "quorvel-v2.0.0", false }, { "quorvel-v1.0.0", false } }, "quorvel-"), -1);
    // An empty prefix matches tags that are bare versions, and the greatest wins wherever it
    // stands in the list.
    EXPECT_EQ(pickRelease({ { "v1.0.0", true }, { "v1.0.1", true } }, ""), 1);
}

//==============================================================================
struct JsonCase
{
    const char* name;
    // Held as a std::string because some rows are built at run time and the reader is given a
    // pointer and a length, not a terminated text.
    std::string bytes;
    bool accepted;
};

class JsonReading : public ::testing::TestWithParam<JsonCase>
{
};

// Looks at the verdict alone; the values that an accepted object yields are checked in
// KeepsTheValuesItRead.
TEST_P(JsonReading, AcceptsOnlyAFlatStrictObject)
{
    std::vector<JsonMember> members;
    EXPECT_EQ(JsonReader::readObject(GetParam().bytes.data(), GetParam().bytes.size(), members), GetParam().accepted);
}

// Builds an object with distinct keys, for example {"k0":0,"k1":1} for a count of 2. The keys must
// differ, or the row with 33 members would be refused for a repeated key and would say nothing
// about the limit of 32.
std::string membersObject(int count)
{
    std::string s = "{";
    for (int i = 0; i < count; ++i)
        s += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return s + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonReading,
    ::testing::Values(
        JsonCase { "Empty", " { } ", true },
        JsonCase { "AllKinds", "{\"s\":\"x\",\"i\":-12,\"r\":1.5e-3,\"t\":true,\"f\":false,\"n\":null}", true },
        JsonCase { "WhitespaceEverywhere", " \t\r\n{ \"a\" : 1 , \"b\" : \"\" }\r\n", true },
        JsonCase { "ThirtyTwoMembers", membersObject(32), true },
        JsonCase { "ThirtyThreeMembers", membersObject(33), false },
        JsonCase { "RepeatedKey", "{\"a\":1,\"a\":2}", false },
        JsonCase { "NestedObject", "{\"a\":{}}", false },
        JsonCase { "Array", "{\"a\":[1]}", false },
        JsonCase { "RootArray", "[]", false },
        JsonCase { "TrailingComma", "{\"a\":1,}", false },
        JsonCase { "LoneComma", "{,}", false },
        JsonCase { "TrailingGarbage", "{\"a\":1}x", false },
        JsonCase { "SecondObject", "{}{}", false },
        JsonCase { "Unterminated", "{\"a\":1", false },
        JsonCase { "UnterminatedString", "{\"a\":\"x}", false },
        JsonCase { "CapitalTrue", "{\"a\":True}", false },
        JsonCase { "ShortNull", "{\"a\":nul}", false },
        JsonCase { "ByteOrderMark", "\xef\xbb\xbf{}", false },
        JsonCase { "SingleQuotes", "{'a':1}", false },
        JsonCase { "RawControlByte", "{\"a\":\"x\ty\"}", false },
        JsonCase { "KnownEscapes", "{\"a\":\"\\\" \\/ \\\\ \\b \\f \\n \\r \\t \\u00e9\"}", true },
        JsonCase { "UnknownEscape", "{\"a\":\"\\x41\"}", false },
        JsonCase { "EscapedZero", "{\"a\":\"\\u0000\"}", false },
        JsonCase { "ShortUnicodeEscape", "{\"a\":\"\\u12\"}", false },
        JsonCase { "SurrogatePair", "{\"a\":\"\\uD83D\\uDE00\"}", true },
        JsonCase { "LoneLowSurrogate", "{\"a\":\"\\uDE00\"}", false },
        JsonCase { "HighSurrogateAlone", "{\"a\":\"\\uD83Dx\"}", false },
        JsonCase { "HighThenHigh", "{\"a\":\"\\uD83D\\uD83D\"}", false },
        JsonCase { "GoodRawUtf8", "{\"a\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}", true },
        JsonCase { "OverlongTwoBytes", "{\"a\":\"\xc0\x80\"}", false },
        JsonCase { "OverlongThreeBytes", "{\"a\":\"\xe0\x80\xaf\"}", false },
        JsonCase { "RawSurrogate", "{\"a\":\"\xed\xa0\x80\"}", false },
        JsonCase { "AboveUnicode", "{\"a\":\"\xf4\x90\x80\x80\"}", false },
        JsonCase { "TruncatedSequence", "{\"a\":\"\xe2\x82\"}", false },
        JsonCase { "StrayContinuation", "{\"a\":\"\x80\"}", false },
        JsonCase { "LeadingZero", "{\"a\":01}", false },
        JsonCase { "MinusZero", "{\"a\":-0}", true },
        JsonCase { "BareMinus", "{\"a\":-}", false },
        JsonCase { "PointWithoutDigits", "{\"a\":1.}", false },
        JsonCase { "LeadingPoint", "{\"a\":.5}", false },
        JsonCase { "PlusSign", "{\"a\":+1}", false },
        JsonCase { "ExponentWithoutDigits", "{\"a\":1e}", false },
        JsonCase { "LargestExactInteger", "{\"a\":9007199254740991}", true },
        JsonCase { "IntegerTooLarge", "{\"a\":9007199254740992}", false },
        JsonCase { "NegativeTooLarge", "{\"a\":-9007199254740992}", false },
        JsonCase { "HugeRealIsFine", "{\"a\":90071992547409920000.5}", true },
        JsonCase { "KeyNotString", "{a:1}", false },
        JsonCase { "MissingColon", "{\"a\" 1}", false },
        JsonCase { "NothingAtAll", "", false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReading, KeepsTheValuesItRead)
{
    const std::string doc = "{\"s\":\"\\uD83D\\uDE00 \\u00e9\",\"i\":-9007199254740991,\"t\":true,\"r\":2.5}";
    std::vector<JsonMember> m;
    // Asserts here and on the count, because the lines below index four members and would read
    // past the end of a shorter vector.
    ASSERT_TRUE(JsonReader::readObject(doc.data(), doc.size(), m));
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].kind, JsonMember::Kind::string);
    // The two escapes must be joined before encoding: 0x10000 + (0xD83D - 0xD800) * 0x400 +
    // (0xDE00 - 0xDC00) = 0x1F600, which takes four bytes in UTF-8. Encoding each half by itself
    // would give six bytes that are not valid UTF-8.
    EXPECT_EQ(std::string(m[0].text.toRawUTF8()), "\xf0\x9f\x98\x80 \xc3\xa9"); // one four-byte code point
    EXPECT_EQ(m[1].kind, JsonMember::Kind::integer);
    EXPECT_EQ(m[1].integer, -9007199254740991LL);
    EXPECT_TRUE(m[2].kind == JsonMember::Kind::boolean && m[2].flag);
    // The way a number is written decides its kind, which matters to the reply reader: a schema of
    // 1.0 is refused below although it equals 1.
    EXPECT_EQ(m[3].kind, JsonMember::Kind::real);
}

//==============================================================================
struct LatestCase
{
    const char* name;
    // A std::string, so that a body can contain a zero byte and still be passed on at its full
    // length.
    std::string body;
    bool ok;
    const char* version;
    const char* url; // expected link
    bool newer;
};

class MakerReply : public ::testing::TestWithParam<LatestCase>
{
};

// The link expected whenever a reply has no acceptable one of its own; it has to match productPage
// in makerConfig.
const char* const page = "https://quillerwick.com/marlobendix/quorvel";

// Inserts the link without escaping it, so the caller writes any JSON escapes. The row with a
// quote passes a backslash and a quote, which the JSON reader turns into a bare quote inside the
// link.
std::string withUrl(const std::string& url)
{
    return "{\"schema\":1,\"latest\":\"0.2.0\",\"outdated\":true,\"url\":\"" + url + "\"}";
}

// A refused reply must leave nothing usable behind, which is why the failing rows expect an empty
// version and an empty link as well as ok being false.
TEST_P(MakerReply, IsJudgedStrictly)
{
    const auto& c = GetParam();
    UpdateChecker checker(makerConfig());
    // Built from pointer and size, so a zero byte inside or after the JSON reaches the parser as
    // part of the body instead of ending it.
    const auto r = checker.parseLatestReply(juce::MemoryBlock(c.body.data(), c.body.size()));
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.newer, c.newer);
    EXPECT_EQ(r.version, c.version);
    EXPECT_EQ(r.url, juce::String(c.url));
}

const std::string minimal = "{\"schema\":1,\"latest\":\"0.2.0\",\"outdated\":true}";

// Two kinds of trouble are kept apart. A wrong schema, version, outdated flag or notes type makes
// the whole reply fail, whereas a link that is not acceptable is replaced by the product page and
// the reply still counts. A link is kept when it is https and its host equals the maker's,
// whatever the case of its letters, with no port, no user part, no blank and no quote. The long
// row has 24 + 2030 = 2054 characters and is over the length limit. Notes may be null but not a
// number.
INSTANTIATE_TEST_SUITE_P(
    Table, MakerReply,
    ::testing::Values(
        LatestCase { "Minimal", minimal, true, "0.2.0", page, true },
        LatestCase { "Older", "{\"schema\":1,\"latest\":\"0.1.3\",\"outdated\":false}", true, "0.1.3", page, false },
        LatestCase { "TheRunningOne", "{\"schema\":1,\"latest\":\"0.1.4\",\"outdated\":false}", true, "0.1.4", page, false },
        LatestCase { "ArrayMemberFails", "{\"x\":[],\"schema\":1,\"latest\":\"0.2.0\",\"outdated\":true}", false, "", "", false },
        LatestCase { "UnknownScalarIgnored", "{\"x\":5,\"schema\":1,\"latest\":\"0.2.0\",\"outdated\":true}", true, "0.2.0", page, true },
        LatestCase { "NotesNull", "{\"schema\":1,\"latest\":\"0.2.0\",\"outdated\":true,\"notes\":null}", true, "0.2.0", page, true },
        LatestCase { "NotesNumber", "{\"schema\":1,\"latest\":\"0.2.0\",\"outdated\":true,\"notes\":1}", false, "", "", false },
        LatestCase { "SchemaReal", "{\"schema\":1.0,\"latest\":\"0.2.0\",\"outdated\":true}", false, "", "", false },
        LatestCase { "SchemaTwo", "{\"schema\":2,\"latest\":\"0.2.0\",\"outdated\":true}", false, "", "", false },
        LatestCase { "NoSchema", "{\"latest\":\"0.2.0\",\"outdated\":true}", false, "", "", false },
        LatestCase { "LatestWithV", "{\"schema\":1,\"latest\":\"v0.2.0\",\"outdated\":true}", false, "", "", false },
        LatestCase { "LatestLeadingZero", "{\"schema\":1,\"latest\":\"0.02.0\",\"outdated\":true}", false, "", "", false },
        LatestCase { "LatestZero", "{\"schema\":1,\"latest\":\"0.0.0\",\"outdated\":true}", false, "", "", false },
        LatestCase { "LatestNumber", "{\"schema\":1,\"latest\":2,\"outdated\":true}", false, "", "", false },
        LatestCase { "NoOutdated", "{\"schema\":1,\"latest\":\"0.2.0\"}", false, "", "", false },
        LatestCase { "OutdatedText", "{\"schema\":1,\"latest\":\"0.2.0\",\"outdated\":\"yes\"}", false, "", "", false },
        LatestCase { "RepeatedKey", "{\"schema\":1,\"schema\":1,\"latest\":\"0.2.0\",\"outdated\":true}", false, "", "", false },
        LatestCase { "ZeroByte", minimal + std::string(1, '\0'), false, "", "", false },
        LatestCase { "ZeroByteInside", "{\"schema\":1,\"latest\":\"0.2.0\",\"outdated\":true,\"x\":\"a" + std::string(1, '\0') + "\"}", false, "", "", false },
        LatestCase { "ByteAfterBrace", minimal + ";", false, "", "", false },
        LatestCase { "UrlOnMakerHost", withUrl("https://quillerwick.com/download?v=0.2.0#linux"), true, "0.2.0", "https://quillerwick.com/download?v=0.2.0#linux", true },
        LatestCase { "UrlHostOnly", withUrl("https://quillerwick.com"), true, "0.2.0", "https://quillerwick.com", true },
        LatestCase { "UrlUpperCaseHost", withUrl("https://QuillerWick.COM/dl"), true, "0.2.0", "https://QuillerWick.COM/dl", true },
        LatestCase { "UrlOtherHost", withUrl("https://evil.example/quorvel"), true, "0.2.0", page, true },
        LatestCase { "UrlLongerHost", withUrl("https://quillerwick.community/dl"), true, "0.2.0", page, true },
        LatestCase { "UrlSubdomainTrick", withUrl("https://quillerwick.com.evil.example/dl"), true, "0.2.0", page, true },
        LatestCase { "UrlUserInfoTrick", withUrl("https://quillerwick.com@evil.example/dl"), true, "0.2.0", page, true },
        LatestCase { "UrlPort", withUrl("https://quillerwick.com:8443/dl"), true, "0.2.0", page, true },
        LatestCase { "UrlPlainHttp", withUrl("http://quillerwick.com/dl"), true, "0.2.0", page, true },
        LatestCase { "UrlOtherScheme", withUrl("javascript:alert(1)"), true, "0.2.0", page, true },
        LatestCase { "UrlWithSpace", withUrl("https://quillerwick.com/a b"), true, "0.2.0", page, true },
        LatestCase { "UrlWithQuote", withUrl("https://quillerwick.com/a\\\"b"), true, "0.2.0", page, true },
        LatestCase { "UrlTooLong", withUrl("https://quillerwick.com/" + std::string(2030, 'a')), true, "0.2.0", page, true },
        LatestCase { "UrlNotText", "{\"schema\":1,\"latest\":\"0.2.0\",\"outdated\":true,\"url\":7}", true, "0.2.0", page, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MakerReply, WithoutAProductPageTheLinkIsTheSite)
{
    auto config = makerConfig();
    // With the product page gone as well, the link falls back one step further, from the reply's
    // own link to the product page to the site itself. The reply used here names a foreign host,
    // so its own link is out too.
    config.productPage = {};
    UpdateChecker checker(config);
    const auto body = withUrl("https://evil.example/");
    EXPECT_EQ(checker.parseLatestReply(juce::MemoryBlock(body.data(), body.size())).url, "https://quillerwick.com");
}

//==============================================================================
struct NotesCase
{
    const char* name;
    std::string in;
    std::string out;
};

class ReleaseNotes : public ::testing::TestWithParam<NotesCase>
{
};

TEST_P(ReleaseNotes, AreMadeSafeToShow)
{
    // Compares the UTF-8 bytes of the result, so a character that was dropped, replaced or cut in
    // half shows up.
    EXPECT_EQ(std::string(cleanNotes(std::string_view(GetParam().in)).toRawUTF8()), GetParam().out);
}

// Only the control byte itself is dropped, so the colour sequence in ControlCharacters leaves its
// printable "[31m" behind. Bad UTF-8 ends the walk: in MalformedEndsTheWalk the text before the
// broken byte is kept and the "cd" after it is lost. The cap of 1000 counts code points that are
// kept, so 600 dropped bytes use up none of it and 1000 three-byte characters may fill 3000 bytes.
// Some literals are split in two because a hex escape swallows following letters such as c or d.
INSTANTIATE_TEST_SUITE_P(
    Table, ReleaseNotes,
    ::testing::Values(
        NotesCase { "Plain", "Faster hall", "Faster hall" },
        NotesCase { "TabsAndReturnsTrimmed", "\tHello\r\n", "Hello" },
        NotesCase { "InnerLinesKept", "one\n\ntwo", "one\n\ntwo" },
        NotesCase { "InnerTabBecomesSpace", "a\tb", "a b" },
        NotesCase { "ControlCharacters", std::string("a\x01\x07\x1b[31mb\x7f") + "\xc2\x85" + "c", "a[31mbc" },
        NotesCase { "RightToLeftOverride", "\xe2\x80\xae" "cod.exe", "cod.exe" },
        NotesCase { "DirectionMarksAndIsolates",
                    "\xe2\x80\x8e" "a\xe2\x80\x8f" "b\xd8\x9c" "c\xe2\x81\xa6" "d\xe2\x81\xa9" "e\xe2\x80\xaa" "f", "abcdef" },
        NotesCase { "InvisibleAndSeparators", "a\xe2\x80\x8b" "b\xef\xbb\xbf" "c\xe2\x80\xa8" "d\xe2\x80\xa9" "e", "abcde" },
        NotesCase { "TagCharacters", "a\xf3\xa0\x81\x81\xf3\xa0\x81\xbf" "b", "ab" },
        NotesCase { "OtherScriptsKept", "\xd0\x97\xd0\xb2\xd1\x83\xd0\xba \xe9\x9f\xb3 \xf0\x9f\x8e\xb5", "\xd0\x97\xd0\xb2\xd1\x83\xd0\xba \xe9\x9f\xb3 \xf0\x9f\x8e\xb5" },
        NotesCase { "MalformedEndsTheWalk", "ab\xc3(cd", "ab" },
        NotesCase { "TruncatedEndsTheWalk", "ab\xe2\x82", "ab" },
        NotesCase { "ThousandCodePoints", std::string(1500, 'x'), std::string(1000, 'x') },
        NotesCase { "DroppedDoNotCount", std::string(600, '\x01') + std::string(1200, 'y'), std::string(1000, 'y') },
        NotesCase { "WideCharactersCountOnce", [] { std::string s; for (int i = 0; i < 1200; ++i) s += "\xe9\x9f\xb3"; return s; }(),
                    [] { std::string s; for (int i = 0; i < 1000; ++i) s += "\xe9\x9f\xb3"; return s; }() }),
    [](const auto& info) { return std::string(info.param.name); });

//==============================================================================
UpdateChecker::Config serviceConfig(const char* prefix)
{
    // Leaves the product id empty and names a repository, which selects the code-hosting service.
    // The tests pair a prefix with list mode and an empty prefix with single mode, and tell
    // parseRelease which of the two it is reading.
    UpdateChecker::Config c;
    c.displayName = "Quorvel";
    c.version = "v0.1.4";
    c.repository = "quillerwick/quorvel";
    c.tagPrefix = prefix;
    return c;
}

TEST(ServiceReply, ListModePicksTheGreatestEligibleTag)
{
    UpdateChecker checker(serviceConfig("quorvel-"));
    // The greatest tags are out, 1.4.0 as a prerelease and 2.0.0 as a draft, and "other-v9.0.0"
    // lacks the prefix. Two entries then share version 1.3.9, and the expected name "Spring" shows
    // that the first of them was taken.
    const auto r = checker.parseRelease(R"([
        {"tag_name":"quorvel-v1.4.0","prerelease":true,"html_url":"https://github.com/quillerwick/quorvel/releases/tag/quorvel-v1.4.0"},
        {"tag_name":"quorvel-v1.3.9","name":"Spring","html_url":"https://github.com/quillerwick/quorvel/releases/tag/quorvel-v1.3.9"},
        {"tag_name":"other-v9.0.0"},
        {"tag_name":"quorvel-1.3.9","name":"Later copy"},
        {"tag_name":"quorvel-v2.0.0","draft":true}])",
                                        true);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.newer);
    EXPECT_EQ(r.version, "1.3.9");
    EXPECT_EQ(r.name, "Spring");
    EXPECT_EQ(r.url, "https://github.com/quillerwick/quorvel/releases/tag/quorvel-v1.3.9");

    // When every entry is a draft or a prerelease there is no release to report, and the check
    // fails rather than falling back to one of them.
    EXPECT_FALSE(checker.parseRelease(R"([{"tag_name":"quorvel-v2.0.0","draft":true},{"tag_name":"quorvel-v1.0.0","prerelease":true}])", true).ok);
    EXPECT_FALSE(checker.parseRelease(R"({"tag_name":"quorvel-v1.0.0"})", true).ok); // a list was asked for
}

TEST(ServiceReply, SingleModeReadsTheTagAndGuardsTheLink)
{
    UpdateChecker checker(serviceConfig(""));
    // Three things in one reply: the blanks around the tag are trimmed, an older version is a
    // successful read that is not newer, and a link to a foreign host is replaced by the
    // repository's latest-release page.
    auto r = checker.parseRelease(R"({"tag_name":"  v0.1.3 ","name":"Old","html_url":"https://evil.example/x"})", false);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.newer);
    EXPECT_EQ(r.version, "0.1.3");
    EXPECT_EQ(r.url, "https://github.com/quillerwick/quorvel/releases/latest");

    r = checker.parseRelease(R"({"tag_name":"v0.2.0"})", false);
    EXPECT_TRUE(r.ok && r.newer);
    EXPECT_EQ(r.url, "https://github.com/quillerwick/quorvel/releases/latest");

    // In single mode a tag that is not a complete version fails the whole reply, and so does an
    // array, since one object was asked for.
    EXPECT_FALSE(checker.parseRelease(R"({"tag_name":"version1.2.3"})", false).ok);
    EXPECT_FALSE(checker.parseRelease(R"({"tag_name":"v1.2"})", false).ok);
    EXPECT_FALSE(checker.parseRelease(R"(["v1.2.3"])", false).ok);
    EXPECT_FALSE(checker.parseRelease("not json", false).ok);
}

//==============================================================================
struct NestingCase
{
    const char* name;
    const char* text;
    bool within; // of a depth of 3
};

class JsonNesting : public ::testing::TestWithParam<NestingCase>
{
};

// The count runs on the raw text before parsing, so it has to agree with the parser on where
// strings begin and end; otherwise brackets could be hidden from it.
TEST_P(JsonNesting, CountsOnlyBracketsOutsideStrings)
{
    EXPECT_EQ(isJsonNestingWithin(GetParam().text, 3), GetParam().within);
}

// The measure is the number of brackets open at one time, not their total: Siblings opens seven
// but holds three at most. Closing brackets at the start don't lower the count below zero, so the
// four openings after them still reach 4. After an escaped backslash the quote does close the
// string, and the brackets behind it count. An unclosed string hides the rest and passes, which
// leaves its refusal to the parser.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonNesting,
    ::testing::Values(NestingCase { "AtTheLimit", R"({"a":[{"b":1}]})", true },
                      NestingCase { "OneDeeper", R"({"a":[{"b":[1]}]})", false },
                      NestingCase { "Siblings", "[[[]],[[]],[[]]]", true },
                      NestingCase { "BracketsInAString", R"(["[[[[{{{{"])", true },
                      NestingCase { "BracketsInASingleQuotedString", "['[[[[{{{{']", true },
                      NestingCase { "AfterAnEscapedQuote", R"(["\"[[[["])", true },
                      NestingCase { "AfterAnEscapedBackslash", R"(["\\",[[[[]]]]])", false },
                      // The parser reads '"' as a string of one quote: what follows is structure.
                      NestingCase { "QuoteInsideSingleQuotes", R"(['"',[[[[]]]],'"'])", false },
                      NestingCase { "ClosingFirstBuysNothing", "]]]][[[[", false },
                      NestingCase { "UnclosedString", "[\"[[[[", true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceReply, ANestingTooDeepIsRefusedBeforeTheParserSeesIt)
{
    UpdateChecker checker(serviceConfig(""));
    // The object is one level and depth - 1 arrays are put inside it, so a depth of 3 gives
    // {...,"extra":[[1]]}. That places the two calls below exactly on the limit and one past it.
    const auto release = [](int depth) {
        return R"({"tag_name":"v0.2.0","extra":)" + std::string(size_t(depth - 1), '[') + "1"
               + std::string(size_t(depth - 1), ']') + "}";
    };
    EXPECT_TRUE(checker.parseRelease(release(maxJsonNesting), false).ok);
    EXPECT_FALSE(checker.parseRelease(release(maxJsonNesting + 1), false).ok);
    EXPECT_FALSE(checker.parseRelease(std::string(100000, '['), false).ok);
    EXPECT_FALSE(checker.parseRelease(std::string(100000, '['), true).ok);
    // Braces inside a string are text, so the same number of them is accepted here, and the full
    // length of the name shows that none were cut.
    const auto bracketsInName = checker.parseRelease(R"({"tag_name":"v0.2.0","name":")" + std::string(100000, '{') + "\"}", false);
    EXPECT_TRUE(bracketsInName.ok);
    EXPECT_EQ(bracketsInName.name.length(), 100000);
}
} // namespace

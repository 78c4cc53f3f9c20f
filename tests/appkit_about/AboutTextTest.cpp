// The about panel's text functions, the build information and this
// product's about configuration with its logo picture.
#include <gtest/gtest.h>

#include "QuorvelBuildInfo.h"
#include "appkit/VersionBadge.h"
#include "editor/AboutConfig.h"

#include <cstdlib>
#include <ctime>
#include <string>

using namespace marlobendix::appkit;

namespace
{
// Sets TZ for one scope.
class Zone
{
public:
    // Sets the variable for the whole process, so a Zone must live in its own block: the
    // destructor restores the earlier state before the next Zone reads it.
    explicit Zone(const char* tz)
    {
        const char* old = std::getenv("TZ");
        // Tells an unset TZ from one set to an empty string, which the destructor has to restore
        // differently.
        had = old != nullptr;
        // The text is copied because the pointer from getenv may no longer be valid once setenv
        // changes the variable.
        if (had)
            previous = old;
        setenv("TZ", tz, 1);
        // Makes the C library read TZ again, so that local time conversions follow the new value.
        tzset();
    }
    ~Zone()
    {
        if (had)
            setenv("TZ", previous.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had = false;
    std::string previous;
};
} // namespace

TEST(AboutText, VersionLabels)
{
    EXPECT_EQ(versionLabel("  0.1.4 "), "v0.1.4");
    EXPECT_EQ(versionLabel("v0.1.4"), "v0.1.4");
    // The "v" is put only before a number: a word stays as it is, and so does a label that already
    // has a "V", whose case is kept.
    EXPECT_EQ(versionLabel("beta"), "beta");
    EXPECT_EQ(versionLabel("V2.0.0"), "V2.0.0");
    EXPECT_EQ(versionLabel("   "), "");

    EXPECT_EQ(releaseVersionLabel("v0.1.4"), "v0.1.4");
    // The commit count and hash after the three numbers are cut off, then the "v" is added.
    EXPECT_EQ(releaseVersionLabel("0.1.4-3-gdb55981"), "v0.1.4");
    EXPECT_EQ(releaseVersionLabel("v1.2.3+build5"), "v1.2.3");
    EXPECT_EQ(releaseVersionLabel("v1.2"), "v1.2");
    // With seven digits in the third number the suffix is not cut, and only the "v" is added.
    EXPECT_EQ(releaseVersionLabel("1.2.1234567-rc1"), "v1.2.1234567-rc1");
}

TEST(AboutText, BuildVersionParts)
{
    auto p = parseBuildVersion("0.1.4-3-gdb55981-dirty (local)");
    EXPECT_EQ(p.version, "0.1.4");
    // The flags have a fixed order: "local" comes first although "-dirty" stands earlier in the
    // input. The commit count 3 lands in none of the four fields.
    EXPECT_EQ(p.flags, "local+dirty");
    EXPECT_EQ(p.hash, "gdb55981");
    EXPECT_EQ(p.extra, "");
    p = parseBuildVersion("0.1.4-3-gdb55981-dirty");
    EXPECT_EQ(p.flags, "dirty");
    for (const char* plain : { "dd3495b", "v9.0.5" })
    {
        // A bare hash without the "-g" mark counts as the version, not as the hash.
        p = parseBuildVersion(plain);
        EXPECT_EQ(p.version, plain);
        EXPECT_EQ(p.flags + p.hash + p.extra, "");
    }
    EXPECT_EQ(parseBuildVersion("-gabc").hash, ""); // "-g" at the start is no hash
}

TEST(AboutText, BuildStampInTheLocalZone)
{
    {
        const Zone utc("UTC0");
        // The seconds are dropped, not rounded: 12:29:50 stays 12:29.
        EXPECT_EQ(formatBuildStamp(20261206122950LL), "2026-12-06 12:29 (UTC)");
        EXPECT_EQ(formatBuildStamp(20240229000000LL), "2024-02-29 00:00 (UTC)");
        // From here on, a number that is not fourteen digits of a real date and time comes back as
        // its plain digits.
        EXPECT_EQ(formatBuildStamp(0), "0");
        EXPECT_EQ(formatBuildStamp(2026120612295LL), "2026120612295"); // thirteen digits
        EXPECT_EQ(formatBuildStamp(20260230120000LL), "20260230120000");
        EXPECT_EQ(formatBuildStamp(21000229120000LL), "21000229120000"); // 2100 is no leap year
        EXPECT_EQ(formatBuildStamp(20261206246000LL), "20261206246000");
        EXPECT_EQ(formatBuildStamp(20261306120000LL), "20261306120000");
    }
    {
        // POSIX zone strings count the offset westwards, so "-5:30" lies ahead of UTC: 12:29
        // becomes 17:59 and the label shows a plus.
        const Zone india("IST-5:30");
        EXPECT_EQ(formatBuildStamp(20261206122950LL), "2026-12-06 17:59 (UTC+5:30)");
    }
    {
        const Zone newYork("EST5");
        // 02:29 less five hours falls on the evening before, so the date has to move too.
        EXPECT_EQ(formatBuildStamp(20261206022950LL), "2026-12-05 21:29 (UTC-5)");
    }
    {
        const Zone berlin("CET-1CEST,M3.5.0,M10.5.0/3"); // summer time in July
        EXPECT_EQ(formatBuildStamp(20260701120000LL), "2026-07-01 14:00 (UTC+2)");
    }
}

TEST(AboutText, SlugsAndTheSupportLink)
{
    EXPECT_EQ(slugOf("Quorvel"), "quorvel");
    EXPECT_EQ(slugOf("My Great_Plug"), "mygreatplug");
    // A run of hyphens shrinks to one, and none stays at either end.
    EXPECT_EQ(slugOf("a--b-"), "a-b");
    EXPECT_EQ(slugOf("-x"), "x");
    const juce::String base = "https://quillerwick.com/feed-the-quillerwick";
    EXPECT_EQ(supportLinkUrl("Quorvel", base, "VST3").toString(true), base + "?from=quorvel&platform=linux&format=vst3");
    EXPECT_EQ(supportLinkUrl("Quorvel", base, "Standalone").toString(true),
              base + "?from=quorvel&platform=linux&format=standalone");
    // An empty product or format leaves its parameter out altogether instead of sending an empty
    // value.
    EXPECT_EQ(supportLinkUrl("", base, "").toString(true), base + "?platform=linux");
}

TEST(AboutText, ProductConfigurationAndBuildInformation)
{
    const auto c = quorvel::aboutConfig();
    EXPECT_EQ(c.pageUrl, "https://quillerwick.com/marlobendix/quorvel?utm_source=quorvel&utm_medium=plugin");
    EXPECT_EQ(c.productName, ""); // the badge fills it from the product
    ASSERT_TRUE(c.product.has_value());
    EXPECT_EQ(c.product->name, "Quorvel");
    EXPECT_EQ(c.platform, "Linux");
    EXPECT_EQ(c.architecture, "x86_64");
    EXPECT_EQ(c.byline, "by Quillerwick");
    EXPECT_EQ(c.supportUrl, "https://quillerwick.com/feed-the-quillerwick");
    EXPECT_EQ(c.privacyNote, "Asks GitHub for the latest release. Nothing is sent to us.");
    EXPECT_EQ(c.accent, theme::accent);
    EXPECT_EQ(c.fill, theme::panel);

    // The build's identity as the configure step took it.
    EXPECT_EQ(c.buildHash, QUORVEL_BUILD_HASH);
    EXPECT_TRUE(c.buildHash.isEmpty() || (c.buildHash.length() == 7 && c.buildHash.containsOnly("0123456789abcdef")));
    EXPECT_EQ(c.buildStamp, QUORVEL_BUILD_STAMP);
    // An invalid stamp would come back as its own digits, so a different text proves that it was
    // parsed.
    EXPECT_NE(formatBuildStamp(c.buildStamp), juce::String(c.buildStamp)) << "the stamp is a valid time";

    ASSERT_FALSE(c.components.empty());
    const auto& framework = c.components.back();
    EXPECT_EQ(framework.name, "JUCE");
    EXPECT_EQ(framework.version, "v7.0.5");
    // The core library's entry is optional; when there are two, it stands before the framework.
    if (c.components.size() == 2)
    {
        EXPECT_EQ(c.components[0].name, "marlobendix-nembra-core");
        EXPECT_EQ(c.components[0].version, QUORVEL_CORE_HASH);
    }
}

TEST(AboutText, LogoPictureFillsItsCentralSquare)
{
    const auto c = quorvel::aboutConfig();
    ASSERT_TRUE(c.logoPainter);
    // The painter draws the logo itself at the size asked: 100 px here.
    juce::Image image(juce::Image::ARGB, 200, 200, true, juce::SoftwareImageType());
    {
        // The inner block ends the Graphics object before the pixels are read.
        juce::Graphics g(image);
        c.logoPainter(g, 100.0f, 100.0f, 100.0f);
    }
    // The start values are inverted, so a row without any opaque pixel fails both checks below.
    int x0 = 200, x1 = -1;
    for (int x = 0; x < 200; ++x)
        if (image.getPixelAt(x, 100).getAlpha() > 128)
        {
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
        }
    // A 100 px square centred on 100 covers pixels 50 to 149; the tolerance of 2 allows for soft
    // edges.
    EXPECT_NEAR(x0, 50, 2);
    EXPECT_NEAR(x1, 149, 2);
    // Row 20 lies 30 px above the square's top edge, so it must still be as clear as the image was
    // created.
    EXPECT_EQ(image.getPixelAt(100, 20).getAlpha(), 0);
}

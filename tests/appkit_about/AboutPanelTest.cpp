// The version badge, its about panel and overlay, the link opener and the
// version stamp, over a real update checker whose requests go to servers
// this test starts on 127.0.0.1.
#include <gtest/gtest.h>

#include "appkit/Mouse.h"
#include "appkit/Pixels.h"
#include "appkit_update/LocalServer.h"
#include "appkit/LinkOpener.h"
#include "appkit/VersionBadge.h"
#include "appkit/VersionStamp.h"
#include "appkit/chrome/ProductHeader.h"
#include "appkit/i18n/Translate.h"
#include "editor/AboutConfig.h"

#include <memory>

namespace quorvel::testing
{
// Declared by hand because no header carries it, so the signature and namespace must match the
// definition exactly or the link step fails. The handler it sets is process-wide and nothing here
// puts the old one back, so it stays in force for the tests that run afterwards.
void ignoreXErrors(); // tests/appkit/XErrors.cpp
}

using namespace marlobendix::appkit;
using quorvel::testing::LocalServer;
using quorvel::testing::runMessages;

namespace
{
// Runs the message loop in 10 ms slices until done() holds or the limit passes, so timers, posted
// messages and check callbacks can arrive meanwhile. The condition is asked at least twice, even
// when it holds at once, so it must have no side effects.
bool pumpUntil(const std::function<bool()>& done, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(limitMs);
    while (!done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    // Asked once more, so a condition that became true during the last slice still counts as
    // success.
    return done();
}

// HTTP clients on Linux take proxies from these variables, and a proxy would swallow requests
// meant for the local server. Both spellings are cleared since clients differ in which they read,
// and the "*" exempts all hosts. The environment stays changed for the rest of the process.
void keepOffProxies()
{
    for (const char* v : { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        unsetenv(v);
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
}

// Sets the language override for one scope. The destructor clears the override instead of
// restoring an earlier one, so nested instances would lose the outer language; use them one after
// another.
struct Language
{
    explicit Language(const char* code) { languageOverride() = code; }
    ~Language() { languageOverride() = {}; }
};

// Records what would be handed to xdg-open instead of starting it.
struct LaunchLog
{
    LaunchLog()
    {
        // The launcher in force is kept before it is replaced, so the destructor can put it back.
        // The new one captures this, so the log must stay where it was built and must not be
        // copied or moved.
        saved = linkLauncher();
        linkLauncher() = [this](const juce::StringArray& argv) {
            // The separator makes argument boundaries visible: a program and one link read as
            // "xdg-open|link", while a link split in two would show a second bar.
            calls.add(argv.joinIntoString("|"));
            return true;
        };
    }
    ~LaunchLog() { linkLauncher() = saved; }

    juce::StringArray calls;
    LinkLauncher saved;
};

const std::string newerReply = R"({"schema":1,"latest":"0.2.0","outdated":true,"url":"https://quillerwick.com/download/0.2.0"})";
const std::string sameReply = R"({"schema":1,"latest":"0.1.4","outdated":false})";

// Fixture that gives each test its own settings, checker, badge and parent component. The badge
// refers to the checker, and the checker reads the settings through a callback, so they are built
// in the order file, checker, badge and torn down in reverse.
class AboutTest : public ::testing::Test
{
protected:
    AboutTest()
    {
        keepOffProxies();
        // createTempFile only picks an unused name, so the directory has to be made before
        // settings can be saved in it.
        folder.createDirectory();
        juce::PropertiesFile::Options o;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        file = std::make_unique<juce::PropertiesFile>(folder.getChildFile("Quorvel.settings"), o);
        parent.setSize(1360, 765);
    }

    ~AboutTest() override
    {
        // The order matters: the badge uses the checker and the checker's callback uses the
        // settings. The settings object may still save pending values as it is destroyed, so the
        // folder is deleted after it; otherwise that save could create the folder again.
        badge.reset();
        checker.reset();
        file.reset();
        folder.deleteRecursively();
    }

    // A checker in maker mode whose requests go to port on 127.0.0.1.
    void makeChecker(int port, const juce::String& version = "v0.1.4")
    {
        UpdateChecker::Config c;
        c.displayName = "Quorvel";
        c.version = version;
        // Looks up the pointer at each call instead of holding it, so the checker depends on the
        // fixture staying alive.
        c.settings = [this] { return file.get(); };
        c.productId = "quorvel";
        c.productPage = "https://quillerwick.com/marlobendix/quorvel";
        c.timeoutMs = 2000;
        const juce::String origin = "http://127.0.0.1:" + juce::String(port);
        c.transport = [origin](const juce::URL& url, const juce::String& headers, int timeoutMs) {
            const auto text = url.toString(false);
            const juce::String site(makerSite);
            // The added slash makes the whole site match, not just a host whose name starts with
            // the same text. Anything else gets a null request, so no test traffic leaves for
            // another server.
            if (!text.startsWith(site + "/"))
                return std::unique_ptr<UpdateChecker::Request>();
            // Only the site part is swapped and the path is kept: with port 5000, makerSite
            // followed by "/x" becomes "/x" on the local server's port 5000. The URL is built
            // without parsing so that the text goes out as it stands.
            return std::unique_ptr<UpdateChecker::Request>(std::make_unique<UpdateChecker::WebRequest>(
                juce::URL::createWithoutParsing(origin + text.substring(site.length())), headers, timeoutMs));
        };
        // Assigning destroys the previous checker. A badge or stamp made from that one must be
        // gone first, or it would be left with a dangling reference.
        checker = std::make_unique<UpdateChecker>(c);
    }

    VersionBadge& makeBadge(const juce::String& format = "Standalone")
    {
        // A test that needs a server or another version calls makeChecker first; otherwise the
        // checker points at a port where nobody listens, and any check fails.
        if (checker == nullptr)
            makeChecker(LocalServer::unusedPort());
        badge = std::make_unique<VersionBadge>(*checker, quorvel::aboutConfig(), format);
        badge->setSize(60, 28);
        return *badge;
    }

    // Opens the about page over the parent, making badge and checker on demand. The returned panel
    // belongs to the overlay, so the reference is dead once the overlay closes or a further call
    // replaces it.
    VersionBadge::Panel& openPanel()
    {
        if (badge == nullptr)
            makeBadge();
        badge->showAbout(&parent, VersionBadge::Page::main);
        return badge->getOverlay()->getPanel();
    }

    // Counts real children instead of asking the badge, which shows that an overlay has left the
    // parent and has not merely been forgotten by its owner.
    int overlaysOnParent() const
    {
        int n = 0;
        for (auto* c : parent.getChildren())
            n += dynamic_cast<VersionBadge::AboutOverlay*>(c) != nullptr ? 1 : 0;
        return n;
    }

    juce::File folder { juce::File::createTempFile("quorvel-about") };
    std::unique_ptr<juce::PropertiesFile> file;
    std::unique_ptr<UpdateChecker> checker;
    std::unique_ptr<VersionBadge> badge;
    juce::Component parent;
};
} // namespace

//==============================================================================
struct CheckCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const std::string* reply; // null: nothing listens
    const char* language;
    const char* shown;        // the status or the download link's text
    bool link;
    juce::uint32 colour;      // the status colour when no link
};

class PanelCheck : public AboutTest, public ::testing::WithParamInterface<CheckCase>
{
};

TEST_P(PanelCheck, AgainstTheLocalServer)
{
    const auto& c = GetParam();
    std::unique_ptr<LocalServer> server;
    int port = LocalServer::unusedPort();
    if (c.reply != nullptr)
    {
        // The handler captures its own copy, because this local string ends with the block, before
        // the first request arrives.
        const std::string body = *c.reply;
        server = std::make_unique<LocalServer>([body](const LocalServer::Connection& conn) {
            conn.reply(200, "application/json", body);
        });
        port = server->port();
    }
    makeChecker(port);
    // Set before the panel is built and kept to the end of the test, so that the panel's texts,
    // the later status and the localise call below all use the same language.
    const Language use(c.language);
    auto& panel = openPanel();

    panel.runCheck();
    // Read before the message loop runs again, so the check cannot have reported back yet. The
    // disabled button marks a running check, and its return to enabled is what the wait below
    // takes as the end.
    EXPECT_FALSE(panel.getCheckButton().isEnabled());
    EXPECT_TRUE(panel.isStatusVisible());
    EXPECT_EQ(panel.getStatusText(), localise("Checking for updates"));

    ASSERT_TRUE(pumpUntil([&] { return panel.getCheckButton().isEnabled(); }, 20000));
    // The download link and the status line exclude each other: after a finished check exactly one
    // of them is visible.
    EXPECT_EQ(panel.getDownloadLink().isVisible(), c.link);
    EXPECT_EQ(panel.isStatusVisible(), !c.link);
    if (c.link)
    {
        EXPECT_EQ(panel.getDownloadLink().getButtonText(), juce::String::fromUTF8(c.shown));
        EXPECT_EQ(panel.getDownloadLink().getURL().toString(true), "https://quillerwick.com/download/0.2.0");
        EXPECT_TRUE(checker->hasNewerRelease());
    }
    else
    {
        EXPECT_EQ(panel.getStatusText(), juce::String::fromUTF8(c.shown));
        EXPECT_EQ(panel.getStatusColour(), juce::Colour(c.colour));
        EXPECT_FALSE(checker->hasNewerRelease());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PanelCheck,
    ::testing::Values(CheckCase { "newer", &newerReply, "en", "Update available: v0.2.0, download", true, 0 },
                      CheckCase { "newer_de", &newerReply, "de", "Update verfügbar: v0.2.0, herunterladen", true, 0 },
                      CheckCase { "same", &sameReply, "en", "Up to date", false, 0xff7be29au },
                      CheckCase { "same_fr", &sameReply, "fr", "À jour", false, 0xff7be29au },
                      CheckCase { "offline", nullptr, "en", "Could not check (offline?)", false, 0xffb0b0b8u }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AboutTest, FailedCheckKeepsTheReleaseOfferedAndAClosedPanelIsLeftAlone)
{
    {
        LocalServer server([](const LocalServer::Connection& conn) { conn.reply(200, "application/json", newerReply); });
        // The form is tag, commits since the tag and commit hash, so this build is three commits
        // past 0.1.4. For such a build the link reads "Latest release" where a tagged one reads
        // "Update available".
        makeChecker(server.port(), "0.1.4-3-gdb55981"); // a build ahead of its tag
        auto& panel = openPanel();
        panel.runCheck();
        ASSERT_TRUE(pumpUntil([&] { return panel.getCheckButton().isEnabled(); }, 20000));
        EXPECT_EQ(panel.getDownloadLink().getButtonText(), "Latest release: v0.2.0, download");
    }
    // The recorded release is offered by a new panel at once, and a failed
    // check does not take it away.
    badge.reset();
    // The new checker reads the same settings as the first, which is how the release found by the
    // earlier check is still known although this port has no server. The badge had to go first,
    // since it refers to the old checker.
    makeChecker(LocalServer::unusedPort(), "0.1.4-3-gdb55981");
    auto& panel = openPanel();
    EXPECT_TRUE(panel.getDownloadLink().isVisible());
    EXPECT_EQ(panel.getDownloadLink().getButtonText(), "Latest release: v0.2.0, download");
    // The link now leads to the configured product page, not to the download address from the
    // earlier reply: the new checker has the recorded version but not that address.
    EXPECT_EQ(panel.getDownloadLink().getURL().toString(true), "https://quillerwick.com/marlobendix/quorvel");
    panel.runCheck();
    ASSERT_TRUE(pumpUntil([&] { return panel.getCheckButton().isEnabled(); }, 20000));
    EXPECT_TRUE(panel.getDownloadLink().isVisible());
    // With a release on record a failed check stays silent. Without one, as in the "offline" case
    // above, the same failure shows the status text.
    EXPECT_FALSE(panel.isStatusVisible());

    // A panel closed while its check runs is not called back.
    panel.runCheck();
    // Destroys the overlay and its panel while the request is still running. Pumping until the
    // joined check reports gives the first check's callback its chance to arrive, so touching the
    // dead panel would show up here.
    badge.reset();
    bool done = false;
    checker->check([&](const UpdateChecker::Result&) { done = true; }); // joins the running check
    ASSERT_TRUE(pumpUntil([&] { return done; }, 20000));
}

TEST_F(AboutTest, PanelTableCopiesTheBuildStamp)
{
    auto& panel = openPanel();
    ASSERT_EQ(panel.getRows().size(), 3u);
    EXPECT_EQ(panel.getRows()[0]->name.getText(), "Quorvel");
    EXPECT_EQ(panel.getRows()[0]->version.getText(), "v0.1.4");
    EXPECT_EQ(panel.getRows()[1]->name.getText(), "marlobendix-nembra-core");
    EXPECT_EQ(panel.getRows()[2]->version.getText(), "v7.0.5");
    for (auto& r : panel.getRows())
        EXPECT_EQ(r->versionLink, nullptr); // no repository: nothing in the table is a link

    const auto lines = juce::StringArray::fromLines(panel.getStampText());
    ASSERT_EQ(lines.size(), 6);
    // The name column is as wide as the longest name, 23 characters for marlobendix-nembra-core,
    // plus two spaces. The 7 characters of "Quorvel" are therefore followed by 18 spaces, and the
    // version starts at column 25.
    EXPECT_TRUE(lines[0].startsWith("Quorvel                  v0.1.4"));
    EXPECT_EQ(lines[3], ""); // the empty info line
    EXPECT_EQ(lines[4], juce::String::fromUTF8("Standalone \xc2\xb7 Linux x86_64"));
    EXPECT_EQ(lines[5], "https://quillerwick.com/marlobendix/quorvel");
    EXPECT_EQ(panel.getPlatformLine().getText(), lines[4]);

    // A known text goes in first, so that the comparison after the click cannot pass on something
    // left over from earlier.
    juce::SystemClipboard::copyTextToClipboard("before");
    quorvel::testing::Mouse mouse(panel);
    mouse.click(panel.getTableBox().getCentre().toFloat());
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), panel.getStampText());
    EXPECT_TRUE(panel.isCopied());
    // The count has to fall well below its start of 27 before the second click; only then does
    // reading 27 again prove a restart.
    ASSERT_TRUE(pumpUntil([&] { return panel.getCopiedTicks() < 20; }, 10000)) << "the flash counts down on the ticks";
    mouse.click(panel.getTableBox().getCentre().toFloat());
    EXPECT_EQ(panel.getCopiedTicks(), 27); // a second copy restarts the flash
    ASSERT_TRUE(pumpUntil([&] { return !panel.isCopied(); }, 10000));

    // A press outside the table copies nothing.
    juce::SystemClipboard::copyTextToClipboard("after");
    mouse.click({ 3.0f, float(panel.getHeight() - 3) });
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), "after");
}

TEST_F(AboutTest, SizeAndTitleFollowTheConfiguration)
{
    makeChecker(LocalServer::unusedPort());
    auto config = quorvel::aboutConfig();
    config.product.reset();
    config.productName = "Q";
    config.byline = "Q";
    config.dirty = false;
    VersionBadge shortBadge(*checker, config, "VST3");
    VersionBadge::Panel shortPanel(shortBadge, config, "VST3", nullptr);
    shortPanel.resized();
    EXPECT_FLOAT_EQ(shortPanel.getTitleSize(), 44.64f);
    // Each of the three table rows adds 18 px to a fixed 346, giving 400. The panel further down
    // has no support link and is 72 px lower, at 328.
    EXPECT_EQ(shortPanel.getHeight(), 18 * 3 + 346);
    EXPECT_GE(shortPanel.getWidth(), 560);

    config.productName = "An Extraordinarily Long Product Name For A Header";
    config.byline = "by Quillerwick";
    config.supportUrl = {};
    VersionBadge::Panel longPanel(shortBadge, config, "VST3", nullptr);
    longPanel.resized();
    EXPECT_FLOAT_EQ(longPanel.getTitleSize(), 15.84f);
    EXPECT_EQ(longPanel.getHeight(), 18 * 3 + 346 - 72);
    EXPECT_EQ(longPanel.getSupportLink(), nullptr);

    // Rows without flags and commits drop those columns from the copied text.
    config.buildHash = {};
    VersionBadge::Panel bare(shortBadge, config, "VST3", nullptr);
    EXPECT_FALSE(bare.getStampText().contains("  g"));
    const auto first = juce::StringArray::fromLines(bare.getStampText())[0];
    EXPECT_TRUE(first.startsWith("An Extraordinarily Long Product Name For A Header  v0.1.4 ")) << first;
    // After the version and its padding comes a date, recognised by the "20" of its year. With the
    // flag and commit columns gone nothing stands between the two.
    EXPECT_TRUE(first.fromFirstOccurrenceOf("v0.1.4", false, false).trimStart().startsWith("20")) << first;
}

TEST_F(AboutTest, PrivacyNoteFollowsTheSourceAndTheLanguage)
{
    makeChecker(LocalServer::unusedPort());
    {
        const Language use("de");
        auto& panel = openPanel();
        EXPECT_EQ(panel.getPrivacyLine().getText(), "Fragt quillerwick.com nach der neuesten Version.");
        EXPECT_EQ(panel.getCheckButton().getButtonText(), "Nach Updates suchen");
        EXPECT_TRUE(panel.getPrivacyLine().getTooltip().startsWith("Die Anfrage geht an quillerwick.com, die Seite"));
    }
    auto config = quorvel::aboutConfig();
    config.privacyNote = "Our own words.";
    VersionBadge custom(*checker, config, "VST3");
    // In force before the panel is built, which shows that a configured note is displayed word for
    // word even when the rest of the panel is German.
    const Language use("de");
    VersionBadge::Panel panel(custom, config, "VST3", nullptr);
    EXPECT_EQ(panel.getPrivacyLine().getText(), "Our own words.");
}

TEST_F(AboutTest, AutoCheckToggleWritesItsKey)
{
    auto& panel = openPanel();
    EXPECT_TRUE(panel.getAutoToggle().getToggleState()); // absent key reads true
    // The synchronous notification runs the toggle's handler before the call returns, so the
    // settings can be read on the next line without pumping messages.
    panel.getAutoToggle().setToggleState(false, juce::sendNotificationSync);
    // The default passed here is true, so false can only come from a stored value.
    EXPECT_FALSE(file->getBoolValue("updateAutoCheck", true));
    EXPECT_TRUE(file->containsKey("updateAutoCheck"));

    // Without a settings file it shows unchecked and writes nothing.
    UpdateChecker::Config c;
    // This configuration lacks the fixture's transport, which is what keeps requests on the local
    // server, so no check may be started in this part.
    c.version = "v0.1.4";
    c.productId = "quorvel";
    UpdateChecker bare(c);
    VersionBadge b(bare, quorvel::aboutConfig(), "VST3");
    VersionBadge::Panel p(b, quorvel::aboutConfig(), "VST3", nullptr);
    EXPECT_FALSE(p.getAutoToggle().getToggleState());
    p.getAutoToggle().setToggleState(true, juce::sendNotificationSync);
    EXPECT_FALSE(p.getDownloadLink().isVisible());
}

//==============================================================================
TEST_F(AboutTest, OverlayOpensOnceAndAStaleCloseLeavesANewerOverlay)
{
    auto& first = openPanel();
    EXPECT_TRUE(first.isFramed());
    EXPECT_TRUE(first.getCloseButton().isVisible());
    // A copy of the callback, taken because the overlay that holds it is replaced by the next
    // call. The reference to the first panel must not be used after that either.
    auto staleClose = badge->getOverlay()->onClose;

    openPanel();
    auto* second = badge->getOverlay();
    EXPECT_EQ(overlaysOnParent(), 1);

    staleClose(); // the first overlay's close, arriving late
    runMessages();
    EXPECT_EQ(badge->getOverlay(), second);
    EXPECT_EQ(overlaysOnParent(), 1);

    // Other keys pass; Escape closes after the current event.
    EXPECT_FALSE(second->keyPressed(juce::KeyPress('a')));
    EXPECT_TRUE(second->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    // The overlay is still there right after the key press. Closing is posted, because destroying
    // the overlay inside its own key handler would pull the object from under the running method.
    EXPECT_EQ(badge->getOverlay(), second);
    runMessages();
    EXPECT_EQ(badge->getOverlay(), nullptr);
    EXPECT_EQ(overlaysOnParent(), 0);

    // A press on the dimmed area closes too; so does the close button.
    openPanel();
    quorvel::testing::Mouse(*badge->getOverlay()).click({ 5.0f, 5.0f });
    runMessages();
    EXPECT_EQ(badge->getOverlay(), nullptr);
    auto& panel = openPanel();
    panel.getCloseButton().triggerClick();
    runMessages();
    EXPECT_EQ(badge->getOverlay(), nullptr);

    // A close posted just before the badge goes finds nothing to do.
    openPanel();
    // The close is only posted here and the badge is destroyed before it is delivered. The final
    // runMessages delivers it, so it must notice that its target is gone.
    badge->getOverlay()->onClose();
    badge.reset();
    EXPECT_EQ(overlaysOnParent(), 0);
    runMessages();
}

TEST_F(AboutTest, OverlayCoversTheParentAndCentresThePanel)
{
    auto& panel = openPanel();
    auto* overlay = badge->getOverlay();
    for (const auto size : { juce::Point<int>(1360, 765), juce::Point<int>(952, 536), juce::Point<int>(2000, 1125) })
    {
        parent.setSize(size.x, size.y);
        EXPECT_EQ(overlay->getBounds(), parent.getLocalBounds());
        // Integer division drops an odd pixel. In a parent 1360 wide, a panel of 560 would start
        // at (1360 - 560) / 2 = 400.
        EXPECT_EQ(panel.getX(), (size.x - panel.getWidth()) / 2);
        EXPECT_EQ(panel.getY(), (size.y - panel.getHeight()) / 2);
    }
    const auto image = quorvel::testing::paintComponent(parent);
    // 0.22 * 255 is 56.1, rounded to 56. The parent is a bare component that paints nothing
    // itself, so this alpha comes from the overlay alone; the pixel lies in the corner, clear of
    // the centred panel.
    EXPECT_EQ(image.getPixelAt(3, 3).getAlpha(), juce::uint8(std::lround(0.22 * 255))); // the dimming
}

TEST_F(AboutTest, ShowAboutWithoutAParentOpensACallout)
{
    // A bare Xvfb lacks the window manager's atoms; the framework's own
    // application lets such errors pass, and so does this test.
    quorvel::testing::ignoreXErrors();
    makeBadge().showAbout(nullptr, VersionBadge::Page::main);
    EXPECT_EQ(badge->getOverlay(), nullptr);
    juce::CallOutBox* box = nullptr;
    // Without a parent the call-out is a desktop window of its own, so it is looked for among the
    // desktop's components.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* b = dynamic_cast<juce::CallOutBox*>(juce::Desktop::getInstance().getComponent(i)))
            box = b;
    ASSERT_NE(box, nullptr);
    box->dismiss();
    runMessages();

    // A click on the badge opens a call-out inside its top-level component;
    // a press released outside does nothing.
    parent.addAndMakeVisible(*badge);
    quorvel::testing::Mouse mouse(*badge);
    mouse.down({ 5.0f, 5.0f });
    // The badge is 60 px wide, so x = 70 lies outside it and the release does not count as a
    // click.
    mouse.up({ 70.0f, 5.0f });
    int boxes = 0;
    for (auto* c : parent.getChildren())
        boxes += dynamic_cast<juce::CallOutBox*>(c) != nullptr ? 1 : 0;
    EXPECT_EQ(boxes, 0);
    mouse.click({ 5.0f, 5.0f });
    for (auto* c : parent.getChildren())
        if (auto* b = dynamic_cast<juce::CallOutBox*>(c))
        {
            ++boxes;
            // dismiss only posts a message, so the list of children does not change while the loop
            // walks it. The box goes in the runMessages below.
            b->dismiss();
        }
    EXPECT_EQ(boxes, 1);
    runMessages();
    parent.removeChildComponent(badge.get());
}

TEST_F(AboutTest, BadgeShowsARecordedNewerRelease)
{
    auto& b = makeBadge("VST3");
    EXPECT_EQ(b.getTooltip(), "Quorvel v0.1.4 (VST3). Click for updates");
    const auto config = quorvel::aboutConfig();
    const auto plain = quorvel::testing::paintComponent(b, 2.0f);
    // Painted at scale 2, the 60 by 28 badge is 120 by 56 pixels, so this area spans its full
    // width and the upper 16 px of its height. The last argument is the colour tolerance.
    EXPECT_GT(quorvel::testing::pixelsLike(plain, { 0, 0, 120, 32 }, juce::Colour(0xff8a8a92u), 12), 20);
    EXPECT_EQ(quorvel::testing::pixelsLike(plain, { 0, 0, 120, 32 }, config.highlight, 30), 0);

    // Writes the record directly, with no check and no message loop in between, so the second
    // picture shows that painting alone picks up the change.
    file->setValue("updateLastSeenLatest", "0.2.0");
    const auto noticed = quorvel::testing::paintComponent(b, 2.0f);
    EXPECT_GT(quorvel::testing::pixelsLike(noticed, { 0, 0, 120, 32 }, config.accentLight, 12), 20);
    EXPECT_GT(quorvel::testing::pixelsLike(noticed, { 0, 0, 120, 32 }, config.highlight, 30), 20);
    EXPECT_EQ(quorvel::testing::pixelsLike(noticed, { 0, 0, 120, 32 }, juce::Colour(0xff8a8a92u), 12), 0);
    quorvel::testing::keepPicture(plain, "badge-plain");
    quorvel::testing::keepPicture(noticed, "badge-newer");
}

//==============================================================================
TEST(LinkOpener, OnlySecureLinksToKnownHostsLeave)
{
    const juce::StringArray hosts { "quillerwick.com", "github.com" };
    for (const char* good : { "https://quillerwick.com/feed-the-quillerwick?from=quorvel&platform=linux",
                              "https://github.com/quillerwick/quorvel/releases/tag/v0.2.0", "https://quillerwick.com" })
        EXPECT_TRUE(isLinkAllowed(juce::URL(good), hosts)) << good;
    // The refused links each break a rule: plain http, a host that only begins with a known name,
    // a known name in the query or before an @, an extra port, a file scheme, spaces or shell
    // characters, or no address at all.
    for (const char* bad : { "http://quillerwick.com/", "https://quillerwick.com.evil.example/",
                             "https://evil.example/?https://quillerwick.com", "https://quillerwick.com:8443/",
                             "https://github.com@evil.example/", "file:///etc/passwd", "https://quillerwick.com/a b",
                             "https://quillerwick.com/$(touch x)", "https://quillerwick.com/`id`", "" })
        EXPECT_FALSE(isLinkAllowed(juce::URL(bad), hosts)) << bad;

    LaunchLog log;
    EXPECT_FALSE(openWebLink(juce::URL("https://evil.example/"), hosts));
    EXPECT_TRUE(openWebLink(juce::URL("https://quillerwick.com/x?a=1&b=2"), hosts));
    // Two links were tried and one call was logged, so the refused one never reached the launcher.
    ASSERT_EQ(log.calls.size(), 1);
    EXPECT_EQ(log.calls[0], "xdg-open|https://quillerwick.com/x?a=1&b=2");
}

TEST(LinkOpener, TheOpenerGetsTheLinkAsOneArgumentWithoutAShell)
{
    // A stand-in xdg-open early on the PATH writes what it was given.
    const auto dir = juce::File::createTempFile("quorvel-opener");
    dir.createDirectory();
    const auto out = dir.getChildFile("argv.txt");
    const auto script = dir.getChildFile("xdg-open");
    // The script prints the argument count, then each argument on its own line. Unix line ends and
    // no byte order mark are required: either a carriage return after the interpreter's path or
    // bytes before the "#!" would keep it from starting.
    script.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out.getFullPathName() + "'\n", false, false, "\n");
    script.setExecutePermission(true);
    // Copied at once, since setenv may invalidate the pointer that getenv returns.
    const juce::String oldPath = std::getenv("PATH");
    setenv("PATH", (dir.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    const juce::String link = "https://quillerwick.com/feed?from=quorvel&platform=linux&format=vst3";
    EXPECT_TRUE(openWebLink(juce::URL(link), { "quillerwick.com" }));
    // The opener runs as a separate process, so its output appears some time later. Waiting for
    // "vst3", the end of the link, avoids reading a half-written result.
    pumpUntil([&] { return out.existsAsFile() && out.loadFileAsString().contains("vst3"); }, 20000);
    setenv("PATH", oldPath.toRawUTF8(), 1);
    // The count of 1 shows that the ampersands neither split the link nor were read by a shell.
    EXPECT_EQ(out.loadFileAsString(), "1\n" + link + "\n");
    dir.deleteRecursively();
}

TEST_F(AboutTest, PanelLinksGoThroughTheOpener)
{
    LaunchLog log;
    auto& panel = openPanel();
    ASSERT_NE(panel.getSupportLink(), nullptr);
    // The getters return const pointers while triggerClick is not const. The click is posted, so
    // nothing is logged until runMessages below, which handles both in the order they were
    // triggered.
    const_cast<VersionBadge::Panel::Link*>(panel.getSupportLink())->triggerClick();
    const_cast<VersionBadge::Panel::Link*>(panel.getPageLink())->triggerClick();
    runMessages();
    ASSERT_NE(panel.getBrandMark(), nullptr);
    const auto mark = panel.getBrandMark()->getLocalBounds().getCentre().toFloat();
    quorvel::testing::Mouse(*panel.getBrandMark()).click(mark);
    ASSERT_EQ(log.calls.size(), 3);
    EXPECT_EQ(log.calls[0], "xdg-open|https://quillerwick.com/feed-the-quillerwick?from=quorvel&platform=linux&format=standalone");
    EXPECT_EQ(log.calls[1], "xdg-open|https://quillerwick.com/marlobendix/quorvel?utm_source=quorvel&utm_medium=plugin");
    EXPECT_EQ(log.calls[2], "xdg-open|https://quillerwick.com/marlobendix/quorvel");

    // Hovering a link shows its target at the bottom; leaving clears it.
    auto* support = const_cast<VersionBadge::Panel::Link*>(panel.getSupportLink());
    // The event is built by hand with the link as its component but handed to the panel, which
    // takes the hovered target from it.
    const auto e = juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                    0.0f, support, support, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 0, false);
    panel.mouseEnter(e);
    EXPECT_TRUE(panel.getFooterText().endsWith("format=standalone"));
    panel.mouseExit(e);
    EXPECT_EQ(panel.getFooterText(), "");
}

//==============================================================================
TEST_F(AboutTest, PanelPictures)
{
    for (const char* language : { "en", "de" })
    {
        const Language use(language);
        // Each language needs a fresh panel. The old badge goes before the next one is built,
        // while the checker and settings carry over between the passes.
        badge.reset();
        file->setValue("updateLastSeenLatest", juce::String(language) == "de" ? "0.2.0" : "");
        auto& panel = openPanel();
        panel.resized();
        const auto image = quorvel::testing::paintComponent(panel);
        // Ink where the layout puts the header, the table and the buttons.
        EXPECT_GT(quorvel::testing::inkIn(image, { 14, 12, 200, 72 }), 500);
        EXPECT_GT(quorvel::testing::inkIn(image, panel.getTableBox()), 500);
        EXPECT_GT(quorvel::testing::inkIn(image, panel.getCheckButton().getBounds()), 500);
        quorvel::testing::keepPicture(image, juce::String("panel-") + language);
    }
}

//==============================================================================
TEST_F(AboutTest, StampTextsWidthAndNotice)
{
    makeChecker(LocalServer::unusedPort());
    VersionStamp stamp(*checker, "VST3");
    EXPECT_EQ(stamp.getShortText(), "v0.1.4");
    EXPECT_EQ(stamp.getLongText(), juce::String::fromUTF8("v0.1.4 \xc2\xb7 VST3"));
    EXPECT_EQ(stamp.getTooltip(), "Version, build stamp and updates");

    const int longWidth = int(std::ceil(stamp.preferredWidth(stamp.getLongText())));
    stamp.setSize(longWidth, 20);
    EXPECT_EQ(stamp.shownText(), stamp.getLongText());
    // Rounding up added less than one pixel, so two pixels fewer is certainly too narrow for the
    // long text.
    stamp.setSize(longWidth - 2, 20);
    EXPECT_EQ(stamp.shownText(), stamp.getShortText());
    stamp.tracking = 0.06f;
    // Three letters have two gaps, each widened by 0.06 of the 11 px size: 2 * 0.06 * 11 = 1.32
    // px. Tracking goes back to zero afterwards, because longWidth was measured without it.
    EXPECT_NEAR(stamp.preferredWidth("abc") - VersionStamp(*checker, "VST3").preferredWidth("abc"), 2 * 0.06f * 11.0f, 1e-3);
    stamp.tracking = 0.0f;

    // A newer release recorded: the mark, the notice and a new layout.
    struct Parent : juce::Component
    {
        int layouts = 0;
        void resized() override { ++layouts; }
    } owner;
    owner.setSize(200, 30);
    owner.addAndMakeVisible(stamp);
    stamp.setSize(longWidth + VersionStamp::markRoom, 20);
    const auto before = quorvel::testing::paintComponent(stamp, 2.0f);
    file->setValue("updateLastSeenLatest", "0.2.0");
    const int layoutsBefore = owner.layouts;
    // Called directly instead of waiting for the timer. No messages run between the two counts, so
    // exactly one extra layout of the parent can be expected.
    stamp.timerCallback();
    EXPECT_TRUE(stamp.isNewerSeen());
    EXPECT_EQ(owner.layouts, layoutsBefore + 1);
    EXPECT_EQ(stamp.getTooltip(), "A newer release is available. Click for version and updates");
    EXPECT_EQ(stamp.shownText(), stamp.getLongText()); // 13 px more make room for the mark
    const auto after = quorvel::testing::paintComponent(stamp, 2.0f);
    EXPECT_EQ(quorvel::testing::pixelsLike(before, before.getBounds(), stamp.noticeColour, 30), 0);
    EXPECT_GT(quorvel::testing::pixelsLike(after, after.getBounds(), stamp.noticeColour, 30), 30);
    // With the mark showing, the long text needs its own width plus markRoom, so one pixel less
    // switches to the short text.
    stamp.setSize(longWidth + VersionStamp::markRoom - 1, 20);
    EXPECT_EQ(stamp.shownText(), stamp.getShortText());
    quorvel::testing::keepPicture(before, "stamp-plain");
    stamp.setSize(longWidth + VersionStamp::markRoom, 20);
    quorvel::testing::keepPicture(quorvel::testing::paintComponent(stamp, 2.0f), "stamp-newer");

    // The record stops being newer: the next tick removes the mark.
    file->setValue("updateLastSeenLatest", "0.1.4");
    // This time the stamp's own timer has to notice the change, which proves that it runs without
    // help.
    ASSERT_TRUE(pumpUntil([&] { return !stamp.isNewerSeen(); }, 10000));
    EXPECT_EQ(owner.layouts, layoutsBefore + 2);
    owner.removeChildComponent(&stamp);
}

TEST_F(AboutTest, StampVersionsAndClicks)
{
    struct Case
    {
        const char *version, *shortText;
    };
    // A plus marks a version that is not a full three-part release: the build three commits past
    // 0.1.4 gives "v0.1.4+", and "1.2" gives "v1.2+". A lower-case v is added unless already
    // there; a capital V does not count as one.
    for (const auto& c : { Case { "v0.1.4", "v0.1.4" }, Case { "0.1.4-3-gdb55981", "v0.1.4+" }, Case { "", "v0.0.0+" },
                           Case { "V1.2.3", "vV1.2.3" }, Case { "1.2", "v1.2+" } })
    {
        makeChecker(LocalServer::unusedPort(), c.version);
        // The stamp is a temporary that ends with this statement, so the next pass can replace the
        // checker it refers to.
        EXPECT_EQ(VersionStamp(*checker, "CLAP").getShortText(), c.shortText) << c.version;
    }
    VersionStamp stamp(*checker, "CLAP");
    stamp.setSize(80, 20);
    quorvel::testing::Mouse mouse(stamp);
    mouse.click({ 10.0f, 10.0f }); // no action set: nothing
    int clicks = 0;
    stamp.onClick = [&] { ++clicks; };
    mouse.click({ 10.0f, 10.0f });
    mouse.down({ 10.0f, 10.0f });
    // The stamp is 80 px wide, so x = 90 is outside and the count stays at 1.
    mouse.up({ 90.0f, 10.0f }); // released outside
    EXPECT_EQ(clicks, 1);
}

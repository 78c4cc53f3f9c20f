// The update checker end to end: its own web request against servers this
// test starts on 127.0.0.1, the settings it leaves behind, its callbacks and
// its shutdown. The request's address is rewritten from the configured site
// to the local server in the transport; anything else is never sent.
#include <gtest/gtest.h>

#include "LocalServer.h"
#include "appkit/ProductInfo.h"
#include "appkit/SettingsFile.h"
#include "appkit/UpdateChecker.h"
#include "plugin/QuorvelProcessor.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <mutex>
#include <thread>

// Declared by hand for posix_spawnp below, and outside the unnamed namespace, since inside it the
// name would not refer to the C library's variable.
extern char** environ;

using namespace marlobendix::appkit;
using quorvel::testing::LocalServer;
using Connection = LocalServer::Connection;
using namespace std::chrono_literals;

namespace
{
// The link expected when a reply brings no acceptable one of its own.
const char* const page = "https://quillerwick.com/marlobendix/quorvel";
// Its link is on the maker's host but differs from the product page, so a test can tell which of
// the two ended up in the result.
const std::string goodReply = R"({"schema":1,"latest":"0.2.0","outdated":true,"url":"https://quillerwick.com/download/0.2.0","notes":"Faster hall"})";

// Runs the message loop on the test's own thread in slices of 10 ms, because a checker's callback
// arrives through that loop and would not come while the test merely slept. The condition is
// evaluated once more at the end, so one that became true in the last slice still counts.
bool pumpUntil(const std::function<bool()>& done, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(limitMs);
    while (!done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    return done();
}

// The condition stays false, so the loop runs for the whole time. Tests use it to give an unwanted
// late callback the chance to show itself.
void pumpFor(int ms)
{
    pumpUntil([] { return false; }, ms);
}

// A changed value stays in memory for up to 3 s before it is written, so a test that looks at the
// disk calls saveIfNeeded first, and a test about pending changes leaves that call out.
juce::PropertiesFile::Options fileOptions()
{
    juce::PropertiesFile::Options o;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.millisecondsBeforeSaving = 3000;
    return o;
}

// libcurl honours proxy variables; these tests must reach 127.0.0.1 directly.
void keepOffProxies()
{
    // Both spellings are cleared because libcurl reads the lower-case names and, for most of them,
    // the upper-case ones too. The asterisk set below switches proxies off for every host.
    for (const char* v : { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        unsetenv(v);
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
}

// Gives each test its own temporary folder and settings file, and a transport that records what
// the checker asked for. The transport and the settings function hold a pointer to the fixture, so
// a checker must not outlive it; the tests keep theirs as locals.
class CheckerTest : public ::testing::Test
{
protected:
    CheckerTest()
    {
        keepOffProxies();
        folder.createDirectory();
        file = std::make_unique<juce::PropertiesFile>(settingsPath(), fileOptions());
    }

    ~CheckerTest() override
    {
        // The settings object goes first because its destructor writes pending changes, which
        // would otherwise happen after the folder was deleted.
        file.reset();
        folder.deleteRecursively();
    }

    juce::File settingsPath() const { return folder.getChildFile("Quorvel.settings"); }

    // The maker's endpoint, reached at the local origin through the checker's
    // own web request. Requests for any other address are not made.
    UpdateChecker::Config makerConfig(const std::string& origin)
    {
        UpdateChecker::Config c;
        c.displayName = "Quorvel";
        c.version = "v0.1.4";
        // Looks the pointer up at each call instead of storing it, so the checker sees whatever
        // the fixture holds at that moment.
        c.settings = [this] { return file.get(); };
        c.productId = "quorvel";
        c.productPage = page;
        c.transport = rewriteTo(makerSite, origin);
        return c;
    }

    UpdateChecker::Config serviceConfig(const std::string& origin, const char* prefix)
    {
        // Starts from the maker's configuration and clears the product id, which is what makes the
        // checker turn to the repository. The transport is replaced as well, since the service's
        // requests go to a different origin and the maker's rewriting would refuse them.
        auto c = makerConfig(origin);
        c.productId = {};
        c.repository = "quillerwick/quorvel";
        c.tagPrefix = prefix;
        c.transport = rewriteTo(UpdateChecker::serviceApiOrigin, origin);
        return c;
    }

    UpdateChecker::Transport rewriteTo(juce::String from, const std::string& origin)
    {
        return [this, from, to = juce::String(origin)](const juce::URL& url, const juce::String& headers, int timeoutMs)
                   -> std::unique_ptr<UpdateChecker::Request> {
            // Counted before the address is judged, so a request that is then refused here still
            // shows in transportCalls. A count of 0 therefore means the checker itself asked for
            // nothing.
            ++transportCalls;
            sentUrl = url.toString(false);
            sentTimeout = timeoutMs;
            // The added slash makes the match end at the host, so a longer host name that merely
            // begins like the configured one is not rewritten.
            if (!sentUrl.startsWith(from + "/"))
                return nullptr;
            // Replaces the origin and keeps the rest: "/api/latest?product=..." goes to the local
            // server as it stands. The address is built without parsing so that the query stays in
            // the text and is not taken apart into parameters.
            const auto local = juce::URL::createWithoutParsing(to + sentUrl.substring(from.length()));
            return std::make_unique<UpdateChecker::WebRequest>(local, headers, timeoutMs);
        };
    }

    // Any https address, whatever its host, is served by the local server:
    // only the checker decides where a redirect may lead.
    UpdateChecker::Transport anyHostTo(const std::string& origin)
    {
        return [this, to = juce::String(origin)](const juce::URL& url, const juce::String& headers, int timeoutMs)
                   -> std::unique_ptr<UpdateChecker::Request> {
            ++transportCalls;
            sentUrl = url.toString(false);
            if (!sentUrl.startsWith("https://"))
                return nullptr;
            const int pathStart = sentUrl.indexOfChar(8, '/');
            const auto local = juce::URL::createWithoutParsing(to + (pathStart < 0 ? "/" : sentUrl.substring(pathStart)));
            return std::make_unique<UpdateChecker::WebRequest>(local, headers, timeoutMs);
        };
    }

    UpdateChecker::Result runCheck(UpdateChecker& checker)
    {
        // The callback writes to these locals while the message loop runs below. The limit of 30 s
        // is far above the time-outs used in the tests, so reaching it means that no callback
        // came.
        int calls = 0;
        UpdateChecker::Result result;
        checker.check([&](const UpdateChecker::Result& r) {
            ++calls;
            result = r;
        });
        EXPECT_TRUE(pumpUntil([&] { return calls > 0; }, 30000));
        // Catches a callback that runs twice within the last slice of the loop; one that came
        // later is covered by EveryCallerHearsOnceAndACallbackMayCheckAgain.
        EXPECT_EQ(calls, 1);
        return result;
    }

    // What another process would read now.
    juce::String onDisk(const juce::String& key) const
    {
        // Opens the file afresh, so values that exist only in the fixture's memory don't show.
        // With doNotSave this short-lived object can't write anything back, and the marker text
        // tells a missing key from an empty value.
        juce::PropertiesFile::Options o;
        o.doNotSave = true;
        return juce::PropertiesFile(settingsPath(), o).getValue(key, "<absent>");
    }

    // createTempFile only picks an unused name; the fixture's constructor turns it into a
    // directory.
    juce::File folder { juce::File::createTempFile("quorvel-update") };
    std::unique_ptr<juce::PropertiesFile> file;
    int transportCalls = 0;
    juce::String sentUrl;
    int sentTimeout = 0;
};

//==============================================================================
LocalServer::Handler answer(std::string body, std::string type = "application/json", int status = 200)
{
    // Copies the arguments into the handler, which runs after this function has returned and may
    // serve several connections.
    return [=](const Connection& c) { c.reply(status, type, body); };
}

LocalServer::Handler redirects(int hops)
{
    // The path carries the state, so the handler needs none of its own. A path that doesn't begin
    // with "/hop" counts as step 0. With 3 hops the first request is sent to /hop1, then /hop2,
    // then /hop3, where 3 is no longer below 3 and the reply is served: three redirects in all.
    return [hops](const Connection& c) {
        const auto path = c.path();
        const int at = path.rfind("/hop", 0) == 0 ? std::stoi(path.substr(4)) : 0;
        if (at < hops)
            c.reply(302, "text/plain", "", "Location: /hop" + std::to_string(at + 1) + "\r\n");
        else
            c.reply(200, "application/json", goodReply);
    };
}

LocalServer::Handler slowBody()
{
    // Announces 400000 bytes and sends 256 every 50 ms, about 5 KB per second, so the body would
    // need some 78 s. Data keeps arriving, which means that only a limit on the whole reply can
    // end the request in time. The loop also stops when the server shuts down, when the client has
    // gone or after 20 s.
    return [](const Connection& c) {
        if (!c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400000\r\n\r\n"))
            return;
        const std::string piece(256, ' ');
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (c.running() && std::chrono::steady_clock::now() < end && c.send(piece))
            std::this_thread::sleep_for(50ms);
    };
}

LocalServer::Handler stalledBody()
{
    // Sends 10 of the 100 announced bytes and then goes silent. Waiting for the client to hang up
    // keeps the connection open, so what the client sees is a stall and not an early end.
    return [](const Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"schema\":");
        c.waitForHangUp(20s);
    };
}

LocalServer::Handler neverAnswers()
{
    // Accepts the connection and sends not even a status line, which leaves the client waiting for
    // headers.
    return [](const Connection& c) { c.waitForHangUp(25s); };
}

struct ServedCase
{
    const char* name;
    LocalServer::Handler serve;
    int timeoutMs;
    bool ok, newer;
    const char* version;
    const char* url;
    // Expected in the result's name member, where the maker's release notes end up after cleaning.
    const char* notes;
    // True when a server answered at all, even if the reply was useless; it is separate from ok
    // for that reason.
    bool reached;
    const char* lastSeen; // what the settings hold afterwards; they start with "0.3.0"
    bool checkTimeWritten;
};

// The fixture already derives from the library's test class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class ServedReply : public CheckerTest, public ::testing::WithParamInterface<ServedCase>
{
};

TEST_P(ServedReply, GivesItsResultAndLeavesItsKeys)
{
    const auto& c = GetParam();
    LocalServer server(c.serve);
    ASSERT_GT(server.port(), 0);
    // 0.3.0 is newer than the running 0.1.4, so the checker's constructor leaves it in place, and
    // it differs from the served 0.2.0. Afterwards the key shows whether it was left alone,
    // replaced or removed.
    file->setValue("updateLastSeenLatest", "0.3.0");
    file->saveIfNeeded();

    auto config = makerConfig(server.origin());
    config.timeoutMs = c.timeoutMs;
    UpdateChecker checker(config);
    // Taken before the check, so that the stored time can be bounded from both sides.
    const auto before = juce::Time::currentTimeMillis();
    const auto r = runCheck(checker);

    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.newer, c.newer);
    EXPECT_EQ(r.version, c.version);
    EXPECT_EQ(r.url, c.url);
    EXPECT_EQ(r.name, juce::String::fromUTF8(c.notes));
    EXPECT_EQ(r.reached, c.reached);

    EXPECT_EQ(onDisk("updateLastSeenLatest"), c.lastSeen);
    const auto epoch = onDisk("updateLastCheckEpoch");
    // With the maker's endpoint a reply that failed still counts as a check once the server was
    // reached, so the time is written for those rows too.
    if (c.checkTimeWritten)
    {
        EXPECT_GE(epoch.getLargeIntValue(), before);
        EXPECT_LE(epoch.getLargeIntValue(), juce::Time::currentTimeMillis());
        // The time must be stored as plain decimal digits, without a sign, a point or an exponent.
        EXPECT_TRUE(epoch.containsOnly("0123456789"));
    }
    else
        EXPECT_EQ(epoch, "<absent>");
    // The answer comes from the stored key and not from the last result: after a failed check the
    // old 0.3.0 is still there and still counts as newer.
    EXPECT_EQ(checker.hasNewerRelease(), juce::String(c.lastSeen) != "<absent>");
}

// A valid reply behind 1.5 MiB of blanks. Blanks before an object are legal JSON, so nothing but
// the size can be the reason for refusing it.
const std::string padded = std::string((1 << 20) + (1 << 19), ' ') + goodReply;

// The stored key has three fates: a newer release replaces it, the running or an older one removes
// it, and a failed check leaves 0.3.0 alone. In the last row the leading tab becomes a space and
// is trimmed, the direction marks, the bell and the zero-width character vanish, the return turns
// into a space before the kept line break, and the final line break is trimmed, giving "exe.
// Fixes! \nmore".
INSTANTIATE_TEST_SUITE_P(
    Table, ServedReply,
    ::testing::Values(
        ServedCase { "Newer", answer(goodReply), 5000, true, true, "0.2.0", "https://quillerwick.com/download/0.2.0", "Faster hall", true, "0.2.0", true },
        ServedCase { "Older", answer(R"({"schema":1,"latest":"0.1.3","outdated":false})"), 5000, true, false, "0.1.3", page, "", true, "<absent>", true },
        ServedCase { "TheRunningOne", answer(R"({"schema":1,"latest":"0.1.4","outdated":false})"), 5000, true, false, "0.1.4", page, "", true, "<absent>", true },
        ServedCase { "Malformed", answer(R"({"schema":1,"latest":"0.2.0",)"), 5000, false, false, "", "", "", true, "0.3.0", true },
        ServedCase { "Oversized", answer(padded), 5000, false, false, "", "", "", true, "0.3.0", true },
        ServedCase { "SlowBodyPastTheDeadline", slowBody(), 1000, false, false, "", "", "", true, "0.3.0", true },
        ServedCase { "StalledBody", stalledBody(), 1000, false, false, "", "", "", true, "0.3.0", true },
        ServedCase { "ShortBody", [](const Connection& c) {
                        // The JSON is complete, but 500 bytes were announced and the connection
                        // closes early. A reply shorter than its own header says is refused
                        // without regard to how well it would parse.
                        c.send("HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\n" + goodReply); },
                     5000, false, false, "", "", "", true, "0.3.0", true },
        ServedCase { "ChunkedWithoutLength", [](const Connection& c) {
                        char size[16];
                        // A chunk's length is sent in hexadecimal, so a chunk of 26 bytes is
                        // announced as 1a. The chunk of length 0 at the end marks the body as
                        // complete.
                        std::snprintf(size, sizeof(size), "%zx\r\n", goodReply.size());
                        c.send(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n") + size + goodReply + "\r\n0\r\n\r\n"); },
                     5000, true, true, "0.2.0", "https://quillerwick.com/download/0.2.0", "Faster hall", true, "0.2.0", true },
        ServedCase { "EmptyBody", answer(""), 5000, false, false, "", "", "", true, "0.3.0", true },
        ServedCase { "RedirectedThreeTimes", redirects(3), 5000, true, true, "0.2.0", "https://quillerwick.com/download/0.2.0", "Faster hall", true, "0.2.0", true },
        ServedCase { "RedirectedFourTimes", redirects(4), 5000, false, false, "", "", "", true, "0.3.0", true },
        ServedCase { "NotModified", answer("", "", 304), 5000, false, false, "", "", "", true, "0.3.0", true },
        ServedCase { "ServerError", answer(goodReply, "application/json", 503), 5000, false, false, "", "", "", true, "0.3.0", true },
        ServedCase { "JsonAsPlainText", answer(goodReply, "text/plain"), 5000, true, true, "0.2.0", "https://quillerwick.com/download/0.2.0", "Faster hall", true, "0.2.0", true },
        ServedCase { "CaptivePortalPage", answer("<html><body>Sign in to the network</body></html>", "text/html"), 5000, false, false, "", "", "", true, "0.3.0", true },
        ServedCase { "ReleaseUrlOnAnotherHost", answer(R"({"schema":1,"latest":"0.2.0","outdated":true,"url":"https://quillerwick.com.evil.example/0.2.0"})"),
                     5000, true, true, "0.2.0", page, "", true, "0.2.0", true },
        ServedCase { "ControlAndDirectionCharactersInNotes",
                     answer(R"({"schema":1,"latest":"0.2.0","outdated":true,"notes":"\t\u202Eexe.\u202C Fix\u0007es\u2066!\u2069\r\nmore\u200B\n"})"),
                     5000, true, true, "0.2.0", page, "exe. Fixes! \nmore", true, "0.2.0", true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckerTest, ATricklingReplyEndsAtItsDeadline)
{
    // Fast enough for the network library never to give up on it, too slow
    // to fill one read buffer before the deadline of twice the time-out.
    LocalServer server([](const Connection& c) {
        // At 20 bytes every 100 ms the announced 100000 bytes would take more than eight minutes,
        // while the silence between two pieces stays far below any time-out.
        if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"))
            return;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (c.running() && std::chrono::steady_clock::now() < end && c.send(std::string(20, ' ')))
            std::this_thread::sleep_for(100ms);
    });
    auto config = makerConfig(server.origin());
    config.timeoutMs = 1000;
    UpdateChecker checker(config);
    const auto start = juce::Time::getMillisecondCounter();
    const auto r = runCheck(checker);
    // The deadline is 2 x 1000 ms; the other 1500 ms are slack for starting the check, for closing
    // the connection and for the message loop.
    EXPECT_LT(juce::Time::getMillisecondCounter() - start, juce::uint32(2 * 1000 + 1500));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.reached);
}

TEST_F(CheckerTest, SendsOneGetToTheMakersEndpoint)
{
    LocalServer server(answer(goodReply));
    UpdateChecker checker(makerConfig(server.origin()));
    EXPECT_EQ(checker.sourceHost(), "quillerwick.com");
    ASSERT_TRUE(runCheck(checker).ok);

    EXPECT_EQ(transportCalls, 1);
    // The version is sent in canonical form, so the configured "v0.1.4" appears as 0.1.4.
    EXPECT_EQ(sentUrl, "https://quillerwick.com/api/latest?product=quorvel&v=0.1.4");
    // The configuration sets no time-out, so this is the default.
    EXPECT_EQ(sentTimeout, 5000);
    const auto heads = server.requestHeads();
    // Asserted, since the lines below index the first element.
    ASSERT_EQ(heads.size(), 1u);
    // Searching backwards from position 0 can match nowhere but at the start, so this compares the
    // beginning of the request. The header checks that follow include the line breaks on both
    // sides, which rules out a longer name or value that merely contains the expected one.
    EXPECT_EQ(heads[0].rfind("GET /api/latest?product=quorvel&v=0.1.4 HTTP/1.1\r\n", 0), 0u) << heads[0];
    EXPECT_NE(heads[0].find("\r\nUser-Agent: Quorvel-UpdateChecker\r\n"), std::string::npos) << heads[0];
    EXPECT_NE(heads[0].find("\r\nAccept: application/json\r\n"), std::string::npos) << heads[0];
}

TEST_F(CheckerTest, NobodyListeningIsNoCheck)
{
    // On Linux the framework's stream "connects" to a closed port with status
    // 0; that must count as unreached, and no check time is written.
    UpdateChecker checker(makerConfig("http://127.0.0.1:" + std::to_string(LocalServer::unusedPort())));
    const auto r = runCheck(checker);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.reached);
    EXPECT_EQ(onDisk("updateLastCheckEpoch"), "<absent>");
}

// openssl's own test server with a certificate made on the spot; it stops
// when the test ends, or by itself after 30 s.
class SelfSignedServer
{
public:
    // Creates a key and a certificate, starts the server and waits until its port accepts
    // connections. Any step that fails leaves listening false, which the test asserts on; nothing
    // is thrown.
    explicit SelfSignedServer(const juce::File& folder)
    {
        const auto key = folder.getChildFile("key.pem").getFullPathName();
        const auto cert = folder.getChildFile("cert.pem").getFullPathName();
        juce::ChildProcess make;
        if (!make.start(juce::StringArray { "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                            "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1" })
            || !make.waitForProcessToFinish(20000) || make.getExitCode() != 0)
            return;

        port = LocalServer::unusedPort();
        // These strings must stay alive until posix_spawnp has returned, because argv holds
        // pointers into them.
        const std::string accept = "127.0.0.1:" + std::to_string(port);
        const std::string k = key.toStdString(), c = cert.toStdString();
        // Running under timeout limits the server to 30 s even if this process dies before the
        // destructor runs. It also means that pid belongs to timeout, which passes the termination
        // signal on to openssl.
        const char* argv[] = { "timeout", "30", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(),
                               "-cert", c.c_str(), "-key", k.c_str(), nullptr };
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        // Sends the child's standard output and error to /dev/null; the test's own output is not
        // affected.
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        // The call returns an error number and leaves no usable pid on failure, so pid is put back
        // to 0, the value that means there is no child.
        if (posix_spawnp(&pid, "timeout", &quiet, nullptr, const_cast<char**>(argv), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&quiet);

        // Polls up to 100 times at 50 ms, about 5 s, and is skipped when the child didn't start.
        for (int i = 0; i < 100 && pid > 0 && !listening; ++i)
        {
            std::this_thread::sleep_for(50ms);
            listening = accepts();
        }
    }

    ~SelfSignedServer()
    {
        // The guard matters because kill with a pid of 0 would signal this process's whole group.
        // Waiting for the child afterwards keeps it from remaining as a zombie.
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    bool listening = false;
    int port = 0;

private:
    // Opens a bare TCP connection without a TLS handshake and closes it at once: it shows that the
    // port is open and says nothing about the certificate.
    bool accepts() const
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        ::close(s);
        return ok;
    }

    // Stays 0 when the constructor returns early, and the destructor then has nothing to stop.
    pid_t pid = 0;
};

TEST_F(CheckerTest, SelfSignedServerIsRefused)
{
    SelfSignedServer tls(folder);
    // Needed for the result to mean anything: with no server behind the port the check would be
    // unreached as well, and the test would pass without a certificate having been refused.
    ASSERT_TRUE(tls.listening) << "openssl s_server did not start";
    UpdateChecker checker(makerConfig("https://127.0.0.1:" + std::to_string(tls.port)));
    const auto r = runCheck(checker);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.reached);
    EXPECT_EQ(onDisk("updateLastCheckEpoch"), "<absent>");
}

TEST_F(CheckerTest, ServiceModeListsReleasesAndKeepsItsLinkOnTheService)
{
    // The first entry is a prerelease and the second links to a host that only begins like the
    // service's, so this one reply covers both the choice of the release and the replacement of
    // its link.
    LocalServer server([](const Connection& c) {
        c.reply(200, "application/json", R"([{"tag_name":"quorvel-v1.4.0","prerelease":true},
            {"tag_name":"quorvel-v1.3.9","name":"Spring","html_url":"https://github.com.evil.example/x"}])");
    });
    UpdateChecker checker(serviceConfig(server.origin(), "quorvel-"));
    EXPECT_EQ(checker.sourceHost(), "github.com");
    const auto r = runCheck(checker);
    EXPECT_TRUE(r.ok && r.newer && r.reached);
    EXPECT_EQ(r.version, "1.3.9");
    // In list mode the fallback is the page with all releases; with an empty prefix it is the
    // latest-release page.
    EXPECT_EQ(r.url, "https://github.com/quillerwick/quorvel/releases");
    // A tag prefix makes the checker ask for a list of recent releases, because the repository's
    // latest one may belong to another product.
    EXPECT_EQ(sentUrl, "https://api.github.com/repos/quillerwick/quorvel/releases?per_page=20");
    const auto heads = server.requestHeads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_NE(heads[0].find("\r\nAccept: application/vnd.github+json\r\n"), std::string::npos);
    EXPECT_NE(heads[0].find("\r\nX-GitHub-Api-Version: 2022-11-28\r\n"), std::string::npos);
    EXPECT_EQ(onDisk("updateLastSeenLatest"), "1.3.9");
}

TEST_F(CheckerTest, ServiceModeRefusesBytesThatAreNotUtf8)
{
    // The two bytes in the name are an overlong form of a slash, which UTF-8 forbids. The tag
    // itself is fine, so the refusal comes from the encoding of the body as a whole.
    LocalServer server(answer("{\"tag_name\":\"v0.2.0\",\"name\":\"\xc0\xaf\"}"));
    UpdateChecker checker(serviceConfig(server.origin(), ""));
    const auto r = runCheck(checker);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.reached);
    EXPECT_EQ(onDisk("updateLastCheckEpoch"), "<absent>"); // only a release read counts here
}

TEST_F(CheckerTest, ServiceModeRefusesAReplyNestedTooDeeply)
{
    // 100 KB of opening brackets, well under the size cap, would overflow the
    // stack of a recursive parser; brackets inside strings are only text.
    const std::string deepName = R"({"tag_name":"v0.2.0","name":")" + std::string(100000, '[') + "\"}";
    for (const auto& [body, ok] : { std::pair { std::string(100000, '['), false },
                                    std::pair { "[" + std::string(100000, '{') + "]", false },
                                    std::pair { deepName, true } })
    {
        // Each body gets a server and a checker of its own, so no pass depends on what the one
        // before it left in them.
        LocalServer server(answer(body));
        UpdateChecker checker(serviceConfig(server.origin(), ""));
        const auto r = runCheck(checker);
        EXPECT_EQ(r.ok, ok) << body.substr(0, 40);
        EXPECT_TRUE(r.reached);
    }
}

//==============================================================================
struct RedirectCase
{
    const char* name;
    bool maker;           // the maker's endpoint, else the code-hosting service
    const char* location; // "{origin}" is the local server's own http origin
    const char* followedTo; // the address asked for next, or null when refused
};

class Redirect : public CheckerTest, public ::testing::WithParamInterface<RedirectCase>
{
};

TEST_P(Redirect, IsFollowedOnlyOverHttpsAndForTheMakerOnlyToItsHost)
{
    const auto& c = GetParam();
    // The page behind the redirect must have the shape the selected mode reads, or a redirect that
    // was followed would look like a refused one.
    const std::string good = c.maker ? goodReply : std::string(R"({"tag_name":"v0.2.0","name":"Moved"})");
    // This mutex and the location are declared before the server and so are destroyed after it,
    // because the handler refers to both.
    std::mutex lock; // the server's thread reads the location the test completes
    std::string location = c.location;
    LocalServer server([&](const Connection& conn) {
        const std::lock_guard<std::mutex> hold(lock);
        // The Location is the reply's first header, as some servers send it:
        // the framework's header reader used to lose the first one.
        if (conn.path().find("hop") != std::string::npos)
            conn.reply(200, "application/json", good);
        else
            conn.send("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    ASSERT_GT(server.port(), 0);
    {
        // The server's port is known only once it runs, so the placeholder is filled in
        // afterwards; 8 is the length of "{origin}".
        const std::lock_guard<std::mutex> hold(lock);
        if (const auto at = location.find("{origin}"); at != std::string::npos)
            location.replace(at, 8, server.origin());
    }

    auto config = c.maker ? makerConfig(server.origin()) : serviceConfig(server.origin(), "");
    // Replaces the transport that rewrites one origin. That one would turn away a foreign host by
    // itself, and the test couldn't tell whether the checker had refused it.
    config.transport = anyHostTo(server.origin());
    UpdateChecker checker(config);
    const auto r = runCheck(checker);
    EXPECT_TRUE(r.reached);
    if (c.followedTo != nullptr)
    {
        EXPECT_TRUE(r.ok && r.newer);
        EXPECT_EQ(r.version, "0.2.0");
        // One call for the original request and one for the redirect, which shows that the checker
        // follows redirects itself and passes each step through the transport.
        EXPECT_EQ(transportCalls, 2);
        EXPECT_EQ(sentUrl, c.followedTo);
        EXPECT_EQ(server.connections(), 2);
        EXPECT_EQ(onDisk("updateLastSeenLatest"), "0.2.0");
    }
    else
    {
        // A failed check: nothing was read from where the redirect pointed.
        EXPECT_FALSE(r.ok);
        // Still the first request alone: the checker turned the target down before asking the
        // transport for it.
        EXPECT_EQ(transportCalls, 1);
        EXPECT_EQ(server.connections(), 1);
        EXPECT_EQ(onDisk("updateLastSeenLatest"), "<absent>");
    }
}

// Targets are resolved against the address that was requested: "hop1" replaces the last part of
// /api/latest and gives /api/hop1, "/hop1" replaces the whole path, and a target beginning with
// two slashes takes over https. Scheme and host are lower-cased, the query stays and the fragment
// is dropped. For the maker the host must then match exactly, with no port or user part; the
// service may redirect to another host as long as it is https.
INSTANTIATE_TEST_SUITE_P(
    Table, Redirect,
    ::testing::Values(
        RedirectCase { "MakerToItsHost", true, "https://quillerwick.com/hop1", "https://quillerwick.com/hop1" },
        RedirectCase { "MakerToItsHostInCapitals", true, "HTTPS://QuillerWick.COM/hop1?x=1#top", "https://quillerwick.com/hop1?x=1" },
        RedirectCase { "MakerToAPath", true, "/hop1", "https://quillerwick.com/hop1" },
        RedirectCase { "MakerToARelativePath", true, "hop1", "https://quillerwick.com/api/hop1" },
        RedirectCase { "MakerWithoutScheme", true, "//quillerwick.com/hop1", "https://quillerwick.com/hop1" },
        RedirectCase { "MakerToPlainHttpHere", true, "{origin}/hop1", nullptr },
        RedirectCase { "MakerToPlainHttp", true, "http://quillerwick.com/hop1", nullptr },
        RedirectCase { "MakerToFtp", true, "ftp://quillerwick.com/hop1", nullptr },
        RedirectCase { "MakerToAnotherHost", true, "https://elsewhere.example/hop1", nullptr },
        RedirectCase { "MakerToALongerHostName", true, "https://quillerwick.com.evil.example/hop1", nullptr },
        RedirectCase { "MakerToAnotherHostWithoutScheme", true, "//elsewhere.example/hop1", nullptr },
        RedirectCase { "MakerToAPort", true, "https://quillerwick.com:8443/hop1", nullptr },
        RedirectCase { "MakerToAUserAtAnotherHost", true, "https://quillerwick.com@evil.example/hop1", nullptr },
        RedirectCase { "MakerToABlank", true, "https://quillerwick.com/hop 1", nullptr },
        RedirectCase { "MakerWithoutLocation", true, "", nullptr },
        RedirectCase { "ServiceToAnotherHttpsHost", false, "https://objects.example/hop1", "https://objects.example/hop1" },
        RedirectCase { "ServiceToPlainHttpHere", false, "{origin}/hop1", nullptr },
        RedirectCase { "ServiceToPlainHttp", false, "http://api.github.com/hop1", nullptr },
        RedirectCase { "ServiceToFtp", false, "ftp://objects.example/hop1", nullptr }),
    [](const auto& info) { return std::string(info.param.name); });

//==============================================================================
struct RefusedCase
{
    const char* name;
    const char* productId;
    const char* site;
    const char* repository;
};

class RefusedConfig : public CheckerTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedConfig, SendsNothing)
{
    const auto& c = GetParam();
    // The origin is of no importance, because a refused configuration must not get as far as the
    // transport, whose counter is checked below.
    auto config = makerConfig("http://127.0.0.1:1");
    config.productId = c.productId;
    config.site = c.site;
    config.repository = c.repository;
    UpdateChecker checker(config);
    const auto r = runCheck(checker);
    EXPECT_EQ(transportCalls, 0);
    EXPECT_FALSE(r.ok || r.reached);
    EXPECT_EQ(onDisk("updateLastCheckEpoch"), "<absent>");
    // Converting one side to std::string makes this compare the text and not two pointers. A site
    // that is refused yields an empty host name.
    if (config.productId.isNotEmpty() && c.site != std::string(makerSite))
        EXPECT_EQ(checker.sourceHost(), "");
    // Each row without a product id has an unusable repository, so the page link falls back to the
    // service's front page and contains none of the refused text.
    if (config.productId.isEmpty())
        EXPECT_EQ(checker.releasesPageUrl(), "https://github.com");
}

// Has static lifetime because the table keeps a plain pointer to its characters.
const std::string longId(65, 'a');

// Product id and repository become parts of an address, so characters that could change its
// structure are refused: an ampersand would add a query parameter, ".." would climb out of the
// path and a line break could start a new header. The site must be a lower-case https origin with
// no path, no port and no trailing dot. A repository must be exactly an owner and a name.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedConfig,
    ::testing::Values(RefusedCase { "ProductIdUpperCase", "Quorvel", makerSite, "" },
                      RefusedCase { "ProductIdLeadingHyphen", "-quorvel", makerSite, "" },
                      RefusedCase { "ProductIdTooLong", longId.c_str(), makerSite, "" },
                      RefusedCase { "ProductIdWithQuery", "quorvel&v=9.9.9", makerSite, "" },
                      RefusedCase { "SiteWithPath", "quorvel", "https://quillerwick.com/x", "" },
                      RefusedCase { "SiteUpperCase", "quorvel", "https://Quillerwick.com", "" },
                      RefusedCase { "SiteTrailingDot", "quorvel", "https://quillerwick.com.", "" },
                      RefusedCase { "SitePort", "quorvel", "https://quillerwick.com:443", "" },
                      RefusedCase { "SitePlainHttp", "quorvel", "http://quillerwick.com", "" },
                      RefusedCase { "SiteEmpty", "quorvel", "", "" },
                      RefusedCase { "RepositoryEmpty", "", makerSite, "" },
                      RefusedCase { "RepositoryOwnerOnly", "", makerSite, "quillerwick" },
                      RefusedCase { "RepositoryDotDot", "", makerSite, "quillerwick/.." },
                      RefusedCase { "RepositoryTraversal", "", makerSite, "../../users/x" },
                      RefusedCase { "RepositoryThreeParts", "", makerSite, "a/b/c" },
                      RefusedCase { "RepositoryQuery", "", makerSite, "a/b?per_page=1" },
                      RefusedCase { "RepositoryAtSign", "", makerSite, "a@evil.example/b" },
                      RefusedCase { "RepositoryEncoded", "", makerSite, "a/%2e%2e" },
                      RefusedCase { "RepositorySpace", "", makerSite, "a b/c" },
                      RefusedCase { "RepositoryNewline", "", makerSite, "a/b\r\nX-Evil: 1" }),
    [](const auto& info) { return std::string(info.param.name); });

//==============================================================================
TEST_F(CheckerTest, EveryCallerHearsOnceAndACallbackMayCheckAgain)
{
    LocalServer server([](const Connection& c) {
        // Holds the first request open long enough for the second call to check to arrive while it
        // is still running.
        std::this_thread::sleep_for(300ms);
        c.reply(200, "application/json", goodReply);
    });
    UpdateChecker checker(makerConfig(server.origin()));
    int first = 0, second = 0, third = 0;
    checker.check([&](const UpdateChecker::Result& r) {
        ++first;
        EXPECT_TRUE(r.ok);
        // Starts a new check from inside a callback. By then the first request is over, so this
        // one doesn't join it and needs its own connection.
        checker.check([&](const UpdateChecker::Result& again) {
            ++third;
            EXPECT_TRUE(again.ok);
        });
    });
    checker.check([&](const UpdateChecker::Result& r) {
        ++second;
        EXPECT_TRUE(r.ok);
    });
    EXPECT_TRUE(pumpUntil([&] { return third > 0; }, 20000));
    // Keeps the loop running after the last expected callback, so that a repeated one would still
    // be counted below.
    pumpFor(400);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(third, 1);
    // Three callers but two connections: the first two share one request, and the check begun in
    // the callback makes the other.
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(CheckerTest, GoingAwayMidRequestCancelsAndCallsNobody)
{
    // Covers both phases in which a request can be interrupted, waiting for the headers and
    // reading the body.
    for (auto serve : { neverAnswers(), slowBody() })
    {
        LocalServer server(serve);
        auto checker = std::make_unique<UpdateChecker>(makerConfig(server.origin()));
        bool called = false;
        checker->check([&](const UpdateChecker::Result&) { called = true; });
        // Without this the checker might be destroyed before its request had started, and the test
        // would prove nothing about cancelling one. The 300 ms that follow let the transfer get
        // under way.
        ASSERT_TRUE(pumpUntil([&] { return server.connections() > 0; }, 5000));
        pumpFor(300);

        const auto start = juce::Time::getMillisecondCounter();
        checker.reset();
        // Allows for the default time-out of 5000 ms plus 3000 ms of slack, well under the 20 and
        // 25 s for which the handlers would hold the connection.
        EXPECT_LT(juce::Time::getMillisecondCounter() - start, juce::uint32(5000 + 3000));
        // The loop runs on after the checker is gone, so a callback already queued for it would be
        // delivered now and be noticed.
        pumpFor(200);
        EXPECT_FALSE(called);
    }
}

//==============================================================================
struct StoredCase
{
    const char* name;
    const char* stored;
    bool kept;
};

class StoredRelease : public CheckerTest, public ::testing::WithParamInterface<StoredCase>
{
};

TEST_P(StoredRelease, IsTidiedAtConstruction)
{
    file->setValue("updateLastSeenLatest", GetParam().stored);
    // A key that has nothing to do with updates, there to show that tidying removes its own key
    // and leaves the rest.
    file->setValue("zoom", "1.25");
    file->saveIfNeeded();
    UpdateChecker checker(makerConfig("http://127.0.0.1:1"));
    EXPECT_EQ(checker.hasNewerRelease(), GetParam().kept);
    // Read from the disk, so the removal must have been saved during construction and not just
    // made in memory.
    EXPECT_EQ(onDisk("updateLastSeenLatest"), GetParam().kept ? GetParam().stored : "<absent>");
    EXPECT_EQ(onDisk("zoom"), "1.25");
    EXPECT_EQ(transportCalls, 0);
}

// The key survives only if it is a valid version greater than the running 0.1.4; the same version
// is removed with or without its v.
INSTANTIATE_TEST_SUITE_P(Table, StoredRelease,
                         ::testing::Values(StoredCase { "TheRunningVersion", "0.1.4", false },
                                           StoredCase { "TheRunningVersionWithV", "v0.1.4", false },
                                           StoredCase { "Older", "0.1.3", false },
                                           StoredCase { "NotAVersion", "soon", false },
                                           StoredCase { "Newer", "0.2.0", true }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckerTest, WithoutSettingsOnlyTheSettingsStepsAreSkipped)
{
    LocalServer server(answer(goodReply));
    auto config = makerConfig(server.origin());
    // The function is there but returns null, which is a different case from a configuration that
    // has no settings function.
    config.settings = [] { return static_cast<juce::PropertiesFile*>(nullptr); };
    UpdateChecker checker(config);
    // The result comes from the reply and needs no settings, whereas hasNewerRelease relies on the
    // stored key and so stays false.
    EXPECT_TRUE(runCheck(checker).newer);
    EXPECT_FALSE(checker.hasNewerRelease());
}

TEST_F(CheckerTest, TimeOutIsClamped)
{
    // The time-out is brought into the range from 1000 to 30000 ms at construction: 500 and -1 are
    // raised to 1000, 60000 is lowered to 30000 and 5000 passes unchanged.
    for (const auto& [given, kept] : { std::pair { 500, 1000 }, { -1, 1000 }, { 5000, 5000 }, { 60000, 30000 } })
    {
        auto config = makerConfig("http://127.0.0.1:1");
        config.timeoutMs = given;
        EXPECT_EQ(UpdateChecker(config).config().timeoutMs, kept) << given;
    }
}

TEST_F(CheckerTest, SavingItsKeysKeepsWhatAnotherProcessWrote)
{
    file->setValue("zoom", "1.0");
    file->saveIfNeeded();
    LocalServer server(answer(goodReply));
    UpdateChecker checker(makerConfig(server.origin()));

    // A second object on the same file stands in for another process. After it saves, the disk
    // says zoom 2.0 while the fixture's object still remembers 1.0; writing that memory out as a
    // whole would undo the change and lose the new key.
    juce::PropertiesFile otherProcess(settingsPath(), fileOptions());
    otherProcess.setValue("zoom", "2.0");
    otherProcess.setValue("inputOf Interface", "1/2");
    otherProcess.saveIfNeeded();

    ASSERT_TRUE(runCheck(checker).newer);
    EXPECT_EQ(onDisk("updateLastSeenLatest"), "0.2.0");
    EXPECT_EQ(onDisk("zoom"), "2.0");
    EXPECT_EQ(onDisk("inputOf Interface"), "1/2");
}

//==============================================================================
class SettingsReread : public CheckerTest
{
protected:
    // Opens the file afresh, so the change is made on top of what is on disk now, and saves at
    // once instead of waiting for the delay.
    void otherProcessWrites(const std::function<void(juce::PropertiesFile&)>& change)
    {
        juce::PropertiesFile other(settingsPath(), fileOptions());
        change(other);
        other.saveIfNeeded();
    }
};

TEST_F(SettingsReread, KeepsWritesNotYetSaved)
{
    file->setValue("zoom", "1.0");
    file->saveIfNeeded();
    file->setValue("zoom", "1.5"); // pending: saved a few seconds later
    otherProcessWrites([](auto& f) { f.setValue("zoom", "0.8"); });

    // The value pending in memory wins over the newer one on disk, and the object must remain
    // marked as changed, or 1.5 would never be written.
    rereadSettingsFile(*file);
    EXPECT_EQ(file->getValue("zoom"), "1.5");
    EXPECT_TRUE(file->needsToBeSaved());
}

TEST_F(SettingsReread, OtherwiseFollowsTheDiskExactly)
{
    file->setValue("gone", "1");
    file->setValue("changed", "1");
    file->saveIfNeeded();
    // One key each is removed, changed and added, so a reread that only merged new values in would
    // be caught by the key that has to disappear.
    otherProcessWrites([](auto& f) {
        f.removeValue("gone");
        f.setValue("changed", "2");
        f.setValue("added", "3");
    });

    rereadSettingsFile(*file);
    EXPECT_FALSE(file->containsKey("gone"));
    EXPECT_EQ(file->getValue("changed"), "2");
    EXPECT_EQ(file->getValue("added"), "3");
    // Taking over values from the disk must not count as a change, or the object would later write
    // them back over whatever another process had saved by then.
    EXPECT_FALSE(file->needsToBeSaved());
}

TEST_F(SettingsReread, AnUnreadableFileChangesNothing)
{
    file->setValue("zoom", "1.25");
    file->saveIfNeeded();
    // XML that breaks off in the middle, as a reader might find it during another program's write.
    // Neither this nor a missing file may be taken for an empty set of settings, so the value in
    // memory stays.
    ASSERT_TRUE(settingsPath().replaceWithText("<PROPERTIES><VALUE name=\"zoom\" val="));
    rereadSettingsFile(*file);
    EXPECT_EQ(file->getValue("zoom"), "1.25");
    ASSERT_TRUE(settingsPath().deleteFile());
    rereadSettingsFile(*file);
    EXPECT_EQ(file->getValue("zoom"), "1.25");
}

//==============================================================================
TEST(ProcessorChecker, IsBuiltFromTheProductRecordAndTidiesTheSharedFile)
{
    {
        // The inner scope closes this object before the processor is created, so the processor
        // reads a finished file. The stored version equals the running one and must be tidied
        // away, while the switch for automatic checks is a choice of the user's and must survive.
        juce::PropertiesFile product(quorvel::Settings::location(), quorvel::Settings::options());
        product.setValue("updateLastSeenLatest", "0.1.4");
        product.setValue("updateAutoCheck", "0");
        ASSERT_TRUE(product.saveIfNeeded());
    }

    auto processor = std::make_unique<quorvel::QuorvelProcessor>();
    const auto& checker = processor->updateChecker;
    const auto& c = checker.config();
    // Compared with the product record and not with a literal, so the test follows the record if
    // the id changes.
    EXPECT_EQ(c.productId, quorvel::productInfo().updateId);
    EXPECT_EQ(c.displayName, "Quorvel");
    EXPECT_EQ(c.version, "v0.1.4");
    EXPECT_EQ(c.site, "https://quillerwick.com");
    EXPECT_EQ(c.productPage, page);
    EXPECT_EQ(c.timeoutMs, 5000);
    EXPECT_EQ(c.keyAutoCheck, "updateAutoCheck");
    EXPECT_FALSE(c.transport); // the shipped request, which no test here makes
    EXPECT_EQ(checker.sourceHost(), "quillerwick.com");
    EXPECT_EQ(checker.releasesPageUrl(), page);
    EXPECT_FALSE(checker.hasNewerRelease());

    // Looks at the processor's own settings object, which shows that the checker tidied the file
    // the processor shares with it and not a separate copy.
    auto& shared = processor->settings->file();
    EXPECT_FALSE(shared.containsKey("updateLastSeenLatest"));
    EXPECT_EQ(shared.getValue("updateAutoCheck"), "0");
    processor.reset();
}
} // namespace

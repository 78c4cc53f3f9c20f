// The guard's record across starts: stale trials, versions, modes and the log.
#include "tests/sky_gl/GlTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

using marlobendix::appkit::GlGuard;
using quorvel::testing::GlTest;

namespace
{
// The id of a process that has run and is gone.
int goneProcess()
{
    // The child leaves through _exit, so the exit handlers and unflushed output buffers it
    // inherited from the test process do not run a second time.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    // Waiting reaps the child. Until then it would linger as a zombie, whose id still counts as an
    // existing process when kill(pid, 0) asks.
    waitpid(child, &status, 0);
    return static_cast<int>(child);
}

struct TrialCase
{
    const char* name;
    // A function and not a number, so the process is started and reaped when the test body asks,
    // not when the cases are registered.
    std::function<int()> pid;
    bool stale;
};

class StaleTrial : public GlTest, public ::testing::WithParamInterface<TrialCase>
{
};
} // namespace

TEST_P(StaleTrial, AGoneProcessLeavesAFallbackOfItsVersionARunningOneIsLeftAlone)
{
    // Called once and kept: each call of goneProcess forks anew and would give another id than the
    // one in the record.
    const int pid = GetParam().pid();
    {
        auto r = record();
        r.setValue("trialPid", pid);
        r.setValue("trialTime", "2026-12-01T10:00:00.000+01:00");
        r.setValue("trialVersion", "  "); // blank: the guard's own version is recorded
        r.setValue("trialRenderer", "Old GPU");
        // Saved by hand, since a record with a negative save delay starts no timer that would
        // write it. The guard below must find the file complete.
        ASSERT_TRUE(r.save());
    }

    auto guard = makeGuard();
    const bool live = guard.shouldRunLive();
    // Opened only after shouldRunLive, because a PropertiesFile reads its file when it is
    // constructed and an earlier copy would still show the trial.
    const auto r = record();

    if (GetParam().stale)
    {
        EXPECT_FALSE(live);
        EXPECT_EQ(r.getValue("fallback"),
                  "the last start with GL did not finish (process " + juce::String(pid)
                      + ", 2026-12-01T10:00:00.000+01:00)");
        EXPECT_EQ(r.getValue("fallbackVersion"), "0.1.4");
        EXPECT_EQ(r.getValue("fallbackRenderer"), "Old GPU");
        // The fallback takes the place of the trial: its time and renderer live on in the
        // fallback's own entries, and no trial key may stay behind.
        for (const char* k : {"trialPid", "trialTime", "trialVersion", "trialRenderer"})
            EXPECT_FALSE(r.containsKey(k)) << k;
        const auto lines = log();
        ASSERT_EQ(lines.size(), 1);
        // Searched for inside the line, since the line starts with a time and ends with the
        // process id and the trial's own time.
        EXPECT_TRUE(lines[0].contains("  Quorvel 0.1.4  Old GPU  the last start with GL did not finish (process "))
            << lines[0];
    }
    else
    {
        // A trial whose process still runs has not failed yet, so it causes no fallback, and its
        // entry and the log stay untouched.
        EXPECT_TRUE(live);
        EXPECT_FALSE(r.containsKey("fallback"));
        EXPECT_EQ(r.getIntValue("trialPid"), pid);
        EXPECT_TRUE(log().isEmpty());
    }
}

// The two running cases differ: the parent is another live process, while the last case is the
// guard's own process. The names become part of the test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Pids, StaleTrial,
    ::testing::Values(TrialCase{"GoneProcess", goneProcess, true},
                      // kill(-1, 0) would ask about every process: such an id names no process.
                      TrialCase{"MinusOne", [] { return -1; }, true},
                      TrialCase{"RunningProcess", [] { return static_cast<int>(getppid()); }, false},
                      TrialCase{"ThisProcess", [] { return static_cast<int>(getpid()); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GlTest, ANewVersionTriesGlAgainTheSameVersionKeepsThePictures)
{
    {
        auto r = record();
        r.setValue("fallback", "no frame 3.0 s after the attach");
        r.setValue("fallbackVersion", "0.1.3");
        r.setValue("fallbackRenderer", "Old GPU");
        ASSERT_TRUE(r.save());
    }
    {
        // The same version goes first, as it leaves the fallback in the file for the newer guard
        // to meet. The other order would find the record already cleared.
        auto same = makeGuard("0.1.3");
        EXPECT_FALSE(same.shouldRunLive());
        EXPECT_TRUE(log().isEmpty());
    }

    auto guard = makeGuard("0.1.4");
    EXPECT_TRUE(guard.shouldRunLive());
    const auto r = record();
    for (const char* k : {"fallback", "fallbackVersion", "fallbackRenderer"})
        EXPECT_FALSE(r.containsKey(k)) << k;
    const auto lines = log();
    ASSERT_EQ(lines.size(), 1);
    // The line still names the old GPU although fallbackRenderer is gone from the record, so the
    // name has to be read before the keys are removed.
    EXPECT_TRUE(lines[0].endsWith("  Quorvel 0.1.4  Old GPU  a new version (0.1.4, was 0.1.3): GL is tried again"))
        << lines[0];
}

TEST_F(GlTest, ModesReadLeniently_LiveIgnoresTheFallback_OffAlwaysPictures_RetryForgetsIt)
{
    // Surrounding white space and case do not matter. Unknown words such as "on", and empty text,
    // mean automatic.
    const std::pair<const char*, GlGuard::Mode> stored[] = {
        {"  LIVE\t", GlGuard::Mode::live}, {"Off\n", GlGuard::Mode::off}, {"auto", GlGuard::Mode::automatic},
        {"on", GlGuard::Mode::automatic},  {"", GlGuard::Mode::automatic}};
    for (const auto& [text, mode] : stored)
        EXPECT_EQ(GlGuard::parseMode(text), mode) << "[" << text << "]";

    // Built before the fallback is written, so the guard must look at the file again when asked
    // and cannot answer from what it read at construction.
    auto guard = makeGuard();
    {
        auto r = record();
        r.setValue("fallback", "a software renderer: llvmpipe");
        r.setValue("fallbackVersion", "0.1.4");
        ASSERT_TRUE(r.save());
    }
    EXPECT_FALSE(guard.shouldRunLive());
    guard.setMode(GlGuard::Mode::live);
    // Read through a fresh record, which shows that setMode has written the file and not just
    // changed the guard's memory.
    EXPECT_EQ(record().getValue("mode"), "live");
    EXPECT_TRUE(guard.shouldRunLive());
    guard.setMode(GlGuard::Mode::off);
    EXPECT_FALSE(guard.shouldRunLive());
    guard.setMode(GlGuard::Mode::automatic);
    // Back in automatic mode first: under live the answer would be true with or without the
    // fallback, and the check after the retry would prove nothing.
    guard.retryLive();
    EXPECT_FALSE(record().containsKey("fallback"));
    EXPECT_TRUE(guard.shouldRunLive());
    // Only the retry is logged; the three mode changes add no line. The renderer is unknown
    // because the record above stored none.
    ASSERT_EQ(log().size(), 1);
    EXPECT_TRUE(log()[0].endsWith("  Quorvel 0.1.4  (renderer unknown)  tried again by hand")) << log()[0];
}

TEST(GlGuardText, SoftwareRenderersAndLogLines)
{
    EXPECT_TRUE(GlGuard::isSoftwareRenderer("llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_TRUE(GlGuard::isSoftwareRenderer("Mesa LLVMPIPE renderer"));
    EXPECT_TRUE(GlGuard::isSoftwareRenderer("Google SwiftShader"));
    EXPECT_TRUE(GlGuard::isSoftwareRenderer("gdi generic"));
    EXPECT_FALSE(GlGuard::isSoftwareRenderer("AMD Radeon RX 6600 (radeonsi, navi23)"));
    EXPECT_FALSE(GlGuard::isSoftwareRenderer(""));

    // Line breaks become " / " and blank lines drop out, so one event stays one log line: "a", "",
    // "  ", "b" gives "a / b". An empty renderer gets a placeholder.
    EXPECT_EQ(GlGuard::logLine("T", "Quorvel", "0.1.4", "", "a\n\n  \nb"), "T  Quorvel 0.1.4  (renderer unknown)  a / b");
    // Only the outer ends are trimmed. The second line's two leading spaces survive after the
    // separator, hence the three spaces before "b".
    EXPECT_EQ(GlGuard::logLine("T", "Quorvel", "0.1.4", " GPU\r\n2 ", "a\r\n  b "), "T  Quorvel 0.1.4  GPU / 2  a /   b");
}

TEST(GlGuardText, PicturesAreForcedByQuorvelSkyInAnyCase)
{
    // Case is ignored but the whole word must match, so "picture" without its last letter forces
    // nothing.
    for (const auto& [value, forced] : {std::pair{"PICTURES", true}, {"pictures", true}, {"picture", false}, {"", false}})
    {
        setenv("QUORVEL_SKY", value, 1);
        EXPECT_EQ(marlobendix::appkit::skyForcedToPictures(), forced) << value;
    }
    // Checks the unset variable as well, and keeps the setting from leaking into later tests of
    // the same process.
    unsetenv("QUORVEL_SKY");
    EXPECT_FALSE(marlobendix::appkit::skyForcedToPictures());
}

TEST_F(GlTest, TwoGuardsOfOneProcessKeepTheTrialUntilBothHaveEndedIt)
{
    // Nothing is shown or attached here. The contexts only lend their onFailure callback, and they
    // are declared before the guards so that they outlive them.
    juce::Component component;
    juce::OpenGLContext first, second;
    // Same folder and same process, so both guards share one record and one trial entry with the
    // same id.
    auto a = std::make_unique<GlGuard>("Quillerwick", "Quorvel", "0.1.4", folder.getFullPathName(), 3, 3000);
    auto b = std::make_unique<GlGuard>("Quillerwick", "Quorvel", "0.1.4", folder.getFullPathName(), 3, 3000);
    a->watch(first, component);
    b->watch(second, component);
    EXPECT_TRUE(first.onFailure && second.onFailure);
    a.reset();
    // The second guard is still watching. Had the first one cleared the shared entry, a crash from
    // here on would go unnoticed by the next start.
    EXPECT_EQ(record().getIntValue("trialPid"), static_cast<int>(getpid()));
    EXPECT_FALSE(first.onFailure); // a guard that stops leaves no callback behind
    b.reset();
    EXPECT_FALSE(record().containsKey("trialPid"));
    EXPECT_FALSE(record().containsKey("trialTime"));
}

TEST_F(GlTest, TheStateFolderIsTheOverrideThenAnAbsoluteEnvironmentFolder)
{
    const auto original = juce::String::fromUTF8(std::getenv("MARLOBENDIX_GL_DIR"));
    // Not created here, so the check below shows that the guard makes the folder itself.
    const auto envDir = folder.getChildFile("from-env");
    setenv("MARLOBENDIX_GL_DIR", envDir.getFullPathName().toRawUTF8(), 1);
    {
        GlGuard g("Quillerwick", "Quorvel", "0.1.4", {}, 3, 3000);
        EXPECT_EQ(g.stateDirectory(), envDir);
        EXPECT_TRUE(envDir.isDirectory());
    }
    {
        // The variable is still set to the other folder, which shows that the override wins over
        // it.
        GlGuard g("Quillerwick", "Quorvel", "0.1.4", folder.getFullPathName(), 3, 3000);
        EXPECT_EQ(g.stateDirectory(), folder);
    }
    // A relative path would depend on the working directory. It is passed over, and the folder
    // falls back to maker and product under the user's application data.
    setenv("MARLOBENDIX_GL_DIR", "relative/gl", 1);
    {
        GlGuard g("Quillerwick", "Quorvel", "0.1.4", {}, 3, 3000);
        EXPECT_EQ(g.stateDirectory(), juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                                          .getChildFile("Quillerwick/Quorvel"));
    }
    setenv("MARLOBENDIX_GL_DIR", original.toRawUTF8(), 1);
}

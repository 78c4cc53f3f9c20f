/*
 * Decides whether this start may draw with live GL, watches the first frames and leaves the
 * outcome on disk for later starts. shouldRunLive reads the stored mode and any fallback record;
 * watch writes a trial marker with the process id and starts a 100 ms timer. The render thread
 * only leaves facts behind: a frame count, a refusal, the renderer text. timerCallback picks these
 * up and either ends the trial as healthy or calls fallBack. A marker whose process is gone tells
 * a later start that the trial never ended. Processes share the settings file, so changes here go
 * reload, change, save.
 */
#include "sky/juce/GlGuard.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace marlobendix::appkit
{
namespace
{
using juce::String;

String environment(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr ? String::fromUTF8(v) : String();
}

bool isAbsolutePath(const String& p)
{
    return p.startsWithChar('/') || p.startsWithChar('\\') || (p.length() >= 2 && p[1] == ':');
}

// An override is taken as it stands, but the environment value counts only if absolute: "gl" is
// ignored, "/tmp/gl" is used.
juce::File chooseStateDirectory(const String& maker, const String& product, const String& override)
{
    if (override.isNotEmpty())
        return juce::File(override);
    const auto fromEnv = environment("MARLOBENDIX_GL_DIR");
    if (isAbsolutePath(fromEnv))
        return juce::File(fromEnv);
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile(maker)
        .getChildFile(product);
}

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options o;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.millisecondsBeforeSaving = -1; // every change is saved explicitly
    o.ignoreCaseOfKeyNames = false;
    o.processLock = nullptr; // processes share the file by reloading before each change
    return o;
}

juce::File makeFolder(juce::File dir)
{
    dir.createDirectory();
    return dir;
}

// The guards of this process with a registered trial, per state folder.
std::map<String, int>& trialCounts()
{
    static std::map<String, int> counts;
    return counts;
}

int thisProcess() { return static_cast<int>(getpid()); }

// A process id at or below 0 names no single process (kill would signal a
// process group), so it counts as gone.
bool processRuns(int pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only checks the target. EPERM means the process exists but
    // belongs to another user, so it counts as running.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool isBlank(juce::juce_wchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Narrows a half-open range from both ends: " live\n" goes from 0..6 to 1..5. Blanks alone give an
// empty string.
String trimBlanks(const String& s)
{
    int start = 0, end = s.length();
    while (start < end && isBlank(s[start]))
        ++start;
    while (end > start && isBlank(s[end - 1]))
        --end;
    return s.substring(start, end);
}

std::string asciiLower(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool equalsAsciiIgnoringCase(const String& a, const char* b)
{
    return asciiLower(a.toStdString()) == asciiLower(b);
}

// Trimmed, split into lines, lines of white space dropped, joined with " / ".
String oneLine(const String& text)
{
    juce::StringArray lines;
    lines.addTokens(text.trim().removeCharacters("\r"), "\n", "");
    juce::StringArray kept;
    for (const auto& l : lines)
        if (l.trim().isNotEmpty())
            kept.add(l);
    return kept.joinIntoString(" / ");
}

String nowIso() { return juce::Time::getCurrentTime().toISO8601(true); }

struct ModeWord
{
    GlGuard::Mode mode;
    const char* word;
};
constexpr ModeWord modeWords[] = {
    {GlGuard::Mode::automatic, "auto"}, {GlGuard::Mode::live, "live"}, {GlGuard::Mode::off, "off"}};
} // namespace

bool skyForcedToPictures()
{
    return equalsAsciiIgnoringCase(environment("QUORVEL_SKY"), "pictures");
}

// Members initialise in the order the class declares them: stateDir needs the folder names and the
// override, settings needs stateDir.
GlGuard::GlGuard(String maker, String product, String versionIn, String overrideDir, int framesNeeded, int timeout)
    : makerFolder(std::move(maker)),
      productFolder(std::move(product)),
      version(std::move(versionIn)),
      stateDirOverride(std::move(overrideDir)),
      framesRequired(framesNeeded),
      timeoutMs(timeout),
      stateDir(makeFolder(chooseStateDirectory(makerFolder, productFolder, stateDirOverride))),
      settings(stateDir.getChildFile("GL.settings"), settingsOptions())
{
}

// stop comes first so that neither the timer nor onFailure calls into a dying guard. Ending the
// trial keeps the next start from taking an orderly exit for a crash.
GlGuard::~GlGuard()
{
    stop();
    if (trialRegistered)
    {
        reloadSettings();
        endTrial();
        save();
    }
}

String GlGuard::modeText(Mode mode)
{
    for (const auto& m : modeWords)
        if (m.mode == mode)
            return m.word;
    return "auto";
}

// Missing, empty or unknown text reads as automatic; " Off " reads as off.
GlGuard::Mode GlGuard::parseMode(const String& stored)
{
    const auto t = trimBlanks(stored);
    for (const auto& m : modeWords)
        if (equalsAsciiIgnoringCase(t, m.word))
            return m.mode;
    return Mode::automatic;
}

// Looks for each name anywhere in the text, so "llvmpipe (256 bits)" matches. An empty renderer
// matches nothing.
bool GlGuard::isSoftwareRenderer(const String& renderer)
{
    static const char* const names[] = {"llvmpipe", "softpipe", "SwiftShader", "Apple Software Renderer",
                                        "GDI Generic", "Microsoft Basic Render Driver"};
    const auto r = asciiLower(renderer.toStdString());
    for (const auto* n : names)
        if (r.find(asciiLower(n)) != std::string::npos)
            return true;
    return false;
}

String GlGuard::logLine(const String& time, const String& product, const String& versionText,
                        const String& rendererName, const String& message)
{
    auto r = oneLine(rendererName);
    if (r.isEmpty())
        r = "(renderer unknown)";
    return time + "  " + product + " " + versionText + "  " + r + "  " + oneLine(message);
}

void GlGuard::save()
{
    settings.save(); // a failed write is not reported
}

// Clears first because reload only sets the keys it finds; a key removed by another process would
// otherwise survive here and be written back. Unsaved changes are lost, so save before calling
// this.
void GlGuard::reloadSettings()
{
    {
        const juce::ScopedLock sl(settings.getLock());
        settings.getAllProperties().clear();
    }
    settings.reload(); // an unreadable file leaves it empty
    settings.setNeedsToBeSaved(false);
}

GlGuard::Mode GlGuard::currentMode() const
{
    return parseMode(settings.getValue("mode"));
}

void GlGuard::setMode(Mode mode)
{
    reloadSettings();
    settings.setValue("mode", modeText(mode));
    save();
}

// The stored mode stays, so with mode off shouldRunLive still says no. The log line takes the
// renderer from the record and must precede the removals.
void GlGuard::retryLive()
{
    reloadSettings();
    appendLog("tried again by hand", settings.getValue("fallbackRenderer"), version);
    settings.removeValue("fallback");
    settings.removeValue("fallbackVersion");
    settings.removeValue("fallbackRenderer");
    save();
}

void GlGuard::appendLog(const String& message, const String& rendererName, const String& versionArg)
{
    const auto line = logLine(nowIso(), productFolder, versionArg.isEmpty() ? version : versionArg, rendererName,
                              message).removeCharacters("\r") + "\n";
    juce::FileOutputStream out(logFile()); // appends
    if (out.openedOk())
        out.writeText(line, false, false, nullptr);
}

// Logs at once but changes the settings only in memory; the caller reloads before and saves after.
void GlGuard::writeFallbackRecord(const String& text, const String& rendererName, const String& versionArg)
{
    settings.setValue("fallback", text);
    settings.setValue("fallbackVersion", versionArg);
    settings.setValue("fallbackRenderer", rendererName);
    appendLog(text, rendererName, versionArg);
}

// Counts guards per folder so that one guard finishing does not clear a marker another still
// needs: with two, the first call goes from 2 to 1 and returns, the second reaches 0 and removes
// the keys. The caller reloads before and saves after.
void GlGuard::endTrial()
{
    if (!trialRegistered)
        return;
    trialRegistered = false;
    auto& counts = trialCounts();
    auto it = counts.find(trialFolder);
    if (it != counts.end())
    {
        if (--it->second > 0)
            return;
        counts.erase(it);
    }
    // Another process may have written its own marker over ours; that one must stay.
    if (settings.getIntValue("trialPid") == thisProcess())
    {
        settings.removeValue("trialPid");
        settings.removeValue("trialTime");
        settings.removeValue("trialVersion");
        settings.removeValue("trialRenderer");
    }
}

bool GlGuard::shouldRunLive()
{
    reloadSettings();
    const int pid = settings.getIntValue("trialPid", 0);
    // A marker whose process is gone means an unfinished trial. Our own id is taken for another
    // guard in this process, and a running process may still be in its trial, so neither counts as
    // a failure.
    if (pid != 0 && pid != thisProcess() && !processRuns(pid))
    {
        auto v = settings.getValue("trialVersion").trim();
        if (v.isEmpty())
            v = version;
        const auto r = settings.getValue("trialRenderer");
        const auto t = settings.getValue("trialTime");
        writeFallbackRecord("the last start with GL did not finish (process " + String(pid) + ", " + t + ")", r, v);
        settings.removeValue("trialPid");
        settings.removeValue("trialTime");
        settings.removeValue("trialVersion");
        settings.removeValue("trialRenderer");
        save();
    }

    reloadSettings();
    switch (currentMode())
    {
        case Mode::live: return true;
        case Mode::off: return false;
        case Mode::automatic: break;
    }
    if (!settings.containsKey("fallback"))
        return true;
    // The record holds only for the version that failed. If 1.2 left a stale marker and 1.3 starts
    // in automatic mode, this call first records a fallback for 1.2, then clears it here and
    // returns true.
    const auto stored = settings.getValue("fallbackVersion");
    if (stored == version)
        return false;
    appendLog("a new version (" + version + ", was " + stored + "): GL is tried again",
              settings.getValue("fallbackRenderer"), {});
    settings.removeValue("fallback");
    settings.removeValue("fallbackVersion");
    settings.removeValue("fallbackRenderer");
    save();
    return true;
}

// Must run before the context attaches, so that the marker is on disk before the driver can crash.
// A repeated watch restarts the measurements but counts this guard only once in trialCounts.
void GlGuard::watch(juce::OpenGLContext& newContext, juce::Component& newComponent)
{
    stopTimer();
    if (context != nullptr)
        context->onFailure = nullptr;
    context = &newContext;
    component = &newComponent;

    frames = 0;
    healthy = trialRendererWritten = fallenBack = false;
    budgetMs = timeoutMs;
    shownMs = 0.0;
    graceTicks = 0;
    lastTickMs = juce::Time::getMillisecondCounterHiRes();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        refusal = {};
        rendererText = {};
    }

    if (!trialRegistered)
    {
        trialFolder = stateDir.getFullPathName();
        ++trialCounts()[trialFolder];
        trialRegistered = true;
    }

    reloadSettings();
    settings.setValue("trialPid", thisProcess());
    settings.setValue("trialTime", nowIso());
    settings.setValue("trialVersion", version);
    settings.removeValue("trialRenderer");
    save();

    forcedLive = currentMode() == Mode::live;
    context->onFailure = [this](const String& message) { contextFailed(message); };
    startTimer(100);
}

// Leaves the trial registered; GpuHost::detach or the destructor ends it.
void GlGuard::stop()
{
    stopTimer();
    if (context != nullptr)
        context->onFailure = nullptr;
    context = nullptr;
    component = nullptr;
}

// Only stores the reason; the timer acts on it on the message thread. A blank reason is replaced
// because a non-empty refusal is the signal.
void GlGuard::refuse(const String& reason)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (refusal.isNotEmpty())
        return;
    refusal = reason.trim().isEmpty() ? String("a refusal without a reason") : reason;
}

void GlGuard::contextFailed(const String& message)
{
    refuse("the GL context failed: " + message);
}

String GlGuard::renderer() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return rendererText;
}

// A null string from GL leaves r empty, which is accepted. forcedLive is atomic because the timer
// updates it while the render thread reads it here.
bool GlGuard::checkRenderer()
{
    auto r = environment("MARLOBENDIX_GL_RENDERER");
    if (r.isEmpty())
        if (const auto* s = juce::gl::glGetString(juce::gl::GL_RENDERER))
            r = String::fromUTF8(reinterpret_cast<const char*>(s));
    {
        const std::lock_guard<std::mutex> lock(mutex);
        rendererText = r;
    }
    if (isSoftwareRenderer(r) && !forcedLive)
    {
        refuse("a software renderer: " + r);
        return false;
    }
    return true;
}

void GlGuard::timerCallback()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    const double delta = now - lastTickMs;
    lastTickMs = now;
    forcedLive = currentMode() == Mode::live;

    String pending;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        pending = refusal;
    }
    const bool stuck = inside.load() > 0;
    const bool showing = component != nullptr && (isShowing ? isShowing() : component->isShowing());

    // Comes before the healthy check, so a context that fails after its trial still falls back.
    // While stuck, ticks 1 to 9 wait and the 10th gives up.
    if (pending.isNotEmpty())
    {
        // A render thread still inside a host callback gets about a second to come back.
        if (stuck && ++graceTicks < 10)
            return;
        fallBack(pending, stuck);
        return; // the owner may have destroyed this guard
    }

    // Only visible time is charged, and a gap above 400 ms, such as after a sleep, is left out. A
    // 3000 ms timeout at 100 ms per tick takes about 30 ticks.
    if (frames.load() == 0 && showing && delta <= 400.0)
    {
        shownMs += delta;
        if (shownMs >= budgetMs)
        {
            fallBack("no frame " + String(timeoutMs / 1000.0, 1) + " s after the attach", stuck);
            return;
        }
    }

    if (healthy)
        return;
    if (frames.load() >= framesRequired)
    {
        healthy = true;
        reloadSettings();
        endTrial();
        const auto prev = settings.getValue("healthyRenderer");
        const auto r = renderer();
        if (prev.isNotEmpty() && prev != r)
            appendLog("a new renderer, healthy (was " + prev + ")", r, {});
        settings.setValue("healthyRenderer", r);
        settings.setValue("healthyVersion", version);
        save();
    }
    else if (!trialRendererWritten)
    {
        // Adds the renderer to the marker once it is known, so that a crash record written by a
        // later start can name it.
        const auto r = renderer();
        if (r.isNotEmpty())
        {
            reloadSettings();
            settings.setValue("trialRenderer", r);
            save();
            trialRendererWritten = true;
        }
    }
}

// The record is saved before the callback runs, because the callback may destroy this guard. That
// is also why a local copy is called and no member may be touched afterwards.
void GlGuard::fallBack(const String& reason, bool stuck)
{
    if (fallenBack)
        return;
    fallenBack = true;
    stopTimer();
    reloadSettings();
    const auto r = renderer();
    const auto text = stuck ? reason + " (the GL thread did not come back)" : reason;
    writeFallbackRecord(text, r, version);
    endTrial();
    save();
    if (auto callback = onFallback)
        callback(reason, stuck);
}
} // namespace marlobendix::appkit

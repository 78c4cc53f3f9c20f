#include "plugin/QuorvelProcessor.h"
#include "tests/plugin/IsolatedHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

using namespace quorvel;
using Reason = marlobendix::appkit::CompareHistory::Reason;

namespace
{
// Takes the value in the parameter's own units and converts it, because setValueNotifyingHost
// expects 0 to 1. The id must exist: getParameter gives null for an unknown one and the next line
// uses it unchecked.
void setReal(QuorvelProcessor& p, const char* id, float value)
{
    auto* param = p.tree.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

// Reads the parameter object, not the value stored in the parameter tree's state, which may be
// brought up to date later. The trip through 0 to 1 and back costs a little precision, hence the
// tolerances in the tests.
float real(QuorvelProcessor& p, const char* id)
{
    auto* param = p.tree.getParameter(id);
    return param->convertFrom0to1(param->getValue());
}

// Goes through the same call a host makes. Since equal states must give equal bytes, comparing two
// results is the tests' way to see that nothing changed.
juce::MemoryBlock saved(QuorvelProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation(b);
    return b;
}

void restore(QuorvelProcessor& p, const juce::MemoryBlock& b)
{
    p.setStateInformation(b.getData(), (int) b.getSize());
}

// Runs on its own thread, as a host's saving or loading thread would, while
// this thread, the message thread, runs its loop as a host's UI thread or the
// plug-in's own message thread does.
void onHostThread(const std::function<void()>& work)
{
    std::atomic<bool> done { false };
    std::thread t([&] {
        work();
        done = true;
    });
    // Joining straight away would block the message thread, and work that waits for it would never
    // finish. The loop therefore runs in slices of 1 ms until the flag is set, and the join then
    // returns almost at once.
    while (!done.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    t.join();
}

// The same with the message thread blocked meanwhile: nothing runs its loop.
void onHostThreadWithoutMessageLoop(const std::function<void()>& work)
{
    std::thread t(work);
    // The join holds the message thread until the work is done, so work that waited for a message
    // to be handled would hang here.
    t.join();
}

// Data without the right header or with broken XML gives an invalid tree. Lookups on an invalid
// tree give further invalid trees and default values, so the long chains of getChild calls in the
// tests fail their checks and do not crash.
juce::ValueTree treeOf(const juce::MemoryBlock& b)
{
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(b.getData(), (int) b.getSize()))
        return juce::ValueTree::fromXml(*xml);
    return {};
}

// The inverse of treeOf, used to restore a tree a test has edited. An invalid tree has no XML and
// gives an empty block.
juce::MemoryBlock blobOf(const juce::ValueTree& t)
{
    juce::MemoryBlock b;
    if (auto xml = t.createXml())
        juce::AudioProcessor::copyXmlToBinary(*xml, b);
    return b;
}

// Lets whatever was posted to the message thread arrive.
void deliverMessages(int milliseconds = 30)
{
    // Always runs for the whole time given, so timers that come due in that span fire as well as
    // posted messages.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// home is declared before processor, so it is set up first and torn down last: the processor finds
// its settings in the test's own folder and can still write them there as it goes. The processor
// sits behind a pointer so that a test can destroy it early, after which ws() must not be called.
class WorkspaceTest : public ::testing::Test
{
protected:
    quorvel::testing::IsolatedHome home;
    std::unique_ptr<QuorvelProcessor> processor = std::make_unique<QuorvelProcessor>();
    Workspace& ws() { return processor->workspace; }

    // A state worth keeping: parameters moved, three registers filled, the
    // switches away from their defaults and bypass on.
    static juce::MemoryBlock richState()
    {
        // Register 0 keeps decay 7.5 and mod 150 with mix at its default. Register 1 adds mix 80
        // and interval 3 and is copied to 3. Register 2 was never filled, so selecting it keeps
        // the sound, and low cut 450 exists in the live state only. The result is active register
        // 2, with 0, 1 and 3 filled.
        QuorvelProcessor p;
        auto& w = p.workspace;
        setReal(p, "decay", 7.5f);
        setReal(p, "mod", 150.0f);
        w.copySlot(0, 1);
        w.selectSlot(1);
        setReal(p, "mix", 80.0f);
        setReal(p, "interval", 3.0f);
        w.copySlot(1, 3);
        w.selectSlot(2);
        setReal(p, "lowcut", 450.0f);
        w.showVoiceB = true;
        w.showDuck = false;
        w.pro = true;
        p.bypass->setValueNotifyingHost(1.0f);
        return saved(p);
    }
};
} // namespace

TEST_F(WorkspaceTest, TheBlobHoldsVersionBypassSwitchesAndTheWorkspace)
{
    setReal(*processor, "mix", 44.0f);
    ws().copySlot(0, 2);
    const auto t = treeOf(saved(*processor));
    ASSERT_TRUE(t.hasType("QuorvelState"));
    // The number and the order of the properties are both pinned. Other tests compare blobs byte
    // for byte, so a changed order would count as a difference there.
    ASSERT_EQ(t.getNumProperties(), 6);
    const char* order[] { "version", "bypass", "showVoiceB", "showBloom", "showDuck", "pro" };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(t.getPropertyName(i).toString(), order[i]);
    EXPECT_EQ((int) t.getProperty("version"), 1);
    EXPECT_FALSE((bool) t.getProperty("bypass"));
    EXPECT_FALSE((bool) t.getProperty("showVoiceB"));
    EXPECT_TRUE((bool) t.getProperty("showBloom"));
    EXPECT_TRUE((bool) t.getProperty("showDuck"));
    EXPECT_FALSE((bool) t.getProperty("pro"));

    const auto w = t.getChildWithName("Workspace");
    ASSERT_TRUE(w.isValid());
    EXPECT_EQ((int) w.getProperty("count"), 4);
    const auto live = w.getChildWithName("Live").getChild(0);
    ASSERT_TRUE(live.hasType("Quorvel"));
    EXPECT_NEAR((double) live.getChildWithProperty("id", "mix").getProperty("value"), 44.0, 1e-4);
    const auto snaps = w.getChildWithName("Snaps");
    ASSERT_EQ(snaps.getNumChildren(), 4);
    // The child's index under Snaps is the register's number. An empty register still has its
    // child, just with nothing inside, so the later ones keep their places: here 2 is filled by
    // the copy and 1 is not.
    EXPECT_EQ(snaps.getChild(2).getNumChildren(), 1);
    EXPECT_EQ(snaps.getChild(1).getNumChildren(), 0);
}

TEST_F(WorkspaceTest, ABlobSavedRestoredAndSavedAgainIsIdentical)
{
    const auto first = richState();
    restore(*processor, first);
    const auto second = saved(*processor);
    EXPECT_EQ(second, first);

    // And again in a fresh instance, and once more through a host thread.
    QuorvelProcessor other;
    restore(other, second);
    EXPECT_EQ(saved(other), first);

    QuorvelProcessor third;
    onHostThread([&] { restore(third, first); });
    // Anything the restore had left for the message thread would arrive here and show up as a
    // difference in the save below.
    deliverMessages();
    juce::MemoryBlock fromHost;
    onHostThread([&] { third.getStateInformation(fromHost); });
    EXPECT_EQ(fromHost, first);
}

TEST_F(WorkspaceTest, ARestoreBringsBackRegistersSwitchesBypassAndParameters)
{
    ws().undo(); // nothing to undo yet, fine
    restore(*processor, richState());
    auto& w = ws();
    EXPECT_EQ(w.history.getActive(), 2);
    EXPECT_TRUE(w.history.isFilled(0));
    EXPECT_TRUE(w.history.isFilled(1));
    // Register 2 is the active one, but nothing was ever copied into it, so it counts as empty
    // although its sound is the live one.
    EXPECT_FALSE(w.history.isFilled(2));
    EXPECT_TRUE(w.history.isFilled(3));
    EXPECT_TRUE(w.showVoiceB.load());
    EXPECT_TRUE(w.showBloom.load());
    EXPECT_FALSE(w.showDuck.load());
    EXPECT_TRUE(w.pro.load());
    EXPECT_TRUE(processor->bypass->get());
    EXPECT_NEAR(real(*processor, "mix"), 80.0f, 1e-3f);
    EXPECT_NEAR(real(*processor, "lowcut"), 450.0f, 1e-2f);

    // Register 0 was copied before mix moved to 80, so it brings back the default 35 along with
    // the decay of 7.5.
    w.selectSlot(0);
    EXPECT_NEAR(real(*processor, "mix"), 35.0f, 1e-3f);
    EXPECT_NEAR(real(*processor, "decay"), 7.5f, 1e-3f);
}

TEST_F(WorkspaceTest, AfterARestoreTheHistoriesAreEmpty)
{
    setReal(*processor, "decay", 2.0f);
    ws().timerCallback(); // any pending edit is committed by what follows
    ws().beginEdit("Decay");
    setReal(*processor, "decay", 3.0f);
    ws().endEdit();
    ASSERT_TRUE(ws().history.canUndo());
    ws().undo();
    // Undoing one step leaves something to redo, so the checks after the restore would fail if the
    // old history were kept.
    ASSERT_TRUE(ws().history.canRedo());

    restore(*processor, richState());
    // Each register has its own history, so all four are checked and not just the active one.
    for (int s = 0; s < 4; ++s)
        EXPECT_FALSE(ws().history.slotHasUndo(s));
    EXPECT_FALSE(ws().history.canRedo());
}

TEST_F(WorkspaceTest, ASaveOnTheMessageThreadHasTheKnobJustMoved)
{
    setReal(*processor, "tone", 3000.0f); // no timer tick in between
    const auto live = treeOf(saved(*processor)).getChildWithName("Workspace").getChildWithName("Live").getChild(0);
    EXPECT_NEAR((double) live.getChildWithProperty("id", "tone").getProperty("value"), 3000.0, 0.5);
}

TEST_F(WorkspaceTest, ASaveFromAHostThreadHasTheLiveStateOfThatMoment)
{
    ws().copySlot(0, 1);
    setReal(*processor, "tone", 2500.0f);
    juce::MemoryBlock b;
    onHostThread([&] { processor->getStateInformation(b); });
    const auto t = treeOf(b);
    const auto live = t.getChildWithName("Workspace").getChildWithName("Live").getChild(0);
    EXPECT_NEAR((double) live.getChildWithProperty("id", "tone").getProperty("value"), 2500.0, 0.5);
}

// Hosts read the parameters right after setting the state, from whatever
// thread they set it on; the VST3 wrapper copies them into its controller then.
TEST_F(WorkspaceTest, ARestoreFromAHostThreadIsCompleteWhenItReturns)
{
    const auto blob = richState();
    int calls = 0;
    ws().onChange = [&] { ++calls; };
    const int count = ws().changeCount.load();

    float mix = 0.0f, lowcut = 0.0f;
    bool bypassed = false, registerFilled = false;
    juce::MemoryBlock fromHost;
    // The values are read inside the work, on the host thread and before it returns. Read
    // afterwards, they could have been completed by the message loop, and a late restore would go
    // unnoticed.
    onHostThread([&] {
        restore(*processor, blob);
        mix = real(*processor, "mix");
        lowcut = real(*processor, "lowcut");
        bypassed = processor->bypass->get();
        registerFilled = ws().history.isFilled(3);
        processor->getStateInformation(fromHost);
    });
    // The callback refers to a local counter, while the processor lives on until the fixture goes,
    // so it is taken off before the test can end.
    ws().onChange = nullptr;

    EXPECT_NEAR(mix, 80.0f, 1e-3f);
    EXPECT_NEAR(lowcut, 450.0f, 1e-2f);
    EXPECT_TRUE(bypassed);
    EXPECT_TRUE(registerFilled);
    EXPECT_FALSE(ws().showDuck.load());
    EXPECT_EQ(fromHost, blob);
    EXPECT_EQ(saved(*processor), blob) << "also on the message thread";
    EXPECT_GT(ws().changeCount.load(), count);
    EXPECT_GE(calls, 1) << "the window is told, with the message thread parked";

    // Nothing of it is left for the message thread to do.
    const int after = ws().changeCount.load();
    deliverMessages(50);
    EXPECT_EQ(ws().changeCount.load(), after);
    EXPECT_EQ(saved(*processor), blob);
}

// A host thread may restore while nothing runs the message loop; the restore
// must neither hang nor wait for a loop that may never run.
TEST_F(WorkspaceTest, ARestoreWhileTheMessageLoopStandsStillIsAppliedAll)
{
    const auto blob = richState();
    int calls = 0;
    ws().onChange = [&] { ++calls; };
    const int count = ws().changeCount.load();
    float mix = 0.0f;
    onHostThreadWithoutMessageLoop([&] {
        restore(*processor, blob);
        mix = real(*processor, "mix");
    });
    ws().onChange = nullptr;
    EXPECT_NEAR(mix, 80.0f, 1e-3f);
    EXPECT_EQ(saved(*processor), blob);
    EXPECT_GT(ws().changeCount.load(), count) << "the window learns of it from the counter";
    EXPECT_EQ(calls, 0) << "its callback is never called from a thread that does not hold the message thread";
}

TEST_F(WorkspaceTest, TwoRestoresFromHostThreadsLeaveTheSecond)
{
    const auto first = richState();
    QuorvelProcessor other;
    setReal(other, "decay", 9.0f);
    other.workspace.showBloom = false;
    const auto second = saved(other);

    onHostThread([&] { restore(*processor, first); });
    onHostThread([&] { restore(*processor, second); });
    juce::MemoryBlock b;
    onHostThread([&] { processor->getStateInformation(b); });
    EXPECT_EQ(b, second);
    EXPECT_EQ(saved(*processor), second);
    EXPECT_NEAR(real(*processor, "decay"), 9.0f, 1e-3f);
    EXPECT_FALSE(ws().showBloom.load());
    // Register 1 is filled in the first blob and empty in the second. A restore that only wrote
    // the filled registers would leave the first one's copy here.
    EXPECT_FALSE(ws().history.isFilled(1)) << "nothing of the first blob is left";
}

namespace
{
// A blob whose live decay and register B's decay are a known pair.
juce::MemoryBlock pairedState(float registerDecay, float liveDecay)
{
    // The copy catches the first decay in register 1, then the live value moves on alone. The
    // pairs used below, 2 and 3 or 7 and 8, differ by exactly 1.
    QuorvelProcessor p;
    setReal(p, "decay", registerDecay);
    p.workspace.copySlot(0, 1);
    setReal(p, "decay", liveDecay);
    return saved(p);
}

// A missing decay reads as -1, so a save that lacks one or both values breaks the expected
// difference of 1 and is counted as mixed. Two missing ones give 0.
double decayIn(const juce::ValueTree& quorvel)
{
    return (double) quorvel.getChildWithProperty("id", "decay").getProperty("value", -1.0);
}
} // namespace

namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits for a flag another thread sets, within a deadline a loaded or
// instrumented machine meets; false when it passed.
bool waitFor(const std::atomic<bool>& flag, milliseconds limit = milliseconds(60000))
{
    const auto deadline = Clock::now() + limit;
    while (!flag.load())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}
} // namespace

// A message thread that is slow but alive: one callback holds it for twice as
// long as a loop may stay idle before a restore gives up on it (and twice the
// longest a restore ever waited before). The restore waits for it to park and
// is applied with it parked.
TEST_F(WorkspaceTest, ARestoreWaitsForAMessageThreadBusyInOneLongCallback)
{
    const auto blob = richState();
    std::atomic<int> calls { 0 };
    ws().onChange = [&] { ++calls; };

    std::atomic<bool> busy { false };
    bool reachedWhileBusy = true;
    juce::MessageManager::callAsync([&] {
        busy = true;
        std::this_thread::sleep_for(milliseconds(2 * Workspace::parkIdleMs));
        reachedWhileBusy = ws().history.isFilled(3) || std::abs(real(*processor, "mix") - 80.0f) < 1e-3f;
    });

    float mix = 0.0f;
    onHostThread([&] {
        ASSERT_TRUE(waitFor(busy));
        restore(*processor, blob);
        mix = real(*processor, "mix");
    });
    ws().onChange = nullptr;

    EXPECT_FALSE(reachedWhileBusy) << "nothing is applied beside the busy message thread";
    EXPECT_NEAR(mix, 80.0f, 1e-3f) << "complete when the call returns";
    EXPECT_GE(calls.load(), 1) << "applied with the message thread parked";
    EXPECT_TRUE(ws().history.isFilled(3));
    EXPECT_EQ(ws().history.undoCount(), 0);
    EXPECT_EQ(saved(*processor), blob);
}

// The host's call returns even when the message thread is stuck in one
// callback (say on a host lock the restoring thread holds): the restore gives
// up after parkLimitMs and is applied without it.
TEST_F(WorkspaceTest, ARestoreGivesUpOnACallbackThatDoesNotEnd)
{
    const auto blob = richState();
    std::atomic<int> calls { 0 };
    ws().onChange = [&] { ++calls; };

    std::atomic<bool> stuck { false }, restored { false };
    bool releasedByTheRestore = false;
    juce::MessageManager::callAsync([&] {
        stuck = true;
        releasedByTheRestore = waitFor(restored, milliseconds(6 * Workspace::parkLimitMs));
    });

    float mix = 0.0f;
    onHostThread([&] {
        ASSERT_TRUE(waitFor(stuck));
        restore(*processor, blob);
        mix = real(*processor, "mix");
        restored = true;
    });
    ws().onChange = nullptr;

    EXPECT_TRUE(releasedByTheRestore) << "the restore returned while the callback was still waiting";
    EXPECT_NEAR(mix, 80.0f, 1e-3f);
    EXPECT_EQ(calls.load(), 0) << "the window's callback is not called beside a message thread that did not park";
    EXPECT_EQ(saved(*processor), blob);
}

namespace
{
// Holds a restore where it sets the bypass, after the registers and the
// parameters and before the new cache, until the test lets it go: the first
// change of the parameter on a thread other than the message thread stops
// there. (Not inside the parameter tree's own replacement: the tree's timer
// on the message thread waits for that under the tree's lock.)
struct HoldInsideTheRestore : juce::AudioProcessorParameter::Listener
{
    std::atomic<bool> inside { false }, release { false };

    void parameterValueChanged(int, float) override
    {
        if (juce::MessageManager::existsAndIsCurrentThread() || inside.exchange(true))
            return;
        waitFor(release);
    }
    void parameterGestureChanged(int, bool) override {}
};
} // namespace

// A message thread that shows no life is given up on, and the restore goes on
// without it. Should it wake while the restore is being applied, its timer,
// the window's operations and reads, a save and the window's callback being
// set all keep off the history until the restore is done.
TEST_F(WorkspaceTest, AMessageThreadWakingDuringARestoreKeepsOffTheHistory)
{
    const auto blob = pairedState(2.0f, 3.0f); // voice B hidden, PRO off
    HoldInsideTheRestore hold;
    processor->bypass->addListener(&hold);

    std::thread host([&] { restore(*processor, blob); });
    // This thread runs no loop (a host's UI thread busy with its own work,
    // here setting the window's callback again and again) until the restore,
    // having given up on it, is inside.
    const auto deadline = Clock::now() + milliseconds(60000);
    while (!hold.inside.load() && Clock::now() < deadline)
        ws().onChange = [] {};
    const bool inside = hold.inside.load();
    juce::String labels;
    for (int i = 0; inside && i < 50; ++i)
    {
        ws().timerCallback();
        ws().refreshCache();
        ws().beginEdit("Decay");
        ws().endEdit();
        ws().selectSlot(i % 4);
        ws().copySlot(0, 1 + i % 3);
        ws().undo();
        ws().redo();
        ws().loadFactoryPreset(2); // would show voice B and switch PRO on
        if (const Workspace::Access access { ws() })
            labels = ws().history.undoLabel() + ws().history.redoLabel();
        ws().onChange = [] {};
        EXPECT_EQ(saved(*processor), blob) << "a save meanwhile is the blob being restored";
        deliverMessages(1);
    }
    hold.release = true;
    host.join();
    processor->bypass->removeListener(&hold);
    ws().onChange = nullptr;

    ASSERT_TRUE(inside);
    EXPECT_EQ(saved(*processor), blob);
    EXPECT_FALSE(ws().showVoiceB.load());
    EXPECT_FALSE(ws().pro.load());
    EXPECT_EQ(ws().history.getActive(), 0);
    EXPECT_EQ(ws().history.undoCount(), 0);
    EXPECT_NEAR(real(*processor, "decay"), 3.0f, 1e-3f);
}

TEST_F(WorkspaceTest, ASaveDuringARestoreIsNeverHalfOldAndHalfNew)
{
    // Each blob's register and live state belong together; a save taken while
    // a restore is being applied must give one blob or the other, never the
    // new live state beside the old registers.
    const juce::MemoryBlock blobs[] { pairedState(2.0f, 3.0f), pairedState(7.0f, 8.0f) };
    // The first saves need a matching pair too. A fresh processor has nothing in register 1 and
    // would be counted as mixed.
    restore(*processor, blobs[0]);

    std::atomic<bool> done { false };
    std::atomic<int> saves { 0 }, mixed { 0 };
    std::thread host([&] {
        while (!done.load())
        {
            juce::MemoryBlock b;
            processor->getStateInformation(b);
            const auto w = treeOf(b).getChildWithName("Workspace");
            const double live = decayIn(w.getChildWithName("Live").getChild(0));
            const double reg = decayIn(w.getChildWithName("Snaps").getChild(1).getChild(0));
            // Whole blobs give 3 - 2 or 8 - 7, which is 1. New live values beside old registers
            // would give 8 - 2 = 6 or 3 - 7 = -4.
            if (std::abs((live - reg) - 1.0) > 1e-3)
                ++mixed;
            ++saves;
        }
    });

    // Enough restores that the host thread's saves land inside many of them.
    for (int i = 0; i < 1000 || saves.load() < 1000; ++i)
        restore(*processor, blobs[(i + 1) % 2]);
    done = true;
    host.join();
    EXPECT_EQ(mixed.load(), 0) << "of " << saves.load() << " saves";
}

// Host threads racing each other and the message thread: every save is one
// blob or the other, and when they are done the parameters, the registers and
// the next save all belong to the same blob.
TEST_F(WorkspaceTest, RacingRestoresEndWithOneWholeBlob)
{
    const juce::MemoryBlock blobs[] { pairedState(2.0f, 3.0f), pairedState(7.0f, 8.0f) };
    restore(*processor, blobs[0]);
    std::atomic<bool> done { false };
    std::atomic<int> mixed { 0 }, saves { 0 };
    // The argument is captured by value because it is gone once this lambda returns, while the
    // thread goes on using it. Thread 0 starts with blob 0 and thread 1 with blob 1, so they pull
    // in opposite directions.
    auto restorer = [&](int which) {
        return std::thread([&, which] {
            for (int i = 0; i < 200; ++i)
                restore(*processor, blobs[(i + which) % 2]);
        });
    };
    std::thread saver([&] {
        while (!done.load())
        {
            juce::MemoryBlock b;
            processor->getStateInformation(b);
            const auto w = treeOf(b).getChildWithName("Workspace");
            const double live = decayIn(w.getChildWithName("Live").getChild(0));
            const double reg = decayIn(w.getChildWithName("Snaps").getChild(1).getChild(0));
            if (std::abs((live - reg) - 1.0) > 1e-3)
                ++mixed;
            ++saves;
        }
    });
    auto a = restorer(0), b = restorer(1);
    std::atomic<bool> restoring { true };
    // The waiting is done on a thread of its own, so that the message thread is free to run its
    // loop and restore as well while the race lasts.
    std::thread joiner([&] {
        a.join();
        b.join();
        restoring = false;
    });
    for (int i = 0; restoring.load(); ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        // On every seventh turn, and since 7 is odd the blobs alternate: turn 0 restores blob 0,
        // turn 7 blob 1, turn 14 blob 0.
        if (i % 7 == 0)
            restore(*processor, blobs[i % 2]); // the message thread restores too
    }
    joiner.join();
    // The saver is stopped only after all restores have ended, so its checks cover the whole race.
    done = true;
    saver.join();

    EXPECT_EQ(mixed.load(), 0) << "of " << saves.load() << " saves";
    const auto last = saved(*processor);
    // Which restore comes last is up to the scheduler, so either blob will do as long as it is
    // whole.
    EXPECT_TRUE(last == blobs[0] || last == blobs[1]);
    const double liveDecay = real(*processor, "decay");
    const auto w = treeOf(last).getChildWithName("Workspace");
    EXPECT_NEAR(liveDecay, decayIn(w.getChildWithName("Live").getChild(0)), 1e-3);
    // The register is read from memory here, not from the blob: with blob 1 on top, the live decay
    // is 8 and register 1 must hold 7.
    EXPECT_NEAR(decayIn(ws().history.registerState(1)), liveDecay - 1.0, 1e-3);
}

TEST_F(WorkspaceTest, AProcessorDestroyedRightAfterAHostThreadRestoreIsSafe)
{
    const auto blob = richState();
    for (int i = 0; i < 3; ++i)
        onHostThread([&] { restore(*processor, blob); });
    // No messages are delivered between the last restore and this line. A message still queued for
    // the workspace would run in the next call and touch a destroyed object.
    processor.reset();
    deliverMessages(); // nothing was left queued for the workspace
    SUCCEED();
}

// A blob without some properties: what each missing one becomes.
struct MissingCase
{
    // Becomes the end of the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    const char* name;
    // Property names separated by spaces, all taken out of the blob before it is restored.
    const char* remove;
    const char* paramId; // moved away from its default before saving, or null
    float value;
    // Compared only in rows that remove pro. In the others it merely sets the starting values.
    bool proExpected;
};

// Takes over the whole fixture, so each row runs with its own home and a new processor.
class WorkspaceMissing : public WorkspaceTest, public ::testing::WithParamInterface<MissingCase>
{
};

TEST_P(WorkspaceMissing, TakesItsDefaultOrIsInferred)
{
    const auto c = GetParam();
    QuorvelProcessor source;
    source.workspace.pro = !c.proExpected; // the blob's own value must not leak through
    // Each switch is set to the opposite of its default, so a property that was kept and one that
    // fell back give different results.
    source.workspace.showVoiceB = true;
    source.workspace.showBloom = false;
    source.workspace.showDuck = false;
    if (c.paramId != nullptr)
        setReal(source, c.paramId, c.value);
    auto t = treeOf(saved(source));
    for (const auto& id : juce::StringArray::fromTokens(c.remove, " ", ""))
        t.removeProperty(juce::Identifier(id), nullptr);

    // The receiving side starts with the wrong answer as well. A restore that left pro untouched
    // would fail, and the change of pro is certain to happen.
    ws().pro = !c.proExpected;
    const int count = ws().changeCount.load();
    restore(*processor, blobOf(t));

    if (!t.hasProperty("pro"))
    {
        EXPECT_EQ(ws().pro.load(), c.proExpected);
        // One count is for the restore and a second one for pro changing. With the counter at 0
        // before, it must read at least 2.
        EXPECT_GE(ws().changeCount.load(), count + 2) << "a changed pro counts on its own";
    }
    // A property still in the blob brings the source's value, true here. A removed one gives the
    // default, false. The two lines below work the other way round, because those defaults are
    // true.
    EXPECT_EQ(ws().showVoiceB.load(), t.hasProperty("showVoiceB"));
    EXPECT_EQ(ws().showBloom.load(), !t.hasProperty("showBloom"));
    EXPECT_EQ(ws().showDuck.load(), !t.hasProperty("showDuck"));
}

// Without the property, pro is inferred from the parameter values: one advanced parameter off its
// default turns it on. What counts is the value and not that it was set, so low cut at 300 gives
// true while low cut set to its default of 200 gives false.
INSTANTIATE_TEST_SUITE_P(
    Properties, WorkspaceMissing,
    ::testing::Values(MissingCase { "ProWithModAway", "pro", "mod", 150.0f, true },
                      MissingCase { "ProWithOutputAway", "pro", "output", -3.0f, true },
                      MissingCase { "ProWithLowCutAway", "pro", "lowcut", 300.0f, true },
                      MissingCase { "ProWithEverythingAtDefault", "pro", nullptr, 0.0f, false },
                      // Parameters outside the nine advanced ones leave pro off.
                      MissingCase { "ProWithOnlyDecayAway", "pro", "decay", 9.0f, false },
                      MissingCase { "ProWithTheLowCutDefault", "pro", "lowcut", 200.0f, false },
                      MissingCase { "ShowSwitches", "showVoiceB showBloom showDuck", nullptr, 0.0f, false },
                      MissingCase { "Everything", "pro showVoiceB showBloom showDuck bypass", "voiceb", 2.0f, true }),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(WorkspaceTest, AMissingBypassReadsAsOff)
{
    // Bypass starts switched on, so a restore that skipped the missing property would leave it on
    // and fail.
    processor->bypass->setValueNotifyingHost(1.0f);
    QuorvelProcessor source;
    auto t = treeOf(saved(source));
    t.removeProperty("bypass", nullptr);
    restore(*processor, blobOf(t));
    EXPECT_FALSE(processor->bypass->get());
}

TEST_F(WorkspaceTest, AnActiveRegisterOutOfRangeRestoresAsTheFirst)
{
    auto t = treeOf(richState());
    // The registers are numbered 0 to 3. The blob's real active register is 2, so ending at 0
    // shows the fallback and not a leftover value.
    t.getChildWithName("Workspace").setProperty("active", 7, nullptr);
    restore(*processor, blobOf(t));
    EXPECT_EQ(ws().history.getActive(), 0);
}

TEST_F(WorkspaceTest, DataThatIsNotAQuorvelStateIsIgnored)
{
    setReal(*processor, "decay", 6.0f);
    ws().copySlot(0, 1);
    ws().showDuck = false;
    const auto before = saved(*processor);
    const int count = ws().changeCount.load();

    // Near misses: two trees that are valid parts of a state but have the wrong root, then an
    // empty block. Each is encoded with the proper header where there is anything to encode.
    auto workspaceRoot = treeOf(richState()).getChildWithName("Workspace").createCopy();
    auto quorvelRoot = processor->tree.copyState();
    std::vector<juce::MemoryBlock> blobs { blobOf(workspaceRoot), blobOf(quorvelRoot), {} };
    juce::MemoryBlock plainXml;
    // The text has 27 characters and the 28th byte is its terminating zero.
    plainXml.append("<QuorvelState version=\"1\"/>", 28); // XML without the blob header
    blobs.push_back(plainXml);

    for (const auto& b : blobs)
    {
        restore(*processor, b);
        onHostThread([&] { restore(*processor, b); });
    }
    // A null pointer with a positive size, then good data with a negative one. Both must be turned
    // away before anything is read.
    processor->setStateInformation(nullptr, 100);
    processor->setStateInformation(before.getData(), -5);
    deliverMessages();

    EXPECT_EQ(saved(*processor), before);
    // Ignored data must not count as a change either, or a window would refresh for nothing.
    EXPECT_EQ(ws().changeCount.load(), count);
}

TEST_F(WorkspaceTest, ALiveStateThatIsNotAParameterTreeIsRefused)
{
    setReal(*processor, "decay", 6.0f);
    ws().copySlot(0, 3);
    const auto good = treeOf(saved(*processor));

    auto bad = treeOf(richState());
    auto live = bad.getChildWithName("Workspace").getChildWithName("Live");
    // A ValueTree is a reference to a shared node, so emptying live also empties it inside bad.
    // The copy has to be taken first to keep the contents.
    auto foreign = live.getChild(0).createCopy();
    live.removeAllChildren(nullptr);
    juce::ValueTree other("SomethingElse");
    // Properties and children are the same as before and only the type's name differs, so the
    // refusal must come from the type check.
    other.copyPropertiesAndChildrenFrom(foreign, nullptr);
    live.appendChild(other, nullptr);

    restore(*processor, blobOf(bad));
    EXPECT_TRUE(processor->tree.state.hasType("Quorvel"));
    // The rich state has decay 7.5, so 6.0 shows that nothing of the refused blob was applied. Its
    // valid registers must not come through on their own either.
    EXPECT_NEAR(real(*processor, "decay"), 6.0f, 1e-3f);
    const auto after = treeOf(saved(*processor));
    EXPECT_TRUE(after.getChildWithName("Workspace").isEquivalentTo(good.getChildWithName("Workspace")))
        << "registers and parameters stay as they were";
}

TEST_F(WorkspaceTest, ARegisterCopyThatIsNotAParameterTreeIsDropped)
{
    auto t = treeOf(richState());
    auto snap = t.getChildWithName("Workspace").getChildWithName("Snaps").getChild(1);
    ASSERT_EQ(snap.getNumChildren(), 1);
    snap.removeAllChildren(nullptr);
    // The register still has one child, so counting children would call it filled; only the
    // child's type tells that it is unusable. Just this register is dropped and the rest of the
    // blob is applied.
    snap.appendChild(juce::ValueTree("Intruder"), nullptr);

    restore(*processor, blobOf(t));
    EXPECT_FALSE(ws().history.isFilled(1));
    EXPECT_TRUE(ws().history.isFilled(0));
    // Selecting an empty register keeps the current sound, so the parameter tree must keep its
    // type and not become the intruder.
    ws().selectSlot(1);
    EXPECT_TRUE(processor->tree.state.hasType("Quorvel"));
}

TEST_F(WorkspaceTest, GesturesAreOneLabelledStepAndBlockRegisterOperations)
{
    auto& w = ws();
    int calls = 0;
    w.onChange = [&] { ++calls; };

    w.beginEdit("Decay");
    setReal(*processor, "decay", 8.0f);
    w.beginEdit("Decay"); // a nested gesture of the same control
    setReal(*processor, "decay", 9.0f);
    // Two gestures were begun and one has ended, so one is still open and nothing has been
    // recorded yet.
    w.endEdit();

    // While a gesture is open, register and history operations do nothing.
    w.selectSlot(1);
    w.copySlot(0, 2);
    EXPECT_FALSE(w.undo());
    EXPECT_EQ(w.history.getActive(), 0);
    EXPECT_FALSE(w.history.isFilled(2));

    // The count reaches zero here and the whole gesture becomes one step. The extra call after it
    // must not take the count below zero, or the next gesture would be out of balance.
    w.endEdit();
    w.endEdit(); // an end without a gesture does nothing
    EXPECT_EQ(w.openGestures(), 0);
    ASSERT_EQ(w.history.undoCount(), 1);
    EXPECT_EQ(w.history.undoLabel(), "Decay");

    const int count = w.changeCount.load();
    ASSERT_TRUE(w.undo());
    // The undo goes back to the default of 4, where the outer gesture began, and skips the 8 in
    // between. The redo goes straight to 9.
    EXPECT_NEAR(real(*processor, "decay"), 4.0f, 1e-3f);
    EXPECT_GT(w.changeCount.load(), count);
    EXPECT_GE(calls, 1);
    EXPECT_EQ(w.history.redoLabel(), "Decay");
    ASSERT_TRUE(w.redo());
    EXPECT_NEAR(real(*processor, "decay"), 9.0f, 1e-3f);
    w.onChange = nullptr;
}

TEST_F(WorkspaceTest, RegistersSwitchAndCopyTheParameters)
{
    auto& w = ws();
    setReal(*processor, "amount", 0.9f);
    w.selectSlot(1); // B was never filled: the sound stays
    EXPECT_NEAR(real(*processor, "amount"), 0.9f, 1e-4f);
    setReal(*processor, "amount", 0.2f);
    // Moves made while a register is active stay with it when another is selected: 0.9 belongs to
    // register 0 and 0.2 to register 1, and switching back and forth brings each one back.
    w.selectSlot(0);
    EXPECT_NEAR(real(*processor, "amount"), 0.9f, 1e-4f);
    w.selectSlot(1);
    EXPECT_NEAR(real(*processor, "amount"), 0.2f, 1e-4f);

    w.copySlot(0, 1); // onto the active register: one undoable step
    EXPECT_NEAR(real(*processor, "amount"), 0.9f, 1e-4f);
    // Copying replaced the live 0.2 with 0.9, so the copy has to be in the active register's
    // history for the old value to return.
    ASSERT_TRUE(w.undo());
    EXPECT_NEAR(real(*processor, "amount"), 0.2f, 1e-4f);
}

TEST_F(WorkspaceTest, AFreshInstanceRecordsNothingOnItsOwn)
{
    processor->prepareToPlay(48000.0, 512);
    // The timer looks for settled edits. Neither preparing nor the initial values may look like
    // one to it, or a new instance would start with a step to undo.
    for (int i = 0; i < 10; ++i)
        ws().timerCallback();
    EXPECT_FALSE(ws().history.canUndo());
    EXPECT_EQ(ws().changeCount.load(), 0);
}

TEST_F(WorkspaceTest, TheTimerSettlesEditsIntoSteps)
{
    auto& w = ws();
    setReal(*processor, "mix", 50.0f);
    // The value stays still over these ticks, which is enough for the move to be recorded as a
    // single step. No gesture named it, so its label is empty.
    for (int i = 0; i < 6; ++i)
        w.timerCallback();
    EXPECT_EQ(w.history.undoCount(), 1);
    EXPECT_EQ(w.history.undoLabel(), "");
}

TEST_F(WorkspaceTest, SixtyFourStepsDeep)
{
    auto& w = ws();
    // 70 steps are made and 64 kept, so the oldest 6 fall off. Undoing all the rest ends at the
    // value after step 6, which is 6 and not the default of 35.
    for (int i = 1; i <= 70; ++i)
    {
        w.beginEdit("Mix");
        setReal(*processor, "mix", (float) i);
        w.endEdit();
    }
    EXPECT_EQ(w.history.undoCount(), 64);
    // undo() returns false once nothing is left, which ends the loop.
    while (w.undo())
        ;
    EXPECT_NEAR(real(*processor, "mix"), 6.0f, 1e-3f);
}

TEST_F(WorkspaceTest, UndoWhileAnEditGroupIsOpenClosesItFirst)
{
    auto& w = ws();
    // The history's own undo is what the arrows reach when no gesture is
    // counted by the workspace (a group opened directly).
    w.history.beginGroup("Tone");
    setReal(*processor, "tone", 2000.0f);
    // The open group is first closed into a step of its own and that step is undone at once. Tone
    // is therefore back at its default of 8890, and the label has moved to the redo side.
    ASSERT_TRUE(w.undo());
    EXPECT_NEAR(real(*processor, "tone"), 8890.0f, 1.0f);
    EXPECT_EQ(w.history.redoLabel(), "Tone");
    EXPECT_FALSE(w.history.isGroupOpen());
}

TEST_F(WorkspaceTest, FaceSwitchesShapeEveryBlock)
{
    // Output gain is an advanced parameter: with PRO off the engine hears its default.
    auto render = [](bool pro, float outputDb) {
        // A new processor for each rendering, so no filter or delay content from one run can reach
        // the next and the results can be compared sample by sample.
        QuorvelProcessor p;
        p.workspace.pro = pro;
        setReal(p, "output", outputDb);
        setReal(p, "mix", 50.0f);
        p.prepareToPlay(48000.0, 512);
        juce::AudioBuffer<float> b(2, 2048);
        for (int i = 0; i < 2048; ++i)
            for (int ch = 0; ch < 2; ++ch)
                b.setSample(ch, i, 0.25f * (float) std::sin(0.05 * i + ch));
        juce::MidiBuffer midi;
        for (int start = 0; start < 2048; start += 512)
        {
            // A view onto 512 samples of the large buffer and not a copy, so processing writes its
            // result straight into b. The four blocks together fill all 2048 samples.
            juce::AudioBuffer<float> view(b.getArrayOfWritePointers(), 2, start, 512);
            p.processBlock(view, midi);
        }
        return b;
    };

    const auto reference = render(false, 0.0f);
    const auto proOff = render(false, -24.0f);
    const auto proOn = render(true, -24.0f);
    // Both runs have PRO off and differ only in the output parameter. Exact equality shows that
    // -24 never reached the engine, not even for a few samples at the start.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ(proOff.getSample(ch, i), reference.getSample(ch, i)) << ch << " " << i;
    // Only the second half is measured, which leaves 1024 samples for the start to settle. A gain
    // of -24 dB is a factor of about 0.063, far below the half allowed here.
    EXPECT_LT(proOn.getRMSLevel(0, 1024, 1024), 0.5f * reference.getRMSLevel(0, 1024, 1024));

    QuorvelProcessor p;
    setReal(p, "bloom", 120.0f);
    p.workspace.pro = true;
    EXPECT_NEAR(p.effectiveSnapshot().bloom, 120.0f, 1e-3f);
    p.workspace.showBloom = false;
    // The parameter is still at 120, but the engine is given zero while the bloom face is hidden,
    // even with PRO on.
    EXPECT_EQ(p.effectiveSnapshot().bloom, 0.0f);
}

TEST_F(WorkspaceTest, TheLoadMeterPushesEvery100MsWhateverTheHostBlock)
{
    processor->prepareToPlay(48000.0, 512);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> small(2, 512);
    for (int b = 0; b < 10; ++b)
    {
        small.clear();
        processor->processBlock(small, midi);
    }
    EXPECT_EQ(processor->loadMeter.historyIndex.load(), 1);
    // 100 ms at 48000 Hz are 4800 samples. Ten blocks of 512 make 5120, so there was one push and
    // 320 samples carry over to the next.
    EXPECT_EQ(processor->loadMeter.samplesSincePush.load(), 320);
    EXPECT_GT(processor->loadMeter.mean[2].load(), 0.0f);

    processor->prepareToPlay(48000.0, 512); // clears the accumulators only
    EXPECT_EQ(processor->loadMeter.samplesSincePush.load(), 0);
    EXPECT_EQ(processor->loadMeter.historyIndex.load(), 1);
    EXPECT_EQ(processor->loadMeter.sampleRate.load(), 48000.0);
    EXPECT_EQ(processor->loadMeter.blockSize.load(), 512);

    juce::AudioBuffer<float> large(2, 20000); // a host block beyond the prepared size
    large.clear();
    processor->processBlock(large, midi);
    EXPECT_EQ(processor->loadMeter.historyIndex.load(), 2);
    // The block of 20000 samples is worth more than four intervals but causes a single push. The
    // remainder is held at 4799, one short of the interval, so the backlog does not set off a row
    // of pushes.
    EXPECT_EQ(processor->loadMeter.samplesSincePush.load(), 4799);
}

TEST_F(WorkspaceTest, InstancesShareTheSettings)
{
    QuorvelProcessor other;
    ASSERT_NE(processor->settings, nullptr);
    EXPECT_EQ(processor->settings.get(), other.settings.get());
    EXPECT_EQ(processor->settings->file().getFile(),
              home.config().getChildFile("Quillerwick/Quorvel/Quorvel.settings"));
}

namespace
{
// One corrupted form of a good blob, or plain noise.
juce::MemoryBlock mangle(const juce::MemoryBlock& good, std::mt19937& rng, int kind)
{
    const auto* bytes = static_cast<const unsigned char*>(good.getData());
    const int size = (int) good.getSize();
    std::uniform_int_distribution<int> byte(0, 255);
    juce::MemoryBlock out;
    switch (kind)
    {
        case 0: // truncated anywhere before the closing tag is complete
        {
            // At most size - 2 bytes are kept, so the terminating zero and the end of the closing
            // tag are always lost.
            std::uniform_int_distribution<int> at(0, size - 2);
            out.append(bytes, (size_t) at(rng));
            break;
        }
        case 1: // a few bytes changed
        {
            out = good;
            std::uniform_int_distribution<int> at(0, size - 1);
            std::uniform_int_distribution<int> n(1, 8);
            // Positions may repeat and a new byte may equal the old one, so the blob can come out
            // unchanged or still valid. The caller has to check for that.
            for (int i = n(rng); i > 0; --i)
                static_cast<unsigned char*>(out.getData())[at(rng)] = (unsigned char) byte(rng);
            break;
        }
        case 2: // random bytes
        {
            std::uniform_int_distribution<int> len(0, 4096);
            for (int i = len(rng); i > 0; --i)
            {
                const auto b = (unsigned char) byte(rng);
                out.append(&b, 1);
            }
            break;
        }
        case 3: // the right header, then noise, with a length that may lie
        {
            out.append(bytes, 8);
            std::uniform_int_distribution<int> len(0, 2048);
            for (int i = len(rng); i > 0; --i)
            {
                const auto b = (unsigned char) byte(rng);
                out.append(&b, 1);
            }
            const auto lie = (juce::uint32) rng();
            // Overwrites bytes 4 to 7, the text length, with a random number that can lie far
            // beyond the block's end. Even with no noise added, the 8 bytes of header leave room
            // for it.
            out.copyFrom(&lie, 4, 4);
            break;
        }
        default: // deep nesting under the right root
        {
            // 100000 elements are opened and none is closed, which puts the parser's nesting to
            // the test.
            const auto text = "<QuorvelState version=\"1\">" + juce::String::repeatedString("<a>", 100000);
            juce::MemoryBlock header(bytes, 8);
            out = header;
            out.append(text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
            // The length is correct here, so the parser gets the whole text. The added 1 is the
            // terminating zero, which the byte count leaves out.
            const auto len = (juce::uint32) text.getNumBytesAsUTF8() + 1;
            out.copyFrom(&len, 4, 4);
            break;
        }
    }
    return out;
}

// Looks at the root's type only, after the same decoding the other helpers use.
bool isQuorvelState(const juce::MemoryBlock& b)
{
    return treeOf(b).hasType("QuorvelState");
}
} // namespace

TEST_F(WorkspaceTest, CorruptedAndRandomBlobsNeverCrashAndLeaveTheLastGoodState)
{
    restore(*processor, richState());
    auto reference = saved(*processor);
    const auto good = reference;
    // The seed is fixed, so with the same standard library the case number in a failure message
    // leads to the same blob again.
    std::mt19937 rng(20240611);
    int accepted = 0;

    for (int i = 0; i < 4000; ++i)
    {
        // Kinds 0 to 3 take turns. The very last case is the deeply nested one, built just once
        // because its text is about 300000 bytes long.
        const int kind = i == 3999 ? 4 : i % 4;
        const auto blob = mangle(good, rng, kind);
        // A few bytes changed can still make a valid state; everything else must be ignored.
        const bool valid = kind == 1 && isQuorvelState(blob);
        // Cases 0, 50, 100 and so on go through a host thread, which makes 80 in all. They are
        // alternately of kinds 0 and 2, so each of them must be ignored.
        if (i % 50 == 0)
        {
            onHostThread([&] { processor->setStateInformation(blob.getData(), (int) blob.getSize()); });
            deliverMessages(5);
        }
        else
        {
            processor->setStateInformation(blob.getData(), (int) blob.getSize());
        }

        if (valid)
        {
            ++accepted;
            // Start over from the good state, so every mutation is measured against it.
            restore(*processor, good);
            reference = saved(*processor);
        }
        // Compared after each case and stopping at the first difference, so the message names the
        // blob that caused it and not a later one.
        ASSERT_EQ(saved(*processor), reference) << "case " << i << " kind " << kind;
        ASSERT_TRUE(processor->tree.state.hasType("Quorvel"));
    }
    // The reference was taken again after each accepted blob, so this confirms that restoring the
    // good state always brought back all of it.
    EXPECT_EQ(reference, good);
    // Kind 1 comes up 1000 times, at cases 1, 5 and so on up to 3997, so the limit demands that
    // some of them were refused.
    EXPECT_LT(accepted, 4000 / 4) << "most changed blobs are broken";

    // After all those blobs the processor must still be able to run. Silence goes in, so a value
    // that is not finite could only come from its own state.
    processor->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> b(2, 256);
    b.clear();
    juce::MidiBuffer midi;
    processor->processBlock(b, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int s = 0; s < 256; ++s)
            ASSERT_TRUE(std::isfinite(b.getSample(ch, s)));
}

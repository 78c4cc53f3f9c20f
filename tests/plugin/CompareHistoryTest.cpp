/*
 * Exercises an undo history spread over several state registers, using plain JUCE value trees
 * instead of a real plugin. The fixture owns one live tree and hands the history two callbacks,
 * one that reads the tree and one that replaces it. Tests edit the tree directly, so the history
 * finds an edit by looking at the state when it is ticked, when a gesture ends or when another
 * operation commits what is pending. Per-slot histories come first and one history shared by the
 * slots comes last, with saving, restoring and refusal of malformed trees in between.
 */
#include "plugin/CompareHistory.h"

#include <gtest/gtest.h>

#include <vector>

using marlobendix::appkit::CompareHistory;
using Reason = CompareHistory::Reason;

namespace
{
// A stand-in live state: one tree with a numeric property "x", captured and
// applied the way the product's owner does (deep copies both ways).
class HistoryTest : public ::testing::Test
{
protected:
    // The braces hold the slot count, the undo depth and the number of still ticks that settle an
    // edit. Both callbacks copy, because a juce::ValueTree is a handle to shared data and a plain
    // assignment would let later edits of live reach into stored states.
    explicit HistoryTest(int mode = CompareHistory::perSlot)
        : history(mode, [this] { return live.createCopy(); }, [this](const juce::ValueTree& t) { live = t.createCopy(); ++applies; },
                  { 4, 64, 4 })
    {
        // These lambdas write to changes and steps, which are declared after history, so they are
        // installed in the constructor body, when those members already exist.
        history.onChange = [this](Reason r) { changes.push_back(r); };
        history.onStep = [this] { ++steps; };
    }

    static juce::ValueTree stateWith(double x)
    {
        juce::ValueTree t("Quorvel");
        t.setProperty("x", x, nullptr);
        return t;
    }

    void set(double x) { live.setProperty("x", x, nullptr); }
    double x() const { return (double) live.getProperty("x"); }
    static double xOf(const juce::ValueTree& t) { return (double) t.getProperty("x"); }

    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            history.tick();
    }

    // An edit made without a gesture, left to settle.
    void settledEdit(double value)
    {
        set(value);
        // The first tick notices the new value and the next four see it unchanged, so the step is
        // recorded on the fifth; the sixth is a margin.
        ticks(6);
    }

    // Must stay declared before history: members are initialised in declaration order, and the
    // history is built with callbacks that read and replace this tree.
    juce::ValueTree live = stateWith(0.0);
    int applies = 0;
    CompareHistory history;
    std::vector<Reason> changes;
    int steps = 0;
};

// Runs the same fixture with one history common to the slots, where switching slots and storing
// into a register become undo steps too.
class SharedHistoryTest : public HistoryTest
{
protected:
    SharedHistoryTest() : HistoryTest(CompareHistory::sharedHistory) {}
};
} // namespace

TEST_F(HistoryTest, AGestureIsOneLabelledStepAndNothingSettlesAfterIt)
{
    history.beginGroup("Decay");
    for (int i = 1; i <= 20; ++i)
    {
        set(i * 0.1);
        history.tick(); // ticks during the gesture record nothing
    }
    // Ten still ticks are more than twice the 4 that settle an ungrouped edit, so a step here
    // would mean the open group no longer holds settling back.
    ticks(10); // a pause inside the gesture is not a settled edit either
    EXPECT_FALSE(history.canUndo());
    history.endGroup();

    ASSERT_EQ(history.undoCount(), 1);
    EXPECT_EQ(history.undoLabel(), "Decay");
    // Closing the group must also make its final state the new baseline. Otherwise these ticks
    // would see the move from 0.0 to 2.0 as a fresh edit and record it a second time without a
    // label.
    ticks(20);
    EXPECT_EQ(history.undoCount(), 1) << "no extra settled step after the gesture";

    ASSERT_TRUE(history.undo());
    EXPECT_DOUBLE_EQ(x(), 0.0);
    EXPECT_EQ(history.redoLabel(), "Decay");
    EXPECT_EQ(changes.back(), Reason::undo);
}

TEST_F(HistoryTest, NestedGesturesMakeOneGroupClosedByTheOutermostEnd)
{
    history.beginGroup("Mix");
    set(1.0);
    history.beginGroup("Tone");
    set(2.0);
    // This end takes the nesting from two to one, so nothing is recorded yet. The step is made at
    // zero and carries the outermost label, not the latest one.
    history.endGroup();
    EXPECT_FALSE(history.canUndo());
    EXPECT_TRUE(history.isGroupOpen());
    history.endGroup();
    ASSERT_EQ(history.undoCount(), 1);
    EXPECT_EQ(history.undoLabel(), "Mix");

    history.endGroup(); // an end without a group does nothing
    EXPECT_EQ(history.undoCount(), 1);
}

TEST_F(HistoryTest, AGestureThatChangesNothingRecordsNothing)
{
    history.beginGroup("Amount");
    set(3.0);
    set(0.0);
    // What counts is the state at the start against the state at the end, here 0.0 both times, so
    // passing through 3.0 leaves no step.
    history.endGroup();
    EXPECT_FALSE(history.canUndo());
    EXPECT_EQ(steps, 0);
}

TEST_F(HistoryTest, AnEditBeforeAGestureIsCommittedAsItsOwnStep)
{
    set(1.0); // not settled yet
    // Opening the group first commits the pending change from 0.0 to 1.0 as an unlabelled step.
    // Without that the gesture would swallow it, and one undo would jump from 2.0 to 0.0.
    history.beginGroup("Decay");
    set(2.0);
    history.endGroup();
    ASSERT_EQ(history.undoCount(), 2);
    EXPECT_EQ(history.undoLabel(), "Decay");
    history.undo();
    EXPECT_DOUBLE_EQ(x(), 1.0);
    EXPECT_EQ(history.undoLabel(), "");
    history.undo();
    EXPECT_DOUBLE_EQ(x(), 0.0);
}

TEST_F(HistoryTest, AutomationWithoutPauseSettlesAsOneStepFourToFiveTicksAfterItStops)
{
    // A value changes every 50 ms for two seconds; the timer ticks every 100 ms, 25 ms out of phase.
    int lastChangeMs = 0;
    int stepAtMs = -1;
    for (int ms = 0; ms <= 3000; ms += 25)
    {
        if (ms <= 2000 && ms % 50 == 0)
        {
            set(ms);
            lastChangeMs = ms;
        }
        // Two changes fall between one tick and the next while the value moves, so the count of
        // still ticks keeps restarting and no step is taken before the movement stops.
        if (ms % 100 == 25)
        {
            const int before = history.undoCount();
            history.tick();
            if (history.undoCount() != before && stepAtMs < 0)
                stepAtMs = ms;
        }
    }
    EXPECT_EQ(history.undoCount(), 1);
    ASSERT_GE(stepAtMs, 0);
    // The last change is at 2000 ms and the tick at 2025 ms notices it. The ticks at 2125, 2225,
    // 2325 and 2425 ms are still, so the step comes 425 ms after the change; another phase would
    // move it within the 400 to 500 ms range.
    EXPECT_GE(stepAtMs - lastChangeMs, 400);
    EXPECT_LE(stepAtMs - lastChangeMs, 500);
    EXPECT_EQ(history.undoLabel(), "");
}

TEST_F(HistoryTest, SeventyEditsKeepTheNewest64)
{
    for (int i = 1; i <= 70; ++i)
        settledEdit(i);
    EXPECT_EQ(history.undoCount(), 64);

    int undone = 0;
    while (history.undo())
        ++undone;
    // Edit i is the step from i - 1 to i. With the six oldest dropped, the first one left goes
    // from 6 to 7, so undoing everything stops at 6 and not at 0.
    EXPECT_EQ(undone, 64);
    EXPECT_DOUBLE_EQ(x(), 6.0) << "the first six steps are gone";
    EXPECT_EQ(history.redoCount(), 64);

    // Redo all the way back, then a new edit after two undos empties the redo list.
    while (history.redo())
        ;
    EXPECT_DOUBLE_EQ(x(), 70.0);
    history.undo();
    history.undo();
    EXPECT_EQ(history.redoCount(), 2);
    settledEdit(99.0);
    EXPECT_FALSE(history.canRedo());
    // The two undos left 64 - 2 = 62 steps and the new edit adds one. The two redo steps are
    // dropped because they continued from a state that the edit has replaced.
    EXPECT_EQ(history.undoCount(), 63);
}

TEST_F(HistoryTest, UndoWhileAGroupIsOpenClosesItFirstThenUndoesIt)
{
    settledEdit(1.0);
    history.beginGroup("Interval");
    set(5.0);
    // Undo first commits the open group as the step from 1.0 to 5.0 and then takes that step back.
    // Skipping the commit would undo the earlier edit instead and land on 0.0.
    ASSERT_TRUE(history.undo());
    EXPECT_FALSE(history.isGroupOpen());
    EXPECT_DOUBLE_EQ(x(), 1.0) << "the open group's change is what gets undone";
    EXPECT_EQ(history.redoLabel(), "Interval");
    EXPECT_EQ(history.undoCount(), 1);

    history.endGroup(); // the gesture's own end arrives later and finds nothing open
    EXPECT_EQ(history.undoCount(), 1);
    ASSERT_TRUE(history.redo());
    EXPECT_DOUBLE_EQ(x(), 5.0);
}

TEST_F(HistoryTest, ALabelTravelsWithItsStep)
{
    // Slot 0 is active, so its new state goes straight to the live tree and becomes a labelled
    // step at once, without waiting for ticks.
    history.setSlotState(0, stateWith(8.0), Reason::load, "Preset Octave cloud");
    EXPECT_DOUBLE_EQ(x(), 8.0);
    EXPECT_EQ(history.undoLabel(), "Preset Octave cloud");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back(), Reason::load);

    history.undo();
    EXPECT_EQ(history.redoLabel(), "Preset Octave cloud");
    history.redo();
    EXPECT_EQ(history.undoLabel(), "Preset Octave cloud");
    EXPECT_DOUBLE_EQ(x(), 8.0);

    // Loading what is already live records nothing and tells no one.
    const auto before = changes.size();
    history.setSlotState(0, stateWith(8.0), Reason::load, "Preset Octave cloud");
    EXPECT_EQ(history.undoCount(), 1);
    EXPECT_EQ(changes.size(), before);
}

TEST_F(HistoryTest, SelectingANeverFilledRegisterKeepsTheSound)
{
    settledEdit(1.0);
    // Slot 1 has nothing stored, so the live state stays and a copy of it goes into register 0.
    // The active slot's state is held in the live tree and not in its register, which is why
    // isFilled is false for it.
    history.selectSlot(1);
    EXPECT_EQ(history.getActive(), 1);
    EXPECT_DOUBLE_EQ(x(), 1.0) << "the sound stays";
    ASSERT_TRUE(history.isFilled(0));
    EXPECT_DOUBLE_EQ(xOf(history.registerState(0)), 1.0);
    EXPECT_FALSE(history.isFilled(1)) << "the active register is always empty";
    EXPECT_FALSE(history.canUndo()) << "B's history starts at the current state";
    EXPECT_TRUE(history.slotHasUndo(0));
    EXPECT_EQ(changes.back(), Reason::slotSwitch);

    // From now on the two registers can differ.
    settledEdit(2.0);
    history.selectSlot(0);
    EXPECT_DOUBLE_EQ(x(), 1.0);
    EXPECT_DOUBLE_EQ(xOf(history.registerState(1)), 2.0);
    EXPECT_TRUE(history.canUndo()) << "A keeps its own history";
    history.undo();
    EXPECT_DOUBLE_EQ(x(), 0.0);
    EXPECT_TRUE(history.slotHasUndo(1));
}

TEST_F(HistoryTest, SwitchingCommitsAPendingEditToTheSlotItWasMadeIn)
{
    set(3.0); // not settled yet
    // The pending edit has to be committed before the active slot changes; done afterwards, the
    // step would land in slot 2's history and slot 0 could not undo it.
    history.selectSlot(2);
    EXPECT_TRUE(history.slotHasUndo(0));
    EXPECT_FALSE(history.slotHasUndo(2));
    history.selectSlot(0);
    EXPECT_DOUBLE_EQ(x(), 3.0);
    history.undo();
    EXPECT_DOUBLE_EQ(x(), 0.0);
}

TEST_F(HistoryTest, SelectIgnoresTheActiveSlotAndOutOfRangeSlots)
{
    // Slot 0 is already active, and valid slots run from 0 to 3, so 4 is the first one past the
    // end.
    for (const int slot : { 0, -1, 4, 100 })
    {
        history.selectSlot(slot);
        EXPECT_EQ(history.getActive(), 0);
    }
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(steps, 0);
}

TEST_F(HistoryTest, CopyOntoAnotherRegisterRecordsAStepOnlyWhenItReplacesSomethingDifferent)
{
    settledEdit(1.0);
    // The source is the active slot, whose register is empty, so the copy is taken from the live
    // state. Filling an empty register leaves no step, as it held nothing to go back to.
    history.copySlot(0, 1); // B was empty: filled, no step
    ASSERT_TRUE(history.isFilled(1));
    EXPECT_DOUBLE_EQ(xOf(history.registerState(1)), 1.0);
    EXPECT_FALSE(history.slotHasUndo(1));
    EXPECT_EQ(changes.back(), Reason::load);

    const auto changesBefore = changes.size();
    history.copySlot(0, 1); // equal: nothing at all
    EXPECT_EQ(changes.size(), changesBefore);
    EXPECT_FALSE(history.slotHasUndo(1));

    settledEdit(2.0);
    history.copySlot(0, 1); // filled and different: one step in B's history
    EXPECT_TRUE(history.slotHasUndo(1));
    EXPECT_DOUBLE_EQ(xOf(history.registerState(1)), 2.0);

    // The last copy put a step from 1.0 to 2.0 into slot 1's history while slot 0 was still
    // active. It can be undone once slot 1 is selected.
    history.selectSlot(1);
    EXPECT_DOUBLE_EQ(x(), 2.0);
    ASSERT_TRUE(history.undo());
    EXPECT_DOUBLE_EQ(x(), 1.0) << "undo in B goes back to what B held before the copy";
}

TEST_F(HistoryTest, CopyOntoTheActiveRegisterIsOneUndoableStep)
{
    settledEdit(1.0);
    history.selectSlot(1);
    settledEdit(2.0);
    const int before = history.undoCount();
    // Register 0 has held 1.0 since the switch. Writing to the active slot replaces the live
    // state, so this acts like an edit from 2.0 to 1.0.
    history.copySlot(0, 1);
    EXPECT_DOUBLE_EQ(x(), 1.0);
    EXPECT_EQ(history.undoCount(), before + 1);
    history.undo();
    EXPECT_DOUBLE_EQ(x(), 2.0);
}

TEST_F(HistoryTest, CopyFromAnEmptyRegisterOrOntoItselfDoesNothing)
{
    // Slot 2 was never filled, and 7 and -1 lie outside the four slots.
    history.copySlot(2, 0);
    history.copySlot(0, 0);
    history.copySlot(0, 7);
    history.copySlot(-1, 1);
    EXPECT_DOUBLE_EQ(x(), 0.0);
    for (int s = 0; s < 4; ++s)
        EXPECT_FALSE(history.isFilled(s));
    EXPECT_TRUE(changes.empty());
}

TEST_F(HistoryTest, NestedCallsFromACallbackDoNothing)
{
    settledEdit(1.0);
    settledEdit(2.0);
    int nested = 0;
    // The history has to refuse calls made while it is reporting a change. Otherwise the nested
    // undo would carry x on from 1.0 to 0.0 and slot 3 would become active in the middle of the
    // outer undo.
    history.onChange = [&](Reason) {
        // A listener that calls back into the history while it works.
        nested += history.undo() ? 1 : 0;
        history.selectSlot(3);
        history.beginGroup("x");
        history.tick();
    };
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(history.getActive(), 0);
    EXPECT_FALSE(history.isGroupOpen());
    EXPECT_DOUBLE_EQ(x(), 1.0);
}

TEST_F(HistoryTest, TheTreeRoundTripsRegistersAndTheActiveSlot)
{
    settledEdit(1.0);
    history.selectSlot(2);
    settledEdit(2.0);
    const auto tree = history.toTree();
    EXPECT_TRUE(tree.hasType("Workspace"));
    EXPECT_EQ((int) tree.getProperty("schema"), 1);
    EXPECT_EQ((int) tree.getProperty("count"), 4);
    EXPECT_EQ((int) tree.getProperty("active"), 2);
    EXPECT_DOUBLE_EQ(xOf(tree.getChildWithName("Live").getChild(0)), 2.0);
    const auto snaps = tree.getChildWithName("Snaps");
    ASSERT_EQ(snaps.getNumChildren(), 4);
    EXPECT_EQ(snaps.getChild(0).getNumChildren(), 1);
    EXPECT_EQ(snaps.getChild(1).getNumChildren(), 0);
    EXPECT_EQ(snaps.getChild(2).getNumChildren(), 0) << "the active register is saved in Live";

    live = stateWith(0.0);
    juce::ValueTree other("Quorvel");
    // A second history over its own tree proves that the saved tree is enough by itself: other
    // starts without an x, so the 2.0 below comes from the restore.
    CompareHistory fresh(CompareHistory::perSlot, [&] { return other.createCopy(); },
                         [&](const juce::ValueTree& t) { other = t.createCopy(); }, { 4, 64, 4 });
    ASSERT_TRUE(fresh.restore(tree));
    EXPECT_EQ(fresh.getActive(), 2);
    EXPECT_DOUBLE_EQ(xOf(other), 2.0);
    EXPECT_TRUE(fresh.toTree().isEquivalentTo(tree));
}

TEST_F(HistoryTest, RestoreEmptiesEveryHistoryAndReports)
{
    settledEdit(1.0);
    history.selectSlot(1);
    settledEdit(2.0);
    history.undo();
    const auto tree = history.toTree();
    ASSERT_TRUE(history.canRedo());

    // Before this call slot 0 has an undo step and slot 1 a redo step. Restoring clears both and
    // is reported, although the tree was taken from this same history a moment ago.
    ASSERT_TRUE(history.restore(tree));
    for (int s = 0; s < 4; ++s)
        EXPECT_FALSE(history.slotHasUndo(s));
    EXPECT_FALSE(history.canRedo());
    EXPECT_EQ(changes.back(), Reason::restore);
    ticks(10);
    EXPECT_FALSE(history.canUndo()) << "the restored state is the new baseline";
}

namespace
{
// Builds a saved workspace by hand. Each entry in snaps pairs a slot number with an x, so tests
// can use numbers out of range, and x = 42.0 in Live tells the live state apart from the
// registers.
juce::ValueTree workspaceTree(int active, std::initializer_list<std::pair<int, double>> snaps, bool withLive = true)
{
    juce::ValueTree t("Workspace");
    t.setProperty("schema", 1, nullptr);
    t.setProperty("count", 4, nullptr);
    t.setProperty("active", active, nullptr);
    juce::ValueTree live("Live");
    if (withLive)
    {
        juce::ValueTree q("Quorvel");
        q.setProperty("x", 42.0, nullptr);
        live.appendChild(q, nullptr);
    }
    t.appendChild(live, nullptr);
    juce::ValueTree s("Snaps");
    for (const auto& [i, x] : snaps)
    {
        juce::ValueTree snap("Snap");
        snap.setProperty("i", i, nullptr);
        juce::ValueTree q("Quorvel");
        q.setProperty("x", x, nullptr);
        snap.appendChild(q, nullptr);
        s.appendChild(snap, nullptr);
    }
    t.appendChild(s, nullptr);
    return t;
}
} // namespace

TEST_F(HistoryTest, RestoreIgnoresBadSlotNumbers)
{
    // The active slot 7 falls back to 0 before the Snaps are matched against it, which is why the
    // one for slot 0 is skipped. Slots 9 and -2 do not exist, so slot 3 alone is filled.
    ASSERT_TRUE(history.restore(workspaceTree(7, { { 9, 1.0 }, { 0, 2.0 }, { 3, 3.0 }, { -2, 4.0 } })));
    EXPECT_EQ(history.getActive(), 0) << "an active slot out of range gives 0";
    EXPECT_DOUBLE_EQ(x(), 42.0);
    EXPECT_FALSE(history.isFilled(0)) << "a Snap naming the active slot is ignored";
    EXPECT_FALSE(history.isFilled(1));
    EXPECT_FALSE(history.isFilled(2));
    ASSERT_TRUE(history.isFilled(3));
    EXPECT_DOUBLE_EQ(xOf(history.registerState(3)), 3.0);

    ASSERT_TRUE(history.restore(workspaceTree(-3, {})));
    EXPECT_EQ(history.getActive(), 0);
}

TEST_F(HistoryTest, RestoreRefusesTreesOfTheWrongShape)
{
    settledEdit(1.0);
    history.copySlot(0, 2);
    const auto before = history.toTree();
    changes.clear();

    juce::ValueTree wrongType("Quorvel");
    wrongType.appendChild(juce::ValueTree("Live"), nullptr);
    juce::ValueTree noLive("Workspace");

    // The cases are an empty Live, a wrong root type, no Live at all and an invalid tree. Each
    // must be refused before anything is changed, so that registers, live state and undo steps all
    // survive.
    for (const auto& bad : { workspaceTree(1, { { 0, 5.0 } }, false), wrongType, noLive, juce::ValueTree() })
    {
        EXPECT_FALSE(history.restore(bad));
        EXPECT_TRUE(history.toTree().isEquivalentTo(before));
        EXPECT_TRUE(history.canUndo()) << "the history is kept";
    }
    EXPECT_TRUE(changes.empty());
}

TEST_F(HistoryTest, ANewerSchemaIsRestoredButReportedFalse)
{
    int mismatchStored = 0, mismatchOwn = 0;
    history.onSlotCountMismatch = [&](int stored, int own) { mismatchStored = stored; mismatchOwn = own; };

    auto tree = workspaceTree(1, { { 0, 5.0 } });
    tree.setProperty("schema", 2, nullptr);
    tree.setProperty("count", 6, nullptr);
    // False does not mean here that nothing happened: unlike a malformed tree, one with a newer
    // schema is applied as far as it can be read.
    EXPECT_FALSE(history.restore(tree));
    EXPECT_DOUBLE_EQ(x(), 42.0);
    EXPECT_EQ(history.getActive(), 1);
    EXPECT_EQ(mismatchStored, 6);
    EXPECT_EQ(mismatchOwn, 4);

    // Without "count" the number of Snaps stands for it.
    auto noCount = workspaceTree(0, { { 1, 1.0 }, { 2, 2.0 } });
    noCount.removeProperty("count", nullptr);
    // Two Snaps against 4 slots is a mismatch, so the callback runs, but it does not make the
    // restore itself return false.
    EXPECT_TRUE(history.restore(noCount));
    EXPECT_EQ(mismatchStored, 2);
}

TEST_F(HistoryTest, RegisterCopiesAreNeverSharedWithTheLiveState)
{
    settledEdit(1.0);
    history.selectSlot(1);
    set(77.0); // edits in place of the live tree
    // Had selectSlot stored a handle to the live tree instead of a copy, this would read 77.0.
    EXPECT_DOUBLE_EQ(xOf(history.registerState(0)), 1.0);

    auto copy = history.registerState(0);
    copy.setProperty("x", -1.0, nullptr);
    EXPECT_DOUBLE_EQ(xOf(history.registerState(0)), 1.0);
}

TEST_F(HistoryTest, SettingsBelowTwoBecomeOne)
{
    juce::ValueTree t("Quorvel");
    // Zero and negative settings are raised to 1. With one still tick needed, the first tick after
    // an edit notices it and the second records it.
    CompareHistory tiny(CompareHistory::perSlot, [&] { return t.createCopy(); }, [&](const juce::ValueTree& v) { t = v.createCopy(); },
                        { 0, -5, 0 });
    EXPECT_EQ(tiny.getSlots(), 1);
    EXPECT_EQ(tiny.getDepth(), 1);
    t.setProperty("x", 1, nullptr);
    tiny.tick();
    tiny.tick(); // one still tick settles
    EXPECT_EQ(tiny.undoCount(), 1);
    t.setProperty("x", 2, nullptr);
    tiny.tick();
    tiny.tick();
    EXPECT_EQ(tiny.undoCount(), 1) << "depth 1 keeps one step";
}

TEST_F(SharedHistoryTest, ASwitchIsAStepAndUndoGoesBackToTheSlot)
{
    settledEdit(1.0);
    const int before = history.undoCount();
    history.selectSlot(1);
    EXPECT_EQ(history.undoCount(), before + 1);
    EXPECT_EQ(changes.back(), Reason::slotSwitch);
    EXPECT_TRUE(history.slotHasUndo(3)) << "every slot answers for the one history";

    settledEdit(2.0);
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(history.getActive(), 1);
    EXPECT_DOUBLE_EQ(x(), 1.0);
    // The first undo took back the edit and this one takes back the switch, so a shared step has
    // to hold the active slot as well as the live state.
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(history.getActive(), 0) << "undoing the switch makes A active again";
    EXPECT_FALSE(history.isFilled(0));
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(history.getActive(), 1);
}

TEST_F(SharedHistoryTest, StoringIntoAnotherRegisterIsUndoable)
{
    settledEdit(1.0);
    history.copySlot(0, 3);
    ASSERT_TRUE(history.isFilled(3));
    EXPECT_EQ(changes.back(), Reason::load);
    // Shared steps cover the registers too: undo empties slot 3 again, while the live value, which
    // the copy did not touch, stays at 1.0.
    ASSERT_TRUE(history.undo());
    EXPECT_FALSE(history.isFilled(3));
    EXPECT_DOUBLE_EQ(x(), 1.0);
}

#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <vector>

namespace marlobendix::appkit
{
// "Compare" registers with undo and redo over a live state that the owner
// captures and applies through two functions. One register is active: its
// state is the live state, so the active register itself is always empty.
// Message thread only.
class CompareHistory
{
public:
    enum class Reason : int
    {
        settledEdit = 0, // an edit that settled, or was committed before another operation
        slotSwitch = 1,
        undo = 2,
        redo = 3,
        load = 4,        // a state loaded or copied into a slot
        restore = 5,     // a saved tree restored
        groupClosed = 6  // an edit group committed as one step
    };

    enum Mode : int
    {
        sharedHistory = 0, // one history of whole trees for every slot
        perSlot = 1        // one history per slot over the live state
    };

    struct HistoryEntry
    {
        juce::ValueTree state; // the state before the step
        juce::String label;    // empty for settled edits
        Reason reason = Reason::settledEdit;
    };

    struct SlotHistory
    {
        std::vector<HistoryEntry> undo; // oldest first
        std::vector<HistoryEntry> redo; // oldest first
        juce::ValueTree baseline;       // the state the next step starts from
        juce::ValueTree lastSeen;       // the state at the previous tick
        int settle = 0;                 // ticks lastSeen has stayed unchanged
    };

    struct Setup
    {
        int slots = 4;
        int depth = 64;
        int settleTicks = 4;
    };

    using CaptureFn = std::function<juce::ValueTree()>;
    using ApplyFn = std::function<void(const juce::ValueTree&)>;

    CompareHistory(int mode, CaptureFn capture, ApplyFn apply, Setup setup);

    std::function<void(Reason)> onChange;
    std::function<void()> onStep;
    std::function<void(int stored, int own)> onSlotCountMismatch;

    // The owner's timer: records an edit once it has settled.
    void tick();

    // One control gesture; nested brackets make one group.
    void beginGroup(const juce::String& label);
    void endGroup();

    void setSlotState(int slot, const juce::ValueTree& state, Reason reason, const juce::String& label);
    void switchToSlot(int slot);
    void selectSlot(int slot);
    void copySlot(int from, int to);
    bool undo();
    bool redo();

    juce::ValueTree toTree() const;
    void fromTree(const juce::ValueTree& tree);
    bool restore(const juce::ValueTree& tree);

    // Building blocks, also used by owners that run a step of their own
    // inside a BusyScope.
    juce::ValueTree capture() const;
    void rebase();
    bool commitPending();
    void closeGroup();
    void pushUndo(SlotHistory& s, HistoryEntry entry);
    // One undo step from `before` to the state captured now, if they differ;
    // the captured state becomes the new baseline.
    bool recordStep(juce::ValueTree before, const juce::String& label, Reason reason);
    void trim(std::vector<HistoryEntry>& list) const;
    // Closes an open group at once, however deep, as its own step.
    void closeOpenGroup();

    // Marks the history busy for an owner's own compound operation; nested
    // scopes are fine.
    class BusyScope
    {
    public:
        explicit BusyScope(CompareHistory& h) noexcept : history(h), was(h.busy) { history.busy = true; }
        ~BusyScope() { history.busy = was; }

    private:
        CompareHistory& history;
        bool was;
        JUCE_DECLARE_NON_COPYABLE(BusyScope)
    };

    // Queries for the window.
    int getActive() const noexcept { return active; }
    int getSlots() const noexcept { return slots; }
    int getDepth() const noexcept { return depth; }
    int getMode() const noexcept { return mode; }
    bool isBusy() const noexcept { return busy; }
    bool isGroupOpen() const noexcept { return groupDepth > 0; }
    juce::String getGroupLabel() const { return groupLabel; }
    bool slotHasUndo(int slot) const noexcept;
    bool isFilled(int slot) const noexcept;
    juce::ValueTree registerState(int slot) const; // invalid when empty or out of range
    bool canUndo() const noexcept { return !current().undo.empty(); }
    bool canRedo() const noexcept { return !current().redo.empty(); }
    int undoCount() const noexcept { return (int) current().undo.size(); }
    int redoCount() const noexcept { return (int) current().redo.size(); }
    juce::String undoLabel() const { return current().undo.empty() ? juce::String() : current().undo.back().label; }
    juce::String redoLabel() const { return current().redo.empty() ? juce::String() : current().redo.back().label; }

    static const juce::Identifier workspaceType, liveType, snapsType, snapType, schemaId, countId, activeId, indexId;

private:
    SlotHistory& current() noexcept;
    const SlotHistory& current() const noexcept;
    bool validSlot(int slot) const noexcept { return slot >= 0 && slot < slots; }
    void notifyChange(Reason reason);
    void notifyStep();
    bool step(bool backwards);

    int mode;
    CaptureFn captureFn;
    ApplyFn applyFn;
    int slots, depth, settleTicks;
    std::vector<juce::ValueTree> registers;
    int active = 0;
    std::vector<SlotHistory> histories;
    int groupDepth = 0;
    juce::String groupLabel;
    bool busy = false;

    JUCE_DECLARE_NON_COPYABLE(CompareHistory)
};
} // namespace marlobendix::appkit

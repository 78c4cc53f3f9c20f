/*
 * Builds undo and redo by comparing captured state trees, so edits to the live state need not be
 * reported. The owner's timer drives tick, which turns a change into a step once it stops moving.
 * Slot changes, undo and redo first commit a pending edit, so that it stays a step of its own. In
 * shared mode a snapshot is the whole workspace tree, in per-slot mode just the live state. The
 * busy flag keeps the timer, groups and undo from running inside an operation already under way.
 */
#include "plugin/CompareHistory.h"

#include <algorithm>

namespace marlobendix::appkit
{
const juce::Identifier CompareHistory::workspaceType { "Workspace" };
const juce::Identifier CompareHistory::liveType { "Live" };
const juce::Identifier CompareHistory::snapsType { "Snaps" };
const juce::Identifier CompareHistory::snapType { "Snap" };
const juce::Identifier CompareHistory::schemaId { "schema" };
const juce::Identifier CompareHistory::countId { "count" };
const juce::Identifier CompareHistory::activeId { "active" };
const juce::Identifier CompareHistory::indexId { "i" };

namespace
{
bool equal(const juce::ValueTree& a, const juce::ValueTree& b)
{
    return a.isEquivalentTo(b);
}
} // namespace

// Sizes below 1 become 1, so slot 0 and its history exist. The capture function already runs here,
// through rebase, so it must be callable by then.
CompareHistory::CompareHistory(int m, CaptureFn capture, ApplyFn apply, Setup setup)
    : mode(m == sharedHistory ? sharedHistory : perSlot),
      captureFn(std::move(capture)),
      applyFn(std::move(apply)),
      slots(std::max(1, setup.slots)),
      depth(std::max(1, setup.depth)),
      settleTicks(std::max(1, setup.settleTicks))
{
    registers.resize((size_t) slots);
    histories.resize(mode == perSlot ? (size_t) slots : 1u);
    rebase();
}

CompareHistory::SlotHistory& CompareHistory::current() noexcept
{
    return histories[mode == perSlot ? (size_t) active : 0u];
}

const CompareHistory::SlotHistory& CompareHistory::current() const noexcept
{
    return histories[mode == perSlot ? (size_t) active : 0u];
}

void CompareHistory::notifyChange(Reason reason)
{
    if (onChange)
        onChange(reason);
}

void CompareHistory::notifyStep()
{
    if (onStep)
        onStep();
}

// ValueTree copies share one node, so the capture function has to return a fresh tree: otherwise
// baseline and present would change together and no edit would show.
juce::ValueTree CompareHistory::capture() const
{
    if (mode == perSlot)
        return captureFn ? captureFn() : juce::ValueTree();
    return toTree();
}

// Adopts the present state without recording a step, so a pending edit has to be committed first
// or its starting point is lost.
void CompareHistory::rebase()
{
    auto& h = current();
    const auto now = capture();
    h.lastSeen = now;
    h.baseline = now;
    h.settle = 0;
}

// A new step clears redo, whose states followed from a present now replaced. Undo and redo move
// entries directly, or a redo would empty its own list.
void CompareHistory::pushUndo(SlotHistory& s, HistoryEntry entry)
{
    s.undo.push_back(std::move(entry));
    trim(s.undo);
    s.redo.clear();
}

// The oldest entries are at the front and go first: with depth 64, a list of 65 loses one.
void CompareHistory::trim(std::vector<HistoryEntry>& list) const
{
    if ((int) list.size() > depth)
        list.erase(list.begin(), list.begin() + ((int) list.size() - depth));
}

bool CompareHistory::commitPending()
{
    auto& h = current();
    if (!h.baseline.isValid())
        return false;

    if (!recordStep(h.baseline, {}, Reason::settledEdit))
        return false;
    notifyStep();
    return true;
}

bool CompareHistory::recordStep(juce::ValueTree before, const juce::String& label, Reason reason)
{
    auto& h = current();
    const auto after = capture();
    if (equal(after, before))
        return false;
    pushUndo(h, { std::move(before), label, reason });
    h.lastSeen = h.baseline = after;
    h.settle = 0;
    return true;
}

void CompareHistory::closeGroup()
{
    auto& h = current();
    if (h.baseline.isValid() && recordStep(h.baseline, groupLabel, Reason::groupClosed))
        notifyStep();
    groupLabel.clear();
}

void CompareHistory::closeOpenGroup()
{
    if (groupDepth > 0)
    {
        // Zeroed first, so endGroup calls still to come from the gesture find no open group and do
        // nothing.
        groupDepth = 0;
        closeGroup();
    }
}

// With settleTicks 4, the tick that first sees a change stores it and zeroes settle; the next four
// unchanged ticks count 1 to 4, and the last records the step. An edit that returns to the
// baseline before that leaves none.
void CompareHistory::tick()
{
    if (busy)
        return;
    const BusyScope scope(*this);

    auto& h = current();
    const auto now = capture();

    if (!h.baseline.isValid())
    {
        h.baseline = h.lastSeen = now;
        h.settle = 0;
    }
    else if (groupDepth > 0)
    {
        h.lastSeen = now; // the group commits itself when it ends
    }
    else if (!equal(now, h.lastSeen))
    {
        h.lastSeen = now; // still moving
        h.settle = 0;
    }
    else if (!equal(now, h.baseline))
    {
        if (++h.settle >= settleTicks)
        {
            pushUndo(h, { h.baseline, {}, Reason::settledEdit });
            h.baseline = now;
            h.settle = 0;
            notifyStep();
        }
    }
}

void CompareHistory::beginGroup(const juce::String& label)
{
    if (busy)
        return;
    const BusyScope scope(*this);

    if (groupDepth++ == 0)
    {
        // An edit made before the gesture becomes its own step; rebase then gives the group a
        // valid start even if there was no baseline.
        commitPending();
        rebase();
        groupLabel = label;
    }
}

void CompareHistory::endGroup()
{
    if (busy)
        return;
    const BusyScope scope(*this);

    if (groupDepth > 0 && --groupDepth == 0)
        closeGroup();
}

void CompareHistory::setSlotState(int slot, const juce::ValueTree& state, Reason reason, const juce::String& label)
{
    if (!validSlot(slot) || !state.isValid())
        return;

    // What the history captures changes: the live state, or in shared mode
    // any register; one step records it.
    if (slot == active || mode == sharedHistory)
    {
        commitPending();
        auto before = capture();
        if (slot != active)
            registers[(size_t) slot] = state.createCopy();
        else if (applyFn)
            applyFn(state);
        // Compares what capture returns after the change, not the given state, so loading what is
        // already there neither records nor notifies.
        if (recordStep(std::move(before), label, reason))
        {
            notifyChange(reason);
            notifyStep();
        }
        return;
    }

    commitPending();
    auto& reg = registers[(size_t) slot];
    if (reg.isValid())
    {
        if (equal(reg, state))
            return;
        // Goes to the target slot's own history, so undo offers the replaced state once that slot
        // is active.
        pushUndo(histories[(size_t) slot], { reg, label, reason });
    }
    // An empty register has nothing to go back to, so receiving a state records no step.
    reg = state.createCopy();
    notifyChange(reason);
    notifyStep();
}

// Records no step; selectSlot adds that where needed. The live state is stored before active
// moves, or it would land in the wrong register.
void CompareHistory::switchToSlot(int slot)
{
    if (!validSlot(slot))
        return;
    registers[(size_t) active] = captureFn ? captureFn() : juce::ValueTree();
    active = slot;
    auto& reg = registers[(size_t) slot];
    if (reg.isValid() && applyFn)
        applyFn(reg);
    // A never-filled register keeps the live state as it was.
    reg = juce::ValueTree();
}

void CompareHistory::selectSlot(int slot)
{
    if (busy || !validSlot(slot) || slot == active)
        return;
    const BusyScope scope(*this);

    closeOpenGroup();

    if (mode == sharedHistory)
    {
        commitPending();
        auto before = capture(); // the whole workspace in this mode
        switchToSlot(slot);
        // The active index is part of the compared tree, so a switch is a step even between slots
        // with equal states.
        if (recordStep(std::move(before), {}, Reason::slotSwitch))
        {
            notifyChange(Reason::slotSwitch);
            notifyStep();
        }
        return;
    }

    commitPending();
    switchToSlot(slot);
    rebase(); // the new slot's history starts from the state just applied
    notifyChange(Reason::slotSwitch);
    notifyStep();
}

void CompareHistory::copySlot(int from, int to)
{
    if (busy || !validSlot(from) || from == to)
        return;
    const BusyScope scope(*this);

    closeOpenGroup();
    // The active register is empty, so its state comes from the live one. An empty source gives an
    // invalid state, which setSlotState ignores.
    const auto state = from == active ? (captureFn ? captureFn() : juce::ValueTree()) : registers[(size_t) from];
    setSlotState(to, state, Reason::load, {});
}

bool CompareHistory::undo() { return step(true); }

bool CompareHistory::redo() { return step(false); }

// Undo and redo are mirror images: take the newest entry of one list, keep the
// present state on the other, and go back to the entry's state.
bool CompareHistory::step(bool backwards)
{
    if (busy)
        return false;
    const BusyScope scope(*this);

    closeOpenGroup();
    // Committing an unsettled edit clears redo, so a redo then finds nothing, while an undo
    // reverts that edit.
    commitPending();

    auto& h = current();
    auto& from = backwards ? h.undo : h.redo;
    auto& to = backwards ? h.redo : h.undo;
    if (from.empty())
        return false;

    // After states A, B and C, undo holds A and B: going back takes B, puts C on redo and applies
    // B.
    auto e = std::move(from.back());
    from.pop_back();
    to.push_back({ capture(), e.label, e.reason });
    trim(to);

    if (mode == perSlot)
    {
        if (applyFn)
            applyFn(e.state);
    }
    else
    {
        fromTree(e.state);
    }

    // Without this the next ticks would take the applied state for a new edit, and recording it
    // would clear redo.
    rebase();
    notifyChange(backwards ? Reason::undo : Reason::redo);
    notifyStep();
    return true;
}

juce::ValueTree CompareHistory::toTree() const
{
    juce::ValueTree tree(workspaceType);
    tree.setProperty(schemaId, 1, nullptr);
    tree.setProperty(countId, slots, nullptr);
    tree.setProperty(activeId, juce::jlimit(0, slots - 1, active), nullptr);

    juce::ValueTree live(liveType);
    if (captureFn)
        if (auto now = captureFn(); now.isValid())
            live.appendChild(now, nullptr);
    tree.appendChild(live, nullptr);

    juce::ValueTree snaps(snapsType);
    for (int i = 0; i < slots; ++i)
    {
        juce::ValueTree snap(snapType);
        snap.setProperty(indexId, i, nullptr);
        const auto& reg = registers[(size_t) i];
        // Copied because a node can have only one parent and the snapshot must not change with the
        // register. The active slot's state is under Live instead.
        if (i != active && reg.isValid())
            snap.appendChild(reg.createCopy(), nullptr);
        snaps.appendChild(snap, nullptr);
    }
    tree.appendChild(snaps, nullptr);
    return tree;
}

// Replaces registers, active slot and live state but leaves the histories alone. With 4 slots, a
// tree whose active index is 6 makes slot 0 active, and the Live state goes there.
void CompareHistory::fromTree(const juce::ValueTree& tree)
{
    if (!tree.hasType(workspaceType))
        return;

    const int stored = (int) tree.getProperty(activeId, 0);
    active = validSlot(stored) ? stored : 0;

    for (auto& reg : registers)
        reg = juce::ValueTree();

    const auto snaps = tree.getChildWithName(snapsType);
    for (const auto& snap : snaps)
    {
        const int i = (int) snap.getProperty(indexId, -1);
        if (validSlot(i) && i != active && snap.getNumChildren() > 0)
            registers[(size_t) i] = snap.getChild(0).createCopy();
    }
    registers[(size_t) active] = juce::ValueTree();

    const auto live = tree.getChildWithName(liveType);
    if (live.isValid() && live.getNumChildren() > 0 && applyFn)
        applyFn(live.getChild(0).createCopy());
}

bool CompareHistory::restore(const juce::ValueTree& tree)
{
    if (busy)
        return false;

    // Checked before anything changes, so a refused tree leaves the state and histories as they
    // were.
    const auto live = tree.getChildWithName(liveType);
    if (!tree.hasType(workspaceType) || !live.isValid() || live.getNumChildren() == 0)
        return false;

    const BusyScope scope(*this);

    groupDepth = 0;
    groupLabel.clear();

    int stored = slots;
    if (tree.hasProperty(countId))
        stored = (int) tree.getProperty(countId);
    else if (const auto snaps = tree.getChildWithName(snapsType); snaps.isValid())
        stored = snaps.getNumChildren();

    fromTree(tree);

    for (auto& h : histories)
    {
        h.undo.clear();
        h.redo.clear();
        // Rebase below gives only the current history a baseline; in per-slot mode another slot
        // gets its own when selectSlot reaches it.
        h.baseline = juce::ValueTree();
        h.lastSeen = juce::ValueTree();
        h.settle = 0;
    }
    rebase();

    notifyChange(Reason::restore);
    notifyStep();

    if (stored != slots && onSlotCountMismatch)
        onSlotCountMismatch(stored, slots);

    // Restored either way; a newer schema tells the owner to try its next child.
    return (int) tree.getProperty(schemaId, 0) < 2;
}

bool CompareHistory::slotHasUndo(int slot) const noexcept
{
    if (!validSlot(slot))
        return false;
    // In shared mode each valid slot gives the same answer, from the one history.
    return !histories[mode == perSlot ? (size_t) slot : 0u].undo.empty();
}

bool CompareHistory::isFilled(int slot) const noexcept
{
    return validSlot(slot) && registers[(size_t) slot].isValid();
}

juce::ValueTree CompareHistory::registerState(int slot) const
{
    return validSlot(slot) ? registers[(size_t) slot].createCopy() : juce::ValueTree();
}
} // namespace marlobendix::appkit

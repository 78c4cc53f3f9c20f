#include "plugin/Workspace.h"

#include "plugin/Parameters.h"
#include "plugin/QuorvelProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace quorvel
{
const juce::Identifier Workspace::stateType { "QuorvelState" };
const juce::Identifier Workspace::versionId { "version" };
const juce::Identifier Workspace::bypassId { "bypass" };
const juce::Identifier Workspace::showVoiceBId { "showVoiceB" };
const juce::Identifier Workspace::showBloomId { "showBloom" };
const juce::Identifier Workspace::showDuckId { "showDuck" };
const juce::Identifier Workspace::proId { "pro" };
const juce::Identifier Workspace::presetId { "preset" };
const juce::Identifier Workspace::presetIndexId { "presetIndex" };

namespace
{
bool onMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

// Whether the editor's change callback may be read and called here: on the
// message thread, or on a host thread that has it parked.
bool holdsMessageThread()
{
    return juce::MessageManager::existsAndIsLockedByCurrentThread();
}

// Parks the message thread for a host thread while it lives: takes the message
// manager's lock, waiting as long as the thread's loop shows life. Whether it
// was gained is the framework's to answer (holdsMessageThread). A busy callback (a
// long paint, a loaded or instrumented machine) is waited for; a loop that has
// run nothing for Workspace::parkIdleMs (a host calling from a thread of its
// own while nothing runs the loop, or a test) is given up on, and so is a
// wait that has lasted Workspace::parkLimitMs, so the host never hangs here.
// No thread and no allocation of ours: the wait is sliced by the framework,
// which asks keepWaiting after every slice.
class ParkedMessageThread
{
public:
    ParkedMessageThread() noexcept
    {
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;
        Watch watch;
        watch.start = watch.lastMove = Clock::now();
        watch.seen = juce::MessageManager::getLoopActivity().events;
        lock.tryEnterWhile(&keepWaiting, &watch, sliceMs);
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int sliceMs = 10;

    struct Watch
    {
        Clock::time_point start, lastMove;
        juce::uint32 seen = 0;
    };

    static bool keepWaiting(void* context) noexcept
    {
        auto& watch = *static_cast<Watch*>(context);
        const auto now = Clock::now();
        const auto loop = juce::MessageManager::getLoopActivity();
        if (loop.events != watch.seen)
        {
            watch.seen = loop.events;
            watch.lastMove = now;
        }
        using ms = std::chrono::milliseconds;
        if (now - watch.start >= ms(Workspace::parkLimitMs))
            return false;
        return loop.inCallback || now - watch.lastMove < ms(Workspace::parkIdleMs);
    }

    juce::MessageManager::Lock lock; // released by its own destructor

    JUCE_DECLARE_NON_COPYABLE(ParkedMessageThread)
};

// A cheap upper bound of the element nesting of an XML text, so that a
// hostile blob cannot drive the recursive parser through the stack. It
// ignores quoting and comments; our own blobs have neither in tag names.
int nestingDepth(const char* text, size_t size)
{
    int depth = 0, deepest = 0;
    for (size_t i = 0; i + 1 < size; ++i)
    {
        if (text[i] == '<')
        {
            const char next = text[i + 1];
            if (next == '/')
                --depth;
            else if (next != '?' && next != '!')
                deepest = std::max(deepest, ++depth);
        }
        else if (text[i] == '/' && text[i + 1] == '>')
        {
            --depth;
        }
    }
    return deepest;
}

// The framework's parser reports a document cut short inside its content,
// but takes one cut inside the root's opening tag as a root with fewer
// attributes. A complete document ends with a tag.
bool endsWithATag(const char* text, size_t size)
{
    while (size > 0 && (text[size - 1] == 0 || juce::CharacterFunctions::isWhitespace(text[size - 1])))
        --size;
    return size > 0 && text[size - 1] == '>';
}

// The framework's XML blob form, read from a private copy: the copy ends in
// zero bytes, so that the UTF-8 reader, which may look a few bytes past a
// truncated sequence, never reads beyond memory we own.
std::unique_ptr<juce::XmlElement> readBlob(const juce::MemoryBlock& blob)
{
    const auto size = blob.getSize();
    if (size <= 8)
        return {};

    const auto* bytes = static_cast<const char*>(blob.getData());
    const auto declared = juce::ByteOrder::littleEndianInt(bytes + 4);
    const auto textSize = std::min<size_t>(size - 8, declared);
    if (textSize == 0 || !juce::CharPointer_UTF8::isValidString(bytes + 8, (int) textSize)
        || nestingDepth(bytes + 8, textSize) > Workspace::maxXmlDepth || !endsWithATag(bytes + 8, textSize))
        return {};

    juce::MemoryBlock padded(size + 8, true);
    padded.copyFrom(bytes, 0, size);
    return juce::AudioProcessor::getXmlFromBinary(padded.getData(), (int) size);
}
} // namespace

Workspace::Workspace(QuorvelProcessor& owner, juce::AudioProcessorValueTreeState& parameters)
    : history(History::perSlot,
              [&parameters] { return parameters.copyState(); },
              [this](const juce::ValueTree& state) { applyToTree(state); },
              { 4, 64, 4 }),
      processor(owner),
      tree(parameters)
{
    history.onChange = [this](History::Reason) {
        changeCount.fetch_add(1);
        if (holdsMessageThread() && onChange)
            onChange();
    };
    history.onStep = [this] { changeCount.fetch_add(1); };

    cachedState = stateTree();
    startTimerHz(10);
}

Workspace::~Workspace()
{
    stopTimer();
}

void Workspace::applyToTree(const juce::ValueTree& state)
{
    // Only a parameter tree may become the parameter tree: anything else
    // would replace its type and cut the parameters off from their state.
    if (state.hasType(tree.state.getType()))
        tree.replaceState(state.createCopy());
}

juce::ValueTree Workspace::stateTree() const
{
    juce::ValueTree state(stateType);
    state.setProperty(versionId, 1, nullptr);
    state.appendChild(history.toTree(), nullptr);
    return state;
}

void Workspace::refreshCache()
{
    // A restore that holds the history puts the new cache in place itself.
    const juce::ScopedTryLock held(historyLock);
    if (!held.isLocked())
        return;
    auto t = stateTree();
    const juce::ScopedLock sl(lock);
    if (pendingRestores == 0)
        cachedState = t;
}

void Workspace::timerCallback()
{
    const juce::ScopedTryLock held(historyLock);
    if (!held.isLocked())
        return; // the next tick settles what this one would have
    history.tick();
    refreshCache();
}

void Workspace::save(juce::MemoryBlock& dest)
{
    if (onMessageThread())
        refreshCache();

    // The live state is copied outside the lock (the parameter tree has a lock
    // of its own), then paired with the cache only when no restore began or
    // ended in between; otherwise a save could put the new live state beside
    // the old registers.
    juce::ValueTree copy;
    for (;;)
    {
        std::uint64_t seen = 0;
        {
            const juce::ScopedLock sl(lock);
            if (pendingRestores >= 1)
            {
                dest = pendingState;
                return;
            }
            seen = latestRestore;
        }

        auto now = tree.copyState();

        const juce::ScopedLock sl(lock);
        if (pendingRestores >= 1)
        {
            dest = pendingState;
            return;
        }
        if (seen != latestRestore)
            continue;

        // The registers come from the cache; the live state is taken now.
        copy = cachedState.createCopy();
        for (auto child : copy)
        {
            auto live = child.getChildWithName(History::liveType);
            if (live.isValid())
            {
                live.removeAllChildren(nullptr);
                live.appendChild(now.createCopy(), nullptr);
            }
        }

        if (auto* b = processor.getBypassParameter())
            copy.setProperty(bypassId, b->getValue() >= 0.5f, nullptr);
        copy.setProperty(showVoiceBId, showVoiceB.load(), nullptr);
        copy.setProperty(showBloomId, showBloom.load(), nullptr);
        copy.setProperty(showDuckId, showDuck.load(), nullptr);
        copy.setProperty(proId, pro.load(), nullptr);
        break;
    }

    if (auto xml = copy.createXml())
        juce::AudioProcessor::copyXmlToBinary(*xml, dest);
}

bool Workspace::isStateBlob(const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > (size_t) std::numeric_limits<int>::max())
        return false;
    const auto xml = readBlob(juce::MemoryBlock(data, size));
    return xml != nullptr && xml->hasTagName(stateType.toString());
}

void Workspace::restore(const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return;

    juce::MemoryBlock blob(data, (size_t) size);
    const auto xml = readBlob(blob);
    if (xml == nullptr)
        return;

    const auto state = juce::ValueTree::fromXml(*xml);
    if (!state.hasType(stateType))
        return;

    std::uint64_t serial = 0;
    {
        const juce::ScopedLock sl(lock);
        pendingState = std::move(blob);
        ++pendingRestores;
        serial = ++latestRestore;

        // Taken at once, so the next audio block already hears them; under the
        // lock, so that of two racing restores the newer one's switches stay.
        showVoiceB = (bool) state.getProperty(showVoiceBId, false);
        showBloom = (bool) state.getProperty(showBloomId, true);
        showDuck = (bool) state.getProperty(showDuckId, true);
        if (state.hasProperty(proId))
            pro = (bool) state.getProperty(proId);
    }

    if (onMessageThread())
    {
        const juce::ScopedLock applying(historyLock);
        applyRestored(state, serial);
        return;
    }

    // Applied here and now, with the message thread parked when it can be
    // (see the class comment). The message manager's lock comes first, then
    // historyLock: the message thread only ever tries historyLock, except for
    // a restore of its own, which never waits for the message manager's lock.
    const ParkedMessageThread messageThread;
    const juce::ScopedLock applying(historyLock);
    applyRestored(state, serial);
}

bool Workspace::restoreWorkspaceChild(const juce::ValueTree& child)
{
    // Refuse a live state that is not a parameter tree, and drop register
    // copies that are not one, before any of it reaches the history.
    const auto type = tree.state.getType();
    const auto live = child.getChildWithName(History::liveType);
    if (!live.isValid() || live.getNumChildren() == 0 || !live.getChild(0).hasType(type))
        return false;

    auto foreign = [&type](const juce::ValueTree& snap) {
        return snap.getNumChildren() > 0 && !snap.getChild(0).hasType(type);
    };
    auto checked = child;
    const auto snaps = child.getChildWithName(History::snapsType);
    if (std::any_of(snaps.begin(), snaps.end(), foreign))
    {
        checked = child.createCopy();
        for (auto snap : checked.getChildWithName(History::snapsType))
            if (foreign(snap))
                snap.removeAllChildren(nullptr);
    }
    return history.restore(checked);
}

bool Workspace::anyProParameterAway() const
{
    for (const auto* id : params::proParameters)
    {
        auto* p = tree.getParameter(id);
        if (p == nullptr)
            continue;
        const double value = p->convertFrom0to1(p->getValue());
        const double def = p->convertFrom0to1(p->getDefaultValue());
        // A tolerance of float rounding: a default read back through a
        // logarithmic range need not come back to the last bit.
        if (!std::isfinite(value) || std::abs(value - def) > 1.0e-5 * std::max(1.0, std::abs(def)))
            return true;
    }
    return false;
}

void Workspace::applyRestored(const juce::ValueTree& state, std::uint64_t serial)
{
    bool newest = false;
    {
        const juce::ScopedLock sl(lock);
        newest = serial == latestRestore;
    }

    // A restore overtaken by a newer one is dropped, so that the newest wins
    // whatever order racing host threads reach this in.
    if (newest)
    {
        for (const auto& child : state)
            if (restoreWorkspaceChild(child))
                break;

        const bool before = pro.load();
        pro = state.hasProperty(proId) ? (bool) state.getProperty(proId) : anyProParameterAway();
        if (pro.load() != before)
            changeCount.fetch_add(1);

        if (auto* b = processor.getBypassParameter())
            b->setValueNotifyingHost((bool) state.getProperty(bypassId, false) ? 1.0f : 0.0f);
    }

    // The new cache is built first and put in place in the same breath as the
    // count drops: a host save in between would otherwise pair the new live
    // state with the registers of the old cache.
    auto t = stateTree();
    {
        const juce::ScopedLock sl(lock);
        pendingRestores = std::max(0, pendingRestores - 1);
        if (pendingRestores == 0)
            cachedState = t;
    }
    changeCount.fetch_add(1);

    if (holdsMessageThread() && onChange)
        onChange();
}

// The editor's operations. Each only tries historyLock: while a restore holds
// it the request is dropped, as a busy history drops it, and the message
// thread never waits for a host thread.
void Workspace::beginEdit(const juce::String& label)
{
    ++gestureDepth;
    const juce::ScopedTryLock held(historyLock);
    if (held.isLocked() && !history.isBusy())
        history.beginGroup(label);
}

void Workspace::endEdit()
{
    if (gestureDepth <= 0)
        return;
    --gestureDepth;
    const juce::ScopedTryLock held(historyLock);
    if (held.isLocked() && !history.isBusy())
        history.endGroup();
}

void Workspace::selectSlot(int slot)
{
    const juce::ScopedTryLock held(historyLock);
    if (held.isLocked() && gestureDepth == 0)
        history.selectSlot(slot);
}

void Workspace::copySlot(int from, int to)
{
    const juce::ScopedTryLock held(historyLock);
    if (held.isLocked() && gestureDepth == 0)
        history.copySlot(from, to);
}

bool Workspace::undo()
{
    const juce::ScopedTryLock held(historyLock);
    return held.isLocked() && gestureDepth == 0 && history.undo();
}

bool Workspace::redo()
{
    const juce::ScopedTryLock held(historyLock);
    return held.isLocked() && gestureDepth == 0 && history.redo();
}
} // namespace quorvel

#include "plugin/Workspace.h"

#include "plugin/Parameters.h"
#include "plugin/QuorvelProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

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

// Set while a restore is applied on a thread that does not hold the message
// manager's lock: the editor's change callback must not be called from there.
thread_local bool restoringWithoutMessageThread = false;

// The message manager's lock, taken from a thread other than the message
// thread, or given up when the message thread has not parked within the
// time allowed: a host may call from a thread of its own while nothing runs
// the message loop (a CLAP host without the window, or a test), and must
// not hang there.
class BoundedMessageLock
{
public:
    explicit BoundedMessageLock(std::chrono::milliseconds timeout)
    {
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;

        std::mutex m;
        std::condition_variable cv;
        bool settled = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> l(m);
            if (!cv.wait_for(l, timeout, [&] { return settled; }))
                lock.abort(); // the waiting tryEnter() returns false
        });
        gained = lock.tryEnter();
        {
            const std::lock_guard<std::mutex> l(m);
            settled = true;
        }
        cv.notify_one();
        watchdog.join();
    }

    bool isLocked() const noexcept { return gained; }

private:
    juce::MessageManager::Lock lock; // released by its own destructor
    bool gained = false;

    JUCE_DECLARE_NON_COPYABLE(BoundedMessageLock)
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
        if (onChange && !restoringWithoutMessageThread)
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
    auto t = stateTree();
    const juce::ScopedLock sl(lock);
    if (pendingRestores == 0)
        cachedState = t;
}

void Workspace::timerCallback()
{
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
        const juce::ScopedLock applying(applyLock);
        applyRestored(state, serial, true);
        return;
    }

    // Applied here and now, with the message thread parked (see the class
    // comment). The message manager's lock comes first, then applyLock, so a
    // restore on the message thread (which holds applyLock only) and one
    // here can never wait for each other in a circle.
    const BoundedMessageLock messageThread { std::chrono::milliseconds(messageThreadWaitMs) };
    const juce::ScopedLock applying(applyLock);
    const bool parked = messageThread.isLocked();
    const bool was = restoringWithoutMessageThread;
    restoringWithoutMessageThread = !parked;
    applyRestored(state, serial, parked);
    restoringWithoutMessageThread = was;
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

void Workspace::applyRestored(const juce::ValueTree& state, std::uint64_t serial, bool mayCallBack)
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

    if (mayCallBack && onChange)
        onChange();
}

void Workspace::beginEdit(const juce::String& label)
{
    ++gestureDepth;
    if (!history.isBusy())
        history.beginGroup(label);
}

void Workspace::endEdit()
{
    if (gestureDepth <= 0)
        return;
    --gestureDepth;
    if (!history.isBusy())
        history.endGroup();
}

void Workspace::selectSlot(int slot)
{
    if (gestureDepth == 0)
        history.selectSlot(slot);
}

void Workspace::copySlot(int from, int to)
{
    if (gestureDepth == 0)
        history.copySlot(from, to);
}

bool Workspace::undo()
{
    return gestureDepth == 0 && history.undo();
}

bool Workspace::redo()
{
    return gestureDepth == 0 && history.redo();
}
} // namespace quorvel

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/CompareHistory.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace quorvel
{
class QuorvelProcessor;

// Everything the processor keeps that is state but not sound: the snapshot
// registers and their histories, the face switches, the edit grouping that
// follows the controls' gestures, and the state blob hosts store.
// save() and restore() may come from any host thread but the audio thread;
// everything else runs on the message thread.
//
// A restore is complete when restore() returns, whichever thread calls it:
// hosts read the parameters right after setting the state (and the VST3
// wrapper copies them into its controller then), so a restore applied later
// would show them stale values and reach them as the plug-in's own edits. On
// a thread other than the message thread, the restore parks the message
// thread first (the message manager's lock), so the window and the timers
// never see the parameters and registers half applied. It waits as long as
// the message thread's loop shows life (a callback running, or callbacks
// coming and going); a loop that has run nothing for parkIdleMs, or a wait
// that has lasted parkLimitMs (one callback stuck that long), is given up on,
// and the restore is applied beside it. The history is then kept by historyLock: the message
// thread's own ways into it only try that lock, and skip or refuse what they
// were asked while a restore holds it, so they never wait for a host thread
// that may be waiting for them.
class Workspace : public juce::Timer
{
public:
    using History = marlobendix::appkit::CompareHistory;

    Workspace(QuorvelProcessor& processor, juce::AudioProcessorValueTreeState& tree);
    ~Workspace() override;

    // Any thread but the audio thread.
    void save(juce::MemoryBlock& dest);
    void restore(const void* data, int size);

    // A restore off the message thread gives up waiting for the message
    // thread to park when its loop has run nothing for parkIdleMs, and in any
    // case once the wait has lasted parkLimitMs (one callback that long is
    // taken as stuck).
    static constexpr int parkIdleMs = 1000;
    static constexpr int parkLimitMs = 10000;

    // Message thread. The timer skips a tick, and the operations below do
    // nothing, while a restore holds the history.
    juce::ValueTree stateTree() const; // also under historyLock
    void refreshCache();
    void timerCallback() override;

    // The window's hold on the history while it reads it (message thread).
    // Not granted while a restore is being applied beside a message thread
    // that did not park: the window then keeps what it shows and reads again
    // on its next tick. Recursive, so operations under it work as usual.
    class Access
    {
    public:
        explicit Access(const Workspace& w) noexcept : held(w.historyLock) {}
        explicit operator bool() const noexcept { return held.isLocked(); }

    private:
        const juce::ScopedTryLock held;
        JUCE_DECLARE_NON_COPYABLE(Access)
    };

    void beginEdit(const juce::String& label);
    void endEdit();
    int openGestures() const noexcept { return gestureDepth; }

    void selectSlot(int slot);
    void copySlot(int from, int to);
    bool undo();
    bool redo();

    // Factory presets, message thread (defined beside the preset table, in
    // FactoryPresets.cpp). A load is one undoable step of the active register.
    // While a restore holds the history the queries answer "no preset".
    void loadFactoryPreset(int index);
    int currentPresetIndex() const;
    juce::String currentPresetName() const;
    bool isPresetModified() const;

    History history;
    std::atomic<int> changeCount { 0 };
    // Installed and cleared by the editor. Called on the message thread, or
    // during a restore on a host thread that holds the message manager's lock
    // (the message thread parked), as the framework allows for window work;
    // never read anywhere else.
    std::function<void()> onChange;

    // Read by the audio thread for every block.
    std::atomic<bool> showVoiceB { false };
    std::atomic<bool> showBloom { true };
    std::atomic<bool> showDuck { true };
    std::atomic<bool> pro { false };

    static const juce::Identifier stateType, versionId, bypassId, showVoiceBId, showBloomId, showDuckId, proId,
        presetId, presetIndexId;

    // The deepest element nesting a blob may have; a real one needs six.
    static constexpr int maxXmlDepth = 64;

    // Whether bytes are a whole saved state of this kind, checked as restore
    // checks them (never by handing them to the parser unchecked); safe on
    // any bytes.
    static bool isStateBlob(const void* data, size_t size);

private:
    void applyRestored(const juce::ValueTree& state, std::uint64_t serial);
    bool restoreWorkspaceChild(const juce::ValueTree& child);
    bool anyProParameterAway() const;
    void applyToTree(const juce::ValueTree& state);

    QuorvelProcessor& processor;
    juce::AudioProcessorValueTreeState& tree;
    int gestureDepth = 0;

    juce::CriticalSection lock;
    juce::ValueTree cachedState;     // under lock
    juce::MemoryBlock pendingState;  // under lock
    int pendingRestores = 0;         // under lock
    std::uint64_t latestRestore = 0; // under lock: the newest restore wins

    // The history, the parameter tree's state and the editor's reads of
    // them. A restore holds it while it is applied (one at a time, whichever
    // thread it comes from), taken after the message manager's lock, never
    // before it, and never while `lock` is held. The message thread's timer,
    // operations and the window only try it.
    juce::CriticalSection historyLock;

    JUCE_DECLARE_NON_COPYABLE(Workspace)
};
} // namespace quorvel

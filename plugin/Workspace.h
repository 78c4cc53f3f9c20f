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
// a thread other than the message thread, the restore takes the message
// manager's lock first, so the message thread (the window, the timers) is
// parked while the parameters and registers change and never sees them half
// applied. Should the message thread not answer within messageThreadWait
// (nothing runs its loop), the restore is applied without it, and the window
// learns of it only through changeCount.
class Workspace : public juce::Timer
{
public:
    using History = marlobendix::appkit::CompareHistory;

    Workspace(QuorvelProcessor& processor, juce::AudioProcessorValueTreeState& tree);
    ~Workspace() override;

    // Any thread but the audio thread.
    void save(juce::MemoryBlock& dest);
    void restore(const void* data, int size);

    // How long a restore off the message thread waits for the message
    // thread to park before it goes ahead without it.
    static constexpr int messageThreadWaitMs = 1000;

    // Message thread.
    juce::ValueTree stateTree() const;
    void refreshCache();
    void timerCallback() override;

    void beginEdit(const juce::String& label);
    void endEdit();
    int openGestures() const noexcept { return gestureDepth; }

    void selectSlot(int slot);
    void copySlot(int from, int to);
    bool undo();
    bool redo();

    // Factory presets, message thread (defined beside the preset table, in
    // FactoryPresets.cpp). A load is one undoable step of the active register.
    void loadFactoryPreset(int index);
    int currentPresetIndex() const;
    juce::String currentPresetName() const;
    bool isPresetModified() const;

    History history;
    std::atomic<int> changeCount { 0 };
    // Installed and cleared by the editor. Called on the message thread, or
    // during a restore on a host thread that holds the message manager's lock
    // (the message thread parked), as the framework allows for window work.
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
    void applyRestored(const juce::ValueTree& state, std::uint64_t serial, bool mayCallBack);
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

    // One restore is applied at a time, whichever thread it comes from.
    // Taken after the message manager's lock, never before it, and never
    // while `lock` is held.
    juce::CriticalSection applyLock;

    JUCE_DECLARE_NON_COPYABLE(Workspace)
};
} // namespace quorvel

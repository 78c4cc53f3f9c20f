#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace quorvel::params
{
// A control's link to one parameter. Gestures nest: a control may open one on
// mouse-down and set the value many times before closing it; the host and the
// callback hear only the outermost begin and end. Message thread only.
class Handle
{
public:
    // began: true with the parameter's name (at most 64 characters) at the
    // outermost begin, false with an empty text at the outermost end.
    using GestureCallback = std::function<void(bool began, const juce::String& name)>;

    Handle(juce::AudioProcessorValueTreeState& tree, const char* id, GestureCallback callback = {});
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    ~Handle();

    void beginGesture();
    void endGesture();

    // Sets the value in the parameter's real units: a plain change inside an open
    // gesture, else a complete gesture around this one change.
    void set(float value);

    int gestureDepth() const noexcept { return depth; }

    // Null when the tree has no parameter of the handle's id; then every
    // operation does nothing. Not owned.
    juce::RangedAudioParameter* parameter = nullptr;
    GestureCallback onGesture;

private:
    void open();
    void close() noexcept;
    void closeAll() noexcept;

    int depth = 0;

    JUCE_DECLARE_NON_COPYABLE(Handle)
};
} // namespace quorvel::params

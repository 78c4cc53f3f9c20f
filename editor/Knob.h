#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/ParameterHandle.h"

#include <functional>
#include <memory>

namespace quorvel::ui
{
// The window's rotary control for one parameter, big (first row) or small,
// continuous or with detents. It edits by vertical drag (Shift for fine
// steps), the wheel, a double-click to the default and typed entry in its
// value strip; every edit is one gesture of its handle, so the host sees it
// and the edit history groups it. Message thread only.
class Knob : public juce::Component, public juce::SettableTooltipClient, public juce::TextEditor::Listener
{
public:
    // row 0 is a big knob, anything else a small one; steps 0 is continuous,
    // 2 or more the number of detents. An empty label shows the parameter's name.
    Knob(params::Handle handle, int row, juce::String label, int steps);
    ~Knob() override;

    // Stepped knobs only: an accent colour; fully transparent means none.
    std::function<juce::Colour()> accent;
    // Big stepped knobs only: replaces the value text in the bottom strip.
    std::function<juce::String()> caption;

    // Re-reads the parameter and repaints when its value or text changed.
    void refresh();
    // Closes an open entry field (later, on the message thread: never inside
    // the field's own callback), discarding its text.
    void closeEditor();

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorEscapeKeyPressed(juce::TextEditor&) override;
    void textEditorFocusLost(juce::TextEditor&) override;

    // The parameter this knob edits (null: the knob is inert).
    juce::RangedAudioParameter* parameter() const noexcept { return handle.parameter; }
    // The entry field while one is open.
    juce::TextEditor* entryField() const noexcept { return valueEditor.get(); }

    // The strip along the bottom that shows the value and takes typed entry.
    juce::Rectangle<int> valueStrip() const;
    // The square the dial is drawn in.
    juce::Rectangle<float> dialSquare() const;

private:
    bool big() const noexcept { return row == 0; }
    bool stepped() const noexcept { return steps > 1; }
    void openEditor();
    bool isDragSource(const juce::MouseInputSource& source) const noexcept;

    params::Handle handle;
    const int row;
    juce::String label;
    const int steps;
    float lastValue = -1.0f;
    float anchorValue = 0.0f, anchorOffset = 0.0f;
    juce::String lastText;
    bool hovered = false, dragging = false, fine = false;
    // The pointer that drags (a mouse and a pen can both press).
    int dragSource = 0;
    juce::MouseInputSource::InputSourceType dragSourceType = juce::MouseInputSource::InputSourceType::mouse;
    std::unique_ptr<juce::TextEditor> valueEditor;

    JUCE_DECLARE_WEAK_REFERENCEABLE(Knob)
    JUCE_DECLARE_NON_COPYABLE(Knob)
};
} // namespace quorvel::ui

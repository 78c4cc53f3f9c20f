#pragma once

#include "appkit/chrome/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The header's snapshot registers with the undo and redo arrows. The cell only
// reports gestures and shows the state its owner pushes; the registers live
// with the owner. Message thread only.
namespace marlobendix::appkit::chrome
{
namespace detail
{
class HistoryArrowButton : public juce::TextButton
{
public:
    HistoryArrowButton(const ChromeTheme& theme, int direction);
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    const int direction; // 0 undo, 1 redo

private:
    ChromeTheme theme;
};

class RegisterButton : public juce::TextButton, public juce::DragAndDropTarget
{
public:
    RegisterButton(const ChromeTheme& theme, int index);

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

    void setFilled(bool f);
    bool isFilled() const noexcept { return filled; }
    bool isDropHighlighted() const noexcept { return dropHighlight; }
    bool isDragging() const noexcept { return dragging; }

    std::function<void()> onMenu;
    std::function<void(int from, int to)> onDrop;
    const int index;

private:
    // The source register named by a drag description, or -1.
    static int sourceIndexOf(const juce::var& description);

    ChromeTheme theme;
    float fontHeight = 12.5f;
    bool dragging = false, filled = false, dropHighlight = false;
    bool rightPress = false;
};
} // namespace detail

class CompareCell : public juce::Component, public juce::DragAndDropContainer
{
public:
    struct Callbacks
    {
        std::function<void(int)> onSelect;
        std::function<void(int from, int to)> onCopy;
        std::function<void()> onUndo;
        std::function<void()> onRedo;
        std::function<void(int)> onMenu;
    };

    struct State
    {
        int active = -1;
        bool filled[8] {};
        bool canUndo = false, canRedo = false;
        juce::String undoLabel, redoLabel;
    };

    // What a dragged register's description starts with; its index follows.
    static const juce::String dragPrefix;

    CompareCell(int count, const ChromeTheme& theme);
    ~CompareCell() override;

    void setState(const State& s);
    const State& getState() const noexcept { return state; }
    int registerCount() const noexcept { return count; }
    void resized() override;

    // The arrows' tooltip: verb, the label when enabled and not empty, the key.
    static juce::String historyTooltip(bool redo, bool enabled, const juce::String& label);

    detail::HistoryArrowButton& undoArrow() noexcept { return *undoButton; }
    detail::HistoryArrowButton& redoArrow() noexcept { return *redoButton; }
    detail::RegisterButton& registerButton(int i) { return *registers[(size_t) i]; }

    Callbacks callbacks;

private:
    const int count;
    ChromeTheme theme;
    std::unique_ptr<detail::HistoryArrowButton> undoButton, redoButton;
    std::vector<std::unique_ptr<detail::RegisterButton>> registers;
    State state;

    JUCE_DECLARE_NON_COPYABLE(CompareCell)
};
} // namespace marlobendix::appkit::chrome

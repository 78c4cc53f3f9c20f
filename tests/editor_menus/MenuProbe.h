#pragma once

// What a shown popup menu offers, read as an accessibility client reads it:
// its items' texts, whether each can be chosen and whether it is ticked, and a
// press on one, which goes the way a click on the item goes.
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace quorvel::testing
{
struct ShownItem
{
    juce::String text;
    bool enabled = false;
    bool ticked = false;
    juce::AccessibilityHandler* handler = nullptr;
};

inline void collectItems(juce::Component& c, std::vector<ShownItem>& out)
{
    if (auto* h = c.getAccessibilityHandler())
        if (h->getRole() == juce::AccessibilityRole::menuItem || h->getRole() == juce::AccessibilityRole::ignored)
        {
            const auto title = h->getTitle();
            if (title.isNotEmpty() && c.getParentComponent() != nullptr)
                out.push_back({ title, h->getActions().contains(juce::AccessibilityActionType::press),
                                h->getCurrentState().isChecked(), h });
        }
    for (auto* child : c.getChildren())
        collectItems(*child, out);
}

// The items of every popup menu on the desktop, top to bottom.
inline std::vector<ShownItem> shownMenuItems()
{
    std::vector<ShownItem> items;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* top = desktop.getComponent(i))
            if (top->getName() == "menu" || dynamic_cast<juce::AudioProcessorEditor*>(top) == nullptr)
                for (auto* child : top->getChildren())
                    collectItems(*child, items);
    return items;
}

inline const ShownItem* findShown(const std::vector<ShownItem>& items, const juce::String& text)
{
    for (const auto& i : items)
        if (i.text == text)
            return &i;
    return nullptr;
}

// Presses the shown item with this text; false when there is none or it cannot be chosen.
inline bool pressShown(const juce::String& text)
{
    const auto items = shownMenuItems();
    const auto* item = findShown(items, text);
    if (item == nullptr || !item->enabled)
        return false;
    return item->handler->getActions().invoke(juce::AccessibilityActionType::press);
}

// A menu's items as built: id, text, enabled and ticked (separators left out).
struct BuiltItem
{
    int id = 0;
    juce::String text;
    bool enabled = false, ticked = false, header = false;
};

inline std::vector<BuiltItem> builtItems(const juce::PopupMenu& menu)
{
    std::vector<BuiltItem> out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (!item.isSeparator)
            out.push_back({ item.itemID, item.text, item.isEnabled, item.isTicked, item.isSectionHeader });
    }
    return out;
}

// The clipboard as another X client reads it (xclip), while this process
// answers; "<no xclip>" when the tool is missing. xclip waits for this
// process's answer, which only the message loop gives: reading its output
// while it still waits would block for ever, so one that has not finished
// by a deadline a loaded machine can meet is ended and the reading fails.
inline juce::String clipboardSeenByAnotherClient()
{
    juce::ChildProcess xclip;
    if (!juce::File("/usr/bin/xclip").existsAsFile()
        || !xclip.start(juce::StringArray { "xclip", "-o", "-selection", "clipboard" }))
        return "<no xclip>";
    const auto until = juce::Time::getMillisecondCounter() + 30000;
    while (xclip.isRunning() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    if (xclip.isRunning())
    {
        xclip.kill();
        return "<xclip got no answer in 30 s>";
    }
    return xclip.readAllProcessOutput();
}

// Writes a capture of the whole screen as <pictures>/<name>.png.
inline void captureScreen(const juce::String& name)
{
    const juce::File folder(QUORVEL_TEST_PICTURES);
    folder.createDirectory();
    juce::ChildProcess import;
    if (import.start(juce::StringArray { "import", "-window", "root", folder.getChildFile(name + ".png").getFullPathName() }))
    {
        const auto until = juce::Time::getMillisecondCounter() + 10000;
        while (import.isRunning() && juce::Time::getMillisecondCounter() < until)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
}
} // namespace quorvel::testing

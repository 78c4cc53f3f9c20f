#pragma once

// A real editor over a real processor, with the means to drive it as a user
// and a host would: mouse events through the window's own peer, the message
// loop run for real time, and repaint requests counted on any component.
#include "editor/QuorvelEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace quorvel::testing
{
void ignoreXErrors();

// Finds a component by its id anywhere below root.
inline juce::Component* findById(juce::Component& root, const juce::String& id)
{
    if (root.getComponentID() == id)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findById(*child, id))
            return found;
    return nullptr;
}

// Counts the repaints asked of a component (and paints it as usual). The
// component owns it: attach() hands it over, and clearing the component's
// cached image deletes it.
class RepaintCounter : public juce::CachedComponentImage
{
public:
    static RepaintCounter& attach(juce::Component& c)
    {
        auto* counter = new RepaintCounter(c);
        c.setCachedComponentImage(counter);
        counter->count = 0; // attaching asks for a repaint of its own
        return *counter;
    }

    explicit RepaintCounter(juce::Component& c) : component(c) {}
    void paint(juce::Graphics& g) override { component.paintEntireComponent(g, false); }
    bool invalidateAll() override { ++count; return true; }
    bool invalidate(const juce::Rectangle<int>&) override { ++count; return true; }
    void releaseResources() override {}

    int count = 0;

private:
    juce::Component& component;
};

// Sets an environment variable for the rest of a scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* n, const char* value) : name(n)
    {
        const char* old = std::getenv(n);
        had = old != nullptr;
        previous = had ? old : "";
        setenv(n, value, 1);
    }
    ~ScopedEnv()
    {
        if (had)
            setenv(name.c_str(), previous.c_str(), 1);
        else
            unsetenv(name.c_str());
    }

private:
    std::string name, previous;
    bool had = false;
};

inline void runFor(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ignoreXErrors();
        processor = std::make_unique<QuorvelProcessor>();
        settings().removeValue("zoom");
        settings().removeValue("scale");
        settings().removeValue("designWidth");
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    juce::PropertiesFile& settings() { return processor->settings->file(); }

    QuorvelEditor& open()
    {
        editor = std::make_unique<QuorvelEditor>(*processor);
        return *editor;
    }

    // Puts the editor in a window of its own, as a plug-in host would.
    QuorvelEditor& openOnDesktop()
    {
        open();
        editor->setTopLeftPosition(20, 20);
        editor->addToDesktop(0);
        editor->setVisible(true);
        runFor(50);
        return *editor;
    }

    juce::Component& part(const char* id)
    {
        auto* c = findById(*editor, id);
        EXPECT_NE(c, nullptr) << id;
        return c != nullptr ? *c : *editor;
    }

    // Mouse events through the peer, the road a real pointer takes. The held
    // button is recorded where the windowing code keeps it on a real press:
    // a crossing event the display sends late (the window opened under the
    // pointer) then leaves the drag alone instead of ending it.
    void mouse(juce::Point<float> at, bool down)
    {
        auto* peer = editor->getPeer();
        ASSERT_NE(peer, nullptr);
        const auto mods = down ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys::noModifiers;
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys(mods);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(mods),
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis());
    }

    // A click in the middle of a component, in window coordinates.
    void click(juce::Component& c)
    {
        const auto at = editor->getLocalPoint(&c, c.getLocalBounds().getCentre().toFloat());
        mouse(at, false);
        mouse(at, true);
        mouse(at, false);
    }

    std::unique_ptr<QuorvelProcessor> processor;
    std::unique_ptr<QuorvelEditor> editor;
};
} // namespace quorvel::testing

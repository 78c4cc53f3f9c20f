#pragma once

// Mouse input through a real window's peer, as the windowing system delivers
// it: the framework's mouse source follows it, so buttons see the pointer
// over them and drag-and-drop runs. Needs a display (Xvfb in the tests).
#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvel::testing
{
void ignoreXErrors(); // XErrors.cpp

class PeerMouse
{
public:
    // Puts top on the desktop (if it is not there yet) at its bounds.
    explicit PeerMouse(juce::Component& top) : window(top), pointerWas(juce::Desktop::getMousePosition())
    {
        ignoreXErrors();
        if (!window.isOnDesktop())
            window.addToDesktop(0);
        window.setVisible(true);
    }

    // The pointer goes back where it was: other suites on the same display
    // may read it.
    ~PeerMouse() { juce::Desktop::setMousePosition(pointerWas); }

    // Positions are in c's coordinates.
    void move(juce::Component& c, juce::Point<float> at) { send(c, at, {}); }
    void down(juce::Component& c, juce::Point<float> at,
              juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier)
    {
        held = button;
        send(c, at, held);
    }
    void drag(juce::Component& c, juce::Point<float> at) { send(c, at, held); }
    void up(juce::Component& c, juce::Point<float> at)
    {
        held = {};
        send(c, at, {});
    }
    void click(juce::Component& c, juce::Point<float> at = { 4.0f, 4.0f })
    {
        move(c, at);
        down(c, at);
        up(c, at);
    }
    // A press on from, a drag in steps to to (both in their own coordinates),
    // and the release there.
    void dragAndDrop(juce::Component& from, juce::Component& to, juce::Point<float> at = { 6.0f, 6.0f })
    {
        move(from, at);
        down(from, at);
        const auto start = window.getLocalPoint(&from, at);
        const auto end = window.getLocalPoint(&to, at);
        for (int i = 1; i <= 8; ++i)
        {
            sendAt(start + (end - start) * ((float) i / 8.0f), held);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        }
        up(to, at);
    }

private:
    void send(juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods)
    {
        sendAt(window.getLocalPoint(&c, at), mods);
    }
    void sendAt(juce::Point<float> inWindow, juce::ModifierKeys mods)
    {
        auto* peer = window.getPeer();
        if (peer == nullptr)
            return;
        // Buttons ask the pointer itself where it is, so it goes there too.
        juce::Desktop::setMousePosition(window.localPointToGlobal(inWindow).roundToInt());
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inWindow * window.getDesktopScaleFactor(),
                               mods, juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, (juce::int64) (timeMs += 20));
    }

    juce::Component& window;
    juce::Point<int> pointerWas;
    juce::ModifierKeys held;
    juce::int64 timeMs = juce::Time::currentTimeMillis();
};
} // namespace quorvel::testing

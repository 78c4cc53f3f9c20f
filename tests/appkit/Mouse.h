#pragma once

// Synthetic mouse gestures delivered to a component the way the framework
// delivers them: a press, drags relative to the press, a release, a wheel turn.
#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvel::testing
{
class Mouse
{
public:
    explicit Mouse(juce::Component& target) : c(target) {}

    juce::MouseEvent event(juce::Point<float> at, juce::ModifierKeys mods = {}, int clicks = 1, bool dragged = false) const
    {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                                juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now(), downAt,
                                downTime, clicks, dragged);
    }

    void enter(juce::Point<float> at) { c.mouseEnter(event(at)); }
    void exit(juce::Point<float> at) { c.mouseExit(event(at)); }

    void down(juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        downAt = at;
        downTime = now();
        buttons = mods;
        c.mouseDown(event(at, mods));
    }

    // Moves to the press point plus offset; Shift and friends may change mid-drag.
    void dragBy(juce::Point<float> offset, juce::ModifierKeys extra = {})
    {
        c.mouseDrag(event(downAt + offset, buttons.withFlags(extra.getRawFlags()), 1, true));
    }

    void dragTo(juce::Point<float> at, juce::ModifierKeys extra = {})
    {
        c.mouseDrag(event(at, buttons.withFlags(extra.getRawFlags()), 1, true));
    }

    void up(juce::Point<float> at, bool dragged = false)
    {
        c.mouseUp(event(at, buttons.withoutMouseButtons(), 1, dragged));
    }

    void click(juce::Point<float> at)
    {
        down(at);
        up(at);
    }

    // Two presses and releases, then the double-click, as the framework sends them.
    void doubleClick(juce::Point<float> at)
    {
        down(at);
        up(at);
        downAt = at;
        c.mouseDown(event(at, juce::ModifierKeys::leftButtonModifier, 2));
        c.mouseUp(event(at, {}, 2));
        c.mouseDoubleClick(event(at, juce::ModifierKeys::leftButtonModifier, 2));
    }

    void wheel(juce::Point<float> at, float deltaY, juce::ModifierKeys mods = {}, bool reversed = false)
    {
        juce::MouseWheelDetails d {};
        d.deltaX = 0.0f;
        d.deltaY = deltaY;
        d.isReversed = reversed;
        d.isSmooth = false;
        d.isInertial = false;
        c.mouseWheelMove(event(at, mods), d);
    }

private:
    static juce::Time now() { return juce::Time::getCurrentTime(); }

    juce::Component& c;
    juce::Point<float> downAt;
    juce::Time downTime;
    juce::ModifierKeys buttons;
};

// Runs the message loop for a moment, so posted calls are delivered.
inline void runMessages(int ms = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}
} // namespace quorvel::testing

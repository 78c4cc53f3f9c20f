/*
 * Presses, drags, scrolls and types at knobs built on a real processor, and checks what comes out
 * the other end: the parameter's value, the order of notifications a host hears, and the pixels
 * drawn. An input goes from Mouse or a key press through Knob and its Handle to the parameter, and
 * HostLog, listening on the processor, records it as letters. Most tests build a Rig, put the
 * parameter at a known value, which also empties the log, and then act. The pixel tests paint the
 * knob into an image and probe small squares at polar positions around the dial. The last test
 * replaces the counting callback with the workspace's edit groups, so gestures are checked as undo
 * steps.
 */
#include <gtest/gtest.h>

#include "appkit/Mouse.h"
#include "appkit/Pixels.h"
#include "appkit/chrome/Theme.h"
#include "editor/HostLog.h"
#include "editor/Knob.h"
#include "plugin/QuorvelProcessor.h"

#include <cmath>

namespace theme = marlobendix::appkit::theme;
using quorvel::QuorvelProcessor;
using quorvel::params::Handle;
using quorvel::ui::Knob;
using namespace quorvel::testing;

namespace quorvel::testing
{
void ignoreXErrors(); // XErrors.cpp
} // namespace quorvel::testing

namespace
{
// A knob as the window makes one: big ones 168 x 138, small ones 112 x 82.
struct Rig
{
    // The handle's callback runs with true when a gesture opens and false when it closes, so
    // opened and closed must agree once no drag is in progress. The callback holds this, so a Rig
    // has to stay where it was built.
    Rig(const char* id, int row, int steps, juce::String label = {})
        : knob(Handle(processor.tree, id, [this](bool began, const juce::String&) { (began ? opened : closed)++; }), row,
               std::move(label), steps)
    {
        // Row 0 selects the big knob, any other row the small one. Positions such as onDial are
        // written for the big size.
        knob.setSize(row == 0 ? 168 : 112, row == 0 ? 138 : 82);
        knob.refresh();
    }

    // Dereferences the parameter without a check, so a Rig needs an id the processor knows. The
    // test of a missing parameter builds its Knob directly for that reason.
    juce::RangedAudioParameter& p() { return *knob.parameter(); }
    float value() { return p().getValue(); }
    // Sets a normalised value, 0 to 1. The change is announced to the host like any other, and the
    // log is cleared afterwards so that the setup does not show up as a "v" ahead of the gesture
    // under test.
    void setValue(float v)
    {
        p().setValueNotifyingHost(v);
        log.clear();
    }

    // The order of these members matters. The log, the handle and the callback refer to the
    // processor and the counters, so those come before the knob. Destruction runs backwards, so a
    // knob that goes away in the middle of a drag can still close its gesture on a live processor,
    // with the log listening.
    QuorvelProcessor processor;
    HostLog log { processor };
    int opened = 0, closed = 0;
    Knob knob;
    Mouse mouse { knob };
};

// Horizontally centred on a big knob (168 / 2 = 84) and clear of its value strip. Tests that also
// run on small knobs work out their own point from the width.
const juce::Point<float> onDial { 84.0f, 60.0f };

// Hands each character straight to the editor as both key code and text, so no window or keyboard
// focus is needed. Text that is selected gets replaced by the first character, as in ordinary
// typing.
void type(juce::TextEditor& ed, const juce::String& text)
{
    for (auto c : text)
        ed.keyPressed(juce::KeyPress((int) c, {}, c));
}
} // namespace

struct DragCase
{
    const char* name;
    const char* id;
    // steps is the number of detents, with 0 for a continuous knob. Six detents leave five gaps,
    // so a travel of 150 px means 30 px for each.
    int row, steps;
    float travel; // pixels from one end to the other
};

class KnobDrag : public ::testing::TestWithParam<DragCase>
{
};

// Up raises, down lowers, the full travel goes end to end, and each drag is
// one gesture however many values it passes through.
TEST_P(KnobDrag, FullTravelGoesEndToEndInOneGesture)
{
    const auto& c = GetParam();
    Rig rig(c.id, c.row, c.steps);
    rig.setValue(0.0f);
    // Taken from the width so that the same press lands on the dial of both sizes.
    const juce::Point<float> at(rig.knob.getWidth() / 2.0f, 40.0f);

    rig.mouse.down(at);
    // dragBy takes an offset from the press, not from the previous drag, so these are successive
    // positions 10 px apart, and the value at the end depends on the last one alone.
    for (float d = 10.0f; d <= c.travel; d += 10.0f)
        rig.mouse.dragBy({ 0.0f, -d });
    rig.mouse.dragBy({ 0.0f, -c.travel });
    EXPECT_FLOAT_EQ(rig.value(), 1.0f);
    rig.mouse.dragBy({ 0.0f, -c.travel - 80.0f });
    EXPECT_FLOAT_EQ(rig.value(), 1.0f) << "clamped";
    rig.mouse.up(at, true);
    EXPECT_EQ(rig.log.gestures(), "bve");

    rig.mouse.down(at);
    // From 1.0, 0.4 of the travel down leaves 0.6. This suits the stepped knobs as well: 0.4 * 150
    // = 60 px is two detents of 0.2, so 0.6 is itself a detent.
    rig.mouse.dragBy({ 0.0f, c.travel * 0.4f });
    EXPECT_NEAR(rig.value(), 0.6f, 1e-6f);
    rig.mouse.dragBy({ 0.0f, c.travel });
    EXPECT_FLOAT_EQ(rig.value(), 0.0f);
    rig.mouse.up(at, true);
    // The log was not cleared between the drags, so the second gesture is appended to the first.
    EXPECT_EQ(rig.log.gestures(), "bvebve");
    EXPECT_EQ(rig.opened, 2);
    EXPECT_EQ(rig.closed, 2);
}

INSTANTIATE_TEST_SUITE_P(Knobs, KnobDrag,
                         ::testing::Values(DragCase { "Big", "mix", 0, 0, 220.0f },
                                           DragCase { "Small", "predelay", 1, 0, 170.0f },
                                           DragCase { "SteppedBig", "interval", 0, 6, 150.0f },
                                           DragCase { "SteppedSmall", "voiceb", 1, 6, 150.0f }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Knob, ShiftDragsTenTimesFinerWithoutJumpingWhenShiftChanges)
{
    const auto shift = juce::ModifierKeys::shiftModifier;
    Rig rig("mix", 0, 0);
    rig.setValue(0.5f);
    rig.mouse.down(onDial, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | shift));
    rig.mouse.dragBy({ 0.0f, -100.0f }, shift);
    // 100 px of the 220 px travel is about 0.4545, and a tenth of that is about 0.0455, so the
    // value ends near 0.5455.
    EXPECT_NEAR(rig.value(), 0.5f + 100.0f / 220.0f * 0.1f, 1e-5f);
    rig.mouse.up(onDial, true);

    rig.setValue(0.5f);
    rig.mouse.down(onDial);
    rig.mouse.dragBy({ 0.0f, -44.0f });
    EXPECT_NEAR(rig.value(), 0.7f, 1e-5f);
    // The pointer has not moved since the last event; only the modifier differs. Were the whole
    // offset rescaled when Shift goes down, the value would fall from 0.7 to 0.52.
    rig.mouse.dragBy({ 0.0f, -44.0f }, shift);
    EXPECT_NEAR(rig.value(), 0.7f, 1e-5f) << "pressing Shift does not jump";
    // 100 px beyond the point where Shift was pressed, and just those count as fine: 0.7 + 0.0455.
    rig.mouse.dragBy({ 0.0f, -144.0f }, shift);
    EXPECT_NEAR(rig.value(), 0.7f + 100.0f / 220.0f * 0.1f, 1e-5f);
    const float before = rig.value();
    rig.mouse.dragBy({ 0.0f, -144.0f });
    EXPECT_NEAR(rig.value(), before, 1e-5f) << "releasing Shift does not jump";
    // 22 px past the point where Shift was released, back at the full rate: 22 / 220 = 0.1.
    rig.mouse.dragBy({ 0.0f, -166.0f });
    EXPECT_NEAR(rig.value(), before + 0.1f, 1e-5f);
    rig.mouse.up(onDial, true);
    EXPECT_EQ(rig.log.gestures(), "bve");

    // Detents have no fine mode: 30 px is one of them, Shift or not.
    Rig stepped("interval", 0, 6);
    stepped.setValue(0.0f);
    stepped.mouse.down(onDial, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | shift));
    stepped.mouse.dragBy({ 0.0f, -30.0f }, shift);
    // Six detents lie 0.2 apart: 0, 0.2, 0.4, 0.6, 0.8 and 1. A tenfold finer drag of 30 px would
    // not have reached the second.
    EXPECT_NEAR(stepped.value(), 0.2f, 1e-6f);
    stepped.mouse.dragBy({ 0.0f, -60.0f }, shift);
    EXPECT_NEAR(stepped.value(), 0.4f, 1e-6f);
    stepped.mouse.up(onDial, true);
    EXPECT_EQ(stepped.p().getCurrentValueAsText(), "+5");
}

TEST(Knob, EachWheelNotchIsOneGestureOfOneStep)
{
    Rig rig("mix", 0, 0);
    rig.setValue(0.5f);
    // The size of the wheel's delta does not matter, just its direction: 0.1 here and -0.3 below
    // both move the value by 0.02, and 0.5 with Shift moves it by 0.002.
    rig.mouse.wheel(onDial, 0.1f);
    EXPECT_NEAR(rig.value(), 0.52f, 1e-6f);
    rig.mouse.wheel(onDial, 0.5f, juce::ModifierKeys::shiftModifier);
    EXPECT_NEAR(rig.value(), 0.522f, 1e-6f);
    rig.mouse.wheel(onDial, 0.1f, {}, true);
    EXPECT_NEAR(rig.value(), 0.502f, 1e-6f) << "a reversed wheel turns the other way";
    rig.mouse.wheel(onDial, -0.3f);
    EXPECT_NEAR(rig.value(), 0.482f, 1e-6f);
    EXPECT_EQ(rig.log.gestures(), "bvebvebvebve");
    rig.log.clear();
    rig.mouse.wheel(onDial, 0.0f);
    EXPECT_EQ(rig.log.events, "") << "no movement, no gesture";

    Rig stepped("interval", 0, 6);
    stepped.setValue(0.4f);
    // On a stepped knob a notch is one detent, with Shift or without: 0.4 goes up to 0.6, then
    // down twice to 0.2.
    stepped.mouse.wheel(onDial, 0.05f);
    EXPECT_NEAR(stepped.value(), 0.6f, 1e-6f);
    stepped.mouse.wheel(onDial, -0.05f, juce::ModifierKeys::shiftModifier);
    stepped.mouse.wheel(onDial, -0.05f);
    EXPECT_NEAR(stepped.value(), 0.2f, 1e-6f);
    EXPECT_EQ(stepped.log.gestures(), "bvebvebve");
}

// A double-click sets the default in one gesture of its own; the two presses
// before it open and close gestures that change nothing.
TEST(Knob, DoubleClickSetsTheDefault)
{
    Rig rig("mix", 0, 0);
    rig.setValue(0.9f);
    rig.mouse.doubleClick(onDial);
    EXPECT_EQ(rig.p().getCurrentValueAsText(), "35 %");
    EXPECT_NEAR(rig.value(), 0.35f, 1e-6f);
    EXPECT_EQ(rig.log.gestures(), "bebebve");

    Rig tone("tone", 0, 0);
    tone.setValue(0.1f);
    // Calls the handler directly, without the two presses that mouse.doubleClick sends first. The
    // log therefore holds the single gesture that sets the default, with no "bebe" ahead of it.
    tone.knob.mouseDoubleClick(tone.mouse.event(onDial, juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_EQ(tone.p().getCurrentValueAsText(), "8.9 kHz");
    EXPECT_EQ(tone.log.gestures(), "bve");
}

TEST(Knob, TypedEntryReadsThroughTheParameterAndRefusesWhatItCannotRead)
{
    Rig rig("mix", 0, 0);
    rig.setValue(0.5f);
    const auto strip = rig.knob.valueStrip().getCentre().toFloat();

    rig.mouse.down(strip);
    rig.mouse.up(strip);
    auto* ed = rig.knob.entryField();
    ASSERT_NE(ed, nullptr);
    EXPECT_TRUE(rig.knob.isParentOf(ed));
    EXPECT_EQ(ed->getText(), "50 %");
    // The whole text is selected on opening, which is why typing "42" below replaces "50 %"
    // instead of adding to it.
    EXPECT_EQ(ed->getHighlightedText(), "50 %");
    EXPECT_EQ(ed->getBounds(), rig.knob.valueStrip().reduced(2, 1));
    EXPECT_EQ(rig.log.events, "") << "opening the field is no gesture";
    type(*ed, "42");
    ed->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    // Pending messages run before the field is looked for again, so a close that is posted rather
    // than immediate has taken effect. The old pointer must not be used after this; each later
    // opening fetches the field anew.
    runMessages();
    EXPECT_EQ(rig.p().getCurrentValueAsText(), "42 %");
    EXPECT_EQ(rig.log.gestures(), "bve");
    EXPECT_EQ(rig.knob.entryField(), nullptr) << "closed after the return";

    for (const char* refused : { "   ", "", "abc", "loud" })
    {
        rig.log.clear();
        rig.mouse.down(strip);
        rig.mouse.up(strip);
        ed = rig.knob.entryField();
        ASSERT_NE(ed, nullptr);
        // Empties the field first. Otherwise the case that types nothing would submit the old "42
        // %", which is readable, and would not test empty text at all.
        ed->selectAll();
        ed->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey));
        type(*ed, refused);
        ed->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        runMessages();
        EXPECT_EQ(rig.p().getCurrentValueAsText(), "42 %") << "'" << refused << "'";
        EXPECT_EQ(rig.log.events, "") << "'" << refused << "'";
        EXPECT_EQ(rig.knob.entryField(), nullptr);
    }

    // Escape and a lost focus close the field and drop its text.
    rig.mouse.down(strip);
    // The field is already there after the press, before any release.
    ed = rig.knob.entryField();
    type(*ed, "77");
    ed->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    runMessages();
    EXPECT_EQ(rig.knob.entryField(), nullptr);
    rig.mouse.down(strip);
    ed = rig.knob.entryField();
    type(*ed, "77");
    // Called directly, since the knob is not in a window here and has no real focus to lose.
    ed->focusLost(juce::Component::focusChangedDirectly);
    runMessages();
    EXPECT_EQ(rig.knob.entryField(), nullptr);
    EXPECT_EQ(rig.p().getCurrentValueAsText(), "42 %");
    EXPECT_EQ(rig.log.events, "");

    // The amount reads 60 as 60 %.
    Rig amount("amount", 0, 0);
    amount.mouse.down(amount.knob.valueStrip().getCentre().toFloat());
    ed = amount.knob.entryField();
    ed->selectAll();
    type(*ed, "60");
    ed->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    runMessages();
    // Compared in the parameter's own units, since the normalised value need not be the same
    // number.
    EXPECT_NEAR(amount.p().convertFrom0to1(amount.value()), 0.6f, 1e-6f);
}

TEST(Knob, RightPressesAndStepsKnobsDragFromTheStrip)
{
    Rig rig("mix", 0, 0);
    rig.setValue(0.5f);
    const auto strip = rig.knob.valueStrip().getCentre().toFloat();
    // The right button on the strip starts a drag instead of opening the field: 22 px of 220 takes
    // 0.5 to 0.6.
    rig.mouse.down(strip, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(rig.knob.entryField(), nullptr);
    rig.mouse.dragBy({ 0.0f, -22.0f });
    rig.mouse.up(strip, true);
    EXPECT_NEAR(rig.value(), 0.6f, 1e-5f);

    Rig stepped("interval", 0, 6);
    // The strip position from the first rig holds here too, as both knobs are big. A stepped knob
    // opens no field, so the press is an ordinary gesture that changes nothing: "be".
    stepped.mouse.down(strip);
    EXPECT_EQ(stepped.knob.entryField(), nullptr);
    stepped.mouse.up(strip);
    EXPECT_EQ(stepped.log.gestures(), "be");
}

// A second pointer (a tablet's pen beside the mouse) pressed on a knob that
// is already dragging is ignored: the host hears one gesture that ends, and
// the value follows only the pointer that began it. Through the window's peer,
// as the windowing system delivers both.
TEST(Knob, ASecondPointerOnADraggingKnobIsIgnored)
{
    using Type = juce::MouseInputSource::InputSourceType;
    ignoreXErrors();
    Rig rig("mix", 0, 0);
    rig.setValue(0.5f);
    rig.knob.setTopLeftPosition(100, 100);
    // A component has a peer only once it is on the desktop, and the events below enter through
    // that peer.
    rig.knob.addToDesktop(0);
    rig.knob.setVisible(true);
    auto* peer = rig.knob.getPeer();
    ASSERT_NE(peer, nullptr);
    auto time = juce::Time::currentTimeMillis();
    // Sends the state of one pointer, not a named action: JUCE works out press, drag and release
    // from how the button state changes for that source. The time moves on 20 ms with each event
    // so that they arrive in order.
    const auto send = [&](Type type, juce::Point<float> at, bool held) {
        const auto mods = held ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent(type, at * rig.knob.getDesktopScaleFactor(), mods, juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, time += 20);
    };

    send(Type::mouse, onDial, true);
    send(Type::mouse, onDial - juce::Point<float>(0.0f, 22.0f), true);
    EXPECT_NEAR(rig.value(), 0.6f, 1e-5f);

    // Press, 50 px down, release. Followed, it would lower the value by about 0.23, and its
    // release would end the mouse's gesture early.
    send(Type::pen, { 40.0f, 50.0f }, true);
    send(Type::pen, { 40.0f, 100.0f }, true);
    send(Type::pen, { 40.0f, 100.0f }, false);
    EXPECT_NEAR(rig.value(), 0.6f, 1e-5f) << "the pen moves nothing";

    // 44 px from the mouse's original press, so 0.5 + 44 / 220 = 0.7. The pen has not shifted the
    // point the drag is measured from.
    send(Type::mouse, onDial - juce::Point<float>(0.0f, 44.0f), true);
    EXPECT_NEAR(rig.value(), 0.7f, 1e-5f) << "the mouse still drags";
    send(Type::mouse, onDial - juce::Point<float>(0.0f, 44.0f), false);
    EXPECT_EQ(rig.log.gestures(), "bve");
    EXPECT_EQ(rig.opened, 1);
    EXPECT_EQ(rig.closed, 1);
    rig.knob.removeFromDesktop();
}

TEST(Knob, ADestroyedKnobClosesItsGestureAndANullParameterIsInert)
{
    auto rig = std::make_unique<Rig>("mix", 0, 0);
    QuorvelProcessor& processor = rig->processor;
    // Listens beside the rig's own log, on the same processor, and so hears both knobs. Declared
    // after the rig, it is removed as a listener before the processor goes.
    HostLog outer(processor);
    rig->mouse.down(onDial);
    rig->mouse.dragBy({ 0.0f, -20.0f });
    auto* knob = new Knob(Handle(processor.tree, "decay"), 0, {}, 0);
    knob->setSize(168, 138);
    Mouse m(*knob);
    m.down(onDial);
    m.dragBy({ 0.0f, -20.0f });
    delete knob;
    // The first "bv" is the rig's knob, still held; "bv" and then "e" come from the decay knob.
    // The rig's gesture stays open until its mouse is released at the end of the test.
    EXPECT_EQ(outer.gestures(), "bvbve") << "the decay knob's gesture ends with it";

    // No parameter has this id. The knob must then accept each kind of input without a
    // notification, and paint nothing, not even the label it was given.
    Knob inert(Handle(processor.tree, "nothing"), 0, "Lost", 0);
    inert.setSize(168, 138);
    inert.refresh();
    Mouse mi(inert);
    outer.clear();
    mi.down(onDial);
    mi.dragBy({ 0.0f, -50.0f });
    mi.up(onDial, true);
    mi.wheel(onDial, 0.2f);
    inert.mouseDoubleClick(mi.event(onDial));
    EXPECT_EQ(outer.events, "");
    EXPECT_TRUE(inkBounds(paintComponent(inert)).isEmpty());
    rig->mouse.up(onDial, true);
}

// ---- pixels ----------------------------------------------------------------

namespace
{
// Degrees run clockwise from twelve o'clock, and c and d are in the knob's units; the result is a
// pixel of the scaled image. With c at (84, 60), 90 degrees, d = 50 and scale 2 it gives (268,
// 120).
juce::Point<int> polarPx(juce::Point<float> c, float degrees, float d, float scale)
{
    const float a = juce::degreesToRadians(degrees);
    return juce::Point<float>((c.x + std::sin(a) * d) * scale, (c.y - std::cos(a) * d) * scale).toInt();
}

// A square of odd side with p in the middle: r = 1 gives 3 x 3 pixels. The slack absorbs rounding
// and smoothed edges.
juce::Rectangle<int> around(juce::Point<int> p, int r)
{
    return { p.x - r, p.y - r, 2 * r + 1, 2 * r + 1 };
}
} // namespace

class KnobPixels : public ::testing::TestWithParam<float>
{
};

// A continuous knob at half travel: the value arc runs from -135 degrees to
// twelve o'clock, the pointer stands straight up, label and value in their strips.
TEST_P(KnobPixels, ContinuousKnobsDrawTheArcToTheValueAndThePointer)
{
    const float scale = GetParam();
    for (int row : { 0, 1 })
    {
        Rig rig(row == 0 ? "mix" : "duck", row, 0);
        rig.setValue(0.5f);
        const auto image = paintComponent(rig.knob, scale);
        keepPicture(image, juce::String("knob-") + (row == 0 ? "big" : "small") + "-" + juce::String((int) (scale * 100)));
        const auto dial = rig.knob.dialSquare();
        const float r = dial.getWidth() / 2.0f;
        const auto c = dial.getCentre();
        // Grows with the scale, so a probe covers about the same part of the dial: 1 pixel each
        // way at scale 1, 2 at scale 2.
        const int probe = (int) std::ceil(scale);

        for (float a : { -120.0f, -90.0f, -45.0f, -10.0f })
            EXPECT_GT(pixelsLike(image, around(polarPx(c, a, 0.92f * r, scale), probe), theme::accent), 0) << row << " arc at " << a;
        // Half travel puts the end of the arc at 0 degrees, so these angles lie beyond it while
        // those above lie before it.
        for (float a : { 20.0f, 90.0f, 120.0f })
            EXPECT_EQ(inkIn(image, around(polarPx(c, a, 0.92f * r, scale), probe)), 0) << row << " only the faint track at " << a;
        EXPECT_GT(pixelsLike(image, around(polarPx(c, 0.0f, 0.46f * r, scale), probe), theme::text, 30), 0) << "pointer";
        // Opposite the pointer there must be no text colour, so a line drawn right across the dial
        // would fail.
        EXPECT_EQ(pixelsLike(image, around(polarPx(c, 180.0f, 0.46f * r, scale), probe), theme::text, 30), 0);
        EXPECT_GT(pixelsLike(image, around(polarPx(c, 180.0f, 0.6f * r, scale), probe), theme::raised, 4), 0) << "disc";
        EXPECT_GT(inkIn(image, juce::Rectangle<int>(0, 0, rig.knob.getWidth(), row == 0 ? 20 : 17) * scale), 10) << "label";
        EXPECT_GT(inkIn(image, rig.knob.valueStrip() * scale), 10) << "value";
        // The strip between the knob's left edge and the dial, less 2 pixels for smoothed edges.
        // Top and bottom are trimmed by 25 units, which keeps the label and the value out of the
        // count.
        EXPECT_EQ(inkIn(image, juce::Rectangle<int>(0, 0, (int) (dial.getX() * scale) - 2, image.getHeight())
                                   .withTrimmedTop((int) (25 * scale))
                                   .withTrimmedBottom((int) (25 * scale))),
                  0)
            << "nothing left of the dial";
    }
}

// Detent dots on the travel, the chosen one larger and brighter, no value arc;
// the big stepped knob shows its value in the dial, the small one a pointer.
TEST_P(KnobPixels, SteppedKnobsDrawDetentDots)
{
    const float scale = GetParam();
    for (int row : { 0, 1 })
    {
        Rig rig(row == 0 ? "interval" : "voiceb", row, 6);
        rig.setValue(0.4f); // detent 2
        const auto image = paintComponent(rig.knob, scale);
        keepPicture(image, juce::String("knob-stepped-") + (row == 0 ? "big" : "small") + "-" + juce::String((int) (scale * 100)));
        const auto dial = rig.knob.dialSquare();
        const float r = dial.getWidth() / 2.0f;
        const auto c = dial.getCentre();
        const int probe = (int) std::ceil(scale);

        for (int i = 0; i < 6; ++i)
        {
            // The travel of 270 degrees has five gaps of 54 between six dots. Detent 2 lands at 2
            // * 54 - 135 = -27, where the small knob's pointer is looked for below.
            const float a = (float) i * 54.0f - 135.0f;
            EXPECT_GT(inkIn(image, around(polarPx(c, a, 0.92f * r, scale), probe)), 0) << "dot " << i;
            // Checks both ways: the chosen dot must show the text colour and the other five must
            // not.
            EXPECT_EQ(pixelsLike(image, around(polarPx(c, a, 0.92f * r, scale), probe), theme::text, 40) > 0, i == 2) << "dot " << i;
            // Halfway to the next dot, 27 degrees on, nothing may be drawn. The last dot has no
            // next one.
            if (i < 5)
                EXPECT_EQ(inkIn(image, around(polarPx(c, a + 27.0f, 0.92f * r, scale), probe)), 0) << "between " << i;
        }
        if (row == 0)
            EXPECT_GT(inkIn(image, juce::Rectangle<float>(c.x - 12, c.y - 6, 24, 12).toNearestInt() * scale), 10) << "value in the dial";
        else
            EXPECT_GT(pixelsLike(image, around(polarPx(c, -27.0f, 0.46f * r, scale), probe), theme::text, 30), 0) << "pointer";
    }
}

// The scale becomes a whole percentage, as in At100 and At200, because a test name may not contain
// a decimal point.
INSTANTIATE_TEST_SUITE_P(Scale, KnobPixels, ::testing::Values(1.0f, 2.0f),
                         [](const auto& info) { return "At" + std::to_string((int) (info.param * 100)); });

TEST(KnobLook, AccentsCaptionsAndLabels)
{
    Rig plain("interval", 0, 6);
    Rig clear("interval", 0, 6);
    clear.knob.accent = [] { return juce::Colour(0x00000000u); };
    EXPECT_TRUE(samePixels(paintComponent(plain.knob), paintComponent(clear.knob))) << "transparent is no accent";

    Rig warm("interval", 0, 6);
    warm.knob.accent = [] { return theme::orange; };
    warm.knob.caption = [] { return juce::String("OCTAVE"); };
    const auto image = paintComponent(warm.knob);
    keepPicture(image, "knob-stepped-accent");
    const auto c = warm.knob.dialSquare().getCentre();
    const float r = warm.knob.dialSquare().getWidth() / 2.0f;
    EXPECT_GT(pixelsLike(image, around(polarPx(c, -135.0f, 0.92f * r, 1.0f), 2), theme::orange, 30), 0) << "accent dot";
    EXPECT_FALSE(samePixels(image, paintComponent(plain.knob)));

    Rig named("mix", 0, 0), labelled("mix", 0, 0, "Mix");
    EXPECT_TRUE(samePixels(paintComponent(named.knob), paintComponent(labelled.knob))) << "an empty label shows the name";
}

// As the window wires it: each gesture is one edit group of the workspace,
// so a drag, a notch and a double-click are one undo step each (the presses of
// a double-click open groups that change nothing and leave no step).
TEST(Knob, EachEditIsOneUndoStepOfTheWorkspace)
{
    QuorvelProcessor processor;
    auto& ws = processor.workspace;
    // Lets the workspace take its baseline before the first edit, so that the count below starts
    // from a settled state.
    ws.timerCallback();
    Knob knob(Handle(processor.tree, "decay",
                     [&ws](bool began, const juce::String& name) {
                         if (began)
                             ws.beginEdit(name);
                         else
                             ws.endEdit();
                     }),
              0, {}, 0);
    knob.setSize(168, 138);
    Mouse mouse(knob);
    const int before = ws.history.undoCount();

    mouse.down(onDial);
    // Twelve moves inside one gesture, which must still add up to a single step.
    for (int d = 5; d <= 60; d += 5)
        mouse.dragBy({ 0.0f, (float) -d });
    mouse.up(onDial, true);
    EXPECT_EQ(ws.history.undoCount(), before + 1);
    mouse.wheel(onDial, 0.2f);
    EXPECT_EQ(ws.history.undoCount(), before + 2);
    mouse.doubleClick(onDial);
    // Counts as a step because the drag and the notch have moved the decay away from its default.
    EXPECT_EQ(ws.history.undoCount(), before + 3);
    // Each group that was opened has been closed, including the two from the presses of the
    // double-click.
    EXPECT_EQ(ws.openGestures(), 0);
    EXPECT_EQ(knob.parameter()->getCurrentValueAsText(), "4.0 s");
}

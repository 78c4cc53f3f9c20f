// The picture sky's rate run by the real message loop: frames made slow on
// purpose lower it, the sky still moves by real time, cheap frames raise it
// again; and a host window nobody sees gets no frames at all.
#include <gtest/gtest.h> // first: the X headers' macros clash with its names

#include <algorithm>
#include <functional>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1 // the framework's display connection
#include "sky/juce/FramePacer.h"
#include "sky/juce/SkyPictures.h"

#include "tests/skypictures/XHostWindow.h"

#include <X11/extensions/XTest.h>

using marlobendix::appkit::FramePacer;
using quorvel::sky::SkyPictures;
using namespace quorvel::testing;

namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

// Generous: a loaded machine ticks late, and a wait that is met ends at once.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    const double end = nowMs() + timeoutMs;
    while (!done() && nowMs() < end)
        pump(10);
    return done();
}

// A frame's cost held for a while of frames at the normal rate.
int intervalAfter(FramePacer& p, double costMs, int frames)
{
    for (int i = 0; i < frames; ++i)
        p.frameCost(costMs, p.intervalMs());
    return p.intervalMs();
}
} // namespace

TEST(FramePacer, FramesFillAtMostHalfTheThreadAndNeverComeFasterThanNormal)
{
    FramePacer p(30.0);
    EXPECT_EQ(p.intervalMs(), 33);
    EXPECT_EQ(intervalAfter(p, 10.0, 60), 33); // cheap frames: the normal rate
    EXPECT_GT(intervalAfter(p, 60.0, 3), 100); // dear ones lower it within three frames...
    EXPECT_NEAR(intervalAfter(p, 60.0, 20), 120, 1); // ...to twice their cost
    EXPECT_EQ(intervalAfter(p, 1e6, 5), 5000);      // never slower than one in five seconds

    // One slow frame among cheap ones is forgotten within about a second.
    FramePacer q(30.0);
    intervalAfter(q, 5.0, 30);
    q.frameCost(400.0, 33.0);
    EXPECT_GE(q.intervalMs(), 200);
    double waited = 0.0;
    while (q.intervalMs() > 33 && waited < 5000.0)
    {
        waited += q.intervalMs();
        q.frameCost(5.0, q.intervalMs());
    }
    EXPECT_EQ(q.intervalMs(), 33);
    EXPECT_LT(waited, 1500.0);

    // Readings that are no time at all change nothing.
    const int before = q.intervalMs();
    q.frameCost(std::nan(""), 33.0);
    q.frameCost(-5.0, 33.0);
    EXPECT_EQ(q.intervalMs(), before);
}

namespace
{
// The sky's time on the message thread, as the test sees it from outside.
struct TimedSky : SkyPictures
{
    void timerCallback() override
    {
        const double start = nowMs();
        SkyPictures::timerCallback();
        busyMs += nowMs() - start;
    }
    void paint(juce::Graphics& g) override
    {
        const double start = nowMs();
        SkyPictures::paint(g);
        busyMs += nowMs() - start;
    }
    double busyMs = 0.0;
};
} // namespace

TEST(PictureSkyRate, SlowFramesLowerTheRateTheSkyKeepsRealTimeCheapFramesRaiseItAgain)
{
    TimedSky sky;
    ASSERT_TRUE(sky.ready());
    sky.setSize(680, 290);
    sky.addToDesktop(0);
    sky.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return sky.frames >= 10; }));
    pump(1000);
    // 33 ms here; an instrumented build's frames may already ask for more.
    const int normal = sky.timerIntervalMs();

    // Every frame's composition takes 100 ms on purpose (or as long as the
    // whole interval was, where frames are slow already): at 30 a second
    // that would be all of the message thread and more.
    sky.slowFrameMs = std::max(100.0, normal * 1.0);
    ASSERT_TRUE(pumpUntil([&] { return sky.timerIntervalMs() >= 1.6 * sky.slowFrameMs; }))
        << sky.timerIntervalMs() << " after " << normal;

    // Fewer frames, about half the thread's time, and each frame moves the
    // sky by the real time since the last: between two frames some way
    // apart its clock has kept up with the wall clock.
    auto afterFrame = [&](int n) {
        const int target = sky.frames + n;
        EXPECT_TRUE(pumpUntil([&] { return sky.frames >= target; }, 20000));
    };
    afterFrame(1);
    const int frames = sky.frames;
    const double clock = sky.sky.clock, busy = sky.busyMs, start = nowMs();
    afterFrame(4);
    const double seconds = (nowMs() - start) / 1000.0;
    const double perSecond = (sky.frames - frames) / seconds;
    EXPECT_LT(perSecond, 1000.0 / 150.0) << sky.timerIntervalMs();
    EXPECT_LT((sky.busyMs - busy) / 1000.0 / seconds, 0.65) << perSecond << " frames a second";
    const double moved = sky.sky.clock - clock;
    EXPECT_GT(moved, seconds * 0.8) << "over " << seconds << " s at " << perSecond << " frames a second";
    EXPECT_LT(moved, seconds * 1.2) << "over " << seconds << " s at " << perSecond << " frames a second";

    // Cheap again: back to about the rate of before within a few seconds.
    sky.slowFrameMs = 0.0;
    ASSERT_TRUE(pumpUntil([&] { return sky.timerIntervalMs() <= normal * 1.3 + 20; }))
        << sky.timerIntervalMs() << " after " << normal;
    sky.removeFromDesktop();
}

namespace
{
class PictureSkyUnseen : public ::testing::TestWithParam<Unseen>
{
};
} // namespace

TEST_P(PictureSkyUnseen, AHostWindowNobodySeesGetsNoFramesUntilItShowsAgain)
{
    XHostWindow host(640, 300);
    ASSERT_TRUE(host.ok());
    juce::Component plugin;
    plugin.setSize(640, 300);
    SkyPictures sky;
    plugin.addAndMakeVisible(sky);
    sky.setBounds(plugin.getLocalBounds());
    host.embed(plugin);
    ASSERT_TRUE(pumpUntil([&] { return sky.frames >= 5 && sky.paints >= 5; }));

    for (int round = 0; round < 2; ++round)
    {
        host.hide(GetParam());
        // The framework still calls it showing; the server says otherwise.
        ASSERT_TRUE(pumpUntil([&] { return sky.timerIntervalMs() == SkyPictures::hiddenIntervalMs; }));
        EXPECT_TRUE(sky.isShowing());
        const int frames = sky.frames, paints = sky.paints;
        pump(1200);
        EXPECT_EQ(sky.frames, frames) << "round " << round;
        EXPECT_LE(sky.paints, paints + 1) << "round " << round; // the last frame's paint may still be due

        host.show(GetParam());
        ASSERT_TRUE(pumpUntil([&] { return sky.frames >= frames + 5 && sky.paints >= paints + 5; }))
            << "round " << round;
    }
    plugin.removeFromDesktop();
}

INSTANTIATE_TEST_SUITE_P(Ways, PictureSkyUnseen, ::testing::Values(Unseen::unmapped, Unseen::markedHidden),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

namespace
{
struct Pressed : juce::Component
{
    void mouseDown(const juce::MouseEvent&) override { at = nowMs(); }
    double at = 0.0;
};
} // namespace

// A click the server has sent while the message thread waited for a reply
// (here the framework's connection synced) sits in the X library's queue,
// where the run loop's wait on the connection does not see it. It is
// handled within a few tens of milliseconds all the same, however few
// frames the sky asks for.
TEST(XEventsQueued, AClickReadIntoTheQueueByAReplyIsHandledAtOnce)
{
    Display* test = XOpenDisplay(nullptr);
    ASSERT_NE(test, nullptr);
    Pressed window;
    window.setBounds(60, 60, 200, 120);
    window.addToDesktop(0);
    window.setVisible(true);
    pump(300);
    ::Display* framework = juce::XWindowSystem::getInstance()->getDisplay();

    auto strandedClick = [&] {
        window.at = 0.0;
        XTestFakeMotionEvent(test, -1, 160, 120, 0);
        XTestFakeButtonEvent(test, 1, True, 0);
        XTestFakeButtonEvent(test, 1, False, 0);
        XSync(test, False);
        juce::Thread::sleep(50); // the server has passed the click on
        {
            const juce::XWindowSystemUtilities::ScopedXLock lock;
            XSync(framework, False); // a reply: the click comes in ahead of it
        }
        return nowMs();
    };

    for (int i = 0; i < 3; ++i)
    {
        const double sent = strandedClick();
        ASSERT_TRUE(pumpUntil([&] { return window.at > 0.0; }, 2000)) << "click " << i;
        EXPECT_LT(window.at - sent, 100.0) << "click " << i;
    }
    window.removeFromDesktop();
    XCloseDisplay(test);
}

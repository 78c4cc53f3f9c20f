// The picture sky's rate run by the real message loop: frames made slow on
// purpose lower it, the sky still moves by real time, cheap frames raise it
// again; and a host window nobody sees gets no frames at all.
#include "sky/juce/FramePacer.h"
#include "sky/juce/SkyPictures.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/skypictures/XHostWindow.h" // last: the X headers' macros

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

TEST(PictureSkyRate, SlowFramesLowerTheRateTheSkyKeepsRealTimeCheapFramesRaiseItAgain)
{
    SkyPictures sky;
    ASSERT_TRUE(sky.ready());
    sky.setSize(680, 290);
    sky.addToDesktop(0);
    sky.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return sky.frames >= 10; }));
    EXPECT_EQ(sky.timerIntervalMs(), 33);

    // Every frame takes 100 ms on purpose: at 30 a second that would be all
    // of the message thread and more.
    sky.slowFrameMs = 100.0;
    ASSERT_TRUE(pumpUntil([&] { return sky.timerIntervalMs() >= 180; })) << sky.timerIntervalMs();

    // Fewer frames, each taking the real time since the last: the sky's
    // clock keeps up with the wall clock.
    const int frames = sky.frames;
    const double clock = sky.sky.clock, start = nowMs();
    pump(2500);
    const double seconds = (nowMs() - start) / 1000.0;
    const double perSecond = (sky.frames - frames) / seconds;
    EXPECT_LT(perSecond, 1000.0 / 150.0) << sky.timerIntervalMs();
    EXPECT_GT(perSecond, 0.5);
    const double moved = sky.sky.clock - clock;
    EXPECT_GT(moved, seconds * 0.8) << "over " << seconds << " s at " << perSecond << " frames a second";
    EXPECT_LT(moved, seconds * 1.2) << "over " << seconds << " s at " << perSecond << " frames a second";

    // Cheap again: back to the normal rate within a few seconds.
    sky.slowFrameMs = 0.0;
    ASSERT_TRUE(pumpUntil([&] { return sky.timerIntervalMs() == 33; })) << sky.timerIntervalMs();
    const int again = sky.frames;
    pump(1000);
    EXPECT_GT(sky.frames - again, 10);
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
        EXPECT_EQ(sky.timerIntervalMs(), 33);
    }
    plugin.removeFromDesktop();
}

INSTANTIATE_TEST_SUITE_P(Ways, PictureSkyUnseen, ::testing::Values(Unseen::unmapped, Unseen::markedHidden),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

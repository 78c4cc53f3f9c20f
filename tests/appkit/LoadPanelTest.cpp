// The framework's X11 declarations: one test reads its display connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <gtest/gtest.h>

#include "appkit/LoadPanel.h"
#include "appkit/Mouse.h"
#include "appkit/Pixels.h"

#include <atomic>
#include <thread>

namespace appkit = marlobendix::appkit;
using namespace quorvel::testing;

namespace
{
// Relaxed order is enough here: values are read on the thread that wrote them, or after join has
// ordered the audio thread's writes before the reads.
constexpr auto relaxed = std::memory_order_relaxed;

// Two stage names give the table three rows, CHAIN, OTHER and TOTAL, which the entry indices 0 to
// 2 below rely on.
appkit::LoadPanel::Config productConfig()
{
    appkit::LoadPanel::Config c;
    c.title = "Quorvel";
    c.stageNames = { "CHAIN", "OTHER" };
    return c;
}

// 48 kHz, 512-sample blocks (10.667 ms each): the chain takes 5.333 ms (50 %),
// the rest 2.667 ms (25 %), until the means have settled; then one block takes
// 16 ms (150 %: one overrun), 12.2 ms of it in the chain (114.4 %).
void fillSteadyThenOneOverrun(quorvel::LoadMeter& meter)
{
    meter.prepare(48000.0, 512);
    // In seconds, as update expects: 512 / 48000 = 0.010667.
    const double block = 512.0 / 48000.0;
    // 2000 blocks are about 21 s of audio, long enough for the means to reach 50, 25 and 75 %.
    for (int i = 0; i < 2000; ++i)
    {
        const double stages[] = { block * 0.5, block * 0.25 };
        meter.update(stages, block * 0.75, 512);
    }
    // The stage times add up to the 0.016 s total. OTHER takes 0.0038 / 0.010667 = 35.6 %, which
    // the report rounds to 36.
    const double stages[] = { 0.0122, 0.0038 };
    meter.update(stages, 0.016, 512);
}

// The numbers come in as finished text, so each test spells out the rounding it expects: one
// decimal for the mean, none for the worst. The percent signs land in columns 19 and 28, right
// under the last letters of MEAN and WORST.
juce::String line(const char* name, const char* mean, const char* worst)
{
    // The report's columns: a 10-wide name, then 7-wide numbers each with "%".
    return juce::String(name).paddedRight(' ', 10) + " " + juce::String(mean).paddedLeft(' ', 7) + "% "
           + juce::String(worst).paddedLeft(' ', 7) + "%\n";
}

// What a started xclip reads from the clipboard, while this process answers
// (through its message loop): an xclip still waiting at a deadline a loaded
// machine can meet is ended, since reading its output would block for ever.
juce::String outputOf(juce::ChildProcess& xclip)
{
    const auto until = juce::Time::getMillisecondCounter() + 30000;
    while (xclip.isRunning() && juce::Time::getMillisecondCounter() < until)
        runMessages(20);
    if (xclip.isRunning())
    {
        xclip.kill();
        return "<xclip got no answer in 30 s>";
    }
    return xclip.readAllProcessOutput();
}

bool startXclip(juce::ChildProcess& xclip)
{
    return xclip.start(juce::StringArray { "xclip", "-o", "-selection", "clipboard" });
}

// Reads the clipboard as another X client does.
juce::String clipboardSeenByAnotherClient()
{
    juce::ChildProcess xclip;
    return startXclip(xclip) ? outputOf(xclip) : "<xclip did not start>";
}
} // namespace

TEST(LoadPanel, ReportsAFilledMeterInItsColumns)
{
    quorvel::LoadMeter meter;
    fillSteadyThenOneOverrun(meter);
    appkit::LoadPanel panel(meter, productConfig());
    EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(0, 0, 340, 240));

    // The one slow block moves the means by about a hundredth of its distance from them: CHAIN
    // goes from 50 towards 114.4 and reaches 50.7, TOTAL from 75 towards 150 and reaches 75.8.
    const juce::String expected = juce::String("Quorvel DSP report  |  48.0 kHz  |  block 512\n")
                                  + "STAGE          MEAN    WORST\n" + line("CHAIN", "50.7", "114")
                                  + line("OTHER", "25.1", "36") + line("TOTAL", "75.8", "150") + "OVERRUNS 1\n";
    EXPECT_EQ(panel.report(), expected);
    // Without trimEnd the final newline would count as a seventh, empty line.
    EXPECT_EQ(juce::StringArray::fromLines(panel.report().trimEnd()).size(), 6);
}

TEST(LoadPanel, AnUnpreparedMeterReportsZeros)
{
    quorvel::LoadMeter meter;
    appkit::LoadPanel panel(meter, productConfig());
    const juce::String expected = juce::String("Quorvel DSP report  |  0.0 kHz  |  block 0\n")
                                  + "STAGE          MEAN    WORST\n" + line("CHAIN", "0.0", "0")
                                  + line("OTHER", "0.0", "0") + line("TOTAL", "0.0", "0") + "OVERRUNS 0\n";
    EXPECT_EQ(panel.report(), expected);
}

// The graph is (12, 30, 316, 70); the 100 % line lies two thirds up, at y 53.
// With the newest entry in slot 119, column j shows slot j, 316 / 120 wide.
TEST(LoadPanel, GraphColumnsFollowTheHistoryOnA150PercentScale)
{
    quorvel::LoadMeter meter;
    // Slot 119 is the last one, so the oldest entry is slot 0 and the graph starts there without
    // an offset.
    meter.historyIndex.store(119, relaxed);
    meter.history[10].store(0.01f, relaxed);
    meter.history[30].store(120.0f, relaxed);
    meter.history[60].store(300.0f, relaxed);
    meter.history[90].store(75.0f, relaxed);
    appkit::LoadPanel panel(meter, productConfig());
    ASSERT_EQ(panel.graphBounds(), juce::Rectangle<int>(12, 30, 316, 70));
    const auto image = paintComponent(panel);
    keepPicture(image, "load-panel-graph");

    const auto cfg = productConfig();
    // Calm bars are the accent at 75 % opacity over the deep background; this is the blended
    // colour that ends up in the image.
    const auto calm = cfg.deep.overlaidWith(cfg.accent.withAlpha(0.75f));
    // Gives a strip one pixel wide in bar j. Bars are 2.63 px wide and may start between pixels,
    // so ceil skips a partly covered left edge: bar 10 starts at 26.33, and x becomes 12 + 27 =
    // 39.
    auto column = [](int j, int top, int bottom) {
        const int x = 12 + (int) std::ceil(j * 316.0 / 120.0);
        return juce::Rectangle<int>(x, top, 1, bottom - top);
    };
    // 120 / 150 * 70 = 56 px, so the bar's top is at y 44. The strip starts two rows lower and the
    // empty check below ends one row above it, which keeps the edge out of both.
    EXPECT_GT(pixelsLike(image, column(30, 46, 100), cfg.warning, 6), 50) << "120 %: 56 px, over the 100 % line";
    EXPECT_EQ(pixelsLike(image, column(30, 30, 43), cfg.warning, 6), 0);
    EXPECT_GT(pixelsLike(image, column(60, 31, 100), cfg.warning, 6), 66) << "300 % is clamped to the full height";
    // 75 / 150 * 70 = 35 px puts the top at y 65.
    EXPECT_GT(pixelsLike(image, column(90, 66, 100), calm, 6), 30) << "75 %: 35 px in the calm colour";
    EXPECT_EQ(pixelsLike(image, column(90, 30, 63), calm, 6), 0);
    for (auto c : { cfg.warning, calm })
        EXPECT_EQ(pixelsLike(image, column(10, 30, 100), c, 6), 0) << "0.01 % draws nothing";
    // The 1-pixel line at y 53.3 tints rows 53 and 54; the rows around stay deep.
    EXPECT_EQ(pixelsLike(image, { 20, 53, 40, 2 }, cfg.deep, 2), 0) << "the 100 % line";
    // 40 is the full width of the strip, so each of its pixels must still be the plain background.
    EXPECT_EQ(pixelsLike(image, { 20, 51, 40, 1 }, cfg.deep, 2), 40);
    EXPECT_EQ(pixelsLike(image, { 20, 56, 40, 1 }, cfg.deep, 2), 40);
}

struct WarningCase
{
    const char* name;
    int index;        // meter entry: 0, 1 stages, 2 the total
    bool worstColumn; // the worst column, else the mean column
    float value;
    bool warns;
};

// Holds no state; each case builds its own meter and panel.
class LoadPanelWarning : public ::testing::TestWithParam<WarningCase>
{
};

// Rows of 24 from y 108; the worst column is the right 52 px (276-328), the
// mean the 56 px left of it.
TEST_P(LoadPanelWarning, NumbersTurnOrangeOnlyPastTheirThreshold)
{
    const auto& c = GetParam();
    // The meter is never prepared, so the other entries stay zero and orange in the table can come
    // from the stored value alone.
    quorvel::LoadMeter meter;
    (c.worstColumn ? meter.worst : meter.mean)[(size_t) c.index].store(c.value, relaxed);
    appkit::LoadPanel panel(meter, productConfig());
    const auto row = panel.tableRowBounds(c.index);
    ASSERT_EQ(row, juce::Rectangle<int>(12, 108 + 24 * c.index, 316, 24));
    const auto image = paintComponent(panel);
    const auto box = c.worstColumn ? row.withTrimmedLeft(316 - 52) : row.withTrimmedLeft(316 - 108).withWidth(56);
    const int orange = pixelsLike(image, box, productConfig().warning, 30);
    if (c.warns)
        EXPECT_GT(orange, 15);
    else
        EXPECT_EQ(orange, 0);
    EXPECT_GT(inkIn(image, box), 15) << "the number is drawn either way";
}

// Both limits are exclusive: a mean of 50.0 and a worst of 100 stay plain, while 50.1 and 101 turn
// orange.
INSTANTIATE_TEST_SUITE_P(Thresholds, LoadPanelWarning,
                         ::testing::Values(WarningCase { "StageMean50", 0, false, 50.0f, false },
                                           WarningCase { "StageMean50_1", 0, false, 50.1f, true },
                                           WarningCase { "TotalMean50_1", 2, false, 50.1f, true },
                                           WarningCase { "Worst100", 1, true, 100.0f, false },
                                           WarningCase { "Worst101", 2, true, 101.0f, true }),
                         [](const auto& info) { return std::string(info.param.name); });

// RESET clears the worst values, the overruns and the history and keeps the
// means; it reaches the meter also while audio keeps updating it.
TEST(LoadPanel, ResetClearsWorstOverrunsAndHistoryAlsoWhileAudioRuns)
{
    quorvel::LoadMeter meter;
    fillSteadyThenOneOverrun(meter);
    for (int i = 0; i < 200; ++i) // fill the history with calm peaks
        meter.update(nullptr, 0.0016, 512);
    appkit::LoadPanel panel(meter, productConfig());
    keepPicture(paintComponent(panel), "load-panel-filled");
    // The calm blocks, at 0.0016 / 0.010667 = 15 %, have not lowered the worst total of 150 %, so
    // the zeros found later come from the press.
    ASSERT_GT(meter.worst[2].load(relaxed), 149.0f);
    float means[3];
    for (int i = 0; i < 3; ++i)
        means[i] = meter.mean[(size_t) i].load(relaxed);

    Mouse mouse(panel);
    const auto reset = panel.resetButtonBounds();
    EXPECT_EQ(reset, juce::Rectangle<int>(12, 208, 90, 26));
    auto press = [&] {
        mouse.down(reset.getCentre().toFloat());
        mouse.up(reset.getCentre().toFloat());
    };
    // The limit is 0 while nothing updates the meter and 2 when audio may have written its 1.9 %
    // again after the clear.
    auto expectCleared = [&](float below) {
        for (int i = 0; i < 3; ++i)
            EXPECT_LE(meter.worst[(size_t) i].load(relaxed), below) << "entry " << i;
        EXPECT_EQ(meter.overruns.load(relaxed), 0);
        for (int j = 0; j < quorvel::LoadMeter::historySize; ++j)
            EXPECT_LE(meter.history[(size_t) j].load(relaxed), below) << "slot " << j;
    };

    press();
    expectCleared(0.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(meter.mean[(size_t) i].load(relaxed), means[i]) << "the means keep their values";
    const auto image = paintComponent(panel);
    keepPicture(image, "load-panel-reset");
    const auto cfg = productConfig();
    const auto calm = cfg.deep.overlaidWith(cfg.accent.withAlpha(0.75f));
    EXPECT_EQ(pixelsLike(image, { 12, 30, 316, 70 }, calm, 6), 0) << "the graph is empty";
    EXPECT_EQ(pixelsLike(image, { 12, 30, 316, 70 }, cfg.warning, 30), 0);
    // The box spans the worst column of the three rows and leaves out the means, which survive the
    // reset.
    EXPECT_EQ(pixelsLike(image, { 276, 108, 52, 72 }, cfg.warning, 30), 0) << "worst 0 %, not orange";
    EXPECT_EQ(pixelsLike(image, { 12, 180, 316, 26 }, cfg.warning, 30), 0) << "overruns 0, not orange";
    EXPECT_GT(inkIn(image, { 12, 180, 120, 26 }), 20) << "the overruns line is still drawn";

    // Puts a 150 % worst and an overrun back, so the second reset has something to clear.
    fillSteadyThenOneOverrun(meter);
    std::atomic<bool> running { true };
    std::thread audio([&] {
        const double stages[] = { 0.0001, 0.0001 };
        while (running.load())
            meter.update(stages, 0.0002, 512); // 1.9 %
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    press();
    // Gives the audio thread time for more updates after the press; the join then ends them before
    // the values are checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    running = false;
    audio.join();
    expectCleared(2.0f);
}

TEST(LoadPanel, CopyPutsTheReportOnTheClipboardAndReadsCopiedFor24Ticks)
{
    quorvel::LoadMeter meter;
    fillSteadyThenOneOverrun(meter);
    appkit::LoadPanel panel(meter, productConfig());
    panel.stopTimer(); // ticks are driven by hand below
    const auto copy = panel.copyButtonBounds();
    EXPECT_EQ(copy, juce::Rectangle<int>(238, 208, 90, 26));
    // Only the button's area is kept, for comparing its label before, during and after the flash.
    const auto before = paintComponent(panel).getClippedImage(copy);

    // A marker text: it must survive the press between the buttons.
    juce::SystemClipboard::copyTextToClipboard("something else");
    Mouse mouse(panel);
    // RESET ends at x 102 and COPY starts at 238, both from y 208 to 234.
    mouse.down({ 200, 220 }); // between the buttons: nothing
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), "something else");
    EXPECT_EQ(meter.overruns.load(relaxed), 1);

    // No release follows: the press alone must copy.
    mouse.down(copy.getCentre().toFloat());
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), panel.report());
    EXPECT_EQ(panel.copiedTicksLeft(), 24);
    const auto copied = paintComponent(panel);
    keepPicture(copied, "load-panel-copied");
    EXPECT_FALSE(samePixels(copied.getClippedImage(copy), before)) << "the button reads COPIED";
    // 24 - 23 leaves one tick, so the label has to change back on exactly the 24th.
    for (int i = 0; i < 23; ++i)
        panel.timerCallback();
    EXPECT_EQ(panel.copiedTicksLeft(), 1);
    panel.timerCallback();
    EXPECT_EQ(panel.copiedTicksLeft(), 0);
    EXPECT_TRUE(samePixels(paintComponent(panel).getClippedImage(copy), before)) << "back to COPY";

    if (juce::File("/usr/bin/xclip").existsAsFile())
        EXPECT_EQ(clipboardSeenByAnotherClient(), panel.report());
    else
        ADD_FAILURE() << "xclip is missing (tools/setup.sh installs it): the clipboard was read only in-process";
}

// Another program asks for the copied report while this one is busy: a round
// trip to the X server (the pointer query a tooltip window makes on its timer,
// a sync) reads the request into Xlib's queue, where the message loop's poll
// of the connection no longer sees it. It is answered all the same, with no
// further event to wake the loop.
TEST(LoadPanel, TheCopiedReportIsServedWhenTheRequestWaitsInXlibsQueue)
{
    quorvel::LoadMeter meter;
    fillSteadyThenOneOverrun(meter);
    appkit::LoadPanel panel(meter, productConfig());
    panel.stopTimer();
    Mouse mouse(panel);
    mouse.down(panel.copyButtonBounds().getCentre().toFloat());
    ASSERT_EQ(juce::SystemClipboard::getTextFromClipboard(), panel.report());

    juce::ChildProcess xclip;
    ASSERT_TRUE(juce::File("/usr/bin/xclip").existsAsFile() && startXclip(xclip))
        << "xclip is missing (tools/setup.sh installs it)";
    // The message loop does not run meanwhile: the request is read from the
    // connection into the queue, and left there.
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE(display, nullptr);
    bool queued = false;
    for (const auto until = juce::Time::getMillisecondCounter() + 20000;
         !queued && juce::Time::getMillisecondCounter() < until;)
    {
        juce::Thread::sleep(10);
        XLockDisplay(display);
        XEvent request;
        if (XCheckTypedEvent(display, SelectionRequest, &request))
        {
            XPutBackEvent(display, &request);
            queued = true;
        }
        XUnlockDisplay(display);
    }
    ASSERT_TRUE(queued) << "xclip asked for nothing";
    EXPECT_EQ(outputOf(xclip), panel.report());
}

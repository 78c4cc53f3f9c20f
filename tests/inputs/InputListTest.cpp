// The input list: its grid and size, what a cell shows, and which presses it reports.
#include "appkit/InputList.h"
#include "appkit/Pixels.h"

#include <gtest/gtest.h>

using marlobendix::appkit::InputList;
using marlobendix::appkit::InputListCallbacks;
using marlobendix::appkit::InputListStyle;

namespace
{
juce::MouseEvent pressAt(juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1,
                            false);
}

juce::Image paintOf(juce::Component& c)
{
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g(image);
    c.paintEntireComponent(g, true);
    return image;
}

bool near(juce::Colour a, juce::Colour b, int tolerance = 8)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
        && std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// Pixels inside a rectangle that pass a test (anti-aliased ink is partly covered).
template <typename Test>
int countWhere(const juce::Image& image, juce::Rectangle<int> r, Test test)
{
    int n = 0;
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            n += test(image.getPixelAt(x, y)) ? 1 : 0;
    return n;
}

bool orangeInk(juce::Colour c) { return c.getRed() > 100 && c.getRed() > c.getBlue() + 40; }
bool greyInk(juce::Colour c) { return c.getGreen() > 60; }
} // namespace

struct GridCase
{
    friend void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    int count;
    int channels, columns, rows, width, height;
};

class InputListGrid : public ::testing::TestWithParam<GridCase>
{
};

TEST_P(InputListGrid, SizesItselfToItsChannels)
{
    const auto& c = GetParam();
    InputList list("io", c.count, {}, {});
    EXPECT_EQ(list.getChannelCount(), c.channels);
    EXPECT_EQ(list.getColumns(), c.columns);
    EXPECT_EQ(list.getRows(), c.rows);
    EXPECT_EQ(list.getWidth(), c.width);
    EXPECT_EQ(list.getHeight(), c.height);
    // The last channel closes the last column; channels run down each column first.
    EXPECT_EQ(list.cellBounds(c.channels - 1).getX(), list.getGridLeft() + 156 * (c.columns - 1));
    EXPECT_EQ(list.cellBounds(c.rows - 1).getY(), 38 + 28 * (c.rows - 1));
}

INSTANTIATE_TEST_SUITE_P(Counts, InputListGrid,
                         ::testing::Values(GridCase { "None", 0, 1, 1, 1, 176, 76 },
                                           GridCase { "One", 1, 1, 1, 1, 176, 76 },
                                           GridCase { "Two", 2, 2, 1, 2, 176, 104 },
                                           GridCase { "Nine", 9, 9, 2, 5, 332, 188 },
                                           GridCase { "Sixteen", 16, 16, 2, 8, 332, 272 },
                                           GridCase { "SixtyFour", 64, 64, 8, 8, 1268, 272 },
                                           GridCase { "AHundred", 100, 64, 8, 8, 1268, 272 }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InputList, AWideTitleWidensTheListAndCentresTheGrid)
{
    InputListStyle style;
    style.textWidth = [](const juce::String& text, const juce::Font&) { return text == "A LONG INTERFACE NAME" ? 400.4f : 0.0f; };
    InputList list("a long interface name", 3, style, {});
    EXPECT_EQ(list.getWidth(), 436);
    EXPECT_EQ(list.getGridLeft(), (436 - 156) / 2);
}

TEST(InputList, PaintsPickedCellsMarksAndMeters)
{
    InputListStyle style;
    InputListCallbacks callbacks;
    // Channel 0: picked with a mark, at full scale. Channel 1: -60 dB exactly.
    // Channel 2: just above the floor. Channel 3: -6 dB. Channel 4: silent.
    const float levels[] = { 1.0f, 0.001f, 0.0011f, 0.5f, 0.0f };
    callbacks.isPicked = [](int i) { return i == 0; };
    callbacks.markOf = [](int i) { return i == 0 ? juce::String("LR") : juce::String(); };
    callbacks.levelOf = [&](int i) { return levels[i]; };
    InputList list("Fake interface", 5, style, callbacks);

    const auto image = paintOf(list);
    quorvel::testing::keepPicture(image, "input-list");

    const auto barCentre = [&](int i, float fromLeft) {
        const auto cell = list.cellBounds(i);
        return image.getPixelAt(cell.getX() + 58 + (int) fromLeft, cell.getY() + 14);
    };

    // Full scale: the bar in the hot colour up to the end of the shortened meter (62 px beside a mark).
    EXPECT_TRUE(near(barCentre(0, 3), style.meterHotColour));
    EXPECT_TRUE(near(barCentre(0, 58), style.meterHotColour));
    EXPECT_TRUE(near(barCentre(0, 66), style.pickedFill)) << "the gap before the mark";
    // -60 dB: only the track. Just above: the 6-pixel minimum.
    EXPECT_TRUE(near(barCentre(1, 3), style.meterTrack));
    EXPECT_TRUE(near(barCentre(2, 3), style.meterColour));
    EXPECT_TRUE(near(barCentre(2, 12), style.meterTrack));
    // -6 dB is 90 % of the 86-pixel meter, below the hot level.
    EXPECT_TRUE(near(barCentre(3, 70), style.meterColour));
    EXPECT_TRUE(near(barCentre(3, 82), style.meterTrack));
    EXPECT_TRUE(near(barCentre(4, 3), style.meterTrack));

    // The picked cell is filled and outlined; its mark sits in the box at the meter's end.
    const auto c0 = list.cellBounds(0);
    EXPECT_TRUE(near(image.getPixelAt(c0.getX() + 40, c0.getY() + 6), style.pickedFill));
    EXPECT_GT(countWhere(image, { c0.getX() + 10, c0.getY() + 1, 136, 2 }, orangeInk), 200) << "outline";
    EXPECT_GT(countWhere(image, { c0.getX() + 126, c0.getY() + 6, 18, 16 }, orangeInk), 5) << "mark";
    EXPECT_GT(countWhere(image, { c0.getX() + 10, c0.getY() + 6, 44, 16 }, orangeInk), 5) << "picked label";
    const auto c1 = list.cellBounds(1);
    EXPECT_EQ(countWhere(image, { c1.getX(), c1.getY(), 156, 28 }, orangeInk), 0);
    EXPECT_GT(countWhere(image, { c1.getX() + 10, c1.getY() + 6, 44, 16 }, greyInk), 5) << "label";
    EXPECT_EQ(countWhere(image, { c1.getX() + 126, c1.getY() + 6, 18, 16 }, greyInk), 0) << "no mark";
    EXPECT_GT(countWhere(image, { 18, 4, 120, 30 }, greyInk), 5) << "title";
}

TEST(InputList, PressesOnCellsOnlyAreReported)
{
    std::vector<std::pair<int, bool>> presses;
    InputListCallbacks callbacks;
    callbacks.onClick = [&](int i, juce::ModifierKeys m) { presses.emplace_back(i, m.isShiftDown()); };
    InputList list("a long interface name to widen the list", 9, {}, callbacks); // two columns of 5

    const float left = (float) list.getGridLeft();
    list.mouseDown(pressAt(list, { left + 10.0f, 20.0f }));                            // the header
    list.mouseDown(pressAt(list, { left - 2.0f, 50.0f }));                             // the margin beside the grid
    list.mouseDown(pressAt(list, { left + 160.0f, 38.0f + 28.0f * 4 + 5.0f }));        // below the short column
    EXPECT_TRUE(presses.empty());

    list.mouseDown(pressAt(list, { left, 38.0f }));                                    // top left corner of channel 0
    list.mouseDown(pressAt(list, { left + 156.0f, 38.0f + 28.0f }, juce::ModifierKeys::shiftModifier)); // channel 6
    list.mouseDown(pressAt(list, { left + 155.5f, 38.0f + 27.5f }));                   // still channel 0
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[0], std::make_pair(0, false));
    EXPECT_EQ(presses[1], std::make_pair(6, true));
    EXPECT_EQ(presses[2], std::make_pair(0, false));
}

TEST(InputList, APressThatDeletesTheListIsSafe)
{
    std::unique_ptr<InputList> owner;
    int calls = 0;
    InputListCallbacks deleting;
    deleting.onClick = [&](int, juce::ModifierKeys) {
        ++calls;
        owner.reset(); // as a menu closing on a press would
    };
    owner = std::make_unique<InputList>("io", 2, InputListStyle {}, std::move(deleting));
    auto* list = owner.get();
    list->mouseDown(pressAt(*list, { 20.0f, 45.0f }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(owner, nullptr);
}

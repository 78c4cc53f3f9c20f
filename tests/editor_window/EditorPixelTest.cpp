// The whole window painted by the framework's software renderer at 100 % and
// 150 %, the panel shut and open: the knobs' dials, the freeze latch, the PRO
// strip's hairlines and the PRO switch stand where the layout puts them, and
// nothing shows below the strip while the panel is shut.
#include "EditorHarness.h"

#include "appkit/chrome/Theme.h"
#include "editor/CanvasLayout.h"
#include "editor/PixelCache.h"

#include <cmath>
#include <optional>

namespace quorvel::testing
{
namespace
{
namespace theme = marlobendix::appkit::theme;

struct Shot
{
    const char* name;
    double scale;
    bool open;
};

class WindowPixels : public EditorTest, public ::testing::WithParamInterface<Shot>
{
protected:
    juce::Image image;
    double s = 1.0;
    double tolerance = 1.0;

    void paintWindow()
    {
        const auto& shot = GetParam();
        s = shot.scale;
        tolerance = shot.scale == 1.0 ? 1.0 : 1.0 + shot.scale / 2.0;

        auto& e = open();
        const auto size = sizeForScale(shot.scale);
        e.setSize(size.width, size.height);
        processor->workspace.pro = true; // the second row at full strength
        e.timerCallback();
        if (shot.open)
        {
            e.toggleProPanel();
            const double t0 = juce::Time::getMillisecondCounterHiRes();
            while (juce::Time::getMillisecondCounterHiRes() < t0 + fullFoldMs + 5.0)
                runFor(5);
            e.timerCallback();
            ASSERT_EQ(e.getFoldOffset(), 100);
        }
        image = e.createComponentSnapshot(e.getLocalBounds(), true, 1.0f);
        auto file = juce::File(QUORVEL_TEST_OUTPUT_DIR).getChildFile(juce::String("window_") + shot.name + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
    }

    // The canvas paints no more than a vertical gradient where no control
    // stands: a pixel far left on the same row is the background.
    bool ink(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= image.getWidth() || y >= image.getHeight())
            return false;
        const auto p = image.getPixelAt(x, y);
        const auto b = image.getPixelAt(3, y);
        const int d = juce::jmax(std::abs(p.getRed() - b.getRed()), std::abs(p.getGreen() - b.getGreen()),
                                 std::abs(p.getBlue() - b.getBlue()));
        return d > 4;
    }

    int px(double canvas) const { return static_cast<int>(std::floor(canvas * s)); }

    // The first inked pixel from `from` towards `to` along a row or a column,
    // as an edge position in canvas units: a left or top edge is where the
    // pixel starts, a right or bottom edge where it ends.
    std::optional<double> edgeOnRow(double yc, double fromX, double toX) const
    {
        const int y = px(yc), a = px(fromX), b = px(toX), step = a < b ? 1 : -1;
        for (int x = a; x != b; x += step)
            if (ink(x, y))
                return (step > 0 ? x : x + 1) / s;
        return std::nullopt;
    }

    std::optional<double> edgeOnColumn(double xc, double fromY, double toY) const
    {
        const int x = px(xc), a = px(fromY), b = px(toY), step = a < b ? 1 : -1;
        for (int y = a; y != b; y += step)
            if (ink(x, y))
                return (step > 0 ? y : y + 1) / s;
        return std::nullopt;
    }

    void expectEdge(std::optional<double> got, double expected, const juce::String& what) const
    {
        ASSERT_TRUE(got.has_value()) << what << ": no ink";
        EXPECT_NEAR(*got, expected, tolerance) << what;
    }

    // A knob's dial in a cell of the canvas: the track's outer edge left,
    // right and on top, the disc's rim below, the disc's fill inside.
    void expectKnob(juce::Rectangle<int> cell, bool big, const juce::String& id)
    {
        const double w = cell.getWidth(), h = cell.getHeight();
        const double L = juce::jmin(h, big ? 20.0 : 17.0);
        const double V = juce::jmin(h - L, big ? 22.0 : 19.0);
        const double B = h - L - V;
        const double r = juce::jmin(B, w) * 0.94 / 2.0;
        const double cx = cell.getX() + w / 2.0, cy = cell.getY() + L + B / 2.0;
        const double stroke = big ? 3.2 : 2.6;
        const double track = 0.92 * r + stroke / 2.0;

        expectEdge(edgeOnRow(cy, cell.getX(), cx), cx - track, id + " left");
        expectEdge(edgeOnRow(cy, cell.getRight() - 0.5, cx), cx + track, id + " right");
        expectEdge(edgeOnColumn(cx, cell.getY() + L, cy), cy - track, id + " top");
        expectEdge(edgeOnColumn(cx, cell.getBottom() - V - 0.5, cy), cy + 0.8 * r + 0.5, id + " bottom");

        const auto fill = image.getPixelAt(px(cx), px(cy + 0.7 * r));
        EXPECT_NEAR(fill.getRed(), theme::raised.getRed(), 3) << id;
        EXPECT_NEAR(fill.getBlue(), theme::raised.getBlue(), 3) << id;
    }

    void expectLatch(juce::Rectangle<int> cell)
    {
        const double D = juce::jmin(cell.getHeight() - 4.0 - 22.0, cell.getWidth() - 4.0);
        const double cx = cell.getX() + cell.getWidth() / 2.0, cy = cell.getY() + 22.0 + D / 2.0;
        const double ring = 0.38 * D + 0.75;
        expectEdge(edgeOnRow(cy, cell.getX(), cx), cx - ring, "freeze left");
        expectEdge(edgeOnRow(cy, cell.getRight() - 0.5, cx), cx + ring, "freeze right");
        expectEdge(edgeOnColumn(cx, cell.getY() + 20.0, cy), cy - ring, "freeze top");
        expectEdge(edgeOnColumn(cx, cell.getBottom() - 0.5, cy), cy + ring, "freeze bottom");
    }
};

TEST_P(WindowPixels, ControlsStandWhereTheLayoutPutsThem)
{
    paintWindow();
    const int fold = GetParam().open ? 100 : 0;
    ASSERT_EQ(image.getWidth(), sizeForScale(s).width);

    // The first row: five knobs of 168 x 138 from x = 176, then the latch.
    for (int i = 0; i < 5; ++i)
        expectKnob({ 176 + 168 * i, 589 - fold, 168, 138 }, true, juce::String("first row ") + juce::String(i));
    expectLatch({ 176 + 168 * 5, 589 - fold, 168, 138 });

    // The PRO strip: hairlines on its middle line from its left to its right edge.
    const double stripY = 733 - fold;
    std::optional<double> hairline;
    for (double y = stripY; y < stripY + 22 && !hairline; y += 1.0 / s)
        if (ink(px(180), px(y)))
            hairline = y;
    ASSERT_TRUE(hairline.has_value()) << "no hairline";
    EXPECT_NEAR(*hairline, stripY + 10, tolerance + 0.5);
    expectEdge(edgeOnRow(*hairline, 100, 300), 176, "strip left");
    expectEdge(edgeOnRow(*hairline, 1300, 1100), 1184, "strip right");

    if (!GetParam().open)
    {
        // Shut: below the strip only the ten empty pixels of the panel's clip.
        for (double y = 756; y < 765; y += 1.0)
            for (double x = 10; x < 1330; x += 2.0)
                ASSERT_FALSE(ink(px(x), px(y))) << "ink at " << x << ", " << y;
        return;
    }

    // Open: seven second-row knobs of 112 x 82 from x = 288 (voice B hidden),
    // their row 8 below the panel clip's top at 655.
    for (int i = 0; i < 7; ++i)
        expectKnob({ 288 + 112 * i, 663, 112, 82 }, false, juce::String("second row ") + juce::String(i));

    // The PRO switch at (200, 691, 64, 26): its halo fills its bounds when on.
    const juce::Rectangle<double> sw { 200, 691, 64, 26 };
    expectEdge(edgeOnRow(sw.getCentreY(), sw.getX() - 8, sw.getCentreX()), sw.getX(), "switch left");
    expectEdge(edgeOnRow(sw.getCentreY(), sw.getRight() + 8, sw.getCentreX()), sw.getRight(), "switch right");
    expectEdge(edgeOnColumn(sw.getCentreX(), sw.getY() - 6, sw.getCentreY()), sw.getY(), "switch top");
    expectEdge(edgeOnColumn(sw.getCentreX(), sw.getBottom() + 6, sw.getCentreY()), sw.getBottom(), "switch bottom");
}

INSTANTIATE_TEST_SUITE_P(Scales, WindowPixels,
                         ::testing::Values(Shot { "100_shut", 1.0, false }, Shot { "100_open", 1.0, true },
                                           Shot { "150_shut", 1.5, false }, Shot { "150_open", 1.5, true }),
                         [](const auto& info) { return std::string("at") + info.param.name; });
} // namespace
} // namespace quorvel::testing

namespace quorvel::testing
{
namespace
{
// The header (over the sky) and the controls keep their own painting as the
// window's pixels where that is exact: what the window shows of them is
// their painting afresh, and a change inside them shows at the next paint.
TEST_F(EditorTest, KeptPaintingIsPaintingAfresh)
{
    auto& e = open();
    e.timerCallback();
    auto* header = e.getHeader();
    ASSERT_NE(header, nullptr);
    auto* kept = dynamic_cast<WholePixelCache*>(header->getCachedComponentImage());
    ASSERT_NE(kept, nullptr);
    const juce::Rectangle<int> band(0, 0, e.getWidth(), 54);

    auto largestDifference = [](const juce::Image& a, const juce::Image& b) {
        int most = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
                most = juce::jmax(most, std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                  std::abs(p.getBlue() - q.getBlue()));
            }
        return most;
    };
    // The same header painted without the cache (the sky holds still between the two).
    auto afresh = [&](float scale) {
        header->setCachedComponentImage(nullptr);
        auto img = e.createComponentSnapshot(band, true, scale);
        kept = new WholePixelCache(*header);
        header->setCachedComponentImage(kept);
        return img;
    };

    for (const float scale : { 1.0f, 2.0f, 1.25f })
    {
        kept->invalidateAll();
        const int rendersBefore = kept->renders;
        const auto shown = e.createComponentSnapshot(band, true, scale);
        // 54 rows at 125 % fall between pixels: painted as usual, nothing kept.
        EXPECT_EQ(kept->renders - rendersBefore, scale == 1.25f ? 0 : 1) << scale;
        EXPECT_LE(largestDifference(shown, afresh(scale)), 2) << scale;
    }

    // Kept at 100 %, then the load badge's figure changes inside it.
    e.createComponentSnapshot(band, true, 1.0f);
    const int rendersBefore = kept->renders;
    const auto before = e.createComponentSnapshot(band, true, 1.0f);
    EXPECT_EQ(kept->renders, rendersBefore) << "an unchanged header is painted afresh";
    auto& badge = e.getPerfBadge();
    badge.load = 87.6f;
    badge.latencySamples = 512;
    badge.repaint();
    const auto after = e.createComponentSnapshot(band, true, 1.0f);
    EXPECT_EQ(kept->renders, rendersBefore + 1);
    EXPECT_GT(largestDifference(before, after), 40) << "the badge's new figure does not show";
    EXPECT_LE(largestDifference(after, afresh(1.0f)), 2);

    // A knob keeps its dial the same way, and shows the host's new value at
    // the next tick's paint.
    auto& amount = part("amount");
    auto* dial = dynamic_cast<WholePixelCache*>(amount.getCachedComponentImage());
    ASSERT_NE(dial, nullptr);
    const auto cell = amount.getBoundsInParent();
    const auto still = e.createComponentSnapshot(cell, true, 2.0f);
    const int dialRenders = dial->renders;
    EXPECT_EQ(largestDifference(still, e.createComponentSnapshot(cell, true, 2.0f)), 0);
    EXPECT_EQ(dial->renders, dialRenders);
    auto* p = processor->tree.getParameter("amount");
    p->setValueNotifyingHost(p->getValue() < 0.5f ? 0.95f : 0.05f);
    e.timerCallback();
    const auto moved = e.createComponentSnapshot(cell, true, 2.0f);
    EXPECT_EQ(dial->renders, dialRenders + 1);
    EXPECT_GT(largestDifference(still, moved), 40) << "the dial does not follow its value";
    amount.setCachedComponentImage(nullptr);
    EXPECT_LE(largestDifference(moved, e.createComponentSnapshot(cell, true, 2.0f)), 2);
}
} // namespace
} // namespace quorvel::testing

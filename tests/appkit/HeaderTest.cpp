/*
 * Checks a product header piece by piece: logo, brand mark, registers with undo and redo arrows,
 * preset strip and menu style. Small builders give the tests the same theme, header and preset
 * model, so a test changes only what it is about. Looks are judged by painting a component into an
 * image and counting pixels near a colour inside a rectangle, with limits that grow with the
 * scale. Behaviour is judged by simulated presses whose callbacks write into a string, so one
 * comparison covers which callbacks ran, how often and in what order.
 */
#include <gtest/gtest.h>

#include "appkit/LinkOpener.h"
#include "appkit/ProductInfo.h"
#include "appkit/chrome/ChromeText.h"
#include "appkit/chrome/ProductHeader.h"
#include "appkit/Mouse.h"
#include "appkit/PeerMouse.h"
#include "appkit/Pixels.h"

namespace appkit = marlobendix::appkit;
namespace chrome = marlobendix::appkit::chrome;
using namespace quorvel::testing;

namespace marlobendix::appkit::chrome::detail
{
// The array is declared without a length, so its size has to come from the separate integer. Name,
// type and namespace must match the definition exactly, or the test does not link.
extern const unsigned char logoSvg[];
extern const int logoSvgSize;
} // namespace marlobendix::appkit::chrome::detail

namespace
{
// The window's style for the header: a transparent band.
appkit::ChromeTheme windowTheme()
{
    // Fields not set here, such as the typeface and the tracking, keep the theme's defaults; the
    // menu test relies on that for its first look.
    appkit::ChromeTheme t;
    // The pixel test expects no ink at all in the band beside the tab, which holds only while this
    // colour is fully transparent.
    t.band = juce::Colours::transparentBlack;
    t.hairline = appkit::theme::accentWash;
    t.accent = appkit::theme::accent;
    t.warm = appkit::theme::orange;
    t.text = appkit::theme::text;
    t.textDim = appkit::theme::textDim;
    t.bright = juce::Colours::white;
    return t;
}

// A plain component to fill the header's slots. The tests own these objects and hand the header
// bare pointers.
struct Extra : juce::Component
{
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::red); }
};

// No painter is passed. The first two metrics are the heights the tests below count on: 30 for the
// band, where the hairline runs, and 50 for the tab that hangs below it.
std::unique_ptr<chrome::ProductHeader> makeHeader(int registers = 4)
{
    return std::make_unique<chrome::ProductHeader>(quorvel::productInfo(), nullptr, windowTheme(),
                                                   chrome::ProductHeader::Metrics { 30.0f, 50.0f, false }, registers);
}

// Kind 1 with index -1 is the default preset, kind 2 an entry of the list. With kind 2 the index
// must be 0 to 2, because it is used to look up the name.
chrome::presetmenu::Model factoryModel(int kind, int index, bool modified = false)
{
    chrome::presetmenu::Model m;
    m.banks = { "Quorvel" };
    m.entries = { { 0, "Octave cloud" }, { 0, "Fifth and octave" }, { 0, "Under the cloud" } };
    m.kind = kind;
    m.index = index;
    // The index is read only for kind 2, so the -1 that goes with the default never becomes a huge
    // unsigned subscript.
    m.currentName = kind == 2 ? m.entries[(size_t) index].name : "Default";
    m.modified = modified;
    return m;
}

// Counts of pixels by their nearest of a few colours, for opaque pixels only.
int opaqueNear(const juce::Image& image, juce::Colour c, int tolerance = 6)
{
    return pixelsLike(image, image.getBounds(), c, tolerance);
}
} // namespace

// ---------------------------------------------------------------------------
// The logo

TEST(Logo, EmbeddedDocumentIsTheHandDrawnMarkInThreeGreys)
{
    // The length is given explicitly, so the text does not depend on a terminating zero after the
    // bytes.
    const std::string svg(reinterpret_cast<const char*>(chrome::detail::logoSvg), (size_t) chrome::detail::logoSvgSize);
    // An exact size: any edit to the embedded drawing, even of white space, has to change this
    // number too.
    EXPECT_EQ(svg.size(), 8217u);
    EXPECT_NE(svg.find("viewBox=\"0 0 850 865\""), std::string::npos);
    size_t at = 0;
    int fills = 0;
    while ((at = svg.find("fill=\"", at)) != std::string::npos)
    {
        // The search text is 6 characters long, so the value starts at `at + 6`; 7 characters take
        // the # and six hex digits. A fill given as a word such as none would fail the check
        // below.
        const auto colour = svg.substr(at + 6, 7);
        EXPECT_TRUE(colour == "#ffffff" || colour == "#999999" || colour == "#444444") << colour;
        ++fills;
        // Steps past this match. Without it the next search would find the same place again and
        // the loop would not end.
        at += 6;
    }
    // Keeps the loop from passing on nothing: a drawing with no fill attributes would never reach
    // the colour check.
    EXPECT_GT(fills, 3);
    ASSERT_NE(chrome::logoDrawable(), nullptr);
    EXPECT_EQ(chrome::logoDrawable(), chrome::logoDrawable()); // read once
}

// White gives the plain logo; a tint replaces the three greys by the tint at
// 1.0, 0.8 and 0.45, and each tint is made once.
TEST(Logo, TintReplacesTheGreys)
{
    // These comparisons are of pointers, not of looks: white has to return the very same drawable,
    // and a second request for a tint the one already made.
    EXPECT_EQ(chrome::tintedLogo(juce::Colours::white), chrome::logoDrawable());
    const juce::Colour tint(0xffff8a3du);
    const auto* tinted = chrome::tintedLogo(tint);
    ASSERT_NE(tinted, nullptr);
    EXPECT_NE(tinted, chrome::logoDrawable());
    EXPECT_EQ(tinted, chrome::tintedLogo(tint));

    const auto draw = [](const juce::Drawable* d) {
        // 170 by 173 is the 850 by 865 view box divided by 5, so the drawing fills the image
        // without empty margins.
        return paintImage(170, 173, 1.0f, [d](juce::Graphics& g) {
            d->drawWithin(g, { 0.0f, 0.0f, 170.0f, 173.0f }, juce::RectanglePlacement::centred, 1.0f);
        });
    };
    const auto plain = draw(chrome::logoDrawable()), orange = draw(tinted);
    keepPicture(plain, "logo-plain");
    keepPicture(orange, "logo-orange");

    // The colour expected in place of a grey. With k = 0.8 the tint's 255, 138, 61 becomes about
    // 204, 110, 49.
    const auto scaled = [tint](float k) {
        return juce::Colour::fromFloatRGBA(tint.getFloatRed() * k, tint.getFloatGreen() * k, tint.getFloatBlue() * k, 1.0f);
    };
    for (auto [grey, k] : { std::pair { juce::Colour(0xffffffffu), 1.0f }, { juce::Colour(0xff999999u), 0.8f },
                            { juce::Colour(0xff444444u), 0.45f } })
    {
        // The plain logo must really hold this grey, otherwise finding none of it in the tinted
        // picture would prove nothing.
        const int before = opaqueNear(plain, grey, 2);
        EXPECT_GT(before, 100) << grey.toDisplayString(false);
        EXPECT_EQ(opaqueNear(orange, grey, 2), 0) << grey.toDisplayString(false);
        // Tinting may change colours but not shapes, so the areas must agree to 5 percent plus 5
        // pixels: 1000 grey pixels allow 945 to 1055 tinted ones. The slack is for edge pixels,
        // which blend differently in each picture.
        EXPECT_NEAR(opaqueNear(orange, scaled(k), 3), before, before / 20 + 5) << k;
    }
}

// ---------------------------------------------------------------------------
// The header's pixels and layout

class HeaderPixels : public ::testing::TestWithParam<float>
{
};

// With the window's transparent band only the hairline, the names, the logo
// and the cells show; the tab hangs below the band; a tinted mark wears its tint.
TEST_P(HeaderPixels, BrandTabNamesLogoAndCells)
{
    const float scale = GetParam();
    auto header = makeHeader();
    Extra extra;
    header->setExtra(3, &extra, 30);
    header->presetCell().setModel(factoryModel(2, 0, true));
    header->setBounds(0, 0, 1360, 54);
    chrome::CompareCell::State s;
    s.active = 1;
    s.filled[0] = true;
    s.canUndo = true;
    header->compareCell().setState(s);

    const auto image = paintComponent(*header, scale);
    const auto tag = juce::String(juce::roundToInt(scale * 100));
    keepPicture(image, "header-" + tag);
    // Takes a rectangle in component units to image pixels, grown outwards to whole ones. At scale
    // 2 the strip 10, 48, 20, 2 becomes 20, 96, 40, 4.
    const auto px = [scale](juce::Rectangle<float> r) { return (r * scale).getSmallestIntegerContainer(); };

    auto& mark = header->brandMark();
    const auto l = mark.layoutFor((float) mark.getHeight());
    // The positions below mean nothing when the layout failed, so the test stops here in that
    // case.
    ASSERT_TRUE(l.ok);
    EXPECT_FLOAT_EQ(l.logo.getX(), 5.0f);
    EXPECT_FLOAT_EQ(l.logo.getWidth(), 39.0f); // 50 - 11
    EXPECT_EQ(header->blister().getHeight(), 50);

    // Logo in white (its greys), the maker's name in the brand colour, the
    // product's in white.
    const auto logoArea = px(l.logo);
    // Filled areas grow with the square of the scale, so 20 pixels at scale 1 become 80 at scale
    // 2. The limits for thin lines further down grow with the scale alone.
    EXPECT_GT(pixelsLike(image, logoArea, juce::Colours::white, 8), 20 * scale * scale);
    EXPECT_GT(pixelsLike(image, logoArea, juce::Colour(0xff444444u), 8), 10 * scale * scale);
    const auto names = px({ l.textX, 0.0f, 120.0f, 50.0f });
    EXPECT_GT(pixelsLike(image, names, appkit::theme::brand, 30), 10 * scale * scale);
    EXPECT_GT(pixelsLike(image, names, juce::Colours::white, 30), 30 * scale * scale);

    // Nothing fills the band; the hairline runs along y = 30 right of the tab
    // and along the tab's bottom below it.
    const auto blister = header->blister().getBounds();
    // The strip covers y 5 to 25, clear of the hairline at 30, and starts 10 to the right of the
    // tab to miss its edge.
    EXPECT_EQ(inkIn(image, px({ (float) blister.getRight() + 10.0f, 5.0f, 300.0f, 20.0f }), 8), 0);
    EXPECT_GT(inkIn(image, px({ 1000.0f, 29.0f, 200.0f, 2.0f }), 4), 150 * scale);
    EXPECT_GT(inkIn(image, px({ 10.0f, 48.0f, 20.0f, 2.0f }), 4), 10 * scale);
    EXPECT_EQ(inkIn(image, px({ 500.0f, 35.0f, 500.0f, 19.0f }), 4), 0);

    // The registers: the selected B's outline in the accent, A's filled dot.
    auto& cell = header->compareCell();
    // The button's bounds are relative to the cell, so the cell's position is added to reach
    // header coordinates. This covers one level only: the cell must stay a direct child of the
    // header.
    const auto b = cell.registerButton(1).getBoundsInParent() + cell.getPosition();
    EXPECT_GT(pixelsLike(image, px(b.toFloat()), appkit::theme::accent, 30), 20 * scale);
    const auto a = cell.registerButton(0).getBoundsInParent() + cell.getPosition();
    // Looks only at a 6 by 6 square near the button's top right corner, where the dot sits, so
    // orange elsewhere in the button does not count.
    EXPECT_GT(pixelsLike(image, px({ (float) a.getRight() - 8.0f, (float) a.getY() + 2.0f, 6.0f, 6.0f }),
                         appkit::theme::orange, 40), 2 * scale * scale);

    // The same mark tinted orange carries the tint in its logo square.
    mark.setLogoTint(appkit::palette::orange);
    const auto tinted = paintComponent(*header, scale);
    keepPicture(tinted, "header-tinted-" + tag);
    EXPECT_GT(pixelsLike(tinted, logoArea, appkit::palette::orange, 8), 20 * scale * scale);
    // The logo square from the first layout is used again here. No white may be left in it, so the
    // tint has to replace the greys and not lie beside them.
    EXPECT_EQ(pixelsLike(tinted, logoArea, juce::Colours::white, 8), 0);
}

// The function names the two runs. Names within a suite must be unique, so a further scale needs a
// name of its own here.
INSTANTIATE_TEST_SUITE_P(Scales, HeaderPixels, ::testing::Values(1.0f, 2.0f),
                         [](const auto& info) { return info.param == 1.0f ? "At100" : "At200"; });

// The row centres the group; a narrow window shifts the whole row left
// instead of running into the extras; hiding an extra frees its room and
// deleting one empties its slot.
TEST(HeaderLayout, RowShiftsFreesAndEmpties)
{
    auto header = makeHeader();
    Extra stamp, gear;
    // Held by pointer so that it can be deleted while the header is still alive.
    auto run = std::make_unique<Extra>();
    header->setExtra(0, &stamp, 60);
    header->setExtra(1, run.get(), 120);
    header->setExtra(3, &gear, 30);
    header->presetCell().setModel(factoryModel(1, -1));
    header->setBounds(0, 0, 1360, 54);

    auto& cell = header->compareCell();
    auto& preset = header->presetCell();
    // The slot of 30 ends 8 before the right edge, and the component is inset by 2 at each side
    // and 4 above and below: x is 1360 - 8 - 30 + 2 = 1324, the width 26, the height 30 - 8 = 22.
    EXPECT_EQ(gear.getBounds(), juce::Rectangle<int>(1360 - 8 - 30 + 2, 4, 26, 22));
    // Four registers of 26 after the 56 that lie before the first one, 160 in all.
    EXPECT_EQ(cell.getWidth(), 4 * 26 + 56);
    EXPECT_EQ(cell.getY(), 0);
    EXPECT_EQ(cell.getHeight(), 30);
    EXPECT_GT(preset.getX(), cell.getRight());
    EXPECT_LT(preset.getRight(), stamp.getX());
    const int groupCentre = (cell.getX() + preset.getRight()) / 2;
    EXPECT_NEAR(groupCentre, (header->blister().getRight() + stamp.getX()) / 2, 60);

    const int runLeft = run->getX();
    run->setVisible(false);
    // Slot 0 lies left of slot 1. The stamp now starts to the right of where its hidden neighbour
    // began, so that room was really given up and not left as a gap.
    EXPECT_GT(stamp.getX(), runLeft);
    run->setVisible(true);
    // Deleted without telling the header, which must notice by itself and return null for the slot
    // instead of a dangling pointer.
    run.reset();
    EXPECT_EQ(header->extra(1), nullptr);

    header->setBounds(0, 0, 420, 54);
    // Too narrow for the whole row: the tab leaves the window on the left, while the order of
    // cell, preset and stamp stays and none of them overlap.
    EXPECT_LT(header->blister().getX(), 0);
    EXPECT_LE(preset.getRight(), stamp.getX());
    EXPECT_LE(cell.getRight(), preset.getX());
}

TEST(HeaderLayout, ClicksBelowTheBandPassThroughExceptOnTheTab)
{
    auto header = makeHeader();
    header->setBounds(0, 0, 1360, 54);
    // All three points against a band 30 high: y 10 is inside it at any x, while y 45 is below it
    // and counts only at x 20, where the tab hangs.
    EXPECT_TRUE(header->hitTest(700, 10));
    EXPECT_TRUE(header->hitTest(20, 45));
    EXPECT_FALSE(header->hitTest(700, 45));
}

TEST(HeaderLayout, RegisterCountIsClamped)
{
    // Counts outside 1 to 8 go to the nearer end. The temporary header lives until the end of the
    // statement, so the reference to its cell stays valid while it is read.
    EXPECT_EQ(makeHeader(0)->compareCell().registerCount(), 1);
    EXPECT_EQ(makeHeader(12)->compareCell().registerCount(), 8);
}

// In the header the mark is compact and never calls the painter; in full mode
// it does, in the square after the names. A release on it opens the page.
TEST(BrandMarkTest, CompactFullPainterAndLink)
{
    int painted = 0;
    appkit::ChromeTheme theme = windowTheme();
    chrome::ProductHeader header(quorvel::productInfo(), [&](juce::Graphics&, juce::Rectangle<float>, bool) { ++painted; },
                                 theme, { 30.0f, 50.0f, false });
    header.setBounds(0, 0, 1360, 54);
    juce::Image image(juce::Image::ARGB, 400, 60, true);
    {
        juce::Graphics g(image);
        // Paints the children as well, so the brand mark inside the header gets its chance to call
        // the painter.
        header.paintEntireComponent(g, false);
    }
    EXPECT_EQ(painted, 0);

    chrome::BrandMark full(quorvel::productInfo(), [&](juce::Graphics&, juce::Rectangle<float>, bool) { ++painted; });
    full.setSize(400, 80);
    const auto l = full.layoutFor(80.0f);
    ASSERT_TRUE(l.ok);
    EXPECT_FLOAT_EQ(l.textX, 47.0f + 69.0f + 18.0f);
    EXPECT_GT(l.painterSquare.getX(), l.textX);
    // Text widths are known at size 100 and scale in proportion: 300 at 100 is 60 at size 20. The
    // wider of the two names decides where the square starts.
    const float names = std::max(full.makerWidthAt100() * l.makerSize, full.productWidthAt100() * l.productSize) / 100.0f;
    EXPECT_FLOAT_EQ(l.painterSquare.getX(), l.textX + names + 18.0f);
    // Logo and painter square take 69 + 18 each, so the width is the names plus 2 plus 174,
    // rounded up to a whole pixel.
    EXPECT_FLOAT_EQ(full.preferredWidth(80), std::ceil(names + 2.0f + 2.0f * (69.0f + 18.0f)));
    {
        juce::Graphics g(image);
        full.paint(g);
    }
    // Both painters raise the same counter, so 1 means that the full mark called its own once and
    // the header's still not at all.
    EXPECT_EQ(painted, 1);

    // Ratios outside [0.9, 1e30) are ignored.
    full.setSizeRatio(0.5f);
    // The refused value leaves the ratio as it was, here the 1.6 it started with.
    EXPECT_FLOAT_EQ(full.sizeRatio(), 1.6f);
    full.setSizeRatio(2.0f);
    EXPECT_FLOAT_EQ(full.sizeRatio(), 2.0f);

    juce::String opened;
    // Replaces the opening of the page, so the click below only records the address.
    full.openLink = [&](const juce::URL& u) { opened = u.toString(false); };
    Mouse m(full);
    m.down({ 10.0f, 10.0f });
    // Released at x 500 on a mark 400 wide: a press that ends outside is no click and opens
    // nothing.
    m.up({ 500.0f, 10.0f });
    EXPECT_TRUE(opened.isEmpty());
    m.click({ 10.0f, 10.0f });
    EXPECT_EQ(opened, "https://quillerwick.com/marlobendix/quorvel");
}

TEST(LinkOpener, OnlyWellFormedHttpsAddresses)
{
    EXPECT_TRUE(appkit::isOpenableWebLink(juce::URL("https://quillerwick.com/marlobendix/quorvel")));
    // Each address fails for its own reason: a scheme other than https, no host, a space in the
    // host, shell characters and a quote in the path, or a host that begins with a hyphen.
    for (const char* bad : { "http://quillerwick.com/", "file:///etc/passwd", "https://", "https://a b.com/",
                             "https://quillerwick.com/$(reboot)\"", "javascript:alert(1)", "https://-x.com/" })
        EXPECT_FALSE(appkit::isOpenableWebLink(juce::URL(bad))) << bad;
}

// ---------------------------------------------------------------------------
// Registers and arrows

class CompareCellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cell.setBounds(0, 0, 4 * 26 + 56, 30);
        cell.callbacks.onSelect = [this](int i) { log << "select " << i << ";"; };
        cell.callbacks.onMenu = [this](int i) { log << "menu " << i << ";"; };
        cell.callbacks.onCopy = [this](int a, int b) { log << "copy " << a << ">" << b << ";"; };
        cell.callbacks.onUndo = [this] { log << "undo;"; };
        cell.callbacks.onRedo = [this] { log << "redo;"; };
    }
    chrome::CompareCell cell { 4, windowTheme() };
    juce::String log;
};

// A right press opens the menu only; a press moved 6 px or less is a click;
// beyond 6 px it drags, and a drop on another register asks for a copy.
TEST_F(CompareCellTest, ClicksRightPressesDragsAndDrops)
{
    juce::Component window;
    window.setBounds(40, 40, 200, 40);
    // Adding a child does not hand over ownership: the cell belongs to the fixture and outlives
    // this window.
    window.addAndMakeVisible(cell);
    PeerMouse mouse(window);
    auto& c = cell.registerButton(2);
    EXPECT_EQ(c.getBounds(), juce::Rectangle<int>(56 + 52, 5, 26, 20));

    mouse.move(c, { 5.0f, 5.0f });
    mouse.down(c, { 5.0f, 5.0f }, juce::ModifierKeys::rightButtonModifier);
    // Moves 20 px with the right button held, which would be a drag with the left one; the log
    // must still hold the menu alone.
    mouse.drag(c, { 25.0f, 5.0f });
    mouse.up(c, { 25.0f, 5.0f });
    runMessages(20);
    EXPECT_EQ(log, "menu 2;");
    EXPECT_FALSE(c.isDragging());

    log.clear();
    mouse.move(c, { 5.0f, 5.0f });
    mouse.down(c, { 5.0f, 5.0f });
    // Exactly 6 px, from 5 to 11: the limit itself still counts as a click.
    mouse.drag(c, { 11.0f, 5.0f });
    mouse.up(c, { 11.0f, 5.0f });
    EXPECT_EQ(log, "select 2;");

    log.clear();
    mouse.dragAndDrop(cell.registerButton(0), c);
    runMessages(50);
    EXPECT_EQ(log, "copy 0>2;");
    EXPECT_FALSE(c.isDropHighlighted());
    EXPECT_FALSE(cell.registerButton(0).isDragging());

    // Dropped back on itself: no copy, no select.
    log.clear();
    mouse.move(c, { 5.0f, 5.0f });
    mouse.down(c, { 5.0f, 5.0f });
    // 7 px down is past the limit, so this press has become a drag and its release can no longer
    // select.
    mouse.drag(c, { 5.0f, 12.0f });
    mouse.drag(c, { 6.0f, 13.0f });
    mouse.up(c, { 6.0f, 13.0f });
    runMessages(50);
    EXPECT_EQ(log, "");
    window.removeFromDesktop();
}

// The 6 px is measured unrounded: a press moved a fraction past it drags.
TEST_F(CompareCellTest, ThePressDistanceIsComparedUnrounded)
{
    juce::Component window;
    window.setBounds(40, 40, 200, 40);
    window.addAndMakeVisible(cell);
    PeerMouse mouse(window);
    auto& c = cell.registerButton(1);
    struct Case
    {
        juce::Point<float> by;
        const char* log;
    };
    // The values sit on both sides of 6 so that rounding would show: 6.2 and 6.32 both round to 6
    // and would wrongly count as clicks.
    const Case cases[] = {
        { { 5.9f, 0.0f }, "select 1;" },
        { { 4.0f, 4.0f }, "select 1;" },  // 5.66 px
        { { 6.2f, 0.0f }, "" },           // a drag, dropped back on itself
        { { 6.0f, 2.0f }, "" },           // 6.32 px
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.by.toString());
        log.clear();
        const juce::Point<float> at { 5.0f, 5.0f };
        mouse.move(c, at);
        mouse.down(c, at);
        mouse.drag(c, at + k.by);
        mouse.up(c, at + k.by);
        runMessages(50);
        EXPECT_EQ(log, juce::String(k.log));
        EXPECT_FALSE(c.isDragging());
    }
    window.removeFromDesktop();
}

// Undo and redo follow the pushed state; tooltips carry the label only when
// enabled; a disabled arrow is faint and shows no hover.
TEST_F(CompareCellTest, StateArrowsAndTooltips)
{
    chrome::CompareCell::State s;
    s.active = 2;
    for (bool& f : s.filled)
        f = true;
    s.canUndo = true;
    s.undoLabel = "Decay";
    // Given although redo is not possible, to show that the tooltip leaves out the label of a
    // disabled arrow.
    s.redoLabel = "Tone";
    cell.setState(s);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(cell.registerButton(i).getToggleState(), i == 2);
        EXPECT_TRUE(cell.registerButton(i).isFilled());
    }
    EXPECT_TRUE(cell.undoArrow().isEnabled());
    EXPECT_FALSE(cell.redoArrow().isEnabled());
    EXPECT_EQ(cell.undoArrow().getTooltip(), "Undo Decay (" + juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0).getTextDescription() + ")");
    EXPECT_EQ(cell.redoArrow().getTooltip(),
              "Redo (" + juce::KeyPress('z', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0).getTextDescription() + ")");
    // Repeats the text literally, so a change in how the framework describes keys is noticed,
    // which the comparison above would follow silently.
    EXPECT_EQ(cell.undoArrow().getTooltip(), "Undo Decay (ctrl + Z)");

    Mouse(cell.undoArrow()).click({ 5.0f, 5.0f });
    Mouse(cell.redoArrow()).click({ 5.0f, 5.0f });
    EXPECT_EQ(log, "undo;");

    auto& redo = cell.redoArrow();
    // Painted directly with the hover flag on for both arrows, so only the enabled state can make
    // the pictures differ.
    const auto hoverOff = paintImage(22, 20, 2.0f, [&](juce::Graphics& g) { redo.paintButton(g, true, false); });
    auto& undo = cell.undoArrow();
    const auto hoverOn = paintImage(22, 20, 2.0f, [&](juce::Graphics& g) { undo.paintButton(g, true, false); });
    keepPicture(hoverOn, "arrow-undo-hover");
    keepPicture(hoverOff, "arrow-redo-disabled");
    // The hover fill covers the button's corners only when enabled.
    EXPECT_GT(inkIn(hoverOn, { 4, 4, 4, 4 }, 2), 0);
    EXPECT_EQ(inkIn(hoverOff, { 4, 4, 4, 4 }, 2), 0);
    // Arc and head overlap where they meet, so the faint arrow's darkest
    // pixel is at most two layers of 0.35.
    const auto darkest = [](const juce::Image& image) {
        int m = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                m = std::max(m, (int) image.getPixelAt(x, y).getAlpha());
        return m;
    };
    // One layer of 0.35 has an alpha of about 89 of 255. Two layers give 1 - 0.65 x 0.65 = 0.58,
    // about 147, just under the limit of 150.
    EXPECT_LE(darkest(hoverOff), 150);
    EXPECT_GE(darkest(hoverOff), 80);
    EXPECT_GE(darkest(hoverOn), 240);

    // The undo arrow is the redo arrow mirrored left to right.
    chrome::CompareCell::State both;
    // Both arrows must be enabled, or one would be painted faint and the comparison would measure
    // strength instead of shape.
    both.canUndo = both.canRedo = true;
    cell.setState(both);
    const auto undoInk = paintImage(22, 20, 2.0f, [&](juce::Graphics& g) { undo.paintButton(g, false, false); });
    const auto redoInk = paintImage(22, 20, 2.0f, [&](juce::Graphics& g) { cell.redoArrow().paintButton(g, false, false); });
    int mirrored = 0, same = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 44; ++x)
        {
            const int u = undoInk.getPixelAt(x, y).getAlpha();
            // The image is 44 wide, so column x faces column 43 - x. A true comparison adds 1,
            // which makes the sum a count of differing pixels.
            mirrored += std::abs(u - redoInk.getPixelAt(43 - x, y).getAlpha()) > 60;
            same += std::abs(u - redoInk.getPixelAt(x, y).getAlpha()) > 60;
        }
    EXPECT_LE(mirrored, 4);
    // The unmirrored pictures must clearly differ; for a symmetrical arrow the mirror check would
    // pass whatever its direction.
    EXPECT_GT(same, 40);
}

TEST(CompareCellDrops, TargetsRefuseForeignAndSelfDescriptions)
{
    chrome::CompareCell cell(4, windowTheme());
    auto& c = cell.registerButton(2);
    const auto details = [&](const juce::var& d) {
        return juce::DragAndDropTarget::SourceDetails(d, &cell.registerButton(0), {});
    };
    EXPECT_TRUE(c.isInterestedInDragSource(details(chrome::CompareCell::dragPrefix + "0")));
    // The target is register 2 itself, so its own number is refused although the prefix is right.
    // The two lines below try a foreign prefix and a prefix with no number.
    EXPECT_FALSE(c.isInterestedInDragSource(details(chrome::CompareCell::dragPrefix + "2")));
    EXPECT_FALSE(c.isInterestedInDragSource(details("register:0")));
    EXPECT_FALSE(c.isInterestedInDragSource(details(chrome::CompareCell::dragPrefix)));
}

// With eight registers, filled marks past the eighth do not exist; with one,
// only the first is read.
TEST(CompareCellCounts, FilledIsReadUpToTheCount)
{
    chrome::CompareCell eight(8, windowTheme()), one(1, windowTheme());
    chrome::CompareCell::State s;
    for (bool& f : s.filled)
        f = true;
    eight.setState(s);
    one.setState(s);
    EXPECT_TRUE(eight.registerButton(7).isFilled());
    EXPECT_EQ(one.registerCount(), 1);
    EXPECT_TRUE(one.registerButton(0).isFilled());
    // Registers are lettered from A, so index 7 is H.
    EXPECT_EQ(eight.registerButton(7).getButtonText(), "H");
}

// ---------------------------------------------------------------------------
// Preset strip

struct StepCase
{
    // Becomes the end of the test's name, so it must be unique and hold only letters and digits.
    const char* name;
    int kind, index, direction, wantKind, wantIndex;
};

class PresetSteps : public ::testing::TestWithParam<StepCase>
{
};

TEST_P(PresetSteps, CycleWrapsAndUnknownGoesToDefault)
{
    const auto& c = GetParam();
    const auto s = factoryModel(1, -1);
    auto m = s;
    // Set directly instead of through factoryModel, which would look up a name for index 9 in a
    // list of three.
    m.kind = c.kind;
    m.index = c.index;
    const auto step = m.step(c.direction);
    EXPECT_EQ(step.kind, c.wantKind);
    EXPECT_EQ(step.index, c.wantIndex);
}

// The steps form a ring: default, entries 0, 1, 2, then default again. A position outside it, such
// as index 9 or kind 0, goes to the default.
INSTANTIATE_TEST_SUITE_P(Cases, PresetSteps,
                         ::testing::Values(StepCase { "DefaultNext", 1, -1, 1, 2, 0 },
                                           StepCase { "DefaultPrevious", 1, -1, -1, 2, 2 },
                                           StepCase { "LastNext", 2, 2, 1, 1, -1 },
                                           StepCase { "MiddlePrevious", 2, 1, -1, 2, 0 },
                                           StepCase { "UnknownNext", 2, 9, 1, 1, -1 },
                                           StepCase { "NoneIsUnknown", 0, -1, -1, 1, -1 }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PresetSlot, LabelWidthIsMeasuredOverAllNamesAndTheDotFollowsModified)
{
    chrome::PresetSlotCell cell(appkit::ChromeTheme {});
    juce::String stepped;
    cell.onStep = [&](const chrome::presetmenu::Step& s) { stepped << s.kind << ":" << s.index << ";"; };
    bool opened = false;
    cell.onMenu = [&](juce::Component&) { opened = true; };

    EXPECT_TRUE(cell.setModel(factoryModel(1, -1)));
    const int preferred = cell.preferredLabelWidth();
    // The label's width depends on the list of names, not on the one chosen, so another choice or
    // a modified mark reports no change and the strip does not have to be laid out again.
    EXPECT_FALSE(cell.setModel(factoryModel(2, 1)));
    EXPECT_FALSE(cell.setModel(factoryModel(2, 2, true)));
    EXPECT_EQ(cell.preferredLabelWidth(), preferred);

    cell.setLabelWidth(preferred);
    cell.setSize(preferred + 48, 30);
    EXPECT_EQ(cell.label().getBounds(), juce::Rectangle<int>(40, 4, cell.labelWidthInUse(), 22));
    Mouse(cell.nextArrow()).click({ 5.0f, 5.0f });
    Mouse(cell.previousArrow()).click({ 5.0f, 5.0f });
    Mouse(cell.label()).click({ 5.0f, 5.0f });
    // The model stands at the last entry, 2: next wraps to the default and previous gives 1. The
    // callback does not move the model, so both steps start from entry 2.
    EXPECT_EQ(stepped, "1:-1;2:1;");
    EXPECT_TRUE(opened);

    const auto dot = juce::Rectangle<int>((int) cell.dotX() - 1, 0, 7, 30);
    const auto on = paintComponent(cell, 2.0f);
    keepPicture(on, "preset-slot-modified");
    EXPECT_GT(pixelsLike(on, dot * 2, appkit::theme::orange, 40), 4);
    // The same entry with only the modified mark taken away, so the missing orange can come from
    // nothing else.
    cell.setModel(factoryModel(2, 2, false));
    EXPECT_EQ(pixelsLike(paintComponent(cell, 2.0f), dot * 2, appkit::theme::orange, 40), 0);
}

TEST(PresetSlot, NarrowLabelCutsTheNameWithDots)
{
    chrome::FlatItem item(appkit::ChromeTheme {});
    const juce::String name = "Fifth and octave";
    const float full = item.widthOf(name);
    EXPECT_EQ(item.fitted(name, full + 1.0f), name);
    const auto cut = item.fitted(name, full * 0.6f);
    EXPECT_TRUE(cut.endsWith("...")) << cut;
    EXPECT_TRUE(name.startsWith(cut.dropLastCharacters(3))) << cut;
    EXPECT_LE(item.widthOf(cut), full * 0.6f);
    // The cut may fall just after a word, and the space there must go too: "Fifth and..." and not
    // "Fifth and ...".
    EXPECT_FALSE(cut.dropLastCharacters(3).endsWith(" "));
}

// ---------------------------------------------------------------------------
// Menu look

TEST(MenuLookTest, ColoursFontAndSectionHeader)
{
    auto theme = windowTheme();
    theme.band = juce::Colour(0x00000000u);
    chrome::MenuLook plain(theme);
    EXPECT_EQ(plain.findColour(juce::PopupMenu::backgroundColourId).getAlpha(), 0);
    EXPECT_EQ(plain.findColour(juce::PopupMenu::highlightedBackgroundColourId), theme.accent.withAlpha(0.35f));
    EXPECT_EQ(plain.findColour(juce::PopupMenu::highlightedTextColourId), juce::Colours::white);
    // With no typeface in the theme the look falls back to the framework's own menu font.
    EXPECT_EQ(plain.getPopupMenuFont().getTypefaceName(), juce::LookAndFeel_V4().getPopupMenuFont().getTypefaceName());

    theme.band = juce::Colour(0xff101010u);
    theme.typeface = appkit::chromeTypeface();
    theme.tracking = 0.06f;
    chrome::MenuLook look(theme);
    // An opaque band gives a lighter menu background, while the transparent one above had to stay
    // fully transparent.
    EXPECT_EQ(look.findColour(juce::PopupMenu::backgroundColourId), juce::Colour(0xff101010u).brighter(0.25f));
    EXPECT_FLOAT_EQ(look.getPopupMenuFont().getHeight(), 14.0f);
    EXPECT_FLOAT_EQ(look.fontOfHeight(14.0f).getExtraKerningFactor(), 0.06f);

    const auto image = paintImage(200, 30, 1.0f, [&](juce::Graphics& g) {
        look.drawPopupMenuSectionHeader(g, { 0, 0, 200, 30 }, "FACTORY");
    });
    keepPicture(image, "menu-section-header");
    const auto ink = inkBounds(image);
    // The ranges leave a few pixels for differences in how glyphs are drawn: the text starts at 12
    // to 15 from the left and ends at 20 to 24 in a row 30 high.
    EXPECT_GE(ink.getX(), 12);
    EXPECT_LE(ink.getX(), 15);
    EXPECT_LE(ink.getBottom(), 24);
    EXPECT_GE(ink.getBottom(), 20);
}

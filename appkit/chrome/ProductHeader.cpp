/*
 * Builds the product header: a coloured band, a deeper blister that carries the brand mark, the
 * register cell, the preset strip and up to four extra components. ProductHeader::resized works
 * out the widths and ChromeRow turns them into positions. The blister's fill and the hairline
 * under the header trace the same curve through addShoulderLine, so their edges agree. Components
 * referred to by plain pointer are watched as a listener, and the pointer is cleared when they are
 * deleted.
 */
#include "appkit/chrome/ProductHeader.h"

#include "appkit/LinkOpener.h"
#include "appkit/chrome/ChromeText.h"

#include <cmath>
#include <map>

namespace marlobendix::appkit::chrome
{
namespace detail
{
extern const unsigned char logoSvg[];
extern const int logoSvgSize;
} // namespace detail

namespace
{
// The logo and its tinted copies live until the framework shuts down, since
// drawables are components and must go while the framework is still there.
class LogoCache : public juce::DeletedAtShutdown
{
public:
    // The framework deletes this object at shutdown, so the static instance pointer has to be
    // cleared here or it would dangle.
    ~LogoCache() override { clearSingletonInstance(); }

    const juce::Drawable* plain()
    {
        // The flag, not the pointer, says whether reading was tried, so image data that gives no
        // drawable is parsed once and yields null from then on.
        if (!read)
        {
            read = true;
            logo = juce::Drawable::createFromImageData(detail::logoSvg, (size_t) detail::logoSvgSize);
        }
        return logo.get();
    }

    const juce::Drawable* tinted(juce::Colour tint)
    {
        auto* base = plain();
        if (base == nullptr || tint == juce::Colours::white)
            return base;
        // One recoloured copy is kept for each distinct colour, alpha included, and the returned
        // pointer stays valid until the cache goes.
        auto& slot = tints[tint.getARGB()];
        if (slot == nullptr)
        {
            slot = base->createCopy();
            const auto scaled = [tint](float k) {
                return juce::Colour::fromFloatRGBA(tint.getFloatRed() * k, tint.getFloatGreen() * k,
                                                   tint.getFloatBlue() * k, tint.getFloatAlpha());
            };
            // Replace the darkest first, so a tint that lands on another grey
            // is not replaced twice.
            slot->replaceColour(juce::Colour(0xff444444u), scaled(0.45f));
            // In this order no result can match a later search: 0.45 of a channel is at most 115,
            // below 0x99 (153), and 0.8 is at most 204, below 0xff. Starting with white, a tint of
            // 0xff999999 would be caught by the middle step and darkened again.
            slot->replaceColour(juce::Colour(0xff999999u), scaled(0.8f));
            slot->replaceColour(juce::Colour(0xffffffffu), scaled(1.0f));
        }
        return slot.get();
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(LogoCache)

private:
    bool read = false;
    std::unique_ptr<juce::Drawable> logo;
    std::map<juce::uint32, std::unique_ptr<juce::Drawable>> tints;
};

JUCE_IMPLEMENT_SINGLETON(LogoCache)

float smoothstep(float t)
{
    // For t from 0 to 1 this climbs from 0 to 1 and is level at both ends, so a shoulder joins the
    // straight edges without a corner. At t = 0.5 it gives 0.25 * 2 = 0.5.
    return t * t * (3.0f - 2.0f * t);
}
} // namespace

const juce::Drawable* logoDrawable()
{
    return LogoCache::getInstance()->plain();
}

const juce::Drawable* tintedLogo(juce::Colour tint)
{
    return LogoCache::getInstance()->tinted(tint);
}

// Continues the caller's open subpath and ends it at (x + w, top). A shoulder is 30 pixels of
// curve plus a flat run of 12 at the outer end, 42 in all, so w should be at least 84 with two
// shoulders and 42 with one. Without the first shoulder the line goes to the bottom at x.
void addShoulderLine(juce::Path& path, float x, float w, float top, float bottom, bool firstShoulder)
{
    const float depth = bottom - top;
    if (firstShoulder)
    {
        path.lineTo(x + 12.0f, top);
        for (int i = 1; i <= 30; ++i)
        {
            const float t = (float) i / 30.0f;
            path.lineTo(x + 12.0f + 30.0f * t, top + depth * smoothstep(t));
        }
    }
    else
    {
        path.lineTo(x, bottom);
    }
    path.lineTo(x + w - 42.0f, bottom);
    for (int i = 1; i <= 30; ++i)
    {
        const float t = (float) i / 30.0f;
        path.lineTo(x + w - 42.0f + 30.0f * t, top + depth * smoothstep(1.0f - t));
    }
    path.lineTo(x + w, top);
}

// ---------------------------------------------------------------------------

void ChromeRow::layout(juce::Rectangle<int> row, int minLeft)
{
    // An item's size is the slot it takes in the row; the insets shrink only the component inside
    // it. A height of 0 means the full row.
    const auto place = [&row](const Item& item, int x) {
        const int h = item.height > 0 ? item.height : row.getHeight();
        item.component->setBounds(x + item.inset, row.getY() + item.verticalInset,
                                  std::max(0, item.size - 2 * item.inset), std::max(0, h - 2 * item.verticalInset));
    };
    const auto skipped = [](const Item& item) {
        return item.component == nullptr || (item.onlyIfVisible && !item.component->isVisible());
    };

    int leftEdge = row.getX() + outerMargin;
    int rightEdge = row.getRight() - outerMargin;
    bool placedRight = false;

    // Right items go first and in reverse, so the one added last sits outermost. What they and the
    // left items leave over is the span in which the centre group is placed.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
    {
        if (it->kind != right || skipped(*it))
            continue;
        place(*it, rightEdge - it->size);
        rightEdge -= it->size + it->gap;
        placedRight = true;
    }

    for (const auto& item : items)
    {
        if (item.kind != left || skipped(item))
            continue;
        leftEdge += item.gap;
        place(item, leftEdge);
        leftEdge += item.size;
    }

    std::vector<const Item*> group;
    int total = 0;
    for (const auto& item : items)
        if (item.kind == centre && !skipped(item))
        {
            group.push_back(&item);
            total += item.size;
        }
    if (group.empty())
        return;

    const int n = (int) group.size();
    // Kept at 1 for a single item so that the division below stays valid; the spacing is then 0.
    // For example, with two items totalling 300, minGap 10, maxGap 40, free 320 and no reserves,
    // desired grows from 310 to 320 and the spacing becomes 20.
    const int gaps = std::max(n - 1, 1);
    const int free = rightEdge - leftEdge;
    int desired = total + gaps * minGap;
    if (free >= desired)
        desired = std::min(total + gaps * maxGap, free);
    int spacing = n > 1 ? (std::min(free - rightReserve - leftReserve, desired) - total) / gaps : 0;
    if (spacing < 0)
        spacing = 0;
    const int block = total + gaps * spacing;
    const int centring = (free - block) / 2;
    // The group is centred in the free span but starts no further left than leftReserve or, when
    // that lies further right, minLeft.
    int start = minLeft < leftEdge + leftReserve ? leftEdge + std::max(leftReserve, centring)
                                                 : std::max(minLeft, leftEdge + centring);
    // A right item takes precedence over minLeft: with the limit at 500 and a block of 300, a
    // start of 220 is pulled back to 200.
    if (placedRight && rightEdge - rightReserve - block < start)
        start = rightEdge - rightReserve - block;

    for (const auto* item : group)
    {
        place(*item, start);
        start += item->size + spacing;
    }
}

// ---------------------------------------------------------------------------

BrandMark::BrandMark(const ProductInfo& info, BrandPainter p)
    : maker(juce::String::fromUTF8(typographicApostrophes(info.maker.toStdString()).c_str())),
      product(juce::String::fromUTF8(typographicApostrophes(info.name.toStdString()).c_str())),
      pageUrl(info.pageUrl),
      painter(std::move(p)),
      openLink([](const juce::URL& url) { openWebLink(url); })
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);

    // Everything is measured once at height 100 and scaled later by size / 100. The baseline is at
    // y = 0 and y grows downwards, so ink above it has a negative top, hence the minus signs. The
    // two sample strings give the ascender and descender that layoutFor reserves whatever the
    // names contain.
    const auto f = chromeFont(100.0f);
    const auto makerBox = glyphInkBounds(f, maker);
    const auto productBox = glyphInkBounds(f, product);
    const auto tall = glyphInkBounds(f, juce::String::fromUTF8("Hbdfhklt\xe2\x80\x99"));
    const auto deep = glyphInkBounds(f, "gjpqy");
    makerWidth = textWidth(f, maker);
    productWidth = textWidth(f, product);
    makerInk = -makerBox.getY();
    productInk = -productBox.getY();
    productDepth = std::max(0.0f, productBox.getBottom());
    ascender = -tall.getY() / 100.0f;
    descender = std::max(0.0f, deep.getBottom()) / 100.0f;
    // layoutFor divides by these measures, so an empty name or a font without outlines makes the
    // layout report failure, and nothing is drawn.
    measuredOk = !makerBox.isEmpty() && !productBox.isEmpty() && !tall.isEmpty() && !deep.isEmpty()
                 && makerWidth > 0.0f && productWidth > 0.0f && makerInk > 0.0f && productInk > 0.0f
                 && ascender > 0.0f;
}

BrandMark::Layout BrandMark::layoutFor(float height) const
{
    Layout out;
    if (!measuredOk)
        return out;
    const float inset = leftInset.value_or(47.0f);
    const float a = std::max(0.0f, height - 11.0f);
    // f is the height of both lines in units of the maker's size, with a gap of 0.3 between them.
    // With ascender 0.75, descender 0.25 and ratio 1 it is 2.05, so a height of 52 leaves a = 41
    // and gives s = 20.
    const float f = (ascender + descender) * ratio + ascender + 0.3f;
    const float s = a / f;
    // Sizes the product name so that both lines come out equally wide, as far as the limits allow.
    // Widths of 600 and 400 ask for 1.5, which a ratio of 1.2 cuts to 1.2.
    const float q = juce::jlimit(0.9f, std::max(0.9f, ratio), makerWidth / productWidth);
    const float p = s * q;
    const float block = (productInk + productDepth) / 100.0f * p + (makerInk / 100.0f + 0.3f) * s;
    // Ink taller than the sampled letters may not fit the square; the layout is then refused, with
    // a small tolerance for rounding.
    if (f * s > a * 1.00001f || block > a * 1.00001f)
        return out;

    const float y0 = (a - block) / 2.0f + s * makerInk / 100.0f;
    const float y1 = y0 + 0.3f * s + p * productInk / 100.0f;
    out.ok = true;
    out.logo = { inset, 5.0f, a, a };
    out.makerSize = s;
    out.productSize = p;
    out.makerBaseline = y0 + 5.0f;
    out.productBaseline = y1 + 5.0f;
    out.textX = inset + a + (layoutMode == 1 ? 10.0f : 18.0f);
    const float names = std::max(makerWidth * s, productWidth * p) / 100.0f;
    out.painterSquare = { inset + a + 18.0f + names + 18.0f, 5.0f, a, a };
    return out;
}

float BrandMark::preferredWidth(int height) const
{
    const auto l = layoutFor((float) height);
    if (!l.ok)
        return 0.0f;
    const float a = l.logo.getWidth();
    const float n = std::max(makerWidth * l.makerSize, productWidth * l.productSize) / 100.0f + 2.0f;
    // The left inset is not included, so the caller has to add it. Mode 1 counts the logo and its
    // gap once, the other mode twice, for the painter's square on the far side of the names.
    return std::ceil(layoutMode == 1 ? n + (a + 10.0f) : n + 2.0f * (a + 18.0f));
}

void BrandMark::setColours(juce::Colour m, juce::Colour p)
{
    if (m == makerColour && p == productColour)
        return;
    makerColour = m;
    productColour = p;
    repaint();
}

void BrandMark::setHoverColours(std::optional<juce::Colour> m, std::optional<juce::Colour> p)
{
    makerHover = m;
    productHover = p;
    repaint();
}

void BrandMark::setLogoTint(juce::Colour tint)
{
    if (tint == logoTint)
        return;
    logoTint = tint;
    repaint();
}

void BrandMark::setSizeRatio(float r)
{
    // Written as a negated range so that NaN, for which both comparisons are false, is turned away
    // as well.
    if (!(r >= 0.9f && r < 1.0e30f) || r == ratio)
        return;
    ratio = r;
    repaint();
}

void BrandMark::paint(juce::Graphics& g)
{
    const auto l = layoutFor((float) getHeight());
    if (!l.ok)
        return;
    if (const auto* logo = tintedLogo(logoTint))
        logo->drawWithin(g, l.logo, juce::RectanglePlacement::centred, 1.0f);
    if (layoutMode == 0 && painter)
        painter(g, l.painterSquare, hovered);
    const auto m = hovered ? makerHover.value_or(makerColour.brighter(0.3f)) : makerColour;
    const auto p = hovered ? productHover.value_or(productColour.brighter(0.3f)) : productColour;
    drawBrandText(g, maker, l.makerSize, l.textX, l.makerBaseline, m);
    drawBrandText(g, product, l.productSize, l.textX, l.productBaseline, p);
}

void BrandMark::mouseEnter(const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void BrandMark::mouseExit(const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void BrandMark::mouseUp(const juce::MouseEvent& e)
{
    // A press that is dragged off the mark and released outside opens nothing.
    if (openLink && getLocalBounds().contains(e.getPosition()))
        openLink(juce::URL(pageUrl));
}

// ---------------------------------------------------------------------------

BrandBlister::BrandBlister(const ChromeTheme& t, float band, bool big, BlisterMark* m)
    : theme(t), bandHeight(band), large(big), mark(m)
{
    // The blister itself lets clicks through, while the mark inside it still receives them.
    setInterceptsMouseClicks(false, true);
    if (mark != nullptr)
    {
        addAndMakeVisible(*mark);
        mark->addComponentListener(this);
    }
}

BrandBlister::~BrandBlister()
{
    if (mark != nullptr)
        mark->removeComponentListener(this);
}

void BrandBlister::componentBeingDeleted(juce::Component& c)
{
    // The mark is not owned here and may go first; clearing the pointer keeps the destructor and
    // resized from touching it.
    if (&c == mark)
        mark = nullptr;
}

void BrandBlister::resized()
{
    if (mark != nullptr)
        mark->setBounds(getLocalBounds());
}

void BrandBlister::paint(juce::Graphics& g)
{
    const float w = (float) getWidth();
    juce::Path shape;
    shape.startNewSubPath(0.0f, bandHeight);
    // The bottom is one pixel above the lower edge, the same height ChromeUnderline uses, so the
    // hairline runs along the edge of this fill.
    addShoulderLine(shape, 0.0f, w, bandHeight, (float) getHeight() - 1.0f, large);
    shape.lineTo(w, 0.0f);
    shape.lineTo(0.0f, 0.0f);
    shape.closeSubPath();
    g.setColour(theme.band);
    g.fillPath(shape);
}

// ---------------------------------------------------------------------------

ChromeUnderline::ChromeUnderline(const ChromeTheme& t, float band, bool big, juce::Component* b)
    : theme(t), bandHeight(band), large(big), blister(b)
{
    setInterceptsMouseClicks(false, false);
    if (blister != nullptr)
        blister->addComponentListener(this);
}

ChromeUnderline::~ChromeUnderline()
{
    if (blister != nullptr)
        blister->removeComponentListener(this);
}

void ChromeUnderline::componentBeingDeleted(juce::Component& c)
{
    if (&c == blister)
        blister = nullptr;
}

void ChromeUnderline::paint(juce::Graphics& g)
{
    if (blister == nullptr)
        return;
    // The bounds are converted from the blister's parent, so the line also fits when the two have
    // different parents or origins.
    const auto r = getLocalArea(blister->getParentComponent(), blister->getBounds()).toFloat();
    const float x = r.getX(), w = r.getWidth(), b = r.getY() + r.getHeight() - 1.0f;
    juce::Path line;
    // The line normally starts on the band's lower edge, at the left border or further out if the
    // blister begins there. A blister with a single shoulder that touches the left border has no
    // band beside it, so its line starts at the bottom.
    if (large || x > 0.0f)
    {
        line.startNewSubPath(std::min(x, 0.0f), bandHeight);
        if (x > 0.0f)
            line.lineTo(x, bandHeight);
    }
    else
    {
        line.startNewSubPath(x, b);
    }
    addShoulderLine(line, x, w, bandHeight, b, large);
    line.lineTo((float) getWidth(), bandHeight);
    g.setColour(theme.hairline);
    g.strokePath(line, juce::PathStrokeType(1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}

// ---------------------------------------------------------------------------

namespace
{
// A theme without a typeface gets the embedded one together with its tracking of 0.06, replacing
// the tracking it came with; a theme that brings its own typeface is left as it is.
ChromeTheme completed(ChromeTheme t)
{
    if (t.typeface == nullptr)
    {
        t.typeface = chromeTypeface();
        t.tracking = 0.06f;
    }
    return t;
}
} // namespace

// The theme is completed before the children are made, since they are built from it. The mark must
// exist before the blister and the blister before the underline, as each is handed to the next.
// The underline is added last so that it draws above the others.
ProductHeader::ProductHeader(const ProductInfo& info, BrandPainter brandPainter, const ChromeTheme& given,
                             Metrics metrics, int registerCount)
    : theme(completed(given)), sizes(metrics)
{
    mark = std::make_unique<BrandMark>(info, std::move(brandPainter));
    mark->layoutMode = 1;
    mark->leftInset = sizes.large ? 47.0f : 5.0f;
    mark->setColours(theme::brand, juce::Colours::white);
    mark->setHoverColours(theme::brand, palette::orange);
    mark->setLogoTint(juce::Colours::white);

    brandBlister = std::make_unique<BrandBlister>(theme, sizes.bandHeight, sizes.large, mark.get());
    compare = std::make_unique<CompareCell>(registerCount, theme);
    preset = std::make_unique<PresetSlotCell>(theme);
    underline = std::make_unique<ChromeUnderline>(theme, sizes.bandHeight, sizes.large, brandBlister.get());
    look = std::make_unique<MenuLook>(theme);

    addAndMakeVisible(*brandBlister);
    addAndMakeVisible(*compare);
    addAndMakeVisible(*preset);
    addAndMakeVisible(*underline);
}

ProductHeader::~ProductHeader()
{
    for (auto& slot : extras)
        if (slot.item != nullptr)
            slot.item->removeComponentListener(this);
}

void ProductHeader::setExtra(int slot, juce::Component* item, int width)
{
    if (slot < 0 || slot >= 4)
        return;
    auto& s = extras[(size_t) slot];
    // Passing the same component again only updates its width, and null empties the slot. A newly
    // added child lands on top, so the underline is brought back to the front. The component
    // remains its owner's.
    if (s.item != item)
    {
        if (s.item != nullptr)
        {
            s.item->removeComponentListener(this);
            removeChildComponent(s.item);
        }
        s.item = item;
        if (item != nullptr)
        {
            addAndMakeVisible(*item);
            item->addComponentListener(this);
        }
        underline->toFront(false);
    }
    s.width = std::max(0, width);
    resized();
}

bool ProductHeader::hitTest(int x, int y)
{
    // Below the band only the blister's rectangle belongs to the header, so clicks beside it reach
    // what lies behind.
    if ((float) y < sizes.bandHeight)
        return true;
    return brandBlister->getBounds().contains(x, y);
}

void ProductHeader::paint(juce::Graphics& g)
{
    g.setColour(theme.band);
    g.fillRect(juce::Rectangle<float>(0.0f, 0.0f, (float) getWidth(), sizes.bandHeight));
}

void ProductHeader::resized()
{
    const float shoulder = sizes.large ? 84.0f : 42.0f;
    // The 84 or 42 covers the shoulders, two or one. The extra 10 is split in half: the left inset
    // of 47 or 5 leaves 5 pixels before the logo, and 5 remain before the right shoulder.
    const int brand = (int) std::ceil(mark->preferredWidth((int) sizes.brandHeight) + shoulder + 10.0f);
    const int compareWidth = compare->registerCount() * 26 + 56;

    int space = getWidth() - 8;
    for (const auto& s : extras)
        if (s.item != nullptr && s.item->isVisible())
            space -= s.width + 6;
    const int rest = space - compareWidth;

    // The 70 is 48 for the strip's arrows and dot plus 22 of spacing. At width 900 without extras,
    // with four registers and a brand of 250, rest is 732 and up to 412 is open to the label, so a
    // preferred 120 is granted in full.
    const int labelWidth = std::max(48, std::min(preset->preferredLabelWidth(), rest - brand - 70));
    const int presetWidth = labelWidth + 48;
    preset->setLabelWidth(labelWidth);
    // When even the 48 pixel label does not fit, the brand slides out to the left. At width 500
    // with the same contents rest is 332 and shift is 332 - 96 - 250 - 22 = -36.
    const int shift = std::min(0, rest - presetWidth - brand - 22);

    ChromeRow row;
    const int band = (int) sizes.bandHeight;
    row.add({ brandBlister.get(), ChromeRow::left, brand, 0, false, (int) sizes.brandHeight, 0, 0 });
    row.add({ compare.get(), ChromeRow::centre, compareWidth, 0, false, 0, 0, 0 });
    row.add({ preset.get(), ChromeRow::centre, presetWidth, 0, false, 0, 0, 0 });
    for (const auto& s : extras)
        if (s.item != nullptr)
            row.add({ s.item, ChromeRow::right, s.width, 6, true, 0, 2, 4 });
    // The width grows by what the row moves left, so its right end stays at getWidth() - 8.
    row.layout({ shift, 0, getWidth() - shift - 8, band }, brand + shift);

    underline->setBounds(getLocalBounds());
}

void ProductHeader::componentVisibilityChanged(juce::Component&)
{
    // Hidden extras take no room, so showing or hiding one changes the space left for the label.
    resized();
}

void ProductHeader::componentBeingDeleted(juce::Component& c)
{
    for (auto& s : extras)
        if (s.item == &c)
        {
            s.item->removeComponentListener(this);
            s.item = nullptr;
        }
    // Runs after the slot is cleared, because the layout reads the slots and must not meet the
    // dying component.
    resized();
}
} // namespace marlobendix::appkit::chrome

#pragma once

#include "appkit/ProductInfo.h"
#include "appkit/chrome/CompareCell.h"
#include "appkit/chrome/MenuLook.h"
#include "appkit/chrome/PresetSlotCell.h"
#include "appkit/chrome/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The strip across the top of the window: the brand tab, the snapshot
// registers and the preset slot as a centred group, the owner's extra items
// at the right. Message thread only.
namespace marlobendix::appkit::chrome
{
using BrandPainter = std::function<void(juce::Graphics&, juce::Rectangle<float>, bool hovered)>;

// The maker's logo, read once per process from the embedded SVG; null when it
// cannot be read.
const juce::Drawable* logoDrawable();
// The logo in a tint: its three greys become the tint at 1.0, 0.8 and 0.45.
const juce::Drawable* tintedLogo(juce::Colour tint);

// Along [x, x + w] from top down to bottom: an optional smooth first shoulder,
// the flat bottom, and a smooth shoulder back up at the right.
void addShoulderLine(juce::Path& path, float x, float w, float top, float bottom, bool firstShoulder);

// The header's row layout: right items packed from the right, left items from
// the left, centre items spread as a group between them.
class ChromeRow
{
public:
    enum Kind
    {
        left,
        centre,
        right
    };
    struct Item
    {
        juce::Component* component = nullptr;
        Kind kind = left;
        int size = 0;
        int gap = 0;
        bool onlyIfVisible = false;
        int height = 0; // 0: the row's height
        int inset = 0;
        int verticalInset = 0;
    };

    int minGap = 14, maxGap = 40, outerMargin = 0, rightReserve = 8, leftReserve = 0;

    void add(const Item& item) { items.push_back(item); }
    void layout(juce::Rectangle<int> row, int minLeft);

private:
    std::vector<Item> items;
};

struct BlisterMark : juce::Component
{
    virtual float preferredWidth(int height) const = 0;
};

class BrandMark : public BlisterMark
{
public:
    BrandMark(const ProductInfo& info, BrandPainter painter);

    struct Layout
    {
        bool ok = false;
        juce::Rectangle<float> logo, painterSquare;
        float makerSize = 0, productSize = 0, textX = 0, makerBaseline = 0, productBaseline = 0;
    };
    Layout layoutFor(float height) const;
    float preferredWidth(int height) const override;

    void setColours(juce::Colour maker, juce::Colour product);
    void setHoverColours(std::optional<juce::Colour> maker, std::optional<juce::Colour> product);
    void setLogoTint(juce::Colour tint);
    void setSizeRatio(float r);
    float sizeRatio() const noexcept { return ratio; }
    // Width of the maker's and the product's names at 100 px.
    float makerWidthAt100() const noexcept { return makerWidth; }
    float productWidthAt100() const noexcept { return productWidth; }
    bool isHovered() const noexcept { return hovered; }

    void paint(juce::Graphics& g) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent& e) override;

    const juce::String maker, product, pageUrl;
    BrandPainter painter;
    std::function<void(const juce::URL&)> openLink;
    int layoutMode = 0; // 0 full, 1 compact
    std::optional<float> leftInset;

private:
    juce::Colour makerColour = juce::Colours::white, productColour = juce::Colours::white;
    std::optional<juce::Colour> makerHover, productHover;
    juce::Colour logoTint = juce::Colours::white;
    float makerWidth = 0, productWidth = 0, makerInk = 0, productInk = 0, productDepth = 0;
    float ascender = 0, descender = 0, ratio = 1.6f;
    bool measuredOk = false;
    bool hovered = false;
};

class BrandBlister : public juce::Component, public juce::ComponentListener
{
public:
    BrandBlister(const ChromeTheme& theme, float bandHeight, bool large, BlisterMark* mark);
    ~BrandBlister() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void componentBeingDeleted(juce::Component& c) override;

private:
    ChromeTheme theme;
    float bandHeight;
    bool large;
    BlisterMark* mark;
};

class ChromeUnderline : public juce::Component, public juce::ComponentListener
{
public:
    ChromeUnderline(const ChromeTheme& theme, float bandHeight, bool large, juce::Component* blister);
    ~ChromeUnderline() override;
    void paint(juce::Graphics& g) override;
    void componentMovedOrResized(juce::Component&, bool, bool) override { repaint(); }
    void componentBeingDeleted(juce::Component& c) override;

private:
    ChromeTheme theme;
    float bandHeight;
    bool large;
    juce::Component* blister;
};

class ProductHeader : public juce::Component, public juce::ComponentListener
{
public:
    struct Metrics
    {
        float bandHeight = 30.0f;
        float brandHeight = 50.0f;
        bool large = false;
    };

    ProductHeader(const ProductInfo& info, BrandPainter brandPainter, const ChromeTheme& theme, Metrics metrics,
                  int registerCount = 4);
    ~ProductHeader() override;

    void setExtra(int slot, juce::Component* item, int width);
    juce::Component* extra(int slot) const { return slot >= 0 && slot < 4 ? extras[(size_t) slot].item : nullptr; }

    CompareCell& compareCell() noexcept { return *compare; }
    PresetSlotCell& presetCell() noexcept { return *preset; }
    MenuLook& menuLook() noexcept { return *look; }
    BrandMark& brandMark() noexcept { return *mark; }
    BrandBlister& blister() noexcept { return *brandBlister; }
    const ChromeTheme& completedTheme() const noexcept { return theme; }
    const Metrics& metrics() const noexcept { return sizes; }

    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void componentVisibilityChanged(juce::Component& c) override;
    void componentBeingDeleted(juce::Component& c) override;

private:
    struct Slot
    {
        juce::Component* item = nullptr;
        int width = 0;
    };

    ChromeTheme theme;
    Metrics sizes;
    std::array<Slot, 4> extras {};
    std::unique_ptr<BrandMark> mark;
    std::unique_ptr<BrandBlister> brandBlister;
    std::unique_ptr<CompareCell> compare;
    std::unique_ptr<PresetSlotCell> preset;
    std::unique_ptr<ChromeUnderline> underline;
    std::unique_ptr<MenuLook> look;

    JUCE_DECLARE_NON_COPYABLE(ProductHeader)
};
} // namespace marlobendix::appkit::chrome

#pragma once

// The version badge, the about panel it makes and the dimming overlay that
// shows the panel over a window; the small text functions behind what the
// panel shows and copies. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include "appkit/ProductInfo.h"
#include "appkit/UpdateChecker.h"
#include "appkit/chrome/Theme.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace marlobendix::appkit
{
namespace chrome
{
class BrandMark;
}

// A version as the badge shows it: "0.1.4" gives "v0.1.4"; "v..." and
// anything not starting with a digit stay; blank gives "".
juce::String versionLabel(const juce::String& version);
// The release part of a label ("0.1.4-3-gdb55981" gives "v0.1.4") when that
// part is three groups of digits; else the whole label.
juce::String releaseVersionLabel(const juce::String& version);

// The parts of "<version>-<n>-g<hash>[-dirty] (local)".
struct BuildVersion
{
    juce::String version, flags, hash, extra;
};
BuildVersion parseBuildVersion(const juce::String& text);

// yyyymmddhhmmss (UTC) as local "yyyy-mm-dd hh:mm (UTC+h[:mm])"; anything
// that is no such time comes back as its digits.
juce::String formatBuildStamp(juce::int64 stamp);

// Lower case, a-z 0-9 and single inner "-" only.
juce::String slugOf(const juce::String& text);

// The support page with "from", "platform" and "format".
juce::URL supportLinkUrl(const juce::String& productName, const juce::String& supportUrl, const juce::String& format);

// The platform word of the support link's query.
inline constexpr const char* supportPlatform = "linux";

// The kit's own round logo, for panels without a picture of their own.
void drawDefaultLogo(juce::Graphics& g, float centreX, float centreY, float size, bool highlighted);

class VersionBadge : public juce::Component, public juce::SettableTooltipClient
{
public:
    struct ComponentEntry
    {
        juce::String name, version, repository, commit, flags;
    };

    using Painter = std::function<void(juce::Graphics&, float centreX, float centreY, float size)>;

    struct Config
    {
        Config();

        juce::String productName;
        juce::String byline { "by Quillerwick" };
        juce::String pageUrl;
        juce::String makerSite { appkit::makerSite };
        juce::String buildHash;
        juce::int64 buildStamp = 0;
        bool dirty = false;
        juce::String platform;
        juce::String architecture;
        juce::String platformNote;
        juce::String infoLine;
        std::vector<ComponentEntry> components;
        juce::String coreLabel { "core " };
        juce::String coreVersion;
        juce::String coreRepository;
        Painter logoPainter;
        Painter makerLogoPainter;
        std::optional<ProductInfo> product;
        juce::Colour markTint = theme::brand;
        juce::Colour markLight { 0xffffffffu };
        std::optional<juce::Colour> markAccent;
        juce::Colour accent { 0xff7c4dffu };
        juce::Colour accentLight { 0xff9778ffu };
        juce::Colour highlight { 0xffff8822u };
        juce::Colour text { 0xffd8d8d8u };
        juce::Colour fill { 0xff111119u };
        juce::String privacyNote;
        juce::String privacyDetail;
        juce::String note;
        juce::String likeLabel { "Like the app?" };
        juce::String supportLabel { "Feed the Quillerwick" };
        juce::String supportUrl;
    };

    enum class Page
    {
        main
    };

    class Panel;
    class AboutOverlay;

    VersionBadge(UpdateChecker& checker, Config config, juce::String format);
    ~VersionBadge() override;

    // Opens the panel centred over parent (the top-level component when
    // null) in a dimming overlay; without a usable parent, in a call-out.
    void showAbout(juce::Component* parent, Page page);

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& e) override;

    UpdateChecker& getChecker() const noexcept { return checker; }
    const Config& getConfig() const noexcept { return config; }
    const juce::String& getFormat() const noexcept { return format; }
    AboutOverlay* getOverlay() const noexcept { return overlay.get(); }

    juce::ReferenceCountedObjectPtr<juce::Typeface> typeface;

private:
    std::unique_ptr<Panel> makePanel(Page page);
    void openCallout(Page page);

    UpdateChecker& checker;
    Config config;
    juce::String format;
    std::unique_ptr<AboutOverlay> overlay;

    JUCE_DECLARE_WEAK_REFERENCEABLE(VersionBadge)
    JUCE_DECLARE_NON_COPYABLE(VersionBadge)
};

class VersionBadge::AboutOverlay : public juce::Component, private juce::ComponentListener
{
public:
    AboutOverlay(std::unique_ptr<Panel> panel, juce::Component& parent);
    ~AboutOverlay() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;
    void childBoundsChanged(juce::Component* child) override;

    Panel& getPanel() const noexcept { return *panel; }

    std::function<void()> onClose;

private:
    void componentMovedOrResized(juce::Component& c, bool moved, bool resized) override;
    void centrePanel();

    std::unique_ptr<Panel> panel;
    juce::Component& parent;

    JUCE_DECLARE_NON_COPYABLE(AboutOverlay)
};

class VersionBadge::Panel : public juce::Component, private juce::Timer
{
public:
    Panel(VersionBadge& badge, Config config, juce::String format,
          juce::ReferenceCountedObjectPtr<juce::Typeface> typeface);
    ~Panel() override;

    void runCheck();
    void showResult(const UpdateChecker::Result& result);
    void showReleaseLink(const juce::String& version, const juce::URL& url);

    // Set by showAbout: the panel paints its own background and border.
    void setFramed(bool f);
    void showCloseButton(bool show);

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    std::function<void()> onClose;
    std::function<bool(const juce::URL&)> openUrl;

    // A link whose click goes through the panel's opener rather than the
    // framework's, which starts a shell on Linux.
    class Link : public juce::HyperlinkButton
    {
    public:
        explicit Link(Panel& p) : panel(p) {}
        void clicked() override;

    private:
        Panel& panel;
    };

    class TitleHit : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        explicit TitleHit(Panel& p) : panel(p) {}
        void mouseEnter(const juce::MouseEvent&) override { panel.repaint(); }
        void mouseExit(const juce::MouseEvent&) override { panel.repaint(); }
        void mouseUp(const juce::MouseEvent& e) override;

        juce::URL url;

    private:
        Panel& panel;
    };

    class BareButton : public juce::Button
    {
    public:
        BareButton() : juce::Button({}) {}
        void paintButton(juce::Graphics&, bool, bool) override {}
    };

    struct Row
    {
        juce::Label name, version, flags, commit, date;
        std::unique_ptr<Link> versionLink, commitLink;
    };

    // What tests and the owner read.
    const juce::String& getStampText() const noexcept { return stampText; }
    bool isCopied() const noexcept { return copied; }
    int getCopiedTicks() const noexcept { return copiedTicks; }
    juce::String getStatusText() const { return status.getText(); }
    bool isStatusVisible() const { return status.isVisible(); }
    juce::Colour getStatusColour() const { return status.findColour(juce::Label::textColourId); }
    const Link& getDownloadLink() const noexcept { return downloadLink; }
    juce::TextButton& getCheckButton() noexcept { return checkButton; }
    juce::ToggleButton& getAutoToggle() noexcept { return toggle; }
    juce::Label& getPrivacyLine() noexcept { return privacyLine; }
    const juce::Label& getPlatformLine() const noexcept { return platformLine; }
    chrome::BrandMark* getBrandMark() const noexcept { return brandMark.get(); }
    const Link* getSupportLink() const noexcept { return supportLink.get(); }
    const Link* getPageLink() const noexcept { return pageLink.get(); }
    BareButton& getCloseButton() noexcept { return closeButton; }
    const std::vector<std::unique_ptr<Row>>& getRows() const noexcept { return rows; }
    juce::Rectangle<int> getTableBox() const noexcept { return tableBox; }
    float getTitleSize() const noexcept { return titleSize; }
    const juce::String& getFooterText() const noexcept { return footerText; }
    bool isFramed() const noexcept { return framed; }
    void copyStamp();

private:
    void timerCallback() override;
    juce::Font titleFont(float size) const;
    juce::String localiseDefault(const juce::String& configured, const char* english) const;
    juce::String sourceNote(const juce::String& configured, const char* codeHostingText, const char* makerText) const;
    juce::String linkTarget(juce::Component* c) const;
    void setStatus(juce::Colour colour, const juce::String& text);
    juce::PropertiesFile* settingsFile() const;

    juce::Component::SafePointer<VersionBadge> badge;
    Config config;
    juce::String format;
    juce::String releasesPage;
    juce::ReferenceCountedObjectPtr<juce::Typeface> typeface;

    juce::String lastRelease;
    juce::URL downloadUrl;
    bool cleanRelease = false;

    juce::String stampText;
    bool copied = false;
    int copiedTicks = 0;
    float phase = 0.0f;
    juce::String footerText;
    juce::Component* hovered = nullptr;
    bool framed = false;
    bool showSupport = false;

    std::unique_ptr<chrome::BrandMark> brandMark;
    std::unique_ptr<TitleHit> titleHit;
    std::unique_ptr<Link> bylineLink;
    juce::Label status, privacyLine, infoLine, platformLine;
    std::unique_ptr<juce::Label> likeLabel, noteLabel;
    Link downloadLink { *this };
    std::unique_ptr<Link> supportLink, pageLink;
    std::unique_ptr<BareButton> pawButton;
    BareButton closeButton;
    juce::ToggleButton toggle;
    juce::TextButton checkButton;
    std::vector<std::unique_ptr<Row>> rows;
    juce::URL supportTarget;

    // Layout kept between resized and paint.
    float titleSize = 34.0f;
    juce::Rectangle<int> header, tileA, tileB, closeBounds, tableBox, footer, supportRow, pawIcon;
    juce::Point<float> titleAt;
    int tableTop = 0;
    int columnOffsets[5] {};
    int columnWidths[5] {};
    int tableWidth = 0;
    int noteHeight = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE(Panel)
    JUCE_DECLARE_NON_COPYABLE(Panel)
};
} // namespace marlobendix::appkit

/*
 * Builds the about panel, lays it out, paints it and handles its update check. The constructor
 * turns the configuration into a table of rows and, from the same texts, the stamp that a click on
 * the table copies; it then fixes the panel's size. resized() cuts the area into bands and keeps
 * rectangles that paint() uses for what has no component of its own. Check results come back
 * through showResult, which offers a download link or shows a status in the same line. A timer
 * drives the pulsing support row and the short "copied" note.
 */
#include "appkit/VersionBadge.h"

#include "appkit/LinkOpener.h"
#include "appkit/ReleaseReading.h"
#include "appkit/chrome/ProductHeader.h"
#include "appkit/chrome/ChromeText.h"
#include "appkit/i18n/Translate.h"

#include <algorithm>
#include <cmath>

namespace marlobendix::appkit
{
namespace
{
constexpr float twoPi = 6.2831855f;
const juce::Colour dimText { 0xff9a9aa4u };
const juce::Colour faintText { 0xff6f6f79u };

juce::Font mono13()
{
    return juce::Font(juce::Font::getDefaultMonospacedFontName(), 13.0f, juce::Font::plain);
}

juce::String webOrigin() { return juce::String("https://") + UpdateChecker::serviceWebHost; }

void styleLabel(juce::Label& l, const juce::String& text, const juce::Font& f, juce::Colour c,
                juce::Justification j = juce::Justification::centredLeft)
{
    l.setText(text, juce::dontSendNotification);
    l.setFont(f);
    l.setColour(juce::Label::textColourId, c);
    l.setJustificationType(j);
    // Without the border the text starts at the cell's left edge and fits the widths measured for
    // the columns.
    l.setBorderSize({});
    // Presses on a label fall through to the panel, which is how a click on the table's text
    // reaches mouseDown.
    l.setInterceptsMouseClicks(false, false);
}

void styleLink(juce::HyperlinkButton& b, const juce::String& text, const juce::URL& url, const juce::Font& f,
               juce::Colour c, juce::Justification j = juce::Justification::centredLeft)
{
    b.setButtonText(text);
    b.setURL(url);
    // The false keeps the given font size; otherwise the button would scale its text to its own
    // height.
    b.setFont(f, false, j);
    b.setColour(juce::HyperlinkButton::textColourId, c);
}

juce::String padRight(const juce::String& s, int width)
{
    // A string already as long as `width` comes back unchanged, never cut.
    return s + juce::String::repeatedString(" ", std::max(0, width - s.length()));
}

// A rectangle taken from the top or bottom of another, clamped to what is left.
juce::Rectangle<int> takeTop(juce::Rectangle<int>& r, int h) { return r.removeFromTop(std::min(h, r.getHeight())); }
juce::Rectangle<int> takeBottom(juce::Rectangle<int>& r, int h) { return r.removeFromBottom(std::min(h, r.getHeight())); }
} // namespace

void VersionBadge::Panel::Link::clicked()
{
    // The opener is looked up at the click, so replacing openUrl also affects links built earlier.
    if (panel.openUrl)
        panel.openUrl(getURL());
}

void VersionBadge::Panel::TitleHit::mouseUp(const juce::MouseEvent& e)
{
    // The hit area exists even when no page is configured; its URL is then not well formed and the
    // click does nothing.
    if (getLocalBounds().contains(e.getPosition()) && url.isWellFormed() && panel.openUrl)
        panel.openUrl(url);
}

//==============================================================================
VersionBadge::Panel::Panel(VersionBadge& b, Config cfg, juce::String f, juce::ReferenceCountedObjectPtr<juce::Typeface> tf)
    : badge(&b), config(std::move(cfg)), format(std::move(f)), releasesPage(b.getChecker().releasesPageUrl()),
      typeface(std::move(tf))
{
    auto& checker = b.getChecker();
    const auto& cc = checker.config();
    const bool makerMode = cc.productId.isNotEmpty();

    // Links leave only for the maker's hosts and the code-hosting service.
    juce::StringArray hosts { siteHost(config.makerSite), siteHost(appkit::makerSite), UpdateChecker::serviceWebHost };
    if (makerMode)
        hosts.add(checker.sourceHost());
    // An entry that came out empty is removed, so it can't stand in the list of allowed hosts.
    hosts.removeEmptyStrings();
    hosts.removeDuplicates(false);
    // The list is captured by value and stays as it was at construction. The links, the title, the
    // brand mark and the paw button all open their targets through this function.
    openUrl = [hosts](const juce::URL& u) { return openWebLink(u, hosts); };

    showSupport = config.supportUrl.isNotEmpty();

    // The table: the product, the core when named, then the components.
    struct Source
    {
        juce::String name, version, repository, commit, flags;
    };
    std::vector<Source> sources;
    // The product must stay first: the loops below treat index 0 specially. With a product id its
    // repository is left blank, so its version and commit stay plain labels.
    sources.push_back({ config.productName, cc.version, makerMode ? juce::String() : cc.repository, {}, {} });
    if (config.coreVersion.isNotEmpty())
        sources.push_back({ config.coreLabel.trimEnd(), config.coreVersion, config.coreRepository, {}, {} });
    for (const auto& e : config.components)
        sources.push_back({ e.name, e.version, e.repository, e.commit, e.flags });

    struct Texts
    {
        juce::String version, flags, commit, date;
    };
    std::vector<Texts> texts;
    for (size_t i = 0; i < sources.size(); ++i)
    {
        const auto& s = sources[i];
        const auto parsed = parseBuildVersion(s.version);
        Texts t { parsed.version, parsed.flags, parsed.hash, {} };
        // A commit or flags given outright win over those parsed from the version text.
        if (s.commit.isNotEmpty())
            t.commit = s.commit;
        if (s.flags.isNotEmpty())
            t.flags = s.flags;
        if (i == 0)
        {
            // The product row shows the release part alone. For "0.1.4-3-gdb55981" that is
            // "v0.1.4" while the full label is longer, so cleanRelease is false; for "0.1.4" both
            // agree and it is true. showReleaseLink chooses its wording by this.
            t.version = releaseVersionLabel(cc.version);
            cleanRelease = t.version == versionLabel(cc.version);
            // For the product, the dirty flag and hash come from the configuration and replace
            // whatever was parsed; "db55981" is shown as "gdb55981".
            t.flags = config.dirty ? "dirty" : "";
            t.commit = config.buildHash.isNotEmpty() ? "g" + config.buildHash : juce::String();
            t.date = formatBuildStamp(config.buildStamp);
        }
        texts.push_back(t);
    }

    const auto font = mono13();
    for (size_t i = 0; i < sources.size(); ++i)
    {
        const auto& s = sources[i];
        const auto& t = texts[i];
        auto row = std::make_unique<Row>();
        styleLabel(row->name, s.name, font, i == 0 ? config.text : dimText);
        styleLabel(row->version, t.version, font, dimText);
        styleLabel(row->flags, t.flags, font, faintText);
        styleLabel(row->commit, t.commit, font, faintText);
        styleLabel(row->date, t.date, font, faintText);
        addAndMakeVisible(row->name);
        addAndMakeVisible(row->flags);
        addAndMakeVisible(row->date);
        // Only a plain owner/name goes into a link's path.
        const bool linkable = s.repository.isNotEmpty() && isValidRepository(s.repository);
        // Either the link or the label becomes a child, never both; the unused label stays in the
        // row without being shown. resized() makes the same choice when it places the cells.
        if (linkable && t.version.isNotEmpty())
        {
            row->versionLink = std::make_unique<Link>(*this);
            styleLink(*row->versionLink, t.version, juce::URL(webOrigin() + "/" + s.repository + "/releases/tag/" + t.version),
                      font, config.accentLight);
            addAndMakeVisible(*row->versionLink);
        }
        else
            addAndMakeVisible(row->version);
        if (linkable && t.commit.isNotEmpty())
        {
            row->commitLink = std::make_unique<Link>(*this);
            // The "g" is a marker in front of the hexadecimal hash and not part of it, so
            // "gdb55981" is shown but "db55981" goes into the path.
            const auto hash = t.commit.startsWithChar('g') ? t.commit.substring(1) : t.commit;
            styleLink(*row->commitLink, t.commit, juce::URL(webOrigin() + "/" + s.repository + "/commit/" + hash), font,
                      faintText.brighter(0.35f));
            addAndMakeVisible(*row->commitLink);
        }
        else
            addAndMakeVisible(row->commit);
        rows.push_back(std::move(row));
    }

    // The copied table: columns padded to their longest entry plus two; an
    // all-empty flags or commit column is left out.
    int longest[4] {};
    bool anyFlags = false, anyCommit = false;
    for (size_t i = 0; i < sources.size(); ++i)
    {
        // Counted in characters, not pixels, because the copied text is aligned with spaces.
        longest[0] = std::max(longest[0], sources[i].name.length());
        longest[1] = std::max(longest[1], texts[i].version.length());
        longest[2] = std::max(longest[2], texts[i].flags.length());
        longest[3] = std::max(longest[3], texts[i].commit.length());
        anyFlags = anyFlags || texts[i].flags.isNotEmpty();
        anyCommit = anyCommit || texts[i].commit.isNotEmpty();
    }
    juce::StringArray lines;
    for (size_t i = 0; i < sources.size(); ++i)
    {
        // With the names "App" and "core" the longest is 4, so this column is 6 wide and "App"
        // gets three spaces.
        juce::String line = padRight(sources[i].name, longest[0] + 2) + padRight(texts[i].version, longest[1] + 2);
        if (anyFlags)
            line += padRight(texts[i].flags, longest[2] + 2);
        if (anyCommit)
            line += padRight(texts[i].commit, longest[3] + 2);
        line += texts[i].date;
        // Removes the padding left over when the last columns of a line are blank.
        lines.add(line.trimEnd());
    }

    // Column geometry.
    int offset = 0;
    // Each column is as wide as its widest text plus 10, with 14 between columns: a text of 40.6
    // pixels gives a width of 50 and puts the next column 64 further on.
    for (int c = 0; c < 5; ++c)
    {
        float w = 0.0f;
        for (size_t i = 0; i < sources.size(); ++i)
        {
            const juce::String cell = c == 0 ? sources[i].name
                                    : c == 1 ? texts[i].version
                                    : c == 2 ? texts[i].flags
                                    : c == 3 ? texts[i].commit
                                             : texts[i].date;
            w = std::max(w, textWidth(font, cell));
        }
        columnOffsets[c] = offset;
        // A column with nothing to show gets width 0 and no gap, so the following one takes its
        // place.
        columnWidths[c] = w >= 1.0f ? int(w) + 10 : 0;
        if (w >= 1.0f)
        {
            // Set before the gap is added, so the table's width ends at the last filled column.
            tableWidth = offset + columnWidths[c];
            offset += columnWidths[c] + 14;
        }
    }

    styleLabel(infoLine, config.infoLine, font, dimText);
    addAndMakeVisible(infoLine);

    juce::String pageText;
    if (config.pageUrl.isNotEmpty())
    {
        // The visible text loses the query and one closing slash; the link itself keeps the full
        // address.
        pageText = config.pageUrl.upToFirstOccurrenceOf("?", false, false);
        if (pageText.endsWithChar('/'))
            pageText = pageText.dropLastCharacters(1);
        pageLink = std::make_unique<Link>(*this);
        styleLink(*pageLink, pageText, juce::URL(config.pageUrl), font, config.accentLight);
        addAndMakeVisible(*pageLink);
    }

    // The separator is written as UTF-8 bytes and needs fromUTF8, since a String made straight
    // from a char pointer expects ASCII.
    juce::String platformText = format + juce::String::fromUTF8(" \xc2\xb7 ") + config.platform + " " + config.architecture;
    if (config.platformNote.isNotEmpty())
        platformText += juce::String::fromUTF8(" \xc2\xb7 ") + config.platformNote;
    styleLabel(platformLine, platformText, font, dimText);
    addAndMakeVisible(platformLine);

    // The copied stamp goes on with the info line, the platform and the page. An empty info line
    // leaves a blank line there, while a missing page adds nothing.
    lines.add(config.infoLine);
    lines.add(platformText);
    if (pageText.isNotEmpty())
        lines.add(pageText);
    stampText = lines.joinIntoString("\n");

    // The header: the brand mark over the product's information, or
    // without it the byline link and the title's hit area.
    if (config.product.has_value())
    {
        // The painter is copied into the lambda, which therefore needs nothing from the panel to
        // draw.
        auto logo = config.logoPainter;
        brandMark = std::make_unique<chrome::BrandMark>(
            *config.product, [logo](juce::Graphics& g, juce::Rectangle<float> square, bool) {
                if (logo)
                    logo(g, square.getCentreX(), square.getCentreY(), square.getWidth());
                else
                    drawDefaultLogo(g, square.getCentreX(), square.getCentreY(), square.getWidth(), false);
            });
        brandMark->setColours(config.markTint, config.markLight);
        brandMark->setHoverColours(config.markTint, config.markAccent.value_or(juce::Colour(0xffff8a3du)));
        brandMark->layoutMode = 0;
        brandMark->openLink = [this](const juce::URL& u) {
            if (openUrl)
                openUrl(u);
        };
        addAndMakeVisible(*brandMark);
    }
    else
    {
        // Without a maker site the byline leads to the product page. The font given here is
        // provisional; resized() sets the fitted size.
        bylineLink = std::make_unique<Link>(*this);
        styleLink(*bylineLink, config.byline,
                  juce::URL(config.makerSite.isNotEmpty() ? config.makerSite : config.pageUrl), titleFont(19.0f),
                  config.accentLight);
        addAndMakeVisible(*bylineLink);
        // The title is painted by the panel; this component lies over it and adds the click, the
        // cursor and the hover.
        titleHit = std::make_unique<TitleHit>(*this);
        titleHit->url = juce::URL(config.pageUrl);
        titleHit->setMouseCursor(juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible(*titleHit);
    }

    checkButton.setButtonText(localise("Check for updates"));
    checkButton.onClick = [this] { runCheck(); };
    addAndMakeVisible(checkButton);

    toggle.setButtonText(localise("Automatically, once a day"));
    {
        auto* file = settingsFile();
        // Without a settings file the box is off; with a file that lacks the key it is on.
        toggle.setToggleState(file != nullptr && file->getBoolValue(cc.keyAutoCheck, true), juce::dontSendNotification);
    }
    toggle.setColour(juce::ToggleButton::textColourId, dimText);
    toggle.setColour(juce::ToggleButton::tickColourId, config.accentLight);
    toggle.setColour(juce::ToggleButton::tickDisabledColourId, dimText.withAlpha(0.5f));
    toggle.onClick = [this] {
        auto* file = settingsFile();
        if (file == nullptr)
            return;
        const auto& key = badge != nullptr ? badge->getChecker().config().keyAutoCheck : juce::String("updateAutoCheck");
        const bool on = toggle.getToggleState();
        // A missing key is written even when the choice equals the default of true, so the file
        // then holds an explicit answer.
        if (!file->containsKey(key) || file->getBoolValue(key, true) != on)
        {
            file->setValue(key, on);
            // Saves at once instead of waiting for the file's own later save.
            file->saveIfNeeded();
        }
    };
    addAndMakeVisible(toggle);

    styleLabel(status, {}, juce::Font(13.0f), dimText);
    addAndMakeVisible(status);
    styleLink(downloadLink, localise("Download"), {}, juce::Font(13.0f, juce::Font::underlined), config.highlight);
    // Added hidden, with no address yet; showReleaseLink supplies both text and target.
    addChildComponent(downloadLink);

    if (showSupport)
    {
        const juce::String name = config.product.has_value() ? config.product->name : config.productName;
        // Kept as a member because the support link, the paw button and the footer text share it.
        supportTarget = supportLinkUrl(name, config.supportUrl, format);
        if (config.likeLabel.isNotEmpty())
        {
            likeLabel = std::make_unique<juce::Label>();
            styleLabel(*likeLabel, localiseDefault(config.likeLabel, "Like the app?"), juce::Font(18.0f), dimText);
            addAndMakeVisible(*likeLabel);
        }
        supportLink = std::make_unique<Link>(*this);
        styleLink(*supportLink, config.supportLabel, supportTarget, juce::Font(18.0f, juce::Font::bold), config.highlight);
        addAndMakeVisible(*supportLink);
        // The button draws nothing itself. It takes the click and the hover, while paint() draws
        // the paw at pawIcon.
        pawButton = std::make_unique<BareButton>();
        pawButton->setMouseCursor(juce::MouseCursor::PointingHandCursor);
        pawButton->onClick = [this] {
            if (openUrl)
                openUrl(supportTarget);
        };
        addAndMakeVisible(*pawButton);
    }

    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    closeButton.setTooltip(localise("Close"));
    closeButton.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    // Hidden until showCloseButton(true); its cross is drawn by paint().
    addChildComponent(closeButton);

    if (config.note.isNotEmpty())
    {
        noteLabel = std::make_unique<juce::Label>();
        styleLabel(*noteLabel, config.note, juce::Font(13.0f), faintText, juce::Justification::topLeft);
        addAndMakeVisible(*noteLabel);
    }

    styleLabel(privacyLine, sourceNote(config.privacyNote, translationKey(3), translationKey(5)), juce::Font(13.0f),
               juce::Colour(0xff60606au));
    const auto detail = sourceNote(config.privacyDetail, translationKey(4), translationKey(6));
    privacyLine.setTooltip(detail);
    privacyLine.setInterceptsMouseClicks(true, false); // so its tooltip shows
    toggle.setTooltip(detail);
    addAndMakeVisible(privacyLine);

    // A newer release already known from the settings file is offered straight away, without a
    // request. The version is all that is read here, so the link leads to the releases page.
    if (checker.hasNewerRelease())
    {
        auto* file = settingsFile();
        showReleaseLink(file != nullptr ? file->getValue(cc.keyLastSeenLatest) : juce::String(), juce::URL(releasesPage));
    }

    startTimerHz(24);

    // The cells start 24 pixels from the left edge and the same is kept free on the right, hence
    // 48. A table of 600 gives 648; one of 500 falls back to 560.
    const int width = std::max(560, tableWidth + 48);
    if (noteLabel != nullptr)
    {
        juce::AttributedString a;
        a.append(config.note, juce::Font(13.0f));
        a.setJustification(juce::Justification::topLeft);
        juce::TextLayout layout;
        // The same width that resized() leaves after its 14 pixel margins, so the measured line
        // breaks match the shown ones.
        layout.createLayout(a, float(width - 28));
        // Of this, 18 is the gap that resized() takes off above the note.
        noteHeight = int(std::ceil(layout.getHeight() + 13.0f)) + 18;
    }
    // Must follow the bands in resized(), which add up to 328 besides the rows and the note, 72 of
    // it for the support row; 18 stay spare. Three rows with support and no note give 54 + 346 =
    // 400, and without support 328.
    setSize(width, 18 * int(rows.size()) + noteHeight + 346 - (showSupport ? 0 : 72));

    for (auto* c : getChildren())
        if (auto* h = dynamic_cast<juce::HyperlinkButton*>(c))
        {
            // Setting a link's URL also makes it the tooltip. It is cleared because the footer
            // shows the target instead, so this has to come after the links are set up.
            h->setTooltip({});
            // Lets the panel's own mouse methods see the link's events, with the link as
            // eventComponent. Links added after this loop would not show their target in the
            // footer.
            h->addMouseListener(this, false);
        }
    // These three aren't hyperlink buttons, so the loop above passes them by.
    if (brandMark != nullptr)
        brandMark->addMouseListener(this, false);
    if (titleHit != nullptr)
        titleHit->addMouseListener(this, false);
    if (pawButton != nullptr)
        pawButton->addMouseListener(this, false);
}

VersionBadge::Panel::~Panel()
{
    stopTimer();
}

// Null when the badge is gone, when no settings function was given or when that function returns
// null; callers have to test for it.
juce::PropertiesFile* VersionBadge::Panel::settingsFile() const
{
    if (badge == nullptr)
        return nullptr;
    const auto& get = badge->getChecker().config().settings;
    return get ? get() : nullptr;
}

juce::Font VersionBadge::Panel::titleFont(float size) const
{
    return typeface != nullptr ? juce::Font(typeface).withHeight(size) : chromeFont(size);
}

juce::String VersionBadge::Panel::localiseDefault(const juce::String& configured, const char* english) const
{
    // Text still equal to the built-in English is translated; wording the application chose itself
    // is shown as given.
    return configured == juce::String::fromUTF8(english) ? localise(english) : configured;
}

juce::String VersionBadge::Panel::sourceNote(const juce::String& configured, const char* codeHostingText,
                                             const char* makerText) const
{
    // With a product id, a note still at its default is swapped for the maker text with the
    // source's host filled in. A note the application changed stays as it is.
    if (badge != nullptr && badge->getChecker().config().productId.isNotEmpty()
        && configured == juce::String::fromUTF8(codeHostingText))
        return fillPlaceholders(localise(makerText), { { "site", badge->getChecker().sourceHost() } });
    return localiseDefault(configured, codeHostingText);
}

void VersionBadge::Panel::setFramed(bool f)
{
    framed = f;
    repaint();
}

void VersionBadge::Panel::showCloseButton(bool show)
{
    closeButton.setVisible(show);
    // The panel paints the cross, so it has to redraw as well.
    repaint();
}

void VersionBadge::Panel::setStatus(juce::Colour colour, const juce::String& text)
{
    status.setColour(juce::Label::textColourId, colour);
    status.setText(text, juce::dontSendNotification);
    // Status and download link share one line, so showing one hides the other; showReleaseLink
    // does the reverse.
    downloadLink.setVisible(false);
    status.setVisible(true);
    resized();
}

//==============================================================================
void VersionBadge::Panel::runCheck()
{
    checkButton.setEnabled(false);
    if (badge == nullptr)
        return;
    setStatus(dimText, localise("Checking for updates"));
    // The checker holds the callback until its result arrives, which may be after the panel has
    // closed; the weak reference is null by then and the result is dropped.
    juce::WeakReference<Panel> self(this);
    badge->getChecker().check([self](const UpdateChecker::Result& r) {
        if (auto* p = self.get())
            p->showResult(r);
    });
}

void VersionBadge::Panel::showResult(const UpdateChecker::Result& r)
{
    checkButton.setEnabled(true);
    // The badge reads the release state as it paints, so this updates its dot.
    if (badge != nullptr)
        badge->repaint();
    // A result without an address of its own falls back to the releases page.
    if (r.ok && r.newer)
        showReleaseLink(r.version, juce::URL(r.url.isNotEmpty() ? r.url : releasesPage));
    else if (r.ok)
    {
        // Forgets an earlier offer, so a later failed check reports the failure instead of
        // bringing the old release back.
        lastRelease = {};
        setStatus(juce::Colour(0xff7be29au), localise("Up to date"));
    }
    else if (lastRelease.isNotEmpty())
        showReleaseLink(lastRelease, downloadUrl); // a failed check keeps the known release offered
    else
        setStatus(juce::Colour(0xffb0b0b8u), localise("Could not check (offline?)"));
}

void VersionBadge::Panel::showReleaseLink(const juce::String& version, const juce::URL& url)
{
    status.setVisible(false);
    // A build that is exactly a release is told of an update. One with more in its version, such
    // as "0.1.4-3-gdb55981", is just told the latest release.
    downloadLink.setButtonText(fillPlaceholders(
        localise(cleanRelease ? "Update available: v{version}, download" : "Latest release: v{version}, download"),
        { { "version", version } }));
    // After a failed check the arguments are these very members, so they must not be cleared
    // before they are assigned.
    lastRelease = version;
    downloadUrl = url;
    downloadLink.setURL(url);
    // setURL has just put the address back into the tooltip.
    downloadLink.setTooltip({});
    downloadLink.setVisible(true);
    // The link's width depends on its text, which has changed.
    resized();
}

void VersionBadge::Panel::copyStamp()
{
    juce::SystemClipboard::copyTextToClipboard(stampText);
    copied = true;
    // 27 ticks at 24 a second keep the "copied" note up for about 1.1 seconds.
    copiedTicks = 27;
    repaint();
}

void VersionBadge::Panel::mouseDown(const juce::MouseEvent& e)
{
    // Presses on the links arrive here too, through the mouse listeners, with positions relative
    // to the link; they must not be compared with tableBox.
    if (e.eventComponent != this || !tableBox.contains(e.getPosition()))
        return;
    if (e.mods.isRightButtonDown())
    {
        juce::PopupMenu menu;
        menu.addItem(1, localise("Copy build stamp"));
        // The menu returns at once and the choice comes later, when the panel may be gone.
        // Dismissing the menu doesn't give 1, so nothing is copied.
        juce::WeakReference<Panel> self(this);
        menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this).withMousePosition(), [self](int chosen) {
            if (chosen == 1)
                if (auto* p = self.get())
                    p->copyStamp();
        });
        return;
    }
    copyStamp();
}

void VersionBadge::Panel::timerCallback()
{
    // The counter is lowered just while above zero, so it rests at 0 and the note is cleared once.
    if (copiedTicks > 0 && --copiedTicks == 0)
    {
        copied = false;
        repaint();
    }
    // At 24 ticks a second this is 3.36 radians, one pulse in about 1.9 seconds. Wrapping at a
    // full turn keeps the value small without a jump in the sine.
    phase += 0.14f;
    if (phase > twoPi)
        phase -= twoPi;
    if (supportLink != nullptr && supportLink->isVisible())
    {
        // The sine is first brought to 0..1 and then to 0.86..1, so the colour dims by at most 14
        // percent. paint() uses the same range for the paw, which keeps the two in step.
        const float k = (std::sin(phase) * 0.5f + 0.5f) * 0.14f + 0.86f;
        supportLink->setColour(juce::HyperlinkButton::textColourId,
                               config.highlight.withBrightness(config.highlight.getBrightness() * k));
        repaint(supportRow);
    }
}

// The text for the footer, with the query included; a component without a target gives an empty
// string, which clears the footer.
juce::String VersionBadge::Panel::linkTarget(juce::Component* c) const
{
    if (c == nullptr)
        return {};
    if (auto* h = dynamic_cast<juce::HyperlinkButton*>(c))
        return h->getURL().toString(true);
    if (titleHit != nullptr && c == titleHit.get())
        return titleHit->url.toString(true);
    if (brandMark != nullptr && c == brandMark.get())
        return brandMark->pageUrl;
    if (pawButton != nullptr && c == pawButton.get())
        return supportTarget.toString(true);
    return {};
}

void VersionBadge::Panel::mouseEnter(const juce::MouseEvent& e)
{
    // The pointer entering the panel's own surface says nothing about a link.
    if (e.eventComponent == this)
        return;
    const auto text = linkTarget(e.eventComponent);
    hovered = e.eventComponent;
    if (text != footerText)
    {
        footerText = text;
        repaint(footer);
    }
}

void VersionBadge::Panel::mouseExit(const juce::MouseEvent& e)
{
    // If the next link's enter has come before this one's exit, `hovered` already names the new
    // link and its footer text must stay.
    if (e.eventComponent == this || e.eventComponent != hovered)
        return;
    hovered = nullptr;
    if (footerText.isNotEmpty())
    {
        footerText = {};
        repaint(footer);
    }
}

//==============================================================================
void VersionBadge::Panel::resized()
{
    // Also runs before the panel has a size, when the constructor offers a known release, so the
    // cuts are clamped and cope with an empty area. The order of the cuts is the order on screen.
    auto content = getLocalBounds().reduced(14, 12);
    // Moved 6 pixels down into the bottom margin.
    footer = takeBottom(content, 18).translated(0, 6);
    takeBottom(content, 6);
    header = takeTop(content, 72);

    // 26 pixels square, less when the panel's shorter side leaves no room for 8 pixels on both
    // sides, and never negative.
    const int cs = std::min(26, std::max(0, std::min(getWidth(), getHeight()) - 16));
    closeBounds = { getWidth() - 8 - cs, 8, cs, cs };
    closeButton.setBounds(closeBounds);

    auto left = header.withWidth(header.getWidth() / 2);
    auto right = header.withLeft(left.getRight());
    // At a panel width of 560 each half is 266 wide; the tile takes 66 and the gap 10, which
    // leaves 190 for the text.
    tileA = left.removeFromLeft(std::min(66, left.getWidth())).withSizeKeepingCentre(std::min(66, left.getWidth()), 66);
    left.removeFromLeft(std::min(10, left.getWidth()));
    tileB = right.removeFromLeft(std::min(66, right.getWidth())).withSizeKeepingCentre(std::min(66, right.getWidth()), 66);
    right.removeFromLeft(std::min(10, right.getWidth()));

    // Both texts are measured at 36 and scaled in proportion. With 190 pixels of room, 180 are
    // used; a name 200 wide at 36 then fits at 32.4. Taking the smaller of the two results gives
    // name and byline one size. The floor of 1 prevents a division by zero for an empty text.
    const float nameAt36 = std::max(1.0f, textWidth(titleFont(36.0f), config.productName));
    const float bylineAt36 = std::max(1.0f, textWidth(titleFont(36.0f), config.byline));
    const float fa = float(std::max(1, left.getWidth() - 10)) * 36.0f / nameAt36;
    const float fb = float(std::max(1, right.getWidth() - 10)) * 36.0f / bylineAt36;
    titleSize = juce::jlimit(15.84f, 44.64f, std::min(fa, fb));
    titleAt = { float(left.getX()), float(header.getCentreY()) };

    const int size = int(titleSize);
    if (bylineLink != nullptr)
    {
        bylineLink->setFont(titleFont(titleSize), false, juce::Justification::centredLeft);
        bylineLink->setBounds(right.getX(), header.getCentreY() - (size + 10) / 2, right.getWidth(), size + 10);
    }
    // Covers the whole left half, so the logo tile is clickable along with the title.
    if (titleHit != nullptr)
        titleHit->setBounds(header.withWidth(header.getWidth() / 2));
    if (brandMark != nullptr)
    {
        const int room = header.getWidth() - closeBounds.getWidth();
        int c = 24;
        // Takes the greatest height from 77 down to 25 whose width fits beside the close button,
        // else stays at 24. The button's width is set aside even while it is hidden.
        for (int h = 77; h >= 25; --h)
            if (brandMark->preferredWidth(h) <= float(room))
            {
                c = h;
                break;
            }
        const int k = int(brandMark->preferredWidth(c));
        const int j = juce::roundToInt(brandMark->leftInset.value_or(47.0f));
        // Centred in the header, then moved left if needed to clear the close button, but never
        // past the header's left edge, as the outer max is applied last.
        const int x = std::max(header.getX(),
                               std::min(header.getRight() - closeBounds.getWidth() - k, header.getCentreX() - k / 2));
        // The inset widens the component to the left of x without shifting the part that was
        // centred.
        brandMark->setBounds(x - j, header.getCentreY() - c / 2, k + j, c);
    }

    takeTop(content, 8);
    const int boxTop = content.getY();
    takeTop(content, 5);
    tableTop = content.getY();
    for (auto& row : rows)
    {
        const auto line = takeTop(content, 18);
        const auto place = [&](juce::Component& c, int column) {
            // The 24 pixels on the left are half of the 48 the constructor adds to the table's
            // width.
            c.setBounds(getLocalBounds().getX() + 14 + 10 + columnOffsets[column], line.getY(), columnWidths[column],
                        line.getHeight());
        };
        place(row->name, 0);
        place(row->versionLink != nullptr ? static_cast<juce::Component&>(*row->versionLink) : row->version, 1);
        place(row->flags, 2);
        place(row->commitLink != nullptr ? static_cast<juce::Component&>(*row->commitLink) : row->commit, 3);
        place(row->date, 4);
    }
    takeTop(content, 5);
    // The rows plus 5 pixels above and below. mouseDown uses the same rectangle as its click area.
    tableBox = { 8, boxTop, getWidth() - 16, content.getY() - boxTop };

    takeTop(content, 6);
    auto pageLine = takeTop(content, 18);
    if (pageLink != nullptr)
    {
        // Just as wide as its text plus 10, so the info line gets the rest of the line.
        const int w = std::min(pageLine.getWidth(), int(std::ceil(textWidth(mono13(), pageLink->getButtonText()))) + 10);
        pageLink->setBounds(pageLine.removeFromRight(w));
    }
    infoLine.setBounds(pageLine);
    platformLine.setBounds(takeTop(content, 18));

    takeTop(content, 8);
    auto buttons = takeTop(content, 26);
    checkButton.setBounds(buttons.removeFromLeft(std::min(220, buttons.getWidth())));
    buttons.removeFromLeft(std::min(14, buttons.getWidth()));
    toggle.setBounds(buttons);

    takeTop(content, 2);
    privacyLine.setBounds(takeTop(content, 18));
    takeTop(content, 2);
    const auto statusLine = takeTop(content, 20);
    // Limited to the text, so the empty part of the line isn't clickable; the status may use the
    // full line.
    downloadLink.setBounds(statusLine.withWidth(
        std::min(statusLine.getWidth(), int(std::ceil(textWidth(juce::Font(13.0f), downloadLink.getButtonText()))) + 10)));
    status.setBounds(statusLine);

    if (noteLabel != nullptr)
    {
        // Cut from the bottom before the support row, which therefore sits above the note.
        auto area = takeBottom(content, noteHeight);
        area.removeFromTop(std::min(18, area.getHeight()));
        noteLabel->setBounds(area);
    }
    // Cleared first, since paint() takes an empty pawIcon to mean that there is no paw to draw.
    supportRow = {};
    pawIcon = {};
    if (showSupport)
    {
        auto row = takeBottom(content, 72);
        supportRow = row;
        if (likeLabel != nullptr)
            likeLabel->setBounds(row.removeFromLeft(
                std::min(row.getWidth(), int(std::ceil(textWidth(juce::Font(18.0f), likeLabel->getText()))) + 16)));
        const auto cell = row.removeFromLeft(std::min(102, row.getWidth()));
        pawButton->setBounds(cell);
        pawIcon = cell.withSizeKeepingCentre(std::min(34, cell.getWidth()), std::min(34, cell.getHeight()));
        row.removeFromLeft(std::min(16, row.getWidth()));
        supportLink->setBounds(row.withWidth(std::min(
            row.getWidth(),
            int(std::ceil(textWidth(juce::Font(18.0f, juce::Font::bold), supportLink->getButtonText()))) + 10)));
    }
}

void VersionBadge::Panel::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    // Unframed, the panel paints no background and leaves that to whatever holds it.
    if (framed)
    {
        const auto r = b.reduced(1.0f);
        g.setColour(config.fill);
        g.fillRoundedRectangle(r, 8.0f);
        g.setColour(config.accent.withAlpha(0.35f));
        g.drawRoundedRectangle(r, 8.0f, 1.0f);
    }

    // Without a brand mark: logo, product name, maker logo.
    const float midY = float(header.getCentreY());
    if (brandMark == nullptr)
    {
        const float ax = tileA.toFloat().getCentreX(), bx = tileB.toFloat().getCentreX();
        if (config.logoPainter)
            config.logoPainter(g, ax, midY, 66.0f);
        else
            drawDefaultLogo(g, ax, midY, 66.0f, false);

        const auto f = titleFont(titleSize);
        auto c = config.text;
        // TitleHit repaints the panel when the pointer enters or leaves, which brings this change
        // of colour up to date.
        if (titleHit != nullptr && titleHit->isMouseOver())
            c = c.brighter(0.35f);
        g.setColour(c);
        g.setFont(f);
        // The text is drawn from its baseline. Half the difference of ascent and descent centres
        // it: with 24 and 8 the baseline lies 8 below the middle.
        g.drawSingleLineText(config.productName, int(titleAt.x),
                             int(midY + std::round((f.getAscent() - f.getDescent()) / 2.0f)));

        if (config.makerLogoPainter)
            config.makerLogoPainter(g, bx, midY, 66.0f);
        else if (const auto* logo = chrome::tintedLogo(juce::Colours::white))
        {
            const auto square = juce::Rectangle<float>(66.0f, 66.0f).withCentre({ bx, midY });
            logo->drawWithin(g, square.withSizeKeepingCentre(66.0f * 0.94f, 66.0f * 0.94f),
                             juce::RectanglePlacement::centred, 1.0f);
        }
    }

    if (closeButton.isVisible())
    {
        const auto s = closeBounds.toFloat();
        const float x = s.getX(), y = s.getY(), w = s.getWidth();
        g.setColour(config.text.withAlpha(closeButton.isMouseOver() ? 1.0f : 0.55f));
        // Runs from 30 to 70 percent of the square, so from 7.8 to 18.2 in a 26 pixel button.
        g.drawLine(x + 0.3f * w, y + 0.3f * w, x + 0.7f * w, y + 0.7f * w, 1.6f);
        g.drawLine(x + 0.3f * w, y + 0.7f * w, x + 0.7f * w, y + 0.3f * w, 1.6f);
    }

    const auto box = tableBox.toFloat();
    g.setColour(juce::Colours::black.withAlpha(0.22f));
    g.fillRoundedRectangle(box, 5.0f);
    g.setColour(config.accent.withAlpha(0.16f));
    // Starts at 1, so lines fall between rows and not above the first. The 18 must equal the row
    // height in resized().
    for (size_t i = 1; i < rows.size(); ++i)
    {
        const float y = float(tableTop + 18 * int(i));
        g.drawLine(box.getX() + 6.0f, y, box.getRight() - 6.0f, y, 1.0f);
    }
    g.setColour(config.accent.withAlpha(0.28f));
    g.drawRoundedRectangle(box, 5.0f, 1.0f);

    if (!pawIcon.isEmpty())
    {
        const auto sq = pawIcon.toFloat();
        const float s = sq.getWidth();
        const bool over = pawButton != nullptr && pawButton->isMouseOver();
        // Follows the timer's phase between 0 and 1; hovering adds 0.45, capped at 1.
        const float p = std::min(1.0f, std::sin(phase) * 0.5f + 0.5f + (over ? 0.45f : 0.0f));
        g.setColour(config.highlight.withAlpha(0.1f * p + 0.06f));
        // The widest glow: a 34 pixel icon grows by 18.7 on each side to 71.4, which still fits
        // the 72 pixel support row that the timer repaints.
        g.fillEllipse(sq.expanded(0.55f * s));
        g.setColour(config.highlight.withAlpha(0.14f * p + 0.1f));
        g.fillEllipse(sq.expanded(0.22f * s));
        g.setColour(config.highlight.withBrightness(config.highlight.getBrightness() * (0.14f * p + 0.86f)));
        const float u = s / 40.0f;
        const auto cx = sq.getCentreX(), cy = sq.getCentreY();
        // Coordinates are on a 40 unit grid around (20, 20). The ellipse is made around the
        // origin, turned there and then moved; moving it first would swing it around the wrong
        // point.
        const auto toe = [&](float x, float y, float w, float h, float angle) {
            juce::Path e;
            e.addEllipse(-w * u / 2.0f, -h * u / 2.0f, w * u, h * u);
            g.fillPath(e, juce::AffineTransform::rotation(angle).translated(cx + (x - 20.0f) * u, cy + (y - 20.0f) * u));
        };
        toe(20.0f, 26.0f, 19.0f, 14.0f, 0.0f);
        // The toes mirror each other about x = 20, with opposite angles in radians.
        toe(9.0f, 15.0f, 6.6f, 9.4f, -0.55f);
        toe(31.0f, 15.0f, 6.6f, 9.4f, 0.55f);
        toe(15.6f, 9.6f, 6.6f, 9.4f, -0.18f);
        toe(24.4f, 9.6f, 6.6f, 9.4f, 0.18f);
    }

    if (copied)
    {
        g.setColour(config.highlight);
        g.setFont(juce::Font(13.0f));
        g.drawText(localise("copied"), tableBox.reduced(10, 4), juce::Justification::bottomRight, false);
    }

    if (footerText.isNotEmpty())
    {
        g.setColour(config.text.withAlpha(0.62f));
        g.setFont(mono13());
        // The true shortens a target too long for the footer with an ellipsis.
        g.drawText(footerText, footer, juce::Justification::centredLeft, true);
    }
}
} // namespace marlobendix::appkit

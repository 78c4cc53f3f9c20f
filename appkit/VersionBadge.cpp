/*
 * Makes the strings and the default logo that the badge and its panel show, and runs the badge
 * itself. The text functions are pure conversions: each falls back to a plainer form of its input,
 * or leaves a part out, when the input doesn't fit. A click on the badge opens the panel in a
 * call-out, while showAbout puts it in a dimming overlay over a parent component. The badge owns
 * that overlay and the overlay owns its panel; closing goes through the message queue, so an
 * overlay isn't destroyed inside its own event handler.
 */
#include "appkit/VersionBadge.h"

#include "appkit/IconButton.h"
#include "appkit/ReleaseReading.h"
#include "appkit/chrome/ChromeText.h"
#include "appkit/i18n/Translate.h"

#include <cmath>

namespace marlobendix::appkit
{
namespace
{
// One leading "v" or "V" is dropped first. "v1.2.3" passes; "1.2" has two groups, "1..3" has an
// empty one, and a group longer than six digits fails too.
bool isThreeNumberVersion(juce::String c)
{
    if (c.startsWithChar('v') || c.startsWithChar('V'))
        c = c.substring(1);
    juce::StringArray groups;
    groups.addTokens(c, ".", {});
    if (groups.size() != 3)
        return false;
    for (const auto& g : groups)
        if (g.isEmpty() || g.length() > 6 || !g.containsOnly("0123456789"))
            return false;
    return true;
}

juce::String twoDigits(int v) { return juce::String(v).paddedLeft('0', 2); }
} // namespace

//==============================================================================
juce::String versionLabel(const juce::String& version)
{
    const auto t = version.trim();
    if (t.isEmpty())
        return {};
    if (t.startsWithChar('v'))
        return t;
    if (juce::CharacterFunctions::isDigit(t[0]))
        return "v" + t;
    return t;
}

juce::String releaseVersionLabel(const juce::String& version)
{
    const auto l = versionLabel(version);
    // Cuts at the first "-" and then at the first "+", so "1.2.3+45" gives "v1.2.3"; "nightly-7"
    // leaves "nightly", which isn't three numbers, and stays whole.
    const auto c = l.upToFirstOccurrenceOf("-", false, false).upToFirstOccurrenceOf("+", false, false);
    return isThreeNumberVersion(c) ? c : l;
}

// "0.1.4-3-gdb55981-dirty (local)" gives version "0.1.4", flags "local+dirty" and hash "gdb55981":
// the hash keeps its "g", the count is dropped and `extra` stays empty.
BuildVersion parseBuildVersion(const juce::String& text)
{
    BuildVersion r;
    const auto t = text.trim();
    const auto w = t.upToFirstOccurrenceOf(" ", false, false);
    r.version = w.upToFirstOccurrenceOf("-", false, false);
    if (t.contains("(local)"))
        r.flags = "local";
    // Tested on the first word, since " (local)" may follow the mark in the whole text.
    if (w.endsWith("-dirty"))
        r.flags = r.flags.isNotEmpty() ? "local+dirty" : "dirty";
    const int g = w.indexOf("-g");
    if (g > 0)
        r.hash = w.substring(g + 1).upToFirstOccurrenceOf("-", false, false);
    return r;
}

juce::String formatBuildStamp(juce::int64 stamp)
{
    const juce::String s(stamp);
    // Exactly fourteen digits are let through, so the divisions below each yield their own field
    // and none can be negative.
    if (stamp < 10000000000000LL || stamp > 99999999999999LL)
        return s;
    const int year = int(stamp / 10000000000LL);
    const int month = int(stamp / 100000000LL % 100);
    const int day = int(stamp / 1000000LL % 100);
    const int hour = int(stamp / 10000 % 100);
    const int minute = int(stamp / 100 % 100);
    const int second = int(stamp % 100);
    static constexpr int lengths[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (month < 1 || month > 12)
        return s;
    // 20240229 counts as a day, 20230229 doesn't; 2000 is a leap year, 1900 isn't.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int monthLength = lengths[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day < 1 || day > monthLength || hour > 23 || minute > 59 || second > 59)
        return s;

    // The constructor counts months from 0, and its last argument has the fields read as UTC.
    const juce::Time t(year, month - 1, day, hour, minute, second, 0, false);
    // The getters return local fields. Reading those again as UTC and subtracting gives the zone's
    // offset at that very moment, daylight saving included: noon UTC seen as 17:30 gives 330
    // minutes, so "UTC+5:30".
    const juce::Time t2(t.getYear(), t.getMonth(), t.getDayOfMonth(), t.getHours(), t.getMinutes(), t.getSeconds(), 0,
                        false);
    const juce::int64 offset = (t2.toMilliseconds() - t.toMilliseconds()) / 60000;
    juce::String zone = "UTC";
    if (offset != 0)
    {
        // The sign is written apart from the size, so -210 minutes becomes "-", 3 and ":30".
        const auto a = std::abs(offset);
        zone << (offset > 0 ? "+" : "-") << juce::String(a / 60);
        if (a % 60 != 0)
            zone << ":" << twoDigits(int(a % 60));
    }
    return juce::String(t.getYear()) + "-" + twoDigits(t.getMonth() + 1) + "-" + twoDigits(t.getDayOfMonth()) + " "
           + twoDigits(t.getHours()) + ":" + twoDigits(t.getMinutes()) + " (" + zone + ")";
}

// Characters outside the set vanish rather than turn into "-": "A -- B-" is first cut to "a--b-"
// and ends as "a-b", while "Foo Bar" gives "foobar".
juce::String slugOf(const juce::String& text)
{
    const auto kept = text.toLowerCase().retainCharacters("abcdefghijklmnopqrstuvwxyz0123456789-");
    juce::String out;
    for (auto p = kept.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '-' && (out.isEmpty() || out.getLastCharacter() == '-'))
            continue;
        out += juce::String::charToString(c);
    }
    // The loop never lets two "-" stand together, so removing one is enough.
    if (out.endsWithChar('-'))
        out = out.dropLastCharacters(1);
    return out;
}

// withParameter returns a new URL, hence the reassignments. A name or format with no usable
// characters leaves its parameter out; "VST3" is sent as "vst3".
juce::URL supportLinkUrl(const juce::String& productName, const juce::String& supportUrl, const juce::String& format)
{
    juce::URL u(supportUrl);
    const auto from = slugOf(productName);
    if (from.isNotEmpty())
        u = u.withParameter("from", from);
    u = u.withParameter("platform", supportPlatform);
    const auto f = format.toLowerCase().retainCharacters("abcdefghijklmnopqrstuvwxyz0123456789");
    if (f.isNotEmpty())
        u = u.withParameter("format", f);
    return u;
}

void drawDefaultLogo(juce::Graphics& g, float x, float y, float size, bool highlighted)
{
    const float u = size / 40.0f;
    // Maps a 40 by 40 drawing grid with its middle at (20, 20) onto the logo. At size 66 a unit is
    // 1.65 pixels, so (16, 6) lands 6.6 left of and 23.1 above the centre.
    const auto at = [&](float px, float py) { return juce::Point<float>(x + (px - 20.0f) * u, y + (py - 20.0f) * u); };
    g.setColour(juce::Colour(0xff0b0b11u));
    g.fillEllipse(x - 20.0f * u, y - 20.0f * u, 40.0f * u, 40.0f * u);
    auto ring = juce::Colour(0xff9778ffu);
    if (highlighted)
        ring = ring.brighter(0.2f);
    g.setColour(ring);
    g.drawEllipse(x - 18.5f * u, y - 18.5f * u, 37.0f * u, 37.0f * u, 2.0f * u);
    g.setColour(juce::Colour(0xffb9a6ffu));
    g.drawEllipse(x - 12.0f * u, y - 12.0f * u, 24.0f * u, 24.0f * u, 1.6f * u);
    // Three points for each open chevron; the middle one lies nearest the logo's centre, so they
    // point inwards.
    static constexpr float chevrons[4][6] = { { 16, 6, 20, 10, 24, 6 }, { 16, 34, 20, 30, 24, 34 },
                                              { 6, 16, 10, 20, 6, 24 }, { 34, 16, 30, 20, 34, 24 } };
    for (const auto& c : chevrons)
    {
        juce::Path p;
        p.startNewSubPath(at(c[0], c[1]));
        p.lineTo(at(c[2], c[3]));
        p.lineTo(at(c[4], c[5]));
        g.strokePath(p, juce::PathStrokeType(2.0f * u, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    g.setColour(juce::Colour(0xffff8a3du));
    g.fillEllipse(x - 3.5f * u, y - 3.5f * u, 7.0f * u, 7.0f * u);
}

//==============================================================================
VersionBadge::Config::Config()
    : privacyNote(juce::String::fromUTF8(translationKey(3))),
      privacyDetail(juce::String::fromUTF8(translationKey(4))),
      supportUrl(juce::String(appkit::makerSite) + "/feed-the-quillerwick")
{
}

VersionBadge::VersionBadge(UpdateChecker& c, Config cfg, juce::String f)
    : checker(c), config(std::move(cfg)), format(std::move(f))
{
    // Reads the member, as `cfg` has been moved from by now.
    if (config.product.has_value() && config.productName.isEmpty())
        config.productName = juce::String::fromUTF8(typographicApostrophes(config.product->name.toStdString()).c_str());
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setTooltip(fillPlaceholders(localise("{product} {version} ({format}). Click for updates"),
                                { { "product", config.productName },
                                  { "version", versionLabel(checker.config().version) },
                                  { "format", format } }));
}

VersionBadge::~VersionBadge()
{
    // The overlay is a child of some other component, so it is destroyed here, while the badge's
    // members still exist.
    overlay.reset();
}

std::unique_ptr<VersionBadge::Panel> VersionBadge::makePanel(Page)
{
    // The panel gets its own copy of the configuration and can't be affected through the badge's.
    return std::make_unique<Panel>(*this, config, format, typeface);
}

void VersionBadge::openCallout(Page page)
{
    showCallout(*this, makePanel(page));
}

void VersionBadge::showAbout(juce::Component* parent, Page page)
{
    if (parent == nullptr)
        parent = getTopLevelComponent();
    // getTopLevelComponent returns the badge itself when it has no parent; an overlay inside the
    // badge would be no larger than the badge.
    if (parent == nullptr || parent == this)
    {
        openCallout(page);
        return;
    }

    auto next = std::make_unique<AboutOverlay>(makePanel(page), *parent);
    auto* made = next.get();
    overlay = std::move(next); // a previous overlay goes at once

    // The close runs later, so it may come from the overlay's own handlers.
    // It closes only the overlay it was made for: a late close of one that
    // has since been replaced must not take the new one with it.
    juce::WeakReference<VersionBadge> self(this);
    juce::Component::SafePointer<AboutOverlay> mine(made);
    auto close = [self, mine] {
        juce::MessageManager::callAsync([self, mine] {
            // Both captures become null once their object is deleted, so a late close then does
            // nothing.
            auto* b = self.get();
            if (b == nullptr || mine == nullptr || b->overlay.get() != mine.getComponent())
                return;
            // Moved out first, so the badge no longer points at the overlay while its destructor
            // runs.
            auto gone = std::move(b->overlay);
            gone.reset();
        });
    };

    auto& panel = made->getPanel();
    panel.onClose = close;
    panel.setFramed(true);
    panel.showCloseButton(true);
    made->onClose = close;

    // Otherwise the overlay would take on the look-and-feel of the parent it is added to.
    made->setLookAndFeel(&getLookAndFeel());
    parent->addAndMakeVisible(made);
    made->toFront(true);
    // Without the focus, Escape wouldn't reach keyPressed.
    made->grabKeyboardFocus();
}

void VersionBadge::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    // Asked afresh on each paint, so a repaint after a check is enough to bring up or remove the
    // dot.
    const bool n = checker.hasNewerRelease();
    // The version gets the upper 56 percent and the format the rest: 22.4 and 17.6 of 40 pixels.
    const float t = 0.56f * b.getHeight();
    const auto label = versionLabel(checker.config().version);
    const juce::Font top(14.0f, juce::Font::bold);
    g.setFont(top);
    g.setColour(n ? config.accentLight : juce::Colour(0xff8a8a92u));
    g.drawText(label, b.withHeight(t), juce::Justification::centredLeft, false);
    g.setFont(juce::Font(10.0f, juce::Font::bold));
    g.setColour(config.accent.withAlpha(0.9f));
    g.drawText(format, juce::Rectangle<float>(b.getX(), b.getY() + t, b.getWidth(), b.getHeight() - t),
               juce::Justification::centredLeft, false);
    if (n)
    {
        const float m = textWidth(top, label);
        g.setColour(config.highlight);
        g.fillEllipse(b.getX() + m + 4.0f, b.getY() + t / 2.0f - 3.0f, 6.0f, 6.0f);
    }
}

void VersionBadge::mouseUp(const juce::MouseEvent& e)
{
    // A press that is dragged off the badge before release opens nothing.
    if (getLocalBounds().contains(e.getPosition()))
        openCallout(Page::main);
}

//==============================================================================
VersionBadge::AboutOverlay::AboutOverlay(std::unique_ptr<Panel> p, juce::Component& parentComponent)
    : panel(std::move(p)), parent(parentComponent)
{
    addAndMakeVisible(*panel);
    setWantsKeyboardFocus(true);
    // Triggers resized and with it centrePanel, so the panel must already be in place.
    setBounds(parent.getLocalBounds());
    parent.addComponentListener(this);
}

VersionBadge::AboutOverlay::~AboutOverlay()
{
    parent.removeComponentListener(this);
    panel.reset();
}

// The panel, being a child, takes the clicks on itself, so those arriving here fell on the dimmed
// area.
void VersionBadge::AboutOverlay::mouseDown(const juce::MouseEvent&)
{
    if (onClose)
        onClose();
}

void VersionBadge::AboutOverlay::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black.withAlpha(0.22f));
}

bool VersionBadge::AboutOverlay::keyPressed(const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;
    if (onClose)
        onClose();
    return true;
}

void VersionBadge::AboutOverlay::resized() { centrePanel(); }
// The panel may change its own size. Centring moves it and calls this once more, but then the
// position no longer changes and the calls end.
void VersionBadge::AboutOverlay::childBoundsChanged(juce::Component*) { centrePanel(); }

void VersionBadge::AboutOverlay::centrePanel()
{
    const auto b = getLocalBounds();
    // A panel wider than the overlay gets a negative offset and is cut evenly: 560 in 500 starts
    // at -30.
    panel->setTopLeftPosition(b.getX() + (b.getWidth() - panel->getWidth()) / 2,
                              b.getY() + (b.getHeight() - panel->getHeight()) / 2);
}

void VersionBadge::AboutOverlay::componentMovedOrResized(juce::Component&, bool, bool)
{
    setBounds(parent.getLocalBounds());
}
} // namespace marlobendix::appkit

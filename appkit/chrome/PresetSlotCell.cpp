/*
 * Shows the current preset's name between two step arrows and a dot that marks it as modified. The
 * owner pushes a Model through setModel; an arrow click works out the neighbouring step from the
 * kept copy and passes it to onStep, and the display changes only with the next model. Three
 * widths meet in layout: that of the current name, the one the owner grants, and the widest
 * name's, which is only reported to the owner.
 */
#include "appkit/chrome/PresetSlotCell.h"

#include "appkit/chrome/ChromeText.h"

#include <cmath>

namespace marlobendix::appkit::chrome
{
namespace presetmenu
{
std::vector<Step> Model::cycle() const
{
    // The default preset comes first, so the list is never empty and step may call front. Entries
    // are grouped by bank and keep their list order inside it: banks 1, 0, 1 give default, entry
    // 1, entry 0, entry 2. An entry whose bank is outside the bank list is left out.
    std::vector<Step> out { Step { 1, -1 } };
    for (int b = 0; b < (int) banks.size(); ++b)
        for (int e = 0; e < (int) entries.size(); ++e)
            if (entries[(size_t) e].bank == b)
                out.push_back(Step { 2, e });
    return out;
}

Step Model::step(int direction) const
{
    const auto positions = cycle();
    const int n = (int) positions.size();
    for (int p = 0; p < n; ++p)
    {
        const auto& s = positions[(size_t) p];
        if (s.kind == kind && (kind != 2 || s.index == index))
            return positions[(size_t) ((n + (p + (direction < 0 ? -1 : 1)) % n) % n)];
    }
    return positions.front();
}
} // namespace presetmenu

StepArrow::StepArrow(const ChromeTheme& t, int dir)
    : juce::Button(dir == 0 ? "Previous preset" : "Next preset"), direction(dir), theme(t)
{
    setTooltip(getName());
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

void StepArrow::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto c = getLocalBounds().toFloat().getCentre();
    // The sign of h mirrors the chevron: its point lies at c.x + h, to the right for next and to
    // the left for previous.
    const float h = direction == 1 ? 2.6f : -2.6f;
    juce::Path chevron;
    chevron.startNewSubPath(c.x - h, c.y - 4.5f);
    chevron.lineTo(c.x + h, c.y);
    chevron.lineTo(c.x - h, c.y + 4.5f);
    g.setColour(down ? theme.accent : highlighted ? theme.text : theme.textDim);
    g.strokePath(chevron, juce::PathStrokeType(1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

FlatItem::FlatItem(const ChromeTheme& t) : theme(t)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

juce::Font FlatItem::font() const
{
    return appkit::detail::fontOf(theme.typeface, fontHeight, false);
}

float FlatItem::widthOf(const juce::String& text) const
{
    if (text.isEmpty())
        return 0.0f;
    const auto f = font();
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(f, text, 0.0f, 0.0f);
    const int n = glyphs.getNumGlyphs();
    // drawTrackedText moves glyph i by i times the step, so the last of n glyphs has moved n - 1
    // steps. Five glyphs at height 12 and tracking 0.06 add 4 * 12 * 0.06 = 2.88 pixels.
    return textWidth(f, text) + (float) std::max(0, n - 1) * f.getHeight() * theme.tracking;
}

juce::String FlatItem::fitted(const juce::String& text, float width) const
{
    if (widthOf(text) <= width)
        return text;
    auto cut = text;
    while (cut.isNotEmpty())
    {
        // Trimming avoids a space before the dots: "Warm Pad" shrinks to "Warm P" and then to
        // "Warm...". When nothing fits, the bare dots are returned even if they are wider than
        // width.
        cut = cut.dropLastCharacters(1).trimEnd();
        if (widthOf(cut + "...") <= width)
            break;
    }
    return cut + "...";
}

void FlatItem::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    auto colour = highlighted ? theme.text : theme.textDim;
    g.setColour(colour.withMultipliedAlpha(isEnabled() ? 1.0f : 0.4f));
    const auto bounds = getLocalBounds().toFloat();
    const auto text = fit ? fitted(getButtonText(), bounds.getWidth()) : getButtonText();
    drawTrackedText(g, text, bounds, font(), theme.tracking, juce::Justification::centred);
}

PresetSlotCell::PresetSlotCell(const ChromeTheme& t) : theme(t), previous(t, 0), next(t, 1), item(t)
{
    item.fit = true;
    item.onClick = [this] { if (onMenu) onMenu(item); };
    previous.onClick = [this] { if (onStep) onStep(kept.step(-1)); };
    next.onClick = [this] { if (onStep) onStep(kept.step(+1)); };
    addAndMakeVisible(previous);
    addAndMakeVisible(next);
    addAndMakeVisible(item);
}

int PresetSlotCell::measure(const std::string& name) const
{
    const float w = item.widthOf(juce::String::fromUTF8(name.c_str()));
    return std::max(4, (int) std::lround(w + 4.0f));
}

bool PresetSlotCell::setModel(const presetmenu::Model& m)
{
    // Must be decided before kept is overwritten. Measuring all names is skipped when only the
    // current position or the modified flag changed; equal sizes make the indexing into
    // kept.entries valid.
    bool needMeasure = !measured || m.defaultName != kept.defaultName || m.entries.size() != kept.entries.size();
    for (size_t i = 0; !needMeasure && i < m.entries.size(); ++i)
        needMeasure = m.entries[i].bank != kept.entries[i].bank || m.entries[i].name != kept.entries[i].name;

    kept = m;
    const auto text = juce::String::fromUTF8(kept.currentName.c_str());
    item.setButtonText(text);
    const float w = item.widthOf(text);
    naturalWidth = w > 0.0f ? (int) std::lround(w + 4.0f) : 4;

    const int before = preferredWidth;
    if (needMeasure)
    {
        int widest = measure(kept.defaultName);
        for (const auto& e : kept.entries)
            widest = std::max(widest, measure(e.name));
        preferredWidth = widest;
        measured = true;
    }
    layout();
    repaint();
    // The first model reports a change, since the width starts at 0 and measure returns at least
    // 4.
    return preferredWidth != before;
}

void PresetSlotCell::setLabelWidth(int w)
{
    if (w == labelWidth)
        return;
    labelWidth = w;
    layout();
    repaint();
}

void PresetSlotCell::resized()
{
    layout();
}

void PresetSlotCell::layout()
{
    // The label is as wide as its text unless the owner grants less: a text of 34 in a grant of 48
    // uses 34, which puts the dot at 75, just behind the name rather than at the end of the slot.
    widthInUse = juce::jlimit(0, naturalWidth, labelWidth);
    const int h = getHeight();
    previous.setBounds(0, 0, 18, h);
    next.setBounds(18, 0, 18, h);
    item.setBounds(40, 4, widthInUse, std::max(0, h - 8));
    dotLeft = (float) widthInUse + 41.0f;
}

void PresetSlotCell::paint(juce::Graphics& g)
{
    if (!kept.modified || !item.isVisible() || item.getWidth() <= 0)
        return;
    const float ascent = juce::Font(12.0f).getAscent();
    const float y = (float) item.getBounds().getCentreY() - ascent / 2.0f - 1.0f;
    g.setColour(theme.warm.withMultipliedAlpha(0.95f));
    g.fillEllipse(dotLeft, y, 4.0f, 4.0f);
}
} // namespace marlobendix::appkit::chrome

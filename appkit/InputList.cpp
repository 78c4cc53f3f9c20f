/*
 * Lays out a fixed grid of channel cells and redraws it 30 times a second from what the callbacks
 * report. The constructor settles columns, rows and the component's size once; painting and hit
 * testing then both go through cellBounds, so a press lands on the cell that is drawn there. No
 * level, mark or pick is kept here: paint asks for them afresh, and a press on a cell is passed to
 * onClick and followed by a repaint. Empty style functions and empty callbacks are allowed.
 */
#include "appkit/InputList.h"

#include "appkit/chrome/ChromeText.h"

#include <cmath>

namespace marlobendix::appkit
{
namespace
{
juce::Font defaultFont(float height) { return juce::Font(height); }

void defaultDrawText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> r, const juce::Font& f,
                     juce::Justification j)
{
    g.setFont(f);
    g.drawText(text, r, j, false);
}

float defaultTextWidth(const juce::String& text, const juce::Font& f) { return textWidth(f, text); }
} // namespace

InputListStyle::InputListStyle()
    : font(defaultFont)
    , drawText(defaultDrawText)
    , textWidth(defaultTextWidth)
{
}

InputList::InputList(juce::String titleText, int channelCount, InputListStyle listStyle,
                     InputListCallbacks listCallbacks)
    : title(std::move(titleText))
    , count(juce::jlimit(1, maxChannels, channelCount))
    , style(std::move(listStyle))
    , callbacks(std::move(listCallbacks))
{
    // Column by column, at most 8 rows.
    columns = (count + 7) / 8;
    // Both divisions round up. 18 channels give 25 / 8 = 3 columns and 20 / 3 = 6 rows, hence 488
    // x 216 px unless the title needs more width. count is at least 1, so neither result is 0.
    rowCount = (count + columns - 1) / columns;

    const auto measure = style.textWidth ? style.textWidth : defaultTextWidth;
    // Measured in capitals because paint draws it so; the 36 px added below are the 18 px margins
    // on both sides.
    const int titleWidth = (int) std::lround(measure(title.toUpperCase(), listFont()));
    const int width = juce::jmax(columns * cellWidth + 20, titleWidth + 36);
    const int height = rowCount * cellHeight + 48;
    gridLeft = (width - columns * cellWidth) / 2;
    setSize(width, height);

    startTimerHz(30);
}

InputList::~InputList() { stopTimer(); }

juce::Font InputList::listFont() const
{
    return style.font ? style.font(style.fontHeight) : defaultFont(style.fontHeight);
}

juce::Rectangle<int> InputList::cellBounds(int channel) const noexcept
{
    // Channels run down a column first: with 6 rows, channel 7 is in column 1, row 1.
    const int c = channel / rowCount;
    const int r = channel % rowCount;
    return { gridLeft + cellWidth * c, headerHeight + cellHeight * r, cellWidth, cellHeight };
}

void InputList::paint(juce::Graphics& g)
{
    const auto font = listFont();
    const auto draw = [&](const juce::String& text, juce::Rectangle<float> r, juce::Justification j) {
        if (style.drawText)
            style.drawText(g, text, r, font, j);
        else
            defaultDrawText(g, text, r, font, j);
    };

    g.fillAll(style.background);

    g.setColour(style.titleColour);
    draw(title.toUpperCase(),
         { 18.0f, 0.0f, (float) juce::jmax(0, getWidth() - 36), (float) juce::jmin(headerHeight, getHeight()) },
         juce::Justification::centredLeft);

    for (int i = 0; i < count; ++i)
    {
        const auto cell = cellBounds(i).toFloat();
        const float x = cell.getX(), y = cell.getY();

        const bool picked = callbacks.isPicked && callbacks.isPicked(i);
        if (picked)
        {
            const juce::Rectangle<float> box { x + 2.0f, y + 2.0f, 152.0f, 24.0f };
            g.setColour(style.pickedFill);
            g.fillRoundedRectangle(box, 4.0f);
            g.setColour(style.pickedColour);
            g.drawRoundedRectangle(box, 4.0f, 1.0f);
        }
        const auto textColour = picked ? style.pickedColour : style.labelColour;

        g.setColour(textColour);
        draw("IN " + juce::String(i + 1), { x + 10.0f, y, 44.0f, (float) cellHeight },
             juce::Justification::centredLeft);

        // The meter runs from 58 px into the cell to 12 px short of its right edge.
        const float meterX = x + 58.0f;
        float meterWidth = 86.0f;
        const auto mark = callbacks.markOf ? callbacks.markOf(i) : juce::String();
        if (mark.isNotEmpty())
        {
            const float markWidth = juce::jmin(meterWidth, 18.0f);
            g.setColour(textColour);
            draw(mark, { meterX + meterWidth - markWidth, y, markWidth, (float) cellHeight },
                 juce::Justification::centredRight);
            // The mark and a 6 px gap come off the meter, which shrinks from 86 to 62 px.
            meterWidth -= 18.0f + 6.0f;
        }

        g.setColour(style.meterTrack);
        g.fillRoundedRectangle({ meterX, y + 11.0f, meterWidth, 6.0f }, 3.0f);

        const float level = callbacks.levelOf ? callbacks.levelOf(i) : 0.0f;
        // Silence, a negative level and NaN all take the -200 branch, which keeps them out of
        // log10.
        const float db = level > 0.0f ? 20.0f * std::log10(level) : -200.0f;
        // Linear in decibels: with the floor at -60, a level of 0.1 is -20 dB and fills 40 / 60 of
        // the bar. floorDb must lie below 0 for this division to make sense.
        const float fraction = (db - style.floorDb) / (0.0f - style.floorDb);
        if (fraction > 0.0f)
        {
            g.setColour(db >= style.hotDb ? style.meterHotColour : style.meterColour);
            // Full scale caps the bar, and 6 px is its least width so that the 3 px corners keep
            // their shape.
            g.fillRoundedRectangle({ meterX, y + 11.0f, juce::jmax(meterWidth * juce::jmin(fraction, 1.0f), 6.0f), 6.0f },
                                   3.0f);
        }
    }
}

void InputList::mouseDown(const juce::MouseEvent& e)
{
    const auto at = e.position;
    for (int i = 0; i < count; ++i)
    {
        const auto cell = cellBounds(i).toFloat();
        if (at.x >= cell.getX() && at.x < cell.getRight() && at.y >= cell.getY() && at.y < cell.getBottom())
        {
            // The callback may close the menu that owns this list.
            juce::Component::SafePointer<InputList> self(this);
            if (callbacks.onClick)
                callbacks.onClick(i, e.mods);
            if (self != nullptr)
                repaint();
            // Leaving here matters: another turn of the loop would read count from an object the
            // callback may have deleted.
            return;
        }
    }
}

void InputList::timerCallback() { repaint(); }
} // namespace marlobendix::appkit

// The about pieces in the product's window: the hidden badge that owns the
// overlay, the stamp in the header's first extra slot, the stamp's click and
// the start-up action "about".
#include <gtest/gtest.h>

#include "appkit/LinkOpener.h"
#include "appkit/Mouse.h"
#include "appkit/chrome/ProductHeader.h"
#include "editor/QuorvelEditor.h"

using namespace marlobendix::appkit;

TEST(EditorAbout, StampInTheHeaderOpensTheOverlayOverTheEditor)
{
    quorvel::QuorvelProcessor processor;
    auto& settings = processor.settings->file();
    settings.removeValue("updateLastSeenLatest");
    quorvel::QuorvelEditor editor(processor);

    auto& badge = editor.getBadge();
    EXPECT_EQ(badge.getParentComponent(), &editor);
    EXPECT_FALSE(badge.isVisible());

    auto& stamp = editor.getStamp();
    auto* header = editor.getHeader();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->extra(0), &stamp);
    const int plainWidth = juce::roundToInt(stamp.preferredWidth(stamp.getShortText())) + 15;
    EXPECT_EQ(stamp.getWidth(), plainWidth - 4); // the row's horizontal inset of 2 on each side
    EXPECT_FLOAT_EQ(stamp.tracking, 0.06f);
    EXPECT_EQ(stamp.noticeColour, theme::orange);

    // A newer release recorded: the next ticks give the stamp its mark and 13 px more.
    settings.setValue("updateLastSeenLatest", "0.2.0");
    stamp.timerCallback();
    editor.timerCallback();
    EXPECT_EQ(stamp.getWidth(), plainWidth + VersionStamp::markRoom - 4);

    quorvel::testing::Mouse(stamp).click({ 3.0f, 3.0f });
    auto* overlay = badge.getOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->getParentComponent(), &editor);
    EXPECT_EQ(overlay->getBounds(), editor.getLocalBounds());
    EXPECT_TRUE(overlay->getPanel().getDownloadLink().isVisible()); // the recorded release is offered

    // The start-up action opens a new one in its place; "About" does nothing.
    editor.runStartAction("About");
    EXPECT_EQ(badge.getOverlay(), overlay);
    editor.runStartAction("about");
    EXPECT_NE(badge.getOverlay(), nullptr);
    int overlays = 0;
    for (auto* c : editor.getChildren())
        overlays += dynamic_cast<VersionBadge::AboutOverlay*>(c) != nullptr ? 1 : 0;
    EXPECT_EQ(overlays, 1);
    settings.removeValue("updateLastSeenLatest");
}

TEST(EditorAbout, TheHeadersProductPageLeavesOnlyForTheMakersHost)
{
    quorvel::QuorvelProcessor processor;
    quorvel::QuorvelEditor editor(processor);
    juce::StringArray calls;
    const auto saved = linkLauncher();
    linkLauncher() = [&](const juce::StringArray& argv) {
        calls.add(argv.joinIntoString("|"));
        return true;
    };
    auto& mark = editor.getHeader()->brandMark();
    quorvel::testing::Mouse(mark).click(mark.getLocalBounds().getCentre().toFloat());
    linkLauncher() = saved;
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0], "xdg-open|https://quillerwick.com/marlobendix/quorvel");
}

/*
 * Gathers what the version badge and its about panel display, and paints the product logo for
 * them. aboutConfig() joins the product record, the build macros and the theme colours into one
 * value, and hands over drawProductLogo() as a callback, so the picture is fetched when the logo
 * is painted and not while the value is built.
 */
#include "editor/AboutConfig.h"

#include "QuorvelBuildInfo.h"
#include "appkit/ProductInfo.h"

#include <cstddef>

namespace quorvel
{
namespace resources
{
extern const unsigned char aboutLogoPng[];
extern const std::size_t aboutLogoPngSize;
} // namespace resources

void drawProductLogo(juce::Graphics& g, float centreX, float centreY, float size)
{
    // The picture is 1024 square with its logo in the central 824.
    const auto image = juce::ImageCache::getFromMemory(resources::aboutLogoPng, int(resources::aboutLogoPngSize));
    if (!image.isValid())
        return;
    // Scales the whole picture up so that the logo inside it measures size: 82.4 gives a side of
    // 102.4, leaving a margin of 10 on each side outside the requested square.
    const float side = size * 1024.0f / 824.0f;
    const juce::Graphics::ScopedSaveState keep(g);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImage(image, juce::Rectangle<float>(side, side).withCentre({ centreX, centreY }),
                juce::RectanglePlacement::stretchToFit);
}

marlobendix::appkit::VersionBadge::Config aboutConfig()
{
    namespace theme = marlobendix::appkit::theme;
    const auto& info = productInfo();
    marlobendix::appkit::VersionBadge::Config c;
    c.pageUrl = info.pageUrl + "?utm_source=" + info.id + "&utm_medium=plugin";
    c.buildHash = QUORVEL_BUILD_HASH;
    c.buildStamp = QUORVEL_BUILD_STAMP;
    c.dirty = QUORVEL_BUILD_DIRTY;
    c.platform = "Linux";
    c.architecture = "x86_64";
    // With an empty hash the core gets no entry, rather than one without a version.
    if (juce::String(QUORVEL_CORE_HASH).isNotEmpty())
        c.components.push_back({ "marlobendix-nembra-core", QUORVEL_CORE_HASH, {}, {}, {} });
    // JUCE returns its name, a space and the version; keeping what follows the space avoids naming
    // it twice.
    c.components.push_back({ "JUCE", juce::SystemStats::getJUCEVersion().fromFirstOccurrenceOf(" ", false, false), {}, {}, {} });
    c.logoPainter = drawProductLogo;
    c.product.emplace(info);
    c.accent = theme::accent;
    c.accentLight = theme::accentLight;
    c.highlight = theme::orange;
    c.text = theme::text;
    c.fill = theme::panel;
    return c;
}
} // namespace quorvel

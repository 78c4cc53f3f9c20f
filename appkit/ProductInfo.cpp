/*
 * Supplies the product's constant record from a function-local static, which the first call builds
 * and later calls return by reference.
 */
#include "appkit/ProductInfo.h"

namespace quorvel
{
const marlobendix::appkit::ProductInfo& productInfo()
{
    static const marlobendix::appkit::ProductInfo info {
        "Quillerwick",
        "Quorvel",
        "quorvel",
        juce::String(marlobendix::appkit::makerSite) + "/marlobendix/quorvel",
        "quorvel",
        "Quorvel",
        {},
        juce::Colour(0xff9778ffu),
    };
    return info;
}
} // namespace quorvel

/*
 * Builds the test records from their field structs by designated initializers, moving each field
 * into the result. Where a name or identifier is left empty, it is derived from the product's
 * identifier. installed() is the only one that makes new content: one item and path per requested
 * format, with every item copied into the missing list when the product is marked damaged.
 */
#include "support/Samples.h"

#include <utility>

namespace virodo::testing::sample {

Release release(std::string version, ReleaseFields fields)
{
    return Release{.version = std::move(version),
                   .releasedAt = fields.releasedAt,
                   .minimumSystemVersion = std::move(fields.minimumSystemVersion),
                   .notes = std::move(fields.notes),
                   .size = fields.size,
                   .sha256 = std::move(fields.sha256),
                   .components = std::move(fields.components)};
}

Product product(std::string id, ProductFields fields)
{
    // The fallback is taken before `id` is moved into the record below, so it still copies the
    // identifier: product("echo") gets the name "echo".
    std::string name = fields.name.empty() ? id : std::move(fields.name);
    return Product{.id = std::move(id),
                   .name = std::move(name),
                   .tagline = std::move(fields.tagline),
                   .summary = std::move(fields.summary),
                   .category = std::move(fields.category),
                   .status = std::move(fields.status),
                   .virodo = std::move(fields.virodo),
                   .formats = std::move(fields.formats),
                   .latestRelease = std::move(fields.latestRelease)};
}

Entitlement entitlement(std::string productId, EntitlementFields fields)
{
    // Built before `productId` is moved below; entitlement("echo") gets the identifier "ent_echo".
    std::string id = fields.id.empty() ? "ent_" + productId : std::move(fields.id);
    return Entitlement{.id = std::move(id),
                       .productId = std::move(productId),
                       .kind = std::move(fields.kind),
                       .source = std::move(fields.source),
                       .grantedAt = fields.grantedAt,
                       .expiresAt = fields.expiresAt};
}

InstalledProduct installed(const std::string& productId, const InstalledFields& fields)
{
    // Each item takes the product's version, so a scan with no version gives items with none too.
    InstalledProduct found{.productId = productId, .version = fields.version, .isManaged = fields.isManaged};
    for (const PluginFormat& format : fields.formats) {
        const std::string& extension = format.rawValue();
        // For a format whose raw value is "vst3" and the product "echo", the path is
        // "/home/u/.vst3/echo.vst3".
        found.items.push_back({.format = format,
                               .path = "/home/u/." + extension + "/" + productId + "." + extension,
                               .version = fields.version});
    }
    // The items are copied, not moved: a damaged product still lists every bundle as found and
    // again as missing.
    if (fields.isDamaged)
        found.missing = found.items;
    return found;
}

InstallReceipt receipt(std::string productId, ReceiptFields fields)
{
    // Same fallback as product(): an empty product name becomes the identifier.
    std::string name = fields.productName.empty() ? productId : std::move(fields.productName);
    return InstallReceipt{.productId = std::move(productId),
                          .productName = std::move(name),
                          .version = std::move(fields.version),
                          .installedAt = fields.installedAt,
                          .items = std::move(fields.items)};
}

} // namespace virodo::testing::sample

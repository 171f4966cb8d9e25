/*
 * Implements the catalogue types: plug-in formats with their names, bundle extensions and order,
 * the check on a package's bundle names, and the JSON round trips and hashes for components,
 * releases and products. The list from known is the table that both isKnown and operator<=>
 * search, so a format added there gains a rank in that order. displayName, shortName and
 * bundleExtension test each known format separately. The fromJSON functions pass fields in member
 * order because they build the structs by position.
 */
#include "VirodoCore/Catalog.h"

#include <algorithm>

#include "VirodoCore/Hashing.h"
#include "VirodoCore/UnicodeText.h"

namespace virodo {

const std::vector<PluginFormat>& PluginFormat::known()
{
    // Built once, on the first call, as a function-local static; its order is the sort order used
    // by operator<=>.
    static const std::vector<PluginFormat> formats{au(), vst3(), clap(), aax(), app()};
    return formats;
}

bool PluginFormat::isKnown() const
{
    const auto& formats = known();
    return std::find(formats.begin(), formats.end(), *this) != formats.end();
}

std::string PluginFormat::displayName() const
{
    if (*this == vst3())
        return "VST3";
    if (*this == au())
        return "Audio Unit";
    if (*this == clap())
        return "CLAP";
    if (*this == aax())
        return "AAX";
    if (*this == app())
        return "Application";
    // Any other format shows as its raw text upper-cased, so "lv2" becomes "LV2".
    return UnicodeText::upperCased(rawValue());
}

std::string PluginFormat::shortName() const
{
    if (*this == au())
        return "AU";
    if (*this == app())
        return "App";
    // Every format other than "au" and "app", known or not, takes its displayName, so "vst3" gives
    // "VST3".
    return displayName();
}

std::optional<std::string> PluginFormat::bundleExtension() const
{
    if (*this == au())
        return "component";
    if (*this == vst3())
        return "vst3";
    if (*this == clap())
        return "clap";
    if (*this == aax())
        return "aaxplugin";
    if (*this == app())
        return "app";
    // isSafeBundleName refuses any component whose format lands here.
    return std::nullopt;
}

std::strong_ordering operator<=>(const PluginFormat& a, const PluginFormat& b)
{
    const auto rank = [](const PluginFormat& format) {
        const auto& formats = PluginFormat::known();
        // std::find returns end for a format not in the list, so every unknown format gets rank
        // known().size(), here 5, after "app" at 4, and all unknown formats tie with each other.
        return std::find(formats.begin(), formats.end(), format) - formats.begin();
    };
    // Example: "vst3" (rank 1) sorts before "app" (4) and "lv2" (5), while "lv2" and "ab" both
    // rank 5 and fall through to their raw text, putting "ab" first.
    if (const auto order = rank(a) <=> rank(b); order != 0)
        return order;
    // std::string compares bytes as unsigned, and UTF-8 byte order is code point order.
    return a.rawValue() <=> b.rawValue();
}

bool PackageComponent::isSafeBundleName() const
{
    const auto extension = format.bundleExtension();
    // A format without an extension leaves nothing to match the name against, so the name is
    // refused.
    if (!extension)
        return false;
    const std::string suffix = "." + *extension;
    if (!bundleName.ends_with(suffix))
        return false;
    // Validity is checked first, so graphemeCount below only ever runs on well-formed UTF-8.
    if (!UnicodeText::isValidUTF8(bundleName) || UnicodeText::containsControl(bundleName))
        return false;
    // Counts user-perceived characters, not bytes, for the 256 limit. The stem test compares that
    // count with the suffix's byte size: "Delay.vst3" counts 10 against 5 and passes, while
    // ".vst3" alone counts 5 and fails.
    const std::size_t length = UnicodeText::graphemeCount(bundleName);
    return length > suffix.size() && bundleName.find_first_of("/:") == std::string::npos && !bundleName.starts_with('.')
        && length < 256;
}

Json PackageComponent::toJSON() const
{
    Json json = Json::object();
    JSONFields::set(json, "format", format);
    JSONFields::set(json, "bundleName", bundleName);
    JSONFields::set(json, "bundleIdentifier", bundleIdentifier);
    return json;
}

PackageComponent PackageComponent::fromJSON(const Json& json)
{
    JSONFields::object(json, "PackageComponent");
    // bundleIdentifier is the only optional field here; when it is absent from the JSON it stays
    // unset.
    return {JSONFields::required<PluginFormat>(json, "format"), JSONFields::required<std::string>(json, "bundleName"),
            JSONFields::optional<std::string>(json, "bundleIdentifier")};
}

Json Release::toJSON() const
{
    Json json = Json::object();
    JSONFields::set(json, "version", version);
    JSONFields::set(json, "releasedAt", releasedAt);
    JSONFields::set(json, "minimumSystemVersion", minimumSystemVersion);
    JSONFields::set(json, "notes", notes);
    JSONFields::set(json, "size", size);
    JSONFields::set(json, "sha256", sha256);
    JSONFields::set(json, "components", components);
    return json;
}

Release Release::fromJSON(const Json& json)
{
    JSONFields::object(json, "Release");
    return {JSONFields::required<std::string>(json, "version"),
            JSONFields::required<Timestamp>(json, "releasedAt"),
            JSONFields::required<std::string>(json, "minimumSystemVersion"),
            JSONFields::required<std::string>(json, "notes"),
            JSONFields::required<std::int64_t>(json, "size"),
            JSONFields::required<std::string>(json, "sha256"),
            JSONFields::required<std::vector<PackageComponent>>(json, "components")};
}

Json Product::toJSON() const
{
    Json json = Json::object();
    JSONFields::set(json, "id", id);
    JSONFields::set(json, "name", name);
    JSONFields::set(json, "tagline", tagline);
    JSONFields::set(json, "summary", summary);
    JSONFields::set(json, "category", category);
    JSONFields::set(json, "status", status);
    JSONFields::set(json, "virodo", virodo);
    JSONFields::set(json, "formats", formats);
    JSONFields::set(json, "artworkURL", artworkURL);
    JSONFields::set(json, "accentColor", accentColor);
    JSONFields::set(json, "storeURL", storeURL);
    JSONFields::set(json, "latestRelease", latestRelease);
    return json;
}

Product Product::fromJSON(const Json& json)
{
    JSONFields::object(json, "Product");
    // artworkURL and storeURL are read through optionalURL rather than through the plain optional
    // read used for accentColor.
    return {JSONFields::required<std::string>(json, "id"),
            JSONFields::required<std::string>(json, "name"),
            JSONFields::required<std::string>(json, "tagline"),
            JSONFields::required<std::string>(json, "summary"),
            JSONFields::required<std::string>(json, "category"),
            JSONFields::required<ProductStatus>(json, "status"),
            JSONFields::required<ProductVirodo>(json, "virodo"),
            JSONFields::required<std::vector<PluginFormat>>(json, "formats"),
            JSONFields::optionalURL(json, "artworkURL"),
            JSONFields::optional<std::string>(json, "accentColor"),
            JSONFields::optionalURL(json, "storeURL"),
            JSONFields::optional<Release>(json, "latestRelease")};
}

} // namespace virodo

std::size_t std::hash<virodo::PackageComponent>::operator()(const virodo::PackageComponent& component) const
{
    // Combines every member that the defaulted operator== compares, so equal components hash
    // alike.
    return virodo::hashValues(component.format, component.bundleName, component.bundleIdentifier);
}

std::size_t std::hash<virodo::Release>::operator()(const virodo::Release& release) const
{
    return virodo::hashValues(release.version, release.releasedAt, release.minimumSystemVersion, release.notes,
                              release.size, release.sha256, release.components);
}

std::size_t std::hash<virodo::Product>::operator()(const virodo::Product& product) const
{
    // Takes all twelve members, latestRelease included, matching the defaulted operator==, so
    // equal products hash alike.
    return virodo::hashValues(product.id, product.name, product.tagline, product.summary, product.category,
                              product.status, product.virodo, product.formats, product.artworkURL, product.accentColor,
                              product.storeURL, product.latestRelease);
}

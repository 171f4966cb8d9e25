#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VirodoCore/Encoding.h"
#include "VirodoCore/OpenString.h"
#include "VirodoCore/SemanticVersion.h"

namespace virodo {

// A plug-in format. Formats the program does not know are kept as they came and sort after the known ones.
class PluginFormat : public OpenString<PluginFormat> {
public:
    using OpenString::OpenString;
    static PluginFormat au() { return PluginFormat("au"); }
    static PluginFormat vst3() { return PluginFormat("vst3"); }
    static PluginFormat clap() { return PluginFormat("clap"); }
    static PluginFormat aax() { return PluginFormat("aax"); }
    static PluginFormat app() { return PluginFormat("app"); }

    // The known formats, in the order the settings list them.
    static const std::vector<PluginFormat>& known();
    bool isKnown() const;

    // "Audio Unit", "VST3", …; any other format's raw text upper-cased.
    std::string displayName() const;
    // As displayName, but "AU" and "App".
    std::string shortName() const;
    // The extension of the format's bundles ("component", "vst3", …); none for unknown formats.
    std::optional<std::string> bundleExtension() const;

    // Known formats in their listed order, then the others by raw text.
    friend std::strong_ordering operator<=>(const PluginFormat& a, const PluginFormat& b);
};

// A product's standing in the catalogue.
class ProductStatus : public OpenString<ProductStatus> {
public:
    using OpenString::OpenString;
    static ProductStatus available() { return ProductStatus("available"); }
    static ProductStatus beta() { return ProductStatus("beta"); }
    static ProductStatus comingSoon() { return ProductStatus("comingSoon"); }
    static ProductStatus retired() { return ProductStatus("retired"); }
};

// A product's price class.
class ProductVirodo : public OpenString<ProductVirodo> {
public:
    using OpenString::OpenString;
    static ProductVirodo paid() { return ProductVirodo("paid"); }
    static ProductVirodo free() { return ProductVirodo("free"); }
};

// One bundle inside a release package.
struct PackageComponent {
    PluginFormat format;
    std::string bundleName; // file name with its extension, such as "Delay.vst3"
    std::optional<std::string> bundleIdentifier = {};

    // Whether the name can be used as one file name in the format's folder: the format's extension
    // after a non-empty stem, no "/" or ":", no leading ".", under 256 characters. Control characters
    // and text that is not UTF-8 are refused too, since path calls would cut or mangle them.
    bool isSafeBundleName() const;

    Json toJSON() const;
    static PackageComponent fromJSON(const Json& json);
    bool operator==(const PackageComponent&) const = default;
};

// One published version of a product.
struct Release {
    std::string version;
    Timestamp releasedAt;
    std::string minimumSystemVersion;
    std::string notes;
    std::int64_t size = 0;
    std::string sha256;
    std::vector<PackageComponent> components;

    SemanticVersion semanticVersion() const { return SemanticVersion(version); }

    Json toJSON() const;
    static Release fromJSON(const Json& json);
    bool operator==(const Release&) const = default;
};

// One catalogue entry.
struct Product {
    std::string id;
    std::string name;
    std::string tagline;
    std::string summary;
    std::string category;
    ProductStatus status;
    ProductVirodo virodo;
    std::vector<PluginFormat> formats; // in the service's order, duplicates and unknown formats kept
    std::optional<std::string> artworkURL = {};
    std::optional<std::string> accentColor = {};
    std::optional<std::string> storeURL = {};
    std::optional<Release> latestRelease = {};

    Json toJSON() const;
    static Product fromJSON(const Json& json);
    bool operator==(const Product&) const = default;
};

} // namespace virodo

template <>
struct std::hash<virodo::PackageComponent> {
    std::size_t operator()(const virodo::PackageComponent& component) const;
};

template <>
struct std::hash<virodo::Release> {
    std::size_t operator()(const virodo::Release& release) const;
};

template <>
struct std::hash<virodo::Product> {
    std::size_t operator()(const virodo::Product& product) const;
};

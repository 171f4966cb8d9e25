#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VirodoCore/Account.h"
#include "VirodoCore/Catalog.h"
#include "VirodoCore/InstallScanner.h"
#include "VirodoCore/Receipts.h"
#include "support/Instants.h"

// Catalogue, account and installation records for tests, so that a test names only the fields it is about:
// whatever it leaves out is plain and valid (available, paid, VST3, released and granted on 1 January 2026,
// before the "now" of every test). Overrides go by name: sample::product("echo", {.name = "Echo"}).
namespace virodo::testing::sample {

struct ReleaseFields {
    Timestamp releasedAt = instant(2026, 1, 1);
    std::string minimumSystemVersion = "13.0";
    std::string notes = {};
    std::int64_t size = 10;
    std::string sha256 = std::string(64, '0');
    std::vector<PackageComponent> components = {};
};
Release release(std::string version, ReleaseFields fields = {});

struct ProductFields {
    std::string name = {}; // empty: the identifier
    std::string tagline = {};
    std::string summary = {};
    std::string category = "Effects";
    ProductStatus status = ProductStatus::available();
    ProductVirodo virodo = ProductVirodo::paid();
    std::vector<PluginFormat> formats = {PluginFormat::vst3()};
    std::optional<Release> latestRelease = {}; // none: nothing released yet
};
Product product(std::string id, ProductFields fields = {});

struct EntitlementFields {
    std::string id = {}; // empty: "ent_" and the product's identifier
    EntitlementKind kind = EntitlementKind::full();
    std::string source = "purchase";
    Timestamp grantedAt = instant(2026, 1, 1);
    std::optional<Timestamp> expiresAt = {};
};
Entitlement entitlement(std::string productId, EntitlementFields fields = {});

// What a scan finds: one bundle per format, named after the product, in a folder of /home/u named after
// the format, each bundle of the product's version.
struct InstalledFields {
    std::optional<std::string> version = "1.0.0";
    std::vector<PluginFormat> formats = {PluginFormat::vst3()};
    bool isManaged = true;
    // Every bundle of the receipt is also listed as missing.
    bool isDamaged = false;
};
InstalledProduct installed(const std::string& productId, const InstalledFields& fields = {});

struct ReceiptFields {
    std::string productName = {}; // empty: the identifier
    std::string version = "1.0.0";
    Timestamp installedAt = instant(2026, 1, 1);
    std::vector<InstalledItem> items = {};
};
InstallReceipt receipt(std::string productId, ReceiptFields fields = {});

} // namespace virodo::testing::sample

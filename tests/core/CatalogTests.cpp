/*
 * Tests for the catalogue value types: plug-in formats, package components, releases and products.
 * Format tests cover names, bundle extensions and sort order, and the component tests cover which
 * bundle names count as safe. The coding tests decode JSON through the shared test helpers and
 * compare what is written back, so they pin down key order, dropped unknown and null keys, and the
 * key path each failure reports. The last test checks that equality and hashing see every field,
 * down to a microsecond of a release time.
 */
#include "VirodoCore/Catalog.h"

#include <algorithm>
#include <unordered_set>

#include <gtest/gtest.h>

#include "support/Instants.h"
#include "support/JSONChecks.h"

namespace virodo {
namespace {

using namespace std::string_literals;
using testing::instant;

TEST(PluginFormatTest, NamesAndExtensions)
{
    struct Case {
        std::string raw;
        bool known;
        std::string displayName;
        std::string shortName;
        std::optional<std::string> extension;
    };
    const Case cases[] = {
        {"au", true, "Audio Unit", "AU", "component"},
        {"vst3", true, "VST3", "VST3", "vst3"},
        {"clap", true, "CLAP", "CLAP", "clap"},
        {"aax", true, "AAX", "AAX", "aaxplugin"},
        {"app", true, "Application", "App", "app"},
        {"lv2", false, "LV2", "LV2", std::nullopt},
        {"AU", false, "AU", "AU", std::nullopt},
        {"VST3", false, "VST3", "VST3", std::nullopt},
        {"stra\u00DFe", false, "STRASSE", "STRASSE", std::nullopt},
        {"", false, "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const PluginFormat format(c.raw);
        EXPECT_EQ(format.isKnown(), c.known) << c.raw;
        EXPECT_EQ(format.displayName(), c.displayName) << c.raw;
        EXPECT_EQ(format.shortName(), c.shortName) << c.raw;
        EXPECT_EQ(format.bundleExtension(), c.extension) << c.raw;
    }
    // The order of known() is the order that sorting gives to known formats.
    EXPECT_EQ(PluginFormat::known(),
              (std::vector{PluginFormat::au(), PluginFormat::vst3(), PluginFormat::clap(), PluginFormat::aax(),
                           PluginFormat::app()}));
    // A format built from the same letters in another case is a different value.
    EXPECT_NE(PluginFormat("AU"), PluginFormat::au());
}

TEST(PluginFormatTest, SortsKnownFormatsFirstThenByRawText)
{
    std::vector<PluginFormat> formats;
    for (const char* raw : {"vst3", "lv2", "au", "app", "AU", "clap", "\u00E9x", "aax", "Z", "lv2"})
        formats.emplace_back(raw);
    std::sort(formats.begin(), formats.end());
    std::vector<std::string> order;
    order.reserve(formats.size());
    for (const auto& format : formats)
        order.push_back(format.rawValue());
    EXPECT_EQ(order,
              (std::vector<std::string>{"au", "vst3", "clap", "aax", "app", "AU", "Z", "lv2", "lv2", "\u00E9x"}));
    // A factory value and one built from the same raw text are equal, so neither sorts before the
    // other.
    EXPECT_FALSE(PluginFormat::au() < PluginFormat("au"));
    // Even the last known format sorts before an unknown one that would come earlier by its text.
    EXPECT_TRUE(PluginFormat::app() < PluginFormat("AU"));
}

TEST(PackageComponentTest, BundleNameSafety)
{
    const auto vst3 = PluginFormat::vst3();
    struct Case {
        PluginFormat format;
        std::string name;
        bool safe;
    };
    // A safe name is a stem followed by "." and the format's own extension, matched
    // case-sensitively. The stem must not be empty or start with ".", and the name may not contain
    // "/" or ":" or end in a space. Backslashes, inner spaces, double dots and non-ASCII letters
    // are allowed. The whole name is limited to 255 characters: 250 "a" plus ".vst3" passes, 251
    // fails. A format with no extension never has a safe name.
    const Case cases[] = {
        {vst3, "Delay.vst3", true},
        {vst3, "a.vst3", true},
        {vst3, "My Delay 2..x\\y \u00E9.vst3", true},
        {vst3, ".vst3", false},
        {vst3, ".Delay.vst3", false},
        {vst3, "Delay.VST3", false},
        {vst3, "Delay.vst3 ", false},
        {vst3, "Sub/Delay.vst3", false},
        {vst3, "Delay:1.vst3", false},
        {vst3, "Delay.component", false},
        {vst3, std::string(250, 'a') + ".vst3", true},
        {vst3, std::string(251, 'a') + ".vst3", false},
        // Length counts what the user sees: 250 decomposed letters are 500 code points but 250 characters.
        {vst3,
         [] {
             // Each pass appends "e" plus a combining acute accent, which is one character the
             // user sees.
             std::string s;
             for (int i = 0; i < 250; ++i)
                 s += "e\u0301";
             return s;
         }() + ".vst3",
         true},
        {vst3,
         [] {
             std::string s;
             for (int i = 0; i < 251; ++i)
                 s += "\u00E9";
             return s;
         }() + ".vst3",
         false},
        // Path calls would cut the name at NUL or mangle other controls; text that is not UTF-8 has no
        // faithful file name either.
        {vst3, "Delay\0.vst3"s, false},
        {vst3, "Evil.vst3\0.vst3"s, false},
        {vst3, "De\nlay.vst3", false},
        {vst3, "De\tlay.vst3", false},
        {vst3, "De\x7Flay.vst3", false},
        {vst3, "De\u0085lay.vst3", false},
        {vst3, "De\xFFlay.vst3", false},
        {vst3, "De\xC0\xAFlay.vst3", false}, // an overlong "/"
        {PluginFormat::au(), "Delay.component", true},
        {PluginFormat::au(), "Delay.au", false},
        {PluginFormat::app(), "Tool.app", true},
        {PluginFormat::aax(), "Delay.aaxplugin", true},
        {PluginFormat("lv2"), "Delay.lv2", false},
        {PluginFormat("VST3"), "Delay.vst3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ((PackageComponent{c.format, c.name, std::nullopt}.isSafeBundleName()), c.safe)
            << c.format << " " << c.name;
}

// Shared release text with a millisecond timestamp, a null bundleIdentifier and an extra "channel"
// key. The coding tests check how each of these is read and written back.
const char* const releaseJSON =
    R"({"version":"1.2.0","releasedAt":"2025-03-05T14:07:09.750Z","minimumSystemVersion":"14.0","notes":"Fixes.",)"
    R"("size":1048576,"sha256":"ab12","components":[{"format":"vst3","bundleName":"Delay.vst3","bundleIdentifier":"com.example.delay"},)"
    R"({"format":"lv2","bundleName":"Delay.lv2","bundleIdentifier":null}],"channel":"stable"})";

TEST(CatalogCodingTest, ReleaseWithComponents)
{
    // The written form sorts keys and drops "channel" and the null bundleIdentifier. It writes
    // releasedAt in whole seconds, while the next check shows that the decoded value keeps the 750
    // ms.
    const auto release = testing::decodeExpectingWritten<Release>(
        releaseJSON,
        R"({"components":[{"bundleIdentifier":"com.example.delay","bundleName":"Delay.vst3","format":"vst3"},)"
        R"({"bundleName":"Delay.lv2","format":"lv2"}],"minimumSystemVersion":"14.0","notes":"Fixes.",)"
        R"("releasedAt":"2025-03-05T14:07:09Z","sha256":"ab12","size":1048576,"version":"1.2.0"})");
    EXPECT_EQ(release.releasedAt, instant(2025, 3, 5, 14, 7, 9, 750000));
    // An unknown format such as "lv2" still decodes and keeps its raw value.
    EXPECT_EQ(release.components.at(1).format, PluginFormat("lv2"));
    // "1.2.0" compares equal to "1.2", so a trailing zero part makes no difference to the version.
    EXPECT_EQ(release.semanticVersion(), SemanticVersion("1.2"));

    // Each case names the key path the error must report. The cases are: a missing components
    // array, a non-integer size, a component without bundleName, a numeric format, and a date with
    // no time, which also checks the message text.
    testing::expectDecodingFailures<Release>({
        {R"({"version":"1","releasedAt":"2025-03-05T14:07:09Z","minimumSystemVersion":"14","notes":"","size":1,"sha256":""})",
         "components"},
        {R"({"version":"1","releasedAt":"2025-03-05T14:07:09Z","minimumSystemVersion":"14","notes":"","size":1.5,"sha256":"","components":[]})",
         "size"},
        {R"({"version":"1","releasedAt":"2025-03-05T14:07:09Z","minimumSystemVersion":"14","notes":"","size":1,"sha256":"","components":[{"format":"vst3"}]})",
         "components[0].bundleName"},
        {R"({"version":"1","releasedAt":"2025-03-05T14:07:09Z","minimumSystemVersion":"14","notes":"","size":1,"sha256":"","components":[{"format":3,"bundleName":"a.vst3"}]})",
         "components[0].format"},
        {R"({"version":"1","releasedAt":"2025-03-05","minimumSystemVersion":"14","notes":"","size":1,"sha256":"","components":[]})",
         "releasedAt", "Not an RFC 3339 timestamp: 2025-03-05"},
    });
}

TEST(CatalogCodingTest, ProductWithOnlyRequiredKeysWritesThemBackSorted)
{
    // Unknown keys ("rating") and null optional keys ("artworkURL") are dropped, and the required
    // keys come back in sorted order.
    const auto product = testing::decodeExpectingWritten<Product>(
        R"({"virodo":"free","category":"Delay","formats":[],"id":"echo","name":"Echo","status":"available",)"
        R"("summary":"Long.","tagline":"Short.","artworkURL":null,"rating":5})",
        R"({"category":"Delay","formats":[],"id":"echo","name":"Echo","status":"available","summary":"Long.",)"
        R"("tagline":"Short.","virodo":"free"})");
    // Every optional field is empty when its key is absent or null.
    EXPECT_FALSE(product.artworkURL || product.accentColor || product.storeURL || product.latestRelease);
    EXPECT_EQ(product.virodo, ProductVirodo::free());
}

TEST(CatalogCodingTest, ProductCarriesUnknownValuesAndItsRelease)
{
    // Status and virodo values outside the named constants decode and are written back unchanged.
    // Formats keep their order and their duplicates.
    const auto product = testing::decodeExpectingWritten<Product>(
        std::string(
            R"({"id":"echo","name":"Echo","tagline":"t","summary":"s","category":"c","status":"archived",)"
            R"("virodo":"subscription","formats":["vst3","lv2","vst3"],"artworkURL":"https://cdn.example.com/a/echo.png",)"
            R"("accentColor":"#2F9CE8","storeURL":"https://example.com/store/echo","latestRelease":)")
            + releaseJSON + "}",
        R"({"accentColor":"#2F9CE8","artworkURL":"https://cdn.example.com/a/echo.png","category":"c",)"
        R"("formats":["vst3","lv2","vst3"],"id":"echo","latestRelease":{"components":[{"bundleIdentifier":"com.example.delay",)"
        R"("bundleName":"Delay.vst3","format":"vst3"},{"bundleName":"Delay.lv2","format":"lv2"}],"minimumSystemVersion":"14.0",)"
        R"("notes":"Fixes.","releasedAt":"2025-03-05T14:07:09Z","sha256":"ab12","size":1048576,"version":"1.2.0"},)"
        R"("name":"Echo","status":"archived","storeURL":"https://example.com/store/echo","summary":"s","tagline":"t",)"
        R"("virodo":"subscription"})");
    EXPECT_EQ(product.status.rawValue(), "archived");
    EXPECT_EQ(product.formats, (std::vector{PluginFormat::vst3(), PluginFormat("lv2"), PluginFormat::vst3()}));
    // Status raw values are compared exactly, so other spellings of coming-soon are not normalised
    // to it.
    for (const char* raw : {"coming_soon", "comingsoon", "ComingSoon"})
        EXPECT_NE(ProductStatus(raw), ProductStatus::comingSoon()) << raw;
}

// Any URL reference reads; only http and https are ever fetched, and that is decided where they are.
TEST(CatalogCodingTest, ProductTakesEveryFormOfURL)
{
    const std::string head =
        R"({"id":"echo","name":"Echo","tagline":"t","summary":"s","category":"c","status":"beta","virodo":"paid","formats":[])";
    // The forms include other schemes, a data URL, a URN, relative paths and a scheme-relative
    // reference.
    for (const std::string url :
         {"mailto:shop@example.com?subject=Echo", "data:image/png;base64,iVBORw0KGgo=", "urn:isbn:0451450523",
          "artwork/echo.png", "/store/echo", "//cdn.example.com/echo.png"}) {
        SCOPED_TRACE(url);
        // The same text goes into both URL keys, and each must be read back unchanged.
        const auto product = QuillmoorJSON::decoder().decode<Product>(head + R"(,"artworkURL":")" + url
                                                                      + R"(","storeURL":")" + url + R"("})");
        EXPECT_EQ(product.artworkURL, url);
        EXPECT_EQ(product.storeURL, url);
    }
}

TEST(CatalogCodingTest, ProductFailures)
{
    const std::string head =
        R"({"id":"echo","name":"Echo","tagline":"t","summary":"s","category":"c","status":"beta","virodo":"paid")";
    // Missing and null formats both fail on "formats", and a null entry is reported by its index.
    // An empty URL and one containing spaces are rejected, as are values of the wrong JSON type.
    // Errors inside latestRelease are reported with their nested path.
    testing::expectDecodingFailures<Product>({
        {head + "}", "formats", "No value for the required key \"formats\"."},
        {head + R"(,"formats":null})", "formats"},
        {head + R"(,"formats":["vst3",null]})", "formats[1]"},
        {head + R"(,"formats":[],"artworkURL":""})", "artworkURL", "Invalid URL string: "},
        {head + R"(,"formats":[],"storeURL":"not a url"})", "storeURL"},
        {head + R"(,"formats":[],"artworkURL":7})", "artworkURL"},
        {head + R"(,"formats":[],"accentColor":false})", "accentColor"},
        {R"({"id":"echo","name":"Echo","tagline":"t","summary":"s","category":"c","status":1,"virodo":"paid","formats":[]})",
         "status"},
        {head + R"(,"formats":[],"latestRelease":{"version":"1"}})", "latestRelease.releasedAt"},
    });
}

TEST(CatalogCodingTest, EqualityAndHashCoverEveryField)
{
    // Decoding keeps the full timestamp, so the one-microsecond change below makes a different
    // release even though both would write the same text.
    const auto release = QuillmoorJSON::decoder().decode<Release>(releaseJSON);
    auto otherNotes = release;
    otherNotes.notes = "Other.";
    auto finer = release;
    finer.releasedAt += std::chrono::microseconds(1);
    EXPECT_NE(release, otherNotes);
    EXPECT_NE(release, finer);

    // The remaining optional fields of the product are left empty.
    const Product product{"echo",
                          "Echo",
                          "t",
                          "s",
                          "c",
                          ProductStatus::available(),
                          ProductVirodo::paid(),
                          {PluginFormat::au(), PluginFormat::vst3()}};
    // Swapping the two formats makes an unequal product, so the order of formats takes part in
    // equality.
    auto reordered = product;
    std::swap(reordered.formats[0], reordered.formats[1]);
    auto released = product;
    released.latestRelease = release;
    EXPECT_NE(product, reordered);
    EXPECT_NE(product, released);

    // Each set holds the original twice. Only the exact duplicate collapses, so 3 elements remain.
    EXPECT_EQ(std::unordered_set<Release>({release, otherNotes, finer, release}).size(), 3u);
    EXPECT_EQ(std::unordered_set<Product>({product, reordered, released, product}).size(), 3u);
    // au() and PluginFormat("au") are equal and hash alike, while "AU" stays separate, which gives
    // 2.
    EXPECT_EQ(std::unordered_set<PluginFormat>({PluginFormat::au(), PluginFormat("au"), PluginFormat("AU")}).size(),
              2u);
}

} // namespace
} // namespace virodo

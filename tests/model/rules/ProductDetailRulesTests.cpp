/*
 * Checks the rules behind a product's detail page: how description text splits into paragraphs,
 * which action-bar buttons each installation and job state gives, the release texts, the details
 * rows, the notes under an installation, and how a path text yields a file name and folder. Each
 * test builds a product from the sample helpers and a fixed clock, then compares the rule's output
 * with the expected value case by case, naming the case in the failure message.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RuvaviRA/model/rules/LibraryRules.h"
#include "support/Instants.h"
#include "support/Samples.h"

namespace virodo {
namespace {

using namespace std::chrono_literals;
using namespace LibraryRules;
using testing::instant;
namespace sample = testing::sample;

// A fixed "now" keeps grant times and dates independent of when the test runs.
const Timestamp now = instant(2026, 3, 14, 12);

// Builds product "p", named Echo, with VST3 and AU formats and release 2.1.0 of 48'213'000 bytes;
// the argument sets the release's minimum system version and feeds the Requires row.
Product product(std::optional<std::string> minimumSystem = "13.0")
{
    // With std::nullopt the product has no latest release at all, while product("") still has a
    // release, only with an empty minimum version; the details test needs both.
    std::optional<Release> latest;
    if (minimumSystem)
        latest = sample::release("2.1.0",
                                 {.releasedAt = instant(2024, 3, 5, 15),
                                  .minimumSystemVersion = *minimumSystem,
                                  .size = 48'213'000});
    return sample::product(
        "p", {.name = "Echo", .formats = {PluginFormat::vst3(), PluginFormat::au()}, .latestRelease = latest});
}

InstalledItem item(PluginFormat format, std::string path)
{
    // Only format and path are set; every other InstalledItem field keeps its default.
    return InstalledItem{.format = std::move(format), .path = std::move(path)};
}

// Runs of two or more line feeds separate paragraphs (three count too), a lone line feed stays
// inside a paragraph, "\r\n\r\n" is not a break, each paragraph loses blanks and tabs at its ends,
// and text of blanks only gives no paragraphs.
TEST(ProductDetailRulesTest, ParagraphsSplitOnTwoLineFeeds)
{
    struct Case {
        std::string text;
        std::vector<std::string> paragraphs;
    };
    const Case cases[] = {
        {"A\n\nB", {"A", "B"}},
        {"A\n\n\n\nB", {"A", "B"}},
        {"A\n\n\nB", {"A", "B"}},
        {"A\nB", {"A\nB"}},
        {"A\r\n\r\nB", {"A\r\n\r\nB"}},
        {"  A  \n\n\tB\n", {"A", "B"}},
        {"", {}},
        {" \n\n \t\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paragraphs(c.text), c.paragraphs) << c.text;
}

TEST(ProductDetailRulesTest, ActionBarFollowsInstallationAndJob)
{
    const auto p = product();
    // A full entitlement to "p", granted a day before now with no expiry given.
    const Entitlement held{
        .id = "e", .productId = "p", .kind = EntitlementKind::full(), .source = "purchase", .grantedAt = now - 24h};
    const InstalledProduct managed{.productId = "p",
                                   .version = "2.1.0",
                                   .items = {item(PluginFormat::vst3(), "/h/.vst3/E.vst3")},
                                   .isManaged = true};
    // A copy that differs from managed only in isManaged, so the unmanaged case isolates that one
    // flag.
    auto manual = managed;
    manual.isManaged = false;
    struct Case {
        const char* name;
        std::vector<Entitlement> entitlements;
        std::optional<InstalledProduct> installed;
        bool jobRuns;
        ActionBar bar;
        bool canUninstall;
    };
    const Case cases[] = {
        {"no entry", {held}, std::nullopt, false, {}, false},
        {"no entry, job running", {held}, std::nullopt, true, {false, false, false, true}, false},
        {"unmanaged", {held}, manual, false, {true, false, false, false}, false},
        {"managed", {held}, managed, false, {true, true, true, false}, true},
        {"managed, not held", {}, managed, false, {true, true, false, false}, true},
        {"managed, job running", {held}, managed, true, {true, false, false, true}, false},
    };
    for (const auto& c : cases) {
        // Installation and job are keyed by the product id "p", the same id the product carries,
        // so the rules find them for this product.
        LibraryState state{.products = {p}, .entitlements = c.entitlements};
        if (c.installed)
            state.installed.emplace("p", *c.installed);
        if (c.jobRuns)
            state.jobs.emplace("p", InstallJob{"p", "2.1.0", false, InstallJob::Stage::preparing()});
        // The expected canUninstallNow is true only for a managed installation with no job
        // running, whether or not the entitlement is held; an unmanaged installation or a running
        // job gives false.
        EXPECT_EQ(actionBar(state, p, now), c.bar) << c.name;
        EXPECT_EQ(canUninstallNow(state, p), c.canUninstall) << c.name;
    }
    // The product's name goes into the question.
    EXPECT_EQ(uninstallTitle(p), "Uninstall Echo?");
}

TEST(ProductDetailRulesTest, ReleaseBlockTexts)
{
    // The sample release carries no notes, so the placeholder text is expected first.
    auto release = *product().latestRelease;
    EXPECT_EQ(whatsNewCaption(release), "What's New in 2.1.0");
    EXPECT_EQ(releaseNotes(release), "No release notes.");
    // Notes of blanks only are returned unchanged rather than replaced by the placeholder.
    release.notes = "   ";
    EXPECT_EQ(releaseNotes(release), "   ");
}

// With "en_US" the date reads "Mar 5, 2024" and 48'213'000 bytes read "48.2 MB" (48,213,000 /
// 1,000,000 = 48.213, one decimal); format names are sorted alphabetically by display name. An
// empty minimum version is inserted as is, leaving two spaces; without a release only the Version
// and Formats rows remain; no formats still gives a Formats row with empty text.
TEST(ProductDetailRulesTest, DetailsRows)
{
    struct Case {
        const char* name;
        Product product;
        std::vector<DetailsRow> rows;
    };
    auto unknownFormats = product(std::nullopt);
    // Raw ids "lv2" and "ladspa" are expected to show upper-cased, sorted among the known names.
    unknownFormats.formats = {PluginFormat("lv2"), PluginFormat::app(), PluginFormat("ladspa")};
    auto noFormats = product();
    noFormats.formats = {};
    const Case cases[] = {
        {"released",
         product(),
         {{"Version", "2.1.0"},
          {"Released", "Mar 5, 2024"},
          {"Download", "48.2 MB"},
          {"Requires", "macOS 13.0 or later"},
          {"Formats", "Audio Unit, VST3"}}},
        {"empty minimum version",
         product(""),
         {{"Version", "2.1.0"},
          {"Released", "Mar 5, 2024"},
          {"Download", "48.2 MB"},
          {"Requires", "macOS  or later"},
          {"Formats", "Audio Unit, VST3"}}},
        {"no release, unknown formats",
         unknownFormats,
         {{"Version", "Not released yet"}, {"Formats", "Application, LADSPA, LV2"}}},
        {"no formats",
         noFormats,
         {{"Version", "2.1.0"},
          {"Released", "Mar 5, 2024"},
          {"Download", "48.2 MB"},
          {"Requires", "macOS 13.0 or later"},
          {"Formats", ""}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detailsRows(c.product, "en_US"), c.rows) << c.name;
}

// A missing item gives a danger note listing file names (the CLAP path's trailing slash is dropped
// before taking the name), other copies give a warning listing their folders, and an unmanaged
// installation gives a tertiary note after the copies note; a clean managed installation gives
// none.
TEST(ProductDetailRulesTest, InstalledNotesInTheirOrder)
{
    const auto vst3 = PluginFormat::vst3();
    const auto missingNote = Note{"Missing: Echo.vst3, Echo.clap. Reinstall to restore.", Tint::danger};
    const auto copiesNote = Note{"Also found in /usr/lib/vst3, /home/u/old. Hosts may load either copy; remove "
                                 "the one you don't use.",
                                 Tint::warning};
    const auto manualNote =
        Note{"Installed without Quillmoor Devovo. Installing replaces it with a managed copy.", Tint::textTertiary};
    InstalledProduct clean{.productId = "p", .items = {item(vst3, "/home/u/.vst3/Echo.vst3")}, .isManaged = true};
    InstalledProduct damaged{.productId = "p",
                             .missing = {item(vst3, "/home/u/.vst3/Echo.vst3"),
                                         item(PluginFormat::clap(), "/home/u/.clap/Echo.clap/")},
                             .isManaged = true};
    InstalledProduct manualWithCopies{.productId = "p",
                                      .items = {item(vst3, "/home/u/.vst3/Echo.vst3")},
                                      .otherCopies = {item(vst3, "/usr/lib/vst3/Echo.vst3"),
                                                      item(vst3, "/home/u/old/Echo.vst3")},
                                      .isManaged = false};
    EXPECT_EQ(installedNotes(clean), std::vector<Note>{});
    EXPECT_EQ(installedNotes(damaged), std::vector<Note>{missingNote});
    EXPECT_EQ(installedNotes(manualWithCopies), (std::vector<Note>{copiesNote, manualNote}));
}

// A trailing slash is ignored, a file directly under the root has "/" as its folder, and "/" alone
// is both its own name and its own folder.
TEST(ProductDetailRulesTest, FileNameAndFolderFromThePathText)
{
    struct Case {
        std::string path, name, folder;
    };
    const Case cases[] = {
        {"/home/u/.vst3/Echo.vst3", "Echo.vst3", "/home/u/.vst3"},
        {"/home/u/.vst3/Echo.vst3/", "Echo.vst3", "/home/u/.vst3"},
        {"/Echo.app", "Echo.app", "/"},
        {"/", "/", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileName(c.path), c.name) << c.path;
        EXPECT_EQ(folderOf(c.path), c.folder) << c.path;
    }
}

} // namespace
} // namespace virodo

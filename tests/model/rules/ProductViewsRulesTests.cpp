/*
 * Checks the rules that turn a product and its primary action into what the list and detail views
 * show: the badge, the format line, the action control in compact and large sizes, whether an
 * installation offers Open, and the context-menu items. The helpers build products, entitlements
 * and installations from sample factories with defaults, so each case overrides only what it
 * tests. Menu cases assemble a fresh LibraryState for each case, with installation and job keyed
 * by product id "p".
 */
#include <chrono>
#include <optional>
#include <string>
#include <utility>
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
using Control = ActionLook::Control;
using Stage = InstallJob::Stage;

const Timestamp now = instant(2026, 3, 14, 12);

// Defaults to an available, paid product with release "1.0.0" dated a day before now; std::nullopt
// for the release gives a product with no latest release.
Product product(std::string id, std::optional<std::string> release = "1.0.0",
                ProductStatus status = ProductStatus::available(), ProductVirodo virodo = ProductVirodo::paid())
{
    std::optional<Release> latest;
    if (release)
        latest = sample::release(*release, {.releasedAt = now - 24h});
    return sample::product(std::move(id),
                           {.status = std::move(status), .virodo = std::move(virodo), .latestRelease = latest});
}

// An entitlement for the product, with no expiry unless one is given; an expiry before now makes
// it lapsed in the menu test.
Entitlement held(std::string productId, std::optional<Timestamp> expiresAt = std::nullopt)
{
    return sample::entitlement(std::move(productId), {.expiresAt = expiresAt});
}

// Defaults to a single VST3 item; isManaged separates a managed installation from one made by
// other means.
InstalledProduct installation(const std::string& productId, bool isManaged,
                              std::vector<PluginFormat> formats = {PluginFormat::vst3()})
{
    return sample::installed(productId, {.formats = std::move(formats), .isManaged = isManaged});
}

// The action outranks the status: an update gives a gold "Update" even on a beta product and
// coming soon gives "Coming Soon" over beta. Otherwise a beta product shows "Beta" whether
// installed, ready or mid-job, and an available, installed product shows no badge.
TEST(ProductViewsRulesTest, BadgeFollowsTheActionBeforeTheStatus)
{
    struct Case {
        const char* name;
        ProductStatus status;
        PrimaryAction action;
        std::optional<Badge> badge;
    };
    const Case cases[] = {
        {"update", ProductStatus::available(), PrimaryAction::update("2.0.0"), Badge{"Update", Tint::gold}},
        {"update outranks beta", ProductStatus::beta(), PrimaryAction::update("2.0.0"), Badge{"Update", Tint::gold}},
        {"coming soon outranks beta", ProductStatus::beta(), PrimaryAction::comingSoon(),
         Badge{"Coming Soon", Tint::textSecondary}},
        {"beta, installed", ProductStatus::beta(), PrimaryAction::installed("1.0"), Badge{"Beta", Tint::info}},
        {"beta, ready", ProductStatus::beta(), PrimaryAction::install("1.0"), Badge{"Beta", Tint::info}},
        {"available, installed", ProductStatus::available(), PrimaryAction::installed("1.0"), std::nullopt},
        {"beta while its update runs", ProductStatus::beta(),
         PrimaryAction::working(InstallJob{"p", "2.0.0", true, Stage::preparing()}), Badge{"Beta", Tint::info}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(badge(product("p", "1.0.0", c.status), c.action), c.badge) << c.name;
}

// The line is the category, two spaces, a middle dot, two spaces, then short names joined by " ·
// ". Names follow a fixed rank (AU, VST3, CLAP, AAX, App, the same order as the rows of
// PluginFormat::known() in the settings test) and unknown ids come after, upper-cased. Duplicates
// are kept, and an empty category or format list drops that part with its separator.
TEST(ProductViewsRulesTest, FormatLineSortsShortNamesAndDropsEmptyParts)
{
    struct Case {
        std::string category;
        std::vector<PluginFormat> formats;
        std::string line;
    };
    const Case cases[] = {
        {"Dynamics",
         {PluginFormat::vst3(), PluginFormat::au(), PluginFormat::clap()},
         "Dynamics  \u00B7  AU \u00B7 VST3 \u00B7 CLAP"},
        {"Dynamics", {}, "Dynamics"},
        {"", {PluginFormat::vst3()}, "VST3"},
        {"", {}, ""},
        {"Echo",
         {PluginFormat("lv2"), PluginFormat::app(), PluginFormat::clap(), PluginFormat::aax()},
         "Echo  \u00B7  CLAP \u00B7 AAX \u00B7 App \u00B7 LV2"},
        {"Twice",
         {PluginFormat::clap(), PluginFormat::au(), PluginFormat::clap()},
         "Twice  \u00B7  AU \u00B7 CLAP \u00B7 CLAP"},
    };
    for (const auto& c : cases) {
        auto p = product("p");
        p.category = c.category;
        p.formats = c.formats;
        EXPECT_EQ(formatLine(p), c.line) << c.category;
    }
}

// The third argument of actionLook selects the large size. The sizes differ only for update
// ("Update" against "Update to 2.1.0"), for a running job (fifth field true only when compact) and
// for coming soon (nothing when compact). The sixth field is true while downloading and false
// while verifying. An installed product offers Open only with an application; otherwise it gets a
// label with no call. A paid product not held gets a default look in both sizes.
TEST(ProductViewsRulesTest, ActionLookForEveryActionInBothSizes)
{
    const auto downloading = InstallJob{"p", "2.0.0", false, Stage::downloading(DownloadProgress{5, 10})};
    const auto verifying = InstallJob{"p", "2.0.0", false, Stage::verifying()};
    struct Case {
        const char* name;
        PrimaryAction action;
        bool hasApplication;
        ActionLook compact;
        ActionLook large;
    };
    const Case cases[] = {
        {"install",
         PrimaryAction::install("2.0.0"),
         false,
         {Control::goldButton, "Install", "installButton", ActionCall::install},
         {Control::goldButton, "Install", "installButton", ActionCall::install}},
        {"update",
         PrimaryAction::update("2.1.0"),
         true,
         {Control::goldButton, "Update", "updateButton", ActionCall::install},
         {Control::goldButton, "Update to 2.1.0", "updateButton", ActionCall::install}},
        {"installed application",
         PrimaryAction::installed("1.0"),
         true,
         {Control::quietButton, "Open", "openButton", ActionCall::openApp},
         {Control::quietButton, "Open", "openButton", ActionCall::openApp}},
        {"installed plug-ins",
         PrimaryAction::installed(std::nullopt),
         false,
         {Control::installedLabel, "Installed", "installedLabel", ActionCall::none},
         {Control::installedLabel, "Installed", "installedLabel", ActionCall::none}},
        {"downloading",
         PrimaryAction::working(downloading),
         false,
         {Control::working, "", "workingRow", ActionCall::cancel, true, true},
         {Control::working, "", "workingRow", ActionCall::cancel, false, true}},
        {"verifying",
         PrimaryAction::working(verifying),
         false,
         {Control::working, "", "workingRow", ActionCall::cancel, true, false},
         {Control::working, "", "workingRow", ActionCall::cancel, false, false}},
        {"coming soon",
         PrimaryAction::comingSoon(),
         false,
         {},
         {Control::text, "Coming Soon", "comingSoonText", ActionCall::none}},
        {"claim",
         PrimaryAction::claim(),
         false,
         {Control::goldButton, "Get", "claimButton", ActionCall::claim},
         {Control::goldButton, "Get", "claimButton", ActionCall::claim}},
        {"no release",
         PrimaryAction::noRelease(),
         false,
         {Control::text, "Not released yet", "notReleasedText", ActionCall::none},
         {Control::text, "Not released yet", "notReleasedText", ActionCall::none}},
        {"paid, not held", PrimaryAction::none(), false, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(actionLook(c.action, false, c.hasApplication), c.compact) << c.name << ", compact";
        EXPECT_EQ(actionLook(c.action, true, c.hasApplication), c.large) << c.name << ", large";
    }
}

// Only the installed items count: an application listed only under missing or other copies does
// not, and a null installation gives false.
TEST(ProductViewsRulesTest, OnlyAnApplicationItemOffersOpen)
{
    const auto plugins = installation("p", true, {PluginFormat::vst3(), PluginFormat::clap()});
    const auto withApp = installation("p", true, {PluginFormat::vst3(), PluginFormat::app()});
    // A copy of plugins whose only application entries are a missing one and another copy.
    auto appOnlyMissing = plugins;
    appOnlyMissing.missing.push_back({.format = PluginFormat::app(), .path = "/x/p.app"});
    appOnlyMissing.otherCopies.push_back({.format = PluginFormat::app(), .path = "/y/p.app"});
    EXPECT_FALSE(hasApplication(nullptr));
    EXPECT_FALSE(hasApplication(&plugins));
    EXPECT_TRUE(hasApplication(&withApp));
    EXPECT_FALSE(hasApplication(&appOnlyMissing));
}

// showDetails always comes first; reveal follows whenever anything is installed. A running job or
// an unmanaged installation stops there. For a managed installation, reinstall is added only when
// the entitlement has not lapsed and a release exists, and divider plus uninstall close the list.
TEST(ProductViewsRulesTest, MenuItemsForEachSituation)
{
    using enum MenuItem;
    const auto p = product("p");
    const auto job = InstallJob{"p", "1.0.0", true, Stage::preparing()};
    struct Case {
        const char* name;
        Product product;
        std::vector<Entitlement> entitlements;
        std::optional<InstalledProduct> installed;
        bool jobRuns;
        std::vector<MenuItem> items;
    };
    const Case cases[] = {
        {"not installed", p, {held("p")}, std::nullopt, false, {showDetails}},
        {"installed by other means", p, {held("p")}, installation("p", false), false, {showDetails, reveal}},
        {"managed, job running", p, {held("p")}, installation("p", true), true, {showDetails, reveal}},
        {"managed, downloadable",
         p,
         {held("p")},
         installation("p", true),
         false,
         {showDetails, reveal, reinstall, divider, uninstall}},
        {"managed, entitlement lapsed",
         p,
         {held("p", now - 1h)},
         installation("p", true),
         false,
         {showDetails, reveal, divider, uninstall}},
        {"managed, no release",
         product("p", std::nullopt),
         {held("p")},
         installation("p", true),
         false,
         {showDetails, reveal, divider, uninstall}},
    };
    for (const auto& c : cases) {
        LibraryState state{.products = {c.product}, .entitlements = c.entitlements};
        if (c.installed)
            state.installed.emplace("p", *c.installed);
        if (c.jobRuns)
            state.jobs.emplace("p", job);
        EXPECT_EQ(menuItems(state, c.product, now), c.items) << c.name;
    }
    // The uninstall text ends in a single ellipsis character (U+2026), not three dots.
    EXPECT_EQ(menuText(reveal), "Show in File Manager");
    EXPECT_EQ(menuText(uninstall), "Uninstall\u2026");
}

} // namespace
} // namespace virodo

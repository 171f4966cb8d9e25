/*
 * Tests the rules that turn a library state into each product's status line, primary action, right
 * to download, ownership and place in the library and update lists, all judged at one fixed
 * moment. The state holds the catalogue, entitlements, installed products and running jobs. Small
 * builders fill the sample records with only the fields a case needs, so each table row reads as
 * product, holdings, installation and job. Further tests check that the per-catalogue Holdings
 * lookup agrees with `best`, that lookup by id returns the first match, how lists are ordered, and
 * which product fields search reads.
 */
#include "RuvaviRA/model/ProductState.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// GCC 12 at -O2 takes the status texts of the case table below for uninitialised (a false alarm of its
// -Wmaybe-uninitialized on aggregates holding strings).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include "support/Instants.h"
#include "support/Samples.h"

namespace virodo {
namespace {

using namespace std::chrono_literals;
using testing::instant;
namespace sample = testing::sample;
using Stage = InstallJob::Stage;

// Every case is judged at this moment, and releases and expiries are set relative to it, so the
// results never depend on the real clock.
const Timestamp now = instant(2026, 3, 14, 12);

// Paid and available unless told otherwise. A given version becomes the latest release, dated a
// day before `now`. Nullopt leaves the product without a release, which the table uses for the
// coming-soon and release-coming rows.
Product product(std::string id, std::optional<std::string> release, ProductVirodo virodo = ProductVirodo::paid(),
                ProductStatus status = ProductStatus::available())
{
    std::optional<Release> latest;
    if (release)
        latest = sample::release(*release, {.releasedAt = now - 24h});
    return sample::product(std::move(id),
                           {.status = std::move(status), .virodo = std::move(virodo), .latestRelease = latest});
}

// A full entitlement that never ends unless `expiresAt` is set. One ending exactly at the judged
// moment already counts as not held.
Entitlement entitlement(std::string productId, std::optional<Timestamp> expiresAt = std::nullopt,
                        EntitlementKind kind = EntitlementKind::full())
{
    return sample::entitlement(std::move(productId), {.kind = std::move(kind), .expiresAt = expiresAt});
}

// Ended an hour before `now`. It no longer grants the product, but the product still appears in
// the library list, as the expired rows show.
Entitlement expired(std::string productId) { return entitlement(std::move(productId), now - 1h); }

// An installation the app manages, optionally marked damaged. A nullopt version is shown as `?`.
InstalledProduct managed(const std::string& productId, std::optional<std::string> version, bool isDamaged = false)
{
    return sample::installed(productId, {.version = std::move(version), .isDamaged = isDamaged});
}

// An installation made outside the app. Its status reads `Installed manually` whatever the
// versions, and it never places the product in updates.
InstalledProduct manual(const std::string& productId, std::optional<std::string> version)
{
    return sample::installed(productId, {.version = std::move(version), .isManaged = false});
}

// The rows show how versions compare. 1.2.0-beta counts as older than 1.2.0, and 1.9 is older than
// 1.10 because parts compare as numbers. 1.2 counts as equal to 1.2.0, so no update is offered.
// The installed version is shown exactly as written, for example V1.2.0.
TEST(ProductStateTest, StatusActionAndListsFollowTheRulesInOrder)
{
    // 425 of 1000 is shown as `Downloading 43 %`. With this job running, the product is in the
    // library but not in updates, even though its install is older and damaged.
    const auto job = InstallJob{"p", "1.1.0", true, Stage::downloading(DownloadProgress{425, 1000})};
    // Inputs first, then the expected status, action, download right, and membership of the
    // library and update lists.
    struct Case {
        const char* name;
        Product product;
        std::vector<Entitlement> entitlements;
        std::optional<InstalledProduct> installed;
        std::optional<InstallJob> job;
        StatusLine status;
        PrimaryAction action;
        bool canDownload;
        bool inLibrary;
        bool inUpdates;
    };
    // A running job wins over every other state. An older managed install shows an update even
    // when it is damaged or its entitlement has expired. With the entitlement expired, though, no
    // action is offered and the product stays out of updates. A held product with a release is
    // ready to install even while marked coming soon.
    const std::vector<Case> cases = {
        {"a job outranks everything",
         product("p", "1.1.0"),
         {},
         managed("p", "1.0.0", true),
         job,
         {"Downloading 43 %", StatusTone::attention},
         PrimaryAction::working(job),
         false,
         true,
         false},
        {"a job on a product not held or installed",
         product("p", "1.1.0"),
         {},
         std::nullopt,
         InstallJob{"p", "1.1.0", false, Stage::verifying()},
         {"Verifying\u2026", StatusTone::attention},
         PrimaryAction::working({"p", "1.1.0", false, Stage::verifying()}),
         false,
         false,
         false},
        {"managed and older",
         product("p", "1.1.0"),
         {entitlement("p")},
         managed("p", "1.0.0"),
         std::nullopt,
         {"Update available \u00B7 1.1.0", StatusTone::attention},
         PrimaryAction::update("1.1.0"),
         true,
         true,
         true},
        {"update before damaged",
         product("p", "1.1.0"),
         {entitlement("p")},
         managed("p", "1.0.0", true),
         std::nullopt,
         {"Update available \u00B7 1.1.0", StatusTone::attention},
         PrimaryAction::update("1.1.0"),
         true,
         true,
         true},
        {"an update whatever the account holds",
         product("p", "1.1.0"),
         {expired("p")},
         managed("p", "1.0.0"),
         std::nullopt,
         {"Update available \u00B7 1.1.0", StatusTone::attention},
         PrimaryAction::none(),
         false,
         true,
         false},
        {"pre-release is older",
         product("p", "1.2.0"),
         {entitlement("p")},
         managed("p", "1.2.0-beta"),
         std::nullopt,
         {"Update available \u00B7 1.2.0", StatusTone::attention},
         PrimaryAction::update("1.2.0"),
         true,
         true,
         true},
        {"numbers compare as numbers",
         product("p", "1.10"),
         {entitlement("p")},
         managed("p", "1.9"),
         std::nullopt,
         {"Update available \u00B7 1.10", StatusTone::attention},
         PrimaryAction::update("1.10"),
         true,
         true,
         true},
        {"damaged and current",
         product("p", "1.1.0"),
         {entitlement("p")},
         managed("p", "1.1.0", true),
         std::nullopt,
         {"Damaged \u00B7 reinstall", StatusTone::problem},
         PrimaryAction::installed("1.1.0"),
         true,
         true,
         false},
        {"an operation cut short and not yet taken back",
         product("p", "1.1.0"),
         {entitlement("p")},
         [] {
             // A managed install that is not damaged but is marked as being repaired. That flag
             // alone gives the same damaged status as a damaged install.
             auto installation = managed("p", "1.1.0");
             installation.isBeingRepaired = true;
             return installation;
         }(),
         std::nullopt,
         {"Damaged \u00B7 reinstall", StatusTone::problem},
         PrimaryAction::installed("1.1.0"),
         true,
         true,
         false},
        {"installed, missing zero part",
         product("p", "1.2.0"),
         {entitlement("p")},
         managed("p", "1.2"),
         std::nullopt,
         {"Installed \u00B7 1.2", StatusTone::positive},
         PrimaryAction::installed("1.2"),
         true,
         true,
         false},
        {"installed text kept as written",
         product("p", "1.2.0"),
         {entitlement("p")},
         managed("p", "V1.2.0"),
         std::nullopt,
         {"Installed \u00B7 V1.2.0", StatusTone::positive},
         PrimaryAction::installed("V1.2.0"),
         true,
         true,
         false},
        {"installed, version unknown",
         product("p", "1.2.0"),
         {entitlement("p")},
         managed("p", std::nullopt),
         std::nullopt,
         {"Installed \u00B7 ?", StatusTone::positive},
         PrimaryAction::installed(std::nullopt),
         true,
         true,
         false},
        {"installed manually and older",
         product("p", "1.1.0"),
         {entitlement("p")},
         manual("p", "1.0.0"),
         std::nullopt,
         {"Installed manually", StatusTone::positive},
         PrimaryAction::install("1.1.0"),
         true,
         true,
         false},
        {"installed manually, not held",
         product("p", "1.1.0"),
         {},
         manual("p", "1.0.0"),
         std::nullopt,
         {"Installed manually", StatusTone::positive},
         PrimaryAction::none(),
         false,
         true,
         false},
        {"installed manually, held, no release",
         product("p", std::nullopt),
         {entitlement("p")},
         manual("p", "0.9"),
         std::nullopt,
         {"Installed manually", StatusTone::positive},
         PrimaryAction::installed("0.9"),
         true,
         true,
         false},
        {"coming soon with a release",
         product("p", "1.0.0", ProductVirodo::paid(), ProductStatus::comingSoon()),
         {},
         std::nullopt,
         std::nullopt,
         {"Coming soon", StatusTone::neutral},
         PrimaryAction::comingSoon(),
         false,
         false,
         false},
        {"coming soon for want of a release",
         product("p", std::nullopt),
         {},
         std::nullopt,
         std::nullopt,
         {"Coming soon", StatusTone::neutral},
         PrimaryAction::comingSoon(),
         false,
         false,
         false},
        {"free and coming soon",
         product("p", "1.0.0", ProductVirodo::free(), ProductStatus::comingSoon()),
         {},
         std::nullopt,
         std::nullopt,
         {"Coming soon", StatusTone::neutral},
         PrimaryAction::comingSoon(),
         false,
         false,
         false},
        {"free",
         product("p", "1.0.0", ProductVirodo::free()),
         {},
         std::nullopt,
         std::nullopt,
         {"Free", StatusTone::neutral},
         PrimaryAction::claim(),
         false,
         false,
         false},
        {"free, entitlement expired",
         product("p", "1.0.0", ProductVirodo::free()),
         {expired("p")},
         std::nullopt,
         std::nullopt,
         {"Free", StatusTone::neutral},
         PrimaryAction::claim(),
         false,
         true,
         false},
        {"locked: paid, released, not held",
         product("p", "1.0.0"),
         {entitlement("other")},
         std::nullopt,
         std::nullopt,
         {"Locked", StatusTone::neutral},
         PrimaryAction::none(),
         false,
         false,
         false},
        {"locked: entitlement expired",
         product("p", "1.0.0"),
         {expired("p")},
         std::nullopt,
         std::nullopt,
         {"Locked", StatusTone::neutral},
         PrimaryAction::none(),
         false,
         true,
         false},
        {"locked: entitlement ends this instant",
         product("p", "1.0.0"),
         {entitlement("p", now)},
         std::nullopt,
         std::nullopt,
         {"Locked", StatusTone::neutral},
         PrimaryAction::none(),
         false,
         true,
         false},
        {"expired beside a valid one",
         product("p", "1.0.0"),
         {expired("p"), entitlement("p", now + 1s)},
         std::nullopt,
         std::nullopt,
         {"Ready to install", StatusTone::neutral},
         PrimaryAction::install("1.0.0"),
         true,
         true,
         false},
        {"unlocked without a release",
         product("p", std::nullopt),
         {entitlement("p")},
         std::nullopt,
         std::nullopt,
         {"Unlocked \u00B7 release coming", StatusTone::neutral},
         PrimaryAction::noRelease(),
         true,
         true,
         false},
        {"ready to install",
         product("p", "1.0.0"),
         {entitlement("p")},
         std::nullopt,
         std::nullopt,
         {"Ready to install", StatusTone::neutral},
         PrimaryAction::install("1.0.0"),
         true,
         true,
         false},
        {"held coming soon with a release",
         product("p", "1.0.0", ProductVirodo::paid(), ProductStatus::comingSoon()),
         {entitlement("p")},
         std::nullopt,
         std::nullopt,
         {"Ready to install", StatusTone::neutral},
         PrimaryAction::install("1.0.0"),
         true,
         true,
         false},
    };
    // Each row becomes a one-product library, with its installation and job keyed by the product's
    // id.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryState state{.products = {c.product}, .entitlements = c.entitlements};
        if (c.installed)
            state.installed.emplace(c.product.id, *c.installed);
        if (c.job)
            state.jobs.emplace(c.product.id, *c.job);

        EXPECT_EQ(ProductState::status(state, c.product, now), c.status);
        EXPECT_EQ(ProductState::primaryAction(state, c.product, now), c.action);
        EXPECT_EQ(ProductState::canDownload(state, c.product, now), c.canDownload);
        // Ownership is not listed per row. It must be owned exactly when the product can be
        // downloaded, so the two rules are checked against each other.
        EXPECT_EQ(ProductState::ownership(state, c.product, now), c.canDownload ? Ownership::owned : Ownership::none);
        // Checking size is enough, because each library holds only this one product.
        EXPECT_EQ(ProductState::libraryProducts(state, now).size(), c.inLibrary ? 1u : 0u);
        EXPECT_EQ(ProductState::updates(state, now).size(), c.inUpdates ? 1u : 0u);
    }
}

// An entitlement ending at `now` grants the product one second earlier but not at `now` itself, so
// its end is exclusive.
TEST(ProductStateTest, OwnershipIsJudgedAtTheGivenTime)
{
    const auto p = product("p", "1.0.0");
    const LibraryState state{.products = {p}, .entitlements = {entitlement("p", now)}};
    EXPECT_EQ(ProductState::ownership(state, p, now - 1s), Ownership::owned);
    EXPECT_EQ(ProductState::ownership(state, p, now), Ownership::none);
    EXPECT_TRUE(ProductState::canDownload(state, p, now - 1s));
    EXPECT_FALSE(ProductState::canDownload(state, p, now));
}

// The holdings of a whole catalogue, looked up once, choose as `best` does for each product: the active over
// the expired, the higher kind, the later expiry, and of equals the first; at each moment asked.
TEST(ProductStateTest, HoldingsChooseWhatBestChooses)
{
    // Gives each entitlement its own id, so the test can tell which of several for the same
    // product was picked.
    const auto held = [](std::string productId, std::string id, std::optional<Timestamp> expiresAt = std::nullopt,
                         EntitlementKind kind = EntitlementKind::full()) {
        return sample::entitlement(std::move(productId),
                                   {.id = std::move(id), .kind = std::move(kind), .expiresAt = expiresAt});
    };
    // The lists cover: nothing held, and only another product held; expired against active and
    // free against full, each in both orders; three different expiries; equals in order; an ending
    // entitlement against a never-ending one; and all expired.
    const std::vector<std::vector<Entitlement>> cases = {
        {},
        {held("other", "o1")},
        {held("p", "expired", now - 1h), held("other", "o1"), held("p", "active")},
        {held("p", "active"), held("p", "expired", now - 1h)},
        {held("p", "free", std::nullopt, EntitlementKind::free()), held("p", "full")},
        {held("p", "full"), held("p", "free", std::nullopt, EntitlementKind::free())},
        {held("p", "soon", now + 1h), held("p", "later", now + 48h), held("p", "sooner", now + 30min)},
        {held("p", "first"), held("other", "o1"), held("p", "second"), held("p", "third")},
        {held("p", "ends", now + 1h), held("p", "forever")},
        {held("p", "gone", now - 2h), held("p", "gone too", now - 1h)},
    };
    const auto p = product("p", "1.0.0");
    const auto other = product("other", "1.0.0");
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const LibraryState state{.products = {p, other}, .entitlements = cases[index]};
        // Two hours on, the entitlements ending within the hour have lapsed, so choices made at
        // `now` are tried again with fewer active candidates.
        for (const Timestamp at : {now, now + 2h}) {
            SCOPED_TRACE("case " + std::to_string(index) + (at == now ? " now" : " two hours on"));
            // The answer built once per moment must match `best` by id for each product. The
            // ownership and primary action taken from it must also match the per-call forms.
            const ProductState::Holdings holdings(state, at);
            for (const auto& product : state.products) {
                const auto expected = best(state.entitlements, product.id, at);
                const auto* found = holdings.best(product.id);
                // ASSERT ends the test on a mismatch, so `expected` is only dereferenced when it
                // holds a value.
                ASSERT_EQ(found != nullptr, expected.has_value()) << product.id;
                if (found) {
                    EXPECT_EQ(found->id, expected->id) << product.id;
                }
                EXPECT_EQ(holdings.ownership(product), ProductState::ownership(state, product, at)) << product.id;
                EXPECT_EQ(ProductState::primaryAction(state, product, holdings),
                          ProductState::primaryAction(state, product, at))
                    << product.id;
            }
        }
    }
}

TEST(ProductStateTest, FindsTheFirstProductWithTheIdentifier)
{
    auto first = product("p", "1.0.0");
    first.name = "First";
    auto second = product("p", "2.0.0");
    second.name = "Second";
    // Two products share the id `p`. Lookup must return the first in catalogue order, and an
    // unknown or empty id gives nullopt.
    const LibraryState state{.products = {product("q", "1.0.0"), first, second}};
    EXPECT_EQ(ProductState::product(state, "p"), first);
    EXPECT_EQ(ProductState::product(state, "missing"), std::nullopt);
    EXPECT_EQ(ProductState::product(state, ""), std::nullopt);
}

// Collects ids in list order, so a whole list can be compared in one expectation.
std::vector<std::string> ids(const std::vector<Product>& products)
{
    std::vector<std::string> result;
    std::ranges::transform(products, std::back_inserter(result), &Product::id);
    return result;
}

TEST(ProductStateTest, OwnedProductsSortByNameAsPeopleDo)
{
    // Sets the display name apart from the id, so the sort by name can be told from catalogue
    // order.
    const auto named = [](std::string id, std::string name) {
        auto p = product(std::move(id), "1.0.0");
        p.name = std::move(name);
        return p;
    };
    // The unheld Aardvark would sort first if it were listed. alpha is held only through an
    // expired entitlement, and d10 holds both a full and a free one.
    const LibraryState state{
        .products = {named("d10", "Delay 10"), named("beta", "Beta"), named("echo1", "Echo"),
                     named("unheld", "Aardvark"), named("d2", "Delay 2"), named("alpha", "alpha"),
                     named("echo2", "Echo"), named("echo0", "ECHO")},
        .entitlements = {entitlement("echo0"), entitlement("echo2"), expired("alpha"), entitlement("d2"),
                         entitlement("echo1"), entitlement("beta"), entitlement("d10"),
                         entitlement("d10", std::nullopt, EntitlementKind::free())},
    };
    // Case is ignored, so alpha comes before Beta. Digit runs compare as numbers, so Delay 2 comes
    // before Delay 10. alpha appears with its expired entitlement.
    const auto owned = ProductState::ownedProducts(state, now);
    std::vector<std::string> order;
    for (const auto& entry : owned) {
        order.push_back(entry.id());
        EXPECT_EQ(entry.entitlement.productId, entry.id());
    }
    // Case aside, "echo1", "echo2" and "echo0" carry equal names: they keep the catalogue's order.
    EXPECT_EQ(order, (std::vector<std::string>{"alpha", "beta", "d2", "d10", "echo1", "echo2", "echo0"}));
    EXPECT_EQ(owned[0].entitlement, expired("alpha"));
    // owned[3] is d10, whose full entitlement is chosen over its free one.
    EXPECT_EQ(owned[3].entitlement.kind, EntitlementKind::full());

    // The library list keeps catalogue order. It includes alpha through its expired entitlement
    // but leaves out the unheld product.
    EXPECT_EQ(ids(ProductState::libraryProducts(state, now)),
              (std::vector<std::string>{"d10", "beta", "echo1", "d2", "alpha", "echo2", "echo0"}));
}

TEST(ProductStateTest, ListsKeepTheCatalogueOrder)
{
    // Every product has a 2.0.0 release. a, b and c are managed at 1.0.0, current is up to date,
    // manual was installed by hand, and unheld is installed without an entitlement.
    LibraryState state{
        .products = {product("c", "2.0.0"), product("manual", "2.0.0"), product("a", "2.0.0"),
                     product("current", "2.0.0"), product("b", "2.0.0"), product("unheld", "2.0.0")},
        .entitlements = {entitlement("b"), entitlement("a"), entitlement("c"), entitlement("current"),
                         entitlement("manual")},
    };
    for (const char* id : {"a", "b", "c"})
        state.installed.emplace(id, managed(id, "1.0.0"));
    state.installed.emplace("current", managed("current", "2.0.0"));
    state.installed.emplace("manual", manual("manual", "1.0.0"));
    state.installed.emplace("unheld", managed("unheld", "1.0.0"));

    // Only held, managed, older installs count as updates, listed c, a, b as in the catalogue and
    // not b, a, c as in the entitlements. The library includes every installed product, the unheld
    // one too.
    EXPECT_EQ(ids(ProductState::updates(state, now)), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(ids(ProductState::libraryProducts(state, now)),
              (std::vector<std::string>{"c", "manual", "a", "current", "b", "unheld"}));
}

TEST(ProductStateTest, SearchLooksAtNameCategoryTaglineAndFormats)
{
    // The summary is not searched, so `vintage` finds nothing even though the summary contains it.
    Product reverb = product("spring", "1.0.0");
    reverb.name = "Spring Reverb";
    reverb.category = "Space & Time";
    reverb.tagline = "Boing, tamed.";
    reverb.summary = "Modelled on a vintage tank.";
    reverb.formats = {PluginFormat::au(), PluginFormat::vst3(), PluginFormat("lv2")};

    struct Case {
        const char* text;
        bool matches;
    };
    // Blank text matches everything, including tabs and no-break and ideographic spaces.
    // Surrounding spaces and tabs are trimmed and case is ignored, but a newline is not trimmed.
    // `audio unit` matches the AU format, and `springreverb` fails because the words are not
    // joined.
    const Case cases[] = {
        {"", true},
        {"   ", true},
        {" \t\u00A0\u3000", true},
        {"REVERB", true},
        {"  spring rev\t", true},
        {"space &", true},
        {"TAMED", true},
        {"vst", true},
        {"audio unit", true},
        {"LV2", true},
        {"vintage", false},
        {"spring\n", false},
        {"\nspring", false},
        {"delay", false},
        {"springreverb", false},
    };
    // Quotes around the text make leading and trailing whitespace visible in a failure.
    for (const auto& c : cases)
        EXPECT_EQ(ProductState::matchesSearch(reverb, c.text), c.matches) << '"' << c.text << '"';
}

} // namespace
} // namespace virodo

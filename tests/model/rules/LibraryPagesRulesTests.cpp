/*
 * Tests library and discover page rules: grid columns, empty and no-match texts, subtitles, the
 * featured pick, the discover body, the last-check subtitle and the version line.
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

// A fixed now keeps relative phrases independent of the clock.
const Timestamp now = instant(2026, 3, 14, 12);

// A product gets a latest release only when a release date is given.
Product product(std::string id, std::optional<Timestamp> releasedAt, ProductStatus status = ProductStatus::available())
{
    std::optional<Release> latest;
    if (releasedAt)
        latest = sample::release("1.0.0", {.releasedAt = *releasedAt});
    return sample::product(std::move(id), {.status = std::move(status), .latestRelease = latest});
}

// n columns fit when n × 270 + (n − 1) × 22 fits the width. For example, 562 = 540 + 22 gives two
// columns, and 853 gives (853 − 22) / 2 = 415.5 each. A single column is held to 420 at most, so
// 561 gives 420. A width under 270 still gets one column as wide as itself.
TEST(LibraryPagesRulesTest, GridFitsColumnsOfAtLeast270WithGapsOf22)
{
    struct Case {
        double width;
        GridColumns columns;
    };
    const Case cases[] = {
        {270, {1, 270}}, {561, {1, 420}},  {562, {2, 270}},    {853, {2, 415.5}},
        {854, {3, 270}}, {1146, {4, 270}}, {1328, {4, 315.5}}, {100, {1, 100}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gridColumns(c.width), c.columns) << c.width;
}

// The search is quoted exactly as typed, spaces included.
TEST(LibraryPagesRulesTest, NoMatchesQuotesTheSearchAsTyped)
{
    EXPECT_EQ(noMatches("  echo "), "Nothing matches \u201C  echo \u201D.");
    EXPECT_EQ(noMatches(""), "Nothing matches \u201C\u201D.");
}

// Zero products gives the invitation text, and zero updates leaves out the update part. Counts use
// singulars for one and carry no digit grouping.
TEST(LibraryPagesRulesTest, LibrarySubtitleCountsWithSingularsAndPlainDigits)
{
    struct Case {
        std::size_t products, installed, updates;
        std::string subtitle;
    };
    const Case cases[] = {
        {0, 0, 0, "Everything you unlock appears here."},
        {1, 0, 0, "1 product \u00B7 0 installed"},
        {3, 2, 1, "3 products \u00B7 2 installed \u00B7 1 update"},
        {3, 3, 2, "3 products \u00B7 3 installed \u00B7 2 updates"},
        {1234, 1000, 0, "1234 products \u00B7 1000 installed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(librarySubtitle(c.products, c.installed, c.updates), c.subtitle) << c.subtitle;
}

// No products shows the empty-library body, while products with none visible shows no matches.
// Update All appears only from two updates on.
TEST(LibraryPagesRulesTest, LibraryBodyAndUpdateAll)
{
    EXPECT_EQ(libraryBody(0, 0), LibraryBody::emptyLibrary);
    EXPECT_EQ(libraryBody(3, 0), LibraryBody::noMatches);
    EXPECT_EQ(libraryBody(3, 1), LibraryBody::grid);
    EXPECT_FALSE(showsUpdateAll(0));
    EXPECT_FALSE(showsUpdateAll(1));
    EXPECT_TRUE(showsUpdateAll(2));
    EXPECT_TRUE(showsUpdateAll(5));
}

// Among available products, the latest release wins, and a tie goes to the first. When no
// available product has a release, the first product is taken, even over a later coming-soon
// release.
TEST(LibraryPagesRulesTest, FeaturedIsTheLatestReleasedAvailableProduct)
{
    const auto soon = ProductStatus::comingSoon();
    struct Case {
        const char* name;
        std::vector<Product> products;
        std::optional<std::string> featured;
    };
    const Case cases[] = {
        {"empty catalogue", {}, std::nullopt},
        {"latest release wins", {product("a", now - 48h), product("b", now - 1h), product("c", now - 24h)}, "b"},
        {"equal dates keep the first", {product("a", now - 1h), product("b", now - 1h)}, "a"},
        {"coming soon never wins while a candidate exists", {product("a", now - 48h), product("soon", now, soon)}, "a"},
        {"nothing released: the first product",
         {product("soon", std::nullopt, soon), product("x", std::nullopt)},
         "soon"},
        {"only coming soon with releases", {product("s1", now, soon), product("s2", now + 1h, soon)}, "s1"},
    };
    for (const auto& c : cases) {
        const auto result = featured(c.products);
        EXPECT_EQ(result ? std::optional(result->id) : std::nullopt, c.featured) << c.name;
    }
    // The caption follows the status alone.
    EXPECT_EQ(featuredCaption(product("s", now, soon)), "Coming Soon");
    EXPECT_EQ(featuredCaption(product("a", now)), "Featured");
}

// With an empty catalogue, only the offline flag picks the message, and the search is ignored. The
// banner needs an empty search, so spaces hide it. Once the catalogue has products, being offline
// no longer matters.
TEST(LibraryPagesRulesTest, DiscoverBodyByCatalogueConnectionAndSearch)
{
    using Kind = DiscoverBody::Kind;
    struct Case {
        const char* name;
        std::size_t catalogue;
        bool offline;
        std::size_t visible;
        std::string search;
        DiscoverBody body;
    };
    const Case cases[] = {
        {"empty, offline",
         0,
         true,
         0,
         "",
         {Kind::message, "The catalog loads when Quillmoor Devovo can reach the server.", false}},
        {"empty, online or unknown", 0, false, 0, "", {Kind::message, "Loading the catalog\u2026", false}},
        {"empty, searching", 0, false, 0, "echo", {Kind::message, "Loading the catalog\u2026", false}},
        {"all shown with the banner", 4, false, 4, "", {Kind::products, "", true}},
        {"a search hides the banner", 4, false, 1, "echo", {Kind::products, "", false}},
        {"spaces list everything but hide the banner", 4, false, 4, "  ", {Kind::products, "", false}},
        {"nothing matches", 4, true, 0, "zzz", {Kind::noMatches, "", false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(discoverBody(c.catalogue, c.offline, c.visible, c.search), c.body) << c.name;
}

// Minutes round down, so 3 minutes 20 seconds reads 3 minutes, and 26 hours reads yesterday. In
// de_DE only the relative phrase is localised.
TEST(LibraryPagesRulesTest, UpdatesSubtitleSaysWhenTheLastCheckWas)
{
    struct Case {
        std::optional<Timestamp> lastRefresh;
        std::string subtitle;
    };
    const Case cases[] = {
        {std::nullopt, "Not checked yet."},         {now - 3min - 20s, "Last checked 3 minutes ago."},
        {now - 1min, "Last checked 1 minute ago."}, {now - 2h, "Last checked 2 hours ago."},
        {now - 26h, "Last checked yesterday."},     {now, "Last checked now."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updatesSubtitle(c.lastRefresh, now, "en_US"), c.subtitle);
    EXPECT_EQ(updatesSubtitle(now - 3min, now, "de_DE"), "Last checked vor 3 Minuten.");
}

// A missing installed product or version shows a question mark on the left, and a missing latest
// release shows one on the right.
TEST(LibraryPagesRulesTest, VersionLineShowsQuestionMarksForUnknownSides)
{
    auto released = product("p", now);
    released.latestRelease->version = "0.3.0";
    InstalledProduct installed{.productId = "p", .version = "0.2.0"};
    InstalledProduct unversioned{.productId = "p"};
    EXPECT_EQ(versionLine(&installed, released), "0.2.0  \u2192  0.3.0");
    EXPECT_EQ(versionLine(&unversioned, released), "?  \u2192  0.3.0");
    EXPECT_EQ(versionLine(nullptr, product("p", std::nullopt)), "?  \u2192  ?");
}

} // namespace
} // namespace virodo

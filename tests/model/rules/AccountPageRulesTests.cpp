/*
 * Tests account-page text rules: the account subtitle, ownership labels by source, dates and
 * relative times in a given locale, and file sizes in decimal units.
 */
#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "RuvaviRA/model/rules/LibraryRules.h"
#include "RuvaviRA/model/rules/LocaleFormats.h"
#include "support/Instants.h"

namespace virodo {
namespace {

using namespace std::chrono_literals;
using namespace LibraryRules;
using testing::instant;

// With no account the subtitle is empty. The month name follows the locale that is passed in.
TEST(AccountPageRulesTest, SubtitleNamesTheAddressAndTheMonthJoined)
{
    const Account account{.id = "a",
                          .name = "Ada Lovelace",
                          .email = "ada@example.com",
                          .createdAt = instant(2024, 3, 18, 9)};
    EXPECT_EQ(accountSubtitle(account, "en_US"), "ada@example.com \u00B7 member since March 2024");
    EXPECT_EQ(accountSubtitle(account, "de_DE"), "ada@example.com \u00B7 member since M\u00E4rz 2024");
    EXPECT_EQ(accountSubtitle(std::nullopt, "en_US"), "");
}

// Only the exact lowercase sources "purchase" and "grant" get a label. Other casings, unknown
// sources and the empty string show only the date. A grant at 23:30 still reads March 5 in the
// tests' time zone.
TEST(AccountPageRulesTest, OwnedDetailsLabelTheSource)
{
    struct Case {
        std::string source;
        std::string details;
    };
    const Case cases[] = {
        {"purchase", "Bought \u00B7 since Mar 5, 2024"},
        {"grant", "Added by Quillmoor \u00B7 since Mar 5, 2024"},
        {"Purchase", "since Mar 5, 2024"},
        {"promo", "since Mar 5, 2024"},
        {"", "since Mar 5, 2024"},
    };
    for (const auto& c : cases) {
        const Entitlement entitlement{.id = "e",
                                      .productId = "p",
                                      .kind = EntitlementKind::full(),
                                      .source = c.source,
                                      .grantedAt = instant(2024, 3, 5, 23, 30)};
        EXPECT_EQ(ownedDetails(entitlement, "en_US"), c.details) << c.source;
    }
}

// Three hours reads in hours, and forty days reads as last month. Without a locale argument, the
// environment's locale is used.
TEST(AccountPageRulesTest, LocaleFormatsFollowTheLocale)
{
    const auto date = instant(2024, 3, 5, 12);
    EXPECT_EQ(LocaleFormats::longDate(date, "en_US"), "March 5, 2024");
    EXPECT_EQ(LocaleFormats::longDate(date, "de_DE"), "5. M\u00E4rz 2024");
    EXPECT_EQ(LocaleFormats::abbreviatedDate(date, "en_GB"), "5 Mar 2024");
    EXPECT_EQ(libraryUpdated(date - 3h, date, "en_US"), "Library updated 3 hours ago");
    EXPECT_EQ(libraryUpdated(date - 40 * 24h, date, "en_US"), "Library updated last month");
    // The user's own locale comes from the environment the tests set.
    EXPECT_EQ(LocaleFormats::userLocale(), "en_US");
    EXPECT_EQ(LocaleFormats::abbreviatedDate(date), "Mar 5, 2024");
}

// Units step by 1000 and trailing zeros are dropped, so 1,500,499 gives "1.5 MB". Rounding happens
// before the unit is chosen: 999,960,000 would round to 1000 MB, so it reads "1 GB". The most
// negative int64 still formats, with grouping, in petabytes.
TEST(AccountPageRulesTest, FileSizesInDecimalUnits)
{
    struct Case {
        std::int64_t bytes;
        std::string text;
    };
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {48'213'000, "48.2 MB"},
        {999'960'000, "1 GB"},
        {1'250'000'000, "1.25 GB"},
        {1'500'499, "1.5 MB"},
        // Sizes as a service may send them, however odd.
        {-5, "-5 bytes"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223.37 PB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocaleFormats::fileSize(c.bytes, "en_US"), c.text) << c.bytes;
    EXPECT_EQ(LocaleFormats::fileSize(48'213'000, "de_DE"), "48,2 MB");
}

} // namespace
} // namespace virodo

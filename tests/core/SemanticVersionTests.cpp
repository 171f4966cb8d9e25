/*
 * Checks by table how SemanticVersion splits free-form text into numeric parts and an optional
 * prerelease tag, and how its ordering and equality behave. The parsing cases pin down trimming, a
 * leading v or V, non-ASCII digits and whitespace, overflow past the signed 64-bit range, and that
 * description() gives back the text unchanged. The ordering cases list pairs that are strictly
 * ascending and pairs that are equal. A brute-force pass over every triple of edge-case versions
 * then proves the comparison is a strict weak ordering that std::sort can rely on.
 */
#include "VirodoCore/SemanticVersion.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace virodo {
namespace {

using Numbers = std::vector<std::int64_t>;

TEST(SemanticVersionTest, Parses)
{
    // One expectation: the input, the numeric parts it must yield, and the prerelease tag, where
    // nullopt also covers a dash followed by nothing.
    struct Case {
        std::string text;
        Numbers numbers;
        std::optional<std::string> prerelease;
    };
    // Traces the table fixes: "3rc.rc3" keeps the leading digits of "3rc" and gives 0 for "rc3";
    // "1.0.0+build.5" has no build section, so "0+build" gives 0 and "5" becomes a fourth part; a
    // part past 9223372036854775807 gives 0; a trailing newline is trimmed but a leading one makes
    // the first part 0.
    const Case cases[] = {
        {"1.2", {1, 2}, std::nullopt},
        {"v1.2", {1, 2}, std::nullopt},
        {"vV2", {2}, std::nullopt},
        {"1.0-beta-2", {1, 0}, "beta-2"},
        {"1.0--rc", {1, 0}, "-rc"},
        {"1.0-", {1, 0}, std::nullopt},
        {"-beta", {0}, std::nullopt},
        {"--", {}, std::nullopt},
        {"", {}, std::nullopt},
        {"v", {}, std::nullopt},
        {"abc", {0}, std::nullopt},
        {"1..2", {1, 2}, std::nullopt},
        {".1.2.", {1, 2}, std::nullopt},
        {"1.0.0+build.5", {1, 0, 0, 5}, std::nullopt},
        {" v1.2\t", {1, 2}, std::nullopt},
        {"\u00A01.2\u3000", {1, 2}, std::nullopt},
        {"1.2\n", {1, 2}, std::nullopt},
        {"\n1.2", {0, 2}, std::nullopt},
        {"1.x.3", {1, 0, 3}, std::nullopt},
        {"1.2b", {1, 2}, std::nullopt},
        {"3rc.rc3", {3, 0}, std::nullopt},
        {"007.2\u00BD", {7, 0}, std::nullopt},
        {"1.\u0663", {1, 0}, std::nullopt},
        {"1.2\u4E09", {1, 0}, std::nullopt},
        {"99999999999999999999.1", {0, 1}, std::nullopt},
        {"9223372036854775807.1", {9223372036854775807, 1}, std::nullopt},
        {"9223372036854775808", {0}, std::nullopt},
        {"2.0-rc.1 ", {2, 0}, "rc.1"},
        {"1.0-beta\u00E9", {1, 0}, "beta\u00E9"},
    };
    for (const auto& c : cases) {
        const SemanticVersion version(c.text);
        // The input is streamed after each assertion so a failing row names itself.
        EXPECT_EQ(version.numbers(), c.numbers) << c.text;
        EXPECT_EQ(version.prerelease(), c.prerelease) << c.text;
        // description() must echo the untrimmed input, so trimming only affects the parsed parts.
        EXPECT_EQ(version.description(), c.text);
    }
}

// Parts compare as numbers with missing parts taken as zero, and a prerelease sorts below its
// release but above the release before it.
TEST(SemanticVersionTest, Orders)
{
    // Each pair: the first is strictly less than the second.
    const std::pair<const char*, const char*> ascending[] = {
        {"1.9", "1.10"},
        {"1.99.99", "2"},
        {"1.2", "1.2.1"},
        {"1.0-beta", "1.0"},
        {"1.0-beta", "1.0.1-beta"},
        {"0.9", "1.0-beta"},
        {"1.0-beta.2", "1.0-beta.10"},
        {"1.0-alpha", "1.0-beta"},
        {"1.0-Beta", "1.0-beta"},
        {"1.0-rc", "1.0-rc.1"},
        {"1.0-rc.9", "1.0-rc9"}, // "." before digits
        {"1.0-2", "1.0-10"},
        {"1.0-9a", "1.0-10"},
        {"1.0-rc.99999999999999999999", "1.0-rc.100000000000000000000"},
        {"1.0.0", "1.0.0+build.5"},
        {"1.2.0-beta", "1.2.0"},
        {"9223372036854775806", "9223372036854775807"},
    };
    // Each pair is checked in both directions and for inequality, so a pair that came out equal or
    // reversed fails.
    for (const auto& [low, high] : ascending) {
        const SemanticVersion a(low), b(high);
        EXPECT_TRUE(a < b) << low << " < " << high;
        EXPECT_FALSE(b < a) << high << " < " << low;
        EXPECT_NE(a, b) << low << " == " << high;
    }

    // Equal despite spelling: trailing zero parts, a v prefix, an empty tag after the dash, and
    // leading zeros in a numeric tag identifier, as in rc.01 against rc.1.
    const std::pair<const char*, const char*> equal[] = {
        {"1.2", "1.2.0"},
        {"1.2", "1.2.0.0"},
        {"1.2", "v1.2"},
        {"1.2", "V1.2.0"},
        {"1.0-beta", "1.0.0-beta"},
        {"-beta", "0"},
        {"1.0-", "1.0"},
        {"", "v"},
        {"", "abc"},
        {"v", "0.0"},
        {"1.0-rc.01", "1.0-rc.1"},
    };
    // Equality is checked together with not-less, so operator== and operator< must agree on these
    // pairs.
    for (const auto& [x, y] : equal) {
        EXPECT_EQ(SemanticVersion(x), SemanticVersion(y)) << x << " == " << y;
        EXPECT_FALSE(SemanticVersion(x) < SemanticVersion(y)) << x << " < " << y;
    }
}

// Sorting relies on a strict weak ordering: irreflexive, transitive, and with incomparability
// (equivalence) transitive too. Checked over every triple of versions chosen to sit near the edges.
TEST(SemanticVersionTest, OrderingIsAStrictWeakOrdering)
{
    // 45 versions give 45 × 45 × 45 = 91125 triples for the transitivity checks below.
    std::vector<SemanticVersion> versions;
    for (const char* text : {"",
                             "v",
                             "0",
                             "0.0.0",
                             "abc",
                             "-beta",
                             "1",
                             "1.0",
                             "1.0.0",
                             "v1",
                             "1.0-",
                             "1.0-0",
                             "1.0-00",
                             "1.0-a",
                             "1.0-A",
                             "1.0-a1",
                             "1.0-a01",
                             "1.0-a.1",
                             "1.0-a.10",
                             "1.0-a10",
                             "1.0-a9",
                             "1.0-a9b",
                             "1.0-a09b",
                             "1.0-rc",
                             "1.0-rc.1",
                             "1.0-rc-1",
                             "1.0--rc",
                             "1.0-rc.1.0",
                             "1.0-1",
                             "1.0-01",
                             "1.0-\u00E9",
                             "1.0-z",
                             "1.0-~",
                             "1.0-.",
                             "1.0-99999999999999999999",
                             "1.0-100000000000000000000",
                             "1.0.1-a",
                             "1.0.1",
                             "1.2",
                             "1.2.0.0",
                             "1.10",
                             "2",
                             "1.0.0+5",
                             "99999999999999999999",
                             "9223372036854775807"})
        versions.emplace_back(text);

    // Two versions are equivalent when neither is less, which is the incomparability that
    // std::sort relies on.
    const auto equivalent = [](const SemanticVersion& a, const SemanticVersion& b) { return !(a < b) && !(b < a); };
    for (const auto& a : versions) {
        EXPECT_FALSE(a < a) << a;
        for (const auto& b : versions) {
            // Asymmetry: no pair may be less in both directions.
            EXPECT_FALSE(a < b && b < a) << a << " / " << b;
            // operator== must match equivalence, or sorting and equality lookups would treat
            // duplicates differently.
            EXPECT_EQ(a == b, equivalent(a, b)) << a << " / " << b;
            for (const auto& c : versions) {
                if (a < b && b < c) {
                    EXPECT_TRUE(a < c) << a << " < " << b << " < " << c;
                }
                if (equivalent(a, b) && equivalent(b, c)) {
                    EXPECT_TRUE(equivalent(a, c)) << a << " ~ " << b << " ~ " << c;
                }
            }
        }
    }

    // The sort runs on a copy, and is_sorted confirms the result agrees with operator< afterwards.
    auto sorted = versions;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
}

// An update is offered only when the installed version is less than the available one.
TEST(SemanticVersionTest, UpdateNeededOnlyWhenInstalledIsLess)
{
    // Trailing zeros are equal, so an installed 1.2.0 needs no update to 1.2.
    EXPECT_FALSE(SemanticVersion("1.2.0") < SemanticVersion("1.2"));
    EXPECT_TRUE(SemanticVersion("1.2.0-beta") < SemanticVersion("1.2.0"));
    // A release never counts as older than its own prerelease.
    EXPECT_FALSE(SemanticVersion("1.0") < SemanticVersion("1.0-beta"));
}

} // namespace
} // namespace virodo

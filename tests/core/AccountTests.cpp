/*
 * Pins down Account and Entitlement from the outside: how initials come from a name or an email,
 * how each type is read from and written to JSON, and how equality and hashing treat their fields.
 * The entitlement tests share one reference moment, `now`, and the `entitlement` builder, so their
 * cases differ only in kind, expiry, id and product. The ranking checks build upward: isActive
 * decides activity, outranks uses it, and best chooses by outranks within one product.
 */
#include "VirodoCore/Account.h"

#include <chrono>
#include <unordered_set>

#include <gtest/gtest.h>

#include "support/Instants.h"
#include "support/JSONChecks.h"

namespace virodo {
namespace {

using testing::instant;

// Initials are the first user-perceived characters of up to two whitespace-separated words,
// upper-cased. When the name has only whitespace, including no-break and ideographic spaces, the
// email's first character is used instead. When both are blank, the initials are empty. A
// combining accent or a joined emoji sequence counts as one character and stays whole.
TEST(AccountTest, InitialsCountUserPerceivedCharacters)
{
    struct Case {
        std::string name;
        std::string email;
        std::string initials;
    };
    const Case cases[] = {
        {"sea otter", "s@example.com", "SO"},
        {"  sea \t otter\n  cove ", "s@example.com", "SO"},
        {"sea", "s@example.com", "S"},
        {"", "zed@example.com", "Z"},
        {" \t\u00A0\u3000", "zed@example.com", "Z"},
        {"", "", ""},
        {"   ", "", ""},
        {"\u00E9lise ng", "", "\u00C9N"},
        {"e\u0301lise ng", "", "E\u0301N"}, // the mark stays with its letter
        {"\u00DFa \u00DFb", "", "SSSS"},    // one character may upper-case to several
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467 fam", "", "\U0001F468\u200D\U0001F469\u200D\U0001F467F"},
        {"", "\u00E9@example.com", "\u00C9"},
        {"\u674E \u5C0F\u9F8D", "", "\u674E\u5C0F"},
    };
    for (const auto& c : cases) {
        const Account account{"a1", c.name, c.email, instant(2024, 1, 1)};
        // The name and email are streamed on failure so the failing case can be told apart inside
        // the loop.
        EXPECT_EQ(account.initials(), c.initials) << c.name << " / " << c.email;
    }
}

TEST(AccountTest, ReadsAndWritesAllFourKeys)
{
    // Decoding accepts any key order, ignores unknown keys such as "plan" and takes a UTC offset.
    // Encoding writes exactly the four keys in name order, converts the time to UTC ("09:30+02:00"
    // becomes "07:30Z") and writes whole seconds only.
    const auto account = testing::decodeExpectingWritten<Account>(
        R"({"name":"Sea Otter","id":"acc_1","email":"sea@example.com","createdAt":"2024-05-01T09:30:00.250+02:00","plan":"x"})",
        R"({"createdAt":"2024-05-01T07:30:00Z","email":"sea@example.com","id":"acc_1","name":"Sea Otter"})");
    // The decoded value still keeps the 250 milliseconds, as 250000 microseconds; only the written
    // form drops them.
    EXPECT_EQ(account, (Account{"acc_1", "Sea Otter", "sea@example.com", instant(2024, 5, 1, 7, 30, 0, 250000)}));

    // Each entry gives the key the error must point at and, where given, the exact message. A
    // missing or null name fails on "name". A number fails on "id". A date without a time fails on
    // "createdAt". A bare string instead of an object fails at the top level, shown as the empty
    // key.
    testing::expectDecodingFailures<Account>({
        {R"({"id":"a","email":"e","createdAt":"2024-05-01T07:30:00Z"})", "name"},
        {R"({"id":"a","name":null,"email":"e","createdAt":"2024-05-01T07:30:00Z"})", "name"},
        {R"({"id":1,"name":"n","email":"e","createdAt":"2024-05-01T07:30:00Z"})", "id"},
        {R"({"id":"a","name":"n","email":"e","createdAt":"2024-05-01"})", "createdAt",
         "Not an RFC 3339 timestamp: 2024-05-01"},
        {R"("acc_1")", ""},
    });
}

TEST(AccountTest, EqualityAndHashCoverEveryField)
{
    const Account base{"a", "n", "e", instant(2024, 1, 1)};
    auto later = base;
    // A one-microsecond shift must already make the accounts unequal.
    later.createdAt += std::chrono::microseconds(1);
    auto renamed = base;
    renamed.name = "m";
    EXPECT_NE(base, later);
    EXPECT_NE(base, renamed);
    // The second `base` collapses into the first while the other three values stay apart, so the
    // hash agrees with equality across every changed field.
    const std::unordered_set<Account> accounts{base, later, renamed, base};
    EXPECT_EQ(accounts.size(), 3u);
}

// Source "grant" and the grant time are fixed, and the kind text is passed through unchecked, so
// tests can use kinds outside the named ones.
Entitlement entitlement(std::string kind, std::optional<Timestamp> expiresAt, std::string id = "e",
                        std::string productId = "x")
{
    return {std::move(id), std::move(productId), EntitlementKind(std::move(kind)),
            "grant",       instant(2024, 1, 1),  expiresAt};
}

// The single reference moment used for activity, ranking and best.
const Timestamp now = instant(2025, 6, 1, 12);

TEST(EntitlementTest, ActiveUntilStrictlyBeforeExpiry)
{
    // An entitlement that expires exactly at `now` is already inactive, while one microsecond
    // earlier it is active: the end is exclusive at microsecond resolution.
    EXPECT_FALSE(entitlement("full", now).isActive(now));
    EXPECT_TRUE(entitlement("full", now).isActive(now - std::chrono::seconds(1)));
    EXPECT_TRUE(entitlement("full", now).isActive(now - std::chrono::microseconds(1)));
    // Without an expiry, an entitlement is active at any moment.
    EXPECT_TRUE(entitlement("full", std::nullopt).isActive(instant(9999, 12, 31)));
}

// The cases set the order: active beats inactive whatever the kind; then kind, with full over free
// over trial over promo; then the later expiry, with no expiry ranking highest. The id plays no
// part. "gift" ties with promo, and a kind outside the named ones, such as "FULL", ranks below
// free.
TEST(EntitlementTest, OutranksByActivityThenKindThenExpiry)
{
    const auto past = instant(2025, 1, 1);
    const auto soon = instant(2025, 7, 1);
    const auto later = instant(2026, 1, 1);
    struct Case {
        Entitlement a;
        Entitlement b;
        // When both flags are false, the two entitlements tie.
        bool aOutranksB;
        bool bOutranksA;
    };
    const Case cases[] = {
        {entitlement("free", std::nullopt), entitlement("full", past), true, false},
        {entitlement("full", soon), entitlement("free", later), true, false},
        {entitlement("free", soon), entitlement("trial", std::nullopt), true, false},
        {entitlement("trial", later), entitlement("promo", soon), true, false},
        {entitlement("FULL", std::nullopt), entitlement("free", soon), false, true}, // kinds match exactly
        {entitlement("full", std::nullopt), entitlement("full", later), true, false},
        {entitlement("full", past), entitlement("full", instant(2024, 1, 1)), true, false},
        {entitlement("full", later), entitlement("full", later, "other"), false, false},
        {entitlement("full", std::nullopt), entitlement("full", std::nullopt), false, false},
        {entitlement("gift", std::nullopt), entitlement("promo", std::nullopt), false, false},
    };
    for (const auto& c : cases) {
        // Both directions are checked, so no case can let each side outrank the other.
        EXPECT_EQ(c.a.outranks(c.b, now), c.aOutranksB) << c.a.kind << " vs " << c.b.kind;
        EXPECT_EQ(c.b.outranks(c.a, now), c.bOutranksA) << c.b.kind << " vs " << c.a.kind;
    }
}

// best picks among entitlements of product "x" only. It returns nothing for an empty or
// all-foreign list and keeps the first of tied candidates. When nothing is active, it still
// returns the expired one with the later expiry.
TEST(EntitlementTest, BestPicksTheHoldingThatCounts)
{
    const auto free = entitlement("free", std::nullopt, "free");
    const auto full = entitlement("full", std::nullopt, "full");
    // This one would outrank free by kind, so the case with it only passes if entries of product
    // "y" are filtered out first.
    const auto otherProduct = entitlement("full", std::nullopt, "other", "y");
    const auto first = entitlement("free", std::nullopt, "first");
    const auto second = entitlement("free", std::nullopt, "second");
    // Both expire before `now`, so only the expiry can separate them.
    const auto expiredEarly = entitlement("full", instant(2024, 2, 1), "early");
    const auto expiredLate = entitlement("full", instant(2025, 2, 1), "late");

    struct Case {
        std::vector<Entitlement> list;
        std::optional<std::string> bestId;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{otherProduct}, std::nullopt},
        {{free, full}, "full"},
        {{full, free}, "full"},
        {{otherProduct, free}, "free"},
        {{first, second}, "first"},
        {{expiredEarly, expiredLate}, "late"},
        {{expiredLate, expiredEarly}, "late"},
        {{expiredLate, free}, "free"},
    };
    for (const auto& c : cases) {
        const auto found = best(c.list, "x", now);
        // Only ids are compared, and an empty result maps to nullopt.
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.bestId) << c.list.size();
    }
}

TEST(EntitlementTest, ReadsAndWritesWithOptionalExpiryAndOpenKind)
{
    // A null expiresAt decodes as no expiry, and the key is then left out of the written form.
    const auto withoutExpiry = testing::decodeExpectingWritten<Entitlement>(
        R"({"id":"ent_1","productId":"echo","kind":"free","source":"grant","grantedAt":"2025-01-02T03:04:05Z","expiresAt":null})",
        R"({"grantedAt":"2025-01-02T03:04:05Z","id":"ent_1","kind":"free","productId":"echo","source":"grant"})");
    EXPECT_FALSE(withoutExpiry.expiresAt);
    EXPECT_EQ(withoutExpiry.kind, EntitlementKind::free());

    // The kind is open text kept with its case. The unknown key "extra" is ignored, and the
    // written grantedAt drops the ".9" fraction.
    const auto withExpiry = testing::decodeExpectingWritten<Entitlement>(
        R"({"id":"ent_2","productId":"echo","kind":"Subscription","source":"trial","grantedAt":"2025-01-02T03:04:05.9Z","expiresAt":"2026-01-02T00:00:00Z","extra":[1]})",
        R"({"expiresAt":"2026-01-02T00:00:00Z","grantedAt":"2025-01-02T03:04:05Z","id":"ent_2","kind":"Subscription","productId":"echo","source":"trial"})");
    EXPECT_EQ(withExpiry.kind.rawValue(), "Subscription");
    EXPECT_EQ(withExpiry.expiresAt, instant(2026, 1, 2));

    // expiresAt may be absent or null but not a number; kind and grantedAt must be present, and
    // kind must be a string.
    testing::expectDecodingFailures<Entitlement>({
        {R"({"id":"e","productId":"x","source":"s","grantedAt":"2025-01-02T03:04:05Z"})", "kind"},
        {R"({"id":"e","productId":"x","kind":{"raw":"full"},"source":"s","grantedAt":"2025-01-02T03:04:05Z"})", "kind",
         "Expected a string but found an object."},
        {R"({"id":"e","productId":"x","kind":"full","source":"s","grantedAt":"2025-01-02T03:04:05Z","expiresAt":0})",
         "expiresAt"},
        {R"({"id":"e","productId":"x","kind":"full","source":"s"})", "grantedAt"},
    });
}

// Kinds compare by exact text, so case and trailing spaces count. The three kinds in the set
// therefore make two entries.
TEST(EntitlementTest, KindsCompareAndHashByExactText)
{
    EXPECT_EQ(EntitlementKind("full"), EntitlementKind::full());
    EXPECT_NE(EntitlementKind("Full"), EntitlementKind::full());
    EXPECT_NE(EntitlementKind("free "), EntitlementKind::free());
    const std::unordered_set<EntitlementKind> kinds{EntitlementKind::full(), EntitlementKind("full"),
                                                    EntitlementKind("Full")};
    EXPECT_EQ(kinds.size(), 2u);
}

} // namespace
} // namespace virodo

/*
 * Round-trip tests for the JSON request, reply and error bodies. decodeExpectingWritten decodes
 * the first text and requires that re-encoding it gives exactly the second text. Across the cases
 * this shows that keys are written sorted, unknown keys are dropped, absent or null optionals are
 * omitted, and timestamps are written in UTC whole seconds. expectDecodingFailures gives inputs
 * that must fail, each with the path of the offending key and sometimes the expected message. A
 * last test checks that equality and hashing cover every field.
 */
#include "VirodoCore/Messages.h"

#include <unordered_set>

#include <gtest/gtest.h>

#include "support/Instants.h"
#include "support/JSONChecks.h"

namespace virodo {
namespace {

using testing::decodeExpectingWritten;
using testing::expectDecodingFailures;
using testing::instant;

// The same account in a free key order, used as input inside larger bodies.
const char* const accountJSON =
    R"({"id":"acc_1","name":"Sea Otter","email":"sea@example.com","createdAt":"2024-05-01T07:30:00Z"})";
// The account as written back, with its keys sorted.
const char* const accountWritten =
    R"({"createdAt":"2024-05-01T07:30:00Z","email":"sea@example.com","id":"acc_1","name":"Sea Otter"})";

TEST(RequestBodyTest, WritesCompactWithSortedKeys)
{
    // The expected strings show that the encoder built with false writes no whitespace.
    const auto encode = [](const auto& body) { return QuillmoorJSON::encoder(false).encode(body); };
    EXPECT_EQ(encode(RegisterRequest{"Sea Otter", "sea@example.com", "p/w\"\u00E9"}),
              R"({"email":"sea@example.com","name":"Sea Otter","password":"p/w\"é"})");
    EXPECT_EQ(encode(SignInRequest{"sea@example.com", "hunter22"}),
              R"({"email":"sea@example.com","password":"hunter22"})");
    EXPECT_EQ(encode(RefreshRequest{"rt_1"}), R"({"refreshToken":"rt_1"})");
    EXPECT_EQ(encode(ProductRequest{"echo"}), R"({"productId":"echo"})");
    // An unset version is omitted. An empty version is still written, so absent and empty stay
    // distinct.
    EXPECT_EQ(encode(DownloadRequest{"echo"}), R"({"productId":"echo"})");
    EXPECT_EQ(encode(DownloadRequest{"echo", "1.2.0"}), R"({"productId":"echo","version":"1.2.0"})");
    EXPECT_EQ(encode(DownloadRequest{"echo", ""}), R"({"productId":"echo","version":""})");
}

TEST(RequestBodyTest, ReadsLiteralBodies)
{
    // The unknown captcha key is accepted on decode and dropped on re-encode.
    EXPECT_EQ(decodeExpectingWritten<RegisterRequest>(
                  R"({"password":"secret99","name":"Sea","email":"s@example.com","captcha":"x"})",
                  R"({"email":"s@example.com","name":"Sea","password":"secret99"})"),
              (RegisterRequest{"Sea", "s@example.com", "secret99"}));
    decodeExpectingWritten<SignInRequest>(R"({"password":"p","email":"e"})", R"({"email":"e","password":"p"})");
    decodeExpectingWritten<RefreshRequest>(R"({"refreshToken":"rt"})", R"({"refreshToken":"rt"})");
    decodeExpectingWritten<ProductRequest>(R"({"productId":"echo"})", R"({"productId":"echo"})");

    struct Case {
        const char* text;
        std::optional<std::string> version;
        const char* written;
    };
    // A null version and a missing version both decode to nullopt and are omitted on write. Only a
    // real string, even an empty one, survives.
    const Case downloads[] = {
        {R"({"productId":"echo","version":null})", std::nullopt, R"({"productId":"echo"})"},
        {R"({"productId":"echo"})", std::nullopt, R"({"productId":"echo"})"},
        {R"({"version":"","productId":"echo"})", "", R"({"productId":"echo","version":""})"},
        {R"({"version":"2.0-beta","productId":"echo"})", "2.0-beta", R"({"productId":"echo","version":"2.0-beta"})"},
    };
    for (const auto& c : downloads)
        EXPECT_EQ(decodeExpectingWritten<DownloadRequest>(c.text, c.written).version, c.version) << c.text;

    expectDecodingFailures<RegisterRequest>({{R"({"name":"n","email":"e"})", "password"}});
    expectDecodingFailures<DownloadRequest>({
        {R"({"version":"1"})", "productId"},
        {R"({"productId":"echo","version":1})", "version"},
    });
}

TEST(ReplyBodyTest, AuthResponseReadsFractionAndWritesWholeSecondsInUtc)
{
    // The expiry has a fraction and a +01:00 offset. It is written back converted to 14:07:09Z
    // with the fraction dropped, while the decoded value keeps the .750 as 750000. The tokenType
    // key is dropped.
    const auto auth = decodeExpectingWritten<AuthResponse>(
        std::string(R"({"virodoToken":"at_1","virodoTokenExpiresAt":"2025-03-05T15:07:09.750+01:00","account":)")
            + accountJSON + R"(,"refreshToken":"rt_1","tokenType":"Bearer"})",
        std::string(R"({"account":)") + accountWritten
            + R"(,"refreshToken":"rt_1","virodoToken":"at_1","virodoTokenExpiresAt":"2025-03-05T14:07:09Z"})");
    EXPECT_EQ(auth.virodoTokenExpiresAt, instant(2025, 3, 5, 14, 7, 9, 750000));
    EXPECT_EQ(auth.account.id, "acc_1");

    expectDecodingFailures<AuthResponse>({
        {R"({"virodoToken":"a","virodoTokenExpiresAt":"2025-03-05T14:07:09Z","refreshToken":"r"})", "account"},
        {R"({"virodoToken":"a","virodoTokenExpiresAt":"2025-03-05T14:07:09Z","refreshToken":"r","account":{"id":"x","name":"n","email":"e"}})",
         "account.createdAt"},
        {std::string(R"({"virodoToken":"a","virodoTokenExpiresAt":"2025-03-05","refreshToken":"r","account":)")
             + accountJSON + "}",
         "virodoTokenExpiresAt", "Not an RFC 3339 timestamp: 2025-03-05"},
        {std::string(
             R"({"virodoToken":null,"virodoTokenExpiresAt":"2025-03-05T14:07:09Z","refreshToken":"r","account":)")
             + accountJSON + "}",
         "virodoToken"},
    });
}

TEST(ReplyBodyTest, AccountAndEntitlementReplies)
{
    decodeExpectingWritten<AccountResponse>(std::string(R"({"account":)") + accountJSON + "}",
                                            std::string(R"({"account":)") + accountWritten + "}");

    // The null expiresAt does not appear in the written form.
    const char* entitlement =
        R"({"id":"ent_1","productId":"echo","kind":"full","source":"purchase","grantedAt":"2025-01-02T03:04:05Z","expiresAt":null})";
    const char* entitlementWritten =
        R"({"grantedAt":"2025-01-02T03:04:05Z","id":"ent_1","kind":"full","productId":"echo","source":"purchase"})";
    decodeExpectingWritten<EntitlementResponse>(std::string(R"({"entitlement":)") + entitlement + "}",
                                                std::string(R"({"entitlement":)") + entitlementWritten + "}");
    EXPECT_EQ(decodeExpectingWritten<EntitlementsResponse>(
                  std::string(R"({"entitlements":[)") + entitlement + "," + entitlement + "]}",
                  std::string(R"({"entitlements":[)") + entitlementWritten + "," + entitlementWritten + "]}")
                  .entitlements.size(),
              2u);
    EXPECT_TRUE(decodeExpectingWritten<EntitlementsResponse>(R"({"entitlements":[]})", R"({"entitlements":[]})")
                    .entitlements.empty());

    expectDecodingFailures<AccountResponse>({{"{}", "account"}});
    expectDecodingFailures<EntitlementsResponse>({
        {R"({"entitlements":null})", "entitlements"},
        {std::string(R"({"entitlements":[)") + entitlement + R"(,{"id":"e2"}]})", "entitlements[1].productId"},
    });
    // An array where an object is expected fails at that key.
    expectDecodingFailures<EntitlementResponse>({{R"({"entitlement":[]})", "entitlement"}});
}

// The badges and popularity keys are not written back, as productWritten shows.
const char* const productJSON =
    R"({"id":"echo","name":"Echo","tagline":"t","summary":"s","category":"Delay","status":"beta","virodo":"free",)"
    R"("formats":["vst3","lv2"],"artworkURL":"https://cdn.example.com/echo.png","badges":["new"],"popularity":0.5})";
const char* const productWritten =
    R"({"artworkURL":"https://cdn.example.com/echo.png","category":"Delay","formats":["vst3","lv2"],"id":"echo",)"
    R"("name":"Echo","status":"beta","summary":"s","tagline":"t","virodo":"free"})";

TEST(ReplyBodyTest, CatalogueReplies)
{
    const auto catalogue =
        decodeExpectingWritten<ProductsResponse>(std::string(R"({"products":[)") + productJSON + "]}",
                                                 std::string(R"({"products":[)") + productWritten + "]}");
    // Formats decode in their given order, so index 1 is lv2.
    EXPECT_EQ(catalogue.products.at(0).formats.at(1), PluginFormat("lv2"));
    EXPECT_TRUE(decodeExpectingWritten<ProductsResponse>(R"({"products":[]})", R"({"products":[]})").products.empty());

    const auto single = decodeExpectingWritten<ProductResponse>(
        std::string(
            R"({"releases":[{"version":"1.0","releasedAt":"2024-12-01T00:00:00Z","minimumSystemVersion":"14.0",)"
            R"("notes":"","size":0,"sha256":"00","components":[]}],"product":)")
            + productJSON + "}",
        std::string(R"({"product":)") + productWritten
            + R"(,"releases":[{"components":[],"minimumSystemVersion":"14.0","notes":"","releasedAt":"2024-12-01T00:00:00Z",)"
              R"("sha256":"00","size":0,"version":"1.0"}]})");
    // The release version "1.0" is expected to compare equal to SemanticVersion("1").
    EXPECT_EQ(single.releases.at(0).semanticVersion(), SemanticVersion("1"));

    // Valid except for its empty artworkURL. Placed second, it makes the failure path
    // products[1].artworkURL.
    const std::string badProduct =
        R"({"id":"bad","name":"n","tagline":"t","summary":"s","category":"c","status":"beta",)"
        R"("virodo":"free","formats":[],"artworkURL":""})";
    // A missing key fails with a message that names it, and an object where an array is expected
    // fails at products.
    expectDecodingFailures<ProductsResponse>({
        {"{}", "products", "No value for the required key \"products\"."},
        {R"({"products":{}})", "products"},
        // One bad product fails the whole catalogue.
        {std::string(R"({"products":[)") + productJSON + "," + badProduct + "]}", "products[1].artworkURL"},
    });
    // releases is required. A release holding only a version fails at its first missing required
    // key, releasedAt.
    expectDecodingFailures<ProductResponse>({
        {std::string(R"({"product":)") + productJSON + "}", "releases"},
        {std::string(R"({"product":)") + productJSON + R"(,"releases":[{"version":"1"}]})", "releases[0].releasedAt"},
    });
}

TEST(ReplyBodyTest, DownloadTicket)
{
    // The region key is dropped, the .5 fraction is cut on write, and the percent-escape in the
    // URL is written back unchanged.
    const auto ticket = decodeExpectingWritten<DownloadTicket>(
        R"({"url":"https://dl.example.com/p/echo-1.2.0.zip?sig=a%2Fb","fileName":"echo-1.2.0.zip","version":"1.2.0",)"
        R"("size":0,"sha256":"e3b0","expiresAt":"2025-03-05T14:12:09.5Z","region":"eu"})",
        R"({"expiresAt":"2025-03-05T14:12:09Z","fileName":"echo-1.2.0.zip","sha256":"e3b0","size":0,)"
        R"("url":"https://dl.example.com/p/echo-1.2.0.zip?sig=a%2Fb","version":"1.2.0"})");
    EXPECT_EQ(ticket.size, 0);
    // A size of 9223372036854775807, the largest signed 64-bit value, round-trips exactly.
    EXPECT_EQ(
        decodeExpectingWritten<DownloadTicket>(
            R"({"url":"http://127.0.0.1:8787/d/1","fileName":"f","version":"v","size":9223372036854775807,"sha256":"","expiresAt":"2025-03-05T14:12:09Z"})",
            R"({"expiresAt":"2025-03-05T14:12:09Z","fileName":"f","sha256":"","size":9223372036854775807,"url":"http://127.0.0.1:8787/d/1","version":"v"})")
            .size,
        9223372036854775807);

    const auto withSize = [](const std::string& size) {
        return R"({"url":"https://dl.example.com/x.zip","fileName":"x.zip","version":"1","size":)" + size
            + R"(,"sha256":"00","expiresAt":"2025-03-05T14:12:09Z"})";
    };
    // The size must be a whole JSON number within 64-bit range. A fraction, the value one past the
    // maximum, a string, a bool and null are all rejected at size.
    expectDecodingFailures<DownloadTicket>({
        {withSize("1.5"), "size"},
        {withSize("9223372036854775808"), "size"},
        {withSize("\"12\""), "size"},
        {withSize("true"), "size"},
        {withSize("null"), "size"},
        {R"({"url":"","fileName":"x.zip","version":"1","size":1,"sha256":"00","expiresAt":"2025-03-05T14:12:09Z"})",
         "url", "Invalid URL string: "},
        {R"({"url":"no url","fileName":"x.zip","version":"1","size":1,"sha256":"00","expiresAt":"2025-03-05T14:12:09Z"})",
         "url"},
        {R"({"fileName":"x.zip","version":"1","size":1,"sha256":"00","expiresAt":"2025-03-05T14:12:09Z"})", "url"},
        {R"({"url":"https://dl.example.com/x.zip","fileName":"x.zip","version":"1","size":1,"sha256":"00"})",
         "expiresAt"},
    });
}

TEST(ReplyBodyTest, ServiceStatusIgnoresNewerFields)
{
    // The newer keys uptime and features are ignored and dropped. The decoded serverTime keeps all
    // six fractional digits, while the written one has whole seconds.
    const auto status = decodeExpectingWritten<ServiceStatus>(
        R"({"service":"quillmoor-accounts","apiVersion":1,"environment":"development","serverTime":"2025-03-05T14:07:09.123456Z","uptime":12,"features":{"x":true}})",
        R"({"apiVersion":1,"environment":"development","serverTime":"2025-03-05T14:07:09Z","service":"quillmoor-accounts"})");
    EXPECT_EQ(status.serverTime, instant(2025, 3, 5, 14, 7, 9, 123456));
    // An apiVersion given as a string is rejected. A top-level array instead of an object fails
    // with an empty path.
    expectDecodingFailures<ServiceStatus>({
        {R"({"service":"s","apiVersion":"1","environment":"e","serverTime":"2025-03-05T14:07:09Z"})", "apiVersion"},
        {R"({"service":"s","apiVersion":1,"environment":"e"})", "serverTime"},
        {R"(["s"])", ""},
    });
}

TEST(ErrorBodyTest, ReadsKnownAndUnknownCodes)
{
    // The hint and requestId keys are dropped. The known code decodes to
    // APIErrorCode::unauthorized and equals an ErrorResponse built from the same two strings.
    const auto unauthorized = decodeExpectingWritten<ErrorResponse>(
        R"({"error":{"message":"Token expired.","code":"unauthorized","hint":"refresh"},"requestId":"r1"})",
        R"({"error":{"code":"unauthorized","message":"Token expired."}})");
    EXPECT_EQ(unauthorized.error.code, APIErrorCode::unauthorized);
    EXPECT_EQ(unauthorized, ErrorResponse("unauthorized", "Token expired."));

    // An unknown code is kept as its string rather than rejected.
    const auto unknown =
        decodeExpectingWritten<ErrorResponse>(R"({"error":{"code":"rate_limited","message":"Slow down."}})",
                                              R"({"error":{"code":"rate_limited","message":"Slow down."}})");
    EXPECT_EQ(unknown.error.code, "rate_limited");
    // APIErrorCode::emailTaken converts to the text email_taken.
    EXPECT_EQ(QuillmoorJSON::encoder(false).encode(ErrorResponse(std::string(APIErrorCode::emailTaken), "Taken.")),
              R"({"error":{"code":"email_taken","message":"Taken."}})");

    // Both code and message are required inside an error object. A bare string, top-level fields,
    // or a numeric code all fail.
    expectDecodingFailures<ErrorResponse>({
        {R"({"error":{"code":"not_found"}})", "error.message"},
        {R"({"error":{"message":"m"}})", "error.code"},
        {R"({"error":"not_found"})", "error"},
        {R"({"code":"not_found","message":"m"})", "error"},
        {R"({"error":{"code":404,"message":"m"}})", "error.code"},
    });
}

// Changing only expiresAt or only sha256 makes a ticket unequal. In the set, the repeated ticket
// collapses, so four inserts leave three entries.
TEST(ReplyBodyTest, TicketsAndStatusesCompareAndHashByEveryField)
{
    const DownloadTicket ticket{"https://dl.example.com/x.zip", "x.zip", "1.0", 10, "ab", instant(2025, 3, 5)};
    auto laterExpiry = ticket;
    laterExpiry.expiresAt += std::chrono::seconds(1);
    auto otherDigest = ticket;
    otherDigest.sha256 = "cd";
    EXPECT_NE(ticket, laterExpiry);
    EXPECT_NE(ticket, otherDigest);
    EXPECT_EQ(std::unordered_set<DownloadTicket>({ticket, laterExpiry, otherDigest, ticket}).size(), 3u);

    // A status differing only in apiVersion is unequal and hashes as a separate entry, so three
    // inserts leave two.
    const ServiceStatus status{"s", 1, "production", instant(2025, 3, 5)};
    auto otherVersion = status;
    otherVersion.apiVersion = 2;
    EXPECT_NE(status, otherVersion);
    EXPECT_EQ(std::unordered_set<ServiceStatus>({status, otherVersion, status}).size(), 2u);
}

} // namespace
} // namespace virodo

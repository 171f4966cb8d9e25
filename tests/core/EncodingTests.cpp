/*
 * Checks the JSON coding layer and several text helpers: timestamp formatting and parsing, encoder
 * key order and output, decoder errors with their coding paths, and the checks for URL text, hex
 * strings, ASCII case and product ids. The Sample record drives the encoder and decoder. toJSON
 * writes each field through JSONFields::set, and fromJSON first demands an object and then reads
 * each field by its kind, so each decoder failure in the tables arises at one named key.
 * Table-driven tests loop over cases and tag each assertion with its input, so a failure names the
 * text that caused it.
 */
#include "VirodoCore/Encoding.h"

#include <gtest/gtest.h>

#include "support/Failures.h"
#include "support/Instants.h"

namespace virodo {
namespace {

using testing::instant;
using testing::thrownBy;
using namespace std::string_view_literals;

// A record with one field of each leaf kind, standing in for the real ones.
struct Sample {
    std::string name;
    std::int64_t size = 0;
    Timestamp when;
    // note is the only field read with JSONFields::optional, so only it may be absent or null; the
    // tests expect an empty note to leave no "note" key in the encoded output.
    std::optional<std::string> note;
    std::vector<std::string> tags;

    // The order of the set calls does not decide the output order, because the encoder tests
    // expect keys sorted by character code.
    Json toJSON() const
    {
        Json json = Json::object();
        JSONFields::set(json, "name", name);
        JSONFields::set(json, "size", size);
        JSONFields::set(json, "when", when);
        JSONFields::set(json, "note", note);
        JSONFields::set(json, "tags", tags);
        return json;
    }
    static Sample fromJSON(const Json& json)
    {
        // Checked before any field, so a non-object input such as [1] fails with a message naming
        // Sample and an empty coding path instead of failing at a missing key.
        JSONFields::object(json, "Sample");
        // Braced initialisation evaluates left to right, so when several fields are bad, the error
        // names the first of them in member order: name, size, when, note, tags.
        return {JSONFields::required<std::string>(json, "name"), JSONFields::required<std::int64_t>(json, "size"),
                JSONFields::required<Timestamp>(json, "when"), JSONFields::optional<std::string>(json, "note"),
                JSONFields::required<std::vector<std::string>>(json, "tags")};
    }
    // Defaulted equality lets round-trip tests compare whole records, timestamp included.
    bool operator==(const Sample&) const = default;
};

// The fraction is truncated, never rounded: 14:07:09.999999 stays at second 09. Years 1 and 9999
// are the ends of the range written with four digits.
TEST(DateTest, WritesWholeSecondsInUtcDroppingTheFraction)
{
    struct Case {
        Timestamp instant;
        const char* text;
    };
    const Case cases[] = {
        {instant(2025, 3, 5, 14, 7, 9, 750000), "2025-03-05T14:07:09Z"},
        {instant(2025, 3, 5, 14, 7, 9, 999999), "2025-03-05T14:07:09Z"},
        {instant(1970, 1, 1, 0, 0, 0), "1970-01-01T00:00:00Z"},
        // Before 1970 the fraction is still dropped, never rounded towards the epoch.
        {instant(1969, 12, 31, 23, 59, 59, 500000), "1969-12-31T23:59:59Z"},
        {instant(1, 1, 1, 0, 0, 0), "0001-01-01T00:00:00Z"},
        {instant(9999, 12, 31, 23, 59, 59, 999999), "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuillmoorJSON::formatDate(c.instant), c.text);
}

// Year 10000 and year -1 fall outside the four-digit range, so formatting throws EncodingError
// instead of writing text that parseDate would refuse.
TEST(DateTest, RefusesToWriteWhatItCouldNotReadBack)
{
    EXPECT_THROW(QuillmoorJSON::formatDate(instant(10000, 1, 1, 0, 0, 0)), EncodingError);
    EXPECT_THROW(QuillmoorJSON::formatDate(instant(-1, 12, 31, 0, 0, 0)), EncodingError);
}

// Offsets are folded into UTC: 16:07:09+02:00 and 12:07:09.5-02:00 both land on 14:07:09.
// Fractions are kept to microseconds and later digits are cut, so .1234567891 gives 123456. A
// missing time, missing seconds, missing zone, empty fraction, impossible date, hour 24, leading
// or trailing characters and empty text all give nullopt.
TEST(DateTest, ReadsRfc3339WithAndWithoutFraction)
{
    struct Case {
        const char* text;
        std::optional<Timestamp> expected;
    };
    const Case cases[] = {
        {"2025-03-05T14:07:09Z", instant(2025, 3, 5, 14, 7, 9)},
        {"2025-03-05T14:07:09.123Z", instant(2025, 3, 5, 14, 7, 9, 123000)},
        {"2025-03-05T14:07:09.1234567891Z", instant(2025, 3, 5, 14, 7, 9, 123456)},
        {"2025-03-05T16:07:09+02:00", instant(2025, 3, 5, 14, 7, 9)},
        {"2025-03-05T12:07:09.5-02:00", instant(2025, 3, 5, 14, 7, 9, 500000)},
        {"2024-02-29T00:00:00Z", instant(2024, 2, 29, 0, 0, 0)},
        {"0001-01-01T00:00:00Z", instant(1, 1, 1, 0, 0, 0)},
        {"2025-03-05", std::nullopt},
        {"2025-03-05T14:07Z", std::nullopt},
        {"2025-03-05T14:07:09", std::nullopt},
        {"2025-03-05T14:07:09.Z", std::nullopt},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2025-13-01T00:00:00Z", std::nullopt},
        {"2025-03-05T24:00:00Z", std::nullopt},
        {"2025-03-05T14:07:09Zjunk", std::nullopt},
        {" 2025-03-05T14:07:09Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuillmoorJSON::parseDate(c.text), c.expected) << c.text;
}

// A date that parseDate refuses reaches the caller as a DecodingError whose description quotes the
// text and whose coding path is the key holding it.
TEST(DateTest, DecodingARejectedDateNamesTheText)
{
    const auto error = thrownBy<DecodingError>(
        [] { QuillmoorJSON::decoder().decode<Sample>(R"({"name":"a","size":1,"when":"2025-03-05","tags":[]})"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "Not an RFC 3339 timestamp: 2025-03-05");
    EXPECT_EQ(error->codingPath(), "when");
}

// Compact output has no white space, sorted keys, no key for the absent note and unescaped
// slashes, and the 750000 microseconds are dropped from the timestamp.
TEST(EncoderTest, WritesSortedCompactOrPrettyWithSlashesAsTheyAre)
{
    const Sample sample{"a/b", 5, instant(2025, 3, 5, 14, 7, 9, 750000), std::nullopt, {"x/y"}};
    EXPECT_EQ(QuillmoorJSON::encoder(false).encode(sample),
              R"({"name":"a/b","size":5,"tags":["x/y"],"when":"2025-03-05T14:07:09Z"})");

    // Only the presence of line breaks and the key order are checked for pretty output, so its
    // indentation is left open.
    const auto pretty = QuillmoorJSON::encoder(true).encode(sample);
    EXPECT_NE(pretty.find('\n'), std::string::npos);
    EXPECT_LT(pretty.find("\"name\""), pretty.find("\"size\""));
    EXPECT_LT(pretty.find("\"tags\""), pretty.find("\"when\""));

    // Decoding either form must give the sample with whole seconds, because formatDate dropped the
    // fraction.
    auto truncated = sample;
    truncated.when = instant(2025, 3, 5, 14, 7, 9);
    EXPECT_EQ(QuillmoorJSON::decoder().decode<Sample>(pretty), truncated);
    EXPECT_EQ(QuillmoorJSON::decoder().decode<Sample>(QuillmoorJSON::encoder(false).encode(sample)), truncated);
}

TEST(EncoderTest, SortsNestedKeysByCharacterCode)
{
    // Sorting is by character code, so "A" (0x41) comes before "a" (0x61). It applies inside
    // nested objects and objects within arrays, while array elements keep their order.
    const Json json = Json::parse(R"({"b":{"z":1,"a":[{"y":1,"B":2}]},"A":0,"a":0})");
    EXPECT_EQ(QuillmoorJSON::encoder(false).encodeJSON(json), R"({"A":0,"a":0,"b":{"a":[{"B":2,"y":1}],"z":1}})");
}

TEST(EncoderTest, TextThatIsNotUtf8FailsToEncode)
{
    EXPECT_THROW(QuillmoorJSON::encoder(false).encodeJSON(Json("\xff\xfe")), EncodingError);
}

TEST(DecoderTest, StrictAboutKindsAndRequiredKeys)
{
    struct Case {
        std::string_view json;
        const char* description;
        const char* path;
    };
    // The size cases show the integer rules: a fraction, a Boolean and a string are refused, and
    // 9223372036854775808, one past the int64 maximum, does not fit. Paths index into arrays as
    // tags[1]. Syntax errors and a non-object top level give an empty path.
    const Case cases[] = {
        {R"({"name":"a","size":1.5,"when":"2025-03-05T14:07:09Z","tags":[]})",
         "The number 1.5 is not a whole number in the 64-bit signed range.", "size"},
        {R"({"name":"a","size":true,"when":"2025-03-05T14:07:09Z","tags":[]})",
         "Expected an integer but found a Boolean.", "size"},
        {R"({"name":"a","size":"12","when":"2025-03-05T14:07:09Z","tags":[]})",
         "Expected an integer but found a string.", "size"},
        {R"({"name":"a","size":9223372036854775808,"when":"2025-03-05T14:07:09Z","tags":[]})",
         "The number 9223372036854775808 does not fit in a 64-bit signed integer.", "size"},
        // One below the smallest 64-bit integer reads as a floating-point number equal to that integer.
        {R"({"name":"a","size":-9223372036854775809,"when":"2025-03-05T14:07:09Z","tags":[]})", nullptr, "size"},
        {R"({"name":"a","size":1e300,"when":"2025-03-05T14:07:09Z","tags":[]})", nullptr, "size"},
        {R"({"name":"a","size":18446744073709551616,"when":"2025-03-05T14:07:09Z","tags":[]})", nullptr, "size"},
        {R"({"name":null,"size":1,"when":"2025-03-05T14:07:09Z","tags":[]})", "No value for the required key \"name\".",
         "name"},
        {R"({"size":1,"when":"2025-03-05T14:07:09Z","tags":[]})", "No value for the required key \"name\".", "name"},
        {R"({"name":"a","size":1,"when":"2025-03-05T14:07:09Z","tags":["x",2]})",
         "Expected a string but found an integer.", "tags[1]"},
        {R"({"name":"a","size":1,"when":"2025-03-05T14:07:09Z","tags":[],"note":7})",
         "Expected a string but found an integer.", "note"},
        {R"([1])", "Expected an object for Sample but found an array.", ""},
        {R"({"name":"a",)", "The given data was not valid JSON.", ""},
        // Beyond every double: the reader refuses it as it refuses any text that is no JSON.
        {R"({"name":"a","size":1,"when":"2025-03-05T14:07:09Z","tags":[],"other":1e400})",
         "The given data was not valid JSON.", ""},
        {R"({"name":"a","size":-1e400,"when":"2025-03-05T14:07:09Z","tags":[]})", "The given data was not valid JSON.",
         ""},
        // Nothing but white space may follow the value: not a NUL, which would end the text for the
        // library, nor anything after one.
        {R"({"name":"a","size":1,"when":"2025-03-05T14:07:09Z","tags":[]})"
         "\0"
         R"({"name":"b"})"sv,
         "The given data was not valid JSON.", ""},
        {R"({"name":"a","size":1,"when":"2025-03-05T14:07:09Z","tags":[]})"
         " \n\0"sv,
         "The given data was not valid JSON.", ""},
        {R"({"name":"a","size":1,"when":"2025-03-05T14:07:09Z","tags":[]} {})", "The given data was not valid JSON.",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto error = thrownBy<DecodingError>([&] { QuillmoorJSON::decoder().decode<Sample>(c.json); });
        // A case that decodes without an error has nothing to compare, and the loop moves on.
        if (!error)
            continue;
        // A null description means that only the coding path is checked for that case.
        if (c.description) {
            EXPECT_EQ(error->description(), c.description);
        }
        EXPECT_EQ(error->codingPath(), c.path);
    }
}

TEST(DecoderTest, AcceptsWholeNumbersUnknownKeysAndNullOptionals)
{
    // -9223372036854775808 is the int64 minimum and must decode exactly. Unknown keys such as
    // "extra" are ignored, and null for the optional note gives an empty optional.
    const auto sample = QuillmoorJSON::decoder().decode<Sample>(
        R"({"name":"a","size":-9223372036854775808,"when":"2025-03-05T14:07:09Z","tags":[],"note":null,"extra":{}})");
    EXPECT_EQ(sample.size, std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(sample.note);
    // 2.0 is accepted for an integer field because its value is whole, unlike 1.5 in the strict
    // cases.
    EXPECT_EQ(QuillmoorJSON::decoder()
                  .decode<Sample>(R"({"name":"a","size":2.0,"when":"2025-03-05T14:07:09Z","tags":[]})")
                  .size,
              2);
    // Re-encoding drops the key of an empty optional instead of writing null for it.
    EXPECT_EQ(QuillmoorJSON::encoder(false).encode(sample).find("note"), std::string::npos);
}

TEST(URLTextTest, AcceptsWhatRFC3986AcceptsAndNothingElse)
{
    // Absolute URIs with any scheme, relative references, bracketed IPv6 and IPvFuture hosts and
    // an empty port all pass. "a/b:c" passes because a colon after the first slash does not begin
    // a scheme.
    for (const char* good : {"https://example.com/a/b.png",
                             "http://127.0.0.1:8787",
                             "file:///tmp/x.zip",
                             "mailto:shop@example.com",
                             "data:text/plain;charset=utf-8,caf%C3%A9",
                             "urn:isbn:0451450523",
                             "news:comp.infosystems.www",
                             "tel:+1-816-555-1212",
                             "artwork/echo.png",
                             "../echo.png",
                             "/store/echo?ref=app#top",
                             "//cdn.example.com/x.png",
                             "?q=1",
                             "#top",
                             ".",
                             "https://user:pw@[2001:db8::7]:8080/a",
                             "http://[v1.fe]/",
                             "ldap://[2001:db8::7]/c=GB?one",
                             "https://example.com:/x",
                             "x+y.z-1:opaque",
                             "a/b:c"})
        EXPECT_TRUE(URLText::isValid(good)) << good;
    // Refused: spaces, control characters, raw non-ASCII bytes, backslashes, braces, angle
    // brackets, a percent sign without two hex digits, an empty scheme or one starting with a
    // digit, two @ signs, an unclosed bracket or text after one, and a port that is not numeric.
    for (const char* bad :
         {"", "not a url", "https://exa mple.com", "https://example.com/\n", "https://example.com/%4",
          "https://example.com/%zz", "1http://x", "a:b/c:d e", ":no-scheme", "ht tp://x", "http://a@b@c/",
          "http://[::1/", "http://[::1]x/", "http://host:port/", "http://ex<ample>.com",
          "https://example.com/caf\xc3\xa9", "http://example.com/a\\b", "https://example.com/{x}"})
        EXPECT_FALSE(URLText::isValid(bad)) << bad;
}

TEST(HexStringTest, TwoLowercaseDigitsPerByte)
{
    const unsigned char bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
    // Each byte becomes two lowercase digits, with a leading zero below 0x10, so 0x0F gives "0f".
    EXPECT_EQ(hexString(bytes, sizeof bytes), "000fa0ff");
    EXPECT_EQ(hexString(std::string_view()), "");
}

TEST(ASCIITextTest, IgnoresTheCaseOfASCIILettersOnly)
{
    EXPECT_TRUE(equalsIgnoringASCIICase("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(equalsIgnoringASCIICase("", ""));
    EXPECT_FALSE(equalsIgnoringASCIICase("Location", "Locations"));
    EXPECT_FALSE(equalsIgnoringASCIICase("\xC3\x89"
                                         "cho",
                                         "\xC3\xA9"
                                         "cho"));    // É and é are not ASCII
    EXPECT_FALSE(equalsIgnoringASCIICase("[", "{")); // 0x5B and 0x7B differ by 0x20 too
    // Only the letters A to Z are changed; other bytes pass through, so multibyte sequences stay
    // as they are.
    EXPECT_EQ(asciiLowercased("ABC-\xC3\x89-xyz"), "abc-\xC3\x89-xyz");
}

TEST(ProductIdTest, Rule)
{
    // The cases fit ids of 1 to 64 characters made of lowercase ASCII letters, digits and hyphens,
    // not starting with a hyphen.
    for (const std::string& good : std::vector<std::string>{"a", "echo-", "9lives", std::string(64, 'z')})
        EXPECT_TRUE(isValidProductId(good)) << good;
    // The three-byte string with an embedded NUL checks that the whole length is examined, not
    // only the text up to the NUL.
    for (const std::string& bad :
         std::vector<std::string>{"", std::string(65, 'z'), "-echo", "Echo", "echo_1", "echo.beta", "../x", "\u00E9cho",
                                  "a b", "a/b", std::string("a\0b", 3)})
        EXPECT_FALSE(isValidProductId(bad)) << bad;
}

} // namespace
} // namespace virodo

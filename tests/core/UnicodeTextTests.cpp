/*
 * Tests the text helpers in UnicodeText, one table of cases per behaviour: grapheme counting and
 * the first cluster, splitting at white space, full uppercase mapping, horizontal trimming,
 * numeric prefixes, UTF-8 validation and control detection, and byte-limited prefixes. Each test
 * loops over its table and streams the input after a failed check, so the message names the
 * failing case. Tests share only the constant strings declared at the top.
 */
#include "VirodoCore/UnicodeText.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace virodo {
namespace {

using namespace std::string_literals;

const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // one cluster of five code points
const std::string flags = "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7";    // two regional-indicator pairs
// An e followed by a combining acute accent: two code points that must count as one character.
const std::string decomposedE = "e\u0301";

TEST(UnicodeTextTest, CountsUserPerceivedCharacters)
{
    struct Case {
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\u00E9", 1},
        {decomposedE, 1},
        {family, 1},
        {flags, 2},
        {"\U0001F44D\U0001F3FD", 1},
        {"\r\n", 1},
        {"a" + decomposedE + "b", 3},
        {"\xFF\xFE", 2}, // each malformed byte stands for one character
    };
    // Streaming c.text adds the failing input to the failure message.
    for (const auto& c : cases)
        EXPECT_EQ(UnicodeText::graphemeCount(c.text), c.count) << c.text;
}

TEST(UnicodeTextTest, FirstGraphemeKeepsWholeClusters)
{
    struct Case {
        std::string text;
        std::string first;
    };
    const Case cases[] = {
        {"", ""},
        {"sea", "s"},
        {decomposedE + "cho", decomposedE},
        {family + "x", family},
        {flags, "\U0001F1E9\U0001F1EA"},
        {"\xFFx", "\xFF"},
    };
    // A malformed byte is a cluster by itself, so the first cluster ends right after it.
    for (const auto& c : cases)
        EXPECT_EQ(UnicodeText::firstGrapheme(c.text), c.first) << c.text;
}

TEST(UnicodeTextTest, SplitsWordsAtUnicodeWhiteSpace)
{
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // A combining mark after a space attaches to that space, so it is dropped with the separator
    // rather than starting a word.
    const Case cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"sea otter", {"sea", "otter"}},
        {"  sea   otter \t cove  ", {"sea", "otter", "cove"}},
        {"a\u00A0b\u2003c\u3000d\u2028e\u0085f", {"a", "b", "c", "d", "e", "f"}},
        {"a\u200Bb", {"a\u200Bb"}}, // zero-width space is not white space
        {"a \u0301b", {"a", "b"}},  // a mark on a space belongs to the separator
        {"\U0001F600 \U0001F60E", {"\U0001F600", "\U0001F60E"}},
    };
    for (const auto& c : cases) {
        const auto words = UnicodeText::words(c.text);
        // Copying through begin and end lets the check compare against a vector whatever range
        // type words returns.
        EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()), c.words) << c.text;
    }
}

TEST(UnicodeTextTest, UpperCasesByFullCaseMapping)
{
    struct Case {
        std::string text;
        std::string upper;
    };
    // Full mapping can lengthen text: U+00DF becomes two letters, the ligature U+FB01 two, and the
    // decomposed e keeps its combining mark while only the base letter changes.
    const Case cases[] = {
        {"sea", "SEA"},       {"\u00DF", "SS"},
        {"\u00E9", "\u00C9"}, {decomposedE, "E\u0301"},
        {"\uFB01", "FI"},     {"i", "I"}, // no Turkish dotted capital without a locale
        {"lv2", "LV2"},       {"\U0001F600", "\U0001F600"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnicodeText::upperCased(c.text), c.upper) << c.text;
}

TEST(UnicodeTextTest, TrimsOnlyHorizontalSpace)
{
    struct Case {
        std::string text;
        std::string trimmed;
    };
    // No-break and ideographic spaces are trimmed like tabs, but line breaks at either end are
    // kept, as are spaces between words.
    const Case cases[] = {
        {"", ""},
        {" \t ", ""},
        {" \t1.2\u00A0\u2003\u3000", "1.2"},
        {"\n1.2\r", "\n1.2\r"},
        {" a b ", "a b"},
        {"\u200B1\u200B", "\u200B1\u200B"}, // zero-width space is no separator
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnicodeText::trimmedHorizontalSpace(c.text), c.trimmed) << c.text;
}

TEST(UnicodeTextTest, NumericPrefixTakesEveryNumericCharacter)
{
    struct Case {
        std::string text;
        std::string prefix;
    };
    // The prefix runs until the first character without a numeric value: fractions, superscripts,
    // Arabic-Indic and fullwidth digits all count, and a malformed byte ends it.
    const Case cases[] = {
        {"", ""},
        {"123abc", "123"},
        {"abc", ""},
        {"2\u00BDx", "2\u00BD"},
        {"\u0663\u00B2.1", "\u0663\u00B2"},
        {"3\u4E09", "3\u4E09"}, // a Han numeral has a numeric value
        {"3\u4E0A", "3"},
        {"\uFF11\uFF12", "\uFF11\uFF12"},
        {"1\xFF", "1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnicodeText::numericPrefix(c.text), c.prefix) << c.text;
}

TEST(UnicodeTextTest, ValidatesUtf8AndFindsControls)
{
    for (const std::string& good : {""s, "Delay.vst3"s, "\u00E9\U0001F600"s, "\uFFFD"s, "\x7E"s})
        EXPECT_TRUE(UnicodeText::isValidUTF8(good)) << good;
    for (const std::string& bad : {"\xFF"s, "\xC0\xAF"s /* overlong "/" */, "\xED\xA0\x80"s /* surrogate */,
                                   "\xF4\x90\x80\x80"s /* beyond U+10FFFF */, "\xE2\x82"s /* cut short */})
        EXPECT_FALSE(UnicodeText::isValidUTF8(bad)) << bad;

    // The s literals keep the embedded NUL in the string; a plain character array would end at it.
    for (const std::string& control : {"a\0b"s, "\t"s, "a\nb"s, "\x1F"s, "\x7F"s, "\u0085"s, "\u009F"s})
        EXPECT_TRUE(UnicodeText::containsControl(control)) << control;
    // No-break space and line separator are separators rather than controls, unlike U+0085 above.
    for (const std::string& clean : {""s, "a b"s, "\u00A0\u00E9\u2028"s})
        EXPECT_FALSE(UnicodeText::containsControl(clean)) << clean;
}

TEST(UnicodeTextTest, CutsWithinAByteLimitWithoutSplittingASequence)
{
    struct Case {
        std::string text;
        std::size_t bytes;
        std::string prefix;
    };
    // The result is the longest prefix within the limit that ends on a sequence boundary: "a" plus
    // a four-byte sequence is five bytes, so a limit of 4 gives "a" and 5 gives everything.
    const Case cases[] = {
        {"Echo", 10, "Echo"},
        {"Echo", 4, "Echo"},
        {"Echo", 2, "Ec"},
        {"\xC3\xA9"
         "cho",
         1, ""}, // é is two bytes
        {"a\xE9\x9F\xB3"
         "b",
         3, "a"},                      // 音 is three
        {"a\xF0\x9F\x8E\xB9", 4, "a"}, // a four-byte emoji
        {"a\xF0\x9F\x8E\xB9", 5, "a\xF0\x9F\x8E\xB9"},
        {"", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnicodeText::utf8Prefix(c.text, c.bytes), c.prefix) << c.text << " in " << c.bytes;
}

} // namespace
} // namespace virodo

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Text as the user sees it. Every text here is UTF-8; a malformed byte reads as one U+FFFD, as any
// Unicode reader takes it, so these calls never fail. Views returned point into the text given.
namespace virodo::UnicodeText {

bool isValidUTF8(std::string_view text);

// Unicode White_Space: spaces, tab, line breaks, no-break space and the other Unicode spaces.
bool isWhiteSpace(char32_t character);
// Space separators (Zs) and the tab; line breaks are not in this set.
bool isHorizontalSpace(char32_t character);
// Characters with a Unicode numeric type: digits of every script, superscripts, fractions, Han numerals.
bool isNumeric(char32_t character);
// C0 controls (NUL among them), DEL and C1 controls.
bool isControl(char32_t character);

bool containsControl(std::string_view text);
std::string_view trimmedHorizontalSpace(std::string_view text);
// The leading run of numeric characters.
std::string_view numericPrefix(std::string_view text);

// User-perceived characters: extended grapheme clusters.
std::size_t graphemeCount(std::string_view text);
std::string_view firstGrapheme(std::string_view text);
// The words of a text split at White_Space; leading, trailing and repeated white space give no words.
std::vector<std::string_view> words(std::string_view text);

// The longest start of the text of at most `bytes` bytes that cuts no UTF-8 sequence in two (names
// within a file system's limit).
std::string utf8Prefix(std::string_view text, std::size_t bytes);

// Full Unicode upper-casing without a locale: "ß" becomes "SS".
std::string upperCased(std::string_view text);

} // namespace virodo::UnicodeText

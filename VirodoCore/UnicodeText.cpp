/*
 * Answers questions about UTF-8 text one code point or one user-perceived character at a time. A
 * hand-written decoder walks the bytes, turning each malformed byte into one U+FFFD, and serves
 * the per-character checks, trimming and numeric prefix directly. Grapheme work goes through Qt:
 * the text is turned into UTF-16 while recording where each UTF-16 unit began in the bytes, so
 * that Qt's boundaries map back to slices of the caller's text. Texts that are all ASCII skip
 * decoding.
 */
#include "VirodoCore/UnicodeText.h"

#include <algorithm>
#include <array>

#include <QChar>
#include <QString>
#include <QTextBoundaryFinder>

namespace virodo::UnicodeText {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// Decodes the code point at `position` and moves past it; a malformed, overlong or surrogate sequence
// gives U+FFFD and moves one byte on.
char32_t nextCodePoint(std::string_view text, std::size_t& position, bool* malformed = nullptr)
{
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(position);
    if (lead < 0x80) {
        ++position;
        return lead;
    }
    // `smallest` is the least value a sequence of this length may encode; anything below it is an
    // overlong form. For example, E0 80 80 decodes to 0 with a length of 3, which is below 0x800
    // and so is rejected.
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, smallest = 0x10000;
    }
    // A length of 0 means the lead byte cannot start a sequence: a continuation byte (80–BF), C0,
    // C1, or F5 and above. A sequence running past the end of the text is also invalid.
    bool valid = length != 0 && position + length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
        if ((byte(position + i) & 0xC0) != 0x80)
            valid = false;
        else
            value = (value << 6) | (byte(position + i) & 0x3F);
    }
    // A lead of F4 can still encode values past U+10FFFF, for example F4 90 80 80 gives 0x110000,
    // so the range is checked after decoding as well.
    if (valid && (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)))
        valid = false;
    if (!valid) {
        if (malformed)
            *malformed = true;
        // Moving on by one byte lets the next byte be read as a lead again. For example, E2 82 41
        // gives U+FFFD, then U+FFFD for the lone 82, then "A".
        ++position;
        return replacementCharacter;
    }
    position += length;
    return value;
}

// Scans check thousands of names, nearly all of them ASCII, which needs no decoding.
bool isASCII(std::string_view text)
{
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text as UTF-16 for Qt, with the byte offset in the UTF-8 text of every UTF-16 position, so that
// what Qt finds can be cut from the original bytes.
struct Utf16Text {
    QString text;
    std::vector<std::size_t> byteOffsets;
};

Utf16Text toUtf16(std::string_view text)
{
    Utf16Text result;
    // One UTF-8 byte never yields more than one UTF-16 unit, so the byte count bounds both the
    // text and the offsets; the offsets need one extra entry for the end.
    result.text.reserve(static_cast<qsizetype>(text.size()));
    result.byteOffsets.reserve(text.size() + 1);
    for (std::size_t position = 0; position < text.size();) {
        const std::size_t start = position;
        const char32_t character = nextCodePoint(text, position);
        if (QChar::requiresSurrogates(character)) {
            result.text.append(QChar(QChar::highSurrogate(character)));
            result.text.append(QChar(QChar::lowSurrogate(character)));
            // Both units of a surrogate pair map to the code point's first byte, so a boundary at
            // either unit cuts before it.
            result.byteOffsets.push_back(start);
        } else {
            result.text.append(QChar(static_cast<char16_t>(character)));
        }
        result.byteOffsets.push_back(start);
    }
    // The final entry maps a boundary at the end of the UTF-16 text to the end of the bytes.
    result.byteOffsets.push_back(text.size());
    return result;
}

template <class Visit>
void forEachGrapheme(std::string_view text, Visit visit)
{
    const auto utf16 = toUtf16(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, utf16.text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const auto from = utf16.byteOffsets[static_cast<std::size_t>(start)];
        // For "e" followed by U+0301 (bytes 65 CC 81), the offsets are [0, 1, 3]. A boundary at 2
        // maps to byte 3, so the single grapheme spans all three bytes.
        const auto to = utf16.byteOffsets[static_cast<std::size_t>(end)];
        // A visitor that returns false ends the walk early.
        if (!visit(text.substr(from, to - from)))
            return;
        start = end;
    }
}

// Han ideographs with a numeric value (一, 二, 十, 百, 萬, …): numeric without being in a Number category.
constexpr std::array<char32_t, 81> hanNumerals = {
    0x3405,  0x3483,  0x382A,  0x3B4D,  0x4E00,  0x4E03,  0x4E07,  0x4E09,  0x4E5D,  0x4E8C,  0x4E94,  0x4E96,
    0x4EBF,  0x4EC0,  0x4EDF,  0x4EE8,  0x4F0D,  0x4F70,  0x5104,  0x5146,  0x5169,  0x516B,  0x516D,  0x5341,
    0x5343,  0x5344,  0x5345,  0x534C,  0x53C1,  0x53C2,  0x53C3,  0x53C4,  0x56DB,  0x58F1,  0x58F9,  0x5E7A,
    0x5EFE,  0x5EFF,  0x5F0C,  0x5F0D,  0x5F0E,  0x5F10,  0x62FE,  0x634C,  0x67D2,  0x6F06,  0x7396,  0x767E,
    0x8086,  0x842C,  0x8CAE,  0x8CB3,  0x8D30,  0x9621,  0x9646,  0x964C,  0x9678,  0x96F6,  0xF96B,  0xF973,
    0xF978,  0xF9B2,  0xF9D1,  0xF9D3,  0xF9FD,  0x20001, 0x20064, 0x200E2, 0x20121, 0x2092A, 0x20983, 0x2098C,
    0x2099C, 0x20AEA, 0x20AFD, 0x20B19, 0x22390, 0x22998, 0x23B1B, 0x2626D, 0x2F890,
};

} // namespace

bool isValidUTF8(std::string_view text)
{
    if (isASCII(text))
        return true;
    bool malformed = false;
    // Stops at the first malformed sequence; the decoded values themselves are not needed.
    for (std::size_t position = 0; position < text.size() && !malformed;)
        nextCodePoint(text, position, &malformed);
    return !malformed;
}

bool isWhiteSpace(char32_t character) { return QChar::isSpace(character); }

bool isHorizontalSpace(char32_t character)
{
    return character == U'\t' || QChar::category(character) == QChar::Separator_Space;
}

bool isNumeric(char32_t character)
{
    return QChar::isNumber(character) || std::binary_search(hanNumerals.begin(), hanNumerals.end(), character);
}

bool isControl(char32_t character) { return character < 0x20 || (character >= 0x7F && character <= 0x9F); }

bool containsControl(std::string_view text)
{
    if (isASCII(text))
        return std::ranges::any_of(text, [](char c) { return isControl(static_cast<unsigned char>(c)); });
    // Decoding finds C1 controls, which are encoded as C2 80 to C2 9F; a malformed byte becomes
    // U+FFFD, which is not a control.
    for (std::size_t position = 0; position < text.size();)
        if (isControl(nextCodePoint(text, position)))
            return true;
    return false;
}

std::string_view trimmedHorizontalSpace(std::string_view text)
{
    std::size_t start = 0;
    std::size_t end = 0;
    bool seenOther = false;
    // For " a\tb" followed by a no-break space (C2 A0), `start` is 1 and `end` is 4, giving
    // "a\tb". Text made only of horizontal space leaves both at 0 and gives an empty view.
    for (std::size_t position = 0; position < text.size();) {
        const std::size_t before = position;
        if (!isHorizontalSpace(nextCodePoint(text, position))) {
            if (!seenOther)
                start = before;
            seenOther = true;
            end = position;
        }
    }
    return text.substr(start, end - start);
}

std::string_view numericPrefix(std::string_view text)
{
    std::size_t end = 0;
    // The loop condition decodes and advances; `end` moves only past numeric code points. For
    // "12ab", `end` is 2.
    for (std::size_t position = 0; position < text.size() && isNumeric(nextCodePoint(text, position));)
        end = position;
    return text.substr(0, end);
}

std::size_t graphemeCount(std::string_view text)
{
    // Between two ASCII characters there is always a boundary, but within CR LF: such text needs no
    // segmenting, and scans count thousands of bundle names.
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; }))
        return text.size();
    std::size_t count = 0;
    forEachGrapheme(text, [&](std::string_view) {
        ++count;
        return true;
    });
    return count;
}

std::string_view firstGrapheme(std::string_view text)
{
    std::string_view first;
    // Empty text leaves `first` empty.
    forEachGrapheme(text, [&](std::string_view grapheme) {
        first = grapheme;
        return false;
    });
    return first;
}

std::vector<std::string_view> words(std::string_view text)
{
    // A cluster whose base is white space separates words, even with a mark attached to it.
    std::vector<std::string_view> result;
    std::size_t wordStart = 0;
    std::size_t offset = 0;
    // For "a  b", "a" is pushed when the first space is seen. The second space finds the offset
    // equal to `wordStart`, so it yields nothing. "b" is pushed after the loop.
    forEachGrapheme(text, [&](std::string_view grapheme) {
        std::size_t position = 0;
        if (isWhiteSpace(nextCodePoint(grapheme, position))) {
            if (offset > wordStart)
                result.push_back(text.substr(wordStart, offset - wordStart));
            wordStart = offset + grapheme.size();
        }
        offset += grapheme.size();
        return true;
    });
    if (text.size() > wordStart)
        result.push_back(text.substr(wordStart));
    return result;
}

// Going through toUtf16 means malformed bytes come back as U+FFFD in the result.
std::string upperCased(std::string_view text) { return toUtf16(text).text.toUpper().toStdString(); }

std::string utf8Prefix(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return std::string(text);
    // Back to the first byte of the sequence that would be cut.
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return std::string(text.substr(0, bytes));
}

} // namespace virodo::UnicodeText

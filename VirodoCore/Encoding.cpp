/*
 * Decodes and encodes the JSON values the client exchanges, checking each type and reporting
 * failures as DecodingError with a coding path. The JSONFields helpers name the kind of value
 * found on a mismatch and check URL members by key. The JSONCoding specialisations turn JSON into
 * strings, 64-bit integers, Booleans and timestamps. URLText checks URI references against RFC
 * 3986 character rules and percent-encodes text, and QuillmoorJSON dumps and parses JSON text and
 * reads or writes RFC 3339 dates. Small ASCII helpers lowercase, compare, hex-encode and check
 * product identifiers.
 */
#include "VirodoCore/Encoding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace virodo {

DecodingError::DecodingError(std::string description, std::string codingPath)
    : m_description(std::move(description)), m_codingPath(std::move(codingPath))
{
    // The path is added in parentheses only when known, e.g. "Expected a string but found null.
    // (at account.email)".
    m_what = m_codingPath.empty() ? m_description : m_description + " (at " + m_codingPath + ")";
}

// Prepends one component while decoding unwinds: component "account" with path "email" gives
// "account.email", with path "[2]" gives "account[2]", and with an empty path just "account".
DecodingError DecodingError::nestedIn(std::string_view component) const
{
    std::string path(component);
    if (!m_codingPath.empty()) {
        // No dot goes before an index, so array positions read as name[n].
        if (m_codingPath.front() != '[')
            path += '.';
        path += m_codingPath;
    }
    return DecodingError(m_description, std::move(path));
}

namespace JSONFields {

std::string kindName(const Json& json)
{
    // Signed and unsigned storage share one name, since both decode as integers.
    switch (json.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::object:
        return "an object";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::boolean:
        return "a Boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "an integer";
    case Json::value_t::number_float:
        return "a number";
    default:
        return "an unsupported value";
    }
}

void throwTypeMismatch(std::string_view expected, const Json& found)
{
    // e.g. "Expected a string but found an integer."
    throw DecodingError("Expected " + std::string(expected) + " but found " + kindName(found) + ".");
}

const Json& object(const Json& json, std::string_view typeName)
{
    if (!json.is_object())
        throwTypeMismatch("an object for " + std::string(typeName), json);
    return json;
}

std::string requiredURL(const Json& object, const char* key)
{
    // The key becomes the error's coding path, so an enclosing decoder can nest it with nestedIn.
    auto text = required<std::string>(object, key);
    if (!URLText::isValid(text))
        throw DecodingError("Invalid URL string: " + text, key);
    return text;
}

std::optional<std::string> optionalURL(const Json& object, const char* key)
{
    // An absent member stays absent; only a string that is present is checked.
    auto text = optional<std::string>(object, key);
    if (text && !URLText::isValid(*text))
        throw DecodingError("Invalid URL string: " + *text, key);
    return text;
}

} // namespace JSONFields

std::string JSONCoding<std::string>::decode(const Json& json)
{
    if (!json.is_string())
        JSONFields::throwTypeMismatch("a string", json);
    return json.get<std::string>();
}

std::int64_t JSONCoding<std::int64_t>::decode(const Json& json)
{
    // A value stored as signed returns as is; one stored as unsigned needs the range check below.
    if (json.is_number_integer() && !json.is_number_unsigned())
        return json.get<std::int64_t>();
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        // 9223372036854775807 passes; one more is refused.
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(value);
        throw DecodingError("The number " + json.dump() + " does not fit in a 64-bit signed integer.");
    }
    if (json.is_number_float()) {
        // A whole number written with a fraction or an exponent (1.0, 1e3) is still whole. The bounds are
        // exclusive: -2^63 as a floating-point number is also what integers just below it round to.
        const double value = json.get<double>();
        // 1e3 gives 1000, 1.5 fails the trunc test, and NaN or infinity fails isfinite.
        if (std::isfinite(value) && std::trunc(value) == value && value > -9223372036854775808.0
            && value < 9223372036854775808.0)
            return static_cast<std::int64_t>(value);
        throw DecodingError("The number " + json.dump() + " is not a whole number in the 64-bit signed range.");
    }
    // throwTypeMismatch always throws, so control never leaves this function without an exception
    // here.
    JSONFields::throwTypeMismatch("an integer", json);
}

bool JSONCoding<bool>::decode(const Json& json)
{
    if (!json.is_boolean())
        JSONFields::throwTypeMismatch("a Boolean", json);
    return json.get<bool>();
}

// Written in UTC to whole seconds by formatDate, which throws outside years 0 to 9999.
Json JSONCoding<Timestamp>::encode(Timestamp value) { return QuillmoorJSON::formatDate(value); }

Timestamp JSONCoding<Timestamp>::decode(const Json& json)
{
    if (!json.is_string())
        JSONFields::throwTypeMismatch("a date string", json);
    // get_ref reads the stored string without copying it.
    const auto& text = json.get_ref<const std::string&>();
    if (auto instant = QuillmoorJSON::parseDate(text))
        return *instant;
    throw DecodingError("Not an RFC 3339 timestamp: " + text);
}

namespace {

// The character classes and rules of RFC 3986, collected appendix A.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

bool isSubDelimiter(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Whether every character is unreserved, a sub-delimiter, one of `alsoAllowed` or part of a "%XX".
bool consistsOf(std::string_view text, std::string_view alsoAllowed)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '%') {
            // A "%" needs two hex digits after it. A trailing "%4" makes at + 2 equal the size and
            // is refused; "%41" passes, and the loop skips both digits.
            if (at + 2 >= text.size() || !isHexDigit(text[at + 1]) || !isHexDigit(text[at + 2]))
                return false;
            at += 2;
        } else if (!isUnreserved(c) && !isSubDelimiter(c) && alsoAllowed.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// A scheme is a letter followed by letters, digits, "+", "-" or ".", so "https" passes and "1http"
// does not.
bool isScheme(std::string_view text)
{
    if (text.empty() || !isAlpha(text.front()))
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

// IPv6 and IPvFuture checked by their characters: the forms a peer sends, without their arithmetic.
bool isIPLiteral(std::string_view inside)
{
    if (inside.empty())
        return false;
    // The IPvFuture form is "v", hex digits, ".", then text. dot > 1 needs at least one hex digit
    // and dot + 1 < size needs text after it, so "v1.x" passes and "v.x" fails.
    if (inside.front() == 'v' || inside.front() == 'V') {
        const auto dot = inside.find('.');
        return dot != std::string_view::npos && dot > 1 && dot + 1 < inside.size()
            && std::all_of(inside.begin() + 1, inside.begin() + static_cast<std::ptrdiff_t>(dot), isHexDigit)
            && consistsOf(inside.substr(dot + 1), ":") && inside.find('%') == std::string_view::npos;
    }
    return std::all_of(inside.begin(), inside.end(), [](char c) { return isHexDigit(c) || c == ':' || c == '.'; })
        && inside.find(':') != std::string_view::npos;
}

bool isAuthority(std::string_view authority)
{
    // The last "@" ends the user information, which may hold ":" as in "user:pw@host".
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        if (!consistsOf(authority.substr(0, at), ":"))
            return false;
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || !isIPLiteral(authority.substr(1, close - 1)))
            return false;
        const auto rest = authority.substr(close + 1);
        // After "]" only nothing or ":" and a port may follow.
        if (!rest.empty() && rest.front() != ':')
            return false;
        port = rest.empty() ? rest : rest.substr(1);
    } else {
        // Without a colon, substr(0, npos) takes the whole rest as the host and the port stays
        // empty.
        const auto colon = authority.find(':');
        if (!consistsOf(authority.substr(0, colon), ""))
            return false;
        port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
    }
    // The port may be empty (as in "host:") or digits only; its numeric value is not limited.
    return std::all_of(port.begin(), port.end(), isDigit);
}

} // namespace

bool URLText::isValid(std::string_view text)
{
    if (text.empty())
        return false;
    // URI-reference: [scheme ":"] ["//" authority] path ["?" query] ["#" fragment]
    const auto hash = text.find('#');
    // Fragment and query may also hold ":", "@", "/" and "?". The fragment begins at the first
    // "#", so any later "#" is refused.
    if (hash != std::string_view::npos && !consistsOf(text.substr(hash + 1), ":@/?"))
        return false;
    auto rest = text.substr(0, hash);
    const auto question = rest.find('?');
    if (question != std::string_view::npos && !consistsOf(rest.substr(question + 1), ":@/?"))
        return false;
    rest = rest.substr(0, question);
    // A ":" before any "/" ends a scheme; a relative reference may hold none in its first segment.
    const auto colon = rest.find(':');
    // find('/') gives npos when there is no slash, which is larger than any colon position, so
    // "mailto:x" has the scheme "mailto", while in "a/b:c" the colon follows a slash and starts no
    // scheme.
    if (colon != std::string_view::npos && colon < rest.find('/')) {
        if (!isScheme(rest.substr(0, colon)))
            return false;
        rest.remove_prefix(colon + 1);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        // The authority runs to the next "/" or, with none, to the end of what is left.
        if (!isAuthority(rest.substr(0, slash)))
            return false;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    return consistsOf(rest, ":@/");
}

std::string URLText::percentEncoded(std::string_view text, std::string_view keptPunctuation)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool alphanumeric =
            (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        // ASCII letters and digits are kept; anything else not in keptPunctuation, bytes above
        // 0x7F included, becomes "%" and two uppercase hex digits, so a space gives "%20".
        if (alphanumeric || keptPunctuation.find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0x0f];
        }
    }
    return encoded;
}

std::string QuillmoorJSON::Encoder::encodeJSON(const Json& json) const
{
    try {
        // With m_pretty the output is indented by two spaces. A string that is not valid UTF-8
        // makes dump throw type_error, which is turned into EncodingError.
        return m_pretty ? json.dump(2) : json.dump();
    } catch (const Json::type_error& error) {
        throw EncodingError(std::string("The value cannot be written as JSON: ") + error.what());
    }
}

Json QuillmoorJSON::Decoder::parse(std::string_view text) const
{
    // The library takes a NUL for the end of its input, so "{}\0anything" would read as "{}". No JSON
    // text holds one (inside a string it must be escaped): whatever follows the value but white space
    // is refused.
    if (text.find('\0') != std::string_view::npos)
        throw DecodingError("The given data was not valid JSON.");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception&) {
        // Not only syntax: a number beyond every double ("1e400") is the library's out_of_range.
        throw DecodingError("The given data was not valid JSON.");
    }
}

namespace {

using namespace std::chrono;

// Reads exactly `count` ASCII digits at `position`.
bool readDigits(std::string_view text, std::size_t& position, std::size_t count, int& value)
{
    // Fewer than `count` characters left is a failure, not a shorter read.
    if (position + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[position + i];
        if (c < '0' || c > '9')
            return false;
        // At most four digits are read here, so the int cannot overflow.
        value = value * 10 + (c - '0');
    }
    position += count;
    return true;
}

bool expect(std::string_view text, std::size_t& position, char wanted)
{
    if (position >= text.size() || text[position] != wanted)
        return false;
    ++position;
    return true;
}

} // namespace

std::optional<Timestamp> QuillmoorJSON::parseDate(std::string_view text)
{
    std::size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, at, 4, year) || !expect(text, at, '-') || !readDigits(text, at, 2, month)
        || !expect(text, at, '-') || !readDigits(text, at, 2, day))
        return std::nullopt;
    // RFC 3339 allows a lowercase "t" as well as "T" between date and time.
    if (at >= text.size() || (text[at] != 'T' && text[at] != 't'))
        return std::nullopt;
    ++at;
    if (!readDigits(text, at, 2, hour) || !expect(text, at, ':') || !readDigits(text, at, 2, minute)
        || !expect(text, at, ':') || !readDigits(text, at, 2, second))
        return std::nullopt;

    microseconds fraction{0};
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t start = at;
        std::int64_t micros = 0;
        int kept = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Digits after the sixth are read but dropped, so ".1234567" keeps 123456
            // microseconds, and ".5" is padded to 500000 below.
            if (kept < 6) {
                micros = micros * 10 + (text[at] - '0');
                ++kept;
            }
            ++at;
        }
        // A "." with no digit after it is refused.
        if (at == start)
            return std::nullopt;
        for (; kept < 6; ++kept)
            micros *= 10;
        fraction = microseconds(micros);
    }

    minutes offset{0};
    // A zone is required: text that ends after the time is refused.
    if (at >= text.size())
        return std::nullopt;
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        const int sign = text[at] == '-' ? -1 : 1;
        ++at;
        int offsetHours = 0, offsetMinutes = 0;
        if (!readDigits(text, at, 2, offsetHours) || !expect(text, at, ':') || !readDigits(text, at, 2, offsetMinutes))
            return std::nullopt;
        if (offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // "+05:30" gives 330 minutes, subtracted below so that the result is in UTC; "-05:30"
        // gives -330, which is added.
        offset = minutes(sign * (offsetHours * 60 + offsetMinutes));
    } else {
        return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;

    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // ok() refuses month 13 or a day past the month's end; second > 59 refuses a leap second
    // written as 60.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const auto local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    return Timestamp(duration_cast<microseconds>(local.time_since_epoch()) + fraction - offset);
}

std::string QuillmoorJSON::formatDate(Timestamp instant)
{
    // floor rounds toward the past, so an instant before the epoch still lands in the second that
    // holds it; the fraction is dropped.
    const auto whole = floor<seconds>(instant);
    const auto days = floor<std::chrono::days>(whole);
    const year_month_day date{days};
    const hh_mm_ss time{whole - days};
    const int year = static_cast<int>(date.year());
    // The year field is four digits, so years outside 0 to 9999 cannot be written.
    if (year < 0 || year > 9999)
        throw EncodingError("The date in the year " + std::to_string(year)
                            + " cannot be written as an RFC 3339 timestamp.");
    // The output is 20 characters and a NUL, well inside 32.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", year, static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return buffer;
}

std::string hexString(const void* bytes, std::size_t count)
{
    // Unlike percentEncoded, this writes lowercase hex digits, two for each byte.
    static constexpr char digits[] = "0123456789abcdef";
    const auto* data = static_cast<const unsigned char*>(bytes);
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0f];
    }
    return text;
}

char asciiLowercased(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char asciiUppercased(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string asciiLowercased(std::string_view text)
{
    std::string lowered(text);
    for (auto& c : lowered)
        c = asciiLowercased(c);
    return lowered;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    // The sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLowercased(x) == asciiLowercased(y);
           });
}

bool isValidProductId(std::string_view identifier)
{
    // 1 to 64 characters of lowercase letters, digits and "-", not starting with "-": "my-app2"
    // passes, while "-app" and "App" fail.
    if (identifier.empty() || identifier.size() > 64 || identifier.front() == '-')
        return false;
    for (char c : identifier)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

} // namespace virodo

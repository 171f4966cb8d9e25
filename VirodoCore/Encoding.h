#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace virodo {

using Json = nlohmann::json;

// Instants are kept to the microsecond: wide enough for every four-digit year a peer may send
// (a zero date such as 0001-01-01 included), fine enough for any fraction worth keeping.
using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

inline Timestamp currentTime()
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// A JSON text that cannot be read as the record asked for. `description()` is the reason alone
// ("Not an RFC 3339 timestamp: 2025-03-05"); `codingPath()` tells where ("products[2].releasedAt").
class DecodingError : public std::exception {
public:
    explicit DecodingError(std::string description, std::string codingPath = {});

    const std::string& description() const noexcept { return m_description; }
    const std::string& codingPath() const noexcept { return m_codingPath; }
    const char* what() const noexcept override { return m_what.c_str(); }

    // The same error, one level further out ("releasedAt" inside "products[2]").
    DecodingError nestedIn(std::string_view component) const;

private:
    std::string m_description;
    std::string m_codingPath;
    std::string m_what;
};

// A value that has no faithful JSON form (an instant outside the four-digit years, text that is not UTF-8).
class EncodingError : public std::exception {
public:
    explicit EncodingError(std::string description) : m_description(std::move(description)) { }
    const std::string& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

private:
    std::string m_description;
};

// How one C++ type travels as JSON. Records define `Json toJSON() const` and
// `static T fromJSON(const Json&)`; the leaf types are specialised below.
template <class T>
struct JSONCoding {
    static Json encode(const T& value) { return value.toJSON(); }
    static T decode(const Json& json) { return T::fromJSON(json); }
};

template <>
struct JSONCoding<std::string> {
    static Json encode(const std::string& value) { return value; }
    static std::string decode(const Json& json);
};

// Whole numbers within the signed 64-bit range only: never 1.5, true, "12" or 2^63.
template <>
struct JSONCoding<std::int64_t> {
    static Json encode(std::int64_t value) { return value; }
    static std::int64_t decode(const Json& json);
};

template <>
struct JSONCoding<bool> {
    static Json encode(bool value) { return value; }
    static bool decode(const Json& json);
};

template <>
struct JSONCoding<Timestamp> {
    static Json encode(Timestamp value);
    static Timestamp decode(const Json& json);
};

template <class T>
struct JSONCoding<std::vector<T>> {
    static Json encode(const std::vector<T>& values)
    {
        Json array = Json::array();
        for (const auto& value : values)
            array.push_back(JSONCoding<T>::encode(value));
        return array;
    }
    static std::vector<T> decode(const Json& json);
};

// A URL carried as its text; reading rejects text that does not form one (the empty text too).
struct URLText {
    // Whether the text is a URI reference of RFC 3986: absolute in any scheme ("mailto:", "data:",
    // "urn:") or relative. What may be fetched (http and https only) is decided where a URL is used.
    static bool isValid(std::string_view text);
    // Every byte but ASCII letters, digits and `keptPunctuation` as "%XX".
    static std::string percentEncoded(std::string_view text, std::string_view keptPunctuation);
};

namespace JSONFields {

// The JSON kind of a value, for error texts ("a string", "null").
std::string kindName(const Json& json);
[[noreturn]] void throwTypeMismatch(std::string_view expected, const Json& found);

// Checks that `json` is an object; `typeName` names the record in the error.
const Json& object(const Json& json, std::string_view typeName);

template <class T>
T decodeValue(const Json& json)
{
    return JSONCoding<T>::decode(json);
}

// A required member: a missing or null key, or a value of the wrong kind, fails the record.
template <class T>
T required(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        throw DecodingError(std::string("No value for the required key \"") + key + "\".", key);
    try {
        return JSONCoding<T>::decode(*found);
    } catch (const DecodingError& error) {
        throw error.nestedIn(key);
    }
}

// An optional member: missing or null reads as absent.
template <class T>
std::optional<T> optional(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    try {
        return JSONCoding<T>::decode(*found);
    } catch (const DecodingError& error) {
        throw error.nestedIn(key);
    }
}

std::string requiredURL(const Json& object, const char* key);
std::optional<std::string> optionalURL(const Json& object, const char* key);

template <class T>
void set(Json& object, const char* key, const T& value)
{
    object[key] = JSONCoding<T>::encode(value);
}

// Absent optionals are left out, never written as null.
template <class T>
void set(Json& object, const char* key, const std::optional<T>& value)
{
    if (value)
        object[key] = JSONCoding<T>::encode(*value);
}

} // namespace JSONFields

template <class T>
std::vector<T> JSONCoding<std::vector<T>>::decode(const Json& json)
{
    if (!json.is_array())
        JSONFields::throwTypeMismatch("an array", json);
    std::vector<T> values;
    values.reserve(json.size());
    for (std::size_t index = 0; index < json.size(); ++index) {
        try {
            values.push_back(JSONCoding<T>::decode(json[index]));
        } catch (const DecodingError& error) {
            throw error.nestedIn("[" + std::to_string(index) + "]");
        }
    }
    return values;
}

// The one JSON configuration of every service message and stored file: keys sorted by character code
// at every depth, "/" unescaped, dates as RFC 3339 text to the whole second in UTC.
class QuillmoorJSON {
public:
    class Encoder {
    public:
        explicit Encoder(bool pretty) : m_pretty(pretty) { }
        bool pretty() const { return m_pretty; }

        template <class T>
        std::string encode(const T& value) const
        {
            return encodeJSON(JSONCoding<T>::encode(value));
        }
        // Throws EncodingError for text that is not UTF-8.
        std::string encodeJSON(const Json& json) const;

    private:
        bool m_pretty;
    };

    class Decoder {
    public:
        // Throws DecodingError and nothing else of the JSON library's: every reader that must never fail
        // catches that one type.
        template <class T>
        T decode(std::string_view text) const
        {
            const Json json = parse(text);
            try {
                return JSONCoding<T>::decode(json);
            } catch (const Json::exception& error) {
                throw DecodingError(std::string("The data could not be read: ") + error.what());
            }
        }
        // Throws DecodingError for text that is not JSON, that has anything but white space after its
        // value, or that holds a number no double can hold.
        Json parse(std::string_view text) const;
    };

    static Encoder encoder(bool pretty) { return Encoder(pretty); }
    static Decoder decoder() { return Decoder(); }

    // RFC 3339 date-time with or without a fraction of a second, "Z" or a numeric offset.
    static std::optional<Timestamp> parseDate(std::string_view text);
    // YYYY-MM-DDTHH:MM:SSZ; the fraction is dropped, never rounded. Throws EncodingError outside
    // the years 0000 to 9999, which the reader could not take back.
    static std::string formatDate(Timestamp instant);
};

// Lowercase hexadecimal, two digits per byte, no separator.
std::string hexString(const void* bytes, std::size_t count);
inline std::string hexString(std::string_view bytes) { return hexString(bytes.data(), bytes.size()); }
inline std::string hexString(const std::vector<std::uint8_t>& bytes) { return hexString(bytes.data(), bytes.size()); }

// ASCII letters only, as protocols spell their names without regard to case (header names, schemes,
// hexadecimal digits); every other byte stays as it is, so UTF-8 text is never altered, whatever the locale.
char asciiLowercased(char c);
char asciiUppercased(char c);
std::string asciiLowercased(std::string_view text);
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b);

// 1 to 64 characters of a-z, 0-9 and "-", not beginning with "-": safe as a file name as it stands.
bool isValidProductId(std::string_view identifier);

} // namespace virodo

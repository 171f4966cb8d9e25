#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include "VirodoCore/Encoding.h"

namespace virodo {

// A category the service names with a string: any text is a value, and values the program does not
// know travel through unchanged. Equality and hashing go by the exact raw text; in JSON the value is
// the bare string. `Derived` is the category itself, so that different categories never compare.
template <class Derived>
class OpenString {
public:
    OpenString() = default;
    explicit OpenString(std::string rawValue) : m_rawValue(std::move(rawValue)) { }

    const std::string& rawValue() const noexcept { return m_rawValue; }

    friend bool operator==(const Derived& a, const Derived& b) { return a.rawValue() == b.rawValue(); }
    friend std::ostream& operator<<(std::ostream& stream, const Derived& value) { return stream << value.rawValue(); }

    Json toJSON() const { return m_rawValue; }
    static Derived fromJSON(const Json& json) { return Derived(JSONCoding<std::string>::decode(json)); }

private:
    std::string m_rawValue;
};

} // namespace virodo

template <class T>
requires std::derived_from<T, virodo::OpenString<T>>
struct std::hash<T> {
    std::size_t operator()(const T& value) const noexcept { return std::hash<std::string>{}(value.rawValue()); }
};

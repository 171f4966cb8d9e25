#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace virodo {

// A version text as found on the service or on disk, made comparable. Any text parses: a leading "v",
// any number of dotted numbers, and a pre-release after the first "-" that ends a non-empty piece.
// Versions that differ only by trailing zero parts (1.2, 1.2.0) are equal.
class SemanticVersion {
public:
    explicit SemanticVersion(std::string text);

    const std::vector<std::int64_t>& numbers() const { return m_numbers; }
    const std::optional<std::string>& prerelease() const { return m_prerelease; }
    // The text it was made from, unchanged.
    const std::string& description() const { return m_description; }

    // Numbers part by part (a missing part is 0), then a pre-release before the plain version, then
    // pre-release texts with digit runs compared by value. A strict weak ordering, fit for sorting.
    friend std::weak_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
    friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) { return (a <=> b) == 0; }
    friend std::ostream& operator<<(std::ostream& stream, const SemanticVersion& version)
    {
        return stream << version.description();
    }

private:
    std::vector<std::int64_t> m_numbers;
    std::optional<std::string> m_prerelease;
    std::string m_description;
};

} // namespace virodo

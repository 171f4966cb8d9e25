#include "VirodoCore/SemanticVersion.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "VirodoCore/UnicodeText.h"

namespace virodo {
namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a piece's leading numeric run; 0 when the run is empty, holds anything but ASCII
// digits (another script's digits, "½") or does not fit 64 bits.
std::int64_t leadingNumber(std::string_view piece)
{
    const auto run = UnicodeText::numericPrefix(piece);
    if (run.empty() || !std::all_of(run.begin(), run.end(), isAsciiDigit))
        return 0;
    std::int64_t value = 0;
    for (char digit : run) {
        const int next = digit - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - next) / 10)
            return 0;
        value = value * 10 + next;
    }
    return value;
}

std::string_view digitRun(std::string_view text, std::size_t& position)
{
    const std::size_t start = position;
    while (position < text.size() && isAsciiDigit(text[position]))
        ++position;
    auto run = text.substr(start, position - start);
    run.remove_prefix(std::min(run.find_first_not_of('0'), run.size()));
    return run;
}

// Texts compared character by character by code, except that runs of digits standing at the same
// place compare by value, of any length. Runs that differ only in leading zeros are equivalent, which
// keeps the order a strict weak ordering. UTF-8 byte order is code point order.
std::weak_ordering compareNumericText(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isAsciiDigit(a[i]) && isAsciiDigit(b[j])) {
            const auto runA = digitRun(a, i);
            const auto runB = digitRun(b, j);
            if (runA.size() != runB.size())
                return runA.size() <=> runB.size();
            if (const int order = runA.compare(runB); order != 0)
                return order <=> 0;
            continue;
        }
        const auto byteA = static_cast<unsigned char>(a[i++]);
        const auto byteB = static_cast<unsigned char>(b[j++]);
        if (byteA != byteB)
            return byteA <=> byteB;
    }
    return (i < a.size()) <=> (j < b.size());
}

} // namespace

SemanticVersion::SemanticVersion(std::string text) : m_description(std::move(text))
{
    auto rest = UnicodeText::trimmedHorizontalSpace(m_description);
    rest.remove_prefix(std::min(rest.find_first_not_of("vV"), rest.size()));
    // A leading "-" ends an empty piece and does not split.
    rest.remove_prefix(std::min(rest.find_first_not_of('-'), rest.size()));

    std::string_view core = rest;
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        core = rest.substr(0, dash);
        if (dash + 1 < rest.size())
            m_prerelease = std::string(rest.substr(dash + 1));
    }

    while (!core.empty()) {
        const auto dot = core.find('.');
        const auto piece = core.substr(0, dot);
        if (!piece.empty())
            m_numbers.push_back(leadingNumber(piece));
        core.remove_prefix(dot == std::string_view::npos ? core.size() : dot + 1);
    }
}

std::weak_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b)
{
    const auto count = std::max(a.m_numbers.size(), b.m_numbers.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t numberA = i < a.m_numbers.size() ? a.m_numbers[i] : 0;
        const std::int64_t numberB = i < b.m_numbers.size() ? b.m_numbers[i] : 0;
        if (numberA != numberB)
            return numberA <=> numberB;
    }
    if (!a.m_prerelease || !b.m_prerelease)
        return b.m_prerelease.has_value() <=> a.m_prerelease.has_value();
    return compareNumericText(*a.m_prerelease, *b.m_prerelease);
}

} // namespace virodo

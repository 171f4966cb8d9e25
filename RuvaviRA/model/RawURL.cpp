/*
 * Splits a URL that URLText accepts into scheme, host and path without normalising anything: user
 * info, port, query and fragment are dropped. `pathSegments` then splits the path on "/" and
 * percent-decodes each non-empty segment.
 */
#include "RuvaviRA/model/RawURL.h"

#include <QByteArray>

#include "VirodoCore/Encoding.h"

namespace virodo {
namespace {

bool isSchemeCharacter(char c, bool first)
{
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first)
        return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

} // namespace

std::optional<RawURL> RawURL::parse(std::string_view text)
{
    if (!URLText::isValid(text))
        return std::nullopt;
    const auto colon = text.find(':');
    // A leading colon, as in ":x", means an empty scheme and is refused.
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i)
        if (!isSchemeCharacter(text[i], i == 0))
            return std::nullopt;

    RawURL url;
    url.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    // Without "//" there is no authority, so `host` stays empty and the rest is the path;
    // "mailto:a@b" gives the path "a@b".
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto authorityEnd = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, authorityEnd);
        rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
        // Cutting at the last "@" leaves no "@" of the user info in the host.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        // A bracketed IPv6 host keeps its colons; a port follows the last colon otherwise.
        const auto bracket = authority.rfind(']');
        const auto portColon = authority.rfind(':');
        // "[::1]:8080" has its last colon after "]" and becomes "[::1]", while "[::1]" alone keeps
        // all its colons.
        if (portColon != std::string_view::npos && (bracket == std::string_view::npos || portColon > bracket))
            authority = authority.substr(0, portColon);
        if (!authority.empty())
            url.host = std::string(authority);
    }
    url.path = std::string(rest.substr(0, rest.find_first_of("?#")));
    return url;
}

std::vector<std::string> RawURL::pathSegments() const
{
    std::vector<std::string> segments;
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto segment = rest.substr(0, slash);
        // Empty segments are skipped, so "/a//b/" gives "a" and "b". Decoding after splitting
        // keeps an encoded "%2F" inside its segment.
        if (!segment.empty())
            segments.push_back(
                QByteArray::fromPercentEncoding(QByteArray(segment.data(), qsizetype(segment.size()))).toStdString());
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return segments;
}

} // namespace virodo

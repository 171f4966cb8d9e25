#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace virodo {

// The parts of a URL exactly as its text writes them: no letter case is changed and nothing is resolved,
// so that rules which compare a scheme or a host as text see what the user or the sender wrote.
struct RawURL {
    std::string scheme;
    // The host as written (percent escapes kept), without user information or port; absent without "//".
    std::optional<std::string> host;
    // From the first "/" after the authority up to a "?" or "#"; may be empty.
    std::string path;

    // Nothing for text that is not an absolute URL (no scheme, spaces or control characters, a broken
    // authority).
    static std::optional<RawURL> parse(std::string_view text);

    // The non-empty segments of the path, percent escapes decoded, after the root "/" (which is not listed).
    std::vector<std::string> pathSegments() const;
};

} // namespace virodo

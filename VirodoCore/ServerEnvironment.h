#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "VirodoCore/Encoding.h"

namespace virodo {

// The account service the application talks to, with the key that keeps each server's stored session
// and snapshot apart from every other's.
struct ServerEnvironment {
    enum class Kind { production, development, custom };
    static constexpr std::array<Kind, 3> allKinds{Kind::production, Kind::development, Kind::custom};

    // "production", "development", "custom".
    static std::string_view rawValue(Kind kind);
    // Exactly one of the three raw values; anything else is nothing.
    static std::optional<Kind> kindFromRawValue(std::string_view text);

    Kind kind;
    // The root below which every service path goes, kept exactly as given.
    std::string baseURL;

    ServerEnvironment(Kind kind, std::string baseURL);

    // The maker's service over https (the build's VIRODO_PRODUCTION_URL).
    static const ServerEnvironment& production();
    // http://127.0.0.1:8787
    static const ServerEnvironment& development();
    // Checks nothing: the caller has checked the user's URL.
    static ServerEnvironment custom(std::string baseURL);

    // "production", "development", or "custom-" and the first 12 hexadecimal digits of the SHA-256 of the
    // base URL's text, so that any difference in the text (a trailing "/", letter case) is another server.
    std::string storageKey() const;
    std::string id() const { return storageKey(); }
    // "Quillmoor", "Development server", or a custom server's host as written in its URL (its whole text
    // when it has none).
    std::string displayName() const;

    Json toJSON() const;
    static ServerEnvironment fromJSON(const Json& json);
    bool operator==(const ServerEnvironment&) const = default;
};

template <>
struct JSONCoding<ServerEnvironment::Kind> {
    static Json encode(ServerEnvironment::Kind kind) { return std::string(ServerEnvironment::rawValue(kind)); }
    static ServerEnvironment::Kind decode(const Json& json);
};

} // namespace virodo

template <>
struct std::hash<virodo::ServerEnvironment> {
    std::size_t operator()(const virodo::ServerEnvironment& environment) const;
};

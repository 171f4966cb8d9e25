/*
 * Gives each server kind its text name, fixed instances, per-server storage key, user-facing name,
 * JSON form and hash. rawValue and kindFromRawValue are inverses over allKinds, and the Kind JSON
 * coding goes through both, so a kind written by toJSON reads back as the same kind. storageKey
 * hashes a custom URL's exact text, while displayName parses out only its host.
 */
#include "VirodoCore/ServerEnvironment.h"

#include "VirodoCore/Hashing.h"
#include "VirodoCore/Utilities.h"

namespace virodo {
namespace {

// The host as the URL writes it: after "scheme://" and any "user@", before the port, path, query or
// fragment; an IPv6 literal without its brackets. Empty when there is none.
std::string hostAsWritten(std::string_view url)
{
    // Without "://" there is no authority to find, so a text such as "localhost:8080" has no host
    // and displayName shows it whole.
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view authority = url.substr(scheme + 3);
    // The path, query or fragment is cut off before '@' is searched, so an '@' in a path never
    // counts as user information.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        return close == std::string_view::npos ? std::string() : std::string(authority.substr(1, close - 1));
    }
    return std::string(authority.substr(0, authority.find(':')));
}

} // namespace

std::string_view ServerEnvironment::rawValue(Kind kind)
{
    switch (kind) {
    case Kind::production:
        return "production";
    case Kind::development:
        return "development";
    case Kind::custom:
        return "custom";
    }
    // Reached only for a Kind value outside the three enumerators, for example one cast from an
    // integer.
    return "custom";
}

std::optional<ServerEnvironment::Kind> ServerEnvironment::kindFromRawValue(std::string_view text)
{
    for (const Kind kind : allKinds)
        if (rawValue(kind) == text)
            return kind;
    return std::nullopt;
}

ServerEnvironment::ServerEnvironment(Kind serverKind, std::string url) : kind(serverKind), baseURL(std::move(url)) { }

const ServerEnvironment& ServerEnvironment::production()
{
    // Built on the first call and kept for the process, so the returned references stay valid for
    // any caller holding them.
    static const ServerEnvironment environment(Kind::production, VIRODO_PRODUCTION_URL);
    return environment;
}

const ServerEnvironment& ServerEnvironment::development()
{
    static const ServerEnvironment environment(Kind::development, "http://127.0.0.1:8787");
    return environment;
}

ServerEnvironment ServerEnvironment::custom(std::string baseURL)
{
    return ServerEnvironment(Kind::custom, std::move(baseURL));
}

std::string ServerEnvironment::storageKey() const
{
    switch (kind) {
    case Kind::production:
        return "production";
    case Kind::development:
        return "development";
    case Kind::custom:
        break;
    }
    // Gives 7 + 12 = 19 characters: 48 bits of the digest, computed over the URL text byte for
    // byte.
    return "custom-" + sha256Hex(baseURL).substr(0, 12);
}

std::string ServerEnvironment::displayName() const
{
    switch (kind) {
    case Kind::production:
        return "Quillmoor";
    case Kind::development:
        return "Development server";
    case Kind::custom:
        break;
    }
    const std::string host = hostAsWritten(baseURL);
    // Falls back to the whole URL when no host can be parsed, so the name shown is never empty
    // unless the URL itself is.
    return host.empty() ? baseURL : host;
}

Json ServerEnvironment::toJSON() const
{
    Json json = Json::object();
    JSONFields::set(json, "kind", kind);
    JSONFields::set(json, "baseURL", baseURL);
    return json;
}

ServerEnvironment ServerEnvironment::fromJSON(const Json& json)
{
    JSONFields::object(json, "ServerEnvironment");
    return ServerEnvironment(JSONFields::required<Kind>(json, "kind"), JSONFields::requiredURL(json, "baseURL"));
}

ServerEnvironment::Kind JSONCoding<ServerEnvironment::Kind>::decode(const Json& json)
{
    const auto text = JSONCoding<std::string>::decode(json);
    if (const auto kind = ServerEnvironment::kindFromRawValue(text))
        return *kind;
    // Any string outside the three raw values, including a differing letter case, is rejected with
    // the text quoted.
    throw DecodingError("Not a kind of server: " + text);
}

} // namespace virodo

std::size_t std::hash<virodo::ServerEnvironment>::operator()(const virodo::ServerEnvironment& environment) const
{
    // Hashes the same two fields that the defaulted operator== compares, so equal environments
    // always hash alike.
    return virodo::hashValues(std::string(virodo::ServerEnvironment::rawValue(environment.kind)), environment.baseURL);
}

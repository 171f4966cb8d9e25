/*
 * Reads, writes and interprets the user's settings record. save serialises toJSON() into the
 * preference store under one key. load parses the record back through fromJSON() and falls back to
 * the defaults for `home` on any exception. fromJSON() fills each field on its own through
 * forgiving(), so one bad key cannot spoil the others. environment() turns the stored server kind,
 * plus the custom address, into the server to talk to.
 */
#include "RuvaviRA/model/AppSettings.h"

#include "RuvaviRA/model/PreferenceStore.h"
#include "RuvaviRA/model/RawURL.h"
#include "VirodoCore/RireriRevar.h"
#include "VirodoCore/UnicodeText.h"

namespace virodo {
namespace {

// The value of `key`, or nothing when it is missing, null or cannot be read as a T.
template <class T>
std::optional<T> forgiving(const Json& object, const char* key)
{
    // Any exception from the field reader, such as one for a value of the wrong type, becomes "no
    // value", so the caller keeps its default.
    try {
        return JSONFields::optional<T>(object, key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// Only the locations need `home`; every other field takes its default member initialiser.
AppSettings::AppSettings(const std::filesystem::path& home) : locations(InstallLocations::standard(home)) { }

ServerEnvironment AppSettings::environment() const
{
    switch (server) {
    case ServerEnvironment::Kind::production:
        return ServerEnvironment::production();
    case ServerEnvironment::Kind::development:
        return ServerEnvironment::development();
    case ServerEnvironment::Kind::custom:
        // Only the custom kind falls through to the address checks below.
        break;
    }
    // The trimmed copy is both validated and handed to custom(), while customServerURL itself
    // keeps the spaces as typed.
    const std::string address(UnicodeText::trimmedHorizontalSpace(customServerURL));
    const auto url = RawURL::parse(address);
    // For example, an address with an "ftp" scheme, or one that parses but has no host, yields
    // development.
    if (!url || (url->scheme != "https" && url->scheme != "http") || !url->host)
        return ServerEnvironment::development();
    return ServerEnvironment::custom(address);
}

void AppSettings::save(PreferenceStore& store) const
{
    // If serialising throws, the function returns before store.set, so the previously stored bytes
    // stay in place.
    std::string bytes;
    try {
        bytes = toJSON().dump();
    } catch (const std::exception&) {
        return;
    }
    store.set(QByteArray::fromStdString(bytes), preferenceKey);
}

AppSettings AppSettings::load(const PreferenceStore& store, const std::filesystem::path& home)
{
    // A missing key skips straight to the defaults; a parse error or a non-object record is caught
    // below and lands there too.
    if (const auto bytes = store.data(preferenceKey)) {
        try {
            return fromJSON(Json::parse(bytes->toStdString()));
        } catch (const std::exception&) {
        }
    }
    return AppSettings(home);
}

Json AppSettings::toJSON() const
{
    return Json{{"server", JSONCoding<ServerEnvironment::Kind>::encode(server)},
                {"customServerURL", customServerURL},
                {"locations", locations.toJSON()},
                {"checksForUpdates", checksForUpdates}};
}

AppSettings AppSettings::fromJSON(const Json& json)
{
    // Throws when `json` is not an object; load() catches this and uses its defaults.
    JSONFields::object(json, "AppSettings");
    // The base home comes from the environment, not from load()'s `home`. So a stored record
    // without "locations" gets the current user's standard folders even when load() was given
    // another home.
    AppSettings settings(RireriRevar::fromEnvironment().home());
    if (auto server = forgiving<ServerEnvironment::Kind>(json, "server"))
        settings.server = *server;
    if (auto address = forgiving<std::string>(json, "customServerURL"))
        settings.customServerURL = std::move(*address);
    // The locations are replaced as a whole or not at all; a malformed locations value leaves
    // every standard folder in place.
    if (auto locations = forgiving<InstallLocations>(json, "locations"))
        settings.locations = std::move(*locations);
    if (auto checks = forgiving<bool>(json, "checksForUpdates"))
        settings.checksForUpdates = *checks;
    return settings;
}

} // namespace virodo

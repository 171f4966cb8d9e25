/*
 * Holds the user's application settings and works out which server they select. `environment()`
 * turns the stored kind and custom address into a `ServerEnvironment`, and `save` and `load` write
 * and read the settings as JSON bytes under `preferenceKey` in a `PreferenceStore`. `fromJSON`
 * reads each field on its own, so one unreadable field falls back to its default while the rest
 * still load.
 */
#include "RuvaviRA/AppSettings.h"

#include <QString>

#include "RuvaviRA/PreferenceStore.h"
#include "RuvaviRA/RawURL.h"
#include "VirodoCore/RireriRevar.h"

namespace virodo {
namespace {

// Spaces in Unicode's sense (every space separator) and tabs; line breaks are part of the text.
bool isTrimmedSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

std::string trimmedSpaces(const std::string& text)
{
    const QString whole = QString::fromStdString(text);
    qsizetype begin = 0;
    qsizetype end = whole.size();
    while (begin < end && isTrimmedSpace(whole[begin]))
        ++begin;
    while (end > begin && isTrimmedSpace(whole[end - 1]))
        --end;
    return whole.mid(begin, end - begin).toStdString();
}

// The value of `key`, or nothing when it is missing, null or cannot be read as a T.
template <class T>
std::optional<T> forgiving(const Json& object, const char* key)
{
    // A missing key and an explicit null are treated alike, so an older file without a field keeps
    // the default.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    try {
        return JSONCoding<T>::decode(*found);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

AppSettings::AppSettings(const std::filesystem::path& home)
    : locations(InstallLocations::standard(home))
{
}

ServerEnvironment AppSettings::environment() const
{
    switch (server) {
    case ServerEnvironment::Kind::production: return ServerEnvironment::production();
    case ServerEnvironment::Kind::development: return ServerEnvironment::development();
    case ServerEnvironment::Kind::custom: break;
    }
    const std::string address = trimmedSpaces(customServerURL);
    const auto url = RawURL::parse(address);
    if (!url || (url->scheme != "https" && url->scheme != "http") || !url->host)
        return ServerEnvironment::development();
    return ServerEnvironment::custom(address);
}

void AppSettings::save(PreferenceStore& store) const
{
    std::string bytes;
    // If serialising throws, nothing is written and whatever the store held before stays.
    try {
        bytes = toJSON().dump();
    } catch (const std::exception&) {
        return;
    }
    store.set(QByteArray::fromStdString(bytes), preferenceKey);
}

AppSettings AppSettings::load(const PreferenceStore& store, const std::filesystem::path& home)
{
    if (const auto bytes = store.data(preferenceKey)) {
        try {
            // Bytes that do not parse, or a top level that `fromJSON` refuses, give the defaults
            // for `home` below.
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
    JSONFields::object(json, "AppSettings");
    // Starts from defaults so that a missing or unreadable field keeps its default value. For
    // {"server": 7, "checksForUpdates": false}, `server` stays the default and only
    // `checksForUpdates` changes.
    AppSettings settings(RireriRevar::fromEnvironment().home());
    if (auto server = forgiving<ServerEnvironment::Kind>(json, "server"))
        settings.server = *server;
    if (auto address = forgiving<std::string>(json, "customServerURL"))
        settings.customServerURL = std::move(*address);
    if (auto locations = forgiving<InstallLocations>(json, "locations"))
        settings.locations = std::move(*locations);
    if (auto checks = forgiving<bool>(json, "checksForUpdates"))
        settings.checksForUpdates = *checks;
    return settings;
}

} // namespace virodo

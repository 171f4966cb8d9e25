#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <QString>

#include "VirodoCore/Encoding.h"
#include "VirodoCore/InstallLocations.h"
#include "VirodoCore/ServerEnvironment.h"

namespace virodo {

class PreferenceStore;

// The user's choices: the account server, a custom server's address as typed, the install folders and
// whether the library is refreshed on its own. Kept as one JSON record under "settings.v1"; reading it
// never fails: what cannot be read takes its default, key by key.
struct AppSettings {
    static inline const QString preferenceKey = QStringLiteral("settings.v1");

    ServerEnvironment::Kind server = ServerEnvironment::Kind::production;
    std::string customServerURL;
    InstallLocations locations;
    bool checksForUpdates = true;

    // The defaults: production, no custom address, the standard folders of `home`, update checks on.
    explicit AppSettings(const std::filesystem::path& home);

    // The server to talk to. A custom address that is not an "http" or "https" URL with a host (after
    // trimming spaces and tabs, not line breaks) gives the development server, never production.
    ServerEnvironment environment() const;

    // Stores the record; a failure is not reported and leaves the stored record as it was.
    void save(PreferenceStore& store) const;
    // The stored record, or the defaults for `home` when there is none or it is not a JSON object.
    static AppSettings load(const PreferenceStore& store, const std::filesystem::path& home);

    Json toJSON() const;
    // Fails only when `json` is not an object. Each key that is missing, null or of the wrong kind takes
    // its default; missing locations are the standard ones of the current user's home folder.
    static AppSettings fromJSON(const Json& json);

    bool operator==(const AppSettings&) const = default;
};

} // namespace virodo

#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <QString>

#include "VirodoCore/Catalog.h"
#include "VirodoCore/InstallLocations.h"

namespace virodo {

// One format's row of the locations pane, as the settings and the home folder give it.
struct FormatRowState {
    PluginFormat format;
    QString title = {}; // the format's display name
    bool isEnabled = false;
    std::optional<std::filesystem::path> folder = {}; // as stored; no fallback to the standard one
    QString folderText = {};                          // "Not set", or the folder with the home folder as "~"
    QString note = {};                                // empty for formats without one
    bool canRestoreDefault = false;                   // "Default": the stored folder is not the standard one

    static FormatRowState of(const PluginFormat& format, const InstallLocations& locations,
                             const std::filesystem::path& home, const SystemFolders& system = {});
    // One row per known format, in the order the known formats are listed.
    static std::vector<FormatRowState> all(const InstallLocations& locations, const std::filesystem::path& home,
                                           const SystemFolders& system = {});
    // Two folders name the same place when they are equal with "." and ".." resolved and without a trailing
    // "/", so a folder picked by hand matches the standard one; two absent folders are the same too.
    static bool isSameFolder(const std::optional<std::filesystem::path>& a,
                             const std::optional<std::filesystem::path>& b);

    bool operator==(const FormatRowState&) const = default;
};

} // namespace virodo

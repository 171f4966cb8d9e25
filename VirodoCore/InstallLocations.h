#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VirodoCore/Catalog.h"
#include "VirodoCore/Encoding.h"

namespace virodo {

// The path with "." and ".." resolved, repeated separators folded and no trailing "/", worked out on the
// text alone (links are not followed), so that two spellings of one place compare equal.
std::filesystem::path standardizedPath(const std::filesystem::path& path);

// The machine-wide side of the install folders. Tests put `root` in a temporary folder and answer the
// writability question themselves (as root every folder is writable).
struct SystemFolders {
    // What "/Library", "/Applications" and "/usr/lib" hang from.
    std::filesystem::path root = "/";
    // Whether the user may write into a folder; empty: ask the file system (access with W_OK).
    std::function<bool(const std::filesystem::path&)> isWritable;
};

// For each plug-in format: the folder its bundles are installed into, and whether installing it is on.
// Kept by format raw value, so formats this version does not know are carried through.
struct InstallLocations {
    // Folders are kept without a trailing "/"; the JSON form writes them as folder URLs ("file:///…/").
    std::map<std::string, std::filesystem::path> folders;
    std::set<std::string> disabledFormats;

    // Every known format's default folder, AAX turned off.
    static InstallLocations standard(const std::filesystem::path& home, const SystemFolders& system = {});

    // au: ~/Library/Audio/Plug-Ins/Components; vst3: ~/.vst3; clap: ~/.clap (the folders Linux hosts scan);
    // aax: /Library/Application Support/Avid/Audio/Plug-Ins; app: /Applications when the user may write
    // there (asked afresh on every call), else ~/Applications. Nothing for any other format.
    static std::optional<std::filesystem::path>
    defaultFolder(const PluginFormat& format, const std::filesystem::path& home, const SystemFolders& system = {});

    // The configured folder; never falls back to the default.
    std::optional<std::filesystem::path> folder(const PluginFormat& format) const;
    // A known format that is not turned off and has a folder.
    bool isEnabled(const PluginFormat& format) const;
    void setEnabled(bool isEnabled, const PluginFormat& format);
    // Stored as given: not created, tested or standardized.
    void setFolder(std::filesystem::path folder, const PluginFormat& format);

    // Where an installed bundle of the format may be: the configured folder first, then the default and
    // the machine-wide folders, each once (compared with "." and ".." resolved and no trailing "/",
    // links not followed). Touches nothing on disk.
    std::vector<std::filesystem::path> searchFolders(const PluginFormat& format, const std::filesystem::path& home,
                                                     const SystemFolders& system = {}) const;

    Json toJSON() const;
    static InstallLocations fromJSON(const Json& json);
    bool operator==(const InstallLocations&) const = default;
};

} // namespace virodo

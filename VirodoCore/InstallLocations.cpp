/*
 * Works out where each plug-in format is installed and searched for, and stores those choices as
 * JSON. Folders and disabled formats are keyed by format raw value. Defaults come from the home
 * folder and a SystemFolders root whose writability check can be replaced. searchFolders merges
 * the configured folder with the default and machine-wide folders and drops duplicates by
 * standardized path. The JSON form writes folders as file URLs ending in "/" and reads them back
 * without it.
 */
#include "VirodoCore/InstallLocations.h"

#include <algorithm>
#include <string_view>

#include <unistd.h>

#include <QString>
#include <QUrl>

namespace virodo {
namespace {

namespace fs = std::filesystem;

const char* const kAvidFolder = "Library/Application Support/Avid/Audio/Plug-Ins";

fs::path userPlugIns(const fs::path& home) { return home / "Library" / "Audio" / "Plug-Ins"; }

// Uses the injected check when one is set; otherwise access with W_OK, which also answers false
// for a folder that does not exist.
bool isWritable(const SystemFolders& system, const fs::path& folder)
{
    if (system.isWritable)
        return system.isWritable(folder);
    return ::access(folder.c_str(), W_OK) == 0;
}

// No empty, "." or ".." component and no trailing "/": what standardizing gives back unchanged.
bool isStandard(std::string_view text)
{
    // A lone "/" is standard, but "/a/" is not.
    if (text.size() > 1 && text.back() == '/')
        return false;
    // Only one leading "/" is skipped, so "/a//b" yields the components "a", "" and "b", and the
    // empty one fails the test.
    std::size_t start = text.starts_with('/') ? 1 : 0;
    while (start < text.size()) {
        // For the last component find gives npos; min caps it at the size, so start becomes size +
        // 1 and the loop ends.
        const auto end = std::min(text.find('/', start), text.size());
        const auto component = text.substr(start, end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        start = end + 1;
    }
    return true;
}

fs::path withoutTrailingSeparator(fs::path path)
{
    // lexically_normal keeps a trailing separator as an empty file name ("/a/b/" stays "/a/b/");
    // parent_path turns it into "/a/b". The root "/" has no relative path and is left as it is.
    while (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path;
}

// A folder as the absolute file URL text of a folder, ending in "/".
std::string folderURLText(const fs::path& folder)
{
    auto text = QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString(QUrl::FullyEncoded);
    if (!text.endsWith(u'/'))
        text += u'/';
    return text.toStdString();
}

// Only "file:" URLs of absolute paths on this machine name a folder; the trailing "/" is dropped.
fs::path folderFromURLText(const std::string& text)
{
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const bool isLocal = url.isValid() && url.isLocalFile() && url.host().isEmpty();
    const auto path = isLocal ? url.toLocalFile().toStdString() : std::string();
    if (path.empty() || path.front() != '/')
        throw DecodingError("Not the file URL of a folder: " + text);
    return withoutTrailingSeparator(path);
}

// The "folders" object: format raw value to folder URL text.
struct FolderMap {
    std::map<std::string, fs::path> folders;

    Json toJSON() const
    {
        Json json = Json::object();
        for (const auto& [format, folder] : folders)
            json[format] = folderURLText(folder);
        return json;
    }

    static FolderMap fromJSON(const Json& json)
    {
        FolderMap map;
        for (const auto& [format, text] : JSONFields::object(json, "folders").items()) {
            try {
                // Nesting the error in the format key makes the message name the entry that
                // failed.
                map.folders[format] = folderFromURLText(JSONCoding<std::string>::decode(text));
            } catch (const DecodingError& error) {
                throw error.nestedIn(format);
            }
        }
        return map;
    }
};

} // namespace

fs::path standardizedPath(const fs::path& path)
{
    // Scans standardize every path they find, nearly all of them standard already.
    if (isStandard(path.native()))
        return path;
    return withoutTrailingSeparator(path.lexically_normal());
}

InstallLocations InstallLocations::standard(const fs::path& home, const SystemFolders& system)
{
    InstallLocations locations;
    for (const auto& format : PluginFormat::known()) {
        if (const auto folder = defaultFolder(format, home, system))
            locations.folders[format.rawValue()] = *folder;
    }
    // The AAX folder is still filled in above, so turning AAX on later needs only setEnabled.
    locations.disabledFormats = {PluginFormat::aax().rawValue()};
    return locations;
}

std::optional<fs::path> InstallLocations::defaultFolder(const PluginFormat& format, const fs::path& home,
                                                        const SystemFolders& system)
{
    const auto& raw = format.rawValue();
    if (raw == "au")
        return userPlugIns(home) / "Components";
    if (raw == "vst3")
        return home / ".vst3";
    if (raw == "clap")
        return home / ".clap";
    if (raw == "aax")
        return system.root / kAvidFolder;
    if (raw == "app") {
        const auto applications = system.root / "Applications";
        // Writability is asked on each call, so the answer can change between calls.
        return isWritable(system, applications) ? applications : home / "Applications";
    }
    return std::nullopt;
}

std::optional<fs::path> InstallLocations::folder(const PluginFormat& format) const
{
    const auto found = folders.find(format.rawValue());
    if (found == folders.end())
        return std::nullopt;
    return found->second;
}

bool InstallLocations::isEnabled(const PluginFormat& format) const
{
    // All three conditions must hold: an unknown format stays disabled even if it has a folder and
    // is absent from disabledFormats.
    return format.isKnown() && !disabledFormats.contains(format.rawValue()) && folder(format).has_value();
}

void InstallLocations::setEnabled(bool isEnabled, const PluginFormat& format)
{
    // Both branches are idempotent: repeating a call changes nothing.
    if (isEnabled)
        disabledFormats.erase(format.rawValue());
    else
        disabledFormats.insert(format.rawValue());
}

void InstallLocations::setFolder(fs::path folder, const PluginFormat& format)
{
    folders[format.rawValue()] = std::move(folder);
}

std::vector<fs::path> InstallLocations::searchFolders(const PluginFormat& format, const fs::path& home,
                                                      const SystemFolders& system) const
{
    std::vector<fs::path> candidates;
    if (const auto configured = folder(format))
        candidates.push_back(*configured);

    // The user's folder before its machine-wide twins; for applications the machine's folder comes first.
    const auto& raw = format.rawValue();
    // When the configured folder equals the default, the check below keeps it only once.
    if (raw == "au") {
        candidates.push_back(userPlugIns(home) / "Components");
        candidates.push_back(system.root / "Library/Audio/Plug-Ins/Components");
    } else if (raw == "vst3") {
        candidates.push_back(home / ".vst3");
        candidates.push_back(system.root / "usr/lib/vst3");
        candidates.push_back(system.root / "usr/local/lib/vst3");
    } else if (raw == "clap") {
        candidates.push_back(home / ".clap");
        candidates.push_back(system.root / "usr/lib/clap");
    } else if (raw == "aax") {
        candidates.push_back(system.root / kAvidFolder);
    } else if (raw == "app") {
        candidates.push_back(system.root / "Applications");
        candidates.push_back(home / "Applications");
    }

    std::vector<fs::path> kept;
    std::set<fs::path> seen;
    // The comparison uses the standardized form, but the first spelling is what is kept. For
    // example, a configured "~/.vst3/" and the default "~/.vst3" leave only "~/.vst3/".
    for (auto& candidate : candidates) {
        if (seen.insert(standardizedPath(candidate)).second)
            kept.push_back(std::move(candidate));
    }
    return kept;
}

Json InstallLocations::toJSON() const
{
    Json json = Json::object();
    JSONFields::set(json, "folders", FolderMap{folders});
    // The set is ordered, so the array is written sorted and duplicate-free.
    JSONFields::set(json, "disabledFormats", std::vector<std::string>(disabledFormats.begin(), disabledFormats.end()));
    return json;
}

InstallLocations InstallLocations::fromJSON(const Json& json)
{
    JSONFields::object(json, "InstallLocations");
    const auto disabled = JSONFields::required<std::vector<std::string>>(json, "disabledFormats");
    // Both fields are required. Duplicates in the disabledFormats array collapse into the set, so
    // a round trip may return a shorter list.
    return {JSONFields::required<FolderMap>(json, "folders").folders, {disabled.begin(), disabled.end()}};
}

} // namespace virodo

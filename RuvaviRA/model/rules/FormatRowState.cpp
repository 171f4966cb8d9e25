/*
 * Builds the rows of the locations pane. Each row takes the format's enabled flag and stored
 * folder from the install locations, and shows that folder with the home folder abbreviated, or
 * "Not set". It adds a fixed note for a few formats and offers restoring the default when the
 * stored folder differs from that format's default folder. A row can be built for one format, or
 * through `all` for every known format in the order they are listed.
 */
#include "RuvaviRA/model/rules/FormatRowState.h"

#include "RuvaviRA/model/PathDisplay.h"

namespace virodo {

namespace {

// Only the au, aax and app formats have a note; every other format gets an empty string.
QString noteOf(const PluginFormat& format)
{
    if (format == PluginFormat::au())
        return QStringLiteral("Audio Unit v2 components (.component).");
    if (format == PluginFormat::aax())
        return QStringLiteral("Pro Tools only looks in this system folder, which needs an administrator. "
                              "Coming in a later version.");
    if (format == PluginFormat::app())
        return QStringLiteral("Standalone apps, and the apps that carry Audio Unit v3 plugins.");
    return {};
}

} // namespace

FormatRowState FormatRowState::of(const PluginFormat& format, const InstallLocations& locations,
                                  const std::filesystem::path& home, const SystemFolders& system)
{
    FormatRowState row{.format = format};
    row.title = QString::fromStdString(format.displayName());
    row.isEnabled = locations.isEnabled(format);
    row.folder = locations.folder(format);
    row.folderText = row.folder ? QString::fromStdString(PathDisplay::abbreviatingHome(*row.folder, home))
                                : QStringLiteral("Not set");
    row.note = noteOf(format);
    // When no folder is stored and the format has no default either, isSameFolder answers true, so
    // Default is not offered.
    row.canRestoreDefault = !isSameFolder(row.folder, InstallLocations::defaultFolder(format, home, system));
    return row;
}

std::vector<FormatRowState> FormatRowState::all(const InstallLocations& locations, const std::filesystem::path& home,
                                                const SystemFolders& system)
{
    std::vector<FormatRowState> rows;
    for (const auto& format : PluginFormat::known())
        rows.push_back(of(format, locations, home, system));
    return rows;
}

bool FormatRowState::isSameFolder(const std::optional<std::filesystem::path>& a,
                                  const std::optional<std::filesystem::path>& b)
{
    // One present and one absent folder differ; two absent folders count as the same.
    if (!a || !b)
        return !a && !b;
    return standardizedPath(*a) == standardizedPath(*b);
}

} // namespace virodo

#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "VirodoCore/PackageInstaller.h"

namespace virodo::testing {

// The folders of the crash tests below one root: plug-in folders in "Plug-Ins", receipts in "Receipts",
// the Trash in "share"; the staging folder wherever the layout puts it. Shared by the tests and the
// driver they kill, so that both mean the same places.
inline PackageInstaller crashTestInstaller(const std::filesystem::path& root, const std::filesystem::path& staging)
{
    InstallLocations locations;
    for (const auto* format : {"vst3", "clap"})
        locations.setFolder(root / "Plug-Ins" / format, PluginFormat(format));
    return {locations, ReceiptStore(root / "Receipts"), staging, true, root / "share"};
}

inline std::filesystem::path crashTestDownloads(const std::filesystem::path& root) { return root / "Downloads"; }

// "vst3:Sample.vst3" as a component of that format.
inline Release crashTestRelease(const std::string& version, const std::vector<std::string>& components)
{
    Release release;
    release.version = version;
    for (const auto& component : components) {
        const auto colon = component.find(':');
        release.components.push_back(
            {PluginFormat(component.substr(0, colon)), component.substr(colon + 1), std::nullopt});
    }
    return release;
}

inline Product crashTestProduct()
{
    Product product;
    product.id = "sample";
    product.name = "Sample";
    return product;
}

} // namespace virodo::testing

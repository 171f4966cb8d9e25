#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "VirodoCore/Account.h"
#include "VirodoCore/Catalog.h"
#include "VirodoCore/Encoding.h"
#include "VirodoCore/InstallLocations.h"
#include "VirodoCore/InstallScanner.h"
#include "VirodoCore/RireriRevar.h"

namespace virodo {

// The sample library the demo shows without any account service: one signed-in account holding one
// product with an update available, and a second product that is coming soon. A plain value, so the
// demo model and view tests start from the same known state.
struct DemoContent {
    Account account;
    std::vector<Product> products;
    std::vector<Entitlement> entitlements;
    std::map<std::string, InstalledProduct> installed;
    Timestamp lastRefresh;

    // Every time is relative to `now`. The installed items lie in the default install folders under
    // `home`, named after the release's bundles. Touches nothing on disk.
    static DemoContent make(Timestamp now, const std::filesystem::path& home, const SystemFolders& system = {});
};

// Where the demo writes whatever it writes. The root is the user's own: a shared temporary folder must
// not let another user plant a link or a folder there and receive the demo's files.
struct DemoFolders {
    std::filesystem::path root;

    std::filesystem::path receipts() const { return root / "Receipts"; }
    std::filesystem::path staging() const { return root / "Staging"; }
    std::filesystem::path downloads() const { return root / "Downloads"; }
    std::filesystem::path snapshot() const { return root / "snapshot.json"; }

    // "quillmoor-access-demo" in XDG_RUNTIME_DIR when that is set to an absolute path, else
    // "quillmoor-access-demo-<uid>" in the temporary folder (TMPDIR, else /tmp). Names only.
    static std::filesystem::path rootPath(const RireriRevar::Lookup& lookup);

    // Creates the root (0700) or takes the one there, made private to the user again. Throws
    // std::filesystem::filesystem_error when the root is a symbolic link, not a folder, someone else's,
    // or cannot be made; nothing is written then.
    static DemoFolders prepare();
    static DemoFolders prepare(const RireriRevar::Lookup& lookup);
};

} // namespace virodo

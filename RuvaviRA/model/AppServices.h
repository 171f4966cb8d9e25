#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "RuvaviRA/model/DemoContent.h"
#include "RuvaviRA/model/DesktopActions.h"
#include "RuvaviRA/model/ModelClock.h"
#include "RuvaviRA/model/PreferenceStore.h"
#include "VirodoCore/HTTPTransport.h"
#include "VirodoCore/InstallLocations.h"
#include "VirodoCore/Receipts.h"
#include "VirodoCore/RireriRevar.h"
#include "VirodoCore/ServerEnvironment.h"
#include "VirodoCore/SessionStore.h"

namespace virodo {

// The local services the model works with, fixed at its construction: where files go, the preferences,
// the session and snapshot stores per server, the clock and the desktop. The factories may be called on
// any thread (a keyring store is made and read off the main thread).
struct AppServices {
    using SessionStoreFactory = std::function<std::shared_ptr<SessionStore>(const ServerEnvironment&)>;
    using SnapshotStoreFactory = std::function<SnapshotStore(const ServerEnvironment&)>;

    ReceiptStore receipts;
    std::filesystem::path stagingDirectory;
    std::filesystem::path downloadsDirectory;
    HTTPSession urlSession;
    std::shared_ptr<PreferenceStore> preferences;
    std::filesystem::path home;
    bool movesToTrash = true;
    SessionStoreFactory sessionStore;
    SnapshotStoreFactory snapshotStore;
    std::shared_ptr<ModelClock> clock = ModelClock::system();
    // The machine-wide install folders the scan also looks in.
    SystemFolders system = {};
    // The file manager and the program launcher; none: revealing and opening do nothing.
    std::shared_ptr<DesktopActions> desktop = nullptr;
    // False: every request to the service fails at once as offline, and nothing leaves the machine.
    bool reachesNetwork = true;

    // The running application's: its folders, the user's preferences on disk, the Trash, and a
    // session store per server.
    static AppServices live();
    // The same, with the desktop that the application's user interface provides.
    static AppServices live(std::shared_ptr<DesktopActions> desktop);
    // The demo's: files under `folders`, preferences and sessions in memory, the real home folder,
    // and no network.
    static AppServices demo(const DemoFolders& folders, std::shared_ptr<DesktopActions> desktop = nullptr);
    // The keyring (service "com.varuveverevira.virodo", account "session." + storage key) for production
    // and custom servers when a Secret Service answers; otherwise, and always for the development
    // server, the user-only file "<storage key>.json" in the sessions folder.
    static SessionStoreFactory liveSessionStores(RireriRevar folders,
                                                 std::function<bool()> isAdHoc = &CodeSigning::isAdHoc);
};

} // namespace virodo

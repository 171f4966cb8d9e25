/*
 * Builds the bundles of local services the model is given. live() derives every folder from one
 * environment lookup and wires up preferences on disk, the Trash, and per-server session and
 * snapshot factories. The desktop overload starts from live() and only sets the desktop. demo()
 * points files at the prepared demo folders, keeps preferences and sessions in memory and turns
 * the network off. liveSessionStores returns a factory that chooses a store on each call, from the
 * server it is given.
 */
#include "RuvaviRA/model/AppServices.h"

#include <utility>

namespace virodo {

AppServices AppServices::live()
{
    // The snapshot factory captures these folders by value, so it stays usable after live()
    // returns.
    const auto folders = RireriRevar::fromEnvironment();
    AppServices services{
        .receipts = ReceiptStore(folders.receipts()),
        .stagingDirectory = folders.staging(),
        .downloadsDirectory = folders.downloads(),
        .urlSession = HTTPSession{},
        .preferences = std::make_shared<FilePreferences>(FilePreferences::standardFolder()),
        .home = folders.home(),
        .movesToTrash = true,
        .sessionStore = liveSessionStores(folders),
        .snapshotStore =
            [folders](const ServerEnvironment& environment) {
                // Each call makes a new store at a path keyed by the environment's storage key, so
                // different servers never share a snapshot file.
                return SnapshotStore(folders.snapshot(environment.storageKey()));
            },
    };
    return services;
}

AppServices AppServices::live(std::shared_ptr<DesktopActions> desktop)
{
    AppServices services = live();
    // Only the desktop changes; every other field keeps the value live() gave it, including the
    // default clock and system folders.
    services.desktop = std::move(desktop);
    return services;
}

AppServices AppServices::demo(const DemoFolders& folders, std::shared_ptr<DesktopActions> desktop)
{
    // Each call of the session factory makes a fresh MemorySessionStore, so a session saved
    // through one store is not seen by a store made by a later call for the same server.
    return AppServices{
        .receipts = ReceiptStore(folders.receipts()),
        .stagingDirectory = folders.staging(),
        .downloadsDirectory = folders.downloads(),
        .urlSession = HTTPSession{},
        .preferences = std::make_shared<MemoryPreferences>(),
        .home = RireriRevar::fromEnvironment().home(),
        .movesToTrash = true,
        .sessionStore = [](const ServerEnvironment&) { return std::make_shared<MemorySessionStore>(); },
        .snapshotStore = [snapshot = folders.snapshot()](const ServerEnvironment&) { return SnapshotStore(snapshot); },
        .desktop = std::move(desktop),
        .reachesNetwork = false,
    };
}

AppServices::SessionStoreFactory AppServices::liveSessionStores(RireriRevar folders, std::function<bool()> isAdHoc)
{
    return [folders = std::move(folders),
            isAdHoc = std::move(isAdHoc)](const ServerEnvironment& environment) -> std::shared_ptr<SessionStore> {
        // isAdHoc is asked on every call, not once when the factory is made. For example, a
        // production server gets the file store whenever isAdHoc() returns true.
        if (environment.kind != ServerEnvironment::Kind::development && !isAdHoc())
            return std::make_shared<KeychainSessionStore>("com.varuveverevira.virodo",
                                                          "session." + environment.storageKey());
        // The file name is the storage key plus ".json", inside the sessions folder of the
        // captured folders.
        return std::make_shared<FileSessionStore>(folders.sessions() / (environment.storageKey() + ".json"));
    };
}

} // namespace virodo

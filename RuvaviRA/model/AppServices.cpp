#include "RuvaviRA/model/AppServices.h"

#include <utility>

#include "RuvaviRA/model/AppModel.h"

namespace virodo {

AppServices AppServices::live()
{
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
                return SnapshotStore(folders.snapshot(environment.storageKey()));
            },
    };
    return services;
}

AppServices AppServices::live(std::shared_ptr<DesktopActions> desktop)
{
    AppServices services = live();
    services.desktop = std::move(desktop);
    return services;
}

AppServices AppServices::demo(const DemoFolders& folders, std::shared_ptr<DesktopActions> desktop)
{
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
        if (environment.kind != ServerEnvironment::Kind::development && !isAdHoc())
            return std::make_shared<KeychainSessionStore>("com.varuveverevira.virodo",
                                                          "session." + environment.storageKey());
        return std::make_shared<FileSessionStore>(folders.sessions() / (environment.storageKey() + ".json"));
    };
}

// --- The models over them ---------------------------------------------------------------------------------

std::unique_ptr<AppModel> AppModel::live() { return std::make_unique<AppModel>(Services::live()); }

std::unique_ptr<AppModel> AppModel::live(std::shared_ptr<DesktopActions> desktop)
{
    return std::make_unique<AppModel>(Services::live(std::move(desktop)));
}

std::unique_ptr<AppModel> AppModel::demo(Section section, std::optional<std::string> productId, bool signedOut,
                                         std::shared_ptr<DesktopActions> desktop)
{
    return demo(Services::demo(DemoFolders::prepare(), std::move(desktop)), section, std::move(productId), signedOut);
}

std::unique_ptr<AppModel> AppModel::demo(Services services, Section section, std::optional<std::string> productId,
                                         bool signedOut)
{
    auto model = std::make_unique<AppModel>(std::move(services));
    model->loadDemoContent();
    model->setSection(section);
    if (productId)
        model->setPath({std::move(*productId)});
    if (signedOut)
        model->setPhase(Phase::signedOut);
    return model;
}

void AppModel::loadDemoContent()
{
    // Out of the phase `starting`, so that `start()` reads no snapshot and asks no service.
    auto content = DemoContent::make(now(), m_services.home, m_services.system);
    setPhase(Phase::signedIn);
    setAccount(std::move(content.account));
    setConnection(Connection::online);
    setProducts(std::move(content.products));
    setEntitlements(std::move(content.entitlements));
    setInstalled(std::move(content.installed));
    setLastRefresh(content.lastRefresh);
}

} // namespace virodo

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QFuture>
#include <QObject>
#include <QThreadPool>

#include "RuvaviRA/model/AppServices.h"
#include "RuvaviRA/model/InstallJob.h"
#include "RuvaviRA/model/ModelSession.h"
#include "RuvaviRA/model/Notice.h"
#include "RuvaviRA/model/ProductState.h"
#include "VirodoCore/Account.h"
#include "VirodoCore/Cancellation.h"
#include "VirodoCore/Catalog.h"
#include "VirodoCore/DivivuDedadi.h"
#include "VirodoCore/InstallLocations.h"
#include "VirodoCore/Messages.h"
#include "VirodoCore/PackageInstaller.h"

namespace virodo {

// The model's running installs, updates, claims and uninstalls, and the actions on a product's installed
// items: each install job runs ticket, download, verification and installation, and reports every change
// of its job to the model, which holds what the views read. It lives on the main thread; its blocking
// work runs on the model's pool.
//
// It reaches the model only through `Host` and keeps no copy of the library: the jobs the views read are
// the model's, changed one product at a time.
class InstallPipeline final : public QObject {
    Q_OBJECT

public:
    // What the pipeline asks of the model that owns it.
    struct Host {
        // The session now, and whether one taken earlier still is: a claim that answers for an earlier one
        // changes nothing.
        std::function<ModelSession()> session;
        std::function<bool(const ModelSession&)> isCurrent;
        // The client of the server talked to now (another one after a server switch).
        std::function<QFuture<std::shared_ptr<DivivuDedadi>>()> client;
        // The library as the model holds it, jobs included.
        std::function<const LibraryState&()> library;
        // The install folders of this moment.
        std::function<InstallLocations()> locations;
        // Scans again what is installed of the product an operation changed.
        std::function<void(const std::string& productId)> rescan;
        // Items an install left in their plug-in folders, for the scans to show beside the product.
        std::function<void(const std::string& productId, const std::vector<InstalledItem>& items)> keepLeftBehind;
        std::function<void(Notice)> show;
        // The service said the session is over: the model ends it, once, with its notice.
        std::function<void()> sessionExpired;
        // Creates or changes the product's job; none ends it.
        std::function<void(const std::string& productId, std::optional<InstallJob> job)> setJob;
        // Replaces the account's entitlements, and keeps them in the offline snapshot.
        std::function<void(std::vector<Entitlement>)> setEntitlements;
    };

    // `services` and `pool` are the owner's and outlive the pipeline.
    InstallPipeline(const AppServices& services, QThreadPool& pool, Host host, QObject* parent = nullptr);
    // Cancels the jobs, waits for the pool's workers and removes the downloads no job came back for.
    ~InstallPipeline() override;

    // The model's operations of the same names (see `AppModel`).
    QFuture<void> install(const Product& product);
    void installAllUpdates();
    void cancel(const std::string& productId);
    QFuture<void> claim(const Product& product);
    QFuture<void> uninstall(const Product& product);
    // `AppModel::revealInFileManager`, `AppModel::revealItemInFileManager` and `AppModel::openApp`.
    void reveal(const Product& product);
    void revealItem(const std::filesystem::path& item);
    void openApp(const Product& product) const;

    // Asks every running job to stop, as a sign-out or a server switch does.
    void cancelAll();
    // Takes back or finishes what a kill or a power cut interrupted, and sweeps what it left behind; at
    // start, while no job owns a download.
    QFuture<void> recover();

private:
    // What every step of one install job carries.
    struct Run {
        Product product;
        Release release;
        bool isUpdate;
        std::shared_ptr<CancellationSource> task;
        std::function<void()> done;
    };
    using RunPtr = std::shared_ptr<const Run>;

    PackageInstaller installer() const;
    void runInstall(const RunPtr& run);
    void download(const RunPtr& run, DownloadTicket ticket);
    void verifyAndInstall(const RunPtr& run, const DownloadTicket& ticket, const std::filesystem::path& file);
    // `leftBehind`: the items the install left in their plug-in folders, to be told.
    void finishInstall(const RunPtr& run, std::optional<std::filesystem::path> file, const std::exception_ptr& failure,
                       const std::vector<InstalledItem>& leftBehind = {});
    void setStage(const std::string& productId, InstallJob::Stage stage);
    void applyProgress(const std::string& productId, DownloadProgress progress);
    void merge(const Entitlement& entitlement);
    // Asks the desktop to show `items`; a failure becomes a notice that names `name`.
    void showInFileManager(const std::string& name, const std::vector<std::filesystem::path>& items);

    const AppServices& m_services;
    // The model's pool, for requests to the service.
    QThreadPool& m_pool;
    // Packages' downloads, checks and installs, a thread each while they run: a stalled transfer never
    // holds up a request, and no number of jobs waits for another's end.
    QThreadPool m_transfers;
    const Host m_host;
    // Fires only when the pipeline ends: a user's cancel leaves an unpack alone once it has begun, but
    // quitting stops bsdtar and rolls the install back rather than waiting for it.
    CancellationSource m_ending;
    // The running task of each install or update job, by product identifier.
    std::map<std::string, std::shared_ptr<CancellationSource>> m_tasks;
    // The download file of every running job: one that a job never came back for is removed when the
    // pipeline ends.
    std::set<std::filesystem::path> m_downloadFiles;
    // The session of each running claim, by product identifier.
    std::map<std::string, std::uint64_t> m_claims;
    // The products being uninstalled now.
    std::set<std::string> m_uninstalls;
};

} // namespace virodo

#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QFuture>
#include <QObject>
#include <QThreadPool>

#include "RuvaviRA/model/AppServices.h"
#include "RuvaviRA/model/AppSettings.h"
#include "RuvaviRA/model/DemoContent.h"
#include "RuvaviRA/model/DesktopActions.h"
#include "RuvaviRA/model/InstallJob.h"
#include "RuvaviRA/model/ModelClock.h"
#include "RuvaviRA/model/ModelSession.h"
#include "RuvaviRA/model/Notice.h"
#include "RuvaviRA/model/PreferenceStore.h"
#include "RuvaviRA/model/ProductState.h"
#include "RuvaviRA/model/SnapshotWriter.h"
#include "VirodoCore/Account.h"
#include "VirodoCore/Cancellation.h"
#include "VirodoCore/Catalog.h"
#include "VirodoCore/DivivuDedadi.h"
#include "VirodoCore/HTTPTransport.h"
#include "VirodoCore/InstallLocations.h"
#include "VirodoCore/InstallScanner.h"
#include "VirodoCore/Receipts.h"
#include "VirodoCore/RireriRevar.h"
#include "VirodoCore/ServerEnvironment.h"
#include "VirodoCore/SessionStore.h"

namespace virodo {

class InstallPipeline;

// The one state object behind the user interface: the session's phase, the connection, the library, what
// is installed, the navigation, the search text and the notice, with every action on them.
//
// It lives on the main thread, and so does every property and signal: each observed property has its own
// change signal, emitted only when the new value differs from the old one. Network and keyring work runs
// on the model's own thread pool; its results come back to the main thread, where a session generation
// counter (raised at the session end, at a sign-in and at a server switch) makes every result that belongs
// to an earlier session change nothing.
class AppModel final : public QObject {
    Q_OBJECT

public:
    enum class Phase { starting, signedOut, signedIn };
    enum class Connection { unknown, online, offline };
    enum class Section { library, discover, updates, account };
    static constexpr std::array<Section, 4> allSections{Section::library, Section::discover, Section::updates,
                                                        Section::account};
    // "library", "discover", "updates", "account".
    static std::string_view rawValue(Section section);
    // Exactly one of the four raw values; anything else is nothing.
    static std::optional<Section> sectionFromRawValue(std::string_view text);
    // "My Plugins", "Discover", "Updates", "Account".
    static std::string_view title(Section section);

    // The local services the model works with, fixed at construction (see `AppServices`).
    using Services = AppServices;

    // Loads the settings and begins building the client of their server (its stored session is read off
    // the main thread). No network work: `start()` begins the session.
    explicit AppModel(Services services, QObject* parent = nullptr);
    // Cancels the model's requests and waits for its workers.
    ~AppModel() override;

    static std::unique_ptr<AppModel> live();
    static std::unique_ptr<AppModel> live(std::shared_ptr<DesktopActions> desktop);

    // A model signed in to the sample library (`DemoContent`) over the demo services in the user's own
    // scratch folder, showing `section` and, when given, the page of `productId` (not checked against the
    // catalogue); with `signedOut` the sign-in form shows over the loaded library. It never contacts a
    // service. Throws std::filesystem::filesystem_error when the scratch folder is refused
    // (`DemoFolders::prepare`).
    static std::unique_ptr<AppModel> demo(Section section, std::optional<std::string> productId, bool signedOut,
                                          std::shared_ptr<DesktopActions> desktop = nullptr);
    // The same over the given services.
    static std::unique_ptr<AppModel> demo(Services services, Section section, std::optional<std::string> productId,
                                          bool signedOut);

    const Services& services() const { return m_services; }

    // Observed state.
    const AppSettings& settings() const { return m_settings; }
    Phase phase() const { return m_phase; }
    const std::optional<Account>& account() const { return m_account; }
    Connection connection() const { return m_connection; }
    const std::optional<std::string>& connectionProblem() const { return m_connectionProblem; }
    const std::vector<Product>& products() const { return m_library.products; }
    const std::vector<Entitlement>& entitlements() const { return m_library.entitlements; }
    const std::map<std::string, InstalledProduct>& installed() const { return m_library.installed; }
    const std::map<std::string, InstallJob>& jobs() const { return m_library.jobs; }
    // The four above together, as the product rules read them.
    const LibraryState& library() const { return m_library; }
    const std::optional<Timestamp>& lastRefresh() const { return m_lastRefresh; }
    bool isRefreshing() const { return m_isRefreshing; }
    Section section() const { return m_section; }
    const std::vector<std::string>& path() const { return m_path; }
    const std::string& searchText() const { return m_searchText; }
    const std::optional<Notice>& notice() const { return m_notice; }

    // Written by the views.
    void setSection(Section section);
    void setPath(std::vector<std::string> path);
    void setSearchText(std::string text);
    // The banner's close button clears it; any value may be set.
    void setNotice(std::optional<Notice> notice);

    // The server of the current settings (not necessarily the one the client talks to until a switch ends).
    ServerEnvironment environment() const { return m_settings.environment(); }

    // Shows the section's own page.
    void navigate(Section section);

    // Each returned future finishes when the operation has ended; none of them has to be awaited.

    // Once per phase `starting`: the offline snapshot, the stored session, the service's status, then
    // (signed in) the session's renewal and a reload.
    QFuture<void> start();
    // Sets the connection from one status request.
    QFuture<void> checkServer();
    // Fails with the client's APIError and changes nothing then; "Cancelled." when the server was switched
    // meanwhile. Reaches `signedIn` only after the library was reloaded.
    QFuture<void> signIn(const std::string& email, const std::string& password);
    QFuture<void> registerAccount(const std::string& name, const std::string& email, const std::string& password);
    // Cancels the install jobs, signs the client out and ends the session; keeps the catalogue.
    QFuture<void> signOut();
    // Replaces `installed` with a fresh scan of the current catalogue.
    void rescan();
    // Reloads the library when signed in.
    QFuture<void> refresh();
    // The application came to the front: reloads when signed in, update checks are on and the last
    // reload is more than 900 seconds old.
    void applicationDidBecomeActive();

    // Shows the notice and removes it after 5 seconds (8 for an error), unless another replaced it.
    void show(Notice notice);
    // A "quillmoor-access://product/<id>" link opens that product's page; before sign-in it waits for it.
    void open(const std::string& url);

    // Installs or updates the product's latest release as a job in `jobs`: ticket, download, verification,
    // installation, rescan and notice. Nothing when the product has a job, has no release or is being
    // uninstalled. The future finishes when the job has ended, whatever its outcome.
    QFuture<void> install(const Product& product);
    // Installs every product of `updates`, in that order.
    void installAllUpdates();
    // Asks the product's job to stop; it ends with its notice once it has. Nothing happens once the job
    // is installing, or without a job.
    void cancel(const std::string& productId);
    // Adds a free product to the account, then installs it. A second claim of the product while one runs
    // is ignored; a claim answering after the session ended or the server changed changes nothing.
    QFuture<void> claim(const Product& product);
    // Removes the product's installed bundles (to the Trash when the services say so) and its receipt,
    // then rescans and tells the outcome. Nothing while the product has a job or is being uninstalled.
    QFuture<void> uninstall(const Product& product);
    // Shows every installed item of the product in the file manager; nothing when it is not installed.
    // Where the desktop cannot, an error notice says why.
    void revealInFileManager(const Product& product);
    // Shows one installed item in the file manager, the same way.
    void revealItemInFileManager(const std::filesystem::path& item);
    // Starts the product's first installed application; nothing when it has none.
    void openApp(const Product& product);

    // Applies `change` to a copy of the settings. Equal: nothing. Same server: saved and rescanned.
    // Another server: saved, then a separate main-thread task switches the model to it; the future
    // finishes when that switch has started the new session.
    QFuture<void> updateSettings(const std::function<void(AppSettings&)>& change);

    // The offline snapshot is written on the pool after a reload: this finishes once every write and
    // removal asked for so far has landed.
    QFuture<void> snapshotsWritten() const;

signals:
    void settingsChanged();
    void phaseChanged();
    void accountChanged();
    void connectionChanged();
    void connectionProblemChanged();
    void productsChanged();
    void entitlementsChanged();
    void installedChanged();
    void jobsChanged();
    // The product's job was created, changed its stage or progress, or ended; `jobsChanged` follows.
    void jobChanged(const std::string& productId);
    void lastRefreshChanged();
    void isRefreshingChanged();
    void sectionChanged();
    void pathChanged();
    void searchTextChanged();
    void noticeChanged();

private:
    using Done = std::function<void()>;

    using Session = ModelSession;

    template <class T>
    void assign(T& field, T value, void (AppModel::*changed)());

    Session currentSession() const;
    bool isCurrent(const Session& session) const { return session.generation == m_generation; }
    // Every result of the session that ends now is stale; leaving the server also cancels its requests.
    void beginNewSession(bool leavesServer);
    void makeClient(const ServerEnvironment& environment);
    SnapshotStore snapshotStore() const;
    bool isInLibrary(const std::string& productId) const;
    Timestamp now() const { return m_services.clock->now(); }
    Section firstSection() const;

    void startSteps(const Done& done);
    void readStoredSession(const Session& session, const Done& done);
    // After an operation on one product: only its receipt and bundles are read again.
    void rescan(const std::string& productId);
    void resumeSession(const Session& session, const Done& done);
    void finishStart(const Session& session, const Done& done);
    void checkServerSteps(const Done& done);
    QFuture<void> beginSession(std::function<Account(DivivuDedadi&, const CancellationToken&)> request);
    void didSignIn(Account account, const Done& done);
    void endSession(std::optional<Notice> notice);
    void reload(const Done& done);
    // `snapshotCopy`: a copy of `products` for the offline snapshot, made off the main thread.
    void finishReload(const Session& session, const std::exception_ptr& failure, std::vector<Product> products,
                      std::vector<Product> snapshotCopy, std::vector<Entitlement> entitlements);
    void saveSnapshot();
    // The same, given a copy of the catalogue.
    void saveSnapshot(std::vector<Product> products);
    void switchEnvironment(const Done& done);
    void openPendingURL();

    void loadDemoContent();
    template <class F>
    auto withClient(const CancellationToken& cancellation, F call);

    void setSettings(AppSettings settings);
    void setPhase(Phase phase);
    void setAccount(std::optional<Account> account);
    void setConnection(Connection connection);
    void setConnectionProblem(std::optional<std::string> problem);
    void setProducts(std::vector<Product> products);
    void setEntitlements(std::vector<Entitlement> entitlements);
    void setInstalled(std::map<std::string, InstalledProduct> installed);
    void setJob(const std::string& productId, std::optional<InstallJob> job);
    void setLastRefresh(std::optional<Timestamp> lastRefresh);
    void setIsRefreshing(bool isRefreshing);

    const Services m_services;
    QThreadPool m_pool;
    // After the pool, so that it ends before it: its writes run there.
    SnapshotWriter m_snapshots{m_pool};
    // Built on the pool: a keyring store blocks on D-Bus, which the main thread never waits for.
    QFuture<std::shared_ptr<DivivuDedadi>> m_client;
    // The server the client talks to: its snapshot is the one read and written, whatever the settings say.
    ServerEnvironment m_clientEnvironment;

    AppSettings m_settings;
    Phase m_phase = Phase::starting;
    std::optional<Account> m_account;
    Connection m_connection = Connection::unknown;
    std::optional<std::string> m_connectionProblem;
    LibraryState m_library;
    // Kept across scans for its cache of parsed receipts and Info.plists.
    InstallScanner m_scanner;
    std::optional<Timestamp> m_lastRefresh;
    bool m_isRefreshing = false;
    Section m_section = Section::library;
    std::vector<std::string> m_path;
    std::string m_searchText;
    std::optional<Notice> m_notice;

    std::uint64_t m_generation = 0;
    std::unique_ptr<CancellationSource> m_sessionWork = std::make_unique<CancellationSource>();
    // The session whose reload runs now and owns `isRefreshing`; a reload of an earlier one never blocks
    // the current session's.
    std::optional<std::uint64_t> m_reloadGeneration;
    // The session for which `start()` has run: once per phase `starting`.
    std::optional<std::uint64_t> m_startedGeneration;
    std::unique_ptr<ModelClock::Timer> m_noticeDismissal;
    std::optional<std::string> m_pendingURL;
    // Last, so that it ends first: its jobs' steps still reach the model's state.
    std::unique_ptr<InstallPipeline> m_pipeline;
};

} // namespace virodo

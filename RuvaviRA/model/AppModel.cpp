#include "RuvaviRA/model/AppModel.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include <QMetaObject>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include "RuvaviRA/model/RawURL.h"
#include "VirodoCore/APIClient.h"
#include "VirodoCore/PackageDownloader.h"
#include "VirodoCore/Utilities.h"

namespace virodo {
namespace {

using namespace std::chrono_literals;

constexpr auto kStaleLibraryAge = 900s;
constexpr auto kNoticeTime = 5s;
constexpr auto kErrorNoticeTime = 8s;
// Downloads hold a thread each for their whole length; the service's requests must still find one.
constexpr int kWorkerThreads = 32;

// What a worker hands back to the main thread: a value, or the failure it threw.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr failure;
};

template <class F>
using WorkResult = std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, std::monostate, std::invoke_result_t<F>>;

// Runs `work` on `pool`; every exception comes back as the outcome's failure. Continue with
// `.then(this, …)`: on a future that has already ended, that runs at once, inside `then`, so no step may
// count on running after the statements that follow the one that started it.
template <class F>
QFuture<Outcome<WorkResult<F>>> runOn(QThreadPool& pool, F work)
{
    return QtConcurrent::run(&pool, [work = std::move(work)] {
        Outcome<WorkResult<F>> outcome;
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
                work();
                outcome.value.emplace();
            } else {
                outcome.value.emplace(work());
            }
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        return outcome;
    });
}

// Runs `call` with the client once it is built, on `pool`.
template <class F>
auto runWithClient(QThreadPool& pool, const QFuture<std::shared_ptr<DivivuDedadi>>& client,
                CancellationToken cancellation, F call)
{
    return runOn(pool, [client, cancellation = std::move(cancellation), call = std::move(call)] {
        return call(*client.result(), cancellation);
    });
}

// The future that a public operation hands out, finished by whichever step ends the operation.
class Completion {
public:
    Completion()
        : m_promise(std::make_shared<QPromise<void>>())
    {
        m_promise->start();
    }

    QFuture<void> future() const { return m_promise->future(); }
    void finish() const { m_promise->finish(); }
    void fail(std::exception_ptr failure) const
    {
        m_promise->setException(std::move(failure));
        m_promise->finish();
    }
    std::function<void()> done() const
    {
        return [promise = m_promise] { promise->finish(); };
    }

private:
    std::shared_ptr<QPromise<void>> m_promise;
};

QFuture<void> finished()
{
    Completion completion;
    completion.finish();
    return completion.future();
}

// A model without network fails every request the way an unreachable service would.
void refuseUnlessReachable(bool reachesNetwork)
{
    if (!reachesNetwork)
        throw APIError::offline("This model does not connect to any service.");
}

Notice sessionEndedNotice()
{
    return Notice::info("Your session has ended", "Please sign in again.");
}

// What the user reads of a failure: the description of this system's own errors, else the failure's text.
std::string userText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        return error.description();
    } catch (const DownloadError& error) {
        return error.description();
    } catch (const InstallError& error) {
        return error.description();
    } catch (const ProcessError& error) {
        return error.description();
    } catch (const TransportError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

bool isCancellation(const std::exception_ptr& failure)
{
    return APIError::from(failure).kind() == APIError::Kind::cancelled;
}

void removeQuietly(const std::filesystem::path& file)
{
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

void keepValidIdentifiers(std::vector<Product>& products)
{
    std::erase_if(products, [](const Product& product) { return !isValidProductId(product.id); });
}

} // namespace

// --- Sections ----------------------------------------------------------------------------------------------

std::string_view AppModel::rawValue(Section section)
{
    switch (section) {
    case Section::library: return "library";
    case Section::discover: return "discover";
    case Section::updates: return "updates";
    case Section::account: return "account";
    }
    return {};
}

std::optional<AppModel::Section> AppModel::sectionFromRawValue(std::string_view text)
{
    for (const Section section : allSections)
        if (rawValue(section) == text)
            return section;
    return std::nullopt;
}

std::string_view AppModel::title(Section section)
{
    switch (section) {
    case Section::library: return "My Plugins";
    case Section::discover: return "Discover";
    case Section::updates: return "Updates";
    case Section::account: return "Account";
    }
    return {};
}

// --- Services ----------------------------------------------------------------------------------------------

AppModel::Services AppModel::Services::live()
{
    const auto folders = RireriRevar::fromEnvironment();
    Services services{
        .receipts = ReceiptStore(folders.receipts()),
        .stagingDirectory = folders.staging(),
        .downloadsDirectory = folders.downloads(),
        .urlSession = HTTPSession{},
        .preferences = std::make_shared<FilePreferences>(FilePreferences::standardFolder()),
        .home = folders.home(),
        .movesToTrash = true,
        .sessionStore = liveSessionStores(folders),
        .snapshotStore = [folders](const ServerEnvironment& environment) {
            return SnapshotStore(folders.snapshot(environment.storageKey()));
        },
    };
    return services;
}

AppModel::Services AppModel::Services::live(std::shared_ptr<DesktopActions> desktop)
{
    Services services = live();
    services.desktop = std::move(desktop);
    return services;
}

AppModel::Services AppModel::Services::demo(const DemoFolders& folders, std::shared_ptr<DesktopActions> desktop)
{
    return Services{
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

AppModel::Services::SessionStoreFactory AppModel::Services::liveSessionStores(RireriRevar folders,
                                                                              std::function<bool()> isAdHoc)
{
    return [folders = std::move(folders), isAdHoc = std::move(isAdHoc)](
               const ServerEnvironment& environment) -> std::shared_ptr<SessionStore> {
        if (environment.kind != ServerEnvironment::Kind::development && !isAdHoc())
            return std::make_shared<KeychainSessionStore>("com.varuveverevira.virodo",
                                                          "session." + environment.storageKey());
        return std::make_shared<FileSessionStore>(folders.sessions() / (environment.storageKey() + ".json"));
    };
}

// --- Construction ------------------------------------------------------------------------------------------

AppModel::AppModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_clientEnvironment(ServerEnvironment::production())
    , m_settings(AppSettings::load(*m_services.preferences, m_services.home))
{
    m_pool.setMaxThreadCount(kWorkerThreads);
    makeClient(m_settings.environment());
}

AppModel::~AppModel()
{
    m_sessionWork->cancel();
    cancelJobs();
    m_pool.waitForDone();
    // The steps that would have removed them never run once the model is gone.
    for (const auto& file : m_downloadFiles)
        removeQuietly(file);
}

std::unique_ptr<AppModel> AppModel::live()
{
    return std::make_unique<AppModel>(Services::live());
}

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

void AppModel::makeClient(const ServerEnvironment& environment)
{
    m_clientEnvironment = environment;
    m_client = QtConcurrent::run(&m_pool, [factory = m_services.sessionStore, environment,
                                           session = m_services.urlSession] {
        return std::make_shared<DivivuDedadi>(environment, factory(environment), session);
    });
}

template <class F>
auto AppModel::withClient(const CancellationToken& cancellation, F call)
{
    return runWithClient(m_pool, m_client, cancellation,
                         [call = std::move(call), reachesNetwork = m_services.reachesNetwork](
                             DivivuDedadi& client, const CancellationToken& token) {
                             refuseUnlessReachable(reachesNetwork);
                             return call(client, token);
                         });
}

// --- Observed state ----------------------------------------------------------------------------------------

template <class T>
void AppModel::assign(T& field, T value, void (AppModel::*changed)())
{
    if (field == value)
        return;
    field = std::move(value);
    emit(this->*changed)();
}

void AppModel::setSettings(AppSettings settings) { assign(m_settings, std::move(settings), &AppModel::settingsChanged); }
void AppModel::setPhase(Phase phase) { assign(m_phase, phase, &AppModel::phaseChanged); }
void AppModel::setAccount(std::optional<Account> account) { assign(m_account, std::move(account), &AppModel::accountChanged); }
void AppModel::setConnection(Connection connection) { assign(m_connection, connection, &AppModel::connectionChanged); }
void AppModel::setConnectionProblem(std::optional<std::string> problem)
{
    assign(m_connectionProblem, std::move(problem), &AppModel::connectionProblemChanged);
}
void AppModel::setProducts(std::vector<Product> products)
{
    assign(m_library.products, std::move(products), &AppModel::productsChanged);
}
void AppModel::setEntitlements(std::vector<Entitlement> entitlements)
{
    assign(m_library.entitlements, std::move(entitlements), &AppModel::entitlementsChanged);
}
void AppModel::setInstalled(std::map<std::string, InstalledProduct> installed)
{
    assign(m_library.installed, std::move(installed), &AppModel::installedChanged);
}
void AppModel::setJobs(std::map<std::string, InstallJob> jobs) { assign(m_library.jobs, std::move(jobs), &AppModel::jobsChanged); }
void AppModel::setLastRefresh(std::optional<Timestamp> lastRefresh)
{
    assign(m_lastRefresh, lastRefresh, &AppModel::lastRefreshChanged);
}
void AppModel::setIsRefreshing(bool isRefreshing) { assign(m_isRefreshing, isRefreshing, &AppModel::isRefreshingChanged); }
void AppModel::setSection(Section section) { assign(m_section, section, &AppModel::sectionChanged); }
void AppModel::setPath(std::vector<std::string> path) { assign(m_path, std::move(path), &AppModel::pathChanged); }
void AppModel::setSearchText(std::string text) { assign(m_searchText, std::move(text), &AppModel::searchTextChanged); }
void AppModel::setNotice(std::optional<Notice> notice) { assign(m_notice, std::move(notice), &AppModel::noticeChanged); }

void AppModel::navigate(Section section)
{
    setSection(section);
    setPath({});
}

// --- Sessions ----------------------------------------------------------------------------------------------

AppModel::Session AppModel::currentSession() const
{
    return {m_generation, m_sessionWork->token()};
}

void AppModel::beginNewSession(bool leavesServer)
{
    ++m_generation;
    // Nothing the old server still owes can change the model: its requests need not go on. On the same
    // server they run to their end, and their results are set aside.
    if (leavesServer) {
        m_sessionWork->cancel();
        m_sessionWork = std::make_unique<CancellationSource>();
    }
}

SnapshotStore AppModel::snapshotStore() const
{
    return m_services.snapshotStore(m_clientEnvironment);
}

bool AppModel::isInLibrary(const std::string& productId) const
{
    return std::ranges::any_of(ProductState::libraryProducts(m_library, now()),
                               [&](const Product& product) { return product.id == productId; });
}

AppModel::Section AppModel::firstSection() const
{
    return ProductState::libraryProducts(m_library, now()).empty() ? Section::discover : Section::library;
}

void AppModel::cancelJobs()
{
    for (const auto& [productId, task] : m_tasks)
        task->cancel();
}

QFuture<void> AppModel::start()
{
    if (m_phase != Phase::starting || m_startedGeneration == m_generation)
        return finished();
    Completion completion;
    startSteps(completion.done());
    return completion.future();
}

void AppModel::startSteps(const Done& done)
{
    const Session session = currentSession();
    m_startedGeneration = session.generation;
    if (auto snapshot = snapshotStore().load()) {
        // The file is only a cache: an identifier in it that could name a file is dropped like one from the service.
        keepValidIdentifiers(snapshot->products);
        setProducts(std::move(snapshot->products));
        setEntitlements(std::move(snapshot->entitlements));
        setLastRefresh(snapshot->savedAt);
    }

    struct Stored {
        bool hasSession = false;
        std::optional<Account> account;
    };
    // Only the client's own state is read here: no request.
    runWithClient(m_pool, m_client, session.cancellation, [](DivivuDedadi& client, const CancellationToken&) {
        return Stored{client.hasSession(), client.account()};
    }).then(this, [this, session, done](const Outcome<Stored>& stored) {
        if (!isCurrent(session))
            return done();
        if (!stored.value || !stored.value->hasSession) {
            setPhase(Phase::signedOut);
        } else {
            setAccount(stored.value->account);
            rescan();
            setSection(firstSection());
            setPhase(Phase::signedIn);
        }
        checkServerSteps([this, session, done] {
            if (!isCurrent(session) || m_phase != Phase::signedIn)
                return done();
            resumeSession(session, done);
        });
    });
}

void AppModel::resumeSession(const Session& session, const Done& done)
{
    withClient(session.cancellation, [](DivivuDedadi& client, const CancellationToken& cancellation) {
        return client.resumeSession(cancellation);
    }).then(this, [this, session, done](const Outcome<std::optional<Account>>& resumed) {
        if (!isCurrent(session))
            return done();
        if (resumed.failure) {
            const APIError error = APIError::from(resumed.failure);
            if (error.kind() == APIError::Kind::sessionExpired) {
                endSession(sessionEndedNotice());
            } else {
                // Offline with the snapshot on screen: the session is still good.
                setConnection(Connection::offline);
                setConnectionProblem(error.description());
            }
            return finishStart(session, done);
        }
        if (!*resumed.value)
            return finishStart(session, done);
        setAccount(**resumed.value);
        if (m_phase != Phase::signedIn)
            return finishStart(session, done);
        reload([this, session, done] { finishStart(session, done); });
    });
}

void AppModel::finishStart(const Session& session, const Done& done)
{
    // A link that came with the launch waited for the stored session to be signed in.
    if (isCurrent(session) && m_phase == Phase::signedIn)
        openPendingURL();
    done();
}

QFuture<void> AppModel::checkServer()
{
    Completion completion;
    checkServerSteps(completion.done());
    return completion.future();
}

void AppModel::checkServerSteps(const Done& done)
{
    const Session session = currentSession();
    withClient(session.cancellation, [](DivivuDedadi& client, const CancellationToken& cancellation) {
        client.status(cancellation);
    }).then(this, [this, session, done](const Outcome<std::monostate>& status) {
        if (isCurrent(session)) {
            if (status.failure) {
                setConnection(Connection::offline);
                setConnectionProblem(APIError::from(status.failure).description());
            } else {
                setConnection(Connection::online);
                setConnectionProblem(std::nullopt);
            }
        }
        done();
    });
}

QFuture<void> AppModel::signIn(const std::string& email, const std::string& password)
{
    return beginSession([email, password](DivivuDedadi& client, const CancellationToken& cancellation) {
        return client.signIn(email, password, cancellation);
    });
}

QFuture<void> AppModel::registerAccount(const std::string& name, const std::string& email, const std::string& password)
{
    return beginSession([name, email, password](DivivuDedadi& client, const CancellationToken& cancellation) {
        return client.registerAccount(name, email, password, cancellation);
    });
}

QFuture<void> AppModel::beginSession(std::function<Account(DivivuDedadi&, const CancellationToken&)> request)
{
    Completion completion;
    const Session session = currentSession();
    withClient(session.cancellation, std::move(request))
        .then(this, [this, session, completion](const Outcome<Account>& signedIn) {
            // After a switch the form belongs to another server: whatever came back is not this one's.
            if (!isCurrent(session))
                return completion.fail(std::make_exception_ptr(APIError::cancelled()));
            if (signedIn.failure)
                return completion.fail(signedIn.failure);
            didSignIn(*signedIn.value, completion.done());
        });
    return completion.future();
}

void AppModel::didSignIn(Account account, const Done& done)
{
    beginNewSession(false);
    const Session session = currentSession();
    setAccount(account);
    // Until the reload answers, no entitlement of a snapshot from another account shows under this one.
    setEntitlements({});
    setConnection(Connection::online);
    setPath({});
    reload([this, session, id = account.id, done] {
        if (!isCurrent(session))
            return done();
        setSection(firstSection());
        if (m_account && m_account->id == id)
            setPhase(Phase::signedIn);
        openPendingURL();
        done();
    });
}

QFuture<void> AppModel::signOut()
{
    Completion completion;
    cancelJobs();
    const Session session = currentSession();
    withClient(session.cancellation, [](DivivuDedadi& client, const CancellationToken& cancellation) {
        client.signOut(cancellation);
    }).then(this, [this, session, completion](const Outcome<std::monostate>&) {
        if (isCurrent(session))
            endSession(std::nullopt);
        completion.finish();
    });
    return completion.future();
}

void AppModel::endSession(std::optional<Notice> notice)
{
    beginNewSession(false);
    setAccount(std::nullopt);
    setEntitlements({});
    setPath({});
    setSection(Section::library);
    snapshotStore().clear();
    setPhase(Phase::signedOut);
    if (notice)
        show(std::move(*notice));
}

void AppModel::rescan()
{
    const InstallScanner scanner{m_settings.locations, m_services.receipts, m_services.home, m_services.system};
    setInstalled(scanner.scan(m_library.products));
}

// --- Reload ------------------------------------------------------------------------------------------------

QFuture<void> AppModel::refresh()
{
    if (m_phase != Phase::signedIn)
        return finished();
    Completion completion;
    reload(completion.done());
    return completion.future();
}

void AppModel::applicationDidBecomeActive()
{
    if (m_phase != Phase::signedIn || !m_settings.checksForUpdates)
        return;
    if (m_lastRefresh && now() - *m_lastRefresh <= kStaleLibraryAge)
        return;
    refresh();
}

void AppModel::reload(const Done& done)
{
    if (m_reloadGeneration == m_generation)
        return done();
    const Session session = currentSession();
    m_reloadGeneration = session.generation;
    setIsRefreshing(true);

    // Both requests go out at once; the entitlements are given up when the catalogue failed.
    auto catalogue = withClient(session.cancellation,
                                [](DivivuDedadi& client, const CancellationToken& cancellation) {
                                    return client.products(cancellation);
                                });
    auto entitlementsWork = std::make_shared<CancellationSource>();
    auto held = runOn(m_pool, [client = m_client, outer = session.cancellation, entitlementsWork,
                               reachesNetwork = m_services.reachesNetwork] {
        refuseUnlessReachable(reachesNetwork);
        const std::stop_callback link(outer.stopToken(), [entitlementsWork] { entitlementsWork->cancel(); });
        return client.result()->entitlements(entitlementsWork->token());
    });
    catalogue.then(this, [this, session, done, held, entitlementsWork](const Outcome<std::vector<Product>>& products) {
        if (products.failure)
            entitlementsWork->cancel();
        auto pending = held;
        pending.then(this, [this, session, done, products](const Outcome<std::vector<Entitlement>>& entitlements) {
            const auto failure = products.failure ? products.failure : entitlements.failure;
            finishReload(session, failure, products.value.value_or(std::vector<Product>{}),
                         entitlements.value.value_or(std::vector<Entitlement>{}));
            done();
        });
    });
}

void AppModel::finishReload(const Session& session, const std::exception_ptr& failure, std::vector<Product> products,
                            std::vector<Entitlement> entitlements)
{
    const bool ownsFlag = m_reloadGeneration == session.generation;
    if (ownsFlag)
        m_reloadGeneration.reset();
    if (isCurrent(session)) {
        if (!failure) {
            keepValidIdentifiers(products);
            setProducts(std::move(products));
            setEntitlements(std::move(entitlements));
            setConnection(Connection::online);
            setConnectionProblem(std::nullopt);
            setLastRefresh(now());
            saveSnapshot();
            rescan();
        } else {
            const APIError error = APIError::from(failure);
            switch (error.kind()) {
            case APIError::Kind::sessionExpired:
                endSession(sessionEndedNotice());
                break;
            case APIError::Kind::offline:
                setConnection(Connection::offline);
                setConnectionProblem(error.description());
                break;
            case APIError::Kind::cancelled:
                break;
            default:
                show(Notice::error("Couldn't refresh your library", error.description()));
                break;
            }
        }
    }
    if (ownsFlag)
        setIsRefreshing(false);
}

void AppModel::saveSnapshot()
{
    snapshotStore().save(LibrarySnapshot{m_account, m_library.products, m_library.entitlements, now()});
}

// --- Notices and links -------------------------------------------------------------------------------------

void AppModel::show(Notice notice)
{
    const auto delay = notice.kind == Notice::Kind::error ? kErrorNoticeTime : kNoticeTime;
    const auto id = notice.id;
    setNotice(std::move(notice));
    // Replacing the timer stops the previous one, so an older notice's time never clears a newer one.
    m_noticeDismissal = m_services.clock->after(delay, [this, id] {
        if (m_notice && m_notice->id == id)
            setNotice(std::nullopt);
    });
}

void AppModel::open(const std::string& url)
{
    const auto link = RawURL::parse(url);
    if (!link || link->scheme != "quillmoor-access")
        return;
    if (m_phase != Phase::signedIn) {
        m_pendingURL = url;
        return;
    }
    if (link->host != "product")
        return;
    const auto segments = link->pathSegments();
    if (segments.empty())
        return;
    const std::string& productId = segments.front();
    if (!ProductState::product(m_library, productId))
        return;
    if (!isInLibrary(productId))
        setSection(Section::discover);
    setPath({productId});
}

void AppModel::openPendingURL()
{
    if (!m_pendingURL)
        return;
    const std::string url = std::move(*m_pendingURL);
    m_pendingURL.reset();
    open(url);
}

// --- Install and update jobs -------------------------------------------------------------------------------

PackageInstaller AppModel::installer() const
{
    return PackageInstaller{m_settings.locations, m_services.receipts, m_services.stagingDirectory,
                            m_services.movesToTrash};
}

QFuture<void> AppModel::install(const Product& product)
{
    // Receipts and bundles of one product are changed by one operation at a time; an identifier that is
    // not one could name a file outside the downloads folder.
    if (m_library.jobs.contains(product.id) || !product.latestRelease || m_uninstalls.contains(product.id)
        || !isValidProductId(product.id))
        return finished();
    const Release release = *product.latestRelease;
    const bool isUpdate = m_library.installed.contains(product.id);
    auto task = std::make_shared<CancellationSource>();
    m_tasks[product.id] = task;
    auto jobs = m_library.jobs;
    jobs.emplace(product.id, InstallJob{product.id, release.version, isUpdate, InstallJob::Stage::preparing()});
    setJobs(std::move(jobs));
    Completion completion;
    runInstall(product, release, isUpdate, task, completion.done());
    return completion.future();
}

void AppModel::installAllUpdates()
{
    for (const auto& product : ProductState::updates(m_library, now()))
        install(product);
}

void AppModel::cancel(const std::string& productId)
{
    if (const auto found = m_tasks.find(productId); found != m_tasks.end())
        found->second->cancel();
}

void AppModel::runInstall(const Product& product, const Release& release, bool isUpdate,
                          const std::shared_ptr<CancellationSource>& task, const Done& done)
{
    withClient(task->token(), [id = product.id, version = release.version](DivivuDedadi& client,
                                                                           const CancellationToken& cancellation) {
        return client.downloadTicket(id, version, cancellation);
    }).then(this, [this, product, release, isUpdate, task, done](const Outcome<DownloadTicket>& ticket) {
        if (ticket.failure)
            return finishInstall(product, release, isUpdate, task, std::nullopt, ticket.failure, done);
        download(product, release, isUpdate, task, *ticket.value, done);
    });
}

void AppModel::download(const Product& product, const Release& release, bool isUpdate,
                        const std::shared_ptr<CancellationSource>& task, DownloadTicket ticket, const Done& done)
{
    // A name of our own, never the ticket's: it cannot leave the folder or meet another job's file.
    auto file = m_services.downloadsDirectory / (product.id + "-" + newUUIDText().substr(0, 8) + ".zip");
    m_downloadFiles.insert(file);
    setStage(product.id, InstallJob::Stage::downloading({0, ticket.size}));
    // Reports come on the downloading thread; the model is touched on the main thread only.
    auto report = [this, id = product.id](const DownloadProgress& progress) {
        QMetaObject::invokeMethod(
            this, [this, id, progress] { applyProgress(id, progress); }, Qt::QueuedConnection);
    };
    runOn(m_pool, [url = ticket.url, file, size = ticket.size, report, cancellation = task->token()] {
        PackageDownloader::download(url, file, size, report, cancellation);
    }).then(this, [this, product, release, isUpdate, task, ticket, file,
                   done](const Outcome<std::monostate>& downloaded) {
        if (downloaded.failure || task->isCancelled())
            return finishInstall(product, release, isUpdate, task, file,
                                 downloaded.failure ? downloaded.failure : std::make_exception_ptr(CancellationError()),
                                 done);
        verifyAndInstall(product, release, isUpdate, task, ticket, file, done);
    });
}

void AppModel::verifyAndInstall(const Product& product, const Release& release, bool isUpdate,
                                const std::shared_ptr<CancellationSource>& task, const DownloadTicket& ticket,
                                const std::filesystem::path& file, const Done& done)
{
    setStage(product.id, InstallJob::Stage::verifying());
    runOn(m_pool, [file, size = ticket.size, sha256 = ticket.sha256] {
        PackageDownloader::verify(file, size, sha256);
    }).then(this, [this, product, release, isUpdate, task, file, done](const Outcome<std::monostate>& verified) {
        if (verified.failure || task->isCancelled())
            return finishInstall(product, release, isUpdate, task, file,
                                 verified.failure ? verified.failure : std::make_exception_ptr(CancellationError()),
                                 done);
        // From here the job runs to its end: a half-placed installation is never abandoned.
        setStage(product.id, InstallJob::Stage::installing());
        // The folders of this moment, should the settings have changed while the package came.
        runOn(m_pool, [installer = installer(), file, product, release] {
            installer.install(file, product, release);
        }).then(this, [this, product, release, isUpdate, task, file, done](const Outcome<std::monostate>& installed) {
            if (!installed.failure)
                rescan();
            finishInstall(product, release, isUpdate, task, file, installed.failure, done);
        });
    });
}

void AppModel::finishInstall(const Product& product, const Release& release, bool isUpdate,
                             const std::shared_ptr<CancellationSource>& task,
                             std::optional<std::filesystem::path> file, const std::exception_ptr& failure,
                             const Done& done)
{
    const auto removeDownload = [&] {
        if (!file)
            return;
        removeQuietly(*file);
        m_downloadFiles.erase(*file);
    };
    if (!failure) {
        show(Notice::success(isUpdate ? product.name + " updated to " + release.version
                                      : product.name + " " + release.version + " is installed",
                             "Rescan plugins in your DAW (or restart it) to use it."));
        removeDownload();
    } else {
        removeDownload();
        if (isCancellation(failure))
            show(Notice::info("Download of " + product.name + " cancelled"));
        else
            show(Notice::error("Couldn't install " + product.name, userText(failure)));
    }
    if (const auto found = m_tasks.find(product.id); found != m_tasks.end() && found->second == task) {
        m_tasks.erase(found);
        auto jobs = m_library.jobs;
        jobs.erase(product.id);
        setJobs(std::move(jobs));
    }
    done();
}

void AppModel::setStage(const std::string& productId, InstallJob::Stage stage)
{
    if (!m_library.jobs.contains(productId))
        return;
    auto jobs = m_library.jobs;
    jobs.at(productId).stage = stage;
    setJobs(std::move(jobs));
}

void AppModel::applyProgress(const std::string& productId, DownloadProgress progress)
{
    // A report that comes after the download has ended never moves the job back.
    const auto found = m_library.jobs.find(productId);
    if (found == m_library.jobs.end() || found->second.stage.kind() != InstallJob::Stage::Kind::downloading)
        return;
    setStage(productId, InstallJob::Stage::downloading(progress));
}

// --- Claims ------------------------------------------------------------------------------------------------

QFuture<void> AppModel::claim(const Product& product)
{
    const Session session = currentSession();
    // Repeated clicks must not start parallel claims, nor show a failure after the first one succeeded.
    if (const auto found = m_claims.find(product.id); found != m_claims.end() && found->second == session.generation)
        return finished();
    m_claims[product.id] = session.generation;
    Completion completion;
    withClient(session.cancellation, [id = product.id](DivivuDedadi& client, const CancellationToken& cancellation) {
        return client.claim(id, cancellation);
    }).then(this, [this, session, product, completion](const Outcome<Entitlement>& claimed) {
        if (const auto found = m_claims.find(product.id);
            found != m_claims.end() && found->second == session.generation)
            m_claims.erase(found);
        // The entitlement belongs to an account or a server that is no longer shown.
        if (!isCurrent(session))
            return completion.finish();
        if (claimed.failure) {
            show(Notice::error("Couldn't add " + product.name, APIError::from(claimed.failure).description()));
            return completion.finish();
        }
        merge(*claimed.value);
        install(product);
        completion.finish();
    });
    return completion.future();
}

void AppModel::merge(const Entitlement& entitlement)
{
    auto entitlements = m_library.entitlements;
    std::erase_if(entitlements, [&](const Entitlement& held) { return held.id == entitlement.id; });
    entitlements.push_back(entitlement);
    setEntitlements(std::move(entitlements));
    saveSnapshot();
}

// --- Uninstall, reveal and open ----------------------------------------------------------------------------

QFuture<void> AppModel::uninstall(const Product& product)
{
    if (m_library.jobs.contains(product.id) || m_uninstalls.contains(product.id))
        return finished();
    m_uninstalls.insert(product.id);
    Completion completion;
    runOn(m_pool, [installer = installer(), id = product.id] {
        installer.uninstall(id);
    }).then(this, [this, product, completion](const Outcome<std::monostate>& removed) {
        m_uninstalls.erase(product.id);
        // A failure may still have taken items away: the window shows what is there now.
        rescan();
        if (removed.failure) {
            show(Notice::error("Couldn't uninstall " + product.name, userText(removed.failure)));
        } else {
            show(Notice::success(product.name + " is uninstalled",
                                 m_services.movesToTrash ? std::optional<std::string>("Its files are in the Trash.")
                                                         : std::nullopt));
        }
        completion.finish();
    });
    return completion.future();
}

void AppModel::revealInFinder(const Product& product)
{
    const auto found = m_library.installed.find(product.id);
    if (!m_services.desktop || found == m_library.installed.end() || found->second.items.empty())
        return;
    std::vector<std::filesystem::path> items;
    for (const auto& item : found->second.items)
        items.emplace_back(item.path);
    m_services.desktop->showItems(items);
}

void AppModel::openApp(const Product& product)
{
    const auto found = m_library.installed.find(product.id);
    if (!m_services.desktop || found == m_library.installed.end())
        return;
    const auto& items = found->second.items;
    const auto app = std::ranges::find(items, PluginFormat::app(), &InstalledItem::format);
    if (app != items.end())
        m_services.desktop->openApplication(app->path);
}

// --- Settings ----------------------------------------------------------------------------------------------

QFuture<void> AppModel::updateSettings(const std::function<void(AppSettings&)>& change)
{
    AppSettings changed = m_settings;
    change(changed);
    if (changed == m_settings)
        return finished();
    const bool sameServer = changed.environment() == m_settings.environment();
    setSettings(std::move(changed));
    m_settings.save(*m_services.preferences);
    if (sameServer) {
        rescan();
        return finished();
    }
    Completion completion;
    QMetaObject::invokeMethod(
        this, [this, done = completion.done()] { switchEnvironment(done); }, Qt::QueuedConnection);
    return completion.future();
}

void AppModel::switchEnvironment(const Done& done)
{
    cancelJobs();
    beginNewSession(true);
    makeClient(m_settings.environment());
    setAccount(std::nullopt);
    setProducts({});
    setEntitlements({});
    setLastRefresh(std::nullopt);
    setPath({});
    setConnection(Connection::unknown);
    setConnectionProblem(std::nullopt);
    setPhase(Phase::starting);
    startSteps(done);
}

} // namespace virodo

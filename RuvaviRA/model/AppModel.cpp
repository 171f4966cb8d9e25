/*
 * Runs the application model: it builds the API client on its own worker pool and drives the
 * start, sign-in, sign-out, reload and server-switch sequences, along with notices, deep links and
 * forwarding product operations to the install pipeline. Each asynchronous step runs on `m_pool`
 * and continues on the main thread through `.then(this, …)`. Each continuation takes the `Session`
 * it began under and checks `isCurrent` before touching state, so the generation counter silences
 * results from an ended session. Every setter goes through `assign`, which signals only real
 * changes. A successful reload saves the offline snapshot and rescans, and `start` shows that
 * snapshot before asking the service anything.
 */
#include "RuvaviRA/model/AppModel.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <stop_token>
#include <utility>
#include <variant>

#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include "RuvaviRA/model/InstallPipeline.h"
#include "RuvaviRA/model/ModelWork.h"
#include "RuvaviRA/model/RawURL.h"
#include "VirodoCore/APIClient.h"

namespace virodo {
namespace {

using namespace std::chrono_literals;
using namespace modelwork;

// Used by `applicationDidBecomeActive`. A library refreshed 600 s ago is left alone, while one
// refreshed 901 s ago is reloaded.
constexpr auto kStaleLibraryAge = 900s;
constexpr auto kNoticeTime = 5s;
constexpr auto kErrorNoticeTime = 8s;
// Downloads hold a thread each for their whole length; the service's requests must still find one.
constexpr int kWorkerThreads = 32;

// Shown whenever the service reports an expired session: on resume, on reload and from the
// pipeline.
Notice sessionEndedNotice() { return Notice::info("Your session has ended", "Please sign in again."); }

void keepValidIdentifiers(std::vector<Product>& products)
{
    // Applied to both the service's catalogue and the snapshot's, so neither can put an invalid
    // identifier into the model.
    std::erase_if(products, [](const Product& product) { return !isValidProductId(product.id); });
}

// A reloaded catalogue, products with an invalid identifier left out, and the copy of it that the offline
// snapshot keeps: both made on the pool that decoded it, as copying 2,000 products would hold the window.
struct ReloadedCatalogue {
    // Handed to `setProducts` when the reload succeeds.
    std::vector<Product> products;
    // Handed to `saveSnapshot`, so the main thread never copies the catalogue itself.
    std::vector<Product> snapshotCopy;
};

} // namespace

// --- Sections ----------------------------------------------------------------------------------------------

std::string_view AppModel::rawValue(Section section)
{
    // The empty view after the switch is reached only for a value outside the four enumerators.
    switch (section) {
    case Section::library:
        return "library";
    case Section::discover:
        return "discover";
    case Section::updates:
        return "updates";
    case Section::account:
        return "account";
    }
    return {};
}

std::optional<AppModel::Section> AppModel::sectionFromRawValue(std::string_view text)
{
    // Compares exactly, so "Library" or an empty string gives nothing.
    for (const Section section : allSections)
        if (rawValue(section) == text)
            return section;
    return std::nullopt;
}

std::string_view AppModel::title(Section section)
{
    switch (section) {
    case Section::library:
        return "My Plugins";
    case Section::discover:
        return "Discover";
    case Section::updates:
        return "Updates";
    case Section::account:
        return "Account";
    }
    return {};
}

// --- Construction ------------------------------------------------------------------------------------------

AppModel::AppModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_clientEnvironment(ServerEnvironment::production())
    , m_settings(AppSettings::load(*m_services.preferences, m_services.home))
    , m_scanner{m_settings.locations, m_services.receipts, m_services.home, m_services.system}
{
    m_pool.setMaxThreadCount(kWorkerThreads);
    // The client becomes a future here. Every later request waits for it on the pool, never on the
    // main thread.
    makeClient(m_settings.environment());
    // Every callback captures `this`. `m_pipeline` is declared last, so it is destroyed before the
    // state these callbacks reach.
    m_pipeline = std::make_unique<InstallPipeline>(
        m_services, m_pool,
        InstallPipeline::Host{
            .session = [this] { return currentSession(); },
            .isCurrent = [this](const Session& session) { return isCurrent(session); },
            .client = [this] { return m_client; },
            .library = [this]() -> const LibraryState& { return m_library; },
            .locations = [this] { return m_settings.locations; },
            .rescan = [this](const std::string& productId) { rescan(productId); },
            .keepLeftBehind =
                [this](const std::string& productId, const std::vector<InstalledItem>& items) {
                    // An item left by an earlier install is dropped by the scans once it is gone.
                    auto& kept = m_scanner.leftBehind[productId];
                    // Entries are matched by path: an item whose path is already kept is not added
                    // twice.
                    for (const auto& item : items)
                        if (std::ranges::find(kept, item.path, &InstalledItem::path) == kept.end())
                            kept.push_back(item);
                },
            .show = [this](Notice notice) { show(std::move(notice)); },
            .sessionExpired =
                [this] {
                    // An expiry reported while starting or already signed out does not end the
                    // session a second time.
                    if (m_phase == Phase::signedIn)
                        endSession(sessionEndedNotice());
                },
            .setJob = [this](const std::string& productId,
                             std::optional<InstallJob> job) { setJob(productId, std::move(job)); },
            .setEntitlements =
                [this](std::vector<Entitlement> entitlements) {
                    setEntitlements(std::move(entitlements));
                    // Entitlements changed by the pipeline, for example by a claim, reach the
                    // snapshot at once rather than at the next reload.
                    saveSnapshot();
                },
        });
}

AppModel::~AppModel()
{
    // Both kinds of work stop together; the pipeline, ending first, removes the downloads left behind.
    m_sessionWork->cancel();
    m_pipeline->cancelAll();
    // Blocks until every pool task has ended, so none outlives the members it captures.
    m_pool.waitForDone();
}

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
    // Loaded first, so the phase is already `signedIn` when the section, path and optional
    // sign-out are applied on top.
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
    // `m_clientEnvironment` changes at once, but the client itself is ready only when this pool
    // task ends. The session store that `factory` builds may block, which is why it runs here.
    m_client =
        QtConcurrent::run(&m_pool, [factory = m_services.sessionStore, environment, session = m_services.urlSession] {
            return std::make_shared<DivivuDedadi>(environment, factory(environment), session);
        });
}

template <class F>
auto AppModel::withClient(const CancellationToken& cancellation, F call)
{
    // Unlike the direct `runWithClient` calls, this passes `reachesNetwork`. Calls that only read
    // or clear the client's local state use `runWithClient` instead.
    return requestWithClient(m_pool, m_client, m_services.reachesNetwork, cancellation, std::move(call));
}

// --- Observed state ----------------------------------------------------------------------------------------

template <class T>
void AppModel::assign(T& field, T value, void (AppModel::*changed)())
{
    // An equal value emits nothing. For example, `setPath({})` on an empty path signals no change.
    if (field == value)
        return;
    field = std::move(value);
    emit(this->*changed)();
}

void AppModel::setSettings(AppSettings settings)
{
    assign(m_settings, std::move(settings), &AppModel::settingsChanged);
}
void AppModel::setPhase(Phase phase) { assign(m_phase, phase, &AppModel::phaseChanged); }
void AppModel::setAccount(std::optional<Account> account)
{
    assign(m_account, std::move(account), &AppModel::accountChanged);
}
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
void AppModel::setJob(const std::string& productId, std::optional<InstallJob> job)
{
    const auto found = m_library.jobs.find(productId);
    // Four cases. No stored job and none given: nothing. A stored job equal to the one given:
    // nothing. A job given otherwise: inserted or replaced. No job given while one is stored:
    // erased through `found`, which is valid here.
    if (found == m_library.jobs.end() ? !job : job && found->second == *job)
        return;
    if (job)
        m_library.jobs.insert_or_assign(productId, std::move(*job));
    else
        m_library.jobs.erase(found);
    // The per-product signal comes first, then the aggregate one.
    emit jobChanged(productId);
    emit jobsChanged();
}
void AppModel::setLastRefresh(std::optional<Timestamp> lastRefresh)
{
    assign(m_lastRefresh, lastRefresh, &AppModel::lastRefreshChanged);
}
void AppModel::setIsRefreshing(bool isRefreshing)
{
    assign(m_isRefreshing, isRefreshing, &AppModel::isRefreshingChanged);
}
void AppModel::setSection(Section section) { assign(m_section, section, &AppModel::sectionChanged); }
void AppModel::setPath(std::vector<std::string> path) { assign(m_path, std::move(path), &AppModel::pathChanged); }
void AppModel::setSearchText(std::string text) { assign(m_searchText, std::move(text), &AppModel::searchTextChanged); }
void AppModel::setNotice(std::optional<Notice> notice)
{
    assign(m_notice, std::move(notice), &AppModel::noticeChanged);
}

void AppModel::navigate(Section section)
{
    setSection(section);
    // Clearing the path makes the section open on its own page rather than on a product page left
    // from before.
    setPath({});
}

// --- Sessions ----------------------------------------------------------------------------------------------

AppModel::Session AppModel::currentSession() const { return {m_generation, m_sessionWork->token()}; }

void AppModel::beginNewSession(bool leavesServer)
{
    // From here `isCurrent` is false for every session taken earlier, so each pending continuation
    // returns without changing state.
    ++m_generation;
    // Nothing the old server still owes can change the model: its requests need not go on. On the same
    // server they run to their end, and their results are set aside.
    if (leavesServer) {
        m_sessionWork->cancel();
        m_sessionWork = std::make_unique<CancellationSource>();
    }
}

SnapshotStore AppModel::snapshotStore() const { return m_services.snapshotStore(m_clientEnvironment); }

bool AppModel::isInLibrary(const std::string& productId) const
{
    return std::ranges::any_of(ProductState::libraryProducts(m_library, now()),
                               [&](const Product& product) { return product.id == productId; });
}

AppModel::Section AppModel::firstSection() const
{
    // Decided at `now()`, so a library made only of expired entitlements opens on Discover.
    return ProductState::libraryProducts(m_library, now()).empty() ? Section::discover : Section::library;
}

QFuture<void> AppModel::start()
{
    // `switchEnvironment` bypasses this guard by calling `startSteps` directly after setting
    // `starting`.
    if (m_phase != Phase::starting || m_startedGeneration == m_generation)
        return finished();
    Completion completion;
    startSteps(completion.done());
    return completion.future();
}

void AppModel::startSteps(const Done& done)
{
    const Session session = currentSession();
    // Recorded before anything asynchronous, so a second `start()` in the same generation returns
    // at once.
    m_startedGeneration = session.generation;
    // Read synchronously from the store of the client's server, which may differ from the
    // settings' server until a switch ends.
    if (auto snapshot = m_snapshots.load(snapshotStore())) {
        // The file is only a cache: an identifier in it that could name a file is dropped like one from the service.
        keepValidIdentifiers(snapshot->products);
        setProducts(std::move(snapshot->products));
        setEntitlements(std::move(snapshot->entitlements));
        setLastRefresh(snapshot->savedAt);
    }

    // What a kill or a power cut interrupted is taken back or finished before the first scan.
    m_pipeline->recover().then(this, [this, session, done] { readStoredSession(session, done); });
}

void AppModel::readStoredSession(const Session& session, const Done& done)
{
    struct Stored {
        bool hasSession = false;
        std::optional<Account> account;
    };
    // Only the client's own state is read here: no request.
    runWithClient(m_pool, m_client, session.cancellation, [](DivivuDedadi& client, const CancellationToken&) {
        return Stored{client.hasSession(), client.account()};
    }).then(this, [this, session, done](const Outcome<Stored>& stored) {
        // `done()` still runs so the caller's future finishes, even though the result is dropped.
        if (!isCurrent(session))
            return done();
        // A failed read counts as no stored session. Either way, the server status is checked
        // next.
        if (!stored.value || !stored.value->hasSession) {
            setPhase(Phase::signedOut);
        } else {
            setAccount(stored.value->account);
            rescan();
            // The section is set before the phase, so views see the right section as soon as they
            // switch to signed in.
            setSection(firstSection());
            setPhase(Phase::signedIn);
        }
        // Only a signed-in model that is still current goes on to renew the session.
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
            // Only an expired session signs the user out. Any other failure keeps the snapshot and
            // marks the connection offline.
            if (error.kind() == APIError::Kind::sessionExpired) {
                endSession(sessionEndedNotice());
            } else {
                // Offline with the snapshot on screen: the session is still good.
                setConnection(Connection::offline);
                setConnectionProblem(error.description());
            }
            return finishStart(session, done);
        }
        // The service returned no account, so there is nothing to renew and no reload is made.
        if (!*resumed.value)
            return finishStart(session, done);
        setAccount(**resumed.value);
        // `setAccount` may have changed the phase through its observers, so the phase is checked
        // again before reloading.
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
        // A stale status leaves the connection alone, but `done()` is still called.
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
    // The credentials are captured by value, because the request runs later on the pool.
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
            // The sign-in future finishes only when `didSignIn` has reloaded, matching "reaches
            // `signedIn` only after the library was reloaded".
            didSignIn(*signedIn.value, completion.done());
        });
    return completion.future();
}

void AppModel::didSignIn(Account account, const Done& done)
{
    // Not leaving the server: requests already in flight run on, but their results are ignored.
    // The new generation also lets `reload` start rather than return early.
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
        // The phase becomes `signedIn` only if the model still holds an account with the id that
        // signed in.
        if (m_account && m_account->id == id)
            setPhase(Phase::signedIn);
        // Called even when the phase did not change. `open` then keeps the link pending again.
        openPendingURL();
        done();
    });
}

QFuture<void> AppModel::signOut()
{
    Completion completion;
    // Jobs stop before the session ends, so none of them continues under an account that is gone.
    m_pipeline->cancelAll();
    const Session session = currentSession();
    // Forgotten here first, and signed out at once: telling the service may take as long as the service
    // likes, and its answer changes nothing. Quitting cancels it with the model's other requests.
    runWithClient(m_pool, m_client, session.cancellation, [](DivivuDedadi& client, const CancellationToken&) {
        return client.forgetSession();
    }).then(this, [this, session, completion](const Outcome<std::optional<std::string>>& forgotten) {
        // The model is signed out and the future finished before the service is told. The last
        // request's future is not kept.
        if (isCurrent(session))
            endSession(std::nullopt);
        completion.finish();
        // The service is told only when forgetting succeeded and returned a token.
        if (forgotten.value && *forgotten.value)
            withClient(session.cancellation,
                       [token = **forgotten.value](DivivuDedadi& client, const CancellationToken& cancellation) {
                           client.tellServiceSignedOut(token, cancellation);
                       });
    });
    return completion.future();
}

void AppModel::endSession(std::optional<Notice> notice)
{
    // Earlier results are silenced before the account and entitlements are cleared.
    beginNewSession(false);
    setAccount(std::nullopt);
    setEntitlements({});
    setPath({});
    setSection(Section::library);
    // Clearing the snapshot means the next start shows nothing of this account's library.
    m_snapshots.clear(snapshotStore());
    setPhase(Phase::signedOut);
    if (notice)
        show(std::move(*notice));
}

void AppModel::rescan()
{
    // Copied from the settings on every scan, as `updateSettings` may have changed the locations
    // since the last one.
    m_scanner.locations = m_settings.locations;
    setInstalled(m_scanner.scan(m_library.products));
}

void AppModel::rescan(const std::string& productId)
{
    const auto product = std::ranges::find(m_library.products, productId, &Product::id);
    // A product missing from the catalogue gets a full rescan instead.
    if (product == m_library.products.end())
        return rescan();
    // The scanner's cache makes this one product's receipt and bundles the only files read again.
    m_scanner.locations = m_settings.locations;
    setInstalled(m_scanner.rescan(m_library.installed, *product));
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
    // A reload already running for this generation is not joined: this `done` runs at once, so a
    // second `refresh()` future finishes while the first reload goes on.
    if (m_reloadGeneration == m_generation)
        return done();
    const Session session = currentSession();
    // Taking this generation makes this reload the owner of `isRefreshing` until `finishReload`
    // gives it back.
    m_reloadGeneration = session.generation;
    setIsRefreshing(true);

    // Both requests go out at once; the entitlements are given up when the catalogue failed. The catalogue
    // comes back shared: every step that passes it on copies the step after, and with it what it holds.
    auto catalogue = withClient(session.cancellation, [](DivivuDedadi& client, const CancellationToken& cancellation) {
        auto products = client.products(cancellation);
        keepValidIdentifiers(products);
        auto snapshotCopy = products;
        return std::make_shared<ReloadedCatalogue>(ReloadedCatalogue{std::move(products), std::move(snapshotCopy)});
    });
    // The entitlements get their own source, so that a failed catalogue can stop them without
    // cancelling the session's other requests.
    auto entitlementsWork = std::make_shared<CancellationSource>();
    auto held =
        runOn(m_pool,
              [client = m_client, outer = session.cancellation, entitlementsWork,
               reachesNetwork = m_services.reachesNetwork] {
                  // `client.result()` blocks this pool thread, not the main one, until
                  // `makeClient`'s future is ready.
                  refuseUnlessReachable(reachesNetwork);
                  // The callback lives only as long as the entitlements request. If the session is
                  // already cancelled, `std::stop_callback` runs it immediately.
                  const std::stop_callback link(outer.stopToken(), [entitlementsWork] { entitlementsWork->cancel(); });
                  return client.result()->entitlements(entitlementsWork->token());
              });
    using Catalogue = std::shared_ptr<ReloadedCatalogue>;
    catalogue.then(this, [this, session, done, held, entitlementsWork](const Outcome<Catalogue>& products) {
        if (products.failure)
            entitlementsWork->cancel();
        // The entitlements are awaited only after the catalogue's outcome is known, so the
        // cancellation above always comes first.
        auto entitlementsAnswer = held;
        entitlementsAnswer.then(this,
                                [this, session, done, products](const Outcome<std::vector<Entitlement>>& entitlements) {
                                    // The catalogue's failure wins. For example, if the catalogue
                                    // fails offline and the entitlements were therefore cancelled,
                                    // the user sees offline, not a silent cancel.
                                    const auto failure = products.failure ? products.failure : entitlements.failure;
                                    // The last step to see the catalogue: it is moved on.
                                    auto reloaded = products.value ? std::move(**products.value) : ReloadedCatalogue{};
                                    finishReload(session, failure, std::move(reloaded.products),
                                                 std::move(reloaded.snapshotCopy),
                                                 entitlements.value.value_or(std::vector<Entitlement>{}));
                                    done();
                                });
    });
}

void AppModel::finishReload(const Session& session, const std::exception_ptr& failure, std::vector<Product> products,
                            std::vector<Product> snapshotCopy, std::vector<Entitlement> entitlements)
{
    // A reload of an older generation that finishes after a newer reload began leaves the flag to
    // the newer one. For example, generation 3 finishing under generation 4's reload leaves
    // `isRefreshing` true.
    const bool ownsFlag = m_reloadGeneration == session.generation;
    if (ownsFlag)
        m_reloadGeneration.reset();
    if (isCurrent(session)) {
        if (!failure) {
            setProducts(std::move(products));
            setEntitlements(std::move(entitlements));
            setConnection(Connection::online);
            setConnectionProblem(std::nullopt);
            setLastRefresh(now());
            // Saved after the entitlements are set, because `saveSnapshot` reads them and
            // `m_account` from the model.
            saveSnapshot(std::move(snapshotCopy));
            // Rescanned last, so the scan covers the catalogue just set.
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
            // A cancelled request, such as the entitlements after a failed catalogue, shows
            // nothing.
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

// Copies the catalogue on the main thread. Reloads avoid this by passing their pool-made copy.
void AppModel::saveSnapshot() { saveSnapshot(m_library.products); }

void AppModel::saveSnapshot(std::vector<Product> products)
{
    // Written to the store of the client's server and stamped with the clock's `now()`.
    m_snapshots.save(snapshotStore(), LibrarySnapshot{m_account, std::move(products), m_library.entitlements, now()});
}

QFuture<void> AppModel::snapshotsWritten() const { return m_snapshots.written(); }

// --- Notices and links -------------------------------------------------------------------------------------

void AppModel::show(Notice notice)
{
    // An error stays 8 seconds; any other kind stays 5.
    const auto delay = notice.kind == Notice::Kind::error ? kErrorNoticeTime : kNoticeTime;
    const auto id = notice.id;
    setNotice(std::move(notice));
    // Replacing the timer stops the previous one, so an older notice's time never clears a newer one.
    m_noticeDismissal = m_services.clock->after(delay, [this, id] {
        // Only the notice's id is captured. A notice replaced meanwhile, or cleared by its close
        // button, is left alone.
        if (m_notice && m_notice->id == id)
            setNotice(std::nullopt);
    });
}

void AppModel::open(const std::string& url)
{
    const auto link = RawURL::parse(url);
    // Any other scheme, or an address that does not parse, is ignored silently.
    if (!link || link->scheme != "quillmoor-access")
        return;
    if (m_phase != Phase::signedIn) {
        // Stored before the host is checked, and overwritten by each later link. Of two links
        // opened before sign-in, only the second opens.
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
    // A product outside the library opens under Discover. Otherwise, the current section stays.
    if (!isInLibrary(productId))
        setSection(Section::discover);
    setPath({productId});
}

void AppModel::openPendingURL()
{
    if (!m_pendingURL)
        return;
    const std::string url = std::move(*m_pendingURL);
    // Cleared before `open`, so that `open` can store the link again when the phase is not yet
    // `signedIn`.
    m_pendingURL.reset();
    open(url);
}

// --- Products: jobs, claims, uninstalls, reveal and open ---------------------------------------------------

QFuture<void> AppModel::install(const Product& product) { return m_pipeline->install(product); }
// Each product operation is forwarded to the pipeline, which reaches the model only through the
// `Host` callbacks given at construction.
void AppModel::installAllUpdates() { m_pipeline->installAllUpdates(); }
void AppModel::cancel(const std::string& productId) { m_pipeline->cancel(productId); }
QFuture<void> AppModel::claim(const Product& product) { return m_pipeline->claim(product); }
QFuture<void> AppModel::uninstall(const Product& product) { return m_pipeline->uninstall(product); }
void AppModel::revealInFileManager(const Product& product) { m_pipeline->reveal(product); }

void AppModel::revealItemInFileManager(const std::filesystem::path& item) { m_pipeline->revealItem(item); }
void AppModel::openApp(const Product& product) { m_pipeline->openApp(product); }

// --- Settings ----------------------------------------------------------------------------------------------

QFuture<void> AppModel::updateSettings(const std::function<void(AppSettings&)>& change)
{
    AppSettings changed = m_settings;
    change(changed);
    // Comparing whole settings means that a change leaving every field as it was saves nothing.
    if (changed == m_settings)
        return finished();
    // Compared through `environment()`, so editing the custom address while `server` is production
    // counts as the same server and only rescans.
    const bool sameServer = changed.environment() == m_settings.environment();
    setSettings(std::move(changed));
    m_settings.save(*m_services.preferences);
    if (sameServer) {
        rescan();
        return finished();
    }
    Completion completion;
    // The switch runs later from the event loop, after `updateSettings` has returned and the new
    // settings have been saved.
    QMetaObject::invokeMethod(
        this, [this, done = completion.done()] { switchEnvironment(done); }, Qt::QueuedConnection);
    return completion.future();
}

void AppModel::switchEnvironment(const Done& done)
{
    // Jobs stop and the old server's requests are cancelled before a new client is built. The
    // state is cleared and the phase set back to `starting` before `startSteps` loads the new
    // server's snapshot.
    m_pipeline->cancelAll();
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

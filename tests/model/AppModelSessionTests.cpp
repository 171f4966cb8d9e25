/*
 * Tests AppModel's session lifecycle. The tests cover section names and navigation, which session
 * store each server environment gets, and how start() combines a stored snapshot with a stored
 * session across reachability and revocation. They also cover clearing files a killed run left
 * behind, sign-in, registration, sign-out, the server status check, and ending a session when a
 * renewed token is refused. Most tests build the model from ModelTest's fake service, clock,
 * folders and signal audit, and call start() before any sign-in.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "VirodoCore/APIClient.h"
#include "VirodoCore/Receipts.h"

namespace virodo::testing {
namespace {

using Phase = AppModel::Phase;
using Connection = AppModel::Connection;
using Section = AppModel::Section;

// Text of an offline error with empty detail, matched against connectionProblem when the server
// cannot be reached.
const std::string offlineText = APIError::offline("").description();

class AppModelSessionTest : public ModelTest {
protected:
    // Adds three named products with no grants; each test grants what it needs.
    void serveCatalogue()
    {
        service.addProduct(sample::product("alpha", {.name = "Alpha"}));
        service.addProduct(sample::product("beta", {.name = "Beta"}));
        service.addProduct(sample::product("gamma", {.name = "Gamma"}));
    }
};

// Sections must keep this order, raw value and title, and sectionFromRawValue must round-trip each
// raw value while rejecting other case and the empty string.
TEST_F(AppModelSessionTest, SectionsHaveTheirRawValuesAndTitles)
{
    const std::vector<std::pair<std::string, std::string>> expected = {{"library", "My Plugins"},
                                                                       {"discover", "Discover"},
                                                                       {"updates", "Updates"},
                                                                       {"account", "Account"}};
    ASSERT_EQ(AppModel::allSections.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(AppModel::rawValue(AppModel::allSections[i]), expected[i].first);
        EXPECT_EQ(AppModel::title(AppModel::allSections[i]), expected[i].second);
        EXPECT_EQ(AppModel::sectionFromRawValue(expected[i].first), AppModel::allSections[i]);
    }
    EXPECT_FALSE(AppModel::sectionFromRawValue("Library"));
    EXPECT_FALSE(AppModel::sectionFromRawValue(""));
}

// Navigating to the section already shown emits no section signal but still clears the path: two
// path signals, one from setPath and one from the clear.
TEST_F(AppModelSessionTest, NavigatingShowsTheSectionsOwnPageAndEqualValuesAreSilent)
{
    auto& appModel = makeModel();
    appModel.setPath({"alpha"});
    appModel.navigate(Section::library);
    EXPECT_EQ(appModel.section(), Section::library);
    EXPECT_TRUE(appModel.path().empty());
    EXPECT_EQ(audit->count("section"), 0);
    EXPECT_EQ(audit->count("path"), 2);

    // Setting equal values emits no signal, and this rescan adds none.
    const int before = audit->total();
    appModel.setSection(Section::library);
    appModel.setPath({});
    appModel.setSearchText("");
    appModel.setNotice(std::nullopt);
    appModel.rescan();
    EXPECT_EQ(audit->total(), before);
}

// liveSessionStores picks a store per environment from a predicate: when it returns false,
// production and custom get the keyring store and development a file store; when it returns true,
// every environment gets a file named after its storage key.
TEST_F(AppModelSessionTest, LiveSessionStoresUseTheKeyringOnlyWhereOneAnswers)
{
    const auto production = ServerEnvironment::production();
    const auto development = ServerEnvironment::development();
    const auto custom = ServerEnvironment::custom("https://mine.example");

    const auto signedBuild = AppModel::Services::liveSessionStores(folders, [] { return false; });
    for (const auto& environment : {production, custom}) {
        const auto keychain = std::dynamic_pointer_cast<KeychainSessionStore>(signedBuild(environment));
        ASSERT_TRUE(keychain) << environment.storageKey();
        EXPECT_EQ(keychain->service(), "com.varuveverevira.virodo");
        // Keyring items are told apart per environment by the account name built from the storage
        // key.
        EXPECT_EQ(keychain->account(), "session." + environment.storageKey());
    }
    const auto developmentFile = std::dynamic_pointer_cast<FileSessionStore>(signedBuild(development));
    ASSERT_TRUE(developmentFile);
    EXPECT_EQ(developmentFile->url(), folders.sessions() / "development.json");

    const auto adHocBuild = AppModel::Services::liveSessionStores(folders, [] { return true; });
    for (const auto& environment : {production, development, custom}) {
        const auto file = std::dynamic_pointer_cast<FileSessionStore>(adHocBuild(environment));
        ASSERT_TRUE(file) << environment.storageKey();
        EXPECT_EQ(file->url(), folders.sessions() / (environment.storageKey() + ".json"));
    }
}

TEST_F(AppModelSessionTest, StartsFromTheSnapshotAndTheStoredSession)
{
    // none stores no session, live a valid one, and revoked one whose refresh tokens are revoked
    // after storing.
    enum class Stored { none, live, revoked };
    struct Case {
        const char* name;
        Stored session;
        bool reachable;
        bool entitled; // the service grants "alpha"
        Phase phase;
        Connection connection;
        std::optional<std::string> problem;
        // Expected ids: the snapshot holds alpha and beta, and a completed reload adds gamma.
        std::vector<std::string> products;
        std::optional<Section> section;
        // Whether a catalogue fetch ran, which also moves lastRefresh to now.
        bool reloaded;
        bool notice;
        bool snapshotKept;
    };
    // An unreachable server keeps a stored session signed in on snapshot data with the offline
    // problem; a revoked session signs out, clears entitlements, deletes the snapshot and shows an
    // info notice; a reload with no grants opens discover; with no session the snapshot's products
    // are still shown.
    const std::vector<Case> cases = {
        {"no session",
         Stored::none,
         true,
         true,
         Phase::signedOut,
         Connection::online,
         std::nullopt,
         {"alpha", "beta"},
         Section::library,
         false,
         false,
         true},
        {"no session, unreachable",
         Stored::none,
         false,
         true,
         Phase::signedOut,
         Connection::offline,
         offlineText,
         {"alpha", "beta"},
         Section::library,
         false,
         false,
         true},
        {"session",
         Stored::live,
         true,
         true,
         Phase::signedIn,
         Connection::online,
         std::nullopt,
         {"alpha", "beta", "gamma"},
         Section::library,
         true,
         false,
         true},
        {"session, empty library",
         Stored::live,
         true,
         false,
         Phase::signedIn,
         Connection::online,
         std::nullopt,
         {"alpha", "beta", "gamma"},
         Section::discover,
         true,
         false,
         true},
        {"session, unreachable",
         Stored::live,
         false,
         true,
         Phase::signedIn,
         Connection::offline,
         offlineText,
         {"alpha", "beta"},
         Section::library,
         false,
         false,
         true},
        {"session expired",
         Stored::revoked,
         true,
         true,
         Phase::signedOut,
         Connection::online,
         std::nullopt,
         {"alpha", "beta"},
         Section::library,
         false,
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home.home());
        // Each case uses its own service so the address can be made unreachable per case.
        FakeAccountService server;
        const auto account = server.addAccount(email, password, "Ada Lovelace");
        server.addProduct(sample::product("alpha", {.name = "Alpha"}));
        server.addProduct(sample::product("beta", {.name = "Beta"}));
        server.addProduct(sample::product("gamma", {.name = "Gamma"}));
        if (c.entitled)
            server.grant(email, "alpha");
        // Nothing listens on port 1 of the loopback address.
        const std::string address = c.reachable ? server.baseURL() : "http://127.0.0.1:1";
        // The snapshot and session are stored under this environment, so each case's address names
        // its own files.
        const auto environment = ServerEnvironment::custom(address);
        if (c.session != Stored::none)
            storeSession(environment, server.issueRefreshToken(email), account);
        if (c.session == Stored::revoked)
            server.revokeRefreshTokens();
        std::vector<Entitlement> held;
        if (c.entitled)
            held.push_back(sample::entitlement("alpha", {.grantedAt = instant(2025, 1, 1)}));
        writeSnapshot(environment,
                      LibrarySnapshot{std::nullopt,
                                      {sample::product("alpha", {.name = "Alpha"}),
                                       sample::product("beta", {.name = "Beta"})},
                                      held,
                                      instant(2026, 2, 1)});
        // Settings naming this address are saved before the model is built, so the model reads
        // this case's environment.
        customSettings(home.home(), address).save(*preferences);
        model = std::make_unique<AppModel>(services());
        audit = std::make_unique<SignalAudit>(*model);

        ASSERT_TRUE(await(model->start()));
        EXPECT_EQ(model->phase(), c.phase);
        EXPECT_EQ(model->connection(), c.connection);
        EXPECT_EQ(model->connectionProblem(), c.problem);
        EXPECT_EQ(productIds(), c.products);
        EXPECT_EQ(model->section(), c.section);
        EXPECT_EQ(model->account().has_value(), c.phase == Phase::signedIn);
        if (c.phase == Phase::signedIn) {
            EXPECT_EQ(model->account()->id, account.id);
        }
        // After a reload lastRefresh is now; otherwise it is the snapshot's savedAt.
        EXPECT_EQ(model->lastRefresh(), c.reloaded ? std::optional(clock->now()) : std::optional(instant(2026, 2, 1)));
        EXPECT_EQ(model->notice().has_value(), c.notice);
        if (c.notice) {
            EXPECT_EQ(model->notice()->kind, Notice::Kind::info);
            EXPECT_EQ(model->notice()->title, "Your session has ended");
            EXPECT_EQ(model->notice()->message, "Please sign in again.");
            EXPECT_TRUE(model->entitlements().empty());
        }
        EXPECT_EQ(server.count("v1/products"), c.reloaded ? 1 : 0);
        const auto snapshot = SnapshotStore(snapshotFile(environment)).load();
        EXPECT_EQ(snapshot.has_value(), c.snapshotKept);
        if (c.reloaded) {
            ASSERT_TRUE(snapshot);
            // The rewritten snapshot records the signed-in account and all three products.
            EXPECT_EQ(snapshot->account, account);
            EXPECT_EQ(snapshot->products.size(), 3u);
            EXPECT_EQ(snapshot->savedAt, clock->now());
        }

        // Once per phase `starting`.
        const int requests = static_cast<int>(server.requests().size());
        // A second start() on the same model sends no requests.
        ASSERT_TRUE(await(model->start()));
        EXPECT_EQ(static_cast<int>(server.requests().size()), requests);
        audit->expectNoSilentChange();
        // The audit is reset before the model it observes.
        audit.reset();
        model.reset();
    }
}

TEST_F(AppModelSessionTest, StartingSweepsWhatAnInterruptedRunLeftBeforeTheFirstScan)
{
    // What a run killed mid-install leaves: a half-written download and a work folder in Staging.
    std::filesystem::create_directories(folders.downloads());
    // A zip left in Downloads and a folder left in Staging stand for an interrupted install.
    std::ofstream(folders.downloads() / "alpha-1234abcd.zip") << "half";
    std::filesystem::create_directories(folders.staging() / "install-alpha" / "Alpha.vst3");
    auto& appModel = makeModel();
    // start() must remove both before its first scan.
    ASSERT_TRUE(await(appModel.start()));
    EXPECT_FALSE(std::filesystem::exists(folders.downloads() / "alpha-1234abcd.zip"));
    EXPECT_FALSE(std::filesystem::exists(folders.staging() / "install-alpha"));
}

TEST_F(AppModelSessionTest, SignInReloadsBeforeTheMainWindowShows)
{
    serveCatalogue();
    service.grant(email, "beta");
    auto& appModel = makeModel();
    ASSERT_TRUE(await(appModel.start()));
    appModel.setPath({"stale"});
    std::vector<Phase> phasesAtProducts;
    QObject::connect(&appModel, &AppModel::productsChanged, &appModel,
                     [&] { phasesAtProducts.push_back(appModel.phase()); });

    ASSERT_TRUE(await(appModel.signIn(email, password)));
    EXPECT_EQ(appModel.phase(), Phase::signedIn);
    // One products change, while still signed out, so the main window first shows with the
    // reloaded catalogue.
    EXPECT_EQ(phasesAtProducts, std::vector<Phase>{Phase::signedOut});
    EXPECT_EQ(appModel.account(), ada);
    EXPECT_EQ(appModel.connection(), Connection::online);
    // With "beta" granted the library is not empty, so sign-in opens library and clears the stale
    // path.
    EXPECT_EQ(appModel.section(), Section::library);
    EXPECT_TRUE(appModel.path().empty());
    EXPECT_EQ(productIds(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    ASSERT_EQ(appModel.entitlements().size(), 1u);
    EXPECT_TRUE(SnapshotStore(snapshotFile()).load());
}

// With no grants the new account's library is empty, so discover opens.
TEST_F(AppModelSessionTest, RegistrationOpensDiscoverForAnEmptyLibrary)
{
    serveCatalogue();
    auto& appModel = makeModel();
    ASSERT_TRUE(await(appModel.start()));
    ASSERT_TRUE(await(appModel.registerAccount("Grace Hopper", "grace@example.com", "pass-word")));
    EXPECT_EQ(appModel.phase(), Phase::signedIn);
    EXPECT_EQ(appModel.account()->email, "grace@example.com");
    EXPECT_EQ(appModel.section(), Section::discover);
}

// Each failed attempt returns a future that finishes and rethrows APIError when waited on, and
// emits no signal, leaves the phase signed out and fetches no catalogue.
TEST_F(AppModelSessionTest, FailedSignInOrRegistrationChangesNothing)
{
    serveCatalogue();
    auto& appModel = makeModel();
    ASSERT_TRUE(await(appModel.start()));
    const int before = audit->total();

    const std::vector<std::pair<const char*, std::function<QFuture<void>()>>> attempts = {
        {"wrong password", [&] { return appModel.signIn(email, "wrong"); }},
        {"unknown account", [&] { return appModel.signIn("nobody@example.com", password); }},
        {"taken address", [&] { return appModel.registerAccount("Ada", email, password); }},
    };
    for (const auto& [name, attempt] : attempts) {
        auto future = attempt();
        ASSERT_TRUE(await(future)) << name;
        EXPECT_THROW(future.waitForFinished(), APIError) << name;
    }
    service.addFault("v1/auth/login", Fault::dropped());
    auto dropped = appModel.signIn(email, password);
    ASSERT_TRUE(await(dropped));
    // A dropped login request must surface as an offline APIError, so the kind is checked here.
    try {
        dropped.waitForFinished();
        ADD_FAILURE() << "no failure";
    } catch (const APIError& error) {
        EXPECT_EQ(error.kind(), APIError::Kind::offline);
    }
    EXPECT_EQ(audit->total(), before);
    EXPECT_EQ(appModel.phase(), Phase::signedOut);
    EXPECT_EQ(service.count("v1/products"), 0);
}

// The snapshot's entitlement from another source shows after start, but sign-in replaces it: even
// with the entitlement fetch failing, sign-in succeeds with no entitlements and opens discover.
TEST_F(AppModelSessionTest, SignInStartsFromNoEntitlementsWhateverASnapshotHeld)
{
    serveCatalogue();
    writeSnapshot(environmentOf(service),
                  LibrarySnapshot{std::nullopt,
                                  {sample::product("alpha")},
                                  {sample::entitlement("alpha", {.id = "old", .source = "other account"})},
                                  instant(2026, 2, 1)});
    auto& appModel = makeModel();
    ASSERT_TRUE(await(appModel.start()));
    ASSERT_EQ(appModel.entitlements().size(), 1u);

    service.addFault("v1/entitlements", Fault::error(500, "internal", "Try later."));
    ASSERT_TRUE(await(appModel.signIn(email, password)));
    EXPECT_EQ(appModel.phase(), Phase::signedIn);
    EXPECT_TRUE(appModel.entitlements().empty());
    EXPECT_EQ(appModel.section(), Section::discover);
}

TEST_F(AppModelSessionTest, SignOutKeepsTheCatalogueAndInstalledAndRemovesTheSnapshot)
{
    serveCatalogue();
    service.grant(email, "alpha");
    // A receipt saved before sign-in makes "alpha" count as installed.
    ReceiptStore(folders.receipts()).save(sample::receipt("alpha", {.productName = "Alpha"}));
    signIn();
    auto& appModel = *model;
    appModel.setPath({"alpha"});
    appModel.setSearchText("al");
    appModel.setSection(Section::account);
    ASSERT_TRUE(appModel.installed().contains("alpha"));
    ASSERT_TRUE(std::filesystem::exists(snapshotFile()));
    const auto products = appModel.products();
    const auto installed = appModel.installed();
    const auto lastRefresh = appModel.lastRefresh();

    // Sign-out keeps catalogue, installed set, lastRefresh, search text and connection, resets
    // path and section, and removes the snapshot and session file.
    ASSERT_TRUE(await(appModel.signOut()));
    EXPECT_EQ(appModel.phase(), Phase::signedOut);
    EXPECT_FALSE(appModel.account());
    EXPECT_TRUE(appModel.entitlements().empty());
    EXPECT_TRUE(appModel.path().empty());
    EXPECT_EQ(appModel.section(), Section::library);
    EXPECT_EQ(appModel.products(), products);
    EXPECT_EQ(appModel.installed(), installed);
    EXPECT_EQ(appModel.lastRefresh(), lastRefresh);
    EXPECT_EQ(appModel.searchText(), "al");
    EXPECT_EQ(appModel.connection(), Connection::online);
    EXPECT_FALSE(appModel.notice());
    EXPECT_FALSE(std::filesystem::exists(snapshotFile()));
    EXPECT_FALSE(std::filesystem::exists(folders.sessions() / (environmentOf(service).storageKey() + ".json")));
    // The logout request goes out after sign-out finishes, so the test polls for it.
    EXPECT_TRUE(processUntil([&] { return service.count("v1/auth/logout") == 1; }));
}

TEST_F(AppModelSessionTest, SignOutEndsTheSessionWithoutWaitingForTheService)
{
    serveCatalogue();
    signIn();
    // Logout is held at the service, yet signOut() must still finish.
    service.addFault("v1/auth/logout", Fault::held());

    ASSERT_TRUE(await(model->signOut()));
    EXPECT_EQ(model->phase(), Phase::signedOut);
    EXPECT_FALSE(model->account());
    // The service is told afterwards, and its answer, whenever it comes, changes nothing.
    ASSERT_TRUE(heldAt("v1/auth/logout"));
    service.release("v1/auth/logout");
    // Delivers the queued events of the released answer before the checks.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(model->phase(), Phase::signedOut);
    EXPECT_FALSE(model->notice());
}

TEST_F(AppModelSessionTest, CheckServerFollowsTheStatusRequest)
{
    auto& appModel = makeModel();
    service.addFault("v1/status", Fault::error(503, "maintenance", "Back soon."));
    // A 503 answer marks the connection offline with the service's message as the problem.
    ASSERT_TRUE(await(appModel.checkServer()));
    EXPECT_EQ(appModel.connection(), Connection::offline);
    EXPECT_EQ(appModel.connectionProblem(), "Back soon.");
    // The fault covers one request, so the second check succeeds and clears the problem.
    ASSERT_TRUE(await(appModel.checkServer()));
    EXPECT_EQ(appModel.connection(), Connection::online);
    EXPECT_FALSE(appModel.connectionProblem());
}

// In every case the first 401 triggers one token renewal, the retried request is refused again,
// and the session ends with one notice.
TEST_F(AppModelSessionTest, AServiceRefusingEveryRenewedTokenEndsTheSessionOnce)
{
    struct Case {
        const char* name;
        const char* path;
        std::function<QFuture<void>(AppModel&)> action;
    };
    const std::vector<Case> cases = {
        {"reload", "v1/entitlements", [](AppModel& appModel) { return appModel.refresh(); }},
        {"claim", "v1/entitlements/claim",
         [](AppModel& appModel) { return appModel.claim(*ProductState::product(appModel.library(), "gift")); }},
        {"install", "v1/downloads",
         [](AppModel& appModel) { return appModel.install(*ProductState::product(appModel.library(), "delta")); }},
    };
    serveCatalogue();
    // "gift" is free, for the claim; "delta" has a release and a grant, for the install.
    service.addProduct(sample::product("gift", {.name = "Gift", .virodo = ProductVirodo::free()}));
    service.addProduct(sample::product("delta", {.name = "Delta", .latestRelease = sample::release("1.0.0")}));
    service.grant(email, "delta");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh model and sign-in per case, so earlier sign-outs do not carry over.
        model.reset();
        signIn();
        const auto renewals = service.count("v1/auth/refresh");
        int notices = 0;
        QObject::connect(model.get(), &AppModel::noticeChanged, model.get(),
                         [&] { notices += model->notice() ? 1 : 0; });
        const auto refused = Fault::error(401, "unauthorized", "The access token has expired.");
        // Two refusals: the first for the original request, the second for its retry after
        // renewal.
        service.addFault(c.path, refused);
        service.addFault(c.path, refused);

        ASSERT_TRUE(await(c.action(*model)));
        EXPECT_EQ(model->phase(), Phase::signedOut);
        ASSERT_TRUE(model->notice());
        EXPECT_EQ(model->notice()->title, "Your session has ended");
        EXPECT_EQ(notices, 1);
        // Exactly one renewal was attempted.
        EXPECT_EQ(service.count("v1/auth/refresh"), renewals + 1);
    }
}

} // namespace
} // namespace virodo::testing

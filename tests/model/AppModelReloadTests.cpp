/*
 * Tests AppModel's library reload. The tests cover concurrent catalogue and entitlement requests,
 * dropping a refresh requested while one runs, and filtering product ids that cannot serve as file
 * names, both from the service and from a stored snapshot. They also map each kind of failure to a
 * connection state, problem text, notice or sign-out, check that a failed catalogue cancels the
 * entitlement request, and check reloads when the application becomes active. Timing is controlled
 * through the fake service's faults: held requests stay open until released, dropped ones look
 * unreachable, and error or reply faults return a chosen answer.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "VirodoCore/APIClient.h"

namespace virodo::testing {
namespace {

using namespace std::chrono_literals;
using Phase = AppModel::Phase;
using Connection = AppModel::Connection;

class AppModelReloadTest : public ModelTest {
protected:
    void SetUp() override { serveLibrary(); }
};

// The second refresh returns an already finished future while the first is held, and sends no
// request of its own.
TEST_F(AppModelReloadTest, AReloadAskedForWhileOneRunsIsDropped)
{
    signIn();
    service.addFault("v1/products", Fault::held());
    auto first = model->refresh();
    ASSERT_TRUE(heldAt("v1/products"));
    EXPECT_TRUE(model->isRefreshing());
    auto second = model->refresh();
    EXPECT_TRUE(second.isFinished());
    service.release("v1/products");
    ASSERT_TRUE(await(first));
    EXPECT_FALSE(model->isRefreshing());
    EXPECT_EQ(service.count("v1/products"), 2); // the sign-in's and the first refresh
    // Two raise-and-lower pairs, from the sign-in's reload and the first refresh; the dropped
    // second refresh toggled nothing.
    EXPECT_EQ(audit->count("isRefreshing"), 4);
}

// Both requests being held at once shows neither waits for the other; releasing them in reverse
// order still completes.
TEST_F(AppModelReloadTest, CatalogueAndEntitlementsAreRequestedAtTheSameTime)
{
    signIn();
    service.addFault("v1/products", Fault::held());
    service.addFault("v1/entitlements", Fault::held());
    auto reload = model->refresh();
    EXPECT_TRUE(heldAt("v1/products"));
    EXPECT_TRUE(heldAt("v1/entitlements"));
    service.release("v1/entitlements");
    service.release("v1/products");
    ASSERT_TRUE(await(reload));
    EXPECT_EQ(model->connection(), Connection::online);
}

// The cases bound the accepted ids: 64 characters kept, 65 dropped; lowercase letters, digits and
// inner hyphens kept; uppercase, underscores, a leading hyphen, slashes, ".." and the empty id
// dropped.
TEST_F(AppModelReloadTest, KeepsOnlyProductsWhoseIdentifiersCanNameAFile)
{
    for (const std::string& id :
         std::vector<std::string>{"Upper", "under_score", "-leading", std::string(65, 'a'), "", "a/b", ".."})
        service.addProduct(sample::product(id));
    service.addProduct(sample::product(std::string(64, 'z')));
    service.addProduct(sample::product("gamma-2"));
    signIn();
    EXPECT_EQ(productIds(), (std::vector<std::string>{"alpha", "beta", std::string(64, 'z'), "gamma-2"}));
    // The snapshot saved after sign-in holds the same filtered list as the model.
    EXPECT_EQ(SnapshotStore(snapshotFile()).load()->products, model->products());
}

// The same filter applies to products loaded from a snapshot at start, with no sign-in: the id
// with parent-directory segments and the uppercase "B" are dropped.
TEST_F(AppModelReloadTest, SnapshotProductsThatCannotNameAFileAreDropped)
{
    writeSnapshot(environmentOf(service),
                  LibrarySnapshot{std::nullopt,
                                  {sample::product("../../escape"), sample::product("alpha"), sample::product("B")},
                                  {},
                                  instant(2026, 2, 1)});
    makeModel();
    ASSERT_TRUE(await(model->start()));
    EXPECT_EQ(productIds(), std::vector<std::string>{"alpha"});
}

TEST_F(AppModelReloadTest, FailuresFollowTheTable)
{
    struct Case {
        const char* name;
        std::string path;
        Fault fault;
        Connection connection;
        std::optional<std::string> problem;
        std::optional<std::string> errorMessage; // the message of an error notice
        bool signedOut;
    };
    // Built with empty detail, this is the problem text expected whenever an endpoint cannot be
    // reached.
    const std::string offline = APIError::offline("").description();
    // Unreachable endpoints mark the connection offline with no notice; a server error or a
    // malformed 200 reply stays online with an error notice; an empty errorMessage means the
    // notice is expected but its message is unchecked; the last case revokes both token kinds so
    // the reload ends the session.
    const std::vector<Case> cases = {
        {"catalogue unreachable", "v1/products", Fault::dropped(), Connection::offline, offline, std::nullopt, false},
        {"entitlements unreachable", "v1/entitlements", Fault::dropped(), Connection::offline, offline, std::nullopt,
         false},
        {"catalogue server error", "v1/products", Fault::error(500, "internal", "The shelves are empty."),
         Connection::online, std::nullopt, "The shelves are empty.", false},
        {"entitlements invalid", "v1/entitlements", Fault::reply(200, "[]"), Connection::online, std::nullopt, "",
         false},
        {"session expired", "", Fault{}, Connection::online, std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty home and fresh model and audit, so no snapshot, session
        // or signal count carries over.
        std::filesystem::remove_all(home.home());
        model.reset();
        audit.reset();
        signIn();
        const auto products = model->products();
        const auto entitlements = model->entitlements();
        const auto lastRefresh = model->lastRefresh();
        // Moving the clock means a successful reload would change lastRefresh, so the unchanged
        // value below proves a failure leaves it alone.
        clock->advance(60s);
        if (c.signedOut) {
            service.revokeVirodoTokens();
            service.revokeRefreshTokens();
        } else {
            service.addFault(c.path, c.fault);
        }

        ASSERT_TRUE(await(model->refresh()));
        EXPECT_FALSE(model->isRefreshing());
        EXPECT_EQ(model->connection(), c.connection);
        EXPECT_EQ(model->connectionProblem(), c.problem);
        EXPECT_EQ(model->products(), products);
        EXPECT_EQ(model->lastRefresh(), lastRefresh);
        if (c.signedOut) {
            EXPECT_EQ(model->phase(), Phase::signedOut);
            EXPECT_TRUE(model->entitlements().empty());
            ASSERT_TRUE(model->notice());
            EXPECT_EQ(model->notice()->title, "Your session has ended");
            // Ending the session deletes the snapshot file.
            EXPECT_FALSE(std::filesystem::exists(snapshotFile()));
        } else {
            EXPECT_EQ(model->phase(), Phase::signedIn);
            EXPECT_EQ(model->entitlements(), entitlements);
            // The snapshot still carries the pre-failure timestamp, so a failed reload does not
            // rewrite it.
            EXPECT_EQ(SnapshotStore(snapshotFile()).load()->savedAt, *lastRefresh);
            // Notice presence follows the table, so offline failures show none.
            EXPECT_EQ(model->notice().has_value(), c.errorMessage.has_value());
            if (c.errorMessage && model->notice()) {
                EXPECT_EQ(model->notice()->kind, Notice::Kind::error);
                EXPECT_EQ(model->notice()->title, "Couldn't refresh your library");
                if (!c.errorMessage->empty()) {
                    EXPECT_EQ(model->notice()->message, c.errorMessage);
                }
            }
        }
        // Faults are cleared so the next case's sign-in is unaffected.
        service.clearFaults();
        audit->expectNoSilentChange();
    }
}

// The catalogue is held and then answers 500, while the entitlements stay held.
TEST_F(AppModelReloadTest, AFailedCatalogueGivesUpTheEntitlements)
{
    signIn();
    service.addFault("v1/products", heldThen(Fault::reply(500)));
    service.addFault("v1/entitlements", Fault::held());
    auto reload = model->refresh();
    ASSERT_TRUE(heldAt("v1/products"));
    ASSERT_TRUE(heldAt("v1/entitlements"));
    service.release("v1/products");
    // The entitlements are still held at the service: only their cancellation lets the reload end.
    ASSERT_TRUE(await(reload, 5s));
    EXPECT_TRUE(model->notice());
    // Released afterwards so the service's hold does not outlive the test.
    service.release("v1/entitlements");
}

// Refresh while signed out finishes without contacting the catalogue and never raises the flag.
TEST_F(AppModelReloadTest, RefreshDoesNothingWhileSignedOut)
{
    makeModel();
    ASSERT_TRUE(await(model->start()));
    ASSERT_TRUE(await(model->refresh()));
    EXPECT_EQ(service.count("v1/products"), 0);
    EXPECT_FALSE(model->isRefreshing());
}

// Trace: at exactly 900s since the sign-in's reload nothing starts; at 900s plus 1ms a reload
// starts only while checksForUpdates is true; once signed out no reload starts however old the
// library.
TEST_F(AppModelReloadTest, BecomingActiveReloadsOnlyAStaleLibrary)
{
    signIn();
    const auto reloads = [&] { return service.count("v1/products"); };
    ASSERT_EQ(reloads(), 1);

    // A reload that begins raises the flag at once, whenever it ends.
    const auto reloadsBegun = [&] { return audit->count("isRefreshing") / 2; };
    const int begun = reloadsBegun();
    clock->advance(900s);
    model->applicationDidBecomeActive();
    clock->advance(1ms);
    model->updateSettings([](AppSettings& settings) { settings.checksForUpdates = false; });
    model->applicationDidBecomeActive();
    // An even count means no reload was left running.
    EXPECT_EQ(audit->count("isRefreshing") % 2, 0);
    EXPECT_EQ(reloadsBegun(), begun);

    model->updateSettings([](AppSettings& settings) { settings.checksForUpdates = true; });
    model->applicationDidBecomeActive();
    // Becoming active returns no future, so the test polls until the second fetch completes.
    ASSERT_TRUE(processUntil([&] { return reloads() == 2 && !model->isRefreshing(); }));
    EXPECT_EQ(reloadsBegun(), begun + 1);
    // The finished reload stamps the current fake-clock time.
    EXPECT_EQ(model->lastRefresh(), clock->now());

    ASSERT_TRUE(await(model->signOut()));
    clock->advance(1000s);
    model->applicationDidBecomeActive();
    EXPECT_EQ(reloadsBegun(), begun + 1);
    EXPECT_EQ(reloads(), 2);
}

} // namespace
} // namespace virodo::testing

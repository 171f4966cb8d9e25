/*
 * Checks the AppModel against answers that arrive late, using the ModelTest fixture's fake
 * service, model, temporary home and change audit. Fault::held parks a request at the service
 * until release(path), heldAt confirms it got there, and await drives a model future to its end.
 * Just before releasing, a test records the model's visible state and audit->total(), so any
 * change the late answer makes shows up as a difference. The snapshot file on disk is checked too.
 * Two helpers build the races: one resumes a stored session across a sign-out, the other signs in
 * across a server switch.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "VirodoCore/APIClient.h"

namespace virodo::testing {
namespace {

using Phase = AppModel::Phase;
using Connection = AppModel::Connection;
using Section = AppModel::Section;

// Each test holds a request at the service, ends or replaces the session meanwhile, then lets the request
// answer: what comes back belongs to a session that is gone and must change nothing.
class AppModelLateResultTest : public ModelTest {
protected:
    // The second fake service that switchToOther points the model at. Nothing is served from it,
    // so its snapshot file must never appear.
    FakeAccountService other;

    void SetUp() override { serveLibrary(); }

    // A start-up from the stored session whose renewal is held until the user has signed out.
    QFuture<void> startSignedOutDuringTheResume()
    {
        storeSession();
        // The renewal is held, so start() stays pending. The model still reaches signedIn
        // meanwhile, which lets signOut run before the renewal answers.
        service.addFault("v1/auth/refresh", Fault::held());
        makeModel();
        auto start = model->start();
        EXPECT_TRUE(heldAt("v1/auth/refresh"));
        EXPECT_TRUE(processUntil([&] { return model->phase() == Phase::signedIn; }));
        EXPECT_TRUE(await(model->signOut()));
        // The start future is still pending, so the test chooses when the renewal answers.
        return start;
    }

    void switchToOther()
    {
        // Setting customServerURL to the other service is the switch. The model must be signed out
        // once the update has finished.
        ASSERT_TRUE(await(model->updateSettings([&](AppSettings& s) { s.customServerURL = other.baseURL(); })));
        ASSERT_EQ(model->phase(), Phase::signedOut);
    }

    // A sign-in through the form whose request of `path` is held until the model has switched servers.
    QFuture<void> signInAcrossASwitch(const std::string& path)
    {
        // The fault is added before makeModel, so the held request is the sign-in's own request of
        // that path: the login itself or its library reload.
        service.addFault(path, Fault::held());
        makeModel();
        EXPECT_TRUE(await(model->start()));
        auto signIn = model->signIn(email, password);
        EXPECT_TRUE(heldAt(path));
        switchToOther();
        return signIn;
    }
};

TEST_F(AppModelLateResultTest, AReloadAnsweringAfterSignOutChangesNothing)
{
    // The held reload ends in one of three ways: success, a 500 error, or a dropped connection.
    // None of them may touch products, the last refresh time, the connection, the notice or the
    // snapshot.
    for (const auto& [name, fault] :
         std::vector<std::pair<const char*, Fault>>{{"success", Fault::held()},
                                                    {"server error",
                                                     heldThen(Fault::error(500, "internal", "Broken."))},
                                                    {"unreachable", heldThen(Fault::dropped())}}) {
        SCOPED_TRACE(name);
        // Each round starts from an empty home, a fresh audit and a fresh model, so no snapshot or
        // change count carries over from the round before.
        std::filesystem::remove_all(home.home());
        audit.reset();
        model.reset();
        signIn();
        service.addFault("v1/products", fault);
        // A new product is added so that a successful late answer would differ from the products
        // recorded below.
        service.addProduct(sample::product("late-" + std::string(name == std::string("success") ? "one" : "other")));
        auto reload = model->refresh();
        ASSERT_TRUE(heldAt("v1/products"));
        ASSERT_TRUE(await(model->signOut()));
        const auto products = model->products();
        const auto lastRefresh = model->lastRefresh();
        const int changes = audit->total();

        service.release("v1/products");
        ASSERT_TRUE(await(reload));
        EXPECT_EQ(model->products(), products);
        EXPECT_EQ(model->lastRefresh(), lastRefresh);
        // The connection stays online even when the late answer was a server error or a dropped
        // connection.
        EXPECT_EQ(model->connection(), Connection::online);
        EXPECT_FALSE(model->notice());
        EXPECT_FALSE(model->isRefreshing());
        EXPECT_FALSE(std::filesystem::exists(snapshotFile()));
        // isRefreshing going back to false is the only change.
        EXPECT_EQ(audit->total(), changes + 1);
    }
}

TEST_F(AppModelLateResultTest, AResumeAnsweringAfterSignOutChangesNothing)
{
    auto start = startSignedOutDuringTheResume();
    auto& appModel = *model;
    const int changes = audit->total();

    service.release("v1/auth/refresh");
    ASSERT_TRUE(await(start));
    EXPECT_EQ(appModel.phase(), Phase::signedOut);
    EXPECT_FALSE(appModel.account());
    // No library request was made, so the late renewal did not start a reload for the signed-out
    // model.
    EXPECT_EQ(service.count("v1/products"), 0);
    EXPECT_FALSE(std::filesystem::exists(snapshotFile()));
    EXPECT_EQ(audit->total(), changes);
}

TEST_F(AppModelLateResultTest, AnExpiredResumeAnsweringAfterANewSignInEndsNothing)
{
    auto start = startSignedOutDuringTheResume();
    auto& appModel = *model;
    ASSERT_TRUE(await(appModel.signIn(email, password)));
    const auto entitlements = appModel.entitlements();
    const int changes = audit->total();

    // With the refresh tokens revoked, the held renewal answers as expired, after the user has
    // already signed in afresh.
    service.revokeRefreshTokens();
    service.release("v1/auth/refresh");
    ASSERT_TRUE(await(start));
    // The expired answer belongs to the old start. The new session, its entitlements and its
    // snapshot stay, and no notice is raised.
    EXPECT_EQ(appModel.phase(), Phase::signedIn);
    EXPECT_EQ(appModel.account(), ada);
    EXPECT_EQ(appModel.entitlements(), entitlements);
    EXPECT_FALSE(appModel.notice());
    EXPECT_TRUE(std::filesystem::exists(snapshotFile()));
    EXPECT_EQ(audit->total(), changes);
}

TEST_F(AppModelLateResultTest, AStatusAnsweringAfterSignInChangesNothing)
{
    // The status request will answer 503 after it is released. The sign-in made meanwhile has
    // already set the connection online, and the late answer must not mark a problem.
    service.addFault("v1/status", heldThen(Fault::error(503, "maintenance", "Back soon.")));
    auto& appModel = makeModel();
    auto start = appModel.start();
    ASSERT_TRUE(heldAt("v1/status"));
    ASSERT_EQ(appModel.phase(), Phase::signedOut);
    ASSERT_TRUE(await(appModel.signIn(email, password)));
    ASSERT_EQ(appModel.connection(), Connection::online);
    const int changes = audit->total();

    service.release("v1/status");
    ASSERT_TRUE(await(start));
    EXPECT_EQ(appModel.connection(), Connection::online);
    EXPECT_FALSE(appModel.connectionProblem());
    EXPECT_EQ(appModel.phase(), Phase::signedIn);
    EXPECT_EQ(audit->total(), changes);
}

TEST_F(AppModelLateResultTest, ASignInAnsweringAfterASwitchIsCancelled)
{
    auto signIn = signInAcrossASwitch("v1/auth/login");
    auto& appModel = *model;
    const int changes = audit->total();

    service.release("v1/auth/login");
    ASSERT_TRUE(await(signIn));
    // waitForFinished is expected to raise the sign-in's error. An APIError described as
    // "Cancelled." is the required outcome, and reaching the next line is a failure.
    try {
        signIn.waitForFinished();
        ADD_FAILURE() << "the sign-in succeeded";
    } catch (const APIError& error) {
        EXPECT_EQ(error.description(), "Cancelled.");
    }
    EXPECT_EQ(appModel.phase(), Phase::signedOut);
    EXPECT_FALSE(appModel.account());
    EXPECT_EQ(service.count("v1/products"), 0);
    EXPECT_EQ(audit->total(), changes);
}

TEST_F(AppModelLateResultTest, ASignInWhoseReloadAnswersAfterASwitchStaysOut)
{
    auto signIn = signInAcrossASwitch("v1/products");
    auto& appModel = *model;
    // The switch cancels the old server's requests: the reload may end before or after the release.
    const auto changesBesideTheFlag = [&] { return audit->total() - audit->count("isRefreshing"); };
    const int changes = changesBesideTheFlag();

    service.release("v1/products");
    ASSERT_TRUE(await(signIn));
    EXPECT_EQ(appModel.phase(), Phase::signedOut);
    EXPECT_FALSE(appModel.account());
    EXPECT_TRUE(appModel.products().empty());
    // After the switch the model shows the library section with no products and no snapshot for
    // either server.
    EXPECT_EQ(appModel.section(), Section::library);
    EXPECT_FALSE(std::filesystem::exists(snapshotFile(environmentOf(other))));
    EXPECT_FALSE(std::filesystem::exists(snapshotFile()));
    EXPECT_FALSE(appModel.isRefreshing());
    EXPECT_EQ(changesBesideTheFlag(), changes);
}

TEST_F(AppModelLateResultTest, AReloadOfTheOldServerNeverReachesTheNewOne)
{
    signIn();
    service.addFault("v1/products", Fault::held());
    service.addProduct(sample::product("late"));
    auto reload = model->refresh();
    ASSERT_TRUE(heldAt("v1/products"));
    switchToOther();
    const int changes = audit->total();

    service.release("v1/products");
    ASSERT_TRUE(await(reload));
    EXPECT_TRUE(model->products().empty());
    EXPECT_FALSE(model->notice());
    EXPECT_FALSE(std::filesystem::exists(snapshotFile(environmentOf(other))));
    // The old server's snapshot is the one of its last reload that counted.
    EXPECT_EQ(SnapshotStore(snapshotFile()).load()->products.size(), 2u);
    // At most one change, since isRefreshing may still fall back.
    EXPECT_LE(audit->total(), changes + 1);
}

TEST_F(AppModelLateResultTest, AStaleReloadNeverBlocksTheNewSessionsReload)
{
    signIn();
    service.addFault("v1/products", Fault::held());
    auto stale = model->refresh();
    ASSERT_TRUE(heldAt("v1/products"));
    ASSERT_TRUE(await(model->signOut()));

    // Gamma is added so the new session's own reload is told apart from the stale one's and must
    // show three products.
    service.addProduct(sample::product("gamma", {.name = "Gamma"}));
    ASSERT_TRUE(await(model->signIn(email, password)));
    EXPECT_EQ(model->phase(), Phase::signedIn);
    EXPECT_EQ(productIds(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_FALSE(model->isRefreshing());
    const auto saved = SnapshotStore(snapshotFile()).load();
    ASSERT_TRUE(saved);

    service.release("v1/products");
    ASSERT_TRUE(await(stale));
    EXPECT_FALSE(model->isRefreshing());
    EXPECT_EQ(productIds(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    // savedAt is unchanged, so the stale answer did not rewrite the new session's snapshot.
    EXPECT_EQ(SnapshotStore(snapshotFile()).load()->savedAt, saved->savedAt);

    // A reload now runs as usual.
    ASSERT_TRUE(await(model->refresh()));
    // Four library requests in all: the first sign-in's, the held stale one, the second sign-in's
    // and this refresh.
    EXPECT_EQ(service.count("v1/products"), 4);
}

} // namespace
} // namespace virodo::testing

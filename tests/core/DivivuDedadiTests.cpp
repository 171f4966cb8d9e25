/*
 * Exercises the DivivuDedadi client against a FakeAccountService, covering catalogue calls,
 * sign-in and registration, access-token renewal from a stored refresh token, the repeat-after-401
 * rule, sign-out, and races between them. Each test builds its client through the fixture's
 * clientWith, which wires in the fake's base URL, a RecordingStore and a TestClock. A test can
 * therefore freeze time, make the store refuse saves, observe clears, and inject per-path faults
 * at the service. A held fault pauses a request at the fake until the test releases it;
 * failureAround and the concurrent tests use that pause to interleave sign-out, sign-in or other
 * callers with a request in flight. Assertions then read back the requests the fake recorded,
 * which refresh tokens it still honours, and what the store holds.
 */
#include "VirodoCore/DivivuDedadi.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/Eventually.h"
#include "support/Failures.h"
#include "support/FakeAccountService.h"
#include "support/Instants.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

using testing::eventually;
using testing::FakeAccountService;
using testing::Fault;
using testing::thrownBy;
using namespace std::chrono_literals;

// Credentials of the account the fixture registers with the fake; signedInClient and the
// login-body check reuse them.
constexpr const char* kEmail = "sea@otter.example";
constexpr const char* kPassword = "correct horse";

// A memory store that can refuse to save and tells what happened to it.
class RecordingStore : public SessionStore {
public:
    // Starts empty unless given a session, so a test can begin with a session already on disk as
    // far as the client can tell.
    explicit RecordingStore(std::optional<StoredSession> initial = std::nullopt) : m_inner(std::move(initial)) { }

    std::optional<StoredSession> load() override { return m_inner.load(); }
    // Throwing here lets a test check that a session the store cannot keep still serves the
    // current run.
    void save(const StoredSession& session) override
    {
        if (refusesSaves)
            throw std::runtime_error("the store refuses");
        m_inner.save(session);
    }
    // onClear runs before the inner store is wiped, so a test can see what the service had
    // received at the moment the client forgot the session.
    void clear() override
    {
        if (onClear)
            onClear();
        m_inner.clear();
    }

    // Atomic because saves may be issued from caller threads while the test thread owns the flag.
    std::atomic<bool> refusesSaves = false;
    std::function<void()> onClear;

private:
    MemorySessionStore m_inner;
};

// Time as the client sees it: real time until a test fixes it.
class TestClock {
public:
    // Gives the fixed instant once one is set, else real time; the mutex guards client threads
    // reading against the test thread setting.
    Timestamp now() const
    {
        std::lock_guard lock(m_mutex);
        return m_fixed.value_or(currentTime());
    }
    // There is no way back to real time, so once a test sets an instant the clock stays frozen for
    // that test.
    void set(Timestamp instant)
    {
        std::lock_guard lock(m_mutex);
        m_fixed = instant;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<Timestamp> m_fixed;
};

// A 401 whose code is "unauthorized" is the one reply the client answers by renewing and
// repeating; other 401 codes reach the caller as they are.
Fault unauthorizedReply() { return Fault::error(401, "unauthorized", "The access token has expired."); }

// Gives nullopt when no Authorization header was sent, which is how tests prove anonymous calls
// carry no token.
std::optional<std::string> bearerOf(const testing::RecordedRequest& request) { return request.header("Authorization"); }

// Tests compare whole Products against this value, so the fake must hand it back field for field,
// including the single release and the one plugin format.
Product tapeEcho()
{
    Release release{"1.2.0", testing::instant(2025, 1, 2), "11.0", "Warmer.", 0, "", {}};
    return Product{"tape-echo",
                   "Tape Echo",
                   "Warm repeats",
                   "A tape delay.",
                   "Delay",
                   ProductStatus::available(),
                   ProductVirodo::free(),
                   {PluginFormat::vst3()},
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   release};
}

class DivivuDedadiTest : public testing::TempHomeTest {
protected:
    // The client reads time through the lambda, so clock.set changes what the client takes to be
    // now when it judges a token's remaining life.
    std::unique_ptr<DivivuDedadi> clientWith(std::shared_ptr<SessionStore> sessionStore)
    {
        return std::make_unique<DivivuDedadi>(ServerEnvironment::custom(fake.baseURL()), std::move(sessionStore),
                                              HTTPSession{}, [this] { return clock.now(); });
    }
    // A client whose store holds a session that the service knows.
    std::unique_ptr<DivivuDedadi> clientWithStoredSession()
    {
        // issueRefreshToken makes the fake honour this token, so the stored session is one the
        // service accepts; it is kept in `stored` so tests can compare the store with it later.
        stored = StoredSession{fake.issueRefreshToken(kEmail), account};
        store = std::make_shared<RecordingStore>(stored);
        return clientWith(store);
    }
    // Performs a real login against the fake, so fake.lastVirodoToken() is the access token this
    // client then holds.
    std::unique_ptr<DivivuDedadi> signedInClient()
    {
        auto client = clientWith(store);
        client->signIn(kEmail, kPassword);
        return client;
    }

    // Runs `call` on a thread of its own, does `meanwhile` once the request of `path` is held at the
    // service (a fault the test has set), then lets that request go; gives what `call` threw, if anything.
    std::optional<APIError> failureAround(const std::string& path, const std::function<void()>& call,
                                          const std::function<void()>& meanwhile)
    {
        std::optional<APIError> failure;
        // The caller thread writes `failure` only in the catch, and only APIError is caught; any
        // other exception would escape the thread.
        std::jthread caller([&] {
            try {
                call();
            } catch (const APIError& error) {
                failure = error;
            }
        });
        // If the request never arrives, meanwhile is skipped but release still runs, so the caller
        // can finish and the join below does not hang.
        if (fake.waitUntilHeld(path))
            meanwhile();
        else
            ADD_FAILURE() << path << " was never held";
        fake.release(path);
        // Joining before the return makes the thread's write to `failure` visible to this thread.
        caller.join();
        return failure;
    }

    // Declared before `account`, whose initialiser calls fake.addAccount; members initialise in
    // declaration order, so moving this below would use an unbuilt fake.
    FakeAccountService fake;
    TestClock clock;
    Account account = fake.addAccount(kEmail, kPassword, "Sea Otter");
    // Empty by default; tests that need an earlier session replace it before building the client.
    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
    // Filled only by clientWithStoredSession; elsewhere it stays default-constructed.
    StoredSession stored;
};

TEST_F(DivivuDedadiTest, CatalogueCallsSendNoTokenAndNeverRenew)
{
    fake.addProduct(tapeEcho());
    auto second = tapeEcho();
    second.id = "spring-verb";
    fake.addProduct(second);
    // The client holds a stored session, yet catalogue calls must neither renew it nor attach a
    // bearer token.
    const auto client = clientWithStoredSession();

    EXPECT_EQ(client->status().service, "quillmoor-accounts");
    const auto products = client->products();
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[0], tapeEcho());
    EXPECT_EQ(products[1].id, "spring-verb");
    EXPECT_EQ(client->product("tape-echo").product, tapeEcho());
    // An unknown product surfaces as a server error carrying the service's own status, code and
    // message.
    const auto missing = thrownBy<APIError>([&] { client->product("no-such"); });
    EXPECT_EQ(missing, APIError::server(404, "not_found", "No product has this identifier."));

    // Covers every request, the status call included, not just the product lookups.
    for (const auto& request : fake.requests())
        EXPECT_EQ(bearerOf(request), std::nullopt) << request.path;
    EXPECT_EQ(fake.requests().back().target, "/v1/products/no-such");
    EXPECT_EQ(fake.count("v1/auth/refresh"), 0);
}

TEST_F(DivivuDedadiTest, SignInAndRegistrationStartAStoredSessionReplacingAnyOther)
{
    const auto client = clientWith(store);
    EXPECT_FALSE(client->hasSession());
    EXPECT_EQ(client->signIn(kEmail, kPassword), account);
    EXPECT_TRUE(client->hasSession());
    EXPECT_EQ(client->account(), account);
    // The login must have saved a session whose refresh token the fake still honours.
    const auto first = store->load();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->account, account);
    EXPECT_TRUE(fake.isRefreshTokenLive(first->refreshToken));
    const auto login = fake.requests("v1/auth/login").at(0);
    EXPECT_EQ(login.body, R"({"email":"sea@otter.example","password":"correct horse"})");
    EXPECT_EQ(bearerOf(login), std::nullopt);

    // Registering while signed in replaces the session: the store then holds the new account and a
    // different refresh token.
    const auto created = client->registerAccount("River Otter", "river@otter.example", "long enough");
    EXPECT_EQ(created.name, "River Otter");
    EXPECT_EQ(client->account(), created);
    EXPECT_EQ(store->load()->account, created);
    EXPECT_NE(store->load()->refreshToken, first->refreshToken);
    EXPECT_EQ(fake.requests("v1/auth/register").at(0).body,
              R"({"email":"river@otter.example","name":"River Otter","password":"long enough"})");

    // Refusals reach the form as the service words them and leave the session as it was.
    EXPECT_EQ(thrownBy<APIError>([&] { client->signIn(kEmail, "wrong"); }),
              APIError::server(401, "invalid_credentials", "The email address or password is incorrect."));
    // A duplicate email is refused with 409, and the session from registration stays in place.
    EXPECT_EQ(thrownBy<APIError>([&] { client->registerAccount("X", kEmail, "long enough"); }),
              APIError::server(409, "email_taken", "An account with this email address already exists."));
    EXPECT_EQ(client->account(), created);
}

TEST_F(DivivuDedadiTest, ASessionThatCannotBeStoredStillServesThisRun)
{
    const StoredSession earlier{"refresh-earlier", account};
    store = std::make_shared<RecordingStore>(earlier);
    // With saves refused, sign-in must not throw; the session lives only in memory for this
    // client.
    store->refusesSaves = true;
    const auto client = clientWith(store);
    EXPECT_EQ(client->signIn(kEmail, kPassword), account);
    EXPECT_TRUE(client->hasSession());
    EXPECT_NO_THROW(client->entitlements());
    // A second client on the same store reads the earlier session's account from the store without
    // sending anything.
    EXPECT_EQ(clientWith(store)->account(), account);
    // The refused save left the earlier session untouched.
    EXPECT_EQ(store->load(), earlier);
}

TEST_F(DivivuDedadiTest, AStoredSessionRenewsBeforeItsFirstAuthorisedCall)
{
    const auto client = clientWithStoredSession();
    EXPECT_TRUE(client->hasSession());
    EXPECT_EQ(client->account(), account);
    // Loading a stored session sends nothing; the account comes straight from the store.
    EXPECT_EQ(fake.requests().size(), 0u);

    // The client holds no access token yet, so the first authorised call renews before it sends.
    EXPECT_TRUE(client->entitlements().empty());
    const auto refresh = fake.requests("v1/auth/refresh");
    ASSERT_EQ(refresh.size(), 1u);
    // The refresh request carries only the stored refresh token and no bearer header.
    EXPECT_EQ(refresh[0].json(), Json({{"refreshToken", stored.refreshToken}}));
    EXPECT_EQ(bearerOf(refresh[0]), std::nullopt);
    EXPECT_EQ(bearerOf(fake.requests("v1/entitlements").at(0)), "Bearer " + fake.lastVirodoToken()->token);
    // The service retired the old refresh token; the store holds the new one.
    EXPECT_FALSE(fake.isRefreshTokenLive(stored.refreshToken));
    EXPECT_TRUE(fake.isRefreshTokenLive(store->load()->refreshToken));

    // The access token from the renewal is still fresh, so the refresh count stays at 1.
    client->entitlements();
    EXPECT_EQ(fake.count("v1/auth/refresh"), 1);
}

TEST_F(DivivuDedadiTest, RenewsWhenThirtySecondsOrLessRemain)
{
    const auto client = signedInClient();
    const auto expiry = fake.lastVirodoToken()->expiresAt;

    // With 31 s left the current token is used as is.
    clock.set(expiry - 31s);
    client->entitlements();
    EXPECT_EQ(fake.count("v1/auth/refresh"), 0);

    // The threshold is inclusive: at expiry − 30 s the client renews first and sends the renewed
    // token.
    clock.set(expiry - 30s);
    client->entitlements();
    EXPECT_EQ(fake.count("v1/auth/refresh"), 1);
    const auto renewed = fake.lastVirodoToken();
    EXPECT_EQ(bearerOf(fake.requests("v1/entitlements").back()), "Bearer " + renewed->token);

    // A token already past its expiry is renewed too.
    clock.set(renewed->expiresAt + 1s);
    client->entitlements();
    EXPECT_EQ(fake.count("v1/auth/refresh"), 2);
}

TEST_F(DivivuDedadiTest, ConcurrentCallsWithAnExpiredTokenShareOneRenewal)
{
    const auto client = clientWithStoredSession();
    // Holding the refresh keeps the renewal open so that all five callers can join it.
    fake.addFault("v1/auth/refresh", Fault::held());
    std::vector<std::optional<APIError>> failures(5);
    {
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < failures.size(); ++i)
            callers.emplace_back([&, i] {
                try {
                    client->entitlements();
                } catch (const APIError& error) {
                    failures[i] = error;
                }
            });
        ASSERT_TRUE(fake.waitUntilHeld("v1/auth/refresh"));
        // Releasing only after all five wait on the one renewal proves none of them started a
        // renewal of its own.
        ASSERT_TRUE(eventually([&] { return client->callersAwaitingRenewal() == 5; }));
        fake.release("v1/auth/refresh");
    }
    for (const auto& failure : failures)
        EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(fake.count("v1/auth/refresh"), 1);
    const auto calls = fake.requests("v1/entitlements");
    ASSERT_EQ(calls.size(), 5u);
    // Each caller sends the single token the shared renewal brought.
    for (const auto& call : calls)
        EXPECT_EQ(bearerOf(call), "Bearer " + fake.lastVirodoToken()->token);
}

TEST_F(DivivuDedadiTest, RepeatsOnceAfterUnauthorizedOnly)
{
    const auto client = signedInClient();
    const auto firstToken = fake.lastVirodoToken()->token;

    // Refused once: renewed and repeated with the new token.
    fake.addFault("v1/entitlements", unauthorizedReply());
    // The first send is refused, so the client renews and repeats: two entitlement requests, the
    // first with the old token and the second with the new one.
    client->entitlements();
    auto calls = fake.requests("v1/entitlements");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(bearerOf(calls[0]), "Bearer " + firstToken);
    EXPECT_EQ(bearerOf(calls[1]), "Bearer " + fake.lastVirodoToken()->token);
    EXPECT_EQ(fake.count("v1/auth/refresh"), 1);

    // A 401 that is not "unauthorized", and any other failure, are not repeated.
    fake.addFault("v1/downloads", Fault::error(401, "invalid_credentials", "No."));
    EXPECT_EQ(thrownBy<APIError>([&] { client->downloadTicket("tape-echo", std::nullopt); }),
              APIError::server(401, "invalid_credentials", "No."));
    fake.addFault("v1/downloads", Fault::error(503, "server_error", "Later."));
    EXPECT_EQ(thrownBy<APIError>([&] { client->downloadTicket("tape-echo", std::nullopt); }),
              APIError::server(503, "server_error", "Later."));
    // Each failing download was sent once, and neither failure triggered a renewal.
    EXPECT_EQ(fake.count("v1/downloads"), 2);
    EXPECT_EQ(fake.count("v1/auth/refresh"), 1);

    // Refused again with the token just renewed: the session is over, here and in the store, without a
    // third attempt.
    fake.addFault("v1/entitlements", unauthorizedReply());
    fake.addFault("v1/entitlements", unauthorizedReply());
    EXPECT_EQ(thrownBy<APIError>([&] { client->entitlements(); }), APIError::sessionExpired());
    // Two earlier requests plus these two give 4; a third attempt would make 5.
    EXPECT_EQ(fake.count("v1/entitlements"), 4);
    EXPECT_EQ(fake.count("v1/auth/refresh"), 2);
    EXPECT_FALSE(client->hasSession());
    EXPECT_EQ(store->load(), std::nullopt);
}

TEST_F(DivivuDedadiTest, ARenewalThatBringsAnExpiredTokenEndsTheSession)
{
    const auto client = signedInClient();
    // A zero lifetime makes every renewed token expire the moment it is issued.
    fake.setVirodoTokenLifetime(std::chrono::seconds(0));
    fake.addFault("v1/entitlements", unauthorizedReply());
    // The service refuses what it has just issued; the clocks may disagree, so only its refusal tells.
    EXPECT_EQ(thrownBy<APIError>([&] { client->entitlements(); }), APIError::sessionExpired());
    EXPECT_EQ(fake.count("v1/entitlements"), 2);
    EXPECT_EQ(fake.count("v1/auth/refresh"), 1);
    EXPECT_FALSE(client->hasSession());
    EXPECT_EQ(store->load(), std::nullopt);
}

TEST_F(DivivuDedadiTest, ARepeatKeepsATokenThatAnotherRenewalBroughtMeanwhile)
{
    const auto client = signedInClient();
    // The first request is refused, but only after a renewal by another caller has ended.
    auto refusedLater = unauthorizedReply();
    // Combining hold with the 401 makes the first request wait at the service and then be refused.
    refusedLater.hold = true;
    fake.addFault("v1/entitlements", refusedLater);
    // Meanwhile resumeSession renews, so when the refusal arrives the client sees its token
    // already replaced and repeats with the newer one instead of renewing again.
    const auto failure = failureAround(
        "v1/entitlements", [&] { client->entitlements(); }, [&] { EXPECT_EQ(client->resumeSession(), account); });

    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(fake.count("v1/auth/refresh"), 1);
    EXPECT_EQ(bearerOf(fake.requests("v1/entitlements").at(1)), "Bearer " + fake.lastVirodoToken()->token);
}

TEST_F(DivivuDedadiTest, ARefusedRenewalEndsTheSessionForEveryJoinedCaller)
{
    // The fake does not know this refresh token, so the renewal will be refused.
    store = std::make_shared<RecordingStore>(StoredSession{"refresh-unknown", account});
    const auto client = clientWith(store);
    fake.addFault("v1/auth/refresh", Fault::held());
    std::vector<std::optional<APIError>> failures(3);
    {
        std::vector<std::jthread> callers;
        // Three different entry points all depend on the same held renewal.
        callers.emplace_back([&] { failures[0] = thrownBy<APIError>([&] { client->entitlements(); }); });
        callers.emplace_back([&] { failures[1] = thrownBy<APIError>([&] { client->accountDetails(); }); });
        callers.emplace_back([&] { failures[2] = thrownBy<APIError>([&] { client->resumeSession(); }); });
        ASSERT_TRUE(fake.waitUntilHeld("v1/auth/refresh"));
        ASSERT_TRUE(eventually([&] { return client->callersAwaitingRenewal() == 3; }));
        fake.release("v1/auth/refresh");
    }
    for (const auto& failure : failures)
        EXPECT_EQ(failure, APIError::sessionExpired());
    EXPECT_EQ(fake.count("v1/auth/refresh"), 1);
    EXPECT_FALSE(client->hasSession());
    EXPECT_EQ(client->account(), std::nullopt);
    EXPECT_EQ(store->load(), std::nullopt);

    // Without a session nothing is sent.
    EXPECT_EQ(thrownBy<APIError>([&] { client->entitlements(); }), APIError::notSignedIn());
    EXPECT_EQ(client->resumeSession(), std::nullopt);
    // The refused refresh is the only request ever sent; afterwards calls fail locally.
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(DivivuDedadiTest, ARenewalThatCannotReachTheServiceKeepsTheSession)
{
    const auto client = clientWithStoredSession();
    // A dropped connection makes the renewal fail as offline, which is not a refusal, so the
    // session and the stored token are kept.
    fake.addFault("v1/auth/refresh", Fault::dropped());
    const auto failure = thrownBy<APIError>([&] { client->entitlements(); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), APIError::Kind::offline);
    EXPECT_TRUE(client->hasSession());
    EXPECT_EQ(store->load(), stored);
    // The next call tries again.
    EXPECT_NO_THROW(client->entitlements());
    // The next call starts a fresh renewal, so there are two refresh requests in all.
    EXPECT_EQ(fake.count("v1/auth/refresh"), 2);
}

TEST_F(DivivuDedadiTest, ACancelledCallerLeavesTheRenewalToFinish)
{
    const auto client = clientWithStoredSession();
    fake.addFault("v1/auth/refresh", Fault::held());
    CancellationSource source;
    // Cancelling stops this caller's wait with cancelled, but the held refresh is released
    // afterwards and still completes.
    const auto failure = failureAround(
        "v1/auth/refresh", [&] { client->entitlements(source.token()); }, [&] { source.cancel(); });
    EXPECT_EQ(failure, APIError::cancelled());

    // Only one refresh in total proves the renewal finished without the cancelled caller and its
    // result was kept.
    client->entitlements();
    EXPECT_EQ(fake.count("v1/auth/refresh"), 1);
    // The store holds the renewed token, which the fake honours, not the retired one.
    EXPECT_NE(store->load()->refreshToken, stored.refreshToken);
    EXPECT_TRUE(fake.isRefreshTokenLive(store->load()->refreshToken));
}

TEST_F(DivivuDedadiTest, SignOutForgetsEverythingBeforeTellingTheServiceAndNeverFails)
{
    auto client = clientWith(store);
    // With no session, sign-out sends nothing.
    client->signOut();
    EXPECT_EQ(fake.requests().size(), 0u);

    client->signIn(kEmail, kPassword);
    const auto refreshToken = store->load()->refreshToken;
    std::optional<int> logoutsWhenCleared;
    // Records how many logouts the fake had received at the moment the store was cleared.
    store->onClear = [&] { logoutsWhenCleared = fake.count("v1/auth/logout"); };
    client->signOut();
    // Zero means the store was cleared before logout was sent.
    EXPECT_EQ(logoutsWhenCleared, 0);
    const auto logout = fake.requests("v1/auth/logout");
    ASSERT_EQ(logout.size(), 1u);
    // Logout sends the refresh token in the body, not as a bearer header, and the fake retires it.
    EXPECT_EQ(logout[0].json(), Json({{"refreshToken", refreshToken}}));
    EXPECT_EQ(bearerOf(logout[0]), std::nullopt);
    EXPECT_FALSE(fake.isRefreshTokenLive(refreshToken));
    EXPECT_FALSE(client->hasSession());
    EXPECT_EQ(client->account(), std::nullopt);
    EXPECT_EQ(store->load(), std::nullopt);

    client->signIn(kEmail, kPassword);
    // The logout is dropped; signOut is called bare, so if it threw the test would fail.
    fake.addFault("v1/auth/logout", Fault::dropped());
    client->signOut();
    EXPECT_FALSE(client->hasSession());
    // The local session is gone even though the service never heard the logout.
    EXPECT_EQ(thrownBy<APIError>([&] { client->entitlements(); }), APIError::notSignedIn());
}

TEST_F(DivivuDedadiTest, SigningOutDuringAHeldRenewalLeavesNoSessionAnywhere)
{
    const auto client = clientWithStoredSession();
    // The service keeps the token alive, so the late renewal succeeds: it must still change nothing.
    fake.addFault("v1/auth/logout", Fault::error(503, "server_error", "Later."));
    fake.addFault("v1/auth/refresh", Fault::held());
    const auto failure = failureAround(
        "v1/auth/refresh", [&] { client->entitlements(); }, [&] { client->signOut(); });

    // The successful renewal finished after sign-out, so the caller gets notSignedIn and the
    // entitlements request is never sent.
    EXPECT_EQ(failure, APIError::notSignedIn());
    EXPECT_EQ(fake.count("v1/entitlements"), 0);
    EXPECT_FALSE(client->hasSession());
    EXPECT_EQ(client->account(), std::nullopt);
    EXPECT_EQ(store->load(), std::nullopt);
    // A fresh client on the same store finds nothing, proving the late renewal saved nothing.
    EXPECT_EQ(clientWith(store)->hasSession(), false);
}

TEST_F(DivivuDedadiTest, ALateRenewalNeitherRestoresNorWipesANewSession)
{
    const auto other = fake.addAccount("river@otter.example", "long enough", "River Otter");
    const auto client = clientWithStoredSession();
    fake.addFault("v1/auth/refresh", Fault::held());
    const auto failure = failureAround(
        "v1/auth/refresh", [&] { client->entitlements(); },
        [&] {
            client->signOut(); // the service retires the old refresh token: the late renewal is refused
            client->signIn("river@otter.example", "long enough");
        });

    // The old caller gets sessionExpired, yet the new session survives in the client and in the
    // store.
    EXPECT_EQ(failure, APIError::sessionExpired());
    EXPECT_TRUE(client->hasSession());
    EXPECT_EQ(client->account(), other);
    EXPECT_EQ(store->load()->account, other);
    EXPECT_NO_THROW(client->entitlements());
}

TEST_F(DivivuDedadiTest, ARefusedRequestIsNotRepeatedInTheSessionThatReplacedItsOwn)
{
    fake.addProduct(tapeEcho());
    const auto other = fake.addAccount("river@otter.example", "long enough", "River Otter");
    const auto client = signedInClient();
    auto refusedLater = unauthorizedReply();
    refusedLater.hold = true;
    // The claim waits at the service and is then refused with an expired-token 401.
    fake.addFault("v1/entitlements/claim", refusedLater);
    const auto failure = failureAround(
        "v1/entitlements/claim", [&] { client->claim("tape-echo"); },
        [&] {
            client->signOut();
            client->signIn("river@otter.example", "long enough");
        });

    // The claim was asked for the first account: the second must not receive it.
    EXPECT_EQ(failure, APIError::notSignedIn());
    EXPECT_EQ(fake.count("v1/entitlements/claim"), 1);
    // The second account gained no entitlement from the first account's claim.
    EXPECT_TRUE(fake.entitlements(other.email).empty());
    EXPECT_EQ(client->account(), other);
}

TEST_F(DivivuDedadiTest, AccountDetailsKeepTheAccountUnlessTheSessionEndedMeanwhile)
{
    auto renamed = account;
    renamed.name = "Old Name";
    // The stored account has an outdated name, which is what account() reports until details are
    // fetched.
    store = std::make_shared<RecordingStore>(StoredSession{fake.issueRefreshToken(kEmail), renamed});
    const auto client = clientWith(store);
    EXPECT_EQ(client->account(), renamed);
    // The fetched account replaces the stored one, in memory and in the store.
    EXPECT_EQ(client->accountDetails(), account);
    EXPECT_EQ(client->account(), account);
    EXPECT_EQ(store->load()->account, account);

    fake.addFault("v1/account", Fault::held());
    // Signing out while the fetch is held means its answer is discarded rather than written back,
    // and the caller gets notSignedIn.
    const auto failure = failureAround(
        "v1/account", [&] { client->accountDetails(); }, [&] { client->signOut(); });
    EXPECT_EQ(failure, APIError::notSignedIn());
    EXPECT_EQ(client->account(), std::nullopt);
    EXPECT_EQ(store->load(), std::nullopt);
}

TEST_F(DivivuDedadiTest, ResumingAlwaysRenews)
{
    // Without a session, resuming gives nullopt and sends nothing.
    EXPECT_EQ(clientWith(store)->resumeSession(), std::nullopt);
    EXPECT_EQ(fake.requests().size(), 0u);

    const auto client = signedInClient();
    // Resuming renews even though the access token from sign-in is fresh.
    EXPECT_EQ(client->resumeSession(), account);
    EXPECT_EQ(fake.count("v1/auth/refresh"), 1);
}

TEST_F(DivivuDedadiTest, ClaimsAndDownloadTickets)
{
    fake.addProduct(tapeEcho());
    // The returned package supplies the url, size and sha256 the ticket must echo.
    const auto package = fake.addPackage("tape-echo", "1.2.0", "PK\x03\x04 tape echo");
    const auto client = signedInClient();

    // Before claiming, the service answers 403.
    EXPECT_EQ(thrownBy<APIError>([&] { client->downloadTicket("tape-echo", std::nullopt); }),
              APIError::server(403, "not_entitled", "Your account does not hold this product."));
    const auto entitlement = client->claim("tape-echo");
    EXPECT_EQ(entitlement.productId, "tape-echo");
    EXPECT_EQ(entitlement.kind, EntitlementKind::free());
    EXPECT_EQ(fake.requests("v1/entitlements/claim").at(0).body, R"({"productId":"tape-echo"})");
    EXPECT_EQ(client->entitlements(), std::vector<Entitlement>{entitlement});

    const auto ticket = client->downloadTicket("tape-echo", std::nullopt);
    EXPECT_EQ(ticket.url, package.url);
    EXPECT_EQ(ticket.version, "1.2.0");
    EXPECT_EQ(ticket.size, package.size);
    EXPECT_EQ(ticket.sha256, package.sha256);
    // Request 0 was the refused one, so indexes 1 and 2 are the ticket calls without and with an
    // explicit version.
    client->downloadTicket("tape-echo", "1.2.0");
    const auto requests = fake.requests("v1/downloads");
    EXPECT_EQ(requests.at(1).body, R"({"productId":"tape-echo"})");
    EXPECT_EQ(requests.at(2).body, R"({"productId":"tape-echo","version":"1.2.0"})");
    // A version with no release gives the service's 404.
    EXPECT_EQ(thrownBy<APIError>([&] { client->downloadTicket("tape-echo", "9.9.9"); }),
              APIError::server(404, "no_release", "This product has no release to download."));

    // The size 1e400 is beyond the range of a double, so decoding the ticket fails.
    fake.addFault("v1/downloads",
                  Fault::reply(200,
                               R"({"url":")" + package.url + R"(","version":"1.2.0","size":1e400,"sha256":")"
                                   + package.sha256 + R"("})"));
    // The failure is invalidResponse, and its message names the type being decoded.
    EXPECT_EQ(thrownBy<APIError>([&] { client->downloadTicket("tape-echo", std::nullopt); }),
              APIError::invalidResponse("DownloadTicket: The given data was not valid JSON."));
}

TEST_F(DivivuDedadiTest, CallsWithoutASessionFailWithoutSending)
{
    const auto client = clientWith(store);
    EXPECT_EQ(thrownBy<APIError>([&] { client->accountDetails(); }), APIError::notSignedIn());
    EXPECT_EQ(thrownBy<APIError>([&] { client->claim("tape-echo"); }), APIError::notSignedIn());
    EXPECT_EQ(thrownBy<APIError>([&] { client->downloadTicket("tape-echo", std::nullopt); }), APIError::notSignedIn());
    // None of the three calls reached the service.
    EXPECT_EQ(fake.requests().size(), 0u);
    // The description is the user-facing wording for notSignedIn.
    EXPECT_EQ(thrownBy<APIError>([&] { client->downloadTicket("tape-echo", "1.0"); }).value().description(),
              "You're not signed in.");
}

} // namespace
} // namespace virodo

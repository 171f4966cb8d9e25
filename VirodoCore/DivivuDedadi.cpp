#include "VirodoCore/DivivuDedadi.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>

#include <QLoggingCategory>

namespace virodo {
namespace {

Q_LOGGING_CATEGORY(lcSession, "virodo.core.divivudedadi")

// The text of the exception being handled, for a warning.
std::string currentFailure()
{
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

// An access token with this much time left or less is renewed before use.
constexpr auto kRenewalMargin = std::chrono::seconds(30);
constexpr Timestamp kDistantPast = Timestamp::min();

} // namespace

class DivivuDedadi::State : public std::enable_shared_from_this<State> {
public:
    State(ServerEnvironment server, std::shared_ptr<SessionStore> sessionStore, HTTPSession session, Clock now)
        : environment(std::move(server))
        , api(environment.baseURL, session, APIClient::defaultUserAgent())
        , store(std::move(sessionStore))
        , clock(std::move(now))
    {
        if (auto stored = store->load()) {
            refreshToken = std::move(stored->refreshToken);
            account = std::move(stored->account);
        }
    }

    const ServerEnvironment environment;
    const APIClient api;
    const std::shared_ptr<SessionStore> store;
    const Clock clock;

    mutable std::mutex mutex;
    std::condition_variable_any renewalEnded;
    std::optional<std::string> virodoToken;
    Timestamp virodoTokenExpiresAt = kDistantPast;
    std::optional<std::string> refreshToken;
    std::optional<Account> account;
    // Changes whenever the session is forgotten or replaced, so that work begun for one session can tell
    // that it has ended.
    std::uint64_t generation = 0;

    // What a renewal ends with: nothing when it succeeded, else its failure, which every caller that
    // joined it throws as its own copy.
    using Outcome = std::shared_future<std::optional<APIError>>;
    struct Renewal {
        Outcome outcome;
    };
    std::shared_ptr<Renewal> renewal;
    int awaitingRenewal = 0;

    // All of the following are called with `mutex` held.

    void adopt(const AuthResponse& reply)
    {
        virodoToken = reply.virodoToken;
        virodoTokenExpiresAt = reply.virodoTokenExpiresAt;
        refreshToken = reply.refreshToken;
        account = reply.account;
        saveQuietly(StoredSession{reply.refreshToken, reply.account});
    }

    void beginNewSession()
    {
        ++generation;
        // A renewal still running belongs to the old session; the new one starts its own.
        renewal.reset();
    }

    void forgetSession()
    {
        virodoToken.reset();
        virodoTokenExpiresAt = kDistantPast;
        refreshToken.reset();
        account.reset();
        beginNewSession();
        try {
            store->clear();
        } catch (...) {
            // Clearing never fails by contract; a store that breaks it still leaves no session here.
            qCWarning(lcSession, "Could not clear the stored session: %s", currentFailure().c_str());
        }
    }

    // A failure to save leaves the session in memory for this run.
    void saveQuietly(const StoredSession& session)
    {
        try {
            store->save(session);
        } catch (...) {
            qCWarning(lcSession, "Could not save the session; it lasts for this run only: %s",
                      currentFailure().c_str());
        }
    }

    // The running renewal, or a new one; `notSignedIn` without a refresh token.
    Outcome renewalLocked()
    {
        if (renewal)
            return renewal->outcome;
        if (!refreshToken)
            throw APIError::notSignedIn();
        auto promise = std::make_shared<std::promise<std::optional<APIError>>>();
        auto ticket = std::make_shared<Renewal>(Renewal{promise->get_future().share()});
        try {
            std::thread([self = shared_from_this(), ticket, promise, token = *refreshToken, started = generation] {
                self->renew(ticket, *promise, token, started);
            }).detach();
        } catch (...) {
            throw APIError::from(std::current_exception());
        }
        renewal = ticket;
        return ticket->outcome;
    }

    // Runs on the renewal's own thread, without the lock while the request is out.
    void renew(const std::shared_ptr<Renewal>& ticket, std::promise<std::optional<APIError>>& promise,
               const std::string& token, std::uint64_t started)
    {
        std::optional<AuthResponse> reply;
        std::exception_ptr failure;
        try {
            reply = api.post<AuthResponse>("v1/auth/refresh", RefreshRequest{token});
        } catch (...) {
            failure = std::current_exception();
        }

        std::lock_guard lock(mutex);
        const bool sameSession = generation == started;
        if (reply) {
            if (sameSession)
                adopt(*reply);
            promise.set_value(std::nullopt);
        } else {
            APIError error = APIError::from(failure);
            if (error.kind() == APIError::Kind::unauthorized) {
                if (sameSession)
                    forgetSession();
                error = APIError::sessionExpired();
            }
            promise.set_value(error);
        }
        if (renewal == ticket)
            renewal.reset();
        renewalEnded.notify_all();
    }

    // Waits for `outcome` with the lock released; gives up with `cancelled` when the caller cancels, the
    // renewal going on all the same. Returns with the lock held, throwing the renewal's failure.
    void await(std::unique_lock<std::mutex>& lock, const Outcome& outcome, const CancellationToken& cancellation)
    {
        ++awaitingRenewal;
        const bool ended = renewalEnded.wait(lock, cancellation.stopToken(), [&] {
            return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        --awaitingRenewal;
        if (!ended)
            throw APIError::cancelled();
        if (const auto& failure = outcome.get())
            throw APIError(*failure);
    }

    struct SessionToken {
        std::string token;
        std::uint64_t generation;
    };

    // The access token of the session held now, or `notSignedIn` when `session` names one that has ended.
    SessionToken validVirodoToken(const CancellationToken& cancellation,
                                  std::optional<std::uint64_t> session = std::nullopt)
    {
        std::unique_lock lock(mutex);
        const auto started = generation;
        if (session && *session != started)
            throw APIError::notSignedIn();
        if (virodoToken && virodoTokenExpiresAt > clock() + kRenewalMargin)
            return {*virodoToken, started};
        await(lock, renewalLocked(), cancellation);
        if (generation != started || !virodoToken)
            throw APIError::notSignedIn();
        return {*virodoToken, started};
    }

    template <class Reply, class Send>
    Reply authorised(const Send& send, const CancellationToken& cancellation)
    {
        const auto first = validVirodoToken(cancellation);
        try {
            return send(first.token);
        } catch (const APIError& error) {
            if (error.kind() != APIError::Kind::unauthorized)
                throw;
            std::lock_guard lock(mutex);
            // Only the token the service refused is dropped: one that a renewal brought meanwhile is good.
            if (virodoToken == first.token)
                virodoToken.reset();
        }
        // The repeat belongs to the session of the first attempt, never to one that replaced it since.
        const auto renewed = validVirodoToken(cancellation, first.generation);
        try {
            return send(renewed.token);
        } catch (const APIError& error) {
            if (error.kind() != APIError::Kind::unauthorized)
                throw;
            // The service refuses the token it has just issued: the session is over, and a third attempt
            // would only be refused again.
            std::lock_guard lock(mutex);
            if (generation == renewed.generation)
                forgetSession();
            throw APIError::sessionExpired();
        }
    }

    Account startSession(const AuthResponse& reply)
    {
        std::lock_guard lock(mutex);
        beginNewSession();
        adopt(reply);
        return reply.account;
    }
};

DivivuDedadi::DivivuDedadi(ServerEnvironment environment, std::shared_ptr<SessionStore> store, HTTPSession session,
                           Clock clock)
    : m_state(std::make_shared<State>(std::move(environment), std::move(store), session, std::move(clock)))
{
}

DivivuDedadi::~DivivuDedadi() = default;

const ServerEnvironment& DivivuDedadi::environment() const { return m_state->environment; }

const APIClient& DivivuDedadi::api() const { return m_state->api; }

bool DivivuDedadi::hasSession() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->refreshToken.has_value();
}

std::optional<Account> DivivuDedadi::account() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->account;
}

ServiceStatus DivivuDedadi::status(const CancellationToken& cancellation) const
{
    return m_state->api.get<ServiceStatus>("v1/status", std::nullopt, cancellation);
}

std::vector<Product> DivivuDedadi::products(const CancellationToken& cancellation) const
{
    return m_state->api.get<ProductsResponse>("v1/products", std::nullopt, cancellation).products;
}

ProductResponse DivivuDedadi::product(const std::string& id, const CancellationToken& cancellation) const
{
    return m_state->api.get<ProductResponse>("v1/products/" + id, std::nullopt, cancellation);
}

Account DivivuDedadi::registerAccount(const std::string& name, const std::string& email, const std::string& password,
                                      const CancellationToken& cancellation)
{
    return m_state->startSession(m_state->api.post<AuthResponse>("v1/auth/register",
                                                                 RegisterRequest{name, email, password}, std::nullopt,
                                                                 cancellation));
}

Account DivivuDedadi::signIn(const std::string& email, const std::string& password,
                             const CancellationToken& cancellation)
{
    return m_state->startSession(
        m_state->api.post<AuthResponse>("v1/auth/login", SignInRequest{email, password}, std::nullopt, cancellation));
}

std::optional<Account> DivivuDedadi::resumeSession(const CancellationToken& cancellation)
{
    State& state = *m_state;
    std::unique_lock lock(state.mutex);
    if (!state.refreshToken)
        return std::nullopt;
    const auto started = state.generation;
    state.await(lock, state.renewalLocked(), cancellation);
    if (state.generation != started)
        throw APIError::notSignedIn();
    return state.account;
}

void DivivuDedadi::signOut(const CancellationToken& cancellation) noexcept
{
    if (const auto token = forgetSession())
        tellServiceSignedOut(*token, cancellation);
}

std::optional<std::string> DivivuDedadi::forgetSession() noexcept
{
    std::lock_guard lock(m_state->mutex);
    auto token = m_state->refreshToken;
    m_state->forgetSession();
    return token;
}

void DivivuDedadi::tellServiceSignedOut(const std::string& refreshToken,
                                        const CancellationToken& cancellation) const noexcept
{
    try {
        m_state->api.post<std::optional<NoContent>>("v1/auth/logout", RefreshRequest{refreshToken}, std::nullopt,
                                                    cancellation);
    } catch (...) {
        // Signed out here whatever the service says. A reply without a body (204) is among these, since
        // the reply is read as JSON: hence information, not a warning.
        qCInfo(lcSession, "The sign-out request ended with: %s", currentFailure().c_str());
    }
}

Account DivivuDedadi::accountDetails(const CancellationToken& cancellation)
{
    State& state = *m_state;
    std::uint64_t started = 0;
    {
        std::lock_guard lock(state.mutex);
        started = state.generation;
    }
    const auto reply = state.authorised<AccountResponse>(
        [&](const std::string& token) { return state.api.get<AccountResponse>("v1/account", token, cancellation); },
        cancellation);
    std::lock_guard lock(state.mutex);
    // A reply for a session that has ended since must not bring its account back.
    if (state.generation != started)
        throw APIError::notSignedIn();
    state.account = reply.account;
    if (state.refreshToken)
        state.saveQuietly(StoredSession{*state.refreshToken, reply.account});
    return reply.account;
}

std::vector<Entitlement> DivivuDedadi::entitlements(const CancellationToken& cancellation)
{
    State& state = *m_state;
    return state
        .authorised<EntitlementsResponse>(
            [&](const std::string& token) {
                return state.api.get<EntitlementsResponse>("v1/entitlements", token, cancellation);
            },
            cancellation)
        .entitlements;
}

Entitlement DivivuDedadi::claim(const std::string& productId, const CancellationToken& cancellation)
{
    State& state = *m_state;
    return state
        .authorised<EntitlementResponse>(
            [&](const std::string& token) {
                return state.api.post<EntitlementResponse>("v1/entitlements/claim", ProductRequest{productId}, token,
                                                           cancellation);
            },
            cancellation)
        .entitlement;
}

DownloadTicket DivivuDedadi::downloadTicket(const std::string& productId, const std::optional<std::string>& version,
                                            const CancellationToken& cancellation)
{
    State& state = *m_state;
    return state.authorised<DownloadTicket>(
        [&](const std::string& token) {
            return state.api.post<DownloadTicket>("v1/downloads", DownloadRequest{productId, version}, token,
                                                  cancellation);
        },
        cancellation);
}

int DivivuDedadi::callersAwaitingRenewal() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->awaitingRenewal;
}

} // namespace virodo

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VirodoCore/APIClient.h"
#include "VirodoCore/Account.h"
#include "VirodoCore/Cancellation.h"
#include "VirodoCore/Catalog.h"
#include "VirodoCore/Encoding.h"
#include "VirodoCore/HTTPTransport.h"
#include "VirodoCore/Messages.h"
#include "VirodoCore/ServerEnvironment.h"
#include "VirodoCore/SessionStore.h"

namespace virodo {

// The one owner of the session with one account service, and the gateway to each of its endpoints.
// It keeps the access token in memory only and the refresh token with the account in its store, renews
// the access token when 30 seconds or less remain, and repeats an authorised request once after the
// service refused its token.
//
// Any thread may call it; calls block their thread and throw APIError. Its fields are guarded by one mutex
// that is never held across a request; store calls are made under it. One renewal runs at a time, on a
// thread of its own that keeps the client's state alive: every caller that needs a new token waits for
// it, and cancelling a caller never cancels it. A result that arrives after the session was forgotten or
// replaced changes nothing, and its caller gets `notSignedIn`.
class DivivuDedadi {
public:
    using Clock = std::function<Timestamp()>;

    // Loads the stored session at once; a missing or unreadable one means no session. No network work.
    DivivuDedadi(ServerEnvironment environment, std::shared_ptr<SessionStore> store, HTTPSession session,
                 Clock clock = currentTime);
    ~DivivuDedadi();
    DivivuDedadi(const DivivuDedadi&) = delete;
    DivivuDedadi& operator=(const DivivuDedadi&) = delete;

    const ServerEnvironment& environment() const;
    const APIClient& api() const;
    // True exactly while a refresh token is held.
    bool hasSession() const;
    std::optional<Account> account() const;

    // Without a token.
    ServiceStatus status(const CancellationToken& cancellation = {}) const;
    std::vector<Product> products(const CancellationToken& cancellation = {}) const;
    // "v1/products/" and the identifier, which is neither checked nor escaped here.
    ProductResponse product(const std::string& id, const CancellationToken& cancellation = {}) const;

    // Start a new session in place of any held one, stored at once.
    Account registerAccount(const std::string& name, const std::string& email, const std::string& password,
                            const CancellationToken& cancellation = {});
    Account signIn(const std::string& email, const std::string& password, const CancellationToken& cancellation = {});
    // Nothing, at once, without a session; otherwise always renews (joining a running renewal) and gives
    // the account the renewal brought.
    std::optional<Account> resumeSession(const CancellationToken& cancellation = {});
    // Forgets the session here and in the store before telling the service; never fails.
    void signOut(const CancellationToken& cancellation = {}) noexcept;
    // The two halves of `signOut`, for a caller that must not wait on the service to be signed out:
    // forgets the session here and in the store, giving the refresh token to tell the service of (nothing
    // without a session); then tells the service, whose answer changes nothing here.
    std::optional<std::string> forgetSession() noexcept;
    void tellServiceSignedOut(const std::string& refreshToken,
                              const CancellationToken& cancellation = {}) const noexcept;

    // With the access token; repeated once after `unauthorized`.
    Account accountDetails(const CancellationToken& cancellation = {});
    std::vector<Entitlement> entitlements(const CancellationToken& cancellation = {});
    Entitlement claim(const std::string& productId, const CancellationToken& cancellation = {});
    // The body carries no "version" when none is given.
    DownloadTicket downloadTicket(const std::string& productId, const std::optional<std::string>& version,
                                  const CancellationToken& cancellation = {});

    // How many callers wait for the running renewal now: lets a test know that all of them have joined.
    int callersAwaitingRenewal() const;

private:
    class State;
    std::shared_ptr<State> m_state;
};

} // namespace virodo

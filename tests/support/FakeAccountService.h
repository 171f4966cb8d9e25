#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "VirodoCore/Account.h"
#include "VirodoCore/Catalog.h"
#include "VirodoCore/Encoding.h"

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace virodo::testing {

// One request as the fake received it.
struct RecordedRequest {
    std::string method;
    // Below the base URL, without a leading "/" ("v1/status"); a path outside the base keeps its "/".
    std::string path;
    // The request target exactly as sent, escapes and query included ("/api/v1/status").
    std::string target;
    // As the request carried them (sorted by name; the order on the wire is not kept).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of a header, its name compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> headerNames() const;
    // The body as JSON (null when it is not JSON).
    Json json() const;
};

// What the fake does to the next request(s) of one path, in place of or before its normal answer.
// Steps run in field order: wait, hold, then answer with the first of drop / status that is set.
struct Fault {
    std::chrono::milliseconds delay{0};
    // Waits until `release(path)` (or the fake stops) before going on.
    bool hold = false;
    // Closes the connection without a reply.
    bool dropConnection = false;
    // Answers with this status (0: answer normally) and `body` (empty when absent).
    int status = 0;
    std::optional<std::string> body;
    std::string contentType = "application/json";
    // A Location header with `status`, to redirect anywhere.
    std::optional<std::string> location;
    // Writes the status line with this phrase instead of the usual one.
    std::optional<std::string> reasonPhrase;
    // Package downloads only: after this many bytes of the body, stop sending until `release(path)`,
    // then send the rest.
    std::optional<std::int64_t> stallAfterBytes;
    // Package downloads only: close the connection after this many bytes of the body.
    std::optional<std::int64_t> dropAfterBytes;
    // Package downloads only: send the body in chunks without announcing its length.
    bool hideLength = false;
    // With `status`: a body that never ends, sent as fast as the client takes it, until it hangs up.
    bool endlessBody = false;
    // With `status` and `body`: the body one byte at a time, this long apart.
    std::optional<std::chrono::milliseconds> trickleInterval;
    // How many requests it applies to; `always` for every request until cleared.
    int times = 1;

    static constexpr int always = -1;

    // The service's error body {"error": {"code", "message"}} with `status`.
    static Fault error(int status, const std::string& code, const std::string& message);

    // Named faults, so that a test reads as what goes wrong. Each is one setting of the fields above;
    // the fields stay for combinations.
    // Answers `status` with `body` (none when absent) of `contentType`.
    static Fault reply(int status, std::optional<std::string> body = std::nullopt,
                       std::string contentType = "application/json");
    // Waits for `release(path)`.
    static Fault held();
    // Closes the connection without a reply.
    static Fault dropped();
    // Answers `status` with a Location header naming `location`.
    static Fault redirect(int status, std::string location);
    // The same with 302.
    static Fault redirect(std::string location);
    // Answers normally after `delay`.
    static Fault delayed(std::chrono::milliseconds delay);
    // Package downloads: stops sending after `bytes` until `release(path)`.
    static Fault stalledAfter(std::int64_t bytes);
    // Package downloads: closes the connection after `bytes` of the body.
    static Fault droppedAfter(std::int64_t bytes);
    // Package downloads: sends the body in chunks without its length.
    static Fault withoutLength();
    // Answers 200 with a JSON body that never ends.
    static Fault endless();
    // Answers 200 with `body`, one byte every `interval`.
    static Fault trickled(std::string body, std::chrono::milliseconds interval);

    // The same fault for `count` requests (`always`: until cleared).
    Fault repeated(int count) const;
    // The same fault with this phrase on its status line.
    Fault withReasonPhrase(std::string phrase) const;
};

// A package the fake serves and the download tickets announce.
struct ServedPackage {
    std::string url;  // absolute, on this fake
    std::string path; // the same below the base URL, for faults and counts
    std::string fileName;
    std::int64_t size = 0;
    std::string sha256;
};

// `size` bytes for a package body that differ from place to place, so that a shifted, reordered or
// truncated copy never passes for the original.
std::string patternedBytes(std::size_t size);

// The account service on 127.0.0.1 at a free port, in threads of its own, for the tests of every layer.
// It keeps accounts, tokens, the catalogue, entitlements and packages in memory, answers every endpoint of
// the service below its base URL, plays scripted faults per path, and logs every request. All of it may
// be used from any thread while requests are in flight.
class FakeAccountService {
public:
    // `basePath` ("" or such as "/api") is the path below which the service answers; a client that drops it
    // gets 404.
    explicit FakeAccountService(std::string basePath = "");
    // On the given port of 127.0.0.1 (0: any free one), which no other socket may share: a port in use
    // throws std::system_error with the error of the bind (EADDRINUSE).
    FakeAccountService(std::string basePath, int port);
    // Stops the server; held or stalled requests are let go first.
    ~FakeAccountService();
    FakeAccountService(const FakeAccountService&) = delete;
    FakeAccountService& operator=(const FakeAccountService&) = delete;

    // "http://127.0.0.1:<port>" followed by the base path.
    std::string baseURL() const;
    int port() const { return m_port; }
    // What "v1/status" names as the environment the service runs as ("test" at first).
    void setEnvironment(std::string environment);

    // Accounts and tokens.
    Account addAccount(const std::string& email, const std::string& password, const std::string& name = "Test User");
    // A live refresh token for the account, as a sign-in would give (for sessions stored before a test).
    std::string issueRefreshToken(const std::string& email);
    // The lifetime of access tokens issued from now on (one hour at first); zero or less issues expired ones.
    void setVirodoTokenLifetime(std::chrono::seconds lifetime);
    // Every access token issued so far is refused from now on.
    void revokeVirodoTokens();
    // Every refresh token issued so far is refused from now on.
    void revokeRefreshTokens();
    bool isRefreshTokenLive(const std::string& refreshToken) const;
    // The access token issued last, with its expiry.
    struct IssuedToken {
        std::string token;
        Timestamp expiresAt;
    };
    std::optional<IssuedToken> lastVirodoToken() const;
    // Whether a renewal retires the refresh token it was given (true at first).
    void setRotatesRefreshTokens(bool rotates);

    // The accounts (passwords and entitlements included) and the live refresh tokens as one JSON record, for
    // a server that keeps its sessions across restarts; access tokens are left out, as a client renews them.
    Json accountsRecord() const;
    // Adds the accounts and refresh tokens of a record from accountsRecord(), each account in place of any
    // of the same address. Throws DecodingError, changing nothing, when `record` is not such a record.
    void restoreAccounts(const Json& record);
    // Called after a request has changed the accounts or refresh tokens (a registration, a sign-in, a
    // renewal, a sign-out, a claim), on that request's thread and outside the fake's lock. Changes made by
    // calls from the owner are not reported.
    void setAccountsChanged(std::function<void()> changed);

    // Catalogue and entitlements. Products are listed in the order they were added; the releases of a
    // product are what its downloads may name (its latestRelease counts as one of them).
    void addProduct(const Product& product, std::vector<Release> releases = {});
    // A newer release of a product added before: it becomes the product's latestRelease and one of its
    // releases, keeping the product's place in the catalogue.
    void publishRelease(const std::string& productId, const Release& release);
    Entitlement grant(const std::string& email, const std::string& productId,
                      EntitlementKind kind = EntitlementKind::full(), std::optional<Timestamp> expiresAt = {});
    std::vector<Entitlement> entitlements(const std::string& email) const;

    // Packages, served below "packages/<product>/<version>/" with a length and streamed from memory or from
    // a file (never loaded whole, so a file of any size can be served). `fileName` defaults to
    // "<product>-<version>.zip"; a file's digest is computed unless given.
    ServedPackage addPackage(const std::string& productId, const std::string& version, std::string bytes,
                             std::string fileName = {});
    ServedPackage addPackageFile(const std::string& productId, const std::string& version,
                                 const std::filesystem::path& file, std::string fileName = {},
                                 std::optional<std::string> sha256 = {});
    // What the next tickets for that package announce, in place of its real size and digest.
    void announcePackage(const std::string& productId, const std::string& version, std::int64_t size,
                         std::string sha256);

    // Scripted faults, applied to the requests of `path` (below the base URL) in the order given.
    void addFault(const std::string& path, Fault fault);
    void clearFaults();
    // Lets every request now held on `path` go on (stalled package bodies too).
    void release(const std::string& path);
    // Waits until `count` requests are held (or stalled) on `path` at once; false after `timeout`.
    bool waitUntilHeld(const std::string& path, int count = 1,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Waits until `count` requests of `path` have arrived; false after `timeout`.
    bool waitForRequests(const std::string& path, int count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // The request log, in order of arrival.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& path) const;
    int count(const std::string& path) const;

private:
    struct FakeAccount {
        Account account;
        std::string password;
        std::vector<Entitlement> entitlements;
    };
    struct VirodoToken {
        std::string email;
        Timestamp expiresAt;
    };
    struct StoredPackage {
        ServedPackage served;
        std::shared_ptr<const std::string> bytes; // or, when null:
        std::filesystem::path file;
    };
    struct ProductEntry {
        Product product;
        std::vector<Release> releases;
    };
    struct Reply;

    void handle(const httplib::Request& request, httplib::Response& response);
    // Plays `fault`; true when it has answered the request (or dropped it).
    bool applyFault(const Fault& fault, const std::string& path, const httplib::Request& request,
                    httplib::Response& response);
    bool waitForRelease(const std::string& path, std::unique_lock<std::mutex>& lock);
    // An endless or trickled body of `fault`.
    void streamBody(const Fault& fault, httplib::Response& response);
    void writeRaw(const httplib::Request& request, std::string_view bytes) const;

    Reply route(const std::string& path, const httplib::Request& request);
    Reply authenticated(const httplib::Request& request, std::string& email);
    Reply servePackage(const std::string& path, const std::optional<Fault>& fault, httplib::Response& response);
    Reply issueSession(const std::string& email, int status);
    std::string issueRefreshTokenLocked(const std::string& email);
    // A request's changes to what accountsRecord() holds, each raising m_accountsGeneration.
    void forgetRefreshTokenLocked(const std::string& refreshToken);
    void addEntitlementLocked(FakeAccount& holder, const Entitlement& entitlement);
    std::string packageKey(const std::string& productId, const std::string& version) const;
    // Where a package is served and what its ticket names, before its size and digest are known.
    ServedPackage placeOf(const std::string& productId, const std::string& version, std::string fileName) const;
    std::string relativePath(const std::string& path) const;

    std::string m_basePath;
    std::string m_environment = "test";
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;

    std::vector<RecordedRequest> m_log;
    std::map<std::string, int> m_counts;
    std::map<std::string, std::deque<Fault>> m_faults;
    std::map<std::string, int> m_held;
    std::map<std::string, std::uint64_t> m_releases;

    std::map<std::string, FakeAccount> m_accounts; // by e-mail address
    std::map<std::string, VirodoToken> m_virodoTokens;
    std::map<std::string, std::string> m_refreshTokens; // token → e-mail address
    std::chrono::seconds m_virodoTokenLifetime{3600};
    std::optional<IssuedToken> m_lastVirodoToken;
    bool m_rotatesRefreshTokens = true;
    std::uint64_t m_nextIdentifier = 1;
    // Raised by every request that changes the accounts or refresh tokens.
    std::uint64_t m_accountsGeneration = 0;
    std::function<void()> m_accountsChanged;

    std::vector<ProductEntry> m_products;
    std::map<std::string, StoredPackage> m_packages; // by "<product>/<version>"
};

} // namespace virodo::testing

#include "support/FakeAccountService.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>

#include "VirodoCore/Messages.h"
#include "VirodoCore/Utilities.h"

namespace virodo::testing {
namespace {

// Package bodies are read and written at most this many bytes per call, and the endless body
// repeats its item until it is at least this long.
constexpr std::size_t kChunkSize = 256 * 1024;

Json errorJSON(const std::string& code, const std::string& message) { return ErrorResponse(code, message).toJSON(); }

// A path as it may stand in a URL.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        // Example: "packages/p/1.0/p-1.0.zip" splits into four parts. When no separator remains,
        // substr from start with npos takes the rest, and an empty text or a doubled separator
        // gives empty parts.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// Bytes of a package, read in order from memory or from a file.
struct PackageSource {
    // When bytes is set it is read and fd is not; otherwise fd is read, and the destructor closes
    // it. Sharing the bytes lets a stored package be replaced while a body is still being sent.
    std::shared_ptr<const std::string> bytes;
    int fd = -1;

    ~PackageSource()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool read(std::size_t offset, std::size_t count, std::string& into) const
    {
        if (bytes) {
            into.assign(*bytes, offset, count);
            return true;
        }
        into.resize(count);
        std::size_t done = 0;
        while (done < count) {
            // pread reads at an absolute offset, so no file position is kept between calls. An
            // error or an early end of file returns false, which ends the body.
            const auto got = ::pread(fd, into.data() + done, count - done, static_cast<off_t>(offset + done));
            if (got <= 0)
                return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }
};

// One account of the saved record, and one live refresh token.
struct SavedAccount {
    Account account;
    std::string password;
    std::vector<Entitlement> entitlements;

    Json toJSON() const
    {
        Json json = Json::object();
        JSONFields::set(json, "account", account);
        JSONFields::set(json, "password", password);
        JSONFields::set(json, "entitlements", entitlements);
        return json;
    }
    static SavedAccount fromJSON(const Json& json)
    {
        JSONFields::object(json, "SavedAccount");
        return {JSONFields::required<Account>(json, "account"), JSONFields::required<std::string>(json, "password"),
                JSONFields::required<std::vector<Entitlement>>(json, "entitlements")};
    }
};

struct SavedSession {
    std::string refreshToken;
    std::string email;

    Json toJSON() const
    {
        Json json = Json::object();
        JSONFields::set(json, "refreshToken", refreshToken);
        JSONFields::set(json, "email", email);
        return json;
    }
    static SavedSession fromJSON(const Json& json)
    {
        JSONFields::object(json, "SavedSession");
        return {JSONFields::required<std::string>(json, "refreshToken"),
                JSONFields::required<std::string>(json, "email")};
    }
};

} // namespace

std::string patternedBytes(std::size_t size)
{
    // The same size always gives the same bytes. Example: i = 2 gives 262 + 0, masked to 6; i = 7
    // gives 917 + 1 = 918, masked to 150.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

// What servePackage and route hand back to handle: a status and an optional JSON body. streamed is
// set when servePackage has already given the response a content provider, in which case handle
// leaves status and body alone.
struct FakeAccountService::Reply {
    int status = 200;
    std::optional<Json> json;
    bool streamed = false;

    static Reply of(int status, Json json) { return Reply{status, std::move(json), false}; }
    static Reply empty(int status) { return Reply{status, std::nullopt, false}; }
    static Reply error(int status, const std::string& code, const std::string& message)
    {
        return of(status, errorJSON(code, message));
    }
};

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    // Names match without regard to ASCII case, and the first header with the name wins.
    for (const auto& [key, value] : headers)
        if (equalsIgnoringASCIICase(key, name))
            return value;
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::headerNames() const
{
    std::vector<std::string> names;
    for (const auto& header : headers)
        names.push_back(header.first);
    return names;
}

Json RecordedRequest::json() const
{
    try {
        // A body that is not JSON gives a default Json value instead of throwing.
        return Json::parse(body);
    } catch (const Json::exception&) {
        return Json();
    }
}

Fault Fault::error(int status, const std::string& code, const std::string& message)
{
    return reply(status, errorJSON(code, message).dump());
}

namespace {

// A fault that does one thing: `field` set to `value`, the rest as by default.
template <class Field, class Value>
Fault faultWith(Field Fault::*field, Value value)
{
    // Works through a pointer to member, so one helper serves every single-field fault.
    Fault fault;
    fault.*field = std::move(value);
    return fault;
}

} // namespace

Fault Fault::reply(int status, std::optional<std::string> body, std::string contentType)
{
    Fault fault = faultWith(&Fault::status, status);
    fault.body = std::move(body);
    fault.contentType = std::move(contentType);
    return fault;
}

Fault Fault::held() { return faultWith(&Fault::hold, true); }

Fault Fault::dropped() { return faultWith(&Fault::dropConnection, true); }

Fault Fault::redirect(int status, std::string location)
{
    Fault fault = faultWith(&Fault::status, status);
    fault.location = std::move(location);
    return fault;
}

Fault Fault::redirect(std::string location) { return redirect(302, std::move(location)); }

Fault Fault::delayed(std::chrono::milliseconds delay) { return faultWith(&Fault::delay, delay); }

Fault Fault::stalledAfter(std::int64_t bytes)
{
    return faultWith(&Fault::stallAfterBytes, std::optional<std::int64_t>(bytes));
}

Fault Fault::droppedAfter(std::int64_t bytes)
{
    return faultWith(&Fault::dropAfterBytes, std::optional<std::int64_t>(bytes));
}

Fault Fault::withoutLength() { return faultWith(&Fault::hideLength, true); }

Fault Fault::endless()
{
    Fault fault = reply(200);
    fault.endlessBody = true;
    return fault;
}

Fault Fault::trickled(std::string body, std::chrono::milliseconds interval)
{
    Fault fault = reply(200, std::move(body));
    fault.trickleInterval = interval;
    return fault;
}

Fault Fault::repeated(int count) const
{
    Fault fault = *this;
    // The copy answers `count` requests. handle counts times down and drops the fault from its
    // queue at zero, so repeated(2) serves two requests; Fault::always is never counted down.
    fault.times = count;
    return fault;
}

Fault Fault::withReasonPhrase(std::string phrase) const
{
    Fault fault = *this;
    // With a phrase set, applyFault writes the whole reply itself, since httplib puts its own
    // phrase on the status line.
    fault.reasonPhrase = std::move(phrase);
    return fault;
}

FakeAccountService::FakeAccountService(std::string basePath) : FakeAccountService(std::move(basePath), 0) { }

FakeAccountService::FakeAccountService(std::string basePath, int port)
    : m_basePath(std::move(basePath)), m_server(std::make_unique<httplib::Server>())
{
    // Example: "/api/" becomes "/api" and "/" becomes empty, so relativePath then strips just the
    // leading slash.
    while (!m_basePath.empty() && m_basePath.back() == '/')
        m_basePath.pop_back();
    // A client that hangs up must never take the test process with it.
    std::signal(SIGPIPE, SIG_IGN);
    // Enough workers for every request a test holds at once.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    // The pattern ".*" sends every path of each method to handle, which does all the routing
    // itself.
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_server->Put(".*", handler);
    m_server->Patch(".*", handler);
    m_server->Delete(".*", handler);
    m_server->Options(".*", handler);
    if (port == 0) {
        // The system picks the port; a value not above zero means nothing could be bound.
        m_port = m_server->bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            throw std::runtime_error("the fake account service cannot listen on 127.0.0.1");
    } else {
        // httplib's default options add SO_REUSEPORT, which would let a second server share a port in use.
        m_server->set_socket_options([](int socket) {
            const int yes = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // Cleared first so that an errno left from earlier is not reported for this bind.
        errno = 0;
        if (!m_server->bind_to_port("127.0.0.1", port)) {
            // httplib reports no reason; the failed bind left it in errno.
            const int error = errno != 0 ? errno : EADDRINUSE;
            throw std::system_error(error, std::generic_category(),
                                    "cannot listen on 127.0.0.1:" + std::to_string(port));
        }
        m_port = port;
    }
    // The accept loop runs on its own thread, which the destructor joins.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // httplib's stop() does nothing before the accept loop runs, which would leave it running for ever.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeAccountService::~FakeAccountService()
{
    {
        // Setting m_stopping under the lock and waking every waiter first lets handlers parked in
        // a delay, a hold or a trickle see it and return. Without that, stop() and the join would
        // wait on them.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string FakeAccountService::baseURL() const { return "http://127.0.0.1:" + std::to_string(m_port) + m_basePath; }

void FakeAccountService::setEnvironment(std::string environment)
{
    std::lock_guard lock(m_mutex);
    m_environment = std::move(environment);
}

std::string FakeAccountService::relativePath(const std::string& path) const
{
    // Example: with base "/api", "/api/v1/status" becomes "v1/status", and with an empty base the
    // prefix is "/". A path outside the base keeps its leading slash, so it matches no route and
    // no fault key.
    const std::string prefix = m_basePath + "/";
    if (path.starts_with(prefix))
        return path.substr(prefix.size());
    return path;
}

// ---- accounts, tokens, catalogue, packages -------------------------------------------------------------

Account FakeAccountService::addAccount(const std::string& email, const std::string& password, const std::string& name)
{
    // Keyed by the lowercased email, so lookups ignore ASCII case, and an account already under
    // that key is replaced along with its entitlements. One counter names accounts, tokens and
    // entitlements alike, so no two issued names clash.
    std::lock_guard lock(m_mutex);
    Account account{"acct-" + std::to_string(m_nextIdentifier++), name, email,
                    std::chrono::floor<std::chrono::seconds>(currentTime())};
    m_accounts[asciiLowercased(email)] = FakeAccount{account, password, {}};
    return account;
}

// The caller must hold m_mutex.
std::string FakeAccountService::issueRefreshTokenLocked(const std::string& email)
{
    std::string token = "refresh-" + std::to_string(m_nextIdentifier++);
    m_refreshTokens[token] = asciiLowercased(email);
    return token;
}

std::string FakeAccountService::issueRefreshToken(const std::string& email)
{
    std::lock_guard lock(m_mutex);
    // Throws for an email with no account.
    if (!m_accounts.contains(asciiLowercased(email)))
        throw std::invalid_argument("no account " + email);
    return issueRefreshTokenLocked(email);
}

void FakeAccountService::setVirodoTokenLifetime(std::chrono::seconds lifetime)
{
    std::lock_guard lock(m_mutex);
    m_virodoTokenLifetime = lifetime;
}

void FakeAccountService::revokeVirodoTokens()
{
    std::lock_guard lock(m_mutex);
    // Every access token issued so far then fails authenticated with 401.
    m_virodoTokens.clear();
}

void FakeAccountService::revokeRefreshTokens()
{
    std::lock_guard lock(m_mutex);
    m_refreshTokens.clear();
}

bool FakeAccountService::isRefreshTokenLive(const std::string& refreshToken) const
{
    std::lock_guard lock(m_mutex);
    return m_refreshTokens.contains(refreshToken);
}

std::optional<FakeAccountService::IssuedToken> FakeAccountService::lastVirodoToken() const
{
    std::lock_guard lock(m_mutex);
    return m_lastVirodoToken;
}

void FakeAccountService::setRotatesRefreshTokens(bool rotates)
{
    std::lock_guard lock(m_mutex);
    m_rotatesRefreshTokens = rotates;
}

Json FakeAccountService::accountsRecord() const
{
    // Saves the accounts with their passwords and entitlements, the live refresh tokens and the
    // identifier counter, but not access tokens, products or packages. restoreAccounts reads the
    // same shape.
    std::lock_guard lock(m_mutex);
    std::vector<SavedAccount> accounts;
    for (const auto& [key, held] : m_accounts)
        accounts.push_back(SavedAccount{held.account, held.password, held.entitlements});
    std::vector<SavedSession> sessions;
    for (const auto& [token, email] : m_refreshTokens)
        sessions.push_back(SavedSession{token, email});
    Json record = Json::object();
    JSONFields::set(record, "accounts", accounts);
    JSONFields::set(record, "refreshTokens", sessions);
    JSONFields::set(record, "nextIdentifier", static_cast<std::int64_t>(m_nextIdentifier));
    return record;
}

void FakeAccountService::restoreAccounts(const Json& record)
{
    // Every field is decoded and the counter is checked before the lock is taken, so a record that
    // fails there changes nothing. Saved accounts and tokens are merged in, replacing only those
    // with the same key.
    JSONFields::object(record, "AccountsRecord");
    const auto accounts = JSONFields::required<std::vector<SavedAccount>>(record, "accounts");
    const auto sessions = JSONFields::required<std::vector<SavedSession>>(record, "refreshTokens");
    const auto next = JSONFields::required<std::int64_t>(record, "nextIdentifier");
    if (next < 1)
        throw DecodingError("The next identifier is not positive.", "nextIdentifier");

    std::lock_guard lock(m_mutex);
    for (const auto& saved : accounts)
        m_accounts[asciiLowercased(saved.account.email)] =
            FakeAccount{saved.account, saved.password, saved.entitlements};
    for (const auto& session : sessions)
        m_refreshTokens[session.refreshToken] = asciiLowercased(session.email);
    // Nothing issued from now on may take the name of something saved.
    m_nextIdentifier = std::max(m_nextIdentifier, static_cast<std::uint64_t>(next));
}

void FakeAccountService::setAccountsChanged(std::function<void()> changed)
{
    std::lock_guard lock(m_mutex);
    m_accountsChanged = std::move(changed);
}

void FakeAccountService::addProduct(const Product& product, std::vector<Release> releases)
{
    std::lock_guard lock(m_mutex);
    // The latest release is added to the list when missing, so the detail reply includes it. A
    // product with the same id is replaced, releases and all.
    if (product.latestRelease && std::find(releases.begin(), releases.end(), *product.latestRelease) == releases.end())
        releases.push_back(*product.latestRelease);
    std::erase_if(m_products, [&](const ProductEntry& entry) { return entry.product.id == product.id; });
    m_products.push_back(ProductEntry{product, std::move(releases)});
}

void FakeAccountService::publishRelease(const std::string& productId, const Release& release)
{
    std::lock_guard lock(m_mutex);
    const auto entry = std::find_if(m_products.begin(), m_products.end(),
                                    [&](const ProductEntry& candidate) { return candidate.product.id == productId; });
    if (entry == m_products.end())
        throw std::invalid_argument("no product " + productId);
    // The release becomes the latest. One with the same version is removed first, so the new one
    // appears once, at the end.
    entry->product.latestRelease = release;
    std::erase_if(entry->releases, [&](const Release& old) { return old.version == release.version; });
    entry->releases.push_back(release);
}

Entitlement FakeAccountService::grant(const std::string& email, const std::string& productId, EntitlementKind kind,
                                      std::optional<Timestamp> expiresAt)
{
    std::lock_guard lock(m_mutex);
    const auto account = m_accounts.find(asciiLowercased(email));
    if (account == m_accounts.end())
        throw std::invalid_argument("no account " + email);
    // A grant from a test bumps no generation, so no accounts-changed callback follows it.
    Entitlement entitlement{"ent-" + std::to_string(m_nextIdentifier++),
                            productId,
                            std::move(kind),
                            "grant",
                            std::chrono::floor<std::chrono::seconds>(currentTime()),
                            expiresAt};
    account->second.entitlements.push_back(entitlement);
    return entitlement;
}

std::vector<Entitlement> FakeAccountService::entitlements(const std::string& email) const
{
    std::lock_guard lock(m_mutex);
    const auto account = m_accounts.find(asciiLowercased(email));
    return account == m_accounts.end() ? std::vector<Entitlement>{} : account->second.entitlements;
}

std::string FakeAccountService::packageKey(const std::string& productId, const std::string& version) const
{
    // Example: "p" and "1.0" give "p/1.0".
    return productId + "/" + version;
}

ServedPackage FakeAccountService::placeOf(const std::string& productId, const std::string& version,
                                          std::string fileName) const
{
    if (fileName.empty())
        fileName = productId + "-" + version + ".zip";
    ServedPackage served;
    // Example: product "p", version "1.0" and no file name give the path
    // "packages/p/1.0/p-1.0.zip" and a URL under baseURL. servePackage later finds the package by
    // splitting that path into four parts.
    served.path = "packages/" + packageKey(productId, version) + "/" + fileName;
    served.url = baseURL() + "/" + URLText::percentEncoded(served.path, "-._~/");
    served.fileName = std::move(fileName);
    return served;
}

ServedPackage FakeAccountService::addPackage(const std::string& productId, const std::string& version,
                                             std::string bytes, std::string fileName)
{
    ServedPackage served = placeOf(productId, version, std::move(fileName));
    // Size and hash come from the bytes before the lock is taken; a package at the same key is
    // replaced.
    served.size = static_cast<std::int64_t>(bytes.size());
    served.sha256 = sha256Hex(bytes);
    std::lock_guard lock(m_mutex);
    m_packages[packageKey(productId, version)] =
        StoredPackage{served, std::make_shared<const std::string>(std::move(bytes)), {}};
    return served;
}

ServedPackage FakeAccountService::addPackageFile(const std::string& productId, const std::string& version,
                                                 const std::filesystem::path& file, std::string fileName,
                                                 std::optional<std::string> sha256)
{
    ServedPackage served = placeOf(productId, version, std::move(fileName));
    served.size = static_cast<std::int64_t>(std::filesystem::file_size(file));
    // The file is read only when served, and its length is taken again then, while the ticket
    // keeps the size taken here. Passing sha256 skips hashing the file.
    served.sha256 = sha256 ? *sha256 : FileHash::sha256(file);
    std::lock_guard lock(m_mutex);
    m_packages[packageKey(productId, version)] = StoredPackage{served, nullptr, file};
    return served;
}

void FakeAccountService::announcePackage(const std::string& productId, const std::string& version, std::int64_t size,
                                         std::string sha256)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_packages.find(packageKey(productId, version));
    if (found == m_packages.end())
        throw std::invalid_argument("no package " + packageKey(productId, version));
    // Changes only what download tickets report; the bytes served stay the same, so a ticket can
    // describe bytes the client will not get.
    found->second.served.size = size;
    found->second.served.sha256 = std::move(sha256);
}

// ---- faults and the log --------------------------------------------------------------------------------

void FakeAccountService::addFault(const std::string& path, Fault fault)
{
    std::lock_guard lock(m_mutex);
    // Faults queue per relative path, such as "v1/status", and handle takes them from the front in
    // the order they were added.
    m_faults[path].push_back(std::move(fault));
}

void FakeAccountService::clearFaults()
{
    std::lock_guard lock(m_mutex);
    // Requests already held stay held until release.
    m_faults.clear();
}

void FakeAccountService::release(const std::string& path)
{
    {
        std::lock_guard lock(m_mutex);
        // Those let go count as held no longer, even before their threads wake.
        m_held[path] = 0;
        // Bumping the counter changes the ticket that every held request took, so all of them on
        // this path go at once. A request held afterwards takes the new value and waits for the
        // next release.
        ++m_releases[path];
    }
    m_changed.notify_all();
}

bool FakeAccountService::waitUntilHeld(const std::string& path, int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        const auto found = m_held.find(path);
        // Counts requests held right now, not in total; release sets it back to zero.
        return found != m_held.end() && found->second >= count;
    });
}

bool FakeAccountService::waitForRequests(const std::string& path, int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        // Counts are totals since the service started and are never reset.
        const auto found = m_counts.find(path);
        return found != m_counts.end() && found->second >= count;
    });
}

std::vector<RecordedRequest> FakeAccountService::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

std::vector<RecordedRequest> FakeAccountService::requests(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    std::vector<RecordedRequest> matching;
    for (const auto& request : m_log)
        if (request.path == path)
            matching.push_back(request);
    return matching;
}

int FakeAccountService::count(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_counts.find(path);
    return found == m_counts.end() ? 0 : found->second;
}

bool FakeAccountService::waitForRelease(const std::string& path, std::unique_lock<std::mutex>& lock)
{
    // The caller holds the lock. Example: if m_releases[path] is 3 when a request is held, release
    // makes it 4 and the wait ends. A request woken by stopping without a release takes itself off
    // the held count, which release would otherwise have zeroed. The result is false whenever the
    // service is stopping.
    const auto ticket = m_releases[path];
    ++m_held[path];
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_stopping || m_releases[path] != ticket; });
    if (m_releases[path] == ticket)
        --m_held[path];
    return !m_stopping;
}

// ---- serving -------------------------------------------------------------------------------------------

void FakeAccountService::handle(const httplib::Request& request, httplib::Response& response)
{
    // Recording, counting and taking the fault happen in one locked step, so counts, log and fault
    // queues agree across concurrent requests. The fault is copied, so this request keeps it even
    // when the queue entry is then popped or cleared.
    const std::string path = relativePath(request.path);
    std::optional<Fault> fault;
    std::uint64_t accountsGeneration = 0;
    {
        std::lock_guard lock(m_mutex);
        // The generation before this request runs; a different value afterwards means a request
        // has since changed accounts or sessions.
        accountsGeneration = m_accountsGeneration;
        RecordedRequest recorded{request.method, path, request.target, {}, request.body};
        for (const auto& [name, value] : request.headers)
            // httplib adds the peer's and its own address as headers; the client never sent them.
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
                recorded.headers.emplace_back(name, value);
        m_log.push_back(std::move(recorded));
        ++m_counts[path];
        if (auto found = m_faults.find(path); found != m_faults.end() && !found->second.empty()) {
            auto& next = found->second.front();
            fault = next;
            // Example: a fault for two requests stays queued with one left after the first request
            // and is popped after the second.
            if (next.times != Fault::always && --next.times <= 0)
                found->second.pop_front();
        }
    }
    // Wakes waitForRequests.
    m_changed.notify_all();

    if (fault && applyFault(*fault, path, request, response))
        return;
    const Reply reply = path.starts_with("packages/") ? servePackage(path, fault, response) : route(path, request);
    // Told before the reply leaves, so that a session the client holds has been kept.
    std::function<void()> accountsChanged;
    {
        std::lock_guard lock(m_mutex);
        // The callback is copied out and called without the lock, since std::mutex is not
        // recursive and the callback may use methods that take it, such as accountsRecord.
        if (m_accountsGeneration != accountsGeneration)
            accountsChanged = m_accountsChanged;
    }
    if (accountsChanged)
        accountsChanged();
    // servePackage has already set a content provider.
    if (reply.streamed)
        return;
    response.status = reply.status;
    if (reply.json)
        response.set_content(reply.json->dump(), "application/json");
}

bool FakeAccountService::applyFault(const Fault& fault, const std::string& path, const httplib::Request& request,
                                    httplib::Response& response)
{
    {
        std::unique_lock lock(m_mutex);
        // The delay waits on the condition variable rather than sleeping, so the destructor can
        // cut it short. A held fault then parks the request until release, and a stop while it is
        // held answers 503.
        if (fault.delay.count() > 0)
            m_changed.wait_for(lock, fault.delay, [&] { return m_stopping; });
        if (fault.hold && !waitForRelease(path, lock)) {
            response.status = 503;
            return true;
        }
    }
    if (fault.dropConnection) {
        // Nothing is written; the connection is shut down with no reply at all.
        writeRaw(request, {});
        return true;
    }
    // Without a status nothing stands in for the usual reply. A fault that only delays or holds
    // lets route or servePackage answer afterwards, and servePackage still reads the fault's
    // stall, drop and length settings.
    if (fault.status == 0)
        return false;
    if (fault.endlessBody || fault.trickleInterval) {
        response.status = fault.status;
        streamBody(fault, response);
        return true;
    }
    const std::string body = fault.body.value_or("");
    if (fault.reasonPhrase) {
        // The status line, headers and body are written by hand and the connection closed, since
        // httplib would put its own phrase on the status line. Example: status 200 with phrase
        // "Fine" gives "HTTP/1.1 200 Fine".
        std::string raw = "HTTP/1.1 " + std::to_string(fault.status) + " " + *fault.reasonPhrase + "\r\n";
        if (fault.location)
            raw += "Location: " + *fault.location + "\r\n";
        raw += "Content-Type: " + fault.contentType + "\r\nContent-Length: " + std::to_string(body.size())
            + "\r\nConnection: close\r\n\r\n" + body;
        writeRaw(request, raw);
        return true;
    }
    response.status = fault.status;
    if (fault.location)
        response.set_header("Location", *fault.location);
    // An empty body sets no content.
    if (!body.empty())
        response.set_content(body, fault.contentType);
    return true;
}

void FakeAccountService::streamBody(const Fault& fault, httplib::Response& response)
{
    if (fault.endlessBody) {
        std::string items;
        // The item text repeats until it is at least 256 KiB, and each call sends all of it again,
        // so the array is never closed. The body ends only when the service stops or a write
        // fails.
        while (items.size() < kChunkSize)
            items += R"({"id":"endless"},)";
        response.set_chunked_content_provider(fault.contentType,
                                              [this, items = std::move(items)](std::size_t offset,
                                                                               httplib::DataSink& sink) {
                                                  {
                                                      std::lock_guard lock(m_mutex);
                                                      if (m_stopping)
                                                          return false;
                                                  }
                                                  // The opening text is 13 bytes, written once, at
                                                  // offset zero.
                                                  if (offset == 0 && !sink.write(R"({"products":[)", 13))
                                                      return false;
                                                  // False once the client has hung up.
                                                  return sink.write(items.data(), items.size());
                                              });
        return;
    }
    const auto body = std::make_shared<const std::string>(fault.body.value_or(""));
    response.set_content_provider(body->size(), fault.contentType,
                                  [this, body, interval = *fault.trickleInterval](std::size_t offset, std::size_t,
                                                                                  httplib::DataSink& sink) {
                                      {
                                          std::unique_lock lock(m_mutex);
                                          // Each call waits one interval, ending the body if the
                                          // service stops meanwhile, then sends a single byte at
                                          // `offset`. httplib moves the offset on by what was
                                          // written, so a 3-byte body at 100 ms takes about 300
                                          // ms.
                                          if (m_changed.wait_for(lock, interval, [&] { return m_stopping; }))
                                              return false;
                                      }
                                      return sink.write(body->data() + offset, 1);
                                  });
}

// Writes `bytes` straight onto the request's connection and closes it, for replies httplib cannot make
// (a reason phrase of our own, no reply at all). The connection's socket is found by its two ends; this
// handler's thread owns it, so it stays open while we use it, and httplib's own reply then goes nowhere.
void FakeAccountService::writeRaw(const httplib::Request& request, std::string_view bytes) const
{
    // Entries whose names are not numbers are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_in local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        // A connection of this service has a local IPv4 address on m_port. The listening socket
        // has one too but no peer, so getpeername fails for it, and the peer's port then picks out
        // the request's connection.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET
            || ntohs(local.sin_port) != m_port)
            continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0
            || ntohs(peer.sin_port) != request.remote_port)
            continue;
        // After sending, the socket is shut down rather than closed, because httplib's thread
        // still owns the descriptor and closes it later. Shutting down both directions ends the
        // connection for the client.
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE. A short send is
            // continued, and an error stops sending.
            const auto wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0)
                break;
            sent += static_cast<std::size_t>(wrote);
        }
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    throw std::runtime_error("the fake account service cannot find the connection of a request");
}

FakeAccountService::Reply FakeAccountService::servePackage(const std::string& path, const std::optional<Fault>& fault,
                                                           httplib::Response& response)
{
    const auto parts = split(path, '/');
    if (parts.size() != 4)
        return Reply::error(404, "not_found", "Not found.");
    // Copied under the lock, so streaming goes on without the lock and is unaffected if the
    // package is replaced meanwhile.
    StoredPackage package;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_packages.find(packageKey(parts[1], parts[2]));
        if (found == m_packages.end() || found->second.served.fileName != parts[3])
            return Reply::error(404, "not_found", "Not found.");
        package = found->second;
    }

    auto source = std::make_shared<PackageSource>();
    source->bytes = package.bytes;
    std::size_t length = package.bytes ? package.bytes->size() : 0;
    if (!package.bytes) {
        source->fd = ::open(package.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (source->fd < 0)
            return Reply::error(500, "server_error", "The package cannot be read.");
        // A file's length is taken now, not from the size saved or announced when it was added.
        length = static_cast<std::size_t>(std::filesystem::file_size(package.file));
    }
    const std::optional<std::int64_t> stallAfter = fault ? fault->stallAfterBytes : std::nullopt;
    const std::optional<std::int64_t> dropAfter = fault ? fault->dropAfterBytes : std::nullopt;
    // Shared by every call of the provider for this response, so the stall happens once; after
    // release, the stall limit no longer applies.
    auto stalled = std::make_shared<bool>(false);

    // Sends the next piece from `offset`; false ends the body there.
    const auto provide = [this, source, path, length, stallAfter, dropAfter, stalled](std::size_t offset,
                                                                                      httplib::DataSink& sink) {
        // Example: with length 1000 and a stall after 300, chunks go up to 300 and the call at 300
        // waits for release. The flag then lifts the limit to 1000 and the rest follows. A drop
        // after 300 instead returns false at 300, ending a body shorter than its declared length.
        std::size_t limit = length;
        if (dropAfter)
            limit = std::min(limit, static_cast<std::size_t>(*dropAfter));
        if (stallAfter && !*stalled)
            limit = std::min(limit, static_cast<std::size_t>(*stallAfter));
        if (offset >= limit) {
            if (stallAfter && !*stalled && offset >= static_cast<std::size_t>(*stallAfter)) {
                *stalled = true;
                std::unique_lock lock(m_mutex);
                // Returns false, which ends the body, when the service stops while the body is
                // stalled.
                return waitForRelease(path, lock);
            }
            return false; // dropped here
        }
        std::string chunk;
        // At most 256 KiB per call.
        if (!source->read(offset, std::min(limit - offset, kChunkSize), chunk))
            return false;
        return sink.write(chunk.data(), chunk.size());
    };

    response.status = 200;
    if (fault && fault->hideLength) {
        response.set_chunked_content_provider("application/zip",
                                              [provide, length](std::size_t offset, httplib::DataSink& sink) {
                                                  // Without a declared length the body must be ended
                                                  // explicitly, so sink.done() closes the chunked body
                                                  // once every byte is sent.
                                                  if (offset < length)
                                                      return provide(offset, sink);
                                                  sink.done();
                                                  return true;
                                              });
    } else {
        response.set_content_provider(length, "application/zip",
                                      [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          return provide(offset, sink);
                                      });
    }
    Reply reply;
    reply.streamed = true;
    return reply;
}

FakeAccountService::Reply FakeAccountService::authenticated(const httplib::Request& request, std::string& email)
{
    // The caller holds m_mutex. The bearer token must be known, must expire strictly after now and
    // must belong to an account that still exists. A 200 reply means accepted, with `email` set to
    // the account's key.
    const std::string header = request.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (header.starts_with(prefix)) {
        const auto found = m_virodoTokens.find(header.substr(prefix.size()));
        if (found != m_virodoTokens.end() && found->second.expiresAt > currentTime()
            && m_accounts.contains(found->second.email)) {
            email = found->second.email;
            return Reply::empty(200);
        }
    }
    return Reply::error(401, "unauthorized", "The access token is missing, invalid or expired.");
}

FakeAccountService::Reply FakeAccountService::issueSession(const std::string& email, int status)
{
    // The caller holds m_mutex and must pass the lowercased key, since at() throws for any other.
    // The access token takes one identifier and the refresh token the next, so with the counter at
    // 5 they are "virodo-5" and "refresh-6".
    const std::string virodoToken = "virodo-" + std::to_string(m_nextIdentifier++);
    // The time is floored to whole seconds first. Example: a lifetime of 3600 s issued at
    // 10:00:00.7 expires at 11:00:00.
    const Timestamp expiresAt = std::chrono::floor<std::chrono::seconds>(currentTime()) + m_virodoTokenLifetime;
    m_virodoTokens[virodoToken] = VirodoToken{email, expiresAt};
    m_lastVirodoToken = IssuedToken{virodoToken, expiresAt};
    // handle then calls the accounts-changed callback for this request.
    ++m_accountsGeneration;
    return Reply::of(
        status,
        AuthResponse{virodoToken, expiresAt, issueRefreshTokenLocked(email), m_accounts.at(email).account}.toJSON());
}

void FakeAccountService::forgetRefreshTokenLocked(const std::string& refreshToken)
{
    // Only a token actually removed counts as a change, so logging out with an unknown token
    // triggers no callback.
    if (m_refreshTokens.erase(refreshToken) > 0)
        ++m_accountsGeneration;
}

void FakeAccountService::addEntitlementLocked(FakeAccount& holder, const Entitlement& entitlement)
{
    holder.entitlements.push_back(entitlement);
    ++m_accountsGeneration;
}

FakeAccountService::Reply FakeAccountService::route(const std::string& path, const httplib::Request& request)
{
    // HEAD is answered as GET.
    const bool isGet = request.method == "GET" || request.method == "HEAD";
    const bool isPost = request.method == "POST";
    // Request bodies are read as strictly as the client writes them.
    const auto read = [&]<class Body>(std::type_identity<Body>) -> std::optional<Body> {
        // A body that fails decoding gives nothing, which is answered with 400.
        try {
            return QuillmoorJSON::decoder().decode<Body>(request.body);
        } catch (const DecodingError&) {
            return std::nullopt;
        }
    };
    const auto invalid = [] { return Reply::error(400, "invalid_request", "The request is malformed."); };
    // One instant serves the whole request, taken before the lock, so expiry checks and new
    // timestamps agree.
    const auto now = currentTime();
    std::lock_guard lock(m_mutex);

    if (path == "v1/status" && isGet)
        return Reply::of(200, ServiceStatus{"quillmoor-accounts", 1, m_environment, now}.toJSON());

    if (path == "v1/products" && isGet) {
        ProductsResponse reply;
        for (const auto& entry : m_products)
            reply.products.push_back(entry.product);
        return Reply::of(200, reply.toJSON());
    }

    if (path.starts_with("v1/products/") && isGet) {
        const std::string id = path.substr(std::string_view("v1/products/").size());
        for (const auto& entry : m_products)
            if (entry.product.id == id)
                return Reply::of(200, ProductResponse{entry.product, entry.releases}.toJSON());
        return Reply::error(404, "not_found", "No product has this identifier.");
    }

    if (path == "v1/auth/register" && isPost) {
        const auto body = read(std::type_identity<RegisterRequest>());
        // Checks run in order: a malformed body or an email without '@' gives 400, a taken address
        // 409, and a password under 8 characters 400. So an existing address with a 7-character
        // password gets 409. A new account gets a session and 201.
        if (!body || body->email.find('@') == std::string::npos)
            return invalid();
        const std::string key = asciiLowercased(body->email);
        if (m_accounts.contains(key))
            return Reply::error(409, "email_taken", "An account with this email address already exists.");
        if (body->password.size() < 8)
            return Reply::error(400, "weak_password", "Use a password of at least 8 characters.");
        Account account{"acct-" + std::to_string(m_nextIdentifier++), body->name, body->email,
                        std::chrono::floor<std::chrono::seconds>(now)};
        m_accounts[key] = FakeAccount{account, body->password, {}};
        return issueSession(key, 201);
    }

    if (path == "v1/auth/login" && isPost) {
        const auto body = read(std::type_identity<SignInRequest>());
        if (!body)
            return invalid();
        const auto found = m_accounts.find(asciiLowercased(body->email));
        // The email ignores ASCII case and the password must match exactly; an unknown address and
        // a wrong password get the same 401.
        if (found == m_accounts.end() || found->second.password != body->password)
            return Reply::error(401, "invalid_credentials", "The email address or password is incorrect.");
        return issueSession(found->first, 200);
    }

    if (path == "v1/auth/refresh" && isPost) {
        const auto body = read(std::type_identity<RefreshRequest>());
        if (!body)
            return invalid();
        const auto found = m_refreshTokens.find(body->refreshToken);
        if (found == m_refreshTokens.end() || !m_accounts.contains(found->second))
            return Reply::error(401, "unauthorized", "The session has ended.");
        const std::string email = found->second;
        // With rotation, the used token is erased before the new one is issued; without it, the
        // old token stays live beside the new one.
        if (m_rotatesRefreshTokens)
            m_refreshTokens.erase(found);
        return issueSession(email, 200);
    }

    if (path == "v1/auth/logout" && isPost) {
        const auto body = read(std::type_identity<RefreshRequest>());
        if (!body)
            return invalid();
        // Answers 204 even for a token that was not live.
        forgetRefreshTokenLocked(body->refreshToken);
        return Reply::empty(204);
    }

    const bool needsToken = (path == "v1/account" && isGet) || (path == "v1/entitlements" && isGet)
        || (path == "v1/entitlements/claim" && isPost) || (path == "v1/downloads" && isPost);
    // Any other path, or a known path with the wrong method, gets 404 before any token check.
    if (!needsToken)
        return Reply::error(404, "not_found", "Not found.");
    std::string email;
    if (auto refused = authenticated(request, email); refused.status != 200)
        return refused;
    // authenticated has already checked that this account exists.
    auto& holder = m_accounts.at(email);

    if (path == "v1/account")
        return Reply::of(200, AccountResponse{holder.account}.toJSON());
    if (path == "v1/entitlements")
        return Reply::of(200, EntitlementsResponse{holder.entitlements}.toJSON());

    // A claim's ProductRequest becomes a DownloadRequest carrying only its product id.
    std::optional<DownloadRequest> body;
    if (path == "v1/downloads")
        body = read(std::type_identity<DownloadRequest>());
    else if (const auto claim = read(std::type_identity<ProductRequest>()))
        body = DownloadRequest{claim->productId};
    if (!body)
        return invalid();
    const auto entry = std::find_if(m_products.begin(), m_products.end(), [&](const ProductEntry& candidate) {
        return candidate.product.id == body->productId;
    });
    if (entry == m_products.end())
        return Reply::error(404, "not_found", "No product has this identifier.");
    const auto held = best(holder.entitlements, body->productId, now);
    // Whatever best returns counts only when it is active at `now`.
    const bool holds = held && held->isActive(now);

    if (path == "v1/entitlements/claim") {
        // A claim needs a free product that is neither coming soon nor retired. An account already
        // holding it gets its active entitlement with 200; otherwise a new free entitlement is
        // added with 201, and the accounts-changed callback follows.
        if (entry->product.virodo != ProductVirodo::free())
            return Reply::error(403, "not_free", "This product is not free.");
        if (entry->product.status == ProductStatus::comingSoon() || entry->product.status == ProductStatus::retired())
            return Reply::error(409, "not_available", "This product is not available.");
        if (holds)
            return Reply::of(200, EntitlementResponse{*held}.toJSON());
        Entitlement entitlement{
            "ent-" + std::to_string(m_nextIdentifier++),   body->productId, EntitlementKind::free(), "claim",
            std::chrono::floor<std::chrono::seconds>(now), std::nullopt};
        addEntitlementLocked(holder, entitlement);
        return Reply::of(201, EntitlementResponse{entitlement}.toJSON());
    }

    // v1/downloads: the version asked for, else the latest release.
    if (!holds)
        return Reply::error(403, "not_entitled", "Your account does not hold this product.");
    // Without a version, the latest release is taken, else the last in the list. The version must
    // be among the releases and have a package, else 404. Example: with releases 1.0 and 1.1,
    // latest 1.1 and a package only for 1.0, a request with no version gets 404.
    auto version = body->version;
    if (!version) {
        if (entry->product.latestRelease)
            version = entry->product.latestRelease->version;
        else if (!entry->releases.empty())
            version = entry->releases.back().version;
    }
    const bool released = version
        && std::any_of(entry->releases.begin(), entry->releases.end(),
                       [&](const Release& release) { return release.version == *version; });
    const auto package = released ? m_packages.find(packageKey(body->productId, *version)) : m_packages.end();
    if (package == m_packages.end())
        return Reply::error(404, "no_release", "This product has no release to download.");
    const auto& served = package->second.served;
    // The ticket carries the package's size and hash as stored or announced, and expires five
    // minutes after `now`.
    return Reply::of(200,
                     DownloadTicket{served.url, served.fileName, *version, served.size, served.sha256,
                                    now + std::chrono::minutes(5)}
                         .toJSON());
}

} // namespace virodo::testing

#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "VirodoCore/Account.h"
#include "VirodoCore/Encoding.h"

namespace virodo {

// What outlives the process of a signed-in session: the refresh token and the account it belongs to.
struct StoredSession {
    std::string refreshToken;
    Account account;

    Json toJSON() const;
    static StoredSession fromJSON(const Json& json);
    bool operator==(const StoredSession&) const = default;
};

// Where the session owner keeps a session between runs.
class SessionStore {
public:
    virtual ~SessionStore() = default;

    // The stored session; nothing when none is stored or what is stored cannot be read. Never throws.
    virtual std::optional<StoredSession> load() = 0;
    // Replaces any earlier session; throws when it cannot.
    virtual void save(const StoredSession& session) = 0;
    // Removes the stored session, if any. Never throws.
    virtual void clear() = 0;
};

// In memory, for the demo; any thread may use it.
class MemorySessionStore final : public SessionStore {
public:
    explicit MemorySessionStore(std::optional<StoredSession> initial = std::nullopt) : m_stored(std::move(initial)) { }

    std::optional<StoredSession> load() override;
    void save(const StoredSession& session) override;
    void clear() override;

private:
    std::mutex m_mutex;
    std::optional<StoredSession> m_stored;
};

// One pretty-printed JSON file that only the user may read or write (0600 from the moment it exists),
// replaced atomically. Holds no state: the file is the state.
class FileSessionStore final : public SessionStore {
public:
    // The folder need not exist yet; saving creates it.
    explicit FileSessionStore(std::filesystem::path url) : m_url(std::move(url)) { }

    const std::filesystem::path& url() const { return m_url; }

    std::optional<StoredSession> load() override;
    // Throws std::filesystem::filesystem_error; an earlier file then stays as it was.
    void save(const StoredSession& session) override;
    void clear() override;

private:
    std::filesystem::path m_url;
};

// The Secret Service refused to keep a session.
class KeychainError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One item of the user's keyring (the Secret Service) with the attributes "service" and "account",
// holding the session as compact JSON; created with the label "Quillmoor Devovo". Its calls block on
// D-Bus: never make them on the user interface's thread.
class KeychainSessionStore final : public SessionStore {
public:
    KeychainSessionStore(std::string service, std::string account)
        : m_service(std::move(service)), m_account(std::move(account))
    {
    }

    const std::string& service() const { return m_service; }
    const std::string& account() const { return m_account; }

    std::optional<StoredSession> load() override;
    // Updates the data of an existing item (its label stays) or creates one; throws KeychainError.
    void save(const StoredSession& session) override;
    void clear() override;

private:
    std::string m_service;
    std::string m_account;
};

struct CodeSigning {
    // Linux builds carry no signature. What the answer decides is whether the session may go to the
    // keyring, so it is true exactly when no Secret Service answers on the session bus. Probed once per
    // process, within a few seconds at most, whatever state the bus is in.
    static bool isAdHoc();
};

} // namespace virodo

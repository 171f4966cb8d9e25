/*
 * Implements the memory, file and keyring session stores, and the keyring probe behind
 * CodeSigning::isAdHoc. The file and keyring stores encode a StoredSession with the shared JSON
 * encoder and read it back through decodedSession. That function turns any decoding exception into
 * no session. The keyring store opens libsecret lazily: load and clear go through
 * secretLibraryOrWarning and make a missing library a logged warning, while save calls
 * secretLibrary() directly so that the KeychainError reaches its caller. Each keyring call pairs a
 * GErrorHolder with a Keyring whose destructor releases the service and the attribute table.
 */
#include "VirodoCore/SessionStore.h"

#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include <QLoggingCategory>

#include "VirodoCore/AtomicFile.h"
#include "VirodoCore/SecretLibrary.h"

namespace virodo {
namespace {

Q_LOGGING_CATEGORY(lcSessionStore, "virodo.core.sessionstore")

std::optional<StoredSession> decodedSession(std::string_view text)
{
    try {
        // Unreadable text and text that decodes to the wrong shape both end here as no session,
        // which is what lets load() promise never to throw on stored contents.
        return QuillmoorJSON::decoder().decode<StoredSession>(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Matched on "service" and "account" alone, like any generic password, so that other keyring tools see
// the same item.
const SecretSchema* sessionSchema()
{
    // Static, so the pointer handed to every libsecret call outlives it. The attribute list ends
    // with the entry whose name is null.
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// The library for the calls that never throw: without it they warn and do nothing.
const SecretLibrary* secretLibraryOrWarning(const char* failure)
{
    try {
        return &secretLibrary();
    } catch (const KeychainError& error) {
        qCWarning(lcSessionStore, "%s: %s", failure, error.what());
        return nullptr;
    }
}

// Keeps the library because the GError must be freed with that library's own g_error_free.
struct GErrorHolder {
    const SecretLibrary& library;
    GError* error = nullptr;
    ~GErrorHolder()
    {
        if (error != nullptr)
            library.error_free(error);
    }
    // Used on every failure path, so it yields a text even when no GError was set.
    std::string message() const { return error && error->message ? error->message : "unknown error"; }
};

// The Secret Service with a session for moving secrets, and the item's attributes.
struct Keyring {
    const SecretLibrary& library;
    SecretService* service = nullptr;
    GHashTable* attributes = nullptr;

    // The library reference is declared before service and attributes and so is initialised before
    // either of them uses it; reordering the fields would break that. When the service cannot be
    // reached, service is null and failure.error says why.
    Keyring(const std::string& serviceName, const std::string& account, GErrorHolder& failure)
        : library(failure.library)
        , service(library.service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &failure.error))
        , attributes(library.attributes_build(sessionSchema(), "service", serviceName.c_str(), "account",
                                              account.c_str(), nullptr))
    {
    }
    ~Keyring()
    {
        if (service != nullptr)
            library.object_unref(service);
        // The attribute table is released whether or not the service was reached.
        library.hash_table_unref(attributes);
    }
    // A copy would release the same service and table twice.
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;
};

// Without libsecret there is no keyring to answer, whatever runs on the bus.
bool secretServiceAnswersPing()
{
    const SecretLibrary* library = secretLibraryOrWarning("No keyring");
    if (library == nullptr)
        return false;
    GErrorHolder failure{*library};
    GDBusConnection* bus = library->bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure.error);
    if (bus == nullptr)
        return false;
    // Pings the well-known secrets name; a reply within 2000 ms shows that something owns that
    // name and answers on the session bus.
    GVariant* reply = library->dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                         "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                         G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &failure.error);
    // The bus is released before the reply is checked, so both outcomes drop it.
    library->object_unref(bus);
    if (reply == nullptr)
        return false;
    library->variant_unref(reply);
    return true;
}

} // namespace

Json StoredSession::toJSON() const
{
    Json json = Json::object();
    JSONFields::set(json, "refreshToken", refreshToken);
    JSONFields::set(json, "account", account);
    return json;
}

StoredSession StoredSession::fromJSON(const Json& json)
{
    JSONFields::object(json, "StoredSession");
    return StoredSession{JSONFields::required<std::string>(json, "refreshToken"),
                         JSONFields::required<Account>(json, "account")};
}

std::optional<StoredSession> MemorySessionStore::load()
{
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock, so a concurrent save cannot change what the caller got.
    return m_stored;
}

void MemorySessionStore::save(const StoredSession& session)
{
    std::lock_guard lock(m_mutex);
    m_stored = session;
}

void MemorySessionStore::clear()
{
    std::lock_guard lock(m_mutex);
    m_stored.reset();
}

std::optional<StoredSession> FileSessionStore::load()
{
    const auto contents = AtomicFile::read(m_url);
    // A file that is absent or cannot be read, and one that does not decode, both give no session.
    return contents ? decodedSession(*contents) : std::nullopt;
}

void FileSessionStore::save(const StoredSession& session)
{
    const std::string json = QuillmoorJSON::encoder(true).encode(session);
    // If the write throws, the permissions step below is never reached.
    AtomicFile::write(m_url, json, AtomicFile::ownerOnlyPermissions);
    // The file was created no wider than 0600; a file-creation mask may have left it narrower still.
    std::filesystem::permissions(m_url, AtomicFile::ownerOnlyPermissions, std::filesystem::perm_options::replace);
}

void FileSessionStore::clear()
{
    // Clearing never fails: the caller is signing out whatever happens here.
    std::error_code error;
    // The overload taking an error code reports nothing when the file is already absent, so
    // clearing twice logs no warning.
    std::filesystem::remove(m_url, error);
    if (error)
        qCWarning(lcSessionStore, "Could not remove the session file %s: %s", m_url.c_str(), error.message().c_str());
}

std::optional<StoredSession> KeychainSessionStore::load()
{
    const SecretLibrary* library = secretLibraryOrWarning("Could not read the session from the keyring");
    if (library == nullptr)
        return std::nullopt;
    GErrorHolder failure{*library};
    Keyring keyring(m_service, m_account, failure);
    if (keyring.service == nullptr)
        return std::nullopt;
    // Null both when no item matches and on a D-Bus error; either case gives no session.
    SecretValue* value =
        library->service_lookup_sync(keyring.service, sessionSchema(), keyring.attributes, nullptr, &failure.error);
    if (value == nullptr)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = library->value_get(value, &length);
    // The bytes belong to the value and need not end in a NUL, so they are decoded using the
    // length, and before the value is released.
    auto session = decodedSession(std::string_view(bytes, length));
    library->value_unref(value);
    return session;
}

void KeychainSessionStore::save(const StoredSession& session)
{
    // Encoding comes first, so an encoding failure throws before any D-Bus call is made.
    const std::string json = QuillmoorJSON::encoder(false).encode(session);
    // Unlike load and clear, a missing library throws here as KeychainError.
    const SecretLibrary& library = secretLibrary();
    GErrorHolder failure{library};
    Keyring keyring(m_service, m_account, failure);
    if (keyring.service == nullptr)
        throw KeychainError("The keyring cannot be reached: " + failure.message());

    // The search returns null both for "no match" and on failure, so failure.error rather than the
    // list decides whether it failed. SECRET_SEARCH_UNLOCK asks for matching locked items to be
    // unlocked.
    GList* items = library.service_search_sync(keyring.service, sessionSchema(), keyring.attributes,
                                               SECRET_SEARCH_UNLOCK, nullptr, &failure.error);
    if (failure.error != nullptr)
        throw KeychainError("The keyring cannot be searched: " + failure.message());
    // json.size() is passed, so the value holds the exact JSON bytes with no terminator.
    SecretValue* value = library.value_new(json.data(), static_cast<gssize>(json.size()), "application/json");
    // An existing item keeps its label; only a new one is given ours. The search yields items alone, so the
    // checked cast (which would need libsecret's type at link time) has nothing to check.
    const gboolean stored = items != nullptr
        ? library.item_set_secret_sync(static_cast<SecretItem*>(items->data), value, nullptr, &failure.error)
        : library.service_store_sync(keyring.service, sessionSchema(), keyring.attributes, SECRET_COLLECTION_DEFAULT,
                                     "Quillmoor Devovo", value, nullptr, &failure.error);
    // The value and every listed item are released before the result is checked, so a failed store
    // leaks neither.
    library.value_unref(value);
    library.list_free_full(items, library.object_unref);
    if (!stored)
        throw KeychainError("The keyring refused the session: " + failure.message());
}

void KeychainSessionStore::clear()
{
    const SecretLibrary* library = secretLibraryOrWarning("Could not clear the session from the keyring");
    if (library == nullptr)
        return;
    GErrorHolder failure{*library};
    Keyring keyring(m_service, m_account, failure);
    if (keyring.service != nullptr)
        library->service_clear_sync(keyring.service, sessionSchema(), keyring.attributes, nullptr, &failure.error);
    if (failure.error != nullptr)
        qCWarning(lcSessionStore, "Could not clear the session from the keyring: %s", failure.message().c_str());
}

bool CodeSigning::isAdHoc()
{
    static const bool adHoc = [] {
        // A session bus that accepts the connection and then never answers must not hold up the start:
        // the probe runs apart and is abandoned after a bound.
        auto answer = std::make_shared<std::promise<bool>>();
        auto answered = answer->get_future();
        std::thread([answer] { answer->set_value(secretServiceAnswersPing()); }).detach();
        // An answer within 3 seconds gives false; no answer in time, or a failed ping, gives true.
        // This outer bound also covers g_bus_get_sync, which has no timeout of its own.
        return !(answered.wait_for(std::chrono::seconds(3)) == std::future_status::ready && answered.get());
    }();
    return adHoc;
}

} // namespace virodo

#include "VirodoCore/SessionStore.h"

#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <QLoggingCategory>

#include "VirodoCore/AtomicFile.h"

namespace virodo {
namespace {

Q_LOGGING_CATEGORY(lcSessionStore, "virodo.core.sessionstore")

std::optional<StoredSession> decodedSession(std::string_view text)
{
    try {
        return QuillmoorJSON::decoder().decode<StoredSession>(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Matched on "service" and "account" alone, like any generic password, so that other keyring tools see
// the same item.
const SecretSchema* sessionSchema()
{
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

struct GErrorHolder {
    GError* error = nullptr;
    ~GErrorHolder() { g_clear_error(&error); }
    std::string message() const { return error && error->message ? error->message : "unknown error"; }
};

// The Secret Service with a session for moving secrets, and the item's attributes.
struct Keyring {
    SecretService* service = nullptr;
    GHashTable* attributes = nullptr;

    Keyring(const std::string& serviceName, const std::string& account, GErrorHolder& failure)
        : service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &failure.error))
        , attributes(secret_attributes_build(sessionSchema(), "service", serviceName.c_str(), "account",
                                             account.c_str(), nullptr))
    {
    }
    ~Keyring()
    {
        if (service != nullptr)
            g_object_unref(service);
        g_hash_table_unref(attributes);
    }
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;
};

bool secretServiceAnswersPing()
{
    GErrorHolder failure;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure.error);
    if (bus == nullptr)
        return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &failure.error);
    g_object_unref(bus);
    if (reply == nullptr)
        return false;
    g_variant_unref(reply);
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
    return contents ? decodedSession(*contents) : std::nullopt;
}

void FileSessionStore::save(const StoredSession& session)
{
    const std::string json = QuillmoorJSON::encoder(true).encode(session);
    AtomicFile::write(m_url, json, AtomicFile::ownerOnlyPermissions);
    // The file was created no wider than 0600; a file-creation mask may have left it narrower still.
    std::filesystem::permissions(m_url, AtomicFile::ownerOnlyPermissions, std::filesystem::perm_options::replace);
}

void FileSessionStore::clear()
{
    // Clearing never fails: the caller is signing out whatever happens here.
    std::error_code error;
    std::filesystem::remove(m_url, error);
    if (error)
        qCWarning(lcSessionStore, "Could not remove the session file %s: %s", m_url.c_str(), error.message().c_str());
}

std::optional<StoredSession> KeychainSessionStore::load()
{
    GErrorHolder failure;
    Keyring keyring(m_service, m_account, failure);
    if (keyring.service == nullptr)
        return std::nullopt;
    SecretValue* value =
        secret_service_lookup_sync(keyring.service, sessionSchema(), keyring.attributes, nullptr, &failure.error);
    if (value == nullptr)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    auto session = decodedSession(std::string_view(bytes, length));
    secret_value_unref(value);
    return session;
}

void KeychainSessionStore::save(const StoredSession& session)
{
    const std::string json = QuillmoorJSON::encoder(false).encode(session);
    GErrorHolder failure;
    Keyring keyring(m_service, m_account, failure);
    if (keyring.service == nullptr)
        throw KeychainError("The keyring cannot be reached: " + failure.message());

    GList* items = secret_service_search_sync(keyring.service, sessionSchema(), keyring.attributes,
                                              SECRET_SEARCH_UNLOCK, nullptr, &failure.error);
    if (failure.error != nullptr)
        throw KeychainError("The keyring cannot be searched: " + failure.message());
    SecretValue* value = secret_value_new(json.data(), static_cast<gssize>(json.size()), "application/json");
    // An existing item keeps its label; only a new one is given ours.
    const gboolean stored = items != nullptr
        ? secret_item_set_secret_sync(SECRET_ITEM(items->data), value, nullptr, &failure.error)
        : secret_service_store_sync(keyring.service, sessionSchema(), keyring.attributes, SECRET_COLLECTION_DEFAULT,
                                    "Quillmoor Devovo", value, nullptr, &failure.error);
    secret_value_unref(value);
    g_list_free_full(items, g_object_unref);
    if (!stored)
        throw KeychainError("The keyring refused the session: " + failure.message());
}

void KeychainSessionStore::clear()
{
    GErrorHolder failure;
    Keyring keyring(m_service, m_account, failure);
    if (keyring.service != nullptr)
        secret_service_clear_sync(keyring.service, sessionSchema(), keyring.attributes, nullptr, &failure.error);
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
        return !(answered.wait_for(std::chrono::seconds(3)) == std::future_status::ready && answered.get());
    }();
    return adHoc;
}

} // namespace virodo

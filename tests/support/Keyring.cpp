/*
 * Reads, writes and relabels items of the Secret Service keyring by their "service" and "account"
 * attributes, through libsecret's synchronous calls. find, relabel and count go through search,
 * which opens a session and asks for all matching items, unlocked and with secrets loaded,
 * returning a list the caller frees with g_list_free_full. plant stores through the default
 * service instead. All four use one schema, so items are matched by these two attributes alone.
 */
#include "support/Keyring.h"

#include <stdexcept>

#include <libsecret/secret.h>

namespace virodo::testing {
namespace {

// The schema name is not matched, so items stored under another schema with the same two
// attributes are found too; the entry with a null name ends the attribute list.
const SecretSchema kSchema = {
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

// Every item with the attributes, secrets loaded; the caller frees the list.
GList* search(const std::string& service, const std::string& account)
{
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    // Without a reachable Secret Service every operation throws rather than reporting no items.
    if (secrets == nullptr) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("no Secret Service: " + message);
    }
    GHashTable* attributes =
        secret_attributes_build(&kSchema, "service", service.c_str(), "account", account.c_str(), nullptr);
    // SECRET_SEARCH_ALL returns every match, not only the first, which count and relabel rely on.
    GList* items = secret_service_search_sync(secrets, &kSchema, attributes,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK
                                                                             | SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &error);
    g_hash_table_unref(attributes);
    g_object_unref(secrets);
    // A failed search leaves items null, so callers see it as no items at all.
    if (error != nullptr)
        g_error_free(error);
    return items;
}

} // namespace

std::optional<KeyringItem> Keyring::find(const std::string& service, const std::string& account)
{
    GList* items = search(service, account);
    if (items == nullptr)
        return std::nullopt;
    // Only the first match is read.
    SecretItem* item = SECRET_ITEM(items->data);
    KeyringItem found;
    gchar* label = secret_item_get_label(item);
    // A missing label reads as an empty string.
    found.label = label ? label : "";
    g_free(label);
    if (SecretValue* value = secret_item_get_secret(item)) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        found.secret.assign(bytes, length);
        secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    return found;
}

void Keyring::plant(const std::string& service, const std::string& account, const std::string& secret,
                    const std::string& label)
{
    GError* error = nullptr;
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GHashTable* attributes =
        secret_attributes_build(&kSchema, "service", service.c_str(), "account", account.c_str(), nullptr);
    // With no service given, the default one is used; an item with the same attributes in the
    // default collection is updated rather than duplicated.
    secret_service_store_sync(nullptr, &kSchema, attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                              &error);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    if (error != nullptr) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot store a keyring item: " + message);
    }
}

void Keyring::relabel(const std::string& service, const std::string& account, const std::string& label)
{
    GList* items = search(service, account);
    for (GList* at = items; at != nullptr; at = at->next)
        secret_item_set_label_sync(SECRET_ITEM(at->data), label.c_str(), nullptr, nullptr);
    g_list_free_full(items, g_object_unref);
}

int Keyring::count(const std::string& service, const std::string& account)
{
    GList* items = search(service, account);
    const int count = static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return count;
}

} // namespace virodo::testing

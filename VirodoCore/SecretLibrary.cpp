/*
 * Builds the process's single table of libsecret, GLib and GIO entry points on the first call to
 * secretLibrary(), opening libsecret by its soname and looking up each function by name. A reason
 * reported by LoadedLibrary becomes a KeychainError. Because the static is set only when open()
 * returns, a throw leaves it unset and never hands out a partly built table.
 */
#include "VirodoCore/SecretLibrary.h"

#include <string>

#include "VirodoCore/LoadedLibrary.h"
#include "VirodoCore/SessionStore.h"

namespace virodo {

namespace {

// The name every libsecret since 0.7 has gone by.
constexpr const char* libraryName = "libsecret-1.so.0";

SecretLibrary open()
{
    // Whatever LoadedLibrary reports, for the library or for one symbol, is rethrown as
    // KeychainError. That is the type the session store's secretLibraryOrWarning catches to turn a
    // missing keyring into a warning.
    const LoadedLibrary loaded(libraryName, "libsecret",
                               [](const std::string& reason) { throw KeychainError(reason); });
    SecretLibrary library;
    // Each member's type is taken with decltype from the header's declaration, so the address
    // found by name is called with exactly the signature libsecret declares.
    loaded.find(library.service_get_sync, "secret_service_get_sync");
    loaded.find(library.service_lookup_sync, "secret_service_lookup_sync");
    loaded.find(library.service_search_sync, "secret_service_search_sync");
    loaded.find(library.service_store_sync, "secret_service_store_sync");
    loaded.find(library.service_clear_sync, "secret_service_clear_sync");
    loaded.find(library.item_set_secret_sync, "secret_item_set_secret_sync");
    loaded.find(library.attributes_build, "secret_attributes_build");
    loaded.find(library.value_new, "secret_value_new");
    loaded.find(library.value_get, "secret_value_get");
    loaded.find(library.value_unref, "secret_value_unref");
    // The GLib and GIO functions are looked up through the same handle as libsecret's own.
    loaded.find(library.error_free, "g_error_free");
    loaded.find(library.object_unref, "g_object_unref");
    loaded.find(library.hash_table_unref, "g_hash_table_unref");
    loaded.find(library.list_free_full, "g_list_free_full");
    loaded.find(library.variant_unref, "g_variant_unref");
    loaded.find(library.bus_get_sync, "g_bus_get_sync");
    loaded.find(library.dbus_connection_call_sync, "g_dbus_connection_call_sync");
    return library;
}

} // namespace

// The language runs this static's initialiser once; concurrent first callers wait for it rather
// than opening the library twice.
const SecretLibrary& secretLibrary()
{
    // A static initialised by a call that throws is tried again by the next caller.
    static const SecretLibrary library = open();
    return library;
}

} // namespace virodo

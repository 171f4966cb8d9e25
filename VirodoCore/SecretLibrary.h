#pragma once

// GIO names a member "signals", which Qt's keyword macro of that name would break.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace virodo {

// libsecret's functions, and the few of GLib, GObject and GIO the keyring calls, from a library opened when
// the keyring is first used rather than when the program starts: libsecret brings GIO and half a dozen
// libraries more, which a launch that never touches the keyring (the demo) does not pay for. The GLib
// functions come from the same library's dependencies, so that they match the libsecret that made the
// objects. The library stays open for the life of the process.
struct SecretLibrary {
    decltype(&::secret_service_get_sync) service_get_sync = nullptr;
    decltype(&::secret_service_lookup_sync) service_lookup_sync = nullptr;
    decltype(&::secret_service_search_sync) service_search_sync = nullptr;
    decltype(&::secret_service_store_sync) service_store_sync = nullptr;
    decltype(&::secret_service_clear_sync) service_clear_sync = nullptr;
    decltype(&::secret_item_set_secret_sync) item_set_secret_sync = nullptr;
    decltype(&::secret_attributes_build) attributes_build = nullptr;
    decltype(&::secret_value_new) value_new = nullptr;
    decltype(&::secret_value_get) value_get = nullptr;
    decltype(&::secret_value_unref) value_unref = nullptr;

    decltype(&::g_error_free) error_free = nullptr;
    decltype(&::g_object_unref) object_unref = nullptr;
    decltype(&::g_hash_table_unref) hash_table_unref = nullptr;
    decltype(&::g_list_free_full) list_free_full = nullptr;
    decltype(&::g_variant_unref) variant_unref = nullptr;
    decltype(&::g_bus_get_sync) bus_get_sync = nullptr;
    decltype(&::g_dbus_connection_call_sync) dbus_connection_call_sync = nullptr;
};

// The process's table, opening the library on first use (safe from any thread). Throws KeychainError
// naming what is missing when the library or one of its functions cannot be found; a later call tries
// again.
const SecretLibrary& secretLibrary();

} // namespace virodo

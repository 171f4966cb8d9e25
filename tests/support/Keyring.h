#pragma once

#include <optional>
#include <string>

namespace virodo::testing {

// Direct access to the items of the session's keyring, to see what the keychain store left there.
struct KeyringItem {
    std::string label;
    std::string secret;
};

struct Keyring {
    // The one item with these "service" and "account" attributes; nothing when there is none.
    static std::optional<KeyringItem> find(const std::string& service, const std::string& account);
    // Creates or replaces the item with any secret and label.
    static void plant(const std::string& service, const std::string& account, const std::string& secret,
                      const std::string& label);
    static void relabel(const std::string& service, const std::string& account, const std::string& label);
    // How many items carry these attributes.
    static int count(const std::string& service, const std::string& account);
};

} // namespace virodo::testing

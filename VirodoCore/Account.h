#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VirodoCore/Encoding.h"
#include "VirodoCore/OpenString.h"

namespace virodo {

// The signed-in user.
struct Account {
    std::string id;
    std::string name;
    std::string email;
    Timestamp createdAt;

    // For the avatar: the first user-perceived character of each of the first two words of the name,
    // upper-cased; else the first character of the e-mail address; else empty.
    std::string initials() const;

    Json toJSON() const;
    static Account fromJSON(const Json& json);
    bool operator==(const Account&) const = default;
};

// What kind of holding an entitlement is ("full", "free", or whatever else the service says).
class EntitlementKind : public OpenString<EntitlementKind> {
public:
    using OpenString::OpenString;
    static EntitlementKind full() { return EntitlementKind("full"); }
    static EntitlementKind free() { return EntitlementKind("free"); }
};

// One product held by the account.
struct Entitlement {
    std::string id;
    std::string productId;
    EntitlementKind kind;
    std::string source;
    Timestamp grantedAt;
    std::optional<Timestamp> expiresAt = {}; // none: never expires

    // In force at `at`: an entitlement that expires at `at` itself no longer is.
    bool isActive(Timestamp at) const;
    // Counts before `other` at `at`: active first, then "full" over "free" over any other kind, then
    // the later expiry (none latest). Strict: never true for an equal entitlement.
    bool outranks(const Entitlement& other, Timestamp at) const;

    Json toJSON() const;
    static Entitlement fromJSON(const Json& json);
    bool operator==(const Entitlement&) const = default;
};

// The entitlement that counts for `productId` at `at`, ties going to the earlier in the list; it may be
// inactive when the product has no active one. Nothing when the list holds none for the product.
std::optional<Entitlement> best(const std::vector<Entitlement>& entitlements, std::string_view productId, Timestamp at);

} // namespace virodo

template <>
struct std::hash<virodo::Account> {
    std::size_t operator()(const virodo::Account& account) const;
};

template <>
struct std::hash<virodo::Entitlement> {
    std::size_t operator()(const virodo::Entitlement& entitlement) const;
};

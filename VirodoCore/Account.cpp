/*
 * Implements the account and entitlement records declared beside them. Each record converts to and
 * from JSON field by field. The reading side passes the fields in member order because they
 * initialise the struct by position. Entitlements are compared by outranks, which goes by
 * activity, then by kind through kindRank, then by expiry, and best scans a list with it to pick
 * the one that counts for a product.
 */
#include "VirodoCore/Account.h"

#include "VirodoCore/Hashing.h"
#include "VirodoCore/UnicodeText.h"

namespace virodo {

std::string Account::initials() const
{
    std::string result;
    const auto nameWords = UnicodeText::words(name);
    // Stops after two words, so "Ada Mae Lovelace" gives "AM"; a name with no words leaves the
    // result empty and falls through to the e-mail.
    for (std::size_t i = 0; i < nameWords.size() && i < 2; ++i)
        result += UnicodeText::upperCased(UnicodeText::firstGrapheme(nameWords[i]));
    if (result.empty())
        result = UnicodeText::upperCased(UnicodeText::firstGrapheme(email));
    return result;
}

Json Account::toJSON() const
{
    Json json = Json::object();
    JSONFields::set(json, "id", id);
    JSONFields::set(json, "name", name);
    JSONFields::set(json, "email", email);
    JSONFields::set(json, "createdAt", createdAt);
    return json;
}

Account Account::fromJSON(const Json& json)
{
    JSONFields::object(json, "Account");
    return {JSONFields::required<std::string>(json, "id"), JSONFields::required<std::string>(json, "name"),
            JSONFields::required<std::string>(json, "email"), JSONFields::required<Timestamp>(json, "createdAt")};
}

namespace {

// Every kind other than "full" and "free" shares rank 0, so two such kinds tie here and are
// ordered by expiry alone.
int kindRank(const EntitlementKind& kind)
{
    if (kind == EntitlementKind::full())
        return 2;
    if (kind == EntitlementKind::free())
        return 1;
    return 0;
}

} // namespace

bool Entitlement::isActive(Timestamp at) const { return !expiresAt || *expiresAt > at; }

bool Entitlement::outranks(const Entitlement& other, Timestamp at) const
{
    const bool active = isActive(at);
    if (active != other.isActive(at))
        return active;
    const int rank = kindRank(kind);
    const int otherRank = kindRank(other.kind);
    if (rank != otherRank)
        return rank > otherRank;
    // Reached only with equal activity and rank. With one expiry missing, the missing one wins;
    // with both missing this gives false, which keeps the order strict.
    if (!expiresAt || !other.expiresAt)
        return !expiresAt && other.expiresAt;
    return *expiresAt > *other.expiresAt;
}

Json Entitlement::toJSON() const
{
    Json json = Json::object();
    JSONFields::set(json, "id", id);
    JSONFields::set(json, "productId", productId);
    JSONFields::set(json, "kind", kind);
    JSONFields::set(json, "source", source);
    JSONFields::set(json, "grantedAt", grantedAt);
    JSONFields::set(json, "expiresAt", expiresAt);
    return json;
}

Entitlement Entitlement::fromJSON(const Json& json)
{
    JSONFields::object(json, "Entitlement");
    return {JSONFields::required<std::string>(json, "id"),       JSONFields::required<std::string>(json, "productId"),
            JSONFields::required<EntitlementKind>(json, "kind"), JSONFields::required<std::string>(json, "source"),
            JSONFields::required<Timestamp>(json, "grantedAt"),  JSONFields::optional<Timestamp>(json, "expiresAt")};
}

std::optional<Entitlement> best(const std::vector<Entitlement>& entitlements, std::string_view productId, Timestamp at)
{
    const Entitlement* current = nullptr;
    for (const auto& entitlement : entitlements)
        if (entitlement.productId == productId && (!current || entitlement.outranks(*current, at)))
            current = &entitlement;
    if (!current)
        return std::nullopt;
    // Copies the chosen entitlement out, so the result does not depend on the vector outliving the
    // call.
    return *current;
}

} // namespace virodo

std::size_t std::hash<virodo::Account>::operator()(const virodo::Account& account) const
{
    // Hashes the same four fields that the defaulted operator== compares, so equal accounts hash
    // alike.
    return virodo::hashValues(account.id, account.name, account.email, account.createdAt);
}

std::size_t std::hash<virodo::Entitlement>::operator()(const virodo::Entitlement& entitlement) const
{
    return virodo::hashValues(entitlement.id, entitlement.productId, entitlement.kind, entitlement.source,
                              entitlement.grantedAt, entitlement.expiresAt);
}

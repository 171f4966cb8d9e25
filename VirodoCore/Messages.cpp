/*
 * Converts the account service's request and reply bodies to and from JSON, one `toJSON` and one
 * static `fromJSON` per message. Writing starts from an empty object and stores each member under
 * its wire name with `set`. Reading first calls `object` with the type's name, then builds the
 * value from one `JSONFields` reader per field. Nested types such as Account, Product, Release,
 * Entitlement and Timestamp are written and read by their own coders through the same calls. The
 * two hash specialisations at the end cover the reply types that have them.
 */
#include "VirodoCore/Messages.h"

#include "VirodoCore/Hashing.h"

namespace virodo {

using JSONFields::object;
using JSONFields::optional;
using JSONFields::required;
using JSONFields::set;

// The key strings are the wire names, so renaming a member in the header does not change the JSON;
// a key must change here and in `fromJSON` together.
Json RegisterRequest::toJSON() const
{
    Json json = Json::object();
    set(json, "name", name);
    set(json, "email", email);
    set(json, "password", password);
    return json;
}

RegisterRequest RegisterRequest::fromJSON(const Json& json)
{
    object(json, "RegisterRequest");
    // The braced list fills members in declaration order, and all three are strings: swapping
    // `email` and `password` in the header would compile and silently read each field into the
    // other.
    return {required<std::string>(json, "name"), required<std::string>(json, "email"),
            required<std::string>(json, "password")};
}

Json SignInRequest::toJSON() const
{
    Json json = Json::object();
    set(json, "email", email);
    set(json, "password", password);
    return json;
}

SignInRequest SignInRequest::fromJSON(const Json& json)
{
    object(json, "SignInRequest");
    return {required<std::string>(json, "email"), required<std::string>(json, "password")};
}

Json RefreshRequest::toJSON() const
{
    Json json = Json::object();
    set(json, "refreshToken", refreshToken);
    return json;
}

RefreshRequest RefreshRequest::fromJSON(const Json& json)
{
    object(json, "RefreshRequest");
    return {required<std::string>(json, "refreshToken")};
}

Json ProductRequest::toJSON() const
{
    Json json = Json::object();
    set(json, "productId", productId);
    return json;
}

ProductRequest ProductRequest::fromJSON(const Json& json)
{
    object(json, "ProductRequest");
    return {required<std::string>(json, "productId")};
}

Json DownloadRequest::toJSON() const
{
    Json json = Json::object();
    set(json, "productId", productId);
    set(json, "version", version);
    return json;
}

DownloadRequest DownloadRequest::fromJSON(const Json& json)
{
    object(json, "DownloadRequest");
    // This is the only request field read with `optional` instead of `required`, matching the
    // header's note that the version is sent only when a particular one is wanted.
    return {required<std::string>(json, "productId"), optional<std::string>(json, "version")};
}

Json AuthResponse::toJSON() const
{
    Json json = Json::object();
    set(json, "virodoToken", virodoToken);
    set(json, "virodoTokenExpiresAt", virodoTokenExpiresAt);
    set(json, "refreshToken", refreshToken);
    set(json, "account", account);
    return json;
}

AuthResponse AuthResponse::fromJSON(const Json& json)
{
    object(json, "AuthResponse");
    // The expiry and the account are decoded by Timestamp's and Account's own JSON coders, called
    // through `required` like the strings.
    return {required<std::string>(json, "virodoToken"), required<Timestamp>(json, "virodoTokenExpiresAt"),
            required<std::string>(json, "refreshToken"), required<Account>(json, "account")};
}

Json AccountResponse::toJSON() const
{
    Json json = Json::object();
    set(json, "account", account);
    return json;
}

AccountResponse AccountResponse::fromJSON(const Json& json)
{
    object(json, "AccountResponse");
    return {required<Account>(json, "account")};
}

Json ProductsResponse::toJSON() const
{
    Json json = Json::object();
    set(json, "products", products);
    return json;
}

ProductsResponse ProductsResponse::fromJSON(const Json& json)
{
    object(json, "ProductsResponse");
    return {required<std::vector<Product>>(json, "products")};
}

Json ProductResponse::toJSON() const
{
    Json json = Json::object();
    set(json, "product", product);
    set(json, "releases", releases);
    return json;
}

ProductResponse ProductResponse::fromJSON(const Json& json)
{
    object(json, "ProductResponse");
    return {required<Product>(json, "product"), required<std::vector<Release>>(json, "releases")};
}

Json EntitlementsResponse::toJSON() const
{
    Json json = Json::object();
    set(json, "entitlements", entitlements);
    return json;
}

EntitlementsResponse EntitlementsResponse::fromJSON(const Json& json)
{
    object(json, "EntitlementsResponse");
    return {required<std::vector<Entitlement>>(json, "entitlements")};
}

Json EntitlementResponse::toJSON() const
{
    Json json = Json::object();
    set(json, "entitlement", entitlement);
    return json;
}

EntitlementResponse EntitlementResponse::fromJSON(const Json& json)
{
    object(json, "EntitlementResponse");
    return {required<Entitlement>(json, "entitlement")};
}

Json DownloadTicket::toJSON() const
{
    Json json = Json::object();
    set(json, "url", url);
    set(json, "fileName", fileName);
    set(json, "version", version);
    set(json, "size", size);
    set(json, "sha256", sha256);
    set(json, "expiresAt", expiresAt);
    return json;
}

DownloadTicket DownloadTicket::fromJSON(const Json& json)
{
    object(json, "DownloadTicket");
    // The URL goes through `JSONFields::requiredURL` instead of `required<std::string>`, while the
    // size and digest that the downloaded file is checked against come in as plain fields.
    return {JSONFields::requiredURL(json, "url"),   required<std::string>(json, "fileName"),
            required<std::string>(json, "version"), required<std::int64_t>(json, "size"),
            required<std::string>(json, "sha256"),  required<Timestamp>(json, "expiresAt")};
}

Json ServiceStatus::toJSON() const
{
    Json json = Json::object();
    set(json, "service", service);
    set(json, "apiVersion", apiVersion);
    set(json, "environment", environment);
    set(json, "serverTime", serverTime);
    return json;
}

ServiceStatus ServiceStatus::fromJSON(const Json& json)
{
    object(json, "ServiceStatus");
    return {required<std::string>(json, "service"), required<std::int64_t>(json, "apiVersion"),
            required<std::string>(json, "environment"), required<Timestamp>(json, "serverTime")};
}

// Because this constructor is declared, ErrorResponse is not an aggregate, so `fromJSON` below
// cannot fill it with a braced list the way the other messages are filled.
ErrorResponse::ErrorResponse(std::string code, std::string message) : error{std::move(code), std::move(message)} { }

Json ErrorResponse::Detail::toJSON() const
{
    Json json = Json::object();
    set(json, "code", code);
    set(json, "message", message);
    return json;
}

ErrorResponse::Detail ErrorResponse::Detail::fromJSON(const Json& json)
{
    object(json, "ErrorResponse.Detail");
    return {required<std::string>(json, "code"), required<std::string>(json, "message")};
}

Json ErrorResponse::toJSON() const
{
    Json json = Json::object();
    set(json, "error", error);
    return json;
}

ErrorResponse ErrorResponse::fromJSON(const Json& json)
{
    object(json, "ErrorResponse");
    // The nested object is read whole as a Detail, whose own `fromJSON` checks both fields, and
    // then its two strings are moved into the constructor.
    auto detail = required<Detail>(json, "error");
    return ErrorResponse(std::move(detail.code), std::move(detail.message));
}

} // namespace virodo

// Hashes the same six members that the defaulted `operator==` compares, so equal tickets hash
// alike; a member added to DownloadTicket must be added here as well.
std::size_t std::hash<virodo::DownloadTicket>::operator()(const virodo::DownloadTicket& ticket) const
{
    return virodo::hashValues(ticket.url, ticket.fileName, ticket.version, ticket.size, ticket.sha256,
                              ticket.expiresAt);
}

// Covers all four members, like the defaulted equality, so equal statuses give equal hashes.
std::size_t std::hash<virodo::ServiceStatus>::operator()(const virodo::ServiceStatus& status) const
{
    return virodo::hashValues(status.service, status.apiVersion, status.environment, status.serverTime);
}

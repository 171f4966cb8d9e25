#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VirodoCore/Account.h"
#include "VirodoCore/Catalog.h"
#include "VirodoCore/Encoding.h"

// The JSON bodies exchanged with the account service. Each is written and read whole through
// QuillmoorJSON; the comment on each names the endpoint it goes with.
namespace virodo {

// "v1/auth/register"
struct RegisterRequest {
    std::string name;
    std::string email;
    std::string password;

    Json toJSON() const;
    static RegisterRequest fromJSON(const Json& json);
    bool operator==(const RegisterRequest&) const = default;
};

// "v1/auth/login"
struct SignInRequest {
    std::string email;
    std::string password;

    Json toJSON() const;
    static SignInRequest fromJSON(const Json& json);
    bool operator==(const SignInRequest&) const = default;
};

// "v1/auth/refresh" and "v1/auth/logout"
struct RefreshRequest {
    std::string refreshToken;

    Json toJSON() const;
    static RefreshRequest fromJSON(const Json& json);
    bool operator==(const RefreshRequest&) const = default;
};

// "v1/entitlements/claim"
struct ProductRequest {
    std::string productId;

    Json toJSON() const;
    static ProductRequest fromJSON(const Json& json);
    bool operator==(const ProductRequest&) const = default;
};

// "v1/downloads"; the version is left out unless a particular one is wanted.
struct DownloadRequest {
    std::string productId;
    std::optional<std::string> version = {};

    Json toJSON() const;
    static DownloadRequest fromJSON(const Json& json);
    bool operator==(const DownloadRequest&) const = default;
};

// Reply of "v1/auth/register", "v1/auth/login" and "v1/auth/refresh": a new session.
struct AuthResponse {
    std::string virodoToken;
    Timestamp virodoTokenExpiresAt;
    std::string refreshToken;
    Account account;

    Json toJSON() const;
    static AuthResponse fromJSON(const Json& json);
    bool operator==(const AuthResponse&) const = default;
};

// Reply of "v1/account".
struct AccountResponse {
    Account account;

    Json toJSON() const;
    static AccountResponse fromJSON(const Json& json);
    bool operator==(const AccountResponse&) const = default;
};

// Reply of "v1/products": the catalogue.
struct ProductsResponse {
    std::vector<Product> products;

    Json toJSON() const;
    static ProductsResponse fromJSON(const Json& json);
    bool operator==(const ProductsResponse&) const = default;
};

// Reply of "v1/products/<id>": one product with its releases.
struct ProductResponse {
    Product product;
    std::vector<Release> releases;

    Json toJSON() const;
    static ProductResponse fromJSON(const Json& json);
    bool operator==(const ProductResponse&) const = default;
};

// Reply of "v1/entitlements".
struct EntitlementsResponse {
    std::vector<Entitlement> entitlements;

    Json toJSON() const;
    static EntitlementsResponse fromJSON(const Json& json);
    bool operator==(const EntitlementsResponse&) const = default;
};

// Reply of "v1/entitlements/claim": the entitlement just granted.
struct EntitlementResponse {
    Entitlement entitlement;

    Json toJSON() const;
    static EntitlementResponse fromJSON(const Json& json);
    bool operator==(const EntitlementResponse&) const = default;
};

// Reply of "v1/downloads": a short-lived permission to download one package, with the size and digest
// the downloaded file must have.
struct DownloadTicket {
    std::string url;
    std::string fileName;
    std::string version;
    std::int64_t size = 0;
    std::string sha256;
    Timestamp expiresAt;

    Json toJSON() const;
    static DownloadTicket fromJSON(const Json& json);
    bool operator==(const DownloadTicket&) const = default;
};

// Reply of "v1/status".
struct ServiceStatus {
    std::string service;
    std::int64_t apiVersion = 0;
    std::string environment;
    Timestamp serverTime;

    Json toJSON() const;
    static ServiceStatus fromJSON(const Json& json);
    bool operator==(const ServiceStatus&) const = default;
};

// The body of a failed request: {"error": {"code", "message"}}.
struct ErrorResponse {
    struct Detail {
        std::string code;    // usually one of APIErrorCode, but any code travels unchanged
        std::string message; // fit to be shown to the user

        Json toJSON() const;
        static Detail fromJSON(const Json& json);
        bool operator==(const Detail&) const = default;
    };

    ErrorResponse(std::string code, std::string message);

    Detail error;

    Json toJSON() const;
    static ErrorResponse fromJSON(const Json& json);
    bool operator==(const ErrorResponse&) const = default;
};

// The error codes the service is known to use.
namespace APIErrorCode {
inline constexpr std::string_view invalidRequest = "invalid_request";
inline constexpr std::string_view invalidCredentials = "invalid_credentials";
inline constexpr std::string_view unauthorized = "unauthorized";
inline constexpr std::string_view emailTaken = "email_taken";
inline constexpr std::string_view weakPassword = "weak_password";
inline constexpr std::string_view notFound = "not_found";
inline constexpr std::string_view notEntitled = "not_entitled";
inline constexpr std::string_view notFree = "not_free";
inline constexpr std::string_view notAvailable = "not_available";
inline constexpr std::string_view noRelease = "no_release";
inline constexpr std::string_view serverError = "server_error";
} // namespace APIErrorCode

} // namespace virodo

template <>
struct std::hash<virodo::DownloadTicket> {
    std::size_t operator()(const virodo::DownloadTicket& ticket) const;
};

template <>
struct std::hash<virodo::ServiceStatus> {
    std::size_t operator()(const virodo::ServiceStatus& status) const;
};

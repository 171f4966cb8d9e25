#pragma once

#include <cstddef>
#include <exception>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "VirodoCore/Cancellation.h"
#include "VirodoCore/Encoding.h"
#include "VirodoCore/HTTPTransport.h"

namespace virodo {

// The one error of every service call. `description()` is what the user reads.
class APIError : public std::exception {
public:
    enum class Kind { offline, unauthorized, sessionExpired, notSignedIn, server, invalidResponse, cancelled };

    // `description` is the transport's account of the failure; it is kept, never shown.
    static APIError offline(std::string description);
    static APIError unauthorized();
    static APIError sessionExpired();
    static APIError notSignedIn();
    // `code` is the service's error code, or "http_" and the status when the reply carried none.
    static APIError server(int status, std::string code, std::string message);
    static APIError invalidResponse(std::string detail);
    static APIError cancelled();

    // Any failure as a service error: an APIError stays as it is; a cancellation (CancellationError, or a
    // transfer stopped by its own callback) is `cancelled`; any other TransportError is `offline`; anything
    // else is `invalidResponse` with its what().
    static APIError from(std::exception_ptr failure);

    Kind kind() const noexcept { return m_kind; }
    // The HTTP status of a `server` error; 0 for every other case.
    int status() const noexcept { return m_status; }
    // The service's code of a `server` error; absent for every other case.
    std::optional<std::string> code() const;
    // The payload text: the transport's description (`offline`), the detail (`invalidResponse`) or the
    // service's message (`server`); empty for the other cases.
    const std::string& detail() const noexcept { return m_detail; }

    const std::string& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const APIError& other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_code == other.m_code
            && m_detail == other.m_detail;
    }

private:
    APIError(Kind kind, int status, std::string code, std::string detail);

    Kind m_kind;
    int m_status;
    std::string m_code;
    std::string m_detail;
    std::string m_description;
};

std::ostream& operator<<(std::ostream& stream, const APIError& error);

// The reply of a call whose body is of no interest: any body is accepted unread.
struct NoContent {
    Json toJSON() const { return Json::object(); }
    static NoContent fromJSON(const Json&) { return {}; }
    bool operator==(const NoContent&) const = default;
};

// Read as an optional, a JSON null is nothing and any other value an empty NoContent.
template <>
struct JSONCoding<std::optional<NoContent>> {
    static Json encode(const std::optional<NoContent>& value) { return value ? Json::object() : Json(); }
    static std::optional<NoContent> decode(const Json& json)
    {
        return json.is_null() ? std::nullopt : std::optional<NoContent>(NoContent{});
    }
};

// One JSON request to the account service and the judgement of its reply. It knows no endpoint and
// retries nothing; a value that any thread may copy and use. Every failure is thrown as an APIError.
// A call ends after `session().callDeadline` at the latest (`offline`), and a reply longer than
// `maximumReplySize` is cut off as it arrives (`invalidResponse`): a service may never hold a call or
// fill memory for ever.
class APIClient {
public:
    // The largest catalogue is a few hundred kilobytes.
    static constexpr std::size_t maximumReplySize = 32 * 1024 * 1024;

    APIClient(std::string baseURL, HTTPSession session, std::string userAgent);

    const std::string& baseURL() const { return m_baseURL; }
    const HTTPSession& session() const { return m_session; }
    const std::string& userAgent() const { return m_userAgent; }

    // "QuillmoorVirodo/<version> (Linux <major>.<minor>.<patch>)", the version being this build's, or "dev"
    // when it has none, and the numbers those of the running kernel.
    static std::string defaultUserAgent();
    // The same text from a version (empty for "dev") and a kernel release such as "6.1.0-18-amd64".
    static std::string makeUserAgent(std::string_view version, std::string_view kernelRelease);

    // The address of `path` (given without a leading "/") below the base URL, whose own path is kept: the
    // base "http://host/api" with "v1/status" gives "http://host/api/v1/status". Characters that may not
    // stand in a path are percent-encoded; nothing else is checked.
    std::string url(std::string_view path) const;

    template <class T>
    T get(std::string_view path, const std::optional<std::string>& token = std::nullopt,
          const CancellationToken& cancellation = {}) const
    {
        return decode<T>(perform(path, "GET", std::nullopt, token, cancellation));
    }

    // The body goes as compact JSON; when it cannot be encoded nothing is sent.
    template <class T, class Body>
    T post(std::string_view path, const Body& body, const std::optional<std::string>& token = std::nullopt,
           const CancellationToken& cancellation = {}) const
    {
        std::string encoded;
        try {
            encoded = QuillmoorJSON::encoder(false).encode(body);
        } catch (...) {
            throw APIError::invalidResponse("could not encode the request");
        }
        return decode<T>(perform(path, "POST", std::move(encoded), token, cancellation));
    }

    // DELETE ("delete" itself is a keyword); the body of a successful reply is discarded unread.
    void deleteResource(std::string_view path, const std::optional<std::string>& token = std::nullopt,
                        const CancellationToken& cancellation = {}) const;

private:
    // Sends one request and gives the body of a 2xx reply; every other outcome is thrown.
    std::string perform(std::string_view path, const char* method, std::optional<std::string> body,
                        const std::optional<std::string>& token, const CancellationToken& cancellation) const;

    // "ProductsResponse: <why>", naming the type without its namespace.
    [[noreturn]] static void throwUndecodable(const std::type_info& type, const std::exception& failure);

    template <class T>
    static T decode(const std::string& bytes)
    {
        if constexpr (std::is_same_v<T, NoContent>) {
            return NoContent{};
        } else {
            try {
                return QuillmoorJSON::decoder().decode<T>(bytes);
            } catch (const std::exception& failure) {
                throwUndecodable(typeid(T), failure);
            }
        }
    }

    std::string m_baseURL;
    HTTPSession m_session;
    std::string m_userAgent;
};

} // namespace virodo

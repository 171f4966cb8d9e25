#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VirodoCore/Cancellation.h"

namespace virodo {

// How the transfers made through it behave. The application keeps the defaults; tests shorten the wait.
struct HTTPSession {
    // A transfer fails once no byte has moved for this long. It is not a limit on the whole transfer, so a
    // large download that keeps flowing never times out.
    std::chrono::milliseconds stallTimeout = std::chrono::seconds(30);
    // A service call (APIClient) fails once it has run this long in all, however its reply keeps coming:
    // a byte a second would otherwise never let a reload end. Package downloads have no such limit.
    std::chrono::milliseconds callDeadline = std::chrono::seconds(60);
};

// A transfer that did not complete: no connection, a refused or lost one, a time-out, a TLS failure, a
// scheme other than http and https. `description()` is libcurl's account of it.
class TransportError : public std::exception {
public:
    TransportError(int curlCode, std::string description);

    int curlCode() const noexcept { return m_curlCode; }
    const std::string& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }
    // A transfer that one of its own callbacks stopped.
    bool isCancellation() const noexcept;

    // What went wrong, in the terms a caller chooses its own words by; libcurl's codes stay in here.
    enum class Cause { notAWebAddress, unreachable, timedOut, redirectLoop, other };
    Cause cause() const noexcept;

    bool operator==(const TransportError& other) const
    {
        return m_curlCode == other.m_curlCode && m_description == other.m_description;
    }

private:
    int m_curlCode;
    std::string m_description;
};

struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    // Sent in this order; nothing else is added but what HTTP itself needs (Host, Content-Length).
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // How long the whole exchange may take, redirects included; absent, a transfer runs as long as bytes
    // keep moving.
    std::optional<std::chrono::milliseconds> deadline;
};

struct HTTPResponse {
    int status = 0;
    // Where the reply came from, after any redirects.
    std::string url;
    // Empty when a sink took the body.
    std::string body;
};

// Takes a reply's body as it arrives, for bodies too large to hold in memory.
struct HTTPBodySink {
    // Once per request, for the final reply (never a redirect), before its first byte or, when it has no
    // body, at its end. `expectedLength` is the announced length when there is one.
    std::function<void(int status, std::optional<std::int64_t> expectedLength)> onResponse;
    // The body's bytes in order. An exception thrown here stops the transfer and leaves `send`.
    std::function<void(std::string_view bytes)> onData;
};

struct HTTPTransport {
    // Redirects followed before the transfer fails.
    static constexpr int maximumRedirects = 16;

    // Sends `request` on the calling thread and waits for the whole reply, whatever its status. Speaks
    // http and https only and always verifies TLS certificates. Redirects are followed here rather than by
    // libcurl, so that an "Authorization" header is never carried to another origin (scheme, host, port);
    // 303, and 301 or 302 after a POST, continue as a GET without the body.
    // Throws CancellationError as soon as `cancellation` fires, even while the server is silent;
    // TransportError for every failure of the transfer, a stall longer than `session.stallTimeout` and a
    // transfer beyond `request.deadline` included; and whatever `sink` throws.
    static HTTPResponse send(HTTPRequest request, const HTTPSession& session,
                             const CancellationToken& cancellation = {}, const HTTPBodySink* sink = nullptr);
};

} // namespace virodo

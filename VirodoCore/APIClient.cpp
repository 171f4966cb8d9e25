/*
 * Sends service requests through HTTPTransport and turns every outcome into either a reply body or
 * a thrown APIError. perform() builds the request from url(), the token and the session deadline,
 * gathers the body through a capped sink, and sorts the status into success, unauthorized or
 * server errors; the header's templates decode what it returns. APIError builds its user-facing
 * description from its kind and detail when constructed, and from() folds any caught exception
 * into one of its kinds. makeUserAgent cuts a kernel release down to three numbers for the
 * User-Agent header.
 */
#include "VirodoCore/APIClient.h"

#include <cstdlib>
#include <memory>
#include <ostream>
#include <utility>

#include <cxxabi.h>
#include <sys/utsname.h>

#include "VirodoCore/HTTPStatus.h"
#include "VirodoCore/Messages.h"
#include "VirodoCore/ParsedURL.h"

namespace virodo {
namespace {

std::string descriptionOf(APIError::Kind kind, const std::string& detail)
{
    // Only server errors show the service's own text. An offline description stays in the detail,
    // and the user reads the fixed sentence instead.
    switch (kind) {
    case APIError::Kind::offline:
        return "Can't reach the Quillmoor server. Check your internet connection.";
    case APIError::Kind::unauthorized:
    case APIError::Kind::sessionExpired:
        return "Your session has ended. Please sign in again.";
    case APIError::Kind::notSignedIn:
        return "You're not signed in.";
    case APIError::Kind::server:
        return detail;
    case APIError::Kind::invalidResponse:
        return "The server sent an unexpected response (" + detail + ").";
    case APIError::Kind::cancelled:
        return "Cancelled.";
    }
    // Reached only for a value outside the enumerators named above.
    return detail;
}

const char* nameOf(APIError::Kind kind)
{
    switch (kind) {
    case APIError::Kind::offline:
        return "offline";
    case APIError::Kind::unauthorized:
        return "unauthorized";
    case APIError::Kind::sessionExpired:
        return "sessionExpired";
    case APIError::Kind::notSignedIn:
        return "notSignedIn";
    case APIError::Kind::server:
        return "server";
    case APIError::Kind::invalidResponse:
        return "invalidResponse";
    case APIError::Kind::cancelled:
        return "cancelled";
    }
    return "unknown";
}

void replaceAll(std::string& text, std::string_view what, std::string_view with)
{
    // The search resumes past the inserted text, so a replacement that contains the searched text
    // cannot match itself again. Removing "virodo::" resumes at the same position, so an
    // occurrence right after it is still found.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// "virodo::ProductsResponse" reads "ProductsResponse"; "std::optional<virodo::NoContent>" reads
// "Optional<NoContent>".
std::string readableTypeName(const std::type_info& type)
{
    // __cxa_demangle returns a malloc'ed buffer, which the unique_ptr frees with std::free; a
    // status of 0 means it succeeded.
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                           std::free);
    // When demangling fails, the mangled name is used as is, so the message still names something.
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    replaceAll(name, "virodo::", "");
    replaceAll(name, "std::optional<", "Optional<");
    return name;
}

// The error body's detail; a body that does not read as one carries none.
std::optional<ErrorResponse::Detail> errorDetail(const std::string& body)
{
    // Any decoding exception, such as from an empty or non-JSON body, means no detail rather than
    // a failure of its own.
    try {
        return QuillmoorJSON::decoder().decode<ErrorResponse>(body).error;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// m_description is computed from m_kind and m_detail, which are declared before it and so are
// already set when it is built; reordering the members would read them before they are
// initialised.
APIError::APIError(Kind kind, int status, std::string code, std::string detail)
    : m_kind(kind)
    , m_status(status)
    , m_code(std::move(code))
    , m_detail(std::move(detail))
    , m_description(descriptionOf(m_kind, m_detail))
{
}

APIError APIError::offline(std::string description) { return APIError(Kind::offline, 0, {}, std::move(description)); }

APIError APIError::unauthorized() { return APIError(Kind::unauthorized, 0, {}, {}); }

APIError APIError::sessionExpired() { return APIError(Kind::sessionExpired, 0, {}, {}); }

APIError APIError::notSignedIn() { return APIError(Kind::notSignedIn, 0, {}, {}); }

APIError APIError::server(int status, std::string code, std::string message)
{
    return APIError(Kind::server, status, std::move(code), std::move(message));
}

APIError APIError::invalidResponse(std::string detail)
{
    return APIError(Kind::invalidResponse, 0, {}, std::move(detail));
}

APIError APIError::cancelled() { return APIError(Kind::cancelled, 0, {}, {}); }

APIError APIError::from(std::exception_ptr failure)
{
    // The clauses are tried in order. APIError must come before std::exception, which it derives
    // from, or an APIError would be rewrapped as invalidResponse.
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const APIError& error) {
        return error;
    } catch (const CancellationError&) {
        return cancelled();
    } catch (const TransportError& error) {
        // An offline error keeps the transport's description only as its detail, never as the text
        // the user reads.
        return error.isCancellation() ? cancelled() : offline(error.description());
    } catch (const std::exception& error) {
        return invalidResponse(error.what());
    } catch (...) {
        return invalidResponse("unknown error");
    }
}

// Every factory except server stores an empty code, and every other kind reports none here.
std::optional<std::string> APIError::code() const
{
    if (m_kind != Kind::server)
        return std::nullopt;
    return m_code;
}

std::ostream& operator<<(std::ostream& stream, const APIError& error)
{
    // Prints "APIError.<kind>". Server errors always add "(status, code, detail)"; other kinds add
    // "(detail)" only when the detail is not empty.
    stream << "APIError." << nameOf(error.kind());
    if (error.kind() == APIError::Kind::server)
        return stream << "(" << error.status() << ", " << error.code().value_or("") << ", " << error.detail() << ")";
    if (!error.detail().empty())
        stream << "(" << error.detail() << ")";
    return stream;
}

APIClient::APIClient(std::string baseURL, HTTPSession session, std::string userAgent)
    : m_baseURL(std::move(baseURL)), m_session(session), m_userAgent(std::move(userAgent))
{
}

std::string APIClient::defaultUserAgent()
{
    utsname system{};
    // When uname fails, the release is empty and the numbers come out as "0.0.0".
    const std::string_view release = ::uname(&system) == 0 ? system.release : "";
    return makeUserAgent(VIRODO_VERSION, release);
}

std::string APIClient::makeUserAgent(std::string_view version, std::string_view kernelRelease)
{
    // The first three numbers of "6.1.0-18-amd64"; a number the release lacks counts as 0.
    std::string numbers;
    std::size_t at = 0;
    // Traced on "6.1.0-18-amd64": the three parts read "6", "1" and "0", the last one stopping at
    // '-', giving "6.1.0". "6.1" also gives "6.1.0", and an empty release gives "0.0.0".
    for (int part = 0; part < 3; ++part) {
        std::string digits;
        while (at < kernelRelease.size() && kernelRelease[at] >= '0' && kernelRelease[at] <= '9')
            digits += kernelRelease[at++];
        if (part > 0)
            numbers += '.';
        numbers += digits.empty() ? "0" : digits;
        // Once a part has no digits or is not followed by a dot, the cursor jumps to the end, so
        // every later part reads as 0.
        if (digits.empty() || at >= kernelRelease.size() || kernelRelease[at] != '.') {
            at = kernelRelease.size();
            continue;
        }
        ++at;
    }
    // For example, version "2.3" with release "6.1.0-18-amd64" gives "QuillmoorVirodo/2.3 (Linux
    // 6.1.0)".
    return "QuillmoorVirodo/" + std::string(version.empty() ? "dev" : version) + " (Linux " + numbers + ")";
}

std::string APIClient::url(std::string_view path) const
{
    // Every failure to build the address is reported as offline "unsupported URL", before any
    // request is sent.
    const auto fail = [] { return APIError::offline("unsupported URL"); };
    auto url = ParsedURL::parse(m_baseURL, true);
    if (!url)
        throw fail();
    const auto basePath = url->path();
    if (!basePath)
        throw fail();
    std::string joined = *basePath;
    // The base path gets a trailing slash, so "api" and "v1/status" join as "api/v1/status" rather
    // than "apiv1/status".
    if (joined.empty() || joined.back() != '/')
        joined += '/';
    // '/' is among the kept characters, so the segments of `path` stay separate, while spaces and
    // anything else outside the set are percent-encoded.
    joined += URLText::percentEncoded(path, "-._~!$&'()*+,;=:@/");
    if (!url->setPath(joined))
        throw fail();
    if (auto text = url->text())
        return *text;
    throw fail();
}

void APIClient::deleteResource(std::string_view path, const std::optional<std::string>& token,
                               const CancellationToken& cancellation) const
{
    // The successful body that perform returns is dropped, so no decoding runs.
    perform(path, "DELETE", std::nullopt, token, cancellation);
}

std::string APIClient::perform(std::string_view path, const char* method, std::optional<std::string> body,
                               const std::optional<std::string>& token, const CancellationToken& cancellation) const
{
    HTTPRequest request;
    request.method = method;
    // url() throws outside the try below, so its APIError reaches the caller unchanged.
    request.url = url(path);
    request.headers = {{"Accept", "application/json"}, {"User-Agent", m_userAgent}};
    if (token)
        request.headers.emplace_back("Authorization", "Bearer " + *token);
    if (body)
        request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
    request.deadline = m_session.callDeadline;

    // Taken through a sink so that a reply without end is cut off at the cap, never held first.
    std::string reply;
    // The check subtracts from the cap instead of adding the two sizes, which cannot wrap because
    // reply never grows past the cap. With 10 bytes of room left, a chunk of 11 throws before
    // anything is appended.
    const HTTPBodySink sink{nullptr, [&reply](std::string_view bytes) {
                                if (bytes.size() > maximumReplySize - reply.size())
                                    throw APIError::invalidResponse("the reply is larger than "
                                                                    + std::to_string(maximumReplySize / (1024 * 1024))
                                                                    + " MB");
                                reply.append(bytes);
                            }};
    HTTPResponse response;
    // Whatever leaves send goes through APIError::from, so an APIError thrown by the sink keeps
    // its kind, and anything else becomes cancelled, offline or invalidResponse.
    try {
        response = HTTPTransport::send(std::move(request), m_session, cancellation, &sink);
    } catch (...) {
        throw APIError::from(std::current_exception());
    }

    const int status = response.status;
    // Any 2xx reply returns its body, even an empty one; the caller's decode decides what that
    // body means.
    if (status >= 200 && status <= 299)
        return reply;
    const auto detail = errorDetail(reply);
    // A 401 is unauthorized when the body has no readable detail or carries the unauthorized code.
    // A 401 with any other code is reported as a server error with that code.
    if (status == 401 && (!detail || detail->code == APIErrorCode::unauthorized))
        throw APIError::unauthorized();
    if (detail)
        throw APIError::server(status, detail->code, detail->message);
    // Without a readable detail, the code becomes "http_" plus the status, e.g. "http_503", and
    // the message is derived from that status's reason phrase.
    throw APIError::server(status, "http_" + std::to_string(status),
                           HTTPStatus::capitalizedWords(HTTPStatus::reasonPhrase(status)));
}

void APIClient::throwUndecodable(const std::type_info& type, const std::exception& failure)
{
    // The message reads "TypeName: <what()>", with the type name shortened by readableTypeName.
    throw APIError::invalidResponse(readableTypeName(type) + ": " + failure.what());
}

} // namespace virodo

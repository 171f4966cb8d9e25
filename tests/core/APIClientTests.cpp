/*
 * Exercises APIClient against FakeAccountService, a local fake that records each request it
 * receives. Per-path faults script how it answers: plain replies, errors, redirects, held,
 * dropped, endless or trickled replies. The tests cover how replies are judged as success or an
 * APIError, how URLs are built under a base path, and which headers and body go out. They also
 * cover stall timeouts, the call deadline, the reply size cap, cancellation, transport failures
 * and the redirect rules. OneShotServer reads the raw request head on a plain socket so the order
 * in which headers were sent can be checked. The last tests check APIError texts, equality and
 * conversion, the user agent string, and the HTTPStatus phrase helpers.
 */
#include "VirodoCore/APIClient.h"

#include <regex>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "VirodoCore/HTTPStatus.h"
#include "VirodoCore/Messages.h"
#include "support/Failures.h"
#include "support/FakeAccountService.h"

namespace virodo {
namespace {

using testing::FakeAccountService;
using testing::Fault;
using testing::thrownBy;
using namespace std::chrono_literals;

// A fixed user agent lets header checks compare exact text instead of depending on the machine's
// kernel.
constexpr const char* kUserAgent = "QuillmoorVirodo/test (Linux 6.1.0)";

// The stall timeout goes into HTTPSession's first member; only the stall test passes a short one,
// so every other test keeps the 30-second default.
APIClient clientOf(const std::string& baseURL, std::chrono::milliseconds stallTimeout = 30s)
{
    return APIClient(baseURL, HTTPSession{stallTimeout}, kUserAgent);
}

// What a GET of "v1/rule" read as T gives: nothing on success, else the error.
template <class T>
std::optional<APIError> outcomeOf(const APIClient& client)
{
    // Only APIError is caught, so any other exception escapes and fails the test.
    try {
        client.get<T>("v1/rule");
        return std::nullopt;
    } catch (const APIError& error) {
        return error;
    }
}

// A body that decodes as ServiceStatus, used wherever a case needs a successful decode.
const std::string kStatusBody =
    R"({"apiVersion":1,"environment":"test","serverTime":"2025-03-05T14:07:09Z","service":"s"})";

// Any 2xx succeeds, and 300 is already an error. NoContent accepts a 2xx without reading the body,
// even HTML. A 401 becomes unauthorized when it has no body, an HTML body or the code
// "unauthorized"; any other code keeps the server's code and message, and a 403 is never
// unauthorized. A missing message falls back to "http_<status>" with the reason phrase. Trailing
// white space after the JSON is accepted, but a NUL byte is not.
TEST(APIClientTest, JudgesRepliesByTheRulesInOrder)
{
    struct Case {
        const char* name;
        Fault fault;
        bool asNoContent;
        std::optional<APIError> expected; // nothing: success
    };
    const Case cases[] = {
        {"200", Fault::reply(200, kStatusBody), false, std::nullopt},
        {"299", Fault::reply(299, kStatusBody), false, std::nullopt},
        {"300 without a body", Fault::reply(300), false, APIError::server(300, "http_300", "Multiple Choices")},
        {"204 as NoContent", Fault::reply(204), true, std::nullopt},
        {"200 with HTML as NoContent", Fault::reply(200, "<html>", "text/html"), true, std::nullopt},
        {"401 without a body", Fault::reply(401), false, APIError::unauthorized()},
        {"401 with HTML", Fault::reply(401, "<html>no</html>", "text/html"), false, APIError::unauthorized()},
        {"401 with the code unauthorized", Fault::error(401, "unauthorized", "Token expired."), false,
         APIError::unauthorized()},
        {"401 with another code", Fault::error(401, "invalid_credentials", "Wrong password."), false,
         APIError::server(401, "invalid_credentials", "Wrong password.")},
        {"403 with the code unauthorized", Fault::error(403, "unauthorized", "No."), false,
         APIError::server(403, "unauthorized", "No.")},
        {"503 without a body", Fault::reply(503), false, APIError::server(503, "http_503", "Service Unavailable")},
        {"404 whose error lacks a message", Fault::reply(404, R"({"error":{"code":"not_found"}})"), false,
         APIError::server(404, "http_404", "Not Found")},
        {"500 with an error body and more keys",
         Fault::reply(500, R"({"error":{"code":"server_error","message":"Oops."},"x":1})"), false,
         APIError::server(500, "server_error", "Oops.")},
        {"406 in our own words", Fault::reply(406), false, APIError::server(406, "http_406", "Unacceptable")},
        {"200 with a NUL and more after the JSON", Fault::reply(200, kStatusBody + std::string("\0{}", 3)), false,
         APIError::invalidResponse("ServiceStatus: The given data was not valid JSON.")},
        {"200 with white space after the JSON", Fault::reply(200, kStatusBody + "\r\n\t "), false, std::nullopt},
    };
    // One fake and one client serve every case; the fault added before each call scripts the reply
    // to that call on "v1/rule".
    FakeAccountService fake;
    const auto client = clientOf(fake.baseURL());
    for (const auto& c : cases) {
        fake.addFault("v1/rule", c.fault);
        // The requested type decides the rules: NoContent skips decoding, while ServiceStatus must
        // decode from the body.
        const auto outcome = c.asNoContent ? outcomeOf<NoContent>(client) : outcomeOf<ServiceStatus>(client);
        EXPECT_EQ(outcome, c.expected) << c.name;
    }
}

// The server's own reason phrase is ignored; 503 is described from the client's table, so "Totally
// Fine" never reaches the user.
TEST(APIClientTest, TakesTheReasonPhraseFromItsOwnTableNotFromTheServer)
{
    FakeAccountService fake;
    fake.addFault("v1/rule", Fault::reply(503).withReasonPhrase("Totally Fine"));
    const auto error = outcomeOf<ServiceStatus>(clientOf(fake.baseURL()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "Service Unavailable");
}

// When a successful reply fails to decode, the error detail starts with the expected type's name,
// such as "ServiceStatus: " or "Optional<NoContent>: ". The description wraps that detail in the
// "unexpected response" text.
TEST(APIClientTest, NamesTheExpectedTypeWhenASuccessfulReplyDoesNotDecode)
{
    FakeAccountService fake;
    const auto client = clientOf(fake.baseURL());

    fake.addFault("v1/rule", Fault::reply(204));
    auto error = outcomeOf<ServiceStatus>(client);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), APIError::Kind::invalidResponse);
    EXPECT_TRUE(error->detail().starts_with("ServiceStatus: ")) << error->detail();
    EXPECT_EQ(error->description(), "The server sent an unexpected response (" + error->detail() + ").");

    fake.addFault("v1/rule", Fault::reply(200, R"({"products":[{"id":"x"}]})"));
    error = outcomeOf<ProductsResponse>(client);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->detail().starts_with("ProductsResponse: ")) << error->detail();

    // An optional NoContent reads the body: null is nothing, an empty body does not decode.
    fake.addFault("v1/rule", Fault::reply(200, "null"));
    EXPECT_EQ(client.get<std::optional<NoContent>>("v1/rule"), std::nullopt);
    fake.addFault("v1/rule", Fault::reply(200, R"({"anything":[1]})"));
    EXPECT_EQ(client.get<std::optional<NoContent>>("v1/rule"), NoContent{});
    fake.addFault("v1/rule", Fault::reply(200));
    error = outcomeOf<std::optional<NoContent>>(client);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->detail().starts_with("Optional<NoContent>: ")) << error->detail();
}

// The base URL's own path is kept, with or without a trailing slash, and a query in the base moves
// after the appended path. The appended path is percent-encoded with lowercase hex: a space
// becomes %20, "?" %3f, "#" %23, "%" %25, and "é" becomes its two UTF-8 bytes %c3%a9.
TEST(APIClientTest, AppendsPathsBelowTheBaseURLKeepingItsOwnPath)
{
    struct Case {
        const char* base;
        const char* path;
        const char* url;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8787", "v1/status", "http://127.0.0.1:8787/v1/status"},
        {"http://127.0.0.1:8787/", "v1/status", "http://127.0.0.1:8787/v1/status"},
        {"https://accounts.example/api", "v1/status", "https://accounts.example/api/v1/status"},
        {"https://accounts.example/api/", "v1/products/x", "https://accounts.example/api/v1/products/x"},
        {"http://h/api?mode=x", "v1/status", "http://h/api/v1/status?mode=x"},
        {"http://h", "v1/products/a b?c#d%", "http://h/v1/products/a%20b%3fc%23d%25"},
        {"http://h", "v1/products/tést", "http://h/v1/products/t%c3%a9st"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clientOf(c.base).url(c.path), c.url) << c.base << " + " << c.path;

    // A service below "/api" really is reached below it; a client that dropped it would get 404.
    FakeAccountService fake("/api");
    for (const auto& base : {fake.baseURL(), fake.baseURL() + "/"})
        EXPECT_EQ(clientOf(base).get<ServiceStatus>("v1/status").service, "quillmoor-accounts");
    // Two bases, one with a trailing slash, make two requests. The fake sees "/api/v1/status" as
    // the target but records the path relative to its base.
    ASSERT_EQ(fake.requests().size(), 2u);
    for (const auto& request : fake.requests()) {
        EXPECT_EQ(request.target, "/api/v1/status");
        EXPECT_EQ(request.path, "v1/status");
    }
    EXPECT_EQ(fake.count("v1/status"), 2);
}

// A POST with a token carries exactly these six headers, listed here in the order the fake reports
// them, and its body is compact JSON with the keys sorted. The "/" in the password is left
// unescaped. A GET without a token sends only Accept, Host and User-Agent, with no body.
TEST(APIClientTest, SendsExactlyItsHeadersAndACompactSortedBody)
{
    FakeAccountService fake;
    const auto client = clientOf(fake.baseURL());
    fake.addFault("v1/rule", Fault::reply(204));
    client.post<NoContent>("v1/rule", SignInRequest{"sea@otter.example", "pa/ss word"}, std::string("tok-1"));
    fake.addFault("v1/rule", Fault::reply(204));
    client.get<NoContent>("v1/rule");
    fake.addFault("v1/rule", Fault::reply(204));
    client.deleteResource("v1/rule", std::string());

    const auto requests = fake.requests("v1/rule");
    ASSERT_EQ(requests.size(), 3u);
    const auto& post = requests[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.headerNames(),
              (std::vector<std::string>{"Accept", "Authorization", "Content-Length", "Content-Type", "Host",
                                        "User-Agent"}));
    EXPECT_EQ(post.header("Accept"), "application/json");
    EXPECT_EQ(post.header("User-Agent"), kUserAgent);
    EXPECT_EQ(post.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_EQ(post.body, R"({"email":"sea@otter.example","password":"pa/ss word"})");

    const auto& get = requests[1];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.headerNames(), (std::vector<std::string>{"Accept", "Host", "User-Agent"}));
    EXPECT_EQ(get.body, "");

    // An empty token still goes as a bearer token.
    EXPECT_EQ(requests[2].method, "DELETE");
    // The empty token yields a header of just "Bearer".
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer");
}

// Accepts one connection, keeps the request head as sent, and answers 200 "{}".
class OneShotServer {
public:
    // Binds to port 0 on loopback so the system picks a free port, then reads it back with
    // getsockname. The serving thread starts at once and handles a single connection.
    OneShotServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // join() waits for serve() to finish its one exchange, so the test must make its call before
    // the server goes out of scope.
    ~OneShotServer()
    {
        m_thread.join();
        ::close(m_listener);
    }

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // The header names in the order they came, after the request line; valid once the reply is read.
    std::vector<std::string> headerNames() const
    {
        std::vector<std::string> names;
        // Skips the request line: the first header starts just after the first CRLF.
        std::size_t at = m_head.find("\r\n") + 2;
        while (at < m_head.size()) {
            const auto end = m_head.find("\r\n", at);
            // Stops at the blank line that ends the head, or at a line with no CRLF.
            if (end == at || end == std::string::npos)
                break;
            // The name is the text up to the first colon on the line.
            names.push_back(m_head.substr(at, m_head.find(':', at) - at));
            at = end + 2;
        }
        return names;
    }

private:
    // Reads until the blank line that ends the head and keeps the head. It then answers with a
    // two-byte body, shuts down its sending side and drains input until the client closes. Closing
    // a socket with unread data can reset the connection, and the drain keeps the reply from being
    // lost that way.
    void serve()
    {
        const int connection = ::accept(m_listener, nullptr, nullptr);
        char buffer[4096];
        std::string received;
        while (received.find("\r\n\r\n") == std::string::npos) {
            const auto got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(got));
        }
        // Adding 2 keeps the last header's CRLF, so headerNames() finds the end of that line.
        m_head = received.substr(0, received.find("\r\n\r\n") + 2);
        // Content-Length and Connection: close let the client know exactly where the reply ends.
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(connection, SHUT_WR);
        while (::recv(connection, buffer, sizeof buffer, 0) > 0) { }
        ::close(connection);
    }

    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    // Written by the serving thread and read after join, so headerNames() is only meaningful once
    // the call has returned.
    std::string m_head;
};

// The wire order is Host, Accept, User-Agent, Authorization, Content-Type, Content-Length, unlike
// the sorted list the fake reports.
TEST(APIClientTest, SendsItsHeadersInTheirOrder)
{
    OneShotServer server;
    clientOf(server.baseURL()).post<NoContent>("v1/x", RefreshRequest{"r"}, std::string("t"));
    EXPECT_EQ(server.headerNames(),
              (std::vector<std::string>{"Host", "Accept", "User-Agent", "Authorization", "Content-Type",
                                        "Content-Length"}));
}

// When the body cannot be encoded, the call fails with invalidResponse before anything is sent, so
// the fake counts no request.
TEST(APIClientTest, SendsNothingWhenTheBodyCannotBeEncoded)
{
    FakeAccountService fake;
    const auto error = thrownBy<APIError>([&] {
        clientOf(fake.baseURL()).post<NoContent>("v1/rule", SignInRequest{"\xff\xfe", "x"});
    });
    EXPECT_EQ(error, APIError::invalidResponse("could not encode the request"));
    EXPECT_EQ(fake.count("v1/rule"), 0);
}

// A held reply outlives the 300 ms stall timeout and is reported as offline, not cancelled.
// Releasing it afterwards lets the fake finish the held request.
TEST(APIClientTest, AStalledServerIsOfflineNeverCancelled)
{
    FakeAccountService fake;
    fake.addFault("v1/status", Fault::held());
    const auto error = thrownBy<APIError>([&] { clientOf(fake.baseURL(), 300ms).get<ServiceStatus>("v1/status"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), APIError::Kind::offline) << *error;
    EXPECT_EQ(error->description(), "Can't reach the Quillmoor server. Check your internet connection.");
    fake.release("v1/status");
}

// A service that never finishes its reply, whether it floods or trickles, ends the call all the same.
TEST(APIClientTest, AReplyWithoutEndIsCutOffAtItsCapAndASlowOneAtTheDeadline)
{
    FakeAccountService fake;
    // An endless reply is cut off at 32 MB and reported as invalidResponse, not as offline.
    fake.addFault("v1/products", Fault::endless());
    const auto flood = thrownBy<APIError>([&] { clientOf(fake.baseURL()).get<ProductsResponse>("v1/products"); });
    ASSERT_TRUE(flood);
    EXPECT_EQ(flood, APIError::invalidResponse("the reply is larger than 32 MB"));
    EXPECT_EQ(flood->description(), "The server sent an unexpected response (the reply is larger than 32 MB).");

    // Each byte comes well within the silence limit; the whole reply would take nine seconds.
    const auto interval = 100ms;
    fake.addFault("v1/status", Fault::trickled(kStatusBody, interval));
    HTTPSession session;
    // callDeadline bounds the whole call, separately from the stall timeout, which each trickled
    // byte stays within.
    session.callDeadline = 300ms;
    const auto started = std::chrono::steady_clock::now();
    const auto trickle =
        thrownBy<APIError>([&] { APIClient(fake.baseURL(), session, kUserAgent).get<ServiceStatus>("v1/status"); });
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(trickle);
    EXPECT_EQ(trickle->kind(), APIError::Kind::offline) << *trickle;
    EXPECT_EQ(trickle->description(), "Can't reach the Quillmoor server. Check your internet connection.");
    // Example: at 100 ms a byte, the full body would take its length times 100 ms, about nine
    // seconds. The deadline must end the call well before that.
    EXPECT_LT(took, interval * kStatusBody.size());

    // The deadline counts the whole call, redirects included.
    fake.addFault("v1/moved", Fault::redirect(302, "/v1/status"));
    fake.addFault("v1/status", Fault::trickled(kStatusBody, interval));
    const auto redirected =
        thrownBy<APIError>([&] { APIClient(fake.baseURL(), session, kUserAgent).get<ServiceStatus>("v1/moved"); });
    ASSERT_TRUE(redirected);
    EXPECT_EQ(redirected->kind(), APIError::Kind::offline) << *redirected;
}

// waitUntilHeld makes sure the request has reached the server before cancelling, so the test
// covers a call that is already in flight. The cancelled caller gets APIError::cancelled with the
// text "Cancelled.".
TEST(APIClientTest, ACancelledCallerGetsCancelledAtOnce)
{
    FakeAccountService fake;
    fake.addFault("v1/status", Fault::held());
    CancellationSource source;
    std::optional<APIError> error;
    std::jthread caller([&] {
        error =
            thrownBy<APIError>([&] { clientOf(fake.baseURL()).get<ServiceStatus>("v1/status", {}, source.token()); });
    });
    ASSERT_TRUE(fake.waitUntilHeld("v1/status"));
    source.cancel();
    caller.join();
    EXPECT_EQ(error, APIError::cancelled());
    EXPECT_EQ(error->description(), "Cancelled.");
    fake.release("v1/status");

    // A caller cancelled before it starts sends nothing.
    const auto before =
        thrownBy<APIError>([&] { clientOf(fake.baseURL()).get<ServiceStatus>("v1/status", {}, source.token()); });
    EXPECT_EQ(before, APIError::cancelled());
    EXPECT_EQ(fake.count("v1/status"), 1);
}

// A dropped connection is offline. So is a base whose fake has shut down, and that error carries a
// non-empty detail. Unsupported schemes and a base that is not a URL are also offline, not
// invalidResponse.
TEST(APIClientTest, TransportFailuresAreOffline)
{
    FakeAccountService fake;
    fake.addFault("v1/status", Fault::dropped());
    auto error = thrownBy<APIError>([&] { clientOf(fake.baseURL()).get<ServiceStatus>("v1/status"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), APIError::Kind::offline) << *error;

    std::string closedBase;
    {
        // The fake is destroyed at the end of this scope, so its address is kept but nothing
        // serves it any more.
        FakeAccountService gone;
        closedBase = gone.baseURL();
    }
    error = thrownBy<APIError>([&] { clientOf(closedBase).get<ServiceStatus>("v1/status"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), APIError::Kind::offline) << *error;
    EXPECT_FALSE(error->detail().empty());

    // Only http and https are spoken.
    for (const char* base : {"ftp://127.0.0.1/", "file:///etc", "not a url"}) {
        error = thrownBy<APIError>([&] { clientOf(base).get<ServiceStatus>("v1/status"); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), APIError::Kind::offline) << base;
    }
}

// A redirect within the same origin resends the bearer token; one to another fake, which differs
// by port, drops it. A 307 repeats the POST with its body, while a 302 after a POST becomes a GET
// with no body and no Content-Type. A redirect to a file URL fails as offline, and so does a
// redirect loop.
TEST(APIClientTest, RedirectsKeepTheBearerTokenOnlyWithinTheOrigin)
{
    FakeAccountService fake;
    FakeAccountService other;
    const auto client = clientOf(fake.baseURL());
    fake.addFault("v1/here", Fault::redirect(302, "/v1/status"));
    client.get<ServiceStatus>("v1/here", std::string("secret"));
    EXPECT_EQ(fake.requests("v1/status").at(0).header("Authorization"), "Bearer secret");

    fake.addFault("v1/away", Fault::redirect(302, other.baseURL() + "/v1/status"));
    client.get<ServiceStatus>("v1/away", std::string("secret"));
    ASSERT_EQ(other.count("v1/status"), 1);
    EXPECT_EQ(other.requests("v1/status").at(0).header("Authorization"), std::nullopt);

    // 307 repeats the POST with its body; 302 after a POST goes on as a GET without one.
    fake.addFault("v1/keep", Fault::redirect(307, "/v1/target"));
    fake.addFault("v1/target", Fault::reply(204));
    client.post<NoContent>("v1/keep", RefreshRequest{"r"});
    fake.addFault("v1/switch", Fault::redirect(302, "/v1/target"));
    fake.addFault("v1/target", Fault::reply(204));
    client.post<NoContent>("v1/switch", RefreshRequest{"r"});
    const auto targets = fake.requests("v1/target");
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].method, "POST");
    EXPECT_EQ(targets[0].body, R"({"refreshToken":"r"})");
    EXPECT_EQ(targets[1].method, "GET");
    EXPECT_EQ(targets[1].body, "");
    EXPECT_EQ(targets[1].header("Content-Type"), std::nullopt);

    // Never to another scheme, and never for ever.
    fake.addFault("v1/file", Fault::redirect(302, "file:///etc/passwd"));
    auto error = thrownBy<APIError>([&] { client.get<ServiceStatus>("v1/file"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), APIError::Kind::offline);
    fake.addFault("v1/loop", Fault::redirect(302, "/v1/loop").repeated(Fault::always));
    error = thrownBy<APIError>([&] { client.get<ServiceStatus>("v1/loop"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), APIError::Kind::offline);
    // The fake sees the first request plus maximumRedirects followed redirects; the next redirect
    // is not followed.
    EXPECT_EQ(fake.count("v1/loop"), HTTPTransport::maximumRedirects + 1);
}

// unauthorized and sessionExpired share a description yet compare unequal. Offline and
// invalidResponse errors compare by their detail. Server errors compare by status, code and
// message. Only server errors have a code; the others return nullopt.
TEST(APIErrorTest, TextsPayloadsAndEquality)
{
    const std::string ended = "Your session has ended. Please sign in again.";
    EXPECT_EQ(APIError::offline("Could not connect").description(),
              "Can't reach the Quillmoor server. Check your internet connection.");
    EXPECT_EQ(APIError::unauthorized().description(), ended);
    EXPECT_EQ(APIError::sessionExpired().description(), ended);
    EXPECT_EQ(APIError::notSignedIn().description(), "You're not signed in.");
    EXPECT_EQ(APIError::server(409, "email_taken", "That address is taken.").description(), "That address is taken.");
    EXPECT_EQ(APIError::invalidResponse("not HTTP").description(),
              "The server sent an unexpected response (not HTTP).");
    EXPECT_EQ(APIError::cancelled().description(), "Cancelled.");
    EXPECT_STREQ(APIError::cancelled().what(), "Cancelled.");

    EXPECT_EQ(APIError::server(404, "not_found", "Gone.").code(), "not_found");
    EXPECT_EQ(APIError::unauthorized().code(), std::nullopt);
    EXPECT_EQ(APIError::offline("a").code(), std::nullopt);

    EXPECT_NE(APIError::offline("a"), APIError::offline("b"));
    EXPECT_NE(APIError::invalidResponse("a"), APIError::invalidResponse("b"));
    EXPECT_NE(APIError::unauthorized(), APIError::sessionExpired());
    EXPECT_NE(APIError::server(500, "x", "m"), APIError::server(501, "x", "m"));
    EXPECT_NE(APIError::server(500, "x", "m"), APIError::server(500, "y", "m"));
    EXPECT_NE(APIError::server(500, "x", "m"), APIError::server(500, "x", "n"));
    EXPECT_EQ(APIError::server(500, "x", "m"), APIError::server(500, "x", "m"));
}

// An APIError passes through unchanged, and CancellationError becomes cancelled. A TransportError
// with code 42 becomes cancelled, while one with another code becomes offline with its message.
// Any other std::exception becomes invalidResponse with its what(), and a thrown non-exception
// becomes invalidResponse("unknown error").
TEST(APIErrorTest, TurnsAnyFailureIntoAnAPIError)
{
    const auto from = [](auto failure) { return APIError::from(std::make_exception_ptr(failure)); };
    EXPECT_EQ(from(APIError::server(418, "teapot", "Short and stout.")),
              APIError::server(418, "teapot", "Short and stout."));
    EXPECT_EQ(from(CancellationError()), APIError::cancelled());
    EXPECT_EQ(from(TransportError(42, "Callback aborted")), APIError::cancelled());
    EXPECT_EQ(from(TransportError(7, "Failed to connect")), APIError::offline("Failed to connect"));
    EXPECT_EQ(from(std::runtime_error("disk on fire")), APIError::invalidResponse("disk on fire"));
    EXPECT_EQ(APIError::from(std::make_exception_ptr(42)), APIError::invalidResponse("unknown error"));
}

// An empty version becomes "dev". The kernel release keeps its first three numeric parts and pads
// missing ones with 0, so "6.8-rc1" gives 6.8.0, "" gives 0.0.0, and any suffix after the numbers
// is dropped.
TEST(UserAgentTest, NamesTheVersionAndTheKernel)
{
    EXPECT_TRUE(std::regex_match(APIClient::defaultUserAgent(),
                                 std::regex(R"(QuillmoorVirodo/[0-9][0-9.]* \(Linux [0-9]+\.[0-9]+\.[0-9]+\))")))
        << APIClient::defaultUserAgent();
    struct Case {
        const char* version;
        const char* release;
        const char* agent;
    };
    const Case cases[] = {
        {"2.1", "6.1.0-18-amd64", "QuillmoorVirodo/2.1 (Linux 6.1.0)"},
        {"", "5.15.167.4-microsoft-standard-WSL2", "QuillmoorVirodo/dev (Linux 5.15.167)"},
        {"1.0", "6.8", "QuillmoorVirodo/1.0 (Linux 6.8.0)"},
        {"1.0", "6.8-rc1", "QuillmoorVirodo/1.0 (Linux 6.8.0)"},
        {"1.0", "", "QuillmoorVirodo/1.0 (Linux 0.0.0)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(APIClient::makeUserAgent(c.version, c.release), c.agent);
}

// reasonPhrase returns lowercase text. An unlisted code falls back to its class's phrase, so 299
// gives "success" and 450 "client error", and codes above 599 count as server errors.
// capitalizedWords capitalises each space-separated word and lowercases the rest, so "URL" becomes
// "Url" and a hyphenated word stays one word.
TEST(HTTPStatusTest, LowercasePhrasesCapitalisedWordByWord)
{
    EXPECT_EQ(HTTPStatus::reasonPhrase(404), "not found");
    EXPECT_EQ(HTTPStatus::reasonPhrase(503), "service unavailable");
    EXPECT_EQ(HTTPStatus::reasonPhrase(501), "unimplemented");
    EXPECT_EQ(HTTPStatus::reasonPhrase(299), "success");
    EXPECT_EQ(HTTPStatus::reasonPhrase(450), "client error");
    EXPECT_EQ(HTTPStatus::reasonPhrase(599), "server error");
    EXPECT_EQ(HTTPStatus::reasonPhrase(1000), "server error");
    EXPECT_EQ(HTTPStatus::capitalizedWords("service unavailable"), "Service Unavailable");
    EXPECT_EQ(HTTPStatus::capitalizedWords("requested URL too long"), "Requested Url Too Long");
    EXPECT_EQ(HTTPStatus::capitalizedWords("non-authoritative information"), "Non-authoritative Information");
}

} // namespace
} // namespace virodo

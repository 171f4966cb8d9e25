/*
 * Sends one HTTP request through libcurl's multi interface on the calling thread and follows
 * redirects itself. `send` loops over URLs, and each hop runs `exchangeOnce`. That function builds
 * fresh easy and multi handles with `configure`, then alternates perform and poll until the
 * transfer ends, is cancelled, stalls or passes the deadline. The header, body and progress
 * callbacks of a hop share one `Exchange`: they record the status and Location, stream or buffer
 * the body, and stamp the activity time the loop measures stalls by. After a redirect hop, `send`
 * resolves the target, drops Authorization across origins and may turn the request into a GET.
 */
#include "VirodoCore/HTTPTransport.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <stop_token>

#include "VirodoCore/CurlLibrary.h"
#include "VirodoCore/Encoding.h"
#include "VirodoCore/ParsedURL.h"

namespace virodo {
namespace {

using Clock = std::chrono::steady_clock;

void initialiseCurlOnce()
{
    // call_once makes concurrent first sends initialise libcurl's global state exactly once; later
    // calls return at once.
    static std::once_flag once;
    std::call_once(once, [] { curl().global_init(CURL_GLOBAL_DEFAULT); });
}

// Header lines reach onHeader with their CRLF attached, so a Location value or header name would
// keep it without this trimming.
std::string_view trimmed(std::string_view text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Scheme, host and port; two URLs with the same origin may share credentials.
std::optional<std::string> originOf(const std::string& url)
{
    const auto parsed = ParsedURL::parse(url);
    if (!parsed)
        return std::nullopt;
    const auto scheme = parsed->scheme();
    const auto host = parsed->host();
    const auto port = parsed->port();
    if (!scheme || !host || !port)
        return std::nullopt;
    // If any of the three parts is missing the result is nothing, which `send` treats as a
    // different origin. Lower-casing the whole triple makes scheme and host compare regardless of
    // case.
    return asciiLowercased(*scheme + "://" + *host + ":" + *port);
}

// A location such as "/next" is resolved against the current URL; a base or location that does not
// parse gives nothing, which `send` rejects as an unsupported URL.
std::optional<std::string> resolved(const std::string& base, const std::string& location)
{
    const auto parsed = ParsedURL::parse(base);
    const auto target = parsed ? parsed->resolved(location) : std::nullopt;
    return target ? target->text() : std::nullopt;
}

bool isSpokenScheme(const std::string& url)
{
    const auto parsed = ParsedURL::parse(url, true);
    const auto scheme = parsed ? parsed->scheme() : std::nullopt;
    // Any other scheme, or a URL that does not parse, makes `send` throw before any connection is
    // made.
    return scheme && (*scheme == "http" || *scheme == "https");
}

bool isRedirectStatus(long status)
{
    // Only these statuses are followed; 300 and 304, for example, come back to the caller as final
    // replies.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void removeHeader(HTTPRequest& request, std::string_view name)
{
    // Names match case-insensitively and every occurrence is removed, duplicates included.
    std::erase_if(request.headers, [&](const auto& header) { return equalsIgnoringASCIICase(header.first, name); });
}

// What the callbacks of one exchange share with the loop that drives it.
struct Exchange {
    CURL* easy = nullptr;
    const HTTPBodySink* sink = nullptr;
    // Moved forward by each header line, body chunk and upload progress; the wait loop fails the
    // hop once this is older than the stall timeout.
    Clock::time_point lastActivity = Clock::now();
    // The highest upload count seen so far, so that only growth counts as activity.
    curl_off_t uploaded = 0;
    long status = 0;
    std::optional<std::string> location;
    // Set by the first body chunk; from then on `isRedirect` is fixed for this reply.
    bool bodyStarted = false;
    bool isRedirect = false;
    // Keeps onResponse to a single call, made either from the first body chunk or at the end for a
    // reply without a body.
    bool responded = false;
    // Filled only when there is no sink.
    std::string body;
    // An exception from the sink inside a libcurl callback, held until the loop ends and rethrown
    // there so it never unwinds through libcurl.
    std::exception_ptr failure;

    // A redirect needs both a redirect status and a Location header; a 302 without Location is a
    // final reply.
    bool redirects() const { return isRedirectStatus(status) && location.has_value(); }

    std::optional<std::int64_t> expectedLength() const
    {
        // libcurl reports -1 when no length was announced; that and a failed query both give
        // nothing.
        curl_off_t length = -1;
        if (curl().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
            return std::nullopt;
        return static_cast<std::int64_t>(length);
    }

    void respond()
    {
        responded = true;
        if (sink && sink->onResponse)
            sink->onResponse(static_cast<int>(status), expectedLength());
    }
};

// libcurl calls this once per header line, status lines included, for every reply of the hop.
size_t onHeader(char* data, size_t size, size_t count, void* context)
{
    auto& exchange = *static_cast<Exchange*>(context);
    exchange.lastActivity = Clock::now();
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new reply begins (a 100 Continue comes before the real one).
        exchange.location.reset();
        exchange.status = 0;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            long status = 0;
            // Reads the digits after the first space: "HTTP/1.1 404 Not Found" gives 404, "HTTP/2
            // 200" gives 200, and no digits leave 0.
            for (auto at = space + 1; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at)
                status = status * 10 + (line[at] - '0');
            exchange.status = status;
        }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        // Only Location is kept; the name is trimmed and compared case-insensitively, so "location
        // : /x" still counts.
        if (equalsIgnoringASCIICase(trimmed(line.substr(0, colon)), "location"))
            exchange.location = std::string(trimmed(line.substr(colon + 1)));
    }
    // Returning less than the full size would make libcurl abort the transfer.
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* context)
{
    auto& exchange = *static_cast<Exchange*>(context);
    const size_t length = size * count;
    exchange.lastActivity = Clock::now();
    try {
        if (!exchange.bodyStarted) {
            exchange.bodyStarted = true;
            // By the first chunk all headers of the reply are in, so the redirect decision is made
            // here, and onResponse runs before the chunk reaches onData.
            exchange.isRedirect = exchange.redirects();
            if (!exchange.isRedirect)
                exchange.respond();
        }
        // A redirect's body is consumed and dropped.
        if (exchange.isRedirect)
            return length;
        if (exchange.sink) {
            if (exchange.sink->onData)
                exchange.sink->onData(std::string_view(data, length));
        } else {
            exchange.body.append(data, length);
        }
        return length;
    } catch (...) {
        exchange.failure = std::current_exception();
        // Returning 0 makes libcurl fail the transfer with a write error; exchangeOnce rethrows
        // the stored exception ahead of that error.
        return 0;
    }
}

// Only upload progress is watched, since received bytes already stamp activity in the other
// callbacks; a long upload awaiting its reply would otherwise look like a stall.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploadedNow)
{
    auto& exchange = *static_cast<Exchange*>(context);
    if (uploadedNow > exchange.uploaded) {
        exchange.uploaded = uploadedNow;
        exchange.lastActivity = Clock::now();
    }
    // Returning 0 lets the transfer continue.
    return 0;
}

// Owns one hop's handles. Initialisation may yield null, so exchangeOnce checks them before use.
// The destructor detaches the easy handle before the multi cleanup and frees the header list only
// after the easy handle that points to it is gone.
struct Handles {
    CURL* easy = curl().easy_init();
    CURLM* multi = curl().multi_init();
    curl_slist* headers = nullptr;
    bool added = false;

    ~Handles()
    {
        if (added)
            curl().multi_remove_handle(multi, easy);
        curl().multi_cleanup(multi);
        curl().easy_cleanup(easy);
        curl().slist_free_all(headers);
    }
};

void configure(Handles& handles, const HTTPRequest& request, Exchange& exchange, char* errorBuffer)
{
    CURL* easy = handles.easy;
    curl().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // With following off and both protocol lists set to http and https, libcurl can never leave
    // these schemes, and send decides every hop itself.
    curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals, which matters when transfers run on threads other than the
    // main one.
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // libcurl writes into this buffer during the transfer, so it must outlive the hop;
    // exchangeOnce keeps it on its stack.
    curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl().easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl().easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    curl().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl().easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);
    // Progress callbacks are off by default in libcurl; this turns on onProgress.
    curl().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    // Bodies streamed to a sink may be packages: larger reads cut the calls per gigabyte several-fold.
    if (exchange.sink)
        curl().easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);

    if (request.method == "GET") {
        curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.body || request.method == "POST") {
        // Reached by POST and by any method other than GET or HEAD that has a body; a POST without
        // a body sends an empty one of size 0.
        const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view();
        curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // libcurl does not copy POSTFIELDS, so the body string must stay unchanged until the hop
        // ends; `send` holds the request for that time.
        curl().easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        // PUT, PATCH and the like keep their method name while sending their body the way a POST
        // does.
        if (request.method != "POST")
            curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
        // A method without a body, DELETE for instance, is sent by name alone.
        curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    for (const auto& [name, value] : request.headers) {
        // "Name;" is how libcurl is told to send a header whose value is empty.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        handles.headers = curl().slist_append(handles.headers, line.c_str());
    }
    // No "Expect: 100-continue" round trip before a body.
    handles.headers = curl().slist_append(handles.headers, "Expect:");
    // `handles` owns the list and frees it only after the easy handle that uses it.
    curl().easy_setopt(easy, CURLOPT_HTTPHEADER, handles.headers);
}

// One request to one URL, without following a redirect.
void exchangeOnce(const HTTPRequest& request, const HTTPSession& session, const CancellationToken& cancellation,
                  std::optional<Clock::time_point> deadline, Exchange& exchange)
{
    Handles handles;
    // A null handle from init is reported as out of memory before anything is configured.
    if (handles.easy == nullptr || handles.multi == nullptr)
        throw TransportError(CURLE_OUT_OF_MEMORY, curl().easy_strerror(CURLE_OUT_OF_MEMORY));
    // expectedLength reads the announced length through this handle.
    exchange.easy = handles.easy;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    configure(handles, request, exchange, errorBuffer);
    if (curl().multi_add_handle(handles.multi, handles.easy) != CURLM_OK)
        throw TransportError(CURLE_FAILED_INIT, curl().easy_strerror(CURLE_FAILED_INIT));
    handles.added = true;

    // Cancelling wakes the wait below at once; destroyed before the handles it pokes.
    CURLM* multi = handles.multi;
    const auto wakeUp = [multi] { curl().multi_wakeup(multi); };
    // When the token stops, wakeUp makes multi_poll return early, and the loop's next
    // throwIfCancelled throws.
    const std::stop_callback<decltype(wakeUp)> wake(cancellation.stopToken(), wakeUp);

    exchange.lastActivity = Clock::now();
    for (;;) {
        // Checked before each perform, so a cancelled token never starts more work.
        cancellation.throwIfCancelled();
        int running = 0;
        if (const CURLMcode code = curl().multi_perform(handles.multi, &running); code != CURLM_OK)
            throw TransportError(CURLE_FAILED_INIT, curl().multi_strerror(code));
        // `running` reaches 0 once the single transfer has ended, successfully or not; the outcome
        // is read from the message queue below.
        if (running == 0)
            break;
        cancellation.throwIfCancelled();
        const auto now = Clock::now();
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - exchange.lastActivity);
        // Example: with a 30 s stall timeout and 12 s since the last byte, idle is 12 s, so the
        // wait is up to 18 s before the clamp below.
        if (idle >= session.stallTimeout)
            throw TransportError(CURLE_OPERATION_TIMEDOUT, "The request timed out.");
        auto wait = session.stallTimeout - idle;
        if (deadline) {
            if (now >= *deadline)
                throw TransportError(CURLE_OPERATION_TIMEDOUT, "The request did not complete in time.");
            // Rounding up means a deadline 0.4 ms away gives a 1 ms wait rather than 0.
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
        }
        // At most 1 s per poll, so stall and deadline are rechecked at least once a second; at
        // least 1 ms, so the loop never spins with a zero timeout.
        wait = std::clamp(wait, std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
        curl().multi_poll(handles.multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }

    CURLcode result = CURLE_OK;
    int remaining = 0;
    // Drains every message and keeps the DONE result of this hop's handle.
    while (CURLMsg* message = curl().multi_info_read(handles.multi, &remaining))
        if (message->msg == CURLMSG_DONE && message->easy_handle == handles.easy)
            result = message->data.result;
    // A sink's own exception takes precedence over the write error libcurl reports because of it.
    if (exchange.failure)
        std::rethrow_exception(exchange.failure);
    if (result != CURLE_OK)
        throw TransportError(result, errorBuffer[0] != '\0' ? errorBuffer : curl().easy_strerror(result));

    long status = 0;
    // Read from libcurl so the status is that of the final reply, even when header parsing left 0.
    curl().easy_getinfo(handles.easy, CURLINFO_RESPONSE_CODE, &status);
    exchange.status = status;
    // A reply without a body never reached onBody, so the redirect decision and onResponse happen
    // here, at the end.
    if (!exchange.bodyStarted)
        exchange.isRedirect = exchange.redirects();
    if (!exchange.isRedirect && !exchange.responded)
        exchange.respond();
}

} // namespace

TransportError::TransportError(int curlCode, std::string description)
    : m_curlCode(curlCode), m_description(std::move(description))
{
}

// libcurl reports this code when one of its callbacks stops the transfer.
bool TransportError::isCancellation() const noexcept { return m_curlCode == CURLE_ABORTED_BY_CALLBACK; }

TransportError::Cause TransportError::cause() const noexcept
{
    // Codes not listed, TLS failures and lost connections among them, map to `other`.
    switch (m_curlCode) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return Cause::notAWebAddress;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return Cause::unreachable;
    case CURLE_OPERATION_TIMEDOUT:
        return Cause::timedOut;
    case CURLE_TOO_MANY_REDIRECTS:
        return Cause::redirectLoop;
    default:
        return Cause::other;
    }
}

HTTPResponse HTTPTransport::send(HTTPRequest request, const HTTPSession& session, const CancellationToken& cancellation,
                                 const HTTPBodySink* sink)
{
    initialiseCurlOnce();
    std::optional<Clock::time_point> deadline;
    // The deadline is fixed once, so all redirect hops share a single budget.
    if (request.deadline)
        deadline = Clock::now() + *request.deadline;
    // `redirects` counts hops already followed: with a maximum of 16, the 17th redirect reply
    // throws after 16 have been followed.
    for (int redirects = 0;; ++redirects) {
        // Checked on every hop, so the first URL must also be http or https.
        if (!isSpokenScheme(request.url))
            throw TransportError(CURLE_UNSUPPORTED_PROTOCOL, "unsupported URL");
        // A fresh Exchange per hop carries over no status, location or body; the sink is shared
        // but hears only the final reply.
        Exchange exchange;
        exchange.sink = sink;
        exchangeOnce(request, session, cancellation, deadline, exchange);
        // The body is empty when a sink took it.
        if (!exchange.isRedirect)
            return HTTPResponse{static_cast<int>(exchange.status), request.url, std::move(exchange.body)};

        if (redirects == maximumRedirects)
            throw TransportError(CURLE_TOO_MANY_REDIRECTS, "too many HTTP redirects");
        auto next = resolved(request.url, *exchange.location);
        if (!next || !isSpokenScheme(*next))
            throw TransportError(CURLE_UNSUPPORTED_PROTOCOL, "unsupported URL");
        const auto from = originOf(request.url);
        const auto to = originOf(*next);
        // An origin that cannot be worked out counts as a different one, so Authorization survives
        // only when both origins are known and equal.
        if (!from || !to || *from != *to)
            removeHeader(request, "Authorization");
        // Example: a POST answered with 302 continues as a GET; a PUT answered with 302 keeps PUT
        // and its body; a HEAD answered with 303 stays a HEAD.
        const bool becomesGet = (exchange.status == 303 && request.method != "HEAD")
            || ((exchange.status == 301 || exchange.status == 302) && request.method == "POST");
        if (becomesGet) {
            request.method = "GET";
            // Content-Type described the dropped body, so it goes too.
            request.body.reset();
            removeHeader(request, "Content-Type");
        }
        request.url = std::move(*next);
    }
}

} // namespace virodo

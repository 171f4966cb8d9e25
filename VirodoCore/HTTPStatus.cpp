/*
 * Turns an HTTP status code into words: a fixed table gives each listed code its lowercase phrase,
 * and any other code falls back to the name of its class. `capitalizedWords` then turns such a
 * phrase into title case for display, one ASCII letter at a time.
 */
#include "VirodoCore/HTTPStatus.h"

#include <utility>

#include "VirodoCore/Encoding.h"

namespace virodo {
namespace {

// Lowercase and worded as desktop HTTP stacks show them to users ("unimplemented" for 501); other
// statuses take the standard phrase.
constexpr std::pair<int, std::string_view> kPhrases[] = {
    {100, "continue"},
    {101, "switching protocols"},
    {102, "processing"},
    {103, "early hints"},
    {200, "no error"},
    {201, "created"},
    {202, "accepted"},
    {203, "non-authoritative information"},
    {204, "no content"},
    {205, "reset content"},
    {206, "partial content"},
    {207, "multi-status"},
    {208, "already reported"},
    {300, "multiple choices"},
    {301, "moved permanently"},
    {302, "found"},
    {303, "see other"},
    {304, "not modified"},
    {305, "use proxy"},
    {307, "temporarily redirected"},
    {308, "permanent redirect"},
    {400, "bad request"},
    {401, "unauthorized"},
    {402, "payment required"},
    {403, "forbidden"},
    {404, "not found"},
    {405, "method not allowed"},
    {406, "unacceptable"},
    {407, "proxy authentication required"},
    {408, "request timed out"},
    {409, "conflict"},
    {410, "no longer exists"},
    {411, "length required"},
    {412, "precondition failed"},
    {413, "request too large"},
    {414, "requested URL too long"},
    {415, "unsupported media type"},
    {416, "requested range not satisfiable"},
    {417, "expectation failed"},
    {421, "misdirected request"},
    {422, "unprocessable content"},
    {423, "locked"},
    {424, "failed dependency"},
    {425, "too early"},
    {426, "upgrade required"},
    {428, "precondition required"},
    {429, "too many requests"},
    {431, "request header fields too large"},
    {451, "unavailable for legal reasons"},
    {500, "internal server error"},
    {501, "unimplemented"},
    {502, "bad gateway"},
    {503, "service unavailable"},
    {504, "gateway timed out"},
    {505, "unsupported version"},
    {506, "variant also negotiates"},
    {507, "insufficient storage"},
    {508, "loop detected"},
    {510, "not extended"},
    {511, "network authentication required"},
};

// The six white-space bytes of the "C" locale, tested directly so that the result never depends on
// the process locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

} // namespace

std::string HTTPStatus::reasonPhrase(int status)
{
    // A linear scan of the table: each code appears once in it, so the first match is the only
    // one.
    for (const auto& [code, phrase] : kPhrases)
        if (code == status)
            return std::string(phrase);
    // Codes missing from the table take their class from the hundreds digit. For example, 418 /
    // 100 = 4 gives "client error". Any quotient other than 1 to 4, such as 599 or 600, reads
    // "server error".
    switch (status / 100) {
    case 1:
        return "informational";
    case 2:
        return "success";
    case 3:
        return "redirected";
    case 4:
        return "client error";
    default:
        return "server error";
    }
}

std::string HTTPStatus::capitalizedWords(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    // Each white-space byte begins a new word. Only the first byte of a word is uppercased and the
    // rest are lowercased, so "requested URL too long" becomes "Requested Url Too Long".
    bool atWordStart = true;
    for (char c : text) {
        if (isSpace(c)) {
            atWordStart = true;
            result += c;
        } else {
            // Non-ASCII bytes pass through both helpers unchanged, which keeps UTF-8 text intact.
            result += atWordStart ? asciiUppercased(c) : asciiLowercased(c);
            atWordStart = false;
        }
    }
    return result;
}

} // namespace virodo

/*
 * Wraps one libcurl URL handle per object: `parse` creates it and has libcurl read the text, the
 * accessors read single parts back through `partOf`, `resolved` lets libcurl apply a reference to
 * a duplicate, and `setPath` changes the path in place. Each object owns its handle alone; copies
 * get their own through `url_dup`, and `url_cleanup` releases it.
 */
#include "VirodoCore/ParsedURL.h"

#include <new>
#include <utility>

#include "VirodoCore/CurlLibrary.h"

namespace virodo {
namespace {

std::optional<std::string> partOf(CURLU* handle, CURLUPart which, unsigned flags = 0)
{
    char* text = nullptr;
    // Any error code or a null text gives nothing; otherwise the text libcurl allocated is copied
    // and then freed with libcurl's own free, so callers never hold libcurl memory.
    if (curl().url_get(handle, which, &text, flags) != CURLUE_OK || text == nullptr)
        return std::nullopt;
    std::string result(text);
    curl().free(text);
    return result;
}

} // namespace

void ParsedURL::Release::operator()(Curl_URL* handle) const { curl().url_cleanup(handle); }

std::optional<ParsedURL> ParsedURL::parse(const std::string& text, bool anyScheme)
{
    std::unique_ptr<Curl_URL, Release> handle(curl().url());
    // A null handle means libcurl could not allocate, so this is reported as bad_alloc rather than
    // as an unreadable URL.
    if (!handle)
        throw std::bad_alloc();
    if (curl().url_set(handle.get(), CURLUPART_URL, text.c_str(), anyScheme ? CURLU_NON_SUPPORT_SCHEME : 0)
        != CURLUE_OK)
        return std::nullopt;
    return ParsedURL(std::move(handle));
}

ParsedURL::ParsedURL(const ParsedURL& other) : m_handle(curl().url_dup(other.m_handle.get()))
{
    if (!m_handle)
        throw std::bad_alloc();
}

ParsedURL& ParsedURL::operator=(const ParsedURL& other)
{
    // The copy is built before anything is assigned, so a failed `url_dup` leaves this object's
    // handle as it was.
    if (this != &other)
        *this = ParsedURL(other);
    return *this;
}

ParsedURL::~ParsedURL() = default;

std::optional<std::string> ParsedURL::scheme() const { return partOf(m_handle.get(), CURLUPART_SCHEME); }

std::optional<std::string> ParsedURL::host() const { return partOf(m_handle.get(), CURLUPART_HOST); }

std::optional<std::string> ParsedURL::port() const
{
    return partOf(m_handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

std::optional<std::string> ParsedURL::path() const { return partOf(m_handle.get(), CURLUPART_PATH); }

std::optional<std::string> ParsedURL::text() const { return partOf(m_handle.get(), CURLUPART_URL); }

std::optional<ParsedURL> ParsedURL::resolved(const std::string& reference) const
{
    ParsedURL copy(*this);
    // Setting the URL on a handle that already holds one makes libcurl resolve relative references
    // against it. The flags are 0, so a scheme libcurl does not speak is refused here even if this
    // URL was parsed with `anyScheme`.
    if (curl().url_set(copy.m_handle.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    return copy;
}

bool ParsedURL::setPath(const std::string& path)
{
    return curl().url_set(m_handle.get(), CURLUPART_PATH, path.c_str(), 0) == CURLUE_OK;
}

} // namespace virodo

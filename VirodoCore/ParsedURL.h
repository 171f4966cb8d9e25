#pragma once

#include <memory>
#include <optional>
#include <string>

struct Curl_URL;

namespace virodo {

// An absolute URL as libcurl's own parser reads it: the one place that takes URLs apart, so that what a
// request is sent to, where a redirect leads and which origin may share credentials are all decided by
// the same reading that libcurl then acts on. (Whether a text is a URL at all is URLText::isValid.)
// Parsing opens libcurl when nothing has yet (CurlLibrary.h), and throws its TransportError when it cannot.
class ParsedURL {
public:
    // Nothing when libcurl cannot read `text` as an absolute URL. Schemes that libcurl does not speak
    // are refused unless `anyScheme`.
    static std::optional<ParsedURL> parse(const std::string& text, bool anyScheme = false);

    ParsedURL(const ParsedURL& other);
    ParsedURL& operator=(const ParsedURL& other);
    ParsedURL(ParsedURL&&) noexcept = default;
    ParsedURL& operator=(ParsedURL&&) noexcept = default;
    ~ParsedURL();

    // Lowercase, as libcurl keeps it ("https").
    std::optional<std::string> scheme() const;
    std::optional<std::string> host() const;
    // The port given, else the scheme's default ("443" for https).
    std::optional<std::string> port() const;
    // Percent-encoded as in the URL, "/" at the least.
    std::optional<std::string> path() const;
    // The whole URL in libcurl's normalised form.
    std::optional<std::string> text() const;

    // `reference` (absolute or relative, such as a Location header) resolved against this URL.
    std::optional<ParsedURL> resolved(const std::string& reference) const;
    // Replaces the path with `path`, which must be percent-encoded already; false when it cannot be set.
    bool setPath(const std::string& path);

private:
    struct Release {
        void operator()(Curl_URL* handle) const;
    };
    explicit ParsedURL(std::unique_ptr<Curl_URL, Release> handle) : m_handle(std::move(handle)) { }

    std::unique_ptr<Curl_URL, Release> m_handle;
};

} // namespace virodo

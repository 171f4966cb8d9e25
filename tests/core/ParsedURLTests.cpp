/*
 * Tests that ParsedURL::parse accepts absolute URLs with a host, lower-casing the scheme while
 * keeping the host's case, supplying the scheme's default port and a "/" path, and refusing empty,
 * relative, space-containing and host-less input. A custom scheme is refused unless parse gets
 * true as its second argument. The second test checks that resolved() applies a reference to a
 * base, and that setPath() on a copy keeps the query and leaves the original unchanged.
 */
#include "VirodoCore/ParsedURL.h"

#include <gtest/gtest.h>

namespace virodo {
namespace {

TEST(ParsedURLTest, ReadsThePartsLibcurlActsOn)
{
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        const char* port;
        const char* path;
    };
    // In the first case the port 443 is not in the text and comes from the https default; the
    // query and fragment are cut from the path.
    const Case cases[] = {
        {"https://Example.com/a%20b?x#y", "https", "Example.com", "443", "/a%20b"},
        {"HTTP://127.0.0.1:8787", "http", "127.0.0.1", "8787", "/"},
        {"http://[::1]:8080/api/", "http", "[::1]", "8080", "/api/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = ParsedURL::parse(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
    }
    for (const char* refused : {"", "relative/path", "http://exa mple.com/", "mailto:someone@example.com"})
        EXPECT_FALSE(ParsedURL::parse(refused)) << refused;
    // The same text is refused by default and parses once the second argument is true.
    EXPECT_FALSE(ParsedURL::parse("quillmoor-access://open?x=1"));
    EXPECT_EQ(ParsedURL::parse("quillmoor-access://open?x=1", true)->scheme(), "quillmoor-access");
}

TEST(ParsedURLTest, ResolvesReferencesAndReplacesThePathOfACopyOnly)
{
    const auto base = ParsedURL::parse("https://cdn.example.com/a/b/c.zip?sig=1");
    ASSERT_TRUE(base);
    // "../" climbs from the base's folder /a/b/ to /a/, and the base's query is not carried into
    // the result.
    EXPECT_EQ(base->resolved("../d.zip")->text(), "https://cdn.example.com/a/d.zip");
    EXPECT_EQ(base->resolved("/x")->text(), "https://cdn.example.com/x");
    EXPECT_EQ(base->resolved("http://other.example.org/y")->text(), "http://other.example.org/y");

    auto copy = *base;
    ASSERT_TRUE(copy.setPath("/api/v1/status"));
    EXPECT_EQ(copy.text(), "https://cdn.example.com/api/v1/status?sig=1");
    EXPECT_EQ(base->text(), "https://cdn.example.com/a/b/c.zip?sig=1");
}

} // namespace
} // namespace virodo

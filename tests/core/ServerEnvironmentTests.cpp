/*
 * Checks ServerEnvironment, a kind (production, development or custom) paired with a base URL, and
 * how that pair maps to a storage key, display name, hash and JSON form. The production and
 * development keys are fixed whatever their URL. A custom server's key is derived from the exact
 * URL text, so a trailing slash or an upper-case scheme gives a different key. Equality and
 * std::hash are expected to agree, so unordered sets remove duplicates.
 */
#include "VirodoCore/ServerEnvironment.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace virodo {
namespace {

using Kind = ServerEnvironment::Kind;

TEST(ServerEnvironmentTest, StorageKeysHashTheURLTextExactlyAsGiven)
{
    EXPECT_EQ(ServerEnvironment::production().storageKey(), "production");
    EXPECT_EQ(ServerEnvironment::development().storageKey(), "development");
    // For the predefined kinds the key depends on the kind alone, even with a different URL.
    EXPECT_EQ(ServerEnvironment(Kind::production, "https://elsewhere.example").storageKey(), "production");
    EXPECT_EQ(ServerEnvironment(Kind::development, "http://127.0.0.1:9999").storageKey(), "development");

    const auto local = ServerEnvironment::custom("http://127.0.0.1:8787");
    // A custom key is "custom-" followed by twelve hex characters derived from the URL text.
    EXPECT_EQ(local.storageKey(), "custom-b1a61bf29a38");
    EXPECT_EQ(local.id(), "custom-b1a61bf29a38");
    EXPECT_EQ(ServerEnvironment::custom("http://127.0.0.1:8787/").storageKey(), "custom-ca907b54d501");
    EXPECT_NE(ServerEnvironment::custom("HTTP://127.0.0.1:8787").storageKey(), local.storageKey());
    // Equality compares the kind as well: this custom server shares development's URL but is a
    // different environment.
    EXPECT_NE(local, ServerEnvironment::development());
    EXPECT_EQ(local.baseURL, ServerEnvironment::development().baseURL);

    const auto same = ServerEnvironment::custom("http://127.0.0.1:8787");
    EXPECT_EQ(same, local);
    EXPECT_EQ(std::hash<ServerEnvironment>{}(same), std::hash<ServerEnvironment>{}(local));
    // Equal environments hash alike, so the set keeps one of the two.
    EXPECT_EQ(std::unordered_set<ServerEnvironment>({same, local}).size(), 1u);
}

TEST(ServerEnvironmentTest, PredefinedServers)
{
    EXPECT_EQ(ServerEnvironment::production().kind, Kind::production);
    EXPECT_TRUE(ServerEnvironment::production().baseURL.starts_with("https://"));
    EXPECT_EQ(ServerEnvironment::development().kind, Kind::development);
    EXPECT_EQ(ServerEnvironment::development().baseURL, "http://127.0.0.1:8787");
    // production() returns one shared instance, not a fresh object per call.
    EXPECT_EQ(&ServerEnvironment::production(), &ServerEnvironment::production());
}

TEST(ServerEnvironmentTest, DisplayNames)
{
    EXPECT_EQ(ServerEnvironment::production().displayName(), "Quillmoor");
    EXPECT_EQ(ServerEnvironment::development().displayName(), "Development server");
    struct Case {
        const char* url;
        const char* name;
    };
    // For a URL with a host, the name is that host as written, keeping its case and percent
    // escapes but dropping user info, port, path and IPv6 brackets. A URL without a host is shown
    // whole.
    const Case cases[] = {
        {"http://accounts.example.org:8080/api", "accounts.example.org"},
        {"https://Accounts.Example.org", "Accounts.Example.org"},
        {"https://user:pw@ex%41mple.org/x?y#z", "ex%41mple.org"},
        {"http://[::1]:8787", "::1"},
        {"file:///tmp/service", "file:///tmp/service"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerEnvironment::custom(c.url).displayName(), c.name) << c.url;
}

TEST(ServerEnvironmentTest, JSONForm)
{
    // The expected output has its keys sorted and no whitespace.
    EXPECT_EQ(QuillmoorJSON::encoder(false).encode(ServerEnvironment::custom("http://127.0.0.1:8787")),
              R"({"baseURL":"http://127.0.0.1:8787","kind":"custom"})");
    // An unknown key such as "x" is ignored on decoding.
    EXPECT_EQ(QuillmoorJSON::decoder().decode<ServerEnvironment>(
                  R"({"kind":"custom","baseURL":"http://127.0.0.1:8787","x":1})"),
              ServerEnvironment::custom("http://127.0.0.1:8787"));
    // These must all throw: a kind in the wrong case, an unknown kind, a non-string kind, an empty
    // base URL, or a missing field.
    for (const char* text : {R"({"kind":"Custom","baseURL":"http://h"})", R"({"kind":"staging","baseURL":"http://h"})",
                             R"({"kind":1,"baseURL":"http://h"})", R"({"kind":"custom","baseURL":""})",
                             R"({"kind":"custom"})", R"({"baseURL":"http://h"})"}) {
        EXPECT_THROW(QuillmoorJSON::decoder().decode<ServerEnvironment>(text), DecodingError) << text;
    }

    // allKinds is in a fixed order that lines up by index with the raw value strings below.
    ASSERT_EQ(ServerEnvironment::allKinds.size(), 3u);
    const char* raw[] = {"production", "development", "custom"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ServerEnvironment::rawValue(ServerEnvironment::allKinds[i]), raw[i]);
        EXPECT_EQ(ServerEnvironment::kindFromRawValue(raw[i]), ServerEnvironment::allKinds[i]);
    }
    // Raw values are matched case-sensitively.
    EXPECT_EQ(ServerEnvironment::kindFromRawValue("Production"), std::nullopt);
}

} // namespace
} // namespace virodo

/*
 * Tests how AppSettings decodes and saves its record, how a custom address becomes a server
 * environment, how RawURL parses text, and how two preference stores behave. load reads the stored
 * JSON key by key. When no record exists or the text is not a JSON object, it returns defaults for
 * the home it is given. For an object, each usable key is applied over defaults for the process
 * home. save writes every key, and the result loads back equal. MemoryPreferences and
 * FilePreferences hand back only byte values and remove a key when given an empty QVariant.
 * FilePreferences keeps one .json file per usable key inside its folder.
 */
#include "RuvaviRA/model/AppSettings.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QVariant>

#include "RuvaviRA/model/PreferenceStore.h"
#include "RuvaviRA/model/RawURL.h"
#include "VirodoCore/AtomicFile.h"
#include "support/TempHome.h"

namespace virodo::testing {
namespace {

using Kind = ServerEnvironment::Kind;

class AppSettingsTest : public TempHomeTest {
protected:
    // A home other than the process's, to tell the two apart where decoding falls back to the latter.
    std::filesystem::path otherHome = home.root() / "other-home";

    // Puts the given text, if any, under the settings key of a fresh in-memory store, then loads
    // it with otherHome as the given home.
    AppSettings loadStored(const std::optional<std::string>& stored)
    {
        MemoryPreferences store;
        if (stored)
            store.set(QByteArray::fromStdString(*stored), AppSettings::preferenceKey);
        return AppSettings::load(store, otherHome);
    }
};

TEST_F(AppSettingsTest, DecodesWhatItCanKeyByKey)
{
    AppSettings customised(home.home());
    customised.server = Kind::development;
    customised.customServerURL = "https://mine.example/api";
    customised.locations.setFolder("/opt/vst3", PluginFormat::vst3());
    customised.checksForUpdates = false;
    // The stored locations text comes from their own toJSON, so the full-record case does not
    // hard-code that format.
    const std::string locations = customised.locations.toJSON().dump();

    AppSettings processDefaults(home.home());
    AppSettings givenDefaults(otherHome);
    // Copies the settings, applies the edit and returns the copy, so each expected value reads as
    // defaults plus changes.
    auto with = [](AppSettings settings, auto edit) {
        edit(settings);
        return settings;
    };

    struct Case {
        const char* name;
        std::optional<std::string> stored;
        AppSettings expected;
    };
    // Three outcomes: an absent record or text that is not a JSON object gives defaults for
    // otherHome. An object gives process-home defaults with each valid key applied. A key that is
    // null, of the wrong type or names an unknown server keeps its default while the other keys
    // still apply.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, givenDefaults},
        {"empty object", "{}", processDefaults},
        {"an array", "[]", givenDefaults},
        {"a bare string", "\"settings\"", givenDefaults},
        {"broken text", "{\"server\": ", givenDefaults},
        {"everything",
         R"({"server":"development","customServerURL":"https://mine.example/api","locations":)" + locations
             + R"(,"checksForUpdates":false})",
         customised},
        {"escaped slashes", R"({"server":"custom","customServerURL":"https:\/\/mine.example\/api"})",
         with(processDefaults,
              [](AppSettings& s) {
                  s.server = Kind::custom;
                  s.customServerURL = "https://mine.example/api";
              })},
        {"unknown server text",
         R"({"server":"staging","customServerURL":"https://mine.example/api","checksForUpdates":false})",
         with(processDefaults,
              [](AppSettings& s) {
                  // The server stays at its default because the text names no known kind, yet the
                  // neighbouring keys are taken.
                  s.customServerURL = "https://mine.example/api";
                  s.checksForUpdates = false;
              })},
        {"wrong types", R"({"server":"development","customServerURL":12,"locations":[],"checksForUpdates":"no"})",
         with(processDefaults, [](AppSettings& s) { s.server = Kind::development; })},
        {"nulls", R"({"server":null,"customServerURL":null,"locations":null,"checksForUpdates":null})",
         processDefaults},
        {"unknown keys", R"({"theme":"dark","checksForUpdates":false})",
         with(processDefaults, [](AppSettings& s) { s.checksForUpdates = false; })},
    };
    // The case name is streamed into the failure message so a mismatch points to its case.
    for (const auto& c : cases)
        EXPECT_EQ(loadStored(c.stored), c.expected) << c.name;
}

TEST_F(AppSettingsTest, SavedRecordLoadsEqualAndHoldsEveryKey)
{
    AppSettings settings(home.home());
    settings.server = Kind::custom;
    // Spaces around the address survive the save and load unchanged; trimming only happens when
    // the environment is worked out, as the next test shows.
    settings.customServerURL = " https://mine.example/ ";
    settings.locations.setEnabled(false, PluginFormat::clap());
    settings.checksForUpdates = false;
    MemoryPreferences store;
    settings.save(store);

    EXPECT_EQ(AppSettings::load(store, otherHome), settings);
    const auto json = Json::parse(store.data(AppSettings::preferenceKey)->toStdString());
    for (const char* key : {"server", "customServerURL", "locations", "checksForUpdates"})
        EXPECT_TRUE(json.contains(key)) << key;
    // The server kind is written as its name in text.
    EXPECT_EQ(json["server"], "custom");
}

TEST_F(AppSettingsTest, CustomAddressesWithoutAnHTTPSchemeAndHostFallBackToDevelopment)
{
    struct Case {
        std::string address;
        std::optional<std::string> baseURL; // nothing: the development server
    };
    // Ordinary spaces, tabs and Unicode spaces such as no-break, em and ideographic spaces are
    // trimmed. A leading or trailing newline is not trimmed and makes the address unusable. The
    // scheme must be lowercase http or https followed by // and a host with no space in it.
    // Anything else falls back to the development server.
    const std::vector<Case> cases = {
        {"https://mine.example", "https://mine.example"},
        {"http://127.0.0.1:8080/api/", "http://127.0.0.1:8080/api/"},
        {" \thttps://mine.example/ \t", "https://mine.example/"},
        {"\u00a0\u2003https://mine.example\u3000", "https://mine.example"},
        {"https://mine.example\n", std::nullopt},
        {"\nhttps://mine.example", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"HTTPS://mine.example", std::nullopt},
        {"Http://mine.example", std::nullopt},
        {"ftp://mine.example", std::nullopt},
        {"mine.example", std::nullopt},
        {"https://", std::nullopt},
        {"https:mine.example", std::nullopt},
        {"https://mine example", std::nullopt},
    };
    for (const auto& c : cases) {
        AppSettings settings(home.home());
        settings.server = Kind::custom;
        settings.customServerURL = c.address;
        const auto expected = c.baseURL ? ServerEnvironment::custom(*c.baseURL) : ServerEnvironment::development();
        EXPECT_EQ(settings.environment(), expected) << c.address;
    }

    // With the kind left at its default, the custom address is ignored and the environment is
    // production.
    AppSettings settings(home.home());
    settings.customServerURL = "https://mine.example";
    EXPECT_EQ(settings.environment(), ServerEnvironment::production());
    settings.server = Kind::development;
    EXPECT_EQ(settings.environment(), ServerEnvironment::development());
}

// Scheme and host keep their case. The path keeps its percent escapes. User info, port, query and
// fragment are kept out of host and path. pathSegments splits the path on slashes and decodes each
// part, so %61b becomes ab.
TEST(RawURLTest, KeepsTheTextAsWritten)
{
    const auto url = RawURL::parse("Quillmoor-Access://user@Product:99/echo-verb/%61b?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "Quillmoor-Access");
    EXPECT_EQ(url->host, "Product");
    EXPECT_EQ(url->path, "/echo-verb/%61b");
    EXPECT_EQ(url->pathSegments(), (std::vector<std::string>{"echo-verb", "ab"}));

    EXPECT_FALSE(RawURL::parse("no scheme here"));
    EXPECT_FALSE(RawURL::parse("/relative/path"));
    // A scheme without // either fails to parse or parses with no host.
    const auto opaque = RawURL::parse("quillmoor-access:product/x");
    EXPECT_FALSE(opaque && opaque->host);
}

// A QString value stays in values() but data() returns nothing for it; a QByteArray comes back as
// stored. Setting a null QVariant removes the key altogether.
TEST(MemoryPreferencesTest, GivesOnlyBytesAndRemovesOnAnEmptyValue)
{
    MemoryPreferences store;
    store.set(QString("text"), "a");
    store.set(QByteArray("bytes"), "b");
    EXPECT_FALSE(store.data("a"));
    EXPECT_EQ(store.data("b"), QByteArray("bytes"));
    EXPECT_FALSE(store.data("absent"));
    store.set(QVariant(), "b");
    EXPECT_FALSE(store.values().contains("b"));
    EXPECT_TRUE(store.values().contains("a"));
}

// The standard folder sits under the config home. A value under a key is written to a file named
// after the key with .json added. A second store on the same folder reads the same file. Setting a
// QString leaves the file as it was, and a null QVariant deletes it.
TEST_F(AppSettingsTest, FilePreferencesKeepOneFilePerKeyInsideTheirFolder)
{
    EXPECT_EQ(FilePreferences::standardFolder(), home.configHome() / "Quillmoor Devovo");
    // The nested folder does not exist before the first write.
    const auto folder = home.root() / "prefs" / "inner";
    FilePreferences store(folder);

    store.set(QByteArray("{\"a\":1}"), "settings.v1");
    EXPECT_EQ(readFile(folder / "settings.v1.json"), "{\"a\":1}");
    EXPECT_EQ(store.data("settings.v1"), QByteArray("{\"a\":1}"));
    EXPECT_EQ(FilePreferences(folder).data("settings.v1"), QByteArray("{\"a\":1}"));

    store.set(QString("not bytes"), "settings.v1");
    EXPECT_EQ(store.data("settings.v1"), QByteArray("{\"a\":1}"));
    store.set(QVariant(), "settings.v1");
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.v1.json"));
    EXPECT_FALSE(store.data("settings.v1"));

    // A file one level above the store's folder, reachable by a ../ key, which must not be read or
    // overwritten.
    home.write(home.root() / "prefs/outside.json", "secret");
    // Keys that hold a path separator, start with a dot, are empty, contain a NUL or are 300
    // characters long are unusable. Reading them gives nothing, and writing them creates no file
    // anywhere.
    for (const QString& key : {QString("../outside"), QString("a/b"), QString(".hidden"), QString(".."), QString(""),
                               QString::fromUtf8("nul\0key", 7), QString(300, u'k')}) {
        EXPECT_FALSE(FilePreferences::isUsableKey(key)) << key.toStdString();
        EXPECT_FALSE(store.data(key)) << key.toStdString();
        store.set(QByteArray("x"), key);
    }
    EXPECT_EQ(readFile(home.root() / "prefs/outside.json"), "secret");
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_TRUE(FilePreferences::isUsableKey("settings.v1"));
}

// The same round trip as with the memory store, here through a file on disk.
TEST_F(AppSettingsTest, FilePreferencesReadBackIntoSettings)
{
    FilePreferences store(home.root() / "prefs");
    AppSettings settings(home.home());
    settings.server = Kind::development;
    settings.save(store);
    EXPECT_EQ(AppSettings::load(store, otherHome), settings);
}

} // namespace
} // namespace virodo::testing

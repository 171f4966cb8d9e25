/*
 * Tests for RireriRevar, which names the application's folders from an environment lookup, and for
 * SnapshotStore, which keeps a library snapshot as one JSON file at a path RireriRevar gives.
 * environment() builds a lookup from a map, so most folder tests never touch the process
 * environment; one test and the SnapshotStore fixture read the real one that TempHomeTest
 * provides. The snapshot tests cover save and load, key order, which files decode, keeping servers
 * apart, and failures to write that are logged but not thrown.
 */
#include "VirodoCore/RireriRevar.h"

#include <map>
#include <optional>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/Instants.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using testing::instant;
using testing::readFile;
using testing::TempHomeTest;

RireriRevar::Lookup environment(std::map<std::string, std::string> variables)
{
    // The map is moved into the lambda, so the lookup owns its copy. A name not in the map gives
    // nullopt, which differs from a variable set to "".
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

using RireriRevarTest = TempHomeTest;

TEST_F(RireriRevarTest, NamesEveryFolderUnderTheHomeWithoutCreatingAny)
{
    const auto h = home.home();
    // Only HOME is set, so the data, cache and temporary folders all fall back to their defaults
    // under the home or at /tmp.
    const auto folders = RireriRevar::fromEnvironment(environment({{"HOME", h.string()}}));

    const auto support = h / ".local/share/Quillmoor Devovo";
    const auto caches = h / ".cache/com.varuveverevira.virodo";
    const std::pair<fs::path, fs::path> cases[] = {
        {folders.home(), h},
        {folders.applicationSupport(), support},
        {folders.receipts(), support / "Receipts"},
        {folders.sessions(), support / "Sessions"},
        {folders.caches(), caches},
        {folders.staging(), caches / "Staging"},
        {folders.downloads(), caches / "Downloads"},
        {folders.snapshot("production"), caches / "Library-production.json"},
        {folders.snapshot("development"), caches / "Library-development.json"},
        {folders.snapshot("custom-0123456789ab"), caches / "Library-custom-0123456789ab.json"},
        {folders.temporary(), "/tmp"},
    };
    for (const auto& [named, expected] : cases)
        EXPECT_EQ(named, expected);
    // Naming the folders creates none of them; the home stays empty.
    EXPECT_TRUE(fs::is_empty(h));
}

TEST_F(RireriRevarTest, TakesOnlyAbsoluteFoldersFromTheEnvironment)
{
    struct Case {
        std::map<std::string, std::string> variables;
        fs::path applicationSupport;
        fs::path caches;
        fs::path temporary;
    };
    // The second case shows relative values, "./cache" included, are ignored. The third shows an
    // empty value is treated like an unset one.
    const Case cases[] = {
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CACHE_HOME", "/cache"}, {"TMPDIR", "/scratch"}},
         "/data/Quillmoor Devovo",
         "/cache/com.varuveverevira.virodo",
         "/scratch"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "./cache"}, {"TMPDIR", "tmp"}},
         "/home/u/.local/share/Quillmoor Devovo",
         "/home/u/.cache/com.varuveverevira.virodo",
         "/tmp"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}, {"TMPDIR", ""}},
         "/home/u/.local/share/Quillmoor Devovo",
         "/home/u/.cache/com.varuveverevira.virodo",
         "/tmp"},
    };
    for (const auto& c : cases) {
        const auto folders = RireriRevar::fromEnvironment(environment(c.variables));
        EXPECT_EQ(folders.applicationSupport(), c.applicationSupport);
        EXPECT_EQ(folders.caches(), c.caches);
        EXPECT_EQ(folders.temporary(), c.temporary);
    }

    // Without a usable HOME the user database answers; it is never the working folder.
    for (const char* value : {"", "relative/home"}) {
        const auto folders = RireriRevar::fromEnvironment(environment({{"HOME", value}}));
        // Only absoluteness is checked, since the user database's answer depends on the machine.
        EXPECT_TRUE(folders.home().is_absolute()) << folders.home();
        EXPECT_TRUE(folders.receipts().is_absolute()) << folders.receipts();
    }
}

TEST_F(RireriRevarTest, ReadsThisProcesssEnvironment)
{
    // With no lookup the process environment is read. This passes only if the fixture has put its
    // temporary folders there.
    const auto folders = RireriRevar::fromEnvironment();
    EXPECT_EQ(folders.home(), home.home());
    EXPECT_EQ(folders.applicationSupport(), home.dataHome() / "Quillmoor Devovo");
    EXPECT_EQ(folders.caches(), home.cacheHome() / "com.varuveverevira.virodo");
    EXPECT_EQ(folders.temporary(), home.tmp());
}

Product sampleProduct()
{
    Product product{"echo-verb",
                    "Echo Verb",
                    "Space",
                    "A reverb.",
                    "Reverb",
                    ProductStatus::available(),
                    ProductVirodo::free(),
                    {PluginFormat::vst3(), PluginFormat("lv2")}};
    product.artworkURL = "https://cdn.example/a/echo.png";
    product.latestRelease = Release{"1.2.0",
                                    instant(2025, 2, 1, 8),
                                    "14.0",
                                    "Notes",
                                    1024,
                                    std::string(64, 'a'),
                                    {PackageComponent{PluginFormat::vst3(), "Echo Verb.vst3", "com.q.echo"}}};
    return product;
}

LibrarySnapshot sampleSnapshot()
{
    // savedAt carries 750000 microseconds, which the first snapshot test shows are dropped on
    // save.
    return {Account{"acc_1", "Sea Otter", "sea@example.com", instant(2024, 5, 1, 7, 30)},
            {sampleProduct()},
            {Entitlement{"ent_1", "echo-verb", EntitlementKind::free(), "claim", instant(2025, 1, 2, 3, 4, 5)}},
            instant(2025, 3, 5, 14, 7, 9, 750000)};
}

class SnapshotStoreTest : public TempHomeTest {
protected:
    // Read from the process environment, so the snapshot file lies under the fixture's cache
    // folder, which does not exist until the first save.
    RireriRevar folders = RireriRevar::fromEnvironment();
    SnapshotStore store{folders.snapshot("production")};
};

TEST_F(SnapshotStoreTest, SavesIntoAMissingFolderAndLoadsBackToTheSecond)
{
    ASSERT_FALSE(fs::exists(folders.caches()));
    const auto snapshot = sampleSnapshot();
    store.save(snapshot);

    const auto loaded = store.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->account, snapshot.account);
    EXPECT_EQ(loaded->products, snapshot.products);
    EXPECT_EQ(loaded->entitlements, snapshot.entitlements);
    // 14:07:09.75 comes back as 14:07:09, so save truncates to the second rather than rounding to
    // 10.
    EXPECT_EQ(loaded->savedAt, instant(2025, 3, 5, 14, 7, 9));
}

TEST_F(SnapshotStoreTest, WritesIndentedJsonWithSortedKeysAndNoAbsentAccount)
{
    auto snapshot = sampleSnapshot();
    // With these two reset, the output below has no "account" key at all, rather than a null one,
    // and the product has no latestRelease key.
    snapshot.account.reset();
    snapshot.products[0].latestRelease.reset();
    store.save(snapshot);
    EXPECT_EQ(readFile(store.url()), R"({
  "entitlements": [
    {
      "grantedAt": "2025-01-02T03:04:05Z",
      "id": "ent_1",
      "kind": "free",
      "productId": "echo-verb",
      "source": "claim"
    }
  ],
  "products": [
    {
      "artworkURL": "https://cdn.example/a/echo.png",
      "category": "Reverb",
      "formats": [
        "vst3",
        "lv2"
      ],
      "id": "echo-verb",
      "name": "Echo Verb",
      "status": "available",
      "summary": "A reverb.",
      "tagline": "Space",
      "virodo": "free"
    }
  ],
  "savedAt": "2025-03-05T14:07:09Z"
})");

    store.save(sampleSnapshot());
    const auto text = readFile(store.url());
    // A newline plus two spaces matches only top-level keys, since nested keys are indented
    // further. A missing key gives npos, which is the largest value, so the ordering check fails.
    const auto account = text.find("\n  \"account\"");
    const auto entitlements = text.find("\n  \"entitlements\"");
    const auto products = text.find("\n  \"products\"");
    const auto savedAt = text.find("\n  \"savedAt\"");
    EXPECT_TRUE(account < entitlements && entitlements < products && products < savedAt) << text;
}

TEST_F(SnapshotStoreTest, ReadsWhatItCanAndNothingElse)
{
    const std::string account =
        R"("account":{"id":"acc_1","name":"Sea","email":"s@example.com","createdAt":"2024-05-01T07:30:00Z","plan":"pro"})";
    const std::string products =
        R"("products":[{"id":"echo","name":"Echo","tagline":"t","summary":"s","category":"c","status":"beta","virodo":"paid","formats":["au"],"rating":5}])";
    const std::string entitlements = R"("entitlements":[])";
    const std::string savedAt = R"("savedAt":"2025-03-05T14:07:09.123Z")";

    struct Case {
        std::string contents;
        bool reads;
        bool hasAccount;
    };
    // Unknown keys such as "theme", "plan" and "rating" are ignored, and a null account reads like
    // an absent one. Losing products, entitlements or savedAt, a bad date, an overflowing number,
    // a top-level array or a cut-short object each refuse the whole file.
    const Case cases[] = {
        {"{" + account + "," + products + "," + entitlements + "," + savedAt + R"(,"theme":"dark"})", true, true},
        {"{" + products + "," + entitlements + "," + savedAt + "}", true, false},
        {R"({"account":null,)" + products + "," + entitlements + "," + savedAt + "}", true, false},
        {"{" + account + "," + entitlements + "," + savedAt + "}", false, false},
        {"{" + account + "," + products + "," + savedAt + "}", false, false},
        {"{" + account + "," + products + "," + entitlements + "}", false, false},
        {"{" + account + "," + products + "," + entitlements + R"(,"savedAt":"yesterday"})", false, false},
        {"", false, false},
        {"not json", false, false},
        {"{" + products + "," + entitlements + "," + savedAt + R"(,"rating":-1e400})", false, false},
        {"[]", false, false},
        {"{" + account + "," + products + "," + entitlements + "," + savedAt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        home.write(store.url(), c.contents);
        const auto loaded = store.load();
        EXPECT_EQ(loaded.has_value(), c.reads);
        if (loaded) {
            EXPECT_EQ(loaded->account.has_value(), c.hasAccount);
            // Every readable case uses the same products text, so the first product's "beta"
            // status can be checked for all of them.
            EXPECT_EQ(loaded->products.at(0).status, ProductStatus::beta());
            // The ".123Z" fraction survives loading as 123000 microseconds.
            EXPECT_EQ(loaded->savedAt, instant(2025, 3, 5, 14, 7, 9, 123000));
        }
    }
}

TEST_F(SnapshotStoreTest, KeepsEachServerApartAndClearsQuietly)
{
    const SnapshotStore other(folders.snapshot("custom-0123456789ab"));
    store.save(sampleSnapshot());
    // The other server's file is a different path, so a save to one is never loaded by the other.
    EXPECT_FALSE(other.load().has_value());

    store.clear();
    EXPECT_FALSE(fs::exists(store.url()));
    EXPECT_FALSE(store.load().has_value());
    // Clearing a file that is already gone is not an error.
    EXPECT_NO_THROW(store.clear());
}

TEST_F(SnapshotStoreTest, ReportsNothingWhenItCannotWrite)
{
    // A regular file where the caches folder should be.
    home.write(folders.caches(), "in the way");
    const testing::LogCapture log;
    EXPECT_NO_THROW(store.save(sampleSnapshot()));
    // Quiet for the caller, but not without a trace.
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_THAT(log.messages()[0],
                ::testing::StartsWith("virodo.core.snapshotstore: Could not save the library snapshot "
                                      + store.url().string() + ": "));
    EXPECT_FALSE(store.load().has_value());
    EXPECT_NO_THROW(store.clear());
    EXPECT_EQ(readFile(folders.caches()), "in the way");

    // A folder where the snapshot file should be: the save fails and leaves it alone.
    const SnapshotStore blocked(home.home() / "blocked.json");
    fs::create_directories(blocked.url() / "inside");
    EXPECT_NO_THROW(blocked.save(sampleSnapshot()));
    EXPECT_TRUE(fs::is_directory(blocked.url() / "inside"));
    std::set<fs::path> left;
    for (const auto& entry : fs::directory_iterator(home.home()))
        left.insert(entry.path().filename());
    // Only the blocking cache file and blocked.json remain in the home, so the failed save left no
    // temporary file beside its target.
    EXPECT_EQ(left, (std::set<fs::path>{".cache", "blocked.json"}));
}

} // namespace
} // namespace virodo

/*
 * Tests for ReceiptStore, which keeps one JSON receipt file per product identifier in the folder
 * it is given. Each test runs under the temporary home from TempHomeTest. The tests check that
 * save creates the folder, writes sorted and indented keys with whole-second times, and replaces
 * an earlier receipt. They check that an invalid identifier never names a file or creates the
 * folder, and that receipt() and all() skip files that fail to decode. They also check that
 * stored() tells a missing file from an unreadable one, and that InstalledItem names, compares and
 * hashes by every field.
 */
#include "VirodoCore/Receipts.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "support/FileTree.h"
#include "support/Instants.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using testing::filesystemErrorOf;
using testing::instant;
using testing::readFile;
using testing::TempHomeTest;

// The second item leaves bundle identifier and version unset, and the saved JSON below shows that
// by omitting both keys.
InstallReceipt sampleReceipt(std::string productId = "echo-verb")
{
    return {std::move(productId),
            "Echo Verb",
            "1.2.0-beta.1",
            instant(2025, 3, 5, 14, 7, 9),
            {
                {PluginFormat::vst3(), "/home/sea/.vst3/Echo Verb.vst3", "com.quillmoor.echo", "1.2.0"},
                {PluginFormat("lv2"), "/home/sea/.lv2/Echo.lv2"},
            }};
}

// Collects every path below folder, relative to it, so a test can assert that no extra or
// temporary file appeared.
std::set<std::string> everythingBelow(const fs::path& folder)
{
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        paths.insert(fs::relative(entry.path(), folder).string());
    return paths;
}

class ReceiptStoreTest : public TempHomeTest {
protected:
    // Nothing creates this folder up front, so the first save in a test must make it.
    fs::path folder = home.home() / "support/Quillmoor Devovo/Receipts";
    ReceiptStore store{folder};
};

TEST_F(ReceiptStoreTest, SavesIntoAMissingFolderAsSortedPrettyJsonAndReadsItBack)
{
    auto receipt = sampleReceipt();
    // The file below shows 09Z and the reread equals sampleReceipt() at whole seconds, so
    // 14:07:09.999999 is truncated on save, not rounded up to 10.
    receipt.installedAt = instant(2025, 3, 5, 14, 7, 9, 999999);
    store.save(receipt);

    EXPECT_EQ(readFile(folder / "echo-verb.json"), R"({
  "installedAt": "2025-03-05T14:07:09Z",
  "items": [
    {
      "bundleIdentifier": "com.quillmoor.echo",
      "format": "vst3",
      "path": "/home/sea/.vst3/Echo Verb.vst3",
      "version": "1.2.0"
    },
    {
      "format": "lv2",
      "path": "/home/sea/.lv2/Echo.lv2"
    }
  ],
  "productId": "echo-verb",
  "productName": "Echo Verb",
  "version": "1.2.0-beta.1"
})");
    EXPECT_EQ(store.receipt("echo-verb"), sampleReceipt());
    // Only the receipt itself is left, so save leaves no temporary or backup file beside it.
    EXPECT_EQ(everythingBelow(folder), std::set<std::string>{"echo-verb.json"});

    // Saving again replaces the whole receipt.
    receipt.items.clear();
    receipt.version = "1.3.0";
    store.save(receipt);
    EXPECT_EQ(store.receipt("echo-verb")->items, std::vector<InstalledItem>{});
    EXPECT_EQ(store.receipt("echo-verb")->version, "1.3.0");
    EXPECT_EQ(store.all().size(), 1u);
}

TEST_F(ReceiptStoreTest, NeverLetsAnInvalidIdentifierNameAFile)
{
    // Files an unchecked identifier would reach.
    fs::create_directories(folder);
    // These two files are what an unchecked "Echo" or "../x" would reach. "Echo.json" holds a
    // valid receipt, so accepting upper case would turn up as a read that is not nullopt.
    home.write(folder / "Echo.json", QuillmoorJSON::encoder(true).encode(sampleReceipt("Echo")));
    home.write(folder.parent_path() / "x.json", "outside");
    const auto before = everythingBelow(home.home());

    // Each of these is refused: upper case, a leading hyphen, a path step, 65 characters (one over
    // the 64 accepted below), non-ASCII, empty, a dot, a slash, an underscore and the current
    // folder.
    for (const std::string& identifier : std::vector<std::string>{"Echo", "-echo", "../x", std::string(65, 'z'),
                                                                  "\u00e9cho", "", "echo.beta", "a/b", "echo_1", "."}) {
        SCOPED_TRACE(identifier);
        EXPECT_EQ(store.receipt(identifier), std::nullopt);
        EXPECT_NO_THROW(store.removeReceipt(identifier));
        // A throwing save must carry invalid_argument, but a save that quietly does nothing also
        // passes. The tree check below catches any file it would have written.
        if (const auto error = filesystemErrorOf([&] { store.save(sampleReceipt(identifier)); })) {
            EXPECT_TRUE(error->code() == std::errc::invalid_argument) << error->code();
        }
        // The whole home is compared, not just the folder, so a write that escaped through "../"
        // would show here too.
        EXPECT_EQ(everythingBelow(home.home()), before);
    }

    // Nor is the folder made for one.
    const ReceiptStore fresh(home.home() / "fresh/Receipts");
    // The identifier is refused before any folder is made, which is what keeps fresh absent
    // afterwards.
    EXPECT_THROW(fresh.save(sampleReceipt("Echo")), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(home.home() / "fresh"));

    // The longest valid identifier names a file.
    const std::string longest(64, 'z');
    store.save(sampleReceipt(longest));
    EXPECT_EQ(store.receipt(longest), sampleReceipt(longest));
}

TEST_F(ReceiptStoreTest, ReadsWhatDecodesAndSkipsTheRest)
{
    // The item has a null bundleIdentifier and an unknown "size" key. It still reads back equal to
    // an item without a bundle identifier, as checked below.
    const std::string item = R"({"format":"au","path":"/a/Echo.component","bundleIdentifier":null,"size":3})";
    // Builds one receipt's JSON for the given id, with extra members spliced in just before the
    // closing brace.
    const auto receiptText = [&item](const std::string& id, const std::string& extra = "") {
        return R"({"productId":")" + id
            + R"(","productName":"Echo","version":"2.0","installedAt":"2025-03-05T14:07:09.250Z","items":[)" + item
            + "]" + extra + "}";
    };
    home.write(folder / "with-extra.json", receiptText("with-extra", R"(,"channel":"beta")"));
    // The file name and the productId inside it differ on purpose, which the check on "b" below
    // relies on.
    home.write(folder / "b.json", receiptText("a"));
    home.write(folder / "no-name.json",
               R"({"productId":"no-name","version":"2.0","installedAt":"2025-03-05T14:07:09Z","items":[]})");
    home.write(
        folder / "items-object.json",
        R"({"productId":"items-object","productName":"E","version":"2.0","installedAt":"2025-03-05T14:07:09Z","items":{}})");
    home.write(folder / "bad-date.json",
               R"({"productId":"bad-date","productName":"E","version":"2.0","installedAt":"2025-03-05","items":[]})");
    // A number no double holds, under a key the receipt does not even know.
    home.write(folder / "huge-number.json", receiptText("huge-number", R"(,"size":1e400)"));
    home.write(folder / "empty.json", "");
    // Nothing may follow the record but white space, a NUL and what comes after it included.
    home.write(folder / "trailing.json", receiptText("trailing") + std::string("\n\0junk", 6));
    // Neither this file nor "upper.JSON" nor the folder named "folder.json" is read, and all()
    // lists none of them.
    home.write(folder / "notes.txt", receiptText("notes"));
    home.write(folder / "upper.JSON", receiptText("upper"));
    fs::create_directories(folder / "folder.json");

    const auto withExtra = store.receipt("with-extra");
    ASSERT_TRUE(withExtra.has_value());
    // The ".250Z" fraction is kept on reading as 250000 microseconds, even though save writes
    // whole seconds.
    EXPECT_EQ(withExtra->installedAt, instant(2025, 3, 5, 14, 7, 9, 250000));
    EXPECT_EQ(withExtra->items, (std::vector<InstalledItem>{{PluginFormat::au(), "/a/Echo.component"}}));
    // The file's name is what is asked for; its content is not compared with it.
    EXPECT_EQ(store.receipt("b")->productId, "a");
    // "missing" has no file at all. Every other name here has a file that fails to decode, and
    // each gives nullopt alike.
    for (const char* unreadable : {"no-name", "items-object", "bad-date", "huge-number", "empty", "trailing", "notes",
                                   "upper", "folder", "missing"})
        EXPECT_EQ(store.receipt(unreadable), std::nullopt) << unreadable;

    std::vector<std::string> listed;
    for (const auto& receipt : store.all())
        listed.push_back(receipt.productId);
    // Sorted so the check does not depend on the order all() returns. The result shows it lists
    // the decoded productIds, not the file names.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"a", "with-extra"}));
}

// Recovery decides from "no receipt": only a missing file is one. What cannot be read now throws, and
// what other callers get stays as it was.
TEST_F(ReceiptStoreTest, TellsAMissingReceiptFromOneThatCannotBeRead)
{
    // isThere and decodes are compared with stored(). When throws is set, stored() must instead
    // raise a filesystem error carrying io_error.
    struct Case {
        const char* title;
        std::function<void()> prepare;
        bool isThere;
        bool decodes;
        bool throws;
    };
    const auto file = folder / "echo-verb.json";
    const std::vector<Case> cases{
        {"missing", [] {}, false, false, false},
        {"readable", [&] { store.save(sampleReceipt()); }, true, true, false},
        {"cut short", [&] { home.write(file, "{\"productId\": \"ec"); }, true, false, false},
        {"a folder", [&] { fs::create_directories(file); }, true, false, false},
        // Opens as a regular file and fails every read with EIO, as a failing disk does.
        {"unreadable", [&] { fs::create_symlink("/proc/self/mem", file); }, true, false, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        // Each case starts from an empty folder, so the previous case's file, folder or link
        // cannot leak into it.
        fs::remove_all(folder);
        fs::create_directories(folder);
        testCase.prepare();

        if (testCase.throws) {
            const auto error = filesystemErrorOf([&] { store.stored("echo-verb"); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), std::errc::io_error);
        } else {
            const auto stored = store.stored("echo-verb");
            EXPECT_EQ(stored.isThere, testCase.isThere);
            EXPECT_EQ(stored.receipt.has_value(), testCase.decodes);
        }
        // receipt() has a value exactly when the file decodes, and it does not throw even in the
        // case where stored() does.
        EXPECT_EQ(store.receipt("echo-verb").has_value(), testCase.decodes);
    }
}

TEST_F(ReceiptStoreTest, RemovesOnlyWhatIsThere)
{
    store.save(sampleReceipt("echo-verb"));
    store.save(sampleReceipt("delay"));
    store.removeReceipt("echo-verb");
    EXPECT_EQ(store.receipt("echo-verb"), std::nullopt);
    EXPECT_NO_THROW(store.removeReceipt("echo-verb"));
    // The store's folder does not exist here, and removing from it is still not an error.
    EXPECT_NO_THROW(ReceiptStore(home.home() / "nowhere").removeReceipt("echo-verb"));
    EXPECT_EQ(everythingBelow(folder), std::set<std::string>{"delay.json"});
}

TEST_F(ReceiptStoreTest, ReportsAFolderItCannotWriteAndReadsNothingFromIt)
{
    EXPECT_EQ(store.all(), std::vector<InstallReceipt>{});

    // A regular file where the receipts folder should be.
    home.write(folder, "in the way");
    // A regular file sits where the folder should be, so the folder cannot be created and save
    // throws.
    EXPECT_THROW(store.save(sampleReceipt()), fs::filesystem_error);
    EXPECT_EQ(store.all(), std::vector<InstallReceipt>{});
    EXPECT_EQ(store.receipt("echo-verb"), std::nullopt);
    // Nothing can be there, so there is nothing to remove.
    EXPECT_NO_THROW(store.removeReceipt("echo-verb"));
    // The failed save and remove left the blocking file's content untouched.
    EXPECT_EQ(readFile(folder), "in the way");
}

TEST(InstalledItemTest, NamesTheBundleAndComparesEveryField)
{
    const InstalledItem item{PluginFormat::app(), "/Applications/Echo Verb.app"};
    // name() is the path's last component. The vst3 case below shows a trailing slash is ignored,
    // while id() is the full path.
    EXPECT_EQ(item.name(), "Echo Verb.app");
    EXPECT_EQ(item.id(), "/Applications/Echo Verb.app");
    EXPECT_EQ((InstalledItem{PluginFormat::vst3(), "/x/Echo.vst3/"}).name(), "Echo.vst3");

    const std::vector<InstalledItem> variants{
        item,
        {PluginFormat::vst3(), item.path},
        {item.format, "/Applications/Other.app"},
        {item.format, item.path, "com.q.echo"},
        {item.format, item.path, std::nullopt, "1.0"},
    };
    // Each variant differs from item in exactly one field, so five distinct entries means equality
    // and hashing both depend on every field.
    const std::unordered_set<InstalledItem> distinct(variants.begin(), variants.end());
    EXPECT_EQ(distinct.size(), variants.size());
    // Two items built separately with equal fields must hash alike, so the hash is taken from the
    // values.
    EXPECT_EQ(std::hash<InstalledItem>{}(variants[3]),
              std::hash<InstalledItem>{}({item.format, item.path, "com.q.echo"}));
}

} // namespace
} // namespace virodo

/*
 * Tests Trash, which moves items into a trash can made of a files folder and an info folder, with
 * one .trashinfo record per item giving its percent-encoded origin and local deletion time. Items
 * on the home's file system go to the trash under the data home. Items on other file systems go to
 * a trash at the top of their own file system, chosen by topDirectoryTrash. The record is written
 * and synced before the item moves, clashing names get numbers, and long names are cut so the
 * record's name still fits. removeRecordsWithoutItem drops records that an interrupted run left
 * without their item.
 */
#include "VirodoCore/Trash.h"

#include <cerrno>
#include <ctime>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "VirodoCore/RireriRevar.h"
#include "support/FileTree.h"
#include "support/OtherFileSystem.h"
#include "support/SystemCallFaults.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::filesystemErrorOf;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using testing::readFile;
using testing::treeListing;

// The lines of an item's .trashinfo, which must be exactly the header, Path and DeletionDate.
struct TrashInfo {
    // This is the raw text after "Path=", still percent-encoded.
    std::string path;
    std::string deletionDate;
};

// Maps an item at T/files/N to its record at T/info/N.trashinfo.
fs::path infoFileOf(const fs::path& trashed)
{
    return trashed.parent_path().parent_path() / "info" / (trashed.filename().string() + ".trashinfo");
}

// A malformed record is reported as a failure, but the fields are still returned where present, so
// later expectations print useful values.
TrashInfo readInfo(const fs::path& trashed)
{
    std::istringstream lines(readFile(infoFileOf(trashed)));
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    if (all.size() != 3 || all[0] != "[Trash Info]" || !all[1].starts_with("Path=")
        || !all[2].starts_with("DeletionDate="))
        ADD_FAILURE() << "not a trash info file: " << readFile(infoFileOf(trashed));
    // substr(5) skips "Path=", and substr(13) skips "DeletionDate=".
    return {all.size() > 1 ? all[1].substr(5) : "", all.size() > 2 ? all[2].substr(13) : ""};
}

std::time_t localTime(const std::string& text)
{
    std::tm parts{};
    // The date carries no zone, so it is read as local time, and tm_isdst -1 lets mktime decide
    // about daylight saving.
    std::istringstream(text) >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%S");
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

// Searches the whole data home so that a stray record anywhere is counted; a missing folder yields
// an empty list.
std::vector<fs::path> infoFilesBelow(const fs::path& folder)
{
    std::vector<fs::path> found;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().extension() == ".trashinfo")
                found.push_back(entry.path());
    return found;
}

class TrashTest : public testing::TempHomeTest {
protected:
    Trash trash{RireriRevar::fromEnvironment().dataHome()};
    // Items land here when they are trashed on the home file system.
    fs::path files() const { return home.dataHome() / "Trash/files"; }
};

TEST_F(TrashTest, MovesFoldersAndFilesIntoTheHomeTrashWithTheirRecord)
{
    const auto bundle = home.home() / "Plug-Ins/VST3/Sample.vst3";
    home.write(bundle / "Contents/Info.plist", "<plist/>");
    // A relative link inside the bundle must survive the move as a link, which the listing
    // comparison checks.
    fs::create_directory_symlink("Contents", bundle / "Current");
    const auto clap = home.write(home.home() / "Plug-Ins/CLAP/Sample.clap", "clap");
    const auto contents = treeListing(bundle);
    // Together with the later reading, this brackets the deletion date to the second.
    const auto before = std::time(nullptr);

    const auto trashedBundle = trash.trashItem(bundle);
    const auto trashedClap = trash.trashItem(clap);

    const auto after = std::time(nullptr);
    EXPECT_EQ(trashedBundle, files() / "Sample.vst3");
    EXPECT_EQ(trashedClap, files() / "Sample.clap");
    // symlink_status makes sure that even a dangling link left at the old place would count as
    // still existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(bundle)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(clap)));
    EXPECT_EQ(treeListing(trashedBundle), contents);
    EXPECT_EQ(readFile(trashedClap), "clap");
    for (const auto& [trashed, original] : {std::pair(trashedBundle, bundle), std::pair(trashedClap, clap)}) {
        const auto info = readInfo(trashed);
        EXPECT_EQ(info.path, original.string());
        EXPECT_THAT(info.deletionDate, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"));
        EXPECT_GE(localTime(info.deletionDate), before);
        EXPECT_LE(localTime(info.deletionDate), after);
    }
    // All three trash folders are created owner-only, 0700.
    for (const auto& folder : {home.dataHome() / "Trash", files(), home.dataHome() / "Trash/info"})
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
}

// An item set aside before it goes keeps telling where it came from; a record whose item never came (a
// kill between the two) is removed for that place only.
TEST_F(TrashTest, TellsTheOriginOfASetAsideItemAndDropsRecordsWithoutTheirItem)
{
    const auto origin = home.home() / "Plug-Ins/VST3/Sample.vst3";
    fs::create_directories(origin.parent_path());
    // The item waits in a work folder outside the home and is trashed with an explicit origin, so
    // its record names where it used to live.
    const auto setAside =
        home.write(home.root() / "work/replaced-1/Contents/Info.plist", "old").parent_path().parent_path();
    // An orphan record that holds the Sample.vst3 name without an item in files.
    const auto orphan = home.dataHome() / "Trash/info/Sample.vst3.trashinfo";
    home.write(orphan, "[Trash Info]\nPath=" + origin.string() + "\nDeletionDate=2024-01-01T00:00:00\n");
    const auto otherOrphan = home.write(home.dataHome() / "Trash/info/Other.vst3.trashinfo",
                                        "[Trash Info]\nPath=/elsewhere/Other.vst3\nDeletionDate=2024-01-01T00:00:00\n");
    const auto kept = home.write(home.dataHome() / "Trash/files/Kept.vst3", "kept");
    const auto keptRecord =
        home.write(home.dataHome() / "Trash/info/Kept.vst3.trashinfo",
                   "[Trash Info]\nPath=" + origin.string() + "\nDeletionDate=2024-01-01T00:00:00\n");

    // Runs before trashItem so that the orphan's name is free again. Other.vst3 points elsewhere,
    // and Kept.vst3 still has its item, so both stay.
    trash.removeRecordsWithoutItem(origin);
    const auto trashed = trash.trashItem(setAside, origin);

    // Because the orphan is gone, the item takes the plain name instead of "Sample 2.vst3".
    EXPECT_EQ(trashed, files() / "Sample.vst3") << "the orphan record no longer holds the name";
    EXPECT_EQ(readInfo(trashed).path, origin.string());
    EXPECT_EQ(readFile(trashed / "Contents/Info.plist"), "old");
    EXPECT_FALSE(fs::exists(setAside));
    EXPECT_TRUE(fs::exists(otherOrphan)) << "another place's record is not this one's to remove";
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(keptRecord));
}

// A kill between claiming a name (the record opened) and writing the record leaves it empty or cut short:
// it tells no origin, so only its name and its missing item say whose it is.
TEST_F(TrashTest, DropsRecordsOfTheItemsNameThatAKillLeftEmptyOrCutShort)
{
    const auto origin = home.home() / "Plug-Ins/VST3/Sample.vst3";
    fs::create_directories(origin.parent_path());
    const auto info = home.dataHome() / "Trash/info";
    // A record cut off in the middle of its DeletionDate line.
    const std::string start = "[Trash Info]\nPath=" + origin.string() + "\nDeletion";
    struct Case {
        const char* name;
        std::string text;
        bool hasItem;
        bool isRemoved;
    };
    // A record is removed only when its name is the item's own name or a numbered form of it, no
    // item of that name exists, and its text is empty or the start of a record for this origin.
    // Each kept case breaks exactly one of these conditions.
    const std::vector<Case> cases{
        {"Sample.vst3", "", false, true},
        {"Sample 2.vst3", "[Trash Info]\nPa", false, true},
        {"Sample 3.vst3", start, false, true},
        {"Sample 4.vst3", "", true, false},
        {"Other.vst3", "", false, false},
        {"Sample 5.vst3.old", "", false, false},
        {"Sample 6.vst3", "[Trash Info]\nPath=/elsewhere/Sample.vst3\n", false, false},
        {"Sample 7.vst3", "not a record", false, false},
    };
    for (const auto& testCase : cases) {
        home.write(info / (std::string(testCase.name) + ".trashinfo"), testCase.text);
        if (testCase.hasItem)
            home.write(files() / testCase.name, "item");
    }

    trash.removeRecordsWithoutItem(origin);

    for (const auto& testCase : cases)
        EXPECT_EQ(fs::exists(info / (std::string(testCase.name) + ".trashinfo")), !testCase.isRemoved) << testCase.name;
    const auto setAside = home.write(home.root() / "work/removed-1", "old");
    // Since the empty record is gone, the plain name is free for the next item.
    EXPECT_EQ(trash.trashItem(setAside, origin), files() / "Sample.vst3")
        << "the empty record no longer holds the name";
}

// The record must outlast a power cut before its item moves: a Trash whose record cannot be synced
// takes nothing.
TEST_F(TrashTest, AnItemStaysWhereItIsWhenItsRecordCannotBeSynced)
{
    const auto item = home.write(home.home() / "Sample.clap", "clap");
    const auto info = home.dataHome() / "Trash/info";
    // trashFor is called before the faults are installed; afterwards only the two empty folders
    // remain, so no record is left behind.
    trash.trashFor(item);
    const testing::SystemCallFaults faults([&](detail::SystemCall call, const fs::path& path, const fs::path&) {
        // EIO when syncing the info folder, which is the step that makes the just-written record
        // last.
        return call == detail::SystemCall::syncFolder && path == info ? EIO : 0;
    });

    const auto error = filesystemErrorOf([&] { trash.trashItem(item); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), std::errc::io_error);
    EXPECT_EQ(readFile(item), "clap");
    EXPECT_THAT(treeListing(home.dataHome() / "Trash"), ElementsAre("files/ 0700", "info/ 0700"));
}

TEST_F(TrashTest, EqualNamesGetNumberedNamesEachWithItsRecord)
{
    // A file left in the Trash without its record still holds its name.
    home.write(files() / "Other.clap", "left over");

    // The first of each pair is the original path, and the second is where the item ended up in
    // the trash.
    std::vector<std::pair<fs::path, fs::path>> trashed; // original, in the Trash
    for (const auto* folder : {"a", "b", "c"}) {
        const auto bundle = home.home() / folder / "Sample.vst3";
        fs::create_directories(bundle / "Contents");
        trashed.emplace_back(bundle, trash.trashItem(bundle));
    }
    for (const auto* folder : {"a", "b"}) {
        const auto file = home.write(home.home() / folder / "README", folder);
        trashed.emplace_back(file, trash.trashItem(file));
    }
    const auto other = home.write(home.home() / "Other.clap", "new");
    trashed.emplace_back(other, trash.trashItem(other));

    std::vector<std::string> names;
    for (const auto& [original, inTrash] : trashed) {
        names.push_back(inTrash.filename().string());
        EXPECT_EQ(readInfo(inTrash).path, original.string());
        EXPECT_FALSE(fs::exists(fs::symlink_status(original)));
    }
    // A number goes before the extension, or at the end when there is none. Other.clap starts at 2
    // because the leftover file still holds the plain name.
    EXPECT_THAT(names,
                ElementsAre("Sample.vst3", "Sample 2.vst3", "Sample 3.vst3", "README", "README 2", "Other 2.clap"));
    EXPECT_EQ(readFile(files() / "README 2"), "b");
    EXPECT_EQ(readFile(files() / "Other.clap"), "left over");
    // Exactly one record per trashed item, with no extra records.
    EXPECT_EQ(infoFilesBelow(home.dataHome()).size(), trashed.size());
}

TEST_F(TrashTest, RecordsPathsPercentEncoded)
{
    // Slashes and ~_.!*'-() stay as they are. Each UTF-8 byte and reserved character is encoded: Ü
    // becomes %C3%9C, and a space becomes %20.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Mes Plug-ins/Ünï (Beta) #1.vst3", "Mes%20Plug-ins/%C3%9Cn%C3%AF%20(Beta)%20%231.vst3"},
        {"x/a;b?c&d=e+f$g,h:i@j%k.clap", "x/a%3Bb%3Fc%26d%3De%2Bf%24g%2Ch%3Ai%40j%25k.clap"},
        {"y/~_.!*'-\t\"<>[]{}|\\^`.clap", "y/~_.!*'-%09%22%3C%3E%5B%5D%7B%7D%7C%5C%5E%60.clap"},
    };
    for (const auto& [relative, encoded] : cases) {
        SCOPED_TRACE(relative);
        const auto item = home.write(home.home() / relative, "plug-in");
        const auto info = readInfo(trash.trashItem(item));
        // The temporary home's own path is plain letters, digits, "-" and "/".
        EXPECT_EQ(info.path, home.home().string() + "/" + encoded);
    }
}

TEST_F(TrashTest, CutsLongNamesToLeaveRoomForTheRecord)
{
    std::string accents;
    std::string encodedAccents;
    // 125 é characters take 250 bytes in UTF-8; with ".vst3" that is 255, so adding ".trashinfo"
    // would exceed the 255-byte name limit.
    for (int i = 0; i < 125; ++i) {
        accents += "é";
        encodedAccents += "%C3%A9";
    }
    const std::vector<std::pair<std::string, std::string>> names{
        {std::string(250, 'x') + ".vst3", std::string(250, 'x') + ".vst3"},
        {accents + ".vst3", encodedAccents + ".vst3"},
    };
    for (const auto& [name, encodedName] : names) {
        SCOPED_TRACE(name);
        std::vector<std::string> trashedNames;
        for (const auto* folder : {"a", "b"}) {
            const auto bundle = home.home() / folder / name;
            fs::create_directories(bundle);
            const auto trashed = trash.trashItem(bundle);
            trashedNames.push_back(trashed.filename().string());
            EXPECT_TRUE(fs::is_directory(trashed));
            EXPECT_EQ(readInfo(trashed).path, (home.home() / folder).string() + "/" + encodedName);
        }
        for (const auto& trashedName : trashedNames) {
            // The item's name plus the 10 bytes of ".trashinfo" must fit in 255, leaving at most
            // 245 bytes for the name.
            EXPECT_LE(trashedName.size() + std::string(".trashinfo").size(), 255u);
            EXPECT_TRUE(trashedName.ends_with(".vst3"));
        }
        // The shortened name is a prefix of the original stem, and the ".vst3" extension is kept.
        EXPECT_TRUE(name.starts_with(trashedNames[0].substr(0, trashedNames[0].size() - 5)));
        EXPECT_TRUE(trashedNames[1].ends_with(" 2.vst3"));
        if (name.starts_with("é")) {
            // Each é is two bytes, so an even stem length means the cut fell between characters.
            EXPECT_EQ((trashedNames[0].size() - 5) % 2, 0u) << "cut inside a character";
        }
    }
}

TEST_F(TrashTest, AnItemNoTrashCanTakeStaysWithoutARecord)
{
    const auto bundle = home.home() / "VST3/Sample.vst3";
    struct Case {
        const char* title;
        std::function<void()> block;
        fs::path item;
    };
    // The first four cases put a file where a trash folder must be. In the last, the item is
    // .local, which holds the Trash itself, so the record is written and the move then fails.
    const std::vector<Case> cases{
        {"the Trash is a file", [&] { home.write(home.dataHome() / "Trash", "file"); }, bundle},
        {"the data folder is a file", [&] { home.write(home.dataHome(), "file"); }, bundle},
        {"its files folder is a file",
         [&] {
             fs::create_directories(home.dataHome() / "Trash/info");
             home.write(files(), "file");
         },
         bundle},
        {"its info folder is a file",
         [&] {
             fs::create_directories(files());
             home.write(home.dataHome() / "Trash/info", "file");
         },
         bundle},
        // The record is written before the move fails.
        {"the item holds the Trash",
         [&] {
             fs::create_directories(files());
             fs::create_directories(home.dataHome() / "Trash/info");
         },
         home.home() / ".local"},
    };
    for (const auto& [title, block, item] : cases) {
        SCOPED_TRACE(title);
        // In the last case this write creates .local itself as the item.
        home.write(item / "Contents/Info.plist", "<plist/>");
        block();
        const auto contents = treeListing(item);

        // The error must name the item, whichever step failed.
        const auto error = filesystemErrorOf([&, &path = item] { trash.trashItem(path); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->path1(), item);

        EXPECT_EQ(treeListing(item), contents);
        // A failed attempt leaves no record anywhere below the data home, including the one
        // written before the move.
        EXPECT_THAT(infoFilesBelow(home.dataHome()), IsEmpty());
        fs::remove_all(item);
        // Removing .local also clears the data home and any blocker a case placed in it, so the
        // next case starts clean.
        fs::remove_all(home.home() / ".local");
    }

    const auto missing = home.home() / "Missing.vst3";
    // A missing item fails with ENOENT before any trash folder is made.
    const auto error = filesystemErrorOf([&] { trash.trashItem(missing); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(error->path1(), missing);
    EXPECT_FALSE(fs::exists(home.dataHome() / "Trash"));
}

TEST_F(TrashTest, ChoosesTheTopDirectoryTrashSafely)
{
    const auto uid = std::to_string(::getuid());
    const auto top = home.root() / "volume";
    // Makes a world-writable folder with the sticky bit, the form a shared .Trash must have.
    const auto sticky = [](const fs::path& folder) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
    };
    struct Case {
        const char* title;
        std::function<void()> prepare;
        std::string expected; // relative to the top; empty: no trash can be used
    };
    // .Trash/uid is used only when .Trash is a real sticky folder and the uid entry is absent or a
    // folder. Otherwise the code falls back to .Trash-uid, and if that is a link or a file, no
    // trash can be used.
    const std::vector<Case> cases{
        {"nothing there yet", [] {}, ".Trash-" + uid},
        {"a shared trash", [&] { sticky(top / ".Trash"); }, ".Trash/" + uid},
        {"a shared trash with this user's folder",
         [&] {
             sticky(top / ".Trash");
             fs::create_directories(top / ".Trash" / uid / "files");
             fs::permissions(top / ".Trash" / uid, fs::perms::owner_all);
             fs::permissions(top / ".Trash" / uid / "files", fs::perms::owner_all);
         },
         ".Trash/" + uid},
        {"a shared trash without the sticky bit", [&] { fs::create_directories(top / ".Trash"); }, ".Trash-" + uid},
        {"a link to a shared trash",
         [&] {
             sticky(home.root() / "elsewhere");
             fs::create_directory_symlink(home.root() / "elsewhere", top / ".Trash");
         },
         ".Trash-" + uid},
        {"a shared trash whose user folder is a file",
         [&] {
             sticky(top / ".Trash");
             home.write(top / ".Trash" / uid, "file");
         },
         ".Trash-" + uid},
        {"a user trash that is a link",
         [&] {
             fs::create_directories(home.root() / "elsewhere");
             fs::create_directory_symlink(home.root() / "elsewhere", top / (".Trash-" + uid));
         },
         ""},
        {"a user trash that is a file", [&] { home.write(top / (".Trash-" + uid), "file"); }, ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        fs::create_directories(top);
        testCase.prepare();

        if (testCase.expected.empty()) {
            EXPECT_THROW(Trash::topDirectoryTrash(top), fs::filesystem_error);
            // When the fallback is a link, nothing may have been created through it in the folder
            // it points to.
            if (fs::exists(home.root() / "elsewhere")) {
                EXPECT_THAT(treeListing(home.root() / "elsewhere"), IsEmpty()) << "made folders through a link";
            }
        } else {
            EXPECT_EQ(Trash::topDirectoryTrash(top), top / testCase.expected);
            // The empty name checks the trash root itself, and each of the three must be a real
            // 0700 folder, not a link.
            for (const auto* folder : {"", "files", "info"}) {
                const auto info = fs::symlink_status(top / testCase.expected / folder);
                EXPECT_EQ(info.type(), fs::file_type::directory) << folder;
                EXPECT_EQ(info.permissions(), fs::perms::owner_all) << folder;
            }
        }
        fs::remove_all(top);
        fs::remove_all(home.root() / "elsewhere");
    }
}

TEST_F(TrashTest, ItemsOnAnotherFileSystemGoToItsOwnTrash)
{
    const testing::OtherFileSystemFolder other;
    const auto volume = other.pathOtherThan(home.root());
    // Skipped when no folder on a different file system is available.
    if (volume.empty())
        GTEST_SKIP() << "/dev/shm is missing or on the same file system as " << home.root();
    const auto top = volume.parent_path();
    const auto uid = std::to_string(::getuid());
    // Whatever this test adds to the real trash of /dev/shm goes again at its end.
    std::vector<fs::path> madeHere;
    // Only trash folders that do not exist yet are noted, so the cleanup removes nothing that was
    // already in the real trash.
    for (const auto& candidate : {top / ".Trash" / uid, top / (".Trash-" + uid)})
        if (!fs::exists(fs::symlink_status(candidate)))
            madeHere.push_back(candidate);
    fs::path trashed;
    // The unique_ptr acts as a scope guard whose deleter runs even when an assertion ends the test
    // early.
    const std::unique_ptr<void, std::function<void(void*)>> cleanUp(&madeHere, [&](void*) {
        std::error_code ignored;
        if (!trashed.empty()) {
            fs::remove(infoFileOf(trashed), ignored);
            fs::remove_all(trashed, ignored);
        }
        for (const auto& folder : madeHere)
            fs::remove_all(folder, ignored);
    });
    const auto item = volume / "Sample Ü.vst3";
    home.write(item / "Contents/Info.plist", "<plist/>");

    trashed = trash.trashItem(item);

    // The item's trash is the one topDirectoryTrash picks for that file system's top.
    EXPECT_EQ(trashed.parent_path().parent_path(), Trash::topDirectoryTrash(top));
    EXPECT_EQ(readFile(trashed / "Contents/Info.plist"), "<plist/>");
    EXPECT_FALSE(fs::exists(fs::symlink_status(item)));
    // On another file system the recorded path is relative to its top: the volume folder's name,
    // then the encoded item name.
    EXPECT_EQ(readInfo(trashed).path, volume.filename().string() + "/Sample%20%C3%9C.vst3");
    // The home trash must not even be created for an item elsewhere.
    EXPECT_FALSE(fs::exists(home.dataHome() / "Trash")) << "the home trash is for the home's file system";
}

} // namespace
} // namespace virodo

/*
 * Checks the low-level file helpers through SystemCallFaults, which makes chosen system calls on
 * chosen paths fail with a given errno. A folder sync is expected to fail on real disk errors but
 * to succeed when the file system reports that it cannot sync folders, and that split must reach
 * AtomicFile::write and FileMoves::syncTree too. createFolders must sync each new folder into its
 * parent. FileMoves::renamesBetween must detect another mount by a refused rename and leave the
 * tree as it was.
 */
#include "VirodoCore/SystemCalls.h"

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "VirodoCore/AtomicFile.h"
#include "VirodoCore/FileMoves.h"
#include "support/FileTree.h"
#include "support/SystemCallFaults.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::SystemCallFaults;
using testing::TempHomeTest;
using testing::treeListing;

using SystemCallsTest = TempHomeTest;

// Only a file system that cannot sync a folder at all passes; the disk's own failure is the caller's.
TEST_F(SystemCallsTest, AFolderSyncFailsOnEveryErrorButAFileSystemThatCannotSync)
{
    struct Case {
        int error;
        bool fails;
    };
    // EINVAL and ENOTSUP stand for a file system that cannot sync a folder, so they are swallowed;
    // EIO, ENOSPC and EROFS must surface.
    const Case cases[] = {{EIO, true}, {ENOSPC, true}, {EROFS, true}, {EINVAL, false}, {ENOTSUP, false}};
    const auto folder = home.home() / "records";
    for (const auto& testCase : cases) {
        const int error = testCase.error;
        SCOPED_TRACE(std::generic_category().message(error));
        // Only the sync of this exact folder fails, so syncs of its parents and other folders
        // still succeed.
        const SystemCallFaults faults([&](detail::SystemCall call, const fs::path& path, const fs::path&) {
            return call == detail::SystemCall::syncFolder && path == folder ? error : 0;
        });
        std::optional<std::error_code> syncError;
        std::optional<std::error_code> writeError;
        std::optional<std::error_code> treeError;
        try {
            // The folder is created first because syncing needs it to exist; both calls share one
            // try block.
            SystemCalls::createFolders(folder);
            SystemCalls::syncFolder(folder);
        } catch (const fs::filesystem_error& thrown) {
            syncError = thrown.code();
        }
        try {
            // The atomic write must sync its folder, so the injected error has to surface here
            // too.
            AtomicFile::write(folder / "record.json", "new");
        } catch (const fs::filesystem_error& thrown) {
            writeError = thrown.code();
        }
        try {
            // The tree sync starts at the home and reaches the faulted folder below it.
            FileMoves::syncTree(home.home());
        } catch (const fs::filesystem_error& thrown) {
            treeError = thrown.code();
        }
        if (testCase.fails) {
            EXPECT_EQ(syncError, std::error_code(error, std::generic_category()));
            EXPECT_EQ(writeError, std::error_code(error, std::generic_category())) << "a write that may not last";
            EXPECT_EQ(treeError, std::error_code(error, std::generic_category()));
        } else {
            EXPECT_FALSE(syncError);
            EXPECT_FALSE(writeError);
            EXPECT_FALSE(treeError);
        }
    }
    // A missing folder always throws, whatever the fault table says.
    EXPECT_THROW(SystemCalls::syncFolder(home.home() / "missing"), fs::filesystem_error);
}

// Each folder made is synced into its parent, the top one too, so that none is lost with what it holds.
TEST_F(SystemCallsTest, CreatesFoldersDurably)
{
    const auto root = home.home();
    struct Case {
        const char* title;
        fs::path folder;
        std::vector<fs::path> synced;
    };
    // Cases run in order on one tree. The first creates a, a/b and a/b/c and syncs each new
    // folder's parent: the root, a and a/b. The second adds only d, so only a/b/c is synced.
    const std::vector<Case> cases{
        {"three missing levels", root / "a/b/c", {root, root / "a", root / "a/b"}},
        {"one missing level below them", root / "a/b/c/d", {root / "a/b/c"}},
        {"a folder that is there", root / "a/b", {}},
        {"a link to a folder", root / "link", {}},
    };
    // The link dangles until the first case creates a, and by its own case it resolves to an
    // existing folder, so nothing is synced.
    fs::create_directory_symlink(root / "a", root / "link");
    for (const auto& [title, folder, synced] : cases) {
        SCOPED_TRACE(title);
        // The log records every folder sync made while it is in scope.
        const testing::FolderSyncLog log;
        SystemCalls::createFolders(folder);
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(log.synced(), synced);
    }

    home.write(root / "file", "in the way");
    // A file standing at the path, or at one of its parents, must give ENOTDIR rather than be
    // replaced.
    for (const auto& blocked : {root / "file", root / "file/below"}) {
        try {
            SystemCalls::createFolders(blocked);
            ADD_FAILURE() << "created " << blocked;
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.code(), std::errc::not_a_directory) << blocked;
        }
    }
}

// Renames tell mounts apart where device numbers do not; the probe leaves both folders as they were.
TEST_F(SystemCallsTest, RenamesBetweenTellsAnotherMountByItsRefusal)
{
    const auto inside = home.home() / "Bound";
    const auto outside = home.home() / "Plain";
    fs::create_directories(inside / "Deeper");
    fs::create_directories(outside);
    // Any rename with one end inside Bound and the other outside gets EXDEV, which mimics a bind
    // mount whose device numbers match.
    const SystemCallFaults faults([&](detail::SystemCall call, const fs::path& from, const fs::path& to) {
        const bool crosses = SystemCallFaults::isWithin(from, inside) != SystemCallFaults::isWithin(to, inside);
        return call == detail::SystemCall::rename && crosses ? EXDEV : 0;
    });

    const auto before = treeListing(home.home());
    EXPECT_TRUE(FileMoves::renamesBetween(outside, home.home()));
    EXPECT_TRUE(FileMoves::renamesBetween(inside, inside / "Deeper"));
    EXPECT_FALSE(FileMoves::renamesBetween(outside, inside));
    EXPECT_FALSE(FileMoves::renamesBetween(inside / "Deeper", outside));
    // The probe renames leave nothing behind, so the tree listing is unchanged.
    EXPECT_EQ(treeListing(home.home()), before);

    // A move across takes the copying way.
    home.write(outside / "Item.vst3/Contents/Info.plist", "item");
    // Because the rename is refused, moveItem has to copy the bundle and then remove the source.
    FileMoves::moveItem(outside / "Item.vst3", inside / "Item.vst3");
    EXPECT_EQ(readFile(inside / "Item.vst3/Contents/Info.plist"), "item");
    EXPECT_FALSE(fs::exists(outside / "Item.vst3"));
}

} // namespace
} // namespace virodo

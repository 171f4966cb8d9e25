/*
 * Tests the FileMoves operations on real files under a temporary home. The operations cover moving
 * whole items by rename or by copying, swapping two items, refusing to replace an existing
 * destination, leaving nothing behind when a copy fails, and crossing file systems. Each test
 * builds a source with known modes, links and times and records describe() of it before the
 * operation. It then compares that record with describe() of where the item should now be, so any
 * change of content, mode, nanosecond time or link target shows as a difference. The outside
 * folder is checked afterwards to show that no copy followed the absolute link. The last test runs
 * as root and forks a child that drops privileges, so it can exercise read-only folders as an
 * ordinary user.
 */
#include "VirodoCore/FileMoves.h"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/FileTree.h"
#include "support/OtherFileSystem.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::filesystemErrorOf;
using ::testing::IsEmpty;
using testing::readFile;
using testing::setTreeTimes;
using testing::treeListing;

// Uses lstat rather than stat, so a link is described itself and a dangling link still has a
// status; a failure throws with errno and the path.
struct stat statusOf(const fs::path& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), path.string());
    return info;
}

// Fixture that adds bundle builders and a before-and-after description to TempHomeTest, whose home
// supplies the root folder and file writing.
class FileMovesTest : public testing::TempHomeTest {
protected:
    // A bundle as installs have them, with a link inside it and an absolute link to a folder outside it
    // (which a copy must not follow), and times of its own.
    fs::path makeBundle(const fs::path& folder)
    {
        auto bundle = folder / "Sample.vst3";
        home.write(bundle / "Contents/Info.plist", "<plist/>");
        home.write(bundle / "Contents/x86_64-linux/Sample.so", "ELF");
        // Modes 0755 on the library and 0750 on Resources differ from the defaults, so a copy that
        // loses modes shows in describe().
        fs::permissions(bundle / "Contents/x86_64-linux/Sample.so", fs::perms(0755));
        fs::create_directories(bundle / "Contents/Resources/Empty");
        fs::permissions(bundle / "Contents/Resources", fs::perms(0750));
        // Current is a relative link; a move must keep it as a link with the same target text, not
        // replace it with a copy of the folder.
        fs::create_directory_symlink("x86_64-linux", bundle / "Contents/Current");
        fs::create_directory_symlink(outside(), bundle / "Contents/Outside");
        // Times are set last, because creating entries changes folder times; the nanosecond part
        // also exposes any copy that keeps only whole seconds.
        setTreeTimes(bundle, 1'600'000'000, 123'456'789);
        return bundle;
    }

    fs::path outside()
    {
        // The folder is filled only on the first call, so each later makeBundle reuses it and its
        // single file can be checked as unchanged.
        auto folder = home.root() / "outside";
        if (!fs::exists(folder))
            home.write(folder / "secret", "not to be copied");
        return folder;
    }

    // The source as a move must leave it: its listing and the item's own type, mode and time.
    std::vector<std::string> describe(const fs::path& item)
    {
        const auto info = statusOf(item);
        // For a folder the recursive listing comes first. The final line adds the item's own raw
        // mode and its mtime to the nanosecond, plus the link target for a link or the content for
        // a regular file.
        auto lines = S_ISDIR(info.st_mode) ? treeListing(item, true) : std::vector<std::string>{};
        lines.push_back(std::to_string(info.st_mode) + " @" + std::to_string(info.st_mtim.tv_sec) + "."
                        + std::to_string(info.st_mtim.tv_nsec)
                        + (S_ISLNK(info.st_mode) ? " -> " + fs::read_symlink(item).string() : "")
                        + (S_ISREG(info.st_mode) ? " =" + readFile(item) : ""));
        return lines;
    }
};

using Move = std::function<void(const fs::path&, const fs::path&)>;

TEST_F(FileMovesTest, MovesFoldersFilesAndLinksWhole)
{
    // Both movers must carry a bundle, a file and a dangling link into a new parent folder and
    // produce identical describe() output.
    const std::vector<std::pair<const char*, Move>> moves{
        {"rename", FileMoves::moveItem},
        {"copy", FileMoves::moveByCopying},
    };
    for (const auto& [method, move] : moves) {
        const std::vector<std::pair<const char*, std::function<fs::path(const fs::path&)>>> items{
            {"a bundle folder", [&](const fs::path& folder) { return makeBundle(folder); }},
            {"a file",
             [&](const fs::path& folder) {
                 auto file = home.write(folder / "Sample.clap", "clap");
                 fs::permissions(file, fs::perms(0700));
                 setTreeTimes(folder, 1'500'000'000, 5);
                 return file;
             }},
            {"a dangling link",
             [&](const fs::path& folder) {
                 fs::create_directories(folder);
                 fs::create_symlink("/nowhere/at/all", folder / "Link.vst3");
                 setTreeTimes(folder, 1'400'000'000, 7);
                 return folder / "Link.vst3";
             }},
        };
        for (const auto& [kind, make] : items) {
            SCOPED_TRACE(std::string(method) + ", " + kind);
            const auto source = make(home.root() / "from");
            const auto destination = home.root() / "to" / source.filename();
            fs::create_directories(destination.parent_path());
            const auto before = describe(source);
            const auto inode = statusOf(source).st_ino;

            move(source, destination);

            // symlink_status is used so that a dangling link left at the source still counts as
            // present.
            EXPECT_FALSE(fs::exists(fs::symlink_status(source)));
            EXPECT_EQ(describe(destination), before);
            // Temporary or half-finished entries left beside the destination would show up in this
            // listing.
            std::vector<fs::path> beside;
            for (const auto& entry : fs::directory_iterator(destination.parent_path()))
                beside.push_back(entry.path().filename());
            EXPECT_THAT(beside, ElementsAre(destination.filename())) << "nothing left beside the destination";
            // Only a rename can keep the inode number; a copy always creates new inodes.
            if (std::string(method) == "rename") {
                EXPECT_EQ(statusOf(destination).st_ino, inode) << "a move on one file system renames";
            }
            // The target of the absolute link must still hold just its one unchanged file, showing
            // that no move wrote through the link.
            EXPECT_THAT(treeListing(outside()), ElementsAre("secret 0644 =not to be copied"));
            // Both sides are cleared so the next item starts from empty folders.
            fs::remove_all(home.root() / "from");
            fs::remove_all(home.root() / "to");
        }
    }
}

// A bundle and a file change places in one step: neither name is ever without an item.
TEST_F(FileMovesTest, ExchangesTwoItemsWhole)
{
    // After the swap each path must describe what the other held. A second exchange with a missing
    // partner must fail with no_such_file_or_directory and leave the bundle path as the first swap
    // left it.
    const auto bundle = makeBundle(home.root() / "a");
    const auto file = home.write(home.root() / "b/Sample.clap", "clap");
    const auto bundleBefore = describe(bundle);
    const auto fileBefore = describe(file);

    ASSERT_TRUE(FileMoves::exchange(bundle, file)) << "every file system the tests run on can swap";

    EXPECT_EQ(describe(file), bundleBefore);
    EXPECT_EQ(describe(bundle), fileBefore);
    // syncTree is run on a folder and on a file after the swap, and the test expects it to finish
    // without throwing.
    FileMoves::syncTree(file);
    FileMoves::syncTree(bundle);
    const auto error = filesystemErrorOf([&] { FileMoves::exchange(bundle, home.root() / "missing"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(describe(bundle), fileBefore);
}

TEST_F(FileMovesTest, NeverReplacesWhatIsAtTheDestination)
{
    const std::vector<std::pair<const char*, Move>> moves{
        {"rename", FileMoves::moveItem},
        {"copy", FileMoves::moveByCopying},
        {"rename only", FileMoves::renameWithoutReplacing},
    };
    // A dangling link counts as occupying the name, even though fs::exists on it would report
    // false.
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> occupants{
        {"a file", [&](const fs::path& at) { home.write(at, "old"); }},
        // A plain rename() replaces an empty folder without a word.
        {"an empty folder", [](const fs::path& at) { fs::create_directories(at); }},
        {"a dangling link", [](const fs::path& at) { fs::create_symlink("/nowhere", at); }},
    };
    for (const auto& [method, move] : moves) {
        for (const auto& [occupant, occupy] : occupants) {
            // Every mover is tried against every occupant with both a folder source and a file
            // source, and each combination must fail with file_exists naming both paths.
            for (const bool sourceIsFolder : {true, false}) {
                SCOPED_TRACE(std::string(method) + " onto " + occupant + (sourceIsFolder ? ", folder" : ", file"));
                const auto source = sourceIsFolder ? makeBundle(home.root() / "from")
                                                   : home.write(home.root() / "from/Sample.clap", "new");
                const auto destination = home.root() / "to" / source.filename();
                fs::create_directories(destination.parent_path());
                occupy(destination);
                const auto sourceBefore = describe(source);
                // Listing the whole parent catches both changes to the occupant and stray entries
                // left beside it.
                const auto destinationBefore = treeListing(destination.parent_path(), true);

                // The init-capture gives the structured binding move a name that the lambda can
                // capture, since structured bindings cannot be captured directly before C++20.
                const auto error = filesystemErrorOf([&, &call = move] { call(source, destination); });
                ASSERT_TRUE(error);
                EXPECT_EQ(error->code(), std::errc::file_exists);
                EXPECT_EQ(error->path1(), source);
                EXPECT_EQ(error->path2(), destination);
                EXPECT_EQ(describe(source), sourceBefore);
                EXPECT_EQ(treeListing(destination.parent_path(), true), destinationBefore);
                fs::remove_all(home.root() / "from");
                fs::remove_all(home.root() / "to");
            }
        }
    }
}

TEST_F(FileMovesTest, AMissingSourceIsNamedInTheError)
{
    // Both movers must report a missing source as path1 with no_such_file_or_directory and create
    // nothing at the destination.
    for (const Move& move : {Move(FileMoves::moveItem), Move(FileMoves::moveByCopying)}) {
        const auto source = home.root() / "Missing.vst3";
        const auto error = filesystemErrorOf([&] { move(source, home.root() / "Elsewhere.vst3"); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(error->path1(), source);
        EXPECT_FALSE(fs::exists(fs::symlink_status(home.root() / "Elsewhere.vst3")));
    }
}

TEST_F(FileMovesTest, AFailedCopyLeavesNoTraceAndTheSourceWhole)
{
    const auto source = makeBundle(home.root() / "from");
    // A named pipe cannot be copied; it sits among files that are copied before and after it.
    const auto pipe = source / "Contents/Resources/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // The times are set again after mkfifo, because adding the pipe changed the time of Resources.
    setTreeTimes(source, 1'600'000'000, 1);
    const auto before = describe(source);
    const auto destination = home.root() / "to" / "Sample.vst3";
    fs::create_directories(destination.parent_path());

    // The pipe makes the copy fail partway. The error is not_supported, with the pipe as path1 and
    // the destination as path2.
    const auto error = filesystemErrorOf([&] { FileMoves::moveByCopying(source, destination); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), std::errc::not_supported);
    EXPECT_EQ(error->path1(), pipe);
    EXPECT_EQ(error->path2(), destination);

    // The source must be unchanged and the destination's parent empty, so no part of the copy may
    // remain.
    EXPECT_EQ(describe(source), before);
    EXPECT_THAT(treeListing(destination.parent_path()), IsEmpty());
}

TEST_F(FileMovesTest, MovesAcrossRealFileSystemsBothWays)
{
    const testing::OtherFileSystemFolder other;
    // An empty path means there is no folder on a separate file system, and the test is skipped.
    const auto elsewhere = other.pathOtherThan(home.root());
    if (elsewhere.empty())
        GTEST_SKIP() << "/dev/shm is missing or on the same file system as " << home.root();

    const auto source = makeBundle(home.root() / "from");
    const auto before = describe(source);

    // Across devices a plain rename cannot work, yet moveItem must still give an identical
    // describe() result in both directions and leave the other folder empty.
    FileMoves::moveItem(source, elsewhere / "Sample.vst3");
    EXPECT_FALSE(fs::exists(fs::symlink_status(source)));
    EXPECT_EQ(describe(elsewhere / "Sample.vst3"), before);

    FileMoves::moveItem(elsewhere / "Sample.vst3", source);
    EXPECT_EQ(describe(source), before);
    EXPECT_THAT(treeListing(elsewhere), IsEmpty());
}

} // namespace
} // namespace virodo

namespace virodo {
namespace {

// As an ordinary user, whom folder permissions bind as they never bind root: a bundle with read-only
// folders is moved by copying, and neither the copy nor the removal of the original may trip over them.
TEST(FileMovesAsUserTest, CopiesAndRemovesReadOnlyFolders)
{
    // Root is needed to give the tree to another owner and to switch users in the child.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // The uid and gid the child process switches to.
    constexpr uid_t kNobody = 65534;
    std::string pattern = "/tmp/virodo-user-move-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then names the new folder.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const auto source = root / "from" / "Echo.vst3";
    fs::create_directories(source / "Contents" / "Resources");
    std::ofstream(source / "Contents" / "Resources" / "a.txt") << "a";
    fs::create_directories(root / "to");
    // The recursive iterator does not visit root itself, so root is handed over separately just
    // below.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(root.c_str(), kNobody, kNobody), 0);
    // Folders with mode 0555 bar a non-root owner from adding or removing entries, which is the
    // case the copy and the removal must handle.
    ASSERT_EQ(::chmod((source / "Contents" / "Resources").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(source.c_str(), 0555), 0);

    // Only the child gives up root; the parent stays root so it can check the result and remove
    // the folder.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Supplementary groups and the gid are dropped before the uid, because once the uid is
        // unprivileged the process can no longer change them. Exit code 2 marks a failed switch.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0
            || ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(2);
        // The exit code carries the outcome: 1 for any exception and 0 for success. _exit skips
        // exit handlers, so the child's copy of the test state runs no cleanup.
        try {
            FileMoves::moveByCopying(source, root / "to" / "Echo.vst3");
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    const auto moved = root / "to" / "Echo.vst3";
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(readFile(moved / "Contents" / "Resources" / "a.txt"), "a");
    // Both copied folders must end with the source's 0555 mode, even though the copy had to place
    // entries in them.
    EXPECT_EQ(statusOf(moved).st_mode & 07777, 0555u);
    EXPECT_EQ(statusOf(moved / "Contents" / "Resources").st_mode & 07777, 0555u);
    std::vector<std::string> leftovers;
    for (const auto& entry : fs::directory_iterator(root / "to"))
        leftovers.push_back(entry.path().filename().string());
    EXPECT_THAT(leftovers, ElementsAre("Echo.vst3"));

    // Removal runs as root, which folder modes do not block.
    fs::remove_all(root);
}

} // namespace
} // namespace virodo

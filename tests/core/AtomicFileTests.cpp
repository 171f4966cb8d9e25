/*
 * Checks AtomicFile's one-call write, its streaming Writer and its bounded read, each inside a
 * temporary home from TempHomeTest. A write must create missing folders, replace the target whole,
 * apply the requested permissions, and leave no temporary entry. A failing write must throw
 * filesystem_error and leave existing entries as they were. A Writer shows nothing at the target
 * until commit, and an uncommitted Writer leaves the old file alone. read returns contents only
 * for a regular file, reached directly or through a symlink, whose size is within the limit.
 */
#include "VirodoCore/AtomicFile.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/TempHome.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempHomeTest;

// Names are sorted so comparisons ignore directory iteration order, and a full listing also shows
// any stray temporary file.
std::vector<std::string> entriesOf(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Masking with 0777 keeps only the permission bits. The zeroed struct makes a failed stat yield 0
// after recording the failure.
unsigned modeOf(const fs::path& path)
{
    struct stat status { };
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 0777;
}

using AtomicFileTest = TempHomeTest;

TEST_F(AtomicFileTest, WritesIntoMissingFoldersAndReplacesWholeLeavingNothingElse)
{
    const auto target = home.home() / "a/b/c/record.json";
    // The first text is longer than the second, so checking the exact second text shows the
    // replacement leaves no tail of the first.
    AtomicFile::write(target, "first, and longer than the second");
    EXPECT_EQ(readFile(target), "first, and longer than the second");
    AtomicFile::write(target, "second");
    EXPECT_EQ(readFile(target), "second");
    EXPECT_EQ(entriesOf(target.parent_path()), std::vector<std::string>{"record.json"});
}

TEST_F(AtomicFileTest, CreatesTheFileWithTheGivenPermissions)
{
    struct Case {
        fs::perms permissions;
        unsigned mode;
    };
    const Case cases[] = {
        {AtomicFile::ordinaryPermissions, 0644},
        {AtomicFile::ownerOnlyPermissions, 0600},
    };
    // Fixing the umask keeps the expected modes independent of the runner's own umask; the old
    // umask is restored after the loop.
    const mode_t previous = ::umask(022);
    for (const auto& c : cases) {
        // The file name is the decimal text of the octal mode, so 0644 gives "420" and 0600 gives
        // "384".
        const auto target = home.home() / "modes" / std::to_string(c.mode);
        AtomicFile::write(target, "x", c.permissions);
        EXPECT_EQ(modeOf(target), c.mode);
        // Replacing a file gives the new one the asked mode, whatever the old one had.
        AtomicFile::write(target, "y",
                          c.permissions == AtomicFile::ordinaryPermissions ? AtomicFile::ownerOnlyPermissions
                                                                           : AtomicFile::ordinaryPermissions);
        // The second write asks for the other permission set, so the mode must change on
        // replacement.
        EXPECT_NE(modeOf(target), c.mode);
    }
    ::umask(previous);
}

TEST_F(AtomicFileTest, FailsWithoutLeavingATemporaryFileOrTouchingWhatIsThere)
{
    // A regular file where a folder should be, and a folder where the file should be.
    home.write("blocked", "a file, not a folder");
    fs::create_directories(home.home() / "occupied/record.json/inside");

    struct Case {
        fs::path target;
        fs::path folder;
        std::vector<std::string> entries;
    };
    // The first two cases need folders below a regular file, and the third would replace a folder.
    // In each case, the listing must show only the entries that were there before.
    const Case cases[] = {
        {home.home() / "blocked/record.json", home.home(), {"blocked", "occupied"}},
        {home.home() / "blocked/deeper/record.json", home.home(), {"blocked", "occupied"}},
        {home.home() / "occupied/record.json", home.home() / "occupied", {"record.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_THROW(AtomicFile::write(c.target, "{}"), fs::filesystem_error);
        EXPECT_EQ(entriesOf(c.folder), c.entries);
    }
    EXPECT_EQ(readFile(home.home() / "blocked"), "a file, not a folder");
    EXPECT_TRUE(fs::is_directory(home.home() / "occupied/record.json/inside"));
}

TEST_F(AtomicFileTest, AWriterShowsItsPiecesOnlyOnCommitAndLeavesNothingWithout)
{
    const auto target = home.write("large/package.zip", "earlier");
    {
        // The Writer goes out of scope here without commit.
        AtomicFile::Writer dropped(target);
        dropped.append("never ");
        dropped.append("seen");
    }
    EXPECT_EQ(entriesOf(target.parent_path()), std::vector<std::string>{"package.zip"});
    EXPECT_EQ(readFile(target), "earlier");

    AtomicFile::Writer writer(target);
    writer.append("first, ");
    writer.append("second");
    // Appended pieces stay invisible at the target until commit.
    EXPECT_EQ(readFile(target), "earlier");
    writer.commit();
    EXPECT_EQ(readFile(target), "first, second");
    EXPECT_EQ(entriesOf(target.parent_path()), std::vector<std::string>{"package.zip"});
}

TEST_F(AtomicFileTest, AWriterKeepsEveryByteWhileTheDiskTakesTheFileDuringTheWrite)
{
    // Pieces that end nowhere near a write-back boundary, over several ranges and a part of one.
    const auto range = static_cast<std::size_t>(AtomicFile::Writer::writeBackRange);
    std::string bytes;
    // Each run is range/3 + 7·index bytes of its own letter, generated until at least 3.5 ranges
    // are built, so a lost or shifted piece changes the result. Slices of range/5 + 1 bytes (201
    // for a 1000-byte range) do not divide the range, so their ends fall off its boundaries.
    for (std::size_t index = 0; bytes.size() < 3 * range + range / 2; ++index)
        bytes += std::string(range / 3 + 7 * index, static_cast<char>('a' + index % 26));
    const auto target = home.home() / "large/package.zip";

    AtomicFile::Writer writer(target);
    for (std::size_t offset = 0; offset < bytes.size(); offset += range / 5 + 1)
        writer.append(std::string_view(bytes).substr(offset, range / 5 + 1));
    writer.commit();

    // Comparing with == avoids printing several ranges of bytes on failure.
    EXPECT_TRUE(readFile(target) == bytes);
}

TEST_F(AtomicFileTest, ReadsOnlyWholeRegularFilesWithinTheLimit)
{
    const auto file = home.write("file", "12345");
    const auto empty = home.write("empty", "");
    const auto fifo = home.home() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directories(home.home() / "folder");
    fs::create_symlink(file, home.home() / "link");

    struct Case {
        fs::path path;
        std::uintmax_t limit;
        std::optional<std::string> contents;
    };
    // The limit is inclusive: five bytes with a limit of five are read, and an empty file reads
    // with a limit of zero. A missing path, a path below a file, a folder, or a FIFO each give
    // nullopt.
    const Case cases[] = {
        {file, 5, "12345"},
        {file, 4, std::nullopt},
        {empty, 0, ""},
        {home.home() / "link", 5, "12345"},
        {home.home() / "missing", 5, std::nullopt},
        {home.home() / "file/below", 5, std::nullopt},
        {home.home() / "folder", 5, std::nullopt},
        // Nothing writes into the FIFO: a read that waited for a writer would never return.
        {fifo, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(AtomicFile::read(c.path, c.limit), c.contents);
    }
}

} // namespace
} // namespace virodo

#pragma once

#include <filesystem>

// Moves that never replace what is already at the destination. Failures throw
// std::filesystem::filesystem_error naming the item and the destination; anything at the destination
// fails with std::errc::file_exists.
namespace virodo::FileMoves {

// Renames within one file system. Where the file system cannot rename without replacing, a file is
// linked and unlinked instead, and a folder is renamed after checking that its destination is free:
// something created there in that instant could still be replaced (an empty folder) — the best such a
// file system allows.
void renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames where it can; across file systems it moves by copying (`moveByCopying`).
void moveItem(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the item (a whole folder tree, symbolic links kept as links and never followed, permissions and
// modification times kept) into a private folder beside the destination, renames the finished copy into
// place without replacing, and only then removes the source. A failed copy is removed and leaves the
// source whole. If the source cannot be removed afterwards, the error says so and the destination stays
// complete.
void moveByCopying(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace virodo::FileMoves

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

// Whether an item renames from the folder `from` into the folder `to`: false across file systems, and
// across two mounts of one file system (a bind mount), which share a device number but refuse renames
// with EXDEV all the same. Changes nothing.
bool renamesBetween(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames where it can; where the rename fails with EXDEV (another file system, or another mount of
// this one), it moves by copying (`moveByCopying`).
void moveItem(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the item (a whole folder tree, symbolic links kept as links and never followed, permissions and
// modification times kept) into a private folder beside the destination, renames the finished copy into
// place without replacing, and only then removes the source. A failed copy is removed and leaves the
// source whole. If the source cannot be removed afterwards, the error says so and the destination stays
// complete.
void moveByCopying(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a tree that this user owns, opening its folders to their owner where they would bar the
// removal. Never throws.
void removeTree(const std::filesystem::path& path, std::error_code& error);

// Swaps the two items in one step (renameat2 with RENAME_EXCHANGE), so that neither name is ever without
// an item. False, with nothing changed, where the file system cannot swap; any other failure throws.
bool exchange(const std::filesystem::path& first, const std::filesystem::path& second);

// Syncs every file and folder of the tree, links not followed, so that all of it outlasts a power cut.
// Throws the first failure.
void syncTree(const std::filesystem::path& root);

} // namespace virodo::FileMoves

#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <sys/types.h>

// The few POSIX calls the file components share, each with its retry when a signal interrupts it and its
// errno turned into the file-system error, written once so that no component gets them subtly different.
namespace virodo::SystemCalls {

// The longest name of one item, in bytes, as most file systems count it.
inline constexpr std::size_t nameLimit = 255;

// errno as an error code that compares equal to the std::errc values.
std::error_code lastError();

// std::filesystem::filesystem_error for `path` (and `other`), with errno or the given error.
[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path);
[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path, std::error_code error);
[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path,
                                 const std::filesystem::path& other, std::error_code error);

// read(2), repeated while a signal interrupts it: the bytes read, 0 at the end, or -1 with errno set.
ssize_t readSome(int fd, void* buffer, std::size_t size);
// Writes every byte, going on after short and interrupted writes; the failed write's error, or none.
std::error_code writeAll(int fd, std::string_view bytes);

// Makes the folder's entries (what was created, renamed or removed in it) last through a power cut. Some
// file systems refuse to sync a folder; that is no failure, since nothing better can be done there.
void syncFolder(const std::filesystem::path& folder);

// Test-only: called with each folder `syncFolder` is about to sync, so that a test can tell which were
// synced and when, or make one fail by throwing as a failing disk would; nullptr removes it.
using SyncFolderHook = void (*)(const std::filesystem::path& folder);
void setSyncFolderHook(SyncFolderHook hook);

} // namespace virodo::SystemCalls

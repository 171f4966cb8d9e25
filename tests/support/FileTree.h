#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace virodo::testing {

// One line per item below `folder`, sorted, for comparing whole trees: "dir/ 0755", "file 0644 =contents"
// (or "file 0644 (large)" beyond 64 bytes), "link -> target", "pipe 0644 (special)". With `withTimes`,
// each line ends in the item's modification time (" @seconds.nanoseconds").
std::vector<std::string> treeListing(const std::filesystem::path& folder, bool withTimes = false);

// Sets the access and modification time of every item below `folder` (links themselves, not their
// targets), so that a copy can be told from a fresh file by its times.
void setTreeTimes(const std::filesystem::path& folder, std::int64_t seconds, long nanoseconds);

// The std::filesystem::filesystem_error that `call` throws; nothing, and a test failure, when it throws none
// or something else (thrownBy of Failures.h for any other type).
std::optional<std::filesystem::filesystem_error> filesystemErrorOf(const std::function<void()>& call);

} // namespace virodo::testing

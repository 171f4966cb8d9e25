#pragma once

#include <filesystem>

// Test-only: makes the calls a disk or a mount refuses in the field fail on demand, where no real file
// system here can be made to (a folder's sync failing with EIO, a rename across a bind mount).
namespace virodo::detail {

enum class SystemCall { syncFolder, rename };

// The errno that the call on `path` (a rename: from `path` to `other`) fails with, or 0 to let it run.
using SystemCallFault = int (*)(SystemCall call, const std::filesystem::path& path, const std::filesystem::path& other);

// Replaces the fault; nullptr removes it.
void setSystemCallFault(SystemCallFault fault);

} // namespace virodo::detail

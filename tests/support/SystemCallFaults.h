#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "VirodoCore/SystemCalls_p.h"

namespace virodo::testing {

// While it lives, asks `fault` before each folder sync and rename of the core (VirodoCore/SystemCalls_p.h)
// which errno the call fails with (0: none), as a failing disk or a bind mount would. One at a time; the
// fault may be asked from several threads at once.
class SystemCallFaults {
public:
    using Fault = std::function<int(detail::SystemCall call, const std::filesystem::path& path,
                                    const std::filesystem::path& other)>;

    explicit SystemCallFaults(Fault fault);
    ~SystemCallFaults();
    SystemCallFaults(const SystemCallFaults&) = delete;
    SystemCallFaults& operator=(const SystemCallFaults&) = delete;

    // Whether `path` is `folder` or lies below it, by its spelling.
    static bool isWithin(const std::filesystem::path& path, const std::filesystem::path& folder);
};

// The folders the core syncs while it lives, in order; it fails only the sync of `failing`, with EIO.
class FolderSyncLog {
public:
    explicit FolderSyncLog(std::filesystem::path failing = {});
    std::vector<std::filesystem::path> synced() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::filesystem::path> m_synced;
    SystemCallFaults m_faults;
};

} // namespace virodo::testing

#pragma once

#include <filesystem>
#include <optional>

namespace virodo {

// One process at a time changes the plug-in folders, the receipts and their records: an advisory lock
// (flock) on a file of the application's data folder that is never replaced, so every copy of the
// application opens the same file. The holders within one process share it (their own order is the
// installer's business), and the kernel drops it with the process, a kill included.
class OperationLock {
public:
    // The lock on `file` (created if need be), or nothing while another process holds it. Throws
    // std::filesystem::filesystem_error when the file cannot be made or locked.
    static std::optional<OperationLock> tryTake(const std::filesystem::path& file);

    ~OperationLock();
    OperationLock(OperationLock&& other) noexcept;
    OperationLock& operator=(OperationLock&&) = delete;
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;

    // Whether no one else in this process holds it now.
    bool isSoleHolder() const;

private:
    explicit OperationLock(std::filesystem::path file) : m_file(std::move(file)) { }

    std::filesystem::path m_file;
};

} // namespace virodo

#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "support/FakeAccountService.h"

namespace virodo::devserver {

// The development server's accounts and sessions in one file, so that a session signed in once outlives
// the server's restarts. The file holds passwords, so only its owner may read it; it is replaced whole and
// atomically on each change, and a file that cannot be read as a record is set aside rather than trusted.
class AccountFile {
public:
    explicit AccountFile(std::filesystem::path path) : m_path(std::move(path)) { }

    const std::filesystem::path& path() const { return m_path; }

    // What happened when the file was read into a service.
    struct Restored {
        // How many accounts the file held.
        std::size_t accounts = 0;
        // Set when the file was damaged: why, and where the damaged file now is (empty when it could not be
        // moved). The service then starts without saved accounts.
        std::string damage;
        std::filesystem::path setAside;
    };

    // Adds the file's accounts and sessions to `service`; a missing file adds nothing.
    Restored restoreInto(testing::FakeAccountService& service) const;

    // Writes what `service` holds now. Safe from any thread: the last call writes the latest state. Throws
    // std::filesystem::filesystem_error, leaving the earlier file as it was.
    void save(const testing::FakeAccountService& service);

private:
    std::filesystem::path m_path;
    std::mutex m_saving;
};

} // namespace virodo::devserver

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace virodo {

// Every file the application stores goes through here, so that a reader (another thread, the next start
// after a crash) sees either the old file or the new one, never a part of either.
struct AtomicFile {
    static constexpr std::filesystem::perms ordinaryPermissions = static_cast<std::filesystem::perms>(0644);
    // Secrets: the file never exists with wider permissions, not even for a moment.
    static constexpr std::filesystem::perms ownerOnlyPermissions = static_cast<std::filesystem::perms>(0600);

    // Stored files are small records; anything larger is not one of ours.
    static constexpr std::uintmax_t defaultReadLimit = 64ull * 1024 * 1024;

    // Creates the missing parent folders durably (`SystemCalls::createFolders`), writes `bytes` to a fresh
    // temporary file beside `path` (created exclusively with `permissions`, less the process's umask; its
    // name never ends in ".json"), syncs it, renames it over `path` and syncs the folder. Throws
    // std::filesystem::filesystem_error; on every failure the temporary file is gone, and an earlier file
    // at `path` is untouched unless only the folder's sync failed: then the new file is in place, but
    // may not outlast a power cut.
    static void write(const std::filesystem::path& path, std::string_view bytes,
                      std::filesystem::perms permissions = ordinaryPermissions);

    // The same for a file too large to hold in memory, written piece by piece. Nothing appears at `path`
    // before `commit`; a writer dropped without it removes its temporary file. The disk takes the file
    // while it is written, each `writeBackRange` as it fills, so that the sync at the end is short.
    class Writer {
    public:
        static constexpr std::int64_t writeBackRange = 8 << 20;

        // Creates the missing parent folders and the temporary file.
        explicit Writer(std::filesystem::path path, std::filesystem::perms permissions = ordinaryPermissions);
        ~Writer();
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        void append(std::string_view bytes);
        // Syncs the file, renames it over `path` and syncs the folder.
        void commit();

    private:
        std::filesystem::path m_path;
        std::filesystem::path m_temporary;
        int m_fd = -1;
        bool m_isCommitted = false;
        std::int64_t m_written = 0;
        // Where the range not yet handed to the disk starts.
        std::int64_t m_writeBackStart = 0;
    };

    // The whole content of the regular file at `path`, or nothing when it is missing, unreadable, not a
    // regular file (a folder, a FIFO: neither is ever waited on) or larger than `limit` bytes.
    static std::optional<std::string> read(const std::filesystem::path& path, std::uintmax_t limit = defaultReadLimit);
    // The same, telling a file that is there but could not be read (an input error, no file handles left:
    // worth trying again later) by setting `error`; a missing file or one that is no record leaves it clear.
    static std::optional<std::string> read(const std::filesystem::path& path, std::error_code& error,
                                           std::uintmax_t limit = defaultReadLimit);
};

} // namespace virodo

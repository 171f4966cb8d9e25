#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VirodoCore/Cancellation.h"

namespace virodo {

// A fresh random UUID in its standard upper-case text form, for names that must never collide.
std::string newUUIDText();

// The SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

struct FileHash {
    // Memory stays at one chunk whatever the size of a package.
    static constexpr std::size_t chunkSize = 1024 * 1024;

    // The SHA-256 of the file's bytes as 64 lowercase hexadecimal digits. A file that cannot be opened
    // or read, a folder or anything else that is not a regular file throws
    // std::filesystem::filesystem_error: a file that cannot be read never passes for one whose digest differs.
    static std::string sha256(const std::filesystem::path& of);
};

// A command-line tool that ended with a non-zero status.
class ProcessError : public std::exception {
public:
    ProcessError(std::string tool, std::int32_t status, std::string output);

    // The tool's file name ("bsdtar" for "/usr/bin/bsdtar").
    const std::string& tool() const noexcept { return m_tool; }
    std::int32_t status() const noexcept { return m_status; }
    // What the tool wrote to its standard error, trimmed; empty when it wrote nothing or not UTF-8 text.
    const std::string& output() const noexcept { return m_output; }

    // "<tool> failed: <output>", or "<tool> failed (status <status>)." when there is no output.
    const std::string& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const ProcessError& other) const
    {
        return m_tool == other.m_tool && m_status == other.m_status && m_output == other.m_output;
    }

private:
    std::string m_tool;
    std::int32_t m_status;
    std::string m_output;
    std::string m_description;
};

// What may end a tool before it ends by itself. The tool is then killed and waited for before the
// failure leaves the runner.
struct ProcessSupervision {
    // Ends the tool at once; the runner then throws CancellationError.
    CancellationToken cancellation;
    // Called before the tool's first `checkInterval` passes and after each one while it runs; whatever
    // it throws ends the tool and leaves the runner unchanged.
    std::function<void()> check;
    std::chrono::milliseconds checkInterval{100};
};

struct ProcessRunner {
    // Variables set for the tool on top of the application's own environment (LC_ALL=C.UTF-8).
    using Environment = std::map<std::string, std::string>;

    // Runs the executable at `tool` (no shell, no search of PATH) with `arguments` and waits for it to end.
    // Its standard input and output are the null device; its standard error goes to a log
    // "virodo-<UUID>.log" in the temporary folder, readable by the user only and removed on every way out.
    // It inherits no other descriptor, and starts with no signal blocked or ignored.
    // Throws ProcessError when the tool ends with a non-zero status (ended by a signal: 128 + the signal),
    // std::system_error unchanged when the log cannot be created or the tool cannot be launched, and
    // what `supervision` ends it with (CancellationError, or what its check throws) once it is gone.
    static void run(const std::string& tool, const std::vector<std::string>& arguments,
                    const Environment& extraEnvironment = {}, const ProcessSupervision& supervision = {});
    // The same, giving what the tool wrote to its standard output, which meanwhile goes to a second
    // private file beside the log, "virodo-<UUID>.out".
    static std::string output(const std::string& tool, const std::vector<std::string>& arguments,
                              const Environment& extraEnvironment = {}, const ProcessSupervision& supervision = {});
};

// The identity and version keys of a bundle's "Contents/Info.plist", XML or binary.
struct BundleInfo {
    std::optional<std::string> identifier;           // CFBundleIdentifier
    std::optional<std::string> shortVersion;         // CFBundleShortVersionString
    std::optional<std::string> version;              // CFBundleVersion
    std::optional<std::string> minimumSystemVersion; // LSMinimumSystemVersion

    // A real Info.plist is a few kilobytes; a bundle is untrusted input.
    static constexpr std::uintmax_t maximumFileSize = 1024 * 1024;

    // Nothing when the Info.plist is missing, not a regular file (a FIFO is never waited on), larger than
    // `maximumFileSize`, nested deeper than any real one, not a property list or not a dictionary at its
    // top. A key that is missing or not text (a number, bytes that are no UTF-8) leaves its field absent;
    // the others are still read. Never throws.
    static std::optional<BundleInfo> read(const std::filesystem::path& bundleAt);

    bool operator==(const BundleInfo&) const = default;
};

} // namespace virodo

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "VirodoCore/Cancellation.h"
#include "VirodoCore/HTTPTransport.h"

namespace virodo {

// How far a download has come.
struct DownloadProgress {
    // Bytes written to disk so far.
    std::int64_t received = 0;
    // Bytes expected in all; absent when neither the server nor the caller knows.
    std::optional<std::int64_t> total;

    // `received / total`, at most 1.0, when `total` is at least 1; absent otherwise.
    std::optional<double> fraction() const;

    bool operator==(const DownloadProgress&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const DownloadProgress& progress);

// A download that did not give the package the service announced. `description()` is what the user reads.
class DownloadError : public std::exception {
public:
    enum class Kind { httpStatus, sizeMismatch, checksumMismatch };

    static DownloadError httpStatus(int status);
    static DownloadError sizeMismatch(std::int64_t expected, std::int64_t actual);
    static DownloadError checksumMismatch();

    Kind kind() const noexcept { return m_kind; }
    // The HTTP status of `httpStatus`; 0 for the other cases.
    int status() const noexcept { return m_status; }
    // The sizes of `sizeMismatch`; 0 for the other cases.
    std::int64_t expected() const noexcept { return m_expected; }
    std::int64_t actual() const noexcept { return m_actual; }

    const std::string& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const DownloadError& other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_expected == other.m_expected
            && m_actual == other.m_actual;
    }

private:
    DownloadError(Kind kind, int status, std::int64_t expected, std::int64_t actual);

    Kind m_kind;
    int m_status;
    std::int64_t m_expected;
    std::int64_t m_actual;
    std::string m_description;
};

std::ostream& operator<<(std::ostream& stream, const DownloadError& error);

// Lets through at most one progress report per interval: the first always, then one whenever the
// interval has passed since the last report that went through.
class ProgressThrottle {
public:
    static constexpr std::chrono::milliseconds interval{100};

    bool isReportDue(std::chrono::steady_clock::time_point now);

private:
    std::optional<std::chrono::steady_clock::time_point> m_lastReport;
};

// Fetches one package into a file of the caller's choosing, then checks it against what the service
// announced. Both calls block their thread.
struct PackageDownloader {
    // A transfer gives up after this long without a byte, however long it has been running.
    static constexpr std::chrono::seconds stallTimeout{60};

    // Called on the downloading thread; the caller hops to its own.
    using ProgressHandler = std::function<void(const DownloadProgress&)>;
    // The monotonic clock that paces progress reports.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // GETs `url` (http or https, on redirects too) into a temporary file beside `destination`, which
    // replaces whatever is at `destination` only once the whole body is in. On every failure nothing is
    // left behind and an earlier file at `destination` is untouched.
    // Progress goes to `progress` at most once per ProgressThrottle::interval while bytes arrive, and once
    // more at the end with the file's size as both received and total. The total is the server's
    // announced length, else `expectedSize`.
    // Throws DownloadError::httpStatus for a final status outside 200 to 299; DownloadError::sizeMismatch
    // as soon as more bytes arrive than `expectedSize`; CancellationError once `cancellation` fires;
    // TransportError when the transfer fails, a silence longer than `session.stallTimeout` included;
    // std::filesystem::filesystem_error when the file cannot be written.
    static void download(
        const std::string& url, const std::filesystem::path& destination, std::optional<std::int64_t> expectedSize,
        const ProgressHandler& progress, const CancellationToken& cancellation = {},
        const HTTPSession& session = HTTPSession{stallTimeout},
        const Clock& clock = [] { return std::chrono::steady_clock::now(); });

    // Checks the size first, when one is given (a file of the wrong size is never hashed), then the
    // SHA-256 against `sha256` in either case. Throws std::filesystem::filesystem_error when the file
    // cannot be read, DownloadError::sizeMismatch or DownloadError::checksumMismatch. Never deletes.
    static void verify(const std::filesystem::path& file, std::optional<std::int64_t> size, const std::string& sha256);
};

} // namespace virodo

template <>
struct std::hash<virodo::DownloadProgress> {
    std::size_t operator()(const virodo::DownloadProgress& progress) const;
};

template <>
struct std::hash<virodo::DownloadError> {
    std::size_t operator()(const virodo::DownloadError& error) const;
};

/*
 * Streams a package over HTTP into an AtomicFile writer and checks a finished file's size and
 * SHA-256. Failures are DownloadError values whose user-facing text is built once, at
 * construction. download passes two callbacks to an HTTPBodySink. The first runs on the reply's
 * status: it rejects non-2xx codes, chooses the progress total and opens the writer. The second
 * counts and appends each chunk, stops at expectedSize and sends progress through a
 * ProgressThrottle. The file is committed only after the transport returns, and a final report
 * then gives its on-disk size; verify is a separate call on that path.
 */
#include "VirodoCore/PackageDownloader.h"

#include <algorithm>
#include <ostream>
#include <system_error>
#include <utility>

#include "VirodoCore/AtomicFile.h"
#include "VirodoCore/Encoding.h"
#include "VirodoCore/HTTPStatus.h"
#include "VirodoCore/Hashing.h"
#include "VirodoCore/Utilities.h"

namespace virodo {
namespace {

// Each kind reads only the numbers it carries: sizeMismatch(1000, 400) gives "400 of 1000 bytes".
std::string descriptionOf(DownloadError::Kind kind, int status, std::int64_t expected, std::int64_t actual)
{
    switch (kind) {
    case DownloadError::Kind::httpStatus:
        return "The download failed (" + HTTPStatus::reasonPhrase(status) + ", " + std::to_string(status) + ").";
    case DownloadError::Kind::sizeMismatch:
        return "The download is incomplete (" + std::to_string(actual) + " of " + std::to_string(expected)
            + " bytes). Please try again.";
    case DownloadError::Kind::checksumMismatch:
        return "The download is damaged (its checksum does not match). Please try again.";
    }
    // Reached only for a value outside the three named kinds, which gets an empty description.
    return {};
}

} // namespace

std::optional<double> DownloadProgress::fraction() const
{
    // A zero or negative total yields no fraction, so the division below never divides by zero.
    if (!total || *total < 1)
        return std::nullopt;
    // Clamped because received can exceed a low announced total: 150 of 100 reports 1.0.
    return std::min(static_cast<double>(received) / static_cast<double>(*total), 1.0);
}

std::ostream& operator<<(std::ostream& stream, const DownloadProgress& progress)
{
    stream << "DownloadProgress(" << progress.received << " of ";
    if (progress.total)
        stream << *progress.total;
    else
        stream << "unknown";
    return stream << ")";
}

DownloadError::DownloadError(Kind kind, int status, std::int64_t expected, std::int64_t actual)
    : m_kind(kind)
    , m_status(status)
    , m_expected(expected)
    , m_actual(actual)
    , m_description(descriptionOf(kind, status, expected, actual))
{
}

// Each factory sets the fields its kind does not use to 0, so equality and hashing see fixed
// values there.
DownloadError DownloadError::httpStatus(int status) { return DownloadError(Kind::httpStatus, status, 0, 0); }

DownloadError DownloadError::sizeMismatch(std::int64_t expected, std::int64_t actual)
{
    return DownloadError(Kind::sizeMismatch, 0, expected, actual);
}

DownloadError DownloadError::checksumMismatch() { return DownloadError(Kind::checksumMismatch, 0, 0, 0); }

std::ostream& operator<<(std::ostream& stream, const DownloadError& error)
{
    switch (error.kind()) {
    case DownloadError::Kind::httpStatus:
        return stream << "DownloadError.httpStatus(" << error.status() << ")";
    case DownloadError::Kind::sizeMismatch:
        return stream << "DownloadError.sizeMismatch(" << error.expected() << ", " << error.actual() << ")";
    case DownloadError::Kind::checksumMismatch:
        return stream << "DownloadError.checksumMismatch";
    }
    return stream;
}

bool ProgressThrottle::isReportDue(std::chrono::steady_clock::time_point now)
{
    // The first call always passes because nothing is recorded yet; calls at 0, 50 and 120 ms pass
    // at 0 and 120.
    if (m_lastReport && now - *m_lastReport < interval)
        return false;
    // Only a report that passes moves the mark, so the rejected call at 50 ms does not push back
    // the next one.
    m_lastReport = now;
    return true;
}

void PackageDownloader::download(const std::string& url, const std::filesystem::path& destination,
                                 std::optional<std::int64_t> expectedSize, const ProgressHandler& progress,
                                 const CancellationToken& cancellation, const HTTPSession& session, const Clock& clock)
{
    // Made only for a successful reply, so a failed status leaves not even an empty file.
    std::optional<AtomicFile::Writer> file;
    std::optional<std::int64_t> total;
    std::int64_t received = 0;
    ProgressThrottle throttle;

    const HTTPBodySink sink{[&](int status, std::optional<std::int64_t> announcedLength) {
                                if (status < 200 || status > 299)
                                    throw DownloadError::httpStatus(status);
                                // A missing or zero announced length falls back to expectedSize,
                                // which may itself be absent, leaving the total unknown.
                                total = announcedLength && *announcedLength >= 1 ? announcedLength : expectedSize;
                                file.emplace(destination);
                            },
                            [&](std::string_view bytes) {
                                // Counted before the check, so the chunk that overflows is
                                // included in the reported actual size.
                                received += static_cast<std::int64_t>(bytes.size());
                                // A server that sends more than the package holds is not left to fill the disk.
                                if (expectedSize && received > *expectedSize)
                                    throw DownloadError::sizeMismatch(*expectedSize, received);
                                // value() throws std::bad_optional_access if a chunk arrives
                                // before the status callback has opened the writer.
                                file.value().append(bytes);
                                // With no handler, neither the clock nor the throttle is
                                // consulted.
                                if (progress && throttle.isReportDue(clock()))
                                    progress(DownloadProgress{received, total});
                            }};

    HTTPRequest request;
    request.url = url;
    HTTPTransport::send(std::move(request), session, cancellation, &sink);
    // Reached only when send returns normally, so a thrown status, size or transport error skips
    // the commit.
    file.value().commit();

    std::error_code error;
    const auto size = std::filesystem::file_size(destination, error);
    // An unreadable size after the commit is reported as 0 of 0 rather than thrown.
    const std::int64_t finalSize = error ? 0 : static_cast<std::int64_t>(size);
    if (progress)
        progress(DownloadProgress{finalSize, finalSize});
}

void PackageDownloader::verify(const std::filesystem::path& file, std::optional<std::int64_t> size,
                               const std::string& sha256)
{
    if (size) {
        // This overload throws filesystem_error when the file cannot be stat'ed, before any
        // hashing.
        const auto actual = static_cast<std::int64_t>(std::filesystem::file_size(file));
        if (actual != *size)
            throw DownloadError::sizeMismatch(*size, actual);
    }
    // ASCII is enough: no other character lower-cases to a hexadecimal digit.
    if (FileHash::sha256(file) != asciiLowercased(sha256))
        throw DownloadError::checksumMismatch();
}

} // namespace virodo

std::size_t std::hash<virodo::DownloadProgress>::operator()(const virodo::DownloadProgress& progress) const
{
    return virodo::hashValues(progress.received, progress.total);
}

std::size_t std::hash<virodo::DownloadError>::operator()(const virodo::DownloadError& error) const
{
    // The description is derived from these fields, so it is left out, matching operator==.
    return virodo::hashValues(static_cast<int>(error.kind()), error.status(), error.expected(), error.actual());
}

/*
 * Runs PackageDownloader against a fake account service and checks where the bytes land, which
 * progress reports are made and which error each failure gives. ProgressLog gathers the reports
 * from the download's thread under a mutex. ManualClock gives a clock the test controls. Both go
 * to download as its handler and clock arguments. Faults added to the fake for a path shape its
 * replies: held, stalled, dropped, redirected, without a length, or with another status and body.
 * They are released and cleared between cases. verify is tested on its own: it checks the size,
 * then the digest.
 */
#include "VirodoCore/PackageDownloader.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "VirodoCore/APIClient.h"
#include "support/Failures.h"
#include "support/FakeAccountService.h"
#include "support/FileTree.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeAccountService;
using testing::Fault;
using testing::filesystemErrorOf;
using ::testing::IsEmpty;
using testing::patternedBytes;
using testing::readFile;
using testing::thrownBy;
using testing::treeListing;
using TimePoint = std::chrono::steady_clock::time_point;

// The reports a download makes, gathered from its thread.
struct ProgressLog {
    std::mutex mutex;
    std::vector<DownloadProgress> reports;

    PackageDownloader::ProgressHandler handler()
    {
        // Captures this, so the log must outlive any download it is handed to; each report is
        // appended under the lock because it comes from the download's thread.
        return [this](const DownloadProgress& progress) {
            std::lock_guard lock(mutex);
            reports.push_back(progress);
        };
    }
};

// A monotonic clock that moves only when the test moves it, or by `step` at every reading.
struct ManualClock {
    // Added to ticks at each reading; left at zero, it gives a clock that never moves.
    std::chrono::steady_clock::duration step{};
    std::atomic<std::int64_t> ticks{0};

    PackageDownloader::Clock clock()
    {
        // fetch_add returns the value before the addition, so with step s the readings are 0, s,
        // 2s and so on.
        return [this] { return TimePoint(std::chrono::steady_clock::duration(ticks.fetch_add(step.count()))); };
    }
};

class PackageDownloaderTest : public testing::TempHomeTest {
protected:
    // The downloads folder exists before each test, so a listing of it starts out empty.
    void SetUp() override { fs::create_directories(downloads); }

    // An http URL on the fake below the base URL.
    std::string urlOf(const std::string& path) const { return fake.baseURL() + "/" + path; }

    FakeAccountService fake;
    const fs::path downloads = home.cacheHome() / "com.varuveverevira.virodo/Downloads";
    const fs::path destination = downloads / "delay-1.0.0.zip";
};

TEST_F(PackageDownloaderTest, DownloadsIntoPlaceWithOneReportPerIntervalAndAFinalOne)
{
    // Just over 2 MiB, so the body arrives in many pieces.
    const std::string bytes = patternedBytes(2 * 1024 * 1024 + 17);
    const auto package = fake.addPackage("delay", "1.0.0", bytes);
    const auto size = static_cast<std::int64_t>(bytes.size());

    // A clock that stands still lets through the first report only: the body comes in many pieces.
    ManualClock still;
    ProgressLog stillLog;
    // The two empty arguments are the cancellation token and the HTTP session, in that order, as
    // the calls further down show.
    PackageDownloader::download(package.url, destination, package.size, stillLog.handler(), {}, {}, still.clock());
    EXPECT_TRUE(readFile(destination) == bytes);
    EXPECT_THAT(treeListing(downloads), ElementsAre("delay-1.0.0.zip 0644 (large)"));
    // The first piece is always due, and the final report is made whatever the throttle says. That
    // gives exactly two.
    ASSERT_EQ(stillLog.reports.size(), 2u);
    EXPECT_GT(stillLog.reports[0].received, 0);
    EXPECT_LT(stillLog.reports[0].received, size);
    EXPECT_EQ(stillLog.reports[0].total, size);
    EXPECT_EQ(stillLog.reports[1], (DownloadProgress{size, size}));

    // One interval between readings lets every piece report, each with all that is on disk so far.
    ManualClock moving{ProgressThrottle::interval};
    ProgressLog movingLog;
    PackageDownloader::download(package.url, destination, package.size, movingLog.handler(), {}, {}, moving.clock());
    EXPECT_TRUE(readFile(destination) == bytes);
    // More than three reports means at least two pieces were reported between the first one and
    // the final pair.
    ASSERT_GT(movingLog.reports.size(), 3u);
    for (std::size_t i = 1; i + 1 < movingLog.reports.size(); ++i)
        EXPECT_GT(movingLog.reports[i].received, movingLog.reports[i - 1].received);
    // The last piece already carries the full size, and the final report repeats it. So only the
    // last two are equal, and the loop above stops before them.
    EXPECT_EQ(movingLog.reports[movingLog.reports.size() - 2], (DownloadProgress{size, size}));
    EXPECT_EQ(movingLog.reports.back(), (DownloadProgress{size, size}));
}

TEST_F(PackageDownloaderTest, TheThrottleMeasuresFromTheLastReportThatWentThrough)
{
    struct Step {
        std::chrono::milliseconds at;
        bool isDue;
    };
    // The first reading always reports, however early on the clock it comes.
    const Step steps[] = {{0ms, true},    {50ms, false}, {99ms, false},  {100ms, true},  {150ms, false},
                          {199ms, false}, {200ms, true}, {1000ms, true}, {1099ms, false}};
    ProgressThrottle throttle;
    for (const auto& step : steps)
        EXPECT_EQ(throttle.isReportDue(TimePoint(step.at)), step.isDue) << step.at.count() << " ms";
}

TEST_F(PackageDownloaderTest, TheFractionIsAgainstAPositiveTotalAndNeverAboveOne)
{
    struct Case {
        DownloadProgress progress;
        std::optional<double> fraction;
    };
    // A count of 2^50 still divides with enough precision to tell large - 1 from large.
    const std::int64_t large = std::int64_t{1} << 50;
    // received over total, capped at 1: 1500 of 1000 gives 1.0, and so does 5 of 1. A negative
    // received passes through as -0.1. A total that is zero, negative or unknown gives no fraction
    // at all.
    const Case cases[] = {
        {{0, 1000}, 0.0},
        {{250, 1000}, 0.25},
        {{1000, 1000}, 1.0},
        {{1500, 1000}, 1.0},
        {{large - 1, large}, static_cast<double>(large - 1) / static_cast<double>(large)},
        {{-10, 100}, -0.1},
        {{5, 1}, 1.0},
        {{5, 0}, std::nullopt},
        {{5, -3}, std::nullopt},
        {{5, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.progress.fraction(), c.fraction) << c.progress;

    // Equal values hash equally, and an unknown total is not equal to a known one with the same
    // received count.
    EXPECT_EQ(std::hash<DownloadProgress>{}({7, 9}), std::hash<DownloadProgress>{}({7, 9}));
    EXPECT_NE((DownloadProgress{7, 9}), (DownloadProgress{7, std::nullopt}));
}

TEST_F(PackageDownloaderTest, TheTotalIsTheAnnouncedLengthElseTheCallersSize)
{
    const std::string bytes = patternedBytes(300 * 1024);
    const auto package = fake.addPackage("delay", "1.0.0", bytes);
    const auto size = static_cast<std::int64_t>(bytes.size());

    struct Case {
        bool hideLength;
        std::optional<std::int64_t> expectedSize;
        std::optional<std::int64_t> total;
    };
    // An announced length wins over the caller's size. With the length hidden, the caller's size
    // becomes the total. With neither, there is no total and hence no fraction.
    const Case cases[] = {
        {false, std::nullopt, size},
        {false, size + 5, size},
        {true, size + 5, size + 5},
        {true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Fault::withoutLength makes the reply leave out its length; the other cases add a plain
        // Fault{}.
        fake.addFault(package.path, c.hideLength ? Fault::withoutLength() : Fault{});
        ManualClock still;
        ProgressLog log;
        // A still clock again gives exactly the first report and the final one.
        PackageDownloader::download(package.url, destination, c.expectedSize, log.handler(), {}, {}, still.clock());
        ASSERT_EQ(log.reports.size(), 2u) << c.hideLength;
        EXPECT_EQ(log.reports[0].total, c.total) << c.hideLength;
        EXPECT_EQ(log.reports[0].fraction().has_value(), c.total.has_value());
        // The final report tells the real size, whatever was expected.
        EXPECT_EQ(log.reports[1], (DownloadProgress{size, size}));
        EXPECT_TRUE(readFile(destination) == bytes);
    }
}

TEST_F(PackageDownloaderTest, ReplacesAnEarlierFileOnlyOnceTheNewOneIsComplete)
{
    const auto package = fake.addPackage("delay", "1.0.0", "the new package");
    home.write(destination, "an earlier package");

    // A failed download leaves the earlier file as it was.
    fake.addFault(package.path, Fault::droppedAfter(4));
    // The reply breaks off after 4 bytes, and the download throws a TransportError.
    EXPECT_TRUE(thrownBy<TransportError>([&] { PackageDownloader::download(package.url, destination, {}, {}); }));
    // The earlier file is untouched, so the partial bytes were never written over it.
    EXPECT_THAT(treeListing(downloads), ElementsAre("delay-1.0.0.zip 0644 =an earlier package"));

    PackageDownloader::download(package.url, destination, {}, {});
    EXPECT_THAT(treeListing(downloads), ElementsAre("delay-1.0.0.zip 0644 =the new package"));
}

TEST_F(PackageDownloaderTest, FollowsARedirectToAnotherHTTPAddress)
{
    const auto package = fake.addPackage("delay", "1.0.0", "PK-bytes");
    // The path on the fake answers 302 with the package URL.
    fake.addFault("cdn/delay.zip", Fault::redirect(302, package.url));

    ProgressLog log;
    PackageDownloader::download(urlOf("cdn/delay.zip"), destination, 8, log.handler());
    EXPECT_THAT(treeListing(downloads), ElementsAre("delay-1.0.0.zip 0644 =PK-bytes"));
    EXPECT_EQ(log.reports.back(), (DownloadProgress{8, 8}));
    // The package path was fetched exactly once, through the redirect.
    EXPECT_EQ(fake.count(package.path), 1);
}

TEST_F(PackageDownloaderTest, EveryFailureLeavesNothingInTheDownloadsFolder)
{
    const std::string bytes = patternedBytes(4 * 1024 * 1024);
    const auto package = fake.addPackage("delay", "1.0.0", bytes);

    // Builds a check that the failure was this DownloadError, equal both in value and in
    // description.
    const auto downloadError = [](const DownloadError& expected) {
        return [expected](const std::exception_ptr& failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const DownloadError& error) {
                EXPECT_EQ(error, expected);
                EXPECT_EQ(error.description(), expected.description());
            }
        };
    };
    // Passed on as a transport failure, which the caller shows as being offline.
    const auto transportFailure = [](const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const TransportError& error) {
            EXPECT_FALSE(error.isCancellation());
            // APIError::from must map the same exception to the offline kind.
            EXPECT_EQ(APIError::from(failure).kind(), APIError::Kind::offline);
        }
    };

    struct Case {
        std::string name;
        std::string url;
        std::optional<Fault> fault;
        std::optional<std::int64_t> expectedSize;
        HTTPSession session;
        std::function<void(const std::exception_ptr&)> check;
    };
    const auto notFound = Fault::error(404, "not_found", "Not found.");
    const auto multipleChoices = Fault::reply(300, "<html>pick one</html>", "text/html");
    const auto serverError = Fault::reply(503);
    // A redirect to a file URL is not followed; it ends as a transport failure.
    const auto toFile = Fault::redirect(302, "file:///etc/hostname");
    // Both faults come after 300 KiB of a 4 MiB body, so part of the file has arrived when they
    // strike.
    const auto dropped = Fault::droppedAfter(300 * 1024);
    const auto stalled = Fault::stalledAfter(300 * 1024);

    // The stalled case sets a 200 ms stall time-out through the session so it fails quickly. The
    // last case expects only 1000 bytes of the 4 MiB body.
    const Case cases[] = {
        {"404", package.url, notFound, package.size, {}, downloadError(DownloadError::httpStatus(404))},
        {"missing package",
         urlOf("packages/none/1.0.0/none.zip"),
         std::nullopt,
         {},
         {},
         downloadError(DownloadError::httpStatus(404))},
        {"300", package.url, multipleChoices, {}, {}, downloadError(DownloadError::httpStatus(300))},
        {"503", package.url, serverError, {}, {}, downloadError(DownloadError::httpStatus(503))},
        {"redirect to a file", package.url, toFile, {}, {}, transportFailure},
        {"dropped", package.url, dropped, package.size, {}, transportFailure},
        {"stalled", package.url, stalled, package.size, HTTPSession{200ms}, transportFailure},
        {"more than expected",
         package.url,
         std::nullopt,
         1000,
         {},
         [&](const std::exception_ptr& failure) {
             try {
                 std::rethrow_exception(failure);
             } catch (const DownloadError& error) {
                 ASSERT_EQ(error.kind(), DownloadError::Kind::sizeMismatch);
                 EXPECT_EQ(error.expected(), 1000);
                 // Received must be above the expected 1000 but below half the body: the download
                 // stopped soon after passing the expected size.
                 EXPECT_GT(error.actual(), 1000);
                 // Stopped with the first bytes too many, not after the whole body.
                 EXPECT_LT(error.actual(), package.size / 2);
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault)
            fake.addFault(package.path, *c.fault);
        ProgressLog log;
        std::exception_ptr failure;
        try {
            PackageDownloader::download(c.url, destination, c.expectedSize, log.handler(), {}, c.session);
        } catch (...) {
            failure = std::current_exception();
        }
        ASSERT_TRUE(failure) << "the download succeeded";
        c.check(failure);
        // Whatever part of the file arrived must be removed after each failure.
        EXPECT_THAT(treeListing(downloads), IsEmpty());
        // The final report belongs to a complete download only.
        for (const auto& report : log.reports)
            EXPECT_LT(report.received, package.size);
        // release lets a held or stalled reply finish on the fake. clearFaults means the next case
        // sees only its own fault.
        fake.release(package.path);
        fake.clearFaults();
    }

    // The description names the status as words, then gives its number.
    EXPECT_EQ(DownloadError::httpStatus(404).description(), "The download failed (not found, 404).");
    EXPECT_EQ(DownloadError::httpStatus(300).description(), "The download failed (multiple choices, 300).");
}

TEST_F(PackageDownloaderTest, AStatusFrom200To299IsASuccess)
{
    const auto package = fake.addPackage("delay", "1.0.0", "PK");
    // 299, the top of the range, still counts as a success, and its body is saved.
    fake.addFault(package.path, Fault::reply(299, "accepted body", "application/zip"));
    PackageDownloader::download(package.url, destination, {}, {});
    EXPECT_THAT(treeListing(downloads), ElementsAre("delay-1.0.0.zip 0644 =accepted body"));

    // An empty body is an empty file, not a failure.
    fake.addFault(package.path, Fault::reply(204));
    ProgressLog log;
    PackageDownloader::download(package.url, destination, 0, log.handler());
    EXPECT_THAT(treeListing(downloads), ElementsAre("delay-1.0.0.zip 0644 ="));
    // An empty body gives one report, the final 0 of 0.
    EXPECT_THAT(log.reports, ElementsAre(DownloadProgress{0, 0}));
}

TEST_F(PackageDownloaderTest, CancellingAHeldOrStalledTransferThrowsTheCancellationError)
{
    const auto package = fake.addPackage("delay", "1.0.0", patternedBytes(1024 * 1024));
    // Held answers nothing; stalled stops after 300 KiB of a 1 MiB body.
    for (const auto& fault : {Fault::held(), Fault::stalledAfter(300 * 1024)}) {
        SCOPED_TRACE(fault.hold ? "held" : "stalled");
        fake.addFault(package.path, fault);
        CancellationSource source;
        std::jthread canceller([&] {
            // Cancels only once the fake says the transfer is held, so the cancellation meets a
            // transfer in progress.
            if (fake.waitUntilHeld(package.path))
                source.cancel();
        });
        // The stall time-out is far away: only the cancellation can end this.
        EXPECT_TRUE(thrownBy<CancellationError>(
            [&] { PackageDownloader::download(package.url, destination, {}, {}, source.token(), HTTPSession{120s}); }));
        canceller.join();
        EXPECT_THAT(treeListing(downloads), IsEmpty());
        // Lets the fake finish the held reply before the next fault is added.
        fake.release(package.path);
    }

    // Cancelled before it starts: nothing is even asked for.
    CancellationSource cancelled;
    cancelled.cancel();
    // An unchanged count shows that no request was made.
    const int before = fake.count(package.path);
    EXPECT_TRUE(thrownBy<CancellationError>(
        [&] { PackageDownloader::download(package.url, destination, {}, {}, cancelled.token()); }));
    EXPECT_EQ(fake.count(package.path), before);
    EXPECT_THAT(treeListing(downloads), IsEmpty());
}

// A package may take as long as it keeps coming: the deadline of service calls is not its.
TEST_F(PackageDownloaderTest, ADownloadHasNoOverallDeadline)
{
    const auto package = fake.addPackage("delay", "1.0.0", patternedBytes(1024 * 1024));
    fake.addFault(package.path, Fault::stalledAfter(300 * 1024));
    HTTPSession session;
    // A 50 ms deadline that a stall of four times that length must not trip.
    session.callDeadline = 50ms;
    const auto started = std::chrono::steady_clock::now();
    std::jthread releaser([&] {
        if (fake.waitUntilHeld(package.path)) {
            // What is awaited is the deadline's passing itself.
            std::this_thread::sleep_until(started + 4 * session.callDeadline);
            fake.release(package.path);
        }
    });

    PackageDownloader::download(package.url, destination, package.size, {}, {}, session);

    releaser.join();
    // More than the deadline passed, yet the whole file arrived.
    EXPECT_GT(std::chrono::steady_clock::now() - started, session.callDeadline);
    EXPECT_EQ(fs::file_size(destination), static_cast<std::uintmax_t>(package.size));
}

TEST_F(PackageDownloaderTest, AFolderThatCannotBeWrittenGivesTheFileSystemError)
{
    const auto package = fake.addPackage("delay", "1.0.0", "PK");
    // A file stands where the folder "blocked" would have to be, so the destination's parent
    // cannot be made.
    home.write(downloads / "blocked", "a file where a folder should be");
    // A folder at the destination is not replaced either.
    fs::create_directories(destination / "inside");
    const auto before = treeListing(downloads);

    filesystemErrorOf([&] { PackageDownloader::download(package.url, downloads / "blocked/delay.zip", {}, {}); });
    // The failed download left the folder as it found it.
    EXPECT_EQ(treeListing(downloads), before);
    filesystemErrorOf([&] { PackageDownloader::download(package.url, destination, {}, {}); });
    EXPECT_EQ(treeListing(downloads), before);
}

TEST_F(PackageDownloaderTest, VerifiesTheSizeFirstAndThenTheDigest)
{
    const std::string bytes = patternedBytes(1000);
    const auto file = home.write("package.zip", bytes);
    const auto shortFile = home.write("short.zip", bytes.substr(0, 999));
    const std::string digest = fake.addPackage("delay", "1.0.0", bytes).sha256;
    const std::string shortDigest = fake.addPackage("delay", "0.9.0", bytes.substr(0, 999)).sha256;
    // An upper-case copy of the digest, which must still match.
    std::string upper = digest;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    struct Case {
        std::string name;
        fs::path file;
        std::optional<std::int64_t> size;
        std::string sha256;
        std::optional<DownloadError> error;
    };
    const Case cases[] = {
        {"matching", file, 1000, digest, std::nullopt},
        {"no size", file, std::nullopt, digest, std::nullopt},
        {"uppercase digest", file, 1000, upper, std::nullopt},
        {"trailing space", file, 1000, digest + " ", DownloadError::checksumMismatch()},
        {"other digest", file, std::nullopt, shortDigest, DownloadError::checksumMismatch()},
        // The size is checked before the digest, which here would match.
        {"one byte short", shortFile, 1000, shortDigest, DownloadError::sizeMismatch(1000, 999)},
        {"longer", file, 999, digest, DownloadError::sizeMismatch(999, 1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error) {
            const auto error = thrownBy<DownloadError>([&] { PackageDownloader::verify(c.file, c.size, c.sha256); });
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_NO_THROW(PackageDownloader::verify(c.file, c.size, c.sha256));
        }
    }
    // Nothing is deleted, whatever the outcome.
    EXPECT_TRUE(readFile(file) == bytes);
    EXPECT_TRUE(fs::exists(shortFile));

    EXPECT_EQ(DownloadError::sizeMismatch(1000, 999).description(),
              "The download is incomplete (999 of 1000 bytes). Please try again.");
    EXPECT_EQ(DownloadError::checksumMismatch().description(),
              "The download is damaged (its checksum does not match). Please try again.");
    // The order of expected and actual matters to equality.
    EXPECT_NE(DownloadError::sizeMismatch(1000, 999), DownloadError::sizeMismatch(999, 1000));
    EXPECT_EQ(std::hash<DownloadError>{}(DownloadError::httpStatus(404)),
              std::hash<DownloadError>{}(DownloadError::httpStatus(404)));

    // A missing file is the file system's error, with or without a size.
    filesystemErrorOf([&] { PackageDownloader::verify(home.home() / "missing.zip", 1000, digest); });
    filesystemErrorOf([&] { PackageDownloader::verify(home.home() / "missing.zip", std::nullopt, digest); });
}

TEST_F(PackageDownloaderTest, ADownloadOfWhatTheServiceMisannouncedFailsVerification)
{
    const std::string bytes = patternedBytes(999);
    const auto package = fake.addPackage("delay", "1.0.0", bytes);

    // One byte short of what the ticket promised: the download itself goes through.
    PackageDownloader::download(package.url, destination, 1000, {});
    const auto shortError =
        thrownBy<DownloadError>([&] { PackageDownloader::verify(destination, 1000, package.sha256); });
    EXPECT_EQ(shortError, DownloadError::sizeMismatch(1000, 999));

    // The right size with another digest.
    const std::string otherDigest(64, 'a');
    EXPECT_EQ(thrownBy<DownloadError>([&] { PackageDownloader::verify(destination, 999, otherDigest); }),
              DownloadError::checksumMismatch());
    EXPECT_NO_THROW(PackageDownloader::verify(destination, 999, package.sha256));
}

} // namespace
} // namespace virodo

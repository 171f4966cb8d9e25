/*
 * Tests ArtworkCache against a fake account service inside a temporary home. Most tests serve a
 * small PNG, request it through ask(), and pump the event loop with waitFor() until the callback
 * has filled the shared Answer. The checks cover the memory and disk copies, one fetch shared by
 * concurrent requests, refused replies that leave nothing behind, a stored file that fails to
 * decode, and URLs that are not HTTP or HTTPS. They also cover askers or caches destroyed before
 * the reply arrives, and how stored files are named. Every cache from makeCache() is given the
 * fixture's session and directory, so session settings must be made before a cache is created.
 */
#include "RuvaviRA/ui/library/ArtworkCache.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include "support/FakeAccountService.h"
#include "support/TempHome.h"

namespace virodo {
namespace {

using testing::FakeAccountService;
using testing::Fault;
using testing::ServedPackage;

// Encodes a solid image of the given size and colour as PNG in memory and returns the raw bytes,
// so tests can serve or store a real, decodable image.
std::string pngBytes(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// What one request delivered, once it has.
struct Answer {
    // Set only by the callback, so a refused load (done, but with a null image) can be told apart
    // from a request that was never answered.
    bool isDone = false;
    QImage image;
};

class ArtworkCacheTest : public testing::TempHomeTest {
protected:
    // Set in the constructor so that every cache built by makeCache() is handed a session that
    // already has it.
    ArtworkCacheTest() { session.stallTimeout = std::chrono::seconds(10); }

    // The directory each cache is given; storedFile() joins it with ArtworkCache::fileName(url),
    // so tests can seed or inspect the disk copy of any URL.
    std::filesystem::path directory() const { return home.cacheHome() / "com.varuveverevira.virodo" / "Artwork"; }
    std::filesystem::path storedFile(const std::string& url) const { return directory() / ArtworkCache::fileName(url); }

    std::unique_ptr<ArtworkCache> makeCache() const { return std::make_unique<ArtworkCache>(directory(), session); }

    // The Answer is held by shared pointer, so it outlives this call and the callback can fill it
    // later. The receiver defaults to the fixture's context object, which lives as long as the
    // test; passing another receiver lets a test delete the asker.
    std::shared_ptr<Answer> ask(ArtworkCache& cache, const std::string& url, QObject* receiver = nullptr)
    {
        auto answer = std::make_shared<Answer>();
        cache.image(url, receiver ? receiver : &context, [answer](const QImage& image) {
            answer->isDone = true;
            answer->image = image;
        });
        return answer;
    }

    // Runs the event loop until the callback has fired or 20 seconds pass, and returns false on
    // timeout.
    static bool waitFor(const std::shared_ptr<Answer>& answer)
    {
        return QTest::qWaitFor([&] { return answer->isDone; }, 20000);
    }

    // For a request that must finish: a timeout is recorded as a test failure, and the image is
    // returned even when it is null.
    QImage load(ArtworkCache& cache, const std::string& url)
    {
        const auto answer = ask(cache, url);
        EXPECT_TRUE(waitFor(answer));
        return answer->image;
    }

    HTTPSession session;
    QObject context;
    FakeAccountService service;
    // A 3 by 2 PNG served in most tests; decoded images are checked against this size.
    const std::string png = pngBytes({3, 2}, Qt::red);
};

TEST_F(ArtworkCacheTest, KeepsAFetchedImageInMemoryAndOnDiskAsSent)
{
    const ServedPackage art = service.addPackage("art", "1", png, "cover.png");
    const auto cache = makeCache();

    const auto answer = ask(*cache, art.url);
    EXPECT_FALSE(answer->isDone); // never answered from within the call
    ASSERT_TRUE(waitFor(answer));
    EXPECT_EQ(answer->image.size(), QSize(3, 2));
    // The disk copy holds exactly the served bytes, not a re-encoded image.
    EXPECT_EQ(testing::readFile(storedFile(art.url)), png);
    EXPECT_EQ(cache->cachedImage(art.url).size(), QSize(3, 2));

    EXPECT_EQ(load(*cache, art.url).size(), QSize(3, 2));
    // Two loads and one hit at the server, so the second load was answered from memory.
    EXPECT_EQ(service.count(art.path), 1);
}

TEST_F(ArtworkCacheTest, ReadsAStoredFileWithTheNetworkDown)
{
    std::string url;
    {
        // This service is destroyed before any request is made, so its URL leads nowhere and only
        // the seeded file can supply the image.
        FakeAccountService gone;
        url = gone.addPackage("art", "1", png, "cover.png").url;
    }
    home.write(storedFile(url), png);

    const auto cache = makeCache();
    // A new cache holds nothing in memory until a load has read the disk.
    EXPECT_TRUE(cache->cachedImage(url).isNull());
    EXPECT_EQ(load(*cache, url).size(), QSize(3, 2));
}

TEST_F(ArtworkCacheTest, TwoRequestsDuringOneLoadShareOneFetch)
{
    const ServedPackage art = service.addPackage("art", "1", png, "cover.png");
    Fault held;
    held.hold = true;
    // The held fault keeps the first fetch open at the server, so the second request is made while
    // the first is still in flight.
    service.addFault(art.path, held);
    const auto cache = makeCache();

    const auto first = ask(*cache, art.url);
    // Waiting until the server holds the request ensures the first fetch has started before the
    // second ask.
    ASSERT_TRUE(service.waitUntilHeld(art.path));
    const auto second = ask(*cache, art.url);
    service.release(art.path);

    ASSERT_TRUE(waitFor(first));
    ASSERT_TRUE(waitFor(second));
    EXPECT_EQ(first->image.size(), QSize(3, 2));
    EXPECT_EQ(second->image, first->image);
    EXPECT_EQ(service.count(art.path), 1);
}

TEST_F(ArtworkCacheTest, KeepsNothingOfARefusedReplyAndFetchesAgainNextTime)
{
    struct Case {
        std::string name;
        Fault fault;
        std::chrono::milliseconds deadline = std::chrono::seconds(60);
    };
    Fault notFound;
    notFound.status = 404;
    notFound.body = png; // even an image in an error reply is no artwork
    notFound.contentType = "image/png";
    Fault notAnImage;
    notAnImage.status = 200;
    notAnImage.body = "<html>Gateway says hello</html>";
    notAnImage.contentType = "text/html";
    Fault unannouncedHuge;
    // No length is announced; below, this case is paired with a body past the size cap.
    unannouncedHuge.hideLength = true;
    // Only the trickle case shortens the call deadline, to 300 ms against its 100 ms steps; the
    // others keep the 60-second default.
    const std::vector<Case> cases = {{"404", notFound},
                                     {"2xx that is not an image", notAnImage},
                                     {"body beyond the cap, length not announced", unannouncedHuge},
                                     {"a reply trickling past the deadline",
                                      Fault::trickled(png, std::chrono::milliseconds(100)),
                                      std::chrono::milliseconds(300)}};

    // An image at the end of a body larger than the cap, so that only the cap refuses it.
    const std::string huge = png + testing::patternedBytes(ArtworkCache::maximumBodySize + 1 - png.size());
    ASSERT_FALSE(QImage::fromData(QByteArray::fromStdString(huge)).isNull());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index becomes the package version (0, 1, 2, 3), so each case has its own URL
        // and stored file, and nothing carries over from one case to the next.
        const std::string version = std::to_string(&c - cases.data());
        const ServedPackage art = service.addPackage("art", version, c.fault.hideLength ? huge : png, "cover.png");
        service.addFault(art.path, c.fault);
        // The session is shared with each cache, so the deadline must be set before makeCache().
        session.callDeadline = c.deadline;
        const auto cache = makeCache();

        // A refused reply yields a null image and leaves neither a file on disk nor an entry in
        // memory.
        EXPECT_TRUE(load(*cache, art.url).isNull());
        EXPECT_FALSE(std::filesystem::exists(storedFile(art.url)));
        EXPECT_TRUE(cache->cachedImage(art.url).isNull());

        if (c.fault.hideLength)
            continue; // the same body would be refused again
        EXPECT_EQ(load(*cache, art.url).size(), QSize(3, 2));
        // A count of 2 shows the refusal was not remembered: the second load asked the server
        // again.
        EXPECT_EQ(service.count(art.path), 2);
    }
}

TEST_F(ArtworkCacheTest, AStoredFileThatDoesNotDecodeIsFetchedAgainAndReplaced)
{
    const ServedPackage art = service.addPackage("art", "1", png, "cover.png");
    // A non-image is seeded under the URL's file name; the cache must fetch once and overwrite it
    // with the served bytes.
    home.write(storedFile(art.url), "<html>stale error page</html>");

    const auto cache = makeCache();
    EXPECT_EQ(load(*cache, art.url).size(), QSize(3, 2));
    EXPECT_EQ(service.count(art.path), 1);
    EXPECT_EQ(testing::readFile(storedFile(art.url)), png);
}

TEST_F(ArtworkCacheTest, LoadsOnlyHTTPAndHTTPS)
{
    // A local file with an image, and a stored file under each URL's name: neither may be read.
    const std::filesystem::path local = home.write("art.png", png);
    // These are a file URL, the same with an upper-case scheme, an ftp URL, a bare path, an empty
    // string, and an http URL with no host.
    const std::vector<std::string> refused = {
        "file://" + local.string(), "FILE://" + local.string(), "ftp://127.0.0.1/art.png", local.string(), "",
        "http:///art.png"};
    const auto cache = makeCache();
    for (const std::string& url : refused) {
        SCOPED_TRACE(url);
        // A decodable file is stored under each URL's name, so a null result shows the refusal
        // came before any disk read.
        home.write(storedFile(url), png);
        const auto answer = ask(*cache, url);
        // Even a refusal is delivered later, never from inside the call.
        EXPECT_FALSE(answer->isDone);
        ASSERT_TRUE(waitFor(answer));
        EXPECT_TRUE(answer->image.isNull());
    }
}

TEST_F(ArtworkCacheTest, AnAskerGoneBeforeTheReplyIsNeverCalled)
{
    const ServedPackage art = service.addPackage("art", "1", png, "cover.png");
    Fault held;
    held.hold = true;
    service.addFault(art.path, held);
    const auto cache = makeCache();

    // The callback is bound to this receiver, which is deleted while the fetch is held; the
    // callback must then not run.
    auto* leaving = new QObject;
    const auto gone = ask(*cache, art.url, leaving);
    // A second asker that stays alive shows the fetch itself completed.
    const auto staying = ask(*cache, art.url);
    ASSERT_TRUE(service.waitUntilHeld(art.path));
    delete leaving;
    service.release(art.path);

    ASSERT_TRUE(waitFor(staying));
    EXPECT_EQ(staying->image.size(), QSize(3, 2));
    QCoreApplication::sendPostedEvents(); // an answer queued for later would run here
    EXPECT_FALSE(gone->isDone);

    // An asker gone before an answer from memory is delivered.
    auto* alsoLeaving = new QObject;
    // The image is now in memory, so this answer can only arrive later; deleting its receiver
    // first must drop it.
    const auto fromMemory = ask(*cache, art.url, alsoLeaving);
    delete alsoLeaving;
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(fromMemory->isDone);
}

TEST_F(ArtworkCacheTest, ACacheDestroyedDuringAFetchStopsItAndCallsNoOne)
{
    const ServedPackage art = service.addPackage("art", "1", png, "cover.png");
    Fault held;
    held.hold = true;
    service.addFault(art.path, held);
    auto cache = makeCache();
    const auto answer = ask(*cache, art.url);
    ASSERT_TRUE(service.waitUntilHeld(art.path));

    cache.reset(); // returns at once: the transfer is cancelled, not waited out
    service.release(art.path);
    // The workers are done by now, so whatever they left for the main thread is already posted.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(answer->isDone);
    // A cancelled fetch writes no file.
    EXPECT_FALSE(std::filesystem::exists(storedFile(art.url)));
}

// Names are compared with fixed digests, and only the case of the scheme differs between the last
// two URLs.
TEST(ArtworkCacheNamesTest, NamesFilesByTheSHA256OfTheURLTextAsSent)
{
    EXPECT_EQ(ArtworkCache::fileName(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ArtworkCache::fileName("https://cdn.example/art/one.png?v=2"),
              "361e77af36441c1c67057f2eaf890274d4c59cf502cf3f5aebfa663363f1b3dd");
    // No normalisation: a URL written differently is another file.
    EXPECT_NE(ArtworkCache::fileName("https://cdn.example/art/one.png?v=2"),
              ArtworkCache::fileName("HTTPS://cdn.example/art/one.png?v=2"));
}

} // namespace
} // namespace virodo

/*
 * Loads product artwork for ArtworkCache. image answers from memory, or queues a waiter and, for
 * the first asker of a URL, runs load on the cache's pool. load reads the stored file, falls back
 * to fetch over HTTP, and writes the body back only when it decodes. The result comes back to the
 * main thread through a continuation that queues finish; finish takes the waiters out, keeps a
 * non-null image in memory and calls each waiter whose receiver still exists. The worker lambda
 * works on copies of the URL, file path, session and a cancellation token.
 */
#include "RuvaviRA/ui/library/ArtworkCache.h"

#include <exception>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QCoreApplication>
#include <QFuture>
#include <QLoggingCategory>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include "VirodoCore/AtomicFile.h"
#include "VirodoCore/RireriRevar.h"
#include "VirodoCore/Utilities.h"

namespace virodo {
namespace {

Q_LOGGING_CATEGORY(lcArtwork, "virodo.artwork")

bool isWebURL(const std::string& url)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == "http" || scheme == "https") && !parsed.host().isEmpty();
}

QImage decoded(const std::string& bytes)
{
    // The byte array borrows `bytes` without copying; `bytes` outlives the decode, which finishes
    // inside this call.
    return QImage::fromData(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// Thrown by the body sink to stop a transfer whose body will not be used.
struct UnwantedBody { };

// The body of a 2xx reply to a GET of `url`, or nothing.
std::optional<std::string> fetch(const std::string& url, const HTTPSession& session,
                                 const CancellationToken& cancellation)
{
    std::string body;
    HTTPBodySink sink;
    // Rejects before any body arrives: a non-2xx status, or a declared length above the limit,
    // such as 40 MiB against 32 MiB.
    sink.onResponse = [](int status, std::optional<std::int64_t> expectedLength) {
        if (status < 200 || status > 299
            || (expectedLength && *expectedLength > static_cast<std::int64_t>(ArtworkCache::maximumBodySize)))
            throw UnwantedBody();
    };
    sink.onData = [&body](std::string_view bytes) {
        // Counts the bytes actually received, which also covers replies that declare no length.
        if (body.size() + bytes.size() > ArtworkCache::maximumBodySize)
            throw UnwantedBody();
        body.append(bytes);
    };
    try {
        HTTPRequest request;
        request.url = url;
        // A picture trickling in would hold one of the few loading threads for good.
        request.deadline = session.callDeadline;
        HTTPTransport::send(std::move(request), session, cancellation, &sink);
        return body;
    } catch (const UnwantedBody&) {
        // Exceptions of other types leave fetch; load handles them.
        qCWarning(lcArtwork) << "No artwork in the reply from" << url.c_str();
    } catch (const TransportError& error) {
        qCWarning(lcArtwork) << "Artwork not fetched:" << error.description().c_str();
    }
    return std::nullopt;
}

// Runs on a worker thread: the stored file when it is an image, else the network, storing what decodes.
QImage load(const std::string& url, const std::filesystem::path& file, const HTTPSession& session,
            const CancellationToken& cancellation)
{
    try {
        // The stored file is read with the same size limit as a reply.
        if (const std::optional<std::string> stored = AtomicFile::read(file, ArtworkCache::maximumBodySize)) {
            if (QImage image = decoded(*stored); !image.isNull())
                return image;
            // A stored file that does not decode falls through to the network and is overwritten
            // by a good reply.
            qCWarning(lcArtwork) << "Stored artwork does not decode; fetching it again:" << file.c_str();
        }
        const std::optional<std::string> body = fetch(url, session, cancellation);
        if (!body)
            return {};
        QImage image = decoded(*body);
        if (image.isNull()) {
            qCWarning(lcArtwork) << "Artwork reply is not an image:" << url.c_str();
            return {};
        }
        // A failed write still returns the image; only the next run misses it on disk.
        try {
            AtomicFile::write(file, *body);
        } catch (const std::filesystem::filesystem_error& error) {
            qCWarning(lcArtwork) << "Artwork not stored:" << error.what();
        }
        return image;
    } catch (const CancellationError&) {
        return {};
    } catch (const std::exception& error) {
        qCWarning(lcArtwork) << "Artwork not loaded:" << error.what();
        return {};
    }
}

} // namespace

ArtworkCache& ArtworkCache::shared()
{
    // The QPointer clears when the application object deletes the cache, so a later call builds a
    // new one.
    static QPointer<ArtworkCache> instance;
    if (!instance)
        instance =
            new ArtworkCache(RireriRevar::fromEnvironment().caches() / "Artwork", {}, QCoreApplication::instance());
    return *instance;
}

ArtworkCache::ArtworkCache(std::filesystem::path directory, HTTPSession session, QObject* parent)
    : QObject(parent), m_directory(std::move(directory)), m_session(session)
{
    m_pool.setMaxThreadCount(4);
}

ArtworkCache::~ArtworkCache()
{
    // Cancelling first makes transfers in flight stop, so waitForDone does not wait them out.
    m_cancellation.cancel();
    m_pool.waitForDone();
}

QImage ArtworkCache::cachedImage(const std::string& url) const
{
    const auto found = m_images.find(url);
    return found == m_images.end() ? QImage() : found->second;
}

void ArtworkCache::image(const std::string& url, QObject* receiver, Completion completion)
{
    // Without a receiver, the cache itself is the context, so the completion runs as long as the
    // cache lives.
    QObject* context = receiver ? receiver : this;
    // Both a hit and a non-web URL are answered through the event queue, a non-web URL with a null
    // image, so no answer comes from within this call.
    if (const auto found = m_images.find(url); found != m_images.end() || !isWebURL(url)) {
        const QImage image = found == m_images.end() ? QImage() : found->second;
        QMetaObject::invokeMethod(
            context, [completion = std::move(completion), image] { completion(image); }, Qt::QueuedConnection);
        return;
    }
    // Only the first asker for a URL starts a load; later askers just join its waiter list.
    const auto [entry, isFirst] = m_loading.try_emplace(url);
    entry->second.push_back({context, std::move(completion)});
    if (!isFirst)
        return;
    QtConcurrent::run(&m_pool,
                      [url, file = m_directory / fileName(url), session = m_session,
                       cancellation = m_cancellation.token()] { return load(url, file, session, cancellation); })
        .then(this, [this, url](const QImage& image) {
            // A load that ended before `then` was attached continues at once, inside this call: queue the
            // finish so that no asker is ever answered before `image` returns.
            QMetaObject::invokeMethod(
                this, [this, url, image] { finish(url, image); }, Qt::QueuedConnection);
        });
}

void ArtworkCache::finish(const std::string& url, const QImage& image)
{
    // Taken out first: a completion may ask again, for this URL or another.
    std::vector<Waiter> waiters = std::move(m_loading.extract(url).mapped());
    // A null result is not kept, so a later ask for the URL tries again.
    if (!image.isNull())
        m_images[url] = image;
    for (const Waiter& waiter : waiters)
        if (waiter.receiver)
            waiter.completion(image);
}

std::string ArtworkCache::fileName(std::string_view url) { return sha256Hex(url); }

} // namespace virodo

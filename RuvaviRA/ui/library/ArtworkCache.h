#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include "VirodoCore/Cancellation.h"
#include "VirodoCore/HTTPTransport.h"

namespace virodo {

// Product artwork, loaded once per URL and kept: in memory for the life of the process, and on disk (one
// file per URL, named by the SHA-256 of the URL's text as the catalogue sent it) across runs, so that an
// image once fetched shows later also offline. Only bytes that decode as an image are ever stored, and a
// stored file that does not decode counts as missing, so a bad reply never hides the artwork for good.
// Failures are silent: the asker keeps its generated cover. Lives on the main thread; files and network
// are reached on worker threads only.
class ArtworkCache : public QObject {
    Q_OBJECT

public:
    // A reply body larger than this is no artwork of ours; the transfer stops there.
    static constexpr std::size_t maximumBodySize = 32 * 1024 * 1024;

    using Completion = std::function<void(const QImage& image)>;

    // The application's one cache, in the "Artwork" folder of the caches folder; it lives as long as the
    // application object.
    static ArtworkCache& shared();

    explicit ArtworkCache(std::filesystem::path directory, HTTPSession session = {}, QObject* parent = nullptr);
    // Stops the transfers in flight and waits for its workers; no completion runs afterwards.
    ~ArtworkCache() override;

    const std::filesystem::path& directory() const { return m_directory; }

    // The image already in memory for `url`, or a null image. Never waits, never touches disk or network.
    QImage cachedImage(const std::string& url) const;

    // Calls `completion` on the main thread with the image for `url`, or a null image when there is none,
    // loading it if need be; never from within this call, and never once `receiver` is gone. Requests for
    // a URL that is already loading join that load. Only http and https URLs are loaded.
    void image(const std::string& url, QObject* receiver, Completion completion);

    // The file name of `url` in `directory()`: 64 lower-case hexadecimal digits.
    static std::string fileName(std::string_view url);

private:
    struct Waiter {
        QPointer<QObject> receiver;
        Completion completion;
    };

    void finish(const std::string& url, const QImage& image);

    std::filesystem::path m_directory;
    HTTPSession m_session;
    std::map<std::string, QImage> m_images;
    std::map<std::string, std::vector<Waiter>> m_loading;
    // Declared after what the workers' results touch, so that the pool waits for them first.
    CancellationSource m_cancellation;
    QThreadPool m_pool;
};

} // namespace virodo

#pragma once

#include <functional>
#include <optional>

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QSize>
#include <QString>

namespace virodo {

// Pictures kept by a key in a cache bounded by bytes, safe to use from any thread: what is costly to paint
// and painted again and again at the same size (blurred shapes, covers) is painted once. A picture is made
// outside the lock, so two threads may both make one; either is right.
class PictureCache {
public:
    struct Counts {
        int hits = 0;
        int misses = 0;
        int entries = 0;
        qint64 bytes = 0;
    };

    explicit PictureCache(qint64 limitBytes);

    // The picture kept under `key`, made by `make` when there is none.
    QImage picture(const QString& key, const std::function<QImage()>& make);

    Counts counts() const;
    // Empties the cache, zeroes its counts and bounds it to `limitBytes`.
    void reset(qint64 limitBytes);

private:
    mutable QMutex m_mutex;
    QCache<QString, QImage> m_images;
    Counts m_counts;
};

// The device pixels that `size` points cover at `ratio` when they are whole, as a kept picture needs to be
// copied without blending its pixels into their neighbours; otherwise nothing.
std::optional<QSize> wholeDevicePixels(QSizeF size, qreal ratio);

} // namespace virodo

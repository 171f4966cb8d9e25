/*
 * Keeps images under string keys in a QCache whose cost is each image's byte size, with one mutex
 * guarding the cache and its hit and miss counts. It also tells whether a size in points covers
 * whole device pixels.
 */
#include "RuvaviRA/visual/PictureCache.h"

#include <algorithm>
#include <cmath>

#include <QMutexLocker>

namespace virodo {

PictureCache::PictureCache(qint64 limitBytes) : m_images(limitBytes) { }

QImage PictureCache::picture(const QString& key, const std::function<QImage()>& make)
{
    {
        const QMutexLocker lock(&m_mutex);
        if (const QImage* image = m_images.object(key)) {
            ++m_counts.hits;
            // The copy is taken under the lock, while the cache still owns the stored image.
            return *image;
        }
        ++m_counts.misses;
    }
    // Painting runs unlocked, so a slow paint blocks no other thread; two makers of one key both
    // insert, and the later replaces the earlier.
    QImage image = make();
    const QMutexLocker lock(&m_mutex);
    // A cost of at least 1 keeps a null image counted; the caller still gets its own copy when
    // QCache drops an entry too costly to keep.
    m_images.insert(key, new QImage(image), std::max<qsizetype>(image.sizeInBytes(), 1));
    return image;
}

PictureCache::Counts PictureCache::counts() const
{
    const QMutexLocker lock(&m_mutex);
    Counts counts = m_counts;
    counts.entries = static_cast<int>(m_images.count());
    counts.bytes = m_images.totalCost();
    return counts;
}

void PictureCache::reset(qint64 limitBytes)
{
    const QMutexLocker lock(&m_mutex);
    m_images.clear();
    m_images.setMaxCost(limitBytes);
    m_counts = {};
}

std::optional<QSize> wholeDevicePixels(QSizeF size, qreal ratio)
{
    const QSizeF pixels = size * ratio;
    // 10.5 points at ratio 2 give 21 whole pixels; at ratio 1.5 they give 15.75, so nothing.
    if (pixels.isEmpty() || pixels.width() != std::round(pixels.width())
        || pixels.height() != std::round(pixels.height()))
        return std::nullopt;
    return pixels.toSize();
}

} // namespace virodo

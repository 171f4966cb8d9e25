/*
 * Paints a product's cover from its identifier and accent colour, and keeps painted covers in one
 * process-wide cache bounded by bytes. The identifier hashes to a phase that shifts every sine
 * line, and the accent tints the glow and the lines. The picture's key holds the identifier, the
 * resolved tint, the pixel size and the ratio, so equal inputs reuse one image and a changed
 * accent paints anew.
 */
#include "RuvaviRA/visual/GeneratedCover.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QLinearGradient>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>
#include <QString>

#include "RuvaviRA/visual/GeneratedCover_p.h"
#include "RuvaviRA/visual/PictureCache.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

int GeneratedCover::identifierHash(std::string_view identifier)
{
    std::int64_t hash = 0;
    // Reducing on every step keeps the hash below 10000, so hash × 31 plus a scalar stays far from
    // overflow; "ab" gives 97, then (97 × 31 + 98) mod 10000 = 3105, and an empty identifier gives
    // 0.
    for (const char32_t scalar : QString::fromUtf8(identifier.data(), qsizetype(identifier.size())).toUcs4())
        hash = (hash * 31 + std::int64_t(scalar)) % 10000;
    return int(hash);
}

double GeneratedCover::phase(std::string_view identifier)
{
    // A hash of 2500 gives a quarter turn, π/2.
    return double(identifierHash(identifier)) / 10000 * std::numbers::pi * 2;
}

QColor GeneratedCover::tint(const std::optional<std::string>& accentColor)
{
    if (!accentColor)
        return Theme::gold();
    // Text that does not parse as a colour falls back to gold as well.
    return colorFromHexString(QString::fromStdString(*accentColor)).value_or(Theme::gold());
}

void GeneratedCover::paint(QPainter& painter, const QRectF& rect, const Product& product)
{
    const qreal width = rect.width(), height = rect.height();
    // An empty or inverted rect paints nothing and leaves the painter's state alone.
    if (width <= 0 || height <= 0)
        return;
    const QColor accent = tint(product.accentColor);
    const double turn = phase(product.id);
    const auto at = [&rect](qreal x, qreal y) { return QPointF(rect.left() + x, rect.top() + y); };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient base(at(0, 0), at(width, height));
    base.setStops({{0, colorFromHex(0x172745)}, {1, colorFromHex(0x08101F)}});
    painter.fillRect(rect, base);

    QRadialGradient glow(at(0.78 * width, 0.28 * height), 0.62 * width);
    glow.setStops({{0, withOpacity(accent, 0.55)}, {0.5, withOpacity(accent, 0.12)}, {1, withOpacity(accent, 0)}});
    painter.fillRect(rect, glow);

    // Never thinner than 0.75, reaching one unit at 520 wide.
    const qreal lineWidth = std::max(width / 520, 0.75);
    for (int i = 0; i <= 10; ++i) {
        const double amplitude = height * (0.05 + 0.014 * i);
        const double baseline = height * (0.46 + 0.028 * i);
        const double frequency = 1.6 + 0.08 * i;
        QPainterPath line;
        // Every 2 points from the left edge, the right edge itself only when the stride lands on it.
        for (int step = 0; 2.0 * step <= width; ++step) {
            const double x = 2.0 * step;
            const double t = x / width;
            const double y =
                baseline + (0.35 + 0.9 * t) * amplitude * std::sin(0.42 * i + turn + frequency * std::numbers::pi * t);
            if (step == 0)
                line.moveTo(at(x, y));
            else
                line.lineTo(at(x, y));
        }
        QPen pen(withOpacity(accent, 0.1 + 0.035 * i), lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.strokePath(line, pen);
    }

    QLinearGradient shade(at(0, 0.45 * height), at(0, height));
    shade.setStops({{0, withOpacity(Qt::black, 0)}, {1, withOpacity(Qt::black, 0.55)}});
    painter.fillRect(rect, shade);
    painter.restore();
}

namespace {

// Enough for a window of cards and a banner at twice the pixels.
constexpr qint64 coverCacheLimit = qint64(32) * 1024 * 1024;

PictureCache& covers()
{
    static PictureCache cache(coverCacheLimit);
    return cache;
}

} // namespace

void detail::forgetCoverPictures() { covers().reset(coverCacheLimit); }

QImage GeneratedCover::picture(QSize pixels, qreal ratio, const Product& product)
{
    const QString key = QStringLiteral("%1 %2 %3x%4@%5")
                            .arg(QString::fromStdString(product.id), tint(product.accentColor).name(QColor::HexArgb))
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(ratio);
    return covers().picture(key, [&] {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Painted in points: 200 × 100 pixels at ratio 2 paint a 100 × 50 rect.
        paint(painter, QRectF(QPointF(0, 0), image.deviceIndependentSize()), product);
        return image;
    });
}

} // namespace virodo

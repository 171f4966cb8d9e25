#include "RuvaviRA/visual/Backdrop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <random>
#include <vector>

#include <QBrush>
#include <QLinearGradient>
#include <QPen>
#include <QRadialGradient>
#include <QThreadPool>

#include "RuvaviRA/visual/Backdrop_p.h"
#include "RuvaviRA/visual/PictureCache.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

namespace {

// --- The base: a 3 × 3 mesh of colours over moved control points ------------------------------------

struct MeshPoint {
    double x, y;
    std::array<double, 3> rgb;
};

MeshPoint meshPoint(double x, double y, std::uint32_t hex)
{
    return {x, y, {double((hex >> 16) & 0xFF) / 255, double((hex >> 8) & 0xFF) / 255, double(hex & 0xFF) / 255}};
}

const std::array<std::array<MeshPoint, 3>, 3>& mesh()
{
    static const std::array<std::array<MeshPoint, 3>, 3> points{{
        {meshPoint(0, 0, 0x0C1830), meshPoint(0.55, 0, 0x173A6B), meshPoint(1, 0, 0x21508F)},
        {meshPoint(0, 0.48, 0x0A1428), meshPoint(0.64, 0.38, 0x12294D), meshPoint(1, 0.52, 0x10254A)},
        {meshPoint(0, 1, 0x060C18), meshPoint(0.42, 1, 0x09142A), meshPoint(1, 1, 0x0B1935)},
    }};
    return points;
}

// The weight of each of three values at 0, 0.5 and 1 at `s` on a smooth curve through them (cubic Hermite
// pieces with Catmull-Rom tangents), so colours and positions run on without a crease at the middle row or
// column. Every field of the mesh is the same weighted sum of its points' values.
std::array<double, 3> throughWeights(double s)
{
    const int piece = s < 0.5 ? 0 : 1;
    const double a = std::clamp(s * 2 - piece, 0.0, 1.0);
    const double a2 = a * a, a3 = a2 * a;
    const double h00 = 2 * a3 - 3 * a2 + 1, h10 = a3 - 2 * a2 + a, h01 = -2 * a3 + 3 * a2, h11 = a3 - a2;
    // The tangents: v1 - v0 at the start, (v2 - v0) / 2 in the middle, v2 - v1 at the end.
    if (piece == 0)
        return {h00 - h10 - h11 / 2, h10 + h01, h11 / 2};
    return {-h10 / 2, h00 - h11, h10 / 2 + h01 + h11};
}

// Position and colour of the mesh at the parameters (s, t).
MeshPoint meshAt(double s, double t)
{
    const auto across = throughWeights(s), down = throughWeights(t);
    MeshPoint sum{0, 0, {}};
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::size_t column = 0; column < 3; ++column) {
            const double weight = down[row] * across[column];
            const MeshPoint& point = mesh()[row][column];
            sum.x += weight * point.x;
            sum.y += weight * point.y;
            for (std::size_t c = 0; c < 3; ++c)
                sum.rgb[c] += weight * point.rgb[c];
        }
    }
    return sum;
}

// The mesh parameters (s, t) at a unit point, found by Newton steps on the mesh's position from `guess`.
std::pair<double, double> meshParameters(double x, double y, std::pair<double, double> guess)
{
    auto [s, t] = guess;
    for (int step = 0; step < 8; ++step) {
        const MeshPoint at = meshAt(s, t);
        const double px = at.x - x, py = at.y - y;
        if (std::abs(px) < 1e-5 && std::abs(py) < 1e-5)
            break;
        constexpr double h = 1e-4;
        const MeshPoint alongS = meshAt(s + h, t), alongT = meshAt(s, t + h);
        const double dxs = (alongS.x - at.x) / h, dys = (alongS.y - at.y) / h;
        const double dxt = (alongT.x - at.x) / h, dyt = (alongT.y - at.y) / h;
        const double determinant = dxs * dyt - dxt * dys;
        if (std::abs(determinant) < 1e-12)
            break;
        s = std::clamp(s - (px * dyt - py * dxt) / determinant, 0.0, 1.0);
        t = std::clamp(t - (py * dxs - px * dys) / determinant, 0.0, 1.0);
    }
    return {s, t};
}

// The mesh sampled once on a fixed grid of unit points and stretched smoothly over any rectangle: three rows
// of three colours change far too slowly for the sampling to show, and no repaint computes it again. Each
// point's search starts from its left neighbour's answer, a step or two away.
const QImage& meshImage()
{
    static const QImage image = [] {
        QImage grid(97, 73, QImage::Format_RGB32);
        for (int row = 0; row < grid.height(); ++row) {
            auto* line = reinterpret_cast<QRgb*>(grid.scanLine(row));
            const double y = double(row) / (grid.height() - 1);
            std::pair<double, double> parameters;
            for (int column = 0; column < grid.width(); ++column) {
                const double x = double(column) / (grid.width() - 1);
                parameters = meshParameters(x, y, column == 0 ? std::pair{x, y} : parameters);
                const MeshPoint at = meshAt(parameters.first, parameters.second);
                std::array<int, 3> rgb{};
                for (std::size_t c = 0; c < 3; ++c)
                    rgb[c] = std::clamp(int(std::lround(at.rgb[c] * 255)), 0, 255);
                line[column] = qRgb(rgb[0], rgb[1], rgb[2]);
            }
        }
        return grid;
    }();
    return image;
}

// A colour and the same colour fully transparent: a gradient towards "clear" must fade, never darken.
QColor clearOf(const QColor& color) { return withOpacity(color, 0); }

// Fills `area` with a radial gradient whose centre is a unit point of `rect`.
void fillRadial(QPainter& painter, const QRectF& rect, const QRectF& area, QPointF unitCentre, qreal startRadius,
                qreal endRadius, const QGradientStops& stops)
{
    const QPointF centre(rect.left() + unitCentre.x() * rect.width(), rect.top() + unitCentre.y() * rect.height());
    QRadialGradient gradient(centre, endRadius);
    QGradientStops placed;
    const qreal from = startRadius / endRadius;
    for (const auto& [position, colour] : stops)
        placed.append({from + position * (1 - from), colour});
    gradient.setStops(placed);
    painter.fillRect(area, gradient);
}

// The mesh, the two glows and the vignette change far too slowly across a window for one sample every four
// points to show, so they are painted that coarsely and stretched: three window-sized gradients cost more
// than the first frame's whole budget for the backdrop. The pixel centres fall on the edges of a rectangle
// of `size` points and evenly between them.
QImage smoothLayers(QSizeF size)
{
    constexpr qreal pointsPerPixel = 4;
    const QSize pixels(std::max(2, int(std::ceil(size.width() / pointsPerPixel)) + 1),
                       std::max(2, int(std::ceil(size.height() / pointsPerPixel)) + 1));
    QImage image(pixels, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal toPixelsX = (pixels.width() - 1) / size.width(), toPixelsY = (pixels.height() - 1) / size.height();
    painter.translate(0.5, 0.5);
    painter.scale(toPixelsX, toPixelsY);
    // The outer pixels reach half a pixel beyond the rectangle.
    const QRectF rect(QPointF(0, 0), size);
    const qreal marginX = 0.5 / toPixelsX, marginY = 0.5 / toPixelsY;
    const QRectF area = rect.adjusted(-marginX, -marginY, marginX, marginY);

    // The grid's outer pixel centres sit on the rectangle's edges.
    const QImage& mesh = meshImage();
    const qreal meshX = marginX * (mesh.width() - 1) / size.width(),
                meshY = marginY * (mesh.height() - 1) / size.height();
    painter.drawImage(area, mesh,
                      QRectF(0.5 - meshX, 0.5 - meshY, mesh.width() - 1 + 2 * meshX, mesh.height() - 1 + 2 * meshY));

    const QColor blue = colorFromHex(0x4A86D6);
    fillRadial(painter, rect, area, {0.82, 0.02}, 0, 720,
               {{0, withOpacity(blue, 0.22)}, {0.5, withOpacity(blue, 0.05)}, {1, clearOf(blue)}});
    fillRadial(painter, rect, area, {0.08, 0}, 0, 520,
               {{0, withOpacity(Theme::gold(), 0.07)}, {1, clearOf(Theme::gold())}});
    const QColor black(Qt::black);
    fillRadial(painter, rect, area, {0.6, 0.35}, 250, 1400, {{0, clearOf(black)}, {1, withOpacity(black, 0.35)}});
    return image;
}

std::optional<QImage>& grainTileSlot()
{
    static std::optional<QImage> tile;
    return tile;
}

std::once_flag& grainOnce()
{
    static std::once_flag once;
    return once;
}

std::optional<QImage> makeGrainTile()
{
    QImage tile(128, 128, QImage::Format_Grayscale8);
    if (tile.isNull())
        return std::nullopt;
    // The device only seeds a generator: every byte drawn from the device took a sixth of the time to the
    // first frame.
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    std::mt19937_64 source(seed);
    for (int row = 0; row < tile.height(); ++row) {
        uchar* line = tile.scanLine(row);
        for (int column = 0; column < tile.width(); column += 8) {
            std::uint64_t bytes = source();
            for (int byte = 0; byte < 8 && column + byte < tile.width(); ++byte, bytes >>= 8)
                line[column + byte] = uchar(bytes & 0xFF);
        }
    }
    return tile;
}

// The grain as it is drawn at a device ratio: the tile at one pixel per device pixel (a tile pixel is half a
// point, so it covers 64 × 64 points), its faintness in its alpha, so that filling a window copies it
// instead of scaling, converting and fading every pixel.
QImage grainPattern(const QImage& tile, qreal ratio)
{
    constexpr qreal opacity = 0.035;
    const int side = std::max(1, int(std::lround(64 * ratio)));
    const QImage scaled = tile.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                              .convertToFormat(QImage::Format_Grayscale8);
    QImage pattern(side, side, QImage::Format_ARGB32_Premultiplied);
    const int alpha = int(std::lround(255 * opacity));
    for (int y = 0; y < side; ++y) {
        const uchar* grey = scaled.constScanLine(y);
        auto* line = reinterpret_cast<QRgb*>(pattern.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const int value = int(std::lround(grey[x] * opacity));
            line[x] = qRgba(value, value, value, alpha);
        }
    }
    return pattern;
}

// The patterns of the ratios in use: a few kilobytes each.
constexpr qint64 grainPatternLimit = 1024 * 1024;

PictureCache& grainPatterns()
{
    static PictureCache patterns(grainPatternLimit);
    return patterns;
}

// --- Pictures of whole backdrops, one per size --------------------------------------------------------

// A window repaints its backdrop on every update, and three window-sized gradients and the grain cost more
// than copying the finished picture; the few sizes in use (the windows, a picture file) are kept.
class BackdropPictures {
public:
    static BackdropPictures& shared()
    {
        static BackdropPictures pictures;
        return pictures;
    }

    // The backdrop of `pixels` device pixels at `ratio`, painted with `hints`, made on first use.
    QImage picture(QSize pixels, qreal ratio, QPainter::RenderHints hints)
    {
        const std::lock_guard lock(m_mutex);
        const auto found = std::find_if(m_pictures.begin(), m_pictures.end(), [&](const Entry& entry) {
            return entry.image.size() == pixels && entry.image.devicePixelRatio() == ratio && entry.hints == hints;
        });
        if (found != m_pictures.end()) {
            std::rotate(m_pictures.begin(), found, found + 1);
            return m_pictures.front().image;
        }
        // Every layer is opaque, so the picture is too, and a window copies it instead of blending it.
        QImage image(pixels, QImage::Format_RGB32);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::black);
        {
            QPainter painter(&image);
            painter.setRenderHints(hints);
            detail::paintBackdropLayers(painter, QRectF(QPointF(0, 0), image.deviceIndependentSize()));
        }
        ++m_made;
        m_pictures.insert(m_pictures.begin(), {image, hints});
        if (m_pictures.size() > kKept)
            m_pictures.pop_back();
        return image;
    }

    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_pictures.clear();
    }

    int made()
    {
        const std::lock_guard lock(m_mutex);
        return m_made;
    }

private:
    // The main window, the settings window and one more; a window being resized makes a new one per size.
    static constexpr std::size_t kKept = 3;

    struct Entry {
        QImage image;
        QPainter::RenderHints hints;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_pictures;
    int m_made = 0;
};

// The device pixels that `rect` covers when the painter only moves whole device pixels at the device's own
// ratio, and nothing else would make a kept picture differ from painting the layers: no opacity, no other
// composition; otherwise nothing.
std::optional<QSize> wholePixels(const QPainter& painter, const QRectF& rect)
{
    const QPaintDevice* device = painter.device();
    if (device == nullptr || painter.opacity() != 1
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return std::nullopt;
    const qreal ratio = device->devicePixelRatio();
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxScale || transform.m11() != ratio || transform.m22() != ratio)
        return std::nullopt;
    const QRectF pixels = transform.mapRect(rect);
    const auto whole = [](qreal value) { return value == std::round(value); };
    if (!whole(pixels.left()) || !whole(pixels.top()) || !whole(pixels.width()) || !whole(pixels.height())
        || pixels.isEmpty())
        return std::nullopt;
    return QSize(int(pixels.width()), int(pixels.height()));
}

} // namespace

void detail::replaceGrainTile(std::optional<QImage> tile)
{
    std::call_once(grainOnce(), [] {});
    grainTileSlot() = std::move(tile);
    grainPatterns().reset(grainPatternLimit);
    BackdropPictures::shared().clear();
}

int detail::backdropPicturesMade() { return BackdropPictures::shared().made(); }

void Backdrop::prepare(QSizeF size, qreal ratio)
{
    const auto pixels = wholeDevicePixels(size, ratio);
    if (!pixels)
        return;
    // A painter opened on a window and one opened on a picture start with the same hints.
    static const QPainter::RenderHints hints = [] {
        QImage probe(1, 1, QImage::Format_RGB32);
        return QPainter(&probe).renderHints();
    }();
    QThreadPool::globalInstance()->start(
        [pixels = *pixels, ratio] { BackdropPictures::shared().picture(pixels, ratio, hints); });
}

void Backdrop::warmUp()
{
    meshImage();
    Grain::tile();
}

void Backdrop::paint(QPainter& painter, const QRectF& rect)
{
    if (const auto pixels = wholePixels(painter, rect)) {
        const QImage picture =
            BackdropPictures::shared().picture(*pixels, painter.device()->devicePixelRatio(), painter.renderHints());
        painter.drawImage(rect.topLeft(), picture);
        return;
    }
    detail::paintBackdropLayers(painter, rect);
}

void detail::paintBackdropLayers(QPainter& painter, const QRectF& rect)
{
    if (rect.isEmpty())
        return;
    const QImage smooth = smoothLayers(rect.size());
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect, smooth, QRectF(0.5, 0.5, smooth.width() - 1, smooth.height() - 1));
    painter.restore();
    Grain::paint(painter, rect);
}

const std::optional<QImage>& Grain::tile()
{
    std::call_once(grainOnce(), [] { grainTileSlot() = makeGrainTile(); });
    return grainTileSlot();
}

void Grain::paint(QPainter& painter, const QRectF& rect)
{
    const auto& grain = tile();
    if (!grain)
        return;
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatio() : 1;
    const QImage pattern = grainPatterns().picture(QString::number(ratio), [&] { return grainPattern(*grain, ratio); });
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // A pattern pixel is a device pixel, and the pattern repeats from the rectangle's corner.
    QBrush brush(pattern);
    brush.setTransform(QTransform::fromTranslate(rect.left(), rect.top()).scale(1 / ratio, 1 / ratio));
    painter.fillRect(rect, brush);
    painter.restore();
}

QPainterPath Glass::shape(const QRectF& rect, qreal cornerRadius) { return continuousRoundedRect(rect, cornerRadius); }

void Glass::paintBackground(QPainter& painter, const QRectF& rect, qreal cornerRadius)
{
    const QPainterPath outline = shape(rect, cornerRadius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Nothing behind a panel can be blurred on every surface here, so the thin material stands in as a faint
    // neutral veil; the tint and the sheen above it give the panel its colour.
    painter.fillPath(outline, QColor(37, 37, 40, 77));
    painter.fillPath(outline, Theme::glassTint());
    QLinearGradient sheen(rect.topLeft(), rect.bottomLeft());
    sheen.setStops({{0, withOpacity(Qt::white, 0.07)}, {1, withOpacity(Qt::white, 0.01)}});
    painter.fillPath(outline, sheen);
    painter.restore();
}

void Glass::paintBorder(QPainter& painter, const QRectF& rect, qreal cornerRadius, const std::optional<QColor>& edge)
{
    constexpr qreal lineWidth = 1;
    const QRectF inset = rect.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    QBrush brush;
    if (edge) {
        brush = *edge;
    } else {
        QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
        gradient.setStops(
            {{0, withOpacity(Qt::white, 0.24)}, {0.5, withOpacity(Qt::white, 0.06)}, {1, withOpacity(Qt::white, 0.1)}});
        brush = gradient;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(brush, lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPath(shape(inset, std::max<qreal>(cornerRadius - lineWidth / 2, 0)));
    painter.restore();
}

void Glass::paint(QPainter& painter, const QRectF& rect, qreal cornerRadius, const std::optional<QColor>& edge,
                  const std::function<void(QPainter&)>& content)
{
    paintBackground(painter, rect, cornerRadius);
    if (content) {
        painter.save();
        painter.setClipPath(shape(rect, cornerRadius), Qt::IntersectClip);
        content(painter);
        painter.restore();
    }
    paintBorder(painter, rect, cornerRadius, edge);
}

} // namespace virodo

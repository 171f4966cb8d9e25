/*
 * Draws the brand marks and the application icon, and writes the icon set. Brand images come from
 * compiled-in resources or a settable search folder through one shared slot. Each image is cached
 * on first request, and Monogram and Wordmark fall back to gold display type when it is absent.
 * Wordmark works out one Layout and shares it between size() and paint(), so measuring and drawing
 * agree. AppIconArtwork builds a shadowed plate and a glowing monogram through Blur layers.
 * IconRenderer sets the search folder before the first drawing, then writes each size at 1x and
 * 2x.
 */
#include "RuvaviRA/visual/Brand.h"

#include <algorithm>
#include <array>
#include <string>

#include <QFile>
#include <QFontMetricsF>
#include <QPen>
#include <QRadialGradient>
#include <QString>

#include "RuvaviRA/visual/Blur.h"
#include "RuvaviRA/visual/PictureFiles.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

namespace {

// A function-local static, so the getter and the setter share one slot and it exists before any
// static image asks for it.
std::optional<std::filesystem::path>& searchFolderSlot()
{
    static std::optional<std::filesystem::path> folder;
    return folder;
}

// Resources win over the search folder. An image that fails to load in either place falls through
// to the next source, and to nothing when both fail.
std::optional<QImage> loadBrandImage(const QString& name)
{
    const QString resource = QStringLiteral(":/brand/") + name + QStringLiteral(".png");
    if (QFile::exists(resource)) {
        QImage image(resource);
        if (!image.isNull())
            return image;
    }
    if (const auto& folder = searchFolderSlot()) {
        QImage image(QString::fromStdString((*folder / (name.toStdString() + ".png")).string()));
        if (!image.isNull())
            return image;
    }
    return std::nullopt;
}

// Where an image of `imageSize` lands when fitted, aspect kept, into `frame` and centred.
QRectF fitted(QSizeF imageSize, const QRectF& frame)
{
    // Scales the image to fit inside the frame, keeping its aspect. For example, a 200 × 100 image
    // in a 100 × 100 frame becomes 100 × 50 and sits 25 points from the top.
    const QSizeF size = imageSize.scaled(frame.size(), Qt::KeepAspectRatio);
    return QRectF(frame.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void drawImageFitted(QPainter& painter, const QImage& image, const QRectF& frame)
{
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(fitted(image.size(), frame), image);
    painter.restore();
}

// One line of text set in `font` with its line box centred in `frame`, painted with `brush` (a gradient
// brush spans the line box, top to bottom).
void drawTextCentred(QPainter& painter, const QString& text, const QFont& font, const QRectF& frame,
                     const QBrush& brush)
{
    const QFontMetricsF metrics(font);
    const QSizeF box(metrics.horizontalAdvance(text), metrics.height());
    const QPointF topLeft = frame.center() - QPointF(box.width() / 2, box.height() / 2);
    painter.save();
    painter.setFont(font);
    painter.setPen(QPen(brush, 0));
    painter.drawText(QPointF(topLeft.x(), topLeft.y() + metrics.ascent()), text);
    painter.restore();
}

QBrush goldTextOver(const QString& text, const QFont& font, const QRectF& frame)
{
    const QFontMetricsF metrics(font);
    const QSizeF box(metrics.horizontalAdvance(text), metrics.height());
    return Theme::goldText().over(QRectF(frame.center() - QPointF(box.width() / 2, box.height() / 2), box));
}

QFont tracked(QFont font, qreal tracking)
{
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

} // namespace

const std::optional<std::filesystem::path>& BrandImage::searchFolder() { return searchFolderSlot(); }

void BrandImage::setSearchFolder(std::optional<std::filesystem::path> folder)
{
    searchFolderSlot() = std::move(folder);
}

// Loaded on the first call only. A search folder set after that has no effect on the result for
// the rest of the process.
const std::optional<QImage>& BrandImage::monogram()
{
    static const std::optional<QImage> image = loadBrandImage(QStringLiteral("QM-Monogram"));
    return image;
}

const std::optional<QImage>& BrandImage::wordmark()
{
    static const std::optional<QImage> image = loadBrandImage(QStringLiteral("QM-Wordmark"));
    return image;
}

// --- Monogram ---------------------------------------------------------------------------------------------

namespace {

const QString monogramText = QStringLiteral("QM");

QFont monogramFont(qreal height) { return Theme::display(0.8 * height); }

} // namespace

QSizeF Monogram::size() const
{
    // The width follows the image's aspect: a 400 × 200 image at height 38 is 76 wide. A
    // zero-height image gives width 0 rather than dividing by zero.
    if (const auto& image = BrandImage::monogram())
        return {image->height() > 0 ? m_height * image->width() / image->height() : 0, m_height};
    return {QFontMetricsF(monogramFont(m_height)).horizontalAdvance(monogramText), m_height};
}

void Monogram::paint(QPainter& painter, const QRectF& frame) const
{
    // The monogram's own frame is centred in `frame` whatever size `frame` has. The image or text
    // is then fitted or centred inside it.
    const QRectF own(frame.center() - QPointF(size().width() / 2, m_height / 2), size());
    if (const auto& image = BrandImage::monogram()) {
        drawImageFitted(painter, *image, own);
        return;
    }
    const QFont font = monogramFont(m_height);
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The gold gradient is laid over the text's line box, the same box drawTextCentred centres, so
    // the gradient runs from the top of the glyphs to the bottom.
    drawTextCentred(painter, monogramText, font, own, goldTextOver(monogramText, font, own));
    painter.restore();
}

// --- Wordmark ---------------------------------------------------------------------------------------------

struct Wordmark::Layout {
    // Shared by size() and paint(), which both rebuild it from m_width, m_showsVirodo and the
    // cached image.
    QSizeF logotype;    // the frame of the logotype, the given width wide
    QFont logotypeFont; // the fallback's font, shrunk to fit
    QString logotypeText;
    qreal spacing = 0;
    QSizeF virodoRow; // zero when hidden
    QFont virodoFont;
    qreal virodoWidth = 0; // the word's natural width
};

// Never below 8 points: a width of 128 gives 9.6, and a width of 100 gives 7.5, which is raised to
// 8.
qreal Wordmark::virodoFontSize() const { return std::max<qreal>(8, 0.075 * m_width); }

Wordmark::Layout Wordmark::layout() const
{
    Layout layout;
    const QString word = QStringLiteral("QUILLMOOR");
    if (const auto& image = BrandImage::wordmark()) {
        // With an image, the logotype frame keeps the image's aspect at the given width. An image
        // of zero width gives a zero height.
        layout.logotype = QSizeF(m_width, image->width() > 0 ? m_width * image->height() / image->width() : 0);
    } else {
        // One line: shrink the type (down to half) until it fits the width, then cut the end off.
        // Type does not scale quite linearly, so the shrinking is repeated until the word fits.
        const qreal size = m_width / 9, tracking = m_width / 22;
        qreal scale = 1;
        const auto font = [&] { return tracked(Theme::display(size * scale), tracking * scale); };
        for (int attempt = 0; attempt < 8 && scale > 0.5; ++attempt) {
            const qreal advance = QFontMetricsF(font()).horizontalAdvance(word);
            if (advance <= m_width)
                break;
            // Each try scales by the ratio of width to advance, times 0.999 so rounding lands just
            // under the width. For example, at width 128 with an advance of 160, the scale becomes
            // 0.7992. It never goes below half size, and there are at most 8 tries.
            scale = std::max(scale * m_width / advance * 0.999, 0.5);
        }
        layout.logotypeFont = font();
        const QFontMetricsF metrics(layout.logotypeFont);
        // Only when even half-size type is too wide is the word elided at the right.
        layout.logotypeText =
            metrics.horizontalAdvance(word) > m_width ? metrics.elidedText(word, Qt::ElideRight, m_width) : word;
        layout.logotype = QSizeF(m_width, metrics.height());
    }
    layout.spacing = 0.045 * m_width;
    if (m_showsVirodo) {
        layout.virodoFont = tracked(Theme::display(virodoFontSize(), QFont::Medium), 0.03 * m_width);
        const QFontMetricsF metrics(layout.virodoFont);
        layout.virodoWidth = metrics.horizontalAdvance(QStringLiteral("DEVOVO"));
        // The row is narrower than the logotype (80% of the width); its height is the DEVOVO
        // font's line height.
        layout.virodoRow = QSizeF(0.8 * m_width, metrics.height());
    }
    return layout;
}

QSizeF Wordmark::size() const
{
    const Layout parts = layout();
    if (!m_showsVirodo)
        return parts.logotype;
    // Stacked height: the logotype, then spacing, then the DEVOVO row; the width stays m_width.
    return {m_width, parts.logotype.height() + parts.spacing + parts.virodoRow.height()};
}

void Wordmark::paint(QPainter& painter, const QRectF& frame) const
{
    const Layout parts = layout();
    const QSizeF whole = size();
    // The whole stack is centred in `frame`, so the logotype's top is half the stack height above
    // the centre, not half its own height.
    const QPointF origin = frame.center() - QPointF(whole.width() / 2, whole.height() / 2);
    const QRectF logotype(origin, parts.logotype);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (const auto& image = BrandImage::wordmark())
        drawImageFitted(painter, *image, logotype);
    else
        drawTextCentred(painter, parts.logotypeText, parts.logotypeFont, logotype,
                        goldTextOver(parts.logotypeText, parts.logotypeFont, logotype));

    if (m_showsVirodo) {
        const QRectF row(QPointF(frame.center().x() - parts.virodoRow.width() / 2, logotype.bottom() + parts.spacing),
                         parts.virodoRow);
        // The rules share what the word and the two gaps leave of the row.
        const qreal gap = 0.05 * m_width;
        // For example, at width 128: the row is 102.4 wide and each gap 6.4. A word 50 wide leaves
        // each rule (102.4 − 50 − 12.8) / 2 = 19.8 long. The length is held at zero when the word
        // is wider.
        const qreal rule = std::max<qreal>((row.width() - parts.virodoWidth - 2 * gap) / 2, 0);
        const qreal middle = row.center().y();
        const QColor ruleColour = withOpacity(Theme::gold(), 0.5);
        const qreal wordLeft = row.center().x() - parts.virodoWidth / 2;
        // Each rule is 0.75 points thick, centred on the row's middle, and sits one gap outside
        // the word.
        painter.fillRect(QRectF(wordLeft - gap - rule, middle - 0.375, rule, 0.75), ruleColour);
        painter.fillRect(QRectF(wordLeft + parts.virodoWidth + gap, middle - 0.375, rule, 0.75), ruleColour);
        drawTextCentred(painter, QStringLiteral("DEVOVO"), parts.virodoFont, row, Theme::gold());
    }
    painter.restore();
}

// --- Application icon ---------------------------------------------------------------------------------------

void AppIconArtwork::paint(QPainter& painter, const QRectF& frame)
{
    const qreal s = frame.width();
    // The plate is a square of 824/1024 of the frame's width, centred; only the width is read. At
    // a 1024 edge, the plate is 824 wide with a corner radius of 185.4.
    const qreal p = s * 824 / 1024;
    const QRectF plate(frame.center() - QPointF(p / 2, p / 2), QSizeF(p, p));
    const qreal radius = 0.225 * p;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The plate and its border are drawn into one layer, so the dark shadow, moved down by 1.2% of
    // the edge, follows the rounded outline.
    Blur::paintWithShadow(
        painter, plate, {withOpacity(Qt::black, 0.45), 0.02 * s, QPointF(0, 0.012 * s)}, [&](QPainter& layer) {
            QRadialGradient fill(QPointF(plate.left() + 0.5 * p, plate.top() + 0.32 * p), 0.75 * p);
            fill.setStops({{0, colorFromHex(0x172440)}, {0.5, colorFromHex(0x0A1122)}, {1, colorFromHex(0x040810)}});
            layer.fillPath(continuousRoundedRect(plate, radius), fill);

            const qreal lineWidth = std::max(0.012 * p, 1.0);
            QLinearGradient border(plate.topLeft(), plate.bottomLeft());
            border.setStops({{0, withOpacity(Theme::goldBright(), 0.75)},
                             {0.5, withOpacity(Theme::goldDeep(), 0.35)},
                             {1, withOpacity(Theme::gold(), 0.6)}});
            QPen pen(QBrush(border), lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            layer.setPen(pen);
            layer.setBrush(Qt::NoBrush);
            // The stroke path is inset by half the pen width, so the whole border lies inside the
            // plate and its outer edge meets the fill's edge.
            const qreal inset = lineWidth / 2;
            layer.drawPath(continuousRoundedRect(plate.adjusted(inset, inset, -inset, -inset), radius - inset));
        });

    const Monogram mark(0.56 * p);
    const QRectF markFrame = frame.translated(0, 0.01 * p);
    // No offset: the gold shadow acts as a glow all round the monogram. The monogram's frame is
    // moved down by 1% of the plate.
    Blur::paintWithShadow(painter, markFrame, {withOpacity(Theme::gold(), 0.35), 0.05 * p, QPointF()},
                          [&](QPainter& layer) { mark.paint(layer, markFrame); });
    painter.restore();
}

QImage AppIconArtwork::image(int edge)
{
    QImage image = PictureFiles::canvas(QSize(edge, edge));
    {
        QPainter painter(&image);
        paint(painter, QRectF(0, 0, edge, edge));
    }
    return image;
}

void IconRenderer::writeIconset(const std::filesystem::path& folder,
                                const std::optional<std::filesystem::path>& brandFolder)
{
    // Set before the first drawing, so the first lookup of each brand image sees this folder. An
    // image looked up earlier in the process is not looked up again.
    BrandImage::setSearchFolder(brandFolder);
    PictureFiles::createFolder(folder);
    for (const int size : {16, 32, 128, 256, 512}) {
        for (const int scale : {1, 2}) {
            // Drawn at the pixel size itself, so a 2x file is the same picture as the 1x file twice as large.
            const QImage image = AppIconArtwork::image(size * scale);
            const std::string name =
                "icon_" + std::to_string(size) + "x" + std::to_string(size) + (scale == 1 ? ".png" : "@2x.png");
            PictureFiles::writePNG(image, folder / name);
        }
    }
}

} // namespace virodo

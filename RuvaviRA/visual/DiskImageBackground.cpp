/*
 * Paints the picture behind the disk-image window at fixed coordinates on a width × height canvas,
 * in layers. It draws the backdrop, a blue elliptical glow, two pill-shaped nameplates, the
 * monogram and wordmark lockup, and a glowing dotted arrow between them. Last comes either a glass
 * card of numbered first-launch steps or a single italic instruction line. Paragraph, Line and
 * Step measure themselves first, so the card's height is known before Glass::paint draws it. The
 * same items are then painted top to bottom in the same order. render draws one scale into a
 * canvas, and the renderer writes the 1x and 2x files.
 */
#include "RuvaviRA/visual/DiskImageBackground.h"

#include <algorithm>
#include <vector>

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>
#include <QTextLayout>

#include "RuvaviRA/visual/Backdrop.h"
#include "RuvaviRA/visual/Blur.h"
#include "RuvaviRA/visual/Brand.h"
#include "RuvaviRA/visual/PictureFiles.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

namespace {

QRectF centredAt(QPointF centre, QSizeF size)
{
    return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
}

QPen strokePen(const QBrush& brush, qreal width, Qt::PenCapStyle cap, Qt::PenJoinStyle join)
{
    QPen pen(brush, width, Qt::SolidLine, cap, join);
    // A limit of 10 keeps sharp joins mitred rather than bevelled.
    pen.setMiterLimit(10);
    return pen;
}

void paintBlueGlow(QPainter& painter)
{
    const QRectF frame = centredAt({330, 240}, {620, 240});
    // An elliptical gradient: a radial one in a space stretched to the frame, radius half the frame.
    QRadialGradient glow(QPointF(0.5, 0.52), 0.5);
    const QColor light = colorFromHex(0x6F8FC6), deep = colorFromHex(0x4A679B);
    glow.setStops({{0, withOpacity(light, 0.32)}, {0.5, withOpacity(deep, 0.14)}, {1, withOpacity(deep, 0)}});
    painter.save();
    painter.translate(frame.topLeft());
    painter.scale(frame.width(), frame.height());
    painter.fillRect(QRectF(0, 0, 1, 1), glow);
    painter.restore();
}

void paintNameplate(QPainter& painter, QPointF centre, qreal width)
{
    // A pill 22 points tall; the corner radius of half the height rounds the ends fully.
    const QRectF plate = centredAt(centre, {width, 22});
    const qreal radius = plate.height() / 2;
    Blur::paintWithShadow(painter, plate, {withOpacity(Qt::black, 0.4), 6, QPointF(0, 2)}, [&](QPainter& layer) {
        layer.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(plate.topLeft(), plate.bottomLeft());
        fill.setStops({{0, colorFromHex(0xF6EFDF)}, {1, colorFromHex(0xE4D4B2)}});
        layer.fillPath(continuousRoundedRect(plate, radius), fill);

        QLinearGradient border(plate.topLeft(), plate.bottomLeft());
        border.setStops({{0, Theme::goldBright()}, {1, Theme::goldDeep()}});
        layer.setBrush(Qt::NoBrush);
        layer.setPen(strokePen(border, 1, Qt::FlatCap, Qt::MiterJoin));
        // The 1-point border is stroked on a path inset by half a point, so it lies entirely
        // inside the plate.
        const QRectF borderLine = plate.adjusted(0.5, 0.5, -0.5, -0.5);
        layer.drawPath(continuousRoundedRect(borderLine, borderLine.height() / 2));

        // A 0.5-point white highlight at 1.5 points in, just inside the gold border.
        const QRectF highlight = plate.adjusted(1.5, 1.5, -1.5, -1.5);
        layer.setPen(strokePen(withOpacity(Qt::white, 0.55), 0.5, Qt::FlatCap, Qt::MiterJoin));
        layer.drawPath(continuousRoundedRect(highlight, highlight.height() / 2));
    });
}

void paintBrandLockup(QPainter& painter)
{
    const Monogram monogram(38);
    const Wordmark wordmark(128, true);
    const QSizeF monogramSize = monogram.size(), wordmarkSize = wordmark.size();
    // Monogram, a 12-point gap, then the wordmark. The row is as tall as the taller of the two.
    const QSizeF row(monogramSize.width() + 12 + wordmarkSize.width(),
                     std::max(monogramSize.height(), wordmarkSize.height()));
    const QRectF frame = centredAt({330, 58}, row);
    Blur::paintWithShadow(painter, frame, {withOpacity(Qt::black, 0.4), 8, QPointF()}, [&](QPainter& layer) {
        // Each mark gets the full row height and centres itself in it, so the two line up on their
        // vertical centres.
        monogram.paint(layer, QRectF(frame.left(), frame.top(), monogramSize.width(), row.height()));
        wordmark.paint(layer,
                       QRectF(frame.left() + monogramSize.width() + 12, frame.top(), wordmarkSize.width(),
                              row.height()));
    });
}

void paintDragArrow(QPainter& painter, const QRectF& canvas)
{
    // On the 150 × 44 canvas, the shaft curves from (6, 22) through a control point 14 above the
    // middle to (140, 22). The head's tip sits at (142, 22).
    const qreal w = canvas.width(), h = canvas.height(), m = h / 2;
    const auto at = [&canvas](qreal x, qreal y) { return canvas.topLeft() + QPointF(x, y); };
    QPainterPath shaft(at(6, m));
    shaft.quadTo(at(w / 2, m - 14), at(w - 10, m));
    QPainterPath head(at(w - 24, m - 9));
    head.lineTo(at(w - 8, m));
    head.lineTo(at(w - 24, m + 8));

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The blurred gold stroke is drawn first, so the sharp dotted line sits on top of its glow.
    Blur::paintBlurred(painter, canvas, 6, [&](QPainter& layer) {
        layer.setRenderHint(QPainter::Antialiasing);
        const QPen glow = strokePen(withOpacity(Theme::gold(), 0.7), 6, Qt::RoundCap, Qt::MiterJoin);
        layer.strokePath(shaft, glow);
        layer.strokePath(head, glow);
    });

    QLinearGradient shading(at(0, 0), at(w, 0));
    shading.setStops({{0, Theme::goldDeep()}, {0.5, Theme::goldBright()}, {1, Theme::gold()}});
    constexpr qreal lineWidth = 2.5;
    QPen dotted = strokePen(shading, lineWidth, Qt::RoundCap, Qt::MiterJoin);
    // Dash lengths are in pen widths: a 1-point dash every 8 points, nearly dots with the round caps.
    dotted.setDashPattern({1 / lineWidth, 7 / lineWidth});
    dotted.setDashOffset(0);
    painter.strokePath(shaft, dotted);
    // The head is solid, with round joins, so the chevron's tip is rounded like the dots.
    painter.strokePath(head, strokePen(shading, lineWidth, Qt::RoundCap, Qt::RoundJoin));
    painter.restore();
}

// A paragraph whose "**…**" spans are bold, wrapped to a width.
class Paragraph {
public:
    Paragraph(const QString& marked, const QFont& font, qreal width)
    {
        QString plain;
        QList<QTextLayout::FormatRange> bold;
        bool isBold = false;
        for (qsizetype i = 0; i < marked.size(); ++i) {
            // Each "**" toggles bold and is left out of the plain text. For example, "a **b** c"
            // becomes "a b c", with a bold range starting at 2 and 1 long.
            if (marked.mid(i, 2) == QStringLiteral("**")) {
                if (!isBold)
                    bold.append({int(plain.size()), 0, {}});
                else
                    bold.last().length = int(plain.size()) - bold.last().start;
                isBold = !isBold;
                // Also skips the second asterisk of the pair.
                ++i;
                continue;
            }
            plain.append(marked[i]);
        }
        for (auto& range : bold)
            range.format.setFontWeight(QFont::Bold);
        m_layout.setText(plain);
        m_layout.setFont(font);
        m_layout.setFormats(bold);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        m_layout.setTextOption(option);
        m_layout.beginLayout();
        qreal y = 0;
        // Lines are stacked with no extra leading. The paragraph's height is the sum of its line
        // heights.
        for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        m_layout.endLayout();
        m_height = y;
    }

    qreal height() const { return m_height; }
    // The first line sits at y = 0, so its ascent is the first baseline from the top; with no
    // lines it is 0.
    qreal firstBaseline() const { return m_layout.lineCount() > 0 ? m_layout.lineAt(0).ascent() : 0; }
    void paint(QPainter& painter, QPointF topLeft, const QColor& colour) const
    {
        painter.save();
        painter.setPen(colour);
        m_layout.draw(&painter, topLeft);
        painter.restore();
    }

private:
    QTextLayout m_layout;
    qreal m_height = 0;
};

// One line of text at its natural size, placed by the top left of its line box.
struct Line {
    QString text;
    QFont font;
    QColor colour;

    qreal height() const { return QFontMetricsF(font).height(); }
    qreal width() const { return QFontMetricsF(font).horizontalAdvance(text); }
    void paint(QPainter& painter, QPointF topLeft) const
    {
        painter.save();
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(topLeft + QPointF(0, QFontMetricsF(font).ascent()), text);
        painter.restore();
    }
};

// A numbered step: the number in a gold disc and the text beside it, on the first baseline of both.
class Step {
public:
    // The disc's diameter, and the gap between the disc and the text.
    static constexpr qreal disc = 18, spacing = 10;

    Step(int number, const QString& text, qreal width)
        : m_number{QString::number(number), Theme::ui(10.5, QFont::Bold), Theme::onGold()}
        , m_text(text, Theme::ui(12), width - disc - spacing)
    {
        const QFontMetricsF metrics(m_number.font);
        // Where the number's baseline falls when its line box is centred in the disc.
        const qreal discBaseline = disc / 2 - metrics.height() / 2 + metrics.ascent();
        // Lines up the number's baseline with the text's first baseline. Whichever would stick out
        // above the other is pushed down to 0. For example, with a disc baseline of 13 and a text
        // baseline of 15, the disc drops 2 and the text stays at 0. With a text baseline of 10,
        // the text drops 3 instead.
        const qreal top = std::min<qreal>(0, discBaseline - m_text.firstBaseline());
        m_discTop = -top;
        m_textTop = discBaseline - m_text.firstBaseline() - top;
        m_height = std::max(m_discTop + disc, m_textTop + m_text.height());
    }

    qreal height() const { return m_height; }
    void paint(QPainter& painter, QPointF topLeft) const
    {
        const QRectF discFrame(topLeft + QPointF(0, m_discTop), QSizeF(disc, disc));
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::goldFill().over(discFrame));
        painter.drawEllipse(discFrame);
        painter.restore();
        // The number's line box is centred on the disc, matching the baseline worked out in the
        // constructor.
        m_number.paint(painter, discFrame.center() - QPointF(m_number.width() / 2, m_number.height() / 2));
        m_text.paint(painter, topLeft + QPointF(disc + spacing, m_textTop), withOpacity(Theme::text(), 0.92));
    }

private:
    Line m_number;
    Paragraph m_text;
    qreal m_discTop = 0, m_textTop = 0, m_height = 0;
};

void paintFirstLaunchHelp(QPainter& painter, QPointF centre, qreal width)
{
    constexpr qreal horizontalPadding = 18, verticalPadding = 14, spacing = 9;
    const qreal inner = width - 2 * horizontalPadding;
    QFont capsFont = Theme::ui(9.5, QFont::Bold);
    capsFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.3);
    const Line caps{QStringLiteral("OPENING IT THE FIRST TIME"), capsFont, Theme::gold()};
    const Step first(1,
                     QStringLiteral("Drag Quillmoor Devovo into Applications, open it, and click **Done** when macOS "
                                    "says it can't verify it."),
                     inner);
    const Step second(2,
                      QStringLiteral("Open **System Settings \u203A Privacy & Security**, scroll down, click "
                                     "**Open Anyway** and confirm."),
                      inner);
    const Line note{QStringLiteral("macOS asks once, because this version is not yet notarized by Apple."),
                    Theme::ui(10), Theme::textTertiary()};

    // Must add up the same items and spacings, in the same order, that the card's content closure
    // below paints. Otherwise the content would overflow or fall short of the card.
    const qreal contentHeight = caps.height() + first.height() + second.height() + note.height() + 3 * spacing;
    const QRectF card = centredAt(centre, {width, contentHeight + 2 * verticalPadding});
    // Radius 12 with no edge colour, so Glass draws its default sheen border. The content is
    // clipped to the card's outline.
    Glass::paint(painter, card, 12, std::nullopt, [&](QPainter& inside) {
        QPointF at = card.topLeft() + QPointF(horizontalPadding, verticalPadding);
        caps.paint(inside, at);
        at.ry() += caps.height() + spacing;
        first.paint(inside, at);
        at.ry() += first.height() + spacing;
        second.paint(inside, at);
        at.ry() += second.height() + spacing;
        note.paint(inside, at);
    });
}

} // namespace

void DiskImageBackground::paint(QPainter& painter, bool showsFirstLaunchHelp)
{
    const QRectF canvas(0, 0, width, height);
    painter.save();
    // Intersected with any clip the caller already set, so no layer draws outside the canvas.
    painter.setClipRect(canvas, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The backdrop goes first; each later call paints over what is already there.
    Backdrop::paint(painter, canvas);
    paintBlueGlow(painter);
    paintNameplate(painter, {170, 287}, 150);
    paintNameplate(painter, {490, 287}, 116);
    paintBrandLockup(painter);
    paintDragArrow(painter, centredAt({330, 192}, {150, 44}));
    if (showsFirstLaunchHelp) {
        paintFirstLaunchHelp(painter, {330, 402}, 580);
    } else {
        QFont font = Theme::display(15);
        font.setItalic(true);
        const Line instruction{QStringLiteral("Drag Quillmoor Devovo into Applications"), font, Theme::textSecondary()};
        // Centred on (330, 400) by its measured line box.
        instruction.paint(painter, QPointF(330 - instruction.width() / 2, 400 - instruction.height() / 2));
    }
    painter.restore();
}

QImage DiskImageBackground::render(bool showsFirstLaunchHelp, qreal scale)
{
    QImage image = PictureFiles::canvas(QSize(width, height), scale);
    QPainter painter(&image);
    paint(painter, showsFirstLaunchHelp);
    // Ends painting before the image is returned, so every layer has reached it.
    painter.end();
    return image;
}

void DiskImageBackgroundRenderer::write(const std::filesystem::path& folder,
                                        const std::optional<std::filesystem::path>& brandFolder, bool firstLaunchHelp)
{
    // Set before rendering, so the brand images, when first looked up here, search this folder.
    BrandImage::setSearchFolder(brandFolder);
    PictureFiles::createFolder(folder);
    for (const int scale : {1, 2})
        PictureFiles::writePNG(DiskImageBackground::render(firstLaunchHelp, scale),
                               folder / (scale == 1 ? "background.png" : "background@2x.png"));
}

} // namespace virodo

/*
 * Builds the windows' plain-text labels. Free helpers set a label's font, colour, tooltip or
 * window title so that Qt never reads the text as markup. A family of hand-painted QLabel
 * subclasses (caption, status line, format chip, badge) share PaintedLabel, which keeps text()
 * equal to what is shown and the accessible name in step with it. Each works out its size hints
 * from its own font through ControlPainting and draws through one drawText that keeps the text on
 * one elided line. ElidedLabel and WrappedLabel keep the whole text in text() and work out what
 * shows from the present width; WrappedLabel caches its lines per width for height-for-width
 * layouts.
 */
#include "RuvaviRA/ui/controls/Labels.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QTextDocument>
#include <QTextLayout>

#include "RuvaviRA/ui/controls/ControlPainting.h"
#include "RuvaviRA/ui/controls/Shadows.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {
namespace {

// Each font is built anew on every call, so the size hints and paints always ask for the current
// one.
QFont capsFont() { return ControlPainting::trackedFont(10.5, QFont::DemiBold, 1.4); }
QFont statusFont() { return Theme::ui(11.5, QFont::Medium); }
QFont chipFont() { return ControlPainting::trackedFont(10, QFont::DemiBold, 0.6); }
QFont badgeFont() { return ControlPainting::trackedFont(9.5, QFont::Bold, 1); }

// The dot's diameter and the gap after it together put the status text 12 points in from the left
// edge.
constexpr qreal dotSize = 6;
// Caps a chip's preferred width; the text beyond it is elided when painted.
constexpr int widestChip = 200;
constexpr qreal dotSpacing = 6;

// Rounded up so a line never clips: a height of 13.2 gives 14.
int lineHeight(const QFont& font) { return static_cast<int>(std::ceil(QFontMetricsF(font).height())); }

void drawText(QPainter& painter, const QRectF& rect, const QFont& font, const QColor& color, const QString& text,
              Qt::Alignment alignment)
{
    // The caller's alignment gives only the horizontal placing; vertical centring and a single
    // line are added here.
    painter.setFont(font);
    painter.setPen(color);
    // A text wider than its box gives up its end behind an ellipsis, whatever its length.
    painter.drawText(rect, static_cast<int>(alignment | Qt::AlignVCenter | Qt::TextSingleLine),
                     ControlPainting::elided(text, font, rect.width()));
}

} // namespace

QLabel* makeTextLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    // The format and font are set before the text, so the text is never read as rich text.
    auto* label = new QLabel(parent);
    showPlainText(*label, font, color);
    label->setText(text);
    return label;
}

void showPlainText(QLabel& label, const QFont& font, const QColor& color)
{
    // PlainText turns off Qt's guess at rich text that the default AutoText makes.
    label.setTextFormat(Qt::PlainText);
    label.setFont(font);
    setTextColor(&label, color);
}

void setTextColor(QWidget* widget, const QColor& color)
{
    // Both text roles are set, so a widget that paints with either one shows the colour.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void setPlainToolTip(QWidget& widget, const QString& text)
{
    // Text that Qt shows as it is stays as it is, so ordinary tooltips keep Qt's plain look; the rest is
    // escaped, its spaces and line breaks kept.
    widget.setToolTip(Qt::mightBeRichText(text) ? QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped()
                              + QStringLiteral("</p>")
                                                : text);
}

void setPlainWindowTitle(QWidget& window, const QString& title)
{
    // Each "[*]" becomes "[*][*]", which Qt shows as one literal "[*]": "a[*]b" is set as
    // "a[*][*]b" and reads "a[*]b".
    window.setWindowTitle(QString(title).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")));
}

PaintedLabel::PaintedLabel(Case letterCase, const QColor& color, QWidget* parent)
    : QLabel(parent), m_case(letterCase), m_color(color)
{
    setTextFormat(Qt::PlainText);
    // Fixed by default; each subclass chooses its own policy.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PaintedLabel::setText(const QString& text)
{
    // The upper-cased form is what is stored, so text() and the accessible name both give the
    // shown text.
    const QString shown = m_case == Case::upper ? text.toUpper() : text;
    QLabel::setText(shown);
    setAccessibleName(shown);
    // The size hints come from the text, so the layout must ask for them again.
    updateGeometry();
    update();
}

void PaintedLabel::setColor(const QColor& color)
{
    m_color = color;
    update();
}

CapsLabel::CapsLabel(const QString& text, QColor color, QWidget* parent)
    : PaintedLabel(Case::upper, color.isValid() ? color : Theme::textTertiary(), parent)
{
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setText(text);
}

QSize CapsLabel::sizeHint() const { return ControlPainting::textBox(capsFont(), text(), 0, lineHeight(capsFont())); }

QSize CapsLabel::minimumSizeHint() const
{
    // The narrowest caption is a lone ellipsis, one line high.
    return ControlPainting::textBox(capsFont(), QStringLiteral("…"), 0, lineHeight(capsFont()));
}

void CapsLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawText(painter, rect(), capsFont(), color(), text(), Qt::AlignLeft);
}

// The glow: the colour at 0.6, fading out over 3 points beyond the dot.
StatusLabel::StatusLabel(const QString& text, QColor color, QWidget* parent)
    : PaintedLabel(Case::asGiven, color.isValid() ? color : Theme::textTertiary(), parent)
    , m_glow(new CastShadow(*this, dotSize / 2, virodo::Shadow{withOpacity(this->color(), 0.6), 3, QPointF()}))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setText(text);
}

void StatusLabel::setColor(const QColor& color)
{
    // The glow keeps the dot's colour at the same 0.6 opacity it was built with.
    PaintedLabel::setColor(color);
    m_glow->setColor(withOpacity(color, 0.6));
}

void StatusLabel::resizeEvent(QResizeEvent* event)
{
    PaintedLabel::resizeEvent(event);
    // Only the dot casts it.
    const qreal above = (height() - dotSize) / 2;
    // The glow is cut down to the dot's square: a 100 by 20 label gives above = 7 and insets (0,
    // 7, 94, 7), which leave a 6 by 6 square at the left.
    m_glow->setInsets(QMarginsF(0, above, width() - dotSize, above));
}

QSize StatusLabel::sizeHint() const
{
    // The text box plus 12 for the dot and its gap.
    return ControlPainting::textBox(statusFont(), text(), 0, lineHeight(statusFont()))
        + QSize(static_cast<int>(dotSize + dotSpacing), 0);
}

// Narrower than the text: the line then ends in an ellipsis, never wraps.
QSize StatusLabel::minimumSizeHint() const
{
    return ControlPainting::textBox(statusFont(), QStringLiteral("…"), 0, lineHeight(statusFont()))
        + QSize(static_cast<int>(dotSize + dotSpacing), 0);
}

void StatusLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The dot touches the left edge, centred in height, with a radius of 3.
    const QPointF centre(dotSize / 2, height() / 2.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color());
    painter.drawEllipse(centre, dotSize / 2, dotSize / 2);

    // The text starts where the dot and its gap end, at 12.
    const QRectF textRect = QRectF(rect()).adjusted(dotSize + dotSpacing, 0, 0, 0);
    drawText(painter, textRect, statusFont(), Theme::textSecondary(), text(), Qt::AlignLeft);
}

FormatChip::FormatChip(const QString& text, QWidget* parent)
    : PaintedLabel(Case::asGiven, Theme::textSecondary(), parent)
{
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setText(text);
}

// A chip stays a chip: a format's name longer than a few words gives up its end, so that the chips beside it
// keep their own.
QSize FormatChip::sizeHint() const
{
    // A padding of 6 on each side and a fixed height of 18; only the width is capped.
    const QSize box = ControlPainting::textBox(chipFont(), text(), 6, 18);
    return {std::min(box.width(), widestChip), box.height()};
}

QSize FormatChip::minimumSizeHint() const { return ControlPainting::textBox(chipFont(), QStringLiteral("…"), 6, 18); }

void FormatChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The outline's radius is 4, and the text is inset by the same 6 that the size hint pads with.
    ControlPainting::strokeInside(painter, rect(), 4, Theme::hairlineStrong());
    drawText(painter, rect().adjusted(6, 0, -6, 0), chipFont(), color(), text(), Qt::AlignHCenter);
}

Badge::Badge(const QString& text, QColor tint, QWidget* parent)
    : PaintedLabel(Case::upper, tint.isValid() ? tint : Theme::gold(), parent)
{
    setText(text);
}

// The base class gives sizeHint() as the minimum too, so a badge never shrinks below its full
// text.
QSize Badge::sizeHint() const { return ControlPainting::textBox(badgeFont(), text(), 8, 20); }

void Badge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    // A dark fill at 55% black first, then a rim in the tint at 45% drawn on top of it.
    painter.fillPath(continuousRoundedRect(box, ControlPainting::capsuleRadius(box)), withOpacity(Qt::black, 0.55));
    ControlPainting::strokeInside(painter, box, ControlPainting::capsuleRadius(box), withOpacity(color(), 0.45));
    drawText(painter, box, badgeFont(), color(), text(), Qt::AlignHCenter);
}

ElidedLabel::ElidedLabel(const QString& text, const QFont& font, const QColor& color, Qt::TextElideMode mode,
                         QWidget* parent)
    : QLabel(parent), m_mode(mode)
{
    setTextFormat(Qt::PlainText);
    setFont(font);
    QPalette shades = palette();
    shades.setColor(QPalette::WindowText, color);
    setPalette(shades);
    // Horizontally Ignored, so the layout may give any width, even 0, and the text is elided to
    // fit it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setText(text);
}

QSize ElidedLabel::sizeHint() const
{
    // The text's full advance, rounded up, by the font's own line height.
    return {static_cast<int>(std::ceil(ControlPainting::advance(font(), text()))), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

// Worked out again on each call from the present width, so a resize needs no other update.
QString ElidedLabel::shownText() const { return ControlPainting::elided(text(), font(), width(), m_mode); }

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

QStringList wrappedLines(const QString& text, const QFont& font, qreal width, int maximumLines, Qt::TextElideMode mode)
{
    // What the lines can show, no more: the layout then costs as much for a text of any length.
    QString flowing = ControlPainting::textForRoom(text, font, width * maximumLines, mode);
    // QTextLayout breaks a line at a line separator, so each newline in the text starts a new
    // line.
    flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextLayout layout(flowing, font);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    // Stops once the limit is reached or the layout runs out of text; a limit of 0 or less gives
    // an empty list.
    for (QTextLine line = layout.createLine(); line.isValid() && lines.size() < maximumLines;
         line = layout.createLine()) {
        line.setLineWidth(width);
        // The last allowed line takes all the text from its start, not just what fits, so that the
        // ellipsis shows that more follows.
        if (lines.size() == maximumLines - 1) {
            QString rest = flowing.mid(line.textStart()).trimmed();
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines.append(ControlPainting::elided(rest, font, width, mode));
        } else {
            // Trimmed so that the spaces where a line breaks do not show at either end.
            lines.append(flowing.mid(line.textStart(), line.textLength()).trimmed());
        }
    }
    layout.endLayout();
    return lines;
}

WrappedLabel::WrappedLabel(const QString& text, const QFont& font, const QColor& color, int maximumLines,
                           QWidget* parent)
    : QLabel(parent), m_maximumLines(maximumLines)
{
    showPlainText(*this, font, color);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setText(text);
}

QStringList WrappedLabel::shownLines() const { return linesFor(width()); }

// Layouts ask for the height of a few widths over and over while they settle: the lines of each are laid out
// once.
QStringList WrappedLabel::linesFor(int width) const
{
    // The cache holds only for the text and font it was built from; a change to either empties it.
    if (m_linesOf != text() || m_linesFont != font()) {
        m_lines.clear();
        m_linesOf = text();
        m_linesFont = font();
    }
    if (const auto known = m_lines.constFind(width); known != m_lines.cend())
        return *known;
    // Emptied whole at 64 widths, which bounds its size.
    if (m_lines.size() >= 64)
        m_lines.clear();
    return *m_lines.insert(width, wrappedLines(text(), font(), width, m_maximumLines));
}

int WrappedLabel::heightForWidth(int width) const
{
    // A long text wider than one line more than its lines hold fills all of them, however it breaks: the
    // layouts' asks while they settle then cost no layout of their own.
    const bool fillsEveryLine = text().size() >= 256 && width > 0
        && ControlPainting::advance(font(), text()) >= width * (static_cast<qreal>(m_maximumLines) + 1);
    // At least one line, so an empty text still takes a line's height.
    const auto lines = fillsEveryLine ? m_maximumLines : std::max<qsizetype>(1, linesFor(width).size());
    return static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing() * lines));
}

QSize WrappedLabel::sizeHint() const
{
    const qreal advance = ControlPainting::advance(font(), text());
    const int width = static_cast<int>(std::ceil(advance));
    // A text as wide as the widest line or wider is taken to fill every line it may have, rather than laid out
    // so wide.
    if (advance >= ControlPainting::widestLine)
        return {width, static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing() * m_maximumLines))};
    // For a narrower text the height is the one its lines take at its own full width.
    return {width, heightForWidth(width)};
}

// Any width will do, since the text wraps and elides, but at least one line high.
QSize WrappedLabel::minimumSizeHint() const { return {0, lineHeight(font())}; }

void WrappedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(font());
    // The first baseline sits one ascent down, so the first line's top meets the label's top.
    qreal baseline = metrics.ascent();
    // visualAlignment swaps left and right in a right-to-left layout.
    const Qt::Alignment alignment = QStyle::visualAlignment(layoutDirection(), this->alignment());
    for (const QString& line : shownLines()) {
        const qreal room = width() - metrics.horizontalAdvance(line);
        const qreal x = alignment & Qt::AlignRight ? room : alignment & Qt::AlignHCenter ? room / 2 : 0;
        painter.drawText(QPointF(x, baseline), line);
        baseline += metrics.lineSpacing();
    }
}

} // namespace virodo

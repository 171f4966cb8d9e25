/*
 * Hand-painted buttons sharing one base. PaintedButton collects pressed, released, hover and
 * enabled changes into onStateChanged, which subclasses override to react. Each subclass sizes
 * itself from its metrics plus labelWidth. It paints its own fill, rim, label through paintLabel,
 * and focus ring. GoldButton eases a pressed value whose every step recomputes its glow colour,
 * while QuietButton and LinkButton change look at once from isDown and isHovered.
 */
#include "RuvaviRA/ui/controls/Buttons.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QTextDocumentFragment>

#include "RuvaviRA/ui/controls/ControlPainting.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {
namespace {

// Used by both labelWidth and paintLabel, so the measured width matches the painted one.
constexpr qreal symbolGap = 6;

// Brightness lowered by `amount` on each colour channel, as a pressed gold button is darkened.
QColor darkened(const QColor& color, qreal amount)
{
    // Each channel is clamped to 0 so dark colours cannot go negative; alpha is kept. Example: red
    // 0.9 with amount 0.08 gives 0.82.
    const auto channel = [amount](float value) { return std::clamp<float>(value - static_cast<float>(amount), 0, 1); };
    return QColor::fromRgbF(channel(color.redF()), channel(color.greenF()), channel(color.blueF()), color.alphaF());
}

QLinearGradient darkened(QLinearGradient gradient, qreal amount)
{
    // Stop positions are kept; only their colours are darkened.
    QGradientStops stops = gradient.stops();
    for (QGradientStop& stop : stops)
        stop.second = darkened(stop.second, amount);
    gradient.setStops(stops);
    return gradient;
}

QSize buttonSize(const ButtonMetrics& metrics, qreal labelWidth)
{
    // Rounded up so a fractional text width is never clipped. Example: label 40.3 with padding 14
    // gives a width of 68.3, which becomes 69.
    return QSize(static_cast<int>(std::ceil(labelWidth + 2 * metrics.horizontalPadding)), metrics.height);
}

} // namespace

PaintedButton::PaintedButton(const QString& text, QWidget* parent)
    : QAbstractButton(parent), m_hover(new Hover(this)), m_focusRing(new FocusRing(this))
{
    setText(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Press, release and hover all reach onStateChanged; enabled changes arrive through
    // changeEvent.
    connect(this, &QAbstractButton::pressed, this, [this] { onStateChanged(); });
    connect(this, &QAbstractButton::released, this, [this] { onStateChanged(); });
    connect(m_hover, &Hover::changed, this, [this] { onStateChanged(); });
}

void PaintedButton::setText(const QString& text)
{
    QAbstractButton::setText(text);
    // An empty text leaves the accessible name as it was, so a symbol-only button keeps the name
    // taken from its tooltip.
    if (!text.isEmpty())
        setAccessibleName(text);
    updateGeometry();
}

void PaintedButton::setSymbol(std::optional<Symbol> symbol, qreal size)
{
    m_symbol = symbol;
    m_symbolSize = size;
    updateGeometry();
    update();
}

qreal PaintedButton::symbolSize(const QFont& font) const
{
    // With no size set, the font's point size is converted to pixels at 96 per inch: 12.5 pt gives
    // about 16.7 px.
    return m_symbolSize > 0 ? m_symbolSize : font.pointSizeF() * 96 / 72;
}

qreal PaintedButton::labelWidth(const QFont& font) const
{
    qreal width = ControlPainting::advance(font, text());
    if (m_symbol)
        width += symbolSize(font) + (text().isEmpty() ? 0 : symbolGap);
    return width;
}

void PaintedButton::paintLabel(QPainter& painter, const QRectF& rect, const QFont& font, const QBrush& brush) const
{
    // This starts half the whole label's width left of centre, so the symbol and text together are
    // centred.
    qreal left = rect.center().x() - labelWidth(font) / 2;
    if (m_symbol) {
        const qreal side = symbolSize(font);
        Symbols::paint(painter, *m_symbol, QRectF(left, rect.center().y() - side / 2, side, side), brush);
        left += side + symbolGap;
    }
    if (text().isEmpty())
        return;
    painter.save();
    painter.setFont(font);
    painter.setPen(QPen(brush, 1));
    // Left-aligned from `left`, so the text starts right after the symbol's gap.
    painter.drawText(QRectF(left, rect.top(), rect.right() - left, rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    painter.restore();
}

void PaintedButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // Enabling or disabling changes opacity and, for the gold button, the glow, so it is routed
    // like any other state change.
    if (event->type() == QEvent::EnabledChange)
        onStateChanged();
}

bool PaintedButton::event(QEvent* event)
{
    // A symbol alone says nothing to a screen reader; its help text does, as plain text (an escaped tooltip
    // is markup).
    if (event->type() == QEvent::ToolTipChange && text().isEmpty())
        setAccessibleName(Qt::mightBeRichText(toolTip()) ? QTextDocumentFragment::fromHtml(toolTip()).toPlainText()
                                                         : toolTip());
    return QAbstractButton::event(event);
}

QFont ButtonMetrics::font() const { return Theme::ui(fontSize, weight); }

const ButtonMetrics& GoldButton::metrics(bool large)
{
    // The fields are, in order: font size, weight, horizontal padding, height and corner radius.
    static const ButtonMetrics normal{12.5, QFont::DemiBold, 14, 28, 7};
    static const ButtonMetrics largeMetrics{14, QFont::DemiBold, 22, 38, 9};
    return large ? largeMetrics : normal;
}

GoldButton::GoldButton(const QString& text, bool large, QWidget* parent)
    : PaintedButton(text, parent)
    , m_isLarge(large)
    , m_pressed(this, 0, std::chrono::milliseconds(120), QEasingCurve::OutCubic)
    , m_glow(new CastShadow(*this, metrics(large).cornerRadius, Shadow{Qt::transparent, 10, QPointF(0, 2)}))
{
    // Each eased step of the press recomputes the glow, not just its end.
    m_pressed.setOnChange([this](double) { updateGlow(); });
    // The glow is created transparent; this gives it its real colour from the start.
    updateGlow();
}

void GoldButton::updateGlow()
{
    const qreal pressed = m_pressed.value();
    // Glow opacity runs from 0.25 released to 0.10 pressed and is scaled by 0.4 when disabled, so
    // a disabled released button glows at 0.10.
    m_glow->setColor(withOpacity(Theme::gold(), (0.25 - 0.15 * pressed) * (isEnabled() ? 1 : 0.4)));
}

void GoldButton::setLarge(bool large)
{
    m_isLarge = large;
    // The glow's corners must follow the button's new shape.
    m_glow->setCornerRadius(metrics(large).cornerRadius);
    updateGeometry();
    update();
}

QSize GoldButton::sizeHint() const { return buttonSize(metrics(m_isLarge), labelWidth(metrics(m_isLarge).font())); }

void GoldButton::onStateChanged()
{
    // The move is immediate when animations are off or the button is hidden.
    m_pressed.animateTo(isDown() ? 1 : 0);
    updateGlow();
    update();
}

void GoldButton::paintEvent(QPaintEvent*)
{
    const ButtonMetrics& size = metrics(m_isLarge);
    const qreal pressed = m_pressed.value();
    const QRectF box = rect();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1 : 0.4);
    // A full press shrinks the button by 2 %, scaled about its centre by moving the origin there
    // and back.
    const qreal scale = 1 - 0.02 * pressed;
    painter.translate(box.center());
    painter.scale(scale, scale);
    painter.translate(-box.center());

    const qreal darkening = 0.08 * pressed;
    painter.fillPath(continuousRoundedRect(box, size.cornerRadius), darkened(Theme::goldFill().over(box), darkening));
    // Only the upper half of the rim catches the light.
    QLinearGradient rim(box.topLeft(), QPointF(box.left(), box.center().y()));
    rim.setStops({{0, withOpacity(Qt::white, 0.45)}, {1, withOpacity(Qt::white, 0)}});
    ControlPainting::strokeInside(painter, box, size.cornerRadius, darkened(rim, darkening));
    paintLabel(painter, box, size.font(), darkened(Theme::onGold(), darkening));
    // The transform is reset before the focus ring, so the ring does not shrink with a press.
    painter.resetTransform();
    paintFocusRing(painter, box, size.cornerRadius);
}

const ButtonMetrics& QuietButton::metrics(bool large)
{
    static const ButtonMetrics normal{12.5, QFont::Medium, 12, 28, 7};
    static const ButtonMetrics largeMetrics{14, QFont::Medium, 18, 38, 9};
    return large ? largeMetrics : normal;
}

QuietButton::QuietButton(const QString& text, bool large, QColor tint, QWidget* parent)
    : PaintedButton(text, parent), m_isLarge(large), m_tint(tint.isValid() ? tint : Theme::text())
{
}

void QuietButton::setLarge(bool large)
{
    m_isLarge = large;
    updateGeometry();
    update();
}

void QuietButton::setTint(const QColor& tint)
{
    m_tint = tint;
    update();
}

void QuietButton::setDefault(bool isDefault)
{
    if (isDefault == m_isDefault)
        return;
    m_isDefault = isDefault;
    update();
}

QSize QuietButton::sizeHint() const { return buttonSize(metrics(m_isLarge), labelWidth(metrics(m_isLarge).font())); }

void QuietButton::paintEvent(QPaintEvent*)
{
    const ButtonMetrics& size = metrics(m_isLarge);
    const QRectF box = rect();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1 : 0.4);
    // Fill opacity is 0.15 pressed, 0.11 hovered and 0.07 at rest, plus 0.09 for the default
    // button; a hovered default button gets 0.20.
    const qreal fill = (isDown() ? 0.15 : isHovered() ? 0.11 : 0.07) + (m_isDefault ? 0.09 : 0);
    painter.fillPath(continuousRoundedRect(box, size.cornerRadius), withOpacity(Qt::white, fill));
    QLinearGradient rim(box.topLeft(), box.bottomLeft());
    // The default button's rim ignores hover, so its look does not depend on the pointer.
    if (m_isDefault)
        rim.setStops({{0, withOpacity(Qt::white, 0.7)}, {1, withOpacity(Qt::white, 0.45)}});
    else
        rim.setStops({{0, withOpacity(Qt::white, isHovered() ? 0.3 : 0.2)}, {1, withOpacity(Qt::white, 0.06)}});
    ControlPainting::strokeInside(painter, box, size.cornerRadius, rim);
    paintLabel(painter, box, size.font(), m_tint);
    paintFocusRing(painter, box, size.cornerRadius);
}

namespace {

QFont linkFont() { return Theme::ui(12.5, QFont::Medium); }
// Room around the text for the focus ring, which would otherwise cross the letters.
constexpr int linkPaddingX = 5;
constexpr int linkPaddingY = 3;
constexpr qreal linkRingRadius = 5;

} // namespace

LinkButton::LinkButton(const QString& text, QWidget* parent) : PaintedButton(text, parent) { }

// The same padding that sizeHint adds on each side.
QMargins LinkButton::ringRoom() { return {linkPaddingX, linkPaddingY, linkPaddingX, linkPaddingY}; }

QSize LinkButton::sizeHint() const
{
    const QFont font = linkFont();
    // The height comes from the font's line height, rounded up, plus the padding above and below.
    return QSize(static_cast<int>(std::ceil(labelWidth(font))) + 2 * linkPaddingX,
                 static_cast<int>(std::ceil(QFontMetricsF(font).height())) + 2 * linkPaddingY);
}

void LinkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The faded opacity covers only the label; it is restored so the focus ring is drawn at full
    // strength.
    painter.setOpacity(isDown() ? 0.7 : 1);
    paintLabel(painter, rect(), linkFont(), isHovered() ? Theme::goldBright() : Theme::gold());
    painter.setOpacity(1);
    paintFocusRing(painter, rect(), linkRingRadius);
}

} // namespace virodo

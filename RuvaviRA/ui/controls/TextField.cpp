/*
 * Draws a single-line text field: a rounded fill and an inside border, painted before QLineEdit
 * draws its text. A focus value animates between 0 and 1 on focus in and out. It blends the border
 * towards the focus colour and sets the colour of a glow the field casts through CastShadow, clear
 * while the field has no focus. insetLikeTextFields gives other line edits the same text inset.
 */
#include "RuvaviRA/ui/controls/TextField.h"

#include <algorithm>

#include <QPainter>
#include <QStyle>

#include "RuvaviRA/ui/controls/ControlPainting.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {
namespace {

constexpr int fieldHeight = 38;

QColor mixed(const QColor& from, const QColor& to, qreal amount)
{
    const auto mix = [amount](float a, float b) { return a + (b - a) * static_cast<float>(amount); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                            mix(from.alphaF(), to.alphaF()));
}

} // namespace

void FieldBackground::paint(QPainter& painter, const QRectF& rect, qreal focus)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(rect, Theme::smallRadius), Theme::field());
    painter.restore();
    // The border is blended by the focus value, so halfway through the animation it is halfway
    // between the two colours.
    ControlPainting::strokeInside(painter, rect, Theme::smallRadius,
                                  mixed(Theme::hairlineStrong(), ControlPainting::focusColor(), focus));
}

// The opacity is 0.18 × focus: at 0 the glow is clear and casts nothing, and at full focus it
// reaches 0.18.
QColor FieldBackground::glowColor(qreal focus) { return withOpacity(Theme::gold(), 0.18 * focus); }

TextField::TextField(QWidget* parent)
    : QLineEdit(parent)
    , m_focus(this, 0, std::chrono::milliseconds(150), QEasingCurve::OutCubic)
    , m_glow(new CastShadow(*this, Theme::smallRadius, Shadow{Qt::transparent, 6, QPointF(0, 0)}))
{
    setFrame(false);
    setFont(Theme::ui(13.5));
    QPalette colours = palette();
    // A transparent base keeps QLineEdit from painting over the field drawn in paintEvent.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, Theme::text());
    colours.setColor(QPalette::PlaceholderText, Theme::textTertiary());
    setPalette(colours);
    setTextMargins(textInset, 0, textInset, 0);
    setFixedHeight(fieldHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Each animation step recolours the glow, so it fades in and out with the border.
    m_focus.setOnChange([this](double focus) { m_glow->setColor(FieldBackground::glowColor(focus)); });
}

QSize TextField::sizeHint() const { return QSize(QLineEdit::sizeHint().width(), fieldHeight); }

QSize TextField::minimumSizeHint() const { return QSize(QLineEdit::minimumSizeHint().width(), fieldHeight); }

void TextField::paintEvent(QPaintEvent* event)
{
    {
        // This painter closes at the end of its scope, before QLineEdit opens its own on the same
        // widget.
        QPainter painter(this);
        FieldBackground::paint(painter, rect(), m_focus.value());
    }
    QLineEdit::paintEvent(event);
}

void TextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    m_focus.animateTo(1);
}

void TextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    m_focus.animateTo(0);
}

void insetLikeTextFields(QLineEdit& field)
{
    // The frame's width already stands between the edge and the text.
    const int frame = field.hasFrame() ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &field) : 0;
    const int margin = std::max(TextField::textInset - frame, 0);
    field.setTextMargins(margin, 0, margin, 0);
}

} // namespace virodo

/*
 * Keeps a symbol, a side, a colour and an optional gradient, and repaints after each change.
 * Painting centres a square of that side in the widget and fills the symbol in it with the
 * gradient laid over that square, or else with the colour.
 */
#include "RuvaviRA/ui/controls/SymbolView.h"

#include <cmath>

#include <QPainter>

namespace virodo {

SymbolView::SymbolView(Symbol symbol, qreal side, QColor color, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_side(side), m_color(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(Symbol symbol)
{
    m_symbol = symbol;
    update();
}

void SymbolView::setColor(const QColor& color)
{
    m_color = color;
    // Clearing the gradient lets the new colour show, since painting prefers a gradient when one
    // is set.
    m_gradient.reset();
    update();
}

void SymbolView::setGradient(const ThemeGradient& gradient)
{
    m_gradient = gradient;
    update();
}

QSize SymbolView::sizeHint() const
{
    // Rounds up so the square is never cut: a side of 13.5 gives a 14 by 14 hint.
    const int side = static_cast<int>(std::ceil(m_side));
    return QSize(side, side);
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF square =
        QRectF(QPointF(0, 0), QSizeF(m_side, m_side)).translated((width() - m_side) / 2, (height() - m_side) / 2);
    Symbols::paint(painter, m_symbol, square, m_gradient ? QBrush(m_gradient->over(square)) : QBrush(m_color));
}

} // namespace virodo

#pragma once

#include <optional>

#include <QColor>
#include <QWidget>

#include "RuvaviRA/ui/controls/Symbols.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

// One symbol as a widget, for rows that show a symbol beside text (a notice, "Installed", an empty page): a
// square of `side` points filled with a colour, or with a theme gradient laid over the square.
class SymbolView : public QWidget {
    Q_OBJECT

public:
    SymbolView(Symbol symbol, qreal side, QColor color, QWidget* parent = nullptr);

    Symbol symbol() const { return m_symbol; }
    void setSymbol(Symbol symbol);
    void setColor(const QColor& color);
    // Takes the place of the colour until a colour is set again.
    void setGradient(const ThemeGradient& gradient);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol m_symbol;
    qreal m_side;
    QColor m_color;
    std::optional<ThemeGradient> m_gradient;
};

} // namespace virodo

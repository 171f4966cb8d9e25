#pragma once

#include <QPalette>
#include <QProxyStyle>

class QAbstractScrollArea;
class QAction;
class QMenu;
class QMenuBar;

namespace virodo {

// What Qt's own style draws for us, in the theme: thin scroll bars without arrow buttons on a translucent
// track that widen under the pointer, and dark menus and menu bars in the theme's font and colours, with
// destructive items in the danger colour and check marks in a column of their own. Widgets take it one by
// one through the helpers below (one shared instance, Fusion underneath), so the windows and their tests
// look the same whatever style the process has.
class ThemeStyle : public QProxyStyle {
    Q_OBJECT

public:
    // The bar's breadth, and the thumb's at rest and under the pointer.
    static constexpr int scrollBarExtent = 11;
    static constexpr qreal thumbAtRest = 5;
    static constexpr qreal thumbUnderPointer = 9;
    static constexpr int thumbMinimumLength = 32;

    static ThemeStyle& shared();

    // The windows' palette: dark whatever the desktop's theme.
    static QPalette palette();
    // The font of menus and the menu bar.
    static QFont menuFont();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;

private:
    ThemeStyle();
};

// Gives both bars of `area` the theme's look.
void themeScrollBars(QAbstractScrollArea& area);
// Gives `menu` the theme's look; a menu bar's menus too, those it holds now.
void themeMenu(QMenu& menu);
void themeMenuBar(QMenuBar& bar);
// Marks an item whose action is not easily undone: its text is drawn in the danger colour.
void markDestructive(QAction& action);
bool isDestructive(const QAction& action);

} // namespace virodo

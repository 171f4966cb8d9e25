/*
 * Paints scroll bars and menus in the theme through a proxy over Fusion, and passes everything
 * else down to Fusion. For scroll bars, subControlRect lays out a bar with no arrow buttons, and
 * drawComplexControl paints a rounded track and a thumb from that layout; their thickness and
 * opacity follow hover and press. Menu items, separators, the menu bar and its ground are painted
 * by the helpers in the anonymous namespace using Theme colours. sizeFromContents and pixelMetric
 * reserve the same padding, check column and shortcut gap that paintMenuItem draws into, so the
 * two must change together. Widgets take the look one at a time through themeScrollBars, themeMenu
 * and themeMenuBar, which all use the single instance from shared().
 */
#include "RuvaviRA/ui/controls/ThemeStyle.h"

#include <algorithm>
#include <cmath>

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>

#include "RuvaviRA/ui/controls/Symbols.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

namespace {

// The name of a dynamic property on a QAction: markDestructive sets it and isDestructive reads it;
// paintMenuItem reaches it through the action under the item.
const char* const destructiveProperty = "destructive";

constexpr qreal scrollBarInset = 2; // from the bar's far edge and from both of its ends
// The least height of a menu item; a taller font still makes the item taller, because
// sizeFromContents takes the larger value.
constexpr int menuItemHeight = 26;
constexpr int menuItemMinimumWidth = 160;
constexpr int menuItemPadding = 12;
// Extra width reserved between a label and its shortcut; half of it is reserved for a submenu's
// chevron.
constexpr int menuShortcutGap = 28;
constexpr int menuSeparatorHeight = 9;
// Used for both the horizontal and the vertical margin inside a menu.
constexpr int menuMargin = 5;
// In a menu with checkable items, the column where their marks stand, before every item's text.
constexpr int menuCheckColumn = 18;
constexpr qreal menuCheckSize = 11;
constexpr qreal menuItemRadius = 5;

// The band across a bar where its track and thumb lie, `thickness` wide along the far edge.
QRectF across(const QStyleOptionSlider& bar, qreal from, qreal to, qreal thickness)
{
    // QRect's bottom() and right() are the last pixel inside the rect, hence the +1. For a
    // vertical bar 11 wide at x 0, the band starts at 0 + 10 + 1 - 2 - 5 = 4 and is 5 wide, so it
    // ends 2 px short of the edge.
    const QRectF box = bar.rect;
    if (bar.orientation == Qt::Horizontal)
        return {from, box.bottom() + 1 - scrollBarInset - thickness, to - from, thickness};
    return {box.right() + 1 - scrollBarInset - thickness, from, thickness, to - from};
}

void paintBar(QPainter& painter, const QRectF& band, const QColor& colour)
{
    // A radius of half the shorter side gives round ends; a band 5 thick gets a radius of 2.5.
    const qreal radius = std::min(band.width(), band.height()) / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(band, radius, radius);
}

int textFlags(const QStyle& style, const QStyleOption* option, const QWidget* widget)
{
    int flags = Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine;
    // When the style says not to underline shortcuts, the & marker is still removed from the text,
    // but no underline is drawn.
    if (!style.styleHint(QStyle::SH_UnderlineShortcut, option, widget))
        flags |= Qt::TextHideMnemonic;
    return flags;
}

// The item's action, found where the menu draws it: the style option does not carry it.
const QAction* actionOf(const QStyleOptionMenuItem& item, const QWidget* widget)
{
    const auto* menu = qobject_cast<const QMenu*>(widget);
    // A null or non-menu widget gives no action, so the item is then drawn as not destructive.
    return menu ? menu->actionAt(item.rect.center()) : nullptr;
}

void paintMenuItem(const QStyle& style, const QStyleOptionMenuItem& item, QPainter& painter, const QWidget* widget)
{
    const QRectF box = item.rect;
    if (item.menuItemType == QStyleOptionMenuItem::Separator) {
        // A 1 px hairline inset 8 px at each end. The y is floored to a whole pixel so the line
        // stays sharp under antialiasing.
        painter.fillRect(QRectF(box.left() + 8, std::floor(box.center().y()), box.width() - 16, 1),
                         Theme::hairlineStrong());
        return;
    }
    const bool enabled = item.state & QStyle::State_Enabled;
    // A disabled item is never drawn highlighted, even when its state says it is selected.
    const bool selected = enabled && (item.state & QStyle::State_Selected);
    const QAction* action = actionOf(item, widget);
    const bool destructive = action && isDestructive(*action);
    if (selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(destructive ? Theme::danger() : Theme::gold(), 0.2));
        // Inset 1 px at the top and bottom so that highlights on neighbouring items do not touch.
        painter.drawRoundedRect(box.adjusted(0, 1, 0, -1), menuItemRadius, menuItemRadius);
    }
    // Disabled takes precedence over destructive: a disabled destructive item is drawn in the
    // tertiary colour.
    const QColor colour = !enabled ? Theme::textTertiary() : destructive ? Theme::danger() : Theme::text();
    QString label = item.text;
    QString shortcut;
    // Qt passes the shortcut after a tab in the item text. For example, "Delete\tDel" splits into
    // the label "Delete" and the shortcut "Del".
    if (const auto tab = label.indexOf(u'\t'); tab >= 0) {
        shortcut = label.mid(tab + 1);
        label.truncate(tab);
    }
    // When any item in the menu is checkable, every item's text moves right by the check column,
    // so the labels line up whether or not an item is checked.
    const qreal checkColumn = item.menuHasCheckableItems ? menuCheckColumn : 0;
    // For an item whose box runs from x 0 to 200 in a menu with checkable items, the text runs
    // from 12 + 18 = 30 to 188.
    const QRectF text = box.adjusted(menuItemPadding + checkColumn, 0, -menuItemPadding, 0);
    if (item.checkType != QStyleOptionMenuItem::NotCheckable && item.checked) {
        // The mark is 11 px square, centred vertically at the left padding, and fits inside the 18
        // px column before the text.
        const QRectF mark(box.left() + menuItemPadding, box.center().y() - menuCheckSize / 2, menuCheckSize,
                          menuCheckSize);
        Symbols::paint(painter, Symbol::checkmark, mark, colour);
    }
    const int flags = textFlags(style, &item, widget);
    painter.setFont(item.font);
    painter.setPen(colour);
    painter.drawText(text, flags | Qt::AlignLeft, label);
    if (!shortcut.isEmpty()) {
        // Shortcuts are dimmer than labels; on a disabled item they drop further, to 60% of the
        // tertiary colour.
        painter.setPen(enabled ? Theme::textTertiary() : withOpacity(Theme::textTertiary(), 0.6));
        painter.drawText(text, flags | Qt::AlignRight, shortcut);
    }
    if (item.menuItemType == QStyleOptionMenuItem::SubMenu) {
        // A chevron 3.5 px deep and 8 px tall, with its tip on the right edge of the text area;
        // sizeFromContents adds half the shortcut gap to make room for it.
        const QPointF tip(text.right(), box.center().y());
        painter.setPen(QPen(colour, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF{tip + QPointF(-3.5, -4), tip, tip + QPointF(-3.5, 4)});
    }
}

void paintMenuBarItem(const QStyle& style, const QStyleOptionMenuItem& item, QPainter& painter, const QWidget* widget)
{
    const QRectF box = item.rect;
    const bool enabled = item.state & QStyle::State_Enabled;
    // Selected means hovered, and sunken means pressed or open; the sunken state takes the
    // slightly stronger tint, 0.12 against 0.08.
    if (enabled && (item.state & (QStyle::State_Selected | QStyle::State_Sunken))) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(Theme::text(), (item.state & QStyle::State_Sunken) ? 0.12 : 0.08));
        painter.drawRoundedRect(box.adjusted(1, 2, -1, -2), menuItemRadius, menuItemRadius);
    }
    painter.setFont(item.font);
    painter.setPen(enabled ? Theme::text() : Theme::textTertiary());
    // Centred across the item's whole box, using the same mnemonic rule as menu items.
    painter.drawText(box, textFlags(style, &item, widget) | Qt::AlignHCenter, item.text);
}

void paintMenuBarGround(QPainter& painter, const QRect& rect)
{
    painter.fillRect(rect, Theme::canvas());
    // A 1 px hairline on the bar's last row of pixels separates it from the content below.
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), Theme::hairline());
}

} // namespace

// Fusion is created by name so the result does not depend on the platform's style; QProxyStyle
// takes ownership of that base style.
ThemeStyle::ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) { }

ThemeStyle& ThemeStyle::shared()
{
    // Parented to the application, so it goes with it; made again for a later application.
    static QPointer<ThemeStyle> style;
    // The QPointer is cleared when the application deletes the style, so this test also detects
    // that the application has gone.
    if (!style) {
        style = new ThemeStyle;
        style->setParent(qApp);
    }
    return *style;
}

QPalette ThemeStyle::palette()
{
    // A default-constructed palette, so any role not set here keeps QPalette's default.
    QPalette palette;
    palette.setColor(QPalette::Window, Theme::canvas());
    palette.setColor(QPalette::WindowText, Theme::text());
    palette.setColor(QPalette::Base, Theme::field());
    palette.setColor(QPalette::AlternateBase, Theme::surface());
    palette.setColor(QPalette::Text, Theme::text());
    palette.setColor(QPalette::PlaceholderText, Theme::textTertiary());
    palette.setColor(QPalette::Button, Theme::surfaceRaised());
    palette.setColor(QPalette::ButtonText, Theme::text());
    palette.setColor(QPalette::BrightText, Theme::text());
    palette.setColor(QPalette::Highlight, Theme::gold());
    palette.setColor(QPalette::HighlightedText, Theme::onGold());
    palette.setColor(QPalette::Link, Theme::gold());
    palette.setColor(QPalette::LinkVisited, Theme::goldDeep());
    palette.setColor(QPalette::ToolTipBase, Theme::surfaceRaised());
    palette.setColor(QPalette::ToolTipText, Theme::text());
    palette.setColor(QPalette::Light, Theme::hairlineStrong());
    palette.setColor(QPalette::Midlight, Theme::hairline());
    palette.setColor(QPalette::Mid, Theme::surface());
    palette.setColor(QPalette::Dark, Theme::canvas());
    palette.setColor(QPalette::Shadow, Qt::black);
    // setColor without a group sets every group, so this loop has to come after the calls above to
    // override only the disabled text colours.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, Theme::textTertiary());
    return palette;
}

QFont ThemeStyle::menuFont() { return Theme::ui(13); }

int ThemeStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return scrollBarExtent;
    case PM_ScrollBarSliderMin:
        return thumbMinimumLength;
    // One pixel, to match the one-pixel outline drawn for PE_FrameMenu.
    case PM_MenuPanelWidth:
        return 1;
    case PM_MenuHMargin:
    case PM_MenuVMargin:
        return menuMargin;
    case PM_MenuBarPanelWidth:
        // No frame around the menu bar; its ground and bottom hairline come from
        // paintMenuBarGround.
        return 0;
    case PM_MenuBarItemSpacing:
        return 2;
    case PM_MenuBarHMargin:
        return 6;
    case PM_MenuBarVMargin:
        return 2;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect ThemeStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                                 const QWidget* widget) const
{
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar)
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    // No arrow buttons: the groove is the whole bar, and the thumb's length is the visible share of it.
    const QRect box = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? box.width() : box.height();
    // The range is computed in 64 bits, so maximum - minimum and length * pageStep cannot overflow
    // int.
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    int thumb = length;
    if (range > 0) {
        // The thumb's length is the visible share of the bar. For a 200 px bar with range 300 and
        // page step 100, the thumb is 200 * 100 / 400 = 50. With range 10000 the share is 1, which
        // the clamp raises to 32.
        const qint64 share = qint64(length) * bar->pageStep / (range + bar->pageStep);
        // The lower bound is capped at the bar's length so that, on a bar shorter than 32 px,
        // std::clamp still gets bounds in order and the thumb fills the bar.
        thumb = int(std::clamp<qint64>(share, std::min(thumbMinimumLength, length), length));
    }
    // Maps the position into 0 .. length - thumb, so at the maximum the thumb ends flush with the
    // bar's end; upsideDown reverses the direction.
    const int start =
        sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - thumb, bar->upsideDown);
    const auto along = [&](int from, int to) {
        return horizontal ? QRect(box.left() + from, box.top(), to - from, box.height())
                          : QRect(box.left(), box.top() + from, box.width(), to - from);
    };
    switch (subControl) {
    case SC_ScrollBarGroove:
        return box;
    case SC_ScrollBarSlider:
        return along(start, start + thumb);
    case SC_ScrollBarSubPage:
        return along(0, start);
    case SC_ScrollBarAddPage:
        return along(start + thumb, length);
    // The line-step sub-controls get an empty rect, so the bar has no arrow buttons to hit or
    // draw.
    default:
        return {};
    }
}

void ThemeStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const
{
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Pressed means the thumb itself is held; holding a page area beside it does not count.
    const bool pressed = (bar->state & State_Sunken) && (bar->activeSubControls & SC_ScrollBarSlider);
    const bool pointed = pressed || (bar->state & State_MouseOver);
    const qreal thickness = pointed ? thumbUnderPointer : thumbAtRest;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const QRectF box = bar->rect;
    // The track stops 2 px short of each end of the bar, and the thumb is clipped to the same
    // span.
    const qreal first = (horizontal ? box.left() : box.top()) + scrollBarInset;
    const qreal last = (horizontal ? box.right() + 1 : box.bottom() + 1) - scrollBarInset;
    // Antialiasing, pen and brush are changed below; save and restore keep them from leaking to
    // the caller.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The track is white at 4% opacity, or 8% when the pointer is on the bar.
    paintBar(*painter, across(*bar, first, last, thickness), withOpacity(Qt::white, pointed ? 0.08 : 0.04));
    // A bar with nothing to scroll, or a disabled bar, shows only its track.
    if (bar->maximum > bar->minimum && (bar->state & State_Enabled)) {
        const QRect thumb = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
        // Clipped to the track, so a thumb at either end keeps the same 2 px inset as the track.
        const qreal from = std::max<qreal>(horizontal ? thumb.left() : thumb.top(), first);
        const qreal to = std::min<qreal>(horizontal ? thumb.right() + 1 : thumb.bottom() + 1, last);
        paintBar(*painter, across(*bar, from, to, thickness),
                 withOpacity(Theme::text(),
                             pressed       ? 0.55
                                 : pointed ? 0.42
                                           : 0.26));
    }
    painter->restore();
}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    switch (element) {
    case PE_PanelMenu:
        painter->fillRect(option->rect, Theme::surface());
        return;
    case PE_FrameMenu:
        painter->save();
        painter->setPen(Theme::hairlineStrong());
        painter->setBrush(Qt::NoBrush);
        // Shrunk by one pixel because a pen outline extends past the right and bottom of its rect;
        // this keeps the outline inside the menu's rect.
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
        return;
    case PE_PanelMenuBar:
        paintMenuBarGround(*painter, option->rect);
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void ThemeStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const
{
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    switch (element) {
    case CE_MenuItem:
        // Icons are left to Fusion: no menu here has them.
        if (item && item->icon.isNull()) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            // The style is passed in so that textFlags checks this style's shortcut-underline
            // hint.
            paintMenuItem(*this, *item, *painter, widget);
            painter->restore();
            return;
        }
        break;
    case CE_MenuEmptyArea:
        // Left unpainted, so the menu's panel shows through.
        return;
    case CE_MenuBarEmptyArea:
        // The empty part of the bar gets the same ground and hairline as the items.
        paintMenuBarGround(*painter, option->rect);
        return;
    case CE_MenuBarItem:
        // An option that is not a menu item falls through to Fusion.
        if (item) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            // The item lies on the bar's ground, which it paints itself, as Fusion's does.
            if (widget)
                paintMenuBarGround(*painter, widget->rect());
            paintMenuBarItem(*this, *item, *painter, widget);
            painter->restore();
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

QSize ThemeStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                   const QWidget* widget) const
{
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (type == CT_MenuItem && item && item->icon.isNull()) {
        if (item->menuItemType == QStyleOptionMenuItem::Separator)
            return {size.width(), menuSeparatorHeight};
        // For a 60 px label in a menu with checkable items and a shortcut, the width is 60 + 24 +
        // 18 + 28 = 130, which the minimum raises to 160; the height is at least 26.
        int width = size.width() + 2 * menuItemPadding;
        if (item->menuHasCheckableItems)
            width += menuCheckColumn;
        if (item->text.contains(u'\t'))
            width += menuShortcutGap;
        if (item->menuItemType == QStyleOptionMenuItem::SubMenu)
            width += menuShortcutGap / 2;
        return {std::max(width, menuItemMinimumWidth), std::max(size.height(), menuItemHeight)};
    }
    if (type == CT_MenuBarItem && item)
        return {size.width() + 2 * menuItemPadding, std::max(size.height() + 8, 24)};
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

void themeScrollBars(QAbstractScrollArea& area)
{
    for (QScrollBar* bar : {area.verticalScrollBar(), area.horizontalScrollBar()}) {
        // Only the bars get the style, so the area and its contents keep whatever style they have.
        bar->setStyle(&ThemeStyle::shared());
        // Repainted as the pointer comes and goes, for the wider thumb.
        bar->setAttribute(Qt::WA_Hover);
        // The track is translucent, so the area behind must show through instead of a palette
        // fill.
        bar->setAutoFillBackground(false);
    }
}

void themeMenu(QMenu& menu)
{
    menu.setStyle(&ThemeStyle::shared());
    menu.setPalette(ThemeStyle::palette());
    // The font reaches paintMenuItem as item.font, and sizeFromContents measures the items in it.
    menu.setFont(ThemeStyle::menuFont());
}

void themeMenuBar(QMenuBar& bar)
{
    bar.setStyle(&ThemeStyle::shared());
    bar.setPalette(ThemeStyle::palette());
    bar.setFont(ThemeStyle::menuFont());
    for (QAction* action : bar.actions()) {
        // Only actions that carry a menu are themed; plain actions in the bar are skipped.
        if (QMenu* menu = action->menu())
            themeMenu(*menu);
    }
}

// A dynamic property, so any QAction can be marked without a subclass. An unmarked action has an
// invalid property, which toBool reads as false.
void markDestructive(QAction& action) { action.setProperty(destructiveProperty, true); }

bool isDestructive(const QAction& action) { return action.property(destructiveProperty).toBool(); }

} // namespace virodo

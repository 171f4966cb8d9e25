/*
 * Works on the window's focus chain, a ring that starts and ends at the window itself. placeAt
 * relinks the focus-taking widgets of a part after an anchor, one setTabOrder call at a time. last
 * and first walk the ring from the window to find such widgets within a root; first also checks
 * takesTab and an optional filter, and skips the root itself.
 */
#include "RuvaviRA/ui/controls/TabOrder.h"

#include <QList>
#include <QWidget>

namespace virodo {
namespace {

// Qt orders only widgets that take the focus; the others keep their places, which Tab passes over anyway.
bool isStopWithin(const QWidget* widget, const QWidget* root)
{
    return widget->focusPolicy() != Qt::NoFocus && (widget == root || root->isAncestorOf(widget));
}

} // namespace

QWidget* TabOrder::placeAt(QWidget* position, QWidget* part)
{
    QWidget* window = part->window();
    QWidget* anchor = position;
    // Steps back past widgets that take no focus and past those inside the part, so the anchor
    // lies outside it; reaching the window means nothing comes before the part.
    while (anchor && anchor != window && (anchor->focusPolicy() == Qt::NoFocus || isStopWithin(anchor, part)))
        anchor = anchor->previousInFocusChain();
    if (!anchor || anchor == window)
        return nullptr; // nothing to follow: the part is read first, where Tab from the window's start finds it
    QList<QWidget*> moving;
    // Collects the widgets in chain order before linking any, since each setTabOrder call changes
    // the chain being walked.
    for (QWidget* widget = window->nextInFocusChain(); widget != window; widget = widget->nextInFocusChain()) {
        if (isStopWithin(widget, part))
            moving << widget;
    }
    QWidget* previous = anchor;
    for (QWidget* widget : moving) {
        // Each call places `widget` directly after `previous`, which keeps the part's own order.
        QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
    return moving.isEmpty() ? nullptr : previous;
}

bool TabOrder::takesTab(const QWidget* widget)
{
    // Tests the TabFocus bit, which StrongFocus and WheelFocus also contain; isVisible is false
    // when any ancestor is hidden.
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() && widget->isVisible();
}

QWidget* TabOrder::last(QWidget* root)
{
    QWidget* window = root->window();
    for (QWidget* widget = window->previousInFocusChain(); widget != window; widget = widget->previousInFocusChain()) {
        if (isStopWithin(widget, root))
            return widget;
    }
    return nullptr;
}

QWidget* TabOrder::first(const QWidget* root, bool backwards, bool (*also)(const QWidget*))
{
    QWidget* window = root->window();
    for (QWidget* widget = backwards ? window->previousInFocusChain() : window->nextInFocusChain(); widget != window;
         widget = backwards ? widget->previousInFocusChain() : widget->nextInFocusChain()) {
        if (widget != root && root->isAncestorOf(widget) && takesTab(widget) && (!also || also(widget)))
            return widget;
    }
    return nullptr;
}

} // namespace virodo

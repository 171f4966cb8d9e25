#include "RuvaviRA/ui/controls/PageFocus.h"

#include <QApplication>
#include <QStackedWidget>
#include <QWidget>

namespace virodo {
namespace {

// The page `widget` stands on: the widget of the nearest stack of pages above it, else its window.
QWidget* pageOf(const QWidget* widget)
{
    for (QWidget* ancestor = widget->parentWidget(); ancestor && !ancestor->isWindow();
         ancestor = ancestor->parentWidget()) {
        if (qobject_cast<QStackedWidget*>(ancestor->parentWidget()))
            return ancestor;
    }
    return widget->window();
}

bool takesTab(const QWidget* widget)
{
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() && widget->isVisible();
}

} // namespace

PageFocus& PageFocus::instance()
{
    static auto* const keeper = [] {
        auto* made = new PageFocus;
        made->setParent(QCoreApplication::instance());
        connect(qApp, &QApplication::focusChanged, made, &PageFocus::focusChanged);
        return made;
    }();
    return *keeper;
}

QWidget* PageFocus::successor(const QWidget* gone)
{
    const QWidget* page = pageOf(gone);
    const QWidget* window = gone->window();
    const auto candidate = [&](const QWidget* widget) {
        return widget != gone && takesTab(widget) && page->isAncestorOf(widget);
    };
    // The chain runs in reading order (TabOrder keeps it so) from the window's first widget to its last.
    for (QWidget* next = gone->nextInFocusChain(); next != window && next != gone; next = next->nextInFocusChain()) {
        if (candidate(next))
            return next;
    }
    for (QWidget* previous = gone->previousInFocusChain(); previous != window && previous != gone;
         previous = previous->previousInFocusChain()) {
        if (candidate(previous))
            return previous;
    }
    return nullptr;
}

void PageFocus::focusChanged(QWidget* old, QWidget* now)
{
    // Only a move that the control's going made, within one window; the rest (Tab, a click, a page left
    // whole, a window closed) is where it should be.
    if (!old || !now || old->window() != now->window() || (old->isVisible() && old->isEnabled()))
        return;
    const QWidget* page = pageOf(old);
    if (!page->isVisible() || page->isAncestorOf(now))
        return;
    if (QWidget* next = successor(old))
        next->setFocus(Qt::OtherFocusReason);
}

} // namespace virodo

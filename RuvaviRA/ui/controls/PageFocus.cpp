#include "RuvaviRA/ui/controls/PageFocus.h"

#include <QApplication>
#include <QStackedWidget>
#include <QWidget>

#include "RuvaviRA/ui/controls/TabOrder.h"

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

constexpr const char* groupProperty = "focusGroup";

// The control within `scope` after `from` in the window's chain (or, `backwards`, before it), in view when one
// is; else the nearest one out of view, in `outOfView`.
QWidget* nearestIn(const QWidget* scope, const QWidget* from, bool backwards, QWidget*& outOfView)
{
    const QWidget* window = from->window();
    for (QWidget* widget = backwards ? from->previousInFocusChain() : from->nextInFocusChain();
         widget && widget != window && widget != from;
         widget = backwards ? widget->previousInFocusChain() : widget->nextInFocusChain()) {
        if (widget == scope || !TabOrder::takesTab(widget) || !scope->isAncestorOf(widget))
            continue;
        if (PageFocus::isInView(widget))
            return widget;
        if (!outOfView)
            outOfView = widget;
    }
    return nullptr;
}

QWidget* successorIn(const QWidget* page, const QWidget* from)
{
    // The chain runs in reading order (TabOrder keeps it so) from the window's first widget to its last. What
    // took the control's place in its own card, row or button row comes first, nearest group first.
    QWidget* nextOutOfView = nullptr;
    QWidget* previousOutOfView = nullptr;
    for (const QWidget* scope = from; scope && scope != page; scope = scope->parentWidget()) {
        if (!scope->property(groupProperty).toBool())
            continue;
        QWidget* ignored = nullptr;
        if (QWidget* next = nearestIn(scope, from, false, ignored))
            return next;
        if (QWidget* previous = nearestIn(scope, from, true, ignored))
            return previous;
    }
    if (QWidget* next = nearestIn(page, from, false, nextOutOfView))
        return next;
    if (QWidget* previous = nearestIn(page, from, true, previousOutOfView))
        return previous;
    return nextOutOfView ? nextOutOfView : previousOutOfView;
}

} // namespace

PageFocus& PageFocus::instance()
{
    static auto* const keeper = [] {
        auto* made = new PageFocus;
        made->setParent(QCoreApplication::instance());
        connect(qApp, &QApplication::focusChanged, made, &PageFocus::focusChanged);
        QCoreApplication::instance()->installEventFilter(made);
        return made;
    }();
    return *keeper;
}

QWidget* PageFocus::successor(const QWidget* gone) { return successorIn(pageOf(gone), gone); }

void PageFocus::setGroup(QWidget& widget) { widget.setProperty(groupProperty, true); }

bool PageFocus::isKeyboardMove()
{
    const QWidget* focused = QApplication::focusWidget();
    return focused && focused->isVisible() && focused->isEnabled();
}

bool PageFocus::isInView(const QWidget* widget)
{
    QRect shown = widget->rect();
    for (const QWidget* inner = widget; !inner->isWindow() && inner->parentWidget(); inner = inner->parentWidget())
        shown = shown.translated(inner->pos()) & inner->parentWidget()->rect();
    return widget->isVisible() && 2 * shown.width() >= widget->width() && 2 * shown.height() >= widget->height();
}

void PageFocus::handOn(QWidget* gone)
{
    QWidget* page = pageOf(gone);
    if (page->isVisible())
        instance().hold(gone, page);
}

bool PageFocus::eventFilter(QObject* watched, QEvent* event)
{
    if (event->spontaneous() || !watched->isWidgetType())
        return false;
    // A page that held the focus with nothing to give it to gives it to the first control that shows.
    if (event->type() == QEvent::Show && m_held.page && m_held.page->isAncestorOf(static_cast<QWidget*>(watched)))
        settleSoon();
    // Qt hands the focus on only after a hidden widget's own Hide event: taken here, the focus never leaves
    // the page, and no scroll area is asked to show where Qt would have put it.
    if (event->type() != QEvent::Hide)
        return false;
    auto* hidden = static_cast<QWidget*>(watched);
    QWidget* focused = hidden->isWindow() ? nullptr : hidden->window()->focusWidget();
    // (A widget counts among its own ancestors.)
    if (!focused || !hidden->isAncestorOf(focused))
        return false;
    QWidget* page = pageOf(focused);
    // A page left whole is left to Qt, as is a window that hides.
    if (hidden->isAncestorOf(page) || !page->isVisible())
        return false;
    hold(focused, page);
    return false;
}

void PageFocus::hold(QWidget* gone, QWidget* page)
{
    m_held = Held{gone, {}, page};
    for (QWidget* ancestor = gone->parentWidget(); ancestor && ancestor != page; ancestor = ancestor->parentWidget())
        m_held.ancestors.emplace_back(ancestor);
    page->setFocus(Qt::OtherFocusReason);
    settleSoon();
}

void PageFocus::settleSoon()
{
    if (m_settling)
        return;
    m_settling = true;
    QMetaObject::invokeMethod(this, &PageFocus::settle, Qt::QueuedConnection);
}

void PageFocus::settle()
{
    m_settling = false;
    // The focus moved on since, by the program (to what took the control's place) or by the user.
    if (!m_held.page || !m_held.page->isVisible() || m_held.page->window()->focusWidget() != m_held.page) {
        m_held = {};
        return;
    }
    // Where the control stood, should it be gone for good: the nearest of its holders still there.
    const QWidget* from = m_held.gone;
    for (auto ancestor = m_held.ancestors.begin(); !from && ancestor != m_held.ancestors.end(); ++ancestor)
        from = *ancestor;
    // What is in view is measured where the layouts have placed what the change showed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // With none, the page keeps the focus until a control shows on it.
    if (QWidget* next = successorIn(m_held.page, from ? from : m_held.page.data())) {
        m_held = {};
        next->setFocus(Qt::OtherFocusReason);
    }
}

void PageFocus::focusChanged(QWidget* old, QWidget* now)
{
    // Only a move that Qt made because the focused control was disabled: a hidden one is held at its Hide, and
    // the rest (Tab, a click, a page left whole, a window closed) is where it should be.
    if (!old || !now || old->window() != now->window() || old->isEnabled() || !old->isVisible())
        return;
    const QWidget* page = pageOf(old);
    if (!page->isVisible() || (page->isAncestorOf(now) && isInView(now)))
        return;
    if (QWidget* next = successor(old))
        next->setFocus(Qt::OtherFocusReason);
}

} // namespace virodo

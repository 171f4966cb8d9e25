#include "RuvaviRA/ui/controls/PageFocus.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QWidget>
#include <QWindow>

#include "RuvaviRA/ui/controls/KeyboardMode.h"
#include "RuvaviRA/ui/controls/ScrollArea.h"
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
constexpr const char* waitsProperty = "focusWaitsWhileDisabled";

// The control that last held a window's focus. Qt tells a window's focus move, active or not, only by what
// holds it now; a control disabled while it held it is known by what it was.
class FocusTrail : public QObject {
public:
    explicit FocusTrail(QWindow& window) : QObject(&window) { setObjectName(QStringLiteral("focusTrail")); }
    QPointer<QWidget> last;
};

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

PageFocus::Place::Place(QWidget* control) : m_control(control), m_page(control ? pageOf(control) : nullptr)
{
    for (QWidget* holder = control ? control->parentWidget() : nullptr; holder && holder != m_page;
         holder = holder->parentWidget())
        m_holders.emplace_back(holder);
}

QWidget* PageFocus::Place::nearest() const
{
    // Only what still stands on the page: a control moved elsewhere meanwhile, into another window even, would
    // have the hand-on search a chain the page is not in.
    const auto onPage = [this](const QWidget* widget) { return widget && m_page && m_page->isAncestorOf(widget); };
    if (onPage(m_control))
        return m_control;
    for (const auto& holder : m_holders) {
        if (onPage(holder))
            return holder;
    }
    return m_page;
}

PageFocus& PageFocus::instance()
{
    static QPointer<PageFocus> keeper;
    if (!keeper) {
        keeper = new PageFocus;
        keeper->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(keeper);
        // The main window shows before its first page, whose first control makes this.
        for (QWidget* window : QApplication::topLevelWidgets())
            keeper->follow(*window);
    }
    return *keeper;
}

QWidget* PageFocus::successor(const QWidget* gone) { return successorIn(pageOf(gone), gone); }

void PageFocus::setGroup(QWidget& widget) { widget.setProperty(groupProperty, true); }

void PageFocus::setWaitsWhileDisabled(QWidget& control) { control.setProperty(waitsProperty, true); }

bool PageFocus::focusStands(const QWidget& within)
{
    const QWidget* focused = within.window()->focusWidget();
    return focused && focused->isVisible() && focused->isEnabled();
}

bool PageFocus::isInView(const QWidget* widget)
{
    QRect shown = widget->rect();
    for (const QWidget* inner = widget; !inner->isWindow() && inner->parentWidget(); inner = inner->parentWidget()) {
        const QWidget* parent = inner->parentWidget();
        QRect room = parent->rect();
        // What stands over a scrolling page hides what lies under it.
        if (const auto* area = qobject_cast<const ScrollArea*>(parent->parentWidget());
            area && area->viewport() == parent)
            room = room.marginsRemoved(area->coveredMargins());
        shown = shown.translated(inner->pos()) & room;
    }
    return widget->isVisible() && 2 * shown.width() >= widget->width() && 2 * shown.height() >= widget->height();
}

void PageFocus::handOn(const Place& place)
{
    if (place.page())
        instance().hold(place, false);
}

void PageFocus::follow(QWidget& window)
{
    QWindow* handle = window.windowHandle();
    if (!handle || handle->findChild<FocusTrail*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    auto* trail = new FocusTrail(*handle);
    // Its focus may have been given before it was followed.
    trail->last = window.focusWidget();
    connect(handle, &QWindow::focusObjectChanged, trail, [trail](QObject* now) {
        QWidget* was = trail->last;
        trail->last = qobject_cast<QWidget*>(now);
        instance().focusMoved(was);
    });
}

void PageFocus::focusMoved(QWidget* was)
{
    // Only a control disabled while it held the focus loses it while it is still there and disabled.
    if (was && !was->isEnabled())
        m_disabledFocus = was;
}

bool PageFocus::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::Show:
        if (widget->isWindow())
            follow(*widget);
        // A page that held the focus with nothing to give it to gives it to the first control that shows.
        else if (m_held.place.page() && m_held.place.page()->isAncestorOf(widget))
            settleSoon();
        break;
    case QEvent::Hide: {
        // Qt hands the focus on only after a hidden widget's own Hide event: taken here, the focus never
        // leaves the page, and no scroll area is asked to show where Qt would have put it.
        QWidget* focused = widget->isWindow() ? nullptr : widget->window()->focusWidget();
        // (A widget counts among its own ancestors.)
        if (!event->spontaneous() && focused && widget->isAncestorOf(focused)) {
            if (auto* stack = qobject_cast<QStackedWidget*>(widget->parentWidget()))
                pageLeft(*stack, *widget);
            went(*focused);
        }
        break;
    }
    case QEvent::KeyPress:
        // A page that holds the focus itself, as one opened by the pointer does, goes on from its start (or,
        // backwards, its end) in reading order, wherever its controls stand in the window's chain.
        if (qobject_cast<QStackedWidget*>(widget->parentWidget()) && widget->window()->focusWidget() == widget) {
            // Read as Qt reads Tab: Shift+Tab comes as Backtab, or as Tab with Shift.
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool isTab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
            const bool backwards = key->key() == Qt::Key_Backtab || key->modifiers().testFlag(Qt::ShiftModifier);
            const bool plain = (key->modifiers() & ~Qt::ShiftModifier) == Qt::NoModifier;
            if (QWidget* control = isTab && plain ? TabOrder::first(widget, backwards) : nullptr) {
                control->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
                return true;
            }
        }
        break;
    case QEvent::EnabledChange:
        // Sent to a disabled control once Qt has moved its focus on, or cleared it for a disabled holder.
        if (widget == m_disabledFocus && !widget->isEnabled()) {
            m_disabledFocus = nullptr;
            went(*widget);
        } else if (widget->isEnabled() && m_held.waits && widget == m_held.place.control()) {
            settleSoon();
        }
        break;
    default:
        break;
    }
    return false;
}

void PageFocus::went(QWidget& focused)
{
    const Place place(&focused);
    // A page that another takes the place of is left to its stack, and a window that hides keeps its focus.
    if (!place.page()->isVisible())
        return;
    hold(place, focused.property(waitsProperty).toBool());
}

void PageFocus::pageLeft(QStackedWidget& stack, QWidget& page)
{
    // What each other page of the stack had focused when it was last shown, read before Qt hands the focus on
    // from this one: a page shown again gets that back from the stack.
    struct Kept {
        QPointer<QWidget> page;
        QPointer<QWidget> control;
        bool had = false;
    };
    std::vector<Kept> kept;
    for (int index = 0; index < stack.count(); ++index) {
        if (QWidget* other = stack.widget(index); other != &page)
            kept.push_back({other, other->focusWidget(), other->focusWidget() != nullptr});
    }
    // Once the stack has shown what takes the page's place and put the focus there as it does.
    QMetaObject::invokeMethod(
        this,
        [stack = QPointer<QStackedWidget>(&stack), left = QPointer<QWidget>(&page), kept = std::move(kept)] {
            QWidget* now = stack ? stack->currentWidget() : nullptr;
            if (!now || now == left || !stack->isVisible())
                return;
            // A page shown again gets what it had focused; one shown for the first time, where the stack put it.
            const auto shownBefore = std::ranges::find_if(kept, [now](const Kept& other) { return other.page == now; });
            enter(*now,
                  shownBefore == kept.end() || !shownBefore->had ? now->window()->focusWidget()
                                                                 : shownBefore->control.data());
        },
        Qt::QueuedConnection);
}

void PageFocus::enter(QWidget& page) { enter(page, page.focusWidget()); }

void PageFocus::enter(QWidget& page, QWidget* kept)
{
    // After the pointer, whose press showed no ring there, the page holds the focus itself, so that Tab stops
    // at its first control.
    if (!KeyboardMode::isOn()) {
        page.setFocus(Qt::OtherFocusReason);
        return;
    }
    // After a key the ring shows on the control kept while it stands, else on the page's first control in
    // view, and whichever it is shows whole, as after Tab.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget* target = kept;
    if (!target || target == &page || !page.isAncestorOf(target) || !TabOrder::takesTab(target))
        target = TabOrder::first(&page, false, &PageFocus::isInView);
    if (!target)
        target = TabOrder::first(&page);
    if (!target) {
        page.setFocus(Qt::OtherFocusReason);
        return;
    }
    target->setFocus(Qt::OtherFocusReason);
    ScrollArea::showInEvery(*target);
}

void PageFocus::hold(const Place& place, bool waits)
{
    m_held = Held{place, waits};
    place.page()->setFocus(Qt::OtherFocusReason);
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
    // What is in view is judged where the layouts have put what the change moved. Their handlers may delete
    // what the place holds, so it is read only after.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget* page = m_held.place.page();
    // The focus moved on since, by the program (to what took the control's place) or by the user.
    if (!page || page->window()->focusWidget() != page) {
        m_held = {};
        return;
    }
    QWidget* control = m_held.place.control();
    // A control that came back meanwhile (a view rebuilt in place) keeps it; one that waits, until it does.
    if (control && control->isVisible() && page->isAncestorOf(control)) {
        if (control->isEnabled()) {
            m_held = {};
            control->setFocus(Qt::OtherFocusReason);
            return;
        }
        if (m_held.waits)
            return;
    }
    // With none, the page keeps the focus until a control shows on it.
    if (QWidget* next = successorIn(page, m_held.place.nearest())) {
        m_held = {};
        next->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace virodo

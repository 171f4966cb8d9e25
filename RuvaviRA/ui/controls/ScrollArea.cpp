#include "RuvaviRA/ui/controls/ScrollArea.h"

#include <algorithm>

#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QScrollBar>

#include "RuvaviRA/ui/controls/KeyboardMode.h"

namespace virodo {
namespace {

// Room kept between the focus and the edge it was scrolled to, as Qt keeps for a Tab.
constexpr int scrollMargin = 50;

bool stands(const QWidget* widget) { return widget && widget->isVisible() && widget->isEnabled(); }

bool byKeyboard(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

// Follows the focus of the whole application: where a key moves it from a control that still stands to
// another, every scroll area around the new one shows it. Qt names its own hand-on from a control hidden or
// disabled under the focus a Tab too; that one leaves the view where it was.
class KeyboardFollower : public QObject {
public:
    static void ensure()
    {
        static QPointer<KeyboardFollower> follower;
        if (!follower) {
            follower = new KeyboardFollower;
            follower->setParent(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(follower);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType() || (event->type() != QEvent::FocusOut && event->type() != QEvent::FocusIn))
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!byKeyboard(static_cast<QFocusEvent*>(event)->reason())) {
            m_from = nullptr;
        } else if (event->type() == QEvent::FocusOut) {
            // Sent to the control the focus leaves before the one it goes to hears of it.
            m_from = stands(widget) ? widget : nullptr;
        } else {
            if (stands(m_from) && stands(widget))
                ScrollArea::showInEvery(*widget);
            m_from = nullptr;
        }
        return false;
    }

private:
    QPointer<QWidget> m_from;
};

} // namespace

ScrollArea::ScrollArea(QWidget* parent) : QScrollArea(parent)
{
    KeyboardFollower::ensure();
    // The content's height decides whether the area scrolls, and a room the view stands in shrinks only as
    // the view leaves it.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &ScrollArea::updateFootRoom);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (m_footRoom > 0)
            updateFootRoom();
    });
}

QMargins ScrollArea::coveredMargins() const
{
    QMargins covered;
    const QWidget* view = viewport();
    const QRect shown = view->rect();
    // Among siblings, those later in their parent's list stand over the earlier ones.
    for (const QWidget* inner = this; !inner->isWindow() && inner->parentWidget(); inner = inner->parentWidget()) {
        const QWidget* parent = inner->parentWidget();
        const QObjectList& siblings = parent->children();
        for (auto index = siblings.indexOf(inner) + 1; index < siblings.size(); ++index) {
            const auto* over = qobject_cast<const QWidget*>(siblings.at(index));
            if (!over || over->isWindow() || !over->isVisible())
                continue;
            const QRect overlap = QRect(view->mapFrom(parent, over->pos()), over->size()) & shown;
            // A band across the top or the foot; what runs down a side (a splitter's handle) or floats inside
            // leaves every row some room.
            const bool atTop = !overlap.isEmpty() && overlap.top() == shown.top();
            const bool atFoot = !overlap.isEmpty() && overlap.bottom() == shown.bottom();
            if (atTop && !atFoot)
                covered.setTop(std::max(covered.top(), overlap.bottom() + 1));
            else if (atFoot && !atTop)
                covered.setBottom(std::max(covered.bottom(), shown.height() - overlap.top()));
        }
    }
    return covered;
}

QRect ScrollArea::freeArea(const QMargins& covered) const
{
    return QRect(-widget()->pos(), viewport()->size()).marginsRemoved(covered);
}

void ScrollArea::showWhole(const QWidget& child)
{
    const QWidget* content = widget();
    if (!content || !content->isAncestorOf(&child))
        return;
    const QRect target(child.mapTo(content, QPoint()), child.size());
    const QRect free = freeArea(coveredMargins());
    if (free.contains(target))
        return;
    // Along each axis: the start shown where the whole does not fit, else the near edge brought in, with room
    // to spare where there is some.
    const auto bring = [](QScrollBar* bar, int start, int end, int freeStart, int freeEnd) {
        const int room = std::clamp((freeEnd - freeStart - (end - start)) / 2, 0, scrollMargin);
        if (end - start > freeEnd - freeStart || start < freeStart)
            bar->setValue(bar->value() + start - room - freeStart);
        else if (end > freeEnd)
            bar->setValue(bar->value() + end + room - freeEnd);
    };
    bring(verticalScrollBar(), target.top(), target.bottom() + 1, free.top(), free.bottom() + 1);
    bring(horizontalScrollBar(), target.left(), target.right() + 1, free.left(), free.right() + 1);
}

void ScrollArea::showInEvery(const QWidget& widget)
{
    for (QWidget* holder = widget.parentWidget(); holder; holder = holder->parentWidget()) {
        if (auto* area = qobject_cast<ScrollArea*>(holder))
            area->showWhole(widget);
    }
}

void ScrollArea::coversChanged(const QWidget& window)
{
    for (ScrollArea* area : window.findChildren<ScrollArea*>())
        area->coversMoved();
}

void ScrollArea::coversMoved()
{
    const QMargins was = m_covered;
    updateFootRoom();
    // A focus the keyboard shows, which showed whole until now, is not left under what came over it.
    QWidget* focused = window()->focusWidget();
    QWidget* content = widget();
    if (!content || !focused || focused == content || !content->isAncestorOf(focused) || !KeyboardMode::isOn())
        return;
    const QRect target(focused->mapTo(content, QPoint()), focused->size());
    if (!freeArea(was).contains(target) || freeArea(m_covered).contains(target))
        return;
    // Scrolled once the room it may need is part of the range.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    showWhole(*focused);
}

void ScrollArea::updateFootRoom()
{
    m_covered = coveredMargins();
    QWidget* content = widget();
    if (!content)
        return;
    // A content set since holds none of the room.
    if (content != m_roomOn) {
        m_roomOn = content;
        m_footRoom = 0;
    }
    const QScrollBar* bar = verticalScrollBar();
    // Only a page that scrolls without the room gets some: one that fits keeps its place, centred or not.
    const int scrolls = std::max(bar->maximum() - m_footRoom, 0);
    int room = scrolls > 0 ? m_covered.bottom() : 0;
    // Room the view stands in stays until the view leaves it, so that nothing moves as the cover goes.
    room = std::max(room, std::clamp(bar->value() - scrolls, 0, m_footRoom));
    if (room == m_footRoom)
        return;
    QMargins margins = content->contentsMargins();
    margins.setBottom(margins.bottom() - m_footRoom + room);
    m_footRoom = room;
    content->setContentsMargins(margins);
}

bool ScrollArea::focusNextPrevChild(bool next)
{
    // Past QScrollArea's own on purpose: it is what scrolls, for every focus Qt hands on. The keys' follower
    // scrolls instead.
    return QWidget::focusNextPrevChild(next); // NOLINT(bugprone-parent-virtual-call)
}

} // namespace virodo

#include "RuvaviRA/ui/controls/Hover.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace virodo {

Hover::Hover(QWidget* control) : QObject(control), m_control(control)
{
    setObjectName(QStringLiteral("hover"));
    control->installEventFilter(this);
}

Hover* Hover::of(const QWidget* control)
{
    return control ? control->findChild<Hover*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void Hover::set(bool on)
{
    if (m_isOn == on)
        return;
    m_isOn = on;
    // Every event of the application passes here only while lit, to learn where the pointer goes.
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
    emit changed(on);
}

bool Hover::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
        if (watched == m_control)
            set(true);
        else if (m_isOn && watched->isWidgetType() && !m_control->isAncestorOf(static_cast<QWidget*>(watched)))
            lookSoon();
        break;
    case QEvent::Leave:
        if (watched == m_control)
            set(false);
        else if (m_isOn && watched == m_control->window())
            lookSoon();
        break;
    case QEvent::Hide:
        if (m_isOn && watched->isWidgetType() && static_cast<QWidget*>(watched)->windowType() == Qt::Popup)
            lookSoon();
        break;
    case QEvent::Move:
        // A page that scrolls, or a layout that moves, takes the control from under a still pointer, which
        // Qt tells nobody until the pointer moves.
        if (m_isOn && watched->isWidgetType() && static_cast<QWidget*>(watched)->isAncestorOf(m_control))
            lookSoon();
        break;
    default:
        break;
    }
    return false;
}

void Hover::lookSoon()
{
    // Once Qt is done with the event, so that the widgets under the pointer are as it leaves them.
    if (m_lookPending)
        return;
    m_lookPending = true;
    QTimer::singleShot(0, this, [this] {
        m_lookPending = false;
        look();
    });
}

void Hover::look()
{
    // While a menu stands the pointer is the menu's, and a control lit under it stays so: its closing looks again.
    if (!m_isOn || QApplication::activePopupWidget())
        return;
    const QWidget* under = QApplication::widgetAt(QCursor::pos());
    if (under != m_control && !m_control->isAncestorOf(under))
        set(false);
}

} // namespace virodo

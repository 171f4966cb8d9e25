#include "RuvaviRA/ui/shell/MenuBarFocus.h"

#include <QApplication>
#include <QMenuBar>

namespace virodo {

MenuBarFocus::MenuBarFocus(QMenuBar& bar) : QObject(&bar), m_bar(bar)
{
    connect(qApp, &QApplication::focusChanged, this, &MenuBarFocus::focusChanged);
}

void MenuBarFocus::focusChanged(QWidget* old, QWidget* now)
{
    // The application's presses pass by here only while the bar holds the focus.
    if (now == &m_bar) {
        m_before = old;
        QCoreApplication::instance()->installEventFilter(this);
    } else if (old == &m_bar) {
        m_before = nullptr;
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

bool MenuBarFocus::eventFilter(QObject* watched, QEvent* event)
{
    // A press on a control that takes the focus has taken it by now, and the mode has ended with that.
    if (event->type() != QEvent::MouseButtonPress || !m_bar.hasFocus() || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != m_bar.window() || widget == &m_bar || m_bar.isAncestorOf(widget))
        return false;
    if (m_before && m_before->window() == m_bar.window())
        m_before->setFocus(Qt::MenuBarFocusReason);
    // Where nothing had it, or what had it is hidden or disabled now, nothing has it.
    if (m_bar.hasFocus())
        m_bar.clearFocus();
    return false;
}

} // namespace virodo

#include "app/FirstFrame.h"

#include <QEvent>
#include <QWindow>

namespace virodo {

FirstFrame::FirstFrame(QWidget* window) : QObject(window), m_window(window) { window->installEventFilter(this); }

bool FirstFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Paint && !m_painting) {
        const QWindow* handle = m_window->windowHandle();
        if (handle && handle->isExposed()) {
            m_painting = true;
            // The window paints every dirty widget and hands the frame to the window system in the event that
            // sent this paint; a call queued now runs after all of it.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_window->removeEventFilter(this);
                    m_shown = true;
                    emit shown();
                },
                Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace virodo

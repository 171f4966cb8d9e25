#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace virodo {

// Tells once that a window's first frame is on screen: the window system has exposed it and its first paint
// has ended. Start-up is timed to that moment, and a capture waits for it so that it copies a frame the
// user saw instead of painting one of its own. A paint outside an exposed window (a grab) is no frame.
class FirstFrame : public QObject {
    Q_OBJECT
public:
    // Watches `window`, a top-level widget, as its child.
    explicit FirstFrame(QWidget* window);

    bool isShown() const { return m_shown; }

signals:
    void shown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    bool m_painting = false;
    bool m_shown = false;
};

} // namespace virodo

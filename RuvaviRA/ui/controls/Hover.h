#pragma once

#include <QObject>

class QWidget;

namespace virodo {

// Qt sends Leave only along the widget that last took the pointer, which a menu opening under the pointer becomes
// with no Leave to the control beneath, and none at all when the control moves from under a pointer that stays.
// So, while lit, a control looks where the pointer is once it shows elsewhere, or once it or a holder moves.
class Hover : public QObject {
    Q_OBJECT

public:
    // On from the control's Enter, off at its Leave or once the pointer is found elsewhere; a child of the control.
    explicit Hover(QWidget* control);

    // The hover of `control`, if it has one.
    static Hover* of(const QWidget* control);

    bool isOn() const { return m_isOn; }
    // Ends it at once, for a control that starts again at rest wherever the pointer is.
    void end() { set(false); }

signals:
    void changed(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void set(bool on);
    void lookSoon();
    void look();

    QWidget* m_control;
    bool m_isOn = false;
    bool m_lookPending = false;
};

} // namespace virodo

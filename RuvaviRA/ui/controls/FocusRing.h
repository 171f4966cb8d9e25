#pragma once

#include <functional>

#include <QObject>
#include <QRectF>

class QKeyEvent;
class QPainter;
class QWidget;

namespace virodo {

// The keyboard's side of a hand-painted control: whether it shows the focus ring, and its keys. The ring
// shows while its control has the focus in the keyboard mode (KeyboardMode: from a key to the next pointer
// press, whoever moved the focus); Space and Return activate the control. A child of its control, which
// paints the ring itself through paint(), inside its own bounds, so that no parent ever clips it.
class FocusRing : public QObject {
    Q_OBJECT

public:
    // `activate` runs on Space and on Return; without one, a button is clicked on Return (Space is the
    // button's own key already).
    explicit FocusRing(QWidget* control, std::function<void()> activate = {});

    // The ring of `control`, if it has one.
    static FocusRing* of(const QWidget* control);

    bool isShown() const;
    // Draws the ring inside `rect` while it is shown.
    void paint(QPainter& painter, const QRectF& rect, qreal cornerRadius) const;

    // Whether the keyboard is in use now: set by a key, cleared by a pointer's press.
    static bool isKeyboardInUse();
    // Whether `key` is the Return that activates a control: Return, or Enter on the keypad, without modifiers.
    static bool isPlainReturn(const QKeyEvent& key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_control;
    std::function<void()> m_activate;
};

} // namespace virodo

#pragma once

#include <QObject>

namespace virodo {

// Whether the focus is shown, as the web's focus-visible rule has it: the keyboard mode begins with a key
// pressed (a modifier alone aside) and ends with the next press of a pointer, anywhere in the application.
// Focus that the program moves (a page that opens, a control that goes and hands its focus on) keeps the
// mode of the last input, whatever reason Qt gives the move: Qt names a move after a hidden control "Tab".
// One per application, made on first use; it repaints the focused control when the mode changes.
class KeyboardMode : public QObject {
    Q_OBJECT

public:
    static KeyboardMode& instance();
    static bool isOn() { return instance().m_isOn; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeyboardMode() = default;
    void set(bool on);

    bool m_isOn = false;
};

} // namespace virodo

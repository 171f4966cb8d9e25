/*
 * Gives a hand-painted control its keyboard side. The FocusRing is a child of its control and
 * filters that control's events: focus changes repaint the control so that its paint() call draws
 * or drops the ring, and a plain Return or Space activates it. The ring shows only while the
 * control has focus and KeyboardMode is on; the constructor asks for KeyboardMode's and
 * PageFocus's instances before any event arrives.
 */
#include "RuvaviRA/ui/controls/FocusRing.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QWidget>

#include "RuvaviRA/ui/controls/ControlPainting.h"
#include "RuvaviRA/ui/controls/KeyboardMode.h"
#include "RuvaviRA/ui/controls/PageFocus.h"

namespace virodo {
namespace {

// The keypad's flag comes with its Enter, and is no modifier the user chose.
bool isPlain(const QKeyEvent& key)
{
    // Keypad Enter passes with KeypadModifier alone; Shift+Return keeps Shift after the mask, so
    // it is not plain.
    return (key.modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) == Qt::NoModifier;
}

} // namespace

FocusRing::FocusRing(QWidget* control, std::function<void()> activate)
    : QObject(control), m_control(control), m_activate(std::move(activate))
{
    setObjectName(QStringLiteral("focusRing"));
    KeyboardMode::instance();
    PageFocus::instance();
    control->installEventFilter(this);
}

FocusRing* FocusRing::of(const QWidget* control)
{
    // Direct children only, so a ring belonging to a nested control is never taken for this one's.
    return control ? control->findChild<FocusRing*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool FocusRing::isKeyboardInUse() { return KeyboardMode::isOn(); }

bool FocusRing::isPlainReturn(const QKeyEvent& key)
{
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && isPlain(key);
}

bool FocusRing::isShown() const { return m_control->hasFocus() && isKeyboardInUse(); }

void FocusRing::paint(QPainter& painter, const QRectF& rect, qreal cornerRadius) const
{
    if (isShown())
        ControlPainting::focusRing(painter, rect, cornerRadius);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_control)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        m_control->update();
        break;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool isReturn = isPlainReturn(*key);
        const bool isSpace = key->key() == Qt::Key_Space && isPlain(*key);
        if (!isReturn && !isSpace)
            break;
        auto* button = qobject_cast<QAbstractButton*>(m_control);
        if (isSpace && button)
            break; // pressed on the key, clicked on its release: the button's own handling
        // A held key activates once, yet its repeats are still swallowed below.
        if (!key->isAutoRepeat()) {
            if (m_activate)
                m_activate();
            else if (button)
                button->click();
        }
        // Returning true keeps the control's own key handling from also acting on the key.
        event->accept();
        return true;
    }
    default:
        break;
    }
    return false;
}

} // namespace virodo

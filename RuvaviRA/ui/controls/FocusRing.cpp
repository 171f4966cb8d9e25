#include "RuvaviRA/ui/controls/FocusRing.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QWidget>

#include "RuvaviRA/ui/controls/ControlPainting.h"

namespace virodo {

FocusRing::FocusRing(QWidget* control, std::function<void()> activate)
    : QObject(control), m_control(control), m_activate(std::move(activate))
{
    setObjectName(QStringLiteral("focusRing"));
    control->installEventFilter(this);
}

FocusRing* FocusRing::of(const QWidget* control)
{
    return control ? control->findChild<FocusRing*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool FocusRing::isShown() const { return m_byKeyboard && m_control->hasFocus(); }

void FocusRing::paint(QPainter& painter, const QRectF& rect, qreal cornerRadius) const
{
    if (isShown())
        ControlPainting::focusRing(painter, rect, cornerRadius);
}

void FocusRing::setByKeyboard(bool byKeyboard)
{
    if (byKeyboard == m_byKeyboard)
        return;
    m_byKeyboard = byKeyboard;
    m_control->update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_control)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn:
        switch (static_cast<QFocusEvent*>(event)->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            setByKeyboard(true);
            break;
        case Qt::MouseFocusReason:
            setByKeyboard(false);
            break;
        default:
            // The window coming back, a popup closing: the focus returns as it was.
            break;
        }
        m_control->update();
        break;
    case QEvent::FocusOut:
        m_control->update();
        break;
    case QEvent::MouseButtonPress:
        setByKeyboard(false);
        break;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool isSpace = key->key() == Qt::Key_Space;
        const bool isPlain = (key->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) == Qt::NoModifier;
        if (!isPlain || (!isReturn && !isSpace))
            break;
        setByKeyboard(true);
        auto* button = qobject_cast<QAbstractButton*>(m_control);
        if (isSpace && button)
            break; // pressed on the key, clicked on its release: the button's own handling
        if (!key->isAutoRepeat()) {
            if (m_activate)
                m_activate();
            else if (button)
                button->click();
        }
        event->accept();
        return true;
    }
    default:
        break;
    }
    return false;
}

} // namespace virodo

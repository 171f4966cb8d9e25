#include "RuvaviRA/ui/controls/FocusRing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QWidget>

#include "RuvaviRA/ui/controls/ControlPainting.h"

namespace virodo {
namespace {

// Follows the whole application's input, since focus moves as often by what another widget does (a page
// that opens, a button that goes) as by Tab; repaints the focused control when the answer changes.
class KeyboardUse : public QObject {
public:
    static KeyboardUse& instance()
    {
        static auto* const use = [] {
            auto* created = new KeyboardUse;
            created->setParent(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(created);
            return created;
        }();
        return *use;
    }

    bool isInUse() const { return m_inUse; }

    void set(bool inUse)
    {
        if (inUse == m_inUse)
            return;
        m_inUse = inUse;
        if (QWidget* focused = QApplication::focusWidget())
            focused->update();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride: // a key that a shortcut takes is never pressed on a widget
            if (!isModifier(static_cast<QKeyEvent*>(event)->key()))
                set(true);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
            set(false);
            break;
        default:
            break;
        }
        return false;
    }

private:
    static bool isModifier(int key)
    {
        return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta
            || key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
    }

    bool m_inUse = false;
};

} // namespace

FocusRing::FocusRing(QWidget* control, std::function<void()> activate)
    : QObject(control), m_control(control), m_activate(std::move(activate))
{
    setObjectName(QStringLiteral("focusRing"));
    KeyboardUse::instance();
    control->installEventFilter(this);
}

FocusRing* FocusRing::of(const QWidget* control)
{
    return control ? control->findChild<FocusRing*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool FocusRing::isKeyboardInUse() { return KeyboardUse::instance().isInUse(); }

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
    case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
            KeyboardUse::instance().set(true);
        m_control->update();
        break;
    }
    case QEvent::FocusOut:
        m_control->update();
        break;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool isSpace = key->key() == Qt::Key_Space;
        const bool isPlain = (key->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) == Qt::NoModifier;
        if (!isPlain || (!isReturn && !isSpace))
            break;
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

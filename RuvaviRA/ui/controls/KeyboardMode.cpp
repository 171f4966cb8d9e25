#include "RuvaviRA/ui/controls/KeyboardMode.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace virodo {
namespace {

bool isModifier(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta
        || key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

} // namespace

KeyboardMode& KeyboardMode::instance()
{
    // Follows the whole application's input, since focus moves as often by what another widget does as by Tab.
    static auto* const mode = [] {
        auto* made = new KeyboardMode;
        made->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(made);
        return made;
    }();
    return *mode;
}

void KeyboardMode::set(bool on)
{
    if (on == m_isOn)
        return;
    m_isOn = on;
    if (!on) {
        // Qt's own widgets draw their focus frames after a Tab until the window is closed: the pointer ends
        // that too.
        for (QWidget* window : QApplication::topLevelWidgets())
            window->setAttribute(Qt::WA_KeyboardFocusChange, false);
    }
    if (QWidget* focused = QApplication::focusWidget())
        focused->update();
}

bool KeyboardMode::eventFilter(QObject*, QEvent* event)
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
    case QEvent::TabletPress:
        set(false);
        break;
    default:
        break;
    }
    return false;
}

} // namespace virodo

#include "RuvaviRA/ui/settings/SettingsWindow.h"

#include <algorithm>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "RuvaviRA/ui/controls/FocusRing.h"
#include "RuvaviRA/ui/settings/SettingsView.h"

namespace virodo {

SettingsWindow::SettingsWindow(AppModel& model, std::shared_ptr<FolderChooser> chooser)
    : QWidget(nullptr, Qt::Window), m_view(new SettingsView(model, std::move(chooser), this))
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Settings"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_view);
    resize(640, 540);
    for (const auto& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QStringLiteral("Ctrl+W"))}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
}

QPoint SettingsWindow::placement(const QRect& over, const QSize& frameSize, const QRect& available)
{
    const auto fit = [](int centred, int length, int first, int room) {
        return std::max(first, std::min(centred, first + room - length));
    };
    return {fit(over.x() + (over.width() - frameSize.width()) / 2, frameSize.width(), available.x(), available.width()),
            fit(over.y() + (over.height() - frameSize.height()) / 2, frameSize.height(), available.y(),
                available.height())};
}

void SettingsWindow::open(const QWidget* mainWindow)
{
    if (!isVisible()) {
        const bool overMain = mainWindow && mainWindow->isVisible();
        QScreen* screen = overMain ? QGuiApplication::screenAt(mainWindow->frameGeometry().center()) : nullptr;
        if (!screen)
            screen = mainWindow ? mainWindow->screen() : QGuiApplication::primaryScreen();
        const QRect available = screen->availableGeometry();
        // Before this window has been shown it has no frame yet: the main window's tells what the window
        // manager adds around a window.
        QSize frame = frameGeometry().size();
        if (frame == size() && mainWindow)
            frame += mainWindow->frameGeometry().size() - mainWindow->size();
        move(placement(overMain ? mainWindow->frameGeometry() : available, frame, available));
    }
    show();
    raise();
    activateWindow();
}

// Qt's push buttons take Return only as a dialog's default, and this window is no dialog: they pass it on to
// here, as a field and the server picker do. Only the button with the focus is pressed (Qt moves the focus off
// a button that is disabled), never one standing in as a default for a field, whose Return stores nothing.
void SettingsWindow::keyPressEvent(QKeyEvent* event)
{
    auto* button = qobject_cast<QPushButton*>(focusWidget());
    if (!button || !FocusRing::isPlainReturn(*event))
        return QWidget::keyPressEvent(event);
    if (!event->isAutoRepeat())
        button->click();
    event->accept();
}

} // namespace virodo

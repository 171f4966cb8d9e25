#pragma once

#include <memory>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace virodo {

class AppModel;
class FolderChooser;
class SettingsView;

// The settings window: a top-level window around `SettingsView` that opens centred over the main window and
// wholly on that window's screen, and closes on Escape and Ctrl+W as a utility window does. Opening it again
// while it shows only raises it, where the user left it. Return presses the button that has the focus, as it
// presses the main window's controls.
class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    explicit SettingsWindow(AppModel& model, std::shared_ptr<FolderChooser> chooser = nullptr);

    // Where a frame of `frameSize` goes: centred over `over`, then moved the least to lie within `available`
    // (its top-left edge kept on it when it is larger).
    static QPoint placement(const QRect& over, const QSize& frameSize, const QRect& available);

    SettingsView* view() const { return m_view; }

    // Shows the window over `mainWindow` (placed on its screen) or, already shown, raises it.
    void open(const QWidget* mainWindow);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    SettingsView* m_view;
};

} // namespace virodo

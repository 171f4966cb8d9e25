#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QStringList>
#include <QWidget>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/ui/settings/SettingsWindow.h"

namespace virodo {

class AppCommands;
class RootView;
class SingleInstance;

// The program as the desktop sees it, once main has found no rendering mode: one model for the process,
// the main window and the settings window, the menus, deep links (from the command line and from later
// launches), the reload when the application becomes active, and the launch switches of the environment.
class Application : public QObject {
    Q_OBJECT
public:
    // Reads the switches from `environment`; `currentEnvironment` is read again on each entry into signed
    // in, where "RAZEVE_ZAZA" may have changed meanwhile. Without a `model` it makes the one the switches
    // ask for.
    Application(const QProcessEnvironment& environment, const QStringList& arguments,
                std::unique_ptr<AppModel> model = nullptr,
                std::function<QProcessEnvironment()> currentEnvironment = &QProcessEnvironment::systemEnvironment,
                QObject* parent = nullptr);
    ~Application() override;

    // The model that the switches ask for: the demo, or the live one.
    static std::unique_ptr<AppModel> makeModel(const QProcessEnvironment& environment);

    // True when another instance took this launch's links: this one then ends without a window.
    bool handedOver() const { return m_handedOver; }

    // Shows the main window and begins: start-up, the links of the command line, the capture timer (or the
    // end after the first frame).
    void launch();

    AppModel& model() { return *m_model; }
    QMainWindow* mainWindow() const { return m_mainWindow; }
    // The settings window, null until it is first opened.
    SettingsWindow* settingsWindow() const { return m_settingsWindow; }
    AppCommands* commands() const { return m_commands; }
    // The application's own windows in their order: main first, then settings once it has been built.
    QList<QWidget*> windows() const;

    void openSettings();

private:
    SettingsWindow* ensureSettingsWindow();
    void captureAndQuit(const QString& path);
    void openOnSignIn();
    void receiveLinks(const QList<QUrl>& links);

    std::unique_ptr<AppModel> m_model;
    QStringList m_arguments;
    std::function<QProcessEnvironment()> m_currentEnvironment;
    std::optional<QString> m_capturePath;
    std::chrono::milliseconds m_captureDelay;
    bool m_quitAfterFirstFrame = false;
    bool m_captured = false;
    bool m_handedOver = false;
    SingleInstance* m_instance = nullptr;
    QPointer<QMainWindow> m_mainWindow;
    QPointer<SettingsWindow> m_settingsWindow;
    AppCommands* m_commands = nullptr;
};

// Runs the application until its last window closes; the status of the process.
int runApplication(int argc, char** argv);

} // namespace virodo

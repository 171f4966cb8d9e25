#include "app/Application.h"

#include <array>
#include <cstdio>
#include <filesystem>

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScopeGuard>
#include <QStyleFactory>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/ThemeStyle.h"
#include "RuvaviRA/ui/platform/FreedesktopActions.h"
#include "RuvaviRA/ui/shell/AppCommands.h"
#include "RuvaviRA/ui/shell/MainView.h"
#include "RuvaviRA/ui/shell/RootView.h"
#include "RuvaviRA/visual/Backdrop.h"
#include "app/AppIcon.h"
#include "app/FirstFrame.h"
#include "app/LaunchSwitches.h"
#include "app/SingleInstance.h"
#include "app/WindowCapture.h"

namespace virodo {

namespace {

const QString applicationTitle = QStringLiteral("Quillmoor Devovo");

// How long a capture waits past its delay for a main window that shows no frame.
constexpr std::chrono::seconds firstFrameWait(2);

} // namespace

Application::Application(const QProcessEnvironment& environment, const QStringList& arguments,
                         std::unique_ptr<AppModel> model, std::function<QProcessEnvironment()> currentEnvironment,
                         QObject* parent)
    : QObject(parent)
    , m_arguments(arguments)
    , m_currentEnvironment(std::move(currentEnvironment))
    , m_capturePath(LaunchSwitches::capturePath(environment))
    , m_captureDelay(LaunchSwitches::captureDelay(environment))
    , m_quitAfterFirstFrame(LaunchSwitches::quitAfterFirstFrame(environment))
{
    // A capture run always makes its own windows and ends by itself, so it neither hands over nor listens.
    if (!m_capturePath) {
        const QString name = SingleInstance::serverName(LaunchSwitches::demoRequest(environment).has_value());
        if (SingleInstance::handOver(name, LaunchSwitches::linksInArguments(arguments))) {
            m_handedOver = true;
            return;
        }
        m_instance = new SingleInstance(name, this);
        m_instance->listen();
        connect(m_instance, &SingleInstance::launchedAgain, this, &Application::receiveLinks);
    }

    m_model = model ? std::move(model) : makeModel(environment);

    m_mainWindow = new QMainWindow;
    m_mainWindow->setObjectName(QStringLiteral("mainWindow"));
    m_mainWindow->setWindowTitle(applicationTitle);
    m_mainWindow->setMinimumSize(980, 640);
    m_mainWindow->resize(1220, 800);
    auto* root = new RootView(*m_model, m_mainWindow);
    m_mainWindow->setCentralWidget(root);
    // The window's title follows the section while the main view is shown.
    const auto followTitle = [this](QWidget* screen) {
        if (auto* main = qobject_cast<MainView*>(screen)) {
            setPlainWindowTitle(*m_mainWindow, main->title());
            connect(main, &MainView::titleChanged, m_mainWindow,
                    [window = m_mainWindow.data()](const QString& title) { setPlainWindowTitle(*window, title); });
        } else {
            m_mainWindow->setWindowTitle(applicationTitle);
        }
    };
    connect(root, &RootView::screenChanged, this, followTitle);
    followTitle(root->screen());

    // The settings window is built when it is first opened: most launches never show it.
    m_commands = new AppCommands(*m_model, {[this] { openSettings(); }, [] { QCoreApplication::quit(); }}, this);
    m_commands->fill(m_mainWindow->menuBar());

    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_model->applicationDidBecomeActive();
    });
    // As a task of its own once the phase has settled: the model finishes its sign-in (and opens a link it
    // kept) before the switch's request comes.
    connect(m_model.get(), &AppModel::phaseChanged, this, &Application::openOnSignIn, Qt::QueuedConnection);
}

// Everything that watches the model goes before it.
Application::~Application()
{
    delete m_commands;
    delete m_settingsWindow;
    delete m_mainWindow;
}

std::unique_ptr<AppModel> Application::makeModel(const QProcessEnvironment& environment)
{
    auto desktop = std::make_shared<FreedesktopActions>();
    if (const auto demo = LaunchSwitches::demoRequest(environment)) {
        const auto section =
            AppModel::sectionFromRawValue(demo->section.toStdString()).value_or(AppModel::Section::library);
        std::optional<std::string> productId;
        if (demo->productId)
            productId = demo->productId->toStdString();
        return AppModel::demo(section, productId, demo->signedOut, desktop);
    }
    return AppModel::live(desktop);
}

QList<QWidget*> Application::windows() const
{
    QList<QWidget*> result;
    for (QWidget* window : {static_cast<QWidget*>(m_mainWindow), static_cast<QWidget*>(m_settingsWindow)}) {
        if (window)
            result.append(window);
    }
    return result;
}

void Application::launch()
{
    if (m_handedOver)
        return;
    m_mainWindow->show();
    // Start-up begins once the window is on screen, and the links of the command line follow it: the model
    // keeps one that comes before sign-in until then.
    QTimer::singleShot(0, this, [this] {
        // A model that begins signed in (the demo) never changes phase into it, so it opens now.
        const bool signedIn = m_model->phase() == AppModel::Phase::signedIn;
        m_model->start();
        for (const QUrl& link : LaunchSwitches::linksInArguments(m_arguments))
            m_model->open(link.toString(QUrl::FullyEncoded).toStdString());
        if (signedIn)
            openOnSignIn();
    });
    if (!m_capturePath && !m_quitAfterFirstFrame)
        return;
    auto* frame = new FirstFrame(m_mainWindow);
    if (m_quitAfterFirstFrame)
        connect(frame, &FirstFrame::shown, this, [] { QCoreApplication::exit(0); });
    if (m_capturePath) {
        // The capture copies the frame on screen, so it waits for the first one; a window that the window
        // system never exposes (minimised, on another desktop) is painted for the capture after a while.
        QTimer::singleShot(m_captureDelay, this, [this, frame = QPointer<FirstFrame>(frame)] {
            if (!frame || frame->isShown()) {
                captureAndQuit(*m_capturePath);
                return;
            }
            connect(frame, &FirstFrame::shown, this, [this] { captureAndQuit(*m_capturePath); });
            QTimer::singleShot(firstFrameWait, this, [this] { captureAndQuit(*m_capturePath); });
        });
    }
}

SettingsWindow* Application::ensureSettingsWindow()
{
    if (!m_settingsWindow) {
        m_settingsWindow = new SettingsWindow(*m_model);
        m_commands->addShortcutsTo(m_settingsWindow);
    }
    return m_settingsWindow;
}

void Application::openSettings() { ensureSettingsWindow()->open(m_mainWindow); }

void Application::openOnSignIn()
{
    if (m_model->phase() != AppModel::Phase::signedIn)
        return;
    const auto request = LaunchSwitches::openOnSignIn(m_currentEnvironment());
    if (std::holds_alternative<LaunchSwitches::OpenSettings>(request))
        openSettings();
    else if (const auto* url = std::get_if<QUrl>(&request))
        m_model->open(url->toString(QUrl::FullyEncoded).toStdString());
}

void Application::receiveLinks(const QList<QUrl>& links)
{
    for (const QUrl& link : links)
        m_model->open(link.toString(QUrl::FullyEncoded).toStdString());
    // Back from the task bar too, as it was before (maximised, say), then in front.
    m_mainWindow->setWindowState(m_mainWindow->windowState() & ~Qt::WindowMinimized);
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void Application::captureAndQuit(const QString& path)
{
    // The first of the ways to a capture wins; the others may still be queued.
    if (m_captured)
        return;
    m_captured = true;
    const QStringList failures = WindowCapture::write(path, windows());
    for (const QString& failure : failures)
        std::fprintf(stderr, "%s\n", failure.toLocal8Bit().constData());
    std::fflush(stderr);
    QCoreApplication::exit(failures.isEmpty() ? 0 : 1);
}

int runApplication(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Every label waits for the font database, and the first frame for the backdrop's mesh: both are made on
    // other threads while the window is built. The font database needs the application, so however soon the
    // process ends (a second launch that hands over), it waits for them first.
    std::array warmUps{QtConcurrent::run([] { QFontDatabase::families(); }), QtConcurrent::run(&Backdrop::warmUp)};
    const auto waitForWarmUps = qScopeGuard([&warmUps] {
        for (QFuture<void>& warmUp : warmUps)
            warmUp.waitForFinished();
    });
    QApplication::setApplicationName(applicationTitle);
    AppIcon::applyToApplication();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The interface is dark whatever the desktop's theme: Fusion, coloured from the theme.
    QApplication::setPalette(ThemeStyle::palette());
    // Stock widgets, and those that measure with the font they inherit, use the default design too, so no
    // second family is loaded for them.
    QApplication::setFont(ThemeStyle::menuFont());
    std::unique_ptr<Application> shell;
    try {
        shell = std::make_unique<Application>(QProcessEnvironment::systemEnvironment(), QApplication::arguments());
    } catch (const std::filesystem::filesystem_error& error) {
        // The demo's scratch folder was refused: nothing can be shown without it.
        std::fprintf(stderr, "demo: %s\n", error.what());
        return 1;
    }
    if (shell->handedOver())
        return 0;
    shell->launch();
    return QApplication::exec();
}

} // namespace virodo

/*
 * Creates the application's actions once and keeps their enabled states in step with AppModel.
 * sync runs after construction and after any of five model signals, and takes its flags from the
 * static enabled(). fill() puts the actions into a menu bar, and addShortcutsTo() gives every
 * action but full screen to another window so their shortcuts work there. Settings and Quit call
 * the caller's Actions functions; the section, refresh, update-all and sign-out items call the
 * model directly.
 */
#include "RuvaviRA/ui/shell/AppCommands.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include "RuvaviRA/model/ProductState.h"
#include "RuvaviRA/ui/ViewSupport.h"
#include "RuvaviRA/ui/controls/ThemeStyle.h"
#include "RuvaviRA/ui/shell/MenuBarFocus.h"

namespace virodo {

namespace {

// Every command made here gets an application-wide shortcut; full screen is built separately so it
// does not.
QAction* action(const QString& text, const QKeySequence& shortcut, QObject* parent)
{
    auto* result = new QAction(text, parent);
    result->setShortcut(shortcut);
    // Shortcuts reach the application from the main window and the settings window alike.
    result->setShortcutContext(Qt::ApplicationShortcut);
    return result;
}

} // namespace

AppCommands::AppCommands(AppModel& model, const Actions& actions, QObject* parent) : QObject(parent), m_model(model)
{
    // With these roles, Qt on macOS moves Settings and Quit into the application menu.
    m_settings = action(QStringLiteral("Settings\u2026"), QKeySequence(QStringLiteral("Ctrl+,")), this);
    m_settings->setMenuRole(QAction::PreferencesRole);
    // The init-capture copies the std::function, so the action does not depend on the Actions
    // struct outliving this call.
    connect(m_settings, &QAction::triggered, this, [open = actions.openSettings] { open(); });
    m_quit = action(QStringLiteral("Quit"), QKeySequence(QStringLiteral("Ctrl+Q")), this);
    m_quit->setMenuRole(QAction::QuitRole);
    connect(m_quit, &QAction::triggered, this, [quit = actions.quit] { quit(); });

    // Shortcuts follow allSections' order from Ctrl+1 upward; a fifth section would get Ctrl+5.
    int position = 1;
    for (const AppModel::Section section : AppModel::allSections) {
        QAction* item =
            action(qt(AppModel::title(section)), QKeySequence(QStringLiteral("Ctrl+%1").arg(position++)), this);
        connect(item, &QAction::triggered, this, [this, section] { m_model.navigate(section); });
        m_sections.emplace(section, item);
    }

    m_checkForUpdates = action(QStringLiteral("Check for Updates"), QKeySequence(QStringLiteral("Ctrl+R")), this);
    connect(m_checkForUpdates, &QAction::triggered, this, [this] { m_model.refresh(); });
    m_updateAll = action(QStringLiteral("Update All"), QKeySequence(QStringLiteral("Ctrl+Shift+U")), this);
    connect(m_updateAll, &QAction::triggered, this, [this] { m_model.installAllUpdates(); });
    // Sign Out has no shortcut but still goes through action() for its application context.
    m_signOut = action(QStringLiteral("Sign Out"), QKeySequence(), this);
    connect(m_signOut, &QAction::triggered, this, [this] { m_model.signOut(); });
    // Full screen keeps the default window shortcut context, so F11 acts only in a window the
    // action is added to (see fill).
    m_fullScreen = new QAction(QStringLiteral("Full Screen"), this);
    m_fullScreen->setShortcut(QKeySequence(Qt::Key_F11));
    m_fullScreen->setCheckable(true);

    connect(&model, &AppModel::phaseChanged, this, &AppCommands::sync);
    connect(&model, &AppModel::isRefreshingChanged, this, &AppCommands::sync);
    connect(&model, &AppModel::productsChanged, this, &AppCommands::sync);
    connect(&model, &AppModel::entitlementsChanged, this, &AppCommands::sync);
    connect(&model, &AppModel::installedChanged, this, &AppCommands::sync);
    sync();
}

// Signed in and refreshing with no updates gives sections and signOut on, and checkForUpdates and
// updateAll off; updateAll does not depend on the phase.
AppCommands::Enabled AppCommands::enabled(AppModel::Phase phase, bool isRefreshing, bool hasUpdates)
{
    const bool signedIn = phase == AppModel::Phase::signedIn;
    return {
        .sections = signedIn,
        .checkForUpdates = signedIn && !isRefreshing,
        .updateAll = hasUpdates,
        .signOut = signedIn,
    };
}

void AppCommands::sync()
{
    // "Has updates" means ProductState finds at least one update in the model's library.
    const bool hasUpdates = !ProductState::updates(m_model.library()).empty();
    const Enabled states = enabled(m_model.phase(), m_model.isRefreshing(), hasUpdates);
    for (const auto& [section, item] : m_sections)
        item->setEnabled(states.sections);
    m_checkForUpdates->setEnabled(states.checkForUpdates);
    m_updateAll->setEnabled(states.updateAll);
    m_signOut->setEnabled(states.signOut);
}

// Full screen is left out, so addShortcutsTo never gives F11 to a second window.
QList<QAction*> AppCommands::all() const
{
    QList<QAction*> actions = {m_settings, m_quit};
    for (const auto& [section, item] : m_sections)
        actions.append(item);
    actions += {m_checkForUpdates, m_updateAll, m_signOut};
    return actions;
}

void AppCommands::fill(QMenuBar* menuBar) const
{
    QMenu* file = menuBar->addMenu(QStringLiteral("File"));
    file->addAction(m_settings);
    file->addSeparator();
    file->addAction(m_quit);

    QMenu* view = menuBar->addMenu(QStringLiteral("View"));
    for (const AppModel::Section section : AppModel::allSections)
        view->addAction(m_sections.at(section));
    view->addSeparator();
    view->addAction(m_fullScreen);
    QWidget* window = menuBar->window();
    // Added to the window as well, so its window-context shortcut is live while the View menu is
    // closed.
    window->addAction(m_fullScreen);
    connect(m_fullScreen, &QAction::triggered, window,
            [window] { window->setWindowState(window->windowState() ^ Qt::WindowFullScreen); });
    // The window manager can leave full screen too: the mark is read when the menu opens.
    connect(view, &QMenu::aboutToShow, m_fullScreen,
            [this, window] { m_fullScreen->setChecked(window->isFullScreen()); });

    QMenu* plugins = menuBar->addMenu(QStringLiteral("Plugins"));
    plugins->addAction(m_checkForUpdates);
    plugins->addAction(m_updateAll);
    plugins->addSeparator();
    plugins->addAction(m_signOut);

    themeMenuBar(*menuBar);
    new MenuBarFocus(*menuBar);
}

// Every action in all() gets an application shortcut context, so adding them to the window only
// enables the keys there.
void AppCommands::addShortcutsTo(QWidget* window) const { window->addActions(all()); }

} // namespace virodo

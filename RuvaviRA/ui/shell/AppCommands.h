#pragma once

#include <functional>
#include <map>

#include <QList>
#include <QObject>

#include "RuvaviRA/model/AppModel.h"

class QAction;
class QMenuBar;
class QWidget;

namespace virodo {

// The application's menus: File ("Settings…", "Quit"), View (the four sections on Ctrl+1…4, then the
// window's full screen) and "Plugins" (check for updates, update all, sign out). Every action but full screen
// calls the model; the enabled states follow it. Their shortcuts work in every window the commands are added
// to; full screen's only in the window whose menu bar holds it.
class AppCommands : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> openSettings;
        std::function<void()> quit;
    };
    AppCommands(AppModel& model, const Actions& actions, QObject* parent = nullptr);

    // Which commands can be chosen in a state of the model.
    struct Enabled {
        bool sections = false;
        bool checkForUpdates = false;
        bool updateAll = false;
        bool signOut = false;
        bool operator==(const Enabled&) const = default;
    };
    static Enabled enabled(AppModel::Phase phase, bool isRefreshing, bool hasUpdates);

    // Fills `menuBar` with the three menus, in the theme's look; full screen acts on the menu bar's window, and a
    // click there ends the bar's keyboard mode.
    void fill(QMenuBar* menuBar) const;
    // Makes the shortcuts work in `window` too (a window without the menu bar).
    void addShortcutsTo(QWidget* window) const;

    QAction* settingsAction() const { return m_settings; }
    QAction* quitAction() const { return m_quit; }
    QAction* sectionAction(AppModel::Section section) const { return m_sections.at(section); }
    QAction* checkForUpdatesAction() const { return m_checkForUpdates; }
    QAction* updateAllAction() const { return m_updateAll; }
    QAction* signOutAction() const { return m_signOut; }
    QAction* fullScreenAction() const { return m_fullScreen; }

private:
    void sync();
    QList<QAction*> all() const;

    AppModel& m_model;
    QAction* m_settings;
    QAction* m_quit;
    std::map<AppModel::Section, QAction*> m_sections;
    QAction* m_checkForUpdates;
    QAction* m_updateAll;
    QAction* m_signOut;
    QAction* m_fullScreen;
};

} // namespace virodo

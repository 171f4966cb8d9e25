#pragma once

#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>

#include "RuvaviRA/ui/controls/FocusRing.h"
#include "RuvaviRA/ui/controls/Hover.h"
#include "RuvaviRA/ui/controls/Symbols.h"
#include "RuvaviRA/ui/settings/SettingsForm.h"
#include "VirodoCore/Account.h"

namespace virodo {

class AppModel;
class FolderChooser;
class LocationsSettings;
class ServerSettings;

// The General pane: the update check at launch and, while signed in, who is signed in with "Sign Out".
class GeneralSettings : public SettingsPane {
    Q_OBJECT
public:
    explicit GeneralSettings(AppModel& model, QWidget* parent = nullptr);

    // "Name (e-mail)"; an empty name leaves the line beginning with the blank.
    static QString accountLine(const Account& account);

    SettingsSwitch* updatesSwitch() const { return m_updates; }
    // Hidden while no one is signed in.
    QWidget* accountSection() const { return m_account; }
    QString signedInAs() const { return m_signedInAs->text(); }
    QPushButton* signOutButton() const { return m_signOut; }

private:
    void sync();

    AppModel& m_model;
    SettingsSwitch* m_updates;
    SettingsSection* m_account;
    QLabel* m_signedInAs;
    QPushButton* m_signOut;
};

// One tab of the settings window: a symbol above its title, gold while selected.
class SettingsTab : public QAbstractButton {
    Q_OBJECT
public:
    SettingsTab(Symbol symbol, const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol m_symbol;
    Hover* m_hover;
    FocusRing* m_focusRing;
};

// The settings window's content: the tabs "Locations", "General" and "Server" over their panes, 640 points
// wide and always dark. Every change is stored the moment a control is used; there is nothing to confirm.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 640;

    // `chooser` asks for the install folders; the application's folder dialog unless a test gives one.
    explicit SettingsView(AppModel& model, std::shared_ptr<FolderChooser> chooser = nullptr, QWidget* parent = nullptr);

    enum class Pane { locations, general, server };
    void showPane(Pane pane);
    Pane currentPane() const;

    LocationsSettings* locations() const { return m_locations; }
    GeneralSettings* general() const { return m_general; }
    ServerSettings* server() const { return m_server; }
    const std::vector<SettingsTab*>& tabs() const { return m_tabs; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LocationsSettings* m_locations = nullptr;
    GeneralSettings* m_general = nullptr;
    ServerSettings* m_server = nullptr;
    QStackedWidget* m_panes;
    std::vector<SettingsTab*> m_tabs;
};

} // namespace virodo

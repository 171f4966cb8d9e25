#pragma once

#include <map>
#include <string>

#include <QPointer>

#include "RuvaviRA/ui/controls/ConfirmationPanel.h"
#include "RuvaviRA/ui/library/KeyedWidgets.h"
#include "RuvaviRA/ui/library/Page.h"

class QLabel;
class QVBoxLayout;

namespace virodo {

class AppModel;
class Avatar;
class OwnedProductRow;

// What the account owns: one row per product held (artwork, name, how and since when, status, the compact
// action button), or a sentence with a way to Discover. Rows belong to their product identifier.
class OwnedProductsPanel : public QWidget {
    Q_OBJECT

public:
    explicit OwnedProductsPanel(AppModel& model, QWidget* parent = nullptr);

    void sync();

private:
    AppModel& m_model;
    QWidget* m_empty;
    QWidget* m_list;
    QVBoxLayout* m_rows;
    KeyedWidgets<OwnedProductRow> m_rowsById;
};

// The signed-in account: who and since when, "Sign Out…" behind a confirmation that does not block, what
// the account owns, and which server the application talks to with a way into the settings.
class AccountPage : public Page {
    Q_OBJECT

public:
    explicit AccountPage(AppModel& model, QWidget* parent = nullptr);

    ConfirmationPanel* signOutConfirmation() const { return m_confirmation; }

    void sync() override;

signals:
    // "Change in Settings…" was chosen; the application's settings command has been triggered when the
    // window carries one.
    void settingsRequested();

private:
    void confirmSignOut();
    void openSettings();

    AppModel& m_model;
    Avatar* m_avatar;
    QLabel* m_name;
    QLabel* m_subtitle;
    QLabel* m_updated;
    QPointer<ConfirmationPanel> m_confirmation;
};

} // namespace virodo

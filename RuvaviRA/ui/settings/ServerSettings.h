#pragma once

#include <string>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/settings/SettingsForm.h"
#include "VirodoCore/ServerEnvironment.h"

namespace virodo {

// The texts of the server pane, by the kind of server selected.
struct ServerSettingsText {
    // The production service's host name, from the address configured at build time.
    static QString productionHost();
    // The picker's entry: "Quillmoor (host)", "Development (this computer)", "Custom".
    static QString entry(ServerEnvironment::Kind kind);
    static QString footer(ServerEnvironment::Kind kind);
    // The example address shown in the empty custom address field.
    static inline const QString customPlaceholder = QStringLiteral("https://plugins.example.com");
    // "Apply" stores the typed address only when it differs, character for character, from the stored one.
    static bool canApply(const QString& typed, const std::string& stored);
};

class AppModel;

// The Server pane: which account service the application talks to. Choosing a server is stored at once;
// the custom address waits for "Apply". The field is reset to the stored address each time the pane shows.
class ServerSettings : public SettingsPane {
    Q_OBJECT
public:
    explicit ServerSettings(AppModel& model, QWidget* parent = nullptr);

    QComboBox* picker() const { return m_picker; }
    QLineEdit* customField() const { return m_customField; }
    QPushButton* applyButton() const { return m_apply; }
    QString address() const { return m_address->text(); }
    QString footer() const;

    // Stores the typed address as it is.
    void apply();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void sync();

    AppModel& m_model;
    SettingsSection* m_section;
    QComboBox* m_picker;
    QWidget* m_customEntry;
    QLineEdit* m_customField;
    QPushButton* m_apply;
    SettingsRow* m_customRow;
    ElidedLabel* m_address;
};

} // namespace virodo

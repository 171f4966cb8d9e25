#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <QPushButton>
#include <QString>
#include <QWidget>

#include "RuvaviRA/model/rules/FormatRowState.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/settings/SettingsForm.h"

namespace virodo {

class AppModel;
class FolderChooser;

// One format's row: its switch, name, folder and note, "Choose…" and "Default". Reads the settings afresh
// at every change and writes them through the model only.
class FormatRow : public QWidget {
    Q_OBJECT
public:
    FormatRow(AppModel& model, PluginFormat format, std::shared_ptr<FolderChooser> chooser, QWidget* parent = nullptr);

    const PluginFormat& format() const { return m_format; }
    FormatRowState state() const;

    // Asks for a folder, starting at the stored one, and stores the one chosen.
    void choose();
    // Stores the format's standard folder, worked out anew.
    void restoreDefault();

private:
    void sync();

    AppModel& m_model;
    const PluginFormat m_format;
    std::shared_ptr<FolderChooser> m_chooser;
    SettingsSwitch* m_switch;
    QLabel* m_title;
    ElidedLabel* m_folder;
    QLabel* m_note;
    QPushButton* m_choose;
    QPushButton* m_default;
};

// The Locations pane: whether each known format installs and into which folder.
class LocationsSettings : public SettingsPane {
    Q_OBJECT
public:
    LocationsSettings(AppModel& model, const std::shared_ptr<FolderChooser>& chooser, QWidget* parent = nullptr);

    // In the order of the known formats.
    const std::vector<FormatRow*>& rows() const { return m_rows; }

private:
    std::vector<FormatRow*> m_rows;
};

} // namespace virodo

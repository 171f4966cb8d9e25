/*
 * Builds the Locations pane: one FormatRow per known plugin format, all sharing one folder
 * chooser. A row keeps no state of its own; sync() repaints it from FormatRowState::of, which
 * works from the stored locations and the home and system folders the model's services give. Each
 * change, whether from the switch, "Choose…" or "Default", goes through AppModel::updateSettings,
 * and the settingsChanged signal then re-syncs every row, so rows stay in step with changes made
 * anywhere.
 */
#include "RuvaviRA/ui/settings/LocationsSettings.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/ui/platform/FolderChooser.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

FormatRow::FormatRow(AppModel& model, PluginFormat format, std::shared_ptr<FolderChooser> chooser, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_format(std::move(format))
    , m_chooser(std::move(chooser))
    , m_switch(new SettingsSwitch(SettingsSwitch::Size::small, this))
    , m_title(settingsText({}, 13, Theme::text(), false, this))
    , m_folder(new ElidedLabel({}, Theme::ui(11.5), Theme::textSecondary(), Qt::ElideMiddle, this))
    , m_note(settingsText({}, 11, Theme::textTertiary(), true, this))
    , m_choose(new QPushButton(QStringLiteral("Choose\u2026"), this))
    , m_default(new QPushButton(QStringLiteral("Default"), this))
{
    // The format's raw value is kept as a property, so each row can be told apart by its format.
    const auto raw = QString::fromStdString(m_format.rawValue());
    setObjectName(QStringLiteral("formatRow"));
    setProperty("format", raw);
    m_switch->setObjectName(QStringLiteral("formatSwitch"));
    m_title->setFont(Theme::ui(13, QFont::DemiBold));
    m_folder->setObjectName(QStringLiteral("folderLine"));
    m_note->setObjectName(QStringLiteral("formatNote"));
    m_choose->setObjectName(QStringLiteral("chooseButton"));
    m_default->setObjectName(QStringLiteral("defaultButton"));
    for (auto* button : {m_choose, m_default}) {
        button->setFont(Theme::ui(11.5));
        // Tab focus only: clicking a button does not pull keyboard focus away from where it was.
        button->setFocusPolicy(Qt::TabFocus);
    }

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(m_title);
    texts->addWidget(m_folder);
    texts->addWidget(m_note);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(12);
    // Top alignment keeps the switch and buttons level with the title when the note wraps onto
    // several lines.
    layout->addWidget(m_switch, 0, Qt::AlignTop);
    // The text column takes stretch 1, so it gets every pixel the switch and the two buttons
    // leave.
    layout->addLayout(texts, 1);
    layout->addWidget(m_choose, 0, Qt::AlignTop);
    layout->addWidget(m_default, 0, Qt::AlignTop);

    // clicked comes only from the user, so the setChecked in sync() cannot loop back into another
    // update.
    connect(m_switch, &SettingsSwitch::clicked, this, [this](bool on) {
        m_model.updateSettings(
            [on, format = m_format](AppSettings& settings) { settings.locations.setEnabled(on, format); });
        sync(); // a change the record ignores (on without a folder) leaves the switch as the record says
    });
    connect(m_choose, &QPushButton::clicked, this, &FormatRow::choose);
    connect(m_default, &QPushButton::clicked, this, &FormatRow::restoreDefault);
    // Rows listen to the model rather than to each other, so a change stored by any other part of
    // the program also reaches the row.
    connect(&m_model, &AppModel::settingsChanged, this, &FormatRow::sync);
    sync();
}

FormatRowState FormatRow::state() const
{
    // Worked out afresh at each call from the current settings; nothing is cached between syncs.
    return FormatRowState::of(m_format, m_model.settings().locations, m_model.services().home,
                              m_model.services().system);
}

void FormatRow::sync()
{
    const auto row = state();
    m_switch->setChecked(row.isEnabled);
    m_switch->setAccessibleName(row.title);
    m_title->setText(row.title);
    m_folder->setText(row.folderText);
    // The label elides in the middle, so the full path lives in the tooltip.
    setPlainToolTip(*m_folder, row.folderText);
    m_note->setText(row.note);
    // An empty note is hidden so it leaves no blank line under the folder.
    m_note->setVisible(!row.note.isEmpty());
    m_default->setEnabled(row.canRestoreDefault);
}

void FormatRow::choose()
{
    const FolderChooser::Request request{
        .message = QStringLiteral("Choose where Quillmoor Devovo installs %1 plugins.")
                       .arg(QString::fromStdString(m_format.displayName())),
        .confirmation = QStringLiteral("Use Folder"),
        .startFolder = m_model.settings().locations.folder(m_format),
    };
    // The chooser returns at once and answers later, by which time the row may be gone; the
    // QPointer turns to null then.
    QPointer<FormatRow> self(this);
    m_chooser->choose(window(), request, [self](std::optional<std::filesystem::path> chosen) {
        // A cancelled dialog or a destroyed row stores nothing.
        if (!self || !chosen)
            return;
        // Stored in the form the record keeps, so the standard folder picked by hand matches the default.
        self->m_model.updateSettings([folder = standardizedPath(*chosen), format = self->m_format](AppSettings& s) {
            s.locations.setFolder(folder, format);
        });
    });
}

void FormatRow::restoreDefault()
{
    const auto& services = m_model.services();
    // Worked out from the services' home and system folders each time; a format without a default
    // leaves the settings untouched.
    const auto folder = InstallLocations::defaultFolder(m_format, services.home, services.system);
    if (!folder)
        return;
    m_model.updateSettings(
        [folder = *folder, format = m_format](AppSettings& settings) { settings.locations.setFolder(folder, format); });
}

LocationsSettings::LocationsSettings(AppModel& model, const std::shared_ptr<FolderChooser>& chooser, QWidget* parent)
    : SettingsPane(parent)
{
    setObjectName(QStringLiteral("locationsSettings"));
    auto* section = new SettingsSection(QStringLiteral("Where each format is installed"), this);
    // Rows are added in the known formats' order, and m_rows keeps that same order.
    for (const auto& format : PluginFormat::known()) {
        auto* row = new FormatRow(model, format, chooser, section);
        m_rows.push_back(row);
        section->addRow(row);
    }
    section->setFooter(QStringLiteral("The standard folders are the ones every host scans. Plugins go into your "
                                      "home folder, which needs no administrator password."));
    addSection(section);
}

} // namespace virodo

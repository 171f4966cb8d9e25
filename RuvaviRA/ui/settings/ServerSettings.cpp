/*
 * Builds the Server pane and its texts. ServerSettingsText gives the picker entries, footers and
 * the Apply rule. ServerSettings lays out a picker, a custom address row, the effective address
 * and a connection status line. A choice in the picker is stored at once, while the custom field
 * is stored only through apply(). sync() redraws everything from the stored settings and runs
 * after each change, and a show that the application itself triggers refills the field from the
 * stored address.
 */
#include "RuvaviRA/ui/settings/ServerSettings.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QUrl>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/ui/controls/TextField.h"
#include "RuvaviRA/ui/shell/ConnectionLine.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

QString ServerSettingsText::productionHost()
{
    const QUrl url(QString::fromStdString(ServerEnvironment::production().baseURL));
    // FullyEncoded gives an internationalised host in its ASCII form; an address with no host
    // yields an empty string.
    return url.host(QUrl::FullyEncoded);
}

QString ServerSettingsText::entry(ServerEnvironment::Kind kind)
{
    switch (kind) {
    case ServerEnvironment::Kind::production:
        return QStringLiteral("Quillmoor (%1)").arg(productionHost());
    case ServerEnvironment::Kind::development:
        return QStringLiteral("Development (this computer)");
    case ServerEnvironment::Kind::custom:
        return QStringLiteral("Custom");
    }
    // Only reached for a value outside the listed kinds, which gets an empty entry.
    return {};
}

QString ServerSettingsText::footer(ServerEnvironment::Kind kind)
{
    switch (kind) {
    case ServerEnvironment::Kind::production:
        return QStringLiteral("Your Quillmoor account on %1: the real catalog, purchases and licences.")
            .arg(productionHost());
    case ServerEnvironment::Kind::development:
        return QStringLiteral("The development server runs on this computer (scripts/dev-server.sh).");
    case ServerEnvironment::Kind::custom:
        return QStringLiteral("Any server that implements the Quillmoor Devovo API (docs/API.md).");
    }
    // As in entry(), a value outside the listed kinds gets an empty footer, and setFooter then
    // hides the footer line.
    return {};
}

bool ServerSettingsText::canApply(const QString& typed, const std::string& stored)
{
    return typed.toStdString() != stored;
}

ServerSettings::ServerSettings(AppModel& model, QWidget* parent)
    : SettingsPane(parent)
    , m_model(model)
    , m_section(new SettingsSection(QStringLiteral("Account server"), this))
    , m_picker(new QComboBox(m_section))
    , m_customEntry(new QWidget(m_section))
    , m_customField(new QLineEdit(m_customEntry))
    , m_apply(new QPushButton(QStringLiteral("Apply"), m_customEntry))
    , m_customRow(new SettingsRow(QStringLiteral("Server URL"), m_customEntry, m_section, SettingsRow::Fit::fill))
    , m_address(new ElidedLabel({}, Theme::ui(12), Theme::textSecondary(), Qt::ElideRight, m_section))
{
    setObjectName(QStringLiteral("serverSettings"));
    m_picker->setObjectName(QStringLiteral("serverPicker"));
    m_picker->setAccessibleName(QStringLiteral("Server"));
    for (const auto kind : ServerEnvironment::allKinds)
        m_picker->addItem(ServerSettingsText::entry(kind), int(kind));
    m_customField->setObjectName(QStringLiteral("customServerField"));
    m_customField->setAccessibleName(QStringLiteral("Server URL"));
    m_customField->setPlaceholderText(ServerSettingsText::customPlaceholder);
    insetLikeTextFields(*m_customField);
    m_apply->setObjectName(QStringLiteral("applyButton"));
    m_address->setObjectName(QStringLiteral("addressLabel"));
    // At its own width at the row's end while there is room; narrower, behind its ellipsis, where a long custom
    // address lacks it.
    m_address->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    m_customRow->setObjectName(QStringLiteral("customServerRow"));
    auto* custom = new QHBoxLayout(m_customEntry);
    custom->setContentsMargins(0, 0, 0, 0);
    custom->addWidget(m_customField, 1);
    custom->addWidget(m_apply);

    m_section->addRow(new SettingsRow(QStringLiteral("Server"), m_picker, m_section));
    m_section->addRow(m_customRow);
    m_section->addRow(new SettingsRow(QStringLiteral("Address"), m_address, m_section));
    auto* status = new ConnectionLine(model, false, m_section);
    status->setObjectName(QStringLiteral("serverStatus"));
    m_section->addRow(new SettingsRow(QStringLiteral("Status"), status, m_section));
    m_section->footer()->setObjectName(QStringLiteral("serverFooter"));
    addSection(m_section);

    // activated fires only for the user's choice, unlike currentIndexChanged, so the
    // setCurrentIndex in sync() stores nothing.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const auto kind = ServerEnvironment::Kind(m_picker->itemData(index).toInt());
        m_model.updateSettings([kind](AppSettings& settings) { settings.server = kind; });
        sync();
    });
    // Re-syncing on every keystroke keeps the Apply button's state current while typing.
    connect(m_customField, &QLineEdit::textChanged, this, &ServerSettings::sync);
    connect(m_apply, &QPushButton::clicked, this, &ServerSettings::apply);
    connect(&m_model, &AppModel::settingsChanged, this, &ServerSettings::sync);
    sync();
}

QString ServerSettings::footer() const { return m_section->footer()->text(); }

void ServerSettings::apply()
{
    m_model.updateSettings(
        [typed = m_customField->text().toStdString()](AppSettings& settings) { settings.customServerURL = typed; });
    sync();
}

void ServerSettings::showEvent(QShowEvent* event)
{
    SettingsPane::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimised window, and
    // leave half-typed text alone; setText then fires textChanged, which syncs the pane.
    if (!event->spontaneous())
        m_customField->setText(QString::fromStdString(m_model.settings().customServerURL));
}

void ServerSettings::sync()
{
    const auto& settings = m_model.settings();
    // If the stored kind has no entry, findData gives -1 and the picker shows no selection.
    m_picker->setCurrentIndex(m_picker->findData(int(settings.server)));
    // The custom row is visible only while "Custom" is the stored choice; hidden rows also lose
    // their hairline in the section box.
    m_customRow->setVisible(settings.server == ServerEnvironment::Kind::custom);
    m_apply->setEnabled(ServerSettingsText::canApply(m_customField->text(), settings.customServerURL));
    // Shows the address the settings resolve to for the chosen kind, not the text in the field.
    const QString address = QString::fromStdString(settings.environment().baseURL);
    m_address->setText(address);
    setPlainToolTip(*m_address, address);
    m_section->setFooter(ServerSettingsText::footer(settings.server));
}

} // namespace virodo

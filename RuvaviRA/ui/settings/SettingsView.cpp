/*
 * Builds the settings content: GeneralSettings ties the update switch and the account section to
 * AppModel, SettingsTab paints one checkable tab sized to its symbol and title, and SettingsView
 * lines the tabs up over a stack of three panes. A tab click reaches the QButtonGroup, whose id is
 * the tab's index, and showPane uses that index both to check the tab and to pick the stacked
 * page. The tabs array, the order the panes are added and the Pane enum must therefore stay in the
 * same order. A setting change goes to the model first, and sync then reads the switch and the
 * account back from it.
 */
#include "RuvaviRA/ui/settings/SettingsView.h"

#include <cmath>

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/ui/platform/FolderChooser.h"
#include "RuvaviRA/ui/settings/LocationsSettings.h"
#include "RuvaviRA/ui/settings/ServerSettings.h"
#include "RuvaviRA/visual/Backdrop.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

GeneralSettings::GeneralSettings(AppModel& model, QWidget* parent)
    : SettingsPane(parent)
    , m_model(model)
    , m_updates(new SettingsSwitch(SettingsSwitch::Size::regular, this))
    , m_account(new SettingsSection({}, this))
    , m_signedInAs(settingsText({}, 13, Theme::textSecondary(), false, m_account))
    , m_signOut(new QPushButton(QStringLiteral("Sign Out"), m_account))
{
    setObjectName(QStringLiteral("generalSettings"));
    // The same text is the row's visible title and the switch's accessible name, so a screen
    // reader announces what is shown.
    const auto updatesTitle = QStringLiteral("Check for plugin updates when Quillmoor Devovo opens");
    m_updates->setObjectName(QStringLiteral("updatesSwitch"));
    m_updates->setAccessibleName(updatesTitle);
    m_account->setObjectName(QStringLiteral("accountSection"));
    m_signedInAs->setObjectName(QStringLiteral("signedInAsLabel"));
    // The account line can be selected with the mouse, so it can be copied, though it cannot be
    // edited.
    m_signedInAs->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_signOut->setObjectName(QStringLiteral("signOutButton"));

    auto* updates = new SettingsSection(QStringLiteral("Updates"), this);
    updates->addRow(new SettingsRow(updatesTitle, m_updates, updates));
    addSection(updates);

    m_account->addRow(new SettingsRow(QStringLiteral("Signed in as"), m_signedInAs, m_account));
    auto* signOutRow = new QWidget(m_account);
    auto* signOutLayout = new QHBoxLayout(signOutRow);
    signOutLayout->setContentsMargins(0, 0, 0, 0);
    signOutLayout->addWidget(m_signOut);
    signOutLayout->addStretch(1);
    m_account->addRow(signOutRow);
    addSection(m_account);

    // The switch passes its new state; the model stores it, and sync then sets the switch from the
    // model's value instead of trusting the click.
    connect(m_updates, &SettingsSwitch::clicked, this, [this](bool on) {
        m_model.updateSettings([on](AppSettings& settings) { settings.checksForUpdates = on; });
        sync();
    });
    // Not awaited: the model's sign-out ends the session, and the account section goes with it.
    connect(m_signOut, &QPushButton::clicked, this, [this] { m_model.signOut(); });
    // Changes made elsewhere, such as another window or a sign-in, reach the pane through these
    // two signals.
    connect(&m_model, &AppModel::settingsChanged, this, &GeneralSettings::sync);
    connect(&m_model, &AppModel::accountChanged, this, &GeneralSettings::sync);
    // Sets the first state before either signal has fired.
    sync();
}

// The name and e-mail are joined as std::string and then decoded as UTF-8, so name N and e-mail E
// give "N (E)".
QString GeneralSettings::accountLine(const Account& account)
{
    return QString::fromStdString(account.name + " (" + account.email + ")");
}

void GeneralSettings::sync()
{
    m_updates->setChecked(m_model.settings().checksForUpdates);
    const auto& account = m_model.account();
    // With no account the section is hidden and the label is cleared, so signedInAs() returns an
    // empty string.
    m_account->setVisible(account.has_value());
    m_signedInAs->setText(account ? accountLine(*account) : QString());
}

// A hover change only repaints. TabFocus lets the keyboard focus reach the tab but keeps a mouse
// click from taking it.
SettingsTab::SettingsTab(Symbol symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_hover(new Hover(this)), m_focusRing(new FocusRing(this))
{
    connect(m_hover, &Hover::changed, this, [this] { update(); });
    setText(title);
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setFont(Theme::ui(11.5, QFont::Medium));
    setObjectName(QStringLiteral("settingsTab"));
    setAccessibleName(title);
}

namespace {

// Symbol and title side by side, so that the tab bar and a 500-point pane fill a 540-point window.
constexpr int tabHeight = 30;
// Widths in points; sizeHint and paintEvent both use them, so the hinted width and the centred
// label agree.
constexpr qreal tabSymbolSide = 15;
constexpr qreal tabGap = 6;
constexpr qreal tabPadding = 12;

} // namespace

// For a title 50 points wide: 15 + 6 + 50 = 71, plus 2 × 12 padding gives 95, rounded up, by 30
// high.
QSize SettingsTab::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const qreal label = tabSymbolSide + tabGap + metrics.horizontalAdvance(text());
    return QSize(int(std::ceil(label + 2 * tabPadding)), tabHeight);
}

void SettingsTab::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset frame is shared by the background shape and the focus ring.
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    // The checked tab gets a stronger wash (0.09) than a merely hovered one (0.05).
    if (isChecked() || m_hover->isOn()) {
        const auto shape = continuousRoundedRect(frame, Theme::smallRadius);
        painter.fillPath(shape, withOpacity(Theme::text(), isChecked() ? 0.09 : 0.05));
    }
    const QColor color = isChecked() ? Theme::gold() : Theme::textSecondary();
    const QFontMetricsF metrics(font());
    // Symbol and title are centred together as one block: in a frame centred at x = 48 with a
    // 71-point label, the symbol starts at 12.5.
    const qreal label = tabSymbolSide + tabGap + metrics.horizontalAdvance(text());
    const qreal left = frame.center().x() - label / 2;
    const QRectF symbol(left, frame.center().y() - tabSymbolSide / 2, tabSymbolSide, tabSymbolSide);
    Symbols::paint(painter, m_symbol, symbol, color);
    painter.setPen(color);
    painter.setFont(font());
    // The text rectangle starts past the symbol and gap; its width is the whole label, which is
    // ample because the text is left-aligned.
    painter.drawText(QRectF(left + tabSymbolSide + tabGap, frame.top(), label, frame.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
    // The ring is painted last, over the wash and the label.
    m_focusRing->paint(painter, frame, Theme::smallRadius);
}

SettingsView::SettingsView(AppModel& model, std::shared_ptr<FolderChooser> chooser, QWidget* parent)
    : QWidget(parent), m_panes(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("settingsView"));
    // The width is fixed; only the height follows the window.
    setFixedWidth(fixedWidth);

    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(0, 5, 0, 4);
    tabRow->setSpacing(4);
    tabRow->addStretch(1);
    auto* group = new QButtonGroup(this);
    const struct {
        Symbol symbol;
        const char* title;
    } tabs[] = {
        {Symbol::folder, "Locations"},
        {Symbol::gear, "General"},
        {Symbol::server, "Server"},
    };
    for (const auto& tab : tabs) {
        auto* button = new SettingsTab(tab.symbol, QString::fromUtf8(tab.title), this);
        // Ids run 0, 1, 2 in array order, the same values as Pane.
        group->addButton(button, int(m_tabs.size()));
        tabRow->addWidget(button);
        m_tabs.push_back(button);
    }
    tabRow->addStretch(1);
    // Made after the tabs above them, so that Tab reads the tabs first.
    m_locations = new LocationsSettings(model, chooser ? std::move(chooser) : FolderChooser::dialog(), this);
    // The panes come after the tabs, so the Tab key reaches the tabs first.
    m_general = new GeneralSettings(model, this);
    m_server = new ServerSettings(model, this);
    // The stack index of each pane must equal its Pane value and its tab id.
    for (QWidget* pane : std::initializer_list<QWidget*>{m_locations, m_general, m_server})
        m_panes->addWidget(pane);
    // idClicked carries the tab's id, which is turned straight into a Pane.
    connect(group, &QButtonGroup::idClicked, this, [this](int index) { showPane(Pane(index)); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(tabRow);
    // A one-point hairline between the tabs and the panes, drawn by filling the widget's Window
    // colour.
    auto* rule = new QWidget(this);
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    QPalette palette = rule->palette();
    palette.setColor(QPalette::Window, Theme::hairline());
    rule->setPalette(palette);
    layout->addWidget(rule);
    layout->addWidget(m_panes);
    // Opens on Locations; this also checks the first tab, because no tab starts checked.
    showPane(Pane::locations);
}

// setChecked does not emit clicked or idClicked, so calling this from the group's handler does not
// loop; the group keeps only one tab checked.
void SettingsView::showPane(Pane pane)
{
    const int index = int(pane);
    m_tabs[std::size_t(index)]->setChecked(true);
    m_panes->setCurrentIndex(index);
}

// Read back from the stack, which showPane keeps matched to the checked tab.
SettingsView::Pane SettingsView::currentPane() const { return Pane(m_panes->currentIndex()); }

// The backdrop fills the whole view, behind the tabs, the rule and the panes.
void SettingsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Backdrop::paint(painter, rect());
}

} // namespace virodo

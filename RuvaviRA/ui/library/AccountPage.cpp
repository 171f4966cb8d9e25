/*
 * Builds the account page: a header with avatar, name, subtitle and a sign-out button, then two
 * columns holding the owned-products panel and a server panel. Each widget reads AppModel in its
 * own sync method, which its constructor runs once and which reruns on the model signals it
 * subscribes to: the page on account and last-refresh changes, the panel on product and
 * entitlement changes, each row on installed changes and on its product's job. The panel hands its
 * rows to KeyedWidgets, keyed by product id, with callbacks to create a row, refresh it from its
 * item and place it at its index. Sign-out goes through one non-blocking confirmation at a time.
 */
#include "RuvaviRA/ui/library/AccountPage.h"

#include <utility>

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/model/ProductState.h"
#include "RuvaviRA/model/rules/LibraryRules.h"
#include "RuvaviRA/ui/ViewSupport.h"
#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/ConfirmationPanel.h"
#include "RuvaviRA/ui/controls/FocusRing.h"
#include "RuvaviRA/ui/controls/Hover.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/OutsetItem.h"
#include "RuvaviRA/ui/controls/PageFocus.h"
#include "RuvaviRA/ui/controls/Panel.h"
#include "RuvaviRA/ui/layouts/Layouts.h"
#include "RuvaviRA/ui/library/ProductViews.h"
#include "RuvaviRA/ui/shell/Avatar.h"
#include "RuvaviRA/ui/shell/ConnectionLine.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

// One owned product; a click outside its action button, or Space or Return on the focused row, opens the
// product's page.
class OwnedProductRow : public QWidget {
public:
    OwnedProductRow(AppModel& model, const OwnedProduct& item, QWidget* parent)
        : QWidget(parent), m_model(model), m_item(item)
    {
        setObjectName("ownedProductRow");
        PageFocus::setGroup(*this);
        setProperty("productId", qt(item.id()));
        // Hover events are needed for the Hover helper to report changes, which switch the
        // background fill in paintEvent.
        setAttribute(Qt::WA_Hover);
        // Tab focus only: a click opens the page on release without moving keyboard focus to the
        // row.
        setFocusPolicy(Qt::TabFocus);
        // The ring's activation callback opens the product page by the same route as a left-button
        // release.
        m_focusRing = new FocusRing(this, [this] { openProductPage(m_model, m_item.id()); });
        m_hover = new Hover(this);
        // paintEvent picks its fill from the hover state, so every change needs a repaint.
        connect(m_hover, &Hover::changed, this, [this] { update(); });
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(14);
        m_artwork = new ProductArtwork(item.product, this);
        m_artwork->setFixedSize(76, 43);
        m_artwork->setCornerRadius(7);
        m_artwork->setOverlay([](QPainter& painter, const QRectF& bounds) {
            painter.setPen(QPen(Theme::hairline(), 1));
            painter.setBrush(Qt::NoBrush);
            // Inset by half a pixel so the 1-pixel stroke lies on whole pixels inside the artwork
            // instead of being half cut at its edges; the radius 7 matches the artwork's corners.
            painter.drawPath(continuousRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 7));
        });
        row->addWidget(m_artwork);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        // Wrapped, but a name from the service is bounded by the room on screen: three lines at most.
        m_name = new WrappedLabel({}, Theme::display(15.5, QFont::Medium), Theme::text(), 3, this);
        m_name->setObjectName("ownedName");
        texts->addWidget(m_name);
        m_details = makeTextLabel({}, Theme::ui(11.5), Theme::textTertiary(), this);
        m_details->setObjectName("ownedDetails");
        // Ignored horizontally so the full details text never widens the row; the label takes what
        // room the layout gives, and elideDetails cuts the text to it.
        m_details->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        texts->addWidget(m_details);
        // Stretch 1 gives the text column all spare width, while the status and action button keep
        // their own sizes.
        row->addLayout(texts, 1);
        row->addSpacing(10);
        m_status = new StatusLabel({}, {}, this);
        m_status->setObjectName("ownedStatus");
        // Fixed so the status keeps its whole text while the details beside it are elided.
        m_status->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(m_status);
        m_action = new ProductActionButton(model, item.product, false, this);
        row->addWidget(m_action);
        // Status depends on what is installed, so the row resyncs from its stored item.
        connectAll(model, {&AppModel::installedChanged}, this, [this] { sync(m_item); });
        // The id is read through a lambda at each call, so it follows m_item after sync replaces
        // it.
        connectJob(
            model, this, [this] { return m_item.product.id; }, [this] { sync(m_item); });
        sync(item);
    }

    void sync(const OwnedProduct& item)
    {
        // Stored first: the connected lambdas and the click handlers read m_item, not the
        // argument.
        m_item = item;
        m_artwork->setProduct(item.product);
        m_action->setProduct(item.product);
        m_name->setText(qt(item.product.name));
        setPlainToolTip(*this, "Show " + qt(item.product.name));
        // The unelided text is kept apart from the label, because the label holds the cut version
        // and each resize must cut again from the full one.
        m_detailsText = qt(LibraryRules::ownedDetails(item.entitlement));
        m_details->setText(m_detailsText);
        elideDetails();
        // Status is derived from the model's library at the model's current time, not from the
        // row's item alone.
        const auto status = ProductState::status(m_model.library(), item.product, now(m_model));
        m_status->setText(qt(status.text));
        m_status->setColor(tintColor(LibraryRules::toneTint(status.tone)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // White at alpha 18 when hovered, else 11, over the same radius 9 the focus ring uses.
        painter.fillPath(continuousRoundedRect(rect(), 9), QColor(255, 255, 255, m_hover->isOn() ? 18 : 11));
        m_focusRing->paint(painter, rect(), 9);
    }

    void resizeEvent(QResizeEvent*) override { elideDetails(); }
    // Accepting only the left press makes this widget receive the matching release; other buttons
    // pass to the parent.
    void mousePressEvent(QMouseEvent* event) override { event->setAccepted(event->button() == Qt::LeftButton); }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The release must land inside the row, so pressing and dragging out cancels the open.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            openProductPage(m_model, m_item.id());
    }

private:
    // One line, cut at the end with an ellipsis; the status beside it keeps its whole text.
    void elideDetails()
    {
        // Width is 0 before the first layout; then the full text is set instead of an elision to
        // nothing, and the next resize cuts it to the real width.
        const int room = std::max(0, m_details->width());
        m_details->setText(room == 0 ? m_detailsText
                                     : m_details->fontMetrics().elidedText(m_detailsText, Qt::ElideRight, room));
        // The tooltip always carries the full details, whatever the label shows.
        setPlainToolTip(*m_details, m_detailsText);
    }

    AppModel& m_model;
    OwnedProduct m_item;
    ProductArtwork* m_artwork;
    QLabel* m_name;
    QLabel* m_details;
    QString m_detailsText;
    StatusLabel* m_status;
    ProductActionButton* m_action;
    FocusRing* m_focusRing;
    Hover* m_hover;
};

OwnedProductsPanel::OwnedProductsPanel(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName("ownedProductsPanel");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new Panel(QString("Owned"), 18, this);
    outer->addWidget(panel);
    // Parentless until setContent hands it to the panel.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Empty state and list share the column; sync shows exactly one of them.
    m_empty = new QWidget(content);
    m_empty->setObjectName("ownedEmpty");
    auto* empty = new QHBoxLayout(m_empty);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(10);
    empty->addWidget(makeTextLabel("Nothing on your account yet.", Theme::ui(12.5), Theme::textSecondary(), m_empty));
    empty->addSpacing(8);
    empty->addStretch(1);
    auto* browse = new LinkButton("Browse Plugins", m_empty);
    browse->setObjectName("browsePluginsButton");
    // The link leaves this page for the Discover section.
    connect(browse, &QAbstractButton::clicked, this, [this] { m_model.navigate(AppModel::Section::discover); });
    empty->addWidget(browse);
    column->addWidget(m_empty);

    m_list = new QWidget(content);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(8);
    column->addWidget(m_list);
    panel->setContent(content);

    connectAll(model, {&AppModel::productsChanged, &AppModel::entitlementsChanged}, this, &OwnedProductsPanel::sync);
    sync();
}

void OwnedProductsPanel::sync()
{
    // Owned products as of the model's current time; an empty result shows the sentence and hides
    // the list.
    const auto owned = ProductState::ownedProducts(m_model.library(), now(m_model));
    m_empty->setVisible(owned.empty());
    m_list->setVisible(!owned.empty());
    // Rows are keyed by product id: key extraction, creation under m_list, refresh from the new
    // item, and placement at its index in m_rows.
    m_rowsById.sync(
        owned, [](const OwnedProduct& item) { return item.id(); },
        [this](const OwnedProduct& item) { return new OwnedProductRow(m_model, item, m_list); },
        [](OwnedProductRow& row, const OwnedProduct& item) { row.sync(item); },
        [this](OwnedProductRow* row, int index) { placeInBox(m_rows, row, index); });
}

AccountPage::AccountPage(AppModel& model, QWidget* parent) : Page(parent), m_model(model)
{
    setObjectName("accountPage");
    auto* header = new QWidget;
    header->setObjectName("accountHeader");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(18);
    // "?" stands until sync supplies the account's initials.
    m_avatar = new Avatar("?", 64, header);
    m_avatar->setObjectName("accountAvatar");
    row->addWidget(m_avatar);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(new CapsLabel("Account", withOpacity(Theme::gold(), 0.85), header));
    m_name = makeTextLabel({}, Theme::display(30), Theme::text(), header);
    m_name->setObjectName("accountName");
    texts->addWidget(m_name);
    m_subtitle = makeTextLabel({}, Theme::ui(13), Theme::textSecondary(), header);
    m_subtitle->setObjectName("accountSubtitle");
    texts->addWidget(m_subtitle);
    row->addLayout(texts);
    // The stretch pushes the sign-out button to the far end of the header.
    row->addStretch(1);
    auto* signOut = new QuietButton("Sign Out\u2026", false, {}, header);
    signOut->setObjectName("signOutButton");
    connect(signOut, &QAbstractButton::clicked, this, &AccountPage::confirmSignOut);
    row->addWidget(signOut);
    addRow(header);

    auto* columns = new QWidget;
    columns->setObjectName("accountColumns");
    auto* split =
        new SplitColumnsLayout(SplitColumns{.sideWidth = 320, .spacing = 22, .minimumMainWidth = 380}, columns);
    auto* owned = new OwnedProductsPanel(model, columns);
    auto* server = new virodo::Panel(QString("Server"), 18, columns); // not QFrame::Panel
    server->setObjectName("serverPanel");
    auto* serverContent = new QWidget;
    auto* serverRows = new QVBoxLayout(serverContent);
    serverRows->setContentsMargins(0, 0, 0, 0);
    serverRows->setSpacing(10);
    serverRows->addWidget(new ConnectionLine(model, false, serverContent));
    m_updated = makeTextLabel({}, Theme::ui(11.5), Theme::textTertiary(), serverContent);
    m_updated->setObjectName("libraryUpdated");
    serverRows->addWidget(m_updated);
    auto* settings = new LinkButton("Change in Settings\u2026", serverContent);
    settings->setObjectName("changeInSettingsButton");
    connect(settings, &QAbstractButton::clicked, this, &AccountPage::openSettings);
    // The link's text starts where the lines above start; its ring's room reaches into the panel's padding.
    insertOutset(*serverRows, -1, settings, LinkButton::ringRoom(), Qt::AlignLeft);
    server->setContent(serverContent, LinkButton::ringRoom());
    split->addWidget(owned);
    split->addWidget(server);
    addRow(columns);

    // Account and last-refresh changes are the only inputs sync reads from the model.
    connectAll(model, {&AppModel::accountChanged, &AppModel::lastRefreshChanged}, this, &AccountPage::sync);
    sync();
}

void AccountPage::sync()
{
    const auto& account = m_model.account();
    // Without an account, the avatar falls back to "?" and the name is empty.
    m_avatar->setInitials(account ? qt(account->initials()) : QString("?"));
    m_name->setText(account ? qt(account->name) : QString());
    m_subtitle->setText(qt(LibraryRules::accountSubtitle(account)));
    const auto& lastRefresh = m_model.lastRefresh();
    // Hidden until a refresh has happened; the text is only rebuilt when there is one.
    m_updated->setVisible(lastRefresh.has_value());
    if (lastRefresh)
        m_updated->setText(qt(LibraryRules::libraryUpdated(*lastRefresh, now(m_model))));
}

void AccountPage::confirmSignOut()
{
    // m_confirmation is a QPointer, so it clears when the panel is destroyed; while one is open,
    // another click does nothing.
    if (m_confirmation)
        return;
    m_confirmation =
        ConfirmationPanel::open(*this, "signOutConfirmation", {"Sign out of Quillmoor Devovo?", {}, "Sign Out", false},
                                "confirmSignOutButton");
    // Sign-out happens only on the confirmed signal; dismissing the panel leaves the account as it
    // is.
    connect(m_confirmation, &ConfirmationPanel::confirmed, this, [this] { m_model.signOut(); });
}

void AccountPage::openSettings()
{
    // Emitted before the search, so listeners hear of the request even when the window has no
    // settings action.
    emit settingsRequested();
    // The application's "Settings…" command, wherever the window carries it: in its actions or menus.
    QList<QAction*> actions = window()->actions();
    // Actions held by menus anywhere under the window count too, not only the window's own.
    for (auto* menu : window()->findChildren<QMenu*>())
        actions += menu->actions();
    for (auto* action : actions) {
        // The first action with the preferences role is triggered and the search stops, so at most
        // one runs.
        if (action->menuRole() == QAction::PreferencesRole) {
            action->trigger();
            return;
        }
    }
}

} // namespace virodo

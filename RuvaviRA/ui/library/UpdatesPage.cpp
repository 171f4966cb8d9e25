/*
 * Shows the library's pending updates: a header with Check Now and Update All, a centred "up to
 * date" notice when there are none, and otherwise a list with one UpdateRow per product.
 * UpdatesPage::sync recomputes everything from the model whenever any of five model signals fires,
 * showing either the notice or the list. Rows are matched to products by identifier, so an
 * existing row is updated in place rather than rebuilt. Each row also refreshes itself when its
 * own job changes, without a page-wide sync.
 */
#include "RuvaviRA/ui/library/UpdatesPage.h"

#include <optional>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/model/ProductState.h"
#include "RuvaviRA/model/rules/LibraryRules.h"
#include "RuvaviRA/ui/ViewSupport.h"
#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/FocusRing.h"
#include "RuvaviRA/ui/controls/GoldProgressBar.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/PageFocus.h"
#include "RuvaviRA/ui/controls/Shadows.h"
#include "RuvaviRA/ui/controls/SymbolView.h"
#include "RuvaviRA/ui/library/ProductViews.h"
#include "RuvaviRA/visual/Backdrop.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

// One pending update: thumbnail, name, "installed  →  latest", the notes, progress while it runs, and the
// compact action button, whose glow the row paints. A click outside the button, or Space or Return on the
// focused row, opens the product's page.
class UpdateRow : public QWidget {
public:
    UpdateRow(AppModel& model, const Product& product, QWidget* parent)
        : QWidget(parent), m_model(model), m_product(product)
    {
        setObjectName("updateRow");
        PageFocus::setGroup(*this);
        ShadowHost::adopt(*this);
        setProperty("productId", qt(product.id));
        setFocusPolicy(Qt::TabFocus);
        // The focus ring's action opens the product's page, the same result a left click gives.
        m_focusRing = new FocusRing(this, [this] { openProductPage(m_model, m_product.id); });
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(16);
        m_artwork = new ProductArtwork(product, this);
        // 112 by 63 is about 16:9, the usual shape of the artwork.
        m_artwork->setFixedSize(112, 63);
        m_artwork->setCornerRadius(8);
        row->addWidget(m_artwork, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(5);
        auto* title = new QHBoxLayout;
        title->setSpacing(8);
        // As wide as its text where the row has room, else ending in an ellipsis.
        m_name = new ElidedLabel({}, Theme::display(17, QFont::Medium), Theme::text(), Qt::ElideRight, this);
        m_name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        m_name->setObjectName("updateName");
        title->addWidget(m_name);
        m_versions = makeTextLabel({}, Theme::mono(11.5), Theme::gold(), this);
        m_versions->setObjectName("versionLine");
        title->addWidget(m_versions);
        title->addStretch(1);
        texts->addLayout(title);
        m_notes = new WrappedLabel({}, Theme::ui(12.5), Theme::textSecondary(), 2, this);
        m_notes->setObjectName("updateNotes");
        texts->addWidget(m_notes);
        m_progress = new GoldProgressBar(std::nullopt, this);
        m_progress->setObjectName("updateProgress");
        m_progress->setMaximumWidth(320);
        m_progress->setContentsMargins(0, 4, 0, 0);
        texts->addWidget(m_progress);
        // The texts keep to the top when the thumbnail is the taller: a row without notes is not centred.
        texts->addStretch(1);
        row->addLayout(texts, 1);
        row->addSpacing(12);
        m_action = new ProductActionButton(model, product, false, this);
        row->addWidget(m_action, 0, Qt::AlignTop);
        // The key lambda reads m_product at call time, so job updates follow whatever product the
        // row last synced. Each one re-syncs the row with its stored product, which keeps the
        // progress bar current between page syncs.
        connectJob(
            model, this, [this] { return m_product.id; }, [this] { sync(m_product); });
        sync(product);
    }

    // Stores the product first, because the job callback re-syncs from m_product. The children are
    // then handed the same value.
    void sync(const Product& product)
    {
        m_product = product;
        m_artwork->setProduct(product);
        m_action->setProduct(product);
        m_name->setText(qt(product.name));
        const auto installed = m_model.installed().find(product.id);
        m_versions->setText(qt(
            LibraryRules::versionLine(installed == m_model.installed().end() ? nullptr : &installed->second, product)));
        // Notes appear only when there is a latest release with non-empty notes. Otherwise the
        // label is hidden so it takes no space.
        const bool hasNotes = product.latestRelease && !product.latestRelease->notes.empty();
        m_notes->setText(hasNotes ? qt(product.latestRelease->notes) : QString());
        m_notes->setVisible(hasNotes);
        const auto job = m_model.jobs().find(product.id);
        // The fraction is set only while a job exists. Without one the bar is hidden and keeps its
        // last value.
        if (job != m_model.jobs().end())
            m_progress->setFraction(job->second.fraction());
        m_progress->setVisible(job != m_model.jobs().end());
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // Order matters: the glass panel first, the shadow host over it, then the focus ring on
        // top so nothing covers it.
        QPainter painter(this);
        Glass::paint(painter, rect(), Theme::radius, std::nullopt);
        ShadowHost::paint(*this, painter, event->rect());
        m_focusRing->paint(painter, rect(), Theme::radius);
    }

    // Accepting only left presses means this widget gets the matching release. Other buttons stay
    // unaccepted and can reach the parent.
    void mousePressEvent(QMouseEvent* event) override { event->setAccepted(event->button() == Qt::LeftButton); }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The release must land inside the row, so dragging off before letting go cancels the
        // open.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            openProductPage(m_model, m_product.id);
    }

private:
    AppModel& m_model;
    Product m_product;
    ProductArtwork* m_artwork;
    QLabel* m_name;
    QLabel* m_versions;
    WrappedLabel* m_notes;
    GoldProgressBar* m_progress;
    ProductActionButton* m_action;
    FocusRing* m_focusRing;
};

UpdatesPage::UpdatesPage(AppModel& model, QWidget* parent) : Page(parent), m_model(model)
{
    setObjectName("updatesPage");
    // Starts with an empty subtitle, which sync fills from the last refresh time.
    m_header = new PageHeader("Library", "Updates", QString());
    m_checkNow = new QuietButton("Check Now", false, {}, m_header);
    m_checkNow->setObjectName("checkNowButton");
    connect(m_checkNow, &QAbstractButton::clicked, this, [this] { m_model.refresh(); });
    // Disabled only while the check runs: a second press meanwhile must not land on Update All.
    PageFocus::setWaitsWhileDisabled(*m_checkNow);
    m_header->actions()->addWidget(m_checkNow);
    m_updateAll = new GoldButton("Update All", false, m_header);
    m_updateAll->setObjectName("updateAllButton");
    // Update All hands every pending update to the model in one call. Its visibility is decided in
    // sync.
    connect(m_updateAll, &QAbstractButton::clicked, this, [this] { m_model.installAllUpdates(); });
    m_header->actions()->addWidget(m_updateAll);
    addRow(m_header);

    // The empty state: the seal and two lines, padded 70 above and below. It is shown only when
    // there are no updates.
    m_upToDate = new QWidget;
    m_upToDate->setObjectName("upToDate");
    auto* empty = new QVBoxLayout(m_upToDate);
    empty->setContentsMargins(0, 70, 0, 70);
    empty->setSpacing(12);
    auto* seal = new SymbolView(Symbol::seal, 34, Theme::gold(), m_upToDate);
    seal->setGradient(Theme::goldText());
    empty->addWidget(seal, 0, Qt::AlignHCenter);
    empty->addWidget(makeTextLabel("Everything is up to date", Theme::display(21), Theme::text(), m_upToDate), 0,
                     Qt::AlignHCenter);
    empty->addWidget(makeTextLabel("New versions of your plugins appear here.", Theme::ui(13), Theme::textSecondary(),
                                   m_upToDate),
                     0, Qt::AlignHCenter);
    addRow(m_upToDate);

    // Rows are stacked here 12 apart, in the order sync places them.
    m_list = new QWidget;
    m_list->setObjectName("updateList");
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(12);
    addRow(m_list);

    // Product, entitlement and installation changes can change the list. A refresh's time and
    // running state change the subtitle and the Check Now button.
    connectAll(model,
               {&AppModel::productsChanged, &AppModel::entitlementsChanged, &AppModel::installedChanged,
                &AppModel::lastRefreshChanged, &AppModel::isRefreshingChanged},
               this, &UpdatesPage::sync);
    sync();
}

void UpdatesPage::sync()
{
    // One timestamp serves both the update list and the subtitle, so both are judged at the same
    // moment.
    const auto when = now(m_model);
    const auto updates = ProductState::updates(m_model.library(), when);
    m_header->setSubtitle(qt(LibraryRules::updatesSubtitle(m_model.lastRefresh(), when)));
    m_checkNow->setEnabled(!m_model.isRefreshing());
    // Whether Update All appears depends only on how many updates are pending.
    m_updateAll->setVisible(LibraryRules::showsUpdateAll(updates.size()));
    m_upToDate->setVisible(updates.empty());
    m_list->setVisible(!updates.empty());

    // Rows are keyed by product identifier. A known identifier re-syncs its row, a new one gets an
    // UpdateRow parented to the list, and each row is placed at its index in the order of
    // `updates`.
    m_rowsById.sync(
        updates, [](const Product& product) { return product.id; },
        [this](const Product& product) { return new UpdateRow(m_model, product, m_list); },
        [](UpdateRow& row, const Product& product) { row.sync(product); },
        [this](UpdateRow* row, int index) { placeInBox(m_rows, row, index); });
}

} // namespace virodo

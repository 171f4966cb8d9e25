/*
 * Builds the library window's section pages on a shared scrolling Page whose rows sit in a column
 * inside the scroll area, together with the pieces they share: a header with caption, title,
 * optional subtitle and action buttons, and a product grid whose cards are kept per product id.
 * Each page's constructor adds its rows once, connects the model signals it depends on to sync(),
 * and calls sync() once. sync() reads the model afresh, asks LibraryRules which rows to show and
 * what text they carry, and hands lists to keyed widgets so cards and update rows survive reloads.
 * makeLibrarySectionPage builds the page for a section and tags it with the section's name.
 */
#include "RuvaviRA/ui/library/LibraryPages.h"

#include <algorithm>
#include <ranges>
#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "RuvaviRA/ui/library/AccountPage.h"
#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/visual/Backdrop.h"
#include "RuvaviRA/visual/Brand.h"
#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/Glow.h"
#include "RuvaviRA/ui/controls/GoldProgressBar.h"
#include "RuvaviRA/ui/library/KeyedWidgets.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/model/rules/LibraryRules.h"
#include "RuvaviRA/ui/layouts/PageLayouts.h"
#include "RuvaviRA/model/ProductState.h"
#include "RuvaviRA/ui/library/ProductViews.h"
#include "RuvaviRA/ui/controls/SymbolView.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

namespace {

QString qt(const std::string& text)
{
    // QString::fromStdString reads the bytes as UTF-8.
    return QString::fromStdString(text);
}

Timestamp now(const AppModel& model)
{
    // Time comes from the model's clock service rather than the system clock, so every rule on
    // these pages reads the same notion of now.
    return model.services().clock->now();
}

std::vector<Product> matching(const AppModel& model, const std::vector<Product>& products)
{
    // Keeps the products matching the model's current search text, in their original order; the
    // input list is left unchanged.
    std::vector<Product> shown;
    std::ranges::copy_if(products, std::back_inserter(shown),
                         [&](const Product& product) { return ProductState::matchesSearch(product, model.searchText()); });
    return shown;
}

// A line of text centred in the page column, with room above and below.
QLabel* centredLine(const QString& text, const char* objectName, int inset, QWidget* parent)
{
    auto* label = makeTextLabel(text, Theme::ui(13), Theme::textSecondary(), parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // The inset goes both above and below, so an inset of 60 adds 120 pixels to the line's height.
    label->setContentsMargins(0, inset, 0, inset);
    return label;
}

void connectAll(AppModel& model, QObject* receiver, std::initializer_list<void (AppModel::*)()> changes,
                const std::function<void()>& slot)
{
    // Each parameterless model signal goes to the same slot; with the receiver as context, Qt
    // drops these connections when the receiver is destroyed.
    for (auto change : changes)
        QObject::connect(&model, change, receiver, slot);
}

// The prompt of an empty library: the monogram, a line and "Browse Plugins", on glass with a dashed rim.
class EmptyLibrary : public QWidget {
public:
    EmptyLibrary(AppModel& model, QWidget* parent) : QWidget(parent)
    {
        setObjectName("emptyLibrary");
        auto* column = new QVBoxLayout(this);
        // The top margin of 70 is also the y at which paintEvent draws the monogram, so the two
        // numbers must change together.
        column->setContentsMargins(0, 70, 0, 70);
        column->setSpacing(16);
        // The monogram is painted into this room. A layout sets no spacing beside a spacer item, so the gap
        // below the monogram is part of the room.
        column->addSpacing(static_cast<int>(Monogram(40).size().height()) + column->spacing());
        auto* title = makeTextLabel("Your library is empty", Theme::display(22), Theme::text(), this);
        title->setObjectName("emptyLibraryTitle");
        column->addWidget(title, 0, Qt::AlignHCenter);
        column->addSpacing(6);
        auto* browse = new GoldButton("Browse Plugins", true, this);
        browse->setObjectName("browsePluginsButton");
        // The model is captured by reference, so it must outlive this prompt.
        connect(browse, &QAbstractButton::clicked, this, [&model] { model.navigate(AppModel::Section::discover); });
        column->addWidget(browse, 0, Qt::AlignHCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The glass fill and rim come first; the dashed outline then goes over the same rounded
        // shape.
        Glass::paintBackground(painter, rect(), Theme::radius);
        Glass::paintBorder(painter, rect(), Theme::radius, QColor(Qt::transparent));
        QPen dashes(Theme::hairlineStrong(), 1);
        dashes.setDashPattern({5, 4});
        painter.setPen(dashes);
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset keeps the 1-pixel dashes (5 drawn, 4 blank) on whole pixels inside
        // the widget rather than half clipped at its edge.
        painter.drawPath(continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Theme::radius));
        const Monogram monogram(40);
        const QSizeF size = monogram.size();
        painter.setOpacity(0.55);
        // The monogram is faded to 0.55 and centred across the width, at the same y as the
        // layout's top margin.
        monogram.paint(painter, QRectF(QPointF((width() - size.width()) / 2, 70), size));
    }
};

} // namespace

// --- Page ---------------------------------------------------------------------------------------------------

Page::Page(QWidget* parent) : QScrollArea(parent)
{
    makeSeeThrough(*this);
    auto* content = new QWidget;
    content->setObjectName("pageContent");
    // The column widget is the only item this layout gets; all page rows live inside the column.
    auto* centring = new PageColumnLayout(content);
    m_column = new QWidget(content);
    m_column->setObjectName("pageColumn");
    m_rows = new QVBoxLayout(m_column);
    m_rows->setContentsMargins(36, 26, 36, 44);
    m_rows->setSpacing(30);
    // The trailing stretch takes the spare height so the rows stay at the top; addRow always
    // inserts in front of it.
    m_rows->addStretch(1);
    centring->addWidget(m_column);
    // The scroll area takes ownership of the content widget here.
    setWidget(content);
    // Set after setWidget(), which turns the filling on.
    content->setAutoFillBackground(false);
}

void Page::addRow(QWidget* row)
{
    row->setParent(m_column);
    // count() − 1 is the stretch's index: with [header, stretch] the new row goes in at 1, giving
    // [header, row, stretch].
    m_rows->insertWidget(m_rows->count() - 1, row);
}

// --- PageHeader --------------------------------------------------------------------------------------------

PageHeader::PageHeader(const QString& caption, const QString& title, const std::optional<QString>& subtitle,
                       QWidget* parent)
    : QWidget(parent)
{
    setObjectName("pageHeader");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto* captionLabel = new CapsLabel(caption, withOpacity(Theme::gold(), 0.85), this);
    captionLabel->setObjectName("pageCaption");
    texts->addWidget(captionLabel);
    auto* titleLabel = makeTextLabel(title, Theme::display(34), Theme::text(), this);
    titleLabel->setObjectName("pageTitle");
    texts->addWidget(titleLabel);
    m_subtitle = makeTextLabel({}, Theme::ui(13), Theme::textSecondary(), this);
    m_subtitle->setObjectName("pageSubtitle");
    texts->addWidget(m_subtitle);
    row->addLayout(texts);
    row->addSpacing(16);
    // The stretch pushes the actions to the right edge, and both columns sit at the bottom so the
    // buttons line up with the lowest line of text.
    row->addStretch(1);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(10);
    row->addLayout(m_actions);
    row->setAlignment(m_actions, Qt::AlignBottom);
    row->setAlignment(texts, Qt::AlignBottom);
    // Going through setSubtitle means an absent subtitle starts hidden.
    setSubtitle(subtitle);
}

QString PageHeader::subtitle() const
{
    // A hidden subtitle reads as empty, the same as an absent one.
    return m_subtitle->isHidden() ? QString() : m_subtitle->text();
}

void PageHeader::setSubtitle(const std::optional<QString>& subtitle)
{
    m_subtitle->setText(subtitle.value_or(QString()));
    // An empty QString is still a present value, so the line is shown though blank; only nullopt
    // hides it.
    m_subtitle->setHidden(!subtitle);
}

// --- ProductGrid --------------------------------------------------------------------------------------------

ProductGrid::ProductGrid(AppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_layout(new ProductGridLayout(this))
{
    setObjectName("productGrid");
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height for width makes the parent layout ask the grid how tall it is at the width it is
    // given.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ProductGrid::setProducts(const std::vector<Product>& products)
{
    // Cards are keyed by product id: a product that stays keeps its card, updated in place and
    // moved to its new index; a new product gets a new card; a card whose product is gone is
    // deleted.
    m_cards.sync(
        products, [](const Product& product) { return product.id; },
        [this](const Product& product) { return new ProductCard(m_model, product, this); },
        [](ProductCard& card, const Product& product) { card.setProduct(product); },
        [this](ProductCard* card, int index) {
            // A new card is not in the layout yet, so it is added first and then moved to its
            // index.
            if (m_layout->indexOf(card) < 0)
                m_layout->addWidget(card);
            m_layout->moveWidget(card, index);
        });
    // A different number of cards changes the height for a given width, so the parent layout must
    // ask again.
    updateGeometry();
    update();
}

ProductCard* ProductGrid::card(const std::string& productId) const
{
    // Null when no card for that product id is currently shown.
    return m_cards.find(productId);
}

std::vector<ProductCard*> ProductGrid::cards() const
{
    return m_cards.inOrder();
}

// --- LibraryPage --------------------------------------------------------------------------------------------

LibraryPage::LibraryPage(AppModel& model, QWidget* parent) : Page(parent), m_model(model)
{
    setObjectName("libraryPage");
    // The subtitle starts present but empty; sync() sets the real text.
    m_header = new PageHeader("Library", "My Plugins", QString());
    m_updateAll = new GoldButton("Update All", false, m_header);
    m_updateAll->setObjectName("updateAllButton");
    connect(m_updateAll, &QAbstractButton::clicked, this, [this] { m_model.installAllUpdates(); });
    m_header->actions()->addWidget(m_updateAll);
    addRow(m_header);
    // Rows are built without a parent; addRow gives each one the page column as parent.
    m_empty = new EmptyLibrary(model, nullptr);
    addRow(m_empty);
    m_noMatches = centredLine({}, "noMatches", 60, nullptr);
    addRow(m_noMatches);
    m_grid = new ProductGrid(model, nullptr);
    addRow(m_grid);
    connectAll(model, this,
               {&AppModel::productsChanged, &AppModel::entitlementsChanged, &AppModel::installedChanged,
                &AppModel::searchTextChanged},
               [this] { sync(); });
    // Run once so the page is right before the first signal arrives.
    sync();
}

void LibraryPage::sync()
{
    const auto& state = m_model.library();
    const auto when = now(m_model);
    const auto library = ProductState::libraryProducts(state, when);
    const auto shown = matching(m_model, library);
    const auto installedCount = std::ranges::count_if(
        library, [&](const Product& product) { return state.installed.contains(product.id); });
    const auto updates = ProductState::updates(state, when).size();
    m_header->setSubtitle(
        qt(LibraryRules::librarySubtitle(library.size(), static_cast<std::size_t>(installedCount), updates)));
    m_updateAll->setVisible(LibraryRules::showsUpdateAll(updates));
    // The rules get both the library size and the number shown, so a library of 3 whose search
    // matches none can be told apart from a library of 0.
    const auto body = LibraryRules::libraryBody(library.size(), shown.size());
    m_empty->setVisible(body == LibraryRules::LibraryBody::emptyLibrary);
    m_noMatches->setVisible(body == LibraryRules::LibraryBody::noMatches);
    m_noMatches->setText(qt(LibraryRules::noMatches(m_model.searchText())));
    m_grid->setVisible(body == LibraryRules::LibraryBody::grid);
    // A hidden grid gets an empty list, so its cards are deleted rather than left behind hidden.
    m_grid->setProducts(body == LibraryRules::LibraryBody::grid ? shown : std::vector<Product>{});
}

// --- Discover -------------------------------------------------------------------------------------------------

// The featured product, large: its artwork under a scrim, caption, name, tagline, format chips, its large
// action button and "Learn More". Only "Learn More" opens the product's page.
class FeaturedBanner : public QWidget {
public:
    FeaturedBanner(AppModel& model, const Product& product, QWidget* parent)
        : QWidget(parent), m_model(model), m_product(product)
    {
        setObjectName("featuredBanner");
        // WA_Hover makes Qt send hover events to the banner and repaint it when the hover state
        // changes.
        setAttribute(Qt::WA_Hover);
        setFixedHeight(300);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_artwork = new ProductArtwork(product, this);
        m_artwork->setCornerRadius(16);
        // The scrim darkens the left side, where the text sits: canvas at 0.94 opacity at the left
        // edge, 0.7 at 42% of the width and clear from 80%, so the artwork shows on the right.
        m_artwork->setOverlay([](QPainter& painter, const QRectF& bounds) {
            QLinearGradient scrim(bounds.topLeft(), bounds.topRight());
            scrim.setColorAt(0, withOpacity(Theme::canvas(), 0.94));
            scrim.setColorAt(0.42, withOpacity(Theme::canvas(), 0.7));
            scrim.setColorAt(0.8, Qt::transparent);
            painter.fillRect(bounds, scrim);
        });
        auto* outer = new QHBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* block = new QWidget(this);
        // The text block is capped at 520 pixels, and the stretch added after it keeps the block
        // at the left.
        block->setMaximumWidth(520);
        auto* texts = new QVBoxLayout(block);
        texts->setContentsMargins(40, 0, 40, 0);
        texts->setSpacing(10);
        m_caption = new CapsLabel({}, Theme::gold(), block);
        m_caption->setObjectName("featuredCaption");
        texts->addWidget(m_caption);
        m_name = makeTextLabel({}, Theme::display(44), Theme::text(), block);
        m_name->setObjectName("featuredName");
        m_name->setWordWrap(true);
        texts->addWidget(m_name);
        QFont italic = Theme::display(17);
        italic.setItalic(true);
        m_tagline = makeTextLabel({}, italic, Theme::textSecondary(), block);
        m_tagline->setWordWrap(true);
        texts->addWidget(m_tagline);
        m_chips = new QHBoxLayout;
        m_chips->setSpacing(6);
        m_chips->setContentsMargins(0, 2, 0, 0);
        texts->addLayout(m_chips);
        auto* actions = new QHBoxLayout;
        actions->setSpacing(10);
        actions->setContentsMargins(0, 10, 0, 0);
        m_action = new ProductActionButton(model, product, true, block);
        actions->addWidget(m_action);
        auto* learnMore = new QuietButton("Learn More", true, {}, block);
        learnMore->setObjectName("learnMoreButton");
        // The banner's own product is read at click time, so after setProduct the button opens the
        // new product.
        connect(learnMore, &QAbstractButton::clicked, this, [this] { openProductPage(m_model, m_product.id); });
        actions->addWidget(learnMore);
        actions->addStretch(1);
        texts->addLayout(actions);
        outer->addWidget(block, 0, Qt::AlignVCenter);
        outer->addStretch(1);
        // The hover edge covers the whole banner; resizeEvent sizes it and raises it above the
        // text.
        m_edge = new HoverEdge(16, 0.4, std::chrono::milliseconds(200), this);
        (new Glow(this, 16, 24, QPointF(0, 10)))->setColor(QColor::fromRgbF(0, 0, 0, 0.35f));
        // Fills the labels and chips from the product, so each member it touches must already
        // exist at this point.
        setProduct(product);
    }

    const Product& product() const { return m_product; }

    void setProduct(const Product& product)
    {
        m_product = product;
        setProperty("productId", qt(product.id));
        m_artwork->setProduct(product);
        m_action->setProduct(product);
        m_caption->setText(qt(LibraryRules::featuredCaption(product)));
        m_name->setText(qt(product.name));
        m_tagline->setText(qt(product.tagline));
        // clearLayout also removes the stretch added last time, so the chips never end up behind
        // two stretches.
        clearLayout(m_chips);
        for (const auto& format : LibraryRules::sortedFormats(product))
            m_chips->addWidget(new FormatChip(qt(format.shortName()), this));
        // Chips created while the banner is already visible stay hidden until shown; this loop
        // runs before the stretch is added, so every item here holds a widget.
        for (int index = 0; index < m_chips->count(); ++index)
            m_chips->itemAt(index)->widget()->show();
        m_chips->addStretch(1);
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // Neither the artwork nor the hover edge is in a layout, so both are sized by hand: the
        // artwork fills the banner beneath the text and the edge lies on top of it.
        m_artwork->setGeometry(rect());
        m_artwork->lower();
        m_edge->setGeometry(rect());
        m_edge->raise();
    }

    void enterEvent(QEnterEvent*) override { m_edge->setHovering(true); }
    void leaveEvent(QEvent*) override { m_edge->setHovering(false); }

private:
    AppModel& m_model;
    Product m_product;
    ProductArtwork* m_artwork;
    CapsLabel* m_caption;
    QLabel* m_name;
    QLabel* m_tagline;
    QHBoxLayout* m_chips;
    ProductActionButton* m_action;
    HoverEdge* m_edge;
};

DiscoverPage::DiscoverPage(AppModel& model, QWidget* parent) : Page(parent), m_model(model)
{
    setObjectName("discoverPage");
    addRow(new PageHeader("Quillmoor Media", "Discover",
                          QString("Instruments of analysis and effects for the studio, made by Quillmoor Media.")));
    m_message = centredLine({}, "catalogMessage", 60, nullptr);
    addRow(m_message);
    // Created on first need in sync(), once a featured product exists and the body wants a banner.
    m_banner = nullptr;
    m_products = new QWidget;
    m_products->setObjectName("allProducts");
    auto* section = new QVBoxLayout(m_products);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(16);
    section->addWidget(new CapsLabel("All Products", {}, m_products));
    m_grid = new ProductGrid(model, m_products);
    section->addWidget(m_grid);
    addRow(m_products);
    m_noMatches = centredLine({}, "noMatches", 60, nullptr);
    addRow(m_noMatches);
    // The connection state matters because the body rule gets an offline flag.
    connectAll(model, this, {&AppModel::productsChanged, &AppModel::connectionChanged, &AppModel::searchTextChanged},
               [this] { sync(); });
    sync();
}

void DiscoverPage::sync()
{
    const auto& products = m_model.products();
    const auto visible = matching(m_model, products);
    // The rule sees the catalogue size, whether the app is offline, how many products match and
    // the search text, and returns the kind of body, any message text and whether the banner
    // shows.
    const auto body = LibraryRules::discoverBody(products.size(), m_model.connection() == AppModel::Connection::offline,
                                                 visible.size(), m_model.searchText());
    using Kind = LibraryRules::DiscoverBody::Kind;
    m_message->setVisible(body.kind == Kind::message);
    m_message->setText(qt(body.message));
    const auto featured = LibraryRules::featured(products);
    // The banner needs both the rule's consent and a featured product; otherwise an existing
    // banner is only hidden and is reused later.
    if (body.showsBanner && featured) {
        if (!m_banner) {
            m_banner = new FeaturedBanner(m_model, *featured, nullptr);
            // addRow appends in front of the trailing stretch, which puts the banner below the
            // no-matches line; the next steps move it.
            addRow(m_banner);
            // The banner stands above the product section.
            auto* rows = static_cast<QVBoxLayout*>(column()->layout());
            rows->removeWidget(m_banner);
            // Inserting at the product section's index puts the banner directly above that
            // section.
            rows->insertWidget(rows->indexOf(m_products), m_banner);
        } else {
            m_banner->setProduct(*featured);
        }
        m_banner->show();
    } else if (m_banner) {
        m_banner->hide();
    }
    m_products->setVisible(body.kind == Kind::products);
    // A hidden section gets an empty list, so its cards are deleted rather than kept.
    m_grid->setProducts(body.kind == Kind::products ? visible : std::vector<Product>{});
    m_noMatches->setVisible(body.kind == Kind::noMatches);
    m_noMatches->setText(qt(LibraryRules::noMatches(m_model.searchText())));
}

// --- Updates ----------------------------------------------------------------------------------------------------

// One pending update: thumbnail, name, "installed  →  latest", the notes, progress while it runs, and the
// compact action button. A click outside the button opens the product's page.
class UpdateRow : public QWidget {
public:
    UpdateRow(AppModel& model, const Product& product, QWidget* parent)
        : QWidget(parent), m_model(model), m_product(product)
    {
        setObjectName("updateRow");
        setProperty("productId", qt(product.id));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(16);
        m_artwork = new ProductArtwork(product, this);
        // The thumbnail is 112 by 63 pixels, a 16:9 shape.
        m_artwork->setFixedSize(112, 63);
        m_artwork->setCornerRadius(8);
        row->addWidget(m_artwork, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(5);
        auto* title = new QHBoxLayout;
        title->setSpacing(8);
        m_name = makeTextLabel({}, Theme::display(17, QFont::Medium), Theme::text(), this);
        title->addWidget(m_name);
        m_versions = makeTextLabel({}, Theme::mono(11.5), Theme::gold(), this);
        m_versions->setObjectName("versionLine");
        title->addWidget(m_versions);
        title->addStretch(1);
        texts->addLayout(title);
        m_notes = makeTextLabel({}, Theme::ui(12.5), Theme::textSecondary(), this);
        m_notes->setObjectName("updateNotes");
        m_notes->setWordWrap(true);
        // Notes longer than two lines lose what follows the second, not half of the first.
        m_notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The cap is twice the line spacing of the notes font: a 17-pixel line spacing gives at
        // most 34 pixels.
        m_notes->setMaximumHeight(QFontMetrics(m_notes->font()).lineSpacing() * 2);
        texts->addWidget(m_notes);
        m_progress = new GoldProgressBar(std::nullopt, this);
        m_progress->setMaximumWidth(320);
        m_progress->setContentsMargins(0, 4, 0, 0);
        texts->addWidget(m_progress);
        row->addLayout(texts, 1);
        row->addSpacing(12);
        m_action = new ProductActionButton(model, product, false, this);
        row->addWidget(m_action, 0, Qt::AlignTop);
        // sync fills the name, versions, notes, progress and action from this same product, so the
        // constructor and later refreshes share one path.
        sync(product);
    }

    void sync(const Product& product)
    {
        m_product = product;
        m_artwork->setProduct(product);
        m_action->setProduct(product);
        m_name->setText(qt(product.name));
        const auto installed = m_model.installed().find(product.id);
        m_versions->setText(
            qt(LibraryRules::versionLine(installed == m_model.installed().end() ? nullptr : &installed->second, product)));
        // Notes show only when there is a latest release and its notes are not empty.
        const bool hasNotes = product.latestRelease && !product.latestRelease->notes.empty();
        m_notes->setText(hasNotes ? qt(product.latestRelease->notes) : QString());
        m_notes->setVisible(hasNotes);
        const auto job = m_model.jobs().find(product.id);
        if (job != m_model.jobs().end())
            m_progress->setFraction(job->second.fraction());
        // The progress bar shows only while the model has a job for this product, at the job's
        // fraction.
        m_progress->setVisible(job != m_model.jobs().end());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        Glass::paint(painter, rect(), Theme::radius, std::nullopt);
    }

    // Accepting the left press is what makes Qt send the matching release to this row; presses
    // with other buttons are ignored and go on to the parent.
    void mousePressEvent(QMouseEvent* event) override { event->setAccepted(event->button() == Qt::LeftButton); }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The product page opens only if the release is still inside the row, so pressing and then
        // dragging off the row does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            openProductPage(m_model, m_product.id);
    }

private:
    AppModel& m_model;
    Product m_product;
    ProductArtwork* m_artwork;
    QLabel* m_name;
    QLabel* m_versions;
    QLabel* m_notes;
    GoldProgressBar* m_progress;
    ProductActionButton* m_action;
};

UpdatesPage::UpdatesPage(AppModel& model, QWidget* parent) : Page(parent), m_model(model)
{
    setObjectName("updatesPage");
    m_header = new PageHeader("Library", "Updates", QString());
    m_checkNow = new QuietButton("Check Now", false, {}, m_header);
    m_checkNow->setObjectName("checkNowButton");
    // Check Now asks the model to refresh; sync() disables the button while a refresh runs.
    connect(m_checkNow, &QAbstractButton::clicked, this, [this] { m_model.refresh(); });
    m_header->actions()->addWidget(m_checkNow);
    m_updateAll = new GoldButton("Update All", false, m_header);
    m_updateAll->setObjectName("updateAllButton");
    connect(m_updateAll, &QAbstractButton::clicked, this, [this] { m_model.installAllUpdates(); });
    m_header->actions()->addWidget(m_updateAll);
    addRow(m_header);

    // The up-to-date message takes the place of the list when no update is pending.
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

    m_list = new QWidget;
    m_list->setObjectName("updateList");
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(12);
    addRow(m_list);

    // Jobs, the last refresh and the refreshing state also drive this page: through the progress
    // bars, the subtitle and the Check Now button.
    connectAll(model, this,
               {&AppModel::productsChanged, &AppModel::entitlementsChanged, &AppModel::installedChanged,
                &AppModel::jobsChanged, &AppModel::lastRefreshChanged, &AppModel::isRefreshingChanged},
               [this] { sync(); });
    sync();
}

void UpdatesPage::sync()
{
    const auto when = now(m_model);
    const auto updates = ProductState::updates(m_model.library(), when);
    // The subtitle depends on when the last refresh happened, read against now.
    m_header->setSubtitle(qt(LibraryRules::updatesSubtitle(m_model.lastRefresh(), when)));
    m_checkNow->setEnabled(!m_model.isRefreshing());
    m_updateAll->setVisible(LibraryRules::showsUpdateAll(updates.size()));
    m_upToDate->setVisible(updates.empty());
    // Either the up-to-date message or the list shows, depending only on whether any update is
    // pending.
    m_list->setVisible(!updates.empty());

    // Rows are keyed by product id, so a row keeps its widget and its progress bar across reloads;
    // placeInBox moves each row to its index in the list.
    m_rowsById.sync(
        updates, [](const Product& product) { return product.id; },
        [this](const Product& product) { return new UpdateRow(m_model, product, m_list); },
        [](UpdateRow& row, const Product& product) { row.sync(product); },
        [this](UpdateRow* row, int index) { placeInBox(m_rows, row, index); });
}

// --- The section pages ---------------------------------------------------------------------------------------

QWidget* makeLibrarySectionPage(AppModel& model, AppModel::Section section, QWidget* parent)
{
    QWidget* page = nullptr;
    // Each section gets its own page class; all of them share the object name "sectionPage" and
    // differ by the "section" property.
    switch (section) {
    case AppModel::Section::library:
        page = new LibraryPage(model, parent);
        break;
    case AppModel::Section::discover:
        page = new DiscoverPage(model, parent);
        break;
    case AppModel::Section::updates:
        page = new UpdatesPage(model, parent);
        break;
    case AppModel::Section::account:
        page = new AccountPage(model, parent);
        break;
    }
    page->setObjectName("sectionPage");
    const auto raw = AppModel::rawValue(section);
    // The raw name is passed with its length, so it does not need to end in a null character.
    page->setProperty("section", QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
    return page;
}

} // namespace virodo

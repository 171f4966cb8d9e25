/*
 * Builds the Discover page: header, a catalogue message line, a featured banner made on first
 * need, the "All Products" section with its grid, and a no-matches line. DiscoverPage::sync reads
 * products, connection and search text, and LibraryRules::discoverBody chooses which of message,
 * products or no-matches shows and whether the banner may. The grid gets the search-filtered
 * products only while the products section shows, an empty list otherwise. FeaturedBanner builds
 * its layout once and refills artwork, texts and chips through setProduct, skipping a product
 * equal to the one shown.
 */
#include "RuvaviRA/ui/library/DiscoverPage.h"

#include <chrono>
#include <utility>
#include <vector>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/model/rules/LibraryRules.h"
#include "RuvaviRA/ui/ViewSupport.h"
#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/Hover.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/PageFocus.h"
#include "RuvaviRA/ui/controls/Shadows.h"
#include "RuvaviRA/ui/library/KeyedWidgets.h"
#include "RuvaviRA/ui/library/ProductViews.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

// The featured product, large: its artwork under a scrim, caption, name, tagline, format chips, its large
// action button and "Learn More". Only "Learn More" opens the product's page. Its shadow falls on the page
// column; the glow of its button on the block of texts, which lies over the artwork.
class FeaturedBanner : public QWidget {
public:
    FeaturedBanner(AppModel& model, const Product& product, QWidget* parent)
        : QWidget(parent), m_model(model), m_product(product)
    {
        setObjectName("featuredBanner");
        setAttribute(Qt::WA_Hover);
        // Fixed 300 high while the width follows the page.
        setFixedHeight(300);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_artwork = new ProductArtwork(product, this);
        m_artwork->setCornerRadius(16);
        m_artwork->setOverlay([](QPainter& painter, const QRectF& bounds) {
            // Runs left to right: canvas at 94% opacity, 70% at 42% of the width, transparent from
            // 80% on, so the text side reads over the artwork and the right side shows it plainly.
            QLinearGradient scrim(bounds.topLeft(), bounds.topRight());
            scrim.setColorAt(0, withOpacity(Theme::canvas(), 0.94));
            scrim.setColorAt(0.42, withOpacity(Theme::canvas(), 0.7));
            scrim.setColorAt(0.8, Qt::transparent);
            painter.fillRect(bounds, scrim);
        });
        auto* outer = new QHBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        // The text column is as wide as the banner allows, up to 440 within the block's insets, whatever
        // its texts and buttons would like: a tagline wraps at the column, not at what a label guesses.
        auto* block = new ShadowRoom(this);
        block->setObjectName("featuredText");
        PageFocus::setGroup(*block);
        // 520 is the 440 column of the comment above plus the 40 insets on each side.
        block->setMaximumWidth(520);
        block->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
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
        m_tagline->setObjectName("featuredTagline");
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
        // Only this button opens the product page; clicks elsewhere on the banner do not.
        connect(learnMore, &QAbstractButton::clicked, this, [this] { openProductPage(m_model, m_product.id); });
        actions->addWidget(learnMore);
        actions->addStretch(1);
        texts->addLayout(actions);
        // Up to its maximum, the block takes the width; past it, the stretch takes the rest.
        outer->addWidget(block, 1, Qt::AlignVCenter);
        outer->addStretch(0);
        m_edge = new HoverEdge(16, 0.4, std::chrono::milliseconds(200), this);
        connect(new Hover(this), &Hover::changed, this, [this](bool on) { m_edge->setHovering(on); });
        new CastShadow(*this, 16, Shadow{QColor::fromRgbF(0, 0, 0, 0.35f), 24, QPointF(0, 10)});
        // The first call always runs through, because m_built is still false even though m_product
        // already equals `product`.
        setProduct(product);
    }

    const Product& product() const { return m_product; }

    void setProduct(const Product& product)
    {
        // A reload that leaves the featured product as it was leaves the banner alone; its button follows
        // the model by itself.
        if (m_built && product == m_product)
            return;
        m_built = true;
        m_product = product;
        setProperty("productId", qt(product.id));
        m_artwork->setProduct(product);
        m_action->setProduct(product);
        m_caption->setText(qt(LibraryRules::featuredCaption(product)));
        m_name->setText(qt(product.name));
        m_tagline->setText(qt(product.tagline));
        // Clears the old chips and the trailing stretch before the new ones are added.
        clearLayout(m_chips);
        for (const auto& format : LibraryRules::sortedFormats(product))
            m_chips->addWidget(new FormatChip(qt(format.shortName()), this));
        // Chips made after the banner is shown stay hidden until shown; only chip widgets are in
        // the layout at this point, so each item has a widget.
        for (int index = 0; index < m_chips->count(); ++index)
            m_chips->itemAt(index)->widget()->show();
        // The stretch keeps the chips packed to the left.
        m_chips->addStretch(1);
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // The artwork covers the whole banner beneath the text block, and the hover edge lies over
        // everything.
        m_artwork->setGeometry(rect());
        m_artwork->lower();
        m_edge->setGeometry(rect());
        m_edge->raise();
    }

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
    bool m_built = false;
};

DiscoverPage::DiscoverPage(AppModel& model, QWidget* parent) : Page(parent), m_model(model)
{
    setObjectName("discoverPage");
    addRow(new PageHeader("Quillmoor Media", "Discover",
                          QString("Instruments of analysis and effects for the studio, made by Quillmoor Media.")));
    m_message = centredLine({}, "catalogMessage", 60, nullptr);
    addRow(m_message);
    // No banner exists until sync first finds a featured product it may show.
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
    // Catalogue, connection and search text are the inputs sync reads.
    connectAll(model, {&AppModel::productsChanged, &AppModel::connectionChanged, &AppModel::searchTextChanged}, this,
               &DiscoverPage::sync);
    sync();
}

void DiscoverPage::sync()
{
    const auto& products = m_model.products();
    // The search-filtered copy of the catalogue; moved into the grid below when the products show.
    auto visible = matchingSearch(m_model, products);
    const auto body = LibraryRules::discoverBody(products.size(), m_model.connection() == AppModel::Connection::offline,
                                                 visible.size(), m_model.searchText());
    using Kind = LibraryRules::DiscoverBody::Kind;
    m_message->setVisible(body.kind == Kind::message);
    m_message->setText(qt(body.message));
    const auto featured = LibraryRules::featured(products);
    // The banner shows only when the rules allow it and there is a featured product.
    if (body.showsBanner && featured) {
        if (!m_banner) {
            m_banner = new FeaturedBanner(m_model, *featured, nullptr);
            // addRow appends at the end; the banner is then moved in front of the products
            // section.
            addRow(m_banner);
            // The banner stands above the product section.
            auto* rows = static_cast<QVBoxLayout*>(column()->layout());
            rows->removeWidget(m_banner);
            rows->insertWidget(rows->indexOf(m_products), m_banner);
        } else {
            m_banner->setProduct(*featured);
        }
        m_banner->show();
    } else if (m_banner) {
        // Hidden, not deleted, so a later sync can show it again and only refill it.
        m_banner->hide();
    }
    m_products->setVisible(body.kind == Kind::products);
    // An empty list while the products are hidden, so the grid holds no items then.
    m_grid->setProducts(body.kind == Kind::products ? std::move(visible) : std::vector<Product>{});
    m_noMatches->setVisible(body.kind == Kind::noMatches);
    // The text is refreshed on every sync but shown only for the no-matches case.
    m_noMatches->setText(qt(LibraryRules::noMatches(m_model.searchText())));
}

} // namespace virodo

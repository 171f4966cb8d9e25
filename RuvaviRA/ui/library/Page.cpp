#include "RuvaviRA/ui/library/Page.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/model/ProductState.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/Shadows.h"
#include "RuvaviRA/ui/layouts/PageLayouts.h"
#include "RuvaviRA/ui/library/ProductViews.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

// --- Page ---------------------------------------------------------------------------------------------------

Page::Page(QWidget* parent) : QScrollArea(parent)
{
    makeSeeThrough(*this);
    auto* content = new QWidget;
    content->setObjectName("pageContent");
    auto* centring = new PageColumnLayout(content);
    m_column = new ShadowRoom(content);
    m_column->setObjectName("pageColumn");
    m_rows = new QVBoxLayout(m_column);
    m_rows->setContentsMargins(36, 26, 36, 44);
    m_rows->setSpacing(30);
    m_rows->addStretch(1);
    centring->addWidget(m_column);
    setWidget(content);
    // Set after setWidget(), which turns the filling on.
    content->setAutoFillBackground(false);
}

void Page::addRow(QWidget* row)
{
    row->setParent(m_column);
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
    row->addStretch(1);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(10);
    row->addLayout(m_actions);
    row->setAlignment(m_actions, Qt::AlignBottom);
    row->setAlignment(texts, Qt::AlignBottom);
    setSubtitle(subtitle);
}

QString PageHeader::subtitle() const { return m_subtitle->isHidden() ? QString() : m_subtitle->text(); }

void PageHeader::setSubtitle(const std::optional<QString>& subtitle)
{
    m_subtitle->setText(subtitle.value_or(QString()));
    m_subtitle->setHidden(!subtitle);
}

// --- ProductGrid --------------------------------------------------------------------------------------------

ProductGrid::ProductGrid(AppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_layout(new ProductGridLayout(this))
{
    setObjectName("productGrid");
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ProductGrid::setProducts(const std::vector<Product>& products)
{
    m_cards.sync(
        products, [](const Product& product) { return product.id; },
        [this](const Product& product) { return new ProductCard(m_model, product, this); },
        [](ProductCard& card, const Product& product) { card.setProduct(product); },
        [this](ProductCard* card, int index) {
            if (m_layout->indexOf(card) < 0)
                m_layout->addWidget(card);
            m_layout->moveWidget(card, index);
        });
    updateGeometry();
    update();
}

ProductCard* ProductGrid::card(const std::string& productId) const { return m_cards.find(productId); }

std::vector<ProductCard*> ProductGrid::cards() const { return m_cards.inOrder(); }

// --- the pages' shared pieces ----------------------------------------------------------------------------

std::vector<Product> matchingSearch(const AppModel& model, const std::vector<Product>& products)
{
    std::vector<Product> shown;
    std::ranges::copy_if(products, std::back_inserter(shown), [&](const Product& product) {
        return ProductState::matchesSearch(product, model.searchText());
    });
    return shown;
}

QLabel* centredLine(const QString& text, const char* objectName, int inset, QWidget* parent)
{
    auto* label = makeTextLabel(text, Theme::ui(13), Theme::textSecondary(), parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setContentsMargins(0, inset, 0, inset);
    return label;
}

} // namespace virodo

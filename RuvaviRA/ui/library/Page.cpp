#include "RuvaviRA/ui/library/Page.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/model/ProductState.h"
#include "RuvaviRA/ui/ViewSupport.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/PageFocus.h"
#include "RuvaviRA/ui/controls/Shadows.h"
#include "RuvaviRA/ui/controls/TabOrder.h"
#include "RuvaviRA/ui/library/ProductViews.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

// --- Page ---------------------------------------------------------------------------------------------------

Page::Page(QWidget* parent) : ScrollArea(parent)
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

ProductGrid::ProductGrid(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName("productGrid");
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // What a card's height depends on changes with these; a job's progress alone changes nothing here.
    connectAll(model, {&AppModel::installedChanged, &AppModel::entitlementsChanged}, this, &ProductGrid::updateKinds);
    connect(&model, &AppModel::jobChanged, this, &ProductGrid::updateKind);
}

void ProductGrid::setProducts(std::vector<Product> products)
{
    std::vector<Product> shown;
    std::unordered_map<std::string, std::size_t> indexOf;
    shown.reserve(products.size());
    for (auto& product : products)
        if (indexOf.try_emplace(product.id, shown.size()).second)
            shown.push_back(std::move(product));
    // Only the cards whose product changed are refreshed; the others are not touched.
    for (auto found = m_cards.begin(); found != m_cards.end();) {
        const auto kept = indexOf.find(found->first);
        if (kept == indexOf.end()) {
            found->second->hide();
            m_spare.push_back(found->second);
            found = m_cards.erase(found);
            continue;
        }
        if (!(shown[kept->second] == found->second->product()))
            found->second->setProduct(shown[kept->second]);
        ++found;
    }
    m_products = std::move(shown);
    m_indexOf = std::move(indexOf);
    // The kept cards' products may stand in another order.
    m_chainOutOfOrder = true;
    m_kinds = ProductCard::layoutKinds(m_model, m_products);
    relayout();
}

void ProductGrid::updateKinds()
{
    auto kinds = ProductCard::layoutKinds(m_model, m_products);
    if (kinds == m_kinds)
        return;
    m_kinds = std::move(kinds);
    relayout();
}

void ProductGrid::updateKind(const std::string& productId)
{
    const auto found = m_indexOf.find(productId);
    if (found == m_indexOf.end())
        return;
    const int kind = ProductCard::layoutKind(m_model, m_products[found->second]);
    if (kind == m_kinds[found->second])
        return;
    m_kinds[found->second] = kind;
    relayout();
}

void ProductGrid::relayout()
{
    m_geometry.reset();
    updateGeometry();
    placeCards();
}

ProductCard* ProductGrid::card(const std::string& productId) const
{
    const auto found = m_cards.find(productId);
    return found == m_cards.end() ? nullptr : found->second;
}

std::vector<ProductCard*> ProductGrid::cards() const
{
    std::vector<std::pair<std::size_t, ProductCard*>> built;
    for (const auto& [id, card] : m_cards)
        built.emplace_back(m_indexOf.at(id), card);
    std::ranges::sort(built);
    std::vector<ProductCard*> ordered;
    ordered.reserve(built.size());
    for (const auto& [index, card] : built)
        ordered.push_back(card);
    return ordered;
}

QRect ProductGrid::cellOf(const std::string& productId) const
{
    const auto found = m_indexOf.find(productId);
    return found == m_indexOf.end() ? QRect() : geometryAt(width()).cell(found->second);
}

int ProductGrid::cardHeight(std::size_t index, int cellWidth) const
{
    const int kind = m_kinds[index];
    const auto key = std::pair(cellWidth, kind);
    if (const auto found = m_kindHeights.find(key); found != m_kindHeights.end())
        return found->second;
    if (!m_measure) {
        auto* self = const_cast<ProductGrid*>(this);
        self->m_measure = new ProductCard(m_model, m_products[index], self);
        m_measure->setObjectName("measuringCard");
        m_measure->hide();
    }
    // Its picture plays no part in the height, and is not fetched for a card that is never shown.
    Product probe = m_products[index];
    probe.artworkURL.reset();
    m_measure->setProduct(probe);
    // A hidden widget's layout is not brought up to date by the events: its rows would answer from before.
    m_measure->layout()->activate();
    // Heights at a few widths are kept: a resize asks for the height at the old width and the new one.
    if (m_kindHeights.size() > 64)
        m_kindHeights.clear();
    return m_kindHeights[key] = m_measure->heightForWidth(cellWidth);
}

const ProductGridGeometry& ProductGrid::geometryAt(int width) const
{
    if (!m_geometry || m_geometry->width() != width)
        m_geometry.emplace(width, m_products.size(),
                           [this](std::size_t index, int cellWidth) { return cardHeight(index, cellWidth); });
    return *m_geometry;
}

bool ProductGrid::hasHeightForWidth() const { return true; }

int ProductGrid::heightForWidth(int width) const { return geometryAt(width).height(); }

QSize ProductGrid::sizeHint() const
{
    const int width = static_cast<int>(LibraryRules::gridMaximumColumn);
    return {width, heightForWidth(width)};
}

QSize ProductGrid::minimumSizeHint() const { return {static_cast<int>(LibraryRules::gridMinimumColumn) / 2, 0}; }

void ProductGrid::followScroller()
{
    QAbstractScrollArea* scroller = nullptr;
    for (QWidget* ancestor = parentWidget(); ancestor && !scroller; ancestor = ancestor->parentWidget())
        scroller = qobject_cast<QAbstractScrollArea*>(ancestor);
    QWidget* viewport = scroller ? scroller->viewport() : nullptr;
    if (viewport == m_viewport)
        return;
    if (m_viewport)
        m_viewport->removeEventFilter(this);
    if (m_scrollBar)
        disconnect(m_scrollBar, nullptr, this, nullptr);
    m_viewport = viewport;
    m_scrollBar = scroller ? scroller->verticalScrollBar() : nullptr;
    if (!scroller)
        return;
    viewport->installEventFilter(this);
    connect(m_scrollBar, &QScrollBar::valueChanged, this, &ProductGrid::placeCards);
}

std::pair<int, int> ProductGrid::band() const
{
    if (!m_viewport)
        return {0, height()};
    const int top = mapFrom(m_viewport, QPoint(0, 0)).y();
    const int overscan = m_viewport->height() / 2;
    return {top - overscan, top + m_viewport->height() + overscan};
}

void ProductGrid::placeCards()
{
    // A hidden grid keeps what it has until it shows again.
    if (!isVisible())
        return;
    const auto& geometry = geometryAt(width());
    const auto [top, bottom] = band();
    const auto [first, last] = geometry.itemsBetween(top, bottom);
    const ProductCard* focused = cardHolding(window()->focusWidget());
    for (auto found = m_cards.begin(); found != m_cards.end();) {
        const auto index = m_indexOf.at(found->first);
        if ((index >= first && index < last) || found->second == focused) {
            ++found;
            continue;
        }
        found->second->hide();
        m_spare.push_back(found->second);
        found = m_cards.erase(found);
    }
    for (auto index = first; index < last; ++index)
        bind(index);
    if (focused)
        bind(m_indexOf.at(focused->product().id));
    if (m_chainOutOfOrder)
        orderFocusChain();
}

void ProductGrid::orderFocusChain()
{
    // Qt's chain holds cards in the order they were made, a spare one where it first was: Tab from before the
    // grid, and the focus handed on from a card's button that went, follow the chain as the reading order.
    m_chainOutOfOrder = false;
    // They stay where the first of them stands in the chain, which is where the grid is read.
    QWidget* window = this->window();
    QWidget* previous = nullptr;
    for (QWidget* widget = window->nextInFocusChain(); widget != window && !previous;
         widget = widget->nextInFocusChain()) {
        if (cardHolding(widget))
            previous = widget->previousInFocusChain();
    }
    if (!previous)
        return;
    for (ProductCard* card : cards()) {
        if (QWidget* placed = TabOrder::placeAt(previous, card))
            previous = placed;
    }
}

ProductCard* ProductGrid::bind(std::size_t index)
{
    const auto& product = m_products[index];
    ProductCard*& card = m_cards[product.id];
    if (!card && !m_spare.empty()) {
        card = m_spare.back();
        m_spare.pop_back();
        card->setProduct(product);
        m_chainOutOfOrder = true;
    } else if (!card) {
        card = new ProductCard(m_model, product, this);
        m_chainOutOfOrder = true;
    }
    card->setGeometry(geometryAt(width()).cell(index));
    // At once: a card shown in a shown grid would otherwise appear only with the next events.
    card->show();
    return card;
}

ProductCard* ProductGrid::cardHolding(const QWidget* widget) const
{
    for (; widget && widget != this; widget = widget->parentWidget())
        if (widget->parentWidget() == this) {
            const auto* card = qobject_cast<const ProductCard*>(widget);
            const auto found = card ? m_cards.find(card->product().id) : m_cards.end();
            return found != m_cards.end() && found->second == card ? found->second : nullptr;
        }
    return nullptr;
}

bool ProductGrid::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        followScroller();
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::Move)
        placeCards();
    return handled;
}

void ProductGrid::resizeEvent(QResizeEvent*) { placeCards(); }

bool ProductGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_viewport && event->type() == QEvent::Resize)
        placeCards();
    return QWidget::eventFilter(watched, event);
}

bool ProductGrid::focusNextPrevChild(bool next)
{
    // The focus moves through the products in their order, built or not; Qt's own chain knows only the
    // cards built, in the order they were made.
    QWidget* focused = window()->focusWidget();
    ProductCard* from = cardHolding(focused);
    // Only Tab's moves: the focus of a card's control that was disabled goes to Qt and PageFocus, which neither
    // build a card out of view nor scroll to it.
    if (!from || !PageFocus::focusStands(*this))
        return QWidget::focusNextPrevChild(next);
    const auto reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    const auto focusableIn = [&](ProductCard* card) {
        // The card first, then what it holds.
        QList<QWidget*> widgets;
        if (TabOrder::takesTab(card))
            widgets.append(card);
        for (auto* widget : card->findChildren<QWidget*>())
            if (TabOrder::takesTab(widget))
                widgets.append(widget);
        if (!next)
            std::ranges::reverse(widgets);
        return widgets;
    };
    const auto inCard = focusableIn(from);
    const auto at = inCard.indexOf(focused);
    QWidget* target = at >= 0 && at + 1 < inCard.size() ? inCard[at + 1] : nullptr;
    for (auto index = static_cast<std::ptrdiff_t>(m_indexOf.at(from->product().id)); !target;) {
        index += next ? 1 : -1;
        if (index < 0 || index >= static_cast<std::ptrdiff_t>(m_products.size()))
            break;
        const auto widgets = focusableIn(bind(static_cast<std::size_t>(index)));
        if (!widgets.isEmpty())
            target = widgets.front();
    }
    if (!target) {
        // Past the first or last product: on to what stands before or after the grid.
        QWidget* outside = focused;
        do
            outside = next ? outside->nextInFocusChain() : outside->previousInFocusChain();
        while (outside != focused && (isAncestorOf(outside) || !TabOrder::takesTab(outside)));
        target = outside;
    }
    // A move named Tab from a control that stands: the page's scroll area shows it, clear of what stands over it.
    target->setFocus(reason);
    placeCards();
    return true;
}

// --- the pages' shared pieces ----------------------------------------------------------------------------

std::vector<Product> matchingSearch(const AppModel& model, const std::vector<Product>& products)
{
    std::vector<Product> shown;
    shown.reserve(products.size());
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

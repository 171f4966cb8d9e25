#include "RuvaviRA/ui/shell/MainView.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "RuvaviRA/model/ProductState.h"
#include "RuvaviRA/ui/ViewSupport.h"
#include "RuvaviRA/ui/controls/ActivityIndicator.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/PageFocus.h"
#include "RuvaviRA/ui/controls/Shadows.h"
#include "RuvaviRA/ui/controls/Symbols.h"
#include "RuvaviRA/ui/controls/TextField.h"
#include "RuvaviRA/ui/library/AccountPage.h"
#include "RuvaviRA/ui/library/DiscoverPage.h"
#include "RuvaviRA/ui/library/LibraryPage.h"
#include "RuvaviRA/ui/library/ProductDetailView.h"
#include "RuvaviRA/ui/library/UpdatesPage.h"
#include "RuvaviRA/ui/shell/SidebarView.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

namespace {

// The page of a section, under the name the stack gives its root page, "sectionPage", with the section's raw
// value as "section".
Page* makeSectionPage(AppModel& model, AppModel::Section section, QWidget* parent)
{
    Page* page = nullptr;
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
    page->setProperty("section", qt(AppModel::rawValue(section)));
    return page;
}

QWidget* makeProductPage(AppModel& model, const std::string& productId, QWidget* parent)
{
    QWidget* page = new ProductDetailView(model, productId, parent);
    page->setProperty("productId", qt(productId));
    return page;
}

// The toolbar's back button: a chevron pointing left, shown while a product page is open.
class BackButton : public PaintedButton {
public:
    explicit BackButton(QWidget* parent) : PaintedButton(QString(), parent)
    {
        setObjectName(QStringLiteral("backButton"));
        setAccessibleName(QStringLiteral("Back"));
        setPlainToolTip(*this, QStringLiteral("Back"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(30, 28);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isHovered() || isDown())
            painter.fillPath(continuousRoundedRect(rect(), 7), Theme::surfaceHover());
        paintFocusRing(painter, rect(), 7);
        // The chevron of the symbol set points right; mirrored, it points back.
        const qreal glyph = 12;
        painter.translate(width() / 2.0, height() / 2.0);
        painter.scale(-1, 1);
        Symbols::paint(painter, Symbol::chevronRight, QRectF(-glyph / 2, -glyph / 2, glyph, glyph),
                       Theme::textSecondary());
    }
};

} // namespace

// --- MainView ---------------------------------------------------------------------------------------------

MainView::MainView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("mainView"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    outer->addWidget(split);

    auto* sidebar = new SidebarView(model, split);
    sidebar->setMinimumWidth(220);
    sidebar->setMaximumWidth(300);
    split->addWidget(sidebar);

    // It paints the search field's focus glow in the toolbar's margins.
    auto* detail = new ShadowRoom(split);
    detail->setObjectName(QStringLiteral("detailColumn"));
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(16, 12, 16, 8);
    toolbar->setSpacing(10);
    m_back = new BackButton(detail);
    toolbar->addWidget(m_back);
    toolbar->addStretch(1);
    // The application's text field, at the toolbar's height.
    m_search = new TextField(detail);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Search plugins"));
    m_search->setClearButtonEnabled(true);
    m_search->setFixedSize(240, 30);
    m_search->setFont(Theme::ui(13));
    toolbar->addWidget(m_search);
    auto* refresh = new RefreshButton(detail);
    m_refresh = refresh;
    toolbar->addWidget(refresh);
    column->addLayout(toolbar);

    m_pages = new QStackedWidget(detail);
    m_pages->setObjectName(QStringLiteral("pageStack"));
    column->addWidget(m_pages, 1);
    split->addWidget(detail);
    split->setStretchFactor(1, 1);
    split->setSizes({240, 980});

    connect(m_back, &QAbstractButton::clicked, this, [this] {
        std::vector<std::string> path = m_model.path();
        if (path.empty())
            return;
        // It goes with the page it leaves: its focus goes to the page it brings back, as the stack's would.
        const bool focused = m_back->hasFocus();
        path.pop_back();
        m_model.setPath(std::move(path));
        if (focused && !m_back->isVisible())
            PageFocus::enter(*m_pages->currentWidget());
    });
    // Typing and the clear button alike; the text set from the model is equal to it and changes nothing.
    connect(m_search, &QLineEdit::textChanged, this, &MainView::searchEdited);
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { m_model.refresh(); });

    connect(&model, &AppModel::sectionChanged, this, &MainView::syncSection);
    connect(&model, &AppModel::pathChanged, this, &MainView::syncPath);
    connect(&model, &AppModel::searchTextChanged, this, &MainView::syncSearch);
    connect(&model, &AppModel::isRefreshingChanged, this, &MainView::syncRefresh);
    syncSection();
    syncSearch();
    syncRefresh();
}

QString MainView::title(AppModel::Section section) { return qt(AppModel::title(section)); }

bool MainView::searchMovesToDiscover(AppModel::Section section, const std::string& text)
{
    return !text.empty() && (section == AppModel::Section::updates || section == AppModel::Section::account);
}

QWidget* MainView::currentPage() const { return m_pages->currentWidget(); }

std::vector<std::string> MainView::productPages() const
{
    std::vector<std::string> ids;
    for (const auto& [id, page] : m_productPages)
        ids.push_back(id);
    return ids;
}

void MainView::searchEdited(const QString& text)
{
    const std::string value = text.toStdString();
    if (value == m_model.searchText())
        return;
    m_model.setSearchText(value);
    if (searchMovesToDiscover(m_model.section(), value))
        m_model.navigate(AppModel::Section::discover);
}

void MainView::syncSection()
{
    // Each section's page is built on its first visit and kept, following the model while hidden, so that
    // coming back finds the page where it was left; a sync brings what it tells by the clock up to now.
    Page*& page = m_sectionPages[m_model.section()];
    if (!page) {
        page = makeSectionPage(m_model, m_model.section(), m_pages);
        m_pages->insertWidget(0, page);
    } else if (page != m_sectionPage) {
        page->sync();
    }
    m_sectionPage = page;
    syncPath();
}

void MainView::syncPath()
{
    const std::vector<std::string>& path = m_model.path();
    // Pages that still match the path from the bottom up stay as they are, with whatever they show.
    std::size_t kept = 0;
    while (kept < m_productPages.size() && kept < path.size() && m_productPages[kept].first == path[kept])
        ++kept;
    while (m_productPages.size() > kept) {
        QWidget* page = m_productPages.back().second;
        m_pages->removeWidget(page);
        page->deleteLater();
        m_productPages.pop_back();
    }
    for (std::size_t i = kept; i < path.size(); ++i) {
        QWidget* page = makeProductPage(m_model, path[i], m_pages);
        connect(page, &QWidget::windowTitleChanged, this, [this] { emit titleChanged(title()); });
        m_pages->addWidget(page);
        m_productPages.emplace_back(path[i], page);
    }
    m_pages->setCurrentWidget(m_productPages.empty() ? m_sectionPage : m_productPages.back().second);
    m_back->setVisible(!m_productPages.empty());
    emit titleChanged(title());
}

QString MainView::title() const
{
    // A product page names itself once it finds its product (and a renamed product renames it); a page
    // without a product leaves the section's title.
    if (!m_productPages.empty()) {
        QString pageTitle = m_productPages.back().second->windowTitle();
        if (!pageTitle.isEmpty())
            return pageTitle;
    }
    return title(m_model.section());
}

void MainView::syncSearch()
{
    const QString text = qt(m_model.searchText());
    if (m_search->text() != text)
        m_search->setText(text);
}

void MainView::syncRefresh() { static_cast<RefreshButton*>(m_refresh)->setSpinning(m_model.isRefreshing()); }

// --- RefreshButton ----------------------------------------------------------------------------------------

namespace {
constexpr qreal refreshGlyph = 13;
QFont refreshFont() { return Theme::ui(12.5, QFont::Medium); }
} // namespace

RefreshButton::RefreshButton(QWidget* parent)
    : PaintedButton(QStringLiteral("Refresh"), parent)
    , m_indicator(new ActivityIndicator(ActivityIndicator::Look::toolbar, this))
{
    setObjectName(QStringLiteral("refreshButton"));
    setSymbol(Symbol::clockwiseArrow, refreshGlyph);
    setPlainToolTip(*this, QStringLiteral("Check for new plugins and updates (Ctrl+R)"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Disabled only while its reload runs: the focus waits for it rather than going to the page's first button.
    PageFocus::setWaitsWhileDisabled(*this);
    setFixedSize(sizeHint());
    // In place of the label while a reload runs.
    auto* centre = new QHBoxLayout(this);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(m_indicator, 0, Qt::AlignCenter);
}

QSize RefreshButton::sizeHint() const { return QSize(int(std::ceil(labelWidth(refreshFont()) + 20)), 28); }

void RefreshButton::setSpinning(bool spinning)
{
    if (spinning == m_spinning)
        return;
    m_spinning = spinning;
    setEnabled(!spinning);
    m_indicator->setSpinning(spinning);
    update();
}

void RefreshButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    if (isHovered() && isEnabled())
        painter.fillPath(continuousRoundedRect(area, 7), Theme::surfaceHover());
    if (!m_spinning)
        paintLabel(painter, area, refreshFont(), Theme::textSecondary());
    paintFocusRing(painter, area, 7);
}

} // namespace virodo

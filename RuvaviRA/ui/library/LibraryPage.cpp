/*
 * Builds the "My Plugins" page: a header whose subtitle counts the library and whose "Update All"
 * button follows the rules on pending updates, then an empty-library prompt, a no-matches line and
 * a product grid. sync() shows whichever of those three the body rule picks. The constructor
 * connects the model's product, entitlement, install and search signals to sync(), so each change
 * recomputes the whole page from the model's current state instead of patching it. EmptyLibrary
 * paints its monogram itself, into room that its layout leaves free.
 */
#include "RuvaviRA/ui/library/LibraryPage.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/model/ProductState.h"
#include "RuvaviRA/model/rules/LibraryRules.h"
#include "RuvaviRA/ui/ViewSupport.h"
#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/visual/Backdrop.h"
#include "RuvaviRA/visual/Brand.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

namespace {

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
        // The button only asks the model to switch to Discover; the page itself does not change
        // here.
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
        Glass::paintBackground(painter, rect(), Theme::radius);
        Glass::paintBorder(painter, rect(), Theme::radius, QColor(Qt::transparent));
        QPen dashes(Theme::hairlineStrong(), 1);
        // With a 1-pixel pen the pattern is 5 pixels drawn, then 4 left blank, repeating along the
        // outline.
        dashes.setDashPattern({5, 4});
        painter.setPen(dashes);
        painter.setBrush(Qt::NoBrush);
        // The rect is inset by half a pixel so the 1-pixel dashed line falls on whole pixels
        // inside the widget instead of being half clipped at its edge.
        painter.drawPath(continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Theme::radius));
        const Monogram monogram(40);
        const QSizeF size = monogram.size();
        painter.setOpacity(0.55);
        // The monogram is drawn at 0.55 opacity and centred across the width: for a 600-wide
        // prompt and a monogram w wide, x is (600 − w) / 2.
        monogram.paint(painter, QRectF(QPointF((width() - size.width()) / 2, 70), size));
    }
};

} // namespace

LibraryPage::LibraryPage(AppModel& model, QWidget* parent) : Page(parent), m_model(model)
{
    setObjectName("libraryPage");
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
    connectAll(model,
               {&AppModel::productsChanged, &AppModel::entitlementsChanged, &AppModel::installedChanged,
                &AppModel::searchTextChanged},
               this, &LibraryPage::sync);
    // Run once so the page is right before the first signal arrives.
    sync();
}

void LibraryPage::sync()
{
    const auto& state = m_model.library();
    const auto when = now(m_model);
    // The rules get both the library size and the number shown, so a library of 3 whose search
    // matches none can be told apart from a library of 0.
    const auto library = ProductState::libraryProducts(state, when);
    auto shown = matchingSearch(m_model, library);
    const auto installedCount =
        std::ranges::count_if(library, [&](const Product& product) { return state.installed.contains(product.id); });
    const auto updates = ProductState::updates(state, when).size();
    m_header->setSubtitle(
        qt(LibraryRules::librarySubtitle(library.size(), static_cast<std::size_t>(installedCount), updates)));
    m_updateAll->setVisible(LibraryRules::showsUpdateAll(updates));
    const auto body = LibraryRules::libraryBody(library.size(), shown.size());
    m_empty->setVisible(body == LibraryRules::LibraryBody::emptyLibrary);
    m_noMatches->setVisible(body == LibraryRules::LibraryBody::noMatches);
    m_noMatches->setText(qt(LibraryRules::noMatches(m_model.searchText())));
    m_grid->setVisible(body == LibraryRules::LibraryBody::grid);
    // When the grid is hidden it gets an empty list, so its keyed cards are deleted rather than
    // kept; when it shows, the filtered list is moved into the argument instead of copied.
    m_grid->setProducts(body == LibraryRules::LibraryBody::grid ? std::move(shown) : std::vector<Product>{});
}

} // namespace virodo

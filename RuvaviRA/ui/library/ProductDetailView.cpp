#include "RuvaviRA/ui/library/ProductDetailView.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/model/PathDisplay.h"
#include "RuvaviRA/model/ProductState.h"
#include "RuvaviRA/model/rules/LibraryRules.h"
#include "RuvaviRA/model/rules/LocaleFormats.h"
#include "RuvaviRA/ui/ViewSupport.h"
#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/ConfirmationPanel.h"
#include "RuvaviRA/ui/controls/ControlPainting.h"
#include "RuvaviRA/ui/controls/GoldProgressBar.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/PageFocus.h"
#include "RuvaviRA/ui/controls/Panel.h"
#include "RuvaviRA/ui/controls/ScrollArea.h"
#include "RuvaviRA/ui/controls/Shadows.h"
#include "RuvaviRA/ui/controls/Symbols.h"
#include "RuvaviRA/ui/controls/ThemeStyle.h"
#include "RuvaviRA/ui/layouts/Layouts.h"
#include "RuvaviRA/ui/layouts/PageLayouts.h"
#include "RuvaviRA/ui/library/KeyedWidgets.h"
#include "RuvaviRA/ui/library/ProductViews.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

namespace {

// Wrapped text with room added between its lines, as the page's paragraphs and notes have; text() stays the
// plain text it shows. A text of any length is laid out once per width (its glyphs kept for painting), and
// only the lines in the part to paint are painted. Laying a long text out shapes it whole, so a long one is
// laid out only at the width it is given: the layouts above ask for heights at widths it never shows (their
// own hints, the columns' switch width), and get an estimate from its advance there.
class SpacedTextLabel : public QLabel {
public:
    SpacedTextLabel(const QFont& font, const QColor& color, qreal lineSpacing, QWidget* parent)
        : QLabel(parent), m_lineSpacing(lineSpacing)
    {
        showPlainText(*this, font, color);
        setWordWrap(true);
    }

    // The columns ask for the heights of a few widths over and over while they settle.
    int heightForWidth(int width) const override
    {
        Layouts& layouts = layoutsOfText();
        if (const auto known = layouts.heights.constFind(width); known != layouts.heights.cend())
            return *known;
        if (!laysOutAt(width)) {
            if (layouts.estimates.size() >= 64)
                layouts.estimates.clear();
            return *layouts.estimates.insert(width, estimatedHeight(width));
        }
        if (layouts.heights.size() >= 64)
            layouts.heights.clear();
        const int height = static_cast<int>(std::ceil(layOut(width)));
        layouts.heights.insert(width, height);
        return height;
    }
    // As a wrapped label's: its one line, at most about eighty letters wide.
    QSize sizeHint() const override
    {
        const qreal eightyLetters = 80 * QFontMetricsF(font()).horizontalAdvance(QLatin1Char('n'));
        const int width =
            static_cast<int>(std::ceil(std::min(eightyLetters, ControlPainting::advance(font(), text()))));
        return {width, heightForWidth(width)};
    }
    // Its lines break anywhere in a word that does not fit: no width is too narrow.
    QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing()}; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        layOut(width());
        for (const auto& piece : layoutsOfText().pieces)
            piece->draw(&painter, QPointF(), {}, event->rect());
    }

    // Given its width, a long text is laid out there; where the layout placed it by an estimate that was off,
    // it asks again, and gets the height it takes.
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        Layouts& layouts = layoutsOfText();
        const auto estimate = layouts.estimates.constFind(width());
        if (estimate != layouts.estimates.cend() && *estimate != heightForWidth(width()))
            updateGeometry();
    }

private:
    // Shorter texts are laid out at any width asked: that costs less than a second pass of the layouts above.
    static constexpr qsizetype kLaidOutAnywhere = 1000;

    // One layout per line of the text, kept while the text and the font stay.
    struct Layouts {
        bool built = false;
        QString text;
        QFont font;
        std::vector<std::unique_ptr<QTextLayout>> pieces;
        int width = -1;
        qreal height = 0;
        QHash<int, int> heights;
        QHash<int, int> estimates;
    };

    Layouts& layoutsOfText() const
    {
        if (m_layouts.built && m_layouts.text == text() && m_layouts.font == font())
            return m_layouts;
        m_layouts = Layouts{true, text(), font(), {}, -1, 0, {}, {}};
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        for (const QString& piece : text().split(QLatin1Char('\n'))) {
            auto layout = std::make_unique<QTextLayout>(piece, font());
            layout->setTextOption(option);
            layout->setCacheEnabled(true);
            m_layouts.pieces.push_back(std::move(layout));
        }
        return m_layouts;
    }

    bool laysOutAt(int width) const
    {
        return text().size() <= kLaidOutAnywhere || (testAttribute(Qt::WA_Resized) && width == this->width());
    }

    // About the height the text takes `width` wide: each line of it as many lines as its advance fills, the
    // advance of a long line taken from its start.
    int estimatedHeight(int width) const
    {
        constexpr qsizetype sample = 256;
        const QFontMetricsF metrics(font());
        const qreal lineHeight = metrics.ascent() + metrics.descent();
        qreal lines = 0;
        for (const QString& piece : text().split(QLatin1Char('\n'))) {
            const qreal advance = piece.size() <= sample
                ? metrics.horizontalAdvance(piece)
                : metrics.horizontalAdvance(piece.left(sample)) * static_cast<qreal>(piece.size()) / sample;
            lines += std::max<qreal>(1, std::ceil(advance / std::max(1, width)));
        }
        return static_cast<int>(std::ceil(lines * lineHeight + (lines - 1) * m_lineSpacing));
    }

    // Lays the text out `width` wide; the height it takes.
    qreal layOut(int width) const
    {
        Layouts& layouts = layoutsOfText();
        if (layouts.width == width)
            return layouts.height;
        qreal top = 0;
        bool first = true;
        for (const auto& layout : layouts.pieces) {
            layout->beginLayout();
            for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
                line.setLineWidth(width);
                top += first ? 0 : m_lineSpacing;
                first = false;
                line.setPosition(QPointF(0, top));
                top += line.height();
            }
            layout->endLayout();
        }
        m_layouts.width = width;
        m_layouts.height = top;
        return top;
    }

    qreal m_lineSpacing;
    mutable Layouts m_layouts;
};

// "Details": the latest release's facts and the formats, as label and value rows.
QWidget* detailsPanel(const Product& product)
{
    auto* panel = new Panel(QString("Details"));
    panel->setObjectName("detailsPanel");
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    for (const auto& row : LibraryRules::detailsRows(product)) {
        auto* line = new QHBoxLayout;
        auto* label = makeTextLabel(qt(row.label), Theme::ui(12.5), Theme::textTertiary(), content);
        label->setObjectName("detailsLabel");
        line->addWidget(label, 0, Qt::AlignTop);
        line->addSpacing(12);
        // The value takes all the room the label leaves, so it breaks only when it really does not fit on one
        // line there; a wrapped label's own size hint would break it much sooner.
        // A value from the service is bounded by the room on screen: three lines at most.
        auto* value = new WrappedLabel(qt(row.value), Theme::ui(12.5, QFont::Medium), Theme::text(), 3, content);
        value->setObjectName("detailsValue");
        value->setAlignment(Qt::AlignRight | Qt::AlignTop);
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        value->setSizePolicy(policy);
        line->addWidget(value, 1, Qt::AlignTop);
        rows->addLayout(line);
    }
    panel->setContent(content);
    return panel;
}

} // namespace

// "On This Computer": each installed bundle with its folder and a reveal button, then notes on missing
// bundles, copies elsewhere and an installation made without us.
class InstalledPanel : public Panel {
public:
    InstalledPanel(AppModel& model, const InstalledProduct& installed) : Panel(QString("On This Computer"))
    {
        setObjectName("installedPanel");
        auto* content = new QWidget;
        auto* rows = new QVBoxLayout(content);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(10);
        for (const auto& item : installed.items)
            rows->addWidget(itemRow(model, item, content));
        for (const auto& note : LibraryRules::installedNotes(installed)) {
            auto* label = makeTextLabel(qt(note.text), Theme::ui(11.5), tintColor(note.tint), content);
            label->setObjectName("installedNote");
            label->setWordWrap(true);
            rows->addWidget(label);
        }
        setContent(content);
    }

private:
    static QWidget* itemRow(AppModel& model, const InstalledItem& item, QWidget* parent)
    {
        auto* row = new QWidget(parent);
        row->setObjectName("installedItem");
        row->setProperty("path", qt(item.path));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        auto* chipBox = new QWidget(row);
        chipBox->setFixedWidth(48);
        auto* chipLine = new QHBoxLayout(chipBox);
        chipLine->setContentsMargins(0, 0, 0, 0);
        chipLine->addWidget(new FormatChip(qt(item.format.shortName()), chipBox), 0, Qt::AlignLeft);
        line->addWidget(chipBox);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* name =
            makeTextLabel(qt(LibraryRules::fileName(item.path)), Theme::ui(12.5, QFont::Medium), Theme::text(), row);
        name->setObjectName("itemName");
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        texts->addWidget(name);
        const auto folder = PathDisplay::abbreviatingHome(LibraryRules::folderOf(item.path), model.services().home);
        // A folder keeps where it starts and its own name.
        auto* folderLabel = new ElidedLabel(qt(folder), Theme::ui(11), Theme::textTertiary(), Qt::ElideMiddle, row);
        folderLabel->setAccessibleName(folderLabel->text());
        folderLabel->setObjectName("itemFolder");
        texts->addWidget(folderLabel);
        line->addLayout(texts, 1);
        auto* reveal = new QToolButton(row);
        reveal->setObjectName("revealItemButton");
        reveal->setAutoRaise(true);
        reveal->setIcon(Symbols::icon(Symbol::arrowOutOfSquare, Theme::textTertiary()));
        setPlainToolTip(*reveal, "Show in File Manager");
        reveal->setAccessibleName("Show in File Manager");
        QObject::connect(reveal, &QToolButton::clicked, row,
                         [&model, path = item.path] { model.revealItemInFileManager(path); });
        line->addWidget(reveal);
        return row;
    }
};

ProductDetailView::ProductDetailView(AppModel& model, std::string productId, QWidget* parent)
    : QWidget(parent), m_model(model), m_productId(std::move(productId)), m_stack(new QStackedLayout(this))
{
    setObjectName("productDetailView");

    m_gone = makeTextLabel("This product is no longer in the catalog.", Theme::ui(13), Theme::textSecondary(), this);
    m_gone->setObjectName("productGone");
    m_gone->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_gone);

    m_scroll = new ScrollArea(this);
    makeSeeThrough(*m_scroll);
    auto* content = new QWidget;
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // The hero: the artwork fading into the backdrop under a scrim, the texts at its bottom left.
    auto* hero = new QWidget(content);
    hero->setObjectName("productHero");
    hero->setFixedHeight(320);
    auto* heroLayers = new QStackedLayout(hero);
    heroLayers->setStackingMode(QStackedLayout::StackAll);
    // Over the artwork, so that it paints the name's shadow on top of it.
    auto* texts = new ShadowRoom(hero);
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(36, 0, 36, 4);
    textColumn->setSpacing(8);
    textColumn->addStretch(1);
    m_category = new CapsLabel({}, Theme::gold(), texts);
    m_category->setObjectName("heroCategory");
    textColumn->addWidget(m_category);
    // One line each, ending in an ellipsis when the hero is too narrow for them.
    m_name = new ElidedLabel({}, Theme::display(48), Theme::text(), Qt::ElideRight, texts);
    m_name->setObjectName("heroName");
    m_nameShadow = new CastShadow(*m_name, Shadow{withOpacity(Qt::black, 0.5), 12, QPointF()});
    textColumn->addWidget(m_name);
    QFont italic = Theme::display(18);
    italic.setItalic(true);
    m_tagline = new ElidedLabel({}, italic, Theme::textSecondary(), Qt::ElideRight, texts);
    m_tagline->setObjectName("heroTagline");
    textColumn->addWidget(m_tagline);
    m_chips = new QHBoxLayout;
    m_chips->setSpacing(6);
    m_chips->setContentsMargins(0, 4, 0, 0);
    textColumn->addLayout(m_chips);
    heroLayers->addWidget(texts);
    page->addWidget(hero);

    // The body: at most 1200 wide, at the leading edge.
    auto* bodyRow = new QHBoxLayout;
    bodyRow->setContentsMargins(0, 0, 0, 0);
    auto* body = new ShadowRoom(content);
    body->setMaximumWidth(1200);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(36, 22, 36, 44);
    bodyColumn->setSpacing(28);

    bodyColumn->addLayout(makeActionBar(body));

    auto* columns = new QWidget(body);
    auto* split =
        new SplitColumnsLayout(SplitColumns{.sideWidth = 330, .spacing = 28, .minimumMainWidth = 380}, columns);
    auto* main = new QWidget(columns);
    main->setObjectName("mainColumn");
    auto* mainColumn = new QVBoxLayout(main);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(28);
    auto* about = new QVBoxLayout;
    about->setSpacing(12);
    about->addWidget(new CapsLabel("About", {}, main));
    m_paragraphs = new QVBoxLayout;
    m_paragraphs->setSpacing(12);
    about->addLayout(m_paragraphs);
    mainColumn->addLayout(about);
    m_release = new QWidget(main);
    m_release->setObjectName("releaseBlock");
    auto* release = new QVBoxLayout(m_release);
    release->setContentsMargins(0, 0, 0, 0);
    release->setSpacing(10);
    m_releaseCaption = new CapsLabel({}, {}, m_release);
    m_releaseCaption->setObjectName("releaseCaption");
    release->addWidget(m_releaseCaption);
    m_releaseDate = makeTextLabel({}, Theme::ui(12), Theme::textTertiary(), m_release);
    m_releaseDate->setObjectName("releaseDate");
    release->addWidget(m_releaseDate);
    m_releaseNotes = new SpacedTextLabel(Theme::ui(13.5), Theme::textSecondary(), 3, m_release);
    m_releaseNotes->setObjectName("releaseNotes");
    release->addWidget(m_releaseNotes);
    mainColumn->addWidget(m_release);
    mainColumn->addStretch(1);
    auto* side = new QWidget(columns);
    side->setObjectName("sideColumn");
    m_side = new QVBoxLayout(side);
    m_side->setContentsMargins(0, 0, 0, 0);
    m_side->setSpacing(16);
    split->addWidget(main);
    split->addWidget(side);
    bodyColumn->addWidget(columns);
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bodyRow->addWidget(body, 1);
    bodyRow->addStretch(0);
    page->addLayout(bodyRow);
    page->addStretch(1);

    m_scroll->setWidget(content);
    content->setAutoFillBackground(false);
    m_stack->addWidget(m_scroll);

    // Built last so that it sits behind the texts; the hero's stack draws the artwork under them.
    m_artwork = new ProductArtwork(Product(), hero);
    m_artwork->setOverlay([](QPainter& painter, const QRectF& bounds) {
        QLinearGradient scrim(bounds.topLeft(), bounds.topRight());
        scrim.setColorAt(0, withOpacity(Theme::canvas(), 0.8));
        scrim.setColorAt(0.45, withOpacity(Theme::canvas(), 0.35));
        scrim.setColorAt(0.75, Qt::transparent);
        painter.fillRect(bounds, scrim);
    });
    m_artwork->setFadeOut(0.35);
    heroLayers->addWidget(m_artwork);
    m_artwork->lower();

    connectAll(model, {&AppModel::productsChanged, &AppModel::entitlementsChanged, &AppModel::installedChanged}, this,
               &ProductDetailView::sync);
    connectJob(
        model, this, [this] { return m_productId; }, [this] { sync(); });
    sync();
}

QLayout* ProductDetailView::makeActionBar(QWidget* body)
{
    auto* bar = new QVBoxLayout;
    bar->setSpacing(12);
    // One row of buttons, whose controls stand in for each other when one goes.
    auto* actionBar = new QWidget(body);
    actionBar->setObjectName("actionBar");
    PageFocus::setGroup(*actionBar);
    auto* buttons = new QHBoxLayout(actionBar);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(12);
    const Product none;
    m_action = new ProductActionButton(m_model, none, true, actionBar);
    m_reveal = new QuietButton("Show in File Manager", true, {}, actionBar);
    m_reveal->setObjectName("revealButton");
    m_reveal->setSymbol(Symbol::folder);
    connect(m_reveal, &QAbstractButton::clicked, this, [this] {
        if (m_product)
            m_model.revealInFileManager(*m_product);
    });
    m_menuButton = new QuietButton({}, true, {}, actionBar);
    m_menuButton->setObjectName("productMenuButton");
    m_menuButton->setSymbol(Symbol::ellipsis, 18);
    m_menuButton->setAccessibleName("More");
    connect(m_menuButton, &QAbstractButton::clicked, this, &ProductDetailView::showMenu);
    m_status = new StatusLabel({}, {}, actionBar);
    m_status->setObjectName("productStatus");
    buttons->addWidget(m_action);
    buttons->addWidget(m_reveal);
    buttons->addWidget(m_menuButton);
    buttons->addStretch(1);
    buttons->addWidget(m_status);
    bar->addWidget(actionBar);
    m_progress = new GoldProgressBar(std::nullopt, body);
    m_progress->setObjectName("productProgress");
    m_progress->setMaximumWidth(420);
    bar->addWidget(m_progress);
    return bar;
}

QString ProductDetailView::navigationTitle() const { return m_product ? qt(m_product->name) : QString(); }

void ProductDetailView::sync()
{
    const auto found = ProductState::product(m_model.library(), m_productId);
    if (!found) {
        m_product.reset();
        m_stack->setCurrentWidget(m_gone);
        setWindowTitle({});
        return;
    }
    const bool changed = m_product != found;
    m_product = found;
    m_stack->setCurrentWidget(m_scroll);
    setWindowTitle(qt(found->name));
    if (changed) {
        syncHero(*found);
        syncMainColumn(*found);
    }
    syncActionBar(*found);
    syncSideColumn(*found);
}

void ProductDetailView::syncHero(const Product& product)
{
    m_artwork->setProduct(product);
    m_category->setText(qt(product.category));
    m_name->setText(qt(product.name));
    m_nameShadow->shapeChanged(*m_name);
    m_tagline->setText(qt(product.tagline));
    clearLayout(m_chips);
    for (const auto& format : LibraryRules::sortedFormats(product))
        m_chips->addWidget(new FormatChip(qt(format.shortName())));
    if (product.status == ProductStatus::beta())
        m_chips->addWidget(new FormatChip("BETA"));
    for (int index = 0; index < m_chips->count(); ++index)
        m_chips->itemAt(index)->widget()->show();
    m_chips->addStretch(1);
}

void ProductDetailView::syncActionBar(const Product& product)
{
    const auto& state = m_model.library();
    const auto bar = LibraryRules::actionBar(state, product, now(m_model));
    m_action->setProduct(product);
    m_reveal->setVisible(bar.showsReveal);
    m_menuButton->setVisible(bar.showsMenu);
    const auto status = ProductState::status(state, product, now(m_model));
    m_status->setText(qt(status.text));
    m_status->setColor(tintColor(LibraryRules::toneTint(status.tone)));
    if (const auto job = state.jobs.find(product.id); job != state.jobs.end())
        m_progress->setFraction(job->second.fraction());
    m_progress->setVisible(bar.showsProgress);
}

void ProductDetailView::syncMainColumn(const Product& product)
{
    clearLayout(m_paragraphs);
    for (const auto& paragraph : LibraryRules::paragraphs(product.summary)) {
        auto* label = new SpacedTextLabel(Theme::ui(14), withOpacity(Theme::text(), 0.88), 4, nullptr);
        label->setText(qt(paragraph));
        label->setObjectName("aboutParagraph");
        m_paragraphs->addWidget(label);
        label->show();
    }
    const auto& release = product.latestRelease;
    m_release->setVisible(release.has_value());
    if (!release)
        return;
    m_releaseCaption->setText(qt(LibraryRules::whatsNewCaption(*release)));
    m_releaseDate->setText(qt(LocaleFormats::longDate(release->releasedAt)));
    m_releaseNotes->setText(qt(LibraryRules::releaseNotes(*release)));
}

void ProductDetailView::syncSideColumn(const Product& product)
{
    const auto installed = m_model.installed().find(product.id);
    auto entry =
        installed == m_model.installed().end() ? std::optional<InstalledProduct>() : std::optional(installed->second);
    // Rebuilt only when what they show changed, so a job's progress leaves them be.
    if (m_panelsBuilt && entry == m_panelEntry && m_panelProduct == product)
        return;
    m_panelsBuilt = true;
    m_panelEntry = std::move(entry);
    m_panelProduct = product;
    clearLayout(m_side);
    m_installedPanel = m_panelEntry ? new InstalledPanel(m_model, *m_panelEntry) : nullptr;
    // Shown at once: a widget added to a shown page would otherwise only appear with the next events.
    if (m_installedPanel) {
        m_side->addWidget(m_installedPanel);
        m_installedPanel->show();
    }
    m_detailsPanel = detailsPanel(product);
    m_side->addWidget(m_detailsPanel);
    m_detailsPanel->show();
    m_side->addStretch(1);
}

void ProductDetailView::showMenu()
{
    if (!m_product)
        return;
    const auto bar = LibraryRules::actionBar(m_model.library(), *m_product, now(m_model));
    auto* menu = new QMenu(this);
    menu->setObjectName("productPageMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    themeMenu(*menu);
    if (bar.offersReinstall) {
        auto* reinstall = menu->addAction(qt(LibraryRules::menuText(LibraryRules::MenuItem::reinstall)));
        reinstall->setObjectName("reinstallItem");
        connect(reinstall, &QAction::triggered, this, [this] {
            if (m_product)
                m_model.install(*m_product);
        });
    }
    auto* uninstall = menu->addAction(qt(LibraryRules::menuText(LibraryRules::MenuItem::uninstall)));
    uninstall->setObjectName("uninstallItem");
    markDestructive(*uninstall);
    connect(uninstall, &QAction::triggered, this, &ProductDetailView::confirmUninstall);
    menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
}

void ProductDetailView::confirmUninstall()
{
    if (!m_product || m_confirmation)
        return;
    const auto title = qt(LibraryRules::uninstallTitle(*m_product));
    m_confirmation = ConfirmationPanel::open(
        *this, "uninstallConfirmation",
        {title,
         "The installed plugin files move to the Trash. Your licence stays on your account, so you can install "
         "again at any time.",
         "Move to Trash", true},
        "moveToTrashButton");
    connect(m_confirmation, &ConfirmationPanel::confirmed, this, [this] {
        // The question may have stood open while a job began or the installation went: only a managed, idle
        // installation is removed.
        if (m_product && LibraryRules::canUninstallNow(m_model.library(), *m_product))
            m_model.uninstall(*m_product);
    });
}

} // namespace virodo

/*
 * Builds the library's product views: the grid card, the artwork it shows, the action button and
 * the product menu, plus the hover edge and the accessibility description the card uses. A
 * ProductCard owns a ProductArtwork, a ProductActionButton, a status label, a progress bar and a
 * HoverEdge, and it and its button each resync on the model's installed and entitlement changes
 * and on the job of their product. The button derives an ActionLook from the model and rebuilds
 * its controls only when that look changes; a press dispatches on the look's call. A card click
 * and the menu's "Show Details" both push the product onto the model's path.
 */
#include "RuvaviRA/ui/library/ProductViews.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/ui/ViewSupport.h"
#include "RuvaviRA/ui/controls/ActivityIndicator.h"
#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/FocusRing.h"
#include "RuvaviRA/ui/controls/GoldProgressBar.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/PageFocus.h"
#include "RuvaviRA/ui/controls/Shadows.h"
#include "RuvaviRA/ui/controls/SymbolView.h"
#include "RuvaviRA/ui/controls/TabOrder.h"
#include "RuvaviRA/ui/controls/ThemeStyle.h"
#include "RuvaviRA/ui/library/ArtworkCache.h"
#include "RuvaviRA/ui/library/KeyedWidgets.h"
#include "RuvaviRA/visual/Backdrop.h"
#include "RuvaviRA/visual/GeneratedCover.h"
#include "RuvaviRA/visual/PictureCache.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

using namespace std::chrono_literals;
using LibraryRules::ActionCall;
using LibraryRules::ActionLook;

namespace {

// Nullptr when the model's installed map holds nothing under the identifier; the action look reads
// that as having no application.
const InstalledProduct* installationOf(const AppModel& model, const std::string& productId)
{
    const auto found = model.installed().find(productId);
    return found == model.installed().end() ? nullptr : &found->second;
}

// The label of an installed product without an application to open: a check mark and "Installed".
QWidget* installedLabel(const QString& text, bool large, QWidget* parent)
{
    // One number serves as both the symbol size and the font size, matching the 13 and 12 of the
    // text control in ProductActionButton::rebuild.
    const qreal size = large ? 13 : 12;
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addWidget(new SymbolView(Symbol::checkmark, size, Theme::success(), box));
    row->addWidget(makeTextLabel(text, Theme::ui(size, QFont::Medium), Theme::success(), box));
    return box;
}

// The artwork shape of a card: the card's rounded top, square at the bottom where the texts begin.
QPainterPath roundedShape(const QRectF& rect, qreal radius, bool bottomToo)
{
    // A zero or negative radius gives a plain rectangle, even when the bottom should be rounded
    // too.
    if (radius <= 0) {
        QPainterPath path;
        path.addRect(rect);
        return path;
    }
    if (bottomToo)
        return continuousRoundedRect(rect, radius);
    // The bottom half is extended below the rectangle so its corners fall outside, then cut off.
    QPainterPath path = continuousRoundedRect(rect.adjusted(0, 0, 0, radius * 2), radius);
    QPainterPath bounds;
    bounds.addRect(rect);
    return path.intersected(bounds);
}

// The card as assistive tools see it: one element holding its children, named after the product, with
// the action "Show Details" that a click performs.
class CardAccessible : public QAccessibleWidget {
public:
    // The Grouping role makes the card one element that holds its children.
    explicit CardAccessible(ProductCard* card) : QAccessibleWidget(card, QAccessible::Grouping) { }

    QStringList actionNames() const override { return QAccessibleWidget::actionNames() << showDetails(); }

    // Any action name other than "Show Details" goes on to the widget's default handling.
    void doAction(const QString& name) override
    {
        if (name == showDetails())
            static_cast<ProductCard*>(widget())->showDetails();
        else
            QAccessibleWidget::doAction(name);
    }

    static QString showDetails() { return QStringLiteral("Show Details"); }
};

// Returns an interface only for objects whose class name is exactly ProductCard's; nullptr leaves
// every other object to Qt's other factories and defaults.
QAccessibleInterface* accessibleCard(const QString& className, QObject* object)
{
    if (className == QLatin1String(ProductCard::staticMetaObject.className()) && object->isWidgetType())
        return new CardAccessible(static_cast<ProductCard*>(object));
    return nullptr;
}

} // namespace

// The product is pushed on top of the current path, so opening a product from a page nests below
// it rather than replacing it.
void openProductPage(AppModel& model, const std::string& productId)
{
    auto path = model.path();
    path.push_back(productId);
    model.setPath(std::move(path));
}

QColor tintColor(LibraryRules::Tint tint)
{
    using LibraryRules::Tint;
    switch (tint) {
    case Tint::gold:
        return Theme::gold();
    case Tint::textSecondary:
        return Theme::textSecondary();
    case Tint::textTertiary:
        return Theme::textTertiary();
    case Tint::info:
        return Theme::info();
    case Tint::success:
        return Theme::success();
    case Tint::warning:
        return Theme::warning();
    case Tint::danger:
        return Theme::danger();
    }
    // Reached only for a value outside the listed cases.
    return Theme::text();
}

// --- HoverEdge -------------------------------------------------------------------------------------------------

HoverEdge::HoverEdge(qreal cornerRadius, double goldOpacity, std::chrono::milliseconds duration, QWidget* parent)
    : QWidget(parent)
    , m_cornerRadius(cornerRadius)
    , m_goldOpacity(goldOpacity)
    , m_amount(this, 0, duration, QEasingCurve::OutCubic)
{
    // The edge lies over the card, and is raised in its resizeEvent, so it must let presses and
    // hover pass through to the card.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The jump is for a card that now shows another product, so the old hover does not fade out
// visibly.
void HoverEdge::setHovering(bool hovering, bool animated)
{
    if (animated)
        m_amount.animateTo(hovering ? 1 : 0);
    else
        m_amount.jumpTo(hovering ? 1 : 0);
}

// The callback receives each new amount from 0 to 1; the card uses it to lift itself and blend its
// shadows.
void HoverEdge::setOnChange(std::function<void(double)> onChange) { m_amount.setOnChange(std::move(onChange)); }

void HoverEdge::paintEvent(QPaintEvent*)
{
    // The panel's own edge gives way to the gold one as the pointer comes in.
    QPainter painter(this);
    // At 0.25 the plain border is drawn at 0.75 opacity and the gold one at 0.25 times the gold
    // opacity; at 0 or 1 only one of them is drawn.
    const double amount = m_amount.value();
    if (amount < 1) {
        painter.setOpacity(1 - amount);
        Glass::paintBorder(painter, rect(), m_cornerRadius);
    }
    if (amount > 0) {
        painter.setOpacity(amount);
        Glass::paintBorder(painter, rect(), m_cornerRadius, withOpacity(Theme::gold(), m_goldOpacity));
    }
    // The focus ring is read from the parent and drawn at full opacity over both borders, whatever
    // the hover amount.
    if (const FocusRing* ring = FocusRing::of(parentWidget())) {
        painter.setOpacity(1);
        ring->paint(painter, rect(), m_cornerRadius);
    }
}

// --- ProductArtwork --------------------------------------------------------------------------------------

ProductArtwork::ProductArtwork(const Product& product, QWidget* parent, ArtworkCache* cache)
    : QWidget(parent), m_cache(cache ? *cache : ArtworkCache::shared()), m_fade(this, 1, 250ms, QEasingCurve::OutCubic)
{
    setObjectName("productArtwork");
    // The rounded clip leaves the corners unpainted, so what lies behind the widget must show
    // through there.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_product = product;
    load();
}

void ProductArtwork::setProduct(const Product& product)
{
    // Compared before the assignment: a change to other fields only repaints the generated cover,
    // without asking the cache again.
    const bool addressChanged = product.artworkURL != m_product.artworkURL;
    m_product = product;
    if (addressChanged)
        load();
    update();
}

void ProductArtwork::load()
{
    const auto url = m_product.artworkURL;
    // The picture of another address never stands in: the cover shows until this one's arrives.
    m_image = url ? m_cache.cachedImage(*url) : QImage();
    m_fade.jumpTo(1);
    update();
    if (!url || !m_image.isNull())
        return;
    // The callback compares the address it captured with the current one, since setProduct may
    // have loaded another address before this one arrives.
    m_cache.image(*url, this, [this, url](const QImage& image) {
        if (m_product.artworkURL != url)
            return; // the product shows another picture by now
        m_image = image;
        // A null result leaves the cover showing; a real image fades in from 0 to 1 over the
        // fade's 250 milliseconds.
        if (!image.isNull()) {
            m_fade.jumpTo(0);
            m_fade.animateTo(1);
        }
        update();
    });
}

void ProductArtwork::setCornerRadius(qreal radius, bool bottomToo)
{
    m_radius = radius;
    m_roundsBottom = bottomToo;
    update();
}

void ProductArtwork::setAspectRatio(std::optional<double> ratio)
{
    m_aspectRatio = ratio;
    QSizePolicy policy = sizePolicy();
    // Height for width is asked of layouts only while a ratio is set.
    policy.setHeightForWidth(ratio.has_value());
    setSizePolicy(policy);
    updateGeometry();
}

void ProductArtwork::setOverlay(std::function<void(QPainter&, const QRectF&)> overlay)
{
    m_overlay = std::move(overlay);
    update();
}

void ProductArtwork::setFadeOut(std::optional<double> from)
{
    m_fadeOut = from;
    update();
}

bool ProductArtwork::hasHeightForWidth() const { return m_aspectRatio.has_value(); }

int ProductArtwork::heightForWidth(int width) const
{
    // With a 16 to 9 ratio, a width of 320 gives lround(180.0), which is 180; -1 is Qt's answer
    // for no preference.
    return m_aspectRatio ? static_cast<int>(std::lround(width / *m_aspectRatio)) : -1;
}

QSize ProductArtwork::sizeHint() const
{
    const int width = 320;
    // Without a ratio the hint is 320 by 180, the same as a 16 to 9 ratio would give.
    return {width, m_aspectRatio ? heightForWidth(width) : 180};
}

void ProductArtwork::paintEvent(QPaintEvent*)
{
    const QRectF bounds = rect();
    if (bounds.isEmpty())
        return;
    // A picture that fades out is drawn on a layer of its own first, whose alpha the fade then scales.
    QImage layer;
    if (m_fadeOut) {
        const qreal ratio = devicePixelRatioF();
        // The layer has device pixels: a 320 by 180 widget at ratio 2 gets a 640 by 360 image.
        layer = QImage((bounds.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
    }
    QPainter painter;
    if (m_fadeOut)
        painter.begin(&layer);
    else
        painter.begin(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Cover, image and overlay are all clipped to the card's shape.
    painter.setClipPath(roundedShape(bounds, m_radius, m_roundsBottom));
    // When wholeDevicePixels yields a pixel size, the cover is drawn as one picture for that size;
    // otherwise it is painted straight into the bounds.
    if (const auto pixels = wholeDevicePixels(bounds.size(), devicePixelRatioF()))
        painter.drawImage(bounds.topLeft(), GeneratedCover::picture(*pixels, devicePixelRatioF(), m_product));
    else
        GeneratedCover::paint(painter, bounds, m_product);
    if (!m_image.isNull()) {
        // Fill the frame, keeping the image's proportions; what spills over is clipped.
        const QSizeF size = QSizeF(m_image.size()).scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(bounds.center() - QPointF(size.width() / 2, size.height() / 2), size);
        // The fade's opacity applies only to the image, so the cover stays under it while it comes
        // in.
        painter.setOpacity(m_fade.value());
        painter.drawImage(target, m_image);
        painter.setOpacity(1);
    }
    // The overlay is painted after the image and, when fading out, into the layer, so the fade
    // covers it too.
    if (m_overlay)
        m_overlay(painter, bounds);
    if (!m_fadeOut)
        return;
    QLinearGradient fade(bounds.topLeft(), bounds.bottomLeft());
    fade.setColorAt(0, Qt::black);
    // The value is a gradient stop, so it belongs in 0 to 1: at 0.6 the top 60 percent stays
    // opaque and the rest fades to transparent at the bottom.
    fade.setColorAt(*m_fadeOut, Qt::black);
    fade.setColorAt(1, Qt::transparent);
    painter.setClipping(false);
    // DestinationIn keeps the layer's pixels and scales their alpha by the gradient's, leaving
    // colour untouched.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.fillRect(bounds, fade);
    painter.end();
    QPainter(this).drawImage(QPointF(0, 0), layer);
}

// --- ProductActionButton -----------------------------------------------------------------------------------

namespace {

LibraryRules::ActionLook actionLookFor(const AppModel& model, const Product& product, const PrimaryAction& action,
                                       bool large)
{
    // The installation may be null, which counts as no application.
    return LibraryRules::actionLook(action, large, LibraryRules::hasApplication(installationOf(model, product.id)));
}

} // namespace

LibraryRules::ActionLook actionLookOf(const AppModel& model, const Product& product, bool large)
{
    // The primary action is worked out against the model's current time on every call.
    return actionLookFor(model, product, ProductState::primaryAction(model.library(), product, now(model)), large);
}

ProductActionButton::ProductActionButton(AppModel& model, const Product& product, bool large, QWidget* parent)
    : QWidget(parent), m_model(model), m_product(product), m_large(large), m_row(new QHBoxLayout(this))
{
    setObjectName("productActionButton");
    setProperty("productId", qt(product.id));
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(8);
    // The button resyncs by itself, whether or not a card holds it.
    connectAll(model, {&AppModel::installedChanged, &AppModel::entitlementsChanged}, this, &ProductActionButton::sync);
    // The identifier is read when the job signal arrives, so after setProduct the button follows
    // the new product's job.
    connectJob(
        model, this, [this] { return m_product.id; }, [this] { sync(); });
    sync();
}

void ProductActionButton::setProduct(const Product& product)
{
    m_product = product;
    setProperty("productId", qt(product.id));
    sync();
}

QString ProductActionButton::text() const { return qt(m_look.text); }

// m_built forces the first build, since the look computed first may equal the default m_look and
// would otherwise never be built.
void ProductActionButton::sync()
{
    const auto look = actionLookOf(m_model, m_product, m_large);
    if (m_built && look == m_look)
        return;
    m_look = look;
    m_built = true;
    rebuild();
}

void ProductActionButton::rebuild()
{
    // The control being replaced may be the one whose press led here: it goes once its signal has returned.
    const QWidget* focused = window()->focusWidget();
    // Whether the keyboard was anywhere inside this button before its controls are replaced.
    const bool hadFocus = focused && isAncestorOf(focused);
    clearLayout(m_row);
    const auto text = qt(m_look.text);
    const auto name = qt(m_look.objectName);
    using Control = ActionLook::Control;
    QWidget* control = nullptr;
    // Every pressable control here connects to press, which dispatches on the look's call rather
    // than on which control was clicked.
    switch (m_look.control) {
    case Control::goldButton: {
        auto* button = new GoldButton(text, m_large, this);
        connect(button, &QAbstractButton::clicked, this, &ProductActionButton::press);
        control = button;
        break;
    }
    case Control::quietButton: {
        auto* button = new QuietButton(text, m_large, {}, this);
        connect(button, &QAbstractButton::clicked, this, &ProductActionButton::press);
        control = button;
        break;
    }
    case Control::installedLabel:
        control = installedLabel(text, m_large, this);
        break;
    case Control::text:
        control = makeTextLabel(text, Theme::ui(m_large ? 13 : 12, QFont::Medium), Theme::textTertiary(), this);
        break;
    // The working state adds its spinner and cancel button straight to the row and leaves control
    // null, so the look's object name is not applied to them.
    case Control::working: {
        if (m_look.showsSpinner) {
            auto* spinner = new ActivityIndicator(ActivityIndicator::Look::row, this);
            spinner->setSpinning(true);
            m_row->addWidget(spinner);
        }
        if (m_look.showsCancel) {
            auto* cancel = new QuietButton({}, m_large, {}, this);
            cancel->setObjectName("cancelButton");
            cancel->setSymbol(Symbol::cross, 10);
            cancel->setAccessibleName(qt(LibraryRules::cancelHelp));
            setPlainToolTip(*cancel, cancel->accessibleName());
            connect(cancel, &QAbstractButton::clicked, this, &ProductActionButton::press);
            m_row->addWidget(cancel);
        }
        break;
    }
    case Control::nothing:
        break;
    }
    if (control) {
        control->setObjectName(name);
        m_row->addWidget(control);
    }
    // Shown at once rather than with the next events, so that a shown row never lacks its control.
    for (int index = 0; index < m_row->count(); ++index)
        m_row->itemAt(index)->widget()->show();
    // New controls join the end of the window's tab order; they are read where this button stands.
    TabOrder::placeAt(this, this);
    // The keyboard stays where it was: on the control that took the place of the one pressed.
    if (hadFocus) {
        // Focus goes to the first descendant in findChildren order that takes Tab focus and is
        // visible and enabled; labels are skipped, and with no such control the focus is left
        // where it fell.
        for (auto* next : findChildren<QWidget*>()) {
            if ((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(this) && next->isEnabled()) {
                next->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
    // A button inside a parent stays shown even with nothing in it; only a top-level one with
    // nothing to show is hidden.
    setVisible(m_look.control != Control::nothing || !isWindow());
    updateGeometry();
}

void ProductActionButton::press()
{
    // The call is the one of the look last built, which sync keeps current on each model change.
    switch (m_look.call) {
    case ActionCall::install:
        m_model.install(m_product);
        break;
    case ActionCall::openApp:
        m_model.openApp(m_product);
        break;
    case ActionCall::cancel:
        m_model.cancel(m_product.id);
        break;
    case ActionCall::claim:
        // The claim runs on by itself; the model ignores a second one while the first runs.
        m_model.claim(m_product);
        break;
    case ActionCall::none:
        break;
    }
}

// --- Product menu -------------------------------------------------------------------------------------------

QMenu* makeProductMenu(AppModel& model, const Product& product, QWidget* parent)
{
    // Each menu deletes itself when closed, so callers build a new one each time it opens.
    auto* menu = new QMenu(parent);
    menu->setObjectName("productMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    themeMenu(*menu);
    using LibraryRules::MenuItem;
    // Items come in LibraryRules' order, and a divider becomes a separator rather than an action.
    for (const auto item : LibraryRules::menuItems(model.library(), product, now(model))) {
        if (item == MenuItem::divider) {
            menu->addSeparator();
            continue;
        }
        auto* action = menu->addAction(qt(LibraryRules::menuText(item)));
        // The lambdas capture the model and a copy of the product, with the model as their
        // context, so an item acts on the product as it was when the menu was built.
        AppModel* target = &model;
        switch (item) {
        case MenuItem::showDetails:
            action->setObjectName("showDetailsItem");
            QObject::connect(action, &QAction::triggered, &model,
                             [target, id = product.id] { openProductPage(*target, id); });
            break;
        case MenuItem::reveal:
            action->setObjectName("revealItem");
            QObject::connect(action, &QAction::triggered, &model,
                             [target, product] { target->revealInFileManager(product); });
            break;
        case MenuItem::reinstall:
            action->setObjectName("reinstallItem");
            QObject::connect(action, &QAction::triggered, &model, [target, product] { target->install(product); });
            break;
        case MenuItem::uninstall:
            action->setObjectName("uninstallItem");
            markDestructive(*action);
            QObject::connect(action, &QAction::triggered, &model, [target, product] { target->uninstall(product); });
            break;
        case MenuItem::divider:
            break;
        }
    }
    return menu;
}

// --- ProductCard ------------------------------------------------------------------------------------------------

ProductCard::ProductCard(AppModel& model, const Product& product, QWidget* parent)
    : QWidget(parent), m_model(model), m_product(product), m_hover(new Hover(this))
{
    setObjectName("productCard");
    PageFocus::setGroup(*this);
    // The function-local static installs the accessibility factory once per process, when the
    // first card is built; the comma expression only yields a value to hold.
    static const bool describedToAssistiveTools = (QAccessible::installFactory(accessibleCard), true);
    Q_UNUSED(describedToAssistiveTools);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    ShadowHost::adopt(*this);
    // Reached by Tab before its own button; a click opens the product and needs no focus.
    setFocusPolicy(Qt::TabFocus);
    // The ring's callback opens the product, as a click does.
    new FocusRing(this, [this] { showDetails(); });
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    // The top margin of 2 is the card at rest; the hover moves it to the bottom margin.
    column->setContentsMargins(0, 2, 0, 0);

    m_artwork = new ProductArtwork(product, this);
    m_artwork->setAspectRatio(16.0 / 9.0);
    // Only the top is rounded, since the texts continue the panel below the artwork.
    m_artwork->setCornerRadius(Theme::radius, false);
    // Placed by hand: a layout on the artwork would take over its height for width.
    m_badge = new Badge({}, {}, m_artwork);
    m_badge->setObjectName("cardBadge");
    column->addWidget(m_artwork);

    auto* info = new QVBoxLayout;
    info->setContentsMargins(16, 14, 16, 14);
    info->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_name = new ElidedLabel({}, Theme::display(19, QFont::Medium), Theme::text(), Qt::ElideRight, this);
    m_name->setObjectName("cardName");
    m_formats = new ElidedLabel({}, Theme::ui(11.5), Theme::textTertiary(), Qt::ElideRight, this);
    m_formats->setObjectName("cardFormats");
    for (auto* label : {m_name, m_formats}) {
        // A minimum width of 1 lets long names elide instead of widening the card.
        label->setMinimumWidth(1);
        texts->addWidget(label);
    }
    info->addLayout(texts);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    m_status = new StatusLabel({}, {}, this);
    m_status->setObjectName("cardStatus");
    // The status takes the room left over, the action button only what it needs.
    row->addWidget(m_status, 1);
    row->addSpacing(6);
    m_action = new ProductActionButton(model, product, false, this);
    row->addWidget(m_action, 0, Qt::AlignVCenter);
    info->addLayout(row);
    m_progress = new GoldProgressBar(std::nullopt, this);
    m_progress->setObjectName("cardProgress");
    info->addWidget(m_progress);
    column->addLayout(info);
    // Created after every other child so it lies on top; resizeEvent raises it again.
    m_edge = new HoverEdge(Theme::radius, 0.5, 180ms, this);
    // The shadow at rest gives way to the deeper, wider one under the pointer; the page's column paints both.
    auto* restingShadow = new CastShadow(*this, Theme::radius, Shadow{QColor::fromRgbF(0, 0, 0, 0.28f), 14, {0, 6}});
    auto* raisedShadow = new CastShadow(*this, Theme::radius, Shadow{Qt::transparent, 24, {0, 12}});
    // The shadows are inset by the layout's vertical margins, so they follow the panel rather than
    // the whole widget as it lifts.
    const auto castBy = [this](CastShadow& shadow) {
        const auto margins = layout()->contentsMargins();
        shadow.setInsets(QMarginsF(0, margins.top(), 0, margins.bottom()));
    };
    castBy(*restingShadow);
    castBy(*raisedShadow);
    // At amount 0.5 the lift is 1, so the margins are 1 above and 1 below, the resting shadow's
    // alpha is 0.14 and the raised one's 0.225; the margins always sum to 2, so the card's height
    // never changes.
    m_edge->setOnChange([this, restingShadow, raisedShadow, castBy](double amount) {
        // The card rises by two points under the pointer.
        const int lift = static_cast<int>(std::lround(2 * amount));
        layout()->setContentsMargins(0, 2 - lift, 0, lift);
        m_edge->setGeometry(panelRect().toRect());
        castBy(*restingShadow);
        castBy(*raisedShadow);
        restingShadow->setColor(QColor::fromRgbF(0, 0, 0, static_cast<float>(0.28 * (1 - amount))));
        raisedShadow->setColor(QColor::fromRgbF(0, 0, 0, static_cast<float>(0.45 * amount)));
    });
    connect(m_hover, &Hover::changed, this, [this](bool on) { m_edge->setHovering(on); });

    connectAll(model, {&AppModel::installedChanged, &AppModel::entitlementsChanged}, this, &ProductCard::sync);
    connectJob(
        model, this, [this] { return m_product.id; }, [this] { sync(); });
    sync();
}

void ProductCard::setProduct(const Product& product)
{
    // A refresh of the same product keeps the hover and any press under way.
    if (product.id != m_product.id) {
        // Another product: the hover and press belonged to the one before.
        m_pressed = false;
        m_hover->end();
        m_edge->setHovering(false, false);
    }
    m_product = product;
    m_artwork->setProduct(product);
    m_action->setProduct(product);
    sync();
}

void ProductCard::sync()
{
    const auto& state = m_model.library();
    const auto when = now(m_model);
    setAccessibleName(qt(m_product.name));
    m_name->setText(qt(m_product.name));
    m_formats->setText(qt(LibraryRules::formatLine(m_product)));
    const auto badge = LibraryRules::badge(m_product, ProductState::primaryAction(state, m_product, when));
    // Text and tint change only when a badge exists; otherwise the badge is hidden with its old
    // text.
    if (badge) {
        m_badge->setText(qt(badge->text));
        m_badge->setTint(tintColor(badge->tint));
    }
    m_badge->setVisible(badge.has_value());
    // The badge's size may change with its text, so it is placed again.
    placeBadge();
    const auto status = ProductState::status(state, m_product, when);
    m_status->setText(qt(status.text));
    m_status->setColor(tintColor(LibraryRules::toneTint(status.tone)));
    const auto job = state.jobs.find(m_product.id);
    // Without a job the bar is hidden and keeps its last fraction.
    if (job != state.jobs.end())
        m_progress->setFraction(job->second.fraction());
    m_progress->setVisible(job != state.jobs.end());
}

int ProductCard::layoutKind(const AppModel& model, const Product& product)
{
    return layoutKindFor(model, product, ProductState::primaryAction(model.library(), product, now(model)));
}

std::vector<int> ProductCard::layoutKinds(const AppModel& model, const std::vector<Product>& products)
{
    // The holdings are computed once for the whole list, rather than once per product as
    // layoutKind would.
    const ProductState::Holdings holdings(model.library(), now(model));
    std::vector<int> kinds;
    kinds.reserve(products.size());
    for (const auto& product : products)
        kinds.push_back(layoutKindFor(model, product, ProductState::primaryAction(model.library(), product, holdings)));
    return kinds;
}

int ProductCard::layoutKindFor(const AppModel& model, const Product& product, const PrimaryAction& action)
{
    const auto look = actionLookFor(model, product, action, false);
    const bool hasJob = model.jobs().contains(product.id);
    // Control times 8, plus 4 for a spinner, 2 for cancel and 1 for a job: control 5 with a
    // spinner and a job gives 45. The low bits stay below 8, so kinds differ exactly when one of
    // these differs.
    return static_cast<int>(look.control) * 8 + (look.showsSpinner ? 4 : 0) + (look.showsCancel ? 2 : 0)
        + (hasJob ? 1 : 0);
}

bool ProductCard::hasHeightForWidth() const { return true; }

int ProductCard::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

QRectF ProductCard::panelRect() const
{
    // At rest with margins 2 and 0 a 300 high card has its panel from 2 to 300; lifted, from 0 to
    // 298.
    const auto margins = layout()->contentsMargins();
    return QRectF(rect()).adjusted(0, margins.top(), 0, -margins.bottom());
}

void ProductCard::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    Glass::paintBackground(painter, panelRect(), Theme::radius);
    // The shadows are painted after the background, limited to the area being repainted.
    ShadowHost::paint(*this, painter, event->rect());
}

void ProductCard::placeBadge()
{
    const QSize size = m_badge->sizeHint();
    // The badge is a child of the artwork, so these are artwork coordinates: 10 points in from its
    // top right corner.
    m_badge->setGeometry(m_artwork->width() - size.width() - 10, 10, size.width(), size.height());
}

void ProductCard::resizeEvent(QResizeEvent*)
{
    placeBadge();
    m_edge->setGeometry(panelRect().toRect());
    // Raised so that its border and the focus ring lie over the artwork and the texts.
    m_edge->raise();
}

bool ProductCard::isInsideShape(const QPointF& point) const
{
    // Presses in the strip the lift leaves free, or outside the rounded corners, miss the card.
    return continuousRoundedRect(panelRect(), Theme::radius).contains(point);
}

double ProductCard::hoverAmount() const { return m_edge->amount(); }

void ProductCard::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton && isInsideShape(event->position());
    // A press outside the shape is left unaccepted, so the parent receives it.
    event->setAccepted(m_pressed);
}

void ProductCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Both press and release must fall inside the shape, so dragging out of the card before
    // release opens nothing.
    const bool opens = m_pressed && event->button() == Qt::LeftButton && isInsideShape(event->position());
    m_pressed = false;
    if (opens)
        showDetails();
}

void ProductCard::showDetails() { openProductPage(m_model, m_product.id); }

void ProductCard::contextMenuEvent(QContextMenuEvent* event)
{
    if (!isInsideShape(event->pos()))
        return;
    // The menu pops up without blocking and deletes itself when it closes.
    makeProductMenu(m_model, m_product, this)->popup(event->globalPos());
}

} // namespace virodo

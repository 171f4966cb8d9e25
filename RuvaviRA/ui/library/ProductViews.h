#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include "RuvaviRA/model/rules/LibraryRules.h"
#include "RuvaviRA/ui/controls/Animations.h"
#include "RuvaviRA/ui/controls/Hover.h"
#include "VirodoCore/Catalog.h"

class QHBoxLayout;
class QPainter;
class QLabel;
class QMenu;

namespace virodo {

class AppModel;
class ArtworkCache;
class Badge;
class GoldProgressBar;
class StatusLabel;

// The pieces every library page shows a product with: its picture, its main button, its card and the
// card's menu. Each reads the model afresh in `sync()` and writes back only through the model's actions.

// Appends the product to the navigation path, which opens its page.
void openProductPage(AppModel& model, const std::string& productId);
// The theme colour of a role.
QColor tintColor(LibraryRules::Tint tint);
// The edge of a glass panel laid over its children, turning gold under the pointer with an ease-out fade.
// It takes no clicks. Being on top, it also draws its panel's focus ring.
class HoverEdge : public QWidget {
public:
    HoverEdge(qreal cornerRadius, double goldOpacity, std::chrono::milliseconds duration, QWidget* parent);

    // Fades to gold or back, or goes there at once when not `animated`.
    void setHovering(bool hovering, bool animated = true);
    // 0 at rest, 1 under the pointer, in between while it fades.
    double amount() const { return m_amount.value(); }
    void setOnChange(std::function<void(double amount)> onChange);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_cornerRadius;
    double m_goldOpacity;
    AnimatedValue m_amount;
};

// A product's picture: the generated cover at once, with the downloaded artwork faded in over it, filling
// and clipped. A load still running when the product's artwork address changes can no longer show: its
// result is dropped.
class ProductArtwork : public QWidget {
    Q_OBJECT

public:
    explicit ProductArtwork(const Product& product, QWidget* parent = nullptr, ArtworkCache* cache = nullptr);

    const Product& product() const { return m_product; }
    void setProduct(const Product& product);
    // The downloaded image shown over the cover; null while there is none.
    const QImage& image() const { return m_image; }

    // Rounds the corners (the top ones only when `bottomToo` is false).
    void setCornerRadius(qreal radius, bool bottomToo = true);
    // With an aspect ratio (width ÷ height) the height follows the width.
    void setAspectRatio(std::optional<double> ratio);
    // Drawn over the picture, inside its clip: a scrim for texts laid over it.
    void setOverlay(std::function<void(QPainter&, const QRectF&)> overlay);
    // Fades the whole picture out towards the bottom: opaque down to `from` (a fraction of the height),
    // clear at the bottom edge.
    void setFadeOut(std::optional<double> from);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void load();

    Product m_product;
    ArtworkCache& m_cache;
    QImage m_image;
    qreal m_radius = 0;
    bool m_roundsBottom = true;
    std::optional<double> m_aspectRatio;
    std::function<void(QPainter&, const QRectF&)> m_overlay;
    std::optional<double> m_fadeOut;
    AnimatedValue m_fade; // the image's opacity
};

// What the action button of `product` shows now, compact or large.
LibraryRules::ActionLook actionLookOf(const AppModel& model, const Product& product, bool large);

// The one control through which a product is acted on: the product's next step as the model rules it,
// compact or large. It shows what `LibraryRules::actionLook` says and keeps the child control of an
// unchanged look, so a press is never lost to a rebuild.
class ProductActionButton : public QWidget {
    Q_OBJECT

public:
    ProductActionButton(AppModel& model, const Product& product, bool large, QWidget* parent = nullptr);

    void setProduct(const Product& product);
    const LibraryRules::ActionLook& look() const { return m_look; }
    // The text of the button or label shown; empty for the working row and for nothing.
    QString text() const;

    void sync();

private:
    void rebuild();
    void press();

    AppModel& m_model;
    Product m_product;
    bool m_large;
    LibraryRules::ActionLook m_look;
    bool m_built = false;
    QHBoxLayout* m_row;
};

// The context menu of a product: "Show Details", then the housekeeping of an installation, in the theme's
// look with "Uninstall…" marked destructive. It opens with popup() and deletes itself when closed.
QMenu* makeProductMenu(AppModel& model, const Product& product, QWidget* parent);

// The tile of a product in the grids: artwork with its badge, name, format line, status, the compact
// action button and, while a job runs, its progress. A click inside the rounded shape (not on the button),
// or Space or Return while it has the keyboard's focus, opens the product; a right click opens its menu. It
// paints the glow of its button; its own shadow, deeper while it is raised under the pointer, falls on the
// shadow host that holds the grid. A grid may give a card another product as it scrolls: the card then
// starts again at rest.
class ProductCard : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString productId READ productId)

public:
    ProductCard(AppModel& model, const Product& product, QWidget* parent = nullptr);

    QString productId() const { return QString::fromStdString(m_product.id); }
    const Product& product() const { return m_product; }
    // Shows `product`: the same identifier renamed or re-released by a reload, or another product.
    void setProduct(const Product& product);
    // Products of one kind have cards of one height at a given width: what the height depends on beyond
    // the width (the action button's look and whether a job shows its progress).
    static int layoutKind(const AppModel& model, const Product& product);
    // Those of many products at once, the account's holdings looked up once for all.
    static std::vector<int> layoutKinds(const AppModel& model, const std::vector<Product>& products);
    bool isHovering() const { return m_hover->isOn(); }
    // How far the hover look has come, 0 to 1.
    double hoverAmount() const;
    // Opens the product's page, as a click does (also the card's accessible action "Show Details").
    void showDetails();

    void sync();

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    static int layoutKindFor(const AppModel& model, const Product& product, const PrimaryAction& action);
    QRectF panelRect() const;
    void placeBadge();
    bool isInsideShape(const QPointF& point) const;

    AppModel& m_model;
    Product m_product;
    Hover* m_hover;
    bool m_pressed = false;
    ProductArtwork* m_artwork;
    Badge* m_badge;
    QLabel* m_name;
    QLabel* m_formats;
    StatusLabel* m_status;
    ProductActionButton* m_action;
    GoldProgressBar* m_progress;
    HoverEdge* m_edge; // the panel's border, over the artwork
};

} // namespace virodo

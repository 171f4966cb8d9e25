#pragma once

#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "RuvaviRA/ui/controls/ConfirmationPanel.h"
#include "VirodoCore/Catalog.h"
#include "VirodoCore/InstallScanner.h"

class QHBoxLayout;
class QLayout;
class QLabel;

class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace virodo {

class AppModel;
class CapsLabel;
class CastShadow;
class GoldProgressBar;
class ProductActionButton;
class ProductArtwork;
class QuietButton;
class StatusLabel;

// The page of one product, looked up by identifier on every sync: the hero, the action bar, the
// description and release notes, and the "On This Computer" and "Details" panels. When the catalogue no
// longer holds the identifier, a sentence says so in place of all of it. The uninstall confirmation opens
// without blocking, and it checks again on confirmation that the installation is still ours and idle.
class ProductDetailView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString productId READ productIdText)

public:
    ProductDetailView(AppModel& model, std::string productId, QWidget* parent = nullptr);

    const std::string& productId() const { return m_productId; }
    QString productIdText() const { return QString::fromStdString(m_productId); }
    // The product's name for the window's title; empty when the product is gone.
    QString navigationTitle() const;
    // The open uninstall confirmation, if any.
    ConfirmationPanel* uninstallConfirmation() const { return m_confirmation; }

    void sync();
    // Opens the uninstall confirmation (the "…" menu's "Uninstall…").
    void confirmUninstall();

private:
    // The action button, the reveal and menu buttons and the status in a row, the job's progress under them.
    QLayout* makeActionBar(QWidget* body);
    void syncHero(const Product& product);
    void syncActionBar(const Product& product);
    void syncMainColumn(const Product& product);
    void syncSideColumn(const Product& product);
    void showMenu();

    AppModel& m_model;
    std::string m_productId;
    std::optional<Product> m_product;
    QStackedLayout* m_stack;
    QLabel* m_gone;
    QScrollArea* m_scroll;

    ProductArtwork* m_artwork = nullptr;
    CapsLabel* m_category = nullptr;
    QLabel* m_name = nullptr;
    CastShadow* m_nameShadow = nullptr;
    QLabel* m_tagline = nullptr;
    QHBoxLayout* m_chips = nullptr;

    ProductActionButton* m_action = nullptr;
    QuietButton* m_reveal = nullptr;
    QuietButton* m_menuButton = nullptr;
    StatusLabel* m_status = nullptr;
    GoldProgressBar* m_progress = nullptr;

    QVBoxLayout* m_paragraphs = nullptr;
    QWidget* m_release = nullptr;
    CapsLabel* m_releaseCaption = nullptr;
    QLabel* m_releaseDate = nullptr;
    QLabel* m_releaseNotes = nullptr;

    QVBoxLayout* m_side = nullptr;
    QWidget* m_installedPanel = nullptr;
    QWidget* m_detailsPanel = nullptr;
    bool m_panelsBuilt = false;
    std::optional<InstalledProduct> m_panelEntry;
    std::optional<Product> m_panelProduct;

    QPointer<ConfirmationPanel> m_confirmation;
};

} // namespace virodo

#pragma once

#include <map>
#include <string>
#include <vector>

#include <QWidget>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/ui/controls/Buttons.h"

class QLineEdit;
class QStackedWidget;

namespace virodo {

class ActivityIndicator;
class Page;
class SidebarView;

// The signed-in screen: the sidebar beside a column with the toolbar row (back, search, refresh) over a
// stack of pages that follows the model's section and path: the sections' pages at the bottom (each built
// on its first visit and kept), one product page per identifier of the path above them, the last on top.
class MainView : public QWidget {
    Q_OBJECT
public:
    explicit MainView(AppModel& model, QWidget* parent = nullptr);

    // The window's title for a section: "My Plugins", "Discover", "Updates", "Account".
    static QString title(AppModel::Section section);
    // The window's title now: the product's name while its page is on top, else the section's.
    QString title() const;

    // Whether typing `text` into the search field while `section` is shown moves the search to "Discover":
    // any text but the empty one, shown in "Updates" or "Account".
    static bool searchMovesToDiscover(AppModel::Section section, const std::string& text);

    // The page on top of the stack, and the identifiers of the product pages from the bottom up.
    QWidget* currentPage() const;
    std::vector<std::string> productPages() const;

signals:
    void titleChanged(const QString& title);

private:
    void syncSection();
    void syncPath();
    void syncSearch();
    void syncRefresh();
    void searchEdited(const QString& text);

    AppModel& m_model;
    QAbstractButton* m_back;
    QLineEdit* m_search;
    QAbstractButton* m_refresh;
    QStackedWidget* m_pages;
    QWidget* m_sectionPage = nullptr;
    std::map<AppModel::Section, Page*> m_sectionPages; // each built on its first visit
    std::vector<std::pair<std::string, QWidget*>> m_productPages;
};

// The toolbar's reload button: a clockwise arrow and "Refresh", or a small spinner while a reload runs.
class RefreshButton : public PaintedButton {
    Q_OBJECT
public:
    explicit RefreshButton(QWidget* parent = nullptr);

    void setSpinning(bool spinning);
    bool isSpinning() const { return m_spinning; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_spinning = false;
    ActivityIndicator* m_indicator;
};

} // namespace virodo

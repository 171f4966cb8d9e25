#pragma once

#include "RuvaviRA/ui/library/Page.h"

class QLabel;

namespace virodo {

class GoldButton;

// "My Plugins": the products held or installed, narrowed by the search, counted in the header, with
// "Update All" from two pending updates; an empty library invites the user to Discover.
class LibraryPage : public Page {
    Q_OBJECT

public:
    explicit LibraryPage(AppModel& model, QWidget* parent = nullptr);

    void sync() override;

private:
    AppModel& m_model;
    PageHeader* m_header;
    GoldButton* m_updateAll;
    QWidget* m_empty;
    QLabel* m_noMatches;
    ProductGrid* m_grid;
};

} // namespace virodo

#pragma once

#include "RuvaviRA/ui/library/Page.h"

class QLabel;

namespace virodo {

class FeaturedBanner;

// "Discover": the whole catalogue under the featured product's banner, narrowed by the search; while the
// catalogue is empty, a line says why.
class DiscoverPage : public Page {
    Q_OBJECT

public:
    explicit DiscoverPage(AppModel& model, QWidget* parent = nullptr);

    void sync() override;

private:
    AppModel& m_model;
    QLabel* m_message;
    FeaturedBanner* m_banner;
    QWidget* m_products;
    ProductGrid* m_grid;
    QLabel* m_noMatches;
};

} // namespace virodo

#pragma once

#include "RuvaviRA/ui/library/KeyedWidgets.h"
#include "RuvaviRA/ui/library/Page.h"

class QVBoxLayout;

namespace virodo {

class GoldButton;
class QuietButton;
class UpdateRow;

// "Updates": the pending updates one row each, when the library was last checked, "Check Now" and, from
// two updates, "Update All".
class UpdatesPage : public Page {
    Q_OBJECT

public:
    explicit UpdatesPage(AppModel& model, QWidget* parent = nullptr);

    void sync() override;

private:
    AppModel& m_model;
    PageHeader* m_header;
    QuietButton* m_checkNow;
    GoldButton* m_updateAll;
    QWidget* m_upToDate;
    QWidget* m_list;
    QVBoxLayout* m_rows;
    KeyedWidgets<UpdateRow> m_rowsById;
};

} // namespace virodo

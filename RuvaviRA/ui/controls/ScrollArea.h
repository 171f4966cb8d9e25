#pragma once

#include <QMargins>
#include <QScrollArea>

namespace virodo {

// A scroll area that brings the focus into view only when a key moved it there, from a control that still
// stands, whether Tab started within the area or outside it (the toolbar above a page, the sidebar beside it):
// Qt's scrolls to every focus it hands on, also when a focused control went and Qt chose the next one itself,
// and only for a Tab that starts inside. The focus shows whole, clear of anything of the window that stands
// over the area's edge (a banner over its foot).
class ScrollArea : public QScrollArea {
    Q_OBJECT

public:
    explicit ScrollArea(QWidget* parent = nullptr);

    // The bands at the top and the bottom of the viewport that other widgets of the window stand over.
    QMargins coveredMargins() const;
    // Scrolls so that `child`, of the area's widget, shows whole in the part of the viewport nothing covers.
    void showWhole(const QWidget& child);
    // Shows `widget` whole in every such area around it, the innermost first.
    static void showInEvery(const QWidget& widget);

protected:
    bool focusNextPrevChild(bool next) override;
};

} // namespace virodo

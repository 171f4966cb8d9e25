#pragma once

#include <QMargins>
#include <QPointer>
#include <QScrollArea>

namespace virodo {

// A scroll area that brings the focus into view only when a key moved it there, from a control that still
// stands, whether Tab started within the area or outside it (the toolbar above a page, the sidebar beside it):
// Qt's scrolls to every focus it hands on, also when a focused control went and Qt chose the next one itself,
// and only for a Tab that starts inside. The focus shows whole, clear of anything of the window that stands
// over the area's edge (a banner over its foot). While something stands over its foot, an area that scrolls
// has that much room below its content, so that its last row can scroll whole above it.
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
    // What stands over the areas within `window` came, went, moved or changed its size: each sets its room
    // at the foot anew, and the keyboard's focus that it covers now shows whole again.
    static void coversChanged(const QWidget& window);

protected:
    bool focusNextPrevChild(bool next) override;

private:
    // The part of the content that shows clear of `covered`, in the content's coordinates.
    QRect freeArea(const QMargins& covered) const;
    void coversMoved();
    void updateFootRoom();

    QPointer<QWidget> m_roomOn; // the content that holds the room
    int m_footRoom = 0;
    QMargins m_covered;
};

} // namespace virodo

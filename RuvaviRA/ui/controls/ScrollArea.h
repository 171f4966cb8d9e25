#pragma once

#include <QScrollArea>

namespace virodo {

// A scroll area that brings the focus into view only when the keyboard moved it there. Qt's scrolls to every
// focus it hands on, also when a focused control went and Qt chose the next one itself: then the page jumped
// under the pointer that had just clicked.
class ScrollArea : public QScrollArea {
    Q_OBJECT

public:
    explicit ScrollArea(QWidget* parent = nullptr);

protected:
    bool focusNextPrevChild(bool next) override;
};

} // namespace virodo

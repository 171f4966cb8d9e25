#pragma once

#include <QScrollArea>

namespace virodo {

// A scroll area that brings the focus into view only when Tab moved it there: from a control of its own window
// that still stands. Qt's scrolls to every focus it hands on, also when a focused control went and Qt chose the
// next one itself, and judges by the active window's focus, another window's too: then the page jumped under
// the pointer that had just clicked, or behind the window in front.
class ScrollArea : public QScrollArea {
    Q_OBJECT

public:
    explicit ScrollArea(QWidget* parent = nullptr);

protected:
    bool focusNextPrevChild(bool next) override;
};

} // namespace virodo

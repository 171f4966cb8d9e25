#pragma once

#include <QObject>

class QWidget;

namespace virodo {

// Keeps the focus on its page when the focused control goes (hidden or disabled, often by its own press): Qt
// hands it on along the window's chain, which past a page's last control is the sidebar or another pane. It
// goes instead to the next control of the same page in reading order or, past the page's last, to the one
// before. A page is what a stack of pages shows, or else the whole window. One per application, made on first
// use; the move keeps the keyboard mode as it was.
class PageFocus : public QObject {
    Q_OBJECT

public:
    static PageFocus& instance();

    // The control of `gone`'s page that takes the focus after it; null for none.
    static QWidget* successor(const QWidget* gone);

private:
    PageFocus() = default;
    void focusChanged(QWidget* old, QWidget* now);
};

} // namespace virodo

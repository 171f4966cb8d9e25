#pragma once

#include <vector>

#include <QObject>
#include <QPointer>

class QWidget;

namespace virodo {

// Keeps the focus on its page, in view, when the focused control goes (hidden or disabled, often by its own
// press). Qt hands it on along the window's chain, which past a page's last control is the sidebar or another
// pane, and the scroll area around it scrolls to wherever that lands. Instead the focus waits on the page
// until the change that hid the control has run, so that what took its place is there, and then goes to that
// in the control's card or row, or else to the next control of the page in reading order that is in view, or
// to the one before it. A page is what a stack of pages shows, or else the whole window. One per application,
// made on first use; nothing it does scrolls, and the move keeps the keyboard mode as it was.
class PageFocus : public QObject {
    Q_OBJECT

public:
    static PageFocus& instance();

    // Makes `widget` one of the groups whose controls stand in for each other: a card, a row, a row of buttons.
    static void setGroup(QWidget& widget);
    // The control of `gone`'s page that takes the focus after it, in view: the next in reading order within its
    // nearest group that has one in view, or else the one before it there; else the next of the page, or the
    // one before it. Failing those, the next or the one before out of view; null for none.
    static QWidget* successor(const QWidget* gone);
    // Whether the focus move Qt is making now comes from the keyboard (Tab), rather than from a focused
    // control that went: only then may a scroll area bring the new focus into view.
    static bool isKeyboardMove();
    // Whether at least half of `widget` shows within the window and the scroll areas around it: enough to
    // see where the focus is.
    static bool isInView(const QWidget* widget);
    // Hands the focus on from `gone` as when it goes while focused: used where the focus was to go back to a
    // control that has gone meanwhile. Nothing happens when its page is no longer shown.
    static void handOn(QWidget* gone);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PageFocus() = default;
    void focusChanged(QWidget* old, QWidget* now);
    void hold(QWidget* gone, QWidget* page);
    void settleSoon();
    void settle();

    // A control gone while focused, whose successor is chosen once the events that hid it have run, or once
    // one shows on a page that had none.
    struct Held {
        QPointer<QWidget> gone;
        std::vector<QPointer<QWidget>> ancestors; // up to its page, nearest first: its place if it is deleted
        QPointer<QWidget> page;                   // where the focus waits meanwhile
    };
    Held m_held;
    bool m_settling = false;
};

} // namespace virodo

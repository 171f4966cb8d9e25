#pragma once

#include <vector>

#include <QObject>
#include <QPointer>

class QStackedWidget;
class QWidget;
class QWindow;

namespace virodo {

// Keeps the focus on its page, in view, when the focused control goes: hidden or disabled, itself or with its
// card or row, often by its own press, in whichever window, active or not. Qt hands the focus on along the
// window's chain, which past a page's last control is the sidebar or another pane, and a scroll area around
// it scrolls to wherever that lands; for a control disabled with its holder it hands it nowhere. Instead the
// focus waits on the page until the change has run, so that what took the control's place is there, and then
// goes to that in the control's card or row, or else to the next control of the page in reading order that
// is in view, or to the one before it, or else to the nearest out of view; a control that is back by then (a
// view rebuilt in place) keeps it. A page is what a stack of pages shows, or else the whole window; a page
// that holds the focus and gives way to another of its stack leaves the focus on the new one. One per
// application, made on first use; nothing it does scrolls, and the move keeps the keyboard mode as it was.
class PageFocus : public QObject {
    Q_OBJECT

public:
    // Where a control stands: the control and its holders up to its page, so that the focus can be handed on
    // from its place once it has gone, deleted even.
    class Place {
    public:
        Place() = default;
        explicit Place(QWidget* control);
        QWidget* control() const { return m_control; }
        QWidget* page() const { return m_page; }
        // The control if it is still on the page, else the nearest of its holders that is, else the page.
        QWidget* nearest() const;

    private:
        QPointer<QWidget> m_control;
        std::vector<QPointer<QWidget>> m_holders; // nearest first
        QPointer<QWidget> m_page;
    };

    static PageFocus& instance();

    // Makes `widget` one of the groups whose controls stand in for each other: a card, a row, a row of buttons.
    static void setGroup(QWidget& widget);
    // Makes `control` one that is disabled only while the work it started runs, as a form's submit button:
    // its focus waits on its page meanwhile and comes back to it once it is enabled, rather than going on.
    static void setWaitsWhileDisabled(QWidget& control);
    // The control of `gone`'s page that takes the focus after it, in view: the next in reading order within its
    // nearest group that has one in view, or else the one before it there; else the next of the page, or the
    // one before it. Failing those, the next or the one before out of view; null for none.
    static QWidget* successor(const QWidget* gone);
    // Whether the control that holds the focus of `within`'s window is still shown and enabled. Qt moves the
    // focus on from such a control only for Tab, which may scroll to where it lands; from one that went, Qt
    // is handing the focus on, which must neither scroll nor walk a grid.
    static bool focusStands(const QWidget& within);
    // Whether at least half of `widget` shows within the window and the scroll areas around it, clear of what
    // stands over their edges: enough to see where the focus is.
    static bool isInView(const QWidget* widget);
    // Hands the focus on from `place` as when its control goes while focused: used where the focus was to go
    // back to a control that has gone meanwhile. A page no longer shown takes nothing.
    static void handOn(const Place& place);
    // Gives the focus to `page`, shown now by its stack in place of the one that held it, as the stack's own
    // switch does: for a control outside the page whose press showed it and that goes with that, as a back
    // button. After the pointer the page holds it; after a key, what the page had focused when it was last
    // shown if that still stands, else its first control in view, shown whole.
    static void enter(QWidget& page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PageFocus() = default;
    void follow(QWidget& window);
    void focusMoved(QWidget* was);
    void went(QWidget& focused);
    // `page`, which held its window's focus, gave way to another of its stack.
    void pageLeft(QStackedWidget& stack, QWidget& page);
    // As the public one, with `kept` the control to take the focus if it stands.
    static void enter(QWidget& page, QWidget* kept);
    void hold(const Place& place, bool waits);
    void settleSoon();
    void settle();

    // A control gone while focused, whose successor is chosen once the events that hid it have run, or once
    // one shows on a page that had none, or that takes the focus back once it is enabled.
    struct Held {
        Place place;
        bool waits = false;
    };
    Held m_held;
    // A control that held the focus of its window when it was disabled: Qt moves that focus before the
    // control hears of the change, so it is known by what it was until then.
    QPointer<QWidget> m_disabledFocus;
    bool m_settling = false;
};

} // namespace virodo

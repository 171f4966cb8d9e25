#pragma once

#include <QPointer>
#include <QWidget>

#include "RuvaviRA/ui/controls/PageFocus.h"

class QAbstractButton;
class QLabel;

namespace virodo {

class QuietButton;

// A question asked over the whole window before an action that is not easily undone: a glass panel on the
// dimmed window with the question in full, a plain-text message, "Cancel" and the action, in the danger colour
// where it destroys. Cancel is where focus starts and what Return chooses unless the action has been tabbed
// to, and it is drawn as the default button while it is; Escape cancels; Tab moves between the two buttons only.
// Nothing under it takes clicks while it stands. It closes when its owner hides or goes, and deletes itself once
// closed; `confirmed` comes only from choosing the action.
class ConfirmationPanel : public QWidget {
    Q_OBJECT

public:
    struct Question {
        QString title;
        QString message; // may be empty: then there is no message line
        QString action;  // the action button's text
        bool destroys;   // the action in the danger colour: only for what removes the user's things
    };

    // Opens over `owner`'s window, named `objectName`, its action button named `actionName`.
    static ConfirmationPanel* open(QWidget& owner, const QString& objectName, const Question& question,
                                   const QString& actionName);

    QString title() const;
    QString message() const;
    QAbstractButton* actionButton() const;
    QAbstractButton* cancelButton() const;
    // Where the glass panel lies, in this widget's coordinates.
    QRect panelRect() const;

    void confirm();
    void cancel();

signals:
    void confirmed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    ConfirmationPanel(QWidget& owner, const Question& question, const QString& actionName);
    void placePanel();
    void showDefault();

    QPointer<QWidget> m_owner;
    PageFocus::Place m_previousFocus;
    QWidget* m_panel;
    QLabel* m_title;
    QLabel* m_message;
    QuietButton* m_cancel;
    QuietButton* m_action;
};

} // namespace virodo

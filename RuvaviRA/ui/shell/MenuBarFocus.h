#pragma once

#include <QObject>
#include <QPointer>

class QMenuBar;
class QWidget;

namespace virodo {

// Qt's menu bar keeps the focus through its keyboard mode, so a click on a control that takes none left a title lit
// and Tab walking the titles: a press elsewhere in the bar's window ends the mode as Escape does, focus given back.
class MenuBarFocus : public QObject {
    Q_OBJECT

public:
    // A child of `bar`.
    explicit MenuBarFocus(QMenuBar& bar);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void focusChanged(QWidget* old, QWidget* now);

    QMenuBar& m_bar;
    QPointer<QWidget> m_before; // what had the focus when the bar took it
};

} // namespace virodo

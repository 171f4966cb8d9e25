#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "RuvaviRA/model/AppModel.h"

class QVariantAnimation;

namespace virodo {

class NoticeView;

// The whole content of the main window: the backdrop, one screen for the model's phase (the pulsing
// monogram while starting, the sign-in form, the main view), cross-faded when the phase changes, and the
// notice banner pinned to the bottom edge over all of them. The keys go to the new screen from the change on:
// a screen that fades out takes no focus, and a sign-out from another window brings this one to the front.
class RootView : public QWidget {
    Q_OBJECT
public:
    explicit RootView(AppModel& model, QWidget* parent = nullptr);

    // The screen of the present phase (objectName "startingView", "signInView" or "mainView").
    QWidget* screen() const { return m_screen; }
    NoticeView* noticeView() const { return m_notice; }

signals:
    // A new screen is in place (the main view's window title follows it).
    void screenChanged(QWidget* screen);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void sync();
    QWidget* makeScreen(AppModel::Phase phase);
    void placeNotice();

    AppModel& m_model;
    QPointer<QWidget> m_screen;
    QPointer<QWidget> m_leaving;
    QPointer<QVariantAnimation> m_fade;
    AppModel::Phase m_phase;
    NoticeView* m_notice;
    bool m_painted = false;
};

} // namespace virodo

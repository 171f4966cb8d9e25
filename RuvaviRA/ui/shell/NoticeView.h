#pragma once

#include <optional>

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "RuvaviRA/model/AppModel.h"

class QAbstractButton;

namespace virodo {

class NoticeBanner;

// The window's one notice banner, pinned to the bottom edge over every screen. A new notice slides up
// while the one it replaces slides away; the close button clears the model's notice at once.
class NoticeView : public QWidget {
    Q_OBJECT
public:
    explicit NoticeView(AppModel& model, QWidget* parent = nullptr);

    // The banner of the notice shown now, or none; a leaving banner no longer counts.
    NoticeBanner* banner() const { return m_current; }

    // The size the view takes within a window of `available` width.
    QSize sizeFor(int available) const;

signals:
    void sizeChanged();

private:
    void sync();
    void leave(NoticeBanner* banner);
    void relayout();

    AppModel& m_model;
    QPointer<NoticeBanner> m_current;
};

// One notice drawn as a glass panel with its kind's symbol and tint, title, message and close button.
// The widget keeps room around the panel for its shadow.
class NoticeBanner : public QWidget {
    Q_OBJECT
public:
    NoticeBanner(const Notice& notice, QWidget* parent);

    const Notice& notice() const { return m_notice; }
    void setNotice(const Notice& notice);
    QString title() const { return QString::fromStdString(m_notice.title); }
    std::optional<QString> message() const;
    QColor tint() const;
    QAbstractButton* closeButton() const { return m_close; }

    // The panel's size within `available` width: 460 wide, or the width available when less, whatever its
    // texts; the title and the message wrapped onto as many lines as they need.
    QSize panelSize(int available) const;
    // The lines the title is shown in.
    QStringList titleLines() const;
    // Room around the panel for its shadow, and 26 below it.
    static QMargins margins();

    // 0 outside, 1 in place: the banner rises from the bottom edge and fades in as it grows.
    void setPresence(qreal presence);
    qreal presence() const { return m_presence; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF panelRect() const;
    static qreal textWidth(int available);

    Notice m_notice;
    QAbstractButton* m_close;
    qreal m_presence = 1;

    friend class NoticeView;
    QPointer<QVariantAnimation> m_animation;
};

} // namespace virodo

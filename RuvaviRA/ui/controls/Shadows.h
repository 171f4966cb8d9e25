#pragma once

#include <optional>
#include <vector>

#include <QFont>
#include <QMarginsF>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "RuvaviRA/visual/Blur.h"

class QLabel;
class QPainter;
class QPainterPath;

namespace virodo {

// A shadow or glow that a control casts beyond its bounds. A widget paints only inside itself, so the control
// only declares it: the nearest shadow host among its ancestors paints it in its own room, under its children,
// while the control shows. The caster watches the control and the widgets between it and its host, and
// repaints the host where the shadow was and where it is whenever one of them moves, resizes, shows, hides or
// changes parent; nothing of it outlives the control or shows where the control does not. It belongs to the
// control (a child object of it).
class CastShadow : public QObject {
    Q_OBJECT

public:
    // The shadow of the control's rounded rectangle; a clear colour casts nothing.
    CastShadow(QWidget& control, qreal cornerRadius, const Shadow& shadow);
    // The shadow of the label's text, as the label draws it on one line: what shows in its width, ending in an
    // ellipsis when the text is wider.
    CastShadow(QLabel& label, const Shadow& shadow);
    ~CastShadow() override;
    CastShadow(const CastShadow&) = delete;
    CastShadow& operator=(const CastShadow&) = delete;

    const Shadow& shadow() const { return m_shadow; }
    // The shadow's colour, opacity included.
    void setColor(const QColor& color);
    void setCornerRadius(qreal cornerRadius);
    // The part of the control's rectangle that casts it.
    void setInsets(const QMarginsF& insets);
    // To be called when the label's text, font or alignment changes.
    void shapeChanged(const QLabel& label);

    // The widget that paints it, or null while the control shows in none.
    QWidget* host() const { return m_host; }
    // Where it paints in its host; empty while it paints nothing.
    QRect area() const { return m_area; }

    // Paints it with the control's top left at `origin` in the painter's coordinates.
    void paint(QPainter& painter, QPointF origin) const;
    // Where it would paint with the control's top left at `origin`.
    QRect areaAt(QPointF origin) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Text {
        QString text;
        QFont font;
        Qt::Alignment alignment;
    };

    CastShadow(QWidget& control, QLabel* label, qreal cornerRadius, const Shadow& shadow);
    void readText(const QLabel& label);
    QPainterPath textPath(QPointF origin) const;
    QRectF box(QPointF origin) const;
    // Asks the host to repaint where the shadow was and is, when either changed or when `changed` says its
    // looks did.
    void follow(bool changed = false);
    void watch(std::vector<QPointer<QWidget>> chain);

    QWidget& m_control;
    std::optional<Text> m_text; // set when a label's text casts the shadow
    qreal m_cornerRadius;
    Shadow m_shadow;
    QMarginsF m_insets;
    QPointer<QWidget> m_host;
    QRect m_area;
    std::vector<QPointer<QWidget>> m_watched; // the control's ancestors below its host
};

// The widgets that own the room for the shadows cast below them. A host's paintEvent ends by calling paint():
// a parent paints before its children, so the shadows lie under every child and nothing clips them but the
// host's own bounds, which its layout makes wide enough.
struct ShadowHost {
    static void adopt(QWidget& widget);
    static bool isHost(const QWidget& widget);
    // The nearest host above `widget`, or null.
    static QWidget* of(const QWidget& widget);
    // Paints the shadows of `host`'s visible descendants that meet `exposed`, those below a nested host left
    // to that host.
    static void paint(const QWidget& host, QPainter& painter, const QRect& exposed);
};

// A container that draws nothing but the shadows of what it holds.
class ShadowRoom : public QWidget {
    Q_OBJECT

public:
    explicit ShadowRoom(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace virodo

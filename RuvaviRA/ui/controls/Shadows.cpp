/*
 * Paints soft shadows for controls onto the widget that holds them, rather than beyond each
 * control's own clip. A CastShadow is a child object of its control and tracks where that control,
 * or its text for a label, lies in its host's coordinates, repainting the old and new areas
 * whenever that changes. ShadowHost keeps the set of adopted hosts, finds a control's host, and
 * from its own paint event walks its children to draw each caster found there. The search for a
 * host stops at a window or a scroll area, so a control with no host on that path casts nothing.
 */
#include "RuvaviRA/ui/controls/Shadows.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QStyle>

#include "RuvaviRA/ui/controls/ControlPainting.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/visual/ShadowPainter.h"

namespace virodo {
namespace {

// Widgets adopted as hosts, kept only as keys: each is removed when it is destroyed, so nothing
// here dereferences them.
QSet<const QObject*>& hosts()
{
    static QSet<const QObject*> widgets;
    return widgets;
}

// A scroll area clips what it holds, so a shadow inside one belongs to a host inside it.
bool scrollsItsContent(const QWidget& widget) { return qobject_cast<const QAbstractScrollArea*>(&widget) != nullptr; }

// Paints the casters of each shown child of `widget`, then of that child's descendants, with
// `origin` carrying the offset into the host's coordinates. Casters are found among a control's
// own child objects, as each is made with its control as parent.
void paintBelow(const QWidget& widget, QPointF origin, QPainter& painter, const QRect& exposed)
{
    for (QObject* object : widget.children()) {
        if (!object->isWidgetType())
            continue;
        const auto* child = static_cast<const QWidget*>(object);
        if (child->isWindow() || child->isHidden())
            continue;
        const QPointF at = origin + child->pos();
        for (QObject* part : child->children()) {
            const auto* caster = qobject_cast<const CastShadow*>(part);
            if (caster && caster->areaAt(at).intersects(exposed))
                caster->paint(painter, at);
        }
        // A nested host or scroll area paints what lies inside it from its own paint event, so the
        // walk stops there and nothing is drawn twice.
        if (!ShadowHost::isHost(*child) && !scrollsItsContent(*child))
            paintBelow(*child, at, painter, exposed);
    }
}

} // namespace

// --- CastShadow ---------------------------------------------------------------------------------------------

CastShadow::CastShadow(QWidget& control, qreal cornerRadius, const Shadow& shadow)
    : CastShadow(control, nullptr, cornerRadius, shadow)
{
}

CastShadow::CastShadow(QLabel& label, const Shadow& shadow) : CastShadow(label, &label, 0, shadow) { }

// Parented to the control, so it is deleted with it; the control's moves and resizes reach it
// through the filter.
CastShadow::CastShadow(QWidget& control, QLabel* label, qreal cornerRadius, const Shadow& shadow)
    : QObject(&control), m_control(control), m_cornerRadius(cornerRadius), m_shadow(shadow)
{
    control.installEventFilter(this);
    if (label)
        readText(*label);
    follow();
}

CastShadow::~CastShadow()
{
    // Nothing was drawn for a caster with no host or an empty area, so there is nothing to clear.
    if (!m_host || m_area.isEmpty())
        return;
    // The control may be halfway destroyed and its host with it: the host repaints later, if it is still there.
    QMetaObject::invokeMethod(
        m_host.data(), [host = m_host, area = m_area] { host->update(area); }, Qt::QueuedConnection);
}

void CastShadow::setColor(const QColor& color)
{
    if (color == m_shadow.color)
        return;
    m_shadow.color = color;
    // Forced: the area stays the same, yet what is painted in it changed.
    follow(true);
}

void CastShadow::setCornerRadius(qreal cornerRadius)
{
    m_cornerRadius = cornerRadius;
    // Forced for the same reason: a new radius leaves the box, and so the area, as it was.
    follow(true);
}

void CastShadow::setInsets(const QMarginsF& insets)
{
    if (insets == m_insets)
        return;
    m_insets = insets;
    // Not forced: insets change the box, and follow repaints whenever that moves the area.
    follow();
}

void CastShadow::shapeChanged(const QLabel& label)
{
    readText(label);
    follow(true);
}

// The label is read here only, never while it might be on its way out. The shadow is cast by the one line the
// label shows in its width, never by more of its text: a text of any length costs what shows.
void CastShadow::readText(const QLabel& label)
{
    const auto* elided = qobject_cast<const ElidedLabel*>(&label);
    const QString shown = elided ? elided->shownText()
                                 : ControlPainting::elided(label.text(), label.font(), label.contentsRect().width());
    // visualAlignment turns leading and trailing into left and right for the label's direction,
    // which textPath reads.
    m_text = Text{shown, label.font(), QStyle::visualAlignment(label.layoutDirection(), label.alignment())};
}

QPainterPath CastShadow::textPath(QPointF origin) const
{
    QPainterPath path;
    if (!m_text || m_text->text.isEmpty())
        return path;
    const QFontMetricsF metrics(m_text->font);
    const QRectF box = QRectF(m_control.contentsRect()).translated(origin);
    const qreal width = metrics.horizontalAdvance(m_text->text);
    const Qt::Alignment align = m_text->alignment;
    // For example, right-aligned text 40 wide in a box whose right edge is at 100 starts at x =
    // 60.
    const qreal x = align & Qt::AlignRight ? box.right() - width
        : align & Qt::AlignHCenter         ? box.center().x() - width / 2
                                           : box.left();
    // Vertically centred text 16 high in a box 30 high starts 7 below the box's top; the baseline
    // is that top plus the ascent.
    const qreal top = align & Qt::AlignTop ? box.top()
        : align & Qt::AlignBottom          ? box.bottom() - metrics.height()
                                           : box.center().y() - metrics.height() / 2;
    path.addText(x, top + metrics.ascent(), m_text->font, m_text->text);
    return path;
}

QRectF CastShadow::box(QPointF origin) const { return QRectF(origin, QSizeF(m_control.size())) - m_insets; }

QRect CastShadow::areaAt(QPointF origin) const
{
    // A label casts from its glyphs' bounds, any other control from its box minus the insets.
    const QRectF shape = m_text ? textPath(origin).boundingRect() : box(origin);
    if (shape.isEmpty())
        return {};
    // One point more for the edge's antialiasing.
    const qreal reach = ShadowPainter::reach(m_shadow) + 1;
    return shape.adjusted(-reach, -reach, reach, reach).toAlignedRect();
}

void CastShadow::paint(QPainter& painter, QPointF origin) const
{
    if (m_text)
        ShadowPainter::paint(painter, textPath(origin), m_text->font.key() + QLatin1Char('|') + m_text->text, m_shadow);
    else
        ShadowPainter::paint(painter, box(origin), m_cornerRadius, m_shadow);
}

void CastShadow::follow(bool changed)
{
    std::vector<QPointer<QWidget>> chain;
    QWidget* host = ShadowHost::of(m_control);
    // Only the holders strictly between the control and its host are watched: a move of any of
    // them moves the shadow within the host.
    for (QWidget* widget = m_control.parentWidget(); widget && widget != host; widget = widget->parentWidget())
        chain.emplace_back(widget);
    watch(std::move(chain));

    // A hidden control or a fully transparent colour casts nothing, and an empty area then clears
    // what was drawn before.
    const bool casts = host && m_control.isVisible() && m_shadow.color.alpha() > 0;
    const QRect area = casts ? areaAt(m_control.mapTo(host, QPointF())) : QRect();
    // A grid's resize reaches every card's caster: most of them stay where they were.
    if (!changed && host == m_host && area == m_area)
        return;
    // Both the old area in the old host and the new one are repainted, so a shadow that changed
    // host or moved leaves no trace.
    if (m_host && !m_area.isEmpty())
        m_host->update(m_area);
    if (host && !area.isEmpty())
        host->update(area);
    m_host = host;
    m_area = area;
}

void CastShadow::watch(std::vector<QPointer<QWidget>> chain)
{
    for (const auto& widget : m_watched) {
        // Filters come off holders the control no longer sits in and go only onto new ones, so no
        // holder gets a second filter.
        if (widget && std::find(chain.begin(), chain.end(), widget) == chain.end())
            widget->removeEventFilter(this);
    }
    for (const auto& widget : chain) {
        if (std::find(m_watched.begin(), m_watched.end(), widget) == m_watched.end())
            widget->installEventFilter(this);
    }
    m_watched = std::move(chain);
}

bool CastShadow::eventFilter(QObject* watched, QEvent* event)
{
    // A label shows another part of its text in another width.
    if (event->type() == QEvent::Resize && watched == &m_control && m_text) {
        // Only a resize of the control itself rereads the text; a holder's resize just moves the
        // shadow.
        readText(static_cast<const QLabel&>(m_control));
        follow(true);
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    // A new parent may put the control under another host, or under none.
    case QEvent::ParentChange:
        follow();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// --- ShadowHost ---------------------------------------------------------------------------------------------

void ShadowHost::adopt(QWidget& widget)
{
    hosts().insert(&widget);
    QObject::connect(&widget, &QObject::destroyed, &widget, [](QObject* gone) { hosts().remove(gone); });
}

bool ShadowHost::isHost(const QWidget& widget) { return hosts().contains(&widget); }

QWidget* ShadowHost::of(const QWidget& widget)
{
    for (QWidget* above = widget.parentWidget(); above; above = above->parentWidget()) {
        if (isHost(*above))
            return above;
        // A window or a scroll area ends the search: a shadow does not reach past either.
        if (above->isWindow() || scrollsItsContent(*above))
            return nullptr;
    }
    return nullptr;
}

void ShadowHost::paint(const QWidget& host, QPainter& painter, const QRect& exposed)
{
    painter.save();
    // IntersectClip keeps any clip the caller set, so shadows stay within both it and the exposed
    // rect.
    painter.setClipRect(exposed, Qt::IntersectClip);
    paintBelow(host, QPointF(), painter, exposed);
    painter.restore();
}

// --- ShadowRoom ---------------------------------------------------------------------------------------------

ShadowRoom::ShadowRoom(QWidget* parent) : QWidget(parent) { ShadowHost::adopt(*this); }

void ShadowRoom::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // Paints nothing of its own, only the shadows cast inside it.
    ShadowHost::paint(*this, painter, event->rect());
}

} // namespace virodo

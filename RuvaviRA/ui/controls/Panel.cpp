#include "RuvaviRA/ui/controls/Panel.h"

#include <cmath>

#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/OutsetItem.h"
#include "RuvaviRA/ui/controls/Shadows.h"
#include "RuvaviRA/visual/Backdrop.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

Panel::Panel(std::optional<QString> title, qreal padding, QWidget* parent)
    : QWidget(parent), m_padding(padding), m_layout(new QVBoxLayout(this))
{
    ShadowHost::adopt(*this);
    m_layout->setSpacing(14);
    // Room beyond what the content needs stays below it.
    m_layout->addStretch(1);
    // Not capped at its hint: that is its height at the hint's width, short of what wrapping content needs
    // in a narrower column, and a layout would centre it, cut, in the room it gives.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setPadding(padding);
    setTitle(std::move(title));
}

void Panel::setTitle(std::optional<QString> title)
{
    m_title = std::move(title);
    if (!m_title) {
        delete m_titleLabel;
        return;
    }
    if (!m_titleLabel) {
        m_titleLabel = new CapsLabel({}, {}, this);
        m_titleLabel->setObjectName("panelTitle");
        m_layout->insertWidget(0, m_titleLabel);
    }
    m_titleLabel->setText(*m_title);
}

void Panel::setPadding(qreal padding)
{
    m_padding = padding;
    const int margin = static_cast<int>(std::lround(padding));
    m_layout->setContentsMargins(margin, margin, margin, margin);
}

void Panel::setContent(QWidget* content, QMargins room)
{
    delete m_content;
    m_content = content;
    if (!content)
        return;
    if (room.isNull()) {
        m_layout->insertWidget(m_layout->count() - 1, content);
        return;
    }
    content->setContentsMargins(room);
    insertOutset(*m_layout, m_layout->count() - 1, content, room);
}

void Panel::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    Glass::paintBackground(painter, rect(), Theme::radius);
    ShadowHost::paint(*this, painter, event->rect());
    Glass::paintBorder(painter, rect(), Theme::radius);
}

} // namespace virodo

/*
 * Provides the building blocks of the settings panes. SettingsSection stacks an optional header, a
 * private Box of rows and a footer that is hidden while empty. The Box paints a translucent
 * rounded panel and a hairline above each visible row after the first. SettingsRow places a label
 * and a value, SettingsSwitch paints itself as a capsule at a fixed size, and SettingsPane is a
 * fixed-height column whose trailing stretch keeps the sections at the top.
 */
#include "RuvaviRA/ui/settings/SettingsForm.h"

#include <cmath>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

namespace {

// Shared by the box's fill and its outline, so the two shapes match.
constexpr qreal boxRadius = 10;

} // namespace

// The rounded box behind a section's rows, with a hairline between each two visible rows.
class SettingsSection::Box : public QWidget {
public:
    explicit Box(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
    {
        // The 14-point side margins match the 14-point inset of the hairlines drawn in paintEvent.
        m_layout->setContentsMargins(14, 4, 14, 4);
        m_layout->setSpacing(0);
    }

    void addRow(QWidget* row)
    {
        // With no layout spacing, each row's 8-point top and bottom margins make a 16-point gap,
        // and the hairline falls at the row's top edge, in the middle of that gap.
        row->setContentsMargins(0, 8, 0, 8);
        m_layout->addWidget(row);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Moving each edge in by half a pixel puts the 1-pixel outline on pixel centres, so it is
        // sharp and not clipped at the widget's border.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const auto shape = continuousRoundedRect(frame, boxRadius);
        painter.fillPath(shape, withOpacity(Theme::surface(), 0.7));
        painter.setPen(QPen(Theme::hairlineStrong(), 1));
        painter.drawPath(shape);
        painter.setPen(QPen(Theme::hairline(), 1));
        // Hairlines go at the top of each visible row after the first: with rows A, hidden B and
        // C, one line is drawn, at C's top edge.
        const QWidget* previous = nullptr;
        for (int index = 0; index < m_layout->count(); ++index) {
            const QWidget* row = m_layout->itemAt(index)->widget();
            // Layout items that are not widgets, and hidden rows, are skipped and do not count as
            // the previous row.
            if (!row || row->isHidden())
                continue;
            if (previous) {
                // The half-pixel offset keeps the 1-pixel line on one row of pixels.
                const qreal y = row->geometry().top() + 0.5;
                painter.drawLine(QPointF(14, y), QPointF(width() - 14, y));
            }
            previous = row;
        }
    }

private:
    QVBoxLayout* m_layout;
};

SettingsSection::SettingsSection(const QString& header, QWidget* parent)
    : QWidget(parent), m_box(new Box(this)), m_footer(settingsText({}, 11.5, Theme::textSecondary(), true, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    // An empty header adds no label at all, so the box starts at the section's top.
    if (!header.isEmpty()) {
        auto* title = new QLabel(header, this);
        title->setObjectName(QStringLiteral("sectionHeader"));
        title->setFont(Theme::ui(13, QFont::DemiBold));
        QPalette palette = title->palette();
        palette.setColor(QPalette::WindowText, Theme::text());
        title->setPalette(palette);
        title->setContentsMargins(4, 0, 0, 0);
        layout->addWidget(title);
    }
    layout->addWidget(m_box);
    m_footer->setObjectName(QStringLiteral("sectionFooter"));
    m_footer->setContentsMargins(4, 0, 4, 0);
    // Hidden until setFooter is given non-empty text.
    m_footer->hide();
    layout->addWidget(m_footer);
}

void SettingsSection::addRow(QWidget* row) { m_box->addRow(row); }

void SettingsSection::setFooter(const QString& text)
{
    m_footer->setText(text);
    // Setting an empty text hides the footer again, so it takes up no room.
    m_footer->setVisible(!text.isEmpty());
}

SettingsRow::SettingsRow(const QString& label, QWidget* value, QWidget* parent, Fit fit)
    : QWidget(parent), m_label(settingsText(label, 13, Theme::text(), false, this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(m_label, 0, Qt::AlignVCenter);
    // Fit::own puts a stretch between the label and the value, pushing the value to the trailing
    // edge; Fit::fill gives the value stretch 1 instead.
    if (fit == Fit::own)
        layout->addStretch(1);
    // A null value leaves a row holding only its label.
    if (value)
        layout->addWidget(value, fit == Fit::fill ? 1 : 0, Qt::AlignVCenter);
}

SettingsSwitch::SettingsSwitch(Size size, QWidget* parent) : QAbstractButton(parent), m_size(size)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Small is 30 by 18 and regular is 38 by 22; paintEvent draws the track at this size whatever size
// the widget is given.
QSize SettingsSwitch::sizeHint() const { return m_size == Size::small ? QSize(30, 18) : QSize(38, 22); }

void SettingsSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled switch is drawn at 40% opacity.
    if (!isEnabled())
        painter.setOpacity(0.4);
    const QSizeF size = sizeHint();
    // The track is centred in the widget, so extra room from a layout shows as empty margin around
    // it.
    const QRectF track(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    const qreal radius = track.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(track, radius, radius);
    // When off, the track darkens slightly while the switch is pressed.
    painter.fillPath(capsule, isChecked() ? Theme::gold() : withOpacity(Theme::text(), isDown() ? 0.22 : 0.15));
    if (hasFocus()) {
        painter.setPen(QPen(withOpacity(Theme::gold(), 0.6), 1.5));
        painter.drawPath(capsule);
    }
    const qreal inset = 2;
    const qreal knob = track.height() - 2 * inset;
    // Small switch: the knob is 18 − 4 = 14, so it sits at the track's left + 2 when off and at
    // left + 30 − 2 − 14 = left + 14 when on.
    const qreal x = isChecked() ? track.right() - inset - knob : track.left() + inset;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? Theme::text() : Theme::textSecondary());
    painter.drawEllipse(QRectF(x, track.top() + inset, knob, knob));
}

QLabel* settingsText(const QString& text, qreal pixelSize, const QColor& color, bool wraps, QWidget* parent)
{
    auto* label = makeTextLabel(text, Theme::ui(pixelSize), color, parent);
    label->setWordWrap(wraps);
    return label;
}

SettingsPane::SettingsPane(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    // Every pane has the same fixed height, so changing panes does not resize the window.
    setFixedHeight(fixedHeight);
    m_layout->setContentsMargins(24, 20, 24, 20);
    m_layout->setSpacing(20);
    // This trailing stretch is why addSection inserts at count() − 1: sections stack from the top
    // in the order added, and the stretch stays last.
    m_layout->addStretch(1);
}

void SettingsPane::addSection(SettingsSection* section) { m_layout->insertWidget(m_layout->count() - 1, section); }

} // namespace virodo

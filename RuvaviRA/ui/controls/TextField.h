#pragma once

#include <QLineEdit>

#include "RuvaviRA/ui/controls/Animations.h"
#include "RuvaviRA/ui/controls/Shadows.h"

class QPainter;

namespace virodo {

// The look of a text field: the field colour in a rounded box whose edge turns gold, with a soft gold
// glow around it (cast on the shadow host above it), while the field has keyboard focus.
struct FieldBackground {
    // `focus` runs from 0 (unfocused) to 1 (focused), so the change can be eased.
    static void paint(QPainter& painter, const QRectF& rect, qreal focus);
    static QColor glowColor(qreal focus);
};

// A one-line text field in that look: 13.5 regular in `Theme::text()`, 12 points in from either side,
// 38 high, its focus look eased over 0.15 s. A password field is the same with its echo mode set.
class TextField : public QLineEdit {
    Q_OBJECT

public:
    // How far the text stands in from the field's edge, beyond the line edit's own margin.
    static constexpr int textInset = 12;

    explicit TextField(QWidget* parent = nullptr);

    CastShadow* glow() const { return m_glow; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    AnimatedValue m_focus;
    CastShadow* m_glow;
};

// Gives a line edit in the platform's look the text inset of the text fields: its text stands as far in from
// its edge, inside its frame, as theirs does.
void insetLikeTextFields(QLineEdit& field);

} // namespace virodo

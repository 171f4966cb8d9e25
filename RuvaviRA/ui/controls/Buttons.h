#pragma once

#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMargins>

#include "RuvaviRA/ui/controls/Animations.h"
#include "RuvaviRA/ui/controls/FocusRing.h"
#include "RuvaviRA/ui/controls/Hover.h"
#include "RuvaviRA/ui/controls/Shadows.h"
#include "RuvaviRA/ui/controls/Symbols.h"

namespace virodo {

// The base of the hand-painted buttons: keeps what their looks depend on (the pointer over the button,
// pressed, enabled) and tells the control through onStateChanged(); each control paints itself, its focus ring
// included, and acts on Space and Return. A label is a text, a symbol before a text, or a symbol alone, which
// takes its help text as its accessible name.
class PaintedButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(bool hovered READ isHovered)

public:
    bool isHovered() const { return m_hover->isOn(); }

    // Sets the text shown and, when there is one, the accessible name, word for word.
    void setText(const QString& text);

    // `size` 0 draws the symbol as large as the label's font.
    void setSymbol(std::optional<Symbol> symbol, qreal size = 0);
    std::optional<Symbol> symbol() const { return m_symbol; }

protected:
    explicit PaintedButton(const QString& text, QWidget* parent);

    virtual void onStateChanged() { update(); }

    // The width of symbol, gap and text.
    qreal labelWidth(const QFont& font) const;
    // Symbol and text centred in `rect`.
    void paintLabel(QPainter& painter, const QRectF& rect, const QFont& font, const QBrush& brush) const;
    // The ring inside `rect` while the button has the keyboard's focus.
    void paintFocusRing(QPainter& painter, const QRectF& rect, qreal cornerRadius) const
    {
        m_focusRing->paint(painter, rect, cornerRadius);
    }

    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    qreal symbolSize(const QFont& font) const;

    Hover* m_hover;
    FocusRing* m_focusRing;
    std::optional<Symbol> m_symbol;
    qreal m_symbolSize = 0;
};

// Sizes of the gold and the quiet button, normal and large.
struct ButtonMetrics {
    qreal fontSize;
    QFont::Weight weight;
    qreal horizontalPadding;
    int height;
    qreal cornerRadius;

    QFont font() const;
};

// The primary action: dark lettering on a gold fill with a lit rim and a gold glow. Pressing darkens it,
// shrinks it a little and weakens the glow, eased over 0.12 s; disabled, it is drawn at 40 % opacity.
class GoldButton : public PaintedButton {
    Q_OBJECT
    Q_PROPERTY(bool large READ isLarge WRITE setLarge)

public:
    static const ButtonMetrics& metrics(bool large);

    explicit GoldButton(const QString& text = {}, bool large = false, QWidget* parent = nullptr);

    // The glow around the button, painted by the shadow host above it.
    CastShadow* glow() const { return m_glow; }

    bool isLarge() const { return m_isLarge; }
    void setLarge(bool large);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void onStateChanged() override;

private:
    bool m_isLarge;
    void updateGlow();

    AnimatedValue m_pressed; // 0 released, 1 pressed
    CastShadow* m_glow;
};

// The secondary action: lettering in a tint on a translucent white fill that brightens under the pointer
// and while pressed, at once; disabled, it is drawn at 40 % opacity. The default button, which Return
// chooses, has a fuller fill and a bright rim, whatever the input: a look apart from the keyboard's ring.
class QuietButton : public PaintedButton {
    Q_OBJECT
    Q_PROPERTY(bool large READ isLarge WRITE setLarge)
    Q_PROPERTY(QColor tint READ tint WRITE setTint)
    Q_PROPERTY(bool isDefault READ isDefault WRITE setDefault)

public:
    static const ButtonMetrics& metrics(bool large);

    // A null `tint` is `Theme::text()`.
    explicit QuietButton(const QString& text = {}, bool large = false, QColor tint = {}, QWidget* parent = nullptr);

    bool isLarge() const { return m_isLarge; }
    void setLarge(bool large);
    const QColor& tint() const { return m_tint; }
    void setTint(const QColor& tint);
    bool isDefault() const { return m_isDefault; }
    void setDefault(bool isDefault);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_isLarge;
    QColor m_tint;
    bool m_isDefault = false;
};

// A text link in gold, brighter under the pointer and faded while pressed; no frame or disabled look, and only
// the padding its focus ring needs. Where its text must stand in line with texts above or below it, a layout
// leaves that padding outside the rect it aligns (`insertOutset` with `ringRoom()`).
class LinkButton : public PaintedButton {
    Q_OBJECT

public:
    explicit LinkButton(const QString& text = {}, QWidget* parent = nullptr);

    // The padding around the text, where the focus ring is drawn.
    static QMargins ringRoom();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace virodo

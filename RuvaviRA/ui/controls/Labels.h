#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QLabel>
#include <QStringList>

namespace virodo {

class CastShadow;

// A label of plain text in a font and colour, never read as markup: the one maker of the windows' text
// lines, for a new QLabel or (`showPlainText`) for a label class of a view's own.
QLabel* makeTextLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent);
void showPlainText(QLabel& label, const QFont& font, const QColor& color);
void setTextColor(QWidget* widget, const QColor& color);

// Texts from outside (the service, a receipt, a bundle, the settings, the disk) where Qt would read them as
// more than text. A tooltip is shown as rich text when its first line looks like markup, so that a name like
// `<img src="file:///…">` would load the file: such a text is set escaped, and shows exactly as written. The
// one way the windows set a tooltip.
void setPlainToolTip(QWidget& widget, const QString& text);
// A window title: Qt takes "[*]" for the place of the "modified" mark and drops it, so the title keeps its own.
void setPlainWindowTitle(QWidget& window, const QString& title);

// The base of the small text views of every window: a QLabel whose text() is what it shows (upper-cased
// where the label upper-cases) and whose accessible name follows that text, in one colour, painted by hand in
// the label's own metrics. Texts are shown verbatim, never read as markup or mnemonics.
class PaintedLabel : public QLabel {
    Q_OBJECT

public:
    // Shows `text`, upper-cased where the label upper-cases.
    void setText(const QString& text);
    const QColor& color() const { return m_color; }
    virtual void setColor(const QColor& color);

    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    enum class Case { asGiven, upper };
    PaintedLabel(Case letterCase, const QColor& color, QWidget* parent);

private:
    Case m_case;
    QColor m_color;
};

// A caption: the text upper-cased, 10.5 semibold, tracking 1.4, in `color` (`Theme::textTertiary()` by default),
// on one line that ends in an ellipsis when the room runs out.
class CapsLabel : public PaintedLabel {
    Q_OBJECT

public:
    explicit CapsLabel(const QString& text = {}, QColor color = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    // Narrower than the text: it then ends in an ellipsis.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A status line: a glowing dot in `color` and the text, 11.5 medium, in `Theme::textSecondary()`, on one line
// that ends in an ellipsis when the room runs out. The dot stands at the label's left edge; its glow, beyond
// it, is cast for the shadow host above to paint.
class StatusLabel : public PaintedLabel {
    Q_OBJECT

public:
    explicit StatusLabel(const QString& text = {}, QColor color = {}, QWidget* parent = nullptr);

    void setColor(const QColor& color) override;
    CastShadow* glow() const { return m_glow; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CastShadow* m_glow;
};

// A format chip: the text as given, 10 semibold, tracking 0.6, in `Theme::textSecondary()` in an outlined
// rounded box 18 high, at most 200 wide; the text ends in an ellipsis when the room runs out.
class FormatChip : public PaintedLabel {
    Q_OBJECT

public:
    explicit FormatChip(const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    // Narrower than the text: it then ends in an ellipsis.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A badge: the text upper-cased, 9.5 bold, tracking 1, in its tint (`Theme::gold()` by default), on a dark
// capsule 20 high with a rim in the tint.
class Badge : public PaintedLabel {
    Q_OBJECT

public:
    explicit Badge(const QString& text = {}, QColor tint = {}, QWidget* parent = nullptr);

    const QColor& tint() const { return color(); }
    void setTint(const QColor& tint) { setColor(tint); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One line that gives up part of its text, behind an ellipsis, when the room runs out: at the end
// (Qt::ElideRight) or in the middle (Qt::ElideMiddle). text() stays the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    ElidedLabel(const QString& text, const QFont& font, const QColor& color, Qt::TextElideMode mode,
                QWidget* parent = nullptr);

    // What fits the present width: the whole text, or what is left around an ellipsis.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode m_mode;
};

// `text` broken at word boundaries (inside a word only when it is wider than a line) into lines `width`
// wide, at most `maximumLines` of them. When the text goes on past the last line, that line takes the rest
// and gives up part of it behind an ellipsis (`mode`); line breaks in the text start new lines.
QStringList wrappedLines(const QString& text, const QFont& font, qreal width, int maximumLines,
                         Qt::TextElideMode mode = Qt::ElideRight);

// Text wrapped over at most `maximumLines` lines from the top, the last ending in an ellipsis when the text
// does not fit, each line at the label's horizontal alignment. text() stays the whole text; its height follows
// its width.
class WrappedLabel : public QLabel {
    Q_OBJECT

public:
    WrappedLabel(const QString& text, const QFont& font, const QColor& color, int maximumLines,
                 QWidget* parent = nullptr);

    // The lines shown at the present width.
    QStringList shownLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList linesFor(int width) const;

    int m_maximumLines;
    mutable QHash<int, QStringList> m_lines;
    mutable QString m_linesOf;
    mutable QFont m_linesFont;
};

} // namespace virodo

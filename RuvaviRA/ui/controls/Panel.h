#pragma once

#include <optional>

#include <QMargins>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace virodo {

class CapsLabel;

// A glass panel holding one content widget, with an optional caption above it: a column 14 apart, inset by
// `padding` on every side, as wide as it is given. Without a title there is no caption and no gap. It paints the
// shadows and glows cast inside it, within its padding.
class Panel : public QWidget {
    Q_OBJECT

public:
    explicit Panel(std::optional<QString> title = std::nullopt, qreal padding = 18, QWidget* parent = nullptr);

    std::optional<QString> title() const { return m_title; }
    void setTitle(std::optional<QString> title);
    // The caption, or null when there is no title.
    CapsLabel* titleLabel() const { return m_titleLabel; }

    qreal padding() const { return m_padding; }
    void setPadding(qreal padding);

    // Takes `content` (a widget or a layout's holder) in place of any earlier one, which is deleted. `room`
    // is how far the content reaches into the padding for what its controls draw beyond the rect their
    // layout aligns (a link's focus ring); the content's own margins keep its lines where they were.
    void setContent(QWidget* content, QMargins room = {});
    QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> m_title;
    qreal m_padding;
    QVBoxLayout* m_layout;
    QPointer<CapsLabel> m_titleLabel;
    QPointer<QWidget> m_content;
};

} // namespace virodo

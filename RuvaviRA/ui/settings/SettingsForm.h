#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace virodo {

// The pieces the settings panes are built from, drawn as one family in the dark theme: a grouped section
// (header, a rounded box of rows split by hairlines, footer), a row with a label and a value, a switch, and
// a one-line text cut in the middle. The panes hold no state in them: each pane's sync() sets them.

// A section of a grouped form. The header and the footer are left out when empty.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSection(const QString& header = {}, QWidget* parent = nullptr);

    // Rows go into the box in the order added; hidden rows take no room and get no hairline.
    void addRow(QWidget* row);
    void setFooter(const QString& text);
    QLabel* footer() const { return m_footer; }

private:
    class Box;
    Box* m_box;
    QLabel* m_footer;
};

// A label on the leading side and a value or control on the trailing side: at its own width, or filling
// what the label leaves (a text field).
class SettingsRow : public QWidget {
    Q_OBJECT
public:
    enum class Fit { own, fill };
    SettingsRow(const QString& label, QWidget* value, QWidget* parent = nullptr, Fit fit = Fit::own);
    QLabel* label() const { return m_label; }

private:
    QLabel* m_label;
};

// An on-off switch: a capsule that turns gold with its knob to the right when on. `clicked` is the user's
// change; setChecked from a sync emits no click.
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT
public:
    enum class Size { regular, small };
    explicit SettingsSwitch(Size size = Size::regular, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Size m_size;
};

// A plain-text label in the settings' font at `pixelSize` and a colour, wrapping when `wraps`.
QLabel* settingsText(const QString& text, qreal pixelSize, const QColor& color, bool wraps = false,
                     QWidget* parent = nullptr);

// A pane of the settings window: a column of sections on the backdrop, 500 points high.
class SettingsPane : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedHeight = 500;
    explicit SettingsPane(QWidget* parent = nullptr);
    void addSection(SettingsSection* section);

private:
    QVBoxLayout* m_layout;
};

} // namespace virodo

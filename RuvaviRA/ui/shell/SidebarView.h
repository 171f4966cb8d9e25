#pragma once

#include <optional>

#include <QWidget>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/Symbols.h"

namespace virodo {

class Avatar;
class ConnectionLine;

// The left column of the main window: the brand, the section rows with their counts, and the account
// button with the connection line at its foot. It changes nothing in the model but the section.
class SidebarView : public QWidget {
    Q_OBJECT
public:
    explicit SidebarView(AppModel& model, QWidget* parent = nullptr);

    // What a row shows at its end: a highlighted badge when there are pending updates, else the quiet count
    // when above 0, else nothing.
    struct Trailing {
        enum class Kind { none, count, badge };
        Kind kind = Kind::none;
        int number = 0;
        bool operator==(const Trailing&) const = default;
    };
    static Trailing trailing(std::optional<int> count, int badge);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();

    AppModel& m_model;
};

// One section row of the sidebar (objectName "sidebarRow", with its section's raw value in "section").
class SidebarRow : public PaintedButton {
    Q_OBJECT
public:
    enum class Counted { library, updates, none };
    SidebarRow(AppModel& model, AppModel::Section section, const QString& title, Symbol symbol, Counted counted,
               QWidget* parent = nullptr);

    AppModel::Section section() const { return m_section; }
    bool isSelected() const;
    SidebarView::Trailing trailing() const { return m_trailing; }

    void sync();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppModel& m_model;
    AppModel::Section m_section;
    Symbol m_icon;
    Counted m_counted;
    SidebarView::Trailing m_trailing;
    // 0 to 1: the selection's tint and bar ease in and out.
    AnimatedValue m_selection;
};

// The account button at the sidebar's foot (objectName "accountButton"): avatar, name, e-mail shortened in
// the middle, and a chevron while the pointer is over it. It opens the "Account" section.
class AccountButton : public PaintedButton {
    Q_OBJECT
public:
    explicit AccountButton(AppModel& model, QWidget* parent = nullptr);

    // What the button shows for an account, or for none: "?", "Account" and an empty e-mail line.
    struct Lines {
        QString initials;
        QString name;
        QString email;
        bool operator==(const Lines&) const = default;
    };
    static Lines lines(const std::optional<Account>& account);

    QString initials() const { return m_lines.initials; }
    QString name() const { return m_lines.name; }
    QString email() const { return m_lines.email; }
    bool isHighlighted() const;
    bool showsChevron() const { return isHovered(); }
    // The e-mail line as drawn at the button's present width.
    QString shownEmail() const;

    void sync();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF textColumn() const;

    AppModel& m_model;
    Lines m_lines;
};

} // namespace virodo

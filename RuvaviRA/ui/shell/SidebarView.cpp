/*
 * Builds the sidebar column from top to bottom: the brand, a scroll area of section rows under two
 * headings, and a footer with a hairline, the account button and the connection line. SidebarView
 * paints the column's gradient and owns no row state; on each of five model signals it calls sync
 * on every SidebarRow and AccountButton among its descendants. A row's sync reads the model's
 * library for its count or badge, eases its selection value and sets its checked state from the
 * model's section. Clicks on rows and on the account button only ask the model to navigate; what
 * they show comes back through sync.
 */
#include "RuvaviRA/ui/shell/SidebarView.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "RuvaviRA/model/ProductState.h"
#include "RuvaviRA/ui/ViewSupport.h"
#include "RuvaviRA/ui/controls/ScrollArea.h"
#include "RuvaviRA/ui/layouts/PageLayouts.h"
#include "RuvaviRA/ui/shell/Avatar.h"
#include "RuvaviRA/ui/shell/ConnectionLine.h"
#include "RuvaviRA/visual/Brand.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

namespace {

// The brand at the top of the column: monogram and wordmark side by side.
class SidebarBrand : public QWidget {
public:
    explicit SidebarBrand(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("sidebarBrand"));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setContentsMargins(18, 6, 18, 20);
    }

    QSize sizeHint() const override
    {
        const QSizeF monogram = Monogram(26).size();
        const QSizeF wordmark = Wordmark(104, true).size();
        const QMargins margins = contentsMargins();
        // Width is monogram, a 10-point gap and wordmark plus the left and right margins (18 +
        // 18), height is the taller of the two plus the top and bottom margins (6 + 20); ceil
        // rounds up so no fraction of either picture is cut.
        return QSize(int(std::ceil(monogram.width() + 10 + wordmark.width())) + margins.left() + margins.right(),
                     int(std::ceil(std::max(monogram.height(), wordmark.height()))) + margins.top() + margins.bottom());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = contentsRect();
        const QSizeF monogram = Monogram(26).size();
        const QSizeF wordmark = Wordmark(104, true).size();
        // Both pictures are centred on the content rect's vertical middle; the wordmark starts 10
        // points after the monogram, the same gap that sizeHint counts.
        Monogram(26).paint(painter, QRectF(QPointF(area.left(), area.center().y() - monogram.height() / 2), monogram));
        Wordmark(104, true).paint(
            painter,
            QRectF(QPointF(area.left() + monogram.width() + 10, area.center().y() - wordmark.height() / 2), wordmark));
    }
};

// The top margin separates a group from the rows above it: "Library" gets 0 at the list's top,
// "Store" gets 16.
QLabel* heading(const QString& title, int paddingAbove, QWidget* parent)
{
    auto* label = new QLabel(title, parent);
    label->setObjectName(QStringLiteral("sidebarHeading"));
    label->setFont(Theme::ui(11.5, QFont::DemiBold));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::textTertiary());
    label->setPalette(palette);
    label->setContentsMargins(10, paddingAbove, 10, 4);
    return label;
}

} // namespace

// --- SidebarView ------------------------------------------------------------------------------------------

SidebarView::SidebarView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("sidebar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new SidebarBrand(this));

    auto* scroll = new ScrollArea(this);
    makeSeeThrough(*scroll);
    // The rows may scroll when the window is low, but no bar is shown.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(10, 0, 10, 0);
    rows->setSpacing(2);
    using Section = AppModel::Section;
    rows->addWidget(heading(QStringLiteral("Library"), 0, list));
    rows->addWidget(new SidebarRow(model, Section::library, QStringLiteral("My Plugins"), Symbol::grid,
                                   SidebarRow::Counted::library, list));
    rows->addWidget(new SidebarRow(model, Section::updates, QStringLiteral("Updates"), Symbol::downArrowCircle,
                                   SidebarRow::Counted::updates, list));
    rows->addWidget(heading(QStringLiteral("Store"), 16, list));
    rows->addWidget(new SidebarRow(model, Section::discover, QStringLiteral("Discover"), Symbol::sparkles,
                                   SidebarRow::Counted::none, list));
    // The stretch keeps the rows at the top when the list is taller than they are.
    rows->addStretch(1);
    scroll->setWidget(list);
    // The scroll area fills what it holds; the sidebar's gradient shows through instead.
    list->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    // The footer: a hairline, the account button, and the compact connection line.
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("accountFooter"));
    auto* footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(0, 0, 0, 12);
    footerColumn->setSpacing(10);
    auto* divider = new QWidget(footer);
    // A one-pixel strip filled with the palette's Window colour; without auto-fill the widget
    // would paint nothing.
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, Theme::hairline());
    divider->setPalette(dividerPalette);
    footerColumn->addWidget(divider);
    auto* accountRow = new QHBoxLayout;
    accountRow->setContentsMargins(10, 0, 10, 0);
    accountRow->addWidget(new AccountButton(model, footer));
    footerColumn->addLayout(accountRow);
    auto* lineRow = new QHBoxLayout;
    lineRow->setContentsMargins(20, 0, 20, 0);
    lineRow->addWidget(new ConnectionLine(model, true, footer));
    footerColumn->addLayout(lineRow);
    column->addWidget(footer);

    // Each of these signals can change a row's selection, count or badge, or the account lines;
    // the sync at the end sets the first state.
    connect(&model, &AppModel::sectionChanged, this, &SidebarView::sync);
    connect(&model, &AppModel::productsChanged, this, &SidebarView::sync);
    connect(&model, &AppModel::entitlementsChanged, this, &SidebarView::sync);
    connect(&model, &AppModel::installedChanged, this, &SidebarView::sync);
    connect(&model, &AppModel::accountChanged, this, &SidebarView::sync);
    sync();
}

// The badge wins over the count. Example: count 5 and badge 2 give a badge of 2; count 5 and badge
// 0 give a count of 5; a count of 0 or none with badge 0 gives nothing.
SidebarView::Trailing SidebarView::trailing(std::optional<int> count, int badge)
{
    if (badge > 0)
        return {Trailing::Kind::badge, badge};
    if (count && *count > 0)
        return {Trailing::Kind::count, *count};
    return {};
}

void SidebarView::sync()
{
    // findChildren searches recursively by default, so it reaches the rows inside the scroll list
    // and the button inside the footer.
    for (auto* row : findChildren<SidebarRow*>())
        row->sync();
    for (auto* button : findChildren<AccountButton*>())
        button->sync();
}

// Three stops darken the column from top to bottom; the last pixel column gets a white line fading
// from 14% to 4% opacity as the column's right edge.
void SidebarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF area = rect();
    QLinearGradient fill(area.topLeft(), area.bottomLeft());
    fill.setColorAt(0, colorFromHex(0x10203B));
    fill.setColorAt(0.5, colorFromHex(0x0A1528));
    fill.setColorAt(1, colorFromHex(0x070E1C));
    painter.fillRect(area, fill);
    QLinearGradient strip(area.topLeft(), area.bottomLeft());
    strip.setColorAt(0, QColor(255, 255, 255, qRound(0.14 * 255)));
    strip.setColorAt(1, QColor(255, 255, 255, qRound(0.04 * 255)));
    painter.fillRect(QRectF(area.width() - 1, 0, 1, area.height()), strip);
}

// --- SidebarRow -------------------------------------------------------------------------------------------

SidebarRow::SidebarRow(AppModel& model, AppModel::Section section, const QString& title, Symbol symbol, Counted counted,
                       QWidget* parent)
    : PaintedButton(title, parent)
    , m_model(model)
    , m_section(section)
    , m_icon(symbol)
    , m_counted(counted)
    , m_selection(this, model.section() == section ? 1 : 0, std::chrono::milliseconds(150), QEasingCurve::OutCubic)
{
    setObjectName(QStringLiteral("sidebarRow"));
    // Exposes the row's section as a dynamic property, as the header describes, so the rows can be
    // told apart by a lookup.
    setProperty("section", qt(AppModel::rawValue(section)));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Reached by Tab, never taken by a click, so that a click leaves the search field its focus.
    setFocusPolicy(Qt::TabFocus);
    // Checked is the selected trait that assistive tools read; a click never toggles it, the model decides.
    setCheckable(true);
    // A checkable button toggles itself on click; sync right after navigate sets checked back to
    // what the model now reports, and starts the selection animation.
    connect(this, &QAbstractButton::clicked, this, [this] {
        m_model.navigate(m_section);
        sync();
    });
    sync();
}

bool SidebarRow::isSelected() const { return m_model.section() == m_section; }

void SidebarRow::sync()
{
    std::optional<int> count;
    int badge = 0;
    // Only one of count and badge is filled, by m_counted; Counted::none leaves both empty, so
    // trailing gives Kind::none.
    if (m_counted == Counted::library)
        count = int(ProductState::libraryProducts(m_model.library()).size());
    if (m_counted == Counted::updates)
        badge = int(ProductState::updates(m_model.library()).size());
    m_trailing = SidebarView::trailing(count, badge);
    // The tint eases to its new value while the checked state follows the model at once.
    m_selection.animateTo(isSelected() ? 1 : 0);
    setChecked(isSelected());
    update();
}

QSize SidebarRow::sizeHint() const { return QSize(180, 32); }

void SidebarRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isSelected();
    const QRectF area = rect();
    const qreal selection = m_selection.value();
    // The hover tint is skipped on the selected row, whose gold tint replaces it.
    if (isHovered() && !selected)
        painter.fillPath(continuousRoundedRect(area, 8), QColor(255, 255, 255, qRound(0.05 * 255)));
    // The gold tint's opacity scales with the animated value (0.13 at full selection), and the
    // 3-by-16 bar at x = 1 fades with it.
    if (selection > 0) {
        painter.fillPath(continuousRoundedRect(area, 8), withOpacity(Theme::gold(), 0.13 * selection));
        const QRectF bar(1, area.center().y() - 8, 3, 16);
        painter.setOpacity(selection);
        painter.fillPath(continuousRoundedRect(bar, 1.5), Theme::goldFill().over(bar));
        painter.setOpacity(1);
    }

    // The symbol sits centred in a 20-point frame starting 10 points from the left; the title
    // starts 10 points after that frame, at x = 40.
    const qreal left = 10;
    const QRectF symbolFrame(left, 0, 20, area.height());
    const qreal glyph = 13.5;
    Symbols::paint(painter, m_icon,
                   QRectF(symbolFrame.center().x() - glyph / 2, symbolFrame.center().y() - glyph / 2, glyph, glyph),
                   selected ? Theme::gold() : Theme::textSecondary());

    // The trailing number first, so that the title knows the room that is left.
    qreal right = area.width() - 10;
    if (m_trailing.kind == SidebarView::Trailing::Kind::badge) {
        const QFont font = Theme::ui(10.5, QFont::Bold);
        const QString number = QString::number(m_trailing.number);
        // At least 18 wide, so one digit still gets a rounded capsule 16 high; a number whose text
        // advances 20 gets 32.
        const qreal width = std::max<qreal>(18, QFontMetricsF(font).horizontalAdvance(number) + 12);
        const QRectF capsule(right - width, area.center().y() - 8, width, 16);
        painter.fillPath(continuousRoundedRect(capsule, 8), Theme::goldFill().over(capsule));
        painter.setFont(font);
        painter.setPen(Theme::onGold());
        painter.drawText(capsule, Qt::AlignCenter, number);
        // The title's right limit moves past the capsule plus a 6-point gap.
        right = capsule.left() - 6;
    } else if (m_trailing.kind == SidebarView::Trailing::Kind::count) {
        const QFont font = Theme::ui(11.5, QFont::Medium);
        const QString number = QString::number(m_trailing.number);
        const qreal width = QFontMetricsF(font).horizontalAdvance(number);
        painter.setFont(font);
        painter.setPen(Theme::textTertiary());
        painter.drawText(QRectF(right - width, 0, width, area.height()), Qt::AlignVCenter | Qt::AlignRight, number);
        // The count is drawn right-aligned at the limit, which then moves left by its width plus
        // 6.
        right -= width + 6;
    }

    const QFont font = Theme::ui(13.5, selected ? QFont::DemiBold : QFont::Normal);
    // The width is clamped at 0 when the trailing number takes all the room; the title is then
    // elided to nothing rather than given a negative frame.
    const QRectF titleFrame(symbolFrame.right() + 10, 0, std::max<qreal>(0, right - symbolFrame.right() - 10),
                            area.height());
    painter.setFont(font);
    painter.setPen(selected ? Theme::text() : Theme::textSecondary());
    painter.drawText(titleFrame, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetricsF(font).elidedText(text(), Qt::ElideRight, titleFrame.width()));
    // Drawn last so the ring lies over the tint and texts.
    paintFocusRing(painter, area, 8);
}

// --- AccountButton ----------------------------------------------------------------------------------------

namespace {
// Shared by sizeHint, textColumn and paintEvent, so the measured height and the drawn layout
// agree.
constexpr qreal avatarSize = 30;
constexpr qreal buttonPadding = 8;
} // namespace

AccountButton::AccountButton(AppModel& model, QWidget* parent) : PaintedButton(QString(), parent), m_model(model)
{
    setObjectName(QStringLiteral("accountButton"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { m_model.navigate(AppModel::Section::account); });
    sync();
}

AccountButton::Lines AccountButton::lines(const std::optional<Account>& account)
{
    // With no account the avatar shows "?" and the name line reads "Account".
    if (!account)
        return {QStringLiteral("?"), QStringLiteral("Account"), QString()};
    return {qt(account->initials()), qt(account->name), qt(account->email)};
}

void AccountButton::sync()
{
    m_lines = lines(m_model.account());
    // The name is also the accessible name, so a screen reader hears who is signed in.
    setAccessibleName(m_lines.name);
    update();
}

// The background tint stays while the account section is open, not just while hovered.
bool AccountButton::isHighlighted() const { return isHovered() || m_model.section() == AppModel::Section::account; }

QSize AccountButton::sizeHint() const
{
    // The two text lines with a 1-point gap, or the 30-point avatar if taller, plus 8 points of
    // padding above and below.
    const qreal lines =
        QFontMetricsF(Theme::ui(12.5, QFont::DemiBold)).height() + 1 + QFontMetricsF(Theme::ui(11)).height();
    return QSize(200, int(std::ceil(std::max(avatarSize, lines) + 2 * buttonPadding)));
}

QRectF AccountButton::textColumn() const
{
    // The column starts at 8 + 30 + 10 = 48 and leaves room on the right for padding, the chevron
    // and a gap; at a width of 200 it is 200 - 8 - 10 - 10 - 48 = 124 wide. The room is kept even
    // when the chevron is hidden, so the text does not shift on hover.
    const qreal left = buttonPadding + avatarSize + 10;
    const qreal chevron = 10;
    return QRectF(left, buttonPadding, std::max<qreal>(0, width() - buttonPadding - chevron - 10 - left),
                  height() - 2 * buttonPadding);
}

QString AccountButton::shownEmail() const
{
    // Middle elision keeps both the start of the address and its end.
    return QFontMetricsF(Theme::ui(11)).elidedText(m_lines.email, Qt::ElideMiddle, textColumn().width());
}

void AccountButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    if (isHighlighted())
        painter.fillPath(continuousRoundedRect(area, 9), QColor(255, 255, 255, qRound(0.06 * 255)));

    Avatar::paint(painter, QPointF(buttonPadding, area.center().y() - avatarSize / 2), avatarSize, m_lines.initials);

    const QRectF column = textColumn();
    const QFont nameFont = Theme::ui(12.5, QFont::DemiBold);
    const QFont emailFont = Theme::ui(11);
    const QFontMetricsF nameMetrics(nameFont);
    const QFontMetricsF emailMetrics(emailFont);
    // The name and e-mail lines are centred together as one block; each baseline is its line's top
    // plus the font's ascent.
    const qreal top = area.center().y() - (nameMetrics.height() + 1 + emailMetrics.height()) / 2;
    painter.setFont(nameFont);
    painter.setPen(Theme::text());
    painter.drawText(QPointF(column.left(), top + nameMetrics.ascent()),
                     nameMetrics.elidedText(m_lines.name, Qt::ElideRight, column.width()));
    painter.setFont(emailFont);
    painter.setPen(Theme::textTertiary());
    painter.drawText(QPointF(column.left(), top + nameMetrics.height() + 1 + emailMetrics.ascent()), shownEmail());

    // The chevron is drawn only while hovered, inside the right padding.
    if (isHovered()) {
        const qreal glyph = 10;
        Symbols::paint(painter, Symbol::chevronRight,
                       QRectF(area.right() - buttonPadding - glyph, area.center().y() - glyph / 2, glyph, glyph),
                       Theme::textTertiary());
    }
    paintFocusRing(painter, area, 9);
}

} // namespace virodo

/*
 * Keeps one current banner in step with the model's notice and lets replaced ones slide away
 * before they are deleted. When the notice keeps its id, the banner takes the new texts in place.
 * Any other change sends the current banner through leave and builds a new one that rises from
 * presence 0. relayout sizes the view to the largest banner, leaving ones included, and places
 * each banner centred with its foot on the view's bottom. Each NoticeBanner derives its height
 * from its wrapped texts, and its presence value moves and fades both the panel and the close
 * button.
 */
#include "RuvaviRA/ui/shell/NoticeView.h"

#include <limits>

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include "RuvaviRA/ui/controls/Animations.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/Symbols.h"
#include "RuvaviRA/visual/Backdrop.h"
#include "RuvaviRA/visual/ShadowPainter.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

namespace {

// The panel's width cap. At full width the text column is 460 minus chrome: 460 − (32 + 20 + 12 +
// 32 + 18) = 346.
constexpr int widest = 460;
constexpr qreal paddingX = 16;
constexpr qreal paddingY = 13;
constexpr qreal symbolColumn = 20;
constexpr qreal spacing = 12;
// The close button's square side, and also the least height of the panel's row.
constexpr qreal closeSide = 18;
// The row's spacing on both sides of a spacer of at least 8.
constexpr qreal gapBeforeClose = spacing + 8 + spacing;
// What the panel holds beside its texts.
constexpr qreal chrome = 2 * paddingX + symbolColumn + spacing + gapBeforeClose + closeSide;
// The spring of the banner's moves, as an ease: quick at first, settling without a visible bounce.
constexpr int moveDuration = 400;

// The same fonts measure the text in panelSize and draw it in paintEvent, so the lines drawn match
// the height reserved.
QFont titleFont() { return Theme::ui(13, QFont::DemiBold); }
QFont messageFont() { return Theme::ui(12); }

// Every line of `text` wrapped at `width`: neither the title nor the message is ever cut.
QStringList allLines(const QString& text, const QFont& font, qreal width)
{
    // With the largest int as the line limit, wrapping never elides, and the line count grows with
    // the text.
    return wrappedLines(text, font, width, std::numeric_limits<int>::max());
}

Symbol symbolOf(Notice::Kind kind)
{
    // The error kind breaks out of the switch to the warning triangle below.
    switch (kind) {
    case Notice::Kind::success:
        return Symbol::checkCircle;
    case Notice::Kind::info:
        return Symbol::infoCircle;
    case Notice::Kind::error:
        break;
    }
    return Symbol::warningTriangle;
}

// The banner's close button: a cross without button chrome.
class CloseButton : public QAbstractButton {
public:
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("noticeCloseButton"));
        setAccessibleName(QStringLiteral("Close"));
        setCursor(Qt::PointingHandCursor);
        // With no focus policy, a click on the cross leaves the focus where it was.
        setFocusPolicy(Qt::NoFocus);
        resize(int(closeSide), int(closeSide));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The cross fades with the banner's presence; without a NoticeBanner parent it is painted
        // opaque.
        if (auto* banner = qobject_cast<NoticeBanner*>(parentWidget()))
            painter.setOpacity(banner->presence());
        const qreal glyph = 10;
        Symbols::paint(painter, Symbol::cross, QRectF((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph),
                       Theme::textTertiary());
    }
};

} // namespace

// --- NoticeView -------------------------------------------------------------------------------------------

NoticeView::NoticeView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("noticeView"));
    connect(&model, &AppModel::noticeChanged, this, &NoticeView::sync);
    // Run once here so that a notice already set on the model shows at once.
    sync();
}

QSize NoticeView::sizeFor(int available) const
{
    QSize size(0, 0);
    // Leaving banners are still children until deleted, so the view stays large enough for the one
    // sliding away. The result is the widest width and the tallest height, margins included.
    for (const NoticeBanner* banner : findChildren<NoticeBanner*>(Qt::FindDirectChildrenOnly)) {
        const QMargins margins = NoticeBanner::margins();
        const QSize panel = banner->panelSize(available - margins.left() - margins.right());
        size = size.expandedTo(panel.grownBy(margins));
    }
    return size;
}

void NoticeView::sync()
{
    const auto& notice = m_model.notice();
    if (m_current && notice && m_current->notice().id == notice->id) {
        // No animation here: the banner keeps its place and presence.
        m_current->setNotice(*notice); // same notice, new texts: updated in place
        relayout();
        return;
    }
    // leave may delete the banner at once when animations are off, so m_current is cleared right
    // after.
    if (m_current)
        leave(m_current);
    m_current = nullptr;
    if (notice) {
        auto* banner = new NoticeBanner(*notice, this);
        connect(banner->closeButton(), &QAbstractButton::clicked, this, [this] { m_model.setNotice(std::nullopt); });
        m_current = banner;
        // Gives the new banner its geometry before show, so its first frame is already in place.
        relayout();
        banner->show();
        if (Animations::areEnabled()) {
            // Presence 0 puts the panel below the widget's bottom edge, fully transparent.
            banner->setPresence(0);
            auto* rise = new QVariantAnimation(banner);
            rise->setStartValue(0.0);
            rise->setEndValue(1.0);
            rise->setDuration(moveDuration);
            rise->setEasingCurve(QEasingCurve::OutCubic);
            connect(rise, &QVariantAnimation::valueChanged, banner,
                    [banner](const QVariant& value) { banner->setPresence(value.toReal()); });
            // Kept so that leave can stop a rise still running; the QPointer clears itself once
            // the animation deletes itself.
            banner->m_animation = rise;
            rise->start(QAbstractAnimation::DeleteWhenStopped);
        }
    }
    // Also runs when the notice was cleared, shrinking the view to the leaving banners or hiding
    // it.
    relayout();
}

void NoticeView::leave(NoticeBanner* banner)
{
    // A click during the fall would otherwise clear the model's newer notice.
    banner->closeButton()->setEnabled(false);
    if (!Animations::areEnabled()) {
        delete banner;
        return;
    }
    if (banner->m_animation)
        banner->m_animation->stop();
    auto* fall = new QVariantAnimation(banner);
    // Starts from the present value, so a banner still rising falls back from where it is.
    fall->setStartValue(banner->presence());
    fall->setEndValue(0.0);
    fall->setDuration(moveDuration);
    fall->setEasingCurve(QEasingCurve::OutCubic);
    connect(fall, &QVariantAnimation::valueChanged, banner,
            [banner](const QVariant& value) { banner->setPresence(value.toReal()); });
    connect(fall, &QVariantAnimation::finished, this, [this, banner] {
        banner->deleteLater();
        // Queued rather than called here, where the banner still exists and would still be
        // measured.
        QMetaObject::invokeMethod(this, &NoticeView::relayout, Qt::QueuedConnection);
    });
    fall->start(QAbstractAnimation::DeleteWhenStopped);
}

void NoticeView::relayout()
{
    // With no parent, the 460 cap stands in as the available width.
    const QSize size = sizeFor(parentWidget() ? parentWidget()->width() : widest);
    for (NoticeBanner* banner : findChildren<NoticeBanner*>(Qt::FindDirectChildrenOnly)) {
        const QSize own =
            banner->panelSize(size.width() - NoticeBanner::margins().left() - NoticeBanner::margins().right())
                .grownBy(NoticeBanner::margins());
        // For example, a 516-wide view and a 516-wide banner give x = 0, and a shorter leaving
        // banner sits flush with the bottom.
        banner->setGeometry((size.width() - own.width()) / 2, size.height() - own.height(), own.width(), own.height());
    }
    // Hidden once no banner is left, since the size is then empty.
    setVisible(!size.isEmpty());
    emit sizeChanged();
}

// --- NoticeBanner -----------------------------------------------------------------------------------------

NoticeBanner::NoticeBanner(const Notice& notice, QWidget* parent)
    : QWidget(parent), m_notice(notice), m_close(new CloseButton(this))
{
    setObjectName(QStringLiteral("noticeBanner"));
    setAccessibleName(title());
}

void NoticeBanner::setNotice(const Notice& notice)
{
    m_notice = notice;
    setAccessibleName(title());
    update();
}

std::optional<QString> NoticeBanner::message() const
{
    if (!m_notice.message)
        return std::nullopt;
    return QString::fromStdString(*m_notice.message);
}

QColor NoticeBanner::tint() const
{
    switch (m_notice.kind) {
    case Notice::Kind::success:
        return Theme::success();
    case Notice::Kind::info:
        return Theme::gold();
    case Notice::Kind::error:
        break;
    }
    return Theme::danger();
}

// 28 at each side, 18 above and 26 below, so a full-width banner is 460 + 56 = 516 wide.
QMargins NoticeBanner::margins() { return QMargins(28, 18, 28, 26); }

qreal NoticeBanner::textWidth(int available)
{
    // The banner takes its whole width whatever its text: a short title does not shrink it, a long one wraps.
    return std::max<qreal>(1, std::min(available, widest) - chrome);
}

// Once laid out, the panel's width minus chrome equals textWidth, so these lines are the ones
// panelSize counted.
QStringList NoticeBanner::titleLines() const { return allLines(title(), titleFont(), panelRect().width() - chrome); }

QSize NoticeBanner::panelSize(int available) const
{
    const qreal width = textWidth(available);
    // Height is the line height times the number of lines; a message adds a gap of 3 and its own
    // lines.
    qreal column = QFontMetricsF(titleFont()).height() * allLines(title(), titleFont(), width).size();
    if (const auto text = message())
        column += 3 + QFontMetricsF(messageFont()).height() * allLines(*text, messageFont(), width).size();
    // The row is never shorter than the close button or the 16-point symbol font.
    const qreal row = std::max({column, qreal(closeSide), QFontMetricsF(Theme::ui(16, QFont::DemiBold)).height()});
    return QSize(int(std::ceil(width + chrome)), int(std::ceil(row + 2 * paddingY)));
}

QRectF NoticeBanner::panelRect() const
{
    const QRectF inner = QRectF(rect()).marginsRemoved(QMarginsF(margins()));
    // Out of place, the panel lies below the window's bottom edge.
    const qreal drop = (1 - m_presence) * (inner.height() + margins().bottom());
    return inner.translated(0, drop);
}

void NoticeBanner::setPresence(qreal presence)
{
    m_presence = presence;
    // Called directly so the close button follows the panel as presence changes.
    resizeEvent(nullptr);
    update();
    m_close->update();
}

void NoticeBanner::resizeEvent(QResizeEvent*)
{
    const QRectF panel = panelRect();
    // Top-right corner of the panel, inside its padding.
    m_close->move(int(panel.right() - paddingX - closeSide), int(panel.top() + paddingY));
}

void NoticeBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_presence);
    const QRectF panel = panelRect();
    const QColor colour = tint();
    ShadowPainter::paint(painter, panel, 12, Shadow{QColor(0, 0, 0, qRound(0.45 * 255)), 24, QPointF(0, 10)});
    Glass::paint(painter, panel, 12, withOpacity(colour, 0.35));

    const QRectF content = panel.adjusted(paddingX, paddingY, -paddingX, -paddingY);
    const QFont symbolFont = Theme::ui(16, QFont::DemiBold);
    const qreal glyph = 16;
    const qreal firstLine = QFontMetricsF(titleFont()).height();
    // The symbol is centred in its 20-wide column and on the title's first line, however many
    // lines follow.
    Symbols::paint(painter, symbolOf(m_notice.kind),
                   QRectF(content.left() + (symbolColumn - glyph) / 2, content.top() + (firstLine - glyph) / 2, glyph,
                          glyph),
                   colour);

    const qreal left = content.left() + symbolColumn + spacing;
    qreal top = content.top();
    const auto paintLines = [&](const QStringList& lines, const QFont& font, const QColor& pen) {
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(pen);
        for (const QString& line : lines) {
            painter.drawText(QPointF(left, top + metrics.ascent()), line);
            top += metrics.height();
        }
    };
    paintLines(titleLines(), titleFont(), Theme::text());
    if (const auto text = message()) {
        // The same gap of 3 that panelSize reserves between title and message.
        top += 3;
        paintLines(allLines(*text, messageFont(), panel.width() - chrome), messageFont(), Theme::textSecondary());
    }
}

} // namespace virodo

/*
 * Shows a status dot and a one- or two-line text about the server connection, rebuilt by sync when
 * the model's connection, connection problem or settings change. The static text() picks the
 * wording from the connection state, the server kind and the compact flag, while dotColor depends
 * only on the connection. The size hints, heightForWidth and paintEvent share the same left offset
 * (glow margin, dot, spacing) and the same lines() wrapping, so the height asked for matches what
 * is drawn.
 */
#include "RuvaviRA/ui/shell/ConnectionLine.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QUrl>

#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/visual/ShadowPainter.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

namespace {

constexpr qreal dotSize = 6;
constexpr qreal spacing = 7;
// Room for the dot's glow on either side of the row.
constexpr qreal glowMargin = 3;
const QString separator = QStringLiteral(" \u00B7 ");

// The compact form uses a half point smaller font.
QFont lineFont(bool compact) { return Theme::ui(compact ? 11 : 11.5); }

QString hostOf(const QUrl& url) { return url.host(QUrl::FullyEncoded); }

// Port 8443 on host h gives "h:8443"; with no explicit port, port() is -1 and only the host
// remains.
QString addressOf(const QUrl& url)
{
    QString address = hostOf(url);
    if (url.port() != -1)
        address += QStringLiteral(":%1").arg(url.port());
    return address;
}

} // namespace

ConnectionLine::ConnectionLine(AppModel& model, bool compact, QWidget* parent)
    : QWidget(parent), m_model(model), m_compact(compact)
{
    setObjectName(QStringLiteral("connectionLine"));
    // The full form's second line needs the room its height for the width asks; a fixed policy would hold
    // it to the one line of its hint.
    QSizePolicy policy(QSizePolicy::Preferred, compact ? QSizePolicy::Fixed : QSizePolicy::Preferred);
    policy.setHeightForWidth(!compact);
    setSizePolicy(policy);
    connect(&model, &AppModel::connectionChanged, this, &ConnectionLine::sync);
    connect(&model, &AppModel::connectionProblemChanged, this, &ConnectionLine::sync);
    connect(&model, &AppModel::settingsChanged, this, &ConnectionLine::sync);
    sync();
}

QString ConnectionLine::text(AppModel::Connection connection, const ServerEnvironment& server, bool compact)
{
    using Kind = ServerEnvironment::Kind;
    const QUrl url(QString::fromStdString(server.baseURL));
    // When the URL yields no host, the raw base URL stands in for it.
    const QString host = hostOf(url).isEmpty() ? QString::fromStdString(server.baseURL) : hostOf(url);
    const QString address = addressOf(url);
    // Offline in compact form gives one text for every server kind.
    if (connection == AppModel::Connection::offline) {
        if (compact)
            return QStringLiteral("Offline \u00B7 saved library");
        switch (server.kind) {
        case Kind::production:
            return QStringLiteral("Can't reach Quillmoor (%1).").arg(address);
        case Kind::development:
            return QStringLiteral("The development server is not running. Start it with scripts/dev-server.sh.");
        case Kind::custom:
            return QStringLiteral("Can't reach %1 (%2).").arg(host, address);
        }
    }
    switch (server.kind) {
    case Kind::production:
        return compact ? QStringLiteral("Connected") : QStringLiteral("Quillmoor \u00B7 connected");
    case Kind::development:
        return compact ? QStringLiteral("Development server")
                       : QStringLiteral("Development server") + separator + address;
    case Kind::custom:
        return compact ? host : host + separator + address;
    }
    // Reached only for a kind outside the listed ones, which gives an empty text.
    return {};
}

QColor ConnectionLine::dotColor() const
{
    // Unknown, like any unlisted state, falls through to the neutral tertiary colour.
    switch (m_model.connection()) {
    case AppModel::Connection::online:
        return Theme::success();
    case AppModel::Connection::offline:
        return Theme::danger();
    case AppModel::Connection::unknown:
        break;
    }
    return Theme::textTertiary();
}

void ConnectionLine::sync()
{
    const ServerEnvironment server = m_model.environment();
    m_text = text(m_model.connection(), server, m_compact);
    const auto& problem = m_model.connectionProblem();
    // The tooltip shows the connection problem while there is one, otherwise the base URL.
    setPlainToolTip(*this, QString::fromStdString(problem ? *problem : server.baseURL));
    setAccessibleName(m_text);
    // The text's length changes the size hint, so the layout is told to ask again.
    updateGeometry();
    update();
}

// The text in at most one line (compact) or two, the last one shortened in the middle when it overflows.
QStringList ConnectionLine::lines(int textWidth) const
{
    return wrappedLines(m_text, lineFont(m_compact), textWidth, m_compact ? 1 : 2, Qt::ElideMiddle);
}

QSize ConnectionLine::sizeHint() const
{
    const QFontMetricsF metrics(lineFont(m_compact));
    // Text 100 points wide gives 3 + 6 + 7 + 100 + 1 = 117, the extra point absorbing rounding.
    const qreal width = glowMargin + dotSize + spacing + metrics.horizontalAdvance(m_text) + 1;
    return QSize(int(std::ceil(width)), int(std::ceil(metrics.height())));
}

QSize ConnectionLine::minimumSizeHint() const
{
    const QFontMetricsF metrics(lineFont(m_compact));
    // The least width leaves room for about four average characters beside the dot.
    const qreal width = glowMargin + dotSize + spacing + metrics.averageCharWidth() * 4;
    return QSize(int(width), int(std::ceil(metrics.height())));
}

int ConnectionLine::heightForWidth(int width) const
{
    const QFontMetricsF metrics(lineFont(m_compact));
    // Clamped to 1, so a width smaller than the 16-point offset never gives wrappedLines a zero or
    // negative width.
    const int textWidth = std::max(1, int(width - glowMargin - dotSize - spacing));
    // At least one line high, even when the text is empty.
    return int(std::ceil(metrics.height() * std::max<qsizetype>(1, lines(textWidth).size())));
}

void ConnectionLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = lineFont(m_compact);
    const QFontMetricsF metrics(font);
    const qreal textLeft = glowMargin + dotSize + spacing;
    const QStringList shown = lines(std::max(1, int(width() - textLeft)));
    const qreal textHeight = metrics.height() * shown.size();
    // The block of shown lines is centred vertically in whatever height the layout gave.
    const qreal top = (height() - textHeight) / 2;

    // The dot sits centred on the first line, with a glow of its own colour.
    const QColor colour = dotColor();
    // The dot is centred on the first line's height, not on the whole block.
    const QRectF dot(glowMargin, top + (metrics.height() - dotSize) / 2, dotSize, dotSize);
    ShadowPainter::paint(painter, dot, dotSize / 2, Shadow{withOpacity(colour, 0.7), 3, QPointF()});
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(dot);

    painter.setFont(font);
    painter.setPen(Theme::textTertiary());
    for (qsizetype i = 0; i < shown.size(); ++i)
        painter.drawText(QPointF(textLeft, top + metrics.ascent() + metrics.height() * i), shown[i]);
}

} // namespace virodo

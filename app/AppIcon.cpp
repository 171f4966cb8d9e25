/*
 * Gives the program an icon that draws its artwork only when asked, at the asked pixel size, and
 * caches each size it draws. The same icon and the desktop entry's name are then applied to the
 * whole application.
 */
#include "app/AppIcon.h"

#include <algorithm>
#include <map>

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include "RuvaviRA/visual/Brand.h"

namespace virodo {

namespace {

// Draws the artwork on demand: a window manager takes a few sizes once per window, and nothing is drawn
// before it asks. Each pixel size is drawn once.
class AppIconEngine : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        // The icon stays square and centred: a 40×30 rect gives an edge of 30, placed 15 pixels
        // either side of the centre.
        const int edge = std::min(rect.width(), rect.height());
        // The image is made in device pixels, so at a ratio of 2 an edge of 30 draws 60 pixels and
        // stays sharp.
        painter->drawImage(QRect(rect.center() - QPoint(edge / 2, edge / 2), QSize(edge, edge)),
                           drawn(int(edge * painter->device()->devicePixelRatio())));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override
    {
        const int edge = int(std::min(size.width(), size.height()) * scale);
        QPixmap pixmap = QPixmap::fromImage(drawn(edge));
        // For 32×32 at scale 2 the image has 64 pixels, and a ratio of 2 shows it at 32 logical
        // pixels.
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(16, 16), QSize(32, 32), QSize(48, 48), QSize(64, 64), QSize(128, 128)};
    }

    // The copy takes the cache of sizes already drawn.
    QIconEngine* clone() const override { return new AppIconEngine(*this); }

private:
    QImage drawn(int edge)
    {
        auto found = m_drawn.find(edge);
        if (found == m_drawn.end())
            found = m_drawn.emplace(edge, AppIconArtwork::image(std::max(edge, 1))).first;
        return found->second;
    }

    std::map<int, QImage> m_drawn;
};

} // namespace

QString AppIcon::name() { return QStringLiteral("quillmoor-devovo"); }

QIcon AppIcon::icon() { return QIcon(new AppIconEngine); }

void AppIcon::applyToApplication()
{
    QGuiApplication::setWindowIcon(icon());
    QGuiApplication::setDesktopFileName(name());
}

} // namespace virodo

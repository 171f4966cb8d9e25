#include "app/WindowCapture.h"

#include <algorithm>

#include <QBackingStore>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QSaveFile>
#include <QWidget>
#include <QWindow>

#include "RuvaviRA/visual/PictureFiles.h"

namespace virodo {

QString WindowCapture::fileName(const QString& capturePath, int position)
{
    QString path = capturePath;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : path.left(slash + 1);
    QString base = path.mid(slash + 1);
    // A leading dot names a hidden file, not an extension; only the last extension goes ("a.tar.gz").
    const qsizetype dot = base.lastIndexOf(u'.');
    if (dot > 0)
        base.truncate(dot);
    const QString suffix = position == 0 ? QString() : QStringLiteral("-%1").arg(position);
    return folder + base + suffix + QStringLiteral(".png");
}

QStringList WindowCapture::write(const QString& capturePath, const QList<QWidget*>& windows)
{
    QList<QWidget*> shown;
    for (QWidget* window : windows) {
        if (window && window->isVisible())
            shown.append(window);
    }
    const auto area = [](const QWidget* window) {
        const QRect frame = window->frameGeometry();
        return qint64(frame.width()) * frame.height();
    };
    std::stable_sort(shown.begin(), shown.end(), [&](const QWidget* a, const QWidget* b) { return area(a) > area(b); });

    if (capturePath.isEmpty())
        return {QStringLiteral("capture: : no file name given")};
    QStringList failures;
    for (int position = 0; position < shown.size(); ++position) {
        const QString path = fileName(capturePath, position);
        const auto fail = [&](const QString& reason) {
            failures.append(QStringLiteral("capture: %1: %2").arg(QDir::toNativeSeparators(path), reason));
        };
        const QImage image = picture(shown[position]);
        if (image.isNull()) {
            fail(QStringLiteral("the window could not be drawn"));
            continue;
        }
        // No folder is made, and a file of the same name is replaced whole or not at all: a write that
        // fails part way leaves the earlier file as it was and no partial one.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            fail(file.errorString());
            continue;
        }
        // Flushed here, as commit() does not notice a buffered write that failed.
        if (!PictureFiles::encodePNG(image, file, PictureFiles::PNGEffort::fast) || !file.flush()) {
            fail(file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("PNG encoding failed"));
            file.cancelWriting();
            continue;
        }
        if (!file.commit())
            fail(file.errorString());
    }
    return failures;
}

QImage WindowCapture::picture(QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    QBackingStore* store = window->backingStore();
    if (handle && handle->isExposed() && store) {
        // Updates posted since the last paint go first: the copy is then the window as it stands.
        QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
        const QPaintDevice* device = store->paintDevice();
        if (device && device->devType() == QInternal::Image) {
            const auto& shown = *static_cast<const QImage*>(device);
            const qreal ratio = shown.devicePixelRatio();
            const QRect area(QPoint(0, 0), (QSizeF(window->size()) * ratio).toSize());
            if (!area.isEmpty() && shown.rect().contains(area)) {
                QImage copy = shown.copy(area);
                copy.setDevicePixelRatio(ratio);
                // An opaque window is written without an alpha channel, as a painted one would be.
                if (copy.hasAlphaChannel() && !window->testAttribute(Qt::WA_TranslucentBackground))
                    copy = std::move(copy).convertToFormat(QImage::Format_RGB32);
                return copy;
            }
        }
    }
    return window->grab().toImage();
}

} // namespace virodo

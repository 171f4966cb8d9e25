#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace virodo {

// Writes a PNG image of each visible window, largest first, for screenshots made without a person at the
// screen. A visible window that yields no file is a failure the caller reports; files written before or
// after it stay.
struct WindowCapture {
    // The file of the window at `position` (from 0): the capture path's extension replaced by "png", and
    // from the second window on a hyphen and the position before it ("shot.jpeg" → "shot.png", "shot-1.png").
    static QString fileName(const QString& capturePath, int position);

    // Captures `windows`, given in the application's own order; returns one line per window that wrote no
    // file, "capture: <path>: <reason>", and nothing when every visible window was written. An empty path
    // writes nothing and fails.
    static QStringList write(const QString& capturePath, const QList<QWidget*>& windows);

    // The window as it was last painted on screen, taken from the window system's copy, so that a capture
    // costs no paint of its own; painted afresh only where there is no such copy: a window not exposed
    // yet, or a platform whose copy is not an image in memory. Null when it cannot be drawn.
    static QImage picture(QWidget* window);
};

} // namespace virodo

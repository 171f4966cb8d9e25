#pragma once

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
};

} // namespace virodo

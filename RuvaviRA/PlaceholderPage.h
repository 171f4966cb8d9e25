#pragma once

#include <QWidget>

namespace virodo {

// A page that stands where a view of its own is still to come: its title in the display face, centred
// or at the top, on a transparent background.
struct PlaceholderPage {
    static QWidget* make(const QString& title, const QString& objectName, Qt::Alignment alignment, QWidget* parent);
};

} // namespace virodo

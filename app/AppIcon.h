#pragma once

#include <QIcon>
#include <QString>

namespace virodo {

// The program's icon as the desktop shows it. The installed icon files are drawn from the same artwork at
// build time; the windows draw it themselves, at whatever size the window manager asks, so that a run from
// the build tree, which the icon theme knows nothing of, shows it too.
struct AppIcon {
    // The icon's name in the icon theme, and the desktop entry's name without ".desktop".
    static QString name();
    static QIcon icon();
    // Gives every window of the process the icon and ties them to the desktop entry, which the desktop uses
    // to group them and to find their icon on its own.
    static void applyToApplication();
};

} // namespace virodo

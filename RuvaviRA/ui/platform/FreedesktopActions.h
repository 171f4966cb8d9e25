#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QUrl>

#include "RuvaviRA/model/DesktopActions.h"

namespace virodo {

// The desktop of a freedesktop.org session. Items are shown through the file manager's D-Bus interface,
// which selects all of them in one window; where no file manager answers it, their folder is opened
// instead, and where nothing opens that either, the request fails with the reason. An application is started directly,
// never through a shell, so no character of its path is read as a command.
class FreedesktopActions final : public DesktopActions {
public:
    using Opener = std::function<bool(const QUrl&)>;

    // `bus` is where the file manager is asked; `open` opens a URL with the desktop's handler for it and
    // tells whether a handler took it (QDesktopServices::openUrl unless a test gives another).
    explicit FreedesktopActions(QDBusConnection bus = QDBusConnection::sessionBus(), Opener open = {});

    QFuture<void> showItems(const std::vector<std::filesystem::path>& items) override;
    // An executable file is started with its folder as the working folder; anything else (a bundle
    // folder) is opened with the desktop's handler for it.
    void openApplication(const std::filesystem::path& path) override;

private:
    QDBusConnection m_bus;
    Opener m_open;
    // The calls still waiting for the file manager's answer end with this object, answered or not.
    QObject m_pendingCalls;
};

} // namespace virodo

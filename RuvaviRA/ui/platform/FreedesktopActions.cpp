#include "RuvaviRA/ui/platform/FreedesktopActions.h"

#include <utility>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace virodo {
namespace {

// Paths are bytes on Linux: decoded as the file system encodes names, not as UTF-8 text.
QString localName(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

} // namespace

FreedesktopActions::FreedesktopActions(QDBusConnection bus, Opener open)
    : m_bus(std::move(bus))
    , m_open(open ? std::move(open) : Opener([](const QUrl& url) { QDesktopServices::openUrl(url); }))
{
}

void FreedesktopActions::showItems(const std::vector<std::filesystem::path>& items)
{
    if (items.empty())
        return;
    const QUrl folder = QUrl::fromLocalFile(localName(items.front().parent_path()));
    if (!m_bus.isConnected()) {
        m_open(folder);
        return;
    }
    QStringList uris;
    for (const auto& item : items)
        uris << QUrl::fromLocalFile(localName(item)).toString(QUrl::FullyEncoded);
    auto message = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems");
    message << uris << QString();
    // Never waited for: the main thread does not block on another program.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), &m_pendingCalls);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder, open = m_open](QDBusPendingCallWatcher* call) {
                         if (call->isError())
                             open(folder);
                         call->deleteLater();
                     });
}

void FreedesktopActions::openApplication(const std::filesystem::path& path)
{
    const QString file = localName(path);
    const QFileInfo info(file);
    if (info.isFile() && info.isExecutable()) {
        QProcess::startDetached(file, {}, info.absolutePath());
        return;
    }
    m_open(QUrl::fromLocalFile(file));
}

} // namespace virodo

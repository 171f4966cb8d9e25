/*
 * Implements the desktop actions for a freedesktop.org session. showItems drops the paths that no
 * longer exist, then asks the file manager over D-Bus to select the rest; if there is no session
 * bus or the call fails, it opens the first present item's folder through the opener instead.
 * Every outcome settles one QPromise, shared between the call and the watcher's lambda: a plain
 * finish for success, or a DesktopError set as its exception. openApplication starts an executable
 * file as a detached process and hands any other path to the same opener.
 */
#include "RuvaviRA/ui/platform/FreedesktopActions.h"

#include <memory>
#include <system_error>
#include <utility>

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QPromise>
#include <QStringList>

namespace virodo {
namespace {

Q_LOGGING_CATEGORY(lcDesktop, "virodo.desktop")

void fail(QPromise<void>& promise, const std::string& reason)
{
    // The exception must be set before finish(); finishing alone would leave the future looking
    // like a success.
    promise.setException(std::make_exception_ptr(DesktopError(reason)));
    promise.finish();
}

// Paths are bytes on Linux: decoded as the file system encodes names, not as UTF-8 text.
QString localName(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

} // namespace

// The opener is stored once here, so every fallback in showItems and openApplication goes through
// the same function.
FreedesktopActions::FreedesktopActions(QDBusConnection bus, Opener open)
    : m_bus(std::move(bus))
    , m_open(open ? std::move(open) : Opener([](const QUrl& url) { return QDesktopServices::openUrl(url); }))
{
}

QFuture<void> FreedesktopActions::showItems(const std::vector<std::filesystem::path>& items)
{
    // Held by a shared pointer because the D-Bus lambda may settle it long after this call has
    // returned; started so the future reads as running until it is finished.
    const auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> shown = promise->future();
    // An empty request is a success at once, with no bus call and no folder opened.
    if (items.empty()) {
        promise->finish();
        return shown;
    }
    // Items that went since the last scan are left out; a file manager may refuse the whole request for one.
    std::vector<std::filesystem::path> present;
    for (const auto& item : items) {
        // symlink_status counts a dangling link as present; the error_code keeps an unreadable
        // path from throwing, and such a path counts as absent.
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(item, error)))
            present.push_back(item);
    }
    // The wording follows the number of items asked for, not the number found: two items that are
    // both gone give the plural message.
    if (present.empty()) {
        fail(*promise,
             items.size() == 1 ? "It is no longer where it was installed."
                               : "They are no longer where they were installed.");
        return shown;
    }
    // Only the first present item's parent is kept for the fallback, so items spread over several
    // folders open just that one folder.
    const QUrl folder = QUrl::fromLocalFile(localName(present.front().parent_path()));
    // Captures the folder and a copy of the opener by value, so it can run from the watcher's
    // lambda on its own.
    const auto openFolder = [folder, open = m_open](QPromise<void>& answer) {
        if (open(folder)) {
            answer.finish();
        } else {
            qCWarning(lcDesktop, "No program opens %s", qUtf8Printable(folder.toString()));
            fail(answer, "No file manager answered, and no program could open the folder.");
        }
    };
    // Without a connected bus the fallback runs synchronously, and the future is already settled
    // when it is returned.
    if (!m_bus.isConnected()) {
        qCWarning(lcDesktop, "No session bus to ask a file manager: opening the folder instead");
        openFolder(*promise);
        return shown;
    }
    QStringList uris;
    for (const auto& item : present)
        uris << QUrl::fromLocalFile(localName(item)).toString(QUrl::FullyEncoded);
    auto message = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes the list of URIs and a startup id, which is left empty here.
    message << uris << QString();
    // Never waited for: the main thread does not block on another program. A call still unanswered when
    // this object ends takes its promise with it, which cancels the future.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), &m_pendingCalls);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [promise, openFolder](QDBusPendingCallWatcher* call) {
                         // A D-Bus error, including no file manager owning the name, leads to the
                         // folder fallback rather than a failure.
                         if (call->isError()) {
                             qCWarning(lcDesktop, "The file manager did not show the items (%s): opening the folder",
                                       qUtf8Printable(call->error().name()));
                             openFolder(*promise);
                         } else {
                             promise->finish();
                         }
                         // deleteLater, because the watcher is still inside its own finished
                         // signal.
                         call->deleteLater();
                     });
    return shown;
}

void FreedesktopActions::openApplication(const std::filesystem::path& path)
{
    const QString file = localName(path);
    const QFileInfo info(file);
    // Only a regular file with the executable bit is started directly; a folder or a
    // non-executable file goes to the desktop's handler.
    if (info.isFile() && info.isExecutable()) {
        QProcess::startDetached(file, {}, info.absolutePath());
        return;
    }
    m_open(QUrl::fromLocalFile(file));
}

} // namespace virodo

#include "app/SingleInstance.h"

#include <memory>

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>

namespace virodo {

Q_LOGGING_CATEGORY(lcSingleInstance, "virodo.app.instance")

namespace {
// One link per line, in its encoded form, which never holds a line break.
constexpr char separator = '\n';
constexpr qint64 longestMessage = 64 * 1024;
} // namespace

QString SingleInstance::serverName(bool demo)
{
    const QString suffix = demo ? QStringLiteral("-demo") : QString();
    // The user's runtime folder is private to them; in the shared temporary folder another user could take
    // the name first and receive the links, so there it at least carries the user id.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(QStringLiteral("quillmoor-devovo") + suffix);
    return QStringLiteral("quillmoor-devovo-%1%2").arg(getuid()).arg(suffix);
}

bool SingleInstance::handOver(const QString& name, const QList<QUrl>& links, std::chrono::milliseconds timeout)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(int(timeout.count())))
        return false;
    QByteArray message;
    for (const QUrl& link : links)
        message += link.toEncoded() + separator;
    socket.write(message);
    // The first instance reads until the end of the stream, so the links count as taken once it closes.
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(int(timeout.count()))) { }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(int(timeout.count()));
    return socket.bytesToWrite() == 0;
}

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent), m_name(name), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

bool SingleInstance::listen()
{
    if (m_server->listen(m_name))
        return true;
    if (m_server->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(m_name);
        if (m_server->listen(m_name))
            return true;
    }
    qCWarning(lcSingleInstance) << "no single-instance socket:" << m_server->errorString();
    return false;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, socket, [socket, received] {
            *received += socket->readAll();
            if (received->size() > longestMessage)
                socket->abort();
        });
        // With this object as the context, a socket closed while this object is being destroyed reports
        // nothing to it.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, received] {
            *received += socket->readAll();
            QList<QUrl> links;
            if (received->size() <= longestMessage) {
                for (const QByteArray& line : received->split(separator)) {
                    const QUrl link = QUrl::fromEncoded(line, QUrl::StrictMode);
                    if (!line.isEmpty() && link.isValid())
                        links.append(link);
                }
            }
            socket->deleteLater();
            emit launchedAgain(links);
        });
    }
}

} // namespace virodo

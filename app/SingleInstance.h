#pragma once

#include <chrono>
#include <memory>

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

class QSocketNotifier;

namespace virodo {

class FileDescriptor;

// One running application per user: a second launch hands its deep links to the first through a local
// socket named with the user id, and ends. The demo listens under a name of its own, so that a demo never
// takes the links meant for the real library, nor the other way round. A plain Unix socket with Qt Core
// alone: the network module and what it links would cost every start for this one socket.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static QString serverName(bool demo);

    // Hands `links` (possibly none: the launch alone brings the first instance forward) to the instance
    // listening under `name`; true when one took them. Connecting and each write wait `timeout` at most.
    static bool handOver(const QString& name, const QList<QUrl>& links,
                         std::chrono::milliseconds timeout = std::chrono::seconds(3));

    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    // Stops listening and removes the socket file.
    ~SingleInstance() override;

    // Starts listening, replacing the socket that an instance which ended without closing it left behind.
    bool listen();

signals:
    void launchedAgain(const QList<QUrl>& links);

private:
    void accept();
    void stopListening();

    QString m_name;
    std::unique_ptr<FileDescriptor> m_socket;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace virodo

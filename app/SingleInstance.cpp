#include "app/SingleInstance.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include "VirodoCore/FileDescriptor.h"
#include "VirodoCore/SystemCalls.h"

namespace virodo {

Q_LOGGING_CATEGORY(lcSingleInstance, "virodo.app.instance")

namespace {
// One link per line, in its encoded form, which never holds a line break.
constexpr char separator = '\n';
constexpr qsizetype longestMessage = 64 * 1024;
constexpr int backlog = 50;

// A relative name lies in the temporary folder, where local sockets of Qt's network module put it too, so
// that builds from before and after this class find each other.
QByteArray socketPath(const QString& name)
{
    return QFile::encodeName(QDir::isAbsolutePath(name) ? name : QDir::cleanPath(QDir::tempPath()) + u'/' + name);
}

std::optional<sockaddr_un> socketAddress(const QByteArray& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof(address.sun_path))
        return std::nullopt;
    std::copy(path.begin(), path.end(), address.sun_path);
    return address;
}

bool connectTo(int socket, const sockaddr_un& address)
{
    for (;;) {
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool sendAll(int socket, std::string_view bytes)
{
    while (!bytes.empty()) {
        // A first instance that closed early must not end this process with SIGPIPE.
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            return false;
        bytes.remove_prefix(std::size_t(sent));
    }
    return true;
}

// One second launch's message, read as it arrives. Reading stops a little past the longest message, so a
// peer that writes without end holds the event loop no longer than one that writes the most.
struct Incoming {
    explicit Incoming(int accepted) : socket(accepted) { }

    FileDescriptor socket;
    QByteArray received;

    // True once the message is complete: the peer closed its end, failed, or said too much.
    bool readAvailable()
    {
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t count = SystemCalls::readSome(socket.get(), buffer, sizeof(buffer));
            if (count > 0) {
                received.append(buffer, count);
                if (received.size() > longestMessage)
                    return true;
                continue;
            }
            return count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

    // An over-long message still brings the first instance forward, without links.
    QList<QUrl> links() const
    {
        QList<QUrl> result;
        if (received.size() > longestMessage)
            return result;
        for (const QByteArray& line : received.split(separator)) {
            const QUrl link = QUrl::fromEncoded(line, QUrl::StrictMode);
            if (!line.isEmpty() && link.isValid())
                result.append(link);
        }
        return result;
    }
};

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
    const auto address = socketAddress(socketPath(name));
    if (!address)
        return false;
    // Blocking, with every wait bounded: connecting waits while the first instance's backlog is full, and
    // sending while it has not read what came before. A limit of zero would mean no limit at all.
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto limit = std::max(timeout, std::chrono::milliseconds(1));
    const timeval wait{.tv_sec = time_t(limit.count() / 1000), .tv_usec = suseconds_t(limit.count() % 1000 * 1000)};
    if (!socket.isOpen() || ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait)) != 0
        || !connectTo(socket.get(), *address))
        return false;
    QByteArray message;
    for (const QUrl& link : links)
        message += link.toEncoded() + separator;
    // The first instance reads until the end of the stream, so the links count as taken once it closes.
    return sendAll(socket.get(), std::string_view(message.constData(), std::size_t(message.size())));
}

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent), m_name(name) { }

SingleInstance::~SingleInstance() { stopListening(); }

bool SingleInstance::listen()
{
    if (m_socket)
        return true;
    const QByteArray path = socketPath(m_name);
    // Bound in a private folder beside its place, made the owner's alone, then renamed into place: the
    // socket is never reachable with wider rights, and one that an instance which crashed left behind is
    // replaced in the same step.
    QByteArray folder = path.left(path.lastIndexOf('/') + 1) + ".XXXXXX";
    const auto fail = [&](const char* step, int error) {
        qCWarning(lcSingleInstance, "no single-instance socket at %s: %s: %s", path.constData(), step,
                  std::strerror(error));
        return false;
    };
    if (!socketAddress(path))
        return fail("name", ENAMETOOLONG);
    if (::mkdtemp(folder.data()) == nullptr)
        return fail("mkdtemp", errno);
    const QByteArray bound = folder + "/s";
    auto listening = std::make_unique<FileDescriptor>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const auto place = [&]() -> const char* {
        const auto address = socketAddress(bound);
        if (!listening->isOpen())
            return "socket";
        if (!address) {
            errno = ENAMETOOLONG;
            return "name";
        }
        if (::bind(listening->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
            return "bind";
        if (::listen(listening->get(), backlog) != 0)
            return "listen";
        if (::chmod(bound.constData(), S_IRWXU) != 0)
            return "chmod";
        if (::rename(bound.constData(), path.constData()) != 0)
            return "rename";
        return nullptr;
    };
    const char* failed = place();
    const int error = errno;
    if (failed != nullptr)
        ::unlink(bound.constData());
    ::rmdir(folder.constData());
    if (failed != nullptr)
        return fail(failed, error);

    m_socket = std::move(listening);
    m_notifier = new QSocketNotifier(m_socket->get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::stopListening()
{
    if (!m_socket)
        return;
    // The notifier goes before the descriptor it watches.
    delete m_notifier;
    m_notifier = nullptr;
    m_socket.reset();
    ::unlink(socketPath(m_name).constData());
}

void SingleInstance::accept()
{
    for (;;) {
        const int accepted = ::accept4(m_socket->get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted < 0 && (errno == EINTR || errno == ECONNABORTED))
            continue;
        if (accepted < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (accepted < 0) {
            // Out of descriptors, say: the socket would stay readable and call this again at once, for ever.
            qCWarning(lcSingleInstance, "stopped listening for a second launch: %s", std::strerror(errno));
            stopListening();
            return;
        }
        auto incoming = std::make_shared<Incoming>(accepted);
        // A child of this object: destroyed with it, reporting nothing, its descriptor closed after it.
        auto* notifier = new QSocketNotifier(accepted, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier, incoming] {
            if (!incoming->readAvailable())
                return;
            notifier->setEnabled(false);
            incoming->socket.close();
            notifier->deleteLater();
            emit launchedAgain(incoming->links());
        });
    }
}

} // namespace virodo

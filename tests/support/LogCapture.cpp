/*
 * Installs a Qt message handler that appends each message, prefixed by its category or "default",
 * to the live LogCapture that `current` points at. The message type is dropped, and nothing is
 * forwarded to the earlier handler while capturing.
 */
#include "support/LogCapture.h"

#include <atomic>

#include <QString>
#include <QtGlobal>

namespace virodo::testing {

namespace {
std::atomic<LogCapture*> current{nullptr};
QtMessageHandler previous = nullptr;
} // namespace

struct LogCaptureHandler {
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (LogCapture* capture = current.load()) {
            const std::lock_guard lock(capture->m_mutex);
            capture->m_messages.push_back(std::string(context.category ? context.category : "default") + ": "
                                          + message.toStdString());
        }
    }
};

LogCapture::LogCapture()
{
    // Set before the handler is installed, so a message logged right away is kept.
    current.store(this);
    previous = qInstallMessageHandler(&LogCaptureHandler::handle);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous);
    current.store(nullptr);
}

std::vector<std::string> LogCapture::messages() const
{
    const std::lock_guard lock(m_mutex);
    return m_messages;
}

} // namespace virodo::testing

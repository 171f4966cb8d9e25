#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace virodo::testing {

// Collects what this process logs through Qt while it lives, each as "<category>: <message>", from any
// thread; the previous handler comes back afterwards. One at a time.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> messages() const;

private:
    friend struct LogCaptureHandler;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

} // namespace virodo::testing

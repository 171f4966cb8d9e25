#pragma once

#include <stop_token>
#include <utility>

namespace virodo {

// The caller's wish to stop a blocking call. A default token is never cancelled.
class CancellationToken {
public:
    CancellationToken() = default;
    explicit CancellationToken(std::stop_token token) : m_token(std::move(token)) {}

    bool isCancelled() const { return m_token.stop_requested(); }
    const std::stop_token& stopToken() const { return m_token; }

private:
    std::stop_token m_token;
};

// Owned by whoever may cancel; hands out tokens to the calls it may cancel.
class CancellationSource {
public:
    CancellationToken token() const { return CancellationToken(m_source.get_token()); }
    void cancel() { m_source.request_stop(); }
    bool isCancelled() const { return m_source.stop_requested(); }

private:
    std::stop_source m_source;
};

} // namespace virodo

#pragma once

#include <exception>
#include <stop_token>
#include <utility>

namespace virodo {

// What a blocking call throws when its caller cancelled it, so that the caller can tell a cancellation
// from every real failure.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "Cancelled."; }
};

// The caller's wish to stop a blocking call. A default token is never cancelled.
class CancellationToken {
public:
    CancellationToken() = default;
    explicit CancellationToken(std::stop_token token) : m_token(std::move(token)) { }

    bool isCancelled() const { return m_token.stop_requested(); }
    const std::stop_token& stopToken() const { return m_token; }

    // Throws CancellationError once the token is cancelled.
    void throwIfCancelled() const;

private:
    std::stop_token m_token;
};

inline void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancellationError();
}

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

#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "VirodoCore/APIClient.h"
#include "VirodoCore/Cancellation.h"
#include "VirodoCore/DivivuDedadi.h"

// How the model's operations run their steps: blocking work on a pool, its outcome back on the main
// thread, and the future that a public operation hands out. Included by the model's sources only.
namespace virodo::modelwork {

// What a worker hands back to the main thread: a value, or the failure it threw.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr failure;
};

template <class F>
using WorkResult = std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, std::monostate, std::invoke_result_t<F>>;

// Runs `work` on `pool`; every exception comes back as the outcome's failure. Continue with
// `.then(context, …)`: on a future that has already ended, that runs at once, inside `then`, so no step
// may count on running after the statements that follow the one that started it.
template <class F>
QFuture<Outcome<WorkResult<F>>> runOn(QThreadPool& pool, F work)
{
    return QtConcurrent::run(&pool, [work = std::move(work)] {
        Outcome<WorkResult<F>> outcome;
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
                work();
                outcome.value.emplace();
            } else {
                outcome.value.emplace(work());
            }
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        return outcome;
    });
}

using ClientFuture = QFuture<std::shared_ptr<DivivuDedadi>>;

// Runs `call` with the client once it is built, on `pool`.
template <class F>
auto runWithClient(QThreadPool& pool, const ClientFuture& client, CancellationToken cancellation, F call)
{
    return runOn(pool, [client, cancellation = std::move(cancellation), call = std::move(call)] {
        return call(*client.result(), cancellation);
    });
}

// A model without network fails every request the way an unreachable service would.
inline void refuseUnlessReachable(bool reachesNetwork)
{
    if (!reachesNetwork)
        throw APIError::offline("This model does not connect to any service.");
}

// The same for a call that asks the service.
template <class F>
auto requestWithClient(QThreadPool& pool, const ClientFuture& client, bool reachesNetwork,
                       CancellationToken cancellation, F call)
{
    return runWithClient(pool, client, std::move(cancellation),
                         [call = std::move(call), reachesNetwork](DivivuDedadi& session,
                                                                  const CancellationToken& token) {
                             refuseUnlessReachable(reachesNetwork);
                             return call(session, token);
                         });
}

// The future that a public operation hands out, finished by whichever step ends the operation.
class Completion {
public:
    Completion() : m_promise(std::make_shared<QPromise<void>>()) { m_promise->start(); }

    QFuture<void> future() const { return m_promise->future(); }
    void finish() const { m_promise->finish(); }
    void fail(std::exception_ptr failure) const
    {
        m_promise->setException(std::move(failure));
        m_promise->finish();
    }
    std::function<void()> done() const
    {
        return [promise = m_promise] { promise->finish(); };
    }

private:
    std::shared_ptr<QPromise<void>> m_promise;
};

inline QFuture<void> finished()
{
    Completion completion;
    completion.finish();
    return completion.future();
}

} // namespace virodo::modelwork

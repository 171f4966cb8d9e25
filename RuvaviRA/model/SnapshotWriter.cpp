#include "RuvaviRA/model/SnapshotWriter.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <QPromise>

namespace virodo {

// A snapshot to write, or none for a removal.
struct SnapshotWriter::Job {
    SnapshotStore store;
    std::optional<LibrarySnapshot> snapshot;
};

struct SnapshotWriter::State {
    std::mutex mutex;
    std::condition_variable settled;
    std::deque<std::shared_ptr<const Job>> queue;
    // The newest job of each file until it has landed, queued or running: what a load reads meanwhile.
    std::map<std::filesystem::path, std::shared_ptr<const Job>> newest;
    // One worker at a time drains the queue, so that the writes land in order.
    bool draining = false;
    std::vector<std::shared_ptr<QPromise<void>>> waiting;

    bool isIdle() const { return queue.empty() && !draining; }

    // On the pool: runs the jobs until none is left, then tells those waiting.
    void drain()
    {
        std::unique_lock lock(mutex);
        while (!queue.empty()) {
            const auto job = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            if (job->snapshot)
                job->store.save(*job->snapshot);
            else
                job->store.clear();
            lock.lock();
            if (const auto found = newest.find(job->store.url()); found != newest.end() && found->second == job)
                newest.erase(found);
        }
        draining = false;
        const auto done = std::exchange(waiting, {});
        settled.notify_all();
        lock.unlock();
        for (const auto& promise : done)
            promise->finish();
    }
};

SnapshotWriter::SnapshotWriter(QThreadPool& pool) : m_pool(pool), m_state(std::make_shared<State>()) { }

SnapshotWriter::~SnapshotWriter() { wait(); }

void SnapshotWriter::save(SnapshotStore store, LibrarySnapshot snapshot)
{
    enqueue({std::move(store), std::move(snapshot)});
}

void SnapshotWriter::clear(SnapshotStore store) { enqueue({std::move(store), std::nullopt}); }

void SnapshotWriter::enqueue(Job job)
{
    auto shared = std::make_shared<const Job>(std::move(job));
    const std::scoped_lock lock(m_state->mutex);
    // What has not started is superseded: only the newest request for a file matters.
    std::erase_if(m_state->queue, [&](const auto& queued) { return queued->store.url() == shared->store.url(); });
    m_state->newest.insert_or_assign(shared->store.url(), shared);
    m_state->queue.push_back(std::move(shared));
    if (m_state->draining)
        return;
    m_state->draining = true;
    // The state, not the writer, goes with the work: the pool may outlive the writer.
    m_pool.start([state = m_state] { state->drain(); });
}

std::optional<LibrarySnapshot> SnapshotWriter::load(const SnapshotStore& store) const
{
    {
        const std::scoped_lock lock(m_state->mutex);
        if (const auto found = m_state->newest.find(store.url()); found != m_state->newest.end())
            return found->second->snapshot;
    }
    return store.load();
}

QFuture<void> SnapshotWriter::written() const
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const std::scoped_lock lock(m_state->mutex);
    if (m_state->isIdle())
        promise->finish();
    else
        m_state->waiting.push_back(promise);
    return promise->future();
}

void SnapshotWriter::wait() const
{
    std::unique_lock lock(m_state->mutex);
    m_state->settled.wait(lock, [this] { return m_state->isIdle(); });
}

} // namespace virodo

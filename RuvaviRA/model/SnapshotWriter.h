#pragma once

#include <memory>
#include <optional>

#include <QFuture>
#include <QThreadPool>

#include "VirodoCore/RireriRevar.h"

namespace virodo {

// The offline snapshot's writes and removals, off the main thread: a 2 MB file encoded and synced after every
// reload would hold the window. They run one at a time on the pool, in the order they were asked for, and a
// newer request for a file replaces one for the same file that has not started: an older snapshot never lands
// after a newer one, and a removal asked for after a write stays removed. Whatever was asked for lands before
// the writer is destroyed.
class SnapshotWriter {
public:
    explicit SnapshotWriter(QThreadPool& pool);
    // Waits for the writes asked for.
    ~SnapshotWriter();
    SnapshotWriter(const SnapshotWriter&) = delete;
    SnapshotWriter& operator=(const SnapshotWriter&) = delete;

    void save(SnapshotStore store, LibrarySnapshot snapshot);
    void clear(SnapshotStore store);
    // The newest snapshot of the store's file: the one last asked for while it has not landed (nothing after a
    // removal), else what the file holds. Never waits for a write.
    std::optional<LibrarySnapshot> load(const SnapshotStore& store) const;
    // Finishes once every write and removal asked for so far has landed.
    QFuture<void> written() const;

private:
    struct State;
    struct Job;
    void enqueue(Job job);
    // Blocks until nothing is queued or running.
    void wait() const;

    QThreadPool& m_pool;
    std::shared_ptr<State> m_state;
};

} // namespace virodo

// Writes and transactions: a write's own transaction or its part of a
// session's, reads of one state of a volume, and the sessions themselves.
#pragma once

#include <memory>
#include <mutex>

#include "platform/handles.h"
#include "volume.h"

namespace platform::cedb::detail {

// One write: a transaction of its own, or a part of a session's
// transaction. A part is undone alone when it fails, under a savepoint of
// its own; a write whose checks all come before its first change needs none,
// and takes none (it would cost as much as the write): a failure before its
// first change leaves nothing to undo, and one after it, which only the store
// itself causes (a full disk), gives the whole transaction up.
class Transaction {
public:
    enum Checks { kCheckedAnywhere, kCheckedFirst };

    explicit Transaction(Volume& volume, Checks checks = kCheckedAnywhere);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // A write checked first has made its first change.
    void Changing() { m_changed = true; }
    void Commit();

private:
    Volume& m_volume;
    const bool m_part;
    const bool m_savepoint;
    bool m_changed = false;
    bool m_done = false;
};

// Reads of several statements that see one state of the volume. In the
// write-ahead log a reader takes no lock a writer waits for. Within a
// session's transaction every read sees one state already: its own.
class ReadTransaction {
public:
    explicit ReadTransaction(Volume& volume) : m_volume(volume), m_own(!volume.InTransaction()) {
        if (m_own) m_volume.Prepare("BEGIN").Run();
    }
    ~ReadTransaction() {
        if (m_own) m_volume.Execute("COMMIT");
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    Volume& m_volume;
    const bool m_own;
};

// A session: the volume it was created on, and from its first transaction on
// a connection of its own, through which the databases opened in it read and
// write. Closing the session rolls back a transaction it left open.
struct Session : platform::KernelObject {
    explicit Session(std::shared_ptr<Volume> on) : volume(std::move(on)) {}
    ~Session() override;

    // The session's connection, made when there is none yet; a failure's
    // error.
    std::shared_ptr<Volume> Connection(DWORD* error);
    // The session's connection, or none before its first transaction.
    std::shared_ptr<Volume> ConnectionMade() {
        std::lock_guard<std::mutex> lock(mutex);
        return connection;
    }

    const std::weak_ptr<Volume> volume;

private:
    std::mutex mutex;
    std::shared_ptr<Volume> connection;
};

}  // namespace platform::cedb::detail

/*
 * Runs a write either as a transaction of its own or as a part of one a session holds open, and
 * finds each session the connection it works on. Volume's Begin and End bracket a session's
 * transaction, and writes made between them join it. When that transaction is lost, m_lostError
 * keeps the reason: later parts are refused with it and a commit reports it.
 */
#include "session.h"

namespace platform::cedb::detail {

Transaction::Transaction(Volume& volume, Checks checks)
    : m_volume(volume), m_part(volume.InTransaction()), m_savepoint(m_part && checks == kCheckedAnywhere) {
    if (m_part) {
        // A throw from the constructor skips the destructor, so a refused part undoes nothing and
        // leaves the ending to the session.
        if (m_volume.LostError()) throw Failure{m_volume.LostError()};
        if (m_savepoint) m_volume.Prepare("SAVEPOINT part").Run();
        return;
    }
    if (const int result = m_volume.Result("BEGIN IMMEDIATE"); result != SQLITE_OK)
        throw Failure{WriteError(m_volume.Handle(), result, ERROR_ACCESS_DENIED)};
}

Transaction::~Transaction() {
    if (m_done) return;
    if (!m_part) {
        m_volume.Execute("ROLLBACK");
        return;
    }
    sqlite3* db = m_volume.Handle();
    // The error is read before any ROLLBACK, which would replace the connection's last one.
    const DWORD error = WriteError(db, sqlite3_extended_errcode(db), ERROR_INVALID_DATA);
    // Autocommit is on again when SQLite itself has rolled back everything, the session's earlier
    // writes included, so no savepoint is left to return to.
    if (sqlite3_get_autocommit(db)) {
        m_volume.LoseTransaction(error);
    } else if (m_savepoint) {
        // ROLLBACK TO undoes the part but keeps its savepoint open; RELEASE removes it.
        m_volume.Execute("ROLLBACK TO part; RELEASE part");
    } else if (m_changed) {
        m_volume.Execute("ROLLBACK");
        m_volume.LoseTransaction(error);
    }
}

void Transaction::Commit() {
    if (m_part) {
        if (m_savepoint) m_volume.Prepare("RELEASE part").Run();
        m_done = true;
        return;
    }
    if (const int result = m_volume.Result("COMMIT"); result != SQLITE_OK)
        throw Failure{WriteError(m_volume.Handle(), result, ERROR_ACCESS_DENIED)};
    // Reached only when COMMIT worked; after a failed one the destructor still rolls back.
    m_done = true;
}

Session::~Session() {
    if (!connection) return;
    {
        std::lock_guard<std::mutex> lock(connection->Mutex());
        if (connection->InTransaction()) connection->End(false);
    }
    if (std::shared_ptr<Volume> mounted = volume.lock()) {
        std::lock_guard<std::mutex> lock(mounted->Mutex());
        mounted->KeepSpare(std::move(connection));
    }
}

std::shared_ptr<Volume> Session::Connection(DWORD* error) {
    std::lock_guard<std::mutex> lock(mutex);
    if (connection) return connection;
    std::shared_ptr<Volume> mounted = volume.lock();
    if (!mounted || !mounted->Mounted()) {
        *error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> spare(mounted->Mutex());
        connection = mounted->TakeSpare();
    }
    if (connection) return connection;
    // Opened without the mounted volume's mutex, but under the session's own, so two callers can't
    // each make a connection.
    auto made = std::make_shared<Volume>(mounted->HostPath(), mounted->Id());
    *error = made->OpenAnother();
    if (*error) return nullptr;
    {
        std::lock_guard<std::mutex> sessions(mounted->Mutex());
        mounted->KeepSessionConnection(made);
    }
    connection = std::move(made);
    return connection;
}

DWORD Volume::Begin() {
    if (const int result = Result("BEGIN IMMEDIATE"); result != SQLITE_OK)
        return WriteError(m_db, result, ERROR_ACCESS_DENIED);
    try {
        m_transactionLogStart = LastChange();
    } catch (const Failure& failure) {
        Execute("ROLLBACK");
        return failure.error;
    }
    m_inTransaction = true;
    m_transactionData = -1;
    m_lostError = 0;
    return ERROR_SUCCESS;
}

DWORD Volume::End(bool commit) {
    m_inTransaction = false;
    m_transactionData = -1;
    DWORD error = ERROR_SUCCESS;
    if (m_lostError) {
        if (commit) error = m_lostError;
    } else if (commit) {
        try {
            FlushCounts();
            // The log's end at Begin tells how many changes are this transaction's own: from 40 to
            // 43 gives 3.
            if (const int64_t own = LastChange() - m_transactionLogStart; own > 0) CutChangeLog(own);
            if (const int result = Result("COMMIT"); result != SQLITE_OK)
                error = WriteError(m_db, result, ERROR_ACCESS_DENIED);
        } catch (const Failure& failure) {
            error = failure.error;
        }
    } else {
        Execute("ROLLBACK");
    }
    // A failed COMMIT, or a failure thrown before it, can leave the transaction open, and the next
    // BEGIN would then be refused.
    if (!sqlite3_get_autocommit(m_db)) Execute("ROLLBACK");
    m_lostError = 0;
    if (commit && !error) return ERROR_SUCCESS;
    // What was read of the writes rolled back is forgotten.
    Undone();
    return error;
}

void Volume::LoseTransaction(DWORD error) {
    // Zero in m_lostError means nothing was lost, so a loss without an error still needs a code.
    m_lostError = error ? error : static_cast<DWORD>(ERROR_INVALID_DATA);
    Undone();
}

void Volume::EndUnmounted() {
    if (!m_inTransaction) return;
    if (!sqlite3_get_autocommit(m_db)) Execute("ROLLBACK");
    LoseTransaction(ERROR_INVALID_HANDLE);
}

void Volume::KeepSessionConnection(const std::shared_ptr<Volume>& connection) {
    std::erase_if(m_sessionConnections, [](const std::weak_ptr<Volume>& kept) { return kept.expired(); });
    m_sessionConnections.push_back(connection);
}

std::vector<std::shared_ptr<Volume>> Volume::SessionConnections() {
    std::vector<std::shared_ptr<Volume>> connections;
    for (const std::weak_ptr<Volume>& kept : m_sessionConnections) {
        if (std::shared_ptr<Volume> connection = kept.lock()) connections.push_back(std::move(connection));
    }
    return connections;
}

void Volume::Undone() {
    CountWrite();
    // Change numbers rolled back are given out again, so a list known up to change 12 could pass
    // for current when a different change 12 is logged.
    m_keyless.clear();
    m_pendingCounts.clear();
}

}  // namespace platform::cedb::detail

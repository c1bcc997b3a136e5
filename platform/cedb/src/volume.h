// A connection of this process to a volume file, and the volumes this
// process has mounted.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/cedb.h"
#include "platform/store_changes.h"
#include "platform/store_file.h"
#include "values.h"

namespace platform::cedb::detail {

// What a connection has seen of the volume: the commits of other connections
// (SQLite's data_version), its own writes and roll-backs, and which
// connection it is. What was read through the connection while this stayed
// the same is what reading again gives.
struct VolumeVersion {
    int64_t data = -1;
    uint64_t local = 0;
    uint64_t connection = 0;
    bool operator==(const VolumeVersion&) const = default;
};

// Which records of a database lack a key: their ids, ascending, as they
// were at the change `seq` of the volume's log (-1: not found yet) and at
// the volume's `version`.
struct KeylessRecords {
    std::vector<CEOID> records;
    int64_t seq = -1;
    VolumeVersion version;
};

// One connection of this process to a volume file, used under its lock: the
// mounted volume's own (by the callers' threads and the notifier), or a
// session's, made for its transactions so that what they write stays theirs
// until they commit.
class Volume {
public:
    Volume(std::string hostPath, DWORD id);
    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // The error of a store file's open; `other` for a failure that is
    // neither damage nor a missing file.
    static DWORD OpenError(platform::StoreFileOpen result, DWORD other);

    // Opens the file as a mount with the creation given does; its error.
    DWORD Open(DWORD creation);

    // Opens a further connection to the mounted volume's file, which the
    // mount has made whole: a session's.
    DWORD OpenAnother();

    // A transaction over many writes, which stay this connection's until it
    // commits: it takes the volume's write lock as any write does (waiting
    // for other writers as long as a write waits) and holds it to its end.
    // The writes in it are its parts: each undone alone when it fails.
    DWORD Begin();
    bool InTransaction() const { return m_inTransaction; }
    // Ends the transaction: a commit makes its writes every reader's at once
    // and only then tells the watchers; a roll-back leaves nothing of them
    // and tells nobody. A commit that fails leaves nothing either; its error.
    DWORD End(bool commit);
    // SQLite gave up the whole transaction when a write in it failed (as it
    // does where the disk is full): what follows fails with its error, and
    // the transaction's end leaves nothing.
    void LoseTransaction(DWORD error);
    DWORD LostError() const { return m_lostError; }
    // The volume was unmounted under the transaction: it is rolled back and
    // the volume's write lock freed; its end answers as the end of one whose
    // volume is no longer mounted.
    void EndUnmounted();

    // The connections made for the sessions on the mounted volume, kept
    // (under the lock) so that unmounting ends their transactions.
    void KeepSessionConnection(const std::shared_ptr<Volume>& connection);
    std::vector<std::shared_ptr<Volume>> SessionConnections();

    std::mutex& Mutex() { return m_mutex; }
    const std::string& HostPath() const { return m_hostPath; }
    DWORD Id() const { return m_id; }
    // Raised by every committed write, as part of its commit, for watchers
    // in any process.
    const platform::StoreChangeSignal& Signal() const { return m_signal; }
    int& MountCount() { return m_mounts; }
    bool Mounted() const { return m_mounted; }
    void SetMounted(bool mounted) { m_mounted = mounted; }
    uint64_t Serial() const { return m_serial; }

    bool Execute(const char* sql) { return Result(sql) == SQLITE_OK; }
    int Result(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
    sqlite3* Handle() const { return m_db; }

    Statement Prepare(const std::string& sql);

    // Drops the statements of a database that is gone, and what is known
    // of its records.
    void ForgetStatements();

    // A session's connection that its session is done with, kept for the
    // next session with the pages it has read (one at most), as long as the
    // volume is mounted. Under the lock.
    void KeepSpare(std::shared_ptr<Volume> connection) {
        if (!m_spare && m_mounted) m_spare = std::move(connection);
    }
    std::shared_ptr<Volume> TakeSpare() { return std::move(m_spare); }
    // Changes whenever the prepared statements are dropped: a statement kept
    // from Prepare stays valid while this stays the same.
    uint64_t StatementsMade() const { return m_statementsMade; }

    // What changes a snapshot of record order: commits of other connections
    // (data_version) and this connection's own writes and roll-backs.
    VolumeVersion Version();
    void CountWrite() { ++m_localWrites; }

    // What every handle of this process knows of the records of the
    // database without the key.
    KeylessRecords& Keyless(CEOID database, CEPROPID key) { return m_keyless[{database, key}]; }

    // Moves the database's count of records; within a transaction once,
    // when it commits or the count is read (FlushCounts).
    void AddRecords(CEOID database, int64_t records);
    void FlushCounts();
    // The database has no records left.
    void ClearCount(CEOID database);

    // Logs a change for the watchers. The log keeps the last
    // kChangeLogLength changes and all of the write's or transaction's own,
    // which its watchers are told of together once it commits.
    void LogChange(CEOID database, CEOID object, UINT kind);
    // Logs the deletion of every record of the database, in the order of
    // their ids. The log keeps them all however many they are, as a
    // transaction keeps its own.
    void LogEveryDeletion(CEOID database);

private:
    // The number of the last change logged (0: none ever).
    int64_t LastChange();
    // Cuts the log back to its length and the `own` changes last logged,
    // those of the write or transaction being committed. It is cut a little
    // further than that, so that most writes find it short enough and leave
    // its first page as it was.
    void CutChangeLog(int64_t own);

    // Writes were undone: every snapshot and every set of records without
    // a key read since is out of date.
    void Undone();

    bool ExecuteWhenFree(const char* sql);

    // Whether the file has the whole schema, a count of the records of every
    // database and every database's table of records.
    bool UpToDate();

    bool EmptyAll();

    const std::string m_hostPath;
    const DWORD m_id;
    const platform::StoreChangeSignal m_signal;
    sqlite3* m_db = nullptr;
    std::mutex m_mutex;
    std::map<std::string, sqlite3_stmt*> m_statements;
    std::map<std::pair<CEOID, CEPROPID>, KeylessRecords> m_keyless;
    uint64_t m_localWrites = 0;
    uint64_t m_statementsMade = 0;
    const uint64_t m_serial;
    std::shared_ptr<Volume> m_spare;
    std::vector<std::weak_ptr<Volume>> m_sessionConnections;
    int m_mounts = 0;
    // Read by the handles of sessions under their own connections' locks.
    std::atomic<bool> m_mounted{false};
    bool m_inTransaction = false;
    // The commits of other connections a transaction saw (-1: not read yet).
    int64_t m_transactionData = -1;
    // The last change logged before the transaction began.
    int64_t m_transactionLogStart = 0;
    // The counts of records a transaction has moved, by database.
    std::map<CEOID, int64_t> m_pendingCounts;
    // Not 0 once SQLite gave the transaction up: the error it failed with.
    DWORD m_lostError = 0;
};

// The volumes this process has mounted, by identifier and by host file.
struct Mounts {
    std::mutex mutex;
    std::map<DWORD, std::shared_ptr<Volume>> byId;
    DWORD nextId = 1;
};

Mounts& TheMounts();

std::shared_ptr<Volume> MountedVolume(const CEGUID* guid);

// A database of the volume's catalogue: its id and declared sort orders.
struct DatabaseRow {
    CEOID oid = 0;
    std::vector<SORTORDERSPECEX> sorts;
};

// Finds a database by id, or by name (compared without case) when oid is 0.
bool FindDatabase(Volume& volume, CEOID oid, const char16_t* name, DatabaseRow& row);

}  // namespace platform::cedb::detail

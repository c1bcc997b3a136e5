// Opening the SQLite file of a store that every process of the device shares.
// A store is made only where there is no file: a file that is there but empty
// or unreadable holds data that can no longer be read, and is refused and
// traced, never silently replaced by an empty store.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class StoreFileOpen {
    Opened,
    Missing,  // there is no file, and none was to be made
    Damaged,  // empty, not a database, or cut short
    Failed,   // anything else (no folder, no rights, no room)
};

// Called as part of each commit of a write through a connection: once the
// write is every reader's, and before the connection does any work on the
// write-ahead file (which may wait for readers). A store wakes its watchers
// here, so that a writer killed right after its commit has woken them all
// the same.
struct CommitWake {
    void (*wake)(void* context) = nullptr;
    void* context = nullptr;  // lives as long as the connection
};

// How long the store's readers may hold a snapshot, which decides which of
// them a commit waits for when the write-ahead file has grown long.
enum class StoreReaders {
    // A reader may hold one for long (a stream kept open across calls).
    MayHoldSnapshots,
    // Every read ends within the call that began it.
    WithinCalls,
};

// Opens the store file at `path` for reading and writing, waiting up to
// `busyMilliseconds` on other processes' locks (see WaitForStoreLocks). Where there is no file and
// a `schema` is given, the store is made whole at a temporary path beside it
// (the schema's statements run in it) and moved into place in one step, so that no process ever opens a
// half-made store; of processes making it together, one file wins and every one opens it. Makers that
// died left their temporary files beside the store: a maker removes them first, and so does a process
// the first time it opens the store (it looks once, so a maker that dies later leaves them to the next
// process); files whose process lives are kept. A damaged file is traced and left as it is. *db is the
// connection when Opened, null otherwise. Each commit of a write through it calls `wake`, when given.
//
// The connection keeps the write-ahead file bounded while other processes
// keep reading: once a commit leaves it past about 4 MB, the committing
// connection copies into the store what no reader of an older snapshot still
// uses, and empties the file at a moment when no reader reads it. Where
// readers come and go, it waits briefly for those of older snapshots to
// finish (at most a tenth of a second, looking again and again). It never
// waits holding the write lock, so other writers go on meanwhile; the file
// is emptied only once nothing holds it back, and the write lock is taken
// for that alone. A reader that holds an older snapshot from one such commit
// to the next (a stream kept open) is not waited for: the commits meanwhile
// cost what they cost, the file grows by what they write, and the first
// commit after the reader lets go empties it. A reader that holds a
// transaction open across calls holds the file back, so readers do not.
//
// On a busy machine, where a reader may run late past those brief waits,
// the file can grow meanwhile. A store whose readers all read `WithinCalls`
// also waits, once the file is half as long again, for a reader seen holding
// the file back for the first time: such a reader only ran late. Each
// reader is waited for once: one that outlasts the wait (stopped in a
// debugger, swapped out) is not waited for again until it has moved, and
// the file grows meanwhile by what is written, as SQLite lets it; the first
// commit after the reader goes on empties it. The knowledge
// of a reader waited for is the connection's own, so each writing process
// waits for such a reader once.
//
// A read of a page that the database holds but the file lost (another
// process cut it short) fails as damage (SQLITE_CORRUPT), where SQLite alone
// would take the missing bytes for zeros.
//
// A connection whose file is no longer the one at its name when it first
// locks it (it was moved, replaced or deleted after SQLite opened it) reads
// and writes nothing beside that name: each of its transactions fails with
// SQLITE_IOERR_VNODE, as on a volume gone from under it. Where that happens
// while the store is being opened here, the name is opened again. Once a
// connection in write-ahead mode has read, it keeps a lock on the store for
// as long as it is open, and the file calls neither move, replace nor
// delete the store meanwhile.
StoreFileOpen OpenStoreFile(const std::string& path, int busyMilliseconds, const char* schema, sqlite3** db,
                            CommitWake wake = {}, StoreReaders readers = StoreReaders::MayHoldSnapshots);

// A new name beside `path` for a store file being made to take its place:
// a maker of the store, and each process as it first opens it, removes the
// files of that name whose process died.
std::string TemporaryStorePath(const std::string& path);

// Has each commit of a write through the connection (in write-ahead mode)
// durable when it returns through one sync of the write-ahead file, however
// the store is opened and closed around it: a process that opens the store
// for one write pays no more than one that keeps it open. The commit syncs
// the write-ahead file (synchronous FULL, where NORMAL syncs none and leaves
// the commit to the next checkpoint); and the connection's close, the last
// of the store's, leaves that file in place (SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE)
// where SQLite would copy it into the store file, sync both and remove it,
// and the next write would start a new one, syncing its header and folder.
// The file is still emptied once a commit leaves it long. Any process of
// SQLite reads the commits in it, and one with SQLite's defaults empties and
// removes it on its last close. False when the connection does not take it.
bool SyncEachCommitOnce(sqlite3* db);

// Has the connection read a run of consecutive pages (as the overflow pages
// of a value of megabytes lie) with a few reads of the file into memory of
// its own, where SQLite reads each page on its own; lone pages are read and
// cached as before. SQLite's memory-mapped reads are answered from that
// memory: the file is never mapped, so a file that another process cuts
// short cannot fault the reader, and its missing pages fail the read as
// damage. False when the connection cannot (it was not opened here).
bool ReadPageRunsAtOnce(sqlite3* db);

// Whether the store file, as `st` finds it now, is as a connection of this
// process last left it when it wrote it: SQLite writes a store file in
// write-ahead mode only when it copies commits into it, and a file that
// another changed in place since (rewrote, cut short) differs in its size
// or time of change.
bool WrittenHereLast(const struct stat& st);

// The commits of this process so far that waited for readers of older
// snapshots to finish, for tests of how often a writer pays for another
// process's reader (a stopped reader costs each writing process one wait),
// and of when the write-ahead file may outgrow its bound.
struct ReaderWaits {
    uint64_t waited = 0;
    // Of those, the waits that a reader outlasted, still holding the file
    // back: until it moves, the file grows by what is written.
    uint64_t outlasted = 0;
};
ReaderWaits CommitsThatWaitedForReaders();

// True for a result of SQLite that says the file is damaged.
bool IsStoreDamage(int result);

// Traces damage of the store file that a read found after opening.
void TraceStoreDamage(const std::string& path, int result);

// True when a write of the connection failed for want of room: SQLite found
// the disk full, or a write failed where the store's files can grow no
// further (no free space left for the user, or a file at the process's file
// size limit).
bool IsOutOfRoom(sqlite3* db, int result);

// Has the connection's statements wait up to `busyMilliseconds` for other
// processes' locks (0: they answer SQLITE_BUSY at once), as
// sqlite3_busy_timeout would, save that writers take turns and sleep until
// their turn comes: a write refused the store's write lock takes the next
// turn, and takes the lock after the writers before it, whichever process
// each is of, woken as soon as the writer before it is done. So however long
// other processes keep committing, a waiting writer has the lock after the
// transactions of those before it, never after a sleep that happened to miss
// every moment the lock was free, and a long wait costs next to nothing. A
// wait that went past its time while its process was stopped looks at the
// lock once more before it fails. OpenStoreFile has its connections wait so;
// a store sets their waits with this alone (sqlite3_busy_timeout would end
// their turns). False, having set a plain busy timeout, for a connection not
// opened by OpenStoreFile.
bool WaitForStoreLocks(sqlite3* db, int busyMilliseconds);

// How many writers of the store at `path` hold turns now: they wait for its
// write lock, or write after they waited for it. As any process sees them.
size_t WritersInTurn(const std::string& path);

// The file of the machine's shared memory that holds the turns of the
// writers of the store at `path`, from the first write that had to wait
// while any connection that looked at them has the store open (the last
// process that uses them removes them, as it closes the store or exits
// normally); empty when there is no store file at `path`. For tests that
// look at the turns.
std::string WriterTurnsFile(const std::string& path);

// While it lives, the connection's statements do not wait for other
// processes' locks (they answer SQLITE_BUSY at once); then they wait up to
// `busyMilliseconds` again. For work a store does only when no other process
// is in its way.
class WithoutBusyWait {
public:
    WithoutBusyWait(sqlite3* db, int busyMilliseconds) : m_db(db), m_busyMilliseconds(busyMilliseconds) {
        WaitForStoreLocks(m_db, 0);
    }
    ~WithoutBusyWait() { WaitForStoreLocks(m_db, m_busyMilliseconds); }
    WithoutBusyWait(const WithoutBusyWait&) = delete;
    WithoutBusyWait& operator=(const WithoutBusyWait&) = delete;

private:
    sqlite3* m_db;
    int m_busyMilliseconds;
};

}  // namespace platform

// The file layer that store connections are opened on: a layer over the
// system's file layer that answers SQLite's memory-mapped reads (xFetch)
// from memory of its own, filled by one read of the file for many pages,
// where a mapping would let a file cut short by another process fault the
// reader. Everything else it passes on, save that a read of bytes the file
// has lost fails as damage, that writes are gathered into large ones (those
// of a connection that asks for it, and the frames of the write-ahead log,
// which are all in the file before SQLite lets anyone see them or lets go
// of the lock it wrote them under), that a connection whose file is no
// longer the one at its name fails before it reads anything beside it, that
// the last to close a store marks a log that is all in the store as empty,
// and that the write-ahead index's locks are taken as the store's lock
// policy has them taken (store_locks.h).
#include "page_runs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "index_header.h"
#include "platform/store_file.h"
#include "store_locks.h"

namespace platform::detail {

constexpr char kVfsName[] = "store-page-runs";
// Fetches reach pages up to this offset: all of any store file.
constexpr char kReadRunsPragma[] = "PRAGMA mmap_size=2147418112";

namespace {

// Pages fetched one after another in the file make a run from this many on
// (a value's overflow pages lie so; a search of the tree seldom reads so
// many neighbours). A run's first read is of kFirstWindowBytes; each next one
// of twice as many, up to the largest.
constexpr int kRunPages = 4;
constexpr size_t kFirstWindowBytes = 64 * 1024;
constexpr size_t kLargestWindowBytes = 256 * 1024;
// The main database file's header: SQLite reads it before it knows whether
// the file holds a database at all, and a new file has none of it.
constexpr sqlite3_int64 kHeaderBytes = 100;
// Writes are gathered up to this many bytes (the system's layer writes no
// more than 128 KB less one byte at once).
constexpr size_t kGatheredBytes = 64 * 1024;
// The header of each frame of the write-ahead file, before its page.
constexpr size_t kFrameHeaderBytes = 24;
// The file controls that ask a file of this layer to gather its writes, and
// to write what it gathered.
constexpr int kGatherWritesControl = 0x56524e31;
constexpr int kWriteGatheredControl = 0x56524e32;
// The header at the head of the write-ahead file.
constexpr size_t kLogHeaderBytes = 32;

// Bytes of the file read at once, lent out page by page.
struct Window {
    std::unique_ptr<unsigned char[]> bytes;
    sqlite3_int64 start = 0;
    size_t length = 0;
    int lent = 0;

    bool Holds(sqlite3_int64 offset, size_t amount) const {
        return offset >= start &&
               offset + static_cast<sqlite3_int64>(amount) <= start + static_cast<sqlite3_int64>(length);
    }
    bool Contains(const void* page) const {
        const auto* byte = static_cast<const unsigned char*>(page);
        return byte >= bytes.get() && byte < bytes.get() + length;
    }
};

// What a file of this layer keeps besides the system's file.
struct Runs {
    // Only the main database file reads runs, and only once the connection
    // asked for memory-mapped reads of up to this many bytes.
    bool mainDatabase = false;
    sqlite3_int64 fetchLimit = 0;
    // The lock this connection holds on the file.
    int lock = SQLITE_LOCK_NONE;
    // Where a fetch would continue the pages fetched before it, how many
    // those are, and how much the next window of their run reads.
    sqlite3_int64 runEnd = -1;
    int runPages = 0;
    size_t nextWindow = kFirstWindowBytes;
    std::unique_ptr<Window> current;
    // Windows the file moved on from while pages of them were lent.
    std::vector<std::unique_ptr<Window>> left;
    // Where the connection asked for it, writes that continue one another
    // are gathered, from `gatheredAt` on, and written at once: when a write
    // does not continue them, or before anything else is done with the file.
    // A gathered write of the main database file that failed fails every
    // write after it: SQLite pays no heed to a failure of some of the calls
    // that write them (an unlock).
    bool gatherWrites = false;
    std::vector<unsigned char> gathered;
    sqlite3_int64 gatheredAt = 0;
    int gatheredFailure = SQLITE_OK;
    // A write-ahead file gathers the frames it is given as they follow one
    // another, and writes them once a commit's last frame is gathered (its
    // page follows the frame header at `commitPageAt`): a commit's frames
    // go in one write, and its call fails where that write fails. A frame
    // header that SQLite writes over bytes it has just read (`readAt` to
    // `readEnd`) is a checksum it rewrites after a spilled page changed
    // again, and goes to the file at once: the last of them, the commit
    // frame's, is the last that a commit writes. Whatever is still gathered
    // is written before the connection lets anyone see the commit, before
    // it takes or lets go of any lock of the index, and before the commit
    // ends (see `log`), so that nothing lands after its write lock went, on
    // a log that another has started anew since.
    bool writeAheadLog = false;
    sqlite3_int64 commitPageAt = -1;
    sqlite3_int64 readAt = -1;
    sqlite3_int64 readEnd = -1;
    // Whether the connection wrote the main database file since it last
    // noted how it left it.
    bool wroteFile = false;

    // The main database file's path.
    std::string path;

    // The current window is lent from no more: the file may change from
    // here on (a lock changed, or it was written), or a new window follows.
    void Leave() {
        if (current && current->lent > 0) left.push_back(std::move(current));
        current.reset();
    }
};

sqlite3_vfs* g_system = nullptr;

// How this process's connections last left each store file they wrote: its
// size and time of change, by the file. Made at its first use, which may
// come while the program's statics are being made.
struct Written {
    off_t size = 0;
    timespec changed{};
};
struct WrittenFiles {
    std::mutex lock;
    std::map<std::pair<dev_t, ino_t>, Written> files;
};
WrittenFiles& FilesWritten() {
    static auto* written = new WrittenFiles;  // outlives static destructors
    return *written;
}

void NoteWritten(Runs& runs) {
    if (!std::exchange(runs.wroteFile, false)) return;
    struct stat st {};
    if (stat(runs.path.c_str(), &st) != 0) return;
    WrittenFiles& written = FilesWritten();
    const std::lock_guard<std::mutex> lock(written.lock);
    written.files[{st.st_dev, st.st_ino}] = {st.st_size, st.st_mtim};
}

// SQLite allocates szOsFile bytes for it and hands them to Open.
struct RunFile {
    sqlite3_file base;
    sqlite3_file* system;
    Runs* runs;
    IndexLocks* locks;  // the main database file's
    // The main database file's write-ahead file while both are open, and
    // the write-ahead file's main database file: SQLite makes a commit
    // visible, and takes and lets go of the index's locks, through the
    // main file alone.
    RunFile* log;
    RunFile* database;
};

RunFile* Of(sqlite3_file* file) {
    return reinterpret_cast<RunFile*>(file);
}
sqlite3_file* System(sqlite3_file* file) {
    return Of(file)->system;
}

void LeaveWindow(sqlite3_file* file) {
    Of(file)->runs->Leave();
    Of(file)->runs->runEnd = -1;
}

int WriteGathered(sqlite3_file* file) {
    Runs& runs = *Of(file)->runs;
    if (runs.gathered.empty()) return runs.gatheredFailure;
    const int result = System(file)->pMethods->xWrite(
        System(file), runs.gathered.data(), static_cast<int>(runs.gathered.size()), runs.gatheredAt);
    runs.gathered.clear();
    if (result != SQLITE_OK && !runs.writeAheadLog) runs.gatheredFailure = result;
    return result;
}

// Writes what the main database file's write-ahead file gathered, where a
// call of the main file is about to show a commit, or to take or let go of a
// lock. A failure there reaches no call of the log's that could answer it:
// every later call of the log fails with it.
int WriteLogsGathered(sqlite3_file* file) {
    RunFile* log = Of(file)->log;
    if (!log || log->runs->gathered.empty()) return SQLITE_OK;
    const int result = WriteGathered(&log->base);
    if (result != SQLITE_OK) log->runs->gatheredFailure = result;
    return result;
}

// Whether a frame header of the write-ahead file is a commit's: its second
// word, the database's size in pages after the commit, is set only there.
bool CommitsInHeader(const unsigned char* header) {
    return (header[4] | header[5] | header[6] | header[7]) != 0;
}

// A window of `length` bytes from `offset`, read in one; null when the read
// falls short (the file ends before it, or was cut short meanwhile).
std::unique_ptr<Window> ReadWindow(sqlite3_file* file, sqlite3_int64 offset, size_t length) {
    auto window = std::make_unique<Window>();
    window->bytes.reset(new (std::nothrow) unsigned char[length]);
    if (!window->bytes) return nullptr;
    if (System(file)->pMethods->xRead(System(file), window->bytes.get(), static_cast<int>(length), offset) !=
        SQLITE_OK)
        return nullptr;
    window->start = offset;
    window->length = length;
    return window;
}

// A page from the current window, or from a new one when the page continues
// a run; none (SQLite then reads the page itself) otherwise.
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pointer) {
    *pointer = nullptr;
    if (const int written = WriteGathered(file)) return written;
    Runs& runs = *Of(file)->runs;
    if (!runs.mainDatabase || offset + amount > runs.fetchLimit) return SQLITE_OK;
    const auto bytes = static_cast<size_t>(amount);
    runs.runPages = offset == runs.runEnd ? runs.runPages + 1 : 1;
    runs.runEnd = offset + amount;
    if (!runs.current || !runs.current->Holds(offset, bytes)) {
        // Pages before a run are read as any page is (and kept in SQLite's
        // cache): a page or a few are not worth a window.
        if (runs.runPages < kRunPages) {
            runs.nextWindow = kFirstWindowBytes;
            return SQLITE_OK;
        }
        sqlite3_int64 size = 0;
        if (System(file)->pMethods->xFileSize(System(file), &size) != SQLITE_OK) return SQLITE_OK;
        const sqlite3_int64 end = std::min<sqlite3_int64>(
            {size, runs.fetchLimit, offset + static_cast<sqlite3_int64>(std::max(runs.nextWindow, bytes))});
        if (end < offset + amount) return SQLITE_OK;
        std::unique_ptr<Window> window = ReadWindow(file, offset, static_cast<size_t>(end - offset));
        if (!window) return SQLITE_OK;
        runs.nextWindow = std::min(runs.nextWindow * 2, kLargestWindowBytes);
        runs.Leave();
        runs.current = std::move(window);
    }
    ++runs.current->lent;
    *pointer = runs.current->bytes.get() + (offset - runs.current->start);
    return SQLITE_OK;
}

// A page given back; a null page tells that the file may have changed.
int Unfetch(sqlite3_file* file, sqlite3_int64, void* pointer) {
    Runs& runs = *Of(file)->runs;
    if (!pointer) {
        LeaveWindow(file);
    } else if (runs.current && runs.current->Contains(pointer)) {
        --runs.current->lent;
    } else {
        for (auto window = runs.left.begin(); window != runs.left.end(); ++window) {
            if (!(*window)->Contains(pointer)) continue;
            if (--(*window)->lent == 0) runs.left.erase(window);
            break;
        }
    }
    return SQLITE_OK;
}

int Close(sqlite3_file* file) {
    RunFile* run = Of(file);
    if (run->log) run->log->database = nullptr;
    if (run->database) run->database->log = nullptr;
    const int written = run->system->pMethods ? WriteGathered(file) : SQLITE_OK;
    int result = run->system->pMethods ? run->system->pMethods->xClose(run->system) : SQLITE_OK;
    if (result == SQLITE_OK) result = written;
    delete run->locks;
    delete run->runs;
    std::free(run->system);
    return result;
}

// SQLite takes the bytes that a read finds past the end of the file for
// zeros. Of the main database file it rightly reads past the end only the
// header of a new file, and a page that a write of its own chose not to
// write (a freed page that it takes again) while it holds a lock of RESERVED
// or more, as a write in rollback mode does; in write-ahead mode the log
// holds every page past the file that a snapshot has. Any other page past
// the end is one the database holds and the file lost, cut short by another
// process: damage, which the stores answer as such, never a value that ends
// in zeros. A fetch of such a page finds it past the end and leaves it to
// this read.
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    if (const int written = WriteGathered(file)) return written;
    const int result = System(file)->pMethods->xRead(System(file), buffer, amount, offset);
    Runs& runs = *Of(file)->runs;
    if (runs.writeAheadLog) {
        runs.readAt = offset;
        runs.readEnd = offset + amount;
    }
    if (result == SQLITE_IOERR_SHORT_READ && runs.mainDatabase && offset + amount > kHeaderBytes &&
        runs.lock < SQLITE_LOCK_RESERVED)
        return SQLITE_CORRUPT;
    return result;
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    LeaveWindow(file);
    Runs& runs = *Of(file)->runs;
    runs.wroteFile = runs.mainDatabase;
    if (runs.gatherWrites) {
        if (runs.gatheredFailure != SQLITE_OK) return runs.gatheredFailure;
        const auto bytes = static_cast<size_t>(amount);
        // Bytes of the log written over as soon as they were read: a frame
        // header whose checksum SQLite rewrote.
        const bool rewrite = runs.writeAheadLog && offset >= runs.readAt && offset + amount <= runs.readEnd;
        runs.readAt = runs.readEnd = -1;
        const sqlite3_int64 end = runs.gatheredAt + static_cast<sqlite3_int64>(runs.gathered.size());
        if (offset != end || runs.gathered.size() + bytes > kGatheredBytes) {
            if (const int written = WriteGathered(file)) return written;
        }
        if (bytes <= kGatheredBytes && !rewrite) {
            if (runs.gathered.empty()) runs.gatheredAt = offset;
            const auto* from = static_cast<const unsigned char*>(buffer);
            runs.gathered.insert(runs.gathered.end(), from, from + bytes);
            if (!runs.writeAheadLog) return SQLITE_OK;
            if (offset == runs.commitPageAt) {
                runs.commitPageAt = -1;
                return WriteGathered(file);
            }
            if (bytes == kFrameHeaderBytes && CommitsInHeader(from)) runs.commitPageAt = offset + amount;
            return SQLITE_OK;
        }
    }
    return System(file)->pMethods->xWrite(System(file), buffer, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    LeaveWindow(file);
    Of(file)->runs->wroteFile = Of(file)->runs->mainDatabase;
    if (const int written = WriteGathered(file)) return written;
    return System(file)->pMethods->xTruncate(System(file), size);
}
int Sync(sqlite3_file* file, int flags) {
    if (const int written = WriteGathered(file)) return written;
    const int result = System(file)->pMethods->xSync(System(file), flags);
    NoteWritten(*Of(file)->runs);
    return result;
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    if (const int written = WriteGathered(file)) return written;
    return System(file)->pMethods->xFileSize(System(file), size);
}
// A lock is only raised by xLock and only lowered by xUnlock.
//
// SQLite pairs the main database file with its write-ahead file, that
// file's index and its journal by their names alone, and looks at them only
// once it holds a shared lock of the file. A file moved, replaced or deleted
// after SQLite opened it, before that lock, would be paired with whatever
// lies at its old name, which is another store's or none's: its commits
// would go into another's write-ahead file, or be removed with it. So once
// the shared lock is taken, the file must still be the one at its name, or
// the lock is let go and the transaction fails as on a volume gone from
// under it. Those who move, replace or delete a store hold it locked against
// every other while they do (HeldStore): a connection that found its file at
// its name keeps it there for as long as it holds the lock, which in
// write-ahead mode is as long as it is open.
int Lock(sqlite3_file* file, int level) {
    LeaveWindow(file);
    if (const int written = WriteGathered(file)) return written;
    if (const int written = WriteLogsGathered(file)) return written;
    Runs& runs = *Of(file)->runs;
    const int before = runs.lock;
    const int result = System(file)->pMethods->xLock(System(file), level);
    if (result != SQLITE_OK) return result;
    runs.lock = std::max(runs.lock, level);
    if (runs.mainDatabase && before == SQLITE_LOCK_NONE) {
        int moved = 0;
        if (System(file)->pMethods->xFileControl(System(file), SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK ||
            moved) {
            if (System(file)->pMethods->xUnlock(System(file), SQLITE_LOCK_NONE) == SQLITE_OK)
                runs.lock = SQLITE_LOCK_NONE;
            return SQLITE_IOERR_VNODE;
        }
    }
    return SQLITE_OK;
}
int Unlock(sqlite3_file* file, int level) {
    LeaveWindow(file);
    WriteLogsGathered(file);
    if (const int written = WriteGathered(file)) return written;
    const int result = System(file)->pMethods->xUnlock(System(file), level);
    if (result == SQLITE_OK) Of(file)->runs->lock = std::min(Of(file)->runs->lock, level);
    NoteWritten(*Of(file)->runs);
    return result;
}
int CheckReservedLock(sqlite3_file* file, int* reserved) {
    return System(file)->pMethods->xCheckReservedLock(System(file), reserved);
}
// The size of memory-mapped reads is this layer's to keep: passed on, it
// would have the system's layer map the file.
int FileControl(sqlite3_file* file, int op, void* argument) {
    if (op == kWriteGatheredControl) return WriteGathered(file);
    // A commit ends: where the index lives in the connection's own memory
    // (exclusive locking mode), nothing else tells of it.
    if (op == SQLITE_FCNTL_COMMIT_PHASETWO) {
        if (const int written = WriteLogsGathered(file)) return written;
    }
    if (op == kGatherWritesControl) {
        Runs& runs = *Of(file)->runs;
        if (!runs.mainDatabase) return SQLITE_NOTFOUND;
        // Gathering never allocates: a write that fails for want of memory
        // would leave the file short of what SQLite wrote.
        try {
            runs.gathered.reserve(kGatheredBytes);
        } catch (const std::bad_alloc&) {
            return SQLITE_NOMEM;
        }
        runs.gatherWrites = true;
        return SQLITE_OK;
    }
    if (op != SQLITE_FCNTL_MMAP_SIZE) return System(file)->pMethods->xFileControl(System(file), op, argument);
    auto* limit = static_cast<sqlite3_int64*>(argument);
    if (*limit >= 0) {
        Of(file)->runs->fetchLimit = *limit;
        LeaveWindow(file);
    }
    *limit = Of(file)->runs->fetchLimit;
    return SQLITE_OK;
}
int SectorSize(sqlite3_file* file) {
    return System(file)->pMethods->xSectorSize(System(file));
}
int DeviceCharacteristics(sqlite3_file* file) {
    return System(file)->pMethods->xDeviceCharacteristics(System(file));
}
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory) {
    return System(file)->pMethods->xShmMap(System(file), region, size, extend, memory);
}
// A connection closes without copying the write-ahead log into the store
// (the stores keep it, so that a process that opens the store for one write
// pays no more than one that keeps it open). Where a checkpoint has copied
// every frame, the log still holds them all: the next to open the store
// when nobody has it open would read them back as a log still to copy,
// rebuild the index from them and copy them all again. So the last to close
// such a store marks the log as empty, under the store's exclusive lock (as
// SQLite's own last close does before it copies and removes the log), by
// clearing its header: the next writer writes it anew from its start, over
// what the file still holds.
void ForgetCopiedLog(sqlite3_file* file) {
    Runs& runs = *Of(file)->runs;
    sqlite3_file* system = System(file);
    if (runs.lock != SQLITE_LOCK_SHARED || runs.path.empty() || !LogCopiedWhole(system)) return;
    // Refused while any other connection, of this process or another, has
    // the store open; left at once either way.
    if (system->pMethods->xLock(system, SQLITE_LOCK_EXCLUSIVE) == SQLITE_OK && LogCopiedWhole(system)) {
        const int log = open((runs.path + "-wal").c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (log >= 0) {
            // Where the write fails the log stays as it was, to be read back
            // and copied again.
            static const unsigned char kNoHeader[kLogHeaderBytes] = {};
            [[maybe_unused]] const ssize_t cleared = pwrite(log, kNoHeader, sizeof kNoHeader, 0);
            close(log);
        }
    }
    system->pMethods->xUnlock(system, SQLITE_LOCK_SHARED);
}

// The index's locks are taken as the store's lock policy has them taken
// (store_locks.h).
int ShmLock(sqlite3_file* file, int offset, int count, int flags) {
    LeaveWindow(file);
    RunFile* run = Of(file);
    // What the log gathered goes to the file while the locks it was written
    // under are still held: a rollback's spilled frames too, which another
    // writer may write over once the write lock is let go. (The main file
    // gathers only in whole-store copies, which have no index.)
    if (const int written = WriteLogsGathered(file); written != SQLITE_OK && (flags & SQLITE_SHM_LOCK))
        return written;
    const int result = run->locks ? run->locks->Ask(run->system, offset, count, flags)
                                  : run->system->pMethods->xShmLock(run->system, offset, count, flags);
    // A checkpoint that copied commits into the store ends.
    if (result == SQLITE_OK && (flags & SQLITE_SHM_UNLOCK) && offset <= kIndexCheckpointLockAt &&
        offset + count > kIndexCheckpointLockAt)
        NoteWritten(*run->runs);
    return result;
}
// SQLite writes the index's header twice around a barrier, and readers take
// it only where both agree: what the log gathered is in the file before the
// second copy shows a commit.
void ShmBarrier(sqlite3_file* file) {
    WriteLogsGathered(file);
    System(file)->pMethods->xShmBarrier(System(file));
}
int ShmUnmap(sqlite3_file* file, int remove) {
    WriteLogsGathered(file);
    if (!remove && Of(file)->runs->mainDatabase) ForgetCopiedLog(file);
    if (Of(file)->locks) Of(file)->locks->Unmapped();
    return System(file)->pMethods->xShmUnmap(System(file), remove);
}

const sqlite3_io_methods kMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    RunFile* run = Of(file);
    run->base.pMethods = nullptr;
    run->log = run->database = nullptr;
    run->system = static_cast<sqlite3_file*>(std::calloc(1, static_cast<size_t>(g_system->szOsFile)));
    run->runs = new (std::nothrow) Runs;
    const bool mainDatabase = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    run->locks = mainDatabase ? new (std::nothrow) IndexLocks(name ? name : "") : nullptr;
    const int result = run->system && run->runs && (run->locks || !mainDatabase)
                           ? g_system->xOpen(g_system, name, run->system, flags, outFlags)
                           : SQLITE_NOMEM;
    if (result != SQLITE_OK) {
        // SQLite closes a file whose open failed only when it has methods.
        if (run->system && run->system->pMethods) run->system->pMethods->xClose(run->system);
        std::free(run->system);
        delete run->runs;
        delete run->locks;
        return result;
    }
    run->runs->mainDatabase = mainDatabase;
    if (mainDatabase && name) run->runs->path = name;
    // A commit writes a frame header and a page for each page it changed:
    // they are written at once. Gathering never allocates. Only a log whose
    // main file is of this layer gathers: that file's calls write what the
    // log holds before a commit shows or a lock changes.
    sqlite3_file* database = (flags & SQLITE_OPEN_WAL) && name ? sqlite3_database_file_object(name) : nullptr;
    if (database && database->pMethods == &kMethods && !Of(database)->log) {
        try {
            run->runs->gathered.reserve(kGatheredBytes);
            run->runs->gatherWrites = run->runs->writeAheadLog = true;
            run->database = Of(database);
            Of(database)->log = run;
        } catch (const std::bad_alloc&) {
        }
    }
    run->base.pMethods = &kMethods;
    return SQLITE_OK;
}

}  // namespace

const char* PageRunsVfs() {
    static std::once_flag registered;
    static bool ok = false;
    std::call_once(registered, [] {
        g_system = sqlite3_vfs_find(nullptr);
        if (!g_system) return;
        static sqlite3_vfs vfs = *g_system;
        vfs.zName = kVfsName;
        vfs.szOsFile = static_cast<int>(sizeof(RunFile));
        vfs.xOpen = Open;
        vfs.pNext = nullptr;
        ok = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    });
    return ok ? kVfsName : nullptr;
}

bool GatherWrites(sqlite3* db) {
    return sqlite3_file_control(db, "main", kGatherWritesControl, nullptr) == SQLITE_OK;
}

int WriteGatheredWrites(sqlite3* db) {
    return sqlite3_file_control(db, "main", kWriteGatheredControl, nullptr);
}

IndexLocks* IndexLocksOf(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        file->pMethods != &kMethods)
        return nullptr;
    return Of(file)->locks;
}

}  // namespace platform::detail

namespace platform {

bool WrittenHereLast(const struct stat& st) {
    detail::WrittenFiles& written = detail::FilesWritten();
    const std::lock_guard<std::mutex> lock(written.lock);
    const auto found = written.files.find({st.st_dev, st.st_ino});
    return found != written.files.end() && found->second.size == st.st_size &&
           found->second.changed.tv_sec == st.st_mtim.tv_sec &&
           found->second.changed.tv_nsec == st.st_mtim.tv_nsec;
}

bool ReadPageRunsAtOnce(sqlite3* db) {
    // Memory-mapped reads on any other layer would map the file.
    sqlite3_vfs* vfs = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || !vfs ||
        std::strcmp(vfs->zName, detail::kVfsName) != 0)
        return false;
    return sqlite3_exec(db, detail::kReadRunsPragma, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace platform

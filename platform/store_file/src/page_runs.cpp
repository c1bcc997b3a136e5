// Reads of runs of pages: a layer over the system's file layer that answers
// SQLite's memory-mapped reads (xFetch) from memory of its own, filled by one
// read of the file for many pages, where a mapping would let a file cut short
// by another process fault the reader. Everything else it passes on, save
// that a read of bytes the file has lost fails as damage, that the writes
// of a connection that asks for it are gathered into large ones, and that a
// reader never takes the write-ahead index's write lock to read a header
// that needs no mending, and that a connection whose file is no longer the
// one at its name fails before it reads anything beside it. A connection
// whose waits for other processes' locks are the layer's (WaitForLocks)
// takes the write lock in turn with every other process's writers.
#include "page_runs.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/store_file.h"
#include "writer_turns.h"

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
// The file controls that ask a file of this layer to gather its writes, and
// to write what it gathered.
constexpr int kGatherWritesControl = 0x56524e31;
constexpr int kWriteGatheredControl = 0x56524e32;
// SQLite's write-ahead index: the regions it is mapped in, the lock a write
// holds (the first of its locks), and the header at its head, kept twice:
// 12 words a copy, a byte that marks it made, and two words that sum the
// words before them.
constexpr int kIndexRegionBytes = 32 * 1024;
constexpr int kIndexWriteLock = 0;
// The index's other locks: the checkpoint's, and the read marks (one of
// which every reader holds while it reads), the first of which is a
// reader's of the store file alone.
constexpr int kIndexCheckpointLockAt = 1;
constexpr int kIndexFirstReadMarkAt = 3;
constexpr int kIndexReadMarkCount = 5;
constexpr unsigned kIndexWriteLockBit = 1u << kIndexWriteLock;
constexpr unsigned kIndexCheckpointLockBit = 1u << kIndexCheckpointLockAt;
constexpr unsigned kIndexReadMarks = ((1u << kIndexReadMarkCount) - 1) << kIndexFirstReadMarkAt;
constexpr size_t kIndexHeaderWords = 12;
constexpr size_t kIndexMadeByte = 12;
constexpr size_t kIndexSummedWords = 10;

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
    // A gathered write that failed fails every write after it: SQLite pays
    // no heed to a failure of some of the calls that write them (an unlock).
    bool gatherWrites = false;
    std::vector<unsigned char> gathered;
    sqlite3_int64 gatheredAt = 0;
    int gatheredFailure = SQLITE_OK;
    // The locks of the write-ahead index this connection holds, a bit each;
    // whether it holds the checkpoint's lock for a start of the log anew.
    unsigned indexLocks = 0;
    bool startsTheLogAnew = false;

    // The main database file's path, and how the connection waits for other
    // processes' locks where it waits through this layer (`waitsHere`): up
    // to `busyMilliseconds` a statement, this one since `busySince`.
    std::string path;
    bool waitsHere = false;
    int busyMilliseconds = 0;
    WriterTurns::Clock::time_point busySince;
    // The writers' turns at the store's write lock, once the connection
    // asked for it; whether the lock was refused to its last ask for a
    // write, whether it may take the lock now (its turn came, or it waits
    // without one), and whether it holds the lock for a write.
    std::unique_ptr<WriterTurns> turns;
    bool writeLockRefused = false;
    bool mayTakeWriteLock = false;
    bool writing = false;

    WriterTurns& Turns() {
        if (!turns) turns = std::make_unique<WriterTurns>(path);
        return *turns;
    }
    // The write is done, or waited for no longer: the next turn's writer
    // may go.
    void EndTurn() {
        writeLockRefused = mayTakeWriteLock = writing = false;
        if (turns) turns->Leave();
    }

    // The current window is lent from no more: the file may change from
    // here on (a lock changed, or it was written), or a new window follows.
    void Leave() {
        if (current && current->lent > 0) left.push_back(std::move(current));
        current.reset();
    }
};

sqlite3_vfs* g_system = nullptr;

// SQLite allocates szOsFile bytes for it and hands them to Open.
struct RunFile {
    sqlite3_file base;
    sqlite3_file* system;
    Runs* runs;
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
    if (result != SQLITE_OK) runs.gatheredFailure = result;
    return result;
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
    const int written = run->system->pMethods ? WriteGathered(file) : SQLITE_OK;
    int result = run->system->pMethods ? run->system->pMethods->xClose(run->system) : SQLITE_OK;
    if (result == SQLITE_OK) result = written;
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
    const Runs& runs = *Of(file)->runs;
    if (result == SQLITE_IOERR_SHORT_READ && runs.mainDatabase && offset + amount > kHeaderBytes &&
        runs.lock < SQLITE_LOCK_RESERVED)
        return SQLITE_CORRUPT;
    return result;
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    LeaveWindow(file);
    Runs& runs = *Of(file)->runs;
    if (runs.gatherWrites) {
        if (runs.gatheredFailure != SQLITE_OK) return runs.gatheredFailure;
        const auto bytes = static_cast<size_t>(amount);
        const sqlite3_int64 end = runs.gatheredAt + static_cast<sqlite3_int64>(runs.gathered.size());
        if (offset != end || runs.gathered.size() + bytes > kGatheredBytes) {
            if (const int written = WriteGathered(file)) return written;
        }
        if (bytes <= kGatheredBytes) {
            if (runs.gathered.empty()) runs.gatheredAt = offset;
            const auto* from = static_cast<const unsigned char*>(buffer);
            runs.gathered.insert(runs.gathered.end(), from, from + bytes);
            return SQLITE_OK;
        }
    }
    return System(file)->pMethods->xWrite(System(file), buffer, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    LeaveWindow(file);
    if (const int written = WriteGathered(file)) return written;
    return System(file)->pMethods->xTruncate(System(file), size);
}
int Sync(sqlite3_file* file, int flags) {
    if (const int written = WriteGathered(file)) return written;
    return System(file)->pMethods->xSync(System(file), flags);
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
    if (const int written = WriteGathered(file)) return written;
    const int result = System(file)->pMethods->xUnlock(System(file), level);
    if (result == SQLITE_OK) Of(file)->runs->lock = std::min(Of(file)->runs->lock, level);
    return result;
}
int CheckReservedLock(sqlite3_file* file, int* reserved) {
    return System(file)->pMethods->xCheckReservedLock(System(file), reserved);
}
// The size of memory-mapped reads is this layer's to keep: passed on, it
// would have the system's layer map the file.
int FileControl(sqlite3_file* file, int op, void* argument) {
    if (op == kWriteGatheredControl) return WriteGathered(file);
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
// Whether the header at the head of the write-ahead index is whole: its two
// copies agree, it is marked as made, and its checksum holds. SQLite's
// writer writes the second copy, then the first; a header that is not
// whole is being written, or was left half written, or was never made.
bool IndexHeaderWhole(sqlite3_file* file) {
    void volatile* region = nullptr;
    if (System(file)->pMethods->xShmMap(System(file), 0, kIndexRegionBytes, 0, &region) != SQLITE_OK ||
        !region)
        return false;
    const auto* words = static_cast<const uint32_t*>(const_cast<const void*>(region));
    uint32_t first[kIndexHeaderWords];
    uint32_t second[kIndexHeaderWords];
    for (size_t i = 0; i < kIndexHeaderWords; ++i) first[i] = __atomic_load_n(&words[i], __ATOMIC_ACQUIRE);
    for (size_t i = 0; i < kIndexHeaderWords; ++i)
        second[i] = __atomic_load_n(&words[kIndexHeaderWords + i], __ATOMIC_ACQUIRE);
    if (std::memcmp(first, second, sizeof first) != 0) return false;
    if (reinterpret_cast<const unsigned char*>(first)[kIndexMadeByte] == 0) return false;
    // The sums SQLite keeps of the words before them, in this machine's order.
    uint32_t sum1 = 0;
    uint32_t sum2 = 0;
    for (size_t i = 0; i < kIndexSummedWords; i += 2) {
        sum1 += first[i] + sum2;
        sum2 += first[i + 1] + sum1;
    }
    return sum1 == first[kIndexSummedWords] && sum2 == first[kIndexSummedWords + 1];
}

// A read transaction of the write-ahead log begins and ends here. A
// connection that holds none of the index's locks asks for its write lock
// only to read the header: when the copies it read disagreed, it takes the
// lock so that no writer changes the header while it reads it again, and
// mends the index if it is still not whole. Most often the reader only read
// while a writer wrote the header, or was stopped in the middle of reading
// it while others wrote; then the header is whole by now, and holding the
// writers' lock for it would let a reader stopped at that moment hold up
// every writer. It is refused as a lock held elsewhere would be, and SQLite
// reads the header again without it. A header that is not whole is mended
// as before: the reader's ask goes on (and fails while a writer holds the
// lock). Writes and checkpoints hold other locks of the index when they ask.
//
// A write transaction asks for the write lock while it holds a read mark
// (and no checkpoint's lock). A connection that waits here asks in turn:
// while writers of other connections hold turns, one that was given no
// turn of its own is refused as if the lock were held, and its wait takes
// a turn behind them. Whenever the lock is refused to it for a write, its
// wait is told so.
//
// A writer that finds every frame of the write-ahead log copied into the
// store starts the log anew from its beginning, under the write lock and
// the locks of every read mark but the first; SQLite has it take no lock
// that a checkpoint holds. A checkpoint that read the index's header just
// before (and so knows the log as it was) would then copy the new log's
// frames by the old log's map, and writes pages of the store with the data
// of others: the store is damaged. So a writer starts the log anew only
// while it holds the checkpoint's lock too, taken without waiting; while a
// checkpoint runs it writes on at the log's end, as SQLite has it do while
// readers use the log.
int ShmLock(sqlite3_file* file, int offset, int count, int flags) {
    LeaveWindow(file);
    Runs& runs = *Of(file)->runs;
    sqlite3_file* system = System(file);
    constexpr int kOtherReadMarksAt = kIndexFirstReadMarkAt + 1;
    constexpr int kOtherReadMarks = kIndexReadMarkCount - 1;
    if (offset == kOtherReadMarksAt && count == kOtherReadMarks && (runs.indexLocks & kIndexWriteLockBit) &&
        !(runs.indexLocks & kIndexCheckpointLockBit)) {
        if (flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE)) {
            const int checkpoint = system->pMethods->xShmLock(system, kIndexCheckpointLockAt, 1, flags);
            if (checkpoint != SQLITE_OK) return checkpoint;
            const int result = system->pMethods->xShmLock(system, offset, count, flags);
            if (result != SQLITE_OK) {
                system->pMethods->xShmLock(system, kIndexCheckpointLockAt, 1,
                                           SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
                return result;
            }
            runs.startsTheLogAnew = true;
            runs.indexLocks |= ((1u << count) - 1) << offset;
            return SQLITE_OK;
        }
        if (flags == (SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE) && runs.startsTheLogAnew) {
            const int result = system->pMethods->xShmLock(system, offset, count, flags);
            system->pMethods->xShmLock(system, kIndexCheckpointLockAt, 1, flags);
            runs.startsTheLogAnew = false;
            runs.indexLocks &= ~(((1u << count) - 1) << offset);
            return result;
        }
    }
    const bool asksWriteLock =
        flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE) && offset == kIndexWriteLock && count == 1;
    if (asksWriteLock && runs.indexLocks == 0 && IndexHeaderWhole(file)) return SQLITE_BUSY;
    const bool forWrite = asksWriteLock && runs.waitsHere && (runs.indexLocks & kIndexReadMarks) != 0 &&
                          (runs.indexLocks & kIndexCheckpointLockBit) == 0;
    if (forWrite && !runs.mayTakeWriteLock && runs.Turns().OthersHoldTurns()) {
        runs.writeLockRefused = true;
        return SQLITE_BUSY;
    }
    const int result = system->pMethods->xShmLock(system, offset, count, flags);
    if (forWrite) {
        if ((result & 0xff) == SQLITE_BUSY) runs.writeLockRefused = true;
        runs.writing = result == SQLITE_OK;
    }
    if (result == SQLITE_OK && offset >= 0 && count >= 0 && offset + count <= SQLITE_SHM_NLOCK) {
        const unsigned locks = ((1u << count) - 1) << offset;
        if (flags & SQLITE_SHM_LOCK) {
            // A read begins: a refusal of the write lock to an earlier one
            // that no wait was told of (SQLite answers it at once to a read
            // that would turn into a write) is no longer this one's.
            if ((locks & kIndexReadMarks) && !(runs.indexLocks & kIndexReadMarks)) runs.writeLockRefused = false;
            runs.indexLocks |= locks;
        } else {
            runs.indexLocks &= ~locks;
            if (runs.writing && (locks & kIndexWriteLockBit)) runs.EndTurn();
        }
    }
    return result;
}
void ShmBarrier(sqlite3_file* file) {
    System(file)->pMethods->xShmBarrier(System(file));
}
int ShmUnmap(sqlite3_file* file, int remove) {
    Runs& runs = *Of(file)->runs;
    runs.indexLocks = 0;
    runs.startsTheLogAnew = false;
    runs.EndTurn();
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
    run->system = static_cast<sqlite3_file*>(std::calloc(1, static_cast<size_t>(g_system->szOsFile)));
    run->runs = new (std::nothrow) Runs;
    const int result = run->system && run->runs
                           ? g_system->xOpen(g_system, name, run->system, flags, outFlags)
                           : SQLITE_NOMEM;
    if (result != SQLITE_OK) {
        // SQLite closes a file whose open failed only when it has methods.
        if (run->system && run->system->pMethods) run->system->pMethods->xClose(run->system);
        std::free(run->system);
        delete run->runs;
        return result;
    }
    run->runs->mainDatabase = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    if (run->runs->mainDatabase && name) run->runs->path = name;
    run->base.pMethods = &kMethods;
    return SQLITE_OK;
}

// Pauses between looks at a lock: a sixteenth of the time waited so far,
// within bounds, so that a writer whose turn comes after a short
// transaction looks again within moments, and one that waits long costs
// little.
constexpr auto kShortestPause = std::chrono::microseconds(20);
constexpr auto kLongestPause = std::chrono::milliseconds(1);

void PauseAfter(WriterTurns::Clock::duration waited) {
    std::this_thread::sleep_for(
        std::clamp<WriterTurns::Clock::duration>(waited / 16, kShortestPause, kLongestPause));
}

// SQLite's busy handler of a connection that waits here; `count` is how
// often it was called in this wait. It waits up to the connection's time,
// looking again and again. A write that was refused the lock first takes a
// turn and waits for the writer of the turn before it; a writer that
// cannot take a turn waits without one.
int WaitForLocks(void* context, int count) {
    using Clock = WriterTurns::Clock;
    Runs& runs = *Of(static_cast<sqlite3_file*>(context))->runs;
    Clock::time_point now = Clock::now();
    if (count == 0) runs.busySince = now;
    const Clock::time_point until = runs.busySince + std::chrono::milliseconds(runs.busyMilliseconds);
    if (std::exchange(runs.writeLockRefused, false) && !runs.mayTakeWriteLock) {
        WriterTurns& turns = runs.Turns();
        if (turns.Take(until)) {
            const Clock::time_point since = now;
            while (!turns.BeforeIsDone() && now < until) {
                PauseAfter(now - since);
                turns.StillWaiting();
                now = Clock::now();
            }
        }
        runs.mayTakeWriteLock = true;
    } else {
        PauseAfter(now - runs.busySince);
        if (runs.turns) runs.turns->StillWaiting();
        now = Clock::now();
    }
    if (now < until) return 1;
    runs.EndTurn();
    return 0;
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

}  // namespace platform::detail

namespace platform {

bool WaitForStoreLocks(sqlite3* db, int busyMilliseconds) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        file->pMethods != &detail::kMethods) {
        sqlite3_busy_timeout(db, busyMilliseconds);
        return false;
    }
    detail::Runs& runs = *detail::Of(file)->runs;
    runs.busyMilliseconds = std::max(busyMilliseconds, 0);
    runs.waitsHere = true;
    // A refusal before now was answered as the wait then was.
    runs.writeLockRefused = false;
    if (busyMilliseconds <= 0 && !runs.writing) runs.EndTurn();
    sqlite3_busy_handler(db, busyMilliseconds > 0 ? &detail::WaitForLocks : nullptr, file);
    return true;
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

#include "platform/testing/StoreFileCalls.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace platform::testing {

namespace {

constexpr char kVfsName[] = "store-file-calls";

sqlite3_vfs* g_system = nullptr;
std::atomic<uint64_t> g_opened{0};
std::atomic<uint64_t> g_refused{0};
std::atomic<bool> g_killAtWrite{false};
std::atomic<uint64_t> g_indexWriteLocksToRead{0};
// What runs between this thread's next reads of an index header's copies.
thread_local std::function<void()> t_betweenHeaderCopies;

constexpr char kWriteAheadSuffix[] = "-wal";

// The syncs of every store whose files the layer opened, by the store file's
// path; an entry, once made, stays where it is. Made on first use: a test
// may open stores from the initializer of a global.
struct Syncs {
    std::mutex mutex;
    std::map<std::string, StoreFileSyncs> byPath;
};

Syncs& TheSyncs() {
    static Syncs* syncs = new Syncs;  // outlives the static destructors
    return *syncs;
}

// A file of the layer: its own part, then the system layer's file.
struct CountedFile {
    sqlite3_file base;
    bool store;             // the store file itself
    bool writeAhead;        // its write-ahead file
    StoreFileSyncs* syncs;  // its store's, or null for a file of no store
    unsigned indexLocks;    // the write-ahead index's locks held, a bit each
};

CountedFile* Counted(sqlite3_file* file) {
    return reinterpret_cast<CountedFile*>(file);
}

// The store a file of the kind given by SQLite's open flags belongs to.
StoreFileSyncs* SyncsOfFile(const char* name, int flags) {
    if (!name || !(flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL))) return nullptr;
    std::string path = name;
    if (flags & SQLITE_OPEN_WAL) path.resize(path.size() - std::strlen(kWriteAheadSuffix));
    std::lock_guard<std::mutex> lock(TheSyncs().mutex);
    return &TheSyncs().byPath[path];
}

sqlite3_file* System(sqlite3_file* file) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<CountedFile*>(file) + 1);
}

int Close(sqlite3_file* file) {
    return System(file)->pMethods->xClose(System(file));
}
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return System(file)->pMethods->xRead(System(file), buffer, amount, offset);
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    CountedFile* counted = Counted(file);
    if (counted->store && g_killAtWrite) kill(getpid(), SIGKILL);
    if (counted->writeAhead) {
        std::lock_guard<std::mutex> lock(TheSyncs().mutex);
        ++counted->syncs->writeAheadWritesSinceSync;
    }
    return System(file)->pMethods->xWrite(System(file), buffer, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    return System(file)->pMethods->xTruncate(System(file), size);
}
int Sync(sqlite3_file* file, int flags) {
    CountedFile* counted = Counted(file);
    if (counted->syncs) {
        std::lock_guard<std::mutex> lock(TheSyncs().mutex);
        if (counted->writeAhead) {
            ++counted->syncs->writeAhead;
            counted->syncs->writeAheadWritesSinceSync = 0;
        } else {
            ++counted->syncs->store;
        }
    }
    return System(file)->pMethods->xSync(System(file), flags);
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    return System(file)->pMethods->xFileSize(System(file), size);
}
int Lock(sqlite3_file* file, int level) {
    return System(file)->pMethods->xLock(System(file), level);
}
int Unlock(sqlite3_file* file, int level) {
    return System(file)->pMethods->xUnlock(System(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* reserved) {
    return System(file)->pMethods->xCheckReservedLock(System(file), reserved);
}
int FileControl(sqlite3_file* file, int op, void* argument) {
    return System(file)->pMethods->xFileControl(System(file), op, argument);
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
// The first of the index's locks is its write lock.
int ShmLock(sqlite3_file* file, int offset, int count, int flags) {
    CountedFile* counted = Counted(file);
    const int result = System(file)->pMethods->xShmLock(System(file), offset, count, flags);
    if (result == SQLITE_BUSY) ++g_refused;
    if (result != SQLITE_OK || offset < 0 || count < 0 || offset + count > SQLITE_SHM_NLOCK) return result;
    const unsigned locks = ((1u << count) - 1) << offset;
    if (flags & SQLITE_SHM_LOCK) {
        if (offset == 0 && count == 1 && (flags & SQLITE_SHM_EXCLUSIVE) && counted->indexLocks == 0)
            ++g_indexWriteLocksToRead;
        counted->indexLocks |= locks;
    } else {
        counted->indexLocks &= ~locks;
    }
    return result;
}
// A connection that holds none of the index's locks reads its header, one
// copy, then this, then the other.
void ShmBarrier(sqlite3_file* file) {
    if (t_betweenHeaderCopies && Counted(file)->indexLocks == 0) {
        const std::function<void()> between = std::move(t_betweenHeaderCopies);
        t_betweenHeaderCopies = nullptr;
        between();
    }
    System(file)->pMethods->xShmBarrier(System(file));
}
int ShmUnmap(sqlite3_file* file, int remove) {
    Counted(file)->indexLocks = 0;
    return System(file)->pMethods->xShmUnmap(System(file), remove);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** page) {
    return System(file)->pMethods->xFetch(System(file), offset, amount, page);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return System(file)->pMethods->xUnfetch(System(file), offset, page);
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
    CountedFile* counted = Counted(file);
    counted->base.pMethods = nullptr;
    counted->store = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    counted->writeAhead = (flags & SQLITE_OPEN_WAL) != 0;
    counted->syncs = SyncsOfFile(name, flags);
    counted->indexLocks = 0;
    System(file)->pMethods = nullptr;
    const int result = g_system->xOpen(g_system, name, System(file), flags, outFlags);
    // SQLite closes a file whose open failed only when it has methods.
    if (System(file)->pMethods) counted->base.pMethods = &kMethods;
    if (result == SQLITE_OK && counted->store) ++g_opened;
    return result;
}

}  // namespace

bool WatchStoreFileCalls() {
    static const bool registered = [] {
        g_system = sqlite3_vfs_find(nullptr);
        if (!g_system) return false;
        static sqlite3_vfs vfs = *g_system;
        vfs.zName = kVfsName;
        vfs.szOsFile = static_cast<int>(sizeof(CountedFile)) + g_system->szOsFile;
        vfs.xOpen = Open;
        vfs.pNext = nullptr;
        return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
    }();
    return registered;
}

uint64_t StoreFilesWatched() {
    return g_opened;
}

uint64_t RefusedSharedLocks() {
    return g_refused;
}

StoreFileSyncs SyncsOf(const std::string& path) {
    std::lock_guard<std::mutex> lock(TheSyncs().mutex);
    const auto it = TheSyncs().byPath.find(path);
    return it == TheSyncs().byPath.end() ? StoreFileSyncs{} : it->second;
}

uint64_t IndexWriteLocksTakenToRead() {
    return g_indexWriteLocksToRead;
}

void BetweenNextIndexHeaderCopies(std::function<void()> between) {
    t_betweenHeaderCopies = std::move(between);
}

void KillAtNextStoreWrite() {
    g_killAtWrite = true;
}

}  // namespace platform::testing

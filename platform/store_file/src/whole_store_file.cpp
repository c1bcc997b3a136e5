#include "platform/whole_store_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "kept_descriptors.h"
#include "page_runs.h"
#include "platform/store_file.h"
#include "writer_turns.h"

namespace platform {

namespace {

constexpr char kHeader[] = "SQLite format 3";  // with its terminating zero, the file's first 16 bytes
constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};
// How long a busy store is left before it is looked at again.
constexpr auto kBusyPause = std::chrono::milliseconds(2);
// How long a folder's names are waited for: about as long as a store in use
// is waited for, far longer than any holder's work on them takes.
constexpr auto kStoreNamesWait = std::chrono::milliseconds(2000);

bool IsBusy(int result) {
    const int primary = result & 0xff;
    // SQLite gives up a read of the write-ahead index with "protocol" after
    // many tries while others keep changing it.
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_PROTOCOL;
}

// Runs `step` until it gives anything but busy, or the time is up; its last
// result.
template <class Step>
int UntilFree(int busyMilliseconds, const Step& step) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyMilliseconds);
    for (;;) {
        const int result = step();
        if (!IsBusy(result) || std::chrono::steady_clock::now() >= deadline) return result;
        std::this_thread::sleep_for(kBusyPause);
    }
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder of `path`, opened and locked by `deadline`: its descriptor;
// kUnlockable when it cannot be locked at all, kFolderInUse when another
// holds it all the while.
constexpr int kUnlockable = -1;
constexpr int kFolderInUse = -2;
int LockFolder(const std::string& folder, std::chrono::steady_clock::time_point deadline) {
    // A lock of a folder belongs to its open descriptor: a child forked
    // meanwhile holds none of it.
    const int fd = detail::OpenKept(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return kUnlockable;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            detail::CloseKept(fd);
            return kUnlockable;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            detail::CloseKept(fd);
            return kFolderInUse;
        }
        std::this_thread::sleep_for(kBusyPause);
    }
}

// Copies every page of the store at `from` into `copy` in one step, which
// reads them in one transaction of the store: one committed state of it.
int CopyOnce(const std::string& from, bool keptWriteAhead, sqlite3* copy) {
    sqlite3* source = nullptr;
    int result = sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                 detail::PageRunsVfs());
    if (result == SQLITE_OK && keptWriteAhead)
        result = sqlite3_db_config(source, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (result == SQLITE_OK && !ReadPageRunsAtOnce(source)) result = SQLITE_ERROR;
    if (result == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main");
        if (backup) {
            result = sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
        } else {
            result = sqlite3_errcode(copy);
        }
    }
    sqlite3_close(source);
    return result == SQLITE_DONE ? SQLITE_OK : result;
}

}  // namespace

bool IsStoreFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 16) return false;
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs) return false;
    auto memory = std::make_unique<unsigned char[]>(static_cast<size_t>(vfs->szOsFile));
    auto* file = reinterpret_cast<sqlite3_file*>(memory.get());
    int opened = 0;
    if (vfs->xOpen(vfs, path.c_str(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &opened) !=
        SQLITE_OK) {
        if (file->pMethods) file->pMethods->xClose(file);
        return false;
    }
    char header[sizeof kHeader] = {};
    const bool read = file->pMethods->xRead(file, header, sizeof header, 0) == SQLITE_OK;
    file->pMethods->xClose(file);
    return read && std::memcmp(header, kHeader, sizeof kHeader) == 0;
}

void RemoveStoreCompanions(const std::string& path) {
    for (const char* suffix : kCompanionSuffixes) unlink((path + suffix).c_str());
}

StoreNamesLock::StoreNamesLock(const std::string& path, const std::string& otherPath) {
    std::string first = FolderOf(path);
    std::string second = otherPath.empty() ? std::string() : FolderOf(otherPath);
    struct stat a {};
    struct stat b {};
    if (!second.empty() && stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0) {
        // One folder is locked once: a second lock of it would wait for the first.
        if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
            second.clear();
        } else if (std::make_pair(b.st_dev, b.st_ino) < std::make_pair(a.st_dev, a.st_ino)) {
            std::swap(first, second);
        }
    }
    // Where a folder cannot be locked the work goes on unlocked: it can race
    // only another process's work on the same names. One that another holds
    // past the wait (stopped, say, inside its short work) is given up on.
    const auto deadline = std::chrono::steady_clock::now() + kStoreNamesWait;
    m_first = LockFolder(first, deadline);
    if (m_first != kFolderInUse && !second.empty()) m_second = LockFolder(second, deadline);
    m_inUse = m_first == kFolderInUse || m_second == kFolderInUse;
}

StoreNamesLock::~StoreNamesLock() {
    if (m_second >= 0) detail::CloseKept(m_second);
    if (m_first >= 0) detail::CloseKept(m_first);
}

HeldStore::HeldStore(const std::string& path, int busyMilliseconds, Purpose purpose) {
    // Opened on the stores' file layer, the hold fails at its lock where the
    // file was moved from under its open: another is moving it.
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        detail::PageRunsVfs()) != SQLITE_OK)
        return;
    sqlite3_extended_result_codes(m_db, 1);
    // The connection's close leaves every file as it is: the store may have
    // been moved under it by then, and what SQLite would remove by name at a
    // last close is another's.
    int kept = 0;
    if (sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &kept) != SQLITE_OK || kept != 1) return;
    // In exclusive locking mode the connection's first transaction locks the
    // store against every other and keeps it locked until the connection
    // closes. A store in write-ahead mode is then read without the index
    // beside it, which stays untouched; a connection that has the store open
    // keeps a lock on it, and keeps the hold out.
    if (sqlite3_exec(m_db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    const int locked = UntilFree(busyMilliseconds, [this] {
        return sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    });
    if (locked != SQLITE_OK) {
        if (IsBusy(locked) || locked == SQLITE_IOERR_VNODE) m_state = State::InUse;
        return;
    }
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    // Everything committed goes into the store file of a store that moves,
    // and the write-ahead file is emptied (for a store in rollback mode
    // there is nothing to do).
    if (purpose == Purpose::Move) {
        sqlite3_stmt* fold = nullptr;
        const bool folded =
            sqlite3_prepare_v2(m_db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &fold, nullptr) == SQLITE_OK &&
            sqlite3_step(fold) == SQLITE_ROW && sqlite3_column_int(fold, 0) == 0;
        sqlite3_finalize(fold);
        if (!folded) return;
    }
    // Nobody writes it meanwhile: the turns of its writers go (they are kept
    // by the file, which is about to take another name or go).
    detail::RemoveWriterTurns(path);
    m_state = State::Held;
}

HeldStore::~HeldStore() {
    sqlite3_close_v2(m_db);
}

StoreCopy CopyStore(const std::string& from, const std::string& to, int busyMilliseconds) {
    // A write-ahead file kept beside the store is left as it is; where there
    // was none, the one the reading connection makes goes with its close,
    // unless others have the store open meanwhile.
    struct stat st {};
    const bool keptWriteAhead = stat((from + "-wal").c_str(), &st) == 0;
    // The copy is a new file that nobody opens before it is complete: it
    // needs neither a journal nor syncs.
    sqlite3* copy = nullptr;
    int result =
        sqlite3_open_v2(to.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        detail::PageRunsVfs());
    if (result == SQLITE_OK)
        result =
            sqlite3_exec(copy, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    // SQLite writes the copy page by page, from its first to its last: the
    // pages are gathered into large writes.
    if (result == SQLITE_OK && !detail::GatherWrites(copy)) result = SQLITE_NOMEM;
    // A connection that found the write-ahead index being rebuilt by another
    // process can go on finding it so after that process is done: each try
    // reads through a connection of its own.
    if (result == SQLITE_OK)
        result = UntilFree(busyMilliseconds, [&] {
            // A store moved from under the try's open is read again at its name.
            const int once = CopyOnce(from, keptWriteAhead, copy);
            return once == SQLITE_IOERR_VNODE ? SQLITE_BUSY : once;
        });
    if (result == SQLITE_OK) result = detail::WriteGatheredWrites(copy);
    const int copyError = result == SQLITE_OK ? 0 : sqlite3_system_errno(copy);
    const int closed = sqlite3_close(copy);
    if (result == SQLITE_OK) result = closed;
    if (result == SQLITE_OK) return StoreCopy::Copied;
    unlink(to.c_str());
    if (IsBusy(result)) return StoreCopy::InUse;
    const int primary = result & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) return StoreCopy::Damaged;
    errno = primary == SQLITE_FULL ? ENOSPC : copyError;
    return StoreCopy::Failed;
}

}  // namespace platform

#include "platform/store_file.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_set>

#include "page_runs.h"
#include "platform/debug_output.h"
#include "platform/whole_store_file.h"
#include "store_locks.h"

namespace platform {

namespace {

// Pages in the write-ahead file (of 4 KB each) past which a commit empties
// it; SQLite's own checkpoints, at as many pages, only copy what no reader
// still uses and cannot start the file over while readers come and go.
constexpr int kCheckpointPages = 1000;
// How long at most a commit looks again and again whether the readers that
// hold the write-ahead file back have finished, and how far apart its looks
// are. Readers come and go within milliseconds, so it looks often; one that
// outlasts the wait is stopped, swapped out or holds a stream, and waiting
// longer would only make the writer pay for it.
constexpr auto kLongestWaitForReaders = std::chrono::milliseconds(100);
constexpr useconds_t kLookPauseMicroseconds = 500;
// How long at most a commit that empties the file waits in turn for the
// writers before it.
constexpr auto kLongestWaitForTurn = std::chrono::milliseconds(100);
// Pages past which a commit of a store whose readers read within calls waits
// for a reader that holds the file back even when it sees it for the first
// time.
constexpr int kMostPagesWithReadsWithinCalls = kCheckpointPages * 3 / 2;
// The length a write-ahead file is cut back to whenever its log starts over
// from its beginning: by then a file that readers made outgrow its bound
// holds nothing that is still read.
constexpr int kKeptWriteAheadBytes = kMostPagesWithReadsWithinCalls * (4096 + 24);
// How many times a store is opened at its name when its file keeps being
// moved away from under the open.
constexpr int kOpenTries = 8;

// This process's commits that waited for readers, and those whose readers
// outlasted the wait.
std::atomic<uint64_t> g_commitsThatWaited{0};
std::atomic<uint64_t> g_waitsOutlasted{0};

// What a connection opened here keeps for its commits; the connection frees
// it when it closes.
struct Commits {
    int busyMilliseconds = 0;
    CommitWake wake;
    StoreReaders readers = StoreReaders::MayHoldSnapshots;
    // The frames copied when a reader of an older snapshot last held the
    // rest back (-1: none since the file was last emptied or short).
    int heldAt = -1;
    // The frames copied when a reader last outlasted a wait of this
    // connection's (-1: none since the file was last emptied or short).
    int outlastedAt = -1;
};

// How far the write-ahead file has been copied into the store.
struct Copied {
    int frames = -1;  // the file's frames; -1 when another connection was copying it
    int copied = -1;  // of those, the frames in the store
    bool Whole() const { return frames >= 0 && copied == frames; }
};

// Copies into the store what no reader of an older snapshot still uses. It
// takes no write lock and waits for no reader (a passive checkpoint).
Copied CopyWhatNoReaderUses(sqlite3* db, const char* name) {
    Copied copied;
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &copied.frames, &copied.copied);
    return copied;
}

// Empties the write-ahead file unless something holds it back at this
// moment: the checkpoint takes the write lock only when it is free, and lets
// it go at once when a reader still reads the file, without waiting for it.
// A file of `pages` at about its bound is emptied as SQLite empties it
// itself: the next commit writes it again from its start, over pages the
// system still caches. One that outgrew its bound (a reader held it back)
// is cut to nothing, where writing it over would keep all its length.
//
// Writers of other connections that wait in turn for the write lock hand it
// on at once, and leave no moment when it is free: the checkpoint then takes
// a turn behind them (holding no lock meanwhile), and empties the file when
// its turn comes, unless a reader holds it back.
bool EmptyUnlessHeld(sqlite3* db, const char* name, int pages, int busyMilliseconds) {
    const int mode =
        pages < kMostPagesWithReadsWithinCalls ? SQLITE_CHECKPOINT_RESTART : SQLITE_CHECKPOINT_TRUNCATE;
    const WithoutBusyWait noWait(db, busyMilliseconds);
    if (sqlite3_wal_checkpoint_v2(db, name, mode, nullptr, nullptr) == SQLITE_OK) return true;
    detail::IndexLocks* locks = detail::IndexLocksOf(db);
    if (!locks) return false;
    const bool emptied = locks->WaitInTurn(kLongestWaitForTurn) &&
                         sqlite3_wal_checkpoint_v2(db, name, mode, nullptr, nullptr) == SQLITE_OK;
    locks->LeaveTurn();
    return emptied;
}

// Whether a commit that found the file held back at `copied` waits for the
// readers. Waiting pays where readers come and go within milliseconds: then
// the frames held back differ from one such commit to the next, or only a
// reader that began since the last commit holds the file. One that holds
// back what was held back at the last such commit has read since then and
// may read for long (a stream kept open), and so may one seen for the first
// time: the commit does not wait for them, and the file grows by what is
// written meanwhile. Where every read ends within its call, such a reader
// may only have run late (a busy machine, a busy disk): once the file is
// long, it is waited for, once. A reader that outlasted a wait is not waited
// for again until it has moved.
bool WaitsForReaders(const Commits& commits, const Copied& copied, int pages) {
    if (copied.copied == commits.outlastedAt) return false;
    if (copied.Whole()) return true;
    if (commits.heldAt >= 0 && commits.heldAt != copied.copied) return true;
    return commits.readers == StoreReaders::WithinCalls && pages >= kMostPagesWithReadsWithinCalls;
}

// Run by SQLite after each commit of a write, once the write is every
// reader's and the write lock is free again; `pages` is the length of the
// write-ahead file. Nothing here waits while it holds a lock that another
// writer needs: the wait for readers looks again and again with passive
// checkpoints, and the file is emptied only at a moment when no reader holds
// it back.
int CheckpointWhenLong(void* context, sqlite3* db, const char* name, int pages) {
    auto* commits = static_cast<Commits*>(context);
    if (commits->wake.wake) commits->wake.wake(commits->wake.context);
    if (pages < kCheckpointPages) {
        commits->heldAt = commits->outlastedAt = -1;
        return SQLITE_OK;
    }
    const auto emptied = [commits] {
        commits->heldAt = commits->outlastedAt = -1;
        return SQLITE_OK;
    };
    Copied copied = CopyWhatNoReaderUses(db, name);
    // Another connection is copying the file: it empties it, or a later
    // commit does.
    if (copied.frames < 0) return SQLITE_OK;
    if (copied.Whole() && EmptyUnlessHeld(db, name, pages, commits->busyMilliseconds)) return emptied();
    if (!WaitsForReaders(*commits, copied, pages)) {
        commits->heldAt = copied.copied;
        return SQLITE_OK;
    }
    g_commitsThatWaited.fetch_add(1, std::memory_order_relaxed);
    int heldAt = copied.copied;
    const auto until = std::chrono::steady_clock::now() + kLongestWaitForReaders;
    do {
        usleep(kLookPauseMicroseconds);
        copied = CopyWhatNoReaderUses(db, name);
        if (copied.frames < 0) continue;
        if (copied.Whole() && EmptyUnlessHeld(db, name, pages, commits->busyMilliseconds)) return emptied();
        heldAt = copied.copied;
    } while (std::chrono::steady_clock::now() < until);
    g_waitsOutlasted.fetch_add(1, std::memory_order_relaxed);
    commits->heldAt = commits->outlastedAt = heldAt;
    return SQLITE_OK;
}

// The SQL function that holds what a connection's commits keep; it gives
// nothing.
void NoFunction(sqlite3_context* context, int, sqlite3_value**) {
    sqlite3_result_null(context);
}

void Trace(const std::string& path, const std::string& what) {
    const std::string line = "Store file " + path + " " + what + "; it is left as it is\n";
    OutputDebugStringA(line.c_str());
}

// A new store, complete with its schema, at `temporary`; false when it could
// not be made.
bool MakeStore(const std::string& temporary, const char* schema) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    bool made = sqlite3_open_v2(temporary.c_str(), &db, flags, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, schema, nullptr, nullptr, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    // Closing the only connection leaves the whole store in the one file.
    made = sqlite3_close(db) == SQLITE_OK && made;
    return made;
}

constexpr const char* kTemporaryMark = ".new-";
constexpr const char* kSuffixes[] = {"", "-journal", "-wal", "-shm"};

// Takes a decimal number off the front of `text`.
bool TakeNumber(std::string_view& text, uint32_t& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc()) return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return true;
}

// The process whose temporary file of the store named `store` this is (the
// store being made, or SQLite's file beside it); 0 when it is none. Only a
// name exactly as a maker writes it counts.
pid_t MakerOf(std::string_view name, const std::string& store) {
    const std::string prefix = store + kTemporaryMark;
    if (name.substr(0, prefix.size()) != prefix) return 0;
    std::string_view rest = name.substr(prefix.size());
    uint32_t pid = 0;
    uint32_t made = 0;
    if (!TakeNumber(rest, pid) || rest.substr(0, 1) != "-") return 0;
    rest.remove_prefix(1);
    if (!TakeNumber(rest, made) || pid == 0 || pid > INT32_MAX) return 0;
    const std::string temporary = prefix + std::to_string(pid) + "-" + std::to_string(made);
    for (const char* suffix : kSuffixes) {
        if (name == temporary + suffix) return static_cast<pid_t>(pid);
    }
    return 0;
}

// A process killed while it made the store left its temporary files beside
// it, and nothing else would ever remove them. Files whose process lives are
// kept, even where that process only reuses a dead maker's id: a few small
// files stay, where removing a live maker's would break its make.
void RemoveDeadMakersFiles(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string store = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        const pid_t maker = MakerOf(entry->d_name, store);
        if (maker > 0 && kill(maker, 0) != 0 && errno == ESRCH) unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

// Removes dead makers' files of the store at `path` the first time this
// process opens it. A maker that died while another process made the store
// left them, and no process would make it again to remove them. The stores
// keep their connections for their process's life, and a pool opens
// several: a process looks once, and a maker that dies later leaves its
// files to the next process.
void RemoveDeadMakersFilesOnce(const std::string& path) {
    static auto* mutex = new std::mutex;
    static auto* looked = new std::unordered_set<std::string>;  // outlives static destructors
    {
        const std::lock_guard<std::mutex> lock(*mutex);
        if (!looked->insert(path).second) return;
    }
    RemoveDeadMakersFiles(path);
}

// Puts a new store in place unless a file is there; false when neither the
// new store nor another process's is there afterwards.
bool MakeWhereMissing(const std::string& path, const char* schema) {
    RemoveDeadMakersFiles(path);
    const std::string temporary = TemporaryStorePath(path);
    for (const char* suffix : kSuffixes) unlink((temporary + suffix).c_str());
    bool placed = false;
    if (MakeStore(temporary, schema)) {
        // What a store deleted or moved away by other means left beside its
        // name would be read into the new one. It is removed only while the
        // name is missing, and makers of the folder take turns: another's
        // store, once placed, may already be written.
        StoreNamesLock names(path);
        struct stat st {};
        if (!names.InUse()) {
            if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) RemoveStoreCompanions(path);
            // A link fails when the name is taken, where a rename would replace
            // what another process has just made and may already be writing.
            placed = link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST;
        }
    }
    for (const char* suffix : kSuffixes) unlink((temporary + suffix).c_str());
    return placed;
}

}  // namespace

std::string TemporaryStorePath(const std::string& path) {
    static std::atomic<unsigned> made{0};
    return path + kTemporaryMark + std::to_string(getpid()) + "-" + std::to_string(made.fetch_add(1));
}

ReaderWaits CommitsThatWaitedForReaders() {
    return {g_commitsThatWaited.load(std::memory_order_relaxed),
            g_waitsOutlasted.load(std::memory_order_relaxed)};
}

bool IsStoreDamage(int result) {
    const int primary = result & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void TraceStoreDamage(const std::string& path, int result) {
    Trace(path, std::string("is damaged (") + sqlite3_errstr(result) + ")");
}

bool IsOutOfRoom(sqlite3* db, int result) {
    if ((result & 0xff) == SQLITE_FULL) return true;
    if ((result & 0xff) != SQLITE_IOERR) return false;
    // SQLite keeps no reason for a failed write beyond "full" (ENOSPC); the
    // other ways of running out of room are looked for here.
    const char* name = sqlite3_db_filename(db, "main");
    if (!name || !*name) return false;
    const std::string path = name;
    struct statvfs disk {};
    if (statvfs(path.c_str(), &disk) == 0 && disk.f_bavail == 0) return true;
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    for (const std::string& file : {path, path + "-wal", path + "-journal"}) {
        struct stat st {};
        if (stat(file.c_str(), &st) == 0 && static_cast<rlim_t>(st.st_size) >= limit.rlim_cur) return true;
    }
    return false;
}

namespace {

// OpenStoreFile once; `moved` tells that the file SQLite opened was moved,
// replaced or deleted before the connection read anything of it.
StoreFileOpen OpenAtItsName(const std::string& path, int busyMilliseconds, const char* schema, sqlite3** db,
                            CommitWake wake, StoreReaders readers, bool& moved) {
    *db = nullptr;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return StoreFileOpen::Failed;
        if (!schema) return StoreFileOpen::Missing;
        if (!MakeWhereMissing(path, schema)) return StoreFileOpen::Failed;
        if (stat(path.c_str(), &st) != 0) return StoreFileOpen::Failed;
    }
    // SQLite takes an empty file for a new database; a store's file is never
    // empty once made, so an empty one has lost what it held.
    if (S_ISREG(st.st_mode) && st.st_size == 0) {
        Trace(path, "is empty");
        return StoreFileOpen::Damaged;
    }
    sqlite3* opened = nullptr;
    if (sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        detail::PageRunsVfs()) != SQLITE_OK) {
        sqlite3_close(opened);
        return StoreFileOpen::Failed;
    }
    WaitForStoreLocks(opened, busyMilliseconds);
    auto* commits = new (std::nothrow) Commits{busyMilliseconds, wake, readers};
    // SQLite destroys a function's data when the connection closes (and
    // when the function cannot be made): that frees what its commits keep.
    if (!commits ||
        sqlite3_create_function_v2(opened, "store_file_commits", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, commits,
                                   &NoFunction, nullptr, nullptr,
                                   [](void* data) { delete static_cast<Commits*>(data); }) != SQLITE_OK) {
        sqlite3_close(opened);
        return StoreFileOpen::Failed;
    }
    sqlite3_wal_hook(opened, &CheckpointWhenLong, commits);
    const std::string limit = "PRAGMA journal_size_limit=" + std::to_string(kKeptWriteAheadBytes);
    sqlite3_exec(opened, limit.c_str(), nullptr, nullptr, nullptr);
    // Reading the schema reads the header: a file that is no database, or is
    // shorter than its header says, is found here.
    const int read = sqlite3_exec(opened, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    if (read != SQLITE_OK) {
        moved = sqlite3_extended_errcode(opened) == SQLITE_IOERR_VNODE;
        sqlite3_close(opened);
        if (!IsStoreDamage(read)) return StoreFileOpen::Failed;
        TraceStoreDamage(path, read);
        return StoreFileOpen::Damaged;
    }
    *db = opened;
    return StoreFileOpen::Opened;
}

}  // namespace

StoreFileOpen OpenStoreFile(const std::string& path, int busyMilliseconds, const char* schema, sqlite3** db,
                            CommitWake wake, StoreReaders readers) {
    RemoveDeadMakersFilesOnce(path);
    // A file moved away from under the open has had nothing read or written
    // through the connection: the name is opened again, to find the store
    // that is there now (or to make it).
    for (int tries = 1;; ++tries) {
        bool moved = false;
        const StoreFileOpen opened = OpenAtItsName(path, busyMilliseconds, schema, db, wake, readers, moved);
        if (!moved || tries == kOpenTries) return opened;
    }
}

bool SyncEachCommitOnce(sqlite3* db) {
    int kept = 0;
    return sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &kept) == SQLITE_OK && kept == 1 &&
           sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace platform

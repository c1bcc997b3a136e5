// The file layer that store connections are opened on: a layer over the
// system's file layer that answers SQLite's memory-mapped reads (xFetch)
// from memory of its own, filled by one read of the file for many pages,
// where a mapping would let a file cut short by another process fault the
// reader. Everything else it passes on, save that a read of bytes the file
// has lost fails as damage, that writes are gathered into large ones (those
// of a connection that asks for it, and the frames of the write-ahead log,
// each commit's in the call that writes its commit frame), that a
// connection whose file is no longer the one at its name fails before it
// reads anything beside it, that the last to close a store marks a log that
// is all in the store as empty, that the checksums of the log's frames are
// kept whole after a savepoint rolled back past a spill, and that the
// write-ahead index's locks are taken as the store's lock policy has them
// taken (store_locks.h).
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
// The header at the head of the write-ahead file: its magic number (whose
// last byte's lowest bit tells the byte order of the log's checksums), the
// salt of its frames and its own checksums.
constexpr size_t kLogHeaderBytes = 32;
constexpr size_t kLogMagicLastByte = 3;
constexpr size_t kLogSaltAt = 16;
constexpr sqlite3_int64 kLogChecksumsAt = 24;
// A frame header's salt and checksums, and the size of its checksums.
constexpr size_t kFrameSaltAt = 8;
constexpr size_t kFrameChecksumsAt = 16;
constexpr int kChecksumBytes = 8;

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
    // A write-ahead log gathers what SQLite writes to it while the writes
    // follow one another (a commit's frames, with the log's header where the
    // commit starts the log anew and the frames a spill wrote before them),
    // and writes it all with the commit frame's page, whose header marks it
    // as the commit's last (its page goes at `commitPageAt`): the call that
    // writes the commit frame fails where any of its commit's bytes fail.
    // From that page on (`afterCommitFrame`) until the commit shows, ends or
    // fails, whatever SQLite writes (checksums it rewrites, frames it pads
    // the commit with) goes to the file in its own call. So no byte of a
    // commit is left for a call whose failure SQLite would not hear. A write
    // of the log that failed is kept, and written by the next call that
    // writes the log or reads it, which fails while it cannot be written;
    // what is still gathered when the write lock goes belongs to a
    // transaction that ended without a commit, and is let go unwritten.
    bool writeAheadLog = false;
    sqlite3_int64 commitPageAt = -1;
    bool afterCommitFrame = false;
    // The last commit frame written: where it lies, and the size of a page.
    sqlite3_int64 commitFrameAt = -1;
    int pageBytes = 0;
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
    // A log keeps what it could not write, to write it first when it is
    // next written or read.
    if (result != SQLITE_OK && runs.writeAheadLog) return result;
    runs.gathered.clear();
    if (result != SQLITE_OK) runs.gatheredFailure = result;
    return result;
}

// The write lock of the main database file's index goes: the transaction it
// was taken for has ended. What its log still gathered is of a transaction
// rolled back or a commit that failed, past the end of the log that anyone
// reads; it is let go unwritten, where it could land after another writer
// started the log anew, or bring back a commit that failed.
void EndLogsWrite(sqlite3_file* file) {
    RunFile* log = Of(file)->log;
    if (!log) return;
    Runs& runs = *log->runs;
    runs.gathered.clear();
    runs.commitPageAt = -1;
    runs.afterCommitFrame = false;
}

// The commit of the main database file's log shows, or has ended: its
// writes are over.
void CommitShows(sqlite3_file* file) {
    RunFile* log = Of(file)->log;
    if (!log) return;
    log->runs->commitPageAt = -1;
    log->runs->afterCommitFrame = false;
}

// Whether a frame header of the write-ahead file is a commit's: its second
// word, the database's size in pages after the commit, is set only there.
bool CommitsInHeader(const unsigned char* header) {
    return (header[4] | header[5] | header[6] | header[7]) != 0;
}

// Whether a frame header lacks its salt and checksums: SQLite writes frames
// so while a transaction has changed a page again in a frame it spilled,
// and rewrites them at the commit.
bool LacksChecksums(const unsigned char* header) {
    for (size_t at = kFrameSaltAt; at < kFrameHeaderBytes; ++at) {
        if (header[at] != 0) return false;
    }
    return true;
}

uint32_t BigEndianWord(const unsigned char* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}
void PutBigEndianWord(unsigned char* bytes, uint32_t word) {
    for (int at = 3; at >= 0; --at, word >>= 8) bytes[at] = static_cast<unsigned char>(word);
}

// Adds `length` bytes (a multiple of 8) to the running checksums of a log,
// as SQLite sums them: by words in the byte order its header names.
void AddToChecksums(const unsigned char* bytes, size_t length, bool bigEndian, uint32_t sums[2]) {
    const auto word = [bigEndian](const unsigned char* at) {
        return bigEndian ? BigEndianWord(at)
                         : uint32_t{at[3]} << 24 | uint32_t{at[2]} << 16 | uint32_t{at[1]} << 8 | at[0];
    };
    for (size_t at = 0; at < length; at += 8) {
        sums[0] += word(bytes + at) + sums[1];
        sums[1] += word(bytes + at + 4) + sums[0];
    }
}

// The read of the log that begins SQLite's rewrite of checksums at a commit,
// after a page that a transaction spilled changed again: SQLite reads the
// checksums of the frame before the first it rewrites (at the log's header
// where that is the first frame), then rewrites each frame's from there to
// the commit frame. The frames written meanwhile, since the page changed
// again, lack checksums until then. SQLite 3.40.1 keeps that first frame
// when a savepoint is rolled back past it, so the frames written anew since
// the savepoint lie below it: it would leave them without checksums, where
// a reader of the log after a crash ends the log, losing the commit and all
// after it; and where the commit ends below it, it would go on from the
// checksums of a frame past the commit, and the next commit's frames would
// fail them. So the frames up to that first frame (no further than the
// commit frame) that lack checksums get them here first, each from the one
// before it, and a read past the commit frame answers the commit frame's
// checksums. Elsewhere this is the read SQLite asked for. Its failure fails
// the commit.
int ReadChecksumsToGoOnFrom(sqlite3_file* file, void* buffer, sqlite3_int64 offset) {
    const Runs& runs = *Of(file)->runs;
    sqlite3_file* system = System(file);
    const auto read = [system](void* into, sqlite3_int64 amount, sqlite3_int64 at) {
        return system->pMethods->xRead(system, into, static_cast<int>(amount), at);
    };
    const auto frameBytes = static_cast<sqlite3_int64>(kFrameHeaderBytes) + runs.pageBytes;
    const auto logHeaderBytes = static_cast<sqlite3_int64>(kLogHeaderBytes);
    // Frames count from 1, right after the log's header.
    const auto frameAt = [&](sqlite3_int64 frame) { return logHeaderBytes + (frame - 1) * frameBytes; };
    const auto frameOf = [&](sqlite3_int64 at) {
        return at >= logHeaderBytes && (at - logHeaderBytes) % frameBytes == 0
                   ? (at - logHeaderBytes) / frameBytes + 1
                   : 0;
    };
    // The frame whose checksums SQLite goes on from (0: the log header's),
    // and the commit's frame.
    const bool fromLogHeader = offset == kLogChecksumsAt;
    const sqlite3_int64 goesOnFrom =
        fromLogHeader ? 0 : frameOf(offset - static_cast<sqlite3_int64>(kFrameChecksumsAt));
    const sqlite3_int64 commitFrame = frameOf(runs.commitFrameAt);
    if ((!fromLogHeader && goesOnFrom == 0) || commitFrame == 0) return read(buffer, kChecksumBytes, offset);

    // The frames that SQLite goes on from, up to the commit frame, that lack
    // checksums: from `first` to `last`.
    const sqlite3_int64 last = std::min(goesOnFrom, commitFrame);
    sqlite3_int64 first = last + 1;
    unsigned char header[kFrameHeaderBytes];
    for (; first > 1; --first) {
        if (const int result = read(header, kFrameHeaderBytes, frameAt(first - 1))) return result;
        if (!LacksChecksums(header)) break;
    }
    if (first <= last) {
        unsigned char logHeader[kLogHeaderBytes];
        if (const int result = read(logHeader, logHeaderBytes, 0)) return result;
        const bool bigEndian = (logHeader[kLogMagicLastByte] & 1) != 0;
        unsigned char before[kChecksumBytes];
        if (first == 1) {
            std::memcpy(before, logHeader + kLogChecksumsAt, kChecksumBytes);
        } else if (const int result = read(before, kChecksumBytes, frameAt(first - 1) + kFrameChecksumsAt)) {
            return result;
        }
        uint32_t sums[2] = {BigEndianWord(before), BigEndianWord(before + 4)};
        std::vector<unsigned char> frame;
        try {
            frame.resize(static_cast<size_t>(frameBytes));
        } catch (const std::bad_alloc&) {
            return SQLITE_NOMEM;
        }
        for (sqlite3_int64 at = first; at <= last; ++at) {
            if (const int result = read(frame.data(), frameBytes, frameAt(at))) return result;
            AddToChecksums(frame.data(), kFrameSaltAt, bigEndian, sums);
            AddToChecksums(frame.data() + kFrameHeaderBytes, static_cast<size_t>(runs.pageBytes), bigEndian,
                           sums);
            std::memcpy(frame.data() + kFrameSaltAt, logHeader + kLogSaltAt,
                        kFrameChecksumsAt - kFrameSaltAt);
            PutBigEndianWord(frame.data() + kFrameChecksumsAt, sums[0]);
            PutBigEndianWord(frame.data() + kFrameChecksumsAt + 4, sums[1]);
            if (const int result =
                    system->pMethods->xWrite(system, frame.data(), kFrameHeaderBytes, frameAt(at)))
                return result;
        }
    }
    if (goesOnFrom > commitFrame)
        offset = frameAt(commitFrame) + static_cast<sqlite3_int64>(kFrameChecksumsAt);
    return read(buffer, kChecksumBytes, offset);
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
    Runs& runs = *Of(file)->runs;
    if (runs.afterCommitFrame && amount == kChecksumBytes)
        return ReadChecksumsToGoOnFrom(file, buffer, offset);
    const int result = System(file)->pMethods->xRead(System(file), buffer, amount, offset);
    if (result == SQLITE_IOERR_SHORT_READ && runs.mainDatabase && offset + amount > kHeaderBytes &&
        runs.lock < SQLITE_LOCK_RESERVED)
        return SQLITE_CORRUPT;
    return result;
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    LeaveWindow(file);
    Runs& runs = *Of(file)->runs;
    runs.wroteFile = runs.mainDatabase;
    if (!runs.gatherWrites) return System(file)->pMethods->xWrite(System(file), buffer, amount, offset);
    if (runs.gatheredFailure != SQLITE_OK) return runs.gatheredFailure;
    const auto bytes = static_cast<size_t>(amount);
    const auto* from = static_cast<const unsigned char*>(buffer);
    // The log's commit frame: its header marks it, and its page follows.
    bool commitFrame = false;
    if (runs.writeAheadLog && offset == runs.commitPageAt) {
        commitFrame = true;
        runs.commitPageAt = -1;
        runs.commitFrameAt = offset - static_cast<sqlite3_int64>(kFrameHeaderBytes);
        runs.pageBytes = amount;
    } else if (runs.writeAheadLog && bytes == kFrameHeaderBytes && CommitsInHeader(from)) {
        runs.commitPageAt = offset + amount;
    }
    const bool atOnce = runs.afterCommitFrame || bytes > kGatheredBytes;
    const sqlite3_int64 end = runs.gatheredAt + static_cast<sqlite3_int64>(runs.gathered.size());
    if (offset != end || runs.gathered.size() + bytes > kGatheredBytes || atOnce) {
        if (const int written = WriteGathered(file)) return written;
    }
    runs.afterCommitFrame = runs.afterCommitFrame || commitFrame;
    if (atOnce) return System(file)->pMethods->xWrite(System(file), buffer, amount, offset);
    if (runs.gathered.empty()) runs.gatheredAt = offset;
    runs.gathered.insert(runs.gathered.end(), from, from + bytes);
    return commitFrame ? WriteGathered(file) : SQLITE_OK;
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
    if (op == SQLITE_FCNTL_COMMIT_PHASETWO) CommitShows(file);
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
    if ((flags & SQLITE_SHM_UNLOCK) && offset <= kIndexWriteLock && offset + count > kIndexWriteLock)
        EndLogsWrite(file);
    const int result = run->locks ? run->locks->Ask(run->system, offset, count, flags)
                                  : run->system->pMethods->xShmLock(run->system, offset, count, flags);
    // A checkpoint that copied commits into the store ends.
    if (result == SQLITE_OK && (flags & SQLITE_SHM_UNLOCK) && offset <= kIndexCheckpointLockAt &&
        offset + count > kIndexCheckpointLockAt)
        NoteWritten(*run->runs);
    return result;
}
// SQLite writes the index's header twice around a barrier, and readers take
// it only where both agree: a commit's last copy of it follows.
void ShmBarrier(sqlite3_file* file) {
    CommitShows(file);
    System(file)->pMethods->xShmBarrier(System(file));
}
int ShmUnmap(sqlite3_file* file, int remove) {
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
    // main file is of this layer gathers: that file's calls tell when a
    // commit shows and when the write lock goes.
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

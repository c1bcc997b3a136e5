// A store's write-ahead file under readers: a reader that holds an older
// snapshot makes no commit wait for it, the file grows meanwhile by what the
// commits write, and the first commit after the reader lets go empties it;
// readers that come and go leave it bounded. Under a writer that opens the
// store for each write, whose commits each sync once. And a reader that ran
// late into a commit holds no lock that a writer waits for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/store_file.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/StoreFileCalls.h"
#include "platform/testing/WriteAheadBound.h"
#include "veltra/testing/Wait.h"

namespace {

// Beneath every store file this program opens.
const bool kWatched = platform::testing::WatchStoreFileCalls();

constexpr char kSchema[] = "CREATE TABLE bodies(body BLOB NOT NULL)";
// A frame of the write-ahead file: a page and its header.
constexpr off_t kFrameBytes = 4096 + 24;
// Past this many frames a commit copies the file into the store.
constexpr off_t kCheckpointFrames = 1000;

std::string StorePath(const char16_t* name) {
    std::string host;
    platform::DevicePathToHost(name, host);
    return host;
}

// A store's connection in write-ahead mode; with `syncEachCommit`, each of
// its commits syncs once, where otherwise it commits with synchronous NORMAL.
sqlite3* OpenStore(const std::string& path, bool syncEachCommit = false,
                   platform::StoreReaders readers = platform::StoreReaders::MayHoldSnapshots) {
    sqlite3* db = nullptr;
    if (platform::OpenStoreFile(path, 10000, kSchema, &db, {}, readers) != platform::StoreFileOpen::Opened)
        return nullptr;
    const bool set = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
                     (syncEachCommit ? platform::SyncEachCommitOnce(db)
                                     : sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr,
                                                    nullptr) == SQLITE_OK);
    if (!set) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

off_t WalBytes(const std::string& path) {
    struct stat st {};
    return stat((path + "-wal").c_str(), &st) == 0 ? st.st_size : 0;
}

// Commits a body of 20 KB, as a mail's delivery writes one.
bool CommitBody(sqlite3* db) {
    static const std::string body(20 * 1024, 'b');
    sqlite3_stmt* insert = nullptr;
    const bool done =
        sqlite3_prepare_v2(db, "INSERT INTO bodies VALUES(?1)", -1, &insert, nullptr) == SQLITE_OK &&
        sqlite3_bind_blob(insert, 1, body.data(), static_cast<int>(body.size()), SQLITE_STATIC) ==
            SQLITE_OK &&
        sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_finalize(insert);
    return done;
}

// How many bodies the connection reads; -1 when it cannot read them.
int Bodies(sqlite3* db) {
    sqlite3_stmt* count = nullptr;
    const bool read =
        sqlite3_prepare_v2(db, "SELECT count(*) FROM bodies", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW;
    const int bodies = read ? sqlite3_column_int(count, 0) : -1;
    sqlite3_finalize(count);
    return bodies;
}

// Locks refused to the committing connection count the tries of a wait for
// readers: one that waits tries hundreds of times, one that copies what it
// can and goes on tries once.
TEST(StoreFileCheckpoints, AReaderOfAnOlderSnapshotMakesNoCommitWaitAndItsEndLetsTheNextEmptyTheFile) {
    ASSERT_TRUE(kWatched);
    const std::string path = StorePath(u"\\held.db");
    sqlite3* writer = OpenStore(path);
    sqlite3* reader = OpenStore(path);
    ASSERT_TRUE(writer && reader);
    ASSERT_GT(platform::testing::StoreFilesWatched(), 0u) << "the counting layer lies beneath the store";
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM bodies", nullptr, nullptr, nullptr),
              SQLITE_OK);

    const uint64_t refusedBefore = platform::testing::RefusedSharedLocks();
    constexpr int kCommits = 300;  // past the length at which a commit copies the file
    off_t before = WalBytes(path);
    off_t mostGrown = 0;
    for (int i = 0; i < kCommits; ++i) {
        ASSERT_TRUE(CommitBody(writer));
        const off_t now = WalBytes(path);
        ASSERT_GE(now, before) << "the reader still uses the file";
        mostGrown = std::max(mostGrown, now - before);
        before = now;
    }
    ASSERT_GT(before, kCheckpointFrames * kFrameBytes);
    EXPECT_LT(platform::testing::RefusedSharedLocks() - refusedBefore, static_cast<uint64_t>(2 * kCommits))
        << "commits waited for the reader";
    EXPECT_LE(mostGrown, 12 * kFrameBytes) << "a commit grew the file by more than its pages";

    ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_TRUE(CommitBody(writer));
    EXPECT_EQ(WalBytes(path), 0) << "the first commit after the reader's end empties the file";
    sqlite3_close(reader);
    sqlite3_close(writer);
}

// Each read ends within its call, and the store says so: the commits wait
// for the readers briefly and keep the file bounded. A busy machine may run
// a reader so late that it outlasts such a wait; the file then grows until
// the reader moves. So the file is past its bound only after a reader
// outlasted a wait since the file was last emptied, and the first commit
// once the readers have ended empties it.
TEST(StoreFileCheckpoints, ReadersThatComeAndGoLeaveTheFileBounded) {
    const std::string path = StorePath(u"\\visited.db");
    sqlite3* writer = OpenStore(path, false, platform::StoreReaders::WithinCalls);
    ASSERT_NE(writer, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread readers([&] {
        sqlite3* reader = OpenStore(path);
        while (reader && !done) {
            if (sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM bodies; COMMIT", nullptr, nullptr,
                             nullptr) == SQLITE_OK)
                ++reads;
            usleep(1000);
        }
        sqlite3_close(reader);
    });
    // Bodies of several times the length at which a commit copies the file,
    // and more until the readers have read among them, however seldom their
    // thread runs.
    ASSERT_TRUE(veltra::testing::WaitUntil([&] { return reads > 0; }));
    const int readsBefore = reads;
    const auto bound = std::chrono::steady_clock::now() + veltra::testing::kHangBound;
    constexpr off_t kBound = 2 * kCheckpointFrames * kFrameBytes;
    platform::testing::WriteAheadBound kept(path, kBound);
    for (int i = 0; i < 1000 || (reads == readsBefore && std::chrono::steady_clock::now() < bound); ++i) {
        if (!CommitBody(writer)) {
            ADD_FAILURE() << "commit " << i << " failed";
            break;
        }
        kept.AfterCommit();
    }
    done = true;
    readers.join();
    EXPECT_GT(reads, readsBefore);
    EXPECT_EQ(kept.PastWithoutCause(), 0)
        << "past the bound with no reader late, the longest " << kept.Longest();
    ASSERT_TRUE(CommitBody(writer));
    EXPECT_LT(WalBytes(path), kBound);
    sqlite3_close(writer);
}

// A store opened and closed around each write, as a process that writes
// once does, with each commit synced once: after the write that makes the
// write-ahead file, a commit syncs that file once, after its writes, and
// nothing else, and the close leaves the file in place; a commit still
// empties it once it is long. Plain SQLite with its defaults, as the build
// before opened the stores, reads every commit and removes the file on its
// close, the last of the store's.
TEST(StoreFileCheckpoints, EachWriteOfAStoreOpenedForItSyncsOnceAndPlainSqliteReadsThemAll) {
    ASSERT_TRUE(kWatched);
    const std::string path = StorePath(u"\\once.db");
    // Far past the length at which a commit empties the file; the first few
    // keep well short of it.
    constexpr int kWrites = 400;
    constexpr int kShortOfEmptying = 20;
    off_t longest = 0;
    for (int i = 0; i < kWrites; ++i) {
        SCOPED_TRACE(i);
        sqlite3* db = OpenStore(path, true);
        ASSERT_NE(db, nullptr);
        const platform::testing::StoreFileSyncs before = platform::testing::SyncsOf(path);
        ASSERT_TRUE(CommitBody(db));
        ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
        const platform::testing::StoreFileSyncs after = platform::testing::SyncsOf(path);
        longest = std::max(longest, WalBytes(path));
        if (i == 0 || i >= kShortOfEmptying) continue;
        EXPECT_EQ(after.writeAhead - before.writeAhead, 1u);
        EXPECT_EQ(after.writeAheadWritesSinceSync, 0u) << "written after the sync";
        EXPECT_EQ(after.store, before.store);
        EXPECT_GT(WalBytes(path), 0) << "the close left the write-ahead file";
    }
    EXPECT_LT(longest, 2 * kCheckpointFrames * kFrameBytes);

    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &plain, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(Bodies(plain), kWrites);
    ASSERT_EQ(sqlite3_close(plain), SQLITE_OK);
    struct stat st {};
    EXPECT_NE(stat((path + "-wal").c_str(), &st), 0) << "plain SQLite's last close removes the file";
}

// A store opened and closed around each write, whose last commit copied
// the whole write-ahead file into the store and left the file's frames in
// it, to be written over from its start: the next to open it after the last
// close finds no log left to copy, where reading those frames back as a log
// still to copy would have it rebuild its index from them and copy them all
// into the store again.
TEST(StoreFileCheckpoints, ALogCopiedWholeBeforeTheLastCloseIsNotReadBackAsOneToCopy) {
    ASSERT_TRUE(kWatched);
    const std::string path = StorePath(u"\\copied.db");
    int written = 0;
    for (bool copied = false; !copied; ++written) {
        ASSERT_LT(written, 4 * kCheckpointFrames) << "no commit copied the file into the store";
        sqlite3* db = OpenStore(path, true);
        ASSERT_NE(db, nullptr);
        const platform::testing::StoreFileSyncs before = platform::testing::SyncsOf(path);
        ASSERT_TRUE(CommitBody(db));
        copied = platform::testing::SyncsOf(path).store > before.store;
        ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
    }
    ASSERT_GT(WalBytes(path), 0) << "the frames are left to be written over";

    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &plain, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Its first read finds the store in write-ahead mode, and reads the log.
    EXPECT_EQ(Bodies(plain), written);
    int frames = -1;
    int copiedFrames = -1;
    ASSERT_EQ(sqlite3_wal_checkpoint_v2(plain, "main", SQLITE_CHECKPOINT_PASSIVE, &frames, &copiedFrames),
              SQLITE_OK);
    EXPECT_EQ(frames, 0);
    sqlite3_close(plain);
}

// A reader stopped between its reads of the index header's two copies while
// another connection commits finds them differ once it runs again. By then
// the header is whole again: it reads it again without the index's write
// lock, which a reader stopped while it held it would hold against every
// writer. An index that is not whole (a store's first reader finds it not
// yet made) is still mended by the reader, under the lock.
TEST(StoreFileCheckpoints, AReaderThatRanLateIntoACommitReadsTheIndexAgainWithoutTheWriteLock) {
    ASSERT_TRUE(kWatched);
    const std::string path = StorePath(u"\\late.db");
    sqlite3* made = OpenStore(path);
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(CommitBody(made));
    ASSERT_EQ(sqlite3_close(made), SQLITE_OK);

    const uint64_t beforeFirst = platform::testing::IndexWriteLocksTakenToRead();
    sqlite3* reader = OpenStore(path);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(Bodies(reader), 1);
    EXPECT_GT(platform::testing::IndexWriteLocksTakenToRead(), beforeFirst)
        << "the first reader of a store mends its index";
    sqlite3* writer = OpenStore(path);
    ASSERT_NE(writer, nullptr);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        bool ran = false;
        bool committed = false;
        platform::testing::BetweenNextIndexHeaderCopies([&] {
            ran = true;
            std::thread([&] { committed = CommitBody(writer); }).join();
        });
        const uint64_t before = platform::testing::IndexWriteLocksTakenToRead();
        EXPECT_EQ(Bodies(reader), round + 2);
        ASSERT_TRUE(ran) << "the reader read the index header";
        EXPECT_TRUE(committed);
        EXPECT_EQ(platform::testing::IndexWriteLocksTakenToRead(), before)
            << "the reader took the write lock to read a whole header";
    }
    sqlite3_close(writer);
    sqlite3_close(reader);
}

// The salts of the write-ahead file's header, which SQLite changes each time
// it starts the log anew from the file's beginning.
std::string WalSalts(const std::string& path) {
    std::string salts(8, '\0');
    const int fd = open((path + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const bool read = pread(fd, salts.data(), salts.size(), 16) == static_cast<ssize_t>(salts.size());
    close(fd);
    return read ? salts : std::string();
}

// Once every frame of the log is copied into the store, the next writer
// starts the log anew from the file's beginning. It does not while another
// connection runs a checkpoint (holds the index's checkpoint lock, byte 121
// of the -shm file): that checkpoint may have read the index's header just
// before, and would copy the new log's frames by the old log's map into the
// store. It writes on at the log's end instead, and starts it anew once no
// checkpoint runs.
TEST(StoreFileCheckpoints, AWriterStartsTheLogAnewOnlyWhileNoCheckpointRuns) {
    const std::string path = StorePath(u"\anew.db");
    sqlite3* writer = OpenStore(path);
    ASSERT_NE(writer, nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(CommitBody(writer));
    int frames = 0;
    int copied = 0;
    const auto copyAll = [&] {
        ASSERT_EQ(sqlite3_wal_checkpoint_v2(writer, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied),
                  SQLITE_OK);
        ASSERT_GT(frames, 0);
        ASSERT_EQ(copied, frames);
    };
    copyAll();
    const std::string salts = WalSalts(path);
    const off_t length = WalBytes(path);
    ASSERT_FALSE(salts.empty());

    platform::testing::ChildProcess checkpoint(
        [&path](const platform::testing::ChildProcess::Report& report) {
            const int fd = open((path + "-shm").c_str(), O_RDWR | O_CLOEXEC);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = 121;
            lock.l_len = 1;
            report(fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 0 : errno);
            for (;;) pause();
        });
    ASSERT_TRUE(checkpoint.WaitForReport());
    ASSERT_TRUE(CommitBody(writer));
    EXPECT_EQ(WalSalts(path), salts) << "the log was started anew while a checkpoint ran";
    EXPECT_GT(WalBytes(path), length) << "the commit went at the log's end";
    EXPECT_EQ(checkpoint.Kill(), std::vector<int64_t>{0});

    copyAll();
    ASSERT_TRUE(CommitBody(writer));
    EXPECT_NE(WalSalts(path), salts) << "with no checkpoint running the log starts anew";
    EXPECT_EQ(Bodies(writer), 5);
    sqlite3_close(writer);
}

}  // namespace

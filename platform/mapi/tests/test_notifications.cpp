#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/mapi_store.h"
#include "platform/store_changes.h"

namespace {

using platform::mapi::IncomingMessage;

const BYTE* Bytes(const std::string& id) {
    return reinterpret_cast<const BYTE*>(id.data());
}

std::string StorePath() {
    return platform::DeviceSystemPath("message_stores.db");
}

// A sink that records what it hears and, while held, keeps the delivery
// thread in its OnNotify: as a process that is stopped, or slow to wake,
// hears nothing meanwhile.
class HoldingSink : public IMAPIAdviseSink {
public:
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    ULONG OnNotify(ULONG count, NOTIFICATION* notifications) override {
        std::unique_lock<std::mutex> lock(m_lock);
        for (ULONG i = 0; i < count; ++i) m_heard.push_back(notifications[i]);
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_hold; });
        return 0;
    }

    // The next OnNotify waits until Let().
    void Hold() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hold = true;
    }
    void Let() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hold = false;
        m_changed.notify_all();
    }
    // Whether a notification of the entry was heard; waits for it (a bound
    // that only ends a hung test).
    bool WaitFor(const std::string& entryId) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return Has(entryId); });
    }
    std::vector<NOTIFICATION> Heard() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_heard;
    }

private:
    bool Has(const std::string& entryId) const {
        for (const NOTIFICATION& n : m_heard) {
            if (n.obj.entryId == entryId) return true;
        }
        return false;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_hold = false;
    std::vector<NOTIFICATION> m_heard;
};

// The store file as another program writes it, step by step.
class StoreFile {
public:
    StoreFile() {
        sqlite3_open_v2(StorePath().c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(m_db, 10000);
        // Leaves the file as it is when it goes, damaged or not.
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    ~StoreFile() { sqlite3_close(m_db); }
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    bool Execute(const std::string& sql) {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3* m_db = nullptr;
};

// The stores "Work" and "Other", with "Work" open in a logged-on session.
class Notifications : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"Work", u"SMTP"));
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"Other", u"SMTP"));
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session), S_OK);
        for (int i = 0; i < 2; ++i) {
            const std::string id = platform::mapi::MessageStores()[i].entryId;
            storeIds[i] = id;
            ASSERT_EQ(
                session->OpenMsgStore(0, static_cast<ULONG>(id.size()), Bytes(id), nullptr, 0, &stores[i]),
                S_OK);
        }
    }
    void TearDown() override {
        // A test that ended early leaves no delivery held.
        for (auto& sink : sinks) sink->Let();
        for (IMsgStore* store : stores) {
            if (store) store->Release();
        }
        if (session) session->Release();
        MAPIUninitialize();
    }

    // A sink that outlives the stores, which unadvise it as they go.
    HoldingSink& NewSink() { return *sinks.emplace_back(std::make_unique<HoldingSink>()); }

    ULONG Advise(int store, HoldingSink& sink) {
        ULONG connection = 0;
        EXPECT_EQ(stores[store]->Advise(0, nullptr, fnevObjectCreated, &sink, &connection), S_OK);
        return connection;
    }

    std::vector<std::unique_ptr<HoldingSink>> sinks;

    platform::ScopedDeviceRoot root;
    IMapiSession* session = nullptr;
    IMsgStore* stores[2] = {};
    std::string storeIds[2];
};

// While the store's file cannot be opened, the delivery thread sleeps until
// a write wakes it, even when it was looking again for a write under way.
TEST_F(Notifications, AStoreThatCannotBeOpenedKeepsNoThreadAwake) {
    HoldingSink& sink = NewSink();
    const ULONG connection = Advise(0, sink);
    ASSERT_FALSE(platform::mapi::DeliverMessage(u"Work", IncomingMessage()).empty());
    {
        // A write under way when the thread wakes: it looks again while the
        // write lasts. The file is damaged meanwhile.
        StoreFile writer;
        // What the store holds is in its file, which the damage overwrites.
        ASSERT_TRUE(writer.Execute("PRAGMA wal_checkpoint(TRUNCATE)"));
        ASSERT_TRUE(writer.Execute("BEGIN IMMEDIATE"));
        platform::DebugCapture trace;
        platform::StoreChangeSignal(StorePath()).Raise();
        // The pause lets the thread take the look that the wake asks for
        // before the damage, as it would most times: it cannot make this
        // fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Emptied where it lies, as another process could while the write
        // holds it: the index stays, and tells the write is under way to
        // every look until it ends (an index removed meanwhile would tell a
        // look that lands then that no write is).
        ASSERT_EQ(truncate(StorePath().c_str(), 0), 0);
        const auto failedOpens = [&trace] {
            size_t lines = 0;
            for (const std::u16string& line : trace.Lines()) {
                if (line.find(u"message_stores.db") != std::u16string::npos) ++lines;
            }
            return lines;
        };
        writer.Execute("ROLLBACK");
        // The look after the write ended finds the file damaged (traced).
        for (int wait = 0; wait < 30000 && failedOpens() == 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(failedOpens(), 1u) << trace.Text();
        // Nothing wakes the thread from now on. The pause only gives a
        // thread that looks again the time to: it cannot make this fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(failedOpens(), 1u) << trace.Text();
    }
    EXPECT_EQ(stores[0]->Unadvise(connection), S_OK);
}

// A writer raises the signal before its commit, while it holds the store,
// and after it; one killed after its commit raises nothing more. A watcher
// that wakes late takes in every signal raised before, and reads with the
// writers anywhere in their steps: whatever it found, it hears both writes.
TEST_F(Notifications, AWatcherHearsWritersKilledAfterTheirCommitInEveryOrder) {
    enum Step { Begin, Commit, Wake };
    struct Writer {
        std::string entry;
        bool killed;  // after its commit: no wake after it
    };
    const std::vector<Step> steps = {Begin, Commit, Wake, Begin, Commit, Wake};
    for (const bool firstKilled : {false, true}) {
        for (size_t read = 1; read <= steps.size(); ++read) {
            SCOPED_TRACE(testing::Message()
                         << (firstKilled ? "first killed, " : "") << "read after step " << read);
            HoldingSink& sink = NewSink();
            HoldingSink& other = NewSink();
            const ULONG connection = Advise(0, sink);
            const ULONG otherConnection = Advise(1, other);
            // The watcher is held in a delivery while the other store changes
            // (so that its next read finds a change) and the writers take the
            // steps before its read.
            sink.Hold();
            const std::string held = platform::mapi::DeliverMessage(u"Work", IncomingMessage());
            ASSERT_TRUE(sink.WaitFor(held));
            const std::string marker = platform::mapi::DeliverMessage(u"Other", IncomingMessage());
            const Writer writers[] = {{"first " + std::to_string(read), firstKilled},
                                      {"second " + std::to_string(read), true}};
            StoreFile file;
            const auto take = [&](size_t step) {
                const Writer& writer = writers[step / 3];
                switch (steps[step]) {
                    case Begin:
                        ASSERT_TRUE(
                            file.Execute("BEGIN IMMEDIATE; INSERT INTO changes(batch, store, event, entry, "
                                         "parent, old_parent, "
                                         "tags) SELECT COALESCE(MAX(seq), 0) + 1, 1, 4, CAST('" +
                                         writer.entry + "' AS BLOB), x'', x'', '' FROM changes"));
                        platform::StoreChangeSignal(StorePath()).Raise();
                        break;
                    case Commit:
                        ASSERT_TRUE(file.Execute("COMMIT"));
                        break;
                    case Wake:
                        if (!writer.killed) platform::StoreChangeSignal(StorePath()).Raise();
                        break;
                }
            };
            for (size_t step = 0; step < read; ++step) ASSERT_NO_FATAL_FAILURE(take(step));
            sink.Let();
            ASSERT_TRUE(other.WaitFor(marker)) << "the watcher's read";
            for (size_t step = read; step < steps.size(); ++step) ASSERT_NO_FATAL_FAILURE(take(step));
            EXPECT_TRUE(sink.WaitFor(writers[0].entry));
            EXPECT_TRUE(sink.WaitFor(writers[1].entry));
            EXPECT_EQ(stores[0]->Unadvise(connection), S_OK);
            EXPECT_EQ(stores[1]->Unadvise(otherConnection), S_OK);
        }
    }
}

// A write that holds the store for long (or a writer stopped while it holds
// it) costs a watcher a look now and then: the first 20 ms after the read
// it woke for, each wait after that twice the one before, up to one a
// second. A writer killed after its commit raises nothing more, and is heard
// at the first look after it.
TEST_F(Notifications, ALongWriteCostsAWatcherAFewLooksAndIsHeardAtTheNextAfterIt) {
    HoldingSink& sink = NewSink();
    const ULONG connection = Advise(0, sink);
    // The watcher has taken in the advice and a write before the count.
    const std::string delivered = platform::mapi::DeliverMessage(u"Work", IncomingMessage());
    ASSERT_TRUE(sink.WaitFor(delivered));
    StoreFile writer;
    const size_t before = platform::mapi::DeliveryWakes();
    ASSERT_TRUE(
        writer.Execute("BEGIN IMMEDIATE; INSERT INTO changes(batch, store, event, entry, parent, old_parent, "
                       "tags) SELECT COALESCE(MAX(seq), 0) + 1, 1, 4, CAST('long' AS BLOB), x'', x'', '' "
                       "FROM changes"));
    platform::StoreChangeSignal(StorePath()).Raise();
    // The write lasts 10 s. Doubling from 20 ms, the waits pass a second
    // after six looks (20 + 40 + ... + 640 ms = 1.26 s); one a second
    // follows, nine at most in the 8.74 s left. Besides them the thread
    // wakes for the write's signal, and may look once more after the
    // delivery before the count.
    constexpr size_t kDoubling = 6, kEachSecond = 9, kOthers = 2;
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const size_t during = platform::mapi::DeliveryWakes() - before;
    ASSERT_TRUE(writer.Execute("COMMIT"));
    EXPECT_LE(during, kDoubling + kEachSecond + kOthers);
    EXPECT_TRUE(sink.WaitFor("long"));
    // Heard at the first look after the commit, or at the one after when a
    // look was under way as the write committed.
    EXPECT_LE(platform::mapi::DeliveryWakes() - before, during + 2);
    EXPECT_EQ(stores[0]->Unadvise(connection), S_OK);
}

// A process that is stopped while more changes are written than the journal
// keeps hears, when it runs again, that it missed some: each sink of the
// store once, before the changes that remain, whatever its mask.
TEST_F(Notifications, AProcessBehindTheJournalsCutTellsItsSinksSo) {
    HoldingSink& sink = NewSink();
    HoldingSink& other = NewSink();
    const ULONG connection = Advise(0, sink);
    const ULONG otherConnection = Advise(1, other);
    sink.Hold();
    const std::string held = platform::mapi::DeliverMessage(u"Work", IncomingMessage());
    ASSERT_TRUE(sink.WaitFor(held));
    ASSERT_FALSE(
        platform::mapi::DeliverMessages(u"Work", std::vector<IncomingMessage>(5000)).front().empty());
    const std::string last = platform::mapi::DeliverMessage(u"Work", IncomingMessage());
    ASSERT_FALSE(last.empty());
    sink.Let();
    ASSERT_TRUE(sink.WaitFor(last));
    const std::vector<NOTIFICATION> heard = sink.Heard();
    size_t missed = 0, at = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
        if (heard[i].ulEventType != fnevCriticalError) continue;
        ++missed;
        at = i;
        EXPECT_EQ(heard[i].obj.objectType, MAPI_STORE);
        EXPECT_EQ(heard[i].obj.entryId, storeIds[0]);
    }
    EXPECT_EQ(missed, 1u);
    EXPECT_EQ(at, 1u) << "after the held change, before the ones that remain";
    EXPECT_EQ(heard.back().obj.entryId, last);
    EXPECT_LT(heard.size(), 5002u);
    // Which stores the lost changes were of is lost with them: every sink
    // of the process that was behind is told, once.
    const std::string marker = platform::mapi::DeliverMessage(u"Other", IncomingMessage());
    ASSERT_TRUE(other.WaitFor(marker));
    const std::vector<NOTIFICATION> otherHeard = other.Heard();
    ASSERT_EQ(otherHeard.size(), 2u);
    EXPECT_EQ(otherHeard[0].ulEventType, fnevCriticalError);
    EXPECT_EQ(otherHeard[0].obj.entryId, storeIds[1]);
    EXPECT_EQ(stores[0]->Unadvise(connection), S_OK);
    EXPECT_EQ(stores[1]->Unadvise(otherConnection), S_OK);
}

// The descriptors of this process open on the store's write-ahead index:
// those of the file at its name, and those of files no longer at any name.
struct IndexDescriptors {
    size_t present = 0;
    size_t removed = 0;
};
IndexDescriptors DescriptorsOfIndex() {
    const std::string index = StorePath() + "-shm";
    const std::string removed = index + " (deleted)";
    IndexDescriptors found;
    DIR* descriptors = opendir("/proc/self/fd");
    if (!descriptors) return found;
    while (const dirent* entry = readdir(descriptors)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        const std::string name(target, static_cast<size_t>(length));
        if (name == index) ++found.present;
        if (name == removed) ++found.removed;
    }
    closedir(descriptors);
    return found;
}

// A descriptor of this process open on the file at `path`; -1 when none.
int OpenDescriptorOf(const std::string& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) return -1;
    DIR* descriptors = opendir("/proc/self/fd");
    if (!descriptors) return -1;
    int found = -1;
    while (const dirent* entry = readdir(descriptors)) {
        struct stat open {};
        if (entry->d_name[0] != '.' && fstatat(dirfd(descriptors), entry->d_name, &open, 0) == 0 &&
            open.st_dev == file.st_dev && open.st_ino == file.st_ino &&
            atoi(entry->d_name) != dirfd(descriptors))
            found = atoi(entry->d_name);
    }
    closedir(descriptors);
    return found;
}

// Whether this process holds SQLite's write lock (byte 120) of the
// write-ahead index that `descriptor` has open, as another process sees it:
// a lock of this process's own cannot be looked at from within it without
// opening the file, and closing that would let go of the lock.
bool WriteLockHeldThrough(int descriptor) {
    const std::string path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(descriptor);
    const pid_t child = fork();
    if (child == 0) {
        const int index = open(path.c_str(), O_RDONLY);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 120;
        lock.l_len = 1;
        _exit(index >= 0 && fcntl(index, F_GETLK, &lock) == 0 && lock.l_type == F_WRLCK ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The store file put anew at its name, as another program restoring a copy
// would: the write-ahead files of the one it replaces are removed, and the
// first connection to the new one makes its index anew.
bool ReplaceStoreFile() {
    const std::string path = StorePath();
    const std::string copy = path + ".copy";
    {
        StoreFile file;
        if (!file.Execute("VACUUM INTO '" + copy + "'")) return false;
    }
    return std::rename(copy.c_str(), path.c_str()) == 0 && std::remove((path + "-wal").c_str()) == 0 &&
           std::remove((path + "-shm").c_str()) == 0;
}

// A watcher looks at the write-ahead index of the file at the store's name
// each time it reads. An index made anew takes the place of the one it
// looked at before, whose descriptor is closed: however many times the file
// is replaced, the process keeps one descriptor of the index for its
// looks, beside the one SQLite's connections share.
TEST_F(Notifications, AWatcherKeepsOneDescriptorOfTheIndexHoweverOftenItIsMadeAnew) {
    HoldingSink& sink = NewSink();
    const ULONG connection = Advise(0, sink);
    constexpr int kReplacements = 20;
    for (int round = 0; round < kReplacements; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(ReplaceStoreFile());
        // The watcher reads the delivery after the write that made the
        // index anew: it has looked at the new index by then.
        const std::string delivered = platform::mapi::DeliverMessage(u"Work", IncomingMessage());
        ASSERT_FALSE(delivered.empty());
        ASSERT_TRUE(sink.WaitFor(delivered));
    }
    IndexDescriptors descriptors = DescriptorsOfIndex();
    EXPECT_EQ(descriptors.removed, 0u);
    EXPECT_LE(descriptors.present, 2u);

    // A connection of this process writing to the file when it is
    // replaced holds the write lock of the index it had: closing any
    // descriptor of that index would let go of the lock, so the one looked
    // through is kept while the connection has the index open.
    {
        StoreFile writer;
        ASSERT_TRUE(writer.Execute("BEGIN IMMEDIATE; DELETE FROM changes"));
        const int held = OpenDescriptorOf(StorePath() + "-shm");
        ASSERT_GE(held, 0);
        ASSERT_TRUE(ReplaceStoreFile());
        const std::string delivered = platform::mapi::DeliverMessage(u"Work", IncomingMessage());
        ASSERT_FALSE(delivered.empty());
        ASSERT_TRUE(sink.WaitFor(delivered));
        EXPECT_TRUE(WriteLockHeldThrough(held));
        writer.Execute("ROLLBACK");
    }
    // Once no connection has it open, the next look closes it.
    const std::string delivered = platform::mapi::DeliverMessage(u"Work", IncomingMessage());
    ASSERT_TRUE(sink.WaitFor(delivered));
    descriptors = DescriptorsOfIndex();
    EXPECT_EQ(descriptors.removed, 0u);
    EXPECT_LE(descriptors.present, 2u);
    EXPECT_EQ(stores[0]->Unadvise(connection), S_OK);
}

// An index that is gone holds no write: the watcher reads once, as for a
// store at rest, and does not look again until a write wakes it.
TEST_F(Notifications, AnIndexThatIsGoneReadsAsNoWriteUnderWay) {
    HoldingSink& sink = NewSink();
    const ULONG connection = Advise(0, sink);
    const std::string delivered = platform::mapi::DeliverMessage(u"Work", IncomingMessage());
    ASSERT_TRUE(sink.WaitFor(delivered));
    // The process's connections keep the file they opened; the name is
    // left without one.
    ASSERT_EQ(std::remove((StorePath() + "-shm").c_str()), 0);
    const size_t before = platform::mapi::DeliveryWakes();
    platform::StoreChangeSignal(StorePath()).Raise();
    for (int wait = 0; wait < 30000 && platform::mapi::DeliveryWakes() == before; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A thread that looked again for a write would have looked four times
    // or more by now (20 + 40 + 80 + 160 ms): the pause only gives it the
    // time to, and cannot make this fail. One more wake is allowed for a
    // look of the delivery's that was under way at the count.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(platform::mapi::DeliveryWakes() - before, 2u);
    EXPECT_EQ(stores[0]->Unadvise(connection), S_OK);
}

}  // namespace

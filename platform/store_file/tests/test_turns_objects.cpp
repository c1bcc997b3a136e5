// What lies in /dev/shm at the name of a store's turns never harms the
// store's processes: where the turns cannot be made, or something that is
// not them lies at their name, writers wait for the lock without turns, and
// every write is made; what lies there is left as it is. And the turns go
// with their last user, however it ends.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/debug_output.h"
#include "platform/store_file.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/host_paths.h"
#include "support/StoreLog.h"
#include "veltra/testing/Wait.h"

namespace {

using platform::testing::Append;
using platform::testing::ChildProcess;
using platform::testing::Exec;
using platform::testing::HostOf;
using platform::testing::StartLine;

constexpr int kBusyMilliseconds = 60000;
// The size of a store's turns.
constexpr size_t kTurnsBytes = 45120;
constexpr uid_t kNobody = 65534;

sqlite3* OpenLog(const std::string& path) {
    return platform::testing::OpenLog(path, kBusyMilliseconds);
}

// Makes the store at `path` anew, empty; false where it cannot.
bool MakeLog(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
    sqlite3* db = OpenLog(path);
    sqlite3_close(db);
    return db != nullptr;
}

// The rows of the store, as plain SQLite reads them; -1 where it cannot.
int64_t Rows(const std::string& path) {
    sqlite3* db = nullptr;
    int64_t rows = -1;
    sqlite3_stmt* count = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM log", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
        rows = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
}

// The state of the process `pid` at this moment (S: it sleeps; Z: it
// ended); 0 where there is none.
char State(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : 0;
}

// Waits until the process `pid`, which has nothing to wait for but the
// store's write lock, sleeps; false where it ended instead.
bool FallsAsleep(pid_t pid) {
    char state = 0;
    return veltra::testing::WaitUntil([&] {
               state = State(pid);
               return state == 'S' || state == 'Z' || state == 0;
           }) &&
           state == 'S';
}

// Whether this process maps the file at `name`.
bool Maps(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

// How a writer of WritersMeet ended.
struct WriterEnd {
    bool clean = false;    // it exited with status 0
    int64_t written = -1;  // its rows written
    int64_t said = -1;     // the lines of its debug output that name the store's turns
    int64_t mapped = -1;   // whether it mapped what lies at the turns' name
};

// `writers` processes that each append `rows` rows to the store at `path`,
// a transaction each, and then close it. They start while a connection of
// this process holds the write lock, and it commits only once each sleeps
// in its write, so that each is refused the lock at first; then they meet
// each other. `whileTheyWait` runs before the commit.
std::vector<WriterEnd> WritersMeet(const std::string& path, int writers, int rows,
                                   const std::function<void()>& whileTheyWait = {}) {
    const std::string name = platform::WriterTurnsFile(path);
    const StartLine line;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int writer = 0; writer < writers; ++writer) {
        children.push_back(std::make_unique<ChildProcess>([&, writer](const ChildProcess::Report& report) {
            const platform::DebugCapture capture;
            sqlite3* db = OpenLog(path);
            if (!db || !line.Wait()) return;
            report(0);
            int64_t written = 0;
            for (int row = 0; row < rows; ++row)
                written += Exec(db, Append("writer " + std::to_string(writer))) == SQLITE_OK ? 1 : 0;
            report(written);
            int64_t said = 0;
            for (const std::u16string& text : capture.Lines())
                said += std::string(text.begin(), text.end()).find(name) != std::string::npos ? 1 : 0;
            report(said);
            report(Maps(name) ? 1 : 0);
            sqlite3_close(db);
        }));
    }
    // The writers are forked before this process opens the store: SQLite
    // keeps a process's locks of a file in the process's memory, and a child
    // forked while the holder holds the write lock would find its own
    // process holding it.
    sqlite3* holder = OpenLog(path);
    bool waiting = holder && Exec(holder, "BEGIN IMMEDIATE") == SQLITE_OK &&
                   Exec(holder, Append("holder")) == SQLITE_OK && line.Go(writers);
    for (auto& child : children) waiting = waiting && child->WaitForReport() && FallsAsleep(child->Id());
    if (!waiting) {
        for (auto& child : children) child->Kill();
        sqlite3_close(holder);
        return {};
    }
    if (whileTheyWait) whileTheyWait();
    Exec(holder, "COMMIT");
    std::vector<WriterEnd> ends;
    for (auto& child : children) {
        WriterEnd end;
        const std::vector<int64_t> reported = child->Wait(&end.clean);
        if (reported.size() == 4) {
            end.written = reported[1];
            end.said = reported[2];
            end.mapped = reported[3];
        }
        ends.push_back(end);
    }
    sqlite3_close(holder);
    return ends;
}

// Removes what lies at its name as it goes, however the test ends: nothing
// of a test is left in /dev/shm.
class Removed {
public:
    explicit Removed(std::string name) : m_name(std::move(name)) {}
    ~Removed() { unlink(m_name.c_str()); }
    Removed(const Removed&) = delete;
    Removed& operator=(const Removed&) = delete;

private:
    std::string m_name;
};

bool WriteFile(const std::string& name, const std::vector<char>& bytes, mode_t mode, uid_t owner) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                         fchmod(fd, mode) == 0 && (owner == geteuid() || fchown(fd, owner, owner) == 0);
    close(fd);
    if (!written) unlink(name.c_str());
    return written;
}

std::vector<char> RandomBytes(size_t count) {
    std::mt19937 random(static_cast<uint32_t>(count));
    std::vector<char> bytes(count);
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// What lies at `name`, as far as any of it could change: the entry itself
// (not what a link points to), the content of a file, and the target of a
// link with the target's content.
struct Found {
    bool there = false;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    off_t size = 0;
    std::string content;

    bool operator==(const Found&) const = default;
};

Found Look(const std::string& name) {
    Found found;
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0) return found;
    found = {true, st.st_ino, st.st_mode, st.st_uid, st.st_size, {}};
    std::string read = name;
    if (S_ISLNK(st.st_mode)) {
        char target[4096] = {};
        if (readlink(name.c_str(), target, sizeof target - 1) < 0) return found;
        found.content = std::string(target) + "\n";
        read = target;
    } else if (!S_ISREG(st.st_mode)) {
        return found;
    }
    std::ifstream file(read, std::ios::binary);
    found.content.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return found;
}

// Whatever lies in /dev/shm at the name of a store's turns that this layer
// did not make for this user is none of the writers': a FIFO, a link, a file
// of another size, one that belongs to another user or is open to others
// (however like turns it looks), one that does not carry this layer's mark.
// Writers that meet write every row, without turns, and say so once each;
// what lies there is left as it is (never written, mapped or removed), and
// so is what lies so at the name of turns whose store is gone, which a
// maker of turns removes where they are turns that nobody uses.
TEST(StoreTurnsObjects, WritersMeetAsWithoutTurnsWhereAnothersFileLiesAtTheTurnsName) {
    // What this process says of the turns (the holder's writes look at
    // them) is kept out of the test's output.
    const platform::DebugCapture quiet;
    // A copy of turns as writers made them, taken while they wait.
    std::vector<char> turns;
    {
        const std::string path = HostOf(u"\\genuine.db");
        ASSERT_TRUE(MakeLog(path));
        const std::string name = platform::WriterTurnsFile(path);
        const Removed left(name);
        const std::vector<WriterEnd> ends = WritersMeet(path, 1, 1, [&] {
            if (!veltra::testing::WaitUntil([&] { return platform::WritersInTurn(path) == 1; })) return;
            std::ifstream file(name, std::ios::binary);
            turns.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        });
        ASSERT_EQ(ends.size(), 1u);
        ASSERT_EQ(turns.size(), kTurnsBytes) << "the writers made their turns";
    }
    const std::string elsewhere = HostOf(u"\\turns-elsewhere");
    const Removed target(elsewhere);
    unlink(elsewhere.c_str());
    ASSERT_TRUE(WriteFile(elsewhere, turns, 0600, geteuid()));
    struct Case {
        const char* what;
        std::function<bool(const std::string& name)> make;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string& name) { return mkfifo(name.c_str(), 0600) == 0; }},
        {"a file of 1,000 random bytes, open to others to read",
         [](const std::string& name) { return WriteFile(name, RandomBytes(1000), 0644, geteuid()); }},
        {"random bytes of the turns' size, another user's, open to all",
         [](const std::string& name) { return WriteFile(name, RandomBytes(kTurnsBytes), 0666, kNobody); }},
        {"zeros of the turns' size, unmarked",
         [](const std::string& name) {
             return WriteFile(name, std::vector<char>(kTurnsBytes), 0600, geteuid());
         }},
        {"a copy of turns, open to others to read",
         [&](const std::string& name) { return WriteFile(name, turns, 0640, geteuid()); }},
        {"a copy of turns, another user's",
         [&](const std::string& name) { return WriteFile(name, turns, 0600, kNobody); }},
        {"a link to a copy of turns",
         [&](const std::string& name) { return symlink(elsewhere.c_str(), name.c_str()) == 0; }},
    };
    // Each also lies at the name of turns whose store is gone, which a
    // maker of turns removes where they are the turns.
    std::vector<std::pair<std::string, Found>> ofStoresGone;
    std::vector<std::unique_ptr<Removed>> removed;
    constexpr int kWriters = 3;
    constexpr int kRows = 200;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string path = platform::testing::CaseStorePath(u"foreign", i);
        ASSERT_TRUE(MakeLog(path));
        const std::string name = platform::WriterTurnsFile(path);
        ASSERT_FALSE(name.empty());
        const Removed foreign(name);
        if (!cases[i].make(name)) {
            // Another's file takes a privilege to make.
            ASSERT_EQ(errno, EPERM) << name;
            std::cout << "Not run (" << cases[i].what << "): " << std::strerror(errno) << "\n";
            continue;
        }
        const Found before = Look(name);
        const std::string gone =
            "/dev/shm/store-turns-" + std::to_string(geteuid()) + "-0-" + std::to_string(i + 1);
        removed.push_back(std::make_unique<Removed>(gone));
        unlink(gone.c_str());
        ASSERT_TRUE(cases[i].make(gone));
        ofStoresGone.emplace_back(gone, Look(gone));

        const std::vector<WriterEnd> ends = WritersMeet(path, kWriters, kRows);
        ASSERT_EQ(ends.size(), static_cast<size_t>(kWriters));
        for (const WriterEnd& end : ends) {
            EXPECT_TRUE(end.clean);
            EXPECT_EQ(end.written, kRows);
            EXPECT_EQ(end.said, 1) << "each writer says once that it goes without turns";
            EXPECT_EQ(end.mapped, 0) << "a writer mapped " << name;
        }
        EXPECT_EQ(Rows(path), 1 + kWriters * kRows);
        EXPECT_TRUE(Look(name) == before) << name << " was changed";
    }
    const std::string path = HostOf(u"\\maker.db");
    ASSERT_TRUE(MakeLog(path));
    const Removed left(platform::WriterTurnsFile(path));
    bool made = false;
    WritersMeet(path, 1, 1, [&] {
        made = veltra::testing::WaitUntil([&] { return platform::WritersInTurn(path) == 1; });
    });
    ASSERT_TRUE(made) << "a writer made turns";
    for (const auto& [gone, before] : ofStoresGone)
        EXPECT_TRUE(Look(gone) == before) << gone << " was changed";
}

// How a mount namespace's /dev/shm is: a tiny tmpfs, filled, or one that
// cannot be written.
struct SharedMemory {
    const char* what;
    const char* options;
    bool fill;
    unsigned long flags;
};

// In a process of a mount namespace of its own whose /dev/shm is `shm`:
// four writers that must wait for each other write 200 rows each, then a
// lone writer and a lone reader use the store. Reports -errno where the
// namespace cannot be had, 0 where it can; then for each of those writers
// whether it exited normally, its rows, the lines it said of the turns and
// whether it mapped them; whether the lone writer exited normally and
// wrote; whether the lone reader exited normally and its rows; and what else
// than the filling lies in /dev/shm.
void UseStoreWhere(const SharedMemory& shm, const std::string& path, const ChildProcess::Report& report) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV | shm.flags, shm.options) != 0) {
        report(-errno);
        return;
    }
    if (shm.fill) {
        const int fd = open("/dev/shm/filling", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::vector<char> page(4096, 'f');
        while (fd >= 0 && write(fd, page.data(), page.size()) > 0) {
        }
        close(fd);
    }
    report(0);
    for (const WriterEnd& end : WritersMeet(path, 4, 200)) {
        report(end.clean);
        report(end.written);
        report(end.said);
        report(end.mapped);
    }
    bool clean = false;
    ChildProcess writer([&](const ChildProcess::Report& wrote) {
        sqlite3* db = OpenLog(path);
        wrote(db && Exec(db, Append("lone writer")) == SQLITE_OK);
        sqlite3_close(db);
    });
    const std::vector<int64_t> wrote = writer.Wait(&clean);
    report(clean);
    report(wrote.size() == 1 ? wrote[0] : -1);
    ChildProcess reader([&](const ChildProcess::Report& read) {
        sqlite3* db = OpenLog(path);
        sqlite3_stmt* count = nullptr;
        if (db && sqlite3_prepare_v2(db, "SELECT count(*) FROM log", -1, &count, nullptr) == SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW)
            read(sqlite3_column_int64(count, 0));
        sqlite3_finalize(count);
        sqlite3_close(db);
    });
    const std::vector<int64_t> read = reader.Wait(&clean);
    report(clean);
    report(read.size() == 1 ? read[0] : -1);
    int64_t others = 0;
    if (DIR* dir = opendir("/dev/shm")) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            others += name != "." && name != ".." && name != "filling" ? 1 : 0;
        }
        closedir(dir);
    }
    report(others);
}

// Where /dev/shm has no room for the turns (a tiny tmpfs, filled), or cannot
// be written, no process of the store dies of it: writers that must wait for
// each other wait without turns, say so once each, and write every row;
// later a lone writer and a lone reader use the store; and nothing is left
// in /dev/shm.
TEST(StoreTurnsObjects, WritersWaitWithoutTurnsWhereSharedMemoryIsFullOrReadOnly) {
    const SharedMemory cases[] = {
        {"a full tmpfs of 16 KB", "size=16k,mode=1777", true, 0},
        {"a full tmpfs of 64 KB", "size=64k,mode=1777", true, 0},
        {"a read-only tmpfs", "size=64k,mode=1777", false, MS_RDONLY},
    };
    constexpr int kWriters = 4;
    constexpr int kRows = 200;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string path = platform::testing::CaseStorePath(u"shm", i);
        ASSERT_TRUE(MakeLog(path));
        ChildProcess user([&](const ChildProcess::Report& report) { UseStoreWhere(cases[i], path, report); });
        bool clean = false;
        const std::vector<int64_t> reported = user.Wait(&clean);
        ASSERT_FALSE(reported.empty());
        if (reported[0] == -EPERM) GTEST_SKIP() << "mount namespaces are not permitted here";
        ASSERT_EQ(reported[0], 0) << std::strerror(static_cast<int>(-reported[0]));
        ASSERT_EQ(reported.size(), 1u + kWriters * 4 + 5);
        EXPECT_TRUE(clean);
        for (int writer = 0; writer < kWriters; ++writer) {
            SCOPED_TRACE(writer);
            const int64_t* end = &reported[1 + writer * 4];
            EXPECT_EQ(end[0], 1) << "the writer exits normally";
            EXPECT_EQ(end[1], kRows);
            EXPECT_EQ(end[2], 1) << "each writer says once that it goes without turns";
            EXPECT_EQ(end[3], 0);
        }
        const int64_t* later = &reported[1 + kWriters * 4];
        EXPECT_EQ(later[0], 1) << "the lone writer exits normally";
        EXPECT_EQ(later[1], 1) << "the lone writer writes";
        EXPECT_EQ(later[2], 1) << "the lone reader exits normally";
        EXPECT_EQ(later[3], 1 + kWriters * kRows + 1);
        EXPECT_EQ(later[4], 0) << "something was left in /dev/shm";
        EXPECT_EQ(Rows(path), 1 + kWriters * kRows + 1);
    }
}

// Connections that a process leaves open as it exits: the store's
// processes end so.
sqlite3* g_leftOpen[3];

// Whether anything named after the store file at `path` lies in /dev/shm.
bool AnyTurnsOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    const std::string of = "-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
    bool found = false;
    if (DIR* dir = opendir("/dev/shm")) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            found = found ||
                    (name.size() >= of.size() && name.compare(name.size() - of.size(), of.size(), of) == 0);
        }
        closedir(dir);
    }
    return found;
}

// A store's turns go with the last process that uses them. Three processes
// that meet as writers (a holder, and two that wait in turn behind it, and
// then the holder again behind them) and end without closing the store, as
// the system's processes do: where they exit normally, nothing of the turns
// is left once they have; where they are killed, the next process that
// writes removes them as it exits.
TEST(StoreTurnsObjects, TheTurnsGoWithTheirLastUser) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "exited");
        const std::string path = HostOf(killed ? u"\\users-killed.db" : u"\\users-exited.db");
        ASSERT_TRUE(MakeLog(path));
        const Removed left(platform::WriterTurnsFile(path));
        const auto end = [killed] {
            if (!killed) std::exit(0);
            pause();
        };
        const StartLine commit;
        const StartLine goFirst;
        const StartLine goSecond;
        ChildProcess holder([&](const ChildProcess::Report& report) {
            sqlite3* db = g_leftOpen[0] = OpenLog(path);
            if (!db || Exec(db, "BEGIN IMMEDIATE") != SQLITE_OK || Exec(db, Append("holder")) != SQLITE_OK)
                return;
            report(0);
            if (!commit.Wait()) return;
            report(Exec(db, "COMMIT"));
            report(Exec(db, Append("holder again")));
            end();
        });
        const auto writer = [&](int at, const StartLine& go) {
            return [&, at](const ChildProcess::Report& report) {
                sqlite3* db = g_leftOpen[at] = OpenLog(path);
                if (!db) return;
                report(0);
                if (!go.Wait()) return;
                report(Exec(db, Append("writer " + std::to_string(at))));
                end();
            };
        };
        ChildProcess first(writer(1, goFirst));
        ChildProcess second(writer(2, goSecond));
        ASSERT_TRUE(holder.WaitForReport() && first.WaitForReport() && second.WaitForReport());
        ASSERT_TRUE(goFirst.Go(1));
        ASSERT_TRUE(veltra::testing::WaitUntil([&] { return platform::WritersInTurn(path) == 1; }));
        ASSERT_TRUE(goSecond.Go(1));
        ASSERT_TRUE(veltra::testing::WaitUntil([&] { return platform::WritersInTurn(path) == 2; }));
        ASSERT_TRUE(commit.Go(1));
        for (ChildProcess* child : {&holder, &first, &second}) {
            const size_t writes = child == &holder ? 2 : 1;
            std::vector<int64_t> reported;
            bool clean = false;
            if (killed) {
                for (size_t i = 0; i < writes; ++i) ASSERT_TRUE(child->WaitForReport());
                reported = child->Kill();
            } else {
                reported = child->Wait(&clean);
                EXPECT_TRUE(clean);
            }
            ASSERT_EQ(reported.size(), 1 + writes);
            for (size_t i = 1; i <= writes; ++i) EXPECT_EQ(reported[i], SQLITE_OK);
        }
        if (killed) {
            ASSERT_TRUE(AnyTurnsOf(path)) << "writers that were killed left their turns";
            ChildProcess later([&](const ChildProcess::Report& report) {
                sqlite3* db = g_leftOpen[0] = OpenLog(path);
                report(db ? Exec(db, Append("later")) : -1);
                std::exit(0);
            });
            bool clean = false;
            EXPECT_EQ(later.Wait(&clean), std::vector<int64_t>{SQLITE_OK});
            EXPECT_TRUE(clean);
        }
        EXPECT_FALSE(AnyTurnsOf(path)) << platform::WriterTurnsFile(path) << " was left";
        EXPECT_EQ(Rows(path), killed ? 5 : 4);
    }
}

}  // namespace

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/registry.h"
#include "platform/store_file.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/DamagedFile.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/testing/LogWriteFaults.h"
#include "platform/testing/ReadMarks.h"
#include "platform/testing/WriteAheadBound.h"
#include "platform/utf.h"

namespace {

// Runs the peer program with this process's device root; returns its exit
// status and what it printed.
struct PeerResult {
    int status = -1;
    std::string output;
};

pid_t StartPeer(const std::vector<std::string>& arguments, int* outputFd) {
    const pid_t pid = platform::testing::StartOnDeviceRoot(REGISTRY_PEER_PATH, arguments, outputFd);
    EXPECT_NE(pid, -1);
    return pid;
}

PeerResult RunPeer(const std::vector<std::string>& arguments) {
    PeerResult result;
    int outputFd = -1;
    const pid_t pid = StartPeer(arguments, &outputFd);
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(outputFd, buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<size_t>(n));
    close(outputFd);
    result.status = platform::testing::WaitForExit(pid);
    return result;
}

TEST(RegistryProcesses, AValueWrittenByOneProcessIsReadByAnother) {
    platform::ScopedDeviceRoot root;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\NTQ", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string text = u"from the parent ✓";
    ASSERT_EQ(RegSetValueEx(key, u"Shared", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * 2)),
              ERROR_SUCCESS);

    const PeerResult read = RunPeer({"get", "SOFTWARE\\ntq", "shared"});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.output, platform::Utf16ToUtf8(text));

    uint64_t before = 0;
    ASSERT_TRUE(platform::RegistryKeyChangeSequence(key, false, before));
    ASSERT_EQ(RunPeer({"set", "Software\\NTQ", "VeltraTestCommandLine", "from the peer"}).status, 0);
    uint64_t after = 0;
    ASSERT_TRUE(platform::RegistryKeyChangeSequence(key, false, after));
    EXPECT_GT(after, before);

    char16_t buffer[64] = {};
    DWORD size = sizeof buffer;
    ASSERT_EQ(RegQueryValueEx(key, u"VeltraTestCommandLine", nullptr, nullptr,
                              reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(buffer), u"from the peer");
    RegCloseKey(key);
}

TEST(RegistryProcesses, ConcurrentWritersLoseNothing) {
    platform::ScopedDeviceRoot root;
    constexpr int kPeers = 4;
    constexpr int kWritesEach = 40;
    std::vector<pid_t> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(StartPeer(
            {"count", "Busy", "p" + std::to_string(i) + "-", std::to_string(kWritesEach)}, nullptr));
    }
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyEx(HKEY_CURRENT_USER, u"Busy", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    for (DWORD i = 0; i < kWritesEach; ++i) {
        const std::u16string name = u"parent-" + platform::Utf8ToUtf16(std::to_string(i));
        ASSERT_EQ(RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof i),
                  ERROR_SUCCESS);
    }
    for (pid_t peer : peers) EXPECT_EQ(platform::testing::WaitForExit(peer), 0);

    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                              nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, static_cast<DWORD>((kPeers + 1) * kWritesEach));
    RegCloseKey(key);
}

using platform::testing::ChildProcess;
using platform::testing::Damage;
using platform::testing::StartLine;

// Two processes that write without pause, each value a commit of its own,
// on a machine whose every core is busy: whichever holds the write lock
// commits and asks for it again at once. Each gets the lock in turn, however
// long the other keeps writing, and no write fails. They write at the same
// time: each looks, half-way, at how far the other has come.
//
// Each write is numbered by the registry's change sequence; the numbers
// taken by the other writer's commits between the sequence just before a
// write and the write's own are the other's commits while it waited. In
// turn that is one or two, and more only while the waiting process is kept
// from running on the busy machine; a writer that sleeps on its own and
// looks again now and then finds the other holding the lock look after look,
// through thousands of commits.
TEST(RegistryProcesses, TwoWritersThatNeverPauseOnABusyMachineEachGetTheLockAndFailNoWrite) {
    platform::ScopedDeviceRoot root;
    constexpr int kWrites = 20000;
    constexpr int64_t kMostCommitsOfTheOtherInOneWrite = 200;
    const StartLine line;
    // Each reports the result of its last call, how many values the other
    // had written when it was half-way, and the most commits of the other
    // that one of its writes waited through.
    const auto writer = [&line](int number) {
        return [&line, number](const ChildProcess::Report& report) {
            if (!line.Wait()) return;
            const std::u16string own = u"Turns\\w" + platform::Utf8ToUtf16(std::to_string(number));
            const std::u16string other = u"Turns\\w" + platform::Utf8ToUtf16(std::to_string(1 - number));
            HKEY key = nullptr;
            LONG result = RegCreateKeyEx(HKEY_CURRENT_USER, own.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                         nullptr, &key, nullptr);
            const std::string data(200, static_cast<char>('a' + number));
            int64_t seen = -1;
            int64_t mostWaitedThrough = 0;
            for (int i = 0; result == ERROR_SUCCESS && i < kWrites; ++i) {
                const std::u16string name = u"v" + platform::Utf8ToUtf16(std::to_string(i));
                const uint64_t before = platform::RegistryChangeSequence();
                result = RegSetValueEx(key, name.c_str(), 0, REG_BINARY,
                                       reinterpret_cast<const BYTE*>(data.data()),
                                       static_cast<DWORD>(data.size()));
                uint64_t written = 0;
                if (result == ERROR_SUCCESS && platform::RegistryKeyChangeSequence(key, false, written))
                    mostWaitedThrough =
                        std::max(mostWaitedThrough, static_cast<int64_t>(written - before) - 1);
                HKEY otherKey = nullptr;
                if (i == kWrites / 2 &&
                    RegOpenKeyEx(HKEY_CURRENT_USER, other.c_str(), 0, KEY_READ, &otherKey) == ERROR_SUCCESS) {
                    DWORD values = 0;
                    if (RegQueryInfoKey(otherKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        &values, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
                        seen = values;
                    RegCloseKey(otherKey);
                }
            }
            report(result);
            report(seen);
            report(mostWaitedThrough);
        };
    };
    ChildProcess first(writer(0));
    ChildProcess second(writer(1));
    const platform::testing::EveryCoreBusy busy;
    ASSERT_TRUE(line.Go(2));
    bool overlapped = false;
    for (ChildProcess* wrote : {&first, &second}) {
        const std::vector<int64_t> reported = wrote->Wait();
        ASSERT_EQ(reported.size(), 3u);
        EXPECT_EQ(reported[0], ERROR_SUCCESS) << "a write failed";
        overlapped = overlapped || (reported[1] > 0 && reported[1] < kWrites);
        EXPECT_LE(reported[2], kMostCommitsOfTheOtherInOneWrite)
            << "a write waited through the other's commits";
    }
    EXPECT_TRUE(overlapped) << "one wrote all before the other began";
}

TEST(RegistryProcesses, AnEmptyCutOrGarbledFileIsRefusedAndLeftAsItIs) {
    for (Damage damage : {Damage::Emptied, Damage::Truncated, Damage::Garbage, Damage::Pages}) {
        SCOPED_TRACE(platform::testing::DamageName(damage));
        platform::ScopedDeviceRoot root;
        // Values over several pages, written by a process that has ended.
        ChildProcess writer([](const ChildProcess::Report& report) {
            HKEY key = nullptr;
            RegCreateKeyEx(HKEY_CURRENT_USER, u"Kept", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
            const std::string data(2000, 'v');
            for (int i = 0; i < 40; ++i) {
                const std::u16string name = u"v" + platform::Utf8ToUtf16(std::to_string(i));
                report(RegSetValueEx(key, name.c_str(), 0, REG_BINARY,
                                     reinterpret_cast<const BYTE*>(data.data()),
                                     static_cast<DWORD>(data.size())));
            }
        });
        ASSERT_EQ(writer.Wait(), std::vector<int64_t>(40, ERROR_SUCCESS));
        const std::string path = platform::DeviceSystemPath("registry.db");
        ASSERT_TRUE(platform::testing::DamageStoreFile(path, damage));
        const std::string damaged = platform::testing::HostFileBytes(path);

        ChildProcess reader([](const ChildProcess::Report& report) {
            platform::DebugCapture trace;
            HKEY key = nullptr;
            report(RegOpenKeyEx(HKEY_CURRENT_USER, u"Kept", 0, KEY_READ, &key));
            report(RegCreateKeyEx(HKEY_CURRENT_USER, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr));
            report(trace.Text().find("registry.db") != std::string::npos);
        });
        EXPECT_EQ(reader.Wait(),
                  (std::vector<int64_t>{ERROR_REGISTRY_CORRUPT, ERROR_REGISTRY_CORRUPT, true}));
        EXPECT_EQ(platform::testing::HostFileBytes(path), damaged) << "the damaged file is left as it is";
    }
}

// Writes `bytes` to a new file that then takes the place of the one at `path`.
bool PutInPlace(const std::string& path, const std::string& bytes) {
    const std::string written = path + ".written";
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush()) && rename(written.c_str(), path.c_str()) == 0;
}

// A whole copy of the store at `path`, in one file at `copy`.
bool CopyStore(const std::string& path, const std::string& copy) {
    sqlite3* db = nullptr;
    sqlite3_stmt* vacuum = nullptr;
    const bool copied = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                        sqlite3_prepare_v2(db, "VACUUM INTO ?1", -1, &vacuum, nullptr) == SQLITE_OK &&
                        sqlite3_bind_text(vacuum, 1, copy.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                        sqlite3_step(vacuum) == SQLITE_DONE;
    sqlite3_finalize(vacuum);
    return sqlite3_close(db) == SQLITE_OK && copied;
}

TEST(RegistryProcesses, ADamagedFileIsTracedOnceWhileItStaysAsItIsAndTriedAgainOnceItChanges) {
    for (Damage damage : {Damage::Emptied, Damage::Truncated, Damage::Garbage, Damage::Pages}) {
        SCOPED_TRACE(platform::testing::DamageName(damage));
        platform::ScopedDeviceRoot root;
        ChildProcess writer([](const ChildProcess::Report& report) {
            HKEY key = nullptr;
            RegCreateKeyEx(HKEY_CURRENT_USER, u"Kept", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
            const DWORD value = 7;
            report(
                RegSetValueEx(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
        });
        ASSERT_EQ(writer.Wait(), std::vector<int64_t>{ERROR_SUCCESS});
        const std::string path = platform::DeviceSystemPath("registry.db");
        const std::string good = root.Path() + "/good.db";
        ASSERT_TRUE(CopyStore(path, good));
        ASSERT_TRUE(platform::testing::DamageStoreFile(path, damage));

        platform::DebugCapture trace;
        const auto traces = [&trace] {
            const auto lines = trace.Lines();
            return std::count_if(lines.begin(), lines.end(), [](const std::u16string& line) {
                return platform::Utf16ToUtf8(line).find("registry.db") != std::string::npos;
            });
        };
        // Many calls, each refused, leave the file as it was.
        const auto refuseCalls = [&path] {
            const std::string before = platform::testing::HostFileBytes(path);
            for (int i = 0; i < 5; ++i) {
                HKEY key = nullptr;
                EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Kept", 0, KEY_READ, &key),
                          ERROR_REGISTRY_CORRUPT);
                EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                         &key, nullptr),
                          ERROR_REGISTRY_CORRUPT);
                EXPECT_EQ(platform::RegistryChangeSequence(), 0u);
            }
            EXPECT_EQ(platform::testing::HostFileBytes(path), before) << "the damaged file is left as it is";
        };
        refuseCalls();
        EXPECT_EQ(traces(), 1) << trace.Text();

        // The same bytes in another file are another file.
        ASSERT_TRUE(PutInPlace(path, platform::testing::HostFileBytes(path)));
        refuseCalls();
        EXPECT_EQ(traces(), 2) << trace.Text();

        // Grown in place, and still damaged.
        std::ofstream(path, std::ios::binary | std::ios::app) << std::string(4096, '\x5a');
        refuseCalls();
        EXPECT_EQ(traces(), 3) << trace.Text();

        ASSERT_EQ(rename(good.c_str(), path.c_str()), 0);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Kept", 0, KEY_READ, &key), ERROR_SUCCESS);
        DWORD value = 0;
        DWORD size = sizeof value;
        EXPECT_EQ(RegQueryValueEx(key, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(value, 7u);
        RegCloseKey(key);
        EXPECT_EQ(traces(), 3) << trace.Text();
    }
}

// Runs `sql` on the store at `path` through a connection of its own, as a
// user's tool damages a file by hand.
bool ChangeByHand(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    const bool changed = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                         sqlite3_busy_timeout(db, 10000) == SQLITE_OK &&
                         sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    return sqlite3_close(db) == SQLITE_OK && changed;
}

// Every row of the registry's tables at `path`, as text; with `damage`, as
// they are once that is run, which is not kept.
std::string RegistryRows(const std::string& path, const char* damage = nullptr) {
    sqlite3* db = nullptr;
    std::string rows;
    const auto append = [](void* out, int columns, char** values, char**) {
        auto& text = *static_cast<std::string*>(out);
        for (int i = 0; i < columns; ++i) text.append(values[i] ? values[i] : "null").append(" ");
        text += '\n';
        return 0;
    };
    const bool read =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
        (!damage || sqlite3_exec(db, damage, nullptr, nullptr, nullptr) == SQLITE_OK) &&
        sqlite3_exec(db,
                     "SELECT id, parent, hex(folded), seq, tree_seq, written FROM keys ORDER BY id;"
                     "SELECT id, key, hex(folded), type, hex(data) FROM vals ORDER BY id;"
                     "SELECT id, root, hex(key), hex(folded), type, hex(data) FROM value_log ORDER BY id",
                     append, &rows, nullptr) == SQLITE_OK;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return read ? rows : "unreadable";
}

// Files damaged by hand in ways SQLite finds nothing wrong with: keys among
// their own ancestors, and change numbers that cannot grow. Every write
// below the damage answers that the registry is damaged within its call, and
// the file is left as it was, its change number too; a key whose way up goes
// round a loop has no address. The keys are HKEY_CURRENT_USER (id 2) and
// A, B and C below it, each the child of the one before; B and C are opened
// before the damage, as another process may hold them, so that keys the
// damage cuts off from their root are reached too. The calls run in a child
// process that an alarm ends should one of them never answer.
TEST(RegistryProcesses, WritesBelowALoopOfParentsOrAChangeNumberThatCannotGrowAnswerThatTheFileIsDamaged) {
    struct Case {
        const char* name;
        const char* damage;  // names are kept as UTF-16LE: x'4100' is "A"
        bool addressed;      // C's way up to its root has no loop
    };
    const Case cases[] = {
        {"a root's parent is itself", "UPDATE keys SET parent = id WHERE id = 2", false},
        {"a root's parent is its child",
         "UPDATE keys SET parent = (SELECT id FROM keys WHERE name = x'4100') WHERE id = 2", false},
        {"the key written is in a loop below its root",
         "UPDATE keys SET parent = (SELECT id FROM keys WHERE name = x'4300') WHERE name = x'4200'", false},
        {"the key written hangs below a loop",
         "UPDATE keys SET parent = (SELECT id FROM keys WHERE name = x'4200') WHERE name = x'4100'", false},
        {"a root's change number is the largest there is",
         "UPDATE keys SET tree_seq = 9223372036854775807 WHERE id = 2", true},
        {"a key's change number is the largest there is",
         "UPDATE keys SET tree_seq = 9223372036854775807 WHERE name = x'4200'", true},
    };
    for (const Case& damage : cases) {
        SCOPED_TRACE(damage.name);
        platform::ScopedDeviceRoot root;
        const std::string path = platform::DeviceSystemPath("registry.db");
        ChildProcess maker([](const ChildProcess::Report& report) {
            HKEY key = nullptr;
            const DWORD value = 1;
            report(
                RegCreateKeyEx(HKEY_CURRENT_USER, u"A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                               nullptr) ||
                RegSetValueEx(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
        });
        ASSERT_EQ(maker.Wait(), std::vector<int64_t>{ERROR_SUCCESS});
        const std::string damaged = RegistryRows(path, damage.damage);
        ASSERT_NE(damaged, RegistryRows(path));

        ChildProcess calls([&](const ChildProcess::Report& report) {
            // Far beyond any call's time: it only ends a call that never answers.
            alarm(30);
            HKEY b = nullptr;
            HKEY c = nullptr;
            RegOpenKeyEx(HKEY_CURRENT_USER, u"A\\B", 0, KEY_ALL_ACCESS, &b);
            RegOpenKeyEx(b, u"C", 0, KEY_ALL_ACCESS, &c);
            report(ChangeByHand(path, damage.damage));
            report(static_cast<int64_t>(platform::RegistryChangeSequence()));
            const DWORD value = 2;
            report(RegSetValueEx(c, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
            HKEY created = nullptr;
            report(RegCreateKeyEx(c, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr));
            report(RegDeleteKey(b, u"C"));
            platform::RegistryValueAddress address;
            report(platform::RegistryAddressOf(c, nullptr, u"v", address));
            report(static_cast<int64_t>(platform::RegistryChangeSequence()));
        });
        bool clean = false;
        const std::vector<int64_t> reports = calls.Wait(&clean);
        EXPECT_TRUE(clean);
        if (reports.size() != 7u) {
            ADD_FAILURE() << "a call did not answer";
            continue;
        }
        ASSERT_EQ(reports[0], 1) << "the file was not damaged";
        EXPECT_EQ(reports[2], ERROR_REGISTRY_CORRUPT) << "RegSetValueEx";
        EXPECT_EQ(reports[3], ERROR_REGISTRY_CORRUPT) << "RegCreateKeyEx";
        EXPECT_EQ(reports[4], ERROR_REGISTRY_CORRUPT) << "RegDeleteKey";
        EXPECT_EQ(reports[5], damage.addressed) << "RegistryAddressOf";
        EXPECT_EQ(reports[6], reports[1]) << "the change number";
        EXPECT_EQ(RegistryRows(path), damaged) << "the file is left as it was";
    }
}

using platform::testing::LogWriteFaults;

// A value's size large enough that SQLite spills pages of it into the
// write-ahead log before its write commits: the registry's page cache is
// SQLite's default, 2,000 KiB.
constexpr size_t kSpillingBytes = 2 << 20;

// A value of that size, of pages that differ from one another.
std::string SpillingValue() {
    std::string value(kSpillingBytes, '\0');
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>((i * 31 + i / 4096) & 0xFF);
    return value;
}

// What a registry process finds after a write that spilled pages into the
// log and then rolled back, with the log's writes failing from the `first`-th
// on (0: none fails) as on a full disk.
struct AfterAFullDisk {
    int64_t failed = -1;    // the write's result, under the faults
    int64_t writes = -1;    // the log writes it made
    int64_t missing = -1;   // RegQueryValueEx of its value, once there is room
    int64_t mended = -1;    // plain SQLite mended the value log
    int64_t written = -1;   // RegSetValueEx of the value again
    int64_t readBack = -1;  // RegQueryValueEx of it
    int64_t same = -1;      // it read back what was written
};

// Runs in a child process of its own on a registry of its own. Plain SQLite
// puts the value log's newest change at the largest position there is, so
// that the write fails as damage after it wrote its value, and rolls back;
// and copies the log into the store and starts it anew, so that the write
// reads no page from the log after it spilled pages there, and the last
// frames it spilled are still to be written when the rollback lets go of
// the write lock.
AfterAFullDisk WriteOnAFullDisk(uint64_t first) {
    platform::ScopedDeviceRoot root;
    const std::string path = platform::DeviceSystemPath("registry.db");
    ChildProcess writer([&](const ChildProcess::Report& report) {
        HKEY key = nullptr;
        const DWORD small = 1;
        if (RegCreateKeyEx(HKEY_CURRENT_USER, u"Full", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr) ||
            RegSetValueEx(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&small), sizeof small) ||
            !ChangeByHand(path,
                          "UPDATE value_log SET id = 9223372036854775807; PRAGMA wal_checkpoint(TRUNCATE)") ||
            platform::testing::WriteAheadBytes(path) != 0)
            return;
        const std::string value = SpillingValue();
        const auto setValue = [&] {
            return RegSetValueEx(key, u"big", 0, REG_BINARY, reinterpret_cast<const BYTE*>(value.data()),
                                 static_cast<DWORD>(value.size()));
        };
        {
            const LogWriteFaults full(first, UINT64_MAX, ENOSPC);
            report(setValue());
            report(static_cast<int64_t>(full.Writes()));
        }
        DWORD size = 0;
        report(RegQueryValueEx(key, u"big", nullptr, nullptr, nullptr, &size));
        report(ChangeByHand(path, "DELETE FROM value_log WHERE id = 9223372036854775807"));
        report(setValue());
        std::string read(value.size() + 1, '\0');
        size = static_cast<DWORD>(read.size());
        report(RegQueryValueEx(key, u"big", nullptr, nullptr, reinterpret_cast<BYTE*>(read.data()), &size));
        read.resize(size);
        report(read == value);
    });
    const std::vector<int64_t> reports = writer.Wait();
    AfterAFullDisk after;
    int64_t* fields[] = {&after.failed,  &after.writes,   &after.missing, &after.mended,
                         &after.written, &after.readBack, &after.same};
    EXPECT_EQ(reports.size(), std::size(fields)) << "the writer ended early";
    for (size_t i = 0; i < std::min(reports.size(), std::size(fields)); ++i) *fields[i] = reports[i];
    return after;
}

// A full disk while a registry write spills pages into the write-ahead log
// and then rolls back leaves the registry working in that process once there
// is room again: the registry keeps its one connection for the process's
// life, so a connection that failed every call after a failed write of the
// log would fail them all until the process ends. Each write of the log
// that the write makes fails in turn, with every one after it.
TEST(RegistryProcesses, AWriteThatFoundTheDiskFullLeavesTheRegistryWorkingOnceThereIsRoom) {
    const AfterAFullDisk clean = WriteOnAFullDisk(0);
    ASSERT_EQ(clean.failed, ERROR_REGISTRY_CORRUPT) << "without faults";
    ASSERT_GT(clean.writes, 0) << "the write spilled pages into the log";
    for (int64_t first = 1; first <= clean.writes + 1; ++first) {
        SCOPED_TRACE("write " + std::to_string(first) + " of " + std::to_string(clean.writes) +
                     " fails, and all after it");
        const AfterAFullDisk after = WriteOnAFullDisk(static_cast<uint64_t>(first));
        EXPECT_NE(after.failed, ERROR_SUCCESS);
        EXPECT_EQ(after.missing, ERROR_FILE_NOT_FOUND) << "the write rolled back";
        EXPECT_EQ(after.mended, 1);
        EXPECT_EQ(after.written, ERROR_SUCCESS);
        EXPECT_EQ(after.readBack, ERROR_SUCCESS);
        EXPECT_EQ(after.same, 1);
    }
}

using platform::testing::WriteAheadBytes;

// The registry's write-ahead file while its readers run stays below this.
constexpr off_t kBound = 8 << 20;

// Readers that run keep the write-ahead file within its bound: a commit
// waits for them briefly and empties the file. On a busy machine, or beside
// a busy disk, a reader may run so late that it outlasts such a wait; it is
// then let be as a stopped one is, and the file grows until it moves. So the
// file is past its bound only after a reader outlasted a wait since the file
// was last emptied, and once the readers are gone the next commits take it
// back within its bound.
TEST(RegistryProcesses, TheWriteAheadFileStaysBoundedWhileOtherProcessesKeepReading) {
    platform::ScopedDeviceRoot root;
    // Forked before this process opens the registry, with connections of
    // their own: one reads through the registry without pause, one holds
    // read transactions back to back, as a process that reads a while does.
    ChildProcess reader([](const ChildProcess::Report& report) {
        HKEY key = nullptr;
        RegCreateKeyEx(HKEY_CURRENT_USER, u"Busy", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        report(1);
        for (;;) {
            BYTE data[64];
            DWORD size = sizeof data;
            RegQueryValueEx(key, u"v", nullptr, nullptr, data, &size);
        }
    });
    const std::string path = platform::DeviceSystemPath("registry.db");
    ChildProcess holder([path](const ChildProcess::Report& report) {
        while (access(path.c_str(), F_OK) != 0) usleep(1000);
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_busy_timeout(db, 10000);
        report(1);
        for (;;) {
            sqlite3_exec(db, "BEGIN; SELECT count(*) FROM vals", nullptr, nullptr, nullptr);
            usleep(2000);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
    });
    // Both read before the first write, however slowly they start.
    ASSERT_TRUE(reader.WaitForReport());
    ASSERT_TRUE(holder.WaitForReport());
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyEx(HKEY_CURRENT_USER, u"Busy", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const std::string data(1000, 'w');
    const auto write = [&](int i) {
        const std::u16string name = u"v" + platform::Utf8ToUtf16(std::to_string(i % 500));
        return RegSetValueEx(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
    };
    platform::testing::WriteAheadBound bound(path, kBound);
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(write(i)) << "write " << i;
        bound.AfterCommit();
    }
    EXPECT_EQ(reader.Kill().size(), 1u) << "the reader read all along";
    EXPECT_EQ(holder.Kill().size(), 1u) << "the transactions were held all along";
    EXPECT_EQ(bound.PastWithoutCause(), 0)
        << "past the bound with no reader late, the longest " << bound.Longest();
    off_t after = WriteAheadBytes(path);
    for (int i = 0; i < 3 && after >= kBound; ++i) {
        ASSERT_TRUE(write(i));
        after = WriteAheadBytes(path);
    }
    EXPECT_LT(after, kBound) << after;
    RegCloseKey(key);
}

// A reader that holds its snapshot across many commits, as one does that a
// busy machine runs late, holds the write-ahead file back. Every read of the
// registry ends within its call, so once the file is long a commit waits for
// it, where a reader that holds a stream open elsewhere is not waited for.
// The wait is brief, and a reader that outlasts it is not waited for again
// while it holds on: the file grows meanwhile, and a commit or two after the
// reader lets go takes it back within its bound.
TEST(RegistryProcesses, AReaderThatRunsLateIsWaitedForOnceTheWriteAheadFileIsLong) {
    platform::ScopedDeviceRoot root;
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyEx(HKEY_CURRENT_USER, u"Late", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const std::string path = platform::DeviceSystemPath("registry.db");
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    ChildProcess late([&](const ChildProcess::Report& report) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_busy_timeout(db, 10000);
        if (sqlite3_exec(db, "BEGIN; SELECT count(*) FROM vals", nullptr, nullptr, nullptr) != SQLITE_OK)
            return;
        report(1);
        char go = 0;
        if (read(release[0], &go, 1) != 1) return;
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        report(2);
        sqlite3_close(db);
    });
    ASSERT_TRUE(late.WaitForReport());

    const std::string data(1000, 'w');
    int written = 0;
    const auto write = [&] {
        const std::u16string name = u"v" + platform::Utf8ToUtf16(std::to_string(written++ % 500));
        return RegSetValueEx(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
    };
    const uint64_t waitsBefore = platform::CommitsThatWaitedForReaders().waited;
    const auto waits = [&] { return platform::CommitsThatWaitedForReaders().waited - waitsBefore; };
    while (written < 10000 && waits() == 0) ASSERT_TRUE(write()) << "write " << written;
    ASSERT_EQ(waits(), 1u) << "no commit waited for the reader";
    const off_t waitedAt = WriteAheadBytes(path);
    EXPECT_GT(waitedAt, 0);
    for (int i = 0; i < 1000 && waits() == 1; ++i) ASSERT_TRUE(write()) << "write " << written;
    EXPECT_EQ(waits(), 1u) << "the reader was waited for again while it held on";
    EXPECT_GT(WriteAheadBytes(path), waitedAt) << "the reader held the file back";

    ASSERT_EQ(::write(release[1], "x", 1), 1);
    EXPECT_EQ(late.Wait().size(), 2u) << "the reader held its snapshot until it was let go";
    close(release[0]);
    close(release[1]);
    off_t after = WriteAheadBytes(path);
    for (int i = 0; i < 3 && after >= kBound; ++i) {
        ASSERT_TRUE(write());
        after = WriteAheadBytes(path);
    }
    EXPECT_LT(after, kBound) << after;
    RegCloseKey(key);
}

// A registry reader process stopped in the middle of a read (in a debugger,
// swapped out) costs each writing process one brief wait, however long it
// stays stopped, and no write fails: two writer processes write 2,000
// values each meanwhile, on a machine whose every core is busy. The file grows as SQLite lets it while the
// reader holds it back, and a few commits after the reader goes on it is back within its bound. Each writer
// ends at its first failed call or at its second commit that waited, either of which fails the test.
TEST(RegistryProcesses, AReaderStoppedInsideAReadCostsEachWriterOneWaitAndFailsNoWrite) {
    platform::ScopedDeviceRoot root;
    const std::string path = platform::DeviceSystemPath("registry.db");
    // Forked before this process opens the registry, with connections of
    // their own. The reader reads without pause until it reads "resumed",
    // and then reads no more.
    ChildProcess reader([](const ChildProcess::Report& report) {
        HKEY key = nullptr;
        if (RegCreateKeyEx(HKEY_CURRENT_USER, u"Stopped", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr) != ERROR_SUCCESS)
            return;
        report(0);
        DWORD value = 0;
        DWORD size = sizeof value;
        while (RegQueryValueEx(key, u"resumed", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
               ERROR_SUCCESS)
            size = sizeof value;
        report(value);
        for (;;) pause();
    });
    const StartLine line;
    // Each reports the result of its last call and its commits that waited
    // for readers.
    const auto writer = [&line](int number) {
        return [&line, number](const ChildProcess::Report& report) {
            if (!line.Wait()) return;
            const uint64_t waitsBefore = platform::CommitsThatWaitedForReaders().waited;
            const auto waits = [&] { return platform::CommitsThatWaitedForReaders().waited - waitsBefore; };
            const std::u16string subkey = u"Stopped\\w" + platform::Utf8ToUtf16(std::to_string(number));
            HKEY key = nullptr;
            LONG result = RegCreateKeyEx(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                         nullptr, &key, nullptr);
            const std::string data(200, static_cast<char>('a' + number));
            for (int i = 0; result == ERROR_SUCCESS && i < 2000 && waits() <= 1; ++i) {
                const std::u16string name = u"v" + platform::Utf8ToUtf16(std::to_string(i));
                result = RegSetValueEx(key, name.c_str(), 0, REG_BINARY,
                                       reinterpret_cast<const BYTE*>(data.data()),
                                       static_cast<DWORD>(data.size()));
            }
            report(result);
            report(static_cast<int64_t>(waits()));
        };
    };
    ChildProcess first(writer(0));
    ChildProcess second(writer(1));
    ASSERT_TRUE(reader.WaitForReport());
    ASSERT_TRUE(platform::testing::StopInsideARead(reader.Id(), path));

    // The writers write on a machine whose every core is busy.
    std::optional<platform::testing::EveryCoreBusy> busy(std::in_place);
    ASSERT_TRUE(line.Go(2));
    for (ChildProcess* wrote : {&first, &second}) {
        const std::vector<int64_t> reported = wrote->Wait();
        ASSERT_EQ(reported.size(), 2u);
        EXPECT_EQ(reported[0], ERROR_SUCCESS) << "a call failed";
        EXPECT_LE(reported[1], 1) << "commits waited for the stopped reader";
    }
    busy.reset();
    EXPECT_TRUE(platform::testing::HoldsReadMark(reader.Id(), path)) << "the reader held its read all along";
    EXPECT_GT(WriteAheadBytes(path), kBound) << "the stopped reader held the file back";

    ASSERT_EQ(kill(reader.Id(), SIGCONT), 0);
    // The reader has gone on once it reads a value written after it was let
    // go; the next commits take the file back within its bound.
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyEx(HKEY_CURRENT_USER, u"Stopped", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const DWORD resumed = 1;
    ASSERT_EQ(
        RegSetValueEx(key, u"resumed", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&resumed), sizeof resumed),
        ERROR_SUCCESS);
    ASSERT_TRUE(reader.WaitForReport());
    off_t after = WriteAheadBytes(path);
    for (DWORD i = 0; i < 3 && after >= kBound; ++i) {
        ASSERT_EQ(RegSetValueEx(key, u"after", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof i),
                  ERROR_SUCCESS);
        after = WriteAheadBytes(path);
    }
    EXPECT_LT(after, kBound) << after;
    RegCloseKey(key);
    EXPECT_EQ(reader.Kill(), (std::vector<int64_t>{0, 1}));
}

// The data of write n: its length and every byte tell n, so that a value
// cut or mixed from two writes shows.
std::string DataOf(int64_t number) {
    return std::string(static_cast<size_t>(100 + number % 7 * 300), static_cast<char>(number % 251));
}

// The number whose data this is; -1 when it is no whole data of any write.
int64_t NumberOf(const std::string& data, int64_t number) {
    return data == DataOf(number) ? number : -1;
}

TEST(RegistryProcesses, AWriterKilledAnywhereLosesNoCommittedWriteAndNoReaderSeesHalfOfOne) {
    platform::ScopedDeviceRoot root;
    // Each write sets "v<n>" and then rewrites "current" with the number
    // and data of n; the reader checks that the two always agree.
    const auto write = [](int64_t first, const ChildProcess::Report& report) {
        HKEY key = nullptr;
        if (RegCreateKeyEx(HKEY_CURRENT_USER, u"Kill", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
            return;
        for (int64_t n = first;; ++n) {
            const std::u16string name = u"v" + platform::Utf8ToUtf16(std::to_string(n));
            const std::string data = DataOf(n);
            if (RegSetValueEx(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size())) != ERROR_SUCCESS)
                return;
            report(n);
            const std::string current = std::to_string(n) + ":" + data;
            RegSetValueEx(key, u"current", 0, REG_BINARY, reinterpret_cast<const BYTE*>(current.data()),
                          static_cast<DWORD>(current.size()));
        }
    };
    const auto find = [](const ChildProcess::Report& report) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, u"Kill", 0, KEY_READ, &key)) return;
        std::vector<char16_t> name(64);
        std::string data(4096, '\0');
        for (DWORD i = 0;; ++i) {
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD size = static_cast<DWORD>(data.size());
            if (RegEnumValue(key, i, name.data(), &nameLength, nullptr, nullptr,
                             reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
                break;
            const std::string text = platform::Utf16ToUtf8(std::u16string(name.data(), nameLength));
            if (text[0] == 'v') report(NumberOf(data.substr(0, size), std::atoll(text.c_str() + 1)));
        }
    };
    ChildProcess reader([](const ChildProcess::Report& report) {
        HKEY key = nullptr;
        RegCreateKeyEx(HKEY_CURRENT_USER, u"Kill", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        std::string current(8192, '\0');
        for (;;) {
            DWORD size = static_cast<DWORD>(current.size());
            if (RegQueryValueEx(key, u"current", nullptr, nullptr, reinterpret_cast<BYTE*>(current.data()),
                                &size))
                continue;
            const std::string read = current.substr(0, size);
            const size_t colon = read.find(':');
            const int64_t number = std::atoll(read.c_str());
            if (colon == std::string::npos || NumberOf(read.substr(colon + 1), number) != number)
                report(number);
        }
    });
    const auto killed =
        platform::testing::KillWritersAtRandom(24, std::chrono::milliseconds(20), write, find);
    EXPECT_TRUE(reader.Kill().empty()) << "a reader saw half of a write";
    EXPECT_TRUE(killed.found);
    EXPECT_GT(killed.committed, 0u);
    EXPECT_TRUE(killed.lost.empty()) << killed.lost.size() << " committed writes lost";
}

}  // namespace

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/registry.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/DamagedFile.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/testing/StoreFileCalls.h"
#include "platform/utf.h"
#include "veltra/testing/Wait.h"

namespace {

// Beneath every store file this program opens: it counts the refused locks
// of a commit that waits for readers.
const bool kWatched = platform::testing::WatchStoreFileCalls();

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
    const std::string wal = path + "-wal";
    constexpr off_t kBound = 8 << 20;
    off_t largest = 0;
    const std::string data(1000, 'w');
    for (int i = 0; i < 10000; ++i) {
        const std::u16string name = u"v" + platform::Utf8ToUtf16(std::to_string(i % 500));
        ASSERT_EQ(RegSetValueEx(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        struct stat st {};
        if (stat(wal.c_str(), &st) == 0) largest = std::max(largest, st.st_size);
    }
    RegCloseKey(key);
    EXPECT_EQ(reader.Kill().size(), 1u) << "the reader read all along";
    EXPECT_EQ(holder.Kill().size(), 1u) << "the transactions were held all along";
    EXPECT_LT(largest, kBound) << largest;
}

// A reader that holds its snapshot across many commits, as one does that a
// busy machine runs late, holds the write-ahead file back; every read of the
// registry ends within its call, so the writer waits for it once the file is
// long, where a reader that holds a stream open elsewhere is not waited for.
// The reader lets go only once the writer waits for it (its locks refused
// over and over with no commit between), or once the file has passed the
// bound without a wait.
TEST(RegistryProcesses, AReaderThatRunsLateIsWaitedForOnceTheWriteAheadFileIsLong) {
    ASSERT_TRUE(kWatched);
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

    const std::string wal = path + "-wal";
    constexpr off_t kBound = 8 << 20;
    std::atomic<int> commits{0};
    std::atomic<off_t> largest{0};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const std::string data(1000, 'w');
        for (int i = 0; i < 10000 && largest < kBound; ++i) {
            const std::u16string name = u"v" + platform::Utf8ToUtf16(std::to_string(i % 500));
            if (RegSetValueEx(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size())) != ERROR_SUCCESS) {
                ADD_FAILURE() << "write " << i << " failed";
                break;
            }
            ++commits;
            struct stat st {};
            if (stat(wal.c_str(), &st) == 0 && st.st_size > largest) largest = st.st_size;
        }
        done = true;
    });
    // A commit that waits is refused hundreds of times; one that copies what
    // it can and goes on, once or twice.
    int commitsSeen = -1;
    uint64_t refusedSince = 0;
    EXPECT_TRUE(veltra::testing::WaitUntil([&] {
        if (done) return true;
        const uint64_t refused = platform::testing::RefusedSharedLocks();
        if (commits != commitsSeen) {
            commitsSeen = commits;
            refusedSince = refused;
        }
        return refused - refusedSince > 100;
    }));
    ASSERT_EQ(write(release[1], "x", 1), 1);
    writer.join();
    close(release[0]);
    close(release[1]);
    RegCloseKey(key);
    EXPECT_EQ(late.Wait().size(), 2u) << "the reader held its snapshot until it was let go";
    EXPECT_GT(commits, 0);
    EXPECT_LT(largest, kBound) << largest;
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

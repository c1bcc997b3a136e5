#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/registry.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/DamagedFile.h"
#include "platform/testing/DeviceProcess.h"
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

}  // namespace

// What the volume file goes through on a user's machine: damage, a full disk,
// and writers killed in the middle of their writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/cedb.h"
#include "platform/debug_output.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/DamagedFile.h"

namespace {

using platform::testing::ChildProcess;
using platform::testing::Damage;

constexpr CEPROPID kNumber = (0 << 16) | CEVT_I4;
constexpr CEPROPID kData = (1 << 16) | CEVT_BLOB;
constexpr char16_t kVolume[] = u"\\Data\\kept.vol";

// Mounts the volume (made anew) with the database "log" and opens it.
HANDLE MountLog(CEGUID& volume, DWORD creation) {
    if (!CreateDirectory(u"\\Data", nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return INVALID_HANDLE_VALUE;
    if (!CeMountDBVolEx(&volume, kVolume, nullptr, creation)) return INVALID_HANDLE_VALUE;
    CEDBASEINFOEX info{};
    info.wVersion = CEDBASEINFOEX_VERSION;
    info.dwFlags = CEDB_VALIDNAME;
    std::u16string(u"log").copy(info.szDbaseName, 3);
    CeCreateDatabaseWithProps(&volume, &info, 0, nullptr);
    CEOID oid = 0;
    return CeOpenDatabaseInSession(nullptr, &volume, &oid, u"log", nullptr, 0, nullptr);
}

// Writes a record of the number and `size` bytes of data that tell the
// number; its id, or 0.
CEOID WriteRecord(HANDLE log, LONG number, size_t size) {
    std::string data(size, static_cast<char>(number % 251));
    CEPROPVAL values[2] = {};
    values[0].propid = kNumber;
    values[0].val.lVal = number;
    values[1].propid = kData;
    values[1].val.blob.dwCount = static_cast<DWORD>(data.size());
    values[1].val.blob.lpb = reinterpret_cast<BYTE*>(data.data());
    return CeWriteRecordProps(log, 0, 2, values);
}

// The numbers of the records, in the order they were written.
std::vector<LONG> Numbers(HANDLE log) {
    std::vector<LONG> numbers;
    LPBYTE buffer = nullptr;
    DWORD size = 0;
    CEPROPID id = kNumber;
    for (CEOID oid = CeSeekDatabaseEx(log, CEDB_SEEK_BEGINNING, 0, 0, nullptr); oid;
         oid = CeSeekDatabaseEx(log, CEDB_SEEK_CURRENT, 1, 0, nullptr)) {
        WORD count = 1;
        if (!CeReadRecordProps(log, CEDB_ALLOWREALLOC, &count, &id, &buffer, &size)) break;
        numbers.push_back(reinterpret_cast<CEPROPVAL*>(buffer)->val.lVal);
    }
    LocalFree(buffer);
    return numbers;
}

std::string HostPath(const char16_t* devicePath) {
    std::string host;
    platform::DevicePathToHost(devicePath, host);
    return host;
}

TEST(CedbFiles, AnEmptyCutOrGarbledVolumeIsRefusedAndLeftAsItIs) {
    for (Damage damage : {Damage::Emptied, Damage::Truncated, Damage::Garbage}) {
        SCOPED_TRACE(platform::testing::DamageName(damage));
        platform::ScopedDeviceRoot root;
        CEGUID volume{};
        HANDLE log = MountLog(volume, CREATE_NEW);
        ASSERT_NE(log, INVALID_HANDLE_VALUE);
        for (LONG i = 0; i < 40; ++i) ASSERT_NE(WriteRecord(log, i, 2000), 0u);
        CloseHandle(log);
        ASSERT_TRUE(CeUnmountDBVol(&volume));

        const std::string path = HostPath(kVolume);
        ASSERT_TRUE(platform::testing::DamageStoreFile(path, damage));
        const std::string damaged = platform::testing::HostFileBytes(path);
        platform::DebugCapture trace;
        for (DWORD creation : {OPEN_EXISTING, OPEN_ALWAYS}) {
            SetLastError(0);
            EXPECT_FALSE(CeMountDBVolEx(&volume, kVolume, nullptr, creation));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT)) << creation;
        }
        EXPECT_NE(trace.Text().find("kept.vol"), std::string::npos) << trace.Text();
        EXPECT_EQ(platform::testing::HostFileBytes(path), damaged) << "the damaged file is left as it is";
        // Asked for an empty volume, the caller gets one in place of an empty file.
        if (damage == Damage::Emptied) {
            EXPECT_TRUE(CeMountDBVolEx(&volume, kVolume, nullptr, CREATE_ALWAYS));
            EXPECT_TRUE(CeUnmountDBVol(&volume));
        }
    }
}

// What SQLite's check of the whole file finds: "ok" for a sound file.
std::string IntegrityCheck(const std::string& path) {
    sqlite3* db = nullptr;
    std::string found;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "PRAGMA integrity_check",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) += values[0] ? values[0] : "";
                return 0;
            },
            &found, nullptr);
    }
    sqlite3_close(db);
    return found;
}

// A volume file emptied while what it held lies beside it (its write-ahead
// file, kept when the volume was last unmounted) is made anew empty when the
// caller asks for that, holding nothing of what it held. The records of a
// megabyte pass the length at which a commit copies the write-ahead file
// into the volume's file: the small ones after them leave pages there that
// the lost file's pages complete.
TEST(CedbFiles, AnEmptiedVolumeMadeAnewHoldsNothingOfWhatItHeld) {
    platform::ScopedDeviceRoot root;
    CEGUID volume{};
    HANDLE log = MountLog(volume, CREATE_NEW);
    ASSERT_NE(log, INVALID_HANDLE_VALUE);
    for (LONG i = 0; i < 6; ++i) ASSERT_NE(WriteRecord(log, i, 1 << 20), 0u);
    for (LONG i = 6; i < 40; ++i) ASSERT_NE(WriteRecord(log, i, 2000), 0u);
    CloseHandle(log);
    ASSERT_TRUE(CeUnmountDBVol(&volume));
    ASSERT_EQ(truncate(HostPath(kVolume).c_str(), 0), 0);

    ASSERT_TRUE(CeMountDBVolEx(&volume, kVolume, nullptr, CREATE_ALWAYS));
    CEOID oid = 0;
    SetLastError(0);
    EXPECT_EQ(CeOpenDatabaseInSession(nullptr, &volume, &oid, u"log", nullptr, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "the new volume has no database";
    EXPECT_TRUE(CeUnmountDBVol(&volume));
    log = MountLog(volume, OPEN_EXISTING);
    ASSERT_NE(log, INVALID_HANDLE_VALUE);
    EXPECT_NE(WriteRecord(log, 1, 2000), 0u);
    EXPECT_EQ(Numbers(log), std::vector<LONG>{1});
    CloseHandle(log);
    EXPECT_TRUE(CeUnmountDBVol(&volume));
    EXPECT_EQ(IntegrityCheck(HostPath(kVolume)), "ok");
}

TEST(CedbFiles, AWriteThatFindsTheDiskFullFailsWithDiskFullAndWritingResumesWithRoom) {
    platform::ScopedDeviceRoot root;
    // A file size limit of the writing process stands in for a full disk.
    ChildProcess writer([](const ChildProcess::Report& report) {
        signal(SIGXFSZ, SIG_IGN);
        CEGUID volume{};
        HANDLE log = MountLog(volume, CREATE_NEW);
        if (log == INVALID_HANDLE_VALUE) return;
        rlimit unlimited{};
        getrlimit(RLIMIT_FSIZE, &unlimited);
        rlimit full = unlimited;
        full.rlim_cur = 256 * 1024;
        setrlimit(RLIMIT_FSIZE, &full);
        LONG written = 0;
        while (written < 1000 && WriteRecord(log, written, 8000)) ++written;
        report(static_cast<int64_t>(GetLastError()));
        report(written);
        setrlimit(RLIMIT_FSIZE, &unlimited);
        report(WriteRecord(log, written, 8000) != 0);
        const std::vector<LONG> numbers = Numbers(log);
        for (LONG number : numbers) report(number);
    });
    bool clean = false;
    const std::vector<int64_t> reported = writer.Wait(&clean);
    ASSERT_TRUE(clean);
    ASSERT_GE(reported.size(), 3u);
    EXPECT_EQ(reported[0], ERROR_DISK_FULL);
    const int64_t written = reported[1];
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 1000);
    EXPECT_EQ(reported[2], 1) << "a write once there is room again";
    std::vector<int64_t> expected;
    for (int64_t i = 0; i <= written; ++i) expected.push_back(i);
    EXPECT_EQ(std::vector<int64_t>(reported.begin() + 3, reported.end()), expected)
        << "every write that was answered is there, the failed one is not";
}

// The data of write n: its length and every byte tell n, so that a record
// cut or mixed from two writes shows.
size_t DataSize(LONG number) {
    return static_cast<size_t>(100 + number % 7 * 300);
}

// Reads every record: the number of each whole one, and -1 for each that is
// not whole (its data does not tell its number).
std::vector<int64_t> WholeRecords(HANDLE log) {
    std::vector<int64_t> numbers;
    LPBYTE buffer = nullptr;
    DWORD size = 0;
    CEPROPID ids[] = {kNumber, kData};
    for (CEOID oid = CeSeekDatabaseEx(log, CEDB_SEEK_BEGINNING, 0, 0, nullptr); oid;
         oid = CeSeekDatabaseEx(log, CEDB_SEEK_CURRENT, 1, 0, nullptr)) {
        WORD count = 2;
        if (!CeReadRecordProps(log, CEDB_ALLOWREALLOC, &count, ids, &buffer, &size)) break;
        const auto* values = reinterpret_cast<CEPROPVAL*>(buffer);
        const LONG number = values[0].val.lVal;
        const CEBLOB& blob = values[1].val.blob;
        const bool whole = count == 2 && blob.dwCount == DataSize(number) &&
                           std::string(reinterpret_cast<const char*>(blob.lpb), blob.dwCount) ==
                               std::string(DataSize(number), static_cast<char>(number % 251));
        numbers.push_back(whole ? number : -1);
    }
    LocalFree(buffer);
    return numbers;
}

TEST(CedbFiles, AWriterKilledAnywhereLosesNoCommittedRecordAndNoReaderSeesHalfOfOne) {
    platform::ScopedDeviceRoot root;
    {
        CEGUID volume{};
        HANDLE log = MountLog(volume, CREATE_NEW);
        ASSERT_NE(log, INVALID_HANDLE_VALUE);
        CloseHandle(log);
        ASSERT_TRUE(CeUnmountDBVol(&volume));
    }
    const auto write = [](int64_t first, const ChildProcess::Report& report) {
        CEGUID volume{};
        HANDLE log = MountLog(volume, OPEN_EXISTING);
        for (int64_t n = first; log != INVALID_HANDLE_VALUE; ++n) {
            const LONG number = static_cast<LONG>(n);
            if (!WriteRecord(log, number, DataSize(number))) return;
            report(n);
        }
    };
    const auto find = [](const ChildProcess::Report& report) {
        CEGUID volume{};
        HANDLE log = MountLog(volume, OPEN_EXISTING);
        if (log == INVALID_HANDLE_VALUE) return;
        for (int64_t number : WholeRecords(log)) report(number);
    };
    ChildProcess reader([](const ChildProcess::Report& report) {
        CEGUID volume{};
        HANDLE log = MountLog(volume, OPEN_EXISTING);
        for (;;) {
            for (int64_t number : WholeRecords(log)) {
                if (number < 0) report(number);
            }
        }
    });
    const auto killed =
        platform::testing::KillWritersAtRandom(24, std::chrono::milliseconds(20), write, find);
    EXPECT_TRUE(reader.Kill().empty()) << "a reader saw half of a record";
    EXPECT_TRUE(killed.found);
    EXPECT_GT(killed.committed, 0u);
    EXPECT_TRUE(killed.lost.empty()) << killed.lost.size() << " committed records lost";
}

}  // namespace

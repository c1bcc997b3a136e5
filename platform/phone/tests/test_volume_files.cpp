// The call log's volume at rest keeps its write-ahead file beside it, as its
// last unmount left it; to the device's file calls the two are one file.
// Deleted, moved over by another volume, copied, or moved away with a new
// volume made at its name, each volume holds its own calls and nothing of
// another's, as plain SQLite reads it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cedb.h"
#include "platform/device.h"
#include "platform/testing/host_paths.h"
#include "platform/phone.h"
#include "support/VolumeCalls.h"

namespace {

using platform::testing::HostExists;
using platform::testing::HostOf;

using phone_test::NumberedCall;
using phone_test::ReadVolume;

constexpr char16_t kOther[] = u"\\other.vol";
constexpr char16_t kMoved[] = u"\\moved.vol";
constexpr char16_t kCopy[] = u"\\copy.vol";
// The other volume's calls, numbered apart from the log's.
constexpr int kOtherCalls = 10;
constexpr int64_t kOtherFirst = 1000000;
// Calls are written in commits of this many.
constexpr int kCommitCalls = 100;

// The properties of the call's record, as the phone writes them.
std::vector<CEPROPVAL> RecordOf(const platform::RecordedCall& call) {
    std::vector<CEPROPVAL> values(4);
    values[0].propid = platform::calllog::kStartTime;
    values[0].val.filetime = call.start;
    values[1].propid = platform::calllog::kEndTime;
    values[1].val.filetime = call.end;
    values[2].propid = platform::calllog::kKind;
    values[2].val.ulVal = static_cast<ULONG>(call.kind);
    values[3].propid = platform::calllog::kNumber;
    values[3].val.lpwstr = const_cast<LPWSTR>(call.number.c_str());
    return values;
}

// Writes calls first .. first + count - 1 into the call log of the volume at
// `path`, made where there is none, a hundred a commit, and unmounts it.
void WriteCalls(const char16_t* path, int64_t first, int count) {
    CEGUID volume{};
    ASSERT_TRUE(CeMountDBVolEx(&volume, path, nullptr, OPEN_ALWAYS));
    CEDBASEINFOEX info{};
    info.wVersion = CEDBASEINFOEX_VERSION;
    info.dwFlags = CEDB_VALIDNAME;
    std::memcpy(info.szDbaseName, platform::kCallLogDatabase, sizeof platform::kCallLogDatabase);
    CeCreateDatabaseWithProps(&volume, &info, 0, nullptr);
    HANDLE session = CeCreateSession(&volume);
    CEOID oid = 0;
    HANDLE log =
        CeOpenDatabaseInSession(session, &volume, &oid, platform::kCallLogDatabase, nullptr, 0, nullptr);
    ASSERT_NE(log, INVALID_HANDLE_VALUE);
    for (int written = 0; written < count;) {
        ASSERT_TRUE(CeBeginTransaction(session, CEDB_ISOLEVEL_DEFAULT));
        for (const int end = std::min(count, written + kCommitCalls); written < end; ++written) {
            const platform::RecordedCall call = NumberedCall(first + written);
            std::vector<CEPROPVAL> values = RecordOf(call);
            ASSERT_NE(CeWriteRecordProps(log, 0, static_cast<WORD>(values.size()), values.data()), 0u);
        }
        ASSERT_TRUE(CeEndTransaction(session, TRUE));
    }
    CloseHandle(log);
    CloseHandle(session);
    ASSERT_TRUE(CeUnmountDBVol(&volume));
}

std::vector<int64_t> Numbers(int64_t first, int count) {
    std::vector<int64_t> numbers;
    for (int i = 0; i < count; ++i) numbers.push_back(first + i);
    return numbers;
}

// The call log at rest with calls 1 .. calls, its write-ahead file kept.
void LogAtRest(int calls) {
    ASSERT_TRUE(platform::RecordCall(NumberedCall(1)));
    WriteCalls(platform::kCallLogVolume, 2, calls - 1);
    ASSERT_TRUE(HostExists(HostOf(platform::kCallLogVolume) + "-wal")) << "the log's write-ahead file is kept";
}

void ExpectOnly(const char16_t* path, const std::vector<int64_t>& calls) {
    SCOPED_TRACE(HostOf(path));
    const phone_test::VolumeContents contents = ReadVolume(HostOf(path));
    EXPECT_EQ(contents.integrity, "ok");
    EXPECT_TRUE(contents.read);
    EXPECT_EQ(contents.calls.size(), calls.size());
    EXPECT_TRUE(contents.calls == calls) << "the volume holds other calls";
}

void ExpectNothingBeside(const char16_t* path) {
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(HostExists(HostOf(path) + suffix)) << HostOf(path) << suffix;
}

class VolumeFiles : public ::testing::TestWithParam<int> {
protected:
    int Calls() const { return GetParam(); }
    platform::ScopedDeviceRoot m_root;
};

TEST_P(VolumeFiles, ADeletedLogIsMadeAnewWithNothingOfWhatItHeld) {
    LogAtRest(Calls());
    ASSERT_TRUE(DeleteFile(platform::kCallLogVolume));
    ExpectNothingBeside(platform::kCallLogVolume);
    ASSERT_TRUE(platform::RecordCall(NumberedCall(Calls() + 1)));
    ExpectOnly(platform::kCallLogVolume, {Calls() + 1});
}

TEST_P(VolumeFiles, AVolumeMovedOverTheLogBringsItsOwnCallsAndNoneOfTheLogs) {
    LogAtRest(Calls());
    WriteCalls(kOther, kOtherFirst, kOtherCalls);
    ASSERT_TRUE(MoveFileEx(kOther, platform::kCallLogVolume, MOVEFILE_REPLACE_EXISTING));
    ExpectNothingBeside(kOther);
    ExpectOnly(platform::kCallLogVolume, Numbers(kOtherFirst, kOtherCalls));
}

TEST_P(VolumeFiles, ACopyHoldsEveryCallAndTheLogKeepsItsWriteAheadFile) {
    LogAtRest(Calls());
    ASSERT_TRUE(CopyFile(platform::kCallLogVolume, kCopy, TRUE));
    EXPECT_TRUE(HostExists(HostOf(platform::kCallLogVolume) + "-wal"));
    ExpectNothingBeside(kCopy);
    ExpectOnly(kCopy, Numbers(1, Calls()));
    ExpectOnly(platform::kCallLogVolume, Numbers(1, Calls()));
}

TEST_P(VolumeFiles, ALogMovedAwayTakesItsCallsAndANewVolumeAtItsNameHoldsNone) {
    LogAtRest(Calls());
    ASSERT_TRUE(MoveFile(platform::kCallLogVolume, kMoved));
    ExpectNothingBeside(platform::kCallLogVolume);
    CEGUID volume{};
    ASSERT_TRUE(CeMountDBVolEx(&volume, platform::kCallLogVolume, nullptr, CREATE_NEW));
    CEOID oid = 0;
    SetLastError(0);
    EXPECT_EQ(
        CeOpenDatabaseInSession(nullptr, &volume, &oid, platform::kCallLogDatabase, nullptr, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "the new volume has no log";
    ASSERT_TRUE(CeUnmountDBVol(&volume));
    ExpectOnly(kMoved, Numbers(1, Calls()));
    ASSERT_TRUE(platform::RecordCall(NumberedCall(Calls() + 1)));
    ExpectOnly(platform::kCallLogVolume, {Calls() + 1});
}

INSTANTIATE_TEST_SUITE_P(Calls, VolumeFiles, ::testing::Values(30, 3000));

}  // namespace

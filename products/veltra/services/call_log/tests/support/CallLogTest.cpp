/*
 * Supplies the call-log tests with reproducible file times, calls recorded through the platform,
 * and two ways to reach the log without the database under test: reading it through the phone
 * functions and changing it from a second process. The fixture empties the log before each test,
 * so a test sees only the calls it records.
 */
#include "support/CallLogTest.h"

#include "platform/testing/DeviceProcess.h"
#include "veltra/services/call_log/CallLogDatabase.h"

namespace call_log_test {

FILETIME At(int second) {
    // 2020-01-01T00:00:00Z plus the seconds.
    const uint64_t value = 132223104000000000ull + static_cast<uint64_t>(second) * 10000000ull;
    return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

void Record(IOM kind, FILETIME start, FILETIME end, const std::u16string& number, const std::u16string& name,
            DWORD flags) {
    platform::RecordedCall call;
    call.kind = kind;
    call.start = start;
    call.end = end;
    call.number = number;
    call.name = name;
    call.flags = flags;
    ASSERT_TRUE(platform::RecordCall(call));
}

std::vector<FILETIME> LogStarts() {
    std::vector<FILETIME> starts;
    HANDLE log = nullptr;
    if (FAILED(PhoneOpenCallLog(&log))) return starts;
    DWORD last = 0;
    // This seek moves the position to the end, so the next one must go back before anything is
    // read.
    if (SUCCEEDED(PhoneSeekCallLog(log, CALLLOGSEEK_END, 0, &last))) {
        PhoneSeekCallLog(log, CALLLOGSEEK_BEGINNING, 0, nullptr);
        CALLLOGENTRY entry{};
        entry.cbSize = sizeof entry;
        while (PhoneGetCallLogEntry(log, &entry) == S_OK) {
            starts.push_back(entry.ftStartTime);
            for (LPTSTR text : {entry.pszNumber, entry.pszName, entry.pszNameType, entry.pszNote})
                if (text) LocalFree(text);
            // Cleared after its texts are freed, so that no old pointer is freed again on the next
            // turn; the size has to be set anew.
            entry = CALLLOGENTRY{};
            entry.cbSize = sizeof entry;
        }
    }
    PhoneCloseCallLog(log);
    return starts;
}

void RunPhonePeer(const std::vector<std::string>& arguments) {
    const pid_t peer = platform::testing::StartOnDeviceRoot(PHONE_PEER_PATH, arguments, nullptr);
    ASSERT_GT(peer, 0);
    EXPECT_EQ(platform::testing::WaitForExit(peer), 0);
}

void CallLogTest::SetUp() {
    Veltra::Services::CallLog::CallLogDatabase().DeleteAll();
}

}  // namespace call_log_test

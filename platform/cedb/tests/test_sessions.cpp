// Sessions, reads into a caller's buffer without a heap, and auto-advancing
// reads through the last record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cedb.h"

namespace {

// Every test here starts from a volume made anew, whose database "log" holds the records "a", "b"
// and "c", each with a time derived from its name so that a read can be checked against it. Tests
// open the database through the fixture, which collects the handles and closes them before it
// unmounts the volume. One test sets sessions against volumes, the others read into buffers on the
// stack.
constexpr CEPROPID kName = (0 << 16) | CEVT_LPWSTR;
constexpr CEPROPID kWhen = (3 << 16) | CEVT_FILETIME;

class CedbSession : public ::testing::Test {
protected:
    // The directory and the volume's file may remain from an earlier test, since TearDown deletes
    // neither; CREATE_ALWAYS keeps old records out of the counts.
    void SetUp() override {
        ASSERT_TRUE(CreateDirectory(u"\\Data", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        ASSERT_TRUE(CeMountDBVolEx(&m_volume, u"\\Data\\session.vol", nullptr, CREATE_ALWAYS));
        CEDBASEINFOEX info{};
        info.wVersion = CEDBASEINFOEX_VERSION;
        info.dwFlags = CEDB_VALIDNAME;
        std::u16string(u"log").copy(info.szDbaseName, 3);
        ASSERT_NE(CeCreateDatabaseWithProps(&m_volume, &info, 0, nullptr), 0u);
        HANDLE writer = Open(nullptr, 0);
        for (const char16_t* name : {u"a", u"b", u"c"}) {
            CEPROPVAL values[2] = {};
            values[0].propid = kName;
            values[0].val.lpwstr = const_cast<LPWSTR>(name);
            values[1].propid = kWhen;
            // The low half is the character's code: "a" is stored as {97, 7}.
            values[1].val.filetime = {static_cast<DWORD>(name[0]), 7};
            ASSERT_NE(CeWriteRecordProps(writer, 0, 2, values), 0u);
        }
    }
    void TearDown() override {
        for (HANDLE handle : m_handles) CloseHandle(handle);
        CeUnmountDBVol(&m_volume);
    }

    // A failed open is not collected, and nothing runs after it that could change the error the
    // caller checks.
    HANDLE Open(HANDLE session, DWORD flags) {
        CEOID oid = 0;
        HANDLE handle = CeOpenDatabaseInSession(session, &m_volume, &oid, u"log", nullptr, flags, nullptr);
        if (handle != INVALID_HANDLE_VALUE) m_handles.push_back(handle);
        return handle;
    }

    CEGUID m_volume{};
    std::vector<HANDLE> m_handles;
};

TEST_F(CedbSession, SessionsOpenDatabasesOfTheirOwnVolumeOnly) {
    HANDLE session = CeCreateSession(&m_volume);
    ASSERT_NE(session, INVALID_HANDLE_VALUE);
    m_handles.push_back(session);
    EXPECT_NE(Open(session, 0), INVALID_HANDLE_VALUE);

    CEGUID other{};
    ASSERT_TRUE(CeMountDBVolEx(&other, u"\\Data\\other.vol", nullptr, CREATE_ALWAYS));
    HANDLE foreign = CeCreateSession(&other);
    ASSERT_NE(foreign, INVALID_HANDLE_VALUE);
    // Open names the fixture's volume, while this session belongs to the other one.
    EXPECT_EQ(Open(foreign, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Closed here and not collected, because its volume is unmounted before TearDown runs.
    CloseHandle(foreign);
    CeUnmountDBVol(&other);

    CEGUID unmounted{0xdead, 0, 0, 0};
    EXPECT_EQ(CeCreateSession(&unmounted), INVALID_HANDLE_VALUE);
}

// Every record is read once, the last one too, and the position then has no
// record left.
TEST_F(CedbSession, AutoAdvancingReadsIntoTheCallersBufferWalkEveryRecord) {
    HANDLE log = Open(nullptr, CEDB_AUTOINCREMENT);
    ASSERT_NE(CeSeekDatabaseEx(log, CEDB_SEEK_BEGINNING, 0, 0, nullptr), 0u);
    std::vector<DWORD> read;
    for (;;) {
        alignas(CEPROPVAL) BYTE buffer[256];
        LPBYTE into = buffer;
        // Set again in each round, as the call takes the size by pointer.
        DWORD size = sizeof buffer;
        CEPROPID ids[] = {kWhen};
        WORD count = 1;
        // A successful read moves the position on, so the loop never seeks; the fourth read fails
        // and ends it.
        if (!CeReadRecordPropsEx(log, 0, &count, ids, &into, &size, nullptr)) break;
        EXPECT_EQ(into, buffer);
        read.push_back(reinterpret_cast<CEPROPVAL*>(buffer)->val.filetime.dwLowDateTime);
    }
    EXPECT_EQ(read, (std::vector<DWORD>{u'a', u'b', u'c'}));
    // Tells the end of the records from a read that failed for another reason.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
}

TEST_F(CedbSession, AHeaplessReadNeverGrowsTheBuffer) {
    HANDLE log = Open(nullptr, 0);
    ASSERT_NE(CeSeekDatabaseEx(log, CEDB_SEEK_BEGINNING, 0, 0, nullptr), 0u);
    // Too small for even one CEPROPVAL.
    alignas(CEPROPVAL) BYTE buffer[8];
    LPBYTE into = buffer;
    DWORD size = sizeof buffer;
    WORD count = 0;
    EXPECT_EQ(CeReadRecordPropsEx(log, 0, &count, nullptr, &into, &size, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(into, buffer);
    // Growing the buffer would take a heap, and none is given, so the flag itself is refused.
    EXPECT_EQ(CeReadRecordPropsEx(log, CEDB_ALLOWREALLOC, &count, nullptr, &into, &size, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cedb.h"
#include "platform/local_memory.h"
#include "platform/phone.h"

namespace {

FILETIME Time(DWORD low) {
    return {low, 0x01d5c000};
}

void Record(IOM kind, DWORD start, const std::u16string& number, DWORD flags = 0) {
    platform::RecordedCall call;
    call.kind = kind;
    call.start = Time(start);
    call.end = Time(start + 10);
    call.number = number;
    call.name = number.empty() ? u"" : u"Name of " + number;
    call.flags = flags;
    ASSERT_TRUE(platform::RecordCall(call));
}

struct Read {
    DWORD start;
    IOM kind;
    bool outgoing, connected, ended, roaming;
    std::u16string number;  // "-" for none
};

std::u16string Take(LPTSTR& text) {
    std::u16string value = text ? std::u16string(text) : u"-";
    if (text) LocalFree(text);
    text = nullptr;
    return value;
}

std::u16string AsText(DWORD number) {
    std::u16string text;
    for (char c : std::to_string(number)) text += static_cast<char16_t>(c);
    return text;
}

// Every record of an open log from index 0, read as the shell reads it.
std::vector<Read> ReadAll(HANDLE log) {
    std::vector<Read> records;
    DWORD last = 0;
    if (FAILED(PhoneSeekCallLog(log, CALLLOGSEEK_END, 0, &last))) return records;
    for (DWORD i = 0; i <= last; ++i) {
        EXPECT_EQ(PhoneSeekCallLog(log, CALLLOGSEEK_BEGINNING, i, nullptr), S_OK);
        CALLLOGENTRY entry{};
        entry.cbSize = sizeof entry;
        EXPECT_EQ(PhoneGetCallLogEntry(log, &entry), S_OK);
        records.push_back({entry.ftStartTime.dwLowDateTime, entry.iom, entry.fOutgoing != 0,
                           entry.fConnected != 0, entry.fEnded != 0, entry.fRoam != 0,
                           Take(entry.pszNumber)});
        Take(entry.pszName);
        Take(entry.pszNameType);
        Take(entry.pszNote);
    }
    return records;
}

// Deletes the record at the index, in recording order, from the log's
// database on its volume, as any program of the phone may.
void DeleteFromDatabase(DWORD index) {
    CEGUID volume{};
    ASSERT_TRUE(CeMountDBVolEx(&volume, u"\\pim.vol", nullptr, OPEN_EXISTING));
    CEOID oid = 0;
    HANDLE database = CeOpenDatabaseInSession(nullptr, &volume, &oid, u"clog.db", nullptr, 0, nullptr);
    ASSERT_NE(database, INVALID_HANDLE_VALUE);
    const CEOID record = CeSeekDatabaseEx(database, CEDB_SEEK_BEGINNING, index, 0, nullptr);
    EXPECT_NE(record, 0u);
    EXPECT_TRUE(CeDeleteRecord(database, record));
    CloseHandle(database);
    CeUnmountDBVol(&volume);
}

TEST(CallLog, AnEmptyLogOpensWithoutALastRecord) {
    HANDLE log = nullptr;
    ASSERT_EQ(PhoneOpenCallLog(&log), S_OK);
    DWORD index = 99;
    EXPECT_EQ(PhoneSeekCallLog(log, CALLLOGSEEK_END, 0, &index), E_FAIL);
    EXPECT_EQ(PhoneSeekCallLog(log, CALLLOGSEEK_BEGINNING, 0, &index), E_FAIL);
    EXPECT_EQ(index, 99u);
    EXPECT_EQ(PhoneCloseCallLog(log), S_OK);
    EXPECT_EQ(PhoneCloseCallLog(log), E_INVALIDARG);
}

TEST(CallLog, RecordsReadNewestFirstWithTheirKindsFlagsAndTexts) {
    Record(IOM_MISSED, 100, u"+1 555 0100");
    Record(IOM_OUTGOING, 300, u"", 0b1111);
    Record(IOM_INCOMING, 200, u"555 0200", 0b0110);
    HANDLE log = nullptr;
    ASSERT_EQ(PhoneOpenCallLog(&log), S_OK);
    const std::vector<Read> records = ReadAll(log);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].start, 300u);
    EXPECT_EQ(records[0].kind, IOM_OUTGOING);
    EXPECT_TRUE(records[0].outgoing && records[0].connected && records[0].ended && records[0].roaming);
    EXPECT_EQ(records[0].number, u"-");
    EXPECT_EQ(records[1].start, 200u);
    EXPECT_FALSE(records[1].outgoing || records[1].roaming);
    EXPECT_TRUE(records[1].connected && records[1].ended);
    EXPECT_EQ(records[1].number, u"555 0200");
    EXPECT_EQ(records[2].kind, IOM_MISSED);
    EXPECT_EQ(records[2].number, u"+1 555 0100");

    // Reading moves on; past the last record there is nothing to read.
    ASSERT_EQ(PhoneSeekCallLog(log, CALLLOGSEEK_END, 0, nullptr), S_OK);
    CALLLOGENTRY entry{};
    entry.cbSize = sizeof entry;
    ASSERT_EQ(PhoneGetCallLogEntry(log, &entry), S_OK);
    Take(entry.pszNumber);
    Take(entry.pszName);
    EXPECT_EQ(PhoneGetCallLogEntry(log, &entry), S_FALSE);
    entry.cbSize = 48;
    EXPECT_EQ(PhoneGetCallLogEntry(log, &entry), E_INVALIDARG);
    EXPECT_EQ(PhoneSeekCallLog(log, CALLLOGSEEK_BEGINNING, 3, nullptr), E_FAIL);
    PhoneCloseCallLog(log);
}

// The records the phone reads are those of "clog.db" on "\pim.vol": deleting
// one there removes it from the log.
TEST(CallLog, TheLogIsTheDatabaseOnThePimVolume) {
    Record(IOM_INCOMING, 1, u"1");
    Record(IOM_INCOMING, 2, u"2");
    DeleteFromDatabase(0);

    HANDLE log = nullptr;
    ASSERT_EQ(PhoneOpenCallLog(&log), S_OK);
    const std::vector<Read> records = ReadAll(log);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].start, 2u);
    PhoneCloseCallLog(log);
}

// Reads go on in the order of the last count; a record deleted meanwhile is
// read past in the log's order as it is then.
TEST(CallLog, ReadingOnSkipsARecordDeletedSinceTheCount) {
    for (DWORD start : {1u, 2u, 3u, 4u}) Record(IOM_INCOMING, start, u"555 0100");
    HANDLE log = nullptr;
    ASSERT_EQ(PhoneOpenCallLog(&log), S_OK);
    ASSERT_EQ(PhoneSeekCallLog(log, CALLLOGSEEK_BEGINNING, 0, nullptr), S_OK);
    std::vector<DWORD> starts;
    auto readNext = [&] {
        CALLLOGENTRY entry{};
        entry.cbSize = sizeof entry;
        const HRESULT hr = PhoneGetCallLogEntry(log, &entry);
        if (hr == S_OK) starts.push_back(entry.ftStartTime.dwLowDateTime);
        Take(entry.pszNumber);
        Take(entry.pszName);
        return hr;
    };
    ASSERT_EQ(readNext(), S_OK);
    ASSERT_EQ(readNext(), S_OK);
    // The call of start 2, next in line, goes.
    DeleteFromDatabase(1);
    EXPECT_EQ(readNext(), S_OK);
    EXPECT_EQ(readNext(), S_FALSE);
    EXPECT_EQ(starts, (std::vector<DWORD>{4, 3, 1}));
    PhoneCloseCallLog(log);
}

// Reads go on from the last record read, a few records at a time: calls
// recorded meanwhile are left out, a record deleted after it was read moves
// no other, and a seek back or forward gives the record at that position.
TEST(CallLog, ReadingOnAcrossChangesShowsEachCallOnceInTheCountsOrder) {
    // Every three calls share a start time; equal times keep their recording
    // order.
    for (DWORD i = 0; i < 30; ++i) Record(IOM_INCOMING, 1000 + i / 3, u"n" + AsText(i));
    auto atPosition = [](DWORD position) {
        const DWORD group = 9 - position / 3;
        return u"n" + AsText(3 * group + position % 3);
    };
    HANDLE log = nullptr;
    ASSERT_EQ(PhoneOpenCallLog(&log), S_OK);
    DWORD last = 0;
    ASSERT_EQ(PhoneSeekCallLog(log, CALLLOGSEEK_END, 0, &last), S_OK);
    ASSERT_EQ(last, 29u);
    auto readAt = [&](DWORD position) {
        EXPECT_EQ(PhoneSeekCallLog(log, CALLLOGSEEK_BEGINNING, position, nullptr), S_OK);
        CALLLOGENTRY entry{};
        entry.cbSize = sizeof entry;
        EXPECT_EQ(PhoneGetCallLogEntry(log, &entry), S_OK);
        Take(entry.pszName);
        return Take(entry.pszNumber);
    };
    for (DWORD i = 0; i < 10; ++i) EXPECT_EQ(readAt(i), atPosition(i)) << i;
    EXPECT_EQ(readAt(4), atPosition(4));

    Record(IOM_INCOMING, 5000, u"newest");
    Record(IOM_INCOMING, 1004, u"among them");
    DeleteFromDatabase(29);  // read at position 2
    for (DWORD i = 10; i < 30; ++i) EXPECT_EQ(readAt(i), atPosition(i)) << i;
    EXPECT_EQ(PhoneSeekCallLog(log, CALLLOGSEEK_BEGINNING, 30, nullptr), E_FAIL);

    // A new count takes the log as it is now.
    ASSERT_EQ(PhoneSeekCallLog(log, CALLLOGSEEK_END, 0, &last), S_OK);
    EXPECT_EQ(last, 30u);
    EXPECT_EQ(readAt(0), u"newest");
    EXPECT_EQ(readAt(1), u"n27");
    EXPECT_EQ(readAt(2), u"n28");
    EXPECT_EQ(readAt(3), u"n24");
    PhoneCloseCallLog(log);
}

}  // namespace

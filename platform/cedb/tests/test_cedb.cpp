/*
 * Drives the record store through its device calls (mount, create, open, seek, read, write,
 * delete, notify) and checks results, last errors and the rows in the volume file. The fixture
 * mounts an emptied volume holding one database, hands out handles and closes them before it
 * unmounts. Helpers build property values and sort orders, and turn what a read gives into plain
 * strings. That lets a slow walk, seeking and reading record by record, stand as the reference for
 * the one-call walks and the paged reads. Some tests open the same file with SQLite directly, to
 * drop tables or to put in rows that the store's own writes never make.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/cedb.h"
#include "veltra/testing/Wait.h"

namespace {

// A property id holds an index in its high 16 bits and the value's type in its low 16, so kRank is
// 65536 + 3 = 65539, the number seen in expected strings. The indexes rise from name to score, so
// the ids ascend in this order; the tests that build a record's row by hand depend on it.
constexpr CEPROPID kName = (0 << 16) | CEVT_LPWSTR;
constexpr CEPROPID kRank = (1 << 16) | CEVT_I4;
constexpr CEPROPID kGroup = (2 << 16) | CEVT_LPWSTR;
constexpr CEPROPID kWhen = (3 << 16) | CEVT_FILETIME;
constexpr CEPROPID kData = (4 << 16) | CEVT_BLOB;
constexpr CEPROPID kScore = (5 << 16) | CEVT_R8;

// The keys are given in order of weight, the leading one first, each with its own flags such as
// the descending one, while keyFlags speaks for the whole order (unique). The number of keys must
// stay within the structure's fixed arrays; nothing here checks it, and the tests pass three at
// most.
SORTORDERSPECEX Sort(std::vector<std::pair<CEPROPID, DWORD>> keys, WORD keyFlags = 0) {
    SORTORDERSPECEX sort{};
    sort.wVersion = SORTORDERSPECEX_VERSION;
    sort.wNumProps = static_cast<WORD>(keys.size());
    sort.wKeyFlags = keyFlags;
    for (size_t i = 0; i < keys.size(); ++i) {
        sort.rgPropID[i] = keys[i].first;
        sort.rgdwFlags[i] = keys[i].second;
    }
    return sort;
}

// The value only points at the text, so the text must outlive each use of the value. Literals do
// by themselves; a test that builds a name at run time keeps the string in a variable of its own
// until the write is done. The cast is there because the structure's pointer is not const.
CEPROPVAL Text(CEPROPID id, const char16_t* text) {
    CEPROPVAL value{};
    value.propid = id;
    value.val.lpwstr = const_cast<LPWSTR>(text);
    return value;
}

CEPROPVAL Int(CEPROPID id, LONG number) {
    CEPROPVAL value{};
    value.propid = id;
    value.val.lVal = number;
    return value;
}

// Takes any double, a NaN too, which one of the tests writes on purpose to see it read back as a
// missing property.
CEPROPVAL Real(CEPROPID id, double number) {
    CEPROPVAL value{};
    value.propid = id;
    value.val.dblVal = number;
    return value;
}

// Bytes the caller keeps for as long as the value is used.
CEPROPVAL Blob(CEPROPID id, const BYTE* bytes, DWORD size) {
    CEPROPVAL value{};
    value.propid = id;
    value.val.blob = {size, const_cast<BYTE*>(bytes)};
    return value;
}

// The low half comes first, as in FILETIME itself, while Described prints the high half first:
// When(kWhen, 5, 9) reads as "9/5".
CEPROPVAL When(CEPROPID id, DWORD low, DWORD high) {
    CEPROPVAL value{};
    value.propid = id;
    value.val.filetime = {low, high};
    return value;
}

// Gives each test a mounted volume with one database "people", whose declared order on the name is
// unique. Handles taken through Open are closed by the fixture; a test that closes them itself
// must also empty m_handles, and one that unmounts the volume must mount it again into m_volume,
// since TearDown uses both.
class Cedb : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory may still be there from an earlier test, which counts as success.
        ASSERT_TRUE(CreateDirectory(u"\\Data", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        // CREATE_ALWAYS empties a volume file that an earlier test left, so that a test starts
        // without its databases and records.
        ASSERT_TRUE(CeMountDBVolEx(&m_volume, u"\\Data\\test.vol", nullptr, CREATE_ALWAYS));
        CEDBASEINFOEX info{};
        info.wVersion = CEDBASEINFOEX_VERSION;
        info.dwFlags = CEDB_VALIDNAME | CEDB_VALIDSORTSPEC;
        // The copy writes six characters and no terminator; the zeroed structure supplies it.
        std::u16string(u"people").copy(info.szDbaseName, 6);
        info.wNumSortOrder = 1;
        // With this order declared, two records with the same name cannot both be written,
        // whichever handle writes them. Records without a name do not collide with each other, and
        // several tests rely on that.
        info.rgSortSpecs[0] = Sort({{kName, 0}}, CEDB_SORT_UNIQUE);
        ASSERT_NE(CeCreateDatabaseWithProps(&m_volume, &info, 0, nullptr), 0u);
    }
    void TearDown() override {
        // Handles go before the volume they were opened on, so that nothing of the test still
        // refers to it when it is unmounted.
        for (HANDLE handle : m_handles) CloseHandle(handle);
        CeUnmountDBVol(&m_volume);
    }

    // An oid of 0 makes the store look the database up by name, and the name is in other letters'
    // case than the one it was created with, so each open also relies on names being compared
    // without case. A refused open is returned as it is, for the caller to check, and only a valid
    // handle is kept for closing.
    HANDLE Open(SORTORDERSPECEX* sort, DWORD flags = 0, CENOTIFYREQUEST* notify = nullptr) {
        CEOID oid = 0;
        HANDLE handle = CeOpenDatabaseInSession(nullptr, &m_volume, &oid, u"PEOPLE", sort, flags, notify);
        if (handle != INVALID_HANDLE_VALUE) m_handles.push_back(handle);
        return handle;
    }

    // An empty list is allowed and writes a record with no properties at all. The assertion leaves
    // only this helper, not the test that called it: the test runs on after a failed write, with
    // the failure noted.
    void Add(HANDLE handle, std::vector<CEPROPVAL> values) {
        ASSERT_NE(CeWriteRecordProps(handle, 0, static_cast<WORD>(values.size()), values.data()), 0u)
            << GetLastError();
    }

    // The names of the records in the handle's order, from the beginning.
    std::vector<std::u16string> Names(HANDLE handle) {
        // One buffer serves the whole walk: it starts null, the reads grow it through
        // CEDB_ALLOWREALLOC, and it is freed once at the end. The names are copied out of it
        // before the next read overwrites them. A record without a name gives "-", so that it
        // still shows its place in the order.
        std::vector<std::u16string> names;
        LPBYTE buffer = nullptr;
        DWORD size = 0;
        CEPROPID id = kName;
        for (CEOID oid = CeSeekDatabaseEx(handle, CEDB_SEEK_BEGINNING, 0, 0, nullptr); oid;
             oid = CeSeekDatabaseEx(handle, CEDB_SEEK_CURRENT, 1, 0, nullptr)) {
            WORD count = 1;
            if (!CeReadRecordProps(handle, CEDB_ALLOWREALLOC, &count, &id, &buffer, &size)) break;
            const auto* value = reinterpret_cast<CEPROPVAL*>(buffer);
            names.push_back(value->wFlags & CEDB_PROPNOTFOUND ? u"-" : value->val.lpwstr);
        }
        LocalFree(buffer);
        return names;
    }

    // Filled by the mount; its Data1 is the number under which the process keeps the mounted
    // volume.
    CEGUID m_volume{};
    std::vector<HANDLE> m_handles;
};

TEST(CedbVolume, MountingAMissingVolumeFailsAndCreatesNothing) {
    CEGUID volume{};
    EXPECT_FALSE(CeMountDBVolEx(&volume, u"\\missing.vol", nullptr, OPEN_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The refused mount must not leave an empty file behind, which a later open would find as a
    // volume whose data is lost.
    EXPECT_EQ(GetFileAttributes(u"\\missing.vol"), INVALID_FILE_ATTRIBUTES);

    ASSERT_TRUE(CeMountDBVolEx(&volume, u"\\missing.vol", nullptr, OPEN_ALWAYS));
    CEGUID again{};
    // The path in another case names the volume already mounted, so the mount gives the same
    // identifier and counts one mount more rather than opening a second volume.
    ASSERT_TRUE(CeMountDBVolEx(&again, u"\\MISSING.vol", nullptr, OPEN_EXISTING));
    EXPECT_EQ(again.Data1, volume.Data1);
    // Two mounts need two unmounts, through either copy of the identifier. The third finds nothing
    // mounted and fails.
    EXPECT_TRUE(CeUnmountDBVol(&again));
    EXPECT_TRUE(CeUnmountDBVol(&volume));
    EXPECT_FALSE(CeUnmountDBVol(&volume));

    // The file is a page of letters, not empty, so it is neither a missing volume nor one whose
    // data was lost: it is no database at all, which a mount reports as a bad format.
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\junk.vol", std::string(4096, 'x')));
    EXPECT_FALSE(CeMountDBVolEx(&volume, u"\\junk.vol", nullptr, OPEN_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
}

// A volume written before the records of its databases were counted is
// counted when mounted; the count follows writes and deletes from then on.
TEST(CedbVolume, VolumesWrittenBeforeRecordsWereCountedAreCountedWhenMounted) {
    // This database declares no sort order, so the records need no names and only the count is at
    // stake.
    CEGUID volume{};
    ASSERT_TRUE(CeMountDBVolEx(&volume, u"\\old.vol", nullptr, CREATE_ALWAYS));
    CEDBASEINFOEX info{};
    info.wVersion = CEDBASEINFOEX_VERSION;
    info.dwFlags = CEDB_VALIDNAME;
    std::u16string(u"calls").copy(info.szDbaseName, 5);
    ASSERT_NE(CeCreateDatabaseWithProps(&volume, &info, 0, nullptr), 0u);
    auto open = [&] {
        CEOID oid = 0;
        return CeOpenDatabaseInSession(nullptr, &volume, &oid, u"calls", nullptr, 0, nullptr);
    };
    HANDLE handle = open();
    // The first id is kept because later ids are checked against it: objects takes its ids from
    // AUTOINCREMENT, so three writes in a row give first, first + 1 and first + 2.
    CEOID first = 0;
    for (LONG rank : {1, 2, 3}) {
        CEPROPVAL value = Int(kRank, rank);
        const CEOID written = CeWriteRecordProps(handle, 0, 1, &value);
        ASSERT_NE(written, 0u);
        if (!first) first = written;
    }
    // Closed and unmounted before the file is edited, so that the next mount opens it afresh and
    // looks at its tables again.
    CloseHandle(handle);
    ASSERT_TRUE(CeUnmountDBVol(&volume));

    std::string host;
    ASSERT_TRUE(platform::DevicePathToHost(u"\\old.vol", host));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(host.c_str(), &db), SQLITE_OK);
    // Without this table the file looks like one written before counts were kept. The mount then
    // finds four of the five schema objects it looks for, so it takes the write lock, creates the
    // table again and fills it by counting the rows of objects.
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE counts", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    ASSERT_TRUE(CeMountDBVolEx(&volume, u"\\old.vol", nullptr, OPEN_EXISTING));
    handle = open();
    DWORD count = 0;
    CEOID newest = 0;
    ASSERT_TRUE(platform::CountRecords(handle, &count, &newest));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(newest, first + 2);
    CEPROPVAL value = Int(kRank, 4);
    ASSERT_NE(CeWriteRecordProps(handle, 0, 1, &value), 0u);
    ASSERT_TRUE(CeDeleteRecord(handle, first));
    ASSERT_TRUE(CeDeleteRecord(handle, first + 1));
    ASSERT_TRUE(platform::CountRecords(handle, &count, &newest));
    // Three counted at the mount, one written and two deleted leave 2. The newest is the record
    // written after the mount, first + 3, as deleted ids are not given out again.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(newest, first + 3);
    CloseHandle(handle);
    EXPECT_TRUE(CeUnmountDBVol(&volume));
}

// The catalogue keeps each name case-folded in a unique column, so "People" meets the "people"
// that the fixture made. Opening a name that no database has gives the invalid handle and creates
// nothing.
TEST_F(Cedb, CreatingAnExistingNameFailsWhateverItsCase) {
    CEDBASEINFOEX info{};
    info.wVersion = CEDBASEINFOEX_VERSION;
    info.dwFlags = CEDB_VALIDNAME;
    std::u16string(u"People").copy(info.szDbaseName, 6);
    EXPECT_EQ(CeCreateDatabaseWithProps(&m_volume, &info, 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DUP_NAME));
    CEOID oid = 0;
    EXPECT_EQ(CeOpenDatabaseInSession(nullptr, &m_volume, &oid, u"nobody", nullptr, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST_F(Cedb, SortOrdersCompareTextsByUtf16UnitsInEitherDirection) {
    HANDLE writer = Open(nullptr);
    // U+1F600 is a surrogate pair (D83D DE00): by code units below U+FF21.
    for (const char16_t* name : {u"b", u"\u65e5", u"Z", u"\U0001F600", u"a", u"\uFF21", u"\u00e9"})
        Add(writer, {Text(kName, name)});
    Add(writer, {Int(kRank, 5)});  // no name: ordered before every text
    // A handle without a sort order gives the records in the order they were written, which is the
    // order of their ids.
    EXPECT_EQ(Names(writer), (std::vector<std::u16string>{u"b", u"\u65e5", u"Z", u"\U0001F600", u"a",
                                                          u"\uFF21", u"\u00e9", u"-"}));

    SORTORDERSPECEX up = Sort({{kName, 0}});
    // By first code unit the texts go Z (5A), a (61), b (62), é (E9), then 65E5, D83D and FF21.
    // The record without a name comes before them, and the descending order below is the exact
    // reverse, with that record last.
    EXPECT_EQ(Names(Open(&up)), (std::vector<std::u16string>{u"-", u"Z", u"a", u"b", u"\u00e9", u"\u65e5",
                                                             u"\U0001F600", u"\uFF21"}));
    SORTORDERSPECEX down = Sort({{kName, CEDB_SORT_DESCENDING}});
    EXPECT_EQ(Names(Open(&down)), (std::vector<std::u16string>{u"\uFF21", u"\U0001F600", u"\u65e5", u"\u00e9",
                                                               u"b", u"a", u"Z", u"-"}));
}

TEST_F(Cedb, ValueSeeksFindTheRunOfEqualLeadingKeys) {
    // The middle key runs the other way from its neighbours, so the whole order is w2, then x3,
    // x2, x1, then y7. A seek by values may name one or more of the leading keys, and finds the
    // run of records equal in those.
    SORTORDERSPECEX sort = Sort({{kGroup, 0}, {kRank, CEDB_SORT_DESCENDING}, {kName, 0}});
    HANDLE handle = Open(&sort);
    Add(handle, {Text(kGroup, u"x"), Int(kRank, 1), Text(kName, u"x1")});
    Add(handle, {Text(kGroup, u"y"), Int(kRank, 7), Text(kName, u"y7")});
    Add(handle, {Text(kGroup, u"x"), Int(kRank, 3), Text(kName, u"x3")});
    Add(handle, {Text(kGroup, u"x"), Int(kRank, 2), Text(kName, u"x2")});
    Add(handle, {Text(kGroup, u"w"), Int(kRank, 2), Text(kName, u"w2")});

    struct Case {
        std::vector<CEPROPVAL> key;
        std::vector<std::u16string> names;
    };
    // Group x alone gives its three records by falling rank; group x with rank 2 narrows the run
    // to x2; group v matches nothing, so the very first seek already ends the loop.
    const std::vector<Case> cases{
        {{Text(kGroup, u"x")}, {u"x3", u"x2", u"x1"}},
        {{Text(kGroup, u"x"), Int(kRank, 2)}, {u"x2"}},
        {{Text(kGroup, u"v")}, {}},
    };
    for (const Case& c : cases) {
        std::vector<CEPROPVAL> key = c.key;
        std::vector<std::u16string> names;
        LPBYTE buffer = nullptr;
        DWORD size = 0;
        CEPROPID id = kName;
        for (CEOID oid =
                 CeSeekDatabaseEx(handle, CEDB_SEEK_VALUEFIRSTEQUAL, reinterpret_cast<DWORD_PTR>(key.data()),
                                  static_cast<WORD>(key.size()), nullptr);
             oid;
             oid = CeSeekDatabaseEx(handle, CEDB_SEEK_VALUENEXTEQUAL, reinterpret_cast<DWORD_PTR>(key.data()),
                                    static_cast<WORD>(key.size()), nullptr)) {
            WORD count = 1;
            ASSERT_NE(CeReadRecordProps(handle, CEDB_ALLOWREALLOC, &count, &id, &buffer, &size), 0u);
            names.push_back(reinterpret_cast<CEPROPVAL*>(buffer)->val.lpwstr);
        }
        // A run that ends and a run that was empty from the start leave the same error, which
        // tells the end of the records from a failed seek.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
        EXPECT_EQ(names, c.names);
        LocalFree(buffer);
    }
    // The next equal record after a walk from the beginning: w2, then x3.
    ASSERT_NE(CeSeekDatabaseEx(handle, CEDB_SEEK_BEGINNING, 0, 0, nullptr), 0u);
    // The cursor stands on w2, just before the run, so the next equal record is the run's first
    // one: the seek does not need a VALUEFIRSTEQUAL before it.
    CEPROPVAL x = Text(kGroup, u"x");
    EXPECT_NE(CeSeekDatabaseEx(handle, CEDB_SEEK_VALUENEXTEQUAL, reinterpret_cast<DWORD_PTR>(&x), 1, nullptr),
              0u);
    // A key that is not the sort order's leading property is refused.
    CEPROPVAL rank = Int(kRank, 2);
    EXPECT_EQ(
        CeSeekDatabaseEx(handle, CEDB_SEEK_VALUEFIRSTEQUAL, reinterpret_cast<DWORD_PTR>(&rank), 1, nullptr),
        0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// One record as a read lays it out, for comparing two ways of reading it.
std::string Described(CEOID oid, const CEPROPVAL* values, WORD count) {
    // A record with id 5, name "b" and rank 2 becomes "5: 31=98, 65539=2". Texts are written as
    // numbers of code units, each with a comma, so that an empty text ("31=") differs from a
    // missing property ("31=none") and odd units cannot be mistaken for others.
    std::string text = std::to_string(oid) + ":";
    for (WORD i = 0; i < count; ++i) {
        const CEPROPVAL& value = values[i];
        text += " " + std::to_string(value.propid) + "=";
        // The flag is looked at before the value, since a missing property has no text or bytes to
        // follow: its pointer may be null.
        if (value.wFlags & CEDB_PROPNOTFOUND) {
            text += "none";
            continue;
        }
        switch (TypeFromPropID(value.propid)) {
            case CEVT_LPWSTR:
                for (const char16_t* c = value.val.lpwstr; *c; ++c) text += std::to_string(*c) + ",";
                break;
            case CEVT_BLOB:
                // Taken by size, not to a terminator, so zero bytes inside a blob are kept and
                // compared.
                text +=
                    std::string(reinterpret_cast<const char*>(value.val.blob.lpb), value.val.blob.dwCount);
                break;
            case CEVT_FILETIME:
                text += std::to_string(value.val.filetime.dwHighDateTime) + "/" +
                        std::to_string(value.val.filetime.dwLowDateTime);
                break;
            case CEVT_R8:
                // std::to_string keeps six decimals, enough for the scores used here; values that
                // differ only beyond that would read alike.
                text += std::to_string(value.val.dblVal);
                break;
            default:
                text += std::to_string(value.val.lVal);
        }
    }
    return text;
}

// The records of the handle's order (with key values, the run of them) with
// the properties (all of them where none are named), by seeking and reading
// record by record.
std::vector<std::string> Seeking(HANDLE handle, std::vector<CEPROPVAL> key, std::vector<CEPROPID> read) {
    // The key list is a copy of its own and does not change below, so the pointer taken here stays
    // good for each seek of the walk.
    const auto keyValue = reinterpret_cast<DWORD_PTR>(key.data());
    const auto keyCount = static_cast<WORD>(key.size());
    std::vector<std::string> records;
    LPBYTE buffer = nullptr;
    DWORD size = 0;
    // Without key values the walk goes from the beginning one record at a time; with them it goes
    // through the run of equal records only. Both forms end when a seek gives 0.
    for (CEOID oid = key.empty()
                         ? CeSeekDatabaseEx(handle, CEDB_SEEK_BEGINNING, 0, 0, nullptr)
                         : CeSeekDatabaseEx(handle, CEDB_SEEK_VALUEFIRSTEQUAL, keyValue, keyCount, nullptr);
         oid; oid = key.empty()
                        ? CeSeekDatabaseEx(handle, CEDB_SEEK_CURRENT, 1, 0, nullptr)
                        : CeSeekDatabaseEx(handle, CEDB_SEEK_VALUENEXTEQUAL, keyValue, keyCount, nullptr)) {
        // Set again on each pass, because the read puts the number of properties it gave into it;
        // with no ids named, 0 and a null list ask for everything the record has.
        WORD count = static_cast<WORD>(read.size());
        if (CeReadRecordProps(handle, CEDB_ALLOWREALLOC, &count, read.empty() ? nullptr : read.data(),
                              &buffer, &size) != oid) {
            // A failure becomes an entry of the result, so that a comparison with the expected
            // records fails instead of passing on a shortened list.
            records.push_back("read failed");
            break;
        }
        records.push_back(Described(oid, reinterpret_cast<CEPROPVAL*>(buffer), count));
    }
    LocalFree(buffer);
    return records;
}

// The same in one walk; `most` records at most.
std::vector<std::string> Walking(HANDLE handle, std::vector<CEPROPVAL> key, std::vector<CEPROPID> read,
                                 size_t most = SIZE_MAX) {
    std::vector<std::string> records;
    // Each record is turned into a string inside the visitor, while its values are still there to
    // be read. The visitor adds the record before it compares, so `most` of 1 ends the walk after
    // the first record. A walk that fails part of the way keeps the records already given and adds
    // "walk failed" at the end, which is why tests look at the last entry.
    if (!platform::ReadRecordsInOrder(handle, key.data(), static_cast<WORD>(key.size()), read.data(),
                                      static_cast<WORD>(read.size()),
                                      [&](CEOID oid, const CEPROPVAL* values, WORD count) {
                                          records.push_back(Described(oid, values, count));
                                          return records.size() < most;
                                      }))
        records.push_back("walk failed");
    return records;
}

// A walk in one read gives what seeking and reading record by record gives,
// in every kind of order, for runs of equal keys and for missing properties
// (a record with none at all among them).
TEST_F(Cedb, AWalkInOneReadGivesWhatSeekingAndReadingGives) {
    HANDLE writer = Open(nullptr);
    // The zero in the middle shows that a blob is measured by its size and not cut at a zero byte.
    const BYTE bytes[] = {'b', 0, 'y'};
    const CEPROPVAL blob = Blob(kData, bytes, sizeof bytes);
    const CEPROPVAL when = When(kWhen, 5, 9);
    Add(writer, {Text(kGroup, u"x"), Int(kRank, 1), Text(kName, u"x1"), blob});
    Add(writer, {Text(kGroup, u"y"), Int(kRank, 7), Text(kName, u"y7"), when});
    Add(writer, {Text(kGroup, u"x"), Int(kRank, 3), Text(kName, u"x\u00e93")});
    Add(writer, {Text(kGroup, u"x"), Text(kName, u"x-")});
    Add(writer, {});
    Add(writer, {Int(kRank, 2), Text(kName, u"none")});
    // An empty group is a value: it is found by a key of empty text, and it sorts apart from the
    // records that have no group.
    Add(writer, {Text(kGroup, u""), Int(kRank, 2), Text(kName, u"empty")});

    struct Case {
        std::vector<std::pair<CEPROPID, DWORD>> sort;  // none: creation order
        std::vector<CEPROPVAL> key;
        std::vector<CEPROPID> read;
    };
    // Among the cases are a list that asks for the same property twice, a run holding a record
    // that lacks the second key, a run for the empty text and a key that no record has, where both
    // ways must give nothing.
    const Case cases[] = {
        {{}, {}, {kName, kRank, kData, kWhen}},
        {{{kGroup, 0}}, {}, {kName, kGroup}},
        {{{kGroup, CEDB_SORT_DESCENDING}}, {}, {kName, kGroup}},
        {{{kRank, 0}}, {}, {kName}},
        {{{kRank, CEDB_SORT_DESCENDING}}, {}, {kName, kRank}},
        {{{kGroup, CEDB_SORT_DESCENDING}, {kRank, 0}}, {}, {kRank, kName, kRank}},
        {{{kGroup, 0}, {kRank, CEDB_SORT_DESCENDING}}, {Text(kGroup, u"x")}, {kName, kData, kRank, kGroup}},
        {{{kGroup, 0}, {kRank, 0}}, {Text(kGroup, u"x"), Int(kRank, 3)}, {kWhen, kName}},
        {{{kGroup, 0}}, {Text(kGroup, u"")}, {kName}},
        {{{kGroup, 0}}, {Text(kGroup, u"z")}, {kName}},
        {{{kRank, 0}}, {Int(kRank, 2)}, {kName, kRank}},
    };
    for (const Case& c : cases) {
        SORTORDERSPECEX sort = Sort(c.sort);
        HANDLE handle = Open(c.sort.empty() ? nullptr : &sort);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        // Both ways start from the beginning or from the first equal record by themselves, so it
        // does not matter which of the two the compiler runs first.
        EXPECT_EQ(Walking(handle, c.key, c.read), Seeking(handle, c.key, c.read))
            << c.sort.size() << " keys, " << c.key.size() << " values";
    }

    // The visitor ends the walk; a key that does not lead the order is refused.
    SORTORDERSPECEX byGroup = Sort({{kGroup, 0}});
    HANDLE handle = Open(&byGroup);
    CEPROPID name = kName;
    int visited = 0;
    // The visitor answers true once and then false, so it is called twice, and a walk it ended
    // still counts as a success.
    EXPECT_TRUE(platform::ReadRecordsInOrder(handle, nullptr, 0, &name, 1,
                                             [&](CEOID, const CEPROPVAL*, WORD) { return ++visited < 2; }));
    EXPECT_EQ(visited, 2);
    CEPROPVAL rank = Int(kRank, 2);
    EXPECT_FALSE(platform::ReadRecordsInOrder(handle, &rank, 1, &name, 1,
                                              [](CEOID, const CEPROPVAL*, WORD) { return true; }));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A handle walks again and again, in walks of every shape one after another
// (other keys, other properties, a walk the visitor ends early) and after
// writes, each giving what seeking and reading gives at that moment.
TEST_F(Cedb, WalksOneAfterAnotherOnOneHandleEachGiveTheirOwnRecords) {
    HANDLE writer = Open(nullptr);
    // Much longer than the other names, so that walks with long and short values follow each other
    // on one handle and what one read leaves in its storage would show in the next.
    const std::u16string longName(200, u'w');
    const BYTE bytes[] = {'l', 'o', 'n', 'g', 'e', 'r', ' ', 'b', 'l', 'o', 'b'};
    const CEPROPVAL blob = Blob(kData, bytes, sizeof bytes);
    Add(writer, {Text(kGroup, u"x"), Int(kRank, 4), Text(kName, longName.c_str()), blob});
    Add(writer, {Text(kGroup, u"y"), Int(kRank, 1), Text(kName, u"b")});
    Add(writer, {Text(kGroup, u"x"), Int(kRank, 2), Text(kName, u"c")});
    Add(writer, {Text(kGroup, u"y"), Int(kRank, 9), Text(kName, u"dd")});
    Add(writer, {Text(kGroup, u"x"), Text(kName, u"e")});
    // Names that share their start, one of them all of another.
    Add(writer, {Text(kGroup, u"z"), Text(kName, u"zprefab"), Int(kRank, 5)});
    Add(writer, {Text(kGroup, u"z"), Text(kName, u"zpre")});
    Add(writer, {Text(kGroup, u"z"), Text(kName, u"zprefix")});

    SORTORDERSPECEX byGroupAndName = Sort({{kGroup, 0}, {kName, CEDB_SORT_DESCENDING}});
    SORTORDERSPECEX byGroupAndRank = Sort({{kGroup, CEDB_SORT_DESCENDING}, {kRank, 0}});
    struct Walk {
        std::vector<CEPROPVAL> key;
        std::vector<CEPROPID> read;
    };
    // Neighbouring walks differ in the key, in the properties or in their order, and one has no
    // key at all, so that whatever a handle keeps from the walk before is of the wrong shape for
    // the next.
    const std::vector<Walk> walks = {
        {{Text(kGroup, u"x")}, {kName, kData, kRank}},
        {{Text(kGroup, u"y")}, {kRank}},
        {{}, {kName, kGroup}},
        {{Text(kGroup, u"x")}, {kData, kName}},
        {{Text(kGroup, u"z")}, {kName}},
        {{Text(kGroup, u"y")}, {kName, kData, kRank}},
    };
    std::u16string written = u"a much longer name than any so far";
    for (SORTORDERSPECEX* sort : {static_cast<SORTORDERSPECEX*>(nullptr), &byGroupAndName, &byGroupAndRank}) {
        HANDLE handle = Open(sort);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        for (int round = 0; round < 2; ++round) {
            for (const Walk& walk : walks) {
                // A handle without a sort order has no leading key to match, so only the walk
                // through all the records applies to it.
                if (!sort && !walk.key.empty()) continue;
                // Read once before the walks, as the reference for both: the walk cut off after
                // one record must give the first entry, or nothing for an empty run, and the full
                // walk right after it must give them all.
                const std::vector<std::string> seeking = Seeking(handle, walk.key, walk.read);
                // A walk the visitor ends leaves nothing behind for the next.
                EXPECT_EQ(
                    Walking(handle, walk.key, walk.read, 1),
                    std::vector<std::string>(seeking.begin(), seeking.begin() + (seeking.empty() ? 0 : 1)));
                EXPECT_EQ(Walking(handle, walk.key, walk.read), seeking)
                    << (sort ? sort->rgdwFlags[0] : 2) << " round " << round << ", " << walk.key.size()
                    << " keys, " << walk.read.size() << " properties";
            }
            // The next round walks what the writes leave.
            written += u'+';
            // The name grows by one character per round, which keeps it unique, as the database
            // demands, and longer than the one written the round before.
            Add(writer, {Text(kGroup, u"x"), Int(kRank, 3), Text(kName, written.c_str())});
            // An offset of 1 from the beginning is the second record in the order of writing. The
            // first one, with the long name and the blob, therefore stays for every round, and the
            // number of records stays at eight.
            const CEOID gone = CeSeekDatabaseEx(writer, CEDB_SEEK_BEGINNING, 1, 0, nullptr);
            ASSERT_NE(gone, 0u);
            ASSERT_TRUE(CeDeleteRecord(writer, gone));
        }
    }
}

// Reading on from a record, a few records at a time, gives what seeking and
// reading record by record gives in an order of one key, either way, with
// runs of equal keys and records without the key. Records written after the
// newest id of a count are left out, and a record deleted meanwhile is read
// on from all the same.
TEST_F(Cedb, ReadingOnFromARecordGivesWhatSeekingAndReadingGives) {
    HANDLE writer = Open(nullptr);
    // The equal ranks and groups make runs in which only the id can tell where to read on. The two
    // lists leave the key out for the same records, r3 and r6, while r4 and r9 have a group that
    // is present but empty.
    const LONG ranks[] = {3, 1, 3, 0, 2, 3, 0, 1, 5, 2};  // 0: none
    const char16_t* groups[] = {u"b", u"a", u"b", nullptr, u"", u"b", nullptr, u"a", u"c", u""};
    const std::u16string names[] = {u"r0", u"r1", u"r2", u"r3", u"r4", u"r5", u"r6", u"r7", u"r8", u"r9"};
    for (size_t i = 0; i < std::size(ranks); ++i) {
        std::vector<CEPROPVAL> values{Text(kName, names[i].c_str())};
        if (ranks[i]) values.push_back(Int(kRank, ranks[i]));
        if (groups[i]) values.push_back(Text(kGroup, groups[i]));
        Add(writer, values);
    }
    DWORD count = 0;
    CEOID newest = 0;
    // Taken before the two late records are written, so their ids are above `newest` and the reads
    // bounded by it must not give them.
    ASSERT_TRUE(platform::CountRecords(writer, &count, &newest));
    EXPECT_EQ(count, std::size(ranks));
    Add(writer, {Text(kName, u"late"), Int(kRank, 4), Text(kGroup, u"b")});
    Add(writer, {Text(kName, u"late, without keys")});

    const std::pair<CEPROPID, DWORD> orders[] = {
        {kRank, 0}, {kRank, CEDB_SORT_DESCENDING}, {kGroup, 0}, {kGroup, CEDB_SORT_DESCENDING}};
    for (const auto& [key, direction] : orders) {
        SORTORDERSPECEX sort = Sort({{key, direction}});
        HANDLE handle = Open(&sort);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        // The sort key is asked for first, so that values[0] is what the next page reads on from;
        // the name in values[1] serves to tell the records apart.
        CEPROPID read[] = {key, kName};
        std::vector<std::string> seeking;
        LPBYTE buffer = nullptr;
        DWORD size = 0;
        for (CEOID oid = CeSeekDatabaseEx(handle, CEDB_SEEK_BEGINNING, 0, 0, nullptr); oid;
             oid = CeSeekDatabaseEx(handle, CEDB_SEEK_CURRENT, 1, 0, nullptr)) {
            WORD readCount = 2;
            ASSERT_EQ(CeReadRecordProps(handle, CEDB_ALLOWREALLOC, &readCount, read, &buffer, &size), oid);
            const auto* values = reinterpret_cast<CEPROPVAL*>(buffer);
            // Seeks know no newest id, so the reference leaves the late records out by the start
            // of their names. The ten written before the count remain.
            if (std::u16string(values[1].val.lpwstr).rfind(u"late", 0) != 0)
                seeking.push_back(Described(oid, values, 2));
        }
        LocalFree(buffer);
        ASSERT_EQ(seeking.size(), std::size(ranks));

        // Reads on from the last record given, which the walk keeps a copy
        // of.
        for (DWORD most : {1u, 2u, 3u, 100u}) {
            std::vector<std::string> walked;
            // An id of 0 starts at the beginning of the order; after that, the id and key of the
            // last record given say where the next page begins.
            CEOID after = 0;
            CEPROPVAL afterKey{};
            std::u16string afterText;
            for (;;) {
                DWORD given = 0;
                ASSERT_TRUE(platform::ReadRecordsAfter(handle, after, &afterKey, newest, 0, most, read, 2,
                                                       [&](CEOID oid, const CEPROPVAL* values, WORD n) {
                                                           walked.push_back(Described(oid, values, n));
                                                           after = oid;
                                                           // The copied value still points at text that belongs
                                                           // to the read. For a text key the characters are
                                                           // therefore copied to afterText and the pointer
                                                           // turned to them. A missing key keeps its flag,
                                                           // which tells the next read that it continues among
                                                           // the records without the key.
                                                           afterKey = values[0];
                                                           if (TypeFromPropID(key) == CEVT_LPWSTR &&
                                                               !(values[0].wFlags & CEDB_PROPNOTFOUND)) {
                                                               afterText = values[0].val.lpwstr;
                                                               afterKey.val.lpwstr = afterText.data();
                                                           }
                                                           ++given;
                                                           return true;
                                                       }));
                // Fewer records than asked for mean the end. Three at a time, the ten records come
                // as 3, 3, 3 and 1; two at a time, five full pages are followed by an empty one
                // that ends the loop.
                if (given < most) break;
            }
            EXPECT_EQ(walked, seeking) << key << " " << direction << ", " << most << " at a time";
        }
        // Goes one beyond the last position on purpose: skipping all ten records is no failure and
        // gives none.
        for (DWORD skip = 0; skip <= seeking.size(); ++skip) {
            std::vector<std::string> walked;
            ASSERT_TRUE(platform::ReadRecordsAfter(handle, 0, nullptr, newest, skip, 1, read, 2,
                                                   [&](CEOID oid, const CEPROPVAL* values, WORD n) {
                                                       walked.push_back(Described(oid, values, n));
                                                       return true;
                                                   }));
            EXPECT_EQ(walked, skip < seeking.size() ? std::vector<std::string>{seeking[skip]}
                                                    : std::vector<std::string>{})
                << key << " " << direction << ", skipping " << skip;
        }
    }

    // By rank descending: r8 (5), then r0, r2, r5 (3). Reading on from r2
    // after it is deleted gives r5.
    SORTORDERSPECEX byRank = Sort({{kRank, CEDB_SORT_DESCENDING}});
    // Skipping two from the start of this order passes r8 and r0 and gives r2. Its key is a
    // number, so the copied value holds no pointer and can be used after the read is over.
    HANDLE handle = Open(&byRank);
    CEPROPID read[] = {kRank, kName};
    CEOID r2 = 0;
    CEPROPVAL r2Key{};
    ASSERT_TRUE(platform::ReadRecordsAfter(handle, 0, nullptr, newest, 2, 1, read, 2,
                                           [&](CEOID oid, const CEPROPVAL* values, WORD) {
                                               r2 = oid;
                                               r2Key = values[0];
                                               return true;
                                           }));
    ASSERT_TRUE(CeDeleteRecord(writer, r2));
    std::u16string next;
    ASSERT_TRUE(platform::ReadRecordsAfter(handle, r2, &r2Key, newest, 0, 1, read, 2,
                                           [&](CEOID, const CEPROPVAL* values, WORD) {
                                               next = values[1].val.lpwstr;
                                               return true;
                                           }));
    EXPECT_EQ(next, u"r5");
    // The two late records counted, r2 no longer.
    ASSERT_TRUE(platform::CountRecords(handle, &count, nullptr));
    // Ten at first, two late ones, one deleted: 11. The count takes in the late records because it
    // has no newest id to stop at.
    EXPECT_EQ(count, std::size(ranks) + 1);

    // Only a handle sorted by one key reads on.
    CEPROPID name = kName;
    SORTORDERSPECEX twoKeys = Sort({{kRank, 0}, {kName, 0}});
    // The writer has no sort order and the other handle has two keys, so both fall outside the
    // single key that a place to read on from is made of.
    for (HANDLE refused : {writer, Open(&twoKeys)}) {
        EXPECT_FALSE(platform::ReadRecordsAfter(refused, 0, nullptr, 0, 0, 1, &name, 1,
                                                [](CEOID, const CEPROPVAL*, WORD) { return true; }));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST_F(Cedb, ReadsGrowTheBufferAndMarkMissingProperties) {
    HANDLE handle = Open(nullptr);
    LPBYTE buffer = nullptr;
    DWORD size = 0;
    WORD count = 0;
    // The database is still empty, so the handle stands on no record and there is nothing to read.
    EXPECT_EQ(CeReadRecordProps(handle, CEDB_ALLOWREALLOC, &count, nullptr, &buffer, &size), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));

    // 300 units take 600 bytes without the terminator, so the size needed is certain to pass both
    // the 16 bytes given first and the bound checked below.
    const std::u16string longName(300, u'n');
    BYTE bytes[3] = {1, 2, 3};
    const CEPROPVAL data = Blob(kData, bytes, sizeof bytes);
    const CEPROPVAL when = When(kWhen, 0x89abcdefu, 0x01d2f3a4u);
    Add(handle, {Text(kName, longName.c_str()), Int(kRank, -4), data, when});
    ASSERT_NE(CeSeekDatabaseEx(handle, CEDB_SEEK_BEGINNING, 0, 0, nullptr), 0u);

    CEPROPID ids[] = {kGroup, kName, kRank, kData, kWhen};
    count = 5;
    size = 16;
    // Allocated with LocalAlloc, as the later read may reallocate this very buffer and LocalFree
    // releases it in the end.
    buffer = static_cast<LPBYTE>(LocalAlloc(LMEM_FIXED, size));
    // Without CEDB_ALLOWREALLOC the read fails and only reports the size it needs.
    EXPECT_EQ(CeReadRecordProps(handle, 0, &count, ids, &buffer, &size), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_GT(size, 600u);
    // The failed read put the needed size here while the buffer still has 16 bytes; the next read
    // must be told the true size or it would write past the end.
    size = 16;
    ASSERT_NE(CeReadRecordProps(handle, CEDB_ALLOWREALLOC, &count, ids, &buffer, &size), 0u);
    const auto* values = reinterpret_cast<CEPROPVAL*>(buffer);
    // The count takes in the property that was not found: it is answered in its place, with the
    // flag set and a null pointer, so the values line up with the ids asked for.
    EXPECT_EQ(count, 5);
    EXPECT_EQ(values[0].wFlags, CEDB_PROPNOTFOUND);
    EXPECT_EQ(values[0].val.lpwstr, nullptr);
    EXPECT_EQ(std::u16string(values[1].val.lpwstr), longName);
    EXPECT_EQ(values[2].val.lVal, -4);
    ASSERT_EQ(values[3].val.blob.dwCount, 3u);
    EXPECT_EQ(values[3].val.blob.lpb[2], 3);
    EXPECT_EQ(values[4].val.filetime.dwHighDateTime, 0x01d2f3a4u);
    EXPECT_EQ(values[4].val.filetime.dwLowDateTime, 0x89abcdefu);

    // Null identifiers read every property the record has.
    count = 0;
    ASSERT_NE(CeReadRecordProps(handle, CEDB_ALLOWREALLOC, &count, nullptr, &buffer, &size), 0u);
    // Name, rank, data and time: with no ids given, only what the record has is answered, so the
    // missing group takes no place.
    EXPECT_EQ(count, 4);
    LocalFree(buffer);
}

TEST_F(Cedb, UniqueKeysRefuseADuplicateAndChangesRemoveProperties) {
    SORTORDERSPECEX byRank = Sort({{kRank, 0}}, CEDB_SORT_UNIQUE);
    HANDLE handle = Open(&byRank);
    Add(handle, {Text(kName, u"a"), Int(kRank, 1)});
    // Another name but the same rank: the refusal comes from the unique order this handle was
    // opened with, not from the one the database declares.
    CEPROPVAL twin[] = {Text(kName, u"b"), Int(kRank, 1)};
    EXPECT_EQ(CeWriteRecordProps(handle, 0, 2, twin), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The database's own unique order on the name holds for every handle.
    CEPROPVAL sameName[] = {Text(kName, u"a"), Int(kRank, 2)};
    EXPECT_EQ(CeWriteRecordProps(Open(nullptr), 0, 2, sameName), 0u);
    EXPECT_EQ(Names(handle), std::vector<std::u16string>{u"a"});

    const CEOID record = CeSeekDatabaseEx(handle, CEDB_SEEK_BEGINNING, 0, 0, nullptr);
    CEPROPVAL drop = Text(kName, u"");
    // With this flag the id alone says what to remove, and the text is not written. The record
    // itself stays, now without a name.
    drop.wFlags = CEDB_PROPDELETE;
    EXPECT_EQ(CeWriteRecordProps(handle, record, 1, &drop), record);
    EXPECT_EQ(Names(handle), std::vector<std::u16string>{u"-"});
}

// Records are also kept whole, one row each, for reads of many: every kind of
// write keeps that row exact, so a volume whose rows are dropped and made
// anew from the properties when mounted (as a volume written before records
// were kept whole gets them) reads back the same, and takes writes on.
TEST_F(Cedb, RecordsReadTheSameAfterTheirWholeRowsAreMadeAnewFromTheirProperties) {
    HANDLE writer = Open(nullptr);
    const BYTE bytes[] = {'b', 0, 'y'};
    const CEPROPVAL blob = Blob(kData, bytes, sizeof bytes);
    // A blob of no bytes with a null pointer is still a property that the record has, not a
    // missing one.
    const CEPROPVAL emptyBlob = Blob(kData, nullptr, 0);
    // The top bit of the high half is set, so the 64 bits taken as one signed integer would be
    // negative; both halves must come back unchanged all the same.
    const CEPROPVAL when = When(kWhen, 0x89abcdefu, 0xfedcba98u);
    auto add = [&](std::vector<CEPROPVAL> values) {
        return CeWriteRecordProps(writer, 0, static_cast<WORD>(values.size()), values.data());
    };
    auto change = [&](CEOID record, std::vector<CEPROPVAL> values) {
        EXPECT_EQ(CeWriteRecordProps(writer, record, static_cast<WORD>(values.size()), values.data()),
                  record);
    };
    auto dropped = [](CEPROPID id) {
        CEPROPVAL value = Text(id, u"");
        value.wFlags = CEDB_PROPDELETE;
        return value;
    };
    const CEOID a = add({Text(kName, u"a"), Int(kRank, -7), Text(kGroup, u"g"), blob, when});
    const CEOID b = add({Text(kName, u"b"), Int(kRank, 2)});
    const CEOID c = add({});
    const CEOID d = add({Text(kName, u"d"), emptyBlob, Text(kGroup, u"")});
    const CEOID e = add({Text(kName, u"e")});
    const CEOID f = add({Text(kName, u"f"), Int(kRank, 2)});
    ASSERT_TRUE(a && b && c && d && e && f);
    // Replaced (a longer text, another number), removed, grown, emptied.
    change(a, {Text(kName, u"a, renamed"), dropped(kGroup), Int(kRank, 70000)});
    // The same property twice in one write: the later value stands, so the record ends with the
    // three bytes and not with the empty blob.
    change(b, {Text(kGroup, u"g"), emptyBlob, blob});
    change(c, {Int(kRank, 0)});
    // Removing a rank that this record never had is no error, and the record stays with no
    // properties at all.
    change(e, {dropped(kName), dropped(kRank)});
    ASSERT_TRUE(CeDeleteRecord(writer, d));
    // A write the unique name refuses leaves the record as it was.
    CEPROPVAL twin[] = {Text(kName, u"b"), Int(kRank, 9)};
    EXPECT_EQ(CeWriteRecordProps(writer, f, 2, twin), 0u);

    SORTORDERSPECEX byGroup = Sort({{kGroup, 0}, {kRank, CEDB_SORT_DESCENDING}});
    const std::vector<CEPROPID> read{kName, kRank, kGroup, kData, kWhen};
    // Opens new handles on each call, since the ones used before the volume is unmounted are
    // closed by the time of the second call.
    auto reads = [&] {
        HANDLE handle = Open(nullptr);
        HANDLE sorted = Open(&byGroup);
        return std::vector<std::vector<std::string>>{Seeking(handle, {}, {}), Walking(handle, {}, read),
                                                     Walking(sorted, {}, read),
                                                     Walking(sorted, {Text(kGroup, u"g")}, read)};
    };
    const auto before = reads();
    // The length is given because the text has a zero in it, at which the string would otherwise
    // end.
    const std::string blobText("b\0y", 3);
    const std::string renamed = "97,44,32,114,101,110,97,109,101,100,";
    // The properties come in ascending order of id, whatever order they were written in. The
    // deleted d is absent, and f still has its own name and rank after the refused write.
    const std::vector<std::string> expected{
        std::to_string(a) + ": 31=" + renamed +
            " 65539=70000 196672=4275878552/2309737967 262209=" + blobText,
        std::to_string(b) + ": 31=98, 65539=2 131103=103, 262209=" + blobText,
        std::to_string(c) + ": 65539=0",
        std::to_string(e) + ":",
        std::to_string(f) + ": 31=102, 65539=2",
    };
    EXPECT_EQ(before[0], expected);

    for (HANDLE handle : m_handles) CloseHandle(handle);
    // Emptied after closing, or TearDown would close the same handles again.
    m_handles.clear();
    ASSERT_TRUE(CeUnmountDBVol(&m_volume));
    std::string host;
    ASSERT_TRUE(platform::DevicePathToHost(u"\\Data\\test.vol", host));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(host.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT oid FROM databases", -1, &select, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);
    // The volume holds one database, so the first row names the only table of whole records. The
    // properties in the d table are left, and they are what the rows are made from again.
    const std::string drop = "DROP TABLE r" + std::to_string(sqlite3_column_int64(select, 0));
    sqlite3_finalize(select);
    EXPECT_EQ(sqlite3_exec(db, drop.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // The mount finds a database without its r table, so it does not take the short way for a
    // volume that is up to date; under the write lock it makes the table and its rows anew.
    ASSERT_TRUE(CeMountDBVolEx(&m_volume, u"\\Data\\test.vol", nullptr, OPEN_EXISTING));

    EXPECT_EQ(reads(), before);
    writer = Open(nullptr);
    change(e, {Text(kName, u"e"), Text(kGroup, u"g")});
    ASSERT_TRUE(CeDeleteRecord(writer, b));
    EXPECT_NE(add({Text(kName, u"h"), Text(kGroup, u"g"), Int(kRank, 1)}), 0u);
    HANDLE sorted = Open(&byGroup);
    EXPECT_EQ(Walking(sorted, {Text(kGroup, u"g")}, {kName}), Seeking(sorted, {Text(kGroup, u"g")}, {kName}));
    // Records without a group come first, by falling rank: 70000, 2, 0 (the nameless one). In
    // group g comes h with rank 1, then e, which has no rank and so is last in a descending key.
    EXPECT_EQ(Names(sorted), (std::vector<std::u16string>{u"a, renamed", u"f", u"-", u"h", u"e"}));
}

// A record's row as the store keeps it, built by hand: each property as its
// id, its value's SQLite kind and the value (8 bytes, or a size and bytes).
template <class Value>
std::string RowBytes(const Value& value) {
    // The bytes as they lie in memory, so numbers in a row are in the machine's own byte order,
    // unlike the units of texts.
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string RowProperty(CEPROPID id, int kind, const std::string& value = {}) {
    // Four bytes of id and one of kind come before the value. An integer property thus takes 4 + 1
    // + 8 = 13 bytes, and one with a kind that has no value takes five.
    return RowBytes(static_cast<uint32_t>(id)) + static_cast<char>(kind) + value;
}

std::string RowInteger(CEPROPID id, int64_t number) {
    return RowProperty(id, SQLITE_INTEGER, RowBytes(number));
}

std::string RowReal(CEPROPID id, double number) {
    return RowProperty(id, SQLITE_FLOAT, RowBytes(number));
}

std::string RowText(CEPROPID id, std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) {
        // The high byte goes first: u'r' (0072) gives 00 72, the form in which the store keeps
        // texts and compares them by their bytes.
        bytes.push_back(static_cast<char>(unit >> 8));
        bytes.push_back(static_cast<char>(unit & 0xff));
    }
    // The size counts bytes, not units: "r2" has a size of 4. The kind is that of a blob, as texts
    // are stored as bytes.
    return RowProperty(id, SQLITE_BLOB, RowBytes(static_cast<uint32_t>(bytes.size())) + bytes);
}

// As many integer properties, their ids ascending above every id the tests
// name.
std::string ManyIntegers(size_t count) {
    std::string row;
    for (size_t i = 0; i < count; ++i) {
        // Two properties share an index and differ in type, the CEVT_I2 one first since its number
        // is lower, which keeps the ids ascending. 65,536 properties thus need indexes 6 to 32773;
        // with one property for each index they would not fit into 16 bits.
        const DWORD index = 6 + static_cast<DWORD>(i / 2);
        row += RowInteger((index << 16) | (i % 2 ? CEVT_I4 : CEVT_I2), static_cast<int64_t>(i));
    }
    return row;
}

// Puts the row in place of the record's own in the volume file, as damage
// would, through a connection of its own beside the mounted volume's; with
// a property given, removes its value too and logs the change, in the same
// transaction, as another process's write would.
void ReplaceRecordRow(CEOID record, const std::string& row, CEPROPID removed = 0) {
    // An assertion that fails here leaves only this function, so the caller would go on with the
    // row unchanged.
    std::string host;
    ASSERT_TRUE(platform::DevicePathToHost(u"\\Data\\test.vol", host));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(host.c_str(), &db), SQLITE_OK);
    // The mounted volume has a connection to the same file, so a lock it holds is waited for, up
    // to ten seconds, instead of failing the statement at once.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* select = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT oid FROM databases", -1, &select, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);
    const std::string database = std::to_string(sqlite3_column_int64(select, 0));
    sqlite3_finalize(select);
    // Takes the write lock at the start, so that the removed value, the logged change and the new
    // row become visible together in one commit.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    if (removed) {
        const std::string remove = "DELETE FROM d" + database + " WHERE rec = " + std::to_string(record) +
                                   " AND propid = " + std::to_string(removed);
        EXPECT_EQ(sqlite3_exec(db, remove.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        // Exactly one row gone proves that the record had the property; otherwise the test would
        // go on without the change it is about.
        EXPECT_EQ(sqlite3_changes(db), 1);
        // The log is how a connection learns which records changed without looking through them
        // all, so a change made from outside is logged just as the store logs its own.
        const std::string log = "INSERT INTO changes(db, oid, kind) VALUES(" + database + ", " +
                                std::to_string(record) + ", " + std::to_string(DB_CEOID_CHANGED) + ")";
        EXPECT_EQ(sqlite3_exec(db, log.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    const std::string update = "UPDATE r" + database + " SET props = ?1 WHERE rec = ?2";
    sqlite3_stmt* replace = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, update.c_str(), -1, &replace, nullptr), SQLITE_OK);
    sqlite3_bind_blob(replace, 1, row.data(), static_cast<int>(row.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(replace, 2, record);
    EXPECT_EQ(sqlite3_step(replace), SQLITE_DONE);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_finalize(replace);
    EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// The record read alone, with the properties (all of them where none are
// named), or the error that refused it.
std::string ReadAlone(HANDLE handle, CEOID record, std::vector<CEPROPID> ids) {
    // The seek by id makes the record the current one, which the read then takes. A seek that
    // finds nothing is told apart from a read that is refused.
    if (CeSeekDatabaseEx(handle, CEDB_SEEK_CEOID, record, 0, nullptr) != record) return "not found";
    LPBYTE buffer = nullptr;
    DWORD size = 0;
    WORD count = static_cast<WORD>(ids.size());
    const CEOID read = CeReadRecordProps(handle, CEDB_ALLOWREALLOC, &count,
                                         ids.empty() ? nullptr : ids.data(), &buffer, &size);
    // The text is made before the buffer is freed, since the description reads the values out of
    // it and the error number must be that of the read.
    const std::string text = read ? Described(read, reinterpret_cast<CEPROPVAL*>(buffer), count)
                                  : "refused with " + std::to_string(GetLastError());
    LocalFree(buffer);
    return text;
}

// A record's row that no write makes (a real that is no number, an id
// repeated or out of order, a kind no write stores, more properties than a
// read counts in its WORD) is damage: a read of the
// record, whatever properties it asks for, and every walk over it refuse it
// with ERROR_INVALID_DATA, as a row cut short is refused, while the other
// records read back as written. A NaN written is no such real: SQLite keeps
// no NaN and stores a null, which reads as the property missing.
TEST_F(Cedb, RecordRowsThatNoWriteMakesAreRefusedAsDamage) {
    HANDLE writer = Open(nullptr);
    // The scores are all different and one is a NaN, so the order by score has no ties. The record
    // without a usable score, r4, comes first in it.
    const double scores[] = {3.5, -1, 8, 0.25, std::nan(""), 2, 5, -7.5, 1e12, 4};
    std::vector<CEOID> records;
    for (size_t i = 0; i < std::size(scores); ++i) {
        const std::u16string name{u'r', static_cast<char16_t>(u'0' + i)};
        CEPROPVAL values[] = {Text(kName, name.c_str()), Int(kRank, static_cast<LONG>(i)),
                              Real(kScore, scores[i])};
        records.push_back(CeWriteRecordProps(writer, 0, 3, values));
        ASSERT_NE(records.back(), 0u) << GetLastError();
    }
    SORTORDERSPECEX byScore = Sort({{kScore, 0}});
    HANDLE sorted = Open(&byScore);
    const std::vector<CEPROPID> read{kName, kScore};
    const std::vector<std::string> inOrder = Seeking(sorted, {}, read);
    ASSERT_EQ(inOrder.size(), records.size());
    EXPECT_EQ(inOrder.front(), std::to_string(records[4]) + ": 31=114,52, 327685=none");
    EXPECT_EQ(Walking(sorted, {}, read), inOrder);
    // What each record reads as before any damage, to show later that a damaged row in the table
    // does not touch its neighbours.
    std::map<CEOID, std::string> written;
    for (CEOID record : records) written[record] = ReadAlone(writer, record, {});

    const CEOID damaged = records[2];
    // Whole and valid pieces of the record's own row, from which the cases are put together; used
    // as name, rank, score they are in ascending order of id and give back what was written.
    const std::string name = RowText(kName, u"r2");
    const std::string rank = RowInteger(kRank, 2);
    const std::string score = RowReal(kScore, 8);
    // A value longer than a page of the volume file, read past in pieces.
    const std::string longData =
        RowProperty(kData, SQLITE_BLOB, RowBytes(uint32_t{10000}) + std::string(10000, 'x'));
    struct Case {
        const char* damage;
        std::string row;
    };
    // Each row breaks a rule that a write keeps. The one with too many properties has 3 + 65,536 =
    // 65,539 of them, and the one cut short announces 10,000 bytes while 9,999 follow.
    const Case cases[] = {
        {"a real that is no number", name + rank + RowReal(kScore, std::nan(""))},
        {"a real that is no number, negative", name + rank + RowReal(kScore, -std::nan(""))},
        {"an id repeated", name + rank + score + RowReal(kScore, -100)},
        {"ids out of order", rank + name + score},
        {"a text kind, which writes store as bytes", name + RowProperty(kRank, SQLITE_TEXT) + score},
        {"a kind SQLite has none of", name + RowProperty(kRank, 0) + score},
        {"a kind SQLite has none of, last", name + rank + score + RowProperty(kData, 0x7f)},
        {"more properties than a read counts", name + rank + score + ManyIntegers(65536)},
        {"a real that is no number, past a long value",
         name + rank + longData + RowReal(kScore, std::nan(""))},
        {"a long value cut short", name + rank + longData.substr(0, longData.size() - 1)},
    };
    const std::string refused = "refused with " + std::to_string(ERROR_INVALID_DATA);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        ReplaceRecordRow(damaged, c.row);
        for (const std::vector<CEPROPID>& ids : {std::vector<CEPROPID>{}, read, std::vector<CEPROPID>{kData}})
            EXPECT_EQ(ReadAlone(writer, damaged, ids), refused) << ids.size() << " properties";
        for (HANDLE handle : {writer, sorted}) {
            // Records ahead of the damaged one may already have been given, so only the last entry
            // tells that the walk failed.
            EXPECT_EQ(Walking(handle, {}, read).back(), "walk failed");
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
        }
        EXPECT_FALSE(platform::ReadRecordsAfter(sorted, 0, nullptr, 0, 0, 100, read.data(), 2,
                                                [](CEOID, const CEPROPVAL*, WORD) { return true; }));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
        for (CEOID record : records) {
            if (record != damaged) {
                EXPECT_EQ(ReadAlone(writer, record, {}), written[record]);
            }
        }
        // Any write of the record makes its row anew from its properties.
        ASSERT_EQ(CeWriteRecordProps(writer, damaged, 0, nullptr), damaged);
        EXPECT_EQ(Walking(sorted, {}, read), inOrder);
    }
}

// Pages read on in an order of one key, again and again on one handle and on
// a handle opened since, give what seeking and reading give, either way,
// after every change of which records lack the key: made through a handle of
// this process or by another connection to the volume file. A value longer
// than a page of the file is read whole, and the properties past it too.
TEST_F(Cedb, PagesFollowEveryChangeOfTheRecordsWithoutTheKey) {
    HANDLE writer = Open(nullptr);
    // Longer than a page of the file, and its id lies below that of the score, so a read of the
    // score has to get past the whole blob.
    const std::string data(10000, 'd');
    std::vector<CEOID> records;
    for (const LONG rank : {2, 1, 2}) {
        const std::u16string name(1, static_cast<char16_t>(u'a' + records.size()));
        CEPROPVAL values[] = {
            Text(kName, name.c_str()), Int(kRank, rank),
            Blob(kData, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size())),
            Real(kScore, rank / 2.0)};
        records.push_back(CeWriteRecordProps(writer, 0, 4, values));
        ASSERT_NE(records.back(), 0u) << GetLastError();
    }
    SORTORDERSPECEX ascending = Sort({{kRank, 0}});
    SORTORDERSPECEX descending = Sort({{kRank, CEDB_SORT_DESCENDING}});
    // Opened before any change and used through all of them, so that what they remember of the
    // records without a rank must be brought up to date each time; a handle opened in the loop is
    // compared beside them.
    const HANDLE sorted[] = {Open(&ascending), Open(&descending)};
    const std::vector<CEPROPID> read{kRank, kName, kData, kScore};
    auto paging = [&](HANDLE handle) {
        std::vector<std::string> records;
        // A newest id of 0 sets no bound here: the read is compared with a walk through all the
        // records, those written last included. One page of 100 holds everything the test writes.
        if (!platform::ReadRecordsAfter(handle, 0, nullptr, 0, 0, 100, read.data(), 4,
                                        [&](CEOID oid, const CEPROPVAL* values, WORD count) {
                                            records.push_back(Described(oid, values, count));
                                            return true;
                                        }))
            records.push_back("read failed");
        return records;
    };
    // For a removal only the id and the flag matter, not the number. `ranked` has the same number
    // without the flag, so its 0 is a real value and the record then counts as having the key.
    CEPROPVAL unranked = Int(kRank, 0);
    unranked.wFlags = CEDB_PROPDELETE;
    CEPROPVAL ranked = Int(kRank, 0);
    CEPROPVAL named = Text(kName, u"d");
    struct Change {
        const char* what;
        std::function<bool()> make;
    };
    // The changes build on each other and must run in this order: the record added second is the
    // one that later gets a rank, and the first one loses its rank before it is deleted.
    const Change changes[] = {
        {"none yet", [] { return true; }},
        {"a record written without the key",
         [&] {
             records.push_back(CeWriteRecordProps(writer, 0, 1, &named));
             return records.back() != 0;
         }},
        {"the key removed from a record",
         [&] { return CeWriteRecordProps(writer, records[0], 1, &unranked); }},
        {"the key given to a record", [&] { return CeWriteRecordProps(writer, records[3], 1, &ranked); }},
        {"a record without the key deleted", [&] { return CeDeleteRecord(writer, records[0]); }},
        {"the key removed by another connection",
         [&] {
             ReplaceRecordRow(records[1], RowText(kName, u"b"), kRank);
             return true;
         }},
        // The volume logs the last 4,096 changes: the removal falls out.
        {"the key removed, then more changes than the volume logs",
         [&] {
             bool written = CeWriteRecordProps(writer, records[2], 1, &unranked) != 0;
             for (int i = 0; i < 4096 && written; ++i)
                 written = CeWriteRecordProps(writer, records[3], 1, &ranked) != 0;
             return written;
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        ASSERT_TRUE(change.make()) << GetLastError();
        // Both directions are read because the records without the key stand at opposite ends:
        // before the others when ascending, after them when descending.
        for (HANDLE handle : {sorted[0], sorted[1], Open(&ascending)}) {
            const std::vector<std::string> seeking = Seeking(handle, {}, read);
            // Two empty lists would be equal too, so an empty reference must not pass for
            // agreement.
            ASSERT_FALSE(seeking.empty());
            EXPECT_TRUE(paging(handle) == seeking) << "not in the order of seeking: " << seeking.front();
        }
    }
}

// A read counts a record's properties in a WORD: a write that would give a
// record more than 65,535 is refused and leaves it as it was, while one that
// keeps it at 65,535 (as many removed as added) is taken.
TEST_F(Cedb, AWriteThatWouldGiveARecordMorePropertiesThanAReadCountsIsRefused) {
    HANDLE handle = Open(nullptr);
    constexpr WORD kMost = 0xffff;
    std::vector<CEPROPVAL> values;
    // Uses the indexes 0 to 65,534, which leaves index 65,535 free for the property added beyond
    // the limit.
    for (DWORD i = 0; i < kMost; ++i) values.push_back(Int((i << 16) | CEVT_I4, static_cast<LONG>(i)));
    const CEOID record = CeWriteRecordProps(handle, 0, kMost, values.data());
    ASSERT_NE(record, 0u) << GetLastError();
    // Gives 0 where the record is not found and -1 where it cannot be read, neither of which can
    // be taken for the full count.
    auto count = [&] {
        if (CeSeekDatabaseEx(handle, CEDB_SEEK_CEOID, record, 0, nullptr) != record) return 0;
        LPBYTE buffer = nullptr;
        DWORD size = 0;
        WORD read = 0;
        const bool ok =
            CeReadRecordProps(handle, CEDB_ALLOWREALLOC, &read, nullptr, &buffer, &size) == record;
        LocalFree(buffer);
        return ok ? static_cast<int>(read) : -1;
    };
    ASSERT_EQ(count(), kMost);
    const std::string before = ReadAlone(handle, record, {});

    const CEPROPID beyond = (0xffffu << 16) | CEVT_I4;
    // The same index as the record's first property but another type: the type is part of the id,
    // so this counts as a new property and not as a change of the old one.
    const CEPROPID otherType = (0 << 16) | CEVT_UI4;
    CEPROPVAL removed = Int((7 << 16) | CEVT_I4, 0);
    removed.wFlags = CEDB_PROPDELETE;
    struct Case {
        const char* write;
        std::vector<CEPROPVAL> values;
        bool taken;
    };
    // The refused writes come first and must leave the record full, so that the last case starts
    // from 65,535 as well: one removed and one added keep it there, and the changed one does not
    // count.
    const Case cases[] = {
        {"one more", {Int(beyond, 1)}, false},
        {"two more and one changed",
         {Int(beyond, 1), Int(otherType, 2), Int((5 << 16) | CEVT_I4, 50)},
         false},
        {"one removed, one more and one changed",
         {removed, Int(beyond, 1), Int((5 << 16) | CEVT_I4, 50)},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        std::vector<CEPROPVAL> write = c.values;
        const CEOID written =
            CeWriteRecordProps(handle, record, static_cast<WORD>(write.size()), write.data());
        if (c.taken) {
            EXPECT_EQ(written, record);
            EXPECT_EQ(count(), kMost);
            EXPECT_EQ(ReadAlone(handle, record, {beyond}),
                      std::to_string(record) + ": " + std::to_string(beyond) + "=1");
        } else {
            EXPECT_EQ(written, 0u);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
            EXPECT_EQ(count(), kMost);
            // Compared whole, not printed: the record reads as some 800 kB of text.
            EXPECT_TRUE(ReadAlone(handle, record, {}) == before);
        }
    }
}

TEST_F(Cedb, DeletingFromTheFirstRecordEmptiesTheDatabase) {
    HANDLE handle = Open(nullptr);
    // None of these records has a name, so the database's unique order does not stand in the way
    // of writing fifty.
    for (int i = 0; i < 50; ++i) Add(handle, {Int(kRank, i)});
    int deleted = 0;
    // Seeks the beginning again after each delete, so it does not depend on where a delete leaves
    // the handle; the seek that gives 0 ends it.
    for (CEOID oid; (oid = CeSeekDatabaseEx(handle, CEDB_SEEK_BEGINNING, 0, 0, nullptr)) != 0; ++deleted)
        ASSERT_TRUE(CeDeleteRecord(handle, oid));
    EXPECT_EQ(deleted, 50);
    EXPECT_FALSE(CeDeleteRecord(handle, 12345));

    // A handle outlives the unmount of its volume without reaching it.
    CEGUID copy = m_volume;
    ASSERT_TRUE(CeUnmountDBVol(&copy));
    EXPECT_EQ(CeSeekDatabaseEx(handle, CEDB_SEEK_BEGINNING, 0, 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Mounted again into m_volume, because TearDown unmounts it. The old handle stays in the
    // fixture's list and is closed there.
    ASSERT_TRUE(CeMountDBVolEx(&m_volume, u"\\Data\\test.vol", nullptr, OPEN_EXISTING));
}

LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST_F(Cedb, WatchersArePostedEveryChangeOfTheirDatabase) {
    WNDCLASS wc{};
    wc.lpfnWndProc = &WindowProc;
    wc.lpszClassName = u"CedbTestWindow";
    RegisterClass(&wc);
    HWND window = CreateWindow(u"CedbTestWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // The request names the window that is to get the messages; the changes themselves are made
    // through another handle, so the watcher is told of writes that are not its own.
    CENOTIFYREQUEST request{sizeof(CENOTIFYREQUEST), window, 0, nullptr, 0};
    HANDLE watched = Open(nullptr, 0, &request);
    ASSERT_NE(watched, INVALID_HANDLE_VALUE);

    HANDLE writer = Open(nullptr);
    CEPROPVAL value = Int(kRank, 1);
    const CEOID record = CeWriteRecordProps(writer, 0, 1, &value);
    value.val.lVal = 2;
    ASSERT_EQ(CeWriteRecordProps(writer, record, 1, &value), record);
    ASSERT_TRUE(CeDeleteRecord(writer, record));

    std::vector<std::pair<UINT, WPARAM>> posted;
    const auto deadline = std::chrono::steady_clock::now() + veltra::testing::kHangBound;
    MSG msg;
    // The messages come some time after the writes, so the loop polls until three have arrived.
    // The deadline turns a message that never comes into a failed comparison instead of a test
    // that hangs.
    while (posted.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        if (PeekMessage(&msg, window, DB_CEOID_CREATED, DB_CEOID_CHANGED, PM_REMOVE))
            posted.emplace_back(msg.message, msg.wParam);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One message for each write, in the order of the writes, with the record's id in wParam: the
    // two changes of one record and its deletion are not merged into one.
    const std::vector<std::pair<UINT, WPARAM>> expected{
        {DB_CEOID_CREATED, record}, {DB_CEOID_CHANGED, record}, {DB_CEOID_RECORD_DELETED, record}};
    EXPECT_EQ(posted, expected);
    // The window goes first, as a class cannot be unregistered while a window of it exists.
    DestroyWindow(window);
    UnregisterClass(u"CedbTestWindow", nullptr);
}

}  // namespace

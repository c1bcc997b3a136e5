// Transactions over a session: what one writes is its own until it commits,
// and then every reader's at once, its watchers hearing of it only then
// (also where its writer is killed in the commit); nothing is left of one
// that is rolled back, abandoned, killed, ended by an unmount or refused by
// a full disk, and one that undid a failed write of its own and committed
// outlives a writer killed right after. The log of changes the watchers are
// told from stays bounded. And the rows a write keeps of a new record are
// those its property rows make.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/cedb.h"
#include "platform/device.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/StoreFileCalls.h"
#include "veltra/testing/Wait.h"

namespace {

using platform::testing::ChildProcess;
using Posts = std::vector<std::pair<UINT, WPARAM>>;

// Beneath every volume this program opens, so that a writer can be killed
// in the middle of its commit.
const bool kWatched = platform::testing::WatchStoreFileCalls();

constexpr CEPROPID kIndex = (0 << 16) | CEVT_I4;
constexpr CEPROPID kName = (1 << 16) | CEVT_LPWSTR;
constexpr char16_t kVolume[] = u"\\Data\\songs.vol";

CEPROPVAL Int(CEPROPID id, LONG number) {
    CEPROPVAL value{};
    value.propid = id;
    value.val.lVal = number;
    return value;
}

CEPROPVAL Text(CEPROPID id, const char16_t* text) {
    CEPROPVAL value{};
    value.propid = id;
    value.val.lpwstr = const_cast<LPWSTR>(text);
    return value;
}

// Mounts the volume of the database "songs", whose index is a unique key;
// with `fresh`, made anew.
bool MountSongs(CEGUID& volume, bool fresh) {
    if (!CreateDirectory(u"\\Data", nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    if (!CeMountDBVolEx(&volume, kVolume, nullptr, fresh ? CREATE_ALWAYS : OPEN_EXISTING)) return false;
    if (!fresh) return true;
    CEDBASEINFOEX info{};
    info.wVersion = CEDBASEINFOEX_VERSION;
    info.dwFlags = CEDB_VALIDNAME | CEDB_VALIDSORTSPEC;
    std::u16string(u"songs").copy(info.szDbaseName, 5);
    info.wNumSortOrder = 1;
    info.rgSortSpecs[0].wVersion = SORTORDERSPECEX_VERSION;
    info.rgSortSpecs[0].wNumProps = 1;
    info.rgSortSpecs[0].wKeyFlags = CEDB_SORT_UNIQUE;
    info.rgSortSpecs[0].rgPropID[0] = kIndex;
    return CeCreateDatabaseWithProps(&volume, &info, 0, nullptr) != 0;
}

// Opens "songs" in the session (none: alone), in creation order or by name.
HANDLE Open(CEGUID& volume, HANDLE session, CENOTIFYREQUEST* notify = nullptr, bool byName = false) {
    SORTORDERSPECEX sort{};
    sort.wVersion = SORTORDERSPECEX_VERSION;
    sort.wNumProps = 1;
    sort.rgPropID[0] = kName;
    CEOID oid = 0;
    return CeOpenDatabaseInSession(session, &volume, &oid, u"songs", byName ? &sort : nullptr, 0, notify);
}

// Writes a song (into the record, or a new one): its id, or 0.
CEOID Write(HANDLE table, LONG index, const char16_t* name, CEOID record = 0) {
    CEPROPVAL values[] = {Int(kIndex, index), Text(kName, name)};
    return CeWriteRecordProps(table, record, 2, values);
}

// The names of the songs in the handle's order, as seeking and reading give
// them.
std::vector<std::u16string> Names(HANDLE table) {
    std::vector<std::u16string> names;
    LPBYTE buffer = nullptr;
    DWORD size = 0;
    CEPROPID id = kName;
    for (CEOID oid = CeSeekDatabaseEx(table, CEDB_SEEK_BEGINNING, 0, 0, nullptr); oid;
         oid = CeSeekDatabaseEx(table, CEDB_SEEK_CURRENT, 1, 0, nullptr)) {
        WORD count = 1;
        if (!CeReadRecordProps(table, CEDB_ALLOWREALLOC, &count, &id, &buffer, &size)) break;
        names.emplace_back(reinterpret_cast<CEPROPVAL*>(buffer)->val.lpwstr);
    }
    LocalFree(buffer);
    return names;
}

DWORD Count(HANDLE table) {
    DWORD count = 0;
    return platform::CountRecords(table, &count, nullptr) ? count : ~DWORD{0};
}

using Names16 = std::vector<std::u16string>;

LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// A window the record store posts the changes of a database to.
class Watcher {
public:
    Watcher() {
        WNDCLASS wc{};
        wc.lpfnWndProc = &WindowProc;
        wc.lpszClassName = u"CedbTransactionWindow";
        RegisterClass(&wc);
        m_window =
            CreateWindow(u"CedbTransactionWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        m_request = {sizeof(CENOTIFYREQUEST), m_window, 0, nullptr, 0};
    }
    ~Watcher() {
        DestroyWindow(m_window);
        UnregisterClass(u"CedbTransactionWindow", nullptr);
    }
    CENOTIFYREQUEST* Request() { return &m_request; }

    // The next `count` posts, as they come; fewer only when they do not come
    // within a bound that ends a hung test.
    Posts Take(size_t count) {
        Posts posts;
        const auto deadline = std::chrono::steady_clock::now() + veltra::testing::kHangBound;
        MSG msg;
        while (posts.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (PeekMessage(&msg, m_window, DB_CEOID_CREATED, DB_CEOID_CHANGED, PM_REMOVE))
                posts.emplace_back(msg.message, msg.wParam);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return posts;
    }

private:
    HWND m_window = nullptr;
    CENOTIFYREQUEST m_request{};
};

TEST(CedbTransaction, ItsWritesAreItsOwnUntilItCommitsAndThenEveryonesAtOnce) {
    CEGUID volume{};
    ASSERT_TRUE(MountSongs(volume, true));
    Watcher watcher;
    HANDLE watched = Open(volume, nullptr, watcher.Request());
    HANDLE reader = Open(volume, nullptr);
    const CEOID a = Write(reader, 1, u"a");
    const CEOID b = Write(reader, 2, u"b");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(watcher.Take(2), (Posts{{DB_CEOID_CREATED, a}, {DB_CEOID_CREATED, b}}));
    uint32_t before = 0;
    ASSERT_TRUE(platform::VolumeChangeCount(reader, &before));

    HANDLE session = CeCreateSession(&volume);
    ASSERT_NE(session, INVALID_HANDLE_VALUE);
    HANDLE writer = Open(volume, session);  // before the transaction
    ASSERT_TRUE(CeBeginTransaction(session, CEDB_ISOLEVEL_DEFAULT));
    ASSERT_EQ(Names(writer), (Names16{u"a", u"b"}));
    const CEOID c = Write(writer, 3, u"c");
    ASSERT_NE(c, 0u);
    ASSERT_EQ(Write(writer, 1, u"a, again", a), a);
    ASSERT_TRUE(CeDeleteRecord(writer, b));
    HANDLE late = Open(volume, session, nullptr, true);  // within it, by name
    const CEOID d = Write(late, 4, u"d");
    ASSERT_NE(d, 0u);

    // Through the session: every write, by seeking, walking, paging and
    // counting.
    EXPECT_EQ(Names(writer), (Names16{u"a, again", u"c", u"d"}));
    EXPECT_EQ(Names(late), (Names16{u"a, again", u"c", u"d"}));
    EXPECT_EQ(Count(writer), 3u);
    const CEPROPID name = kName;
    Names16 walked;
    const auto take = [&](CEOID, const CEPROPVAL* values, WORD) {
        walked.emplace_back(values[0].val.lpwstr);
        return true;
    };
    ASSERT_TRUE(platform::ReadRecordsInOrder(late, nullptr, 0, &name, 1, take));
    ASSERT_TRUE(platform::ReadRecordsAfter(late, 0, nullptr, 0, 1, 10, &name, 1, take));
    EXPECT_EQ(walked, (Names16{u"a, again", u"c", u"d", u"c", u"d"}));
    // Outside it: none of them, and no change to follow.
    EXPECT_EQ(Names(reader), (Names16{u"a", u"b"}));
    EXPECT_EQ(Count(reader), 2u);
    uint32_t during = 0;
    ASSERT_TRUE(platform::VolumeChangeCount(reader, &during));
    EXPECT_EQ(during, before);

    ASSERT_TRUE(CeEndTransaction(session, TRUE));
    EXPECT_EQ(Names(reader), (Names16{u"a, again", u"c", u"d"}));
    EXPECT_EQ(Count(reader), 3u);
    uint32_t after = 0;
    ASSERT_TRUE(platform::VolumeChangeCount(reader, &after));
    EXPECT_NE(after, before);
    EXPECT_EQ(watcher.Take(4), (Posts{{DB_CEOID_CREATED, c},
                                      {DB_CEOID_CHANGED, a},
                                      {DB_CEOID_RECORD_DELETED, b},
                                      {DB_CEOID_CREATED, d}}));
    // Outside a transaction the session's handles write at once again.
    const CEOID e = Write(writer, 5, u"e");
    EXPECT_EQ(Names(reader), (Names16{u"a, again", u"c", u"d", u"e"}));
    EXPECT_EQ(watcher.Take(1), (Posts{{DB_CEOID_CREATED, e}}));

    for (HANDLE handle : {watched, reader, writer, late, session}) CloseHandle(handle);
    EXPECT_TRUE(CeUnmountDBVol(&volume));
}

TEST(CedbTransaction, RollingBackOrClosingTheSessionLeavesNothingAndTellsNobody) {
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "the session closed" : "rolled back");
        CEGUID volume{};
        ASSERT_TRUE(MountSongs(volume, true));
        Watcher watcher;
        HANDLE watched = Open(volume, nullptr, watcher.Request());
        HANDLE reader = Open(volume, nullptr);
        const CEOID a = Write(reader, 1, u"a");
        ASSERT_EQ(watcher.Take(1), (Posts{{DB_CEOID_CREATED, a}}));

        HANDLE session = CeCreateSession(&volume);
        HANDLE writer = Open(volume, session);
        ASSERT_TRUE(CeBeginTransaction(session, CEDB_ISOLEVEL_SERIALIZABLE));
        ASSERT_NE(Write(writer, 2, u"x"), 0u);
        ASSERT_TRUE(CeDeleteRecord(writer, a));
        const CEOID y = Write(writer, 3, u"y");
        ASSERT_NE(y, 0u);
        // A write the unique key refuses fails alone, a new record or a
        // change, and the transaction goes on.
        EXPECT_EQ(Write(writer, 2, u"twin"), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        EXPECT_EQ(Write(writer, 2, u"y, renamed", y), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        EXPECT_EQ(Names(writer), (Names16{u"x", u"y"}));
        // They do not nest.
        EXPECT_FALSE(CeBeginTransaction(session, CEDB_ISOLEVEL_DEFAULT));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

        if (closing) {
            CloseHandle(writer);
            CloseHandle(session);
        } else {
            ASSERT_TRUE(CeEndTransaction(session, FALSE));
            EXPECT_EQ(Names(writer), (Names16{u"a"}));
        }
        EXPECT_EQ(Names(reader), (Names16{u"a"}));
        EXPECT_EQ(Count(reader), 1u);
        // The next post is the next write's: none came of what was undone.
        const CEOID z = Write(reader, 9, u"z");
        EXPECT_EQ(watcher.Take(1), (Posts{{DB_CEOID_CREATED, z}}));

        if (!closing) {
            // The session takes another transaction, which commits.
            ASSERT_TRUE(CeBeginTransaction(session, CEDB_ISOLEVEL_REPEATABLEREAD));
            const CEOID w = Write(writer, 2, u"w");
            ASSERT_TRUE(CeEndTransaction(session, TRUE));
            EXPECT_EQ(Names(reader), (Names16{u"a", u"z", u"w"}));
            EXPECT_EQ(watcher.Take(1), (Posts{{DB_CEOID_CREATED, w}}));
            EXPECT_FALSE(CeEndTransaction(session, TRUE));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
            EXPECT_FALSE(CeBeginTransaction(session, 0));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
            CloseHandle(writer);
            CloseHandle(session);
        }
        EXPECT_FALSE(CeBeginTransaction(reader, CEDB_ISOLEVEL_DEFAULT));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        CloseHandle(watched);
        CloseHandle(reader);
        EXPECT_TRUE(CeUnmountDBVol(&volume));
    }
}

// Deleting every record at once tells the watchers of each record's
// deletion, in creation order, as deleting them one by one from the first
// would; within a transaction once it commits.
TEST(CedbTransaction, DeletingEveryRecordTellsOfEachDeletionInCreationOrder) {
    CEGUID volume{};
    ASSERT_TRUE(MountSongs(volume, true));
    Watcher watcher;
    HANDLE watched = Open(volume, nullptr, watcher.Request());
    HANDLE table = Open(volume, nullptr);
    auto fill = [&](LONG first, LONG count) {
        Posts created;
        std::vector<CEOID> records;
        for (LONG i = first; i < first + count; ++i) {
            const std::u16string name = u"song " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
            records.push_back(Write(table, i, name.c_str()));
            created.emplace_back(DB_CEOID_CREATED, records.back());
        }
        EXPECT_EQ(watcher.Take(created.size()), created);
        return records;
    };
    auto deleted = [](const std::vector<CEOID>& records) {
        Posts posts;
        for (CEOID record : records) posts.emplace_back(DB_CEOID_RECORD_DELETED, record);
        return posts;
    };

    const std::vector<CEOID> first = fill(0, 40);
    ASSERT_EQ(CeSeekDatabaseEx(table, CEDB_SEEK_BEGINNING, 3, 0, nullptr), first[3]);
    ASSERT_TRUE(platform::DeleteAllRecords(table));
    EXPECT_EQ(Count(table), 0u);
    EXPECT_EQ(CeSeekDatabaseEx(table, CEDB_SEEK_BEGINNING, 0, 0, nullptr), 0u);
    EXPECT_EQ(watcher.Take(40), deleted(first));

    const std::vector<CEOID> second = fill(100, 5);
    HANDLE session = CeCreateSession(&volume);
    HANDLE writer = Open(volume, session);
    ASSERT_TRUE(CeBeginTransaction(session, CEDB_ISOLEVEL_DEFAULT));
    ASSERT_TRUE(platform::DeleteAllRecords(writer));
    // The unique key is free again at once.
    const CEOID again = Write(writer, 100, u"again");
    ASSERT_NE(again, 0u);
    EXPECT_EQ(Count(writer), 1u);
    EXPECT_EQ(Count(table), 5u);
    ASSERT_TRUE(CeEndTransaction(session, TRUE));
    EXPECT_EQ(Names(table), (Names16{u"again"}));
    Posts expected = deleted(second);
    expected.emplace_back(DB_CEOID_CREATED, again);
    EXPECT_EQ(watcher.Take(expected.size()), expected);

    for (HANDLE handle : {watched, table, writer, session}) CloseHandle(handle);
    EXPECT_TRUE(CeUnmountDBVol(&volume));
}

// A volume made with the songs "a" and "b", left unmounted for processes to
// open.
void MakeSongsVolume(CEOID& a, CEOID& b) {
    CEGUID volume{};
    ASSERT_TRUE(MountSongs(volume, true));
    HANDLE table = Open(volume, nullptr);
    a = Write(table, 1, u"a");
    b = Write(table, 2, u"b");
    ASSERT_TRUE(a && b);
    CloseHandle(table);
    ASSERT_TRUE(CeUnmountDBVol(&volume));
}

// Another process reads nothing of a transaction under way, and its write
// waits for the commit, as it waits for any write.
TEST(CedbTransaction, AnotherProcessSeesNothingBeforeTheCommitAndItsWriteWaitsForIt) {
    CEOID a = 0, b = 0;
    ASSERT_NO_FATAL_FAILURE(MakeSongsVolume(a, b));
    ChildProcess other([](const ChildProcess::Report& report) {
        // Waits for the transaction to have written, then reads and writes.
        for (int i = 0; i < 120000 && GetFileAttributes(u"\\Data\\written") == INVALID_FILE_ATTRIBUTES; ++i)
            usleep(1000);
        CEGUID volume{};
        if (!MountSongs(volume, false)) return;
        HANDLE table = Open(volume, nullptr);
        report(Count(table));
        report(Write(table, 100, u"other"));
        report(Count(table));
    });
    CEGUID volume{};
    ASSERT_TRUE(MountSongs(volume, false));
    HANDLE session = CeCreateSession(&volume);
    HANDLE writer = Open(volume, session);
    ASSERT_TRUE(CeBeginTransaction(session, CEDB_ISOLEVEL_DEFAULT));
    ASSERT_TRUE(CeDeleteRecord(writer, a));
    CEOID last = 0;
    for (LONG i = 10; i < 40; ++i) ASSERT_NE(last = Write(writer, i, u"mine"), 0u);
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Data\\written", "1"));
    ASSERT_TRUE(other.WaitForReport());
    ASSERT_TRUE(CeEndTransaction(session, TRUE));
    const std::vector<int64_t> reported = other.Wait();
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported[0], 2) << "the other process read the songs as they were";
    EXPECT_GT(reported[1], static_cast<int64_t>(last)) << "its write came after the commit";
    EXPECT_EQ(reported[2], 32);
    EXPECT_EQ(Count(writer), 32u);
    CloseHandle(writer);
    CloseHandle(session);
    EXPECT_TRUE(CeUnmountDBVol(&volume));
    DeleteFile(u"\\Data\\written");
}

TEST(CedbTransaction, AProcessKilledInItsTransactionLeavesNothingAndTheVolumeFree) {
    CEOID a = 0, b = 0;
    ASSERT_NO_FATAL_FAILURE(MakeSongsVolume(a, b));
    ChildProcess killed([a](const ChildProcess::Report& report) {
        CEGUID volume{};
        if (!MountSongs(volume, false)) return;
        HANDLE session = CeCreateSession(&volume);
        HANDLE writer = Open(volume, session);
        if (!CeBeginTransaction(session, CEDB_ISOLEVEL_DEFAULT) || !CeDeleteRecord(writer, a)) return;
        for (LONG i = 10; i < 200; ++i) {
            if (!Write(writer, i, u"never")) return;
        }
        report(1);
        for (;;) pause();
    });
    ASSERT_TRUE(killed.WaitForReport());
    killed.Kill();

    CEGUID volume{};
    ASSERT_TRUE(MountSongs(volume, false));
    HANDLE table = Open(volume, nullptr);
    EXPECT_EQ(Names(table), (Names16{u"a", u"b"}));
    EXPECT_NE(Write(table, 3, u"c"), 0u) << "the volume takes writes";
    CloseHandle(table);
    EXPECT_TRUE(CeUnmountDBVol(&volume));
}

// The index of each song in creation order, read in a process of its own
// that mounts the volume as the next process after a crash does.
std::vector<int64_t> IndexesReadAfresh() {
    ChildProcess reader([](const ChildProcess::Report& report) {
        CEGUID volume{};
        if (!MountSongs(volume, false)) return;
        HANDLE table = Open(volume, nullptr);
        const CEPROPID index = kIndex;
        platform::ReadRecordsInOrder(table, nullptr, 0, &index, 1, [&](CEOID, const CEPROPVAL* values, WORD) {
            report(values[0].val.lVal);
            return true;
        });
    });
    return reader.Wait();
}

// A session's update of a record that fails after it wrote (here on the
// unique key) is undone alone, under a savepoint of its own. An update of
// megabytes spills pages of the session's cache into the write-ahead file,
// some of them again after they changed, before the savepoint is rolled
// back; the transaction then writes on and commits, and a second session
// commits after it. The writer is killed right after the first commit, or
// the second: a process that mounts the volume afterwards finds every record
// that was committed, song 1 with its own index.
TEST(CedbTransaction, CommitsAfterAnUpdateUndoneInTheTransactionOutliveTheirWriter) {
    constexpr LONG kSongs = 200;
    // Writes songs `first` to `last` in the session's transaction and commits.
    const auto commit = [](HANDLE session, HANDLE table, LONG first, LONG last) {
        if (!CeBeginTransaction(session, CEDB_ISOLEVEL_DEFAULT)) return false;
        for (LONG i = first; i <= last; ++i) {
            if (!Write(table, i, u"song")) return false;
        }
        return CeEndTransaction(session, TRUE) != FALSE;
    };
    for (const int commits : {1, 2}) {
        SCOPED_TRACE("killed right after commit " + std::to_string(commits));
        CEOID song1 = 0;
        {
            CEGUID volume{};
            ASSERT_TRUE(MountSongs(volume, true));
            HANDLE session = CeCreateSession(&volume);
            HANDLE table = Open(volume, session);
            ASSERT_TRUE(commit(session, table, 1, kSongs));
            song1 = CeSeekDatabaseEx(table, CEDB_SEEK_BEGINNING, 0, 0, nullptr);
            ASSERT_NE(song1, 0u);
            CloseHandle(table);
            CloseHandle(session);
            ASSERT_TRUE(CeUnmountDBVol(&volume));
        }
        ChildProcess writer([&](const ChildProcess::Report& report) {
            CEGUID volume{};
            if (!MountSongs(volume, false)) return;
            HANDLE first = CeCreateSession(&volume);
            HANDLE table = Open(volume, first);
            if (!CeBeginTransaction(first, CEDB_ISOLEVEL_DEFAULT)) return;
            for (LONG i = 1001; i <= 1005; ++i) {
                if (!Write(table, i, u"song")) return;
            }
            // Song 1 would get a name of eight megabytes and song 2's index.
            const std::u16string large(4 << 20, u'l');
            report(Write(table, 2, large.c_str(), song1) ? 0 : static_cast<int64_t>(GetLastError()));
            for (LONG i = 1006; i <= 1010; ++i) {
                if (!Write(table, i, u"song")) return;
            }
            report(CeEndTransaction(first, TRUE));
            if (commits == 2) {
                HANDLE second = CeCreateSession(&volume);
                report(commit(second, Open(volume, second), 2001, 2005));
            }
            for (;;) pause();
        });
        for (int i = 0; i < 1 + commits; ++i) ASSERT_TRUE(writer.WaitForReport());
        const std::vector<int64_t> reported = writer.Kill();
        ASSERT_EQ(reported.size(), static_cast<size_t>(1 + commits));
        EXPECT_EQ(reported[0], ERROR_ALREADY_EXISTS) << "the update failed on the unique key";
        EXPECT_EQ(reported[1], 1) << "the first session committed";
        std::vector<int64_t> expected;
        for (LONG i = 1; i <= kSongs; ++i) expected.push_back(i);
        for (LONG i = 1001; i <= 1010; ++i) expected.push_back(i);
        if (commits == 2) {
            EXPECT_EQ(reported[2], 1) << "the second session committed";
            for (LONG i = 2001; i <= 2005; ++i) expected.push_back(i);
        }
        const std::vector<int64_t> read = IndexesReadAfresh();
        EXPECT_EQ(read, expected) << read.size() << " records read of " << expected.size();
    }
}

// Songs of long names, each of whose writes fills several pages: a
// transaction of them leaves the write-ahead file long enough for its commit
// to copy it into the volume's file.
constexpr LONG kLongSongs = 200;

// Writes `count` long-named songs from `first` on in a transaction,
// reporting each song's id, once the device file `start` is there; then
// commits, killed at the commit's first write to the volume's file, or
// waits to be killed.
std::function<void(const ChildProcess::Report&)> LongSongsWriter(LONG first, LONG count,
                                                                 const char16_t* start, bool commit) {
    return [first, count, start, commit](const ChildProcess::Report& report) {
        for (int i = 0; i < 120000 && GetFileAttributes(start) == INVALID_FILE_ATTRIBUTES; ++i) usleep(1000);
        CEGUID volume{};
        if (!MountSongs(volume, false)) return;
        HANDLE session = CeCreateSession(&volume);
        HANDLE table = Open(volume, session);
        if (!CeBeginTransaction(session, CEDB_ISOLEVEL_DEFAULT)) return;
        const std::u16string name(4000, u'n');
        for (LONG i = first; i < first + count; ++i) {
            const CEOID record = Write(table, i, name.c_str());
            if (!record) return;
            report(record);
        }
        if (!commit) {
            for (;;) pause();
        }
        platform::testing::KillAtNextStoreWrite();
        CeEndTransaction(session, TRUE);
    };
}

// A watcher in another process hears a transaction that committed, whole
// and in order, even where its writer is killed in its commit before the
// commit returns: here at its first write to the volume's file, which copies
// the commit there from the write-ahead file. Of a transaction whose writer
// was killed before its commit it hears nothing.
TEST(CedbTransaction, AWatcherHearsACommitWhoseWriterIsKilledInItAndNothingOfOneKilledBefore) {
    ASSERT_TRUE(kWatched);
    CEOID a = 0, b = 0;
    ASSERT_NO_FATAL_FAILURE(MakeSongsVolume(a, b));
    constexpr LONG kAbandoned = 20;
    ChildProcess abandoned(LongSongsWriter(1000, kAbandoned, u"\\Data\\first", false));
    ChildProcess committed(LongSongsWriter(2000, kLongSongs, u"\\Data\\second", true));
    CEGUID volume{};
    ASSERT_TRUE(MountSongs(volume, false));
    Watcher watcher;
    HANDLE watched = Open(volume, nullptr, watcher.Request());
    HANDLE table = Open(volume, nullptr);

    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Data\\first", "1"));
    for (LONG i = 0; i < kAbandoned; ++i) ASSERT_TRUE(abandoned.WaitForReport());
    abandoned.Kill();
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Data\\second", "1"));
    bool clean = true;
    const std::vector<int64_t> written = committed.Wait(&clean);
    ASSERT_FALSE(clean) << "the commit wrote nothing to the volume's file";
    ASSERT_EQ(written.size(), static_cast<size_t>(kLongSongs));
    EXPECT_EQ(Count(table), 2u + kLongSongs) << "the transaction committed";
    Posts created;
    for (int64_t record : written) created.emplace_back(DB_CEOID_CREATED, static_cast<WPARAM>(record));
    EXPECT_EQ(watcher.Take(created.size()), created);
    // The next post is the next write's: none came of the abandoned one.
    const CEOID c = Write(table, 3, u"c");
    EXPECT_EQ(watcher.Take(1), (Posts{{DB_CEOID_CREATED, c}}));

    CloseHandle(watched);
    CloseHandle(table);
    EXPECT_TRUE(CeUnmountDBVol(&volume));
}

// Unmounting the volume rolls back a transaction a session left open on it,
// which frees the volume for other writers; the session's end answers as
// for a volume no longer mounted.
TEST(CedbTransaction, UnmountingRollsBackATransactionLeftOpenAndFreesTheVolume) {
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "ended with a commit" : "rolled back at its end");
        CEOID a = 0, b = 0;
        ASSERT_NO_FATAL_FAILURE(MakeSongsVolume(a, b));
        CEGUID volume{};
        ASSERT_TRUE(MountSongs(volume, false));
        HANDLE session = CeCreateSession(&volume);
        HANDLE writer = Open(volume, session);
        ASSERT_TRUE(CeBeginTransaction(session, CEDB_ISOLEVEL_DEFAULT));
        ASSERT_NE(Write(writer, 3, u"never"), 0u);
        ASSERT_TRUE(CeUnmountDBVol(&volume));
        EXPECT_EQ(Write(writer, 4, u"late"), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

        ASSERT_TRUE(MountSongs(volume, false));
        HANDLE table = Open(volume, nullptr);
        EXPECT_EQ(Names(table), (Names16{u"a", u"b"}));
        EXPECT_NE(Write(table, 3, u"c"), 0u) << GetLastError();
        EXPECT_EQ(CeEndTransaction(session, commit), commit ? FALSE : TRUE);
        if (commit) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        }
        EXPECT_EQ(Names(table), (Names16{u"a", u"b", u"c"}));
        for (HANDLE handle : {table, writer, session}) CloseHandle(handle);
        EXPECT_TRUE(CeUnmountDBVol(&volume));
    }
}

// The number of changes the volume's log holds.
int64_t LoggedChanges() {
    std::string host;
    platform::DevicePathToHost(kVolume, host);
    sqlite3* db = nullptr;
    int64_t rows = -1;
    sqlite3_stmt* count = nullptr;
    if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM changes", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
        rows = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
}

// The volume's log of changes holds its length (4,096 changes) and those of
// the last write or transaction, whatever writes come in whatever mix: lists
// written again and again in transactions, single writes, deletions of
// every record at once. Watchers hear every change, in order.
TEST(CedbTransaction, TheLogOfChangesHoldsItsLengthAndTheLastTransactionsChanges) {
    constexpr int64_t kLogLength = 4096;
    CEGUID volume{};
    ASSERT_TRUE(MountSongs(volume, true));
    Watcher watcher;
    HANDLE watched = Open(volume, nullptr, watcher.Request());
    HANDLE table = Open(volume, nullptr);
    HANDLE session = CeCreateSession(&volume);
    HANDLE writer = Open(volume, session);
    std::vector<CEOID> list;
    // Writes the list anew in a transaction, as the music service writes
    // its lists; the posts its watchers get.
    auto rewrite = [&](LONG songs) {
        Posts posts;
        for (CEOID record : list) posts.emplace_back(DB_CEOID_RECORD_DELETED, record);
        list.clear();
        EXPECT_TRUE(CeBeginTransaction(session, CEDB_ISOLEVEL_DEFAULT));
        EXPECT_TRUE(platform::DeleteAllRecords(writer));
        for (LONG i = 0; i < songs; ++i) {
            list.push_back(Write(writer, i, u"song"));
            posts.emplace_back(DB_CEOID_CREATED, list.back());
        }
        EXPECT_TRUE(CeEndTransaction(session, TRUE));
        return posts;
    };
    // Writes the first songs of the list once more, each write alone.
    auto rename = [&](const char16_t* name) {
        Posts posts;
        for (size_t i = 0; i < 300; ++i) {
            EXPECT_EQ(Write(table, static_cast<LONG>(i), name, list[i]), list[i]);
            posts.emplace_back(DB_CEOID_CHANGED, list[i]);
        }
        return posts;
    };
    auto clear = [&] {
        Posts posts;
        for (CEOID record : list) posts.emplace_back(DB_CEOID_RECORD_DELETED, record);
        list.clear();
        EXPECT_TRUE(platform::DeleteAllRecords(table));
        return posts;
    };
    struct Step {
        const char* what;
        std::function<Posts()> write;
        int64_t own;  // the changes of its last write or transaction
    };
    const std::vector<Step> steps{
        {"a list of 1,500 written", [&] { return rewrite(1500); }, 1500},
        {"written again", [&] { return rewrite(1500); }, 3000},
        {"and again", [&] { return rewrite(1500); }, 3000},
        {"single writes", [&] { return rename(u"renamed"); }, 1},
        {"a list of 2,600, more changes than the log's length", [&] { return rewrite(2600); }, 4100},
        {"deleted at once", clear, 2600},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Posts posts = step.write();
        EXPECT_LE(LoggedChanges(), kLogLength + step.own);
        EXPECT_EQ(watcher.Take(posts.size()), posts);
    }
    for (HANDLE handle : {watched, table, writer, session}) CloseHandle(handle);
    EXPECT_TRUE(CeUnmountDBVol(&volume));
}

// A full disk (a file size limit stands in for it) ends a transaction with
// nothing of it left, whether the commit finds no room or a write before it
// (once the transaction's changes outgrow what it keeps in memory): every
// write after that fails with the same error. Writing resumes with room.
TEST(CedbTransaction, AFullDiskEndsTheTransactionWithNothingOfIt) {
    for (const int records : {20, 1500}) {
        SCOPED_TRACE(records);
        CEOID a = 0, b = 0;
        ASSERT_NO_FATAL_FAILURE(MakeSongsVolume(a, b));
        ChildProcess writer([records](const ChildProcess::Report& report) {
            signal(SIGXFSZ, SIG_IGN);
            CEGUID volume{};
            if (!MountSongs(volume, false)) return;
            HANDLE session = CeCreateSession(&volume);
            HANDLE table = Open(volume, session);
            rlimit unlimited{};
            getrlimit(RLIMIT_FSIZE, &unlimited);
            rlimit full = unlimited;
            full.rlim_cur = 256 * 1024;
            setrlimit(RLIMIT_FSIZE, &full);
            if (!CeBeginTransaction(session, CEDB_ISOLEVEL_DEFAULT)) return;
            const std::u16string long_name(4000, u'n');
            LONG written = 0;
            while (written < records && Write(table, 10 + written, long_name.c_str())) ++written;
            report(written);
            report(static_cast<int64_t>(GetLastError()));
            report(Write(table, 5000, u"after") ? 0 : static_cast<int64_t>(GetLastError()));
            report(CeEndTransaction(session, TRUE) ? 0 : static_cast<int64_t>(GetLastError()));
            setrlimit(RLIMIT_FSIZE, &unlimited);
            report(Count(table));
            report(Write(table, 6000, u"room") != 0);
        });
        bool clean = false;
        const std::vector<int64_t> reported = writer.Wait(&clean);
        ASSERT_TRUE(clean);
        ASSERT_EQ(reported.size(), 6u);
        if (records == 20) {
            EXPECT_EQ(reported[0], 20) << "every write fits in memory";
            EXPECT_EQ(reported[2], 0);
        } else {
            EXPECT_LT(reported[0], records) << "a write finds the disk full";
            EXPECT_EQ(reported[1], ERROR_DISK_FULL);
            EXPECT_EQ(reported[2], ERROR_DISK_FULL) << "and so does every write after it";
        }
        EXPECT_EQ(reported[3], ERROR_DISK_FULL) << "the commit";
        EXPECT_EQ(reported[4], 2) << "nothing of the transaction is left";
        EXPECT_EQ(reported[5], 1) << "a write once there is room";
    }
}

// The row a write keeps of a new record, made from the values written, is
// the row made from its property rows (as a volume written before records
// were kept whole gets them when mounted): every kind of value, a property
// written twice (the last counts), one written and removed in one write,
// none at all.
TEST(CedbTransaction, ANewRecordsRowIsTheRowItsPropertyRowsMake) {
    constexpr char16_t kKinds[] = u"\\Data\\kinds.vol";
    ASSERT_TRUE(CreateDirectory(u"\\Data", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    CEGUID volume{};
    ASSERT_TRUE(CeMountDBVolEx(&volume, kKinds, nullptr, CREATE_ALWAYS));
    CEDBASEINFOEX info{};
    info.wVersion = CEDBASEINFOEX_VERSION;
    info.dwFlags = CEDB_VALIDNAME;
    std::u16string(u"kinds").copy(info.szDbaseName, 5);
    const CEOID database = CeCreateDatabaseWithProps(&volume, &info, 0, nullptr);
    ASSERT_NE(database, 0u);
    HANDLE session = CeCreateSession(&volume);
    CEOID oid = 0;
    HANDLE table = CeOpenDatabaseInSession(session, &volume, &oid, u"kinds", nullptr, 0, nullptr);
    ASSERT_NE(table, INVALID_HANDLE_VALUE);

    auto value = [](WORD index, WORD type) {
        CEPROPVAL v{};
        v.propid = (static_cast<DWORD>(index) << 16) | type;
        return v;
    };
    const BYTE bytes[] = {0, 'b', 0xff};
    std::vector<CEPROPVAL> every;
    every.push_back(value(0, CEVT_I2));
    every.back().val.iVal = -5;
    every.push_back(value(1, CEVT_UI2));
    every.back().val.uiVal = 65535;
    every.push_back(value(2, CEVT_I4));
    every.back().val.lVal = -70000;
    every.push_back(value(3, CEVT_UI4));
    every.back().val.ulVal = 0xfffffffeu;
    every.push_back(value(4, CEVT_BOOL));
    every.back().val.boolVal = TRUE;
    every.push_back(value(5, CEVT_FILETIME));
    every.back().val.filetime = {0x89abcdefu, 0xfedcba98u};
    for (const double real : {3.25, -0.0, std::nan(""), 1e300}) {
        every.push_back(value(static_cast<WORD>(6 + every.size()), CEVT_R8));
        every.back().val.dblVal = real;
    }
    every.push_back(value(20, CEVT_LPWSTR));
    every.back().val.lpwstr = const_cast<LPWSTR>(u"");
    every.push_back(value(21, CEVT_LPWSTR));
    every.back().val.lpwstr = const_cast<LPWSTR>(u"text");
    const CEPROPVAL text = every.back();
    every.push_back(value(22, CEVT_BLOB));
    every.push_back(value(23, CEVT_BLOB));
    every.back().val.blob = {sizeof bytes, const_cast<BYTE*>(bytes)};
    // Out of order, twice (the last counts), and removed in the same write.
    std::vector<CEPROPVAL> mixed{text, every[2], every[0]};
    mixed.push_back(value(2, CEVT_I4));
    mixed.back().val.lVal = 7;
    mixed.push_back(value(0, CEVT_I2));
    mixed.back().wFlags = CEDB_PROPDELETE;
    const std::vector<std::vector<CEPROPVAL>> records{every, mixed, {}};
    for (const bool inTransaction : {false, true}) {
        if (inTransaction) ASSERT_TRUE(CeBeginTransaction(session, CEDB_ISOLEVEL_DEFAULT));
        for (std::vector<CEPROPVAL> record : records)
            ASSERT_NE(CeWriteRecordProps(table, 0, static_cast<WORD>(record.size()), record.data()), 0u);
        if (inTransaction) ASSERT_TRUE(CeEndTransaction(session, TRUE));
    }
    CloseHandle(table);
    CloseHandle(session);
    ASSERT_TRUE(CeUnmountDBVol(&volume));

    std::string host;
    ASSERT_TRUE(platform::DevicePathToHost(kKinds, host));
    const std::string rows = "r" + std::to_string(database);
    auto readRows = [&] {
        std::map<int64_t, std::string> read;
        sqlite3* db = nullptr;
        sqlite3_open(host.c_str(), &db);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, ("SELECT rec, props FROM " + rows).c_str(), -1, &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW) {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(select, 1));
            read[sqlite3_column_int64(select, 0)] =
                std::string(data ? data : "", sqlite3_column_bytes(select, 1));
        }
        sqlite3_finalize(select);
        sqlite3_close(db);
        return read;
    };
    const std::map<int64_t, std::string> written = readRows();
    ASSERT_EQ(written.size(), 6u);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(host.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("DROP TABLE " + rows).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ASSERT_TRUE(CeMountDBVolEx(&volume, kKinds, nullptr, OPEN_EXISTING));
    ASSERT_TRUE(CeUnmountDBVol(&volume));
    EXPECT_EQ(readRows(), written);
}

}  // namespace

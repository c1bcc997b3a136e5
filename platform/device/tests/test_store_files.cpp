// A store file (an SQLite database) to the file calls: one file with what
// SQLite keeps beside it under names of its own. A file that is no store
// keeps whatever lies beside its name; a store in use elsewhere is neither
// moved nor replaced; a copy is read through SQLite and keeps what CopyFile
// gives any file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/store_file.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/DamagedFile.h"
#include "platform/testing/host_paths.h"
#include "platform/testing/store_rows.h"
#include "platform/utf.h"

namespace {

using platform::testing::Damage;
using platform::testing::HostExists;
using platform::testing::HostOf;
using platform::testing::SoundStoreRows;
using platform::testing::StoreRows;

std::string Content(const char16_t* path) {
    std::string bytes;
    return platform::ReadDeviceFile(path, bytes) ? bytes : "<missing>";
}

// A store in write-ahead mode with rows first .. first + count - 1, each
// committed on its own, whose write-ahead file its close leaves beside it
// as the volumes' last unmount does.
void MakeHostStore(const std::string& host, int first, int count) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(host.c_str(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t(n)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    for (int n = first; n < first + count; ++n)
        ASSERT_EQ(sqlite3_exec(db, ("INSERT INTO t VALUES(" + std::to_string(n) + ")").c_str(), nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
    sqlite3_close(db);
    ASSERT_TRUE(HostExists(host + "-wal"));
}

void MakeStore(const char16_t* path, int first, int count) {
    MakeHostStore(HostOf(path), first, count);
}

class StoreFiles : public ::testing::Test {
protected:
    platform::ScopedDeviceRoot m_root;
};

TEST_F(StoreFiles, AFileThatIsNoStoreKeepsWhatLiesBesideItsName) {
    const char16_t* names[] = {u"\\foo-wal", u"\\foo-shm", u"\\bar-wal", u"\\baz-journal"};
    for (const char16_t* name : names) ASSERT_TRUE(platform::WriteDeviceFile(name, "a user's file"));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\foo", "no store"));
    ASSERT_TRUE(CopyFile(u"\\foo", u"\\baz", FALSE));
    ASSERT_TRUE(MoveFile(u"\\foo", u"\\bar"));
    ASSERT_TRUE(DeleteFile(u"\\baz"));
    EXPECT_EQ(Content(u"\\bar"), "no store");
    for (const char16_t* name : names) EXPECT_EQ(Content(name), "a user's file");
}

// A connection that has a store open keeps it from being moved or replaced
// (it would go on with files under names that no longer match its store);
// it is copied as it stands, and moved once that connection is closed.
// A file of the user's whose name is a store's with a suffix that the
// writers' turns once had is the user's: deleting, copying onto or moving
// onto the store, moving the store away, and making a store at that name
// leave it as it is.
TEST_F(StoreFiles, AUsersFileNamedAfterAStoreGoesNowhereWithIt) {
    const char16_t* names[] = {u"\\u.db-writers",     u"\\c.db-writers",  u"\\m.db-writers",
                               u"\\other.db-writers", u"\\notes-writers", u"\\new.db-writers"};
    for (const char16_t* name : names) ASSERT_TRUE(platform::WriteDeviceFile(name, "a user's file"));
    MakeStore(u"\\u.db", 1, 2);
    MakeStore(u"\\c.db", 1, 2);
    MakeStore(u"\\m.db", 1, 2);
    MakeStore(u"\\other.db", 1, 2);
    MakeStore(u"\\from.db", 1, 2);
    ASSERT_TRUE(DeleteFile(u"\\u.db"));
    ASSERT_TRUE(CopyFile(u"\\from.db", u"\\c.db", FALSE));
    ASSERT_TRUE(MoveFileEx(u"\\from.db", u"\\m.db", MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(MoveFileEx(u"\\other.db", u"\\notes", 0));
    sqlite3* db = nullptr;
    ASSERT_EQ(platform::OpenStoreFile(HostOf(u"\\new.db"), 10000, "CREATE TABLE t(n);", &db),
              platform::StoreFileOpen::Opened);
    sqlite3_close(db);
    for (const char16_t* name : names) EXPECT_EQ(Content(name), "a user's file");
    EXPECT_EQ(StoreRows(u"\\m.db"), SoundStoreRows(1, 2));
}

TEST_F(StoreFiles, AStoreInUseIsNeitherMovedNorReplacedButCopiedAsItStands) {
    MakeStore(u"\\used.db", 1, 5);
    MakeStore(u"\\other.db", 100, 3);
    sqlite3* user = nullptr;
    ASSERT_EQ(sqlite3_open(HostOf(u"\\used.db").c_str(), &user), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(user, "SELECT count(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);

    SetLastError(0);
    EXPECT_FALSE(MoveFile(u"\\used.db", u"\\moved.db"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    SetLastError(0);
    EXPECT_FALSE(MoveFileEx(u"\\other.db", u"\\used.db", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(HostExists(HostOf(u"\\moved.db")));
    EXPECT_EQ(StoreRows(u"\\other.db"), SoundStoreRows(100, 3));

    ASSERT_TRUE(CopyFile(u"\\used.db", u"\\copy.db", TRUE));
    EXPECT_EQ(StoreRows(u"\\copy.db"), SoundStoreRows(1, 5));
    ASSERT_EQ(sqlite3_exec(user, "INSERT INTO t VALUES(6)", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(StoreRows(u"\\copy.db"), SoundStoreRows(1, 5)) << "the copy is a file of its own";
    sqlite3_close(user);

    ASSERT_TRUE(MoveFileEx(u"\\other.db", u"\\used.db", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(StoreRows(u"\\used.db"), SoundStoreRows(100, 3));
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(HostExists(HostOf(u"\\other.db") + suffix));
}

// What CopyFile gives any file, it gives a store: the errors, the last
// write time and the attributes; and the copy takes the place of what was
// at its name, files beside it included.
TEST_F(StoreFiles, ACopyOfAStoreKeepsWhatCopyFileGivesAnyFile) {
    MakeStore(u"\\store.db", 1, 4);
    ASSERT_TRUE(SetFileAttributes(u"\\store.db", FILE_ATTRIBUTE_HIDDEN));
    MakeStore(u"\\copy.db", 50, 2);

    SetLastError(0);
    EXPECT_FALSE(CopyFile(u"\\store.db", u"\\COPY.db", TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    SetLastError(0);
    EXPECT_FALSE(CopyFile(u"\\store.db", u"\\Store.db", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    SetLastError(0);
    EXPECT_FALSE(CopyFile(u"\\store.db", u"\\missing\\copy.db", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    ASSERT_TRUE(SetFileAttributes(u"\\copy.db", FILE_ATTRIBUTE_READONLY));
    SetLastError(0);
    EXPECT_FALSE(CopyFile(u"\\store.db", u"\\copy.db", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(StoreRows(u"\\copy.db"), SoundStoreRows(50, 2));

    ASSERT_TRUE(SetFileAttributes(u"\\copy.db", FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(CopyFile(u"\\store.db", u"\\copy.db", FALSE));
    EXPECT_EQ(StoreRows(u"\\copy.db"), SoundStoreRows(1, 4));
    EXPECT_EQ(GetFileAttributes(u"\\copy.db"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    struct stat source {};
    struct stat copy {};
    ASSERT_EQ(stat(HostOf(u"\\store.db").c_str(), &source), 0);
    ASSERT_EQ(stat(HostOf(u"\\copy.db").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mtim.tv_sec, source.st_mtim.tv_sec);
    EXPECT_EQ(copy.st_mtim.tv_nsec, source.st_mtim.tv_nsec);

    // A new name beside the write-ahead file a store of that name left there.
    MakeStore(u"\\gone.db", 200, 5);
    ASSERT_EQ(rename((HostOf(u"\\gone.db") + "-wal").c_str(), (HostOf(u"\\new.db") + "-wal").c_str()), 0);
    ASSERT_TRUE(CopyFile(u"\\copy.db", u"\\new.db", TRUE));
    EXPECT_EQ(StoreRows(u"\\new.db"), SoundStoreRows(1, 4));
}

// A store that cannot be held for a move (its file is read-only) moves with
// the files beside it as they are; a file that is a store only by its first
// bytes is copied as its bytes; a store that another process is writing in
// rollback mode has no committed state to read, and its copy is refused as
// the copy of a file in use.
TEST_F(StoreFiles, StoresThatCannotBeHeldOrReadMoveAndCopyAsTheirFiles) {
    MakeStore(u"\\kept.db", 1, 3);
    ASSERT_TRUE(SetFileAttributes(u"\\kept.db", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(MoveFile(u"\\kept.db", u"\\moved.db"));
    EXPECT_EQ(StoreRows(u"\\moved.db"), SoundStoreRows(1, 3));
    for (const char* suffix : {"-wal", "-shm"}) EXPECT_FALSE(HostExists(HostOf(u"\\kept.db") + suffix));

    const std::string damaged = std::string("SQLite format 3\0", 16) + std::string(300, 'x');
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\damaged.db", damaged));
    ASSERT_TRUE(CopyFile(u"\\damaged.db", u"\\damaged copy.db", TRUE));
    EXPECT_EQ(Content(u"\\damaged copy.db"), damaged);

    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(HostOf(u"\\rollback.db").c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "CREATE TABLE t(n); INSERT INTO t VALUES(1); BEGIN EXCLUSIVE", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    SetLastError(0);
    EXPECT_FALSE(CopyFile(u"\\rollback.db", u"\\rollback copy.db", TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(HostExists(HostOf(u"\\rollback copy.db")));
    ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(writer);
    ASSERT_TRUE(CopyFile(u"\\rollback.db", u"\\rollback copy.db", TRUE));
    EXPECT_EQ(StoreRows(u"\\rollback copy.db"), SoundStoreRows(1, 1));
}

// The kinds of file the tests below put at a store's name. What such a file
// is: its bytes, or a sound store's rows as plain SQLite reads them.
struct Source {
    const char* kind;
    void (*make)(const char16_t* path);
    bool sound;
};

const Source kSources[] = {
    {"a file of text", [](const char16_t* path) { ASSERT_TRUE(platform::WriteDeviceFile(path, "a note")); },
     false},
    {"an empty file", [](const char16_t* path) { ASSERT_TRUE(platform::WriteDeviceFile(path, "")); }, false},
    // A store of other tables cut short: its first bytes still say it is a
    // store, and its pages are missing.
    {"a damaged store",
     [](const char16_t* path) {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(HostOf(path).c_str(), &db), SQLITE_OK);
         ASSERT_EQ(
             sqlite3_exec(db, "CREATE TABLE u(a); CREATE TABLE t(n); INSERT INTO u VALUES(zeroblob(9000))",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
         sqlite3_close(db);
         ASSERT_TRUE(platform::testing::DamageStoreFile(HostOf(path), Damage::Truncated));
     },
     false},
    {"a store", [](const char16_t* path) { MakeStore(path, 1, 3); }, true},
};

std::vector<std::string> WhatIsAt(const Source& source, const char16_t* path) {
    return source.sound ? StoreRows(path) : std::vector<std::string>{Content(path)};
}

// The calls that put a file at the name of another.
struct Placing {
    const char* name;
    BOOL (*place)(LPCWSTR from, LPCWSTR to);
};

const Placing kPlacings[] = {
    {"CopyFile", [](LPCWSTR from, LPCWSTR to) { return CopyFile(from, to, FALSE); }},
    {"MoveFileEx", [](LPCWSTR from, LPCWSTR to) { return MoveFileEx(from, to, MOVEFILE_REPLACE_EXISTING); }},
};

// What a connection reads of its store, as StoreRows gives it.
std::vector<std::string> RowsOf(sqlite3* db) {
    std::vector<std::string> rows;
    const auto collect = [](void* out, int, char** values, char**) {
        static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "");
        return 0;
    };
    for (const char* query : {"PRAGMA integrity_check", "SELECT n FROM t ORDER BY n"})
        if (sqlite3_exec(db, query, collect, &rows, nullptr) != SQLITE_OK) rows.push_back(sqlite3_errmsg(db));
    return rows;
}

// The names of a folder's entries that begin with `prefix`, in order.
std::vector<std::string> EntriesNamed(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Each case in a folder of its own: what one leaves cannot meet another.
class StoreFilesByCase : public StoreFiles {
protected:
    std::u16string Folder(const std::string& name) {
        const std::u16string folder = u"\\" + platform::Utf8ToUtf16(name);
        EXPECT_TRUE(CreateDirectory(folder.c_str(), nullptr));
        return folder;
    }
};

// Whatever the file that would take its name, a store another connection
// has open in write-ahead mode stays whole: that connection goes on reading
// and writing it, others read it as before, and the file comes to no name
// of its.
TEST_F(StoreFilesByCase, NoFileTakesTheNameOfAStoreInUse) {
    for (const Placing& placing : kPlacings) {
        for (const Source& source : kSources) {
            const std::string name = std::string(placing.name) + " of " + source.kind;
            SCOPED_TRACE(name);
            const std::u16string folder = Folder(name);
            const std::u16string from = folder + u"\\from.db";
            const std::u16string held = folder + u"\\held.db";
            source.make(from.c_str());
            MakeStore(held.c_str(), 100, 3);
            const std::vector<std::string> was = WhatIsAt(source, from.c_str());
            // Its rows lie in its own file and in its write-ahead file, as
            // in a store long in use.
            sqlite3* holder = nullptr;
            ASSERT_EQ(sqlite3_open(HostOf(held).c_str(), &holder), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(holder, "PRAGMA wal_checkpoint(TRUNCATE); INSERT INTO t VALUES(103)",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            ASSERT_EQ(RowsOf(holder), SoundStoreRows(100, 4));

            SetLastError(0);
            EXPECT_FALSE(placing.place(from.c_str(), held.c_str()));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            EXPECT_EQ(EntriesNamed(HostOf(folder), "held.db"),
                      (std::vector<std::string>{"held.db", "held.db-shm", "held.db-wal"}));
            EXPECT_EQ(StoreRows(held), SoundStoreRows(100, 4)) << "as another connection reads it";
            EXPECT_EQ(RowsOf(holder), SoundStoreRows(100, 4));
            EXPECT_EQ(sqlite3_exec(holder, "INSERT INTO t VALUES(104)", nullptr, nullptr, nullptr), SQLITE_OK)
                << sqlite3_errmsg(holder);
            EXPECT_EQ(RowsOf(holder), SoundStoreRows(100, 5));
            sqlite3_close(holder);
            EXPECT_EQ(StoreRows(held), SoundStoreRows(100, 5));
            EXPECT_EQ(WhatIsAt(source, from.c_str()), was);
        }
    }
}

// A copy onto a store nobody has open replaces it whole, and nothing the
// store kept beside its name is left to be read into the copy: plain SQLite
// reads the copy alone.
TEST_F(StoreFilesByCase, ACopyOntoAStoreAtRestComesAlone) {
    for (const Source& source : kSources) {
        SCOPED_TRACE(source.kind);
        const std::u16string folder = Folder(source.kind);
        const std::u16string from = folder + u"\\from.db";
        const std::u16string replaced = folder + u"\\replaced.db";
        source.make(from.c_str());
        MakeStore(replaced.c_str(), 100, 3);
        ASSERT_TRUE(HostExists(HostOf(replaced) + "-shm"));
        const std::vector<std::string> was = WhatIsAt(source, from.c_str());

        ASSERT_TRUE(CopyFile(from.c_str(), replaced.c_str(), FALSE)) << GetLastError();
        EXPECT_EQ(EntriesNamed(HostOf(folder), "replaced.db"), std::vector<std::string>{"replaced.db"});
        EXPECT_EQ(WhatIsAt(source, replaced.c_str()), was);
        if (source.sound) {
            EXPECT_EQ(was, SoundStoreRows(1, 3));
        }
    }
}

// Stores reached through symbolic links made on the host. In each case's
// folder: a store `s.db` (1, 2) with `l` leading to it and `ll` to `l`, a
// store `b.db` (100 to 102) with `lb` leading to it, a file of text, and
// links that lead out of the device: `lo` to a store `o.db` (7, 8) in a
// folder beside the root, `ls` to a store (20) in the device's system
// folder. Each store's last commits lie in its write-ahead file, as an idle
// volume's do.
class StoreFilesThroughLinks : public StoreFilesByCase {
protected:
    ~StoreFilesThroughLinks() override {
        std::error_code ec;
        std::filesystem::remove_all(OutsideRoot(), ec);
    }

    std::string OutsideRoot() const { return m_root.Path() + "-outside"; }

    std::u16string Links(const std::string& name) {
        const std::u16string folder = Folder(name);
        const std::string host = HostOf(folder);
        const std::string outside = OutsideRoot() + "/" + name;
        std::filesystem::create_directories(outside);
        const std::string system = platform::DeviceSystemPath(name + ".db");
        MakeStore((folder + u"\\s.db").c_str(), 1, 2);
        MakeStore((folder + u"\\b.db").c_str(), 100, 3);
        MakeHostStore(outside + "/o.db", 7, 2);
        MakeHostStore(system, 20, 1);
        EXPECT_TRUE(platform::WriteDeviceFile(folder + u"\\note.txt", "a note"));
        const std::pair<std::string, const char*> links[] = {
            {host + "/s.db", "l"},     {"l", "ll"},    {host + "/b.db", "lb"},
            {outside + "/o.db", "lo"}, {system, "ls"},
        };
        for (const auto& [target, link] : links)
            EXPECT_EQ(symlink(target.c_str(), (host + "/" + link).c_str()), 0) << link;
        return folder;
    }

    // The names beside the store outside the device, which stay as they are.
    std::vector<std::string> OutsideEntries(const std::string& name) const {
        return EntriesNamed(OutsideRoot() + "/" + name, "o.db");
    }
};

// What a name of `folder` shows: where it leads, when it is a link; what is
// read at it (a store's rows as plain SQLite reads them, through a link as
// SQLite follows one; else the file's text); then the files beside the name
// that SQLite would pair with a store of that name.
std::vector<std::string> Look(const std::u16string& folder, const char* name) {
    const std::u16string path = folder + u"\\" + platform::Utf8ToUtf16(name);
    const std::string host = HostOf(path);
    // Looked for first: reading a store can make them.
    std::vector<std::string> beside;
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        if (HostExists(host + suffix)) beside.push_back(suffix);
    std::vector<std::string> seen;
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0) {
        seen.push_back("missing");
    } else {
        if (S_ISLNK(st.st_mode))
            seen.push_back("-> " + std::filesystem::read_symlink(host).filename().string());
        const std::string text = Content(path.c_str());
        const std::vector<std::string> read =
            text.rfind("SQLite format 3", 0) == 0 ? StoreRows(path) : std::vector<std::string>{text};
        seen.insert(seen.end(), read.begin(), read.end());
    }
    seen.insert(seen.end(), beside.begin(), beside.end());
    return seen;
}

// A copy follows a link at either end, as the platform's CopyFile does. It
// reads the store a link leads to whole, as a copy by the store's own name
// does: the store's last commits lie beside that name, not the link's. A
// copy onto a link to a store replaces that store whole where it lies. A
// store that a link leads to outside the device (outside its root, or in
// its system folder) is neither read nor replaced. The links stay as they
// were, and so does every store read.
TEST_F(StoreFilesThroughLinks, ACopyReadsOrReplacesTheStoreALinkLeadsToWhole) {
    const std::vector<std::string> missing = {"missing"};
    const std::vector<std::string> copied = SoundStoreRows(1, 2);
    const std::vector<std::string> b = {"ok", "100", "101", "102", "-wal", "-shm"};
    struct Case {
        const char* what;
        const char16_t* from;
        const char16_t* to;
        DWORD error;                        // ERROR_SUCCESS where the copy is made
        std::vector<std::string> copy;      // what is at c.db afterwards
        std::vector<std::string> replaced;  // and at b.db
    };
    const Case cases[] = {
        {"by a link", u"l", u"c.db", ERROR_SUCCESS, copied, b},
        {"by a link to a link", u"ll", u"c.db", ERROR_SUCCESS, copied, b},
        {"of a store onto a link to a store", u"s.db", u"lb", ERROR_SUCCESS, missing, copied},
        {"by a link onto a link to a store", u"l", u"lb", ERROR_SUCCESS, missing, copied},
        {"of a file onto a link to a store", u"note.txt", u"lb", ERROR_SUCCESS, missing, {"a note"}},
        {"by a link onto the store it leads to", u"l", u"s.db", ERROR_SHARING_VIOLATION, missing, b},
        {"of a store onto a link to it", u"s.db", u"l", ERROR_SHARING_VIOLATION, missing, b},
        {"by a link out of the device", u"lo", u"c.db", ERROR_ACCESS_DENIED, missing, b},
        {"of a store onto a link out of the device", u"s.db", u"lo", ERROR_ACCESS_DENIED, missing, b},
        {"of a file onto a link out of the device", u"note.txt", u"lo", ERROR_ACCESS_DENIED, missing, b},
        {"by a link into the system folder", u"ls", u"c.db", ERROR_ACCESS_DENIED, missing, b},
    };
    for (const Case& c : cases) {
        const std::string name = std::string("copy ") + c.what;
        SCOPED_TRACE(name);
        const std::u16string folder = Links(name);
        SetLastError(0);
        const BOOL done = CopyFile((folder + u"\\" + c.from).c_str(), (folder + u"\\" + c.to).c_str(), FALSE);
        EXPECT_EQ(done != FALSE, c.error == ERROR_SUCCESS);
        if (!done) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(Look(folder, "c.db"), c.copy);
        EXPECT_EQ(Look(folder, "b.db"), c.replaced);
        EXPECT_EQ(Look(folder, "s.db"), (std::vector<std::string>{"ok", "1", "2", "-wal", "-shm"}));
        EXPECT_EQ(Look(folder, "l"), (std::vector<std::string>{"-> s.db", "ok", "1", "2"}));
        EXPECT_EQ(Look(folder, "ll"), (std::vector<std::string>{"-> l", "ok", "1", "2"}));
        EXPECT_EQ(Look(folder, "lb").front(), "-> b.db");
        EXPECT_EQ(Look(folder, "lo"), (std::vector<std::string>{"-> o.db", "ok", "7", "8"}));
        EXPECT_EQ(OutsideEntries(name), (std::vector<std::string>{"o.db", "o.db-shm", "o.db-wal"}));
        EXPECT_EQ(Look(folder, "ls"), (std::vector<std::string>{"-> " + name + ".db", "ok", "20"}));
    }
}

// A move takes a link itself, never the store it leads to, as the
// platform's MoveFile does: the store keeps its name and the files beside
// it, and a link that names it finds it there. A link is not moved onto the
// store it leads to: it would lead to itself, and the store would be gone.
// A store moved onto a link takes the link's name with all it committed.
TEST_F(StoreFilesThroughLinks, AMoveTakesTheLinkAndNeverLosesTheStoreItLeadsTo) {
    const std::vector<std::string> missing = {"missing"};
    const std::vector<std::string> moved = SoundStoreRows(1, 2);
    const std::vector<std::string> s = {"ok", "1", "2", "-wal", "-shm"};
    const std::vector<std::string> b = {"ok", "100", "101", "102", "-wal", "-shm"};
    const std::vector<std::string> toS = {"-> s.db", "ok", "1", "2"};
    const std::vector<std::string> toL = {"-> l", "ok", "1", "2"};
    const std::vector<std::string> toO = {"-> o.db", "ok", "7", "8"};
    struct Case {
        const char* what;
        const char16_t* from;
        const char16_t* to;
        DWORD error;  // ERROR_SUCCESS where the move is made
        std::vector<std::pair<const char*, std::vector<std::string>>> seen;  // at names afterwards
    };
    const Case cases[] = {
        {"a link", u"l", u"m", ERROR_SUCCESS, {{"m", toS}, {"l", missing}, {"s.db", s}}},
        {"a link onto the store it leads to", u"l", u"s.db", ERROR_ACCESS_DENIED, {{"s.db", s}, {"l", toS}}},
        {"a link to a link onto the store", u"ll", u"s.db", ERROR_ACCESS_DENIED, {{"s.db", s}, {"ll", toL}}},
        {"a link onto another store", u"l", u"b.db", ERROR_SUCCESS, {{"b.db", toS}, {"s.db", s}}},
        {"a store onto its link",
         u"s.db",
         u"l",
         ERROR_SUCCESS,
         {{"l", moved}, {"s.db", missing}, {"ll", toL}}},
        {"a store onto another's link",
         u"s.db",
         u"lb",
         ERROR_SUCCESS,
         {{"lb", moved}, {"s.db", missing}, {"b.db", b}}},
        {"a link out of the device", u"lo", u"m", ERROR_SUCCESS, {{"m", toO}, {"lo", missing}}},
    };
    for (const Case& c : cases) {
        const std::string name = std::string("move ") + c.what;
        SCOPED_TRACE(name);
        const std::u16string folder = Links(name);
        SetLastError(0);
        const BOOL done = MoveFileEx((folder + u"\\" + c.from).c_str(), (folder + u"\\" + c.to).c_str(),
                                     MOVEFILE_REPLACE_EXISTING);
        EXPECT_EQ(done != FALSE, c.error == ERROR_SUCCESS);
        if (!done) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        for (const auto& [at, what] : c.seen) EXPECT_EQ(Look(folder, at), what) << at;
        EXPECT_EQ(OutsideEntries(name), (std::vector<std::string>{"o.db", "o.db-shm", "o.db-wal"}));
    }
}

// A copy that finds no room (a file size limit of the copying process
// stands in for a full disk) fails as the disk's being full, and leaves no
// file behind, whole or not: a store it was to replace stays as it was.
TEST_F(StoreFiles, ACopyThatFindsNoRoomFailsAsADiskFullAndLeavesNothing) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(HostOf(u"\\big.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; CREATE TABLE t(n); WITH RECURSIVE i(n) AS (SELECT 1 UNION ALL "
                     "SELECT n + 1 FROM i WHERE n < 100) INSERT INTO t SELECT randomblob(10000) FROM i",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\big.txt", std::string(1 << 20, 'x')));
    // The store to be replaced has its rows in its own file: the copy
    // written over it would lose them.
    MakeStore(u"\\kept.db", 100, 3);
    ASSERT_EQ(sqlite3_open(HostOf(u"\\kept.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    struct Case {
        const char16_t* from;
        const char16_t* to;
        BOOL failIfExists;
        std::vector<std::string> left;  // the names beginning with the copy's afterwards
    };
    const Case cases[] = {
        {u"\\big.db", u"\\copy.db", TRUE, {}},
        {u"\\big.txt", u"\\kept.db", FALSE, {"kept.db"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(HostOf(c.from) + " to " + HostOf(c.to));
        platform::testing::ChildProcess copier([&c](const platform::testing::ChildProcess::Report& report) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{300 * 1024, 300 * 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            SetLastError(0);
            report(CopyFile(c.from, c.to, c.failIfExists));
            report(static_cast<int64_t>(GetLastError()));
        });
        bool clean = false;
        EXPECT_EQ(copier.Wait(&clean), (std::vector<int64_t>{FALSE, ERROR_DISK_FULL}));
        EXPECT_TRUE(clean);
        const std::string name = std::filesystem::path(HostOf(c.to)).filename().string();
        EXPECT_EQ(EntriesNamed(m_root.Path(), name), c.left);
    }
    EXPECT_EQ(StoreRows(u"\\kept.db"), SoundStoreRows(100, 3));
}

}  // namespace

// What the contact store's file goes through on a user's machine: damage,
// writers killed in the middle of their writes, a conversion from the layout
// before killed on its way, outlasting what a write waits, or finding no room.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FileAsOrder.h"
#include "platform/debug_output.h"
#include "platform/poom.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/DamagedFile.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/utf.h"
#include "veltra/testing/Wait.h"

namespace {

using platform::testing::ChildProcess;
using platform::testing::Damage;
namespace poom = platform::poom;

constexpr CEPROPID kFileAs = 0x0080001F;
constexpr CEPROPID kFirstName = 0x0082001F;
constexpr CEPROPID kMobile = 0x0096001F;

// Logs on and counts the contacts; the first failure on the way, or S_OK.
HRESULT CountContacts(int* count) {
    platform::ComPtr<IPOutlookApp2> app;
    HRESULT hr =
        CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp2, app.OutVoid());
    if (FAILED(hr) || FAILED(hr = app->Logon(nullptr))) return hr;
    platform::ComPtr<IFolder> folder;
    IPOutlookItemCollection* items = nullptr;
    if (SUCCEEDED(hr = app->GetDefaultFolder(olFolderContacts, folder.Out())) &&
        SUCCEEDED(hr = folder->get_Items(&items))) {
        hr = items->get_Count(count);
        items->Release();
    }
    folder.Reset();
    app->Logoff();
    return hr;
}

TEST(ContactStoreFiles, ADamagedFileIsReportedAsDamageAndLeftAsItIs) {
    const HRESULT damaged = HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
    for (Damage damage : {Damage::Emptied, Damage::Truncated, Damage::Garbage, Damage::Pages}) {
        SCOPED_TRACE(platform::testing::DamageName(damage));
        platform::ScopedDeviceRoot root;
        // The store is used only by processes forked from here, each with its
        // own connection.
        ChildProcess writer([](const ChildProcess::Report& report) {
            const std::u16string name(2000, u'n');
            for (int i = 0; i < 40; ++i) report(poom::AddContact({poom::Text(kFileAs, name)}) != 0);
            int count = 0;
            report(CountContacts(&count) == S_OK && count == 40);
        });
        ASSERT_EQ(writer.Wait(), std::vector<int64_t>(41, 1));
        const std::string path = platform::DeviceSystemPath("contacts.db");
        ASSERT_TRUE(platform::testing::DamageStoreFile(path, damage));
        const std::string bytes = platform::testing::HostFileBytes(path);

        ChildProcess reader([](const ChildProcess::Report& report) {
            platform::DebugCapture trace;
            int count = -1;
            report(CountContacts(&count));
            report(count);
            report(trace.Text().find("contacts.db") != std::string::npos);
        });
        const std::vector<int64_t> read = reader.Wait();
        ASSERT_EQ(read.size(), 3u);
        EXPECT_EQ(read[0], damaged) << "not an empty list: " << read[1] << " contacts";
        if (damage != Damage::Pages) EXPECT_EQ(read[2], 1) << "the refusal is traced";
        EXPECT_EQ(platform::testing::HostFileBytes(path), bytes) << "the damaged file is left as it is";
    }
}

// Write n adds a contact whose file-as name and first name both tell n; a
// contact whose two names differ is half of one write and half of another.
std::u16string NameOf(int64_t number) {
    const std::string text = "c" + std::to_string(number);
    return std::u16string(text.begin(), text.end());
}

// The number of each whole contact, and -1 for each that is not whole.
std::vector<int64_t> WholeContacts() {
    std::vector<int64_t> numbers;
    for (CEOID oid : poom::Contacts()) {
        std::vector<poom::Property> properties;
        if (!poom::ReadContact(oid, &properties)) continue;
        std::u16string fileAs;
        std::u16string first;
        for (const poom::Property& property : properties) {
            if (property.id == kFileAs) fileAs = property.text;
            if (property.id == kFirstName) first = property.text;
        }
        const std::string text(fileAs.begin(), fileAs.end());
        const int64_t number = text.size() > 1 ? std::atoll(text.c_str() + 1) : -1;
        numbers.push_back(fileAs == first && fileAs == NameOf(number) ? number : -1);
    }
    return numbers;
}

TEST(ContactStoreFiles, AWriterKilledAnywhereLosesNoCommittedContactAndNoReaderSeesHalfOfOne) {
    platform::ScopedDeviceRoot root;
    const auto write = [](int64_t first, const ChildProcess::Report& report) {
        for (int64_t n = first;; ++n) {
            if (!poom::AddContact({poom::Text(kFileAs, NameOf(n)), poom::Text(kFirstName, NameOf(n))}))
                return;
            report(n);
        }
    };
    const auto find = [](const ChildProcess::Report& report) {
        for (int64_t number : WholeContacts()) report(number);
    };
    ChildProcess reader([](const ChildProcess::Report& report) {
        for (;;) {
            for (int64_t number : WholeContacts()) {
                if (number < 0) report(number);
            }
        }
    });
    const auto killed =
        platform::testing::KillWritersAtRandom(24, std::chrono::milliseconds(20), write, find);
    EXPECT_TRUE(reader.Kill().empty()) << "a reader saw half of a contact";
    EXPECT_TRUE(killed.found);
    EXPECT_GT(killed.committed, 0u);
    EXPECT_TRUE(killed.lost.empty()) << killed.lost.size() << " committed contacts lost";
}

constexpr size_t kPictureBytes = 20000;

std::string PictureOf(int64_t n, size_t size = kPictureBytes) {
    std::string picture(size, '\0');
    uint32_t seed = static_cast<uint32_t>(n);
    for (char& byte : picture) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return picture;
}

std::string MobileOf(int64_t n) {
    return "+31 6 " + std::to_string(10000000 + n);
}

// Contact n of a store of the layout before: a file-as name and a first name
// that tell n, a mobile number and a picture of its own, by identifier.
constexpr int kPropertiesPerContact = 4;
std::vector<poom::Property> OldContact(int64_t n) {
    return {poom::Text(kFileAs, NameOf(n)), poom::Text(kFirstName, NameOf(n)),
            poom::Text(kMobile, platform::Utf8ToUtf16(MobileOf(n))),
            poom::Stream(PIMPR_PICTURE, PictureOf(n))};
}

// A store file as the layout before kept it, with contacts 1 to `count`:
// every value, pictures included, in the key tree of props and again in
// props_value. From version 1 on, telephone numbers have their look-up keys
// (the last five digits, last one first, for numbers as plain as these).
bool MakeStoreOfTheLayoutBefore(const std::string& path, int count, int version = 1) {
    const std::string keys = version >= 1 ? ", number_tail, number_short" : "";
    const std::string schema =
        "PRAGMA journal_mode = WAL; BEGIN;"
        "CREATE TABLE contacts(oid INTEGER PRIMARY KEY AUTOINCREMENT);"
        "CREATE TABLE props(oid INTEGER NOT NULL, propid INTEGER NOT NULL, value" +
        keys +
        ", PRIMARY KEY(oid, propid)) WITHOUT ROWID;"
        "CREATE INDEX props_value ON props(propid, value);" +
        (version >= 1
             ? "CREATE INDEX props_number_tail ON props(number_tail) WHERE number_tail IS NOT NULL;"
               "CREATE INDEX props_number_short ON props(number_short) WHERE number_short IS NOT NULL;"
             : "") +
        "CREATE TABLE names(tag INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
        " type INTEGER NOT NULL, indexed INTEGER NOT NULL);"
        "CREATE TABLE changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, oid INTEGER NOT NULL,"
        " kind INTEGER NOT NULL, pid INTEGER NOT NULL);"
        "CREATE TABLE chooser(id INTEGER PRIMARY KEY CHECK(id = 1), cancel INTEGER, oid INTEGER,"
        " propid INTEGER);"
        "CREATE TABLE chooser_requests(seq INTEGER PRIMARY KEY AUTOINCREMENT, owner INTEGER, required BLOB);"
        "CREATE TABLE shown(seq INTEGER PRIMARY KEY AUTOINCREMENT, oid INTEGER, edit INTEGER, parent "
        "INTEGER);"
        "PRAGMA user_version = " +
        std::to_string(version) + ";";
    const std::string insertSql =
        version >= 1 ? "INSERT INTO props(oid, propid, value, number_tail) VALUES(?1, ?2, ?3, ?4)"
                     : "INSERT INTO props(oid, propid, value) VALUES(?1, ?2, ?3)";
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    bool made = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
                sqlite3_prepare_v2(db, insertSql.c_str(), -1, &insert, nullptr) == SQLITE_OK;
    for (int n = 1; made && n <= count; ++n) {
        made =
            sqlite3_exec(db, "INSERT INTO contacts DEFAULT VALUES", nullptr, nullptr, nullptr) == SQLITE_OK;
        for (const poom::Property& property : OldContact(n)) {
            const std::string text = platform::Utf16ToUtf8(property.text);
            const std::string& bytes = property.id == PIMPR_PICTURE ? property.bytes : text;
            sqlite3_bind_int64(insert, 1, n);
            sqlite3_bind_int64(insert, 2, property.id);
            if (property.id == PIMPR_PICTURE)
                sqlite3_bind_blob(insert, 3, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_text(insert, 3, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
            if (version >= 1 && property.id == kMobile) {
                const std::string tail(text.rbegin(), text.rbegin() + 5);
                sqlite3_bind_text(insert, 4, tail.c_str(), -1, SQLITE_TRANSIENT);
            } else if (version >= 1) {
                sqlite3_bind_null(insert, 4);
            }
            made = made && sqlite3_step(insert) == SQLITE_DONE;
            sqlite3_reset(insert);
        }
    }
    sqlite3_finalize(insert);
    made = made && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    return sqlite3_close(db) == SQLITE_OK && made;
}

// The layout the store file is in, by its user_version and tables: "before"
// or "converted" with every row of `count` contacts in place, else what is
// wrong.
std::string LayoutOf(const std::string& path, int count) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return "unopened";
    auto number = [db](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        int64_t answer = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            answer = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return answer;
    };
    const int64_t version = number("PRAGMA user_version");
    const int64_t tables =
        number("SELECT count(*) FROM sqlite_schema WHERE name IN ('props_large', 'props_value')");
    const int64_t rows = number("SELECT count(*) FROM props");
    const int64_t large = number("SELECT count(*) FROM props_large");
    sqlite3_close(db);
    if (version <= 1 && tables == 1 && large == -1 && rows == kPropertiesPerContact * count) return "before";
    if (version == 2 && tables == 1 && large == count && rows == kPropertiesPerContact * count)
        return "converted";
    char text[96];
    std::snprintf(text, sizeof text, "version %lld, %lld of the tables, %lld rows, %lld large",
                  static_cast<long long>(version), static_cast<long long>(tables),
                  static_cast<long long>(rows), static_cast<long long>(large));
    return text;
}

bool PutFile(const std::string& path, const std::string& bytes) {
    std::remove((path + "-wal").c_str());
    std::remove((path + "-shm").c_str());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file.flush());
}

// How many contacts the store has, and how many of them hold every value as
// made (by OldContact).
std::vector<int64_t> WholeOldContacts(int count) {
    const std::vector<CEOID> oids = poom::Contacts();
    int64_t whole = 0;
    for (CEOID oid : oids) {
        std::vector<poom::Property> stored;
        if (!poom::ReadContact(oid, &stored) || oid > static_cast<CEOID>(count)) continue;
        // Both by identifier.
        const std::vector<poom::Property> made = OldContact(oid);
        bool same = stored.size() == made.size();
        for (size_t i = 0; same && i < made.size(); ++i)
            same = stored[i].id == made[i].id && stored[i].text == made[i].text &&
                   stored[i].bytes == made[i].bytes;
        whole += same;
    }
    return {static_cast<int64_t>(oids.size()), whole};
}

// Opens the store in a child process, reads every contact and reports how
// many are there and how many of them hold every value as made.
std::vector<int64_t> ReadEveryContact(int count) {
    ChildProcess reader([count](const ChildProcess::Report& report) {
        for (int64_t answer : WholeOldContacts(count)) report(answer);
    });
    return reader.Wait();
}

TEST(ContactStoreFiles, AConversionKilledAnywhereLeavesTheLayoutBeforeOrTheNewOneWholeWithEveryValue) {
    platform::ScopedDeviceRoot root;
    constexpr int kContacts = 150;
    const std::string path = platform::DeviceSystemPath("contacts.db");
    ASSERT_TRUE(MakeStoreOfTheLayoutBefore(path, kContacts));
    const std::string before = platform::testing::HostFileBytes(path);
    ASSERT_EQ(LayoutOf(path, kContacts), "before");

    // An open that runs to its end converts, once.
    ChildProcess opener([](const ChildProcess::Report& report) { report(poom::Contacts().size()); });
    ASSERT_EQ(opener.Wait(), std::vector<int64_t>{kContacts});
    EXPECT_EQ(LayoutOf(path, kContacts), "converted");
    EXPECT_LT(platform::testing::HostFileBytes(path).size(), kContacts * kPictureBytes * 5 / 4)
        << "the pages of the layout before are given back";
    EXPECT_EQ(ReadEveryContact(kContacts), (std::vector<int64_t>{kContacts, kContacts}));
    EXPECT_EQ(LayoutOf(path, kContacts), "converted");

    // Opens killed later and later from their start, until one has ended
    // before its kill.
    int kill = 0;
    const int kills = veltra::testing::KillLaterAndLater(
        std::chrono::milliseconds(2), 7, [&](std::chrono::microseconds delay) {
            SCOPED_TRACE(kill++);
            EXPECT_TRUE(PutFile(path, before));
            ChildProcess killed([](const ChildProcess::Report& report) { report(poom::Contacts().size()); });
            std::this_thread::sleep_for(delay);
            const bool opened = !killed.Kill().empty();
            const std::string layout = LayoutOf(path, kContacts);
            EXPECT_TRUE(layout == "before" || layout == "converted") << layout;
            if (opened) EXPECT_EQ(layout, "converted");
            EXPECT_EQ(ReadEveryContact(kContacts), (std::vector<int64_t>{kContacts, kContacts}));
            EXPECT_EQ(LayoutOf(path, kContacts), "converted");
            return opened;
        });
    EXPECT_GT(kills, 0) << "no open ended before its kill";

    // Processes that open the store together: one converts, the others wait
    // for it and find the new layout.
    ASSERT_TRUE(PutFile(path, before));
    ChildProcess first([](const ChildProcess::Report& report) { report(poom::Contacts().size()); });
    ChildProcess second([](const ChildProcess::Report& report) { report(poom::Contacts().size()); });
    EXPECT_EQ(first.Wait(), std::vector<int64_t>{kContacts});
    EXPECT_EQ(second.Wait(), std::vector<int64_t>{kContacts});
    EXPECT_EQ(LayoutOf(path, kContacts), "converted");
    EXPECT_EQ(ReadEveryContact(kContacts), (std::vector<int64_t>{kContacts, kContacts}));
}

// The store's indexes of named properties, which the build before did not
// make: how many there are; each is dropped when `drop`, which leaves the
// store as that build leaves it.
int64_t IndexesOfNamedProperties(const std::string& path, bool drop) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return -1;
    std::vector<std::string> names;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'props' AND "
                           "sql IS NOT NULL AND name NOT IN ('props_number_tail', 'props_number_short')",
                           -1, &select, nullptr) == SQLITE_OK) {
        while (sqlite3_step(select) == SQLITE_ROW)
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    }
    sqlite3_finalize(select);
    for (const std::string& name : names) {
        if (drop && sqlite3_exec(db, ("DROP INDEX " + name).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            names.clear();
    }
    sqlite3_close(db);
    return static_cast<int64_t>(names.size());
}

// Whether SQLite finds the store's file whole.
bool IntegrityOk(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_stmt* check = nullptr;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
              sqlite3_step(check) == SQLITE_ROW &&
              std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
    sqlite3_finalize(check);
    sqlite3_close(db);
    return ok;
}

// Logs on as the shell does, with its indexed favourite flag, and reports
// whether the favourites' selection took fewer steps than `most`, then each
// favourite.
void ReportFavourites(int64_t most, const ChildProcess::Report& report) {
    platform::ComPtr<IPOutlookApp2> app;
    platform::ComPtr<IFolder> folder;
    platform::ComPtr<IPOutlookItemCollection> items, favourites;
    const LPCWSTR name = u"NTQFavorite";
    CEPROPID favourite = 0;
    if (FAILED(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp2,
                                app.OutVoid())) ||
        FAILED(app->Logon(nullptr)) ||
        FAILED(app->GetIDsFromNames(1, &name, CEVT_BOOL | PIM_CREATE | PIM_INDEXED, &favourite)) ||
        FAILED(app->GetDefaultFolder(olFolderContacts, folder.Out())) ||
        FAILED(folder->get_Items(items.Out())) ||
        FAILED(items->Restrict(u"[NTQFavorite] = TRUE", favourites.Out())))
        return;
    const uint64_t before = poom::SelectionSteps();
    int count = 0;
    favourites->get_Count(&count);
    report(poom::SelectionSteps() - before < static_cast<uint64_t>(most));
    for (int i = 1; i <= count; ++i) {
        platform::ComPtr<IUnknown> object;
        platform::ComPtr<IItem> item;
        CEOID oid = 0;
        if (SUCCEEDED(favourites->Item(i, object.Out())) &&
            SUCCEEDED(object->QueryInterface(IID_IItem, item.OutVoid())))
            item->get_Oid(&oid);
        report(oid);
    }
    favourites.Reset();
    items.Reset();
    folder.Reset();
    app->Logoff();
}

// Makes contacts 1 to `count`, every 50th a favourite, every 7th of the
// others no longer one, by the shell's indexed favourite flag; reports 1 for
// each contact made as numbered.
void SeedFavourites(int64_t count, const ChildProcess::Report& report) {
    platform::ComPtr<IPOutlookApp2> app;
    const LPCWSTR name = u"NTQFavorite";
    CEPROPID favourite = 0;
    if (FAILED(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp2,
                                app.OutVoid())) ||
        FAILED(app->Logon(nullptr)) ||
        FAILED(app->GetIDsFromNames(1, &name, CEVT_BOOL | PIM_CREATE | PIM_INDEXED, &favourite)))
        return;
    for (int64_t n = 1; n <= count; ++n) {
        std::vector<poom::Property> properties = {poom::Text(kFileAs, NameOf(n))};
        if (n % 50 == 0 || n % 7 == 0) properties.push_back(poom::Number(favourite, n % 50 == 0));
        report(poom::AddContact(properties) == static_cast<CEOID>(n));
    }
    app->Logoff();
}

// The contacts SeedFavourites made favourites.
std::vector<int64_t> SeededFavourites(int64_t count) {
    std::vector<int64_t> favourites;
    for (int64_t n = 50; n <= count; n += 50) favourites.push_back(n);
    return favourites;
}

TEST(ContactStoreFiles, AStoreOfTheBuildBeforeGetsItsIndexesWhenOpenedAndAnOpenKilledMeanwhileLeavesItWhole) {
    platform::ScopedDeviceRoot root;
    constexpr int kContacts = 300;
    const std::string path = platform::DeviceSystemPath("contacts.db");
    ChildProcess seeder([](const ChildProcess::Report& report) { SeedFavourites(kContacts, report); });
    ASSERT_EQ(seeder.Wait(), std::vector<int64_t>(kContacts, 1));
    std::vector<int64_t> favourites = {1};
    for (int64_t n : SeededFavourites(kContacts)) favourites.push_back(n);
    ChildProcess reader([](const ChildProcess::Report& report) { ReportFavourites(kContacts, report); });
    ASSERT_EQ(reader.Wait(), favourites);
    ASSERT_EQ(IndexesOfNamedProperties(path, true), 1) << "the favourite flag's, made with its name";

    // Killed inside the transaction that adds the index.
    ChildProcess killed([](const ChildProcess::Report& report) {
        poom::SetConversionPause([&] {
            report(-1);
            for (;;) pause();
        });
        report(static_cast<int64_t>(poom::Contacts().size()));
    });
    ASSERT_TRUE(killed.WaitForReport()) << "the open began to add the index";
    EXPECT_EQ(killed.Kill(), std::vector<int64_t>{-1});
    EXPECT_TRUE(IntegrityOk(path));
    EXPECT_EQ(IndexesOfNamedProperties(path, false), 0);

    // The next open adds it, and finds the same favourites by it.
    ChildProcess opener([](const ChildProcess::Report& report) { ReportFavourites(kContacts, report); });
    EXPECT_EQ(opener.Wait(), favourites);
    EXPECT_EQ(IndexesOfNamedProperties(path, false), 1);
    EXPECT_TRUE(IntegrityOk(path));
}

// Holds the store's write lock until killed, as a writer in another process
// that outlasts every wait; reports 1 once it holds it (0: it could not).
void HoldTheWriteLock(const ChildProcess::Report& report) {
    sqlite3* db = nullptr;
    const bool held = sqlite3_open_v2(platform::DeviceSystemPath("contacts.db").c_str(), &db,
                                      SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                      sqlite3_busy_timeout(db, 10000) == SQLITE_OK &&
                      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    report(held);
    if (!held) return;
    for (;;) pause();
}

// The names of named properties the store has.
int64_t NamesStored(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    int64_t count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM names", -1, &select, nullptr) == SQLITE_OK &&
        sqlite3_step(select) == SQLITE_ROW)
        count = sqlite3_column_int64(select, 0);
    sqlite3_finalize(select);
    sqlite3_close(db);
    return count;
}

// Names the favourite flag, indexed, and answers what that answered.
HRESULT NameTheFavouriteFlag(CEPROPID* favourite) {
    platform::ComPtr<IPOutlookApp2> app;
    const LPCWSTR name = u"NTQFavorite";
    HRESULT hr =
        CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp2, app.OutVoid());
    if (SUCCEEDED(hr)) hr = app->Logon(nullptr);
    if (SUCCEEDED(hr)) hr = app->GetIDsFromNames(1, &name, CEVT_BOOL | PIM_CREATE | PIM_INDEXED, favourite);
    if (app) app->Logoff();
    return hr;
}

TEST(ContactStoreFiles, NamingAnIndexedPropertyStoresTheNameWithItsIndexOrNeither) {
    platform::ScopedDeviceRoot root;
    constexpr int kContacts = 300;
    const std::string path = platform::DeviceSystemPath("contacts.db");
    ChildProcess seeder([](const ChildProcess::Report& report) {
        for (int n = 1; n <= kContacts; ++n)
            report(poom::AddContact({poom::Text(kFileAs, NameOf(n))}) == static_cast<CEOID>(n));
    });
    ASSERT_EQ(seeder.Wait(), std::vector<int64_t>(kContacts, 1));

    // Another process holds the write lock past the wait: the call fails and
    // stores nothing.
    {
        ChildProcess holder(HoldTheWriteLock);
        ASSERT_TRUE(holder.WaitForReport());
        ChildProcess namer([](const ChildProcess::Report& report) {
            poom::SetStoreBusyTimeout(100);
            CEPROPID favourite = 0;
            report(NameTheFavouriteFlag(&favourite));
        });
        const std::vector<int64_t> named = namer.Wait();
        ASSERT_EQ(named.size(), 1u);
        EXPECT_TRUE(FAILED(static_cast<HRESULT>(named[0]))) << named[0];
        EXPECT_EQ(NamesStored(path), 0);
        EXPECT_EQ(IndexesOfNamedProperties(path, false), 0);
        EXPECT_EQ(holder.Kill(), std::vector<int64_t>{1});
    }

    // A process killed inside its naming leaves neither the name nor its
    // index.
    ChildProcess killed([](const ChildProcess::Report& report) {
        poom::SetConversionPause([&] {
            report(-1);
            for (;;) pause();
        });
        CEPROPID favourite = 0;
        report(NameTheFavouriteFlag(&favourite));
    });
    ASSERT_TRUE(killed.WaitForReport()) << "the naming began";
    EXPECT_EQ(killed.Kill(), std::vector<int64_t>{-1});
    EXPECT_TRUE(IntegrityOk(path));
    EXPECT_EQ(NamesStored(path), 0);
    EXPECT_EQ(IndexesOfNamedProperties(path, false), 0);

    // With the lock free, a later call names it with its index, by which the
    // favourites are found.
    ChildProcess namer([](const ChildProcess::Report& report) {
        CEPROPID favourite = 0;
        report(NameTheFavouriteFlag(&favourite));
        for (int64_t n : SeededFavourites(kContacts))
            report(poom::SetContactProperties(static_cast<CEOID>(n), {poom::Number(favourite, 1)}));
        ReportFavourites(kContacts, report);
    });
    std::vector<int64_t> expected = {S_OK};
    expected.insert(expected.end(), SeededFavourites(kContacts).size(), 1);
    expected.push_back(1);  // found by the index
    for (int64_t n : SeededFavourites(kContacts)) expected.push_back(n);
    EXPECT_EQ(namer.Wait(), expected);
    EXPECT_EQ(NamesStored(path), 1);
    EXPECT_EQ(IndexesOfNamedProperties(path, false), 1);
}

TEST(ContactStoreFiles,
     AStoreOfTheBuildBeforeOpensWhileAnotherProcessHoldsItsWriteLockAndALaterOpenAddsItsIndexes) {
    platform::ScopedDeviceRoot root;
    constexpr int kContacts = 300;
    const std::string path = platform::DeviceSystemPath("contacts.db");
    ChildProcess seeder([](const ChildProcess::Report& report) { SeedFavourites(kContacts, report); });
    ASSERT_EQ(seeder.Wait(), std::vector<int64_t>(kContacts, 1));
    ASSERT_EQ(IndexesOfNamedProperties(path, true), 1);
    const std::vector<int64_t> favourites = SeededFavourites(kContacts);

    // Opened while another process holds the write lock past the wait: the
    // store answers from its values alone, the same favourites.
    {
        ChildProcess holder(HoldTheWriteLock);
        ASSERT_TRUE(holder.WaitForReport());
        ChildProcess reader([](const ChildProcess::Report& report) {
            poom::SetStoreBusyTimeout(100);
            ReportFavourites(kContacts, report);
        });
        const std::vector<int64_t> read = reader.Wait();
        ASSERT_FALSE(read.empty()) << "the store could not be opened or queried";
        EXPECT_EQ(std::vector<int64_t>(read.begin() + 1, read.end()), favourites);
        EXPECT_EQ(IndexesOfNamedProperties(path, false), 0);
        EXPECT_EQ(holder.Kill(), std::vector<int64_t>{1});
    }

    // The next open, with the lock free, adds the index and finds the same
    // favourites by it.
    ChildProcess opener([](const ChildProcess::Report& report) { ReportFavourites(kContacts, report); });
    std::vector<int64_t> byIndex = {1};
    byIndex.insert(byIndex.end(), favourites.begin(), favourites.end());
    EXPECT_EQ(opener.Wait(), byIndex);
    EXPECT_EQ(IndexesOfNamedProperties(path, false), 1);
    EXPECT_TRUE(IntegrityOk(path));
}

// Whether the store keeps every contact's FileAs beside it for the list's
// order: -1 when it lacks that key, else how many contacts' keys differ from
// their values.
int64_t FileAsKeysWrong(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    int64_t wrong = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "SELECT count(*) FROM contacts c WHERE c.file_as IS NOT (SELECT COALESCE(p.value, "
                           "(SELECT l.value FROM props_large l WHERE l.oid = p.oid AND l.propid = p.propid)) "
                           "FROM props p WHERE p.oid = c.oid AND p.propid = 8388639)",
                           -1, &select, nullptr) == SQLITE_OK &&
        sqlite3_step(select) == SQLITE_ROW)
        wrong = sqlite3_column_int64(select, 0);
    sqlite3_finalize(select);
    sqlite3_close(db);
    return wrong;
}

// Leaves the store's file as the build before left it: without the keys of
// FileAs, their triggers and their index.
bool DropFileAsKeys(const std::string& path) {
    sqlite3* db = nullptr;
    const std::string sql =
        "BEGIN; DROP INDEX contacts_file_as; DROP TRIGGER props_file_as_insert; DROP TRIGGER "
        "props_file_as_update; DROP TRIGGER props_file_as_delete; DROP TRIGGER props_large_file_as_insert; "
        "DROP "
        "TRIGGER props_large_file_as_update; DROP TRIGGER props_large_file_as_delete; ALTER TABLE contacts "
        "DROP "
        "COLUMN file_as; COMMIT;";
    const bool dropped = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                         sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    return sqlite3_close(db) == SQLITE_OK && dropped;
}

// The contacts listed by FileAs (in a process that opens the store): 1 when
// they are in the order of the values both ways, and a search, a FileAs range,
// finds what the values give; else 0.
int64_t ListedInTheOrderOfTheValues() {
    const std::string path = platform::DeviceSystemPath("contacts.db");
    platform::ComPtr<IPOutlookApp2> app;
    platform::ComPtr<IFolder> folder;
    platform::ComPtr<IPOutlookItemCollection> items, found;
    if (FAILED(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp2,
                                app.OutVoid())) ||
        FAILED(app->Logon(nullptr)) || FAILED(app->GetDefaultFolder(olFolderContacts, folder.Out())) ||
        FAILED(folder->get_Items(items.Out())) ||
        FAILED(items->Restrict(u"([FileAs] >= \"c1\" AND [FileAs] < \"c2\")", found.Out())))
        return 0;
    const auto listed = [](IPOutlookItemCollection* collection) {
        std::vector<int64_t> oids;
        int count = 0;
        collection->get_Count(&count);
        for (int i = 1; i <= count; ++i) {
            platform::ComPtr<IUnknown> object;
            platform::ComPtr<IItem> item;
            CEOID oid = 0;
            if (SUCCEEDED(collection->Item(i, object.Out())) &&
                SUCCEEDED(object->QueryInterface(IID_IItem, item.OutVoid())))
                item->get_Oid(&oid);
            oids.push_back(oid);
        }
        return oids;
    };
    bool same = true;
    for (bool descending : {false, true}) {
        items->Sort(u"FileAs", descending ? VARIANT_TRUE : VARIANT_FALSE);
        found->Sort(u"FileAs", descending ? VARIANT_TRUE : VARIANT_FALSE);
        same = same && listed(items.Get()) == poom::testing::FileAsOrderOfTheValues(path, descending) &&
               listed(found.Get()) == poom::testing::FileAsOrderOfTheValues(path, descending, {"c1", "c2"});
    }
    found.Reset();
    items.Reset();
    folder.Reset();
    app->Logoff();
    return same;
}

// Contact n's FileAs: its number in either case, long, or none.
std::vector<poom::Property> NamedContact(int64_t n) {
    std::vector<poom::Property> properties = {poom::Text(kFirstName, NameOf(n))};
    std::u16string name = NameOf(n);
    if (n % 3 == 0) name[0] = u'C';
    if (n % 5 == 0) name += std::u16string(300, n % 2 ? u'Z' : u'z');
    if (n % 7 != 0) properties.push_back(poom::Text(kFileAs, name));
    return properties;
}

TEST(ContactStoreFiles, AStoreOfTheBuildBeforeGetsTheKeysOfTheListsOrderAndWritesOfAnyProcessKeepThemRight) {
    platform::ScopedDeviceRoot root;
    constexpr int kContacts = 300;
    const std::string path = platform::DeviceSystemPath("contacts.db");
    ChildProcess seeder([](const ChildProcess::Report& report) {
        for (int n = 1; n <= kContacts; ++n)
            report(poom::AddContact(NamedContact(n)) == static_cast<CEOID>(n));
    });
    ASSERT_EQ(seeder.Wait(), std::vector<int64_t>(kContacts, 1));
    ASSERT_EQ(FileAsKeysWrong(path), 0) << "a new store keeps them from its first contact";
    ASSERT_TRUE(DropFileAsKeys(path));
    ASSERT_EQ(FileAsKeysWrong(path), -1);

    // Killed inside the transaction that adds them: the store is whole,
    // without them.
    ChildProcess killed([](const ChildProcess::Report& report) {
        poom::SetConversionPause([&] {
            report(-1);
            for (;;) pause();
        });
        report(static_cast<int64_t>(poom::Contacts().size()));
    });
    ASSERT_TRUE(killed.WaitForReport()) << "the open began to add the keys";
    EXPECT_EQ(killed.Kill(), std::vector<int64_t>{-1});
    EXPECT_TRUE(IntegrityOk(path));
    EXPECT_EQ(FileAsKeysWrong(path), -1);

    // Opened while another process holds the write lock past the wait: the
    // list is in the same order, without the keys. Once another process has
    // added them, this one's writes keep them right, though it opened
    // without.
    ChildProcess holder(HoldTheWriteLock);
    ASSERT_TRUE(holder.WaitForReport());
    ChildProcess lagging([path](const ChildProcess::Report& report) {
        poom::SetStoreBusyTimeout(100);
        report(ListedInTheOrderOfTheValues());
        // Goes on once another process has added the keys and listed (a
        // file beside the store says so); the bound ends a hung test only.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (access((path + "-listed").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bool written = true;
        for (int64_t n = 1; n <= kContacts; n += 4)
            written = written && poom::SetContactProperties(static_cast<CEOID>(n), NamedContact(n + 1));
        for (int64_t n = 2; n <= kContacts; n += 9)
            written = written && poom::DeleteContact(static_cast<CEOID>(n));
        report(written);
        report(ListedInTheOrderOfTheValues());
    });
    ASSERT_TRUE(lagging.WaitForReport()) << "the store opened under the lock";
    EXPECT_EQ(FileAsKeysWrong(path), -1);
    EXPECT_EQ(holder.Kill(), std::vector<int64_t>{1});

    ChildProcess opener([](const ChildProcess::Report& report) { report(ListedInTheOrderOfTheValues()); });
    EXPECT_EQ(opener.Wait(), std::vector<int64_t>{1});
    EXPECT_EQ(FileAsKeysWrong(path), 0);
    ASSERT_TRUE(std::ofstream(path + "-listed").good());
    EXPECT_EQ(lagging.Wait(), (std::vector<int64_t>{1, 1, 1}));
    EXPECT_EQ(FileAsKeysWrong(path), 0);
    ChildProcess reader([](const ChildProcess::Report& report) { report(ListedInTheOrderOfTheValues()); });
    EXPECT_EQ(reader.Wait(), std::vector<int64_t>{1});
    EXPECT_TRUE(IntegrityOk(path));
}

// Whether a process waits to take the lock on the file (an flock), as the
// kernel lists its locks.
bool SomeoneWaitsToLock(const std::string& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(file.st_ino) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(inode) != std::string::npos)
            return true;
    }
    return false;
}

TEST(ContactStoreFiles, AnOpenWaitsForAConversionAsLongAsItsProcessLivesWhateverAWriteWaits) {
    platform::ScopedDeviceRoot root;
    constexpr int kContacts = 40;
    const std::string path = platform::DeviceSystemPath("contacts.db");
    ASSERT_TRUE(MakeStoreOfTheLayoutBefore(path, kContacts));
    const std::string before = platform::testing::HostFileBytes(path);
    // Far shorter than the conversion below lasts.
    constexpr int kWriteWaitMilliseconds = 100;
    // The converting process ends its conversion, or is killed in it: either
    // way the waiting one ends up with a converted store.
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the converting process is killed" : "the conversion ends");
        ASSERT_TRUE(PutFile(path, before));
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        // Stops inside its conversion's transaction until told to go on.
        ChildProcess converter([&go](const ChildProcess::Report& report) {
            close(go[1]);
            poom::SetConversionPause([&] {
                report(-1);
                char byte = 0;
                while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
                }
            });
            report(static_cast<int64_t>(poom::Contacts().size()));
        });
        close(go[0]);
        ASSERT_TRUE(converter.WaitForReport()) << "the conversion began";
        ChildProcess waiter([](const ChildProcess::Report& report) {
            poom::SetStoreBusyTimeout(kWriteWaitMilliseconds);
            for (int64_t answer : WholeOldContacts(kContacts)) report(answer);
        });
        bool waits = false;
        for (int i = 0; i < 6000 && !(waits = SomeoneWaitsToLock(path + "-conversion")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(waits) << "the second opener waits for the conversion";
        // The conversion outlasts many times what a write of the waiting
        // process would wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * kWriteWaitMilliseconds));
        if (killed) {
            converter.Kill();
        } else {
            ASSERT_EQ(write(go[1], "g", 1), 1);
            EXPECT_EQ(converter.Wait(), (std::vector<int64_t>{-1, kContacts}));
        }
        close(go[1]);
        EXPECT_EQ(waiter.Wait(), (std::vector<int64_t>{kContacts, kContacts}));
        EXPECT_EQ(LayoutOf(path, kContacts), "converted");
    }
}

// What a user of the contacts reads of a store of OldContact's: how many
// contacts there are and how many hold every value as made; the contact that
// the number look-up finds for contact 7's number, written another way;
// how many contacts a restriction on the first name finds, and the first
// contact when sorted by file-as name, descending; whether contact 7's item
// has a picture and its stream holds it. Every answer is -1 when the store
// cannot be logged on to.
std::vector<int64_t> WhatAUserReads(int count) {
    std::vector<int64_t> answers = WholeOldContacts(count);
    platform::ComPtr<IPOutlookApp2> app;
    if (FAILED(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp2,
                                app.OutVoid())) ||
        FAILED(app->Logon(nullptr)))
        return std::vector<int64_t>(7, -1);
    platform::ComPtr<IItem> found;
    const std::u16string national = u"06-" + platform::Utf8ToUtf16(std::to_string(10000000 + 7));
    CEOID oid = 0;
    if (SUCCEEDED(FindMatchingContact(app.Get(), national.c_str(), FMCF_FINDPHONE, found.Out(), nullptr)))
        found->get_Oid(&oid);
    answers.push_back(oid);
    platform::ComPtr<IFolder> folder;
    platform::ComPtr<IPOutlookItemCollection> items, restricted;
    int restrictedCount = -1;
    CEOID first = 0;
    if (SUCCEEDED(app->GetDefaultFolder(olFolderContacts, folder.Out())) &&
        SUCCEEDED(folder->get_Items(items.Out())) &&
        SUCCEEDED(items->Restrict(u"[FirstName] = \"c7\"", restricted.Out())))
        restricted->get_Count(&restrictedCount);
    platform::ComPtr<IUnknown> object;
    platform::ComPtr<IItem> item;
    if (items && SUCCEEDED(items->Sort(u"FileAs", VARIANT_TRUE)) && SUCCEEDED(items->Item(1, object.Out())) &&
        SUCCEEDED(object->QueryInterface(IID_IItem, item.OutVoid())))
        item->get_Oid(&first);
    answers.push_back(restrictedCount);
    answers.push_back(first);
    int64_t picture = 0;
    platform::ComPtr<IUnknown> seven;
    platform::ComPtr<IItem> sevenItem;
    if (SUCCEEDED(app->GetItemFromOid(7, seven.Out())) &&
        SUCCEEDED(seven->QueryInterface(IID_IItem, sevenItem.OutVoid()))) {
        const CEPROPID id = PIMPR_PICTURE;
        std::vector<uint64_t> buffer(64);
        auto* values = reinterpret_cast<CEPROPVAL*>(buffer.data());
        ULONG size = static_cast<ULONG>(buffer.size() * sizeof(uint64_t));
        platform::ComPtr<IStream> stream;
        std::string bytes(kPictureBytes + 1, '\0');
        ULONG read = 0;
        if (SUCCEEDED(sevenItem->GetProps(&id, 0, 1, &values, &size, nullptr)) &&
            !(values[0].wFlags & CEDB_PROPNOTFOUND) &&
            SUCCEEDED(sevenItem->OpenProperty(PIMPR_PICTURE, GENERIC_READ, stream.Out())) &&
            SUCCEEDED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read)))
            picture = bytes.substr(0, read) == PictureOf(7);
    }
    answers.push_back(picture);
    sevenItem.Reset();
    item.Reset();
    found.Reset();
    restricted.Reset();
    items.Reset();
    folder.Reset();
    app->Logoff();
    return answers;
}

// What WhatAUserReads answers of a whole store of `count` contacts.
std::vector<int64_t> WhatAUserShouldRead(int count) {
    std::vector<std::pair<std::u16string, int64_t>> names;
    for (int64_t n = 1; n <= count; ++n) names.emplace_back(NameOf(n), n);
    const int64_t first = std::max_element(names.begin(), names.end())->second;
    return {count, count, 7, 1, first, 1};
}

// Runs body(report) in a child process whose device root lies on a file
// system of its own (a tmpfs in a mount namespace of the child's own), with
// the store file of the device root copied in and all but `room` bytes of
// the file system filled by the file "filler" in the root. The child's first
// report is 1, or 0 when no such file system could be made here.
std::vector<int64_t> OnAFullDisk(const std::string& small, size_t room,
                                 const std::function<void(const ChildProcess::Report&)>& body) {
    const std::string store = platform::testing::HostFileBytes(platform::DeviceSystemPath("contacts.db"));
    mkdir(small.c_str(), 0755);
    ChildProcess child([&](const ChildProcess::Report& report) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        const auto put = [](const char* file, const std::string& text) {
            std::ofstream out(file);
            out << text;
            return static_cast<bool>(out.flush());
        };
        const std::string size = std::to_string(2 * store.size() + room + (8 << 20));
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", small.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
            report(0);
            return;
        }
        platform::SetDeviceRoot(small);
        const std::string path = platform::DeviceSystemPath("contacts.db");
        {
            std::ofstream out(path, std::ios::binary);
            out.write(store.data(), static_cast<std::streamsize>(store.size()));
        }
        struct statvfs disk {};
        statvfs(small.c_str(), &disk);
        const off_t free = static_cast<off_t>(disk.f_bavail * disk.f_frsize);
        const int filler = open((small + "/filler").c_str(), O_RDWR | O_CREAT, 0644);
        if (filler < 0 || posix_fallocate(filler, 0, free - static_cast<off_t>(room)) != 0) {
            report(0);
            return;
        }
        close(filler);
        report(1);
        body(report);
    });
    return child.Wait();
}

TEST(ContactStoreFiles, AStoreWithoutRoomToConvertIsReadAsItIsAndConvertedByALaterOpenWithRoom) {
    constexpr int kContacts = 150;
    const std::vector<int64_t> whole = WhatAUserShouldRead(kContacts);
    // The stores of the layout before, with and without the numbers' look-up
    // keys.
    for (const int version : {1, 0}) {
        SCOPED_TRACE(version);
        platform::ScopedDeviceRoot root;
        ASSERT_TRUE(
            MakeStoreOfTheLayoutBefore(platform::DeviceSystemPath("contacts.db"), kContacts, version));
        constexpr size_t kRoom = 512 * 1024;
        const std::string small = root.Path() + "/small";
        const std::vector<int64_t> reported =
            OnAFullDisk(small, kRoom, [&](const ChildProcess::Report& report) {
                const std::string path = platform::DeviceSystemPath("contacts.db");
                for (int64_t answer : WhatAUserReads(kContacts)) report(answer);
                report(LayoutOf(path, kContacts) == "before");
                // A contact with a picture larger than the room.
                platform::ComPtr<IPOutlookApp2> app;
                platform::ComPtr<IUnknown> object;
                platform::ComPtr<IItem> item;
                platform::ComPtr<IStream> stream;
                const std::string large = PictureOf(0, 2 * kRoom);
                HRESULT hr = CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IPOutlookApp2, app.OutVoid());
                if (SUCCEEDED(hr)) hr = app->Logon(nullptr);
                if (SUCCEEDED(hr)) hr = app->CreateItem(olContactItem, object.Out());
                if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_IItem, item.OutVoid());
                if (SUCCEEDED(hr)) hr = item->OpenProperty(PIMPR_PICTURE, GENERIC_WRITE, stream.Out());
                if (SUCCEEDED(hr))
                    hr = stream->Write(large.data(), static_cast<ULONG>(large.size()), nullptr);
                if (SUCCEEDED(hr)) hr = item->Save();
                report(hr);
                stream.Reset();
                item.Reset();
                object.Reset();
                if (app) app->Logoff();
                report(static_cast<int64_t>(poom::Contacts().size()));
                // A write with room for itself, in the layout the store has.
                report(poom::SetContactProperties(3, {poom::Text(kFileAs, NameOf(3))}));
                report(LayoutOf(path, kContacts) == "before");
                // Room is made; another process opens the store and writes,
                // while this one still has it open.
                report(unlink((small + "/filler").c_str()) == 0);
                report(platform::testing::WaitForExit(platform::testing::StartOnDeviceRoot(
                    POOM_PEER_PATH, {"set", "4", "0080001F=" + platform::Utf16ToUtf8(NameOf(4))}, nullptr)));
                report(LayoutOf(path, kContacts) == "converted");
                // This process reads and writes the converted store.
                for (int64_t answer : WhatAUserReads(kContacts)) report(answer);
                report(poom::SetContactProperties(5, {poom::Stream(PIMPR_PICTURE, PictureOf(5))}));
                report(WholeOldContacts(kContacts)[1]);
                report(LayoutOf(path, kContacts) == "converted");
            });
        if (reported == std::vector<int64_t>{0})
            GTEST_SKIP() << "no file system of the test's own can be mounted here (it needs user namespaces, "
                            "and a child process without threads: ThreadSanitizer starts one in it)";
        std::vector<int64_t> expected = {1};
        expected.insert(expected.end(), whole.begin(), whole.end());
        expected.insert(expected.end(), {1, HRESULT_FROM_WIN32(ERROR_DISK_FULL), kContacts, 1, 1, 1, 0, 1});
        expected.insert(expected.end(), whole.begin(), whole.end());
        expected.insert(expected.end(), {1, kContacts, 1});
        EXPECT_EQ(reported, expected);
    }
}

}  // namespace

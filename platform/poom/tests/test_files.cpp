// What the contact store's file goes through on a user's machine: damage,
// writers killed in the middle of their writes, and a conversion from the
// layout before killed on its way.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/poom.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/DamagedFile.h"
#include "platform/utf.h"

namespace {

using platform::testing::ChildProcess;
using platform::testing::Damage;
namespace poom = platform::poom;

constexpr CEPROPID kFileAs = 0x0080001F;
constexpr CEPROPID kFirstName = 0x0082001F;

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

// Contact n of a store of the layout before: a file-as name and a first name
// that tell n, and a picture of its own.
std::vector<poom::Property> OldContact(int64_t n) {
    std::string picture(kPictureBytes, '\0');
    uint32_t seed = static_cast<uint32_t>(n);
    for (char& byte : picture) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return {poom::Text(kFileAs, NameOf(n)), poom::Text(kFirstName, NameOf(n)),
            poom::Stream(PIMPR_PICTURE, std::move(picture))};
}

// A store file as the layout before kept it, with contacts 1 to `count`:
// every value, pictures included, in the key tree of props and again in
// props_value.
bool MakeStoreOfTheLayoutBefore(const std::string& path, int count) {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    bool made =
        sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(db,
                     "PRAGMA journal_mode = WAL; BEGIN;"
                     "CREATE TABLE contacts(oid INTEGER PRIMARY KEY AUTOINCREMENT);"
                     "CREATE TABLE props(oid INTEGER NOT NULL, propid INTEGER NOT NULL, value, number_tail,"
                     " number_short, PRIMARY KEY(oid, propid)) WITHOUT ROWID;"
                     "CREATE INDEX props_value ON props(propid, value);"
                     "CREATE INDEX props_number_tail ON props(number_tail) WHERE number_tail IS NOT NULL;"
                     "CREATE INDEX props_number_short ON props(number_short) WHERE number_short IS NOT NULL;"
                     "PRAGMA user_version = 1;",
                     nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "INSERT INTO props(oid, propid, value) VALUES(?1, ?2, ?3)", -1, &insert,
                           nullptr) == SQLITE_OK;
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
    if (version == 1 && tables == 1 && large == -1 && rows == 3 * count) return "before";
    if (version == 2 && tables == 1 && large == count && rows == 3 * count) return "converted";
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

// Opens the store in a child process, reads every contact and reports how
// many are there and how many of them hold every value as made.
std::vector<int64_t> ReadEveryContact(int count) {
    ChildProcess reader([count](const ChildProcess::Report& report) {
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
        report(static_cast<int64_t>(oids.size()));
        report(whole);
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
    const auto start = std::chrono::steady_clock::now();
    ChildProcess opener([](const ChildProcess::Report& report) { report(poom::Contacts().size()); });
    ASSERT_EQ(opener.Wait(), std::vector<int64_t>{kContacts});
    const auto opening = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(LayoutOf(path, kContacts), "converted");
    EXPECT_LT(platform::testing::HostFileBytes(path).size(), kContacts * kPictureBytes * 5 / 4)
        << "the pages of the layout before are given back";
    EXPECT_EQ(ReadEveryContact(kContacts), (std::vector<int64_t>{kContacts, kContacts}));
    EXPECT_EQ(LayoutOf(path, kContacts), "converted");

    // Opens killed from their start to their end.
    constexpr int kKills = 12;
    std::mt19937 random(7);
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(kill);
        ASSERT_TRUE(PutFile(path, before));
        ChildProcess killed([](const ChildProcess::Report& report) { report(poom::Contacts().size()); });
        std::this_thread::sleep_for(opening * (kill + std::uniform_real_distribution<>(0, 1)(random)) /
                                    kKills);
        killed.Kill();
        const std::string layout = LayoutOf(path, kContacts);
        EXPECT_TRUE(layout == "before" || layout == "converted") << layout;
        EXPECT_EQ(ReadEveryContact(kContacts), (std::vector<int64_t>{kContacts, kContacts}));
        EXPECT_EQ(LayoutOf(path, kContacts), "converted");
    }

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

}  // namespace

// The contact database beside its floors: bare SQLite on the contact store's
// own file with the store's query of the build before (FileAs sorted by a
// value looked up per contact), and bare SQLite on a copy of that file with
// FileAs indexed, each with the same order and limit. The first argument is
// the number of contacts, the second the kind of store: 0, contacts with a
// FileAs name and a mobile number; 1, the same contacts each with a 30 KB
// picture besides (the counters give the store file's size and the pictures'
// bytes):
// - BM_SelectFirstScreen: Select sorted by FileAs, and the first screen's 15
//   records realised, each reading FileAs and the mobile number with one
//   pair of reads, as a contact list opens; BM_SelectFirstScreenFloor and
//   BM_SelectFirstScreenIndexedFloor: the ordered query limited to 15 rows
//   and the two values of each;
// - BM_SearchAsYouType: a FileAs range per keystroke of "Name K12" (each
//   prefix from "N" up to the next), sorted, and its first screen's FileAs;
//   BM_SearchAsYouTypeFloor and BM_SearchAsYouTypeIndexedFloor: the same
//   ranges as bare queries limited to 15; BM_SearchAsYouTypeCountedFloor:
//   the indexed one with each range counted as well. The database's result
//   counts its collection when it is made, so the counted floor is the one
//   a keystroke compares with; the other shows what the count costs;
// - BM_FirstScreenLongTexts: 15 records made anew, each reading FileAs and a
//   web page of 8,000 characters with one pair of reads (the store without
//   pictures); BM_FirstScreenLongTextsFloor: the 30 values read with bare
//   SQLite from where the store keeps them;
// - BM_ChangeNotification: one change message for a contact while 10
//   results and 200 records listen (the results recount, the records look
//   whether a favourite changed); BM_ChangeNotificationFloor: the bare work
//   a change needs, the contact's favourite flag read and 10 counts.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/poom.h"
#include "platform/utf.h"
#include "platform/window.h"
#include "veltra/services/contacts/PoomDatabase.h"

namespace {

using Veltra::Services::Contacts::ContactProperty;
using Veltra::Services::Contacts::ContactPropertyCollection;
using Veltra::Services::Contacts::ContactPropertyID;
using Veltra::Services::Contacts::PoomContact;
using Veltra::Services::Contacts::PoomDatabase;
using Veltra::Services::Contacts::PoomSortBy;
using Veltra::Services::Contacts::PoomWhereCondition;
using Result = boost::intrusive_ptr<Veltra::Services::Database::IQueryResult<PoomContact>>;

constexpr int kScreen = 15;
constexpr CEPROPID kFileAs = 0x0080001F;
constexpr CEPROPID kMobile = 0x0096001F;
const char16_t kSearch[] = u"Name K12";

constexpr size_t kPictureBytes = 30 * 1024;

// A picture of its own for each contact, as different as photos are.
std::string PictureOf(int contact) {
    std::string bytes(kPictureBytes, '\0');
    uint32_t state = 2166136261u ^ static_cast<uint32_t>(contact);
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The store of each size and kind, in a device root of its own, seeded once.
struct Seeded {
    std::unique_ptr<platform::ScopedDeviceRoot> root;
    int64_t storeBytes = 0;
    // A copy of the store's file with FileAs indexed, for the indexed floors.
    std::string indexedCopy;
    // Every contact stored and the copy indexed (a full disk leaves less).
    bool whole = false;
};

Seeded& SeededStore(int contacts, bool pictures) {
    static std::map<std::pair<int, bool>, Seeded> seeded;
    Seeded& store = seeded[{contacts, pictures}];
    if (store.root) return store;
    store.root = std::make_unique<platform::ScopedDeviceRoot>();
    platform::SetDeviceRoot(store.root->Path());
    for (int i = 0; i < contacts; ++i) {
        const std::u16string name = u"Name " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                    platform::Utf8ToUtf16(std::to_string(i));
        std::vector<platform::poom::Property> properties = {
            platform::poom::Text(kFileAs, name),
            platform::poom::Text(kMobile, u"+31 6 " + platform::Utf8ToUtf16(std::to_string(10000000 + i)))};
        if (pictures) properties.push_back(platform::poom::Stream(PIMPR_PICTURE, PictureOf(i)));
        platform::poom::AddContact(properties);
    }
    // The file holds every page once the write-ahead log is copied in.
    sqlite3* db = nullptr;
    const std::string path = platform::DeviceSystemPath("contacts.db");
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    std::error_code error;
    store.storeBytes = static_cast<int64_t>(std::filesystem::file_size(path, error));
    store.indexedCopy = store.root->Path() + "/indexed-floor.db";
    std::filesystem::copy_file(path, store.indexedCopy, error);
    sqlite3_open_v2(store.indexedCopy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const bool indexed = sqlite3_exec(db,
                                      ("CREATE INDEX floor_file_as ON props(value COLLATE NOCASE) WHERE "
                                       "propid = " +
                                       std::to_string(kFileAs))
                                          .c_str(),
                                      nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(db);
    store.whole = indexed && platform::poom::Contacts().size() == static_cast<size_t>(contacts);
    return store;
}

// The store of the benchmark's size and kind; the benchmark is skipped when
// it could not be seeded whole.
const Seeded& StoreOf(benchmark::State& state) {
    const Seeded& store = SeededStore(static_cast<int>(state.range(0)), state.range(1) != 0);
    if (!store.whole) state.SkipWithError("the store was not seeded whole");
    return store;
}

// The database on the store of the size and kind; made anew when the last
// benchmark used another.
PoomDatabase& Database(benchmark::State& state) {
    static std::pair<int, bool> current{-1, false};
    const std::pair<int, bool> wanted{static_cast<int>(state.range(0)), state.range(1) != 0};
    const Seeded& store = StoreOf(state);
    if (current != wanted) {
        PoomDatabase::Destroy();
        platform::SetDeviceRoot(store.root->Path());
        current = wanted;
    }
    return *PoomDatabase::Instance();
}

void CountStore(benchmark::State& state) {
    const auto contacts = static_cast<int>(state.range(0));
    const bool pictures = state.range(1) != 0;
    state.counters["store_MB"] = static_cast<double>(SeededStore(contacts, pictures).storeBytes) / 1e6;
    state.counters["pictures_MB"] = pictures ? static_cast<double>(contacts * kPictureBytes) / 1e6 : 0.0;
}

// Each record of the first screen reads its two values with one pair of reads.
void RealiseFirstScreen(const Result& result) {
    const int count = result->GetCount();
    for (int i = 0; i < count; ++i) {
        ContactProperty fileAs(ContactPropertyID::FileAs), mobile(ContactPropertyID::MobileTelephoneNumber);
        ContactPropertyCollection properties;
        properties.AddProperty(&fileAs);
        properties.AddProperty(&mobile);
        result->GetItem(i)->GetProps(properties);
        benchmark::DoNotOptimize(fileAs.GetValue());
        benchmark::DoNotOptimize(mobile.GetValue());
    }
}

PoomSortBy ByFileAs() {
    PoomSortBy sortBy;
    sortBy.SORTBY(u"FileAs", Veltra::Services::Database::SortDirection::Ascending);
    return sortBy;
}

// The prefix's range: from the prefix up to its last unit raised by one.
boost::shared_ptr<PoomWhereCondition> Range(const std::u16string& prefix) {
    auto from = boost::make_shared<PoomWhereCondition>();
    auto below = boost::make_shared<PoomWhereCondition>();
    std::u16string next = prefix;
    ++next.back();
    from->SetCondition(u"FileAs", Veltra::Services::Database::Operator::GTE, Bstrlib::BString(prefix));
    below->SetCondition(u"FileAs", Veltra::Services::Database::Operator::LT, Bstrlib::BString(next));
    from->Join(Veltra::Services::Database::BooleanOperator::And, below);
    return from;
}

// A bare connection to the store's file with the statements the floors run.
class Floor {
public:
    explicit Floor(const std::string& path = platform::DeviceSystemPath("contacts.db")) {
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_prepare_v2(m_db, "SELECT value FROM props WHERE oid = ?1 AND propid = ?2", -1, &m_read,
                           nullptr);
    }
    ~Floor() {
        sqlite3_finalize(m_read);
        sqlite3_close_v2(m_db);
    }
    sqlite3* Db() const { return m_db; }

    void Read(sqlite3_int64 oid, CEPROPID propid) {
        sqlite3_bind_int64(m_read, 1, oid);
        sqlite3_bind_int64(m_read, 2, propid);
        if (sqlite3_step(m_read) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(m_read, 0));
        sqlite3_reset(m_read);
    }

    std::vector<sqlite3_int64> Select(const char* sql, const std::vector<std::string>& texts) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(m_db, sql, -1, &select, nullptr);
        int index = 1;
        for (const std::string& text : texts) {
            sqlite3_bind_int64(select, index++, kFileAs);
            sqlite3_bind_text(select, index++, text.c_str(), -1, SQLITE_TRANSIENT);
        }
        sqlite3_bind_int64(select, index, kFileAs);
        std::vector<sqlite3_int64> oids;
        while (sqlite3_step(select) == SQLITE_ROW) oids.push_back(sqlite3_column_int64(select, 0));
        sqlite3_finalize(select);
        return oids;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_read = nullptr;
};

// The sizes of the list and the search: a store of 2,000 and of 20,000
// contacts, and one of 5,000 with pictures.
void ListSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Args({2000, 0})->Args({20000, 0})->Args({5000, 1});
}

void BM_SelectFirstScreen(benchmark::State& state) {
    PoomDatabase& database = Database(state);
    PoomSortBy sortBy = ByFileAs();
    for (auto _ : state) {
        const Result result = database.Select(nullptr, &sortBy);
        RealiseFirstScreen(result);
    }
    CountStore(state);
}
BENCHMARK(BM_SelectFirstScreen)->Apply(ListSizes);

void SelectFirstScreenFloor(benchmark::State& state, Floor& floor, const char* sql) {
    for (auto _ : state) {
        for (sqlite3_int64 oid : floor.Select(sql, {})) {
            floor.Read(oid, kFileAs);
            floor.Read(oid, kMobile);
        }
    }
}

void BM_SelectFirstScreenFloor(benchmark::State& state) {
    Database(state);
    Floor floor;
    SelectFirstScreenFloor(state, floor,
                           "SELECT c.oid FROM contacts c ORDER BY (SELECT p.value FROM props p WHERE p.oid = "
                           "c.oid AND p.propid = ?1) COLLATE NOCASE, c.oid LIMIT 15");
}
BENCHMARK(BM_SelectFirstScreenFloor)->Apply(ListSizes);

void BM_SelectFirstScreenIndexedFloor(benchmark::State& state) {
    Floor floor(StoreOf(state).indexedCopy);
    // The partial index serves a query that names its property as written.
    const std::string sql = "SELECT oid FROM props WHERE propid = " + std::to_string(kFileAs) +
                            " ORDER BY value COLLATE NOCASE, oid LIMIT 15";
    SelectFirstScreenFloor(state, floor, sql.c_str());
}
BENCHMARK(BM_SelectFirstScreenIndexedFloor)->Apply(ListSizes);

void BM_SearchAsYouType(benchmark::State& state) {
    PoomDatabase& database = Database(state);
    PoomSortBy sortBy = ByFileAs();
    for (auto _ : state) {
        for (size_t typed = 1; typed < std::size(kSearch); ++typed) {
            const auto condition = Range(std::u16string(kSearch, typed));
            const Result result = database.Select(condition.get(), &sortBy);
            for (int i = 0; i < result->GetCount(); ++i)
                benchmark::DoNotOptimize(result->GetItem(i)->GetFileAs());
        }
    }
}
BENCHMARK(BM_SearchAsYouType)->Apply(ListSizes);

void SearchAsYouTypeFloor(benchmark::State& state, Floor& floor, const char* sql) {
    const std::string search = platform::Utf16ToUtf8(kSearch);
    for (auto _ : state) {
        for (size_t typed = 1; typed <= search.size(); ++typed) {
            std::string prefix = search.substr(0, typed), next = prefix;
            ++next.back();
            for (sqlite3_int64 oid : floor.Select(sql, {prefix, next})) floor.Read(oid, kFileAs);
        }
    }
}

void BM_SearchAsYouTypeFloor(benchmark::State& state) {
    Database(state);
    Floor floor;
    SearchAsYouTypeFloor(
        state, floor,
        "SELECT c.oid FROM contacts c WHERE (SELECT p.value FROM props p WHERE p.oid = c.oid AND p.propid = "
        "?1) "
        ">= ?2 COLLATE NOCASE AND (SELECT p.value FROM props p WHERE p.oid = c.oid AND p.propid = ?3) < ?4 "
        "COLLATE NOCASE ORDER BY (SELECT p.value FROM props p WHERE p.oid = c.oid AND p.propid = ?5) COLLATE "
        "NOCASE, c.oid LIMIT 15");
}
BENCHMARK(BM_SearchAsYouTypeFloor)->Apply(ListSizes);

void BM_SearchAsYouTypeIndexedFloor(benchmark::State& state) {
    Floor floor(StoreOf(state).indexedCopy);
    // The texts are bound to ?2 and ?4, after the numbers the floor binds
    // before each.
    const std::string sql = "SELECT oid FROM props WHERE propid = " + std::to_string(kFileAs) +
                            " AND value >= ?2 COLLATE NOCASE AND value < ?4 COLLATE NOCASE ORDER BY value "
                            "COLLATE NOCASE, oid LIMIT 15";
    SearchAsYouTypeFloor(state, floor, sql.c_str());
}
BENCHMARK(BM_SearchAsYouTypeIndexedFloor)->Apply(ListSizes);

// The indexed floor with the count of each keystroke's range besides, which
// the database's result takes from its collection when it is made.
void BM_SearchAsYouTypeCountedFloor(benchmark::State& state) {
    Floor floor(StoreOf(state).indexedCopy);
    const std::string range = "FROM props WHERE propid = " + std::to_string(kFileAs) +
                              " AND value >= ?2 COLLATE NOCASE AND value < ?4 COLLATE NOCASE";
    const std::string select = "SELECT oid " + range + " ORDER BY value COLLATE NOCASE, oid LIMIT 15";
    const std::string count = "SELECT count(*) " + range;
    const std::string search = platform::Utf16ToUtf8(kSearch);
    for (auto _ : state) {
        for (size_t typed = 1; typed <= search.size(); ++typed) {
            std::string prefix = search.substr(0, typed), next = prefix;
            ++next.back();
            benchmark::DoNotOptimize(floor.Select(count.c_str(), {prefix, next}));
            for (sqlite3_int64 oid : floor.Select(select.c_str(), {prefix, next})) floor.Read(oid, kFileAs);
        }
    }
}
BENCHMARK(BM_SearchAsYouTypeCountedFloor)->Apply(ListSizes);

constexpr CEPROPID kWebPage = 0x00A7001F;

// The first screen's contacts, each with a web page of 8,000 characters.
std::vector<CEOID> WithLongTexts() {
    std::vector<CEOID> oids = platform::poom::Contacts();
    oids.resize(kScreen);
    for (CEOID oid : oids)
        platform::poom::SetContactProperties(
            oid,
            {platform::poom::Text(kWebPage, std::u16string(8000, static_cast<char16_t>(u'a' + oid % 26)))});
    return oids;
}

void BM_FirstScreenLongTexts(benchmark::State& state) {
    PoomDatabase& database = Database(state);
    const std::vector<CEOID> oids = WithLongTexts();
    for (auto _ : state) {
        for (CEOID oid : oids) {
            auto record =
                database.GetContactByID(Bstrlib::BString::__ASCIIToBString(std::to_string(oid).c_str()));
            ContactProperty fileAs(ContactPropertyID::FileAs), webPage(ContactPropertyID::WebPage);
            ContactPropertyCollection properties;
            properties.AddProperty(&fileAs);
            properties.AddProperty(&webPage);
            record->GetProps(properties);
            benchmark::DoNotOptimize(webPage.GetValue());
        }
    }
}
BENCHMARK(BM_FirstScreenLongTexts)->Args({5000, 0});

void BM_FirstScreenLongTextsFloor(benchmark::State& state) {
    Database(state);
    const std::vector<CEOID> oids = WithLongTexts();
    Floor floor;
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(floor.Db(),
                       "SELECT COALESCE(p.value, (SELECT l.value FROM props_large l WHERE l.oid = p.oid AND "
                       "l.propid = p.propid)) FROM props p WHERE p.oid = ?1 AND p.propid = ?2",
                       -1, &read, nullptr);
    for (auto _ : state) {
        for (CEOID oid : oids) {
            for (CEPROPID propid : {kFileAs, kWebPage}) {
                sqlite3_bind_int64(read, 1, oid);
                sqlite3_bind_int64(read, 2, propid);
                if (sqlite3_step(read) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(read, 0));
                sqlite3_reset(read);
            }
        }
    }
    sqlite3_finalize(read);
}
BENCHMARK(BM_FirstScreenLongTextsFloor)->Args({5000, 0});

constexpr int kLiveResults = 10;
constexpr int kLiveRecords = 200;

void BM_ChangeNotification(benchmark::State& state) {
    PoomDatabase& database = Database(state);
    PoomSortBy sortBy = ByFileAs();
    std::vector<Result> results;
    for (int i = 0; i < kLiveResults; ++i) results.push_back(database.Select(nullptr, &sortBy));
    std::vector<boost::intrusive_ptr<PoomContact>> records;
    const std::vector<CEOID> oids = platform::poom::Contacts();
    for (int i = 0; i < kLiveRecords; ++i) {
        records.push_back(
            database.GetContactByID(Bstrlib::BString::__ASCIIToBString(std::to_string(oids[i]).c_str())));
        records.back()->GetFileAs();
    }
    const HWND window = PoomDatabase::GetNotificationWindow();
    for (auto _ : state) SendMessage(window, PIM_ITEM_CHANGED_LOCAL, oids[0], olFolderContacts);
}
BENCHMARK(BM_ChangeNotification)->Args({5000, 0})->Args({5000, 1});

void BM_ChangeNotificationFloor(benchmark::State& state) {
    Database(state);
    Floor floor;
    const CEPROPID favorite = Veltra::Services::Contacts::GetCEPROPID(ContactPropertyID::NTQFavorite);
    const sqlite3_int64 oid = platform::poom::Contacts().front();
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(floor.Db(), "SELECT COUNT(*) FROM contacts", -1, &count, nullptr);
    for (auto _ : state) {
        floor.Read(oid, favorite);
        for (int i = 0; i < kLiveResults; ++i) {
            if (sqlite3_step(count) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int(count, 0));
            sqlite3_reset(count);
        }
    }
    sqlite3_finalize(count);
}
BENCHMARK(BM_ChangeNotificationFloor)->Args({5000, 0})->Args({5000, 1});

}  // namespace

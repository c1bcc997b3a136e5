// The contact store stand-in on 2,000 contacts, beside its floor, bare SQLite
// running the same statements on the same file:
// - BM_RestrictSortAndRead: a restriction parsed and run, sorted by FileAs,
//   counted, and the first 15 contacts' FileAs read with the two-call
//   GetProps, as a contact list's first screen does;
// - BM_RestrictSortAndReadFloor: the same select and 15 reads, prepared and
//   bound by hand.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/poom.h"
#include "platform/utf.h"

namespace {

constexpr int kContacts = 2000;
constexpr int kScreen = 15;
constexpr CEPROPID kFileAs = 0x0080001F;
constexpr CEPROPID kMobile = 0x0096001F;

// The work sits in the initialiser of a function-local static, so the contacts are added once
// however often the benchmarks call this. The device root is static too and lasts until the
// process ends, so both benchmarks find the same store.
void MakeStore() {
    static const bool made = [] {
        static platform::ScopedDeviceRoot root;
        for (int i = 0; i < kContacts; ++i) {
            // The letter cycles while the number grows, so contacts aren't added in name order and
            // the sort has work to do: 25 gives "Name Z25", 26 gives "Name A26".
            const std::u16string name = u"Name " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                        platform::Utf8ToUtf16(std::to_string(i));
            platform::poom::AddContact(
                {platform::poom::Text(kFileAs, name),
                 platform::poom::Text(kMobile,
                                      u"+31 6 " + platform::Utf8ToUtf16(std::to_string(10000000 + i)))});
        }
        return true;
    }();
    (void)made;
}

void BM_RestrictSortAndRead(benchmark::State& state) {
    MakeStore();
    platform::ComPtr<IPOutlookApp2> app;
    CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp2, app.OutVoid());
    app->Logon(nullptr);
    // Logon and the folder stay outside the timed loop; each pass pays for the collection, the
    // restriction, the sort and the reads.
    platform::ComPtr<IFolder> folder;
    app->GetDefaultFolder(olFolderContacts, folder.Out());
    std::vector<unsigned char> buffer;
    for (auto _ : state) {
        platform::ComPtr<IPOutlookItemCollection> items, restricted;
        folder->get_Items(items.Out());
        items->Restrict(u"([FileAs] >= \"Name M\" AND [FileAs] <> \"x\")", restricted.Out());
        restricted->Sort(u"[FileAs]", VARIANT_FALSE);
        int count = 0;
        restricted->get_Count(&count);
        // Item counts from 1, so the last index is included; the second test stops early when
        // fewer than 15 contacts match.
        for (int i = 1; i <= kScreen && i <= count; ++i) {
            platform::ComPtr<IUnknown> object;
            platform::ComPtr<IItem> item;
            restricted->Item(i, object.Out());
            object->QueryInterface(IID_IItem, item.OutVoid());
            CEPROPVAL* values = nullptr;
            ULONG size = 0;
            // With no buffer given, this call only reports the bytes needed in size. The pointer
            // for the second call is taken after the resize, which may move the buffer.
            item->GetProps(&kFileAs, 0, 1, &values, &size, nullptr);
            buffer.resize(size);
            values = reinterpret_cast<CEPROPVAL*>(buffer.data());
            item->GetProps(&kFileAs, 0, 1, &values, &size, nullptr);
            benchmark::DoNotOptimize(values[0].val.lpwstr);
        }
        benchmark::DoNotOptimize(count);
        state.counters["rows"] = count;
    }
    app->Logoff();
}
BENCHMARK(BM_RestrictSortAndRead);

void BM_RestrictSortAndReadFloor(benchmark::State& state) {
    MakeStore();
    sqlite3* db = nullptr;
    sqlite3_open_v2(platform::DeviceSystemPath("contacts.db").c_str(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The placeholders are filled in order: property, lower bound, property, excluded text,
    // property to sort by. Equal names fall back to oid, which keeps the order definite.
    const char* selectSql =
        "SELECT c.oid FROM contacts c WHERE ((SELECT p.value FROM props p WHERE p.oid = c.oid AND p.propid = "
        "?) >= ? "
        "COLLATE NOCASE AND (SELECT p.value FROM props p WHERE p.oid = c.oid AND p.propid = ?) <> ? COLLATE "
        "NOCASE) "
        "ORDER BY (SELECT p.value FROM props p WHERE p.oid = c.oid AND p.propid = ?) COLLATE NOCASE, c.oid";
    sqlite3_stmt* readOne = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM props WHERE oid = ?1 AND propid = ?2", -1, &readOne, nullptr);
    for (auto _ : state) {
        // Prepared anew in each pass, to match the restriction that the other benchmark parses
        // each time; the single-value read is prepared once.
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, selectSql, -1, &select, nullptr);
        sqlite3_bind_int64(select, 1, kFileAs);
        sqlite3_bind_text(select, 2, "Name M", -1, SQLITE_STATIC);
        sqlite3_bind_int64(select, 3, kFileAs);
        sqlite3_bind_text(select, 4, "x", -1, SQLITE_STATIC);
        sqlite3_bind_int64(select, 5, kFileAs);
        // Every matching row is fetched, not just 15, because the total is wanted too. Letters M
        // to Z match: 76 full cycles of 14 and 12 from the last 24 contacts make 1,076 rows.
        std::vector<sqlite3_int64> oids;
        while (sqlite3_step(select) == SQLITE_ROW) oids.push_back(sqlite3_column_int64(select, 0));
        sqlite3_finalize(select);
        for (size_t i = 0; i < oids.size() && i < kScreen; ++i) {
            sqlite3_bind_int64(readOne, 1, oids[i]);
            sqlite3_bind_int64(readOne, 2, kFileAs);
            if (sqlite3_step(readOne) == SQLITE_ROW)
                benchmark::DoNotOptimize(sqlite3_column_text(readOne, 0));
            // A stepped statement must be reset before it can be bound again for the next contact;
            // the text read above is valid only until then.
            sqlite3_reset(readOne);
        }
        benchmark::DoNotOptimize(oids.size());
        state.counters["rows"] = static_cast<double>(oids.size());
    }
    sqlite3_finalize(readOne);
    sqlite3_close_v2(db);
}
BENCHMARK(BM_RestrictSortAndReadFloor);

}  // namespace

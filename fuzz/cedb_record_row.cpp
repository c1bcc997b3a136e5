// A record's row of the record store as the volume file holds it, damaged:
// the input takes the place of one record's row in a volume written through
// the store, and every read and walk over the database either gives the
// record (the same values whichever way it is read) or refuses it with
// ERROR_INVALID_DATA alike, while every other record reads back as written,
// in its place in every order. The seeds are rows of this volume as the file
// holds them.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "platform/cedb.h"

FUZZ_USES_DEVICE()

namespace {

// One property of every type, and one no record has.
constexpr CEPROPID kShort = (0 << 16) | CEVT_I2;
constexpr CEPROPID kLong = (1 << 16) | CEVT_I4;
constexpr CEPROPID kReal = (2 << 16) | CEVT_R8;
constexpr CEPROPID kFlag = (3 << 16) | CEVT_BOOL;
constexpr CEPROPID kUShort = (4 << 16) | CEVT_UI2;
constexpr CEPROPID kULong = (5 << 16) | CEVT_UI4;
constexpr CEPROPID kName = (6 << 16) | CEVT_LPWSTR;
constexpr CEPROPID kWhen = (7 << 16) | CEVT_FILETIME;
constexpr CEPROPID kData = (8 << 16) | CEVT_BLOB;
constexpr CEPROPID kGroup = (9 << 16) | CEVT_LPWSTR;
constexpr CEPROPID kMissing = (10 << 16) | CEVT_I4;

constexpr char16_t kVolumePath[] = u"\\records.vol";

CEPROPVAL Value(CEPROPID id) {
    CEPROPVAL value{};
    value.propid = id;
    return value;
}

CEPROPVAL Integer(CEPROPID id, LONG number) {
    CEPROPVAL value = Value(id);
    switch (TypeFromPropID(id)) {
        case CEVT_I2:
            value.val.iVal = static_cast<short>(number);
            break;
        case CEVT_UI2:
            value.val.uiVal = static_cast<unsigned short>(number);
            break;
        case CEVT_BOOL:
            value.val.boolVal = number;
            break;
        default:
            value.val.lVal = number;
    }
    return value;
}

CEPROPVAL Real(double number) {
    CEPROPVAL value = Value(kReal);
    value.val.dblVal = number;
    return value;
}

CEPROPVAL Text(CEPROPID id, const char16_t* text) {
    CEPROPVAL value = Value(id);
    value.val.lpwstr = const_cast<LPWSTR>(text);
    return value;
}

CEPROPVAL When(DWORD low, DWORD high) {
    CEPROPVAL value = Value(kWhen);
    value.val.filetime = {low, high};
    return value;
}

CEPROPVAL Data(const BYTE* bytes, DWORD size) {
    CEPROPVAL value = Value(kData);
    value.val.blob = {size, const_cast<BYTE*>(bytes)};
    return value;
}

// A record as a read lays it out, every byte of every value told.
std::string Described(const CEPROPVAL* values, WORD count) {
    std::string text;
    char number[64];
    for (WORD i = 0; i < count; ++i) {
        const CEPROPVAL& value = values[i];
        std::snprintf(number, sizeof number, " %x/%x=", value.propid, value.wFlags);
        text += number;
        if (value.wFlags & CEDB_PROPNOTFOUND) continue;
        switch (TypeFromPropID(value.propid)) {
            case CEVT_LPWSTR:
                for (const char16_t* unit = value.val.lpwstr; *unit; ++unit)
                    text += std::to_string(*unit) + ",";
                break;
            case CEVT_BLOB:
                text += std::to_string(value.val.blob.dwCount) + ":";
                text.append(reinterpret_cast<const char*>(value.val.blob.lpb), value.val.blob.dwCount);
                break;
            default: {
                // Every other value takes the union's first 8 bytes, and a
                // read zeroes the rest of them.
                uint64_t bits = 0;
                std::memcpy(&bits, &value.val, sizeof bits);
                text += std::to_string(bits);
            }
        }
    }
    return text;
}

// The records of a walk in the order given, each described.
using Records = std::vector<std::pair<CEOID, std::string>>;

// A walk over the database: in one read, with key values or none, or on
// from the start of an order of one key.
struct WalkSpec {
    HANDLE handle;
    std::vector<CEPROPVAL> keys;
    std::vector<CEPROPID> ids;
    bool after;
};

// What a walk gave over the volume as written: the other records in order,
// and whether the damaged record is among those it reads.
struct Walked {
    WalkSpec walk;
    Records others;
    bool readsDamaged;
};

struct Volume {
    CEGUID guid{};
    HANDLE plain = INVALID_HANDLE_VALUE;
    std::vector<CEOID> records;
    CEOID damaged = 0;
    std::vector<std::pair<CEOID, std::string>> whole;
    std::vector<Walked> walks;
    // The target's own connection to the volume file, which puts each input
    // in place of the damaged record's row.
    sqlite3* file = nullptr;
    sqlite3_stmt* replace = nullptr;
};

HANDLE Open(Volume& volume, SORTORDERSPECEX* sort) {
    CEOID oid = 0;
    HANDLE handle = CeOpenDatabaseInSession(nullptr, &volume.guid, &oid, u"records", sort, 0, nullptr);
    FUZZ_CHECK(handle != INVALID_HANDLE_VALUE);
    return handle;
}

SORTORDERSPECEX Sort(std::vector<std::pair<CEPROPID, DWORD>> keys) {
    SORTORDERSPECEX sort{};
    sort.wVersion = SORTORDERSPECEX_VERSION;
    sort.wNumProps = static_cast<WORD>(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        sort.rgPropID[i] = keys[i].first;
        sort.rgdwFlags[i] = keys[i].second;
    }
    return sort;
}

// The record read alone with the properties (all where none are named), or
// false with the read's error.
bool ReadAlone(HANDLE handle, CEOID record, const std::vector<CEPROPID>& ids, std::string& described) {
    FUZZ_CHECK(CeSeekDatabaseEx(handle, CEDB_SEEK_CEOID, record, 0, nullptr) == record);
    LPBYTE buffer = nullptr;
    DWORD size = 0;
    WORD count = static_cast<WORD>(ids.size());
    std::vector<CEPROPID> asked = ids;
    const CEOID read = CeReadRecordProps(handle, CEDB_ALLOWREALLOC, &count,
                                         asked.empty() ? nullptr : asked.data(), &buffer, &size);
    const DWORD error = GetLastError();
    if (read) {
        FUZZ_CHECK(read == record);
        FUZZ_CHECK(ids.empty() || count == ids.size());
        described = Described(reinterpret_cast<const CEPROPVAL*>(buffer), count);
    }
    LocalFree(buffer);
    SetLastError(error);
    return read != 0;
}

// Runs the walk: true with every record it gave, or false with those it
// gave before it failed and the error.
bool Walk(const WalkSpec& walk, Records& records) {
    records.clear();
    const auto visit = [&](CEOID record, const CEPROPVAL* values, WORD count) {
        FUZZ_CHECK(count == walk.ids.size());
        records.emplace_back(record, Described(values, count));
        return true;
    };
    const WORD idCount = static_cast<WORD>(walk.ids.size());
    if (walk.after)
        return platform::ReadRecordsAfter(walk.handle, 0, nullptr, 0, 0, 100, walk.ids.data(), idCount,
                                          visit);
    return platform::ReadRecordsInOrder(walk.handle, walk.keys.data(), static_cast<WORD>(walk.keys.size()),
                                        walk.ids.data(), idCount, visit);
}

Records Others(const Records& records, CEOID damaged) {
    Records others;
    for (const auto& record : records) {
        if (record.first != damaged) others.push_back(record);
    }
    return others;
}

Volume& MadeVolume() {
    auto* volume = new Volume;  // kept for every input
    FUZZ_CHECK(CeMountDBVolEx(&volume->guid, kVolumePath, nullptr, CREATE_ALWAYS));
    CEDBASEINFOEX info{};
    info.wVersion = CEDBASEINFOEX_VERSION;
    info.dwFlags = CEDB_VALIDNAME;
    std::u16string(u"records").copy(info.szDbaseName, 7);
    FUZZ_CHECK(CeCreateDatabaseWithProps(&volume->guid, &info, 0, nullptr) != 0);
    volume->plain = Open(*volume, nullptr);

    static const BYTE bytes[] = {'b', 0, 'y', 0xff, 7};
    const std::vector<std::vector<CEPROPVAL>> records = {
        {Integer(kShort, -3), Integer(kLong, 70000), Real(2.5), Integer(kFlag, 1), Integer(kUShort, 65000),
         Integer(kULong, static_cast<LONG>(4000000000u)), Text(kName, u"alpha"),
         When(0x89abcdefu, 0x01d2f3a4u), Data(bytes, 3), Text(kGroup, u"x")},
        {Text(kName, u"beta"), Real(-1e10), Integer(kLong, -5), Text(kGroup, u"y"), Data(nullptr, 0)},
        // The record whose row each input takes the place of.
        {Integer(kShort, 12), Integer(kLong, 3), Real(0.125), Integer(kFlag, 0), Integer(kUShort, 1),
         Integer(kULong, 9), Text(kName, u"gamma \u00e9\U0001F600"), When(5, 0x01d00000u), Data(bytes, 5),
         Text(kGroup, u"x")},
        {},
        // A NaN written is stored as null, and reads as missing.
        {Text(kName, u""), Real(std::nan("")), Integer(kLong, 70000), Text(kGroup, u"x"),
         When(1, 0x01d00000u)},
        {Text(kName, u"alphabet"), Real(-std::numeric_limits<double>::infinity()), Integer(kLong, 3),
         Text(kGroup, u"x")},
    };
    for (const auto& values : records) {
        std::vector<CEPROPVAL> written = values;
        const CEOID record = CeWriteRecordProps(volume->plain, 0, static_cast<WORD>(written.size()),
                                                written.empty() ? nullptr : written.data());
        FUZZ_CHECK(record != 0);
        volume->records.push_back(record);
    }
    volume->damaged = volume->records[2];
    for (CEOID record : volume->records) {
        std::string described;
        FUZZ_CHECK(ReadAlone(volume->plain, record, {}, described));
        volume->whole.emplace_back(record, described);
    }

    SORTORDERSPECEX byReal = Sort({{kReal, 0}});
    SORTORDERSPECEX byName = Sort({{kName, CEDB_SORT_DESCENDING}});
    SORTORDERSPECEX byGroup = Sort({{kGroup, 0}, {kLong, CEDB_SORT_DESCENDING}, {kName, 0}});
    SORTORDERSPECEX byWhen = Sort({{kWhen, CEDB_SORT_DESCENDING}});
    SORTORDERSPECEX byLong = Sort({{kLong, 0}});
    HANDLE real = Open(*volume, &byReal);
    HANDLE name = Open(*volume, &byName);
    HANDLE group = Open(*volume, &byGroup);
    HANDLE when = Open(*volume, &byWhen);
    HANDLE number = Open(*volume, &byLong);
    const std::vector<CEPROPID> every{kShort, kLong, kReal, kFlag,  kUShort, kULong,
                                      kName,  kWhen, kData, kGroup, kMissing};
    const WalkSpec walks[] = {
        {volume->plain, {}, every, false},
        {real, {}, {kName, kReal}, false},
        {name, {}, {kName, kData, kMissing}, false},
        {group, {}, {kShort, kUShort, kFlag}, false},
        {group, {Text(kGroup, u"x")}, {kName, kLong}, false},
        {group,
         {Text(kGroup, u"x"), Integer(kLong, 3), Text(kName, u"gamma \u00e9\U0001F600")},
         every,
         false},
        {when, {}, {kWhen, kULong}, false},
        {when, {}, {kWhen, kName}, true},
        {number, {Integer(kLong, 3)}, {kName, kReal}, false},
        {number, {}, {kLong, kGroup}, true},
    };
    for (const WalkSpec& walk : walks) {
        Records records;
        FUZZ_CHECK(Walk(walk, records));
        Records others = Others(records, volume->damaged);
        const bool readsDamaged = others.size() != records.size();
        volume->walks.push_back({walk, std::move(others), readsDamaged});
    }

    std::string host;
    FUZZ_CHECK(platform::DevicePathToHost(kVolumePath, host));
    FUZZ_CHECK(sqlite3_open(host.c_str(), &volume->file) == SQLITE_OK);
    sqlite3_busy_timeout(volume->file, 10000);
    FUZZ_CHECK(sqlite3_exec(volume->file, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) == SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    FUZZ_CHECK(sqlite3_prepare_v2(volume->file, "SELECT oid FROM databases", -1, &select, nullptr) ==
               SQLITE_OK);
    FUZZ_CHECK(sqlite3_step(select) == SQLITE_ROW);
    const std::string update =
        "UPDATE r" + std::to_string(sqlite3_column_int64(select, 0)) + " SET props = ?1 WHERE rec = ?2";
    sqlite3_finalize(select);
    FUZZ_CHECK(sqlite3_prepare_v2(volume->file, update.c_str(), -1, &volume->replace, nullptr) == SQLITE_OK);
    return *volume;
}

void ReplaceRow(Volume& volume, const uint8_t* data, size_t size) {
    static const char kEmpty = 0;  // a zero-length blob needs a non-null pointer
    sqlite3_bind_blob64(volume.replace, 1, size ? static_cast<const void*>(data) : &kEmpty, size,
                        SQLITE_STATIC);
    sqlite3_bind_int64(volume.replace, 2, volume.damaged);
    FUZZ_CHECK(sqlite3_step(volume.replace) == SQLITE_DONE);
    FUZZ_CHECK(sqlite3_changes(volume.file) == 1);
    sqlite3_reset(volume.replace);
    sqlite3_clear_bindings(volume.replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Volume& volume = MadeVolume();
    ReplaceRow(volume, data, size);

    // The damaged record alone: read whole or refused, whatever is asked.
    std::string whole;
    const bool readable = ReadAlone(volume.plain, volume.damaged, {}, whole);
    FUZZ_CHECK(readable || GetLastError() == ERROR_INVALID_DATA);

    for (const auto& [record, described] : volume.whole) {
        if (record == volume.damaged) continue;
        std::string read;
        FUZZ_CHECK(ReadAlone(volume.plain, record, {}, read));
        FUZZ_CHECK(read == described);
    }

    Records records;
    for (const Walked& walk : volume.walks) {
        std::string alone;
        FUZZ_CHECK(ReadAlone(volume.plain, volume.damaged, walk.walk.ids, alone) == readable);
        const bool walked = Walk(walk.walk, records);
        const Records others = Others(records, volume.damaged);
        if (!walked) {
            FUZZ_CHECK(GetLastError() == ERROR_INVALID_DATA);
            FUZZ_CHECK(walk.readsDamaged && !readable);
            FUZZ_CHECK(others.size() <= walk.others.size() &&
                       std::equal(others.begin(), others.end(), walk.others.begin()));
            continue;
        }
        FUZZ_CHECK(readable || !walk.readsDamaged);
        FUZZ_CHECK(others == walk.others);
        FUZZ_CHECK(records.size() - others.size() == (walk.readsDamaged ? 1u : 0u));
        for (const auto& [record, described] : records) {
            if (record == volume.damaged) FUZZ_CHECK(described == alone);
        }
    }
    return 0;
}

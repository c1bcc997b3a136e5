/*
 * Builds calls whose fields all follow from one number, and reads a volume file back through
 * SQLite to tell which of those calls it holds unmixed. NumberedCall serves both directions: tests
 * record what it returns, and ForEachWholeCall rebuilds it from a stored start time to compare.
 * ReadVolume opens the file, checks it and collects the numbers found.
 */
#include "support/VolumeCalls.h"

#include <algorithm>

namespace phone_test {

namespace {

// High half shared by the times of all numbered calls, which leaves the low half to carry the
// number.
constexpr DWORD kDay = 0x01d5c000;

int64_t Ticks(const FILETIME& time) {
    return static_cast<int64_t>(static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
}

// A text as the volume stores it: UTF-16BE.
std::string Stored(const std::u16string& text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit >> 8));
        bytes.push_back(static_cast<char>(unit & 0xff));
    }
    return bytes;
}

}  // namespace

platform::RecordedCall NumberedCall(int64_t n) {
    platform::RecordedCall call;
    call.kind = IOM_OUTGOING;
    call.start = {static_cast<DWORD>(n), kDay};
    // File times count units of 100 nanoseconds, so 10000000 is one second: call 5 ends at low
    // half 10000005.
    call.end = {static_cast<DWORD>(n + 10000000), kDay};
    for (char digit : std::to_string(n)) call.number.push_back(static_cast<char16_t>(digit));
    return call;
}

bool ForEachWholeCall(sqlite3* db, const std::function<void(int64_t)>& each) {
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(db, "SELECT oid FROM databases", -1, &find, nullptr);
    const std::string table =
        sqlite3_step(find) == SQLITE_ROW ? "d" + std::to_string(sqlite3_column_int64(find, 0)) : "";
    sqlite3_finalize(find);
    if (table.empty()) return false;
    sqlite3_stmt* calls = nullptr;
    // The inner joins take all three values from one record, so a record lacking its end time or
    // number gives no row.
    sqlite3_prepare_v2(db,
                       ("SELECT s.v, e.v, n.v FROM " + table + " s JOIN " + table +
                        " e ON e.rec = s.rec AND e.propid = ?2 JOIN " + table +
                        " n ON n.rec = s.rec AND n.propid = ?3 WHERE s.propid = ?1")
                           .c_str(),
                       -1, &calls, nullptr);
    sqlite3_bind_int64(calls, 1, platform::calllog::kStartTime);
    sqlite3_bind_int64(calls, 2, platform::calllog::kEndTime);
    sqlite3_bind_int64(calls, 3, platform::calllog::kNumber);
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(calls)) == SQLITE_ROW) {
        const int64_t n = sqlite3_column_int64(calls, 0) & 0xffffffff;
        const platform::RecordedCall call = NumberedCall(n);
        const std::string number(static_cast<const char*>(sqlite3_column_blob(calls, 2)),
                                 static_cast<size_t>(sqlite3_column_bytes(calls, 2)));
        // Call 12 matches only with its number stored as the bytes 00 31 00 32 and both times
        // equal in full, high half included.
        if (sqlite3_column_int64(calls, 0) == Ticks(call.start) &&
            sqlite3_column_int64(calls, 1) == Ticks(call.end) && number == Stored(call.number))
            each(n);
    }
    sqlite3_finalize(calls);
    // An error or a busy database also ends the loop, and then the result is false even though
    // some calls were already passed on.
    return stepped == SQLITE_DONE;
}

VolumeContents ReadVolume(const std::string& path) {
    VolumeContents contents;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 60000);
        sqlite3_exec(
            db, "PRAGMA integrity_check",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) += values[0] ? values[0] : "";
                // Zero lets further rows come; problems reported in several rows are run together,
                // so the text is "ok" only for a sound file.
                return 0;
            },
            &contents.integrity, nullptr);
        contents.read = ForEachWholeCall(db, [&contents](int64_t n) { contents.calls.push_back(n); });
    }
    sqlite3_close(db);
    // The query sets no order, so the numbers are sorted for callers that compare them as a
    // sequence.
    std::sort(contents.calls.begin(), contents.calls.end());
    return contents;
}

}  // namespace phone_test

// Texts as the message store keeps them: any bytes in the store file (another
// program may have written them) read as SQLite reads UTF-8 into UTF-16 but
// for the units it gives as U+FFFD, and every text, whole or not, comes back
// from the store's own bytes as it went in.
#include "../platform/mapi/src/store_text.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"

namespace {

// The bytes as SQLite reads them into UTF-16.
std::u16string SqliteReading(const std::string& bytes) {
    static sqlite3* db = [] {
        sqlite3* opened = nullptr;
        sqlite3_open(":memory:", &opened);
        return opened;
    }();
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT ?1", -1, &select, nullptr);
    sqlite3_bind_text(select, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    std::u16string text;
    if (sqlite3_step(select) == SQLITE_ROW) {
        const auto* units = static_cast<const char16_t*>(sqlite3_column_text16(select, 0));
        if (units) text.assign(units, static_cast<size_t>(sqlite3_column_bytes16(select, 0)) / 2);
    }
    sqlite3_finalize(select);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using platform::mapi::detail::ShownText;
    using platform::mapi::detail::StoredText;
    if (size > 4096) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // Stored bytes: SQLite's reading but for what it replaces.
    const std::u16string shown = ShownText(bytes);
    const std::u16string read = SqliteReading(bytes);
    FUZZ_CHECK(shown.size() == read.size());
    for (size_t at = 0; at < read.size(); ++at) {
        if (shown[at] == read[at]) continue;
        FUZZ_CHECK(read[at] == 0xFFFD);
        FUZZ_CHECK((shown[at] >= 0xD800 && shown[at] < 0xE000) || shown[at] >= 0xFFFE);
    }
    // What is shown is kept as shown.
    FUZZ_CHECK(ShownText(StoredText(shown)) == shown);

    // The same bytes as UTF-16 units, whole or not, come back as they went in.
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    FUZZ_CHECK(ShownText(StoredText(units)) == units);
    return 0;
}

// Texts as the message store keeps them: any bytes in the store file (another
// program may have written them) read as SQLite reads UTF-8 into UTF-16 but
// for the units it gives as U+FFFD, and every text, whole or not, comes back
// from the store's own bytes as it went in. A restriction's term finds the
// same rows holding any bytes whether they have keys or not, and finds them
// by the text they show.
#include "../platform/mapi/src/store_text.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../platform/mapi/src/restriction_sql.h"
#include "../platform/mapi/src/store_keys.h"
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

// The store's tables that restrictions read, with the store's functions and
// key indexes, holding the bytes as a recipient's name and a sender's
// address twice: message 1's rows keyed as the store keys rows, message 2's
// without keys, as a writer that keeps none leaves them.
sqlite3* RowsOf(const std::string& bytes) {
    static sqlite3* db = [] {
        sqlite3* opened = nullptr;
        sqlite3_open(":memory:", &opened);
        platform::mapi::detail::AddStoreFunctions(opened);
        const std::string schema =
            "CREATE TABLE message_props(message INTEGER, tag INTEGER, value, match_key TEXT);"
            "CREATE TABLE recipients(message INTEGER, name TEXT, name_key TEXT);"
            "CREATE INDEX recipients_by_name ON recipients(name_key);"
            "CREATE INDEX senders_by_address ON message_props(match_key) WHERE " +
            platform::mapi::detail::TagRows(PR_SENDER_EMAIL_ADDRESS);
        sqlite3_exec(opened, schema.c_str(), nullptr, nullptr, nullptr);
        return opened;
    }();
    sqlite3_exec(db, "DELETE FROM message_props; DELETE FROM recipients", nullptr, nullptr, nullptr);
    for (const char* sql : {"INSERT INTO message_props VALUES(1, ?2, ?1, address_key(?1)), (2, ?2, ?1, NULL)",
                            "INSERT INTO recipients VALUES(1, ?1, name_key(?1)), (2, ?1, NULL)"}) {
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &insert, nullptr);
        sqlite3_bind_text(insert, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, PR_SENDER_EMAIL_ADDRESS);
        FUZZ_CHECK(sqlite3_step(insert) == SQLITE_DONE);
        sqlite3_finalize(insert);
    }
    return db;
}

// The messages whose rows meet the term, found by the keys or by reading
// every row.
std::vector<int64_t> Found(sqlite3* db, const MapiRestriction& term, bool keyed) {
    platform::mapi::detail::RestrictionSql restriction(keyed);
    FUZZ_CHECK(restriction.Add(term) == S_OK);
    // A term's query differs only by its number of keyed forms: each is
    // prepared once.
    static std::map<std::string, sqlite3_stmt*> prepared;
    const std::string sql = restriction.Sql() + " ORDER BY 1";
    sqlite3_stmt*& select = prepared[sql];
    if (!select)
        FUZZ_CHECK(sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &select, nullptr) ==
                   SQLITE_OK);
    restriction.BindTexts(select);
    std::vector<int64_t> found;
    int step;
    while ((step = sqlite3_step(select)) == SQLITE_ROW) found.push_back(sqlite3_column_int64(select, 0));
    FUZZ_CHECK(step == SQLITE_DONE);
    sqlite3_reset(select);
    return found;
}

// The terms of the kinds given with the text: the messages each finds,
// which are the same keyed or not.
enum Terms { kCaseless = 1, kCased = 2, kSender = 4, kBare = 8, kEvery = 15 };
std::vector<std::vector<int64_t>> FoundByTerms(sqlite3* db, const std::u16string& text, int kinds) {
    using platform::mapi::PropertyIs;
    using platform::mapi::RecipientNamed;
    using platform::mapi::TextProp;
    const MapiRestriction terms[] = {RecipientNamed(text, FL_FULLSTRING | FL_IGNORECASE),
                                     RecipientNamed(text, FL_FULLSTRING),
                                     PropertyIs(TextProp(PR_SENDER_EMAIL_ADDRESS, text)),
                                     PropertyIs(TextProp(PR_CE_SENDER_BARE_ADDRESS, text))};
    std::vector<std::vector<int64_t>> answers(std::size(terms));
    for (size_t kind = 0; kind < std::size(terms); ++kind) {
        if (!(kinds & (1 << kind))) continue;
        answers[kind] = Found(db, terms[kind], false);
        if (Found(db, terms[kind], true) != answers[kind]) {
            fuzz::Note("term", text);
            FUZZ_CHECK(Found(db, terms[kind], true) == answers[kind]);
        }
    }
    return answers;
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

    // Rows of the bytes: found by the text they show and by its bare
    // address; found alike keyed or not by those, by the text without case
    // and by the text as SQLite reads the bytes.
    sqlite3* rows = RowsOf(bytes);
    const std::vector<int64_t> both = {1, 2};
    const auto byShown = FoundByTerms(rows, shown, kEvery);
    FUZZ_CHECK(byShown[0] == both && byShown[1] == both && byShown[2] == both);
    FUZZ_CHECK(FoundByTerms(rows, std::u16string(platform::mapi::BareAddress(shown)), kBare)[3] == both);
    FoundByTerms(rows, platform::mapi::detail::NameKey(shown), kCaseless);
    FoundByTerms(rows, read, kEvery);

    // The same bytes as UTF-16 units, whole or not, come back as they went in.
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    FUZZ_CHECK(ShownText(StoredText(units)) == units);
    return 0;
}

#include "support/StoreLog.h"

#include "platform/store_file.h"
#include "platform/testing/host_paths.h"

namespace platform::testing {

namespace {

constexpr char kSchema[] = "CREATE TABLE log(who TEXT NOT NULL);";

}  // namespace

int Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

sqlite3* OpenLog(const std::string& path, int busyMilliseconds) {
    sqlite3* db = nullptr;
    if (platform::OpenStoreFile(path, busyMilliseconds, kSchema, &db) != platform::StoreFileOpen::Opened)
        return nullptr;
    if (Exec(db, "PRAGMA journal_mode=WAL") != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

std::string Append(const std::string& who) {
    return "INSERT INTO log VALUES('" + who + "')";
}

std::string CaseStorePath(std::u16string_view stem, size_t i) {
    // The letter is counted up from 'a', so i = 2 gives "-c" and i = 25 is the last to give a
    // letter.
    return HostOf(u"\\" + std::u16string(stem) + u"-" + std::u16string(1, static_cast<char16_t>(u'a' + i)) +
                  u".db");
}

}  // namespace platform::testing

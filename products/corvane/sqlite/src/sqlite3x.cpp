/*
 * Turns SQLite's result codes into exceptions and ties its handles to object lifetimes. A
 * connection owns the database handle, a command owns one statement prepared on it, and readers
 * step that shared statement, counted in m_readers so that the last to close resets it. A
 * transaction sends its begin, commit and rollback through connection::execute. Commands and
 * transactions hold plain pointers to their connection, so it must stay in place while they are
 * used. A bad column index is caught before SQLite sees it and is reported as std::out_of_range.
 */
#include "corvane/sqlite3x.h"

#include <sqlite3.h>

#include <climits>
#include <string>
#include <string_view>

#include "platform/device.h"
#include "platform/utf.h"

namespace sqlite3x {

namespace {

constexpr char16_t kMemoryDatabase[] = u":memory:";

// Copies SQLite's text into a string, because a later call on the same handle may overwrite it.
// Without a handle there is nothing to ask, hence the fixed text.
std::string ConnectionMessage(const connection& c) {
    if (!c.db()) return "database is not open";
    return sqlite3_errmsg(c.db());
}

}  // namespace

database_error::database_error(const char* message) : std::runtime_error(message) {}

database_error::database_error(const connection& c) : std::runtime_error(ConnectionMessage(c)) {}

connection::connection() : m_db(nullptr) {}

connection::connection(const char16_t* path) : m_db(nullptr) {
    open(path);
}

connection::~connection() {
    // close_v2 defers the release until stray statements are finalised, so a
    // connection never leaks its handle.
    if (m_db) sqlite3_close_v2(m_db);
}

void connection::open(const char16_t* path) {
    open_file(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

void connection::open(const BString& path) {
    open(static_cast<const char16_t*>(path));
}

void connection::open_readonly(const char16_t* path) {
    open_file(path, SQLITE_OPEN_READONLY);
}

void connection::open_readonly(const BString& path) {
    open_readonly(static_cast<const char16_t*>(path));
}

void connection::open_file(const char16_t* path, int flags) {
    // If statements are still prepared, this throws and the earlier database stays open.
    if (m_db) close();
    if (!path) throw database_error("unable to open database");
    const std::u16string_view devicePath(path);
    std::string hostPath;
    // Compared before the mapping, since this name is no device path.
    if (devicePath == kMemoryDatabase) {
        hostPath = ":memory:";
    } else if (devicePath.empty() || !platform::DevicePathToHost(devicePath, hostPath)) {
        throw database_error("unable to open database");
    }
    sqlite3* db = nullptr;
    const int result = sqlite3_open_v2(hostPath.c_str(), &db, flags, nullptr);
    // SQLite can hand back a handle even when opening fails, so it is closed before the throw;
    // closing null does nothing.
    if (result != SQLITE_OK) {
        sqlite3_close(db);
        throw database_error("unable to open database");
    }
    m_db = db;
}

void connection::close() {
    if (!m_db) return;
    // m_db is cleared only after success: the error text is read through it, and the caller can
    // close again once the statements are gone.
    if (sqlite3_close(m_db) != SQLITE_OK) throw database_error(*this);
    m_db = nullptr;
}

void connection::setbusytimeout(int milliseconds) {
    if (!m_db) throw database_error("database is not open");
    if (sqlite3_busy_timeout(m_db, milliseconds) != SQLITE_OK) throw database_error(*this);
}

void connection::execute(const char16_t* sql) {
    if (!m_db) throw database_error("database is not open");
    if (!sql) throw database_error("no statement to run");
    execute_all(sql, std::char_traits<char16_t>::length(sql));
}

void connection::execute(const BString& sql) {
    if (!m_db) throw database_error("database is not open");
    execute_all(static_cast<const char16_t*>(sql), static_cast<size_t>(sql.length()));
}

void connection::execute_all(const char16_t* sql, size_t units) {
    const char16_t* const end = sql + units;
    while (sql < end) {
        const size_t bytes = 2 * static_cast<size_t>(end - sql);
        // SQLite takes the length as an int of bytes, so at two bytes a unit the limit is
        // 1073741823 units.
        if (bytes > static_cast<size_t>(INT_MAX)) throw database_error("statement text is too long");
        sqlite3_stmt* statement = nullptr;
        const void* tail = nullptr;
        // Compiles only the first statement of the remaining text and points tail at what follows
        // it, where the next round begins.
        if (sqlite3_prepare16_v2(m_db, sql, static_cast<int>(bytes), &statement, &tail) != SQLITE_OK) {
            throw database_error(*this);
        }
        // Blank text and comments between statements prepare to nothing.
        if (statement) {
            int result;
            do {
                result = sqlite3_step(statement);
            } while (result == SQLITE_ROW);
            // Finalised before the throw so that a failed statement isn't leaked; the connection
            // still carries the step's error message afterwards.
            sqlite3_finalize(statement);
            if (result != SQLITE_DONE) throw database_error(*this);
        }
        // Ends the loop when the tail has not moved forward, which would otherwise repeat the same
        // text forever.
        if (!tail || tail <= static_cast<const void*>(sql)) break;
        sql = static_cast<const char16_t*>(tail);
    }
}

command::command(connection& c, const char16_t* sql)
    : m_connection(&c), m_statement(nullptr), m_readers(0), m_columns(0) {
    // A negative length makes SQLite read up to the terminator.
    prepare(sql, -1);
}

command::command(connection& c, const BString& sql)
    : m_connection(&c), m_statement(nullptr), m_readers(0), m_columns(0) {
    prepare(static_cast<const char16_t*>(sql), 2 * sql.length());
}

command::~command() {
    sqlite3_finalize(m_statement);
}

void command::prepare(const void* sql, int bytes) {
    if (!m_connection->db()) throw database_error("database is not open");
    // No tail is requested, so only the first statement of the text becomes part of the command.
    // On failure SQLite leaves m_statement null, so nothing leaks although the destructor of a
    // half-built command does not run.
    if (sqlite3_prepare16_v2(m_connection->db(), sql, bytes, &m_statement, nullptr) != SQLITE_OK) {
        throw database_error(*m_connection);
    }
    // Blank text leaves the statement null and the count 0, so check_column then refuses every
    // index.
    m_columns = sqlite3_column_count(m_statement);
}

void command::bind(int index, int value) {
    bind(index, static_cast<long long>(value));
}

void command::bind(int index, long value) {
    bind(index, static_cast<long long>(value));
}

void command::bind(int index, long long value) {
    // Fails for an index the statement doesn't have, and also while the statement is stepped but
    // not reset, which is why open readers must close before a new bind.
    if (sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK) throw database_error(*m_connection);
}

void command::bind(int index, const BString& value) {
    // A null pointer would bind NULL; the empty text stays a text.
    static constexpr char16_t kEmpty[] = u"";
    const int length = value.length();
    const char16_t* units = length > 0 ? static_cast<const char16_t*>(value) : kEmpty;
    if (sqlite3_bind_text16(m_statement, index, units, 2 * length, SQLITE_TRANSIENT) != SQLITE_OK) {
        throw database_error(*m_connection);
    }
}

reader command::open_reader() {
    return reader(this);
}

corvane::optional<long long> command::query_int64() {
    // The local reader closes on return or throw and so resets the statement for the next run. A
    // NULL in column 0 gives 0, not an empty result.
    reader rows = open_reader();
    if (!rows.next()) return {};
    return rows.get_int64(0);
}

reader::reader() : m_command(nullptr) {}

reader::reader(command* c) : m_command(c) {
    ++m_command->m_readers;
}

reader::reader(const reader& other) : m_command(other.m_command) {
    if (m_command) ++m_command->m_readers;
}

reader& reader::operator=(const reader& other) {
    // Without this check close() would clear m_command before it is copied. Another reader on the
    // same command keeps the count above zero, so closing this one doesn't lose the position.
    if (this == &other) return *this;
    close();
    m_command = other.m_command;
    if (m_command) ++m_command->m_readers;
    return *this;
}

reader::~reader() {
    close();
}

bool reader::next() {
    if (!m_command) throw database_error("reader is closed");
    // Text with no statement in it (blank or only a comment) has nothing to run.
    if (!m_command->m_statement) return false;
    const int result = sqlite3_step(m_command->m_statement);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throw database_error(*m_command->m_connection);
}

void reader::check_column(int column) const {
    if (!m_command) throw database_error("reader is closed");
    // With three columns, 0 to 2 pass.
    if (column < 0 || column > m_command->m_columns - 1) throw std::out_of_range("index out of range");
}

int reader::get_int(int column) {
    check_column(column);
    // Keeps the low 32 bits: 0x100000005 gives 5.
    return static_cast<int>(
        static_cast<unsigned long long>(sqlite3_column_int64(m_command->m_statement, column)));
}

long long reader::get_int64(int column) {
    check_column(column);
    return sqlite3_column_int64(m_command->m_statement, column);
}

BString reader::get_string(int column) {
    check_column(column);
    // The text is fetched before its size, because this call converts the value to UTF-16 and the
    // byte count must describe that form.
    const auto* units = static_cast<const char16_t*>(sqlite3_column_text16(m_command->m_statement, column));
    const int bytes = sqlite3_column_bytes16(m_command->m_statement, column);
    if (!units || bytes <= 0) return BString();
    return BString(units, bytes / 2);
}

void reader::close() {
    if (!m_command) return;
    // With two readers open, the first close only lowers the count to 1 and the row position
    // stays. Resetting the null statement of a blank command does nothing.
    if (--m_command->m_readers == 0) sqlite3_reset(m_command->m_statement);
    m_command = nullptr;
}

transaction::transaction(connection& c, bool start) : m_connection(&c), m_open(false) {
    if (start) begin();
}

transaction::~transaction() {
    try {
        if (m_open) rollback();
    } catch (...) {
        // A guard runs while the stack unwinds: it must never throw.
    }
}

void transaction::begin() {
    // The flag is set only after success, so a guard whose begin failed inside another transaction
    // won't roll that one back.
    m_connection->execute(u"begin;");
    m_open = true;
}

void transaction::commit() {
    // If the commit throws, m_open stays true and the destructor still rolls back.
    m_connection->execute(u"commit;");
    m_open = false;
}

void transaction::rollback() {
    // Closed first: a rollback that fails leaves nothing for the destructor.
    m_open = false;
    m_connection->execute(u"rollback;");
}

}  // namespace sqlite3x

// sqlite3x: a thin layer over SQLite for the system's own databases. A
// connection runs UTF-16 statements, commands bind typed parameters, readers
// walk rows forward, and a transaction guard rolls back what was not
// committed. Every failure is a database_error. A connection and its commands
// belong to one thread at a time.
#pragma once

#include <stdexcept>
#include <string>

#include "corvane/BString.h"
#include "corvane/optional.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite3x {

using Bstrlib::BString;

class connection;
class command;

// A failed database operation: a fixed text, or SQLite's message for the
// connection at the time of the failure.
class database_error : public std::runtime_error {
public:
    explicit database_error(const char* message);
    explicit database_error(const connection& c);
};

// One database. Device paths map into the device root; ":memory:" opens a
// private in-memory database.
class connection {
public:
    connection();
    explicit connection(const char16_t* path);
    ~connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    // Closes any open database first; throws "unable to open database".
    // A missing file is created.
    void open(const char16_t* path);
    void open(const BString& path);
    // The same for a database that is only read: a missing file is refused
    // and none is created, and every write fails.
    void open_readonly(const char16_t* path);
    void open_readonly(const BString& path);
    // Throws with SQLite's message when statements are still prepared; the
    // database then stays open.
    void close();
    bool is_open() const { return m_db != nullptr; }

    void setbusytimeout(int milliseconds);

    // Runs every statement of the text in turn, each to its end; rows they
    // yield are dropped. The first failing statement throws with SQLite's
    // message, and the statements after it do not run.
    void execute(const char16_t* sql);
    void execute(const BString& sql);

    // The SQLite handle, for owners that register functions or collations.
    sqlite3* db() const { return m_db; }

private:
    void open_file(const char16_t* path, int flags);
    void execute_all(const char16_t* sql, size_t units);

    sqlite3* m_db;
};

// A forward-only cursor over a command's rows. Copies share the command's
// statement; the statement is reset when the last open reader closes. A reader
// does not own its command, which must outlive it.
class reader {
public:
    reader();
    reader(const reader& other);
    reader& operator=(const reader& other);
    ~reader();

    // True for a row, false when the statement is done.
    bool next();
    // Column values of the current row; NULL reads as 0 or the empty text.
    int get_int(int column);
    long long get_int64(int column);
    BString get_string(int column);
    void close();

private:
    friend class command;
    explicit reader(command* c);
    void check_column(int column) const;

    command* m_command;
};

// One prepared statement, run as often as wanted: bind, open a reader, step
// until done, close the reader, bind again. Parameter indexes start at 1.
class command {
public:
    command(connection& c, const char16_t* sql);
    command(connection& c, const BString& sql);
    ~command();
    command(const command&) = delete;
    command& operator=(const command&) = delete;

    void bind(int index, int value);
    void bind(int index, long value);
    void bind(int index, long long value);
    // The text is copied; parameters are never spliced into the statement.
    void bind(int index, const BString& value);

    reader open_reader();
    // Column 0 of the first row as a 64-bit value; none when no row comes.
    corvane::optional<long long> query_int64();

private:
    friend class reader;
    void prepare(const void* sql, int bytes);

    connection* m_connection;
    sqlite3_stmt* m_statement;
    int m_readers;
    int m_columns;
};

// Opens a transaction ("begin;") unless told not to; one still open when the
// guard goes is rolled back, and any error from that is swallowed.
class transaction {
public:
    explicit transaction(connection& c, bool start = true);
    ~transaction();
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;

    void begin();
    void commit();
    void rollback();

private:
    connection* m_connection;
    bool m_open;
};

// The names the services use.
using sqlite3_connection = connection;
using sqlite3_command = command;
using sqlite3_reader = reader;
using sqlite3_transaction = transaction;

}  // namespace sqlite3x

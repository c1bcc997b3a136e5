// A statement of the store's connection: its values bound, its rows stepped
// through, and reset for its next use when the call that took it is done.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "store.h"

namespace platform::poom {

class Store::Statement {
public:
    explicit Statement(sqlite3_stmt* statement) : m_statement(statement) {}
    ~Statement() {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    Statement(Statement&& other) noexcept : m_statement(other.m_statement) { other.m_statement = nullptr; }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, int64_t value) {
        Check(sqlite3_bind_int64(m_statement, index, value));
        return *this;
    }
    Statement& Bind(int index, const std::string& text) {
        Check(
            sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
        return *this;
    }
    Statement& BindBlob(int index, const std::string& bytes) {
        static const char kEmpty = 0;  // a zero-length blob needs a non-null pointer
        Check(sqlite3_bind_blob64(m_statement, index, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(),
                                  SQLITE_TRANSIENT));
        return *this;
    }
    Statement& BindNull(int index) {
        Check(sqlite3_bind_null(m_statement, index));
        return *this;
    }
    Statement& Bind(int index, const SqlValue& value) {
        return value.isText ? Bind(index, value.text) : Bind(index, value.number);
    }
    bool Step() {
        const int result = sqlite3_step(m_statement);
        if (result == SQLITE_ROW) return true;
        if (result == SQLITE_DONE) return false;
        throw Failed(sqlite3_db_handle(m_statement), result);
    }
    void Run() {
        while (Step()) {
        }
    }
    int64_t Int(int column) const { return sqlite3_column_int64(m_statement, column); }
    int Type(int column) const { return sqlite3_column_type(m_statement, column); }
    std::string Bytes(int column) const {
        const void* data = sqlite3_column_blob(m_statement, column);
        const int size = sqlite3_column_bytes(m_statement, column);
        return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
    }

private:
    void Check(int result) {
        if (result != SQLITE_OK) throw Failed(sqlite3_db_handle(m_statement), result);
    }
    sqlite3_stmt* m_statement;
};

}  // namespace platform::poom

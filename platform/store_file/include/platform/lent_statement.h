// A prepared statement of a store's connection, lent to one use: letting it
// go resets it and clears its parameters for the next. Each store says what
// a failed bind or step throws through Errors, which has
//   [[noreturn]] static void BindFailed(sqlite3_stmt* statement, int result);
//   [[noreturn]] static void StepFailed(sqlite3_stmt* statement, int result);
// Self is the store's own statement class, which the calls hand back so
// that they chain through its own calls too.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace platform {

template <class Self, class Errors>
class LentStatement {
public:
    explicit LentStatement(sqlite3_stmt* statement) : m_statement(statement) {}
    ~LentStatement() {
        if (!m_statement) return;
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    LentStatement(LentStatement&& other) noexcept : m_statement(other.m_statement) {
        other.m_statement = nullptr;
    }
    LentStatement(const LentStatement&) = delete;
    LentStatement& operator=(const LentStatement&) = delete;

    Self& Bind(int index, int64_t value) { return Checked(sqlite3_bind_int64(m_statement, index, value)); }
    Self& BindDouble(int index, double value) {
        return Checked(sqlite3_bind_double(m_statement, index, value));
    }
    // UTF-8 text.
    Self& BindText(int index, const std::string& text) {
        return Checked(
            sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    }
    Self& BindBlob(int index, const std::string& bytes) {
        static const char kEmpty = 0;  // a zero-length blob needs a non-null pointer, or it binds as NULL
        return Checked(sqlite3_bind_blob64(m_statement, index, bytes.empty() ? &kEmpty : bytes.data(),
                                           bytes.size(), SQLITE_TRANSIENT));
    }
    Self& BindNull(int index) { return Checked(sqlite3_bind_null(m_statement, index)); }

    // True for a row, false when done.
    bool Step() {
        const int result = sqlite3_step(m_statement);
        if (result == SQLITE_ROW) return true;
        if (result == SQLITE_DONE) return false;
        Errors::StepFailed(m_statement, result);
    }
    void Run() {
        while (Step()) {
        }
    }

    int64_t Int(int column) const { return sqlite3_column_int64(m_statement, column); }
    int Type(int column) const { return sqlite3_column_type(m_statement, column); }
    bool IsNull(int column) const { return Type(column) == SQLITE_NULL; }
    // The column's bytes, as a blob.
    std::string Bytes(int column) const {
        const void* data = sqlite3_column_blob(m_statement, column);
        const int size = sqlite3_column_bytes(m_statement, column);
        return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
    }
    sqlite3_stmt* Get() const { return m_statement; }

private:
    Self& Checked(int result) {
        if (result != SQLITE_OK) Errors::BindFailed(m_statement, result);
        return static_cast<Self&>(*this);
    }

    sqlite3_stmt* m_statement;
};

}  // namespace platform

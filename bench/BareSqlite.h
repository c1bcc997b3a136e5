// Bare SQLite for the benchmarks' floors: a statement finalized when it goes.
#pragma once

#include <sqlite3.h>

#include <string>

namespace bench {

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        sqlite3_prepare_v2(db, sql.c_str(), -1, &m_statement, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* operator*() const { return m_statement; }
    bool Ok() const { return m_statement != nullptr; }
    // Runs it with what is bound, then makes it ready for the next values.
    int Run() {
        const int result = sqlite3_step(m_statement);
        sqlite3_reset(m_statement);
        return result;
    }

private:
    sqlite3_stmt* m_statement = nullptr;
};

}  // namespace bench

// The store's write transactions: a body run in one, committed when it
// returns and rolled back when it throws.
#pragma once

#include <sqlite3.h>

#include "store.h"

namespace platform::poom {

// Runs the body in the write transaction just begun and commits it; rolled
// back when it throws.
template <class Body>
auto InBegunTransaction(sqlite3* db, Body body) {
    try {
        auto result = body();
        if (const int result = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); result != SQLITE_OK)
            throw Failed(db, result);
        return result;
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Runs the body in one write transaction, rolled back when it throws.
template <class Body>
auto InTransaction(sqlite3* db, Body body) {
    if (const int result = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        result != SQLITE_OK)
        throw Failed(db, result);
    return InBegunTransaction(db, body);
}

}  // namespace platform::poom

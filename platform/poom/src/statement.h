// A statement of the store's connection: its values bound, its rows stepped
// through, and reset for its next use when the call that took it is done.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "platform/lent_statement.h"
#include "store.h"

namespace platform::poom {

struct StatementErrors {
    [[noreturn]] static void BindFailed(sqlite3_stmt* statement, int result) {
        throw Failed(sqlite3_db_handle(statement), result);
    }
    [[noreturn]] static void StepFailed(sqlite3_stmt* statement, int result) {
        throw Failed(sqlite3_db_handle(statement), result);
    }
};

class Store::Statement : public LentStatement<Store::Statement, StatementErrors> {
public:
    using LentStatement::Bind;
    using LentStatement::LentStatement;

    // Texts are bound as UTF-8.
    Statement& Bind(int index, const std::string& text) { return BindText(index, text); }
    Statement& Bind(int index, const SqlValue& value) {
        return value.isText ? Bind(index, value.text) : Bind(index, value.number);
    }
};

}  // namespace platform::poom

/*
 * Packs a record's properties into one byte string and stores it in the database's record table,
 * as a copy of the property rows. The two append functions must give the same bytes for the same
 * value, one reading it from a column and the other before it is stored. RowReader reads this
 * layout back, so a change to either side needs the same change in the other.
 */
#include "record_rows.h"

namespace platform::cedb::detail {

void AppendRecordProperty(std::string& out, CEPROPID id, sqlite3_stmt* statement, int column) {
    int kind = sqlite3_column_type(statement, column);
    // RowReader accepts bytes only under the blob kind and takes a text kind for damage.
    if (kind == SQLITE_TEXT) kind = SQLITE_BLOB;
    const auto id32 = static_cast<uint32_t>(id);
    // An integer property takes 4 + 1 + 8 = 13 bytes, a blob of three bytes 4 + 1 + 4 + 3 = 12.
    out.append(reinterpret_cast<const char*>(&id32), 4);
    out.push_back(static_cast<char>(kind));
    if (kind == SQLITE_INTEGER) {
        const int64_t integer = sqlite3_column_int64(statement, column);
        out.append(reinterpret_cast<const char*>(&integer), 8);
    } else if (kind == SQLITE_FLOAT) {
        const double real = sqlite3_column_double(statement, column);
        out.append(reinterpret_cast<const char*>(&real), 8);
    } else if (kind == SQLITE_BLOB) {
        const void* data = sqlite3_column_blob(statement, column);
        const auto size = static_cast<uint32_t>(sqlite3_column_bytes(statement, column));
        out.append(reinterpret_cast<const char*>(&size), 4);
        // SQLite gives a null pointer for an empty blob, so only its size of 0 is written.
        if (size) out.append(static_cast<const char*>(data), size);
    }
}

void AppendStoredProperty(std::string& out, CEPROPID id, const StoredValue& value) {
    const int kind = value.kind == SQLITE_FLOAT && std::isnan(value.real) ? SQLITE_NULL : value.kind;
    const auto id32 = static_cast<uint32_t>(id);
    out.append(reinterpret_cast<const char*>(&id32), 4);
    out.push_back(static_cast<char>(kind));
    if (kind == SQLITE_INTEGER) {
        out.append(reinterpret_cast<const char*>(&value.integer), 8);
    } else if (kind == SQLITE_FLOAT) {
        out.append(reinterpret_cast<const char*>(&value.real), 8);
    } else if (kind == SQLITE_BLOB) {
        const auto size = static_cast<uint32_t>(value.bytes.size());
        out.append(reinterpret_cast<const char*>(&size), 4);
        out.append(value.bytes);
    }
}

size_t WriteRecordRow(Volume& volume, CEOID database, CEOID record) {
    // The order is part of the format: RowReader throws on ids that do not ascend.
    Statement select =
        volume.Prepare("SELECT propid, v FROM " + TableOf(database) + " WHERE rec = ?1 ORDER BY propid");
    select.Bind(1, record);
    std::string props;
    size_t count = 0;
    for (; select.Step(); ++count)
        AppendRecordProperty(props, static_cast<CEPROPID>(select.Int(0)), select.Get(), 1);
    volume.Prepare("INSERT OR REPLACE INTO " + RecordTableOf(database) + "(rec, props) VALUES(?1, ?2)")
        .Bind(1, record)
        .BindBlob(2, props)
        .Run();
    return count;
}

void CreateRecordTable(Volume& volume, CEOID database) {
    if (!volume.Execute(
            ("CREATE TABLE " + RecordTableOf(database) + "(rec INTEGER PRIMARY KEY, props BLOB NOT NULL)")
                .c_str()))
        throw Failure{ERROR_INVALID_DATA};
}

bool AddRecordTables(Volume& volume) {
    try {
        // The ids are gathered before any table is made, so the walk does not read sqlite_master
        // while it changes.
        std::vector<CEOID> missing;
        Statement select = volume.Prepare(
            "SELECT oid FROM databases WHERE NOT EXISTS "
            "(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'r' || databases.oid)");
        while (select.Step()) missing.push_back(static_cast<CEOID>(select.Int(0)));
        for (CEOID database : missing) {
            CreateRecordTable(volume, database);
            std::vector<CEOID> records;
            // Records are listed from objects, not from property rows, so one without properties
            // gets its row too.
            Statement all = volume.Prepare("SELECT oid FROM objects WHERE db = ?1 ORDER BY oid");
            all.Bind(1, database);
            while (all.Step()) records.push_back(static_cast<CEOID>(all.Int(0)));
            for (CEOID record : records) WriteRecordRow(volume, database, record);
        }
        return true;
    } catch (const Failure&) {
        // Tables made before the failure stay as they are here. A table that exists is passed over
        // by the next call, filled or not, so undoing a partial run is up to the caller.
        return false;
    }
}

}  // namespace platform::cedb::detail

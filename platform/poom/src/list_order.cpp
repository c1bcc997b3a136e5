#include "list_order.h"

#include <algorithm>
#include <cctype>

#include "schema.h"
#include "statement.h"
#include "store.h"

namespace platform::poom {
namespace {

// The contacts list's order, FileAs without regard to ASCII case and then the
// identifier, is read from an index: each contact's row of contacts holds its
// FileAs (NULL for none, as the list sorts a contact without one), kept by
// triggers on the tables of values, which every write of any process fires,
// this build's or the one before. Props holds NULL for a long value, so the
// key is the value wherever it lies. The column has no declared type, so it
// compares with a number as the value itself does; a restriction on FileAs
// reads its range from the index. Stores of the build before get it at open,
// all in one transaction; the index, made last, says the rest is there.
constexpr CEPROPID kFileAs = 0x0080001FU;
constexpr char kFileAsIndex[] = "contacts_file_as";

// The contact's key of the property on its row of contacts, aliased `c`.
std::string RowKeySql(CEPROPID id) {
    return id == kFileAs ? "c.file_as" : std::string();
}

}  // namespace

std::string FileAsKeySql(bool addColumn) {
    const std::string fileAs = std::to_string(kFileAs);
    const auto keep = [&](const char* table, const char* event, const char* row) {
        std::string name = std::string(table) + "_file_as_" + event;
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return std::tolower(c); });
        return "CREATE TRIGGER IF NOT EXISTS " + name + " AFTER " + event + " ON " + table + " WHEN " + row +
               ".propid = " + fileAs +
               " BEGIN UPDATE contacts SET file_as = (SELECT " PROPS_VALUE " FROM props p WHERE p.oid = " +
               row + ".oid AND p.propid = " + fileAs + ") WHERE oid = " + row + ".oid; END;";
    };
    std::string sql = addColumn ? "ALTER TABLE contacts ADD COLUMN file_as;" : "";
    sql += "UPDATE contacts SET file_as = (SELECT " PROPS_VALUE
           " FROM props p WHERE p.oid = contacts.oid AND p.propid = " +
           fileAs + ");";
    for (const char* table : {"props", "props_large"}) {
        sql += keep(table, "INSERT", "new");
        sql += keep(table, "UPDATE", "new");
        sql += keep(table, "DELETE", "old");
    }
    return sql + "CREATE INDEX IF NOT EXISTS " + kFileAsIndex + " ON contacts(file_as COLLATE NOCASE);";
}

bool Store::FileAsKeyed() {
    if (!m_fileAsKeys) m_fileAsKeys = HasSchemaIndex(kFileAsIndex);
    return m_fileAsKeys;
}

bool Store::HasFileAsColumn() {
    Statement select = Prepare("SELECT 1 FROM pragma_table_info('contacts') WHERE name = 'file_as'");
    return select.Step();
}

void Store::AddFileAsKeys() {
    // A store kept in its older layout has them once an open converts it.
    if (m_layoutBefore || FileAsKeyed()) return;
    // The list is ordered without them too, only slower: as with the
    // indexes, a store whose write lock another process holds opens as it
    // is, and a later open adds them. Writes name no key, so they are right
    // either way.
    AddWithoutWaiting(
        [&] {
            // Another process may have added them meanwhile.
            if (FileAsKeyed()) return false;
            Execute(FileAsKeySql(!HasFileAsColumn()).c_str());
            return true;
        },
        [&](const StoreFailure& failure) {
            // Seen in the transaction that rolled back.
            m_fileAsKeys = false;
            if (failure.hr == kStoreDamaged) throw;
            // Without room (or anything else in the way) the list is ordered
            // by its values, until an open that can adds the keys.
            GiveBackWriteAheadRoom();
        });
}

RowKey Store::ListOrderKeys() {
    const bool keyed = FileAsKeyed();
    return [keyed](CEPROPID id) { return keyed ? RowKeySql(id) : std::string(); };
}

}  // namespace platform::poom

// A contact's values written, and contacts deleted, each in one transaction
// that logs its change.
#include "platform/utf.h"
#include "schema.h"
#include "statement.h"
#include "store.h"
#include "transactions.h"

namespace platform::poom {
namespace {

// Raises the store's change signal when a write that logs changes ends, after
// its transaction committed (or rolled back: a wake for nothing).
class RaiseWhenDone {
public:
    explicit RaiseWhenDone(const platform::StoreChangeSignal& signal) : m_signal(signal) {}
    // Raise runs on every way out of the scope, a throw included. Write and Delete declare this
    // object after their lock, so it is destroyed first and raises while m_mutex is still held.
    ~RaiseWhenDone() { m_signal.Raise(); }
    RaiseWhenDone(const RaiseWhenDone&) = delete;
    RaiseWhenDone& operator=(const RaiseWhenDone&) = delete;

private:
    const platform::StoreChangeSignal& m_signal;
};

}  // namespace

// An oid of 0 makes a new contact and any other must exist; the answer is the identifier written
// to. Removals run before sets, so a property in both lists ends up set, and of two entries with
// one id in `set` the later stays.
CEOID Store::Write(CEOID oid, const std::vector<Property>& set, const std::vector<CEPROPID>& removed) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const RaiseWhenDone raise(m_signal);
    return InTransaction(m_db, [&] {
        // A store of the layout before keeps every value in props (and its
        // oldest one, no look-up keys), until an open converts it.
        const int64_t layout = Layout();
        // Asked inside the transaction: BEGIN IMMEDIATE already holds SQLite's write lock, so no
        // other connection can change the layout before the commit.
        const bool beside = layout >= kPropsLayoutVersion;
        const bool keyed = layout >= kNumberKeysVersion;
        // Kept now because oid is overwritten below, and the log entry still has to tell the two
        // cases apart.
        const bool created = oid == 0;
        if (created) {
            Prepare("INSERT INTO contacts DEFAULT VALUES").Run();
            oid = static_cast<CEOID>(sqlite3_last_insert_rowid(m_db));
        } else if (!Exists(oid)) {
            throw StoreFailure{HRESULT_FROM_WIN32(ERROR_NOT_FOUND)};
        }
        const auto forget = [&](const char* sql, CEPROPID id) {
            Prepare(sql).Bind(1, static_cast<int64_t>(oid)).Bind(2, static_cast<int64_t>(id)).Run();
        };
        for (CEPROPID id : removed) {
            forget("DELETE FROM props WHERE oid = ?1 AND propid = ?2", id);
            if (beside) forget("DELETE FROM props_large WHERE oid = ?1 AND propid = ?2", id);
        }
        for (const Property& property : set) {
            const WORD type = TypeFromPropID(property.id);
            const std::string text =
                type == CEVT_LPWSTR ? platform::Utf16ToUtf8(property.text) : std::string();
            // For a number this is the empty text, so `large` stays false and the value goes in as
            // an integer.
            const std::string& bytes = type == CEVT_STREAM ? property.bytes : text;
            // Counted in UTF-8 bytes, not characters: 300 letters of two bytes each count as 600.
            // A value of exactly kLargeValueBytes stays in props.
            const bool large = beside && bytes.size() > kLargeValueBytes;
            Statement insert =
                Prepare(keyed ? "INSERT OR REPLACE INTO props(oid, propid, value, number_tail, number_short) "
                                "VALUES(?1, ?2, ?3, ?4, ?5)"
                              : "INSERT OR REPLACE INTO props(oid, propid, value) VALUES(?1, ?2, ?3)");
            insert.Bind(1, static_cast<int64_t>(oid)).Bind(2, static_cast<int64_t>(property.id));
            // The row in props stays, with NULL for its value, so the property is still listed
            // there while its bytes lie in props_large.
            if (large)
                insert.BindNull(3);
            else if (type == CEVT_LPWSTR)
                insert.Bind(3, text);
            else if (type == CEVT_STREAM)
                insert.BindBlob(3, bytes);
            else
                insert.Bind(3, static_cast<int64_t>(property.number));
            // REPLACE drops the old row whole, so keys not bound again would be lost.
            if (keyed) BindNumberKeys(insert, 4, property.id, property.text);
            insert.Run();
            if (!large) {
                // A value that was large and is now short would otherwise leave its old bytes
                // behind in props_large.
                if (beside) forget("DELETE FROM props_large WHERE oid = ?1 AND propid = ?2", property.id);
                continue;
            }
            Statement insertLarge =
                Prepare("INSERT OR REPLACE INTO props_large(oid, propid, value) VALUES(?1, ?2, ?3)");
            insertLarge.Bind(1, static_cast<int64_t>(oid)).Bind(2, static_cast<int64_t>(property.id));
            if (type == CEVT_LPWSTR)
                insertLarge.Bind(3, text);
            else
                insertLarge.BindBlob(3, bytes);
            insertLarge.Run();
        }
        // Logged in the same transaction, so the change and its entry are committed together or
        // not at all.
        LogChange(oid, created ? ChangeKind::Created : ChangeKind::Changed);
        return oid;
    });
}

bool Store::Delete(CEOID oid) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const RaiseWhenDone raise(m_signal);
    return InTransaction(m_db, [&] {
        // Returning false is no failure: the empty transaction commits, and the signal is still
        // raised.
        if (!Exists(oid)) return false;
        Prepare("DELETE FROM props WHERE oid = ?1").Bind(1, static_cast<int64_t>(oid)).Run();
        // Earlier layouts have no props_large, and a statement naming it would fail there.
        if (Layout() >= kPropsLayoutVersion)
            Prepare("DELETE FROM props_large WHERE oid = ?1").Bind(1, static_cast<int64_t>(oid)).Run();
        Prepare("DELETE FROM contacts WHERE oid = ?1").Bind(1, static_cast<int64_t>(oid)).Run();
        LogChange(oid, ChangeKind::Deleted);
        return true;
    });
}

// Each contact goes in its own transaction, so a throw midway leaves the earlier ones deleted. The
// lock is not held across the loop; a contact already gone just makes Delete answer false.
void Store::DeleteAll() {
    for (CEOID oid : Contacts()) Delete(oid);
}

}  // namespace platform::poom

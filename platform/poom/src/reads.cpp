// The contacts and their stored values as calls read them, each call's
// statements in one read transaction, and the counts of what reads load.
#include <atomic>

#include "platform/utf.h"
#include "schema.h"
#include "statement.h"
#include "store.h"

namespace platform::poom {
namespace {

// Grows by the bytes of stream values that Loaded fetches; a read that asks for sizes adds nothing
// here.
std::atomic<uint64_t> g_streamBytesLoaded{0};
// The two Read overloads count differently: reading everything counts stored rows, while reading
// by id counts lookups, including those that find no value.
std::atomic<uint64_t> g_valuesRead{0};

}  // namespace

uint64_t Store::StreamBytesLoaded() {
    return g_streamBytesLoaded;
}

uint64_t Store::ValuesRead() {
    return g_valuesRead;
}

// Both Read overloads call this while their scope already holds the mutex, which works because the
// mutex is recursive.
bool Store::Exists(CEOID oid) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement select = Prepare("SELECT 1 FROM contacts WHERE oid = ?1");
    return select.Bind(1, static_cast<int64_t>(oid)).Step();
}

std::vector<CEOID> Store::Contacts() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<CEOID> oids;
    Statement select = Prepare("SELECT oid FROM contacts ORDER BY oid");
    while (select.Step()) oids.push_back(static_cast<CEOID>(select.Int(0)));
    return oids;
}

// The type encoded in the id, not the column's storage class, decides which field is filled; the
// others keep their defaults. A negative integer keeps its 64-bit pattern: -1 is held as
// 0xFFFFFFFFFFFFFFFF.
Property Store::Loaded(CEPROPID id, const Statement& select, int column) {
    Property property;
    property.id = id;
    const WORD type = TypeFromPropID(id);
    if (type == CEVT_LPWSTR) {
        property.text = platform::Utf8ToUtf16(select.Bytes(column));
    } else if (type == CEVT_STREAM) {
        property.bytes = select.Bytes(column);
        g_streamBytesLoaded += property.bytes.size();
    } else {
        property.number = static_cast<uint64_t>(select.Int(column));
    }
    return property;
}

// The mutex is taken before the transaction state is looked at, so another thread using this store
// cannot begin one in between. m_store is set only once BEGIN has succeeded, so the destructor
// ends only a transaction that this scope began.
Store::ReadScope::ReadScope(Store& store) : m_lock(store.m_mutex) {
    // Autocommit is off inside an open transaction, where SQLite refuses a second BEGIN. A nested
    // scope therefore joins the outer one and leaves the commit to it.
    if (!sqlite3_get_autocommit(store.m_db)) return;
    // Prepared once: a list's records begin and end one each.
    try {
        store.Prepare("BEGIN").Run();
        m_store = &store;
    } catch (const StoreFailure&) {
        // The reads take the file's locks each, as without the scope.
    }
}

Store::ReadScope::~ReadScope() {
    if (!m_store) return;
    // An exception must not leave a destructor. The mutex is still held here, since members are
    // destroyed after this body.
    try {
        m_store->Prepare("COMMIT").Run();
    } catch (const StoreFailure&) {
        // A COMMIT that fails can leave the transaction open. Rolling back restores autocommit,
        // without which later scopes would take themselves for nested ones; only reads are given
        // up.
        sqlite3_exec(m_store->m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

bool Store::Read(CEOID oid, std::map<CEPROPID, Property>* properties) {
    const ReadScope together(*this);
    // A missing contact returns false and leaves the caller's map untouched. A contact with no
    // stored values returns true with an empty map.
    if (!Exists(oid)) return false;
    properties->clear();
    Statement select = Prepare("SELECT p.propid, " PROPS_VALUE " FROM props p WHERE p.oid = ?1");
    select.Bind(1, static_cast<int64_t>(oid));
    while (select.Step()) {
        const auto id = static_cast<CEPROPID>(select.Int(0));
        (*properties)[id] = Loaded(id, select, 1);
        ++g_valuesRead;
    }
    return true;
}

// An id without a stored value gets no entry in the map. With Streams::Sizes a stream's entry
// carries its length in number and leaves bytes empty.
bool Store::Read(CEOID oid, const std::vector<CEPROPID>& ids, Streams streams,
                 std::map<CEPROPID, Property>* properties) {
    const ReadScope together(*this);
    if (!Exists(oid)) return false;
    properties->clear();
    for (CEPROPID id : ids) {
        // An id listed twice is looked up once if the first lookup found a value.
        if (properties->count(id)) continue;
        // SQLite answers a blob's length from the row's header, without
        // reading the blob's pages.
        const bool size = streams == Streams::Sizes && TypeFromPropID(id) == CEVT_STREAM;
        // The length of NULL is NULL, so COALESCE turns to props_large just when the row in props
        // holds no value itself.
        Statement select = Prepare(
            size ? "SELECT COALESCE(length(p.value), (SELECT length(l.value) FROM props_large l WHERE "
                   "l.oid = p.oid AND l.propid = p.propid)) FROM props p WHERE p.oid = ?1 AND p.propid = ?2"
                 : "SELECT " PROPS_VALUE " FROM props p WHERE p.oid = ?1 AND p.propid = ?2");
        ++g_valuesRead;
        if (!select.Bind(1, static_cast<int64_t>(oid)).Bind(2, static_cast<int64_t>(id)).Step()) continue;
        if (size) {
            Property property;
            property.id = id;
            property.number = static_cast<uint64_t>(select.Int(0));
            (*properties)[id] = std::move(property);
        } else {
            (*properties)[id] = Loaded(id, select, 0);
        }
    }
    return true;
}

}  // namespace platform::poom

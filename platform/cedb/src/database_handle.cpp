/*
 * Keeps a cursor over the records of one database and carries out the writes made through it. Seek
 * takes or reuses m_order, a list of record ids, and sets a position in it; Read then fetches the
 * row of the id at that position, so the record may have gone in between. A record's properties
 * are stored twice, as a row each, which the search for taken keys uses, and packed into one row,
 * which Read uses, so a write has to keep both in step. Each write logs its change inside the same
 * transaction. Errors leave the methods as a thrown Failure.
 */
#include "database_handle.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "change_log.h"

namespace platform::cedb::detail {

// m_unique holds pointers to m_sort and to elements of m_declared, and KeyTaken keeps its
// statements by those addresses. Neither member may be moved, resized or replaced once the
// constructor has run.
DatabaseHandle::DatabaseHandle(std::shared_ptr<Volume> volume, const std::shared_ptr<Session>& session,
                               CEOID database, std::vector<SORTORDERSPECEX> declared,
                               const SORTORDERSPECEX* sort, DWORD flags)
    : m_volume(std::move(volume)),
      m_session(session),
      m_database(database),
      m_declared(std::move(declared)),
      m_flags(flags) {
    if (sort) {
        m_sort = *sort;
        m_hasSort = true;
    }
    // No two records may share the key of a unique sort order, the
    // handle's own or one the database declares.
    if (m_hasSort && (m_sort.wKeyFlags & CEDB_SORT_UNIQUE)) m_unique.push_back(&m_sort);
    for (const SORTORDERSPECEX& declaredSort : m_declared) {
        if (declaredSort.wKeyFlags & CEDB_SORT_UNIQUE) m_unique.push_back(&declaredSort);
    }
}

// Notifier gives out ids from 1 and returns 0 when it could not watch, so 0 here means there is
// nothing to remove.
DatabaseHandle::~DatabaseHandle() {
    if (m_notification) Notifier::Instance().Remove(m_notification);
}

// The session is held weakly, so it may end before the handle does. The volume given at
// construction then serves, as it does while the session has no connection to offer.
std::shared_ptr<Volume> DatabaseHandle::Connection() {
    if (std::shared_ptr<Session> session = m_session.lock()) {
        if (std::shared_ptr<Volume> own = session->ConnectionMade()) return own;
    }
    return m_volume;
}

CEOID DatabaseHandle::Seek(DWORD type, DWORD_PTR value, WORD count, LPDWORD index) {
    switch (type) {
        case CEDB_SEEK_BEGINNING:
            TakeSnapshot();
            return MoveTo(static_cast<int64_t>(static_cast<DWORD>(value)), index);
        case CEDB_SEEK_END:
            TakeSnapshot();
            // An offset of 0 is the last record: with 5 records, 0 gives position 4 and 5 gives
            // -1, which MoveTo turns into a miss. An empty order misses for every offset.
            return MoveTo(static_cast<int64_t>(m_order.size()) - 1 - static_cast<DWORD>(value), index);
        case CEDB_SEEK_CURRENT:
            // No snapshot is taken here, because m_position has a meaning only in the order it was
            // set in.
            if (!m_current) return Miss();
            // The low 32 bits are read as a signed step, so 0xFFFFFFFF moves back by one record.
            return MoveTo(static_cast<int64_t>(m_position) + static_cast<LONG>(static_cast<DWORD>(value)),
                          index);
        case CEDB_SEEK_CEOID: {
            TakeSnapshot();
            auto found = std::find(m_order.begin(), m_order.end(), static_cast<CEOID>(value));
            return MoveTo(found == m_order.end() ? -1 : found - m_order.begin(), index);
        }
        case CEDB_SEEK_VALUEFIRSTEQUAL: {
            // The values are checked before m_order is replaced, so a bad argument leaves the
            // cursor where it was.
            std::vector<StoredValue> values = SeekValues(value, count);
            m_order = OrderedRecords(On(), m_database, &m_sort, &values);
            m_run = std::move(values);
            m_inRun = true;
            // m_order now holds the matching run, not the whole database, so the version is
            // cleared to keep a later TakeSnapshot from taking the run for the full order. An
            // index reported from here on counts from the start of the run.
            m_snapshotVersion = VolumeVersion{};
            return MoveTo(0, index);
        }
        case CEDB_SEEK_VALUENEXTEQUAL: {
            std::vector<StoredValue> values = SeekValues(value, count);
            if (!m_current) return Miss();
            // Inside a run found for the same values the next match is simply the next entry.
            // Other values, or a cursor placed by another kind of seek, take the longer way below
            // through the full order.
            if (m_inRun && SameValues(values, m_run))
                return MoveTo(static_cast<int64_t>(m_position) + 1, index);
            // The id has to be saved first: TakeSnapshot may replace m_order, after which
            // m_position can stand for a different record.
            const CEOID current = m_order[m_position];
            TakeSnapshot();
            auto found = std::find(m_order.begin(), m_order.end(), current);
            if (found == m_order.end() || found + 1 == m_order.end()) return Miss();
            // Only the record right after the current one is compared, by its first `count` key
            // values. That is enough because equal keys lie next to each other in the sort order.
            if (!SameValues(KeyValuesOf(On(), m_database, *(found + 1), m_sort, count), values))
                return Miss();
            return MoveTo(found + 1 - m_order.begin(), index);
        }
        default:
            throw Failure{ERROR_INVALID_PARAMETER};
    }
}

// Reads the current record into the caller's buffer. With propIds, *propCount is the number of ids
// asked for, and each gets an entry in the order asked, found or not; without, every property in
// the packed row is returned and *propCount is output alone.
CEOID DatabaseHandle::Read(DWORD flags, LPWORD propCount, CEPROPID* propIds, LPBYTE* buffer,
                           LPDWORD bufferSize) {
    if (!propCount || !buffer || !bufferSize) throw Failure{ERROR_INVALID_PARAMETER};
    if (!m_current) throw Failure{ERROR_NO_DATA};
    const CEOID record = m_order[m_position];
    if (m_read.Empty()) m_read.SetText("SELECT props FROM " + RecordTableOf(m_database) + " WHERE rec = ?1");
    Statement select = m_read.Use(On());
    select.Bind(1, record);
    if (!select.Step()) throw Failure{ERROR_NO_DATA};  // deleted since the seek
    // The values are laid out from the record's row before the statement
    // is done with it.
    std::vector<CEPROPID> ids;
    std::vector<ValueRef> found;
    if (propIds) {
        ids.assign(propIds, propIds + *propCount);
        RecordReader(select.Get(), 0).Find(ids, found);
    } else {
        RecordReader reader(select.Get(), 0);
        CEPROPID id;
        ValueRef value;
        while (reader.Next(id, value)) {
            ids.push_back(id);
            found.push_back(value);
        }
    }
    const size_t size = LaidOutSize(ids, found);
    if (*buffer == nullptr || *bufferSize < size) {
        // The size needed is reported and the position is not advanced, so the caller can repeat
        // the call with a larger buffer and get the same record.
        if (!(flags & CEDB_ALLOWREALLOC)) {
            *bufferSize = static_cast<DWORD>(size);
            throw Failure{ERROR_INSUFFICIENT_BUFFER};
        }
        // A buffer that may grow must come from LocalAlloc. When LocalReAlloc fails the old block
        // stays valid, and *buffer still points to it because it is assigned only after the check.
        HLOCAL grown = *buffer ? LocalReAlloc(*buffer, size, LMEM_MOVEABLE) : LocalAlloc(LMEM_FIXED, size);
        if (!grown) throw Failure{ERROR_NOT_ENOUGH_MEMORY};
        *buffer = static_cast<LPBYTE>(grown);
        *bufferSize = static_cast<DWORD>(size);
    }
    LayOut(ids, found, *buffer);
    *propCount = static_cast<WORD>(ids.size());
    // Past the last record none is current; the read itself succeeded.
    if (m_flags & CEDB_AUTOINCREMENT) {
        if (m_position + 1 < m_order.size())
            ++m_position;
        else
            m_current = false;
    }
    return record;
}

// Either output may be null. The newest id comes from SQLite's sequence for the objects table,
// which all databases of the volume share, so it may belong to another database or to a record
// since deleted.
void DatabaseHandle::Count(LPDWORD count, PCEOID newest) {
    // This has to come before the select, which reads the counts table itself.
    On().FlushCounts();
    Statement select = On().Prepare(
        "SELECT (SELECT records FROM counts WHERE db = ?1), "
        "(SELECT seq FROM sqlite_sequence WHERE name = 'objects')");
    select.Bind(1, m_database);
    select.Step();
    if (count) *count = static_cast<DWORD>(select.Int(0));
    if (newest) *newest = static_cast<CEOID>(select.Int(1));
}

// Record 0 asks for a new record; another id must already belong to this database. Deletions are
// gathered apart and applied after the writes, so a property both set and deleted in one call ends
// up deleted, whichever came first in the array.
CEOID DatabaseHandle::Write(CEOID record, WORD count, const CEPROPVAL* values) {
    if (count && !values) throw Failure{ERROR_INVALID_PARAMETER};
    // The values as stored, into storage the handle keeps from write to
    // write.
    std::vector<std::pair<CEPROPID, StoredValue>>& writes = m_writes;
    std::vector<CEPROPID>& deletes = m_deletes;
    size_t written = 0;
    deletes.clear();
    for (WORD i = 0; i < count; ++i) {
        if (values[i].wFlags & CEDB_PROPDELETE) {
            deletes.push_back(values[i].propid);
            continue;
        }
        // Entries left from the last write are overwritten in place, and the resize after the loop
        // drops the surplus. Without it Create would store properties of an earlier record.
        if (written == writes.size()) writes.emplace_back();
        writes[written].first = values[i].propid;
        StoreFrom(values[i], writes[written++].second);
    }
    writes.resize(written);
    if (record == 0) return Create(writes, deletes);
    Volume& volume = On();
    Transaction transaction(volume);
    const std::string table = TableOf(m_database);
    // Ids are unique across the volume, not per database, so the database is checked too.
    // Otherwise the rows of a record from elsewhere could be written into this table.
    Statement exists = volume.Prepare("SELECT 1 FROM objects WHERE oid = ?1 AND db = ?2");
    exists.Bind(1, record).Bind(2, m_database);
    if (!exists.Step()) throw Failure{ERROR_INVALID_PARAMETER};
    for (auto& [id, value] : writes) {
        Statement upsert =
            volume.Prepare("INSERT OR REPLACE INTO " + table + "(rec, propid, v) VALUES(?1, ?2, ?3)");
        upsert.Bind(1, record).Bind(2, id);
        BindStored(upsert, 3, value);
        upsert.Run();
    }
    for (CEPROPID id : deletes)
        volume.Prepare("DELETE FROM " + table + " WHERE rec = ?1 AND propid = ?2")
            .Bind(1, record)
            .Bind(2, id)
            .Run();
    // A read gives the number of a record's properties as a WORD.
    if (WriteRecordRow(volume, m_database, record) > std::numeric_limits<WORD>::max())
        throw Failure{ERROR_INVALID_PARAMETER};
    // The keys are read back after the rows are written, since a call may change just part of a
    // key. A clash therefore leaves by exception with the new values already in the transaction,
    // which must not have been committed yet.
    for (const SORTORDERSPECEX* sort : m_unique) {
        const std::vector<StoredValue> key = KeyValuesOf(volume, m_database, record, *sort, sort->wNumProps);
        if (KeyTaken(*sort, key, record)) throw Failure{ERROR_ALREADY_EXISTS};
    }
    volume.LogChange(m_database, record, DB_CEOID_CHANGED);
    transaction.Commit();
    return record;
}

void DatabaseHandle::Delete(CEOID record) {
    Volume& volume = On();
    // Freshness has to be asked before the write, because the write itself changes the volume's
    // version.
    const bool fresh = SnapshotFresh();
    Transaction transaction(volume, Transaction::kCheckedFirst);
    if (m_deleteObject.Empty()) {
        m_deleteObject.SetText("DELETE FROM objects WHERE oid = ?1 AND db = ?2");
        m_deleteProperties.SetText("DELETE FROM " + TableOf(m_database) + " WHERE rec = ?1");
        m_deleteRow.SetText("DELETE FROM " + RecordTableOf(m_database) + " WHERE rec = ?1");
    }
    m_deleteObject.Use(volume).Bind(1, record).Bind(2, m_database).Run();
    // sqlite3_changes reports on the latest statement, so it is read before another one runs. Zero
    // means there is no such record in this database, and nothing has been changed yet.
    if (sqlite3_changes(volume.Handle()) == 0) throw Failure{ERROR_INVALID_PARAMETER};
    transaction.Changing();
    m_deleteProperties.Use(volume).Bind(1, record).Run();
    m_deleteRow.Use(volume).Bind(1, record).Run();
    volume.AddRecords(m_database, -1);
    volume.LogChange(m_database, record, DB_CEOID_RECORD_DELETED);
    transaction.Commit();
    // The handle's own deletion keeps its snapshot usable: deleting every
    // record from the first one needs no new ordering each time.
    const auto found = std::find(m_order.begin(), m_order.end(), record);
    if (found != m_order.end()) {
        const size_t at = static_cast<size_t>(found - m_order.begin());
        m_order.Erase(at);
        // An entry removed ahead of the cursor shifts the rest down: at position 5, deleting entry
        // 2 makes it 4, still the same record. Deleting the current record leaves none current, so
        // a relative seek misses until an absolute one succeeds.
        if (m_current && at < m_position)
            --m_position;
        else if (m_current && at == m_position)
            m_current = false;
    }
    // The new version is taken over only if the snapshot was up to date before. Stamping a stale
    // one would hide the changes it lacks from the next TakeSnapshot.
    if (fresh) m_snapshotVersion = volume.Version();
}

void DatabaseHandle::DeleteAll() {
    Volume& volume = On();
    const bool fresh = SnapshotFresh();
    Transaction transaction(volume, Transaction::kCheckedFirst);
    // The log rows are selected from the objects table, so this must run before the objects are
    // deleted.
    volume.LogEveryDeletion(m_database);
    transaction.Changing();
    // The objects table is shared by the databases and needs the condition; the two tables below
    // belong to this database alone and are emptied whole.
    volume.Prepare("DELETE FROM objects WHERE db = ?1").Bind(1, m_database).Run();
    volume.Prepare("DELETE FROM " + TableOf(m_database)).Run();
    volume.Prepare("DELETE FROM " + RecordTableOf(m_database)).Run();
    volume.ClearCount(m_database);
    transaction.Commit();
    m_order = std::vector<CEOID>();
    m_current = false;
    if (fresh) m_snapshotVersion = volume.Version();
}

// Must agree with Fill on the room each value takes, as Read sizes the buffer by it and nothing
// checks the bounds later. A text of 10 bytes takes 10 + 2 for its terminator, rounded up to 16;
// an empty blob takes none. Other types live in the CEPROPVAL itself.
size_t DatabaseHandle::LaidOutSize(const std::vector<CEPROPID>& ids, const std::vector<ValueRef>& values) {
    size_t size = ids.size() * sizeof(CEPROPVAL);
    for (size_t i = 0; i < ids.size(); ++i) {
        if (!values[i].found) continue;
        const WORD type = TypeFromPropID(ids[i]);
        if (type == CEVT_LPWSTR) size += (values[i].size + 2 + 7) & ~size_t{7};
        if (type == CEVT_BLOB) size += (values[i].size + 7) & ~size_t{7};
    }
    return size;
}

// The array of CEPROPVAL comes first and the texts and blobs follow it. The entries hold absolute
// pointers into this same buffer, so it must have its final address before this runs; Read
// reallocates first for that reason.
void DatabaseHandle::LayOut(const std::vector<CEPROPID>& ids, const std::vector<ValueRef>& values,
                            BYTE* buffer) {
    auto* out = reinterpret_cast<CEPROPVAL*>(buffer);
    BYTE* data = buffer + ids.size() * sizeof(CEPROPVAL);
    for (size_t i = 0; i < ids.size(); ++i) {
        std::memset(&out[i], 0, sizeof out[i]);
        out[i].propid = ids[i];
        if (!values[i].found) {
            out[i].wFlags = CEDB_PROPNOTFOUND;
            continue;
        }
        data = Fill(out[i], values[i], data);
    }
}

// Fills one entry and returns where the next text or blob may go, which is `data` unchanged for
// values that need no room there.
BYTE* DatabaseHandle::Fill(CEPROPVAL& out, const ValueRef& value, BYTE* data) {
    switch (TypeFromPropID(out.propid)) {
        case CEVT_I2:
            out.val.iVal = static_cast<short>(value.integer);
            break;
        case CEVT_UI2:
            out.val.uiVal = static_cast<unsigned short>(value.integer);
            break;
        case CEVT_I4:
            out.val.lVal = static_cast<LONG>(value.integer);
            break;
        case CEVT_UI4:
            out.val.ulVal = static_cast<ULONG>(value.integer);
            break;
        case CEVT_BOOL:
            out.val.boolVal = static_cast<BOOL>(value.integer);
            break;
        case CEVT_FILETIME:
            // The 64-bit value is split into halves: 0x0000000100000002 gives high 1 and low 2.
            out.val.filetime.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value.integer));
            out.val.filetime.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value.integer) >> 32);
            break;
        case CEVT_R8:
            out.val.dblVal = value.real;
            break;
        // A text or blob is followed by zeros up to the next 8-byte boundary.
        case CEVT_LPWSTR: {
            // The last 8 bytes are zeroed before the copy, which may overlap them. With 12 bytes
            // of text the size is 16: bytes 8 to 15 are cleared, the text fills 0 to 11, and 12 to
            // 15 remain as terminator and padding. Even an empty text takes 8 bytes.
            const size_t size = (value.size + 2 + 7) & ~size_t{7};
            std::memset(data + size - 8, 0, 8);
            FromBigEndian(value.bytes, value.size, reinterpret_cast<char16_t*>(data));
            out.val.lpwstr = reinterpret_cast<LPWSTR>(data);
            return data + size;
        }
        case CEVT_BLOB: {
            const size_t size = (value.size + 7) & ~size_t{7};
            // An empty blob has no room of its own, so clearing the 8 bytes before `data` would
            // wipe the end of the value or entry in front of it.
            if (size) std::memset(data + size - 8, 0, 8);
            if (value.size) std::memcpy(data, value.bytes, value.size);
            out.val.blob.dwCount = static_cast<DWORD>(value.size);
            out.val.blob.lpb = data;
            return data + size;
        }
        default:
            out.wFlags = CEDB_PROPNOTFOUND;
    }
    return data;
}

std::vector<StoredValue> DatabaseHandle::SeekValues(DWORD_PTR value, WORD count) {
    std::vector<StoredValue> stored;
    SeekValues(value, count, stored);
    return stored;
}

// `value` carries a pointer to an array of CEPROPVAL. The values must be a leading part of the
// sort key, in its order: for a sort on three properties, the first alone or the first two will
// do, but the second alone is refused. A handle without a sort order cannot seek by value.
void DatabaseHandle::SeekValues(DWORD_PTR value, WORD count, std::vector<StoredValue>& stored) {
    const auto* values = reinterpret_cast<const CEPROPVAL*>(value);
    if (!m_hasSort || !values || count < 1 || count > m_sort.wNumProps)
        throw Failure{ERROR_INVALID_PARAMETER};
    stored.resize(count);
    for (WORD i = 0; i < count; ++i) {
        if (values[i].propid != m_sort.rgPropID[i]) throw Failure{ERROR_INVALID_PARAMETER};
        StoreFrom(values[i], stored[i]);
    }
}

CEOID DatabaseHandle::Create(const std::vector<std::pair<CEPROPID, StoredValue>>& writes,
                             const std::vector<CEPROPID>& deletes) {
    // Each property once, with the value written last, less those
    // deleted, by id as the property rows' key orders them.
    using Property = const std::pair<CEPROPID, StoredValue>*;
    // These are pointers into `writes`, so they are good for this call only and the list is
    // rebuilt each time.
    std::vector<Property>& properties = m_properties;
    properties.clear();
    for (const auto& write : writes) properties.push_back(&write);
    // The sort must be stable: writes of the same property keep their order, so the last of a
    // group is the one written last.
    std::stable_sort(properties.begin(), properties.end(),
                     [](Property a, Property b) { return a->first < b->first; });
    size_t kept = 0;
    for (size_t i = 0; i < properties.size(); ++i) {
        const CEPROPID id = properties[i]->first;
        // Only the last of a group survives, and only if it is not deleted. Writes 7=a, 3=b, 7=c
        // with 3 deleted sort to 3=b, 7=a, 7=c and leave 7=c.
        if ((i + 1 < properties.size() && properties[i + 1]->first == id) ||
            std::find(deletes.begin(), deletes.end(), id) != deletes.end())
            continue;
        properties[kept++] = properties[i];
    }
    properties.resize(kept);
    Volume& volume = On();
    Transaction transaction(volume, Transaction::kCheckedFirst);
    // Unlike in Write, the whole key is known from the arguments, so a clash is found before a row
    // is inserted. There is no record to leave out yet, hence the 0.
    for (const SORTORDERSPECEX* sort : m_unique) {
        std::vector<StoredValue>& key = m_key;
        key.assign(sort->wNumProps, StoredValue{});
        for (WORD k = 0; k < sort->wNumProps; ++k) {
            for (Property property : properties) {
                if (property->first == sort->rgPropID[k]) key[k] = property->second;
            }
        }
        if (KeyTaken(*sort, key, 0)) throw Failure{ERROR_ALREADY_EXISTS};
    }
    // m_insertRow gets its text last, so when it has one the other two have theirs as well.
    if (m_insertRow.Empty()) {
        m_insertObject.SetText("INSERT INTO objects(db) VALUES(?1)");
        m_insertProperty.SetText("INSERT OR REPLACE INTO " + TableOf(m_database) +
                                 "(rec, propid, v) VALUES(?1, ?2, ?3)");
        m_insertRow.SetText("INSERT OR REPLACE INTO " + RecordTableOf(m_database) +
                            "(rec, props) VALUES(?1, ?2)");
    }
    m_insertObject.Use(volume).Bind(1, m_database).Run();
    transaction.Changing();
    // The id has to be fetched before the inserts below, which may replace the connection's last
    // rowid.
    const auto record = static_cast<CEOID>(sqlite3_last_insert_rowid(volume.Handle()));
    // A row to a statement: one that inserts several needs a journal of
    // its own to undo a part, which costs more than the statements.
    for (const auto* property : properties) {
        Statement insert = m_insertProperty.Use(volume);
        insert.Bind(1, record).Bind(2, property->first);
        BindStored(insert, 3, property->second);
        insert.Run();
    }
    std::string& row = m_rowWritten;
    row.clear();
    // The packed row follows the same id order as the property rows. Its number of properties
    // needs no check here: they come from a WORD count, while Write can add to those a record
    // already has.
    for (const auto* property : properties) AppendStoredProperty(row, property->first, property->second);
    m_insertRow.Use(volume).Bind(1, record).BindBlob(2, row).Run();
    volume.AddRecords(m_database, 1);
    volume.LogChange(m_database, record, DB_CEOID_CREATED);
    transaction.Commit();
    return record;
}

// Tells whether a record other than `record` has all the values of this key. A key with a missing
// part clashes with nothing, so several records may lack a property of a unique sort order.
bool DatabaseHandle::KeyTaken(const SORTORDERSPECEX& sort, const std::vector<StoredValue>& key,
                              CEOID record) {
    if (std::any_of(key.begin(), key.end(),
                    [](const StoredValue& value) { return value.kind == SQLITE_NULL; }))
        return false;
    KeptStatement& kept = m_keyTaken[&sort];
    if (kept.Empty()) {
        // ?1 the record left out, then each key's property and value.
        const std::string table = TableOf(m_database);
        // One alias of the property table per key property, joined on the record. Property i uses
        // parameters 2 + 2i and 3 + 2i: a key of two has ?2 and ?3 for k0, and ?4 and ?5 for k1.
        // The binding loop below must keep to the same numbering.
        std::string sql = "SELECT k0.rec FROM " + table + " k0";
        for (WORD i = 1; i < sort.wNumProps; ++i) {
            const std::string k = "k" + std::to_string(i);
            sql += " JOIN " + table + " " + k + " ON " + k + ".rec = k0.rec AND " + k + ".propid = ?" +
                   std::to_string(2 + 2 * i) + " AND " + k + ".v = ?" + std::to_string(3 + 2 * i);
        }
        kept.SetText(sql + " WHERE k0.propid = ?2 AND k0.v = ?3 AND k0.rec != ?1 LIMIT 1");
    }
    Statement select = kept.Use(On());
    select.Bind(1, record);
    for (WORD i = 0; i < sort.wNumProps; ++i) {
        select.Bind(2 + 2 * i, sort.rgPropID[i]);
        BindStored(select, 3 + 2 * i, key[i]);
    }
    return select.Step();
}

// Leaves m_position as it was, though it may now stand for another record, so a caller has to end
// in MoveTo or Miss. m_inRun is cleared because the order covers the whole database again.
void DatabaseHandle::TakeSnapshot() {
    if (SnapshotFresh()) return;
    m_order = OrderedRecords(On(), m_database, m_hasSort ? &m_sort : nullptr, nullptr);
    m_inRun = false;
    m_snapshotVersion = On().Version();
}

// The position is signed and 64 bits wide so that a step before the first record or far past the
// last is seen as out of range instead of wrapping. On a miss *index is not written.
CEOID DatabaseHandle::MoveTo(int64_t position, LPDWORD index) {
    if (position < 0 || position >= static_cast<int64_t>(m_order.size())) return Miss();
    m_position = static_cast<size_t>(position);
    m_current = true;
    if (index) *index = static_cast<DWORD>(position);
    return m_order[m_position];
}

// Always throws; the return type just lets callers write `return Miss()`. A failed move leaves no
// record current, so Read reports ERROR_NO_DATA until a seek succeeds.
CEOID DatabaseHandle::Miss() {
    m_current = false;
    throw Failure{ERROR_NO_MORE_ITEMS};
}

}  // namespace platform::cedb::detail

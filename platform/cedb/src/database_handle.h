// An open database of a volume: its sort order, its seek position and the
// reads, walks and writes through it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ordered_records.h"
#include "platform/cedb.h"
#include "platform/handles.h"
#include "record_rows.h"
#include "session.h"
#include "values.h"
#include "volume.h"

namespace platform::cedb::detail {

// An open database: its volume, session, sort order and seek position.
class DatabaseHandle : public platform::KernelObject {
public:
    DatabaseHandle(std::shared_ptr<Volume> volume, const std::shared_ptr<Session>& session, CEOID database,
                   std::vector<SORTORDERSPECEX> declared, const SORTORDERSPECEX* sort, DWORD flags);
    ~DatabaseHandle() override;

    // The mounted volume.
    Volume& TheVolume() { return *m_volume; }
    // The connection the handle reads and writes through: its session's once
    // the session has one, else the mounted volume's own.
    std::shared_ptr<Volume> Connection();
    // Held for each call on the handle, before its connection's lock.
    std::mutex& Mutex() { return m_mutex; }
    // The connection of the call under way, locked.
    void Use(Volume& on) { m_on = &on; }
    CEOID Database() const { return m_database; }
    void SetNotification(uint64_t id) { m_notification = id; }

    CEOID Seek(DWORD type, DWORD_PTR value, WORD count, LPDWORD index);

    CEOID Read(DWORD flags, LPWORD propCount, CEPROPID* propIds, LPBYTE* buffer, LPDWORD bufferSize);

    // Every record of the handle's order (or of the run of the key values)
    // with the properties, in one statement over the records' rows; the
    // position stays. What a walk reads into (the key values, the layout) is
    // the handle's, kept from walk to walk.
    void ReadInOrder(const CEPROPVAL* keys, WORD keyCount, const CEPROPID* propIds, WORD propCount,
                     const platform::RecordVisitor& visit);

    // The database's records, and the highest id the volume has given to an
    // object: every record written later has a higher one.
    void Count(LPDWORD count, PCEOID newest);

    // Reads on in an order of one key from a record (0: from the first),
    // as a snapshot taken now orders the records whose ids are at most
    // `newest`: skips `skip` records and gives up to `most`. The records
    // with a key come in the value index's order (equal keys by record);
    // those without one, by record, come first ascending or last descending.
    // The order is found from the key's index and the records' ids alone,
    // and only the records on the page are read, of each only the values
    // asked for copied: a page costs what it gives, not what it skips.
    void ReadAfter(CEOID after, const CEPROPVAL* afterKey, CEOID newest, DWORD skip, DWORD most,
                   const CEPROPID* propIds, WORD propCount, const platform::RecordVisitor& visit);

    CEOID Write(CEOID record, WORD count, const CEPROPVAL* values);

    void Delete(CEOID record);

    // Deletes every record as deleting each in turn from the first one would,
    // in a few statements: the tables of its properties and rows are emptied
    // whole, and each record's deletion logged.
    void DeleteAll();

private:
    // The ids of the records without the key of the handle's order, which
    // has one. Once found, they are kept for the volume and brought up to
    // date from its log of changes, each changed record looked at alone; only
    // where the log no longer reaches back are they found anew.
    const std::vector<CEOID>& Keyless();

    // Every record's id less those the key's value index holds, both read
    // from indexes whose entries stay small whatever the records hold.
    void FindKeyless(CEPROPID key, std::vector<CEOID>& records);

    // Looks again at each record of the database changed after the change
    // `seq`: it is among the records without the key while it is there and
    // lacks the key.
    void UpdateKeyless(CEPROPID key, int64_t seq, std::vector<CEOID>& records);

    // Hands one record to the visitor, its values (found[i] the value of
    // ids[i], not found when it lacks one) laid out as a read lays them out
    // in the handle's buffer, which stays for the next.
    bool Visit(const std::vector<CEPROPID>& ids, const std::vector<ValueRef>& found, CEOID record,
               const platform::RecordVisitor& visit);

    // Reads every record of an unsorted walk over records' rows, then hands
    // them to the visitor in the handle's order: by each key in its
    // direction, then by record. The first `equalKeys` keys are those the
    // walk holds equal: no two of its records differ in them.
    void VisitSorted(Statement& select, const std::vector<CEPROPID>& ids, WORD equalKeys,
                     const platform::RecordVisitor& visit);

    // The bytes the properties take as a read lays them out (values[i] the
    // value of ids[i], null when the record lacks it): the values first, then
    // each text or blob at an 8-byte boundary.
    static size_t LaidOutSize(const std::vector<CEPROPID>& ids, const std::vector<ValueRef>& values);

    void LayOut(const std::vector<CEPROPID>& ids, const std::vector<ValueRef>& values, BYTE* buffer);

    BYTE* Fill(CEPROPVAL& out, const ValueRef& value, BYTE* data);

    std::vector<StoredValue> SeekValues(DWORD_PTR value, WORD count);
    // The same into stored, reusing the storage of the values it holds.
    void SeekValues(DWORD_PTR value, WORD count, std::vector<StoredValue>& stored);

    // A new record. Its checks all come before its first change, and its
    // row is made from the values written, as its property rows keep them.
    CEOID Create(const std::vector<std::pair<CEPROPID, StoredValue>>& writes,
                 const std::vector<CEPROPID>& deletes);

    // Whether a record other than `record` has the key values of the sort
    // order; a key that lacks a value has none to share.
    bool KeyTaken(const SORTORDERSPECEX& sort, const std::vector<StoredValue>& key, CEOID record);

    bool SnapshotFresh() { return !m_inRun && m_snapshotVersion == On().Version(); }

    void TakeSnapshot();

    CEOID MoveTo(int64_t position, LPDWORD index);

    CEOID Miss();

    Volume& On() { return *m_on; }

    const std::shared_ptr<Volume> m_volume;
    const std::weak_ptr<Session> m_session;
    std::mutex m_mutex;
    Volume* m_on = nullptr;
    const CEOID m_database;
    const std::vector<SORTORDERSPECEX> m_declared;
    SORTORDERSPECEX m_sort{};
    bool m_hasSort = false;
    const DWORD m_flags;
    RecordOrder m_order;
    size_t m_position = 0;
    bool m_current = false;
    // The order is a run of equal keys (m_run) rather than the whole database.
    bool m_inRun = false;
    std::vector<StoredValue> m_run;
    VolumeVersion m_snapshotVersion;
    // The statements of writes and deletes.
    KeptStatement m_insertObject;
    KeptStatement m_insertProperty;
    KeptStatement m_insertRow;
    std::string m_rowWritten;
    KeptStatement m_deleteObject;
    KeptStatement m_deleteProperties;
    KeptStatement m_deleteRow;
    std::map<const SORTORDERSPECEX*, KeptStatement> m_keyTaken;
    std::vector<const SORTORDERSPECEX*> m_unique;
    // What a write reads its values into.
    std::vector<std::pair<CEPROPID, StoredValue>> m_writes;
    std::vector<CEPROPID> m_deletes;
    std::vector<const std::pair<CEPROPID, StoredValue>*> m_properties;
    std::vector<StoredValue> m_key;
    uint64_t m_notification = 0;
    KeptStatement m_read;
    // The statements of ReadAfter: the rest of a run of equal keys, the
    // keyed records past a key, all keyed records.
    KeptStatement m_after[3];
    PageWalk m_page;
    // The bytes of the values a page copies from a record's row.
    std::string m_rowBytes;
    // The shape of the last walk in one read (whether each key is null, the
    // properties) and its statement.
    std::vector<bool> m_walkKeys;
    std::vector<CEPROPID> m_walkProperties;
    KeptStatement m_walkStatement;
    // What the walks read into.
    std::vector<StoredValue> m_walkValues;
    std::vector<CEPROPID> m_cellIds;
    std::vector<ValueRef> m_walkFound;
    std::vector<uint64_t> m_walkBuffer;
    SortedRows m_sorted;
};

}  // namespace platform::cedb::detail

// The storage side of the music library on the music program's volume: the
// log, the buffers a query's results live in, the tables' layouts,
// the volume, one open table and the conversion of its records into compact
// record structures of pointer-sized slots.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cedb.h"
#include "veltra/services/tunedeck/LibraryIds.h"

struct HREGNOTIFY__;

namespace Veltra::Services::Tunedeck {

// Writes "TDDB: " and the formatted message (the bare format when it does not
// fit in 250 characters) to the debug output, then a line break. Formats are
// wide: %s is a UTF-16 text.
void TDDBLog(const char16_t* format, ...);

// An array of record pointers that grows by what it needs and some headroom.
class ContinuousBuffer {
public:
    ContinuousBuffer() = default;
    ~ContinuousBuffer();
    ContinuousBuffer(const ContinuousBuffer&) = delete;
    ContinuousBuffer& operator=(const ContinuousBuffer&) = delete;

    // Appends one slot; when full, grows to used + one slot + at least extra
    // bytes (half the used size when that is more).
    bool appendData(Slot value, uint32_t extra) {
        if (m_capacity < m_used + sizeof(Slot) && !grow(extra)) return false;
        std::memcpy(m_data + m_used, &value, sizeof value);
        m_used += sizeof(Slot);
        return true;
    }
    void clear() { m_used = 0; }
    Slot* data() const { return reinterpret_cast<Slot*>(m_data); }
    uint32_t used() const { return m_used; }
    uint32_t count() const { return m_used / sizeof(Slot); }

private:
    bool grow(uint32_t extra);

    unsigned char* m_data = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_used = 0;
};

// Appends are rounded up to a slot, so that every record structure starts
// where a slot may.
constexpr uint32_t RoundToSlot(uint32_t size) {
    return (size + sizeof(Slot) - 1) & ~static_cast<uint32_t>(sizeof(Slot) - 1);
}

// Record structures and their texts, packed into a chain of fixed segments
// that a reused buffer rewrites. Every append starts at a slot boundary.
class SegmentedBuffer {
public:
    struct Segment {
        Segment* next;
        uint32_t used;
        // segment-size bytes of data follow, aligned for slots
    };
    struct Position {
        Segment* segment;
        uint32_t used;
    };

    explicit SegmentedBuffer(uint32_t segmentSize) : m_segmentSize(segmentSize) {}
    ~SegmentedBuffer() { reset(true); }
    SegmentedBuffer(const SegmentedBuffer&) = delete;
    SegmentedBuffer& operator=(const SegmentedBuffer&) = delete;

    // Room for size bytes (rounded up to a slot), with data copied in when
    // given; none when size exceeds a segment or memory runs out.
    void* appendData(const void* data, uint32_t size) {
        // Most appends fit in the current segment.
        const uint32_t rounded = RoundToSlot(size);
        if (!m_current || size > m_segmentSize || m_segmentSize - m_current->used < rounded)
            return appendToNextSegment(data, size);
        unsigned char* place = dataOf(m_current) + m_current->used;
        if (data) std::memcpy(place, data, size);
        m_current->used += rounded;
        return place;
    }
    // With free, gives every segment back; without, keeps the chain and
    // empties it from the first segment.
    void reset(bool free);

    uint32_t segmentSize() const { return m_segmentSize; }
    Position position() const { return {m_current, m_current ? m_current->used : 0}; }
    // Goes back to a position taken earlier (none: the start).
    void rewind(Position position);

private:
    void* appendToNextSegment(const void* data, uint32_t size);
    Segment* newSegment();
    static unsigned char* dataOf(Segment* segment) {
        return reinterpret_cast<unsigned char*>(segment) + RoundToSlot(sizeof(Segment));
    }

    const uint32_t m_segmentSize;
    Segment* m_first = nullptr;
    Segment* m_current = nullptr;
};

// The segment size of a query: 1008 bytes, room for a text of 503 units.
constexpr uint32_t kQuerySegmentSize = 1008;
// The longest text a record can hold, in UTF-16 units.
constexpr uint32_t kLongestText = (kQuerySegmentSize - sizeof(char16_t)) / sizeof(char16_t);

struct FieldSpec {
    FieldSpec(uint32_t externalId, CEPROPID propertyId);
    uint32_t externalId;
    CEPROPID propertyId;
    uint32_t size;
};

struct TableSpec {
    std::u16string name;
    std::vector<FieldSpec> fields;
    std::vector<SORTORDERSPECEX> sortOrders;

    // 0 (with a log line) for an id no field has.
    CEPROPID getEDBPropertyID(uint32_t externalId) const;
    uint32_t recordSize(uint32_t mask) const;
    // Byte offset of the field's slot in a record of the mask.
    uint32_t fieldOffset(uint32_t mask, uint32_t externalId) const;
    uint32_t validFieldCount(uint32_t mask) const;
    // None (with a log line) past the last sort order.
    const SORTORDERSPECEX* sortSpec(uint32_t index) const;
};

SORTORDERSPECEX MakeSortOrder(std::initializer_list<CEPROPID> properties, WORD keyFlags = 0,
                              std::initializer_list<DWORD> flags = {});

// The five kinds of table.
const TableSpec& SongTableSpec();
const TableSpec& PlaylistTableSpec();
const TableSpec& PlaylistSongsTableSpec();
const TableSpec& NowPlayingTableSpec();
const TableSpec& GroupTableSpec();

uint32_t BitCount(uint32_t mask);

class EdbHandle;

// The music program's volume, mounted by the shell but never created by it.
class Volume {
public:
    Volume() = default;
    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    bool mount(const char16_t* path);
    void unmount();
    bool createDatabase(const char16_t* name, uint32_t fieldCount, const CEPROPID* propertyIds,
                        uint32_t sortCount, const SORTORDERSPECEX* sortOrders);
    bool isMounted() const { return m_mounted; }
    CEGUID* guid() { return &m_guid; }

    // A transaction in a session of the volume's own: the tables opened
    // until it ends are opened in the session, and what they write is one
    // unit of work that no other reader sees before the commit. Failures are
    // logged. Unmounting rolls back a transaction left open.
    bool beginTransaction();
    bool endTransaction(bool commit);
    // The session tables open in (none outside a transaction).
    HANDLE session() const { return m_session; }

    // The table in the order (none: creation order), opened on first use and
    // kept open for the queries that follow until the volume is unmounted or
    // the kept tables are trimmed; null when it does not open.
    EdbHandle* keptTable(const char16_t* name, const SORTORDERSPECEX* sort);
    // Closes every kept table once they have grown to their limit (storage
    // cards that come and go add tables without end). Only between queries,
    // when nothing reads through one.
    void trimKeptTables();

private:
    CEGUID m_guid{};
    bool m_mounted = false;
    HANDLE m_session = nullptr;
    std::vector<std::unique_ptr<EdbHandle>> m_kept;
};

// The volume file's device path.
std::u16string VolumePath();

// One open table of the platform.
class EdbHandle {
public:
    EdbHandle() = default;
    ~EdbHandle() { close(); }
    EdbHandle(const EdbHandle&) = delete;
    EdbHandle& operator=(const EdbHandle&) = delete;

    bool open(Volume* volume, const char16_t* tableName, const SORTORDERSPECEX* sort);
    // Opens the table of the same name in the same order again: the music
    // program replaces its tables when it scans.
    bool reopen();
    void close();
    bool isOpen() const { return m_handle != nullptr; }
    // Opened (or last tried) for the table of the name in the order.
    bool isFor(const char16_t* tableName, const SORTORDERSPECEX* sort) const;

    CEOID seekFromBeginning();
    CEOID seekFromCurrent();
    CEOID seekPropertiesEqual(const CEPROPVAL* values, WORD count, bool first);
    CEOID readRecord(WORD count, CEPROPID* propertyIds, LPBYTE* buffer, DWORD* bufferSize);
    // Every record of the open order (with keys: those whose leading keys
    // equal them) with the properties, in one read of the volume.
    bool readRecordsInOrder(const CEPROPVAL* keys, WORD keyCount, const CEPROPID* propertyIds,
                            WORD propertyCount, const platform::RecordVisitor& visit);
    CEOID writeRecord(WORD count, CEPROPVAL* values);
    bool clearRecords();

private:
    Volume* m_volume = nullptr;
    HANDLE m_handle = nullptr;
    std::u16string m_name;
    SORTORDERSPECEX m_sort{};
    bool m_hasSort = false;
};

// Access to one table for one operation: opened, used and closed.
class TableAccess {
public:
    TableAccess(const TableSpec& spec, Volume* volume) : m_spec(&spec), m_volume(volume) {}

    // Opens the table of the given name (the layout's own when null) for
    // this access alone.
    bool open(const SORTORDERSPECEX* sort, const char16_t* tableName = nullptr);
    // Reads through the volume's kept table of the name and order instead.
    bool openKept(const SORTORDERSPECEX* sort, const char16_t* tableName = nullptr);
    void close();
    bool isOpen() const { return m_edb->isOpen(); }

    bool readRecords(uint32_t mask, ContinuousBuffer& records, SegmentedBuffer& storage);
    bool readRecordsWhereValuesEqual(uint32_t mask, const CEPROPVAL* keys, WORD keyCount,
                                     ContinuousBuffer& records, SegmentedBuffer& storage,
                                     uint32_t extra = 128);
    bool gatherStringFieldValuesSet(uint32_t mask, ContinuousBuffer& records, SegmentedBuffer& storage);
    bool gatherStringFieldValuesSetWhereValuesEqual(uint32_t mask, const CEPROPVAL* keys, WORD keyCount,
                                                    ContinuousBuffer& records, SegmentedBuffer& storage);
    // values: recordCount records of the mask's slots, one after the other.
    bool insertRecords(uint32_t mask, uint32_t recordCount, const Slot* values, uint32_t& inserted);
    bool clearRecords();

    const TableSpec& spec() const { return *m_spec; }

private:
    struct Walk;
    // The property ids of the mask's fields into ids, which has room for
    // kMostSelectedIds of them.
    static constexpr WORD kMostSelectedIds = 32;
    bool selectedIds(uint32_t mask, CEPROPID* ids, WORD& count) const;
    bool walk(const Walk& walk, uint32_t mask, const CEPROPVAL* keys, WORD keyCount,
              ContinuousBuffer& records, SegmentedBuffer& storage, uint32_t extra);

    const TableSpec* m_spec;
    Volume* m_volume;
    EdbHandle m_own;
    // The access's own handle or a kept one.
    EdbHandle* m_edb = &m_own;
};

struct Table {
    // A record structure of the values' slots in the storage, texts copied
    // after it (texts longer than a segment holds are cut and logged); none
    // when the storage has no room, leaving it as it was.
    static void* TableEDBPropertyValuesToRecordStruct(const CEPROPVAL* values, uint32_t count,
                                                      uint32_t recordSize, SegmentedBuffer& storage);
};

// The storage names: "device" and up to five storage cards, each of at most
// 30 units.
constexpr uint32_t kStorageSlots = 6;
constexpr uint32_t kStorageNameUnits = 32;

struct StorageNames {
    char16_t names[kStorageSlots][kStorageNameUnits] = {};
    uint32_t count = 0;
};

// Reads the music program's list of card names (each followed by ";") into
// slots 1 and on, keeping slot 0; logs each name taken.
void ParseStorageNames(const char16_t* text, size_t length, StorageNames& names);

// The storage names as the notification thread rewrites them and queries
// read them: under a lock, each reader taking a copy.
class StorageNameBlock {
public:
    StorageNames copy() const;
    void assign(const StorageNames& names);

private:
    mutable std::mutex m_mutex;
    StorageNames m_names;
};

}  // namespace Veltra::Services::Tunedeck

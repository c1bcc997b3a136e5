// The music library's queries: a request by view id and field mask, the 28
// views that read the music program's tables for it, the now-playing list's
// inserts and clears, and the one library object of the process with its
// storage names, which the music program's registry value keeps up to date.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "veltra/services/tunedeck/LibraryStorage.h"

typedef struct HREGNOTIFY__* HREGNOTIFY;

namespace Veltra::Services::Tunedeck {

struct QueryParameter {
    enum Kind : uint32_t { Integer = 0, Text = 1 };
    Kind kind = Integer;
    int32_t integer = 0;
    char16_t* text = nullptr;  // owned when the kind is Text
};

// One request and its results, which stay valid until the record is queried
// again or destroyed.
class QueryRecord {
public:
    QueryRecord(uint32_t viewId, uint32_t fieldMask) : viewId(viewId), fieldMask(fieldMask) {}
    ~QueryRecord();
    QueryRecord(const QueryRecord&) = delete;
    QueryRecord& operator=(const QueryRecord&) = delete;

    // Copies the text; a null text changes nothing.
    void setTextParameter(uint32_t index, const char16_t* text);
    void setIntParameter(uint32_t index, int32_t value);

    // The slots of result record i.
    const Slot* record(uint32_t index) const { return reinterpret_cast<const Slot*>(records[index]); }
    static const char16_t* text(Slot slot) { return reinterpret_cast<const char16_t*>(slot); }
    static int32_t integer(Slot slot) { return static_cast<int32_t>(static_cast<intptr_t>(slot)); }

    uint32_t viewId;
    uint32_t fieldMask;
    QueryParameter parameters[3];
    uint32_t recordSize = 0;
    uint32_t recordCount = 0;
    const Slot* records = nullptr;
    ContinuousBuffer pointerBuffer;
    SegmentedBuffer recordStorage{kQuerySegmentSize};
};

// Records to write: recordCount records of the mask's slots, one after the
// other.
struct InsertRecord {
    uint32_t tableId = TID_NULL;
    uint32_t fieldMask = 0;
    uint32_t recordCount = 0;
    const Slot* records = nullptr;
    uint32_t insertedCount = 0;
};

// What the views share: the volume, the table layouts and the storage
// names of the query that runs.
struct ViewContext {
    Volume* volume;
    const StorageNames* names;
};

class View {
public:
    View(const ViewContext& context, const TableSpec& spec) : m_context(context), m_spec(spec) {}
    virtual ~View() = default;
    virtual bool checkSortingFields(uint32_t mask) = 0;
    virtual uint32_t validFieldCount(uint32_t mask) { return m_spec.validFieldCount(mask); }
    virtual uint32_t recordSize(uint32_t mask) { return m_spec.recordSize(mask); }
    virtual uint32_t execute(QueryRecord& query) = 0;

    // The layout whose fields make up the view's records.
    const TableSpec& spec() const { return m_spec; }

protected:
    const ViewContext& m_context;
    const TableSpec& m_spec;
};

// The groups of one type from "group_info" (albums, artists, genres,
// composers), sized and checked against the song tables.
class View_GroupsOfType : public View {
public:
    View_GroupsOfType(const ViewContext& context, int32_t groupType);
    bool checkSortingFields(uint32_t mask) override;
    uint32_t execute(QueryRecord& query) override;

private:
    const int32_t m_groupType;
};

// The interface of the music library object, and what it holds.
class Database {
public:
    Database();
    virtual ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // 0 when the volume is mounted, 8 when not.
    virtual uint32_t status();
    virtual uint32_t clearTable(uint32_t tableId);
    virtual uint32_t query(QueryRecord& query);
    virtual uint32_t insert(InsertRecord& insert);

    // Mounts the volume and makes sure "nowplaying" exists.
    bool init();
    // Makes the clears and inserts until endTransaction one unit of work:
    // TDDB_OK once begun, TDDB_NOT_READY when the volume is not mounted,
    // TDDB_FAILED when the transaction cannot begin. endTransaction commits
    // or rolls back: TDDB_OK when that was done.
    uint32_t beginTransaction();
    uint32_t endTransaction(bool commit);
    // Tables 2, 3 and 4 only.
    const TableSpec* findTableSpec(uint32_t tableId);
    View* findView(uint32_t viewId);

    Volume& volume() { return m_volume; }

protected:
    StorageNameBlock m_storageNames;

private:
    Volume m_volume;
    StorageNames m_queryNames;
    ViewContext m_context{&m_volume, &m_queryNames};
    std::vector<std::unique_ptr<View>> m_views;
};

// The process's music library, made on first use: it watches the music
// program's list of storage cards from then on.
class SongTables : public Database {
public:
    static SongTables& Instance();

    SongTables();
    ~SongTables() override;

    void registerRegistryNotify();
    // The broker's handler; userData is the storage-name block. Without data
    // it reads the registry value itself.
    static void CallBack_ModifyStorageNames(HREGNOTIFY notification, DWORD_PTR userData, const BYTE* data,
                                            UINT size);

    StorageNames storageNames() const { return m_storageNames.copy(); }

private:
    HREGNOTIFY m_notification = nullptr;
};

}  // namespace Veltra::Services::Tunedeck

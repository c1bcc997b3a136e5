// The call log over the database engine: the records of "clog.db" on
// "\pim.vol", read newest first through a handle that keeps its own volume
// mount and database handle until it is closed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/cedb.h"
#include "platform/handles.h"
#include "platform/local_memory.h"
#include "platform/phone.h"

namespace {

namespace cl = platform::calllog;

// Mounts the volume (creating it and the log as needed) for as long as it lives.
class LogDatabase {
public:
    LogDatabase() {
        if (!CeMountDBVolEx(&m_volume, platform::kCallLogVolume, nullptr, OPEN_ALWAYS)) return;
        m_mounted = true;
        SORTORDERSPECEX newestFirst{};
        newestFirst.wVersion = SORTORDERSPECEX_VERSION;
        newestFirst.wNumProps = 1;
        newestFirst.rgPropID[0] = cl::kStartTime;
        newestFirst.rgdwFlags[0] = CEDB_SORT_DESCENDING;
        m_database = Open(&newestFirst);
        if (m_database != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) return;
        CEDBASEINFOEX info{};
        info.wVersion = CEDBASEINFOEX_VERSION;
        info.dwFlags = CEDB_VALIDNAME;
        std::memcpy(info.szDbaseName, platform::kCallLogDatabase, sizeof platform::kCallLogDatabase);
        // Another process may have made it meanwhile.
        CeCreateDatabaseWithProps(&m_volume, &info, 0, nullptr);
        m_database = Open(&newestFirst);
    }
    ~LogDatabase() {
        if (m_database != INVALID_HANDLE_VALUE) CloseHandle(m_database);
        if (m_mounted) CeUnmountDBVol(&m_volume);
    }
    LogDatabase(const LogDatabase&) = delete;
    LogDatabase& operator=(const LogDatabase&) = delete;

    HANDLE Handle() const { return m_database; }

private:
    HANDLE Open(SORTORDERSPECEX* sort) {
        CEOID oid = 0;
        return CeOpenDatabaseInSession(nullptr, &m_volume, &oid, platform::kCallLogDatabase, sort, 0,
                                       nullptr);
    }

    CEGUID m_volume{};
    bool m_mounted = false;
    HANDLE m_database = INVALID_HANDLE_VALUE;
};

LPTSTR CopyText(const CEPROPVAL& value) {
    if (value.wFlags & CEDB_PROPNOTFOUND || !value.val.lpwstr) return nullptr;
    const size_t bytes = (std::char_traits<char16_t>::length(value.val.lpwstr) + 1) * sizeof(char16_t);
    auto* text = static_cast<LPTSTR>(LocalAlloc(LMEM_FIXED, bytes));
    if (text) std::memcpy(text, value.val.lpwstr, bytes);
    return text;
}

FILETIME FileTimeOf(const CEPROPVAL& value) {
    return value.wFlags & CEDB_PROPNOTFOUND ? FILETIME{} : value.val.filetime;
}

DWORD NumberOf(const CEPROPVAL& value) {
    return value.wFlags & CEDB_PROPNOTFOUND ? 0 : value.val.ulVal;
}

void FreeTexts(CALLLOGENTRY& entry) {
    for (LPTSTR* text : {&entry.pszNumber, &entry.pszName, &entry.pszNameType, &entry.pszNote}) {
        if (*text) LocalFree(*text);
        *text = nullptr;
    }
}

// The properties of a record, in the order an entry is made from them; the
// start time, the log's key, first.
constexpr CEPROPID kEntryProperties[] = {cl::kStartTime, cl::kEndTime,      cl::kKind,
                                         cl::kFlags,     cl::kCallerIdType, cl::kNumber,
                                         cl::kName,      cl::kNameType,     cl::kNote};

// A record read ahead: the entry (its texts owned here until handed out),
// the record and its key, to read on from.
struct ReadAhead {
    CALLLOGENTRY entry;
    CEOID record;
    CEPROPVAL key;
};

// An open log. Positions count the records of the log as it stood at the
// last count, newest first; records written since are left out. Reads go on
// from the last record read, by its start time and id, so that a record
// written or deleted meanwhile never makes one show twice or go missing;
// a record deleted since is read past. Records are read ahead a growing
// number at a time, and what was read ahead is dropped as soon as the volume
// changes.
struct CallLog : platform::KernelObject {
    // The first read ahead, doubled on each read that follows, up to the
    // most.
    static constexpr DWORD kFirstReadAhead = 8;
    static constexpr DWORD kMostReadAhead = 512;

    LogDatabase database;
    DWORD count = 0;
    CEOID newest = 0;
    bool counted = false;
    uint32_t countedAt = 0;
    DWORD position = 0;
    bool positioned = false;
    // The last record handed out and its position; none after a count.
    bool hasLast = false;
    DWORD lastPosition = 0;
    CEOID lastRecord = 0;
    CEPROPVAL lastKey{};
    // Records read ahead for the positions from aheadFirst on, as the volume
    // stood at aheadAt.
    std::vector<ReadAhead> ahead;
    size_t aheadNext = 0;
    DWORD aheadFirst = 0;
    uint32_t aheadAt = 0;
    DWORD nextReadAhead = kFirstReadAhead;

    CallLog() = default;
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;
    ~CallLog() override { DropReadAhead(); }

    // The volume's change count; false when changes cannot be followed, so
    // that nothing read before may be trusted.
    bool ChangeCount(uint32_t* at) { return platform::VolumeChangeCount(database.Handle(), at); }

    void Count() {
        uint32_t at = 0;
        const bool followed = ChangeCount(&at);
        hasLast = false;
        DropReadAhead();
        nextReadAhead = kFirstReadAhead;
        if (counted && followed && at == countedAt) return;
        counted = false;
        count = 0;
        newest = 0;
        if (!platform::CountRecords(database.Handle(), &count, &newest)) count = 0;
        counted = followed;
        countedAt = at;
    }

    void DropReadAhead() {
        for (size_t i = aheadNext; i < ahead.size(); ++i) FreeTexts(ahead[i].entry);
        ahead.clear();
        aheadNext = 0;
    }

    // Reads ahead from the position: on from the last record handed out
    // when it comes before, else from the first record. Without following
    // the volume's changes nothing is read ahead of the position.
    HRESULT ReadAheadFrom(DWORD from, bool followed, uint32_t at) {
        DropReadAhead();
        const bool onFromLast = hasLast && lastPosition < from;
        const DWORD skip = onFromLast ? from - lastPosition - 1 : from;
        const DWORD most = followed ? std::min(nextReadAhead, count - from) : 1;
        nextReadAhead = std::min(nextReadAhead * 2, kMostReadAhead);
        auto keep = [this](CEOID record, const CEPROPVAL* values, WORD) {
            ReadAhead read{};
            read.record = record;
            read.key = values[0];
            CALLLOGENTRY& entry = read.entry;
            entry.cbSize = sizeof(CALLLOGENTRY);
            entry.ftStartTime = FileTimeOf(values[0]);
            entry.ftEndTime = FileTimeOf(values[1]);
            entry.iom = static_cast<IOM>(NumberOf(values[2]));
            const DWORD flags = NumberOf(values[3]);
            entry.fOutgoing = flags & 1;
            entry.fConnected = (flags >> 1) & 1;
            entry.fEnded = (flags >> 2) & 1;
            entry.fRoam = (flags >> 3) & 1;
            entry.cidt = static_cast<CALLERIDTYPE>(NumberOf(values[4]));
            entry.pszNumber = CopyText(values[5]);
            entry.pszName = CopyText(values[6]);
            entry.pszNameType = CopyText(values[7]);
            entry.pszNote = CopyText(values[8]);
            ahead.push_back(read);
            return true;
        };
        if (!platform::ReadRecordsAfter(database.Handle(), onFromLast ? lastRecord : 0,
                                        onFromLast ? &lastKey : nullptr, newest, skip, most, kEntryProperties,
                                        static_cast<WORD>(std::size(kEntryProperties)), keep))
            return E_FAIL;
        aheadFirst = from;
        aheadAt = at;
        return S_OK;
    }

    // The entry at the position, read ahead as needed; S_FALSE past the
    // last record.
    HRESULT Take(CALLLOGENTRY* entry) {
        uint32_t at = 0;
        const bool followed = ChangeCount(&at);
        const bool fresh =
            followed && at == aheadAt && aheadNext < ahead.size() && aheadFirst + aheadNext == position;
        if (!fresh) {
            if (const HRESULT hr = ReadAheadFrom(position, followed, at); FAILED(hr)) return hr;
        }
        if (aheadNext == ahead.size()) return S_FALSE;
        ReadAhead& read = ahead[aheadNext++];
        *entry = read.entry;
        read.entry = CALLLOGENTRY{};
        hasLast = true;
        lastPosition = position;
        lastRecord = read.record;
        lastKey = read.key;
        ++position;
        return S_OK;
    }
};

std::shared_ptr<CallLog> LogOf(HANDLE log) {
    return platform::LookupHandleAs<CallLog>(log);
}

}  // namespace

HRESULT PhoneOpenCallLog(HANDLE* log) {
    if (!log) return E_INVALIDARG;
    auto opened = std::make_shared<CallLog>();
    if (opened->database.Handle() == INVALID_HANDLE_VALUE) return E_FAIL;
    opened->Count();
    *log = platform::RegisterHandle(opened);
    return S_OK;
}

HRESULT PhoneSeekCallLog(HANDLE log, CALLLOGSEEK seek, DWORD offset, LPDWORD index) {
    std::shared_ptr<CallLog> opened = LogOf(log);
    if (!opened) return E_INVALIDARG;
    if (seek == CALLLOGSEEK_END) opened->Count();
    if (offset >= opened->count || (seek != CALLLOGSEEK_BEGINNING && seek != CALLLOGSEEK_END)) return E_FAIL;
    opened->position = seek == CALLLOGSEEK_BEGINNING ? offset : opened->count - 1 - offset;
    opened->positioned = true;
    if (index) *index = opened->position;
    return S_OK;
}

HRESULT PhoneGetCallLogEntry(HANDLE log, CALLLOGENTRY* entry) {
    std::shared_ptr<CallLog> opened = LogOf(log);
    if (!opened || !entry || entry->cbSize != sizeof(CALLLOGENTRY)) return E_INVALIDARG;
    if (!opened->positioned || opened->position >= opened->count) return S_FALSE;
    return opened->Take(entry);
}

HRESULT PhoneCloseCallLog(HANDLE log) {
    if (!LogOf(log)) return E_INVALIDARG;
    return CloseHandle(log) ? S_OK : E_FAIL;
}

namespace platform {

bool RecordCall(const RecordedCall& call) {
    LogDatabase log;
    if (log.Handle() == INVALID_HANDLE_VALUE) return false;
    std::vector<CEPROPVAL> values;
    auto add = [&values](CEPROPID id) -> CEPROPVAL& {
        values.push_back(CEPROPVAL{});
        values.back().propid = id;
        return values.back();
    };
    add(calllog::kStartTime).val.filetime = call.start;
    add(calllog::kEndTime).val.filetime = call.end;
    add(calllog::kKind).val.ulVal = static_cast<ULONG>(call.kind);
    add(calllog::kFlags).val.ulVal = call.flags;
    add(calllog::kCallerIdType).val.ulVal =
        call.number.empty() ? CALLERIDTYPE_UNAVAILABLE : CALLERIDTYPE_AVAILABLE;
    const std::pair<CEPROPID, const std::u16string*> texts[] = {{calllog::kNumber, &call.number},
                                                                {calllog::kName, &call.name},
                                                                {calllog::kNameType, &call.nameType},
                                                                {calllog::kNote, &call.note}};
    for (const auto& [id, text] : texts) {
        if (!text->empty()) add(id).val.lpwstr = const_cast<LPWSTR>(text->c_str());
    }
    return CeWriteRecordProps(log.Handle(), 0, static_cast<WORD>(values.size()), values.data()) != 0;
}

}  // namespace platform

// The call log over the database engine: the records of "clog.db" on
// "\pim.vol", read newest first through a handle that keeps its own volume
// mount and database handle until it is closed.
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
    // Each read moves to the next record by itself.
    HANDLE Open(SORTORDERSPECEX* sort) {
        CEOID oid = 0;
        return CeOpenDatabaseInSession(nullptr, &m_volume, &oid, platform::kCallLogDatabase, sort,
                                       CEDB_AUTOINCREMENT, nullptr);
    }

    CEGUID m_volume{};
    bool m_mounted = false;
    HANDLE m_database = INVALID_HANDLE_VALUE;
};

// An open log: the records as they were ordered when it was opened or last
// seeked from the end, and the position of the next read.
struct CallLog : platform::KernelObject {
    static constexpr DWORD kUnknown = ~DWORD{0};

    LogDatabase database;
    DWORD count = 0;
    DWORD position = 0;
    bool positioned = false;
    // The position the database reads next without a seek.
    DWORD databaseNext = kUnknown;

    void Count() {
        count = 0;
        databaseNext = kUnknown;
        DWORD index = 0;
        if (CeSeekDatabaseEx(database.Handle(), CEDB_SEEK_END, 0, 0, &index)) count = index + 1;
    }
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
    // The record at the position, in the order of the last count: reading on
    // from the last read needs no seek. A record deleted since is read in
    // the log's order as it is now.
    CEPROPID ids[] = {cl::kStartTime, cl::kEndTime, cl::kKind,     cl::kFlags, cl::kCallerIdType,
                      cl::kNumber,    cl::kName,    cl::kNameType, cl::kNote};
    WORD count = static_cast<WORD>(std::size(ids));
    LPBYTE buffer = nullptr;
    DWORD size = 0;
    const HANDLE database = opened->database.Handle();
    bool read = opened->databaseNext == opened->position &&
                CeReadRecordProps(database, CEDB_ALLOWREALLOC, &count, ids, &buffer, &size);
    if (!read) {
        opened->databaseNext = CallLog::kUnknown;
        if (!CeSeekDatabaseEx(database, CEDB_SEEK_BEGINNING, opened->position, 0, nullptr)) {
            if (buffer) LocalFree(buffer);
            return S_FALSE;
        }
        count = static_cast<WORD>(std::size(ids));
        read = CeReadRecordProps(database, CEDB_ALLOWREALLOC, &count, ids, &buffer, &size);
    }
    if (!read) {
        if (buffer) LocalFree(buffer);
        return GetLastError() == ERROR_NO_DATA ? S_FALSE : E_FAIL;
    }
    opened->databaseNext = opened->position + 1;
    const auto* values = reinterpret_cast<const CEPROPVAL*>(buffer);
    *entry = CALLLOGENTRY{};
    entry->cbSize = sizeof(CALLLOGENTRY);
    entry->ftStartTime = FileTimeOf(values[0]);
    entry->ftEndTime = FileTimeOf(values[1]);
    entry->iom = static_cast<IOM>(NumberOf(values[2]));
    const DWORD flags = NumberOf(values[3]);
    entry->fOutgoing = flags & 1;
    entry->fConnected = (flags >> 1) & 1;
    entry->fEnded = (flags >> 2) & 1;
    entry->fRoam = (flags >> 3) & 1;
    entry->cidt = static_cast<CALLERIDTYPE>(NumberOf(values[4]));
    entry->pszNumber = CopyText(values[5]);
    entry->pszName = CopyText(values[6]);
    entry->pszNameType = CopyText(values[7]);
    entry->pszNote = CopyText(values[8]);
    LocalFree(buffer);
    ++opened->position;
    return S_OK;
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

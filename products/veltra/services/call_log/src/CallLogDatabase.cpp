#include "veltra/services/call_log/CallLogDatabase.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/cedb.h"
#include "platform/handles.h"
#include "platform/local_memory.h"
#include "platform/locale.h"
#include "veltra/services/contacts/PoomDatabase.h"
#include "veltra/services/database/Exception.h"

namespace Veltra::Services::CallLog {

using Bstrlib::BString;

namespace {

constexpr char kConditionSetter[] = "Veltra::database::CallLogWhereCondition::SetCondition";
constexpr char kConditionJoin[] = "Veltra::database::CallLogWhereCondition::Join";
constexpr char kSelect[] = "Veltra::database::CallLogDatabase::Select";

// The source lines the call log's failures carry, which callers and logs
// know them by.
constexpr int32_t kStringConditionLine = 10;
constexpr int32_t kDateConditionLine = 15;
constexpr int32_t kOperatorLine = 22;
constexpr int32_t kFieldLine = 31;
constexpr int32_t kBoolConditionLine = 37;
constexpr int32_t kJoinLine = 42;
constexpr int32_t kForeignConditionLine = 36;
constexpr int32_t kOpenLine = 42;
constexpr int32_t kSeekLine = 62;
constexpr int32_t kReadLine = 66;
constexpr int32_t kCloseLine = 75;

// Every property of a record, in the order Delete compares them.
constexpr CEPROPID kRecordProperties[] = {
    platform::calllog::kStartTime, platform::calllog::kEndTime,      platform::calllog::kKind,
    platform::calllog::kFlags,     platform::calllog::kCallerIdType, platform::calllog::kNumber,
    platform::calllog::kName,      platform::calllog::kNameType,     platform::calllog::kNote};

[[noreturn]] void Throw(const char* message, const char* function, int32_t line) {
    throw Database::Exception(BString::__ASCIIToBString(message), function, line);
}

void FreeTexts(CALLLOGENTRY& entry) {
    for (LPTSTR* text : {&entry.pszNumber, &entry.pszName, &entry.pszNameType, &entry.pszNote}) {
        if (*text) LocalFree(*text);
        *text = nullptr;
    }
}

Services::Time::Time LocalTime(const FILETIME& utc) {
    if (utc.dwLowDateTime == 0 && utc.dwHighDateTime == 0) return Services::Time::Time();
    FILETIME local{};
    if (!FileTimeToLocalFileTime(&utc, &local)) return Services::Time::Time();
    return Services::Time::Time(local);
}

bool Found(const CEPROPVAL& value) {
    return !(value.wFlags & CEDB_PROPNOTFOUND);
}

bool SameTime(const CEPROPVAL& value, const FILETIME& time) {
    const FILETIME stored = Found(value) ? value.val.filetime : FILETIME{};
    return stored.dwLowDateTime == time.dwLowDateTime && stored.dwHighDateTime == time.dwHighDateTime;
}

bool SameNumber(const CEPROPVAL& value, DWORD number) {
    return (Found(value) ? value.val.ulVal : 0) == number;
}

bool SameText(const CEPROPVAL& value, const char16_t* text) {
    const char16_t* stored = Found(value) ? value.val.lpwstr : nullptr;
    if (!stored || !text) return !stored && !text;
    return std::u16string_view(stored) == std::u16string_view(text);
}

// Whether the record read is the call: the log gives its records no
// identity of their own, so a call is all that was recorded of it. Records
// that agree in everything are the same call to anyone who reads the log.
bool IsRecordOf(const CEPROPVAL* values, const CALLLOGENTRY& call) {
    const DWORD flags = (call.fOutgoing ? 1u : 0u) | (call.fConnected ? 2u : 0u) | (call.fEnded ? 4u : 0u) |
                        (call.fRoam ? 8u : 0u);
    return SameTime(values[0], call.ftStartTime) && SameTime(values[1], call.ftEndTime) &&
           SameNumber(values[2], static_cast<DWORD>(call.iom)) &&
           (Found(values[3]) ? values[3].val.ulVal & 0xf : 0) == flags &&
           SameNumber(values[4], static_cast<DWORD>(call.cidt)) && SameText(values[5], call.pszNumber) &&
           SameText(values[6], call.pszName) && SameText(values[7], call.pszNameType) &&
           SameText(values[8], call.pszNote);
}

// The log's volume, mounted for one operation and unmounted after it.
class MountedLog {
public:
    MountedLog() { m_mounted = CeMountDBVolEx(&m_volume, platform::kCallLogVolume, nullptr, OPEN_EXISTING); }
    ~MountedLog() {
        if (m_database != INVALID_HANDLE_VALUE) CloseHandle(m_database);
        if (m_session != INVALID_HANDLE_VALUE) CloseHandle(m_session);
        if (m_mounted) CeUnmountDBVol(&m_volume);
    }
    MountedLog(const MountedLog&) = delete;
    MountedLog& operator=(const MountedLog&) = delete;

    // Opens the log in a session of its own; false when either fails.
    bool Open(DWORD flags, SORTORDERSPECEX* sort = nullptr) {
        if (!m_mounted) return false;
        m_session = CeCreateSession(&m_volume);
        if (m_session == INVALID_HANDLE_VALUE) return false;
        CEOID oid = 0;
        m_database = CeOpenDatabaseInSession(m_session, &m_volume, &oid, platform::kCallLogDatabase, sort,
                                             flags, nullptr);
        return m_database != INVALID_HANDLE_VALUE;
    }
    HANDLE Database() const { return m_database; }
    HANDLE Session() const { return m_session; }

private:
    CEGUID m_volume{};
    bool m_mounted = false;
    HANDLE m_session = INVALID_HANDLE_VALUE;
    HANDLE m_database = INVALID_HANDLE_VALUE;
};

}  // namespace

// CallLogContact

CallLogContact::CallLogContact(const CALLLOGENTRY& entry) : m_Entry(entry) {
    if (!m_Entry.pszNumber) return;
    try {
        m_Contact = Contacts::PoomDatabase::Instance()->GetContactByNumber(BString(m_Entry.pszNumber));
    } catch (...) {
        FreeTexts(m_Entry);
        throw;
    }
}

CallLogContact::CallLogContact(const CALLLOGENTRY& entry, boost::intrusive_ptr<PoomContact> contact)
    : m_Contact(std::move(contact)), m_Entry(entry) {}

CallLogContact::~CallLogContact() {
    FreeTexts(m_Entry);
}

Services::Time::Time CallLogContact::GetStartTime() const {
    return LocalTime(m_Entry.ftStartTime);
}

Services::Time::Time CallLogContact::GetEndTime() const {
    return LocalTime(m_Entry.ftEndTime);
}

corvane::optional<PoomContact*> CallLogContact::GetPoomContact() const {
    if (!m_Contact) return {};
    return corvane::optional<PoomContact*>(m_Contact.get());
}

corvane::optional<BString> CallLogContact::Text(const char16_t* text) {
    if (!text) return {};
    return corvane::optional<BString>(BString(text));
}

// CallLogWhereCondition

void CallLogWhereCondition::SetCondition(const BString&, Database::Operator, bool) {
    Throw("There are no bool properties on CallLog Queries", kConditionSetter, kBoolConditionLine);
}

void CallLogWhereCondition::SetCondition(const BString& field, Database::Operator op, int value) {
    if (op != Database::Operator::Equals) Throw("Unexpected Operator", kConditionSetter, kOperatorLine);
    if (field.caselessEqual(BString(u"Filter")) != 1)
        Throw("Unexpected FieldName for CallLog Queries", kConditionSetter, kFieldLine);
    m_Filter = value;
}

void CallLogWhereCondition::SetCondition(const BString&, Database::Operator, boost::gregorian::date) {
    Throw("There are no date properties on CallLog Queries", kConditionSetter, kDateConditionLine);
}

void CallLogWhereCondition::SetCondition(const BString&, Database::Operator, const BString&) {
    Throw("There are no string properties on CallLog Queries", kConditionSetter, kStringConditionLine);
}

void CallLogWhereCondition::Join(Database::BooleanOperator, boost::shared_ptr<Database::IWhereCondition>) {
    Throw("Join Condition Not Supported in CallLog Queries", kConditionJoin, kJoinLine);
}

bool CallLogWhereCondition::Passes(IOM kind) const {
    switch (m_Filter) {
        case All:
            return true;
        case Missed:
            return kind == IOM_MISSED;
        case Incoming:
            return kind == IOM_INCOMING;
        case Outgoing:
            return kind == IOM_OUTGOING;
        default:
            return false;
    }
}

// CallLogDatabase

CallLogDatabase::~CallLogDatabase() {
    if (m_Mounted) CeUnmountDBVol(&m_Volume);
}

void CallLogDatabase::KeepVolumeMounted() {
    if (!m_Mounted) m_Mounted = CeMountDBVolEx(&m_Volume, platform::kCallLogVolume, nullptr, OPEN_EXISTING);
}

boost::intrusive_ptr<Database::IQueryResult<CallLogContact>> CallLogDatabase::Select(
    Database::IWhereCondition* where, Database::ISortBy*) {
    const CallLogWhereCondition* condition = nullptr;
    if (where) {
        condition = dynamic_cast<const CallLogWhereCondition*>(where);
        if (!condition) Throw("Unexpected Condition for CallLog Queries", kSelect, kForeignConditionLine);
    }
    // The phone's log mounts the volume for each opening: with a mount held
    // here that costs a count, not a file opened and closed.
    KeepVolumeMounted();
    boost::intrusive_ptr<SimplePtrQueryResult<CallLogContact>> result(
        new SimplePtrQueryResult<CallLogContact>);
    HANDLE log = nullptr;
    HRESULT hr = PhoneOpenCallLog(&log);
    if (FAILED(hr)) throw Database::Exception(hr, kSelect, kOpenLine);
    DWORD last = 0;
    if (FAILED(PhoneSeekCallLog(log, CALLLOGSEEK_END, 0, &last))) {
        PhoneCloseCallLog(log);
        return result;
    }
    DWORD count = last + 1;
    if (LastNumberOfCalls != 0 && LastNumberOfCalls < count) count = LastNumberOfCalls;
    // A number called again and again is looked up once: its calls share
    // the contact found, or that nobody owns it.
    std::unordered_map<std::u16string_view, boost::intrusive_ptr<PoomContact>> owners;
    for (DWORD i = 0; i < count; ++i) {
        hr = PhoneSeekCallLog(log, CALLLOGSEEK_BEGINNING, i, nullptr);
        if (FAILED(hr)) {
            PhoneCloseCallLog(log);
            throw Database::Exception(hr, kSelect, kSeekLine);
        }
        CALLLOGENTRY entry{};
        entry.cbSize = sizeof entry;
        hr = PhoneGetCallLogEntry(log, &entry);
        if (FAILED(hr)) {
            PhoneCloseCallLog(log);
            throw Database::Exception(hr, kSelect, kReadLine);
        }
        // The log grew shorter since it was counted: nothing more to read.
        if (hr == S_FALSE) break;
        if (condition && !condition->Passes(entry.iom)) {
            FreeTexts(entry);
            continue;
        }
        try {
            boost::intrusive_ptr<PoomContact> owner;
            if (entry.pszNumber) {
                // The key lives in the call's own text, which the result
                // keeps for as long as the map.
                const std::u16string_view number(entry.pszNumber);
                auto found = owners.find(number);
                if (found == owners.end()) {
                    try {
                        owner =
                            Contacts::PoomDatabase::Instance()->GetContactByNumber(BString(entry.pszNumber));
                    } catch (...) {
                        FreeTexts(entry);
                        throw;
                    }
                    owners.emplace(number, owner);
                } else {
                    owner = found->second;
                }
            }
            result->AddItem(new CallLogContact(entry, std::move(owner)));
        } catch (...) {
            PhoneCloseCallLog(log);
            throw;
        }
    }
    hr = PhoneCloseCallLog(log);
    if (FAILED(hr)) throw Database::Exception(hr, kSelect, kCloseLine);
    return result;
}

Database::DatabaseOperationResult CallLogDatabase::Insert(CallLogContact&) {
    return Database::DatabaseOperationResult::InvalidOperation;
}

Database::DatabaseOperationResult CallLogDatabase::Update(CallLogContact&) {
    return Database::DatabaseOperationResult::InvalidOperation;
}

Database::DatabaseOperationResult CallLogDatabase::Delete(CallLogContact& call) {
    // The records are read whole in the order they were written, in one read
    // of the volume, and the first that is the call is deleted. A call with
    // a start time reads only the records that share it, found through the
    // volume's index of values, which gives them in that order; one without
    // (whose records may lack the time altogether) walks the whole log.
    const CALLLOGENTRY& entry = call.GetEntry();
    const bool timed = entry.ftStartTime.dwLowDateTime != 0 || entry.ftStartTime.dwHighDateTime != 0;
    SORTORDERSPECEX byStart{};
    byStart.wVersion = SORTORDERSPECEX_VERSION;
    byStart.wNumProps = 1;
    byStart.rgPropID[0] = platform::calllog::kStartTime;
    MountedLog log;
    if (!log.Open(0, timed ? &byStart : nullptr)) return Database::DatabaseOperationResult::Unknown;
    CEPROPVAL start{};
    start.propid = platform::calllog::kStartTime;
    start.val.filetime = entry.ftStartTime;
    CEOID found = 0;
    const auto compare = [&](CEOID record, const CEPROPVAL* values, WORD count) {
        if (count != std::size(kRecordProperties) || !IsRecordOf(values, entry)) return true;
        found = record;
        return false;
    };
    if (!platform::ReadRecordsInOrder(log.Database(), timed ? &start : nullptr, timed ? 1 : 0,
                                      kRecordProperties, static_cast<WORD>(std::size(kRecordProperties)),
                                      compare) ||
        !found)
        return Database::DatabaseOperationResult::Unknown;
    // A record another process deleted since the walk is not deleted again.
    return CeDeleteRecord(log.Database(), found) ? Database::DatabaseOperationResult::Success
                                                 : Database::DatabaseOperationResult::Unknown;
}

void CallLogDatabase::DeleteAll() {
    MountedLog log;
    if (!log.Open(0)) return;
    // The whole log goes in one transaction of the session: one commit
    // rather than one per call, and readers meanwhile see the log as it was.
    // Without one the calls are deleted one by one, as each delete commits.
    const bool inTransaction = CeBeginTransaction(log.Session(), CEDB_ISOLEVEL_DEFAULT) != FALSE;
    for (;;) {
        const CEOID record = CeSeekDatabaseEx(log.Database(), CEDB_SEEK_BEGINNING, 0, 0, nullptr);
        if (!record || !CeDeleteRecord(log.Database(), record)) break;
    }
    // A delete that failed ends the clearing; the calls deleted before it
    // stay deleted, as they would had each delete committed alone.
    if (inTransaction) CeEndTransaction(log.Session(), TRUE);
}

}  // namespace Veltra::Services::CallLog

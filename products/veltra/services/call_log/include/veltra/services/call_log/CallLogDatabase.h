// The phone's call log for the people pages: the recorded calls, all of them
// or only the missed, incoming or outgoing ones and at most a chosen number,
// each with its times, kind, flags, texts and the contact that owns its
// number; one call or the whole log can be deleted. Each script makes its own
// database; between calls it keeps only the log's volume mounted, so that a
// selection does not open the volume's file afresh. UI thread only.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstdint>

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"
#include "corvane/optional.h"
#include "platform/cedb.h"
#include "platform/phone.h"
#include "veltra/services/call_log/SimplePtrQueryResult.h"
#include "veltra/services/contacts/PoomContact.h"
#include "veltra/services/database/IDatabase.h"
#include "veltra/services/time/Time.h"

namespace Veltra::Services::CallLog {

using Bstrlib::BString;

using Contacts::PoomContact;

// One recorded call, as the phone library read it. Counted: every holder
// (a result's entry, a script handle) keeps a reference, and the last one
// frees the call's texts and lets go of its contact. Never changes.
class CallLogContact : public corvane::ScriptOwnedObject {
public:
    // Takes the entry's texts over (freed with LocalFree) and looks the
    // number's owner up in the contact database.
    explicit CallLogContact(const CALLLOGENTRY& entry);
    // Takes the entry's texts over, with the owner of its number already
    // looked up (null for nobody).
    CallLogContact(const CALLLOGENTRY& entry, boost::intrusive_ptr<PoomContact> contact);
    ~CallLogContact() override;
    CallLogContact(const CallLogContact&) = delete;
    CallLogContact& operator=(const CallLogContact&) = delete;

    // In local time; an all-zero time gives the invalid Time.
    Services::Time::Time GetStartTime() const;
    Services::Time::Time GetEndTime() const;

    bool IOMMissedCall() const { return m_Entry.iom == IOM_MISSED; }
    bool IOMIncomingCall() const { return m_Entry.iom == IOM_INCOMING; }
    bool IOMOutgoingCall() const { return m_Entry.iom == IOM_OUTGOING; }

    bool GetOutgoing() const { return m_Entry.fOutgoing; }
    bool GetConnected() const { return m_Entry.fConnected; }
    bool GetEnded() const { return m_Entry.fEnded; }
    bool GetRoaming() const { return m_Entry.fRoam; }

    // Empty when the call has no such text.
    corvane::optional<BString> GetNumber() const { return Text(m_Entry.pszNumber); }
    corvane::optional<BString> GetName() const { return Text(m_Entry.pszName); }
    corvane::optional<BString> GetNameType() const { return Text(m_Entry.pszNameType); }
    corvane::optional<BString> GetNote() const { return Text(m_Entry.pszNote); }

    // The contact that owns the number, which the call keeps; empty when the
    // call has no number or nobody owns it.
    corvane::optional<PoomContact*> GetPoomContact() const;

    const CALLLOGENTRY& GetEntry() const { return m_Entry; }

    friend void intrusive_ptr_add_ref(CallLogContact* call) { call->AddRef(); }
    friend void intrusive_ptr_release(CallLogContact* call) { call->Release(); }

private:
    static corvane::optional<BString> Text(const char16_t* text);

    boost::intrusive_ptr<PoomContact> m_Contact;
    CALLLOGENTRY m_Entry;
};

// Which calls a selection keeps: only the integer field "Filter" (any case)
// with Equals, holding one of the values below; any other value keeps none.
class CallLogWhereCondition : public Database::IWhereCondition {
public:
    enum Filter : int32_t { All = 0, Missed = 1, Incoming = 2, Outgoing = 3 };

    // Every form but the integer one throws Veltra::Services::Database::Exception, as do a
    // field or operator of the integer form other than the above. A throw
    // leaves the filter as it was.
    void SetCondition(const BString& field, Database::Operator op, bool value) override;
    void SetCondition(const BString& field, Database::Operator op, int value) override;
    void SetCondition(const BString& field, Database::Operator op, boost::gregorian::date value) override;
    void SetCondition(const BString& field, Database::Operator op, const BString& value) override;
    void Join(Database::BooleanOperator op, boost::shared_ptr<Database::IWhereCondition> other) override;

    int32_t GetFilter() const { return m_Filter; }
    // Whether a call of the kind passes.
    bool Passes(IOM kind) const;

private:
    int32_t m_Filter = All;
};

class CallLogDatabase : public Database::IDatabase<CallLogContact> {
public:
    CallLogDatabase() = default;
    virtual ~CallLogDatabase();
    CallLogDatabase(const CallLogDatabase&) = delete;
    CallLogDatabase& operator=(const CallLogDatabase&) = delete;

    // The calls among the first LastNumberOfCalls records of the log (all of
    // them for 0) that the condition passes, in the log's order; the sort
    // order is not read. A condition of another service throws, as does a
    // failure to read the log.
    boost::intrusive_ptr<Database::IQueryResult<CallLogContact>> Select(Database::IWhereCondition* where,
                                                                        Database::ISortBy* sortBy) override;
    // The log is written by the phone only: InvalidOperation.
    Database::DatabaseOperationResult Insert(CallLogContact& call) override;
    Database::DatabaseOperationResult Update(CallLogContact& call) override;
    // Deletes the call's own record, the first that holds everything the
    // call was read with (times, kind, flags and texts): Success, or Unknown
    // when there is none or the log cannot be reached.
    Database::DatabaseOperationResult Delete(CallLogContact& call) override;
    // Empties the log; stops quietly at the first failure.
    void DeleteAll();

    uint32_t GetLastNumberOfCalls() const { return LastNumberOfCalls; }
    void SetLastNumberOfCalls(uint32_t value) { LastNumberOfCalls = value; }

    // The most records a selection reads; 0 reads them all.
    uint32_t LastNumberOfCalls = 0;

private:
    // Mounts the log's volume until the database goes, once the volume
    // exists.
    void KeepVolumeMounted();

    CEGUID m_Volume{};
    bool m_Mounted = false;
};

}  // namespace Veltra::Services::CallLog

// The phone's message stores as mail accounts: the account list a message
// page offers, its query result, and whether the push-mail client is
// supported.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <vector>

#include "corvane/BString.h"
#include "corvane/Log.h"
#include "veltra/services/database/IDatabase.h"

namespace Veltra::Services::Messaging {

using Bstrlib::BString;

class MailAccount {
public:
    MailAccount() = default;
    MailAccount(const BString& name, int unreadMessages, const BString& transportProvider)
        : m_AccountName(name), m_UnreadMessages(unreadMessages), m_TransportProvider(transportProvider) {}
    virtual ~MailAccount() = default;

    BString GetAccountName() const { return m_AccountName; }
    int GetUnreadMessages() const { return m_UnreadMessages; }
    BString GetTransportProvider() const { return m_TransportProvider; }

private:
    BString m_AccountName;
    int m_UnreadMessages = -1;
    BString m_TransportProvider;
};

// A listing of accounts as it was when selected; it never changes.
class MailAccountQueryResult : public Database::IQueryResult<MailAccount> {
public:
    MailAccountQueryResult(std::vector<MailAccount> accounts, boost::intrusive_ptr<Log::IScopedLog> log)
        : m_Accounts(std::move(accounts)), m_Log(std::move(log)) {}

    int GetCount() override { return static_cast<int>(m_Accounts.size()); }
    // Null outside 0 .. GetCount()-1.
    MailAccount* GetItem(int index) override;

private:
    std::vector<MailAccount> m_Accounts;
    boost::intrusive_ptr<Log::IScopedLog> m_Log;
};

// Lists the message stores as accounts: every store but "SMS", and
// "ActiveSync" only while an ActiveSync partner synchronises mail. Names
// compare with case. Runs on the calling thread.
class MailAccountDatabase : public Database::IDatabase<MailAccount> {
public:
    // The log is required.
    explicit MailAccountDatabase(boost::intrusive_ptr<Log::IScopedLog> log) : m_Log(std::move(log)) {}
    virtual ~MailAccountDatabase() = default;

    // Both arguments are ignored. Throws Veltra::Services::Database::Exception when the store
    // table cannot be had.
    boost::intrusive_ptr<Database::IQueryResult<MailAccount>> Select(Database::IWhereCondition* where,
                                                                     Database::ISortBy* sortBy) override;
    Database::DatabaseOperationResult Insert(MailAccount&) override {
        return Database::DatabaseOperationResult::InvalidOperation;
    }
    Database::DatabaseOperationResult Delete(MailAccount&) override {
        return Database::DatabaseOperationResult::InvalidOperation;
    }
    Database::DatabaseOperationResult Update(MailAccount&) override {
        return Database::DatabaseOperationResult::InvalidOperation;
    }

    void PopulateAccounts();
    const std::vector<MailAccount>& GetAccounts() const { return m_Accounts; }

    // True when an ActiveSync mail provider is enabled both in an engine and
    // in a partnership.
    static bool IsActiveSyncPartnerEnabled();

private:
    boost::intrusive_ptr<Log::IScopedLog> m_Log;
    std::vector<MailAccount> m_Accounts;
};

class TSpecialMsgClient {
public:
    // "VistoSupported" non-zero, or the locale "de-de" (any case).
    static bool IsVistoSupport();
};

}  // namespace Veltra::Services::Messaging

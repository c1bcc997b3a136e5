// The data service of one message store, chosen by its display name ("SMS"
// or a mail account's name): live selections of its inbox (and Sent Items),
// sending and deleting messages, the unread count, and removing the whole
// store from the phone. A name that matches no store gives a database
// without store, whose answers are empty. UI thread.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <memory>
#include <vector>

#include "corvane/Log.h"
#include "veltra/services/database/IDatabase.h"
#include "veltra/services/messaging/MailMessage.h"
#include "veltra/services/messaging/MailQueryResult.h"
#include "veltra/services/messaging/MailSortBy.h"
#include "veltra/services/messaging/MailStoreAdviseSink.h"
#include "veltra/services/messaging/MailWhereCondition.h"

namespace Veltra::Services::Messaging {

using Bstrlib::BString;

class MailDatabase : public Database::IDatabase<MailMessage> {
public:
    // The window of the phone's messaging program, closed before its store
    // goes.
    static constexpr char16_t kMessagingWindowClass[] = u"Inbox.MainWnd";

    MailDatabase(const BString& storeName, boost::intrusive_ptr<Log::IScopedLog> log);
    ~MailDatabase();
    MailDatabase(const MailDatabase&) = delete;
    MailDatabase& operator=(const MailDatabase&) = delete;

    // where is a MailWhereCondition or null; the result is a MailQueryResult.
    boost::intrusive_ptr<Database::IQueryResult<MailMessage>> Select(Database::IWhereCondition* where,
                                                                     Database::ISortBy* sortBy) override;
    // Sends a new message to the message's receiver with its text.
    Database::DatabaseOperationResult Insert(MailMessage& message) override;
    // From the inbox, else from Sent Items.
    Database::DatabaseOperationResult Delete(MailMessage& message) override;
    // Deletes the messages as Delete does each, in one write per folder:
    // those the inbox holds with one DeleteMessages of the inbox, the rest
    // (and those that left the inbox before its write) with one of Sent
    // Items (opened only for them). Success when all went, DoesNotExist when
    // one was in neither folder, Unknown when a folder's write failed: the
    // messages of that write all stay and nothing after it is tried. Throws
    // as Delete does.
    Database::DatabaseOperationResult DeleteMessages(const std::vector<MailMessage*>& messages);
    // Messages are not edited: InvalidOperation.
    Database::DatabaseOperationResult Update(MailMessage& message) override;

    int GetUnreadMessageCount();
    bool CompareIDs(const MessageID& a, const MessageID& b);
    // Asks the messaging program to synchronise the account.
    void Synchronize();
    // The account signs replies and forwards.
    bool GetUseSignatureReplyForwardProperty();
    // Closes the messaging program and removes the store with everything in
    // it; the database has no store afterwards.
    void DeleteStore();

    bool HasStore() const { return m_Store != nullptr; }

private:
    void Open();
    // Unadvises and releases the sink, then the store, the logon and MAPI.
    void Close();
    void ReleaseSink();
    // The inbox, or Sent Items opened for writing.
    IMAPIFolder* OpenInbox(const char* method, int receiveLine, int openLine);
    IMAPIFolder* OpenSentItems(const char* method, int propsLine, int openLine, std::string* entryId);
    // The store still holds a message of the entry id, in any folder.
    bool StillHeld(const std::string& entryId);

    BString m_StoreName;
    MessageID m_StoreID;
    IMapiSession* m_Session = nullptr;
    IMsgStore* m_Store = nullptr;
    MailStoreAdviseSink* m_Sink = nullptr;
    ULONG m_Connection = 0;
    bool m_MapiInitialized = false;
    boost::intrusive_ptr<Log::IScopedLog> m_Log;
};

}  // namespace Veltra::Services::Messaging

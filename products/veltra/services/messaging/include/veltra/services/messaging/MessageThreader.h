// The text messages exchanged with one correspondent as a live conversation:
// the "SMS" store's messages to or from the correspondent, in the inbox and
// in Sent Items, newest first, following the store while a page shows them.
// UI thread only: the query result it follows fires every change there.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "corvane/Log.h"
#include "corvane/ScriptLifeline.h"
#include "nuvex/NotifyCollection.h"
#include "veltra/services/messaging/GapList.h"
#include "veltra/services/messaging/MailDatabase.h"
#include "veltra/services/time/Time.h"

namespace Veltra::Services::Messaging {

using Bstrlib::BString;

class MessageThreader;

// One entry of a conversation. A copy holds the five texts and times only:
// it is a plain entry with an empty id whatever it was copied from.
class IThreadedMessage : public corvane::ScriptTracked {
public:
    IThreadedMessage() = default;
    IThreadedMessage(const IThreadedMessage& other) = default;
    IThreadedMessage& operator=(const IThreadedMessage& other) = default;
    virtual ~IThreadedMessage() = default;

    virtual BString GetMessageType() { return m_Type; }
    virtual Services::Time::Time GetReceivedTime() { return m_Received; }
    virtual BString GetSender() { return m_Sender; }
    virtual BString GetReceiver() { return m_Receiver; }
    virtual BString GetMessageBody() { return m_Body; }
    // Deletes the entry's message from the threader's store.
    virtual void Delete(MessageThreader&) {}
    // Lives as long as the entry.
    virtual const MessageID& GetMessageID() { return m_NoID; }

protected:
    BString m_Type;
    Services::Time::Time m_Received;
    BString m_Sender;
    BString m_Receiver;
    BString m_Body;

private:
    MessageID m_NoID;
};

// An entry over a message of the conversation's query. It shares the message
// with the result, so that a message the result drops without a deletion
// (moved out of the queried folders) stays readable until the entry goes.
class ThreadedMailMessage : public IThreadedMessage {
public:
    explicit ThreadedMailMessage(std::shared_ptr<MailMessage> message);

    BString GetMessageType() override;
    Services::Time::Time GetReceivedTime() override;
    BString GetSender() override;
    BString GetReceiver() override;
    BString GetMessageBody() override;
    void Delete(MessageThreader& threader) override;
    const MessageID& GetMessageID() override;

    // The time the entry was placed by, as file time units; 0 for none.
    int64_t GetOrderTime() const { return m_OrderTime; }

private:
    std::shared_ptr<MailMessage> m_Message;
    int64_t m_OrderTime = 0;
};

class MessageThreader : public ICollection<IThreadedMessage> {
public:
    // receiverText and number: the texts a message's receiver or sender
    // address is matched with. Opens the "SMS" store and reads the
    // conversation; throws Veltra::Services::Database::Exception when the store fails.
    MessageThreader(const BString& receiverText, const BString& number, Log::IScopedLog* log);
    ~MessageThreader() override;
    MessageThreader(const MessageThreader&) = delete;
    MessageThreader& operator=(const MessageThreader&) = delete;

    int GetCount() override;
    // Null outside 0 .. GetCount()-1.
    IThreadedMessage* GetItem(int index) override;
    // Deletes every message of the conversation from the store; the entries
    // leave as the store reports the deletions.
    virtual void DeleteThread();
    virtual void Delete(IThreadedMessage& entry);
    MailDatabase* GetMailDatabase() { return m_Database.get(); }

    // The query result the conversation follows, or null.
    MailQueryResult* GetQueryResult() { return m_Result.get(); }

private:
    void Rebuild();
    void Insert(const std::shared_ptr<MailMessage>& message);
    void OnItemsAdded(int start, int count);
    void OnItemsRemoved(int start, int count);
    void OnReset();
    void OnItemRemoved(MessageID id);
    void OnItemMoved(MessageID id);
    void Disconnect();
    void ClearEntries();
    bool OnOwnThread(int line) const;
    // The entry's place in the table, found by its time; -1 when it is not
    // there.
    int PositionOf(const ThreadedMailMessage* entry) const;
    void IndexEntries();

    BString m_ReceiverText;
    BString m_Number;
    boost::intrusive_ptr<Log::IScopedLog> m_Log;
    std::unique_ptr<MailDatabase> m_Database;
    boost::intrusive_ptr<MailQueryResult> m_Result;
    // A gap list: a conversation deleted whole loses its entries in runs
    // that go one way through the table.
    GapList<std::unique_ptr<ThreadedMailMessage>> m_Entries;
    // The entries by the bytes of their messages' ids, so that a deleted
    // message's entry is found without comparing every entry's id: a whole
    // conversation deleted would compare each with all. A move can give a
    // message another id; the index is made anew before its next use.
    std::unordered_multimap<std::string, ThreadedMailMessage*> m_ById;
    bool m_ByIdStale = false;
    std::thread::id m_Thread;
};

}  // namespace Veltra::Services::Messaging

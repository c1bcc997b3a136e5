#include "veltra/services/messaging/MessageThreader.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <unordered_set>

#include "corvane/AssertHandler.h"
#include "veltra/services/contacts/PoomDatabase.h"
#include "veltra/services/messaging/MessageType.h"

namespace Veltra::Services::Messaging {

using Bstrlib::BString;

namespace {

constexpr char16_t kSource[] = u".\\src\\MessageThreader.cpp";

std::string IdBytes(const MessageID& id) {
    return id.GetLength() ? std::string(reinterpret_cast<const char*>(id.GetBuffer()), id.GetLength())
                          : std::string();
}

boost::shared_ptr<MailWhereCondition> Equals(const char16_t* field, const BString& value) {
    auto condition = boost::make_shared<MailWhereCondition>();
    condition->SetCondition(BString(field), Database::Operator::Equals, value);
    return condition;
}

}  // namespace

// ---- entries ----

ThreadedMailMessage::ThreadedMailMessage(std::shared_ptr<MailMessage> message)
    : m_Message(std::move(message)) {
    m_Type = BString(u"SMS");
    m_Received = m_Message->GetTimeReceived();
    m_Sender = m_Message->GetSender();
    m_Receiver = m_Message->GetReceiver();
    m_Body = m_Message->GetSubject();
    m_OrderTime = m_Received.GetFileTimeInt64();
}

BString ThreadedMailMessage::GetMessageType() {
    return MessageTypeText(m_Message->GetMessageType());
}

Services::Time::Time ThreadedMailMessage::GetReceivedTime() {
    return m_Message->GetTimeReceived();
}

BString ThreadedMailMessage::GetSender() {
    return m_Message->GetSender();
}

BString ThreadedMailMessage::GetReceiver() {
    return m_Message->GetReceiver();
}

BString ThreadedMailMessage::GetMessageBody() {
    return m_Message->GetSubject();
}

void ThreadedMailMessage::Delete(MessageThreader& threader) {
    if (MailDatabase* database = threader.GetMailDatabase()) database->Delete(*m_Message);
}

const MessageID& ThreadedMailMessage::GetMessageID() {
    return m_Message->GetID();
}

// ---- the conversation ----

MessageThreader::MessageThreader(const BString& receiverText, const BString& number, Log::IScopedLog* log)
    : m_ReceiverText(receiverText), m_Number(number), m_Log(log), m_Thread(std::this_thread::get_id()) {
    m_Database = std::make_unique<MailDatabase>(BString(kSmsStoreName), m_Log);
    Rebuild();
}

MessageThreader::~MessageThreader() {
    m_Log.reset();
    Disconnect();
    ClearEntries();
    m_Result.reset();
    m_Database.reset();
}

int MessageThreader::GetCount() {
    return static_cast<int>(m_Entries.size());
}

IThreadedMessage* MessageThreader::GetItem(int index) {
    if (index < 0 || index >= GetCount()) return nullptr;
    return m_Entries[static_cast<size_t>(index)].get();
}

void MessageThreader::DeleteThread() {
    if (!m_Database || !m_Result) return;
    // The result changes only through posted jobs, so its items stay put
    // while they are gathered here. They are deleted in one go, a write for
    // each folder rather than one for each message; the entries leave as the
    // store reports the deletions.
    std::vector<MailMessage*> messages;
    messages.reserve(static_cast<size_t>(m_Result->GetCount()));
    for (int i = 0; i < m_Result->GetCount(); ++i) {
        if (MailMessage* message = m_Result->GetItem(i)) messages.push_back(message);
    }
    m_Database->DeleteMessages(messages);
}

void MessageThreader::Delete(IThreadedMessage& entry) {
    entry.Delete(*this);
}

void MessageThreader::Rebuild() {
    auto where = Equals(u"Receiver", m_ReceiverText);
    where->m_IncludeSentItems = true;
    if (auto* contacts = Contacts::PoomDatabase::Instance()) {
        if (boost::intrusive_ptr<Contacts::PoomContact> contact = contacts->GetContactByNumber(m_Number)) {
            // Without a file-as name the test would take in every message
            // that has no receiver at all.
            const auto fileAs = contact->GetFileAs();
            if (fileAs && fileAs->length() > 0)
                where->Join(Database::BooleanOperator::Or, Equals(u"Receiver", *fileAs));
        }
    }
    where->Join(Database::BooleanOperator::Or, Equals(u"SenderAddress", m_Number));
    MailSortBy sortBy(BString(u"DeliveryTime"), Database::SortDirection::Descending);

    auto result = boost::static_pointer_cast<MailQueryResult>(m_Database->Select(where.get(), &sortBy));
    Disconnect();
    m_Result = std::move(result);
    if (!m_Result) return;
    // The messages whose rows decided the condition in the result's order,
    // then those their loaded messages decided in the order they were put
    // in: entries of the same time stand in the order they came.
    const std::vector<std::shared_ptr<MailMessage>> later = m_Result->TakeInsertedAfterListing();
    std::unordered_set<const MailMessage*> isLater;
    for (const auto& message : later) isLater.insert(message.get());
    for (int i = 0; i < m_Result->GetCount(); ++i) {
        std::shared_ptr<MailMessage> message = m_Result->GetSharedItem(i);
        if (message && !isLater.count(message.get())) Insert(message);
    }
    for (const auto& message : later) Insert(message);
    m_Result->ItemsAdded.Connect(this, &MessageThreader::OnItemsAdded);
    m_Result->ItemsRemoved.Connect(this, &MessageThreader::OnItemsRemoved);
    m_Result->CollectionReset.Connect(this, &MessageThreader::OnReset);
    m_Result->MessageDeleted.Connect(this, &MessageThreader::OnItemRemoved);
    m_Result->MessageMoved.Connect(this, &MessageThreader::OnItemMoved);
}

void MessageThreader::Disconnect() {
    if (!m_Result) return;
    m_Result->ItemsAdded.Disconnect(this, &MessageThreader::OnItemsAdded);
    m_Result->ItemsRemoved.Disconnect(this, &MessageThreader::OnItemsRemoved);
    m_Result->CollectionReset.Disconnect(this, &MessageThreader::OnReset);
    m_Result->MessageDeleted.Disconnect(this, &MessageThreader::OnItemRemoved);
    m_Result->MessageMoved.Disconnect(this, &MessageThreader::OnItemMoved);
}

void MessageThreader::Insert(const std::shared_ptr<MailMessage>& message) {
    auto entry = std::make_unique<ThreadedMailMessage>(message);
    // Newest first; an entry goes after those of the same time, and one
    // without a time counts as the oldest.
    const int64_t time = entry->GetOrderTime();
    const size_t position =
        m_Entries.PartitionPoint([time](const auto& placed) { return placed->GetOrderTime() >= time; });
    m_ById.emplace(IdBytes(entry->GetMessageID()), entry.get());
    m_Entries.insert(position, std::move(entry));
    ItemsAdded.Fire(static_cast<int>(position), 1);
}

void MessageThreader::OnItemsAdded(int start, int count) {
    for (int i = start; i < start + count; ++i) {
        if (std::shared_ptr<MailMessage> message = m_Result->GetSharedItem(i)) Insert(message);
    }
}

// A message that leaves the result without a deletion (moved out of the
// folders) keeps its entry: the entry shares the message.
void MessageThreader::OnItemsRemoved(int, int) {}

void MessageThreader::OnReset() {
    ClearEntries();
    CollectionReset.Fire();
    Rebuild();
}

void MessageThreader::OnItemRemoved(MessageID id) {
    // The result reports deletions on the UI thread; the table is read there
    // and must not change anywhere else.
    if (!OnOwnThread(__LINE__)) return;
    if (m_ByIdStale) IndexEntries();
    // A store names a message by one entry id at a time (the query result
    // finds its items so too): only entries whose ids have these bytes can
    // be it. Of those, in time order, the first that the store confirms goes.
    std::vector<std::pair<int, ThreadedMailMessage*>> candidates;
    const auto [begin, end] = m_ById.equal_range(IdBytes(id));
    for (auto it = begin; it != end; ++it) {
        const int position = PositionOf(it->second);
        if (position >= 0) candidates.emplace_back(position, it->second);
    }
    std::sort(candidates.begin(), candidates.end());
    for (const auto& [position, entry] : candidates) {
        if (!m_Database->CompareIDs(entry->GetMessageID(), id)) continue;
        for (auto it = begin; it != end; ++it) {
            if (it->second != entry) continue;
            m_ById.erase(it);
            break;
        }
        const std::unique_ptr<ThreadedMailMessage> gone = std::move(m_Entries[static_cast<size_t>(position)]);
        m_Entries.erase(static_cast<size_t>(position));
        ItemsRemoved.Fire(position, 1);
        return;
    }
}

// A move within the conversation's folders can give a message a new id.
void MessageThreader::OnItemMoved(MessageID) {
    m_ByIdStale = true;
}

int MessageThreader::PositionOf(const ThreadedMailMessage* entry) const {
    const int64_t time = entry->GetOrderTime();
    size_t at =
        m_Entries.PartitionPoint([time](const auto& placed) { return placed->GetOrderTime() > time; });
    for (; at < m_Entries.size() && m_Entries[at]->GetOrderTime() == time; ++at) {
        if (m_Entries[at].get() == entry) return static_cast<int>(at);
    }
    return -1;
}

void MessageThreader::IndexEntries() {
    m_ById.clear();
    for (size_t i = 0; i < m_Entries.size(); ++i)
        m_ById.emplace(IdBytes(m_Entries[i]->GetMessageID()), m_Entries[i].get());
    m_ByIdStale = false;
}

void MessageThreader::ClearEntries() {
    m_ById.clear();
    m_ByIdStale = false;
    m_Entries.clear();
}

bool MessageThreader::OnOwnThread(int line) const {
    if (std::this_thread::get_id() == m_Thread) return true;
    corvane::ReportAssertFailure(u"the UI thread", kSource, line);
    return false;
}

}  // namespace Veltra::Services::Messaging

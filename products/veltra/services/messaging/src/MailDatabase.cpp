/*
 * Opens one MAPI message store by its display name, then lists, sends, deletes and counts the
 * messages in it. The constructor logs on and looks for the store; the session, store pointer and
 * advise sink it leaves behind are what the other methods work on. When no store bears the name
 * the object still exists, and the message operations answer with an empty, zero or unknown
 * result. Check turns a failure code into a Database::Exception, while the outcome of the submit
 * and delete calls themselves comes back as a DatabaseOperationResult. Teardown keeps one order:
 * sink, store, session, then MAPI itself.
 */
#include "veltra/services/messaging/MailDatabase.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "MapiHeld.h"
#include "platform/window.h"
#include "veltra/services/database/Exception.h"

namespace Veltra::Services::Messaging {

using Bstrlib::BString;

namespace {

// These names go into exceptions together with a number that tells the failing step. The numbers
// are literals, so they do not move when code is added above them.
constexpr char kConstruct[] = "Veltra::database::MailDatabase::MailDatabase";
constexpr char kSelect[] = "Veltra::database::MailDatabase::Select";
constexpr char kInsert[] = "Veltra::database::MailDatabase::Insert";
constexpr char kDelete[] = "Veltra::database::MailDatabase::Delete";
constexpr char kUnread[] = "Veltra::database::MailDatabase::GetUnreadMessageCount";

// The store lookup in Open ignores case but Insert does not, so a database opened as "sms" finds
// the same store and yet sends its messages as mails.
constexpr char16_t kSmsStore[] = u"SMS";
// Created, deleted, modified, moved and copied objects.
constexpr ULONG kAdviseEvents = 124;
constexpr ULONG kSyncFlags = 9;

// The low word of a MAPI property tag is its type; 0x000B is the boolean type, which is why the
// values are read through the member b.
constexpr ULONG kUseSignatureReply = 0x811A000Bu;
constexpr ULONG kUseSignatureForward = 0x811B000Bu;

// Unsent, from me.
constexpr ULONG kNewMessageFlags = 0x28;
constexpr ULONG kSmsStatus = 0x40000;
constexpr ULONG kMailStatus = 0x20000;

// GetProps hands over a buffer that MAPI allocated, so it must go back through MAPIFreeBuffer and
// not through delete.
struct BufferFreer {
    void operator()(MapiPropValue* values) const { MAPIFreeBuffer(values); }
};
using Values = std::unique_ptr<MapiPropValue, BufferFreer>;

// Throws on failure codes alone. Warnings such as MAPI_W_PARTIAL_COMPLETION count as success and
// pass, so a caller that cares about one has to test for it.
void Check(HRESULT hr, const char* method, int line) {
    if (FAILED(hr)) throw Database::Exception(hr, method, line);
}

// The pointer is good only while the string lives unchanged. Entry ids are binary and may contain
// zero bytes, so the size is passed beside it.
const BYTE* Bytes(const std::string& bytes) {
    return reinterpret_cast<const BYTE*>(bytes.data());
}

}  // namespace

MailDatabase::MailDatabase(const BString& storeName, boost::intrusive_ptr<Log::IScopedLog> log)
    : m_StoreName(storeName), m_Log(std::move(log)) {
    // A destructor does not run for an object whose constructor throws, so whatever Open had
    // acquired by then is given back here before the exception goes on.
    try {
        Open();
    } catch (...) {
        Close();
        throw;
    }
}

MailDatabase::~MailDatabase() {
    Close();
}

// Walks the table of stores and opens the first one whose display name equals m_StoreName without
// regard to case. Finding none is no error: m_Store then stays null, and the other methods test
// for that.
void MailDatabase::Open() {
    Check(MAPIInitialize(nullptr), kConstruct, 50);
    // Set as soon as MAPIInitialize has succeeded, so that Close balances it with one
    // MAPIUninitialize even if a later step throws.
    m_MapiInitialized = true;
    Check(MAPILogonEx(0, nullptr, nullptr, 0, &m_Session), kConstruct, 54);
    IMapiTable* rawTable = nullptr;
    Check(m_Session->GetMsgStoresTable(0, &rawTable), kConstruct, 58);
    Held<IMapiTable> table(rawTable);
    // The order here fixes the positions read below: props[0] is the name and props[1] the entry
    // id.
    const ULONG columns[] = {PR_DISPLAY_NAME, PR_ENTRYID};
    Check(table->SetColumns(columns, 2, 0), kConstruct, 66);
    // Rows come one at a time. An empty row set is the end of the table, and a failed read ends
    // the search in the same way, as a store not found.
    for (;;) {
        MapiRowSet* rawRows = nullptr;
        if (FAILED(table->QueryRows(1, 0, &rawRows)) || !rawRows) break;
        std::unique_ptr<MapiRowSet, RowsFreer> rows(rawRows);
        if (rows->rows.size() != 1) break;
        const MapiRow& row = rows->rows[0];
        // MAPI puts an error tag in place of a column that a row lacks, so comparing the tags
        // passes over stores without a name or an id.
        if (row.props.size() < 2 || row.props[0].tag != PR_DISPLAY_NAME || row.props[1].tag != PR_ENTRYID)
            continue;
        if (BString(row.props[0].text).caselessEqual(m_StoreName) != 1) continue;
        const std::string& id = row.props[1].bytes;
        Check(m_Session->OpenMsgStore(0, static_cast<ULONG>(id.size()), Bytes(id), nullptr, 0, &m_Store),
              kConstruct, 90);
        // Kept for DeleteStore, which names the store by its entry id and not by the open pointer.
        m_StoreID.Init(static_cast<ULONG>(id.size()), Bytes(id));
        break;
    }
    if (!m_Store) return;
    // This object holds one reference to the sink, given up either in the failure branch below or
    // in ReleaseSink. m_Connection has a meaning only while m_Sink is set.
    m_Sink = new MailStoreAdviseSink;
    if (FAILED(m_Store->Advise(0, nullptr, kAdviseEvents, m_Sink, &m_Connection))) {
        // The results of this database will not be kept live.
        m_Sink->Release();
        m_Sink = nullptr;
    }
}

// Unadvise comes first, so that the store drops its registration while the sink still exists. The
// connection number belongs to m_Store, so this must run before the store is released. A second
// call finds m_Sink null and does nothing.
void MailDatabase::ReleaseSink() {
    if (!m_Sink) return;
    if (m_Store) m_Store->Unadvise(m_Connection);
    m_Sink->Release();
    m_Sink = nullptr;
}

// Undoes Open in reverse order. Each step tests its member and then clears it, so Close can follow
// an Open that stopped halfway and can run twice, as it does when the destructor follows
// DeleteStore.
void MailDatabase::Close() {
    ReleaseSink();
    if (m_Store) {
        m_Store->Release();
        m_Store = nullptr;
    }
    if (m_Session) {
        m_Session->Logoff(0, 0, 0);
        m_Session->Release();
        m_Session = nullptr;
    }
    // This comes last because MAPI must stay initialized until its interfaces have been released.
    if (m_MapiInitialized) {
        m_MapiInitialized = false;
        MAPIUninitialize();
    }
}

// A null message class asks for the store's default receive folder. The caller must have tested
// m_Store and must release the folder returned, which the callers do through Held. The two numbers
// let an exception tell which caller and which of the two steps failed.
IMAPIFolder* MailDatabase::OpenInbox(const char* method, int receiveLine, int openLine) {
    std::string inbox;
    Check(m_Store->GetReceiveFolder(nullptr, 0, &inbox), method, receiveLine);
    ULONG type = 0;
    IMAPIProp* folder = nullptr;
    Check(m_Store->OpenEntry(static_cast<ULONG>(inbox.size()), Bytes(inbox), nullptr, 0, &type, &folder),
          method, openLine);
    return static_cast<IMAPIFolder*>(folder);
}

// Opens the folder for modification, since Delete and DeleteMessages remove messages through it.
// The caller releases the folder; entryId may be null, and is written only once the folder is
// open.
IMAPIFolder* MailDatabase::OpenSentItems(const char* method, int propsLine, int openLine,
                                         std::string* entryId) {
    const ULONG tag = PR_IPM_SENTMAIL_ENTRYID;
    ULONG count = 0;
    MapiPropValue* rawValues = nullptr;
    Check(m_Store->GetProps(&tag, 1, 0, &count, &rawValues), method, propsLine);
    Values values(rawValues);
    // A property the store lacks comes back under an error tag, so the tag is compared before the
    // bytes are taken as an id.
    const std::string sent = count == 1 && values.get()[0].tag == tag ? values.get()[0].bytes : std::string();
    ULONG type = 0;
    IMAPIProp* folder = nullptr;
    Check(m_Store->OpenEntry(static_cast<ULONG>(sent.size()), Bytes(sent), nullptr, MAPI_MODIFY, &type,
                             &folder),
          method, openLine);
    if (entryId) *entryId = sent;
    return static_cast<IMAPIFolder*>(folder);
}

// Hands the result what it needs to read itself again later (session, store, sink, folder ids and
// query) and then has it make its first listing. Without a store the result goes back empty and
// unattached.
boost::intrusive_ptr<Database::IQueryResult<MailMessage>> MailDatabase::Select(
    Database::IWhereCondition* where, Database::ISortBy* sortBy) {
    boost::intrusive_ptr<MailQueryResult> result(new MailQueryResult(m_Log));
    if (!m_Store) return result;
    // A null condition and a condition of another type both give null here; the inbox is then
    // listed without a condition and Sent Items is left out.
    auto* mailWhere = dynamic_cast<MailWhereCondition*>(where);
    result->Attach(m_Session, m_Store, m_Sink);

    // OpenInbox is not used because it keeps the entry id to itself, and the result needs that id
    // to find the folder again.
    std::string inboxId;
    Check(m_Store->GetReceiveFolder(nullptr, 0, &inboxId), kSelect, 200);
    ULONG type = 0;
    IMAPIProp* inboxFolder = nullptr;
    Check(m_Store->OpenEntry(static_cast<ULONG>(inboxId.size()), Bytes(inboxId), nullptr, 0, &type,
                             &inboxFolder),
          kSelect, 203);
    Held<IMAPIFolder> inbox(static_cast<IMAPIFolder*>(inboxFolder));
    result->AddFolder(static_cast<ULONG>(inboxId.size()), Bytes(inboxId), true);
    // Declared outside the branch so that the folder stays open until List has read it.
    Held<IMAPIFolder> sent;
    if (mailWhere && mailWhere->m_IncludeSentItems) {
        std::string sentId;
        sent.reset(OpenSentItems(kSelect, 217, 220, &sentId));
        result->AddFolder(static_cast<ULONG>(sentId.size()), Bytes(sentId), false);
    }
    // The result gets its own copies, so the caller's condition and order need not outlive this
    // call.
    result->SetQuery(
        mailWhere ? mailWhere->DeepCopy() : nullptr,
        sortBy ? std::make_shared<MailSortBy>(sortBy->GetField(), sortBy->GetDirection()) : nullptr);
    // The listing a reload of the result makes too, so that a list read
    // again equals a Select made then.
    std::vector<IMAPIFolder*> folders{inbox.get()};
    // The inbox comes first, in the same order as the AddFolder calls.
    if (sent) folders.push_back(sent.get());
    result->List(folders);
    return result;
}

// Inserting means sending: the message is created in the drafts folder, filled and submitted.
// Failures up to the submission throw, while a refused submission returns Unknown.
Database::DatabaseOperationResult MailDatabase::Insert(MailMessage& message) {
    if (!m_Store) return Database::DatabaseOperationResult::Unknown;
    const ULONG draftsTag = PR_CE_IPM_DRAFTS_ENTRYID;
    ULONG count = 0;
    MapiPropValue* rawValues = nullptr;
    Check(m_Store->GetProps(&draftsTag, 1, 0, &count, &rawValues), kInsert, 391);
    Values values(rawValues);
    const std::string drafts =
        count == 1 && values.get()[0].tag == draftsTag ? values.get()[0].bytes : std::string();
    ULONG type = 0;
    IMAPIProp* rawFolder = nullptr;
    Check(m_Store->OpenEntry(static_cast<ULONG>(drafts.size()), Bytes(drafts), nullptr, MAPI_MODIFY, &type,
                             &rawFolder),
          kInsert, 394);
    Held<IMAPIFolder> folder(static_cast<IMAPIFolder*>(rawFolder));
    IMessage* rawMessage = nullptr;
    Check(folder->CreateMessage(nullptr, 0, &rawMessage), kInsert, 397);
    Held<IMessage> created(rawMessage);

    // The name is compared with case here: only "SMS" sends as a text.
    const bool sms = m_StoreName == kSmsStore;
    // The receiver goes in whole as one address: "a; b" makes a single recipient with that text,
    // not two.
    MapiAddressList recipients;
    recipients.entries.resize(1);
    recipients.entries[0].props = {
        platform::mapi::LongProp(PR_RECIPIENT_TYPE, MAPI_TO),
        platform::mapi::TextProp(PR_ADDRTYPE, sms ? u"SMS" : u"Mail"),
        platform::mapi::TextProp(PR_EMAIL_ADDRESS, std::u16string(message.GetReceiver().View()))};
    Check(created->ModifyRecipients(MODRECIP_ADD, &recipients), kInsert, 426);

    // A text message carries its text as its subject; a mail keeps its
    // subject and has its text as the plain body.
    std::vector<MapiPropValue> props;
    if (sms) {
        props = {platform::mapi::TextProp(PR_SUBJECT, std::u16string(message.GetBody().View())),
                 platform::mapi::LongProp(PR_MESSAGE_FLAGS, kNewMessageFlags),
                 platform::mapi::LongProp(PR_MSG_STATUS, kSmsStatus)};
    } else {
        // The body travels as UTF-8 bytes, unlike the subject, which is UTF-16 text. The
        // MSGSTATUS_HAS_PR_BODY bit set below goes with it.
        MapiPropValue body;
        body.tag = PR_BODY;
        body.bytes = message.GetBody().ToUtf8();
        props = {platform::mapi::TextProp(PR_SUBJECT, std::u16string(message.GetSubject().View())), body,
                 platform::mapi::LongProp(PR_MESSAGE_FLAGS, kNewMessageFlags),
                 platform::mapi::LongProp(PR_MSG_STATUS, kMailStatus | MSGSTATUS_HAS_PR_BODY)};
    }
    // Recipient and properties must both be on the message before SubmitMessage hands it over.
    Check(created->SetProps(static_cast<ULONG>(props.size()), props.data(), nullptr), kInsert, 450);
    return SUCCEEDED(created->SubmitMessage(0)) ? Database::DatabaseOperationResult::Success
                                                : Database::DatabaseOperationResult::Unknown;
}

// Tries the inbox and then Sent Items, because the id does not tell which folder holds the
// message. An outright failure in the inbox returns Unknown without a second try.
Database::DatabaseOperationResult MailDatabase::Delete(MailMessage& message) {
    if (!m_Store) return Database::DatabaseOperationResult::Unknown;
    const MessageID& id = message.GetID();
    MapiEntryList entries;
    entries.entryIds.emplace_back(reinterpret_cast<const char*>(id.GetBuffer()), id.GetLength());
    HRESULT hr;
    {
        Held<IMAPIFolder> inbox(OpenInbox(kDelete, 499, 502));
        hr = inbox->DeleteMessages(&entries, 0, nullptr, 0);
    }
    // This warning is a success code, so it has to be tested before SUCCEEDED. With a single id in
    // the list it means that the message was not deleted from this folder.
    if (hr == MAPI_W_PARTIAL_COMPLETION) {
        Held<IMAPIFolder> sent(OpenSentItems(kDelete, 522, 525, nullptr));
        hr = sent->DeleteMessages(&entries, 0, nullptr, 0);
        if (hr == MAPI_W_PARTIAL_COMPLETION) return Database::DatabaseOperationResult::DoesNotExist;
    }
    return SUCCEEDED(hr) ? Database::DatabaseOperationResult::Success
                         : Database::DatabaseOperationResult::Unknown;
}

// Splits the ids by folder so that one delete call per folder is enough. With A, B and C given and
// A and C in the inbox, fromInbox gets A and C and fromSent gets B. Null pointers are passed over.
Database::DatabaseOperationResult MailDatabase::DeleteMessages(const std::vector<MailMessage*>& messages) {
    if (!m_Store) return Database::DatabaseOperationResult::Unknown;
    if (messages.empty()) return Database::DatabaseOperationResult::Success;
    MapiEntryList fromInbox, fromSent;
    // Sent Items is the last folder tried: a message it passes over is in
    // neither folder, so none is named twice there.
    std::unordered_set<std::string> toSent;
    // insert copies the id, so the string can still be moved into the list afterwards.
    const auto sendToSent = [&](std::string entry) {
        if (toSent.insert(entry).second) fromSent.entryIds.push_back(std::move(entry));
    };
    {
        Held<IMAPIFolder> inbox(OpenInbox(kDelete, 499, 502));
        // Which of them the inbox holds, from its list of entry ids: the
        // store names a message by one entry id at a time. It lists only
        // these messages, found by their numbers (a store that cannot
        // restrict its table lists them all).
        std::unordered_set<std::string> held;
        IMapiTable* rawTable = nullptr;
        Check(inbox->GetContentsTable(0, &rawTable), kDelete, 504);
        Held<IMapiTable> table(rawTable);
        MapiRestriction given;
        for (MailMessage* message : messages) {
            if (!message) continue;
            const MessageID& id = message->GetID();
            given.children.push_back(platform::mapi::PropertyIs(platform::mapi::BinaryProp(
                PR_ENTRYID, std::string(reinterpret_cast<const char*>(id.GetBuffer()), id.GetLength()))));
        }
        // The result is ignored because an unrestricted table merely makes held larger; the ids
        // are still looked up one by one below.
        table->Restrict(&given, 0);
        const ULONG column = PR_ENTRYID;
        Check(table->SetColumns(&column, 1, 0), kDelete, 506);
        ULONG count = 0;
        Check(table->GetRowCount(0, &count), kDelete, 508);
        // A store may return fewer rows than asked for: with 25 rows in batches of 10, count goes
        // 25, 15, 5, 0. The min keeps the unsigned count from wrapping, and an empty batch ends
        // the loop if the folder shrank meanwhile.
        while (count > 0) {
            MapiRowSet* rawRows = nullptr;
            Check(table->QueryRows(static_cast<LONG>(count), 0, &rawRows), kDelete, 511);
            std::unique_ptr<MapiRowSet, RowsFreer> rows(rawRows);
            if (!rows || rows->rows.empty()) break;
            count -= std::min<ULONG>(count, static_cast<ULONG>(rows->rows.size()));
            for (const MapiRow& row : rows->rows) {
                if (!row.props.empty() && row.props[0].tag == PR_ENTRYID) held.insert(row.props[0].bytes);
            }
        }
        for (MailMessage* message : messages) {
            if (!message) continue;
            const MessageID& id = message->GetID();
            std::string entry(reinterpret_cast<const char*>(id.GetBuffer()), id.GetLength());
            if (held.count(entry))
                fromInbox.entryIds.push_back(std::move(entry));
            else
                sendToSent(std::move(entry));
        }
        if (!fromInbox.entryIds.empty()) {
            const HRESULT hr = inbox->DeleteMessages(&fromInbox, 0, nullptr, 0);
            // A failure ends the whole operation here, before Sent Items is touched.
            if (FAILED(hr)) return Database::DatabaseOperationResult::Unknown;
            // Some were passed over (they left the inbox meanwhile, or the
            // list named them twice): those the store still holds are looked
            // for in Sent Items; the others are gone, most by this delete.
            if (hr == MAPI_W_PARTIAL_COMPLETION) {
                // The warning does not say which ids were passed over, so they are checked one by
                // one. For the list A, A the first deletes the message and the second is passed
                // over; StillHeld is then false for both and the result is Success.
                for (std::string& entry : fromInbox.entryIds) {
                    if (StillHeld(entry)) sendToSent(std::move(entry));
                }
            }
        }
    }
    if (fromSent.entryIds.empty()) return Database::DatabaseOperationResult::Success;
    Held<IMAPIFolder> sent(OpenSentItems(kDelete, 522, 525, nullptr));
    const HRESULT hr = sent->DeleteMessages(&fromSent, 0, nullptr, 0);
    // With several ids this tells that at least one was not deleted from Sent Items; others may
    // have been.
    if (hr == MAPI_W_PARTIAL_COMPLETION) return Database::DatabaseOperationResult::DoesNotExist;
    return SUCCEEDED(hr) ? Database::DatabaseOperationResult::Success
                         : Database::DatabaseOperationResult::Unknown;
}

// Opens the object just to see whether it can be opened, and releases it at once. Any failure
// counts as not held. m_Store must not be null.
bool MailDatabase::StillHeld(const std::string& entryId) {
    ULONG type = 0;
    IMAPIProp* object = nullptr;
    if (FAILED(m_Store->OpenEntry(static_cast<ULONG>(entryId.size()), Bytes(entryId), nullptr, 0, &type,
                                  &object)) ||
        !object)
        return false;
    object->Release();
    return true;
}

Database::DatabaseOperationResult MailDatabase::Update(MailMessage&) {
    return Database::DatabaseOperationResult::InvalidOperation;
}

// Reads the count that the inbox folder keeps as a property, without walking its messages. Unread
// messages in other folders do not count, and a missing property gives 0.
int MailDatabase::GetUnreadMessageCount() {
    if (!m_Store) return 0;
    Held<IMAPIFolder> inbox(OpenInbox(kUnread, 623, 626));
    const ULONG tag = PR_CONTENT_UNREAD;
    ULONG count = 0;
    MapiPropValue* rawValues = nullptr;
    Check(inbox->GetProps(&tag, 1, 0, &count, &rawValues), kUnread, 633);
    Values values(rawValues);
    return count == 1 && values.get()[0].tag == tag ? static_cast<int>(values.get()[0].ul) : 0;
}

// The session compares the ids because MAPI allows two different byte strings to name one object.
// A failed comparison counts as different.
bool MailDatabase::CompareIDs(const MessageID& a, const MessageID& b) {
    if (!m_Store || !m_Session) return false;
    ULONG same = 0;
    return SUCCEEDED(m_Session->CompareEntryIDs(a.GetLength(), a.GetBuffer(), b.GetLength(), b.GetBuffer(), 0,
                                                &same)) &&
           same == 1;
}

// Works by name and not through m_Store, so it runs even when no store was opened. The temporary
// string gives the call a zero-terminated name and lives until the call returns.
void MailDatabase::Synchronize() {
    MailSyncMessages(std::u16string(m_StoreName.View()).c_str(), kSyncFlags);
}

// True only if both settings are present and on: reply on with forward off gives false. A failed
// read gives false too and does not throw.
bool MailDatabase::GetUseSignatureReplyForwardProperty() {
    if (!m_Store) return false;
    const ULONG tags[] = {kUseSignatureReply, kUseSignatureForward};
    ULONG count = 0;
    MapiPropValue* rawValues = nullptr;
    if (FAILED(m_Store->GetProps(tags, 2, MAPI_UNICODE, &count, &rawValues)) || !rawValues) return false;
    Values values(rawValues);
    return count == 2 && values.get()[0].tag == tags[0] && values.get()[0].b &&
           values.get()[1].tag == tags[1] && values.get()[1].b;
}

// The sink goes first, while the store it is registered with is still open. The session must
// outlast DeleteMsgStore, so Close comes last.
void MailDatabase::DeleteStore() {
    if (HWND window = FindWindow(kMessagingWindowClass, nullptr)) PostMessage(window, WM_CLOSE, 0, 0);
    ReleaseSink();
    if (m_Session) {
        m_Session->DeleteMsgStore(m_StoreID.GetLength(), m_StoreID.GetBuffer());
        m_StoreID.Init(0, nullptr);
    }
    Close();
}

}  // namespace Veltra::Services::Messaging

// The message stores' contents in the mail interface's stand-in: a store's
// folders (inbox, Sent Items and the folder where new messages are made),
// its messages with their properties, recipients and bodies, and the
// notifications of their changes, kept in the store database of the device
// root (platform/mapi.h). Changes made by any process reach every advise
// sink of the store, on the stand-in's own delivery thread, changes made
// together in one call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"
#include "platform/mapi.h"

#define MAPI_UNICODE 0x80000000u
#define MAPI_MODIFY 0x00000001u

#define MAPI_STORE 1u
#define MAPI_FOLDER 3u
#define MAPI_MESSAGE 5u

#define MAPI_E_CORRUPT_DATA ((HRESULT)0x8004011BL)
#define MAPI_E_NO_RECIPIENTS ((HRESULT)0x80040607L)
#define MAPI_W_PARTIAL_COMPLETION ((HRESULT)0x00040680L)

#define MODRECIP_ADD 0x00000002u
#define MAPI_TO 1u
#define MAPI_CC 2u
#define MAPI_BCC 3u

// The store could not tell the sink every change since its last
// notification (its process fell behind what the store keeps of its
// changes): what the sink holds of the store is to be read again. Of the
// store (MAPI_STORE, its entry identifier), and heard whatever the mask.
#define fnevCriticalError 0x00000001u
#define fnevObjectCreated 0x00000004u
#define fnevObjectDeleted 0x00000008u
#define fnevObjectModified 0x00000010u
#define fnevObjectMoved 0x00000020u
#define fnevObjectCopied 0x00000040u

#define MSGFLAG_READ 0x00000001u
#define MSGFLAG_UNSENT 0x00000008u

#define PR_MESSAGE_CLASS 0x001A001Fu
#define PR_SUBJECT 0x0037001Fu
#define PR_CONTENT_LENGTH 0x00090003u
#define PR_SENDER_NAME 0x0C1A001Fu
#define PR_SENDER_EMAIL_ADDRESS 0x0C1F001Fu
#define PR_RECIPIENT_TYPE 0x0C150003u
#define PR_MESSAGE_DELIVERY_TIME 0x0E060040u
#define PR_MESSAGE_FLAGS 0x0E070003u
#define PR_MSG_STATUS 0x0E170003u
// A contents-table column: the display names of the message's To
// recipients, joined by "; " (empty for none).
#define PR_DISPLAY_TO 0x0E04001Fu
#define PR_PARENT_ENTRYID 0x0E090102u
#define PR_BODY 0x1000001Eu
#define PR_BODY_HTML 0x1013001Eu
#define PR_ADDRTYPE 0x3002001Fu
#define PR_EMAIL_ADDRESS 0x3003001Fu
#define PR_CONTENT_COUNT 0x36020003u
#define PR_CONTENT_UNREAD 0x36030003u
#define PR_IPM_SENTMAIL_ENTRYID 0x35E40102u
// The store's folder in which new messages are made.
#define PR_CE_IPM_DRAFTS_ENTRYID 0x81040102u
// A contents-table column and restriction property: the sender's address
// bare, as a reader takes it out of "Name <address>": what lies between its
// last '<' and its last '>', or the whole address without them.
#define PR_CE_SENDER_BARE_ADDRESS 0x8105001Fu
// A message's MIME source, and the status bits that say which bodies exist.
#define PR_CE_MIME_TEXT 0x81030102u
#define MSGSTATUS_HAS_PR_CE_MIME_TEXT 0x08000000u
#define MSGSTATUS_HAS_PR_BODY 0x10000000u
#define MSGSTATUS_HAS_PR_BODY_HTML 0x80000000u

// Memory the caller frees with MAPIFreeBuffer: buffers of MAPIAllocateBuffer
// (zeroed) and the value arrays GetProps hands out.
HRESULT MAPIAllocateBuffer(ULONG size, LPVOID* buffer);
ULONG MAPIFreeBuffer(LPVOID buffer);

// Properties of a store, folder or message. GetProps answers each tag in
// order; a property the object lacks comes back as (id << 16) | PT_ERROR
// with MAPI_W_ERRORS_RETURNED. Values are freed with MAPIFreeBuffer.
//
// A call of these interfaces that writes (SetProps, ModifyRecipients,
// SubmitMessage, CreateMessage, DeleteMessages, DeleteMsgStore) answers
// MAPI_E_CALL_FAILED, having changed nothing, when the store cannot be
// written: another process kept its write lock past the busy wait.
// MAPI_E_NOT_FOUND is only for an object that is gone.
class IMAPIProp {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT GetProps(const ULONG* tags, ULONG count, ULONG flags, ULONG* valueCount,
                             MapiPropValue** values) = 0;
    // Writes the values through to the store (whether the object was opened
    // with MAPI_MODIFY is not checked); problems are not reported.
    virtual HRESULT SetProps(ULONG count, const MapiPropValue* values, void* problems) = 0;

protected:
    virtual ~IMAPIProp() = default;
};

// What changed: the object's entry identifier and type, its folder and, for
// a move, where it was; for a change, the tags that changed.
struct OBJECT_NOTIFICATION {
    std::string entryId;
    ULONG objectType = 0;
    std::string parentId;
    std::string oldId;
    std::string oldParentId;
    std::vector<ULONG> changedTags;
};

struct NOTIFICATION {
    ULONG ulEventType = 0;
    OBJECT_NOTIFICATION obj;
    // The stand-in's own: the change's place in the store's journal, which
    // a reading of the store compares with (platform::mapi::StoreReading);
    // 0 for fnevCriticalError.
    int64_t journalPosition = 0;
};

// The interface id a sink answers in QueryInterface.
extern const IID IID_IMAPIAdviseSink;

class IMAPIAdviseSink {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Called on the stand-in's delivery thread, never the caller's.
    virtual ULONG OnNotify(ULONG count, NOTIFICATION* notifications) = 0;

protected:
    virtual ~IMAPIAdviseSink() = default;
};

// The entry identifiers of DeleteMessages.
struct MapiEntryList {
    std::vector<std::string> entryIds;
};

// The recipients of ModifyRecipients, each one row of properties
// (PR_RECIPIENT_TYPE, PR_ADDRTYPE, PR_EMAIL_ADDRESS, PR_DISPLAY_NAME).
struct MapiAddressList {
    std::vector<MapiRow> entries;
};

class IMessage : public IMAPIProp {
public:
    // MODRECIP_ADD adds the entries; a recipient without a display name
    // takes its address as one, as address resolution does.
    virtual HRESULT ModifyRecipients(ULONG flags, const MapiAddressList* recipients) = 0;
    // Queues the message for sending: it leaves for Sent Items, sent and
    // read. MAPI_E_NO_RECIPIENTS when it has no recipient.
    virtual HRESULT SubmitMessage(ULONG flags) = 0;
    // Rows of PR_RECIPIENT_TYPE, PR_ADDRTYPE, PR_EMAIL_ADDRESS and
    // PR_DISPLAY_NAME; MAPI_E_NO_RECIPIENTS when there are none.
    virtual HRESULT GetRecipientTable(ULONG flags, IMapiTable** table) = 0;
    // A stream over the property's bytes (text properties as stored);
    // MAPI_E_NOT_FOUND when the message lacks it, MAPI_E_CORRUPT_DATA
    // (traced) when the store is damaged where it is read. A bytes value (a
    // body, a MIME source) is read from the store only as far as the stream
    // is read, all of it as the value stood when the stream was opened; a
    // page the store lost fails the read that reaches it as damage. The
    // stream holds a connection and its snapshot until it is released, so
    // readers release it once they have read.
    virtual HRESULT OpenProperty(ULONG tag, const void* iid, ULONG options, ULONG flags,
                                 IStream** stream) = 0;
};

class IMAPIFolder : public IMAPIProp {
public:
    // One row a message, in the order they arrived, with the messages'
    // properties as columns (PR_ENTRYID by default). The table lists its
    // messages when rows are first asked for after it was made, sorted or
    // restricted: that listing (of message numbers only) fixes its rows and
    // their order, and counts them. Each QueryRows then reads the values of
    // its own rows only, as they are then: a message deleted since shows
    // its identifiers alone. Between calls the table holds no snapshot of
    // the store, however long it is held. A bytes value of more than 255 bytes (a body, a
    // MIME source) shows its first 255; the whole one is read through the
    // message, and sorts by its whole value. A listing or read that meets
    // damage of the store answers MAPI_E_CORRUPT_DATA (traced), never the
    // rows read before it, and leaves the table as it was.
    // Restrict answers, by the store's indexes: RES_PROPERTY on PR_ENTRYID,
    // PR_SENDER_EMAIL_ADDRESS and PR_CE_SENDER_BARE_ADDRESS; a
    // RES_SUBRESTRICTION on PR_MESSAGE_RECIPIENTS of RES_CONTENT on a
    // recipient's PR_DISPLAY_NAME; RES_BITMASK on PR_MSG_STATUS; and RES_OR
    // of these.
    virtual HRESULT GetContentsTable(ULONG flags, IMapiTable** table) = 0;
    // A new message in this folder, stored at once.
    virtual HRESULT CreateMessage(const void* iid, ULONG flags, IMessage** message) = 0;
    // Deletes the listed messages of this folder; MAPI_W_PARTIAL_COMPLETION
    // when some of them are not in it.
    virtual HRESULT DeleteMessages(const MapiEntryList* entries, UINT_PTR uiParam, void* progress,
                                   ULONG flags) = 0;
};

class IMsgStore : public IMAPIProp {
public:
    // Notifications of the events in `eventMask` about the store's objects
    // (any identifier is accepted; the store's objects are reported).
    virtual HRESULT Advise(ULONG size, const BYTE* entryId, ULONG eventMask, IMAPIAdviseSink* sink,
                           ULONG* connection) = 0;
    // After it returns, the sink is not called again (also when a
    // delivery is under way on another thread; from inside OnNotify the
    // current delivery ends with that sink).
    virtual HRESULT Unadvise(ULONG connection) = 0;
    // The inbox's entry identifier (the message class is not used).
    virtual HRESULT GetReceiveFolder(LPCWSTR messageClass, ULONG flags, std::string* entryId) = 0;
    // A folder (MAPI_FOLDER) or message (MAPI_MESSAGE) of this store, for
    // reading (0) or with MAPI_MODIFY; MAPI_E_NOT_FOUND when none.
    virtual HRESULT OpenEntry(ULONG size, const BYTE* entryId, const void* iid, ULONG flags,
                              ULONG* objectType, IMAPIProp** object) = 0;
};

// The messaging program: shows a message, asks an account to synchronise.
HRESULT MailDisplayMessage(const BYTE* entryId, ULONG size);
HRESULT MailSyncMessages(LPCWSTR account, DWORD flags);

namespace platform {
namespace mapi {

enum class FolderKind : int { Inbox = 1, SentItems = 2, Drafts = 3 };

struct Recipient {
    ULONG type = MAPI_TO;
    std::u16string address;
    std::u16string name;
    std::u16string addressType = u"SMTP";
};

// A message as the phone's transports deliver it. Which bodies it has sets
// the status bits; `props` adds or replaces further properties.
struct IncomingMessage {
    std::u16string messageClass = u"IPM.Note";
    std::u16string senderName;
    std::u16string senderAddress;
    std::u16string subject;
    FILETIME deliveryTime{};
    ULONG flags = 0;
    std::string plainBody;  // UTF-8
    std::string htmlBody;
    std::string mimeSource;
    std::vector<Recipient> recipients;
    std::vector<MapiPropValue> props;
};

// Values of one property, for SetProps, recipients and the hooks below.
inline MapiPropValue LongProp(ULONG tag, ULONG value) {
    MapiPropValue prop;
    prop.tag = tag;
    prop.ul = value;
    return prop;
}
inline MapiPropValue TextProp(ULONG tag, std::u16string text) {
    MapiPropValue prop;
    prop.tag = tag;
    prop.text = std::move(text);
    return prop;
}
inline MapiPropValue BinaryProp(ULONG tag, std::string bytes) {
    MapiPropValue prop;
    prop.tag = tag;
    prop.bytes = std::move(bytes);
    return prop;
}

// A sender address bare, as PR_CE_SENDER_BARE_ADDRESS gives it: what lies
// between its last '<' and its last '>', or the whole address when it has
// no such pair.
std::u16string_view BareAddress(std::u16string_view address);

// Terms of a contents table's restriction (IMapiTable::Restrict): the
// property equals the value; some recipient's display name is `name`
// whole (`flags`: FL_FULLSTRING, with FL_IGNORECASE or not); the message's
// status has some bit of `mask` set.
inline MapiRestriction PropertyIs(MapiPropValue value) {
    MapiRestriction term;
    term.type = RES_PROPERTY;
    term.op = RELOP_EQ;
    term.tag = value.tag;
    term.value = std::move(value);
    return term;
}
inline MapiRestriction RecipientNamed(std::u16string name, ULONG flags) {
    MapiRestriction content;
    content.type = RES_CONTENT;
    content.op = flags;
    content.tag = PR_DISPLAY_NAME;
    content.value = TextProp(PR_DISPLAY_NAME, std::move(name));
    MapiRestriction recipients;
    recipients.type = RES_SUBRESTRICTION;
    recipients.tag = PR_MESSAGE_RECIPIENTS;
    recipients.children.push_back(std::move(content));
    return recipients;
}
inline MapiRestriction StatusHas(ULONG mask) {
    MapiRestriction term;
    term.type = RES_BITMASK;
    term.op = BMR_NEZ;
    term.tag = PR_MSG_STATUS;
    term.mask = mask;
    return term;
}

// The message's entry identifier, or "" when the store does not exist or
// cannot be written.
std::string DeliverMessage(std::u16string_view storeName, const IncomingMessage& message,
                           FolderKind folder = FolderKind::Inbox);
// Many messages in one write, as a store is filled at once: one change,
// which a sink hears as one notification of several objects. Their entry
// identifiers in order, or all "" when any could not be added.
std::vector<std::string> DeliverMessages(std::u16string_view storeName,
                                         const std::vector<IncomingMessage>& messages,
                                         FolderKind folder = FolderKind::Inbox);
// What another program does to a message: change properties, move it to
// another folder of its store, delete it. False when it does not exist, or
// when the store cannot be written (as the calls above).
bool ChangeMessage(std::string_view entryId, const std::vector<MapiPropValue>& props);
bool MoveMessage(std::string_view entryId, FolderKind folder);
// A move after which the message has a new entry identifier, as some stores
// renumber what they move: the new one, or "" when the message does not exist
// or the store cannot be written.
std::string MoveMessageAsNew(std::string_view entryId, FolderKind folder);
// From now on the message cannot give the property: GetProps answers it with
// the whole tag PT_ERROR, as a damaged message does.
bool DamageMessageProperty(std::string_view entryId, ULONG tag);
bool DeleteMessage(std::string_view entryId);
// The entry identifiers of a folder's messages, oldest first.
std::vector<std::string> FolderMessages(std::u16string_view storeName, FolderKind folder);
// A property of the store itself (the signature settings, say).
bool SetStoreProperty(std::u16string_view storeName, const MapiPropValue& value);

// Reads of the stores on this thread that see them as one commit left them,
// for as long as it lives: every folder's contents table listed, and every
// folder, message or store opened or asked for its properties or recipients
// on this thread reads that one state. Bodies streamed with OpenProperty
// are read as they stand when opened. JournalPosition() is the last change of
// the stores' journal that this state holds: a notification whose
// journalPosition is not past it tells of a change already read. One made
// while another lives on the thread shares it. Writes of this thread are
// writes as ever, unseen by it. When the stores cannot be read, reads are
// each as without it and JournalPosition() is 0.
class StoreReading {
public:
    StoreReading();
    ~StoreReading();
    StoreReading(const StoreReading&) = delete;
    StoreReading& operator=(const StoreReading&) = delete;
    int64_t JournalPosition() const { return m_position; }

private:
    int64_t m_position = 0;
    bool m_outermost = false;
};

// How many times this process has opened a message of any store (OpenEntry
// of a message's entry identifier): what a caller read message by message.
size_t MessagesOpened();
// How many times this process's delivery thread has woken: for a change, to
// look again at a write under way, or at a call of the process's own.
size_t DeliveryWakes();

// What the messaging program was asked, oldest first, by any process.
std::vector<std::string> DisplayedMessages();
struct SyncRequest {
    std::u16string account;
    DWORD flags = 0;
};
std::vector<SyncRequest> SyncRequests();

}  // namespace mapi
}  // namespace platform

// One message of a message store as the messaging services hand it out: its
// entry identifier, the properties read on first use, its body as plain
// text from whichever source the store keeps (MIME source, plain or HTML
// body), and the phone messaging program's actions on it (show, forward,
// answer). Used on the UI thread and on the store's notification thread; it
// takes no lock of its own.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <string>

#include "corvane/BString.h"
#include "corvane/IBinarySerializable.h"
#include "corvane/Log.h"
#include "corvane/ScriptLifeline.h"
#include "platform/mapi_store.h"
#include "veltra/services/messaging/MessageType.h"
#include "veltra/services/time/Time.h"

namespace Veltra::Services::Messaging {

using Bstrlib::BString;

// A message's entry identifier: an owned copy of its bytes. Two ids are
// compared only through their store, never byte by byte.
class MessageID : public IBinarySerializable {
public:
    MessageID() = default;
    MessageID(const MessageID& other);
    MessageID& operator=(const MessageID& other);
    ~MessageID() override;

    void ToBinaryData(BinaryRegistryData& out) override;
    bool FromBinaryData(const BinaryRegistryData& in) override;

    // Replaces the bytes with a copy of these (none for length 0). Throws
    // Veltra::Services::Database::Exception, leaving the id empty, when no memory is left.
    void Init(ULONG length, const BYTE* bytes);

    const BYTE* GetBuffer() const { return m_Buffer; }
    ULONG GetLength() const { return m_Length; }

private:
    BYTE* m_Buffer = nullptr;
    ULONG m_Length = 0;
};

// Scripts may keep a message of a result after the result let it go: their
// handles go stale with it.
class MailMessage : public corvane::ScriptTracked {
public:
    MailMessage() = default;
    ~MailMessage();
    MailMessage(const MailMessage&) = delete;
    MailMessage& operator=(const MailMessage&) = delete;

    // Takes the id and a reference to the store and forgets what was loaded;
    // an already opened message stays open.
    void Init(const MessageID& id, IMsgStore* store);
    // Init, then takes the properties from a contents-table row of the mail
    // database's columns, so that a listed message is opened only when its
    // body is read, it is written to, or its receiver is asked for and the
    // row lists several To names. A row that cannot stand for a load leaves
    // the message unloaded. A row without the To names leaves them to
    // TakeToNames.
    void InitFromRow(const MessageID& id, IMsgStore* store, const MapiRow& row);
    // Loaded from a row that lacked the To names, which were not told since.
    bool AwaitsToNames() const { return m_Loaded && m_ReceiverUnread && !m_ToNamesTold; }
    // The To names (PR_DISPLAY_TO) of a message that awaits them, read apart
    // from its row: the receiver when they tell it, as a row's would.
    void TakeToNames(const MapiPropValue& names);
    // The log that reading the body traces to (its detail level names the
    // chosen character set); none by default.
    void SetLog(boost::intrusive_ptr<Log::IScopedLog> log) { m_Log = std::move(log); }
    // Opens the message when needed and reads its properties and receiver;
    // without force a loaded message answers true at once.
    bool LoadProperties(bool force);
    // The properties were read whole, by a load or from a row.
    bool IsLoaded() const { return m_Loaded; }
    // Reads the receiver that the row of a listed message could not tell
    // (several To names, or none read); nothing for any other message. A
    // read that fails leaves the message to a whole load.
    void KnowReceiver();

    // The getters load first and answer from what is known, also when the
    // load failed.
    MessageType GetMessageType();
    BString GetSender();
    // Every double quote comes with a backslash before it.
    BString GetSenderAddress();
    BString GetSubject();
    Services::Time::Time GetTimeReceived();
    ULONG GetSize();
    const MessageID& GetID() const { return m_ID; }
    // The last To recipient's display name, or the MIME source's "to".
    BString GetReceiver();
    BString GetBody();
    bool IsBodyPlainText();
    bool IsBodyHTML();
    bool GetUnread();
    // Writes the read flag of a message that was loaded or listed (opening
    // it when needed); what GetUnread answers changes with the next forced
    // load.
    void SetUnread(bool unread);

    // Announces the reading page and has the messaging program show it.
    void ShowMessageInShell();
    bool Forwardable();
    void Forward();
    void ReplyBySMS();
    void ReplyByMMS();

    // The text between the last "<" and the last ">", or the whole text.
    static BString GetRawAddress(const BString& address);

private:
    bool OpenMessage();
    // The last To recipient's display name from the opened message's
    // recipients; false when they cannot be read.
    bool ReadReceiver();
    // The properties of kMessageTags' order; false when a required one is an
    // error.
    bool TakeValues(const MapiPropValue* values, size_t count);
    // The receiver from the To names, when they tell it.
    void TellReceiver(const MapiPropValue& names);
    // A body source as a stream at its start, and its size; E_INVALIDARG when
    // the message cannot be opened.
    HRESULT OpenBody(ULONG tag, platform::ComPtr<IStream>& stream, ULONG& size);
    // A body source's bytes; E_INVALIDARG when the message cannot be opened.
    HRESULT ReadBody(ULONG tag, std::string& bytes);
    // The MIME source read into the reader, for the outputs that are not null;
    // for the receiver alone, only as far as the end of its own headers.
    HRESULT ParseMimeBody(BString* receiver, BString* body);
    BString HtmlBody();

    bool m_Loaded = false;
    // Loaded from a row whose To names could not be told apart, or that
    // lacked them.
    bool m_ReceiverUnread = false;
    // The To names were seen, in the row or after it.
    bool m_ToNamesTold = false;
    bool m_MimeParsed = false;
    MessageID m_ID;
    ULONG m_Status = 0;
    ULONG m_Flags = 0;
    ULONG m_ContentLength = 0;
    BString m_Receiver;
    BString m_SenderName;
    BString m_SenderAddress;
    BString m_Subject;
    BString m_MessageClass;
    Services::Time::Time m_DeliveryTime;
    IMessage* m_Message = nullptr;
    IMsgStore* m_Store = nullptr;
    boost::intrusive_ptr<Log::IScopedLog> m_Log;
};

}  // namespace Veltra::Services::Messaging

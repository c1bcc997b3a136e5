#include "veltra/services/messaging/MailMessage.h"

#include <algorithm>
#include <new>
#include <vector>

#include "corvane/RegistryKey.h"
#include "platform/crt.h"
#include "platform/debug_output.h"
#include "platform/loader.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "veltra/services/database/Exception.h"
#include "veltra/services/messaging/Charsets.h"
#include "veltra/services/messaging/MailHtml.h"
#include "veltra/services/messaging/MimeBody.h"
#include "veltra/services/shell/Shell.h"

namespace Veltra::Services::Messaging {

using Bstrlib::BString;

namespace {

constexpr int kInitLine = 49;

constexpr ULONG kMessageTags[] = {PR_ENTRYID,       PR_SENDER_NAME,           PR_SENDER_EMAIL_ADDRESS,
                                  PR_SUBJECT,       PR_MESSAGE_DELIVERY_TIME, PR_CONTENT_LENGTH,
                                  PR_MESSAGE_CLASS, PR_MESSAGE_FLAGS,         PR_MSG_STATUS};
// Positions whose unreadable value leaves the message incomplete: entry id,
// sender address, delivery time, content length, message class.
constexpr bool kRequired[] = {true, false, true, false, true, true, true, false, false};

constexpr unsigned int kEmailReadMessage = 14;
constexpr unsigned int kMessagingReadMessage = 18;

constexpr char16_t kMmsTransport[] = u"MMSTransport.Dll";
constexpr char16_t kForwardExport[] = u"ForwardMsgWithUI";
using ForwardMsgWithUIProc = HRESULT (*)(const BYTE* entryId, ULONG size);

constexpr char16_t kMessagingProgram[] = u"tmail.exe";

// The bytes of a body read from its stream at a time.
constexpr size_t kBodyReadPiece = 16 * 1024;

// The compose buffers: the subject line is made in 128 characters, the
// fields handed on hold 260.
constexpr size_t kSubjectLineLength = 128;
constexpr size_t kFieldLength = 260;

BString EscapeQuotes(std::u16string_view text) {
    if (text.find(u'"') == std::u16string_view::npos) return BString(text);
    std::u16string escaped;
    for (char16_t unit : text) {
        if (unit == u'"') escaped += u'\\';
        escaped += unit;
    }
    return BString(escaped);
}

void Debug(const char16_t* text) {
    OutputDebugString(text);
}

// The messaging program with these arguments after the option names.
void StartMessagingProgram(const std::u16string& commandLine) {
    CreateProcess(kMessagingProgram, commandLine.c_str(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                  nullptr, nullptr);
}

std::u16string Quoted(std::u16string_view value) {
    return platform::QuoteCommandLineArgument(value, true);
}

// Hands the bytes of a stream at its start to `take` in order, until it
// answers false: a memory stream's where they lie, in one block; any other's
// (the store's, which reads only what is asked of it) through a buffer that
// stays in cache, a piece at a time, so that a reader that stops early leaves
// the rest unread.
template <class Take>
HRESULT ReadBlocks(IStream* stream, Take take) {
    const BYTE* bytes = nullptr;
    size_t size = 0;
    if (SUCCEEDED(platform::StreamBytes(stream, &bytes, &size))) {
        if (size > 0) take(bytes, static_cast<ULONG>(size));
        return S_OK;
    }
    BYTE piece[kBodyReadPiece];
    ULONG read = 0;
    HRESULT hr = S_OK;
    while (SUCCEEDED(hr = stream->Read(piece, sizeof piece, &read)) && read > 0 && take(piece, read)) {
    }
    return hr;
}

// The MMS transport library with its forwarding entry, or null after
// saying why not.
HMODULE LoadMmsTransport(ForwardMsgWithUIProc& forward) {
    HMODULE library = LoadLibrary(kMmsTransport);
    if (!library) {
        Debug(u"[Veltra] Load MMSTransport.Dll failed.\r\n");
        return nullptr;
    }
    forward = reinterpret_cast<ForwardMsgWithUIProc>(GetProcAddress(library, kForwardExport));
    if (!forward) {
        Debug(u"[Veltra] ArcSoft does not support ForwardMsgWithUI().\r\n");
        FreeLibrary(library);
        return nullptr;
    }
    return library;
}

}  // namespace

// ---- MessageID ----

MessageID::MessageID(const MessageID& other) {
    Init(other.m_Length, other.m_Buffer);
}

MessageID& MessageID::operator=(const MessageID& other) {
    if (this != &other) Init(other.m_Length, other.m_Buffer);
    return *this;
}

MessageID::~MessageID() {
    delete[] m_Buffer;
}

void MessageID::ToBinaryData(BinaryRegistryData& out) {
    out = BinaryRegistryData(m_Buffer, m_Length);
}

bool MessageID::FromBinaryData(const BinaryRegistryData& in) {
    Init(in.size, in.data);
    return true;
}

void MessageID::Init(ULONG length, const BYTE* bytes) {
    delete[] m_Buffer;
    m_Buffer = nullptr;
    m_Length = 0;
    if (length == 0 || !bytes) return;
    m_Buffer = new (std::nothrow) BYTE[length];
    if (!m_Buffer) throw Database::Exception(1, "Veltra::database::MessageID::Init", kInitLine);
    std::copy(bytes, bytes + length, m_Buffer);
    m_Length = length;
}

// ---- MailMessage ----

MailMessage::~MailMessage() {
    if (m_Message) m_Message->Release();
    if (m_Store) m_Store->Release();
}

void MailMessage::Init(const MessageID& id, IMsgStore* store) {
    if (&id != &m_ID) m_ID = id;
    if (store) store->AddRef();
    if (m_Store) m_Store->Release();
    m_Store = store;
    m_Loaded = false;
    m_ReceiverUnread = false;
    m_ToNamesTold = false;
    m_MimeParsed = false;
    m_Status = 0;
    m_Flags = 0;
    m_ContentLength = 0;
}

bool MailMessage::OpenMessage() {
    if (m_Message) return true;
    if (!m_Store) return false;
    ULONG type = 0;
    IMAPIProp* object = nullptr;
    if (FAILED(m_Store->OpenEntry(m_ID.GetLength(), m_ID.GetBuffer(), nullptr, 0, &type, &object)) || !object)
        return false;
    if (type != MAPI_MESSAGE) {
        object->Release();
        return false;
    }
    m_Message = static_cast<IMessage*>(object);
    return true;
}

bool MailMessage::TakeValues(const MapiPropValue* values, size_t count) {
    bool complete = true;
    for (size_t i = 0; i < count; ++i) {
        const MapiPropValue& value = values[i];
        if (value.tag == PT_ERROR) {
            if (i < std::size(kRequired) && kRequired[i]) complete = false;
            continue;
        }
        switch (value.tag) {
            case PR_SENDER_NAME:
                m_SenderName = BString(value.text);
                break;
            case PR_SENDER_EMAIL_ADDRESS:
                m_SenderAddress = EscapeQuotes(value.text);
                break;
            case PR_SUBJECT:
                m_Subject = BString(value.text);
                break;
            case PR_MESSAGE_DELIVERY_TIME:
                m_DeliveryTime = Services::Time::Time(value.ft);
                break;
            case PR_CONTENT_LENGTH:
                m_ContentLength = value.ul;
                break;
            case PR_MESSAGE_CLASS:
                m_MessageClass = BString(value.text);
                break;
            case PR_MESSAGE_FLAGS:
                m_Flags = value.ul;
                break;
            case PR_MSG_STATUS:
                m_Status = value.ul;
                break;
            default:
                break;  // the entry id, and properties the message lacks
        }
    }
    return complete;
}

void MailMessage::InitFromRow(const MessageID& id, IMsgStore* store, const MapiRow& row) {
    Init(id, store);
    const size_t count = std::min(row.props.size(), std::size(kMessageTags));
    // A row that lacks a value the load needs leaves the message to its load.
    for (size_t i = 0; i < count; ++i) {
        if (kRequired[i] && PROP_TYPE(row.props[i].tag) == PT_ERROR) return;
    }
    if (count < std::size(kMessageTags) || !TakeValues(row.props.data(), count)) return;
    // The receiver is the last To recipient, which a row that lists the To
    // names tells unless it lists several (a name may hold the separator, so
    // they cannot be told apart with certainty). Otherwise it is read from the
    // message's recipients when first asked for; every other value is the
    // row's, so that sorting and testing a listed message never opens it.
    const size_t displayTo = std::size(kMessageTags);
    if (row.props.size() <= displayTo) {
        m_ReceiverUnread = true;
        m_Loaded = true;
        return;
    }
    if (PROP_TYPE(row.props[displayTo].tag) != PT_UNICODE) return;
    m_ReceiverUnread = true;
    TellReceiver(row.props[displayTo]);
    m_Loaded = true;
}

void MailMessage::TellReceiver(const MapiPropValue& names) {
    m_ToNamesTold = true;
    if (PROP_TYPE(names.tag) != PT_UNICODE || names.text.find(u';') != std::u16string::npos) return;
    if (!names.text.empty()) m_Receiver = BString(names.text);
    m_ReceiverUnread = false;
}

void MailMessage::TakeToNames(const MapiPropValue& names) {
    if (AwaitsToNames()) TellReceiver(names);
}

bool MailMessage::LoadProperties(bool force) {
    if (!force && m_Loaded) return true;
    m_Loaded = false;
    // The recipients give the receiver again, before a MIME source's own.
    m_MimeParsed = false;
    if (!OpenMessage()) return false;

    ULONG count = 0;
    MapiPropValue* values = nullptr;
    if (FAILED(m_Message->GetProps(kMessageTags, std::size(kMessageTags), MAPI_UNICODE, &count, &values)) ||
        !values)
        return false;
    const bool incomplete = !TakeValues(values, count);
    MAPIFreeBuffer(values);
    if (!ReadReceiver()) return false;
    m_Loaded = !incomplete;
    return m_Loaded;
}

bool MailMessage::ReadReceiver() {
    IMapiTable* table = nullptr;
    const HRESULT hr = m_Message->GetRecipientTable(0, &table);
    if (hr == MAPI_E_NO_RECIPIENTS) {
        m_ReceiverUnread = false;
        return true;
    }
    if (FAILED(hr) || !table) return false;
    for (;;) {
        MapiRowSet* rows = nullptr;
        if (FAILED(table->QueryRows(1, 0, &rows)) || !rows) {
            table->Release();
            return false;
        }
        const bool empty = rows->rows.empty();
        for (const MapiRow& row : rows->rows) {
            bool to = false;
            for (const MapiPropValue& value : row.props) {
                if (value.tag == PR_RECIPIENT_TYPE && value.ul == MAPI_TO) to = true;
            }
            if (!to) continue;
            for (const MapiPropValue& value : row.props) {
                // The recipient's display name: the conversations match it
                // against a contact's file-as name.
                if (value.tag == PR_DISPLAY_NAME) m_Receiver = BString(value.text);
            }
        }
        FreeProws(rows);
        if (empty) break;
    }
    table->Release();
    m_ReceiverUnread = false;
    return true;
}

void MailMessage::KnowReceiver() {
    if (!m_Loaded || !m_ReceiverUnread) return;
    // A read that fails leaves the message to a whole load, as any load that
    // fails does.
    if (!OpenMessage() || !ReadReceiver()) m_Loaded = false;
}

MessageType MailMessage::GetMessageType() {
    LoadProperties(false);
    if (m_MessageClass == u"IPM.SMStext" || m_MessageClass == u"IPM.SMStext.SIM") return MessageType::SMS;
    if (m_MessageClass == u"IPM.MMS") return MessageType::MMS;
    if (m_MessageClass == u"IPM.Note") return MessageType::Email;
    return MessageType::Other;
}

BString MailMessage::GetSender() {
    LoadProperties(false);
    return m_SenderName;
}

BString MailMessage::GetSenderAddress() {
    LoadProperties(false);
    return m_SenderAddress;
}

BString MailMessage::GetSubject() {
    LoadProperties(false);
    return m_Subject;
}

Services::Time::Time MailMessage::GetTimeReceived() {
    LoadProperties(false);
    return m_DeliveryTime;
}

ULONG MailMessage::GetSize() {
    LoadProperties(false);
    return m_ContentLength;
}

bool MailMessage::IsBodyPlainText() {
    LoadProperties(false);
    return (m_Status & (MSGSTATUS_HAS_PR_CE_MIME_TEXT | MSGSTATUS_HAS_PR_BODY)) != 0;
}

bool MailMessage::IsBodyHTML() {
    LoadProperties(false);
    return (m_Status & MSGSTATUS_HAS_PR_BODY_HTML) != 0;
}

bool MailMessage::GetUnread() {
    LoadProperties(false);
    return (m_Flags & MSGFLAG_READ) == 0;
}

HRESULT MailMessage::OpenBody(ULONG tag, platform::ComPtr<IStream>& stream, ULONG& size) {
    if (!OpenMessage()) return E_INVALIDARG;
    HRESULT hr = m_Message->OpenProperty(tag, nullptr, 0, 0, stream.Out());
    if (FAILED(hr) || !stream) return FAILED(hr) ? hr : E_FAIL;
    STATSTG stat{};
    hr = stream->Stat(&stat, STATFLAG_NONAME);
    size = stat.cbSize.LowPart;
    return hr;
}

HRESULT MailMessage::ReadBody(ULONG tag, std::string& bytes) {
    platform::ComPtr<IStream> stream;
    ULONG size = 0;
    HRESULT hr = OpenBody(tag, stream, size);
    if (FAILED(hr)) return hr;
    // Reserved, not resized: a resize would zero what the reads write over
    // next.
    std::string buffer;
    try {
        buffer.reserve(size);
        hr = ReadBlocks(stream.Get(), [&buffer](const BYTE* piece, ULONG count) {
            buffer.append(piece, piece + count);
            return true;
        });
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) return hr;
    bytes = std::move(buffer);
    return S_OK;
}

HRESULT MailMessage::ParseMimeBody(BString* receiver, BString* body) {
    platform::ComPtr<IStream> stream;
    ULONG size = 0;
    HRESULT hr = OpenBody(PR_CE_MIME_TEXT, stream, size);
    if (FAILED(hr)) return hr;
    // The reader takes the source as the stream reads it, never copied whole
    // into memory of its own, and only as far as the outputs need: for the
    // receiver alone, to the end of the message's own headers. The outputs
    // change only once that much was read.
    BString readReceiver = receiver ? *receiver : BString();
    BString readBody;
    MimeBodySink sink(receiver ? &readReceiver : nullptr, body ? &readBody : nullptr, m_Log);
    sink.Reserve(size);
    hr = ReadBlocks(stream.Get(), [&sink](const BYTE* piece, ULONG count) {
        sink.Write(piece, count);
        return !sink.Done();
    });
    if (FAILED(hr)) return hr;
    sink.End();
    if (receiver) *receiver = std::move(readReceiver);
    if (body) *body = std::move(readBody);
    return S_OK;
}

BString MailMessage::GetReceiver() {
    LoadProperties(false);
    KnowReceiver();
    if ((m_Status & MSGSTATUS_HAS_PR_CE_MIME_TEXT) && !m_MimeParsed) {
        m_MimeParsed = true;
        ParseMimeBody(&m_Receiver, nullptr);
    }
    return m_Receiver;
}

BString MailMessage::GetBody() {
    LoadProperties(false);
    BString body;
    if (m_Status & MSGSTATUS_HAS_PR_CE_MIME_TEXT) {
        // The source's own "to" comes after the recipients' receiver.
        if (!m_MimeParsed) KnowReceiver();
        if (SUCCEEDED(ParseMimeBody(m_MimeParsed ? nullptr : &m_Receiver, &body))) m_MimeParsed = true;
    } else if (m_Status & MSGSTATUS_HAS_PR_BODY) {
        // The store keeps plain bodies as UTF-8.
        std::string text;
        if (SUCCEEDED(ReadBody(PR_BODY, text))) body = BString::__UTF8ToBString(text.c_str());
    } else if (m_Status & MSGSTATUS_HAS_PR_BODY_HTML) {
        body = HtmlBody();
    }
    return body;
}

BString MailMessage::HtmlBody() {
    std::string html;
    if (FAILED(ReadBody(PR_BODY_HTML, html))) return BString();
    BString name;
    UINT codePage = HtmlCodePage(html.c_str(), name);
    if (!IsValidCodePage(codePage)) codePage = CP_UTF8;
    char16_t line[96];
    u16snprintf(line, std::size(line),
                u">>[MailMessage]Veltra::string MailMessage::GetBody() - CodePage : %d\r\n", codePage);
    Debug(line);
    const std::string utf8 = ConvertToUtf8(codePage, name, html.c_str());
    return MailHtmlText(utf8.data(), utf8.size());
}

void MailMessage::SetUnread(bool unread) {
    // A message that was neither loaded nor listed is left alone.
    if (!m_Message && !m_Loaded) return;
    if (!OpenMessage()) return;
    const ULONG tag = PR_MESSAGE_FLAGS;
    ULONG count = 0;
    MapiPropValue* values = nullptr;
    if (FAILED(m_Message->GetProps(&tag, 1, MAPI_UNICODE, &count, &values)) || !values) return;
    if (count == 1 && values[0].tag == PR_MESSAGE_FLAGS) {
        MapiPropValue flags = values[0];
        const bool read = (flags.ul & MSGFLAG_READ) != 0;
        if (unread == read) {
            flags.ul = unread ? flags.ul & ~MSGFLAG_READ : flags.ul | MSGFLAG_READ;
            m_Message->SetProps(1, &flags, nullptr);
        }
    }
    MAPIFreeBuffer(values);
}

void MailMessage::ShowMessageInShell() {
    const MessageType type = GetMessageType();
    if (type == MessageType::Email) Services::Shell::OnNavigateTo().Fire(kEmailReadMessage);
    if (type == MessageType::SMS) Services::Shell::OnNavigateTo().Fire(kMessagingReadMessage);
    MailDisplayMessage(m_ID.GetBuffer(), m_ID.GetLength());
}

bool MailMessage::Forwardable() {
    switch (GetMessageType()) {
        case MessageType::SMS:
            return true;
        case MessageType::MMS: {
            ForwardMsgWithUIProc forward = nullptr;
            HMODULE library = LoadMmsTransport(forward);
            if (!library) return false;
            FreeLibrary(library);
            return true;
        }
        default:
            return false;
    }
}

void MailMessage::Forward() {
    const MessageType type = GetMessageType();
    if (type == MessageType::SMS) {
        const BString text = m_Subject.length() ? m_Subject : GetBody();
        // Quoted by the platform's rules, the text stays one argument
        // whatever quotes and backslashes it holds.
        StartMessagingProgram(u"-service \"SMS\" -body " + Quoted(text.View()));
    } else if (type == MessageType::MMS) {
        ForwardMsgWithUIProc forward = nullptr;
        HMODULE library = LoadMmsTransport(forward);
        if (!library) return;
        forward(m_ID.GetBuffer(), m_ID.GetLength());
        FreeLibrary(library);
    }
}

void MailMessage::ReplyBySMS() {
    RegistryKey settings(HKEY_CURRENT_USER, u"Software\\Microsoft\\Inbox\\Settings\\OEM");
    DWORD threadingDisabled = 0;
    if (settings.ReadDWORD(u"SMSInboxThreadingDisabled", threadingDisabled) && threadingDisabled != 0) {
        StartMessagingProgram(u"-service \"SMS\" -to " + Quoted(GetSenderAddress().View()));
        return;
    }
    // The conversation view, where the user answers.
    MailDisplayMessage(m_ID.GetBuffer(), m_ID.GetLength());
}

void MailMessage::ReplyByMMS() {
    RegistryKey client(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ArcSoft\\ArcSoft MMS UA\\Config\\UI");
    BString messageClass, account;
    if (!client.ReadString(u"MMSClassName", messageClass)) messageClass = BString();
    if (!client.ReadString(u"MMSAccountName", account)) account = BString();
    if (messageClass.length() == 0 && account.length() == 0) return;

    // Longer texts are cut at the buffers' size.
    char16_t to[kFieldLength] = {};
    const BString sender = GetSenderAddress();
    const std::u16string_view address = sender.View().substr(0, kFieldLength - 1);
    std::copy(address.begin(), address.end(), to);
    char16_t subjectLine[kSubjectLineLength] = {};
    u16snprintf(subjectLine, kSubjectLineLength, u"RE: %s", static_cast<const char16_t*>(GetSubject()));
    char16_t subject[kFieldLength] = {};
    std::copy(subjectLine, subjectLine + u16len(subjectLine), subject);

    MailComposeFields fields;
    fields.flags = 1;
    fields.to = to;
    fields.subject = subject;
    fields.attachments = u"";
    fields.attachmentCount = 0;
    fields.account = account;
    fields.messageClass = messageClass;
    if (MailComposeMessage(&fields) != S_OK) Debug(u"[Veltra][Messaging] Fail to reply MMS.\r\n");
}

// The store keys and lists senders by the same bare address.
BString MailMessage::GetRawAddress(const BString& address) {
    const std::u16string_view text = address.View();
    const std::u16string_view bare = platform::mapi::BareAddress(text);
    return bare.size() == text.size() ? address : BString(bare);
}

}  // namespace Veltra::Services::Messaging

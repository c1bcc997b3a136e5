/*
 * Posts the device's identities, read once at construction, to a provisioning URL and turns the
 * HTTP client's reports into a status and two script events. Start builds the form and submits it;
 * the client then calls OnHttpStatus and OnHttpHeaders, which both ignore an id other than the
 * current one. A redirect is latched in m_redirected: from then on progress no longer changes the
 * status, and completion raises no second OnCompletion. The callbacks hold a bare pointer to this
 * object, so the request must be cancelled before the object goes. The connection and file-age
 * helpers share no state with the exchange.
 */
#include "veltra/operators/dashel/DashelBootstrap.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <vector>

#include "platform/connmgr.h"
#include "platform/device.h"
#include "platform/locale.h"
#include "veltra/services/http/ResponseStreams.h"
#include "veltra/services/http/WinInetHTTPClient.h"
#include "veltra/services/time/Time.h"

namespace Veltra::Operators::Dashel {

namespace {

constexpr char16_t kAgent[] = u"Mozilla/4.0";
constexpr char16_t kFormContentType[] = u"Content-Type: application/x-www-form-urlencoded\r\n";
constexpr DWORD kDetailedStatusBytes = 16384;
// Applies to each destination in turn, so ConnectToNetwork can block its caller for up to 4 x 60 =
// 240 seconds.
constexpr DWORD kEstablishTimeoutMs = 60000;
constexpr DWORD kAllProxiesSuspendAware = 0x1f;
constexpr int kUpdateAfterMinutes = 60;

// Form encoding of a value: its UTF-8 bytes, all but the unreserved ones
// percent-encoded, so that no value can add a field or end another.
BString PercentEncode(const BString& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::u16string out;
    // The bytes must be unsigned: a UTF-8 byte of 0x80 or more in a signed char would give a
    // negative index into kHex. For example '+' (0x2B) becomes %2B, and the two bytes C3 A9 become
    // %C3%A9.
    for (unsigned char c : value.ToUtf8()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char16_t>(c);
        } else {
            out += u'%';
            out += static_cast<char16_t>(kHex[c >> 4]);
            out += static_cast<char16_t>(kHex[c & 15]);
        }
    }
    return BString(out.c_str());
}

bool IsLocalLink(DWORD type) {
    return type == CM_CONNTYPE_NIC || type == CM_CONNTYPE_BLUETOOTH || type == CM_CONNTYPE_UNIMODEM ||
           type == CM_CONNTYPE_PC;
}

}  // namespace

CDashelBootstrap::CDashelBootstrap(Log::IScopedLog* log) : m_client(CDashelHTTPClient::Instance()) {
    m_identity = ReadUserIdentity();
    if (log)
        Services::HTTP::WinInetHTTPClient::Instance()->SetTraceSource(
            boost::intrusive_ptr<Log::IScopedLog>(log));
}

CDashelBootstrap::~CDashelBootstrap() {
    Stop();
}

// All three fields are present even when their values are empty: with no identities the body is
// "MEID=&MSISDN=&NAI=". The result is plain ASCII, so the client's later conversion to the ANSI
// code page loses nothing.
BString CDashelBootstrap::FormBody(const UserIdentity& identity) {
    BString body(u"MEID=");
    body += PercentEncode(identity.meid);
    body += u"&MSISDN=";
    body += PercentEncode(identity.msisdn);
    body += u"&NAI=";
    body += PercentEncode(identity.nai);
    return body;
}

void CDashelBootstrap::Start(BString url) {
    // Without this an earlier request would run on beside the new one, its id overwritten and out
    // of reach of a later Stop.
    Stop();
    m_request.method = static_cast<int32_t>(Services::HTTP::Method::Post);
    m_request.url = corvane::WebURL(url);
    m_request.body = FormBody(m_identity);
    // The layer counts the body's bytes for Content-Length itself.
    m_request.extraHeaders.assign(1, BString(kFormContentType));
    m_request.agent = BString(kAgent);
    m_redirected = false;
    using namespace boost::placeholders;
    // The id is stored before the first report, because the client reports nothing until
    // SubmitRequest has returned; the id checks in the callbacks rely on that. A stream is passed
    // because the client reads the body only when it has one.
    m_requestId = m_client->SubmitRequest(m_timeoutMs, m_request,
                                          boost::bind(&CDashelBootstrap::OnHttpStatus, this, _1, _2, _3, _4),
                                          boost::bind(&CDashelBootstrap::OnHttpHeaders, this, _1, _2),
                                          boost::make_shared<Services::HTTP::MemoryResponseStream>());
}

void CDashelBootstrap::Stop() {
    // The id is kept when a request ends, so after a finished exchange this goes on and resets the
    // status to Idle. With no id the status stays as it is.
    if (m_requestId == kNoRequest) return;
    m_client->CancelRequest(m_requestId);
    // A report that still arrives for the old id now fails the comparison in both callbacks.
    m_requestId = kNoRequest;
    m_redirected = false;
    m_status = DashelBootstrapStatus::Idle;
}

void CDashelBootstrap::SetTimeout(int milliseconds) {
    m_timeoutMs = milliseconds;
}

void CDashelBootstrap::OnHttpStatus(Services::HTTP::RequestID id, DashelHTTPStatus::Value status,
                                    const boost::shared_array<BYTE>& information, DWORD length) {
    if (id != m_requestId) return;
    DashelBootstrapStatus::Value mapped;
    switch (status) {
        case DashelHTTPStatus::Queued:
        case DashelHTTPStatus::WaitingForConnection:
            mapped = DashelBootstrapStatus::Idle;
            break;
        case DashelHTTPStatus::Connecting:
            mapped = DashelBootstrapStatus::Connecting;
            break;
        case DashelHTTPStatus::Connected:
            mapped = DashelBootstrapStatus::Connected;
            break;
        case DashelHTTPStatus::Sending:
            mapped = DashelBootstrapStatus::SendingRequest;
            break;
        case DashelHTTPStatus::Receiving:
            mapped = DashelBootstrapStatus::ReceiveResponse;
            break;
        case DashelHTTPStatus::Error:
            mapped = DashelBootstrapStatus::Error;
            break;
        case DashelHTTPStatus::Cancelled:
            mapped = DashelBootstrapStatus::Closed;
            break;
        case DashelHTTPStatus::Completed:
            m_status = DashelBootstrapStatus::Completed;
            // After a redirect the target has already gone out through OnCompletion, so only the
            // status moves on.
            if (!m_redirected) OnCompletion.Fire(BString(u"Closed"));
            return;
        case DashelHTTPStatus::Redirected: {
            if (!information || length < sizeof(char16_t)) return;
            // The length is taken as bytes: 40 bytes give 20 UTF-16 units, and an odd last byte is
            // left out.
            const BString target(std::u16string_view(reinterpret_cast<const char16_t*>(information.get()),
                                                     length / sizeof(char16_t)));
            // Both fields are set before the event, so a handler that calls GetStatus sees
            // Redirect, and nothing here touches the object after a handler that ends it.
            m_redirected = true;
            m_status = DashelBootstrapStatus::Redirect;
            OnCompletion.Fire(target);
            return;
        }
        default:
            mapped = DashelBootstrapStatus::Unknown;
            break;
    }
    // Progress and errors that follow a redirect neither change the status nor raise OnStatus.
    if (m_redirected) return;
    m_status = mapped;
    // Last: a handler may end this service.
    OnStatus.Fire(static_cast<int>(mapped));
}

void CDashelBootstrap::OnHttpHeaders(Services::HTTP::RequestID id, Services::HTTP::ResponseHeaders headers) {
    // Every code but 200 counts as an error, 204 as well, unless a redirect came first. The
    // request is not cancelled here, so later reports can still follow.
    if (id != m_requestId || m_redirected || headers.statusCode == 200) return;
    m_status = DashelBootstrapStatus::Error;
    OnStatus.Fire(static_cast<int>(DashelBootstrapStatus::Error));
}

bool CDashelBootstrap::IsOnline() {
    std::vector<BYTE> buffer(kDetailedStatusBytes);
    DWORD size = kDetailedStatusBytes;
    auto* first = reinterpret_cast<CONNMGR_CONNECTION_DETAILED_STATUS*>(buffer.data());
    // The linked entries live in the buffer above, which must outlast the loop. A query that
    // fails, as for a list larger than the buffer, counts as offline.
    if (ConnMgrQueryDetailedStatus(first, &size) != S_OK) return false;
    for (const CONNMGR_CONNECTION_DETAILED_STATUS* status = first; status; status = status->pNext) {
        if (IsLocalLink(status->dwType) && status->pIPAddr) return true;
    }
    return false;
}

DashelBootstrapStatus::Value CDashelBootstrap::ConnectToNetwork() {
    for (const GUID& destination :
         {IID_DestNetInternet, IID_DestNetCorp, IID_DestNetWAP, IID_DestNetSecureWAP}) {
        CONNMGR_CONNECTIONINFO info{};
        info.cbSize = sizeof(info);
        info.dwParams = CONNMGR_PARAM_GUIDDESTNET;
        info.dwFlags = kAllProxiesSuspendAware;
        info.dwPriority = CONNMGR_PRIORITY_USERINTERACTIVE;
        info.guidDestNet = destination;
        HANDLE connection = nullptr;
        DWORD status = 0;
        // S_OK alone is not enough; the reported status must be connected too. The handle is not
        // released on success, which is what keeps the connection up after the return.
        if (ConnMgrEstablishConnectionSync(&info, &connection, kEstablishTimeoutMs, &status) == S_OK &&
            connection && connection != INVALID_HANDLE_VALUE && status == CONNMGR_STATUS_CONNECTED)
            return DashelBootstrapStatus::Connected;
    }
    return DashelBootstrapStatus::Disconnected;
}

bool CDashelBootstrap::IsUpdated(BString path) {
    FILETIME written{};
    HANDLE file = CreateFile(path, GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        // A zero time lies centuries back, so a file whose time cannot be read comes out as out of
        // date, like one that cannot be opened.
        if (!GetFileTime(file, nullptr, nullptr, &written)) written = FILETIME{};
        CloseHandle(file);
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // True means out of date: an age of 60 whole minutes still gives false, 61 gives true.
    return Services::Time::Time::GetMinutesBetweenTheseTwoTimes(
               Services::Time::Time(written), Services::Time::Time(now)) > kUpdateAfterMinutes;
}

BString CDashelBootstrap::GetRedirectURL() {
    return m_redirectURL.GetString();
}

}  // namespace Veltra::Operators::Dashel

/*
 * Runs HTTP requests one at a time per server, each as a small state machine kept in m_requests.
 * Submit starts a request or queues it; its connection's report opens the session and sends, and
 * the platform's completion notifications then drive the reading, chunk by chunk, until EndRequest
 * starts the next one in the queue. Notifications arrive on another thread and are copied and
 * posted to the UI thread, where the client is looked up by serial and the request by handle. User
 * callbacks may cancel or drop the very request being handled, so code that goes on after one must
 * check dropped first.
 */
#include "veltra/operators/dashel/DashelHTTPClient.h"

#include <zlib.h>

#include <boost/bind/bind.hpp>
#include <boost/signals2/connection.hpp>
#include <cstring>
#include <string>

#include "platform/crt.h"
#include "platform/wininet.h"
#include "veltra/services/http/InternetHandles.h"
#include "veltra/services/machine_status/MainThreadJobs.h"

namespace Veltra::Operators::Dashel {

using Bstrlib::BString;
using namespace Veltra::Services::HTTP;

namespace {

constexpr DWORD kChunkSize = 10000;
// Replaces the caller's time-out when a request is repeated over the alternate path.
constexpr int kAlternatePathTimeoutMs = 4000;
// Must not be zero: the platform sends no status notifications for an operation started with a
// zero context. The value itself is not used, since the callback finds its client through the
// handle.
constexpr DWORD_PTR kRequestContext = 1;
// Inflate with zlib's automatic detection of a gzip or a zlib header.
constexpr int kAutoHeaderWindowBits = 15 + 32;

// Runs as a UI thread job. The client is looked up by serial, not held by pointer, so a job that
// runs after the client's destruction finds nothing and does nothing.
void Deliver(unsigned int serial, void* handle, DWORD status, const boost::shared_array<BYTE>& information,
             DWORD length) {
    if (auto* client = FindInternetClient<CDashelHTTPClient>(serial))
        client->OnInternetStatus(handle, status, information, length);
}

// On the layer's thread: copies the notification and hands it to the UI
// thread; touches no request.
void InternetStatusCallback(HINTERNET handle, DWORD_PTR, DWORD status, LPVOID information, DWORD length) {
    // Redirects reach this client's callers with the new URL.
    if (status != INTERNET_STATUS_REDIRECT && !IsRequestProgress(status)) return;
    InternetRoute route;
    // A handle with no route belongs to no client, and its notification is dropped.
    if (!FindInternetRoute(handle, route)) return;
    if (!information) length = 0;
    // Two zero bytes more, so that a text stays terminated.
    boost::shared_array<BYTE> copy(new BYTE[length + 2]());
    if (length) std::memcpy(copy.get(), information, length);
    // The bound shared_array keeps the copy alive until the job has run; the platform's own buffer
    // need not last beyond this callback.
    Services::MachineStatus::PostChangeToMainThread(
        route.jobId, boost::bind(&Deliver, route.client, handle, status, copy, length), u"CDashelHTTPClient");
}

// Goes by serial and id for the same reason as Deliver: the client or the request may be gone when
// the connection reports.
void OnConnectionReport(unsigned int serial, RequestID id, ConnectionStatus::Value status) {
    if (auto* client = FindInternetClient<CDashelHTTPClient>(serial)) client->OnConnectionStatus(id, status);
}

bool IsContentLengthLine(const BString& line) {
    static const BString kName(u"content-length");
    const std::u16string_view text = line.View();
    // 14 is the length of "content-length", and this test also guards the 14-unit view below.
    // "Content-Length: 5" matches, while "Content-Lengthy: 5" does not, because its unit at index
    // 14 is 'y'.
    if (text.size() < 14) return false;
    return BString(std::u16string_view(text.data(), 14)).caselessEqual(kName) &&
           (text.size() == 14 || text[14] == u':' || text[14] == u' ');
}

}  // namespace

// One request's state. The list owns it, and methods at work on it hold a further reference, so it
// can be dropped from the list while they are still running.
struct CDashelHTTPClient::Request : InternetRequestBase {
    boost::intrusive_ptr<IConnection> connection;
    boost::signals2::scoped_connection connectionLink;
    DashelHTTPStatus::Value status = DashelHTTPStatus::WaitingForConnection;
    int timeoutMs = -1;
    // The converted POST bytes. They must live here and not in Send, because an asynchronous send
    // may still read them after Send has returned.
    std::string body;
    DashelStatusCallback statusCallback;
    // This and the buffer are filled by asynchronous reads after ReadLoop has returned, so they
    // belong to the request and not to a stack frame.
    INTERNET_BUFFERSA read{};
    char buffer[kChunkSize];
    z_stream inflater{};
    // True from a successful inflateInit2 until the matching inflateEnd in CloseHandles.
    bool inflating = false;
    // Set once zlib has seen the end of the compressed data; a body that stops earlier fails the
    // request.
    bool inflateEnded = false;
    bool compressed = false;
    // Set when the request leaves the list. Methods further up the call stack test it after a
    // callback and stop work.
    bool dropped = false;
};

boost::intrusive_ptr<CDashelHTTPClient> CDashelHTTPClient::Instance() {
    // This reference keeps the count above zero, so releases by users do not delete the shared
    // client before exit.
    static const boost::intrusive_ptr<CDashelHTTPClient> client(new CDashelHTTPClient);
    return client;
}

CDashelHTTPClient::CDashelHTTPClient(ConnectionManager::Waits waits)
    : m_connectionManager(std::make_unique<ConnectionManager>(waits)), m_serial(NewInternetClientSerial()) {
    // From here on jobs and connection reports that carry the serial can find this client.
    InternetClients<CDashelHTTPClient>()[m_serial] = this;
}

CDashelHTTPClient::~CDashelHTTPClient() {
    // Every listed request goes, without a report.
    while (!m_requests.empty()) {
        // A reference of its own is needed, because Drop removes the list's one. Drop also
        // shortens the list, which is what ends this loop.
        RequestPtr request = m_requests.front();
        request->statusCallback.clear();
        request->headersCallback.clear();
        request->status = DashelHTTPStatus::Cancelled;
        CloseHandles(request);
        Drop(request);
    }
    // Taken out before the members go, so that a late lookup by serial no longer yields this
    // object.
    InternetClients<CDashelHTTPClient>().erase(m_serial);
    if (m_jobId != kNoInternetJobId) Services::MachineStatus::CancelMainThreadJobs(m_jobId);
    m_connectionManager.reset();
}

size_t CDashelHTTPClient::GetRequestCount() const {
    return m_requests.size();
}

RequestID CDashelHTTPClient::SubmitRequest(int timeoutMs, const RequestInfo& info,
                                           const DashelStatusCallback& statusCallback,
                                           const HeadersCallback& headersCallback,
                                           const boost::shared_ptr<IResponseStream>& stream) {
    return Submit(m_nextId++, timeoutMs, info, statusCallback, headersCallback, stream, false);
}

RequestID CDashelHTTPClient::Submit(RequestID id, int timeoutMs, const RequestInfo& info,
                                    const DashelStatusCallback& statusCallback,
                                    const HeadersCallback& headersCallback,
                                    const boost::shared_ptr<IResponseStream>& stream, bool alternate) {
    auto request = std::make_shared<Request>();
    // Must come before the count below, which uses the request's host and port.
    request->Begin(id, info, headersCallback, stream, alternate);
    request->timeoutMs = timeoutMs;
    request->statusCallback = statusCallback;

    // Counted before the request is listed, so it does not count itself. With the limit of 1, a
    // first request finds 0 and starts; a second to the same server finds 1 and is queued.
    const int active =
        CountStartedOnServer(m_requests, request->host, request->port, DashelHTTPStatus::Queued);
    m_requests.push_back(request);
    if (active < m_perServerLimit) {
        request->status = DashelHTTPStatus::WaitingForConnection;
        StartConnection(request);
    } else {
        // Set without a report, since the caller does not have the id yet.
        request->status = DashelHTTPStatus::Queued;
    }
    return id;
}

// Only asks for a connection; the session is opened later, when OnConnectionStatus hears
// Connected. Used for a new request and for one taken from the queue.
void CDashelHTTPClient::StartConnection(const RequestPtr& request) {
    request->connection = m_connectionManager->CreateConnection(nullptr);
    request->connectionLink = request->connection->AddStatusCallback(
        boost::bind(&OnConnectionReport, m_serial, request->id, boost::placeholders::_1));
}

void CDashelHTTPClient::OnConnectionStatus(RequestID id, ConnectionStatus::Value status) {
    RequestPtr request = FindRequest(m_requests, id);
    if (!request) return;
    switch (status) {
        case ConnectionStatus::Connected: {
            // Acts on Connected only while the request waits for it; a repeated report would
            // otherwise close the handles of a request already running.
            if (request->status != DashelHTTPStatus::WaitingForConnection) return;
            CloseHandles(request);
            request->session = OpenInternetSession(request->info, *request->connection);
            if (!request->session) {
                Fail(request);
                return;
            }
            // The route is registered before the callback is set, because the callback drops
            // notifications of handles without one. Handles made from this session inherit the
            // callback, but each needs its own route.
            RouteInternetHandle(request->session, m_serial, m_jobId);
            InternetSetStatusCallbackW(request->session, &InternetStatusCallback);
            OpenRequest(request);
            return;
        }
        case ConnectionStatus::Connecting:
            // The connection is being set up again: handles from an earlier one are closed, and
            // the return to WaitingForConnection lets the next Connected open a new session.
            CloseHandles(request);
            request->status = DashelHTTPStatus::WaitingForConnection;
            Report(request);
            return;
        case ConnectionStatus::Waiting:
        // Either report ends the request as an error; there is no further wait here.
        case ConnectionStatus::Disconnected:
            Fail(request);
            return;
    }
}

void CDashelHTTPClient::OpenRequest(const RequestPtr& request) {
    RequestInfo& info = request->info;
    if (!request->connect) {
        request->connect = ConnectInternetSession(*request, info.url);
        if (!request->connect) {
            Fail(request);
            return;
        }
        RouteInternetHandle(request->connect, m_serial, m_jobId);
    }
    DWORD flags = RequestFlags(info);
    if (info.keepAlive) flags |= INTERNET_FLAG_KEEP_CONNECTION;
    const BString object = info.url.GetPath();
    request->request = HttpOpenRequestW(request->connect, RequestVerb(info.method), object, nullptr,
                                        info.referrer, nullptr, flags, kRequestContext);
    if (!request->request) {
        Fail(request);
        return;
    }
    // Must precede Send, whose notifications carry this handle and are found through its route.
    RouteInternetHandle(request->request, m_serial, m_jobId);
    // -1 leaves the platform's own receive time-out in force.
    if (request->timeoutMs != -1) {
        DWORD timeout = static_cast<DWORD>(request->timeoutMs);
        InternetSetOptionW(request->request, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
    }
    for (const BString& line : info.extraHeaders) {
        // The layer counts the bytes it sends itself.
        if (IsContentLengthLine(line)) continue;
        // The length -1 tells the platform to measure the zero-terminated line. The two flags
        // together replace a header of the same name, or add it when there is none.
        HttpAddRequestHeadersW(request->request, line, static_cast<DWORD>(-1),
                               HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
    }
    Send(request);
}

// May run twice for one request, the second time after the server has asked for a client
// certificate, so the body is built afresh on each call.
void CDashelHTTPClient::Send(const RequestPtr& request) {
    BOOL sent;
    if (request->info.method == static_cast<int32_t>(Method::Post)) {
        const BString& body = request->info.body;
        request->body.clear();
        if (body.length() > 0) {
            // The first call only measures, the second converts. The length is passed explicitly,
            // so no terminating zero is counted: the 18 characters of "MEID=&MSISDN=&NAI=" become
            // 18 bytes.
            const int needed =
                WideCharToMultiByte(CP_ACP, 0, body, body.length(), nullptr, 0, nullptr, nullptr);
            request->body.resize(static_cast<size_t>(needed > 0 ? needed : 0));
            if (needed > 0)
                WideCharToMultiByte(CP_ACP, 0, body, body.length(), request->body.data(), needed, nullptr,
                                    nullptr);
        }
        sent = HttpSendRequestW(request->request, nullptr, 0,
                                request->body.empty() ? nullptr : request->body.data(),
                                static_cast<DWORD>(request->body.size()));
    } else {
        sent = HttpSendRequestW(request->request, nullptr, 0, nullptr, 0);
    }
    // ERROR_IO_PENDING is the normal outcome in asynchronous mode; the work goes on in
    // RequestComplete when the notification arrives.
    if (!sent && GetLastError() != ERROR_IO_PENDING) Fail(request);
}

void CDashelHTTPClient::OnInternetStatus(void* handle, DWORD status,
                                         const boost::shared_array<BYTE>& information, DWORD length) {
    // A notification can outlive its request in the job queue; when no listed request has the
    // handle, it is ignored.
    RequestPtr request = FindRequestByHandle(m_requests, handle);
    if (!request || request->status == DashelHTTPStatus::Cancelled) return;
    switch (status) {
        case INTERNET_STATUS_SENDING_REQUEST:
        case INTERNET_STATUS_CONNECTING_TO_SERVER:
        case INTERNET_STATUS_CONNECTED_TO_SERVER:
        case INTERNET_STATUS_REDIRECT:
            // Redirected is not an end state: the notifications for the new address overwrite it
            // with Connecting, Sending and so on.
            request->status = status == INTERNET_STATUS_SENDING_REQUEST        ? DashelHTTPStatus::Sending
                              : status == INTERNET_STATUS_CONNECTING_TO_SERVER ? DashelHTTPStatus::Connecting
                              : status == INTERNET_STATUS_CONNECTED_TO_SERVER  ? DashelHTTPStatus::Connected
                                                                               : DashelHTTPStatus::Redirected;
            Report(request, information, length);
            return;
        case INTERNET_STATUS_REQUEST_COMPLETE: {
            INTERNET_ASYNC_RESULT result{};
            // Too short a notification cannot hold the result structure. The bytes are copied out
            // because the array is not typed as that structure.
            if (!information || length < sizeof(result)) return;
            std::memcpy(&result, information.get(), sizeof(result));
            RequestComplete(request, result.dwError);
            return;
        }
        default:
            return;
    }
}

// Called when a send or a read that was pending has finished; the request's status tells which of
// the two it was.
void CDashelHTTPClient::RequestComplete(const RequestPtr& request, DWORD error) {
    switch (error) {
        case 0:
            break;
        case ERROR_INTERNET_CANNOT_CONNECT:
            // One attempt over the alternate path per request.
            if (!request->alternate && request->connection &&
                m_connectionManager->TryAlternatePath(request->connection)) {
                TakeAlternatePath(request);
            } else {
                Fail(request);
            }
            return;
        case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED: {
            // Without a client certificate: the server decides.
            DWORD none = 0;
            InternetSetOptionW(request->request, INTERNET_OPTION_SECURITY_SELECT_CLIENT_CERT, &none,
                               sizeof(none));
            // Sends again on the same request handle, so a further completion notification brings
            // control back here.
            Send(request);
            return;
        }
        default:
            // An invalid certificate among them: the request is not sent
            // without the checks.
            Fail(request);
            return;
    }
    // Without a stream the body is not read: the request completes as soon as the headers are in.
    if (!request->stream) {
        if (request->headersCallback) {
            request->headersCallback(request->id, QueryResponseHeaders(request->request));
            if (request->dropped) return;
        }
        request->status = DashelHTTPStatus::Completed;
        Report(request);
        EndRequest(request);
        return;
    }
    // Receiving is set only after the send has completed, so this completion belongs to a read.
    // Its chunk is already in the buffer and must be processed before ReadLoop reuses it.
    if (request->status == DashelHTTPStatus::Receiving) {
        if (!ProcessChunk(request)) ReadLoop(request);
        return;
    }
    BeginResponse(request);
}

void CDashelHTTPClient::BeginResponse(const RequestPtr& request) {
    // Set before anything is read, so that RequestComplete takes the next completion as a read and
    // does not begin the response again.
    request->status = DashelHTTPStatus::Receiving;
    Report(request);
    if (request->dropped) return;
    const ResponseHeaders headers = QueryResponseHeaders(request->request);
    if (request->headersCallback) {
        request->headersCallback(request->id, headers);
        // The callback may have cancelled the request, which closes its handles; reading on would
        // use a closed one.
        if (request->dropped || request->status == DashelHTTPStatus::Cancelled) return;
    }
    if (headers.contentEncoding && (headers.contentEncoding->caselessEqual(BString(u"zlib")) ||
                                    headers.contentEncoding->caselessEqual(BString(u"gzip")))) {
        request->compressed = true;
        request->inflater = z_stream{};
        // A decompressor that cannot start fails the request; nothing leaves
        // the UI thread's job.
        if (inflateInit2(&request->inflater, kAutoHeaderWindowBits) != Z_OK) {
            Fail(request);
            return;
        }
        // Set only after a successful start, so CloseHandles does not call inflateEnd on a stream
        // that was never set up.
        request->inflating = true;
    }
    request->read = INTERNET_BUFFERSA{};
    // The platform checks this size, so it must be filled in before the first read.
    request->read.dwStructSize = sizeof(INTERNET_BUFFERSA);
    request->read.lpvBuffer = request->buffer;
    request->read.dwBufferLength = kChunkSize;
    ReadLoop(request);
}

// Reads until the body ends, the request fails or a read is left pending. Chunks that are there at
// once are handled by looping and not by recursion, so a long body does not deepen the stack.
void CDashelHTTPClient::ReadLoop(const RequestPtr& request) {
    for (;;) {
        if (request->dropped || !request->request) return;
        // Each read overwrites this field with the number of bytes it delivered, so the full
        // capacity must be restored before the next.
        request->read.dwBufferLength = kChunkSize;
        if (InternetReadFileExA(request->request, &request->read, IRF_ASYNC, kRequestContext)) {
            if (ProcessChunk(request)) return;
            continue;
        }
        // A pending read is continued by RequestComplete, which processes the chunk and calls this
        // loop again.
        if (GetLastError() != ERROR_IO_PENDING) Fail(request);
        return;
    }
}

bool CDashelHTTPClient::ProcessChunk(const RequestPtr& request) {
    // Zero bytes from a successful read mean the end of the body.
    const DWORD n = request->read.dwBufferLength;
    if (n > 0) {
        if (request->compressed) {
            z_stream& z = request->inflater;
            z.next_in = reinterpret_cast<Bytef*>(request->buffer);
            z.avail_in = n;
            char out[kChunkSize];
            // One chunk can inflate to more than the output buffer holds, hence the loop. Input
            // after the end of the compressed data is ignored, in this chunk and in later ones.
            while (z.avail_in > 0 && !request->inflateEnded) {
                z.next_out = reinterpret_cast<Bytef*>(out);
                z.avail_out = kChunkSize;
                const int result = inflate(&z, Z_SYNC_FLUSH);
                if (result != Z_OK && result != Z_STREAM_END) {
                    Fail(request);
                    return true;
                }
                request->inflateEnded = result == Z_STREAM_END;
                // zlib leaves the unused room in avail_out: with 2500 bytes left, 10000 - 2500 =
                // 7500 are written.
                request->stream->write(out, static_cast<std::streamsize>(kChunkSize - z.avail_out));
            }
        } else {
            request->stream->write(request->buffer, static_cast<std::streamsize>(n));
        }
        // A stream that went bad has lost bytes.
        if (!request->stream->good()) {
            Fail(request);
            return true;
        }
        request->read.dwBufferLength = kChunkSize;
        return false;
    }
    // The end of the body; a compressed one must have ended too.
    if (request->compressed && !request->inflateEnded) {
        Fail(request);
        return true;
    }
    // With this status set, a CancelRequest from the callback does nothing, and the request still
    // ends through EndRequest below.
    request->status = DashelHTTPStatus::Completed;
    Report(request);
    if (request->dropped) return true;
    request->stream->flush();
    request->stream.reset();
    EndRequest(request);
    return true;
}

// Replaces the request with a new one under the same id, so the caller's id stays valid and no
// error is reported. The alternate flag passed as true rules out another such attempt.
void CDashelHTTPClient::TakeAlternatePath(const RequestPtr& request) {
    CloseHandles(request);
    const RequestInfo info = request->info;
    const DashelStatusCallback statusCallback = request->statusCallback;
    const HeadersCallback headersCallback = request->headersCallback;
    const boost::shared_ptr<IResponseStream> stream = request->stream;
    // Must come before Submit: while still listed, the old request could hold the server's only
    // place, and two requests would share one id.
    Drop(request);
    Submit(request->id, kAlternatePathTimeoutMs, info, statusCallback, headersCallback, stream, true);
}

void CDashelHTTPClient::Fail(const RequestPtr& request) {
    if (request->dropped) return;
    request->status = DashelHTTPStatus::Error;
    Report(request);
    EndRequest(request);
}

// The common end of completed and failed requests. The callers set the final status first, because
// it decides whether the connection manager hears of a success.
void CDashelHTTPClient::EndRequest(const RequestPtr& request) {
    if (request->dropped) return;
    if (request->connection)
        m_connectionManager->ReportConnectionResult(request->connection,
                                                    request->status == DashelHTTPStatus::Completed);
    ActivateNext(request);
    CloseHandles(request);
    Drop(request);
}

// The list is in order of submission, so the longest-waiting request for the same server goes
// first. It stops after one, since one ended request frees one place.
void CDashelHTTPClient::ActivateNext(const RequestPtr& ended) {
    for (const RequestPtr& request : m_requests) {
        if (request != ended && request->status == DashelHTTPStatus::Queued &&
            IsSameServer(*request, ended->host, ended->port)) {
            request->status = DashelHTTPStatus::WaitingForConnection;
            StartConnection(request);
            return;
        }
    }
}

void CDashelHTTPClient::Report(const RequestPtr& request, const boost::shared_array<BYTE>& information,
                               DWORD length) {
    if (!request->statusCallback) return;
    // The callback may cancel the request: it is kept until the call returns.
    const DashelStatusCallback callback = request->statusCallback;
    // Without information the length is forced to 0, so a callback is not given a length for an
    // empty array.
    callback(request->id, request->status, information, information ? length : 0);
}

void CDashelHTTPClient::CloseHandles(const RequestPtr& request) {
    CloseInternetHandles(*request);
    // Only a started decompressor is ended, and the flags are cleared afterwards, so a second call
    // does not free it twice.
    if (request->inflating) inflateEnd(&request->inflater);
    request->inflating = false;
    request->inflateEnded = false;
    request->compressed = false;
}

// Callers must pass a RequestPtr of their own, not a reference to the list's element, which the
// removal destroys.
void CDashelHTTPClient::Drop(const RequestPtr& request) {
    if (request->dropped) return;
    request->dropped = true;
    // After this the connection's reports no longer reach a request that has left the list.
    request->connectionLink.disconnect();
    m_requests.remove(request);
}

void CDashelHTTPClient::CancelRequest(RequestID id) {
    RequestPtr request = FindRequest(m_requests, id);
    // A request that has ended, or whose final report is being delivered, is left to finish by
    // itself.
    if (!request || request->status == DashelHTTPStatus::Completed ||
        request->status == DashelHTTPStatus::Error || request->status == DashelHTTPStatus::Cancelled)
        return;
    // Remembered before the status is overwritten, because a queued request holds no place. With A
    // running and B and C queued, cancelling B must not start C beside A.
    const bool queued = request->status == DashelHTTPStatus::Queued;
    request->status = DashelHTTPStatus::Cancelled;
    CloseHandles(request);
    if (!queued) {
        // A cancelled request counts as unsuccessful for the connection manager.
        if (request->connection) m_connectionManager->ReportConnectionResult(request->connection, false);
        ActivateNext(request);
    }
    Drop(request);
}

}  // namespace Veltra::Operators::Dashel

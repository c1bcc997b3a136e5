/*
 * Runs HTTP requests over asynchronous WinINet and reports their progress on the UI thread. Submit
 * lists a record and holds it back while its server is at the limit; once its connection reports
 * Connected, the handles are opened and the request is sent. WinINet's notifications are copied,
 * posted as main-thread jobs and matched to a record by handle, which takes it through
 * RequestComplete and ReadLoop to EndRequest. The request list has no lock, so the client's
 * methods belong on the UI thread. Callbacks may re-enter the client, which is why RequestComplete
 * rechecks the removed and ending flags after them.
 */
#include "veltra/services/http/WinInetHTTPClient.h"

#include <boost/bind/bind.hpp>
#include <boost/shared_array.hpp>
#include <boost/signals2/connection.hpp>
#include <cstdio>
#include <cstring>
#include <exception>

#include "Settings.h"
#include "platform/debug_output.h"
#include "platform/wininet.h"
#include "veltra/services/http/BodyDecoder.h"
#include "veltra/services/http/InternetHandles.h"
#include "veltra/services/machine_status/MainThreadJobs.h"

namespace Veltra::Services::HTTP {

namespace {

constexpr DWORD kReadBufferSize = 576;
constexpr DWORD kReceiveTimeoutMs = 60000;
// Must not be zero: WinINet makes no status callbacks for a handle opened with context 0. The
// value itself is ignored, since requests are found by their handle.
constexpr DWORD_PTR kRequestContext = 1;

// What it throws is traced and dropped by the main-thread job that runs it.
void Deliver(unsigned int serial, void* handle, DWORD status,
             const std::shared_ptr<std::string>& information) {
    // The job carries a serial instead of a pointer because the client may be destroyed before the
    // job runs; its destructor takes the serial out of the table, and the lookup then finds
    // nothing.
    if (auto* client = FindInternetClient<WinInetHTTPClient>(serial))
        client->ThreadsafeInternetStatusCallback(handle, status, information);
}

// On the layer's thread: copies the notification and hands it to the UI
// thread; touches no request.
void InternetStatusCallback(HINTERNET handle, DWORD_PTR, DWORD status, LPVOID information, DWORD length) {
    char line[64];
    std::snprintf(line, sizeof(line), "InternetStatusCallback hi = %i st = %i\n",
                  static_cast<int>(reinterpret_cast<uintptr_t>(handle)), static_cast<int>(status));
    OutputDebugStringA(line);
    if (!IsRequestProgress(status)) return;
    InternetRoute route;
    if (!FindInternetRoute(handle, route)) return;
    // WinINet's buffer is only good during this call, while the job runs later, so the bytes are
    // copied into a string that the job shares. With no information the copy is empty, which the
    // size check at INTERNET_STATUS_REQUEST_COMPLETE then rejects.
    auto copy = std::make_shared<std::string>(information ? static_cast<const char*>(information) : "",
                                              information ? length : 0);
    MachineStatus::PostChangeToMainThread(
        route.jobId, boost::bind(&Deliver, route.client, handle, status, copy), u"WinInetHTTPClient");
}

void OnConnectionStatus(unsigned int serial, RequestID id, ConnectionStatus::Value status) {
    if (auto* client = FindInternetClient<WinInetHTTPClient>(serial))
        client->ConnectionStatusCallback(id, status);
}

BString Decimal(unsigned int value) {
    BString text;
    text.format(u"%u", value);
    return text;
}

// The URL as traces show it: scheme, host, port and path, never the user
// name, the password or the query.
BString TraceUrl(corvane::WebURL& url) {
    BString text(url.GetType() == corvane::URLType_Https ? u"https://" : u"http://");
    text += url.GetHost();
    text += u':';
    text += Decimal(ServerPort(url));
    BString path = url.GetPath();
    // A path such as /a/b?key=1 is cut at index 4 and traced as /a/b.
    const int query = path.find(u'?', 0);
    if (query >= 0) path.trunc(query);
    text += path;
    return text;
}

}  // namespace

// All that one request needs from submission to its end. Records are shared pointers, so a method
// still working on one can read its flags after a callback has taken it out of m_requests.
struct WinInetHTTPClient::RequestRecord : InternetRequestBase {
    boost::intrusive_ptr<IConnection> connection;
    // Disconnects by itself when the record is destroyed, so the connection's signal does not
    // outlive the request's interest in it.
    boost::signals2::scoped_connection connectionLink;
    Status::Value status = Status::WaitingForNetwork;
    StatusCallback statusCallback;
    int option = 2;
    // Used for both directions of a read: dwBufferLength holds the room before the call and the
    // number of bytes read after it. It lives in the record because a pending read fills it in
    // later.
    INTERNET_BUFFERSA readDescriptor{};
    boost::shared_array<char> readBuffer;
    std::unique_ptr<BodyDecoder> decoder;
    bool inflating = false;
    // Set while EndRequest notifies the caller and starts the next request. Cancelling, ending or
    // removing the record in that time does nothing, so the end is reported once.
    bool ending = false;
    // Set when the record leaves m_requests; code that still holds the pointer stops on it.
    bool removed = false;
    bool workaroundTraced = false;
    BString urlText;
    BString traceUrl;
};

IHTTPClient* WinInetHTTPClient::Instance() {
    // The static reference keeps the shared client alive, so the raw pointer handed out carries no
    // ownership.
    static const boost::intrusive_ptr<IHTTPClient> client(new WinInetHTTPClient);
    return client.get();
}

WinInetHTTPClient::WinInetHTTPClient(ConnectionManager::Waits waits)
    : m_connectionManager(std::make_unique<ConnectionManager>(waits)), m_serial(NewInternetClientSerial()) {
    InternetClients<WinInetHTTPClient>()[m_serial] = this;
}

WinInetHTTPClient::~WinInetHTTPClient() {
    for (const RecordPtr& record : m_requests) record->statusCallback.clear();
    // Requests go first, while the connection manager that made their connections still exists.
    // Taking the serial out of the table and cancelling the posted jobs then keeps late
    // notifications from reaching the destroyed client.
    CancelAllRequests();
    InternetClients<WinInetHTTPClient>().erase(m_serial);
    if (m_jobId != kNoInternetJobId) MachineStatus::CancelMainThreadJobs(m_jobId);
    m_connectionManager.reset();
    m_cache.Clear();
}

bool WinInetHTTPClient::Tracing(int level) const {
    return m_trace && m_trace->IsEnabled(level);
}

template <class... Parts>
void WinInetHTTPClient::Trace(int level, const Parts&... parts) {
    // Checked before a message is begun, so a disabled level costs no formatting. The arguments
    // are still evaluated by the caller.
    if (!Tracing(level)) return;
    boost::intrusive_ptr<Log::LogMessage> message = m_trace->BeginMessage(level);
    (message->Stream() << ... << parts);
}

void WinInetHTTPClient::SetTraceSource(boost::intrusive_ptr<Log::IScopedLog> source) {
    m_trace = std::move(source);
}

RequestID WinInetHTTPClient::SubmitRequest(const RequestInfo& info, const StatusCallback& statusCallback,
                                           const HeadersCallback& headersCallback,
                                           const boost::shared_ptr<IResponseStream>& stream, int) {
    // Only new requests draw a number here; a retry on the alternate path calls Submit with its
    // old id, so the caller's id stays valid across it.
    return Submit(info, statusCallback, headersCallback, stream, m_nextId++, false);
}

RequestID WinInetHTTPClient::Submit(const RequestInfo& info, const StatusCallback& statusCallback,
                                    const HeadersCallback& headersCallback,
                                    const boost::shared_ptr<IResponseStream>& stream, RequestID id,
                                    bool alternate) {
    Trace(0, u"Submitrequest start");
    auto record = std::make_shared<RequestRecord>();
    record->Begin(id, info, headersCallback, stream, alternate);
    record->statusCallback = statusCallback;
    record->readBuffer.reset(new char[kReadBufferSize]);
    record->urlText = record->info.url.GetString();
    record->traceUrl = TraceUrl(record->info.url);

    // Counted before the new record is listed, so the request does not count itself. With a limit
    // of 2 and 2 requests already started on the same host and port, 2 < 2 is false and the new
    // one waits as WaitingForServer, without a connection, until ActivateNextRequest picks it.
    const int existing =
        CountStartedOnServer(m_requests, record->host, record->port, Status::WaitingForServer);
    Trace(0, u"existingConnectionCount == ", existing);
    Trace(0, u"request id ", id, u" for ", record->traceUrl);
    Trace(0, u"simultaneous connection limit ", m_simultaneousLimit);
    if (existing < m_simultaneousLimit) {
        Trace(0, u"pushing connection immediately");
        StartConnection(record);
    } else {
        Trace(0, u"prewaiting");
        record->status = Status::WaitingForServer;
    }
    m_requests.push_back(record);
    return id;
}

void WinInetHTTPClient::StartConnection(const RecordPtr& record) {
    record->connection = m_connectionManager->CreateConnection(record->urlText);
    // Binds the serial and the id, not the client or the record, so a status that comes after
    // either is gone ends in a failed lookup. The signal also holds no reference that would keep
    // the record alive.
    record->connectionLink = record->connection->AddStatusCallback(
        boost::bind(&OnConnectionStatus, m_serial, record->id, boost::placeholders::_1));
}

void WinInetHTTPClient::SetRequestOption(RequestID id, int option) {
    if (RecordPtr record = FindRequest(m_requests, id)) record->option = option;
}

void WinInetHTTPClient::ConnectionStatusCallback(RequestID id, ConnectionStatus::Value status) {
    Trace(0, u"ConnectionStatusCallback for ", id, u" status is ", static_cast<int>(status));
    RecordPtr record = FindRequest(m_requests, id);
    if (!record || record->ending) return;
    Trace(0, u"Found id");
    switch (status) {
        case ConnectionStatus::Connected: {
            // Connected starts a request only from WaitingForNetwork. A repeated report would
            // otherwise close the handles of a request already under way and send it again.
            if (record->status != Status::WaitingForNetwork) return;
            CloseHandles(record);
            record->session = OpenInternetSession(record->info, *record->connection);
            if (!record->session) {
                Trace(0, u"unable to create wininet handle");
                EndRequest(record, Status::Failed);
                return;
            }
            // The route has to exist before the callback is set, because InternetStatusCallback
            // drops notifications for handles without one. Handles opened from the session inherit
            // its callback, so it must also be set before DispatchRequest opens them.
            RouteInternetHandle(record->session, m_serial, m_jobId);
            InternetSetStatusCallbackW(record->session, &InternetStatusCallback);
            DispatchRequest(record);
            return;
        }
        case ConnectionStatus::Connecting:
            Trace(0, u"status is connecting, so waiting");
            // Going back to WaitingForNetwork with the handles closed and the stream rewound lets
            // the next Connected send the request from the start.
            CloseHandles(record);
            record->status = Status::WaitingForNetwork;
            NotifyStatus(record);
            return;
        case ConnectionStatus::Waiting:
        case ConnectionStatus::Disconnected:
            Trace(0, u"disconnected, so returning error");
            EndRequest(record, Status::Failed);
            return;
    }
}

// Opens the connection and request handles, applies the registry settings, adds the headers and
// sends. A failure to open a handle or to send goes through EndRequest, so the caller is told and
// the next waiting request can start.
void WinInetHTTPClient::DispatchRequest(const RecordPtr& record) {
    Trace(0, u"dispatching request");
    RequestInfo& info = record->info;
    if (!record->connect) {
        record->connect = ConnectInternetSession(*record, info.url);
        if (!record->connect) {
            Trace(0, u"unable to create connection handle");
            EndRequest(record, Status::Failed);
            return;
        }
        RouteInternetHandle(record->connect, m_serial, m_jobId);
    }

    DWORD major = 0;
    DWORD minor = 0;
    // The version override counts only if both values can be read; with one of them missing,
    // WinINet's default version stays.
    const bool versionSet =
        ReadHttpSetting(u"Weather.HTTPVerMajor", major) && ReadHttpSetting(u"Weather.HTTPVerMinor", minor);
    DWORD flags = RequestFlags(info);
    // Keep-alive goes with the default version or with 1.1. An override of 1.0 leaves the flag off
    // even if the request asks for it.
    if (info.keepAlive && (!versionSet || (major == 1 && minor == 1))) flags |= INTERNET_FLAG_KEEP_CONNECTION;
    const BString path = info.url.GetPath();
    record->request = HttpOpenRequestW(record->connect, RequestVerb(info.method), path, nullptr,
                                       info.referrer, nullptr, flags, kRequestContext);
    if (!record->request) {
        EndRequest(record, Status::Failed);
        return;
    }
    RouteInternetHandle(record->request, m_serial, m_jobId);
    DWORD timeout = kReceiveTimeoutMs;
    InternetSetOptionW(record->request, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
    if (versionSet) {
        char line[64];
        std::snprintf(line, sizeof(line), "http - set HTTP version to %d.%d\n", static_cast<int>(major),
                      static_cast<int>(minor));
        OutputDebugStringA(line);
        HTTP_VERSION_INFO version{major, minor};
        InternetSetOptionW(record->request, INTERNET_OPTION_HTTP_VERSION, &version, sizeof(version));
    }

    // ADD together with REPLACE overwrites a header of the same name or adds it if there is none,
    // so a name is not sent twice.
    auto addHeader = [&](const BString& line) {
        HttpAddRequestHeadersW(record->request, line, static_cast<DWORD>(line.length()),
                               HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
    };
    // The caller's own date wins over the cached one. If neither exists the string stays empty and
    // the request is unconditional.
    BString ifModifiedSince = info.ifModifiedSince;
    if (!ifModifiedSince.length() && info.useLastModifiedCache)
        ifModifiedSince = m_cache.Find(record->urlText);
    if (ifModifiedSince.length()) addHeader(BString(u"If-Modified-Since: ") + ifModifiedSince + u"\r\n");
    // A range is sent only with a validator for If-Range, so that a server whose resource has
    // changed answers with the whole of it instead of a part that does not fit. A start of 500
    // with end 0 gives "bytes=500-", the rest of the resource; with end 999 it gives
    // "bytes=500-999", both ends included.
    if (info.useRange && info.ifRange.length()) {
        BString range(u"Range: bytes=");
        range += Decimal(info.rangeStart);
        range += u"-";
        if (info.rangeEnd != 0) range += Decimal(info.rangeEnd);
        range += u"\r\n";
        addHeader(range);
        addHeader(BString(u"If-Range: ") + info.ifRange + u"\r\n");
    }
    DWORD acceptGzip = 1;
    // Compression is on by default: a setting that cannot be read counts as on, and only a stored
    // 0 turns it off. RequestComplete sets up the decoder for the encodings offered here.
    if (!ReadHttpSetting(u"Weather.HTTPAcceptGZipEncoding", acceptGzip) || acceptGzip != 0) {
        OutputDebugStringA("http - enable HTTP accept-encoding gzip\n");
        addHeader(BString(u"Accept-Encoding: gzip,deflate\r\n"));
    }

    Trace(0, u"sending httprequest");
    // The body as its UTF-16 code units, little-endian.
    std::string body;
    body.reserve(static_cast<size_t>(info.body.length()) * 2);
    // The unit 0x20AC becomes the bytes AC 20, so the body is twice as many bytes as it has units.
    for (char16_t unit : info.body.View()) {
        body += static_cast<char>(unit & 0xFF);
        body += static_cast<char>(unit >> 8);
    }
    // ERROR_IO_PENDING is the usual answer of an asynchronous send, not a failure; the outcome
    // then comes as INTERNET_STATUS_REQUEST_COMPLETE.
    if (!HttpSendRequestW(record->request, nullptr, 0, body.empty() ? nullptr : body.data(),
                          static_cast<DWORD>(body.size())) &&
        GetLastError() != ERROR_IO_PENDING) {
        Trace(0, u"unable to send http request, failing");
        EndRequest(record, Status::Failed);
    }
}

void WinInetHTTPClient::ThreadsafeInternetStatusCallback(void* handle, DWORD status,
                                                         const std::shared_ptr<std::string>& information) {
    Trace(0, u"Threadsafe internet status callback ", u"hInternet ",
          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)), u" dwInternetStatus ",
          static_cast<unsigned long long>(status));
    // A notification can wait in the job queue while its request is cancelled, ended or restarted.
    // Its handle then matches no record and it is dropped here.
    RecordPtr record = FindRequestByHandle(m_requests, handle);
    if (!record) {
        Trace(0, u"unable to match to request");
        return;
    }
    Trace(0, u"requestid is ", record->id);
    Trace(0, u"path is ", record->traceUrl);
    if (record->status == Status::Closing || record->ending) return;
    switch (status) {
        case INTERNET_STATUS_CONNECTING_TO_SERVER:
        case INTERNET_STATUS_CONNECTED_TO_SERVER:
        case INTERNET_STATUS_SENDING_REQUEST:
            record->status = status == INTERNET_STATUS_CONNECTING_TO_SERVER  ? Status::Connecting
                             : status == INTERNET_STATUS_CONNECTED_TO_SERVER ? Status::Connected
                                                                             : Status::Sending;
            NotifyStatus(record);
            return;
        case INTERNET_STATUS_CONNECTION_CLOSED:
        case INTERNET_STATUS_HANDLE_CLOSING:
            // During the body the reads themselves report the end or an error, and data may still
            // be waiting to be read, so a closing connection does not end the request.
            if (record->status == Status::Receiving) return;
            Trace(0, u"closing or closed");
            if (record->status < Status::Completed) Trace(0, u"connection reset");
            // Closing before completion counts as a failure; a status from Completed upwards is
            // passed on as it is.
            EndRequest(record, record->status < Status::Completed ? Status::Failed : record->status);
            return;
        case INTERNET_STATUS_REQUEST_COMPLETE:
            // RequestComplete copies a whole INTERNET_ASYNC_RESULT out of the string, so a shorter
            // one must not get through.
            if (information && information->size() >= sizeof(INTERNET_ASYNC_RESULT))
                RequestComplete(record, *information);
            return;
        default:
            return;
    }
}

// Handles both kinds of completion. The first one after a send means that the headers are there:
// it reports them, prepares decoding and starts reading. Later ones, with the status already
// Receiving, mean that a pending read has filled the buffer.
void WinInetHTTPClient::RequestComplete(const RecordPtr& record, const std::string& information) {
    INTERNET_ASYNC_RESULT result;
    std::memcpy(&result, information.data(), sizeof(result));
    if (result.dwError != 0) {
        Trace(0, u"async_result error ", static_cast<unsigned long long>(result.dwError));
        // One attempt on the alternate path per request.
        if (result.dwError == ERROR_INTERNET_CANNOT_CONNECT && !record->alternate && record->connection &&
            m_connectionManager->TryAlternatePath(record->connection)) {
            TakeAlternatePath(record);
        } else {
            EndRequest(record, Status::Failed);
        }
        return;
    }
    // Without a stream there is nowhere to put a body, so the request is complete once its headers
    // are reported.
    if (!record->stream) {
        if (record->headersCallback) {
            const ResponseHeaders headers = QueryResponseHeaders(record);
            record->headersCallback(record->id, headers);
            if (record->removed || record->ending) return;
        }
        Trace(0, u"status::completed for headeronly");
        EndRequest(record, Status::Completed);
        return;
    }
    if (record->status != Status::Receiving) {
        record->status = Status::Receiving;
        NotifyStatus(record);
        // The status callback may have cancelled the request, which closes its handles; querying
        // headers after that would use a closed handle.
        if (record->removed || record->ending) return;
        const ResponseHeaders headers = QueryResponseHeaders(record);
        if (record->headersCallback) {
            record->headersCallback(record->id, headers);
            if (record->removed || record->ending) return;
        }
        // Stored under the full URL, query included, so the next request for the same URL that
        // uses the cache can send it as If-Modified-Since.
        if (headers.lastModified) m_cache.Update(record->urlText, *headers.lastModified);
        if (headers.contentEncoding && (headers.contentEncoding->caselessEqual(BString(u"deflate")) ||
                                        headers.contentEncoding->caselessEqual(BString(u"gzip")))) {
            Trace(0, u"Content Encoding : ", *headers.contentEncoding);
            try {
                record->decoder = std::make_unique<BodyDecoder>();
            } catch (const std::exception&) {
                // The request is ended before the exception goes on, because the job that called
                // this drops it and the caller would otherwise hear nothing more.
                EndRequest(record, Status::Failed);
                throw;
            }
            record->inflating = true;
        }
        record->readDescriptor = INTERNET_BUFFERSA{};
        record->readDescriptor.dwStructSize = sizeof(INTERNET_BUFFERSA);
        record->readDescriptor.lpvBuffer = record->readBuffer.get();
        record->readDescriptor.dwBufferLength = kReadBufferSize;
        ReadLoop(record);
        return;
    }
    // A false result means that the chunk was taken and more may follow, so reading goes on; true
    // means that the request has ended.
    if (!ReadResponseChunk(record)) ReadLoop(record);
}

// Reads until the request ends or a read goes pending. Data available at once is handled in the
// loop; after ERROR_IO_PENDING the next completion notification resumes through RequestComplete.
// Any other error fails the request.
void WinInetHTTPClient::ReadLoop(const RecordPtr& record) {
    for (;;) {
        // Writing a chunk can end the request, so the record and its handle are checked before
        // every read.
        if (record->removed || record->ending || !record->request) return;
        // The previous read left its byte count here. Without the reset, a short read of 100 bytes
        // would shrink the room for the next one to 100.
        record->readDescriptor.dwBufferLength = kReadBufferSize;
        if (InternetReadFileExA(record->request, &record->readDescriptor, IRF_ASYNC, kRequestContext)) {
            if (ReadResponseChunk(record)) return;
            continue;
        }
        if (GetLastError() == ERROR_IO_PENDING) return;
        EndRequest(record, Status::Failed);
        return;
    }
}

bool WinInetHTTPClient::WriteBody(const RecordPtr& record, const char* data, size_t size) {
    record->stream->write(data, static_cast<std::streamsize>(size));
    return record->stream->good();
}

// Passes one finished read to the stream, through the decoder if the body is compressed, and
// returns true when the request has ended. Zero bytes mark the end of the body: 1300 bytes could
// arrive as reads of 576, 576, 148 and 0, and the last one completes the request.
bool WinInetHTTPClient::ReadResponseChunk(const RecordPtr& record) {
    const DWORD n = record->readDescriptor.dwBufferLength;
    if (n > 0) {
        bool written;
        if (!record->inflating) {
            written = WriteBody(record, record->readBuffer.get(), n);
        } else {
            // The decoder calls WriteBody for each piece of output, so a false result covers both
            // broken compressed data and a stream that refuses to be written.
            written = record->decoder->Feed(record->readBuffer.get(), n, [&](const char* data, size_t size) {
                return WriteBody(record, data, size);
            });
            if (record->decoder->IsRawDeflate() && !record->workaroundTraced) {
                record->workaroundTraced = true;
                Trace(0, u"Working around server bugs in deflate encoding");
            }
        }
        if (!written) {
            EndRequest(record, Status::Failed);
            return true;
        }
        record->readDescriptor.dwBufferLength = kReadBufferSize;
        return false;
    }
    if (record->inflating) {
        // The end of the transfer is not enough for a compressed body: if the decoder has not seen
        // a whole stream, the body was cut and the request fails.
        const bool ended = record->decoder->Finish(
            [&](const char* data, size_t size) { return WriteBody(record, data, size); });
        record->decoder.reset();
        record->inflating = false;
        if (!ended) {
            EndRequest(record, Status::Failed);
            return true;
        }
    }
    Trace(0, u"status::completed");
    // Buffered output may fail only when flushed, so the stream is tested after that and before
    // success is reported.
    record->stream->flush();
    if (!record->stream->good()) {
        EndRequest(record, Status::Failed);
        return true;
    }
    // Dropping the reference first leaves CloseHandles, called by EndRequest, no stream to rewind,
    // so the finished body keeps its position.
    record->stream.reset();
    EndRequest(record, Status::Completed);
    return true;
}

ResponseHeaders WinInetHTTPClient::QueryResponseHeaders(const RecordPtr& record) {
    const ResponseHeaders headers = HTTP::QueryResponseHeaders(record->request);
    if (headers.statusCode) Trace(0, u"Status code: ", static_cast<int>(headers.statusCode));
    return headers;
}

// Restarts the request under its old id without telling the caller. What the new record needs is
// copied out first, and the old one is removed before Submit, so that it does not count against
// the server's limit and the id is listed once. Passing true for alternate rules out another
// retry.
void WinInetHTTPClient::TakeAlternatePath(const RecordPtr& record) {
    Trace(0, u"attemping alternate path");
    CloseHandles(record);
    const RequestInfo info = record->info;
    const StatusCallback statusCallback = record->statusCallback;
    const HeadersCallback headersCallback = record->headersCallback;
    const boost::shared_ptr<IResponseStream> stream = record->stream;
    RemoveRequest(record);
    Submit(info, statusCallback, headersCallback, stream, record->id, true);
}

// The common way out for success and failure. It reports the status, tells the connection manager
// the result, hands the slot to a waiting request, and only then closes the handles and removes
// the record. A status below Failed other than Completed is turned into Failed, so the caller does
// not get an intermediate status as the last one.
void WinInetHTTPClient::EndRequest(const RecordPtr& record, Status::Value status) {
    if (record->ending || record->removed) return;
    Trace(0, u"endrequest+ for ", record->id);
    record->ending = true;
    if (status == Status::Completed) {
        Trace(0, u"dispatching completion");
    } else if (status < Status::Failed) {
        status = Status::Failed;
        Trace(2, u"premature end, dispatching error");
    }
    record->status = status;
    NotifyStatus(record);
    if (status == Status::Completed) {
        Trace(0, u"completed");
    } else {
        Trace(0, u"didnt complete");
    }
    if (record->connection)
        m_connectionManager->ReportConnectionResult(record->connection, status == Status::Completed);
    ActivateNextRequest(record->host, record->port);
    // Must be cleared before the removal below, since RemoveRequest does nothing while the flag is
    // set.
    record->ending = false;
    CloseHandles(record);
    RemoveRequest(record);
}

void WinInetHTTPClient::ActivateNextRequest(const BString& host, unsigned int port) {
    Trace(0, u"Activating next request ", host, u" ", port);
    // New records are added at the back, so the request that has waited longest on this host and
    // port is taken. One freed slot starts one request, hence the return.
    for (const RecordPtr& record : m_requests) {
        Trace(0, u"List entry: ", record->host, u" ", record->port, u" ", record->traceUrl, u" status ",
              static_cast<int>(record->status));
        if (IsSameServer(*record, host, port) && record->status == Status::WaitingForServer) {
            Trace(0, u"found a matching prewaiting request, activating");
            record->status = Status::WaitingForNetwork;
            StartConnection(record);
            return;
        }
    }
}

void WinInetHTTPClient::CloseHandles(const RecordPtr& record) {
    // Also used before a fresh start, so it must leave no decoder state behind that would be
    // applied to the next body.
    CloseInternetHandles(*record);
    record->decoder.reset();
    record->inflating = false;
    // A request that starts over writes its body from the beginning.
    if (record->status <= 10 && record->stream) {
        // The error flags must be cleared first: seekp does nothing on a stream that has failed.
        record->stream->clear();
        record->stream->seekp(0);
    }
}

void WinInetHTTPClient::NotifyStatus(const RecordPtr& record) {
    if (record->statusCallback) record->statusCallback(record->id, record->status);
}

void WinInetHTTPClient::RemoveRequest(const RecordPtr& record) {
    // During EndRequest this returns at once, and EndRequest removes the record itself when its
    // callbacks are done.
    if (record->ending || record->removed) return;
    record->removed = true;
    record->connectionLink.disconnect();
    m_requests.remove(record);
}

void WinInetHTTPClient::CancelRequest(RequestID id) {
    RecordPtr record = FindRequest(m_requests, id);
    // Unknown, ending and ended requests are left alone, so cancelling twice, or from the final
    // status callback, does no harm. A cancelled request gets no further status callback.
    if (!record || record->ending || Status::HasEnded(record->status)) return;
    Trace(0, u"Found request to cancel, and cancelling it.");
    // Read before the status is overwritten. A request that was still waiting held no slot, so
    // cancelling it must not start another one.
    const bool waiting = record->status == Status::WaitingForServer;
    record->status = Status::Closing;
    CloseHandles(record);
    if (!waiting) ActivateNextRequest(record->host, record->port);
    RemoveRequest(record);
}

void WinInetHTTPClient::CancelAllRequests() {
    for (;;) {
        // Each removal changes the list, so the search starts over. Ending records have to be
        // skipped: RemoveRequest would not remove them and the loop would not finish. Waiting
        // requests are not activated, as they are cancelled too.
        auto found = std::find_if(m_requests.begin(), m_requests.end(),
                                  [](const RecordPtr& record) { return !record->ending; });
        if (found == m_requests.end()) return;
        RecordPtr record = *found;
        record->status = Status::Closing;
        CloseHandles(record);
        RemoveRequest(record);
    }
}

BString LastModifiedCache::Find(const BString& url) const {
    // A lookup does not move the entry, so what is dropped first depends on the last update, not
    // on the last use.
    auto found = m_index.find(std::u16string(url.View()));
    return found == m_index.end() ? BString() : found->second->lastModified;
}

// Keeps the newest entry at the front of the list, with the index pointing into it; list iterators
// stay valid while other entries come and go. A known URL is taken out of both and inserted again,
// so it moves to the front without being listed twice.
void LastModifiedCache::Update(const BString& url, const BString& lastModified) {
    std::u16string key(url.View());
    auto found = m_index.find(key);
    if (found != m_index.end()) {
        m_entries.erase(found->second);
        m_index.erase(found);
    }
    if (m_entries.size() > kCapacity) {
        // The index entry goes first because its key is read from the list entry that pop_back
        // destroys.
        m_index.erase(m_entries.back().url);
        m_entries.pop_back();
    }
    m_entries.push_front(Entry{key, lastModified});
    m_index[std::move(key)] = m_entries.begin();
}

void LastModifiedCache::Clear() {
    m_entries.clear();
    m_index.clear();
}

}  // namespace Veltra::Services::HTTP

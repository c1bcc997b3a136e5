// What the HTTP clients over the platform's HTTP layer share: the table by
// which the layer's thread finds the client and the UI-thread job id of a
// handle's notifications, the look-ups of a client's requests, the opening of
// a request's handles, the server port of a URL, and the response headers of
// a request.
#pragma once

#include <initializer_list>
#include <unordered_map>

#include "corvane/ThreadDispatcher.h"
#include "corvane/WebURL.h"
#include "platform/types.h"
#include "veltra/services/http/ConnectionManager.h"
#include "veltra/services/http/RequestModel.h"

namespace Veltra::Services::HTTP {

struct InternetRoute {
    unsigned int client;  // the client's serial number
    JobId jobId;
};

// A serial number for a new client, never given twice; UI thread.
unsigned int NewInternetClientSerial();
// Written on the UI thread, read on the layer's thread.
void SetInternetRoute(void* handle, const InternetRoute& route);
bool FindInternetRoute(void* handle, InternetRoute& route);
void ClearInternetRoutes(std::initializer_list<void*> handles);

// A client's job id before its first handle draws one.
constexpr JobId kNoInternetJobId = ~JobId(0);
// Routes the handle's notifications to the client with the serial, as jobs of
// jobId on the UI thread. The client's first handle draws jobId from the
// UI-thread dispatcher; without one it stays kNoInternetJobId. UI thread.
void RouteInternetHandle(void* handle, unsigned int serial, JobId& jobId);

// The live clients of one kind by serial: a notification posted from the
// layer's thread finds its client here only while the client lives. UI thread
// only.
template <class Client>
std::unordered_map<unsigned int, Client*>& InternetClients() {
    static auto* clients = new std::unordered_map<unsigned int, Client*>;
    return *clients;
}

template <class Client>
Client* FindInternetClient(unsigned int serial) {
    auto found = InternetClients<Client>().find(serial);
    return found == InternetClients<Client>().end() ? nullptr : found->second;
}

// What a client keeps of each request besides its own state: the identifier,
// what was asked, where the response goes, the server (host and port) and the
// layer's handles.
struct InternetRequestBase {
    RequestID id = 0;
    RequestInfo info;
    HeadersCallback headersCallback;
    boost::shared_ptr<IResponseStream> stream;
    // Sent on the alternate path (after the first path failed).
    bool alternate = false;
    BString host;
    unsigned int port = 0;
    void* session = nullptr;
    void* connect = nullptr;
    void* request = nullptr;

    // Takes a new request's particulars and the server its URL names.
    void Begin(RequestID requestId, const RequestInfo& requestInfo, const HeadersCallback& headers,
               const boost::shared_ptr<IResponseStream>& responseStream, bool onAlternate);
};

// The request with the identifier, or null. Records: a list of shared
// pointers to records derived from InternetRequestBase.
template <class Records>
typename Records::value_type FindRequest(const Records& requests, RequestID id) {
    for (const auto& record : requests)
        if (record->id == id) return record;
    return nullptr;
}

// The request that owns the layer's handle, or null.
template <class Records>
typename Records::value_type FindRequestByHandle(const Records& requests, void* handle) {
    if (!handle) return nullptr;
    for (const auto& record : requests) {
        if (record->session == handle || record->connect == handle || record->request == handle)
            return record;
    }
    return nullptr;
}

// True for the layer's notifications of a request's progress that a client
// hands to the UI thread: connecting, sending, receiving, closing, complete.
bool IsRequestProgress(DWORD status);

// True when the request goes to the server: the host in any case, the port.
bool IsSameServer(const InternetRequestBase& request, const BString& host, unsigned int port);

// How many of the requests to the server are past their wait for a turn
// there (their status is not the waiting one).
template <class Records, class Status>
int CountStartedOnServer(const Records& requests, const BString& host, unsigned int port, Status waiting) {
    int started = 0;
    for (const auto& record : requests)
        if (IsSameServer(*record, host, port) && record->status != waiting) ++started;
    return started;
}

// A session handle in asynchronous mode for the request: its agent, or the
// default one, through the proxy of its connection when there is one; null
// when the layer refuses.
void* OpenInternetSession(const RequestInfo& info, IConnection& connection);

// The session's connection handle to the request's server, with the URL's
// user name and password; null when the layer refuses.
void* ConnectInternetSession(const InternetRequestBase& request, corvane::WebURL& url);

// The request's verb: POST, HEAD, or GET for every other method.
const char16_t* RequestVerb(int32_t method);

// The flags every request opens with: nothing written to the cache, no
// dialog, cookies only when asked for, TLS (with the peer's certificate and
// name checked) for https. Keeping the connection is the client's choice.
DWORD RequestFlags(RequestInfo& info);

// Clears the routes of the request's handles, so that no late notification
// finds it, and closes them.
void CloseInternetHandles(InternetRequestBase& request);

// The URL's port; an https URL without one goes to 443.
unsigned int ServerPort(corvane::WebURL& url);

// Leading decimal digits, as the headers' numbers are read.
long long ReadHeaderDecimal(const BString& text);

// The final response's status code and headers (each within 4096 bytes);
// nothing but a zero status when no status line could be read.
ResponseHeaders QueryResponseHeaders(void* request);

}  // namespace Veltra::Services::HTTP

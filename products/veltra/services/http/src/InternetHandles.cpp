/*
 * Holds the WinINet steps shared by requests: opening a session, connecting, choosing verb and
 * flags, reading reply headers and closing. Handles nest as session, connection, request, and are
 * closed in reverse. Beside them a locked table maps each handle to a client serial and job id, so
 * code given only a handle can find whom it belongs to. Begin must fill a request's host and port
 * before it is connected or compared with another server.
 */
#include "veltra/services/http/InternetHandles.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/wininet.h"

namespace Veltra::Services::HTTP {

namespace {

// The lock guards byHandle and is held for one table operation at a time, never across a WinINet
// call.
struct Routes {
    std::mutex lock;
    std::unordered_map<void*, InternetRoute> byHandle;
};

Routes& HandleRoutes() {
    static Routes* routes = new Routes;  // the layer's thread may outlive static destructors
    return *routes;
}

unsigned int g_nextSerial = 1;

}  // namespace

// Serials count up from 1, so 0 is not handed out unless the counter wraps.
unsigned int NewInternetClientSerial() {
    return g_nextSerial++;
}

// Overwrites an existing entry, so a handle value the system uses again gets its new route.
void SetInternetRoute(void* handle, const InternetRoute& route) {
    Routes& routes = HandleRoutes();
    std::lock_guard<std::mutex> guard(routes.lock);
    routes.byHandle[handle] = route;
}

// Copies the route out under the lock, so the caller's copy stays usable after the entry is
// erased. On a miss, route is left as it was.
bool FindInternetRoute(void* handle, InternetRoute& route) {
    Routes& routes = HandleRoutes();
    std::lock_guard<std::mutex> guard(routes.lock);
    auto found = routes.byHandle.find(handle);
    if (found == routes.byHandle.end()) return false;
    route = found->second;
    return true;
}

void ClearInternetRoutes(std::initializer_list<void*> handles) {
    Routes& routes = HandleRoutes();
    std::lock_guard<std::mutex> guard(routes.lock);
    for (void* handle : handles)
        if (handle) routes.byHandle.erase(handle);
}

// jobId is read and written: the first call reserves an id and later calls with the same variable
// reuse it, so those handles share one job. Without a main dispatcher it stays kNoInternetJobId,
// and the route is stored with that value.
void RouteInternetHandle(void* handle, unsigned int serial, JobId& jobId) {
    if (jobId == kNoInternetJobId) {
        if (CThreadDispatcher* dispatcher = CThreadDispatcher::FindMain()) jobId = dispatcher->ReserveJobId();
    }
    SetInternetRoute(handle, InternetRoute{serial, jobId});
}

// Statuses outside the list, such as name resolution or redirects, give false.
bool IsRequestProgress(DWORD status) {
    switch (status) {
        case INTERNET_STATUS_CONNECTING_TO_SERVER:
        case INTERNET_STATUS_CONNECTED_TO_SERVER:
        case INTERNET_STATUS_SENDING_REQUEST:
        case INTERNET_STATUS_RECEIVING_RESPONSE:
        case INTERNET_STATUS_CLOSING_CONNECTION:
        case INTERNET_STATUS_CONNECTION_CLOSED:
        case INTERNET_STATUS_HANDLE_CLOSING:
        case INTERNET_STATUS_REQUEST_COMPLETE:
            return true;
        default:
            return false;
    }
}

void InternetRequestBase::Begin(RequestID requestId, const RequestInfo& requestInfo,
                                const HeadersCallback& headers,
                                const boost::shared_ptr<IResponseStream>& responseStream, bool onAlternate) {
    id = requestId;
    info = requestInfo;
    headersCallback = headers;
    stream = responseStream;
    alternate = onAlternate;
    host = info.url.GetHost();
    port = ServerPort(info.url);
}

// Host names compare without regard to case. Ports are already resolved by Begin, so an HTTPS URL
// without a port matches one that spells out 443. The scheme itself is not compared.
bool IsSameServer(const InternetRequestBase& request, const BString& host, unsigned int port) {
    return request.host.caselessEqual(host) && request.port == port;
}

void* OpenInternetSession(const RequestInfo& info, IConnection& connection) {
    static constexpr char16_t kDefaultAgent[] = u"NTQ HTTP Service";
    const BString agent = info.agent.length() ? info.agent : BString(kDefaultAgent);
    corvane::optional<BString> proxy;
    // If GetProxy leaves the optional unset, the session connects directly.
    connection.GetProxy(proxy);
    return InternetOpenW(agent, proxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                         proxy ? static_cast<const char16_t*>(*proxy) : nullptr, nullptr,
                         INTERNET_FLAG_ASYNC);
}

void* ConnectInternetSession(const InternetRequestBase& request, corvane::WebURL& url) {
    return InternetConnectW(request.session, request.host, static_cast<INTERNET_PORT>(request.port),
                            url.GetUsername(), url.GetPassword(), INTERNET_SERVICE_HTTP, 0, 0);
}

// Any value other than Post or Head becomes GET, unknown ones included.
const char16_t* RequestVerb(int32_t method) {
    if (method == static_cast<int32_t>(Method::Post)) return u"POST";
    if (method == static_cast<int32_t>(Method::Head)) return u"HEAD";
    return u"GET";
}

DWORD RequestFlags(RequestInfo& info) {
    DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI;
    if (!info.useCookies) flags |= INTERNET_FLAG_NO_COOKIES;
    if (info.url.GetType() == corvane::URLType_Https) flags |= INTERNET_FLAG_SECURE;
    return flags;
}

// Routes go before the handles: closing can raise a status callback, and a closed handle's value
// may be given out again, whose new route a late erase would remove.
void CloseInternetHandles(InternetRequestBase& request) {
    ClearInternetRoutes({request.request, request.connect, request.session});
    // Children close before their parents. Nulling each handle makes a second call do nothing.
    for (void** handle : {&request.request, &request.connect, &request.session}) {
        if (*handle) InternetCloseHandle(*handle);
        *handle = nullptr;
    }
}

// An HTTPS URL without a port gives 443, one with :8443 gives 8443; for the rest GetPort decides.
unsigned int ServerPort(corvane::WebURL& url) {
    if (url.GetType() == corvane::URLType_Https && !url.HasPort()) return INTERNET_DEFAULT_HTTPS_PORT;
    return url.GetPort();
}

// Reads leading digits only: "200 OK" gives 200, and empty text or "abc" gives 0. It stops after
// the digit that passes 0x7fffffff, so value cannot overflow: "99999999999" returns 9999999999,
// ten digits of eleven.
long long ReadHeaderDecimal(const BString& text) {
    long long value = 0;
    for (char16_t unit : text.View()) {
        if (unit < u'0' || unit > u'9') break;
        value = value * 10 + (unit - u'0');
        if (value > 0x7fffffff) break;
    }
    return value;
}

ResponseHeaders QueryResponseHeaders(void* request) {
    ResponseHeaders headers;
    std::u16string buffer(4096 / sizeof(char16_t), u'\0');
    auto query = [&](DWORD level, BString& value) {
        // The length counts bytes, not characters, and is overwritten by the query, so each one
        // starts again from the full buffer size. A value that does not fit makes the query fail
        // and counts as absent.
        DWORD length = 4096;
        if (!HttpQueryInfoW(request, level, buffer.data(), &length, nullptr)) return false;
        value = BString(std::u16string_view(buffer.data(), length / sizeof(char16_t)));
        return true;
    };
    auto optional = [&](DWORD level, corvane::optional<BString>& field) {
        BString value;
        if (query(level, value)) field = value;
    };
    BString code;
    // Without a status code the other headers are not asked for, and the caller gets the defaults.
    if (!query(HTTP_QUERY_STATUS_CODE, code)) return headers;
    headers.statusCode = static_cast<uint16_t>(ReadHeaderDecimal(code));
    optional(HTTP_QUERY_CONTENT_TYPE, headers.contentType);
    BString length;
    if (query(HTTP_QUERY_CONTENT_LENGTH, length))
        headers.contentLength = static_cast<int32_t>(ReadHeaderDecimal(length));
    optional(HTTP_QUERY_SET_COOKIE, headers.setCookie);
    optional(HTTP_QUERY_LAST_MODIFIED, headers.lastModified);
    optional(HTTP_QUERY_CONTENT_DESCRIPTION, headers.contentDescription);
    optional(HTTP_QUERY_CONTENT_ENCODING, headers.contentEncoding);
    optional(HTTP_QUERY_ETAG, headers.eTag);
    optional(HTTP_QUERY_CONTENT_RANGE, headers.contentRange);
    return headers;
}

}  // namespace Veltra::Services::HTTP

/*
 * Implements asynchronous WinINet HTTP calls on top of libcurl's multi interface. Session, connect
 * and request objects sit in a handle table, each child holding its parent, and a request carries
 * both the settings of its transfer and the response. The exported functions run on the client's
 * thread, change state under one lock and queue commands; a single layer thread runs these, drives
 * curl and calls the client back with the lock released. The headers must be reported before a
 * response can be queried or read. Body data waits in the request until a read takes it, and too
 * much of it pauses the transfer.
 */
#include "platform/wininet.h"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/case_fold.h"
#include "platform/device.h"
#include "platform/utf.h"

namespace {

using Clock = std::chrono::steady_clock;

// DeviceRoots reads this file each time a request is set up, so a certificate added or cleared
// counts from the next send on.
constexpr char kTrustedRootsName[] = "trusted-roots.pem";
// The body a request holds before its reader takes it; past the high mark
// the transfer pauses until the reader is below the low mark again.
constexpr size_t kHighWater = 1 << 20;
// Well below the high mark, so that a paused transfer does not stop and start around every small
// read: it stops with 1048576 bytes held and goes on once fewer than 262144 are left.
constexpr size_t kLowWater = 1 << 18;
// Bounds the connecting alone; the receive time-out in CheckTimeouts runs beside it from the start
// of the transfer.
constexpr long kConnectTimeoutMs = 60000;
constexpr long kMaxRedirects = 10;

// The typed FindLocked compares this before it casts, so each struct's constructor must pass the
// value that belongs to it.
enum class Kind { Session, Connect, Request };

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Handle {
    explicit Handle(Kind k) : kind(k) {}
    virtual ~Handle() = default;
    Kind kind;
    // 0 until Engine::Add enters the handle in the table; the client sees this number, not a
    // pointer.
    uintptr_t id = 0;
    DWORD_PTR context = 0;
    // Connects and requests copy it from their parent when they are made, so a later change on the
    // parent does not reach existing children.
    INTERNET_STATUS_CALLBACK callback = nullptr;
    // Set under the lock when the handle leaves the table. Queued commands and curl's callbacks
    // can still hold the object after that, so they look at this flag first.
    bool closed = false;
};

// Apart from the Handle part, the fields are filled in before Engine::Add and not changed
// afterwards.
struct Session : Handle {
    Session() : Handle(Kind::Session) {}
    std::string agent;
    std::string proxy;  // empty: direct
    long proxyType = CURLPROXY_HTTP;
};

struct Connect : Handle {
    Connect() : Handle(Kind::Connect) {}
    // Keeps the session's settings alive for later requests: closing a handle takes only that
    // handle out of the table, not its children, and the session object lasts as long as something
    // refers to it.
    std::shared_ptr<Session> session;
    std::string host;
    unsigned int port = INTERNET_DEFAULT_HTTP_PORT;
    std::string user;
    std::string password;
};

struct Request : Handle {
    Request() : Handle(Kind::Request) {}
    // curl keeps pointers into headerList and caBlob, so the easy handle has to go first; caBlob
    // is a member and is destroyed only after this body has run. A request cannot get here while
    // its transfer is in the multi handle, because m_active holds a reference until Detach.
    ~Request() override {
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
    }
    std::shared_ptr<Connect> connect;
    std::string verb;
    std::string path;
    std::string referrer;
    DWORD flags = 0;
    HeaderList headers;
    // Longest silence allowed, counted from lastActivity; 0 means no limit.
    DWORD receiveTimeoutMs = 0;
    DWORD versionMajor = 1;
    DWORD versionMinor = 1;

    // Made by Prepare for one send. ResetTransfer discards it after a failure, and a new send
    // makes another.
    CURL* easy = nullptr;
    // curl does not copy the list, so it has to outlive the easy handle.
    curl_slist* headerList = nullptr;
    // Handed to curl without a copy: it must not change or move while the easy handle exists.
    std::string caBlob;
    // Set once a transfer is prepared and cleared only by ResetTransfer, so a request that
    // succeeded cannot be sent again.
    bool sent = false;
    // Touched on the layer's thread only, together with m_active, and therefore without the lock.
    bool inMulti = false;
    // These two keep the status callbacks to one each per send, although redirects and
    // authentication can make curl go through several exchanges.
    bool announcedConnected = false;
    bool announcedReceiving = false;
    // The response whose headers are being read, and the final one once the
    // headers are reported.
    int currentStatus = 0;
    HeaderList currentHeaders;
    std::string currentLocation;
    bool hasBody = false;
    // A redirect was not followed: it would have sent the body elsewhere.
    bool redirectRefused = false;
    // Once true, the final status and headers can be queried and reads are accepted. Whichever
    // comes first sets it, the first body block or the end of the transfer.
    bool headersReported = false;
    int finalStatus = 0;
    HeaderList finalHeaders;
    // Set by Finish after the transfer has left the multi handle. Data still in body is handed out
    // before a read looks at this or at error.
    bool done = false;
    DWORD error = 0;
    // Bytes before bodyOffset have been read already; they are dropped in bulk now and then
    // instead of at every read.
    std::string body;
    size_t bodyOffset = 0;
    // The client's own structure, waiting to be filled. It is set only while nothing is buffered,
    // so the next block from curl continues exactly where the last read ended.
    INTERNET_BUFFERSA* pendingRead = nullptr;
    bool paused = false;
    // Prevents a second unpause command while one is waiting, since several small reads can fall
    // below the low mark before the layer's thread runs.
    bool unpauseQueued = false;
    // Renewed when the transfer starts, connects, resumes after a pause, or delivers a header line
    // or a body block.
    Clock::time_point lastActivity;

    size_t Buffered() const { return body.size() - bodyOffset; }
};

// Lets callers pass optional text straight on: null becomes an empty string.
std::string Utf8(LPCWSTR text) {
    return text ? platform::Utf16ToUtf8(text) : std::string();
}

// Blanks inside the text stay: " text/html; q=1\r\n" becomes "text/html; q=1". Text of blanks
// alone gives an empty string, caught first because there is no last character to cut at.
std::string Trim(std::string text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Header names compare without regard to case, so "content-type" matches "Content-Type".
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Prepare pastes the host into a URL, so characters that would end or split the host part, such as
// '/', '@' or '?', must not get through. A colon is accepted only inside brackets, the form of an
// IPv6 literal, as the port comes separately. The size check refuses "[]", which has nothing
// between the brackets.
bool IsValidHost(const std::string& host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        if (host.back() != ']' || host.size() < 3) return false;
        return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        });
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
}

// The request target as curl takes it: bytes that cannot stand in a URL are
// percent-encoded, so that nothing in the path changes where it goes.
std::string EncodeTarget(const std::string& target) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // An empty target becomes "/", and "a/b" becomes "/a/b"; without the slash the text would run
    // into the port before it.
    if (target.empty() || target.front() != '/') out += '/';
    for (unsigned char c : target) {
        // '%' is not in the list, so escapes the caller already wrote are not encoded twice, and
        // '?' stays to begin the query. "/a b#c" becomes "/a%20b%23c"; '#' has to be encoded
        // because curl would take the rest for a fragment and not send it.
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}#", c)) {
            out += '%';
            // High half first, then low half: a space, 0x20, gives '2' and '0'.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// "Name: value" lines of a header text.
HeaderList ParseHeaderLines(const std::string& text) {
    HeaderList lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // Steps over one character only. For "\r\n" the next round finds an empty line between the
        // two, which has no colon and is skipped.
        start = end + 1;
        const size_t colon = line.find(':');
        // Lines without a name are dropped silently; the callers learn of no error.
        if (colon == std::string::npos || colon == 0) continue;
        lines.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return lines;
}

// With replace set, an existing header takes the new value, or is removed when the value is empty;
// a name not there yet is added. Without it, the line is added even if the name is present, so two
// headers of one name can result. An empty value never adds a header. Only the first header of a
// matching name is changed.
void AddHeaders(HeaderList& headers, const HeaderList& lines, bool replace) {
    for (const auto& line : lines) {
        const std::string& name = line.first;
        const std::string& value = line.second;
        auto existing = std::find_if(headers.begin(), headers.end(),
                                     [&](const auto& header) { return SameName(header.first, name); });
        if (replace && existing != headers.end()) {
            if (value.empty()) {
                headers.erase(existing);
            } else {
                existing->second = value;
            }
        } else if (!value.empty()) {
            headers.emplace_back(name, value);
        }
    }
}

// A Location resolved against the URL it came from; empty when either is not
// a URL.
std::string ResolveLocation(CURL* easy, const std::string& location) {
    char* base = nullptr;
    // base points into the easy handle and must not be freed, unlike text below, which curl
    // allocates for the caller.
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &base);
    std::string target;
    CURLU* url = curl_url();
    char* text = nullptr;
    // Setting a URL on a handle that already has one resolves a relative text against it: "c" from
    // a page at /a/b gives /a/c on the same host, while an absolute Location replaces everything.
    if (base && curl_url_set(url, CURLUPART_URL, base, 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        target = text;
        curl_free(text);
    }
    curl_url_cleanup(url);
    return target;
}

// Scheme, host and port of a URL, for telling whether two URLs reach the
// same server.
std::string Origin(const std::string& text) {
    std::string origin;
    CURLU* url = curl_url();
    if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
        for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
            char* value = nullptr;
            // The default-port flag fills in the port a URL leaves out, so one with the scheme
            // https and no port compares equal to the same one with 443 written out.
            if (curl_url_get(url, part, &value, CURLU_DEFAULT_PORT) == CURLUE_OK) {
                for (const char* c = value; *c; ++c) origin += static_cast<char>(std::tolower(*c));
                curl_free(value);
            }
            // Separates the parts even if one is missing, so that pieces of neighbouring parts
            // cannot join into a false match. The result has the shape "http|host|80|"; a text
            // that is not a URL gives an empty origin.
            origin += '|';
        }
    }
    curl_url_cleanup(url);
    return origin;
}

bool IsFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A request whose transfer failed, ready to be sent again; the caller holds
// the layer's lock and the transfer has left the layer's thread.
void ResetTransfer(Request& request) {
    // The easy handle goes before the header list and the certificate text because it still points
    // to both. Headers, flags, time-out and version are the client's settings and stay for the
    // next send.
    if (request.easy) curl_easy_cleanup(request.easy);
    request.easy = nullptr;
    if (request.headerList) curl_slist_free_all(request.headerList);
    request.headerList = nullptr;
    request.caBlob.clear();
    request.sent = false;
    request.announcedConnected = false;
    request.announcedReceiving = false;
    request.currentStatus = 0;
    request.currentHeaders.clear();
    request.currentLocation.clear();
    request.redirectRefused = false;
    request.headersReported = false;
    request.finalStatus = 0;
    request.finalHeaders.clear();
    request.done = false;
    request.error = 0;
    request.body.clear();
    request.bodyOffset = 0;
    request.pendingRead = nullptr;
    request.paused = false;
}

// The file curl trusts by default, read on the first call and kept for the process. A missing path
// or unreadable file leaves an empty string, which is kept as well, so later calls do not try
// again. The lock here is separate from the engine's and covers only the cached text.
std::string DefaultCaBundle(CURL* easy) {
    static std::mutex lock;
    static std::string* bundle = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (!bundle) {
        bundle = new std::string;
        char* path = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &path) == CURLE_OK && path) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            *bundle = text.str();
        }
    }
    return *bundle;
}

// Read afresh at each call and not cached, in contrast to DefaultCaBundle. Without the file the
// result is empty.
std::string DeviceRoots() {
    std::ifstream in(platform::DeviceSystemPath(kTrustedRootsName), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Needs the easy handle as well as the code, since the reason a certificate was refused is stored
// there; it has to run before the handle is cleaned up.
DWORD MapError(CURLcode code, CURL* easy) {
    switch (code) {
        case CURLE_OK:
            return 0;
        case CURLE_COULDNT_CONNECT:
            return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_INTERNET_TIMEOUT;
        case CURLE_URL_MALFORMAT:
            return ERROR_INTERNET_INVALID_URL;
        case CURLE_TOO_MANY_REDIRECTS:
        // The first URL is always built with http or https, so a scheme that is not allowed can
        // only come from a redirect's target.
        case CURLE_UNSUPPORTED_PROTOCOL:
            return ERROR_HTTP_REDIRECT_FAILED;
        case CURLE_PEER_FAILED_VERIFICATION: {
            long result = 0;
            curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &result);
            // The verifier's codes for a certificate out of its dates and for
            // a name that does not match.
            if (result == 9 || result == 10) return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
            if (result == 62) return ERROR_INTERNET_SEC_CERT_CN_INVALID;
            return ERROR_INTERNET_INVALID_CA;
        }
        case CURLE_SSL_CONNECT_ERROR:
            return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
        case CURLE_SSL_CLIENTCERT:
            return ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED;
        // Includes the write error curl reports when OnHeader or OnBody returns a short count;
        // Finish looks at redirectRefused first, so a refused redirect gets its own code instead.
        default:
            return ERROR_INTERNET_CONNECTION_ABORTED;
    }
}

// The layer's one thread and the handle table. Made on first use and kept
// for the process: handles of clients that live until exit stay valid.
class Engine {
public:
    static Engine& Get() {
        static Engine* engine = new Engine;
        return *engine;
    }

    // Guards the handle table, the command queue and the state of requests that both sides use. It
    // is not recursive: client callbacks, Post and Finish must run without it.
    std::mutex lock;

    // Ids only grow, 0x10000, 0x10008 and so on, so a closed handle's number is not given to a new
    // object and a late call with it fails the lookup. Takes the lock itself, so callers must have
    // released it.
    HINTERNET Add(std::shared_ptr<Handle> handle) {
        std::lock_guard<std::mutex> guard(lock);
        handle->id = m_nextId;
        m_nextId += 8;
        m_handles[handle->id] = handle;
        return reinterpret_cast<HINTERNET>(handle->id);
    }

    // Caller holds the lock.
    std::shared_ptr<Handle> FindLocked(HINTERNET h) {
        auto found = m_handles.find(reinterpret_cast<uintptr_t>(h));
        return found == m_handles.end() ? nullptr : found->second;
    }
    template <class T>
    std::shared_ptr<T> FindLocked(HINTERNET h, Kind kind) {
        // A failed lookup leaves the reason as the last error, so callers only return their
        // failure value.
        std::shared_ptr<Handle> handle = FindLocked(h);
        if (!handle) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        if (handle->kind != kind) {
            SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
            return nullptr;
        }
        return std::static_pointer_cast<T>(handle);
    }

    // Removes the handle from the table; its closing is reported on the
    // layer's thread, after any transfer has stopped.
    bool Close(HINTERNET h) {
        std::shared_ptr<Handle> handle;
        {
            std::lock_guard<std::mutex> guard(lock);
            handle = FindLocked(h);
            if (!handle) return false;
            // From here no new call can find the handle. Work already under way keeps its own
            // reference and sees closed instead.
            m_handles.erase(handle->id);
            handle->closed = true;
            // OnBody copies into the client's buffer under this same lock, so once Close has
            // returned, nothing writes there any more and the client may free it.
            if (handle->kind == Kind::Request) static_cast<Request&>(*handle).pendingRead = nullptr;
        }
        // Queued rather than done here because the client may be closing from inside one of curl's
        // callbacks, where the transfer must not be removed, and because the multi handle belongs
        // to the layer's thread. A Start queued earlier runs before this, so its transfer is found
        // and detached.
        Post([this, handle] {
            if (handle->kind == Kind::Request) Detach(static_cast<Request&>(*handle));
            Notify(*handle, INTERNET_STATUS_HANDLE_CLOSING, nullptr, 0);
        });
        return true;
    }

    // Call it without the lock, after Prepare has succeeded. The request may be closed between the
    // send and this command; then it never enters the multi handle.
    void Start(std::shared_ptr<Request> request) {
        Post([this, request] {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (request->closed) return;
                request->lastActivity = Clock::now();
            }
            curl_multi_add_handle(m_multi, request->easy);
            request->inMulti = true;
            // The set's reference keeps the request alive for curl, which knows it only as a raw
            // pointer in its callback data.
            m_active.insert(request);
            // Adding the handle does not run curl's callbacks yet; that happens in Run on this
            // same thread, so the client hears of connecting before anything else about the
            // transfer.
            Notify(*request, INTERNET_STATUS_CONNECTING_TO_SERVER, nullptr, 0);
        });
    }

    // Caller holds the lock.
    void QueueUnpauseLocked(const std::shared_ptr<Request>& request) {
        if (!request->paused || request->unpauseQueued) return;
        request->unpauseQueued = true;
        // Put on the queue directly, as Post would take the lock that the caller already holds.
        m_commands.push_back([this, request] {
            {
                std::lock_guard<std::mutex> guard(lock);
                request->unpauseQueued = false;
                // Looked at again because the request may have been closed, or reset for another
                // send, while the command waited.
                if (request->closed || !request->paused) return;
                request->paused = false;
                // The time spent paused was the reader's, so the receive time-out starts over.
                request->lastActivity = Clock::now();
            }
            // Outside the lock: curl can deliver the block it held back from within this call, and
            // OnBody takes the lock. The transfer may also have ended in the meantime, and then
            // there is nothing to resume.
            if (request->inMulti) curl_easy_pause(request->easy, CURLPAUSE_CONT);
        });
        curl_multi_wakeup(m_multi);
    }

    CURLSH* Share() { return m_share; }

    void WakeTransfers() { curl_multi_wakeup(m_multi); }

    // Call it without the lock: the client may call back into the exported functions from its
    // callback, and these take it.
    static void Notify(const Handle& handle, DWORD status, void* information, DWORD length) {
        if (handle.callback && handle.callback != INTERNET_INVALID_STATUS_CALLBACK)
            handle.callback(reinterpret_cast<HINTERNET>(handle.id), handle.context, status, information,
                            length);
    }

    static void NotifyComplete(const Handle& handle, DWORD error) {
        // The result lives on this stack, so the client may use the pointer only during the
        // callback. Error 0 gives a result of 1, any other error a result of 0 with the code
        // beside it.
        INTERNET_ASYNC_RESULT result{error ? 0u : 1u, error};
        Notify(handle, INTERNET_STATUS_REQUEST_COMPLETE, &result, sizeof(result));
    }

    // curl's callbacks, on the layer's thread.
    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t OnBody(char* data, size_t size, size_t count, void* user);
    static int OnPrerequest(void* user, char*, char*, int, int);

private:
    Engine() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_multi = curl_multi_init();
        m_share = curl_share_init();
        // One cookie store serves every request that does not refuse cookies, across all sessions.
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        // curl needs these lock functions because clients set up and clean up easy handles on
        // their own threads while the layer's thread is transferring. Their mutex is separate from
        // the engine's lock, which is already held while Prepare attaches the share.
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &LockShare);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &UnlockShare);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, &m_shareLock);
        // Started last, because Run uses the multi handle at once.
        std::thread([this] { Run(); }).detach();
    }

    static void LockShare(CURL*, curl_lock_data, curl_lock_access, void* user) {
        static_cast<std::mutex*>(user)->lock();
    }
    static void UnlockShare(CURL*, curl_lock_data, void* user) { static_cast<std::mutex*>(user)->unlock(); }

    // Commands run in the order they were posted, which Start and Close rely on. The wake-up is
    // remembered if the thread is not waiting at that moment, so a command posted just before the
    // poll does not sit until the next event.
    void Post(std::function<void()> command) {
        {
            std::lock_guard<std::mutex> guard(lock);
            m_commands.push_back(std::move(command));
        }
        curl_multi_wakeup(m_multi);
    }

    // Does nothing for a request that was never started or has ended already, so Close and Finish
    // can both call it. Erasing drops the set's reference, so the caller must hold one of its own
    // for as long as it uses the request.
    void Detach(Request& request) {
        if (!request.inMulti) return;
        curl_multi_remove_handle(m_multi, request.easy);
        request.inMulti = false;
        for (auto it = m_active.begin(); it != m_active.end(); ++it) {
            if (it->get() == &request) {
                m_active.erase(it);
                break;
            }
        }
    }

    // The transfer ended: the headers, a waiting read or the next read learn
    // how.
    void Finish(const std::shared_ptr<Request>& request, CURLcode code) {
        // Must come before done is set: as soon as a client thread sees done with an error,
        // HttpSendRequestW may clean up the easy handle, which by then has to be out of the multi
        // handle.
        Detach(*request);
        bool report = false;
        DWORD error = 0;
        bool closedConnection = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (request->closed) return;
            request->done = true;
            request->error =
                request->redirectRefused ? ERROR_HTTP_REDIRECT_FAILED : MapError(code, request->easy);
            // Decided under the lock and before the client is told, since the client may send the
            // request again from its callback and ResetTransfer then clears announcedConnected.
            closedConnection =
                request->announcedConnected && !(request->flags & INTERNET_FLAG_KEEP_CONNECTION);
            // No body block arrived, as with an empty response or a failure before the body: this
            // completion answers the send. On failure the status stays 0, which makes
            // HttpQueryInfoW refuse.
            if (!request->headersReported) {
                request->headersReported = true;
                request->finalStatus = request->error ? 0 : request->currentStatus;
                request->finalHeaders = request->error ? HeaderList() : request->currentHeaders;
                report = true;
                error = request->error;
            } else if (request->pendingRead) {
                // A successful read of 0 bytes tells the reader that the body is at its end.
                if (!request->error) request->pendingRead->dwBufferLength = 0;
                request->pendingRead = nullptr;
                report = true;
                error = request->error;
            }
        }
        if (report) NotifyComplete(*request, error);
        // The connection was not kept for another request: it is gone.
        if (closedConnection) {
            Notify(*request, INTERNET_STATUS_CLOSING_CONNECTION, nullptr, 0);
            Notify(*request, INTERNET_STATUS_CONNECTION_CLOSED, nullptr, 0);
        }
    }

    // Ends the transfers that have received nothing for their time-out; the
    // milliseconds until the next one would end (INT_MAX: none will).
    int CheckTimeouts() {
        const Clock::time_point now = Clock::now();
        std::vector<std::shared_ptr<Request>> late;
        Clock::duration next = Clock::duration::max();
        {
            std::lock_guard<std::mutex> guard(lock);
            for (const std::shared_ptr<Request>& request : m_active) {
                if (request->paused || request->receiveTimeoutMs == 0) continue;
                const Clock::duration left =
                    request->lastActivity + std::chrono::milliseconds(request->receiveTimeoutMs) - now;
                if (left < Clock::duration::zero())
                    late.push_back(request);
                else
                    next = std::min(next, left);
            }
        }
        // After the loop and outside the lock, because Finish takes the lock and erases from the
        // set being walked; late holds the references it needs meanwhile.
        for (const std::shared_ptr<Request>& request : late) Finish(request, CURLE_OPERATION_TIMEDOUT);
        if (next == Clock::duration::max()) return INT_MAX;
        // Rounded up and one more, so that the look after the wait finds it late.
        return static_cast<int>(
            std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(next).count() + 1, INT_MAX));
    }

    // Blocks until a command, a socket or one of curl's timers has work, or a
    // receive time-out is due; with no transfer only a command wakes it.
    void Run() {
        pthread_setname_np(pthread_self(), "WinInet");
        for (;;) {
            std::deque<std::function<void()>> commands;
            {
                std::lock_guard<std::mutex> guard(lock);
                // Taken out in one go so that the commands run without the lock, which they take
                // themselves; commands posted meanwhile wait for the next round.
                commands.swap(m_commands);
            }
            for (std::function<void()>& command : commands) command();
            int running = 0;
            curl_multi_perform(m_multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                std::shared_ptr<Request> request;
                // curl names only the easy handle, so the owner is looked up among the active
                // requests. The copied reference keeps it alive when Finish removes it from the
                // set.
                for (const std::shared_ptr<Request>& active : m_active)
                    if (active->easy == message->easy_handle) request = active;
                // The result is passed as a value because removing the easy handle, which Finish
                // does first, makes message invalid.
                if (request) Finish(request, message->data.result);
            }
            // Last before the wait, so that data just received in this round has already renewed
            // lastActivity.
            const int wait = CheckTimeouts();
            curl_multi_poll(m_multi, nullptr, 0, wait, nullptr);
        }
    }

    std::map<uintptr_t, std::shared_ptr<Handle>> m_handles;
    uintptr_t m_nextId = 0x10000;
    std::deque<std::function<void()>> m_commands;
    std::set<std::shared_ptr<Request>> m_active;
    CURLM* m_multi = nullptr;
    CURLSH* m_share = nullptr;
    std::mutex m_shareLock;
};

// Called once per header line, including the status line and the empty line that ends a response.
// Anything returned other than length makes curl abort the transfer. The state changes under the
// lock, and the notifications follow after it is released.
size_t Engine::OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* request = static_cast<Request*>(user);
    Engine& engine = Get();
    const size_t length = size * count;
    bool first = false;
    std::u16string redirect;
    {
        std::lock_guard<std::mutex> guard(engine.lock);
        if (request->closed) return 0;
        request->lastActivity = Clock::now();
        const std::string line = Trim(std::string(data, length));
        // A status line begins a new response, so headers of an interim, redirecting or
        // challenging response before it are forgotten. "HTTP/1.1 404 Not Found" gives 404, read
        // after the first space; a line without a space gives 0.
        if (line.compare(0, 5, "HTTP/") == 0) {
            request->currentHeaders.clear();
            request->currentLocation.clear();
            const size_t space = line.find(' ');
            request->currentStatus = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
        } else if (!line.empty()) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos && colon > 0) {
                request->currentHeaders.emplace_back(Trim(line.substr(0, colon)),
                                                     Trim(line.substr(colon + 1)));
                if (SameName(request->currentHeaders.back().first, "Location"))
                    request->currentLocation = request->currentHeaders.back().second;
            }
        } else if (IsFollowedRedirect(request->currentStatus) && !request->currentLocation.empty()) {
            // The end of a redirect's headers: the transfer goes on to the target.
            char* current = nullptr;
            curl_easy_getinfo(request->easy, CURLINFO_EFFECTIVE_URL, &current);
            const std::string target = ResolveLocation(request->easy, request->currentLocation);
            // These two codes make curl repeat the method and body at the new place; for the
            // others it goes on without the body.
            const bool keepsMethod = request->currentStatus == 307 || request->currentStatus == 308;
            // The body may be repeated on the same scheme, host and port only. A target that
            // cannot be resolved has an empty origin, differs from the current one and is refused
            // too.
            if (keepsMethod && request->hasBody && current && Origin(target) != Origin(current)) {
                request->redirectRefused = true;
                // Makes curl stop before it contacts the target; Finish then reports the redirect
                // error because of the flag.
                return 0;
            }
            if (!target.empty()) redirect = platform::Utf8ToUtf16(target);
        }
        first = !request->announcedReceiving;
        request->announcedReceiving = true;
    }
    if (first) Notify(*request, INTERNET_STATUS_RECEIVING_RESPONSE, nullptr, 0);
    // The client gets the target as UTF-16 with its length in bytes, terminator not counted: 20
    // units are passed as 40.
    if (!redirect.empty())
        Notify(*request, INTERNET_STATUS_REDIRECT, redirect.data(),
               static_cast<DWORD>(redirect.size() * sizeof(char16_t)));
    return length;
}

// Only the final response's body comes here: curl reads and drops the bodies
// of the responses it follows or answers with credentials.
size_t Engine::OnBody(char* data, size_t size, size_t count, void* user) {
    auto* request = static_cast<Request*>(user);
    Engine& engine = Get();
    const size_t length = size * count;
    bool report = false;
    {
        std::lock_guard<std::mutex> guard(engine.lock);
        if (request->closed) return 0;
        request->lastActivity = Clock::now();
        // Tested before the block is added, so the body can go past the mark by part of one block.
        // On a pause curl keeps the whole block and delivers it again later, so nothing of it may
        // be taken here.
        if (request->Buffered() >= kHighWater) {
            request->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // The first block of the body completes the send. No read can be waiting yet, because
        // reads are refused until the headers are reported, so one notification never has to stand
        // for two completions.
        if (!request->headersReported) {
            request->headersReported = true;
            request->finalStatus = request->currentStatus;
            request->finalHeaders = request->currentHeaders;
            report = true;
        }
        size_t taken = 0;
        if (request->pendingRead) {
            INTERNET_BUFFERSA* read = request->pendingRead;
            // The waiting read gets the front of the block and the rest is buffered: from 16384
            // bytes and a buffer of 4096, 12288 go into body. A larger buffer is completed with
            // what there is and not held until full.
            taken = std::min<size_t>(length, read->dwBufferLength);
            std::memcpy(read->lpvBuffer, data, taken);
            read->dwBufferLength = static_cast<DWORD>(taken);
            request->pendingRead = nullptr;
            report = true;
        }
        // Everything stored has been read, so the space is used again from the start before more
        // is added.
        if (request->bodyOffset > 0 && request->bodyOffset == request->body.size()) {
            request->body.clear();
            request->bodyOffset = 0;
        }
        request->body.append(data + taken, length - taken);
    }
    if (report) NotifyComplete(*request, 0);
    return length;
}

// curl calls this when the connection is ready and the request is about to go out, and again for
// each further exchange; only the first is announced. A closed request is let through here, as its
// queued Close command ends the transfer.
int Engine::OnPrerequest(void* user, char*, char*, int, int) {
    auto* request = static_cast<Request*>(user);
    Engine& engine = Get();
    {
        std::lock_guard<std::mutex> guard(engine.lock);
        if (request->closed || request->announcedConnected) return CURL_PREREQFUNC_OK;
        request->announcedConnected = true;
        request->lastActivity = Clock::now();
    }
    Notify(*request, INTERNET_STATUS_CONNECTED_TO_SERVER, nullptr, 0);
    Notify(*request, INTERNET_STATUS_SENDING_REQUEST, nullptr, 0);
    return CURL_PREREQFUNC_OK;
}

void ParseProxy(const std::string& text, Session& session) {
    std::string proxy = Trim(text);
    if (proxy.empty()) return;
    if (proxy.compare(0, 6, "socks=") == 0) {
        session.proxy = "socks4://" + proxy.substr(6);
        session.proxyType = CURLPROXY_SOCKS4;
    } else if (proxy.compare(0, 9, "socks4://") == 0) {
        session.proxy = proxy;
        session.proxyType = CURLPROXY_SOCKS4;
    } else if (proxy.compare(0, 9, "socks5://") == 0) {
        session.proxy = proxy;
        session.proxyType = CURLPROXY_SOCKS5;
    } else {
        if (proxy.compare(0, 5, "http=") == 0) proxy = proxy.substr(5);
        session.proxy = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
        session.proxyType = CURLPROXY_HTTP;
    }
}

// Sets up the request's transfer; the caller holds the layer's lock.
bool Prepare(Request& request, const char* body, size_t bodyLength) {
    const Connect& connect = *request.connect;
    const Session& session = *connect.session;
    CURL* easy = curl_easy_init();
    if (!easy) return false;
    // Stored at once so that the request's destructor or ResetTransfer cleans it up.
    request.easy = easy;
    const bool secure = (request.flags & INTERNET_FLAG_SECURE) != 0;
    // The host was checked in InternetConnectW and the path is encoded here, so the parts cannot
    // shift into one another.
    const std::string url = std::string(secure ? "https://" : "http://") + connect.host + ":" +
                            std::to_string(connect.port) + EncodeTarget(request.path);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Otherwise curl would fold "/a/../b" into "/b" before sending it.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    // Keeps curl from using signals for its time-outs, which do not mix with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    // Without this, a proxy's answer to CONNECT would reach OnHeader and look like the server's
    // response.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Engine::OnHeader);
    // A raw pointer in all three callbacks: the reference in m_active is what keeps it valid
    // during the transfer.
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &request);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Engine::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Engine::OnPrerequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &request);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, session.agent.c_str());
    if (!request.referrer.empty()) curl_easy_setopt(easy, CURLOPT_REFERER, request.referrer.c_str());
    // Never the host's proxy settings: only the session's.
    curl_easy_setopt(easy, CURLOPT_PROXY, session.proxy.c_str());
    if (!session.proxy.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYTYPE, session.proxyType);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    }
    if (!connect.user.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, connect.user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, connect.password.c_str());
        // curl waits for the server's challenge and picks the method from it, so one send can see
        // a 401 response before the final one.
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    }
    // Only exactly 1.0 selects HTTP/1.0; every other version set by the client is sent as 1.1.
    const bool version10 = request.versionMajor == 1 && request.versionMinor == 0;
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, version10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    if (!(request.flags & INTERNET_FLAG_NO_COOKIES)) {
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(easy, CURLOPT_SHARE, Engine::Get().Share());
    }
    const std::string roots = DeviceRoots();
    if (secure && !roots.empty()) {
        // The blob takes the place of curl's default file, so the default certificates have to be
        // in it too. With no device roots nothing is set and curl uses its own file.
        request.caBlob = DefaultCaBundle(easy) + "\n" + roots;
        curl_blob blob{request.caBlob.data(), request.caBlob.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }

    // Without the keep-connection flag the connection ends with the request.
    if (!(request.flags & INTERNET_FLAG_KEEP_CONNECTION)) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    // Must agree with the choice of method below. A POST counts as having a body even when it is
    // empty, and OnHeader uses this to decide about redirects.
    request.hasBody = request.verb != "HEAD" && (request.verb == "POST" || bodyLength > 0);
    if (request.verb == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.verb == "POST" || bodyLength > 0) {
        // The size has to be set before the copy, because curl copies as many bytes as it knows of
        // and would otherwise measure the body as a terminated string, cutting binary data at its
        // first zero byte.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength));
        // Copied, so the client's buffer is free again when the send returns. body may be null
        // when the length is 0.
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, bodyLength ? body : "");
        // Changes only the method's name: a PUT with 10 bytes is sent the way curl sends a POST,
        // under the name PUT.
        if (request.verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
    } else if (request.verb != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
    }

    // A copy, so the Connection header added here does not become one of the client's own
    // settings.
    HeaderList headers = request.headers;
    if (request.flags & INTERNET_FLAG_KEEP_CONNECTION)
        AddHeaders(headers, {{"Connection", "Keep-Alive"}}, true);
    for (const auto& [name, value] : headers) {
        const std::string line = name + ": " + value;
        request.headerList = curl_slist_append(request.headerList, line.c_str());
    }
    // Only what the caller asked for: no expectation, and no content type the
    // caller did not give.
    request.headerList = curl_slist_append(request.headerList, "Expect:");
    const bool typed = std::any_of(headers.begin(), headers.end(),
                                   [](const auto& header) { return SameName(header.first, "Content-Type"); });
    if (!typed) request.headerList = curl_slist_append(request.headerList, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request.headerList);
    return true;
}

// The header a query level asks for, or null for a level that is not supported. The level is
// compared whole, so any further bits set in it make it unknown. The status code is no header and
// is handled in HttpQueryInfoW.
const char* HeaderName(DWORD level) {
    switch (level) {
        case HTTP_QUERY_CONTENT_TYPE:
            return "Content-Type";
        case HTTP_QUERY_CONTENT_DESCRIPTION:
            return "Content-Description";
        case HTTP_QUERY_CONTENT_LENGTH:
            return "Content-Length";
        case HTTP_QUERY_LAST_MODIFIED:
            return "Last-Modified";
        case HTTP_QUERY_CONTENT_ENCODING:
            return "Content-Encoding";
        case HTTP_QUERY_SET_COOKIE:
            return "Set-Cookie";
        case HTTP_QUERY_CONTENT_RANGE:
            return "Content-Range";
        case HTTP_QUERY_ETAG:
            return "ETag";
        default:
            return nullptr;
    }
}

}  // namespace

HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR, DWORD flags) {
    // Every send and read here can end as pending, so a session that expects blocking calls is
    // refused.
    if (!(flags & INTERNET_FLAG_ASYNC)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto session = std::make_shared<Session>();
    session->agent = Utf8(agent);
    // With any other access type the proxy text is ignored and the session connects directly.
    if (accessType == INTERNET_OPEN_TYPE_PROXY) ParseProxy(Utf8(proxy), *session);
    return Engine::Get().Add(session);
}

// Works on a handle of any kind and returns the callback it replaces. Requests already made from a
// connect keep theirs, so set it on a parent before its children are opened.
INTERNET_STATUS_CALLBACK InternetSetStatusCallbackW(HINTERNET handle, INTERNET_STATUS_CALLBACK callback) {
    Engine& engine = Engine::Get();
    std::lock_guard<std::mutex> guard(engine.lock);
    std::shared_ptr<Handle> found = engine.FindLocked(handle);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INTERNET_INVALID_STATUS_CALLBACK;
    }
    INTERNET_STATUS_CALLBACK previous = found->callback;
    found->callback = callback;
    return previous;
}

HINTERNET InternetConnectW(HINTERNET session, LPCWSTR serverName, INTERNET_PORT port, LPCWSTR userName,
                           LPCWSTR password, DWORD service, DWORD, DWORD_PTR context) {
    Engine& engine = Engine::Get();
    auto connect = std::make_shared<Connect>();
    {
        std::lock_guard<std::mutex> guard(engine.lock);
        // Also takes the reference that keeps the session alive; an unknown or wrong handle has
        // set the last error already.
        connect->session = engine.FindLocked<Session>(session, Kind::Session);
        if (!connect->session) return nullptr;
        if (service != INTERNET_SERVICE_HTTP) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        connect->callback = connect->session->callback;
    }
    connect->host = Utf8(serverName);
    if (!IsValidHost(connect->host)) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    connect->port = port ? port : INTERNET_DEFAULT_HTTP_PORT;
    connect->user = Utf8(userName);
    connect->password = Utf8(password);
    connect->context = context;
    return engine.Add(connect);
}

HINTERNET HttpOpenRequestW(HINTERNET connect, LPCWSTR verb, LPCWSTR objectName, LPCWSTR, LPCWSTR referrer,
                           LPCWSTR*, DWORD flags, DWORD_PTR context) {
    Engine& engine = Engine::Get();
    auto request = std::make_shared<Request>();
    {
        std::lock_guard<std::mutex> guard(engine.lock);
        request->connect = engine.FindLocked<Connect>(connect, Kind::Connect);
        if (!request->connect) return nullptr;
        request->callback = request->connect->callback;
    }
    // A null or empty verb means GET. Other verbs are kept as written, and Prepare compares them
    // with their case.
    request->verb = verb && *verb ? Utf8(verb) : "GET";
    request->path = Utf8(objectName);
    request->referrer = Utf8(referrer);
    request->flags = flags;
    request->context = context;
    return engine.Add(request);
}

// Applies to request handles only. Both receive time-outs write the same field, so the later call
// wins, and a value of 0 turns the time-out off. The version is read by Prepare, so it has to be
// set before the send.
BOOL InternetSetOptionW(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength) {
    Engine& engine = Engine::Get();
    std::lock_guard<std::mutex> guard(engine.lock);
    std::shared_ptr<Request> request = engine.FindLocked<Request>(handle, Kind::Request);
    if (!request) return FALSE;
    if ((option == INTERNET_OPTION_RECEIVE_TIMEOUT || option == INTERNET_OPTION_DATA_RECEIVE_TIMEOUT) &&
        buffer && bufferLength >= sizeof(DWORD)) {
        std::memcpy(&request->receiveTimeoutMs, buffer, sizeof(DWORD));
        // A transfer under way counts to its new time-out from now on.
        engine.WakeTransfers();
        return TRUE;
    }
    if (option == INTERNET_OPTION_HTTP_VERSION && buffer && bufferLength >= sizeof(HTTP_VERSION_INFO)) {
        HTTP_VERSION_INFO version;
        std::memcpy(&version, buffer, sizeof(version));
        request->versionMajor = version.dwMajorVersion;
        request->versionMinor = version.dwMinorVersion;
        return TRUE;
    }
    if (option == INTERNET_OPTION_SECURITY_SELECT_CLIENT_CERT && buffer && bufferLength >= sizeof(DWORD)) {
        DWORD certificate = 1;
        std::memcpy(&certificate, buffer, sizeof(DWORD));
        // Only the choice of no certificate, a value of 0, is accepted; anything else falls
        // through to the error below.
        if (certificate == 0) return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL HttpAddRequestHeadersW(HINTERNET request, LPCWSTR headers, DWORD length, DWORD modifiers) {
    if (!headers) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A length of -1 means terminated text, which is measured; otherwise length counts UTF-16
    // units, not bytes.
    const size_t units = length == static_cast<DWORD>(-1) ? platform::U16Length(headers) : length;
    const HeaderList lines = ParseHeaderLines(platform::Utf16ToUtf8(std::u16string_view(headers, units)));
    Engine& engine = Engine::Get();
    std::lock_guard<std::mutex> guard(engine.lock);
    std::shared_ptr<Request> found = engine.FindLocked<Request>(request, Kind::Request);
    if (!found) return FALSE;
    // The header list was handed to curl at the send, so additions would have no effect. After a
    // failed transfer this still refuses until HttpSendRequestW has reset the request.
    if (found->sent) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    AddHeaders(found->headers, lines, (modifiers & HTTP_ADDREQ_FLAG_REPLACE) != 0);
    return TRUE;
}

// Success is reported as FALSE with ERROR_IO_PENDING; the outcome follows through the status
// callback as a completed request. Any other last error means that nothing was started and no
// completion will come.
BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength) {
    Engine& engine = Engine::Get();
    std::shared_ptr<Request> found;
    {
        std::lock_guard<std::mutex> guard(engine.lock);
        found = engine.FindLocked<Request>(request, Kind::Request);
        if (!found) return FALSE;
        // Only a failed transfer may be repeated. One that is still running or ended well keeps
        // sent set and is refused just below.
        if (found->sent && found->done && found->error != 0) ResetTransfer(*found);
        if (found->sent) {
            SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
            return FALSE;
        }
        if (headers) {
            const size_t units =
                headersLength == static_cast<DWORD>(-1) ? platform::U16Length(headers) : headersLength;
            // Replacing means that a second send after a failure, with the same headers, does not
            // double them.
            AddHeaders(found->headers,
                       ParseHeaderLines(platform::Utf16ToUtf8(std::u16string_view(headers, units))), true);
        }
        if (!Prepare(*found, static_cast<const char*>(optional), optional ? optionalLength : 0)) {
            SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
            return FALSE;
        }
        // Set under the same lock as the check above, so two threads cannot both start the
        // request.
        found->sent = true;
    }
    // After the lock is released, because Start posts a command and Post takes it. The callback
    // may therefore run before this function returns.
    engine.Start(found);
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD) {
    if (!bufferLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string value;
    {
        Engine& engine = Engine::Get();
        std::lock_guard<std::mutex> guard(engine.lock);
        std::shared_ptr<Request> found = engine.FindLocked<Request>(request, Kind::Request);
        if (!found) return FALSE;
        // Status 0 stands for a transfer that failed before its headers were reported: there is
        // nothing to query.
        if (!found->headersReported || found->finalStatus == 0) {
            SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
            return FALSE;
        }
        if (infoLevel == HTTP_QUERY_STATUS_CODE) {
            value = std::to_string(found->finalStatus);
        } else {
            const char* name = HeaderName(infoLevel);
            if (!name) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            // Finds the first header of that name; with several Set-Cookie lines the later ones
            // are not returned.
            auto header = std::find_if(found->finalHeaders.begin(), found->finalHeaders.end(),
                                       [&](const auto& h) { return SameName(h.first, name); });
            if (header == found->finalHeaders.end()) {
                SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
                return FALSE;
            }
            value = header->second;
        }
    }
    const std::u16string text = platform::Utf8ToUtf16(value);
    // In bytes and with the terminator: "200" needs (3 + 1) * 2 = 8. A buffer that is null or too
    // small gets this size back, while success reports the 6 bytes of text alone.
    const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
    if (!buffer || *bufferLength < needed) {
        *bufferLength = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), needed);
    *bufferLength = needed - sizeof(char16_t);
    return TRUE;
}

// TRUE means that the buffer holds dwBufferLength bytes now, with 0 at the end of the body. FALSE
// with ERROR_IO_PENDING means that OnBody or Finish fills it later, so the structure and its
// buffer must stay valid until the completion or until the handle is closed. One read may wait at
// a time.
BOOL InternetReadFileExA(HINTERNET request, INTERNET_BUFFERSA* buffers, DWORD, DWORD_PTR) {
    if (!buffers || (!buffers->lpvBuffer && buffers->dwBufferLength > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Engine& engine = Engine::Get();
    std::lock_guard<std::mutex> guard(engine.lock);
    std::shared_ptr<Request> found = engine.FindLocked<Request>(request, Kind::Request);
    if (!found) return FALSE;
    if (!found->headersReported || found->pendingRead) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    if (found->Buffered() > 0) {
        // A read takes what is there and does not wait to fill the buffer: 100 bytes held and room
        // for 4096 return 100.
        const size_t n = std::min<size_t>(found->Buffered(), buffers->dwBufferLength);
        std::memcpy(buffers->lpvBuffer, found->body.data() + found->bodyOffset, n);
        found->bodyOffset += n;
        buffers->dwBufferLength = static_cast<DWORD>(n);
        if (found->bodyOffset == found->body.size()) {
            found->body.clear();
            found->bodyOffset = 0;
        } else if (found->bodyOffset > kLowWater && found->bodyOffset * 2 > found->body.size()) {
            found->body.erase(0, found->bodyOffset);
            found->bodyOffset = 0;
        }
        if (found->Buffered() < kLowWater) engine.QueueUnpauseLocked(found);
        return TRUE;
    }
    // Looked at after the buffered data, so the reader gets everything received before it learns
    // of the end or of the error. Both answers repeat on further reads.
    if (found->done) {
        if (found->error) {
            SetLastError(found->error);
            return FALSE;
        }
        buffers->dwBufferLength = 0;
        return TRUE;
    }
    // Nothing is buffered and the transfer goes on. The lock is held since the checks above, so no
    // block can slip in between them and this line.
    found->pendingRead = buffers;
    engine.QueueUnpauseLocked(found);
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

// Returns before the transfer has stopped; the closing notification tells the client when the
// handle's context is no longer used.
BOOL InternetCloseHandle(HINTERNET handle) {
    if (!Engine::Get().Close(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace platform {

void AddTrustedRootCertificate(const std::string& pem) {
    // Appends, so certificates pile up until they are cleared, and the same one added twice is
    // stored twice. The line break keeps the next certificate's first line from joining a text
    // that does not end in one.
    std::ofstream out(DeviceSystemPath(kTrustedRootsName), std::ios::app | std::ios::binary);
    out << pem << "\n";
}

// Without the file DeviceRoots returns nothing, and requests set up from then on use curl's
// default certificates alone. Transfers already prepared keep their copy. A file that does not
// exist is no error.
void ClearTrustedRootCertificates() {
    std::remove(DeviceSystemPath(kTrustedRootsName).c_str());
}

}  // namespace platform

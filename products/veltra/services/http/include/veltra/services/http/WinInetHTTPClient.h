// The program's HTTP client: callers describe a request and get its
// identifier at once; the request then waits for a network connection of its
// own, for the end of any request ahead of it to the same server (host and
// port), runs over the platform's HTTP layer in asynchronous mode and reports
// its progress, headers and body on the UI thread. Bodies sent gzip- or
// deflate-encoded are inflated on the way. UI thread only, apart from the
// reference count.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "corvane/Log.h"
#include "corvane/ThreadDispatcher.h"
#include "veltra/services/http/ConnectionManager.h"
#include "veltra/services/http/InternetHandles.h"
#include "veltra/services/http/RequestModel.h"

namespace Veltra::Services::HTTP {

class IHTTPClient {
public:
    virtual ~IHTTPClient() = default;
    // Without a stream only the headers are asked for. The last argument is
    // accepted and not used.
    virtual RequestID SubmitRequest(const RequestInfo& info, const StatusCallback& statusCallback,
                                    const HeadersCallback& headersCallback,
                                    const boost::shared_ptr<IResponseStream>& stream, int option) = 0;
    // Kept with the request; nothing reads it.
    virtual void SetRequestOption(RequestID id, int option) = 0;
    // A request that has ended, or that the client no longer has, is left
    // alone. A cancelled request makes no further callback.
    virtual void CancelRequest(RequestID id) = 0;
    virtual void CancelAllRequests() = 0;
    virtual void SetTraceSource(boost::intrusive_ptr<Log::IScopedLog> source) = 0;

    friend void intrusive_ptr_add_ref(IHTTPClient* client) { ++client->m_references; }
    friend void intrusive_ptr_release(IHTTPClient* client) {
        if (--client->m_references == 0) delete client;
    }

private:
    std::atomic<long> m_references{0};
};

// The Last-Modified value of every URL fetched, newest first; at most
// kCapacity + 1 entries (the oldest goes when more than kCapacity remain
// before an insertion).
class LastModifiedCache {
public:
    static constexpr size_t kCapacity = 10000;

    // Empty when the URL has none.
    BString Find(const BString& url) const;
    void Update(const BString& url, const BString& lastModified);
    size_t Size() const { return m_entries.size(); }
    void Clear();

private:
    struct Entry {
        std::u16string url;
        BString lastModified;
    };
    std::list<Entry> m_entries;
    std::unordered_map<std::u16string, std::list<Entry>::iterator> m_index;
};

class WinInetHTTPClient : public IHTTPClient {
public:
    // The process-wide client, made on first use and kept until exit.
    static IHTTPClient* Instance();

    explicit WinInetHTTPClient(ConnectionManager::Waits waits = ConnectionManager::Waits());
    // Cancels every request without a callback.
    ~WinInetHTTPClient() override;
    WinInetHTTPClient(const WinInetHTTPClient&) = delete;
    WinInetHTTPClient& operator=(const WinInetHTTPClient&) = delete;

    RequestID SubmitRequest(const RequestInfo& info, const StatusCallback& statusCallback,
                            const HeadersCallback& headersCallback,
                            const boost::shared_ptr<IResponseStream>& stream, int option) override;
    void SetRequestOption(RequestID id, int option) override;
    void CancelRequest(RequestID id) override;
    void CancelAllRequests() override;
    void SetTraceSource(boost::intrusive_ptr<Log::IScopedLog> source) override;

    LastModifiedCache& GetLastModifiedCache() { return m_cache; }

    struct RequestRecord;
    // A notification of the platform's HTTP layer, handed to the UI thread.
    void ThreadsafeInternetStatusCallback(void* handle, DWORD status,
                                          const std::shared_ptr<std::string>& information);
    // A report of a request's connection, on the UI thread.
    void ConnectionStatusCallback(RequestID id, ConnectionStatus::Value status);

private:
    using RecordPtr = std::shared_ptr<RequestRecord>;

    RequestID Submit(const RequestInfo& info, const StatusCallback& statusCallback,
                     const HeadersCallback& headersCallback, const boost::shared_ptr<IResponseStream>& stream,
                     RequestID id, bool alternate);
    void StartConnection(const RecordPtr& record);
    void DispatchRequest(const RecordPtr& record);
    void RequestComplete(const RecordPtr& record, const std::string& information);
    void ReadLoop(const RecordPtr& record);
    // The read's bytes; true when the request has ended.
    bool ReadResponseChunk(const RecordPtr& record);
    bool WriteBody(const RecordPtr& record, const char* data, size_t size);
    ResponseHeaders QueryResponseHeaders(const RecordPtr& record);
    void TakeAlternatePath(const RecordPtr& record);
    // Every request ends here, once: final status, callback, connection
    // result, next waiting request, removal.
    void EndRequest(const RecordPtr& record, Status::Value status);
    void CloseHandles(const RecordPtr& record);
    void NotifyStatus(const RecordPtr& record);
    void RemoveRequest(const RecordPtr& record);
    void ActivateNextRequest(const BString& host, unsigned int port);

    // Forms the line only when the trace source takes its level.
    template <class... Parts>
    void Trace(int level, const Parts&... parts);
    bool Tracing(int level) const;

    RequestID m_nextId = 1;
    std::list<RecordPtr> m_requests;
    LastModifiedCache m_cache;
    std::unique_ptr<ConnectionManager> m_connectionManager;
    const int m_simultaneousLimit = 1;
    boost::intrusive_ptr<Log::IScopedLog> m_trace;
    // This client's place in the table through which the layer's thread
    // finds it.
    unsigned int m_serial;
    // Drawn when the first handle is routed, from the UI thread's dispatcher.
    JobId m_jobId = kNoInternetJobId;
};

}  // namespace Veltra::Services::HTTP

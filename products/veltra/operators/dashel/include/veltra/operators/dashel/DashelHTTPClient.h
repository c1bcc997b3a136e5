// The operator bootstrap's own HTTP client: requests wait for a data
// connection of their own and for the end of any request ahead of them to the
// same server (host and port), run over the platform's HTTP layer in
// asynchronous mode, and report every step, with the step's information, on
// the UI thread. Bodies sent gzip- or zlib-encoded are inflated on the way.
// UI thread only, apart from the reference count.
#pragma once

#include <atomic>
#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>
#include <list>
#include <memory>

#include "corvane/ThreadDispatcher.h"
#include "platform/types.h"
#include "veltra/services/http/ConnectionManager.h"
#include "veltra/services/http/InternetHandles.h"
#include "veltra/services/http/RequestModel.h"

namespace Veltra::Operators::Dashel {

// The status of a request of this client.
struct DashelHTTPStatus {
    enum Value : int32_t {
        Queued = 0,  // another request to the same server is past the queue
        WaitingForConnection = 1,
        Connecting = 3,
        Connected = 4,
        Sending = 5,
        Receiving = 6,
        Completed = 7,
        Error = 8,
        Cancelled = 10,
        Redirected = 11,  // the information is the new URL, UTF-16
    };
};

// Every report of a request: its status, and the information bytes of the
// platform's notification (empty, length 0, for the client's own reports).
typedef boost::function<void(Services::HTTP::RequestID, DashelHTTPStatus::Value,
                             const boost::shared_array<BYTE>&, DWORD)>
    DashelStatusCallback;

class CDashelHTTPClient {
public:
    // The process-wide client, made on first use and kept until exit.
    static boost::intrusive_ptr<CDashelHTTPClient> Instance();

    explicit CDashelHTTPClient(
        Services::HTTP::ConnectionManager::Waits waits = Services::HTTP::ConnectionManager::Waits());
    // Cancels every request without a report.
    virtual ~CDashelHTTPClient();
    CDashelHTTPClient(const CDashelHTTPClient&) = delete;
    CDashelHTTPClient& operator=(const CDashelHTTPClient&) = delete;

    // timeoutMs is the request's receive time-out, -1 for none. No status is
    // reported before this returns.
    Services::HTTP::RequestID SubmitRequest(int timeoutMs, const Services::HTTP::RequestInfo& info,
                                            const DashelStatusCallback& statusCallback,
                                            const Services::HTTP::HeadersCallback& headersCallback,
                                            const boost::shared_ptr<Services::HTTP::IResponseStream>& stream);
    // A request that has not ended is cancelled and dropped without a report;
    // the next request waiting for its server proceeds.
    void CancelRequest(Services::HTTP::RequestID id);

    // The requests listed now, ended ones excluded.
    size_t GetRequestCount() const;

    // A report of a request's connection, on the UI thread.
    void OnConnectionStatus(Services::HTTP::RequestID id, Services::HTTP::ConnectionStatus::Value status);
    // A notification of the platform's HTTP layer, handed to the UI thread.
    void OnInternetStatus(void* handle, DWORD status, const boost::shared_array<BYTE>& information,
                          DWORD length);

    friend void intrusive_ptr_add_ref(CDashelHTTPClient* client) { ++client->m_references; }
    friend void intrusive_ptr_release(CDashelHTTPClient* client) {
        if (--client->m_references == 0) delete client;
    }

    struct Request;

private:
    using RequestPtr = std::shared_ptr<Request>;

    Services::HTTP::RequestID Submit(Services::HTTP::RequestID id, int timeoutMs,
                                     const Services::HTTP::RequestInfo& info,
                                     const DashelStatusCallback& statusCallback,
                                     const Services::HTTP::HeadersCallback& headersCallback,
                                     const boost::shared_ptr<Services::HTTP::IResponseStream>& stream,
                                     bool alternate);
    void StartConnection(const RequestPtr& request);
    void OpenRequest(const RequestPtr& request);
    void Send(const RequestPtr& request);
    void RequestComplete(const RequestPtr& request, DWORD error);
    void BeginResponse(const RequestPtr& request);
    void ReadLoop(const RequestPtr& request);
    // True when the chunk ended the request.
    bool ProcessChunk(const RequestPtr& request);
    void TakeAlternatePath(const RequestPtr& request);
    void Fail(const RequestPtr& request);
    void EndRequest(const RequestPtr& request);
    void ActivateNext(const RequestPtr& ended);
    void Report(const RequestPtr& request, const boost::shared_array<BYTE>& information = nullptr,
                DWORD length = 0);
    void CloseHandles(const RequestPtr& request);
    void Drop(const RequestPtr& request);

    std::atomic<long> m_references{0};
    Services::HTTP::RequestID m_nextId = 1;
    std::list<RequestPtr> m_requests;
    std::unique_ptr<Services::HTTP::ConnectionManager> m_connectionManager;
    const int m_perServerLimit = 1;
    // This client's place in the table through which the layer's thread
    // finds it, and the job id of its notifications.
    unsigned int m_serial;
    JobId m_jobId = Services::HTTP::kNoInternetJobId;
};

}  // namespace Veltra::Operators::Dashel

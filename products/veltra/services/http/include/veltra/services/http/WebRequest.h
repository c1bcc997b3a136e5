// One object per fetch over the HTTP client: a web request binds a request
// description to a response stream, remembers its request's identifier,
// latest status and headers, and cancels the request when it goes unfinished.
// Memory and file requests collect the body in memory or in a file. UI
// thread only.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include "corvane/WebURL.h"
#include "veltra/services/http/RequestModel.h"
#include "veltra/services/http/ResponseStreams.h"
#include "veltra/services/http/WinInetHTTPClient.h"

namespace Veltra::Services::HTTP {

// What a completed web request hands out.
class WebResponse {
public:
    WebResponse(const ResponseHeaders& headers, boost::shared_ptr<IResponseStream> stream,
                Status::Value status)
        : m_headers(headers), m_stream(std::move(stream)), m_status(status) {}
    virtual ~WebResponse() = default;

    ResponseHeaders GetHeaders() const { return m_headers; }
    Status::Value GetStatus() const { return m_status; }

protected:
    ResponseHeaders m_headers;
    boost::shared_ptr<IResponseStream> m_stream;
    Status::Value m_status;
};

class MemoryWebResponse : public WebResponse {
public:
    MemoryWebResponse(const WebResponse& response, boost::shared_ptr<MemoryResponseStream> stream)
        : WebResponse(response), m_memoryStream(std::move(stream)) {}
    boost::shared_ptr<MemoryResponseStream> GetStream() const { return m_memoryStream; }

private:
    boost::shared_ptr<MemoryResponseStream> m_memoryStream;
};

class FileWebResponse : public WebResponse {
public:
    FileWebResponse(const WebResponse& response, boost::shared_ptr<FileResponseStream> stream)
        : WebResponse(response), m_fileStream(std::move(stream)) {}
    boost::shared_ptr<FileResponseStream> GetStream() const { return m_fileStream; }

private:
    boost::shared_ptr<FileResponseStream> m_fileStream;
};

class WebRequest {
public:
    WebRequest(boost::intrusive_ptr<IHTTPClient> client, boost::shared_ptr<IResponseStream> stream,
               const corvane::WebURL& url);
    // Cancels a request that has not ended.
    virtual ~WebRequest();
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    // The description, which its owner may change before submitting.
    RequestInfo& GetRequestInfo() { return m_info; }
    // Submits the description (again, replacing the kept identifier).
    RequestID Submit(const StatusCallback& statusCallback);
    void SetHeadersCallback(const HeadersCallback& headersCallback) { m_headersCallback = headersCallback; }
    // Empty unless the request has completed.
    boost::shared_ptr<WebResponse> GetResponse() const;

    Status::Value GetStatus() const { return m_status; }
    // 0 once the request has ended.
    RequestID GetRequestID() const { return m_requestId; }
    const ResponseHeaders& GetHeaders() const { return m_headers; }

private:
    // The owner may go in its callback: nothing here is touched after it.
    void OnStatus(RequestID id, Status::Value status);
    void OnHeaders(RequestID id, ResponseHeaders headers);

    boost::intrusive_ptr<IHTTPClient> m_client;
    Status::Value m_status = Status::WaitingForNetwork;
    RequestInfo m_info;
    boost::shared_ptr<IResponseStream> m_stream;
    int m_option = 2;
    RequestID m_requestId = 0;
    StatusCallback m_statusCallback;
    HeadersCallback m_headersCallback;
    ResponseHeaders m_headers;
};

// Collects the body in memory; the weather downloads read it once the request
// has completed.
class MemoryWebRequest {
public:
    MemoryWebRequest(boost::intrusive_ptr<IHTTPClient> client, const corvane::WebURL& url);

    RequestInfo& GetRequestInfo() { return m_request->GetRequestInfo(); }
    RequestID Submit(const StatusCallback& statusCallback) { return m_request->Submit(statusCallback); }
    // Empty unless the request has completed.
    boost::shared_ptr<MemoryWebResponse> GetResponse() const;

    friend void intrusive_ptr_add_ref(MemoryWebRequest* request) { ++request->m_references; }
    friend void intrusive_ptr_release(MemoryWebRequest* request) {
        if (--request->m_references == 0) delete request;
    }

private:
    std::atomic<long> m_references{0};
    boost::shared_ptr<MemoryResponseStream> m_stream;
    boost::shared_ptr<WebRequest> m_request;
};

// Writes the body into a file, created (or emptied) when the request is made.
class FileWebRequest {
public:
    FileWebRequest(boost::intrusive_ptr<IHTTPClient> client, const corvane::WebURL& url,
                   const char16_t* path);

    RequestInfo& GetRequestInfo() { return m_request->GetRequestInfo(); }
    RequestID Submit(const StatusCallback& statusCallback) { return m_request->Submit(statusCallback); }
    // Empty unless the request has completed.
    boost::shared_ptr<FileWebResponse> GetResponse() const;
    const boost::shared_ptr<FileResponseStream>& GetFileStream() const { return m_stream; }

private:
    boost::shared_ptr<FileResponseStream> m_stream;
    boost::shared_ptr<WebRequest> m_request;
};

}  // namespace Veltra::Services::HTTP

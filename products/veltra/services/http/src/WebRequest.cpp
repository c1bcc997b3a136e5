/*
 * Wraps a client's callback interface in request objects that remember their own status, headers
 * and stream. Submit passes the client two callbacks bound to the object; they record what arrives
 * and then forward it to the caller's own callbacks. The memory and file variants create the
 * stream that receives the body and build a typed response from it once the request has completed.
 */
#include "veltra/services/http/WebRequest.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace Veltra::Services::HTTP {

WebRequest::WebRequest(boost::intrusive_ptr<IHTTPClient> client, boost::shared_ptr<IResponseStream> stream,
                       const corvane::WebURL& url)
    : m_client(std::move(client)), m_stream(std::move(stream)) {
    m_info.url = url;
}

WebRequest::~WebRequest() {
    // The client holds callbacks bound to a raw this pointer, so a request still running must be
    // cancelled before the object goes away.
    if (!Status::HasEnded(m_status) && m_requestId != 0) m_client->CancelRequest(m_requestId);
}

RequestID WebRequest::Submit(const StatusCallback& statusCallback) {
    m_statusCallback = statusCallback;
    m_status = Status::WaitingForNetwork;
    m_requestId = m_client->SubmitRequest(
        m_info, boost::bind(&WebRequest::OnStatus, this, boost::placeholders::_1, boost::placeholders::_2),
        boost::bind(&WebRequest::OnHeaders, this, boost::placeholders::_1, boost::placeholders::_2), m_stream,
        m_option);
    return m_requestId;
}

boost::shared_ptr<WebResponse> WebRequest::GetResponse() const {
    // Until the status is Completed the caller gets an empty pointer, also after a failure.
    if (m_status != Status::Completed) return {};
    return boost::make_shared<WebResponse>(m_headers, m_stream, m_status);
}

void WebRequest::OnStatus(RequestID id, Status::Value status) {
    m_status = status;
    // An ended request has nothing left to cancel; the zero id tells the destructor so.
    if (status > Status::Receiving) m_requestId = 0;
    // The local copy keeps the callable alive if the callback replaces m_statusCallback while it
    // runs.
    const StatusCallback callback = m_statusCallback;
    if (callback) callback(id, status);
}

void WebRequest::OnHeaders(RequestID id, ResponseHeaders headers) {
    m_headers = headers;
    const HeadersCallback callback = m_headersCallback;
    if (callback) callback(id, headers);
}

MemoryWebRequest::MemoryWebRequest(boost::intrusive_ptr<IHTTPClient> client, const corvane::WebURL& url)
    : m_stream(boost::make_shared<MemoryResponseStream>()),
      m_request(boost::make_shared<WebRequest>(std::move(client), m_stream, url)) {}

boost::shared_ptr<MemoryWebResponse> MemoryWebRequest::GetResponse() const {
    boost::shared_ptr<WebResponse> response = m_request->GetResponse();
    if (!response) return {};
    return boost::make_shared<MemoryWebResponse>(*response, m_stream);
}

FileWebRequest::FileWebRequest(boost::intrusive_ptr<IHTTPClient> client, const corvane::WebURL& url,
                               const char16_t* path)
    : m_stream(boost::make_shared<FileResponseStream>()),
      m_request(boost::make_shared<WebRequest>(std::move(client), m_stream, url)) {
    m_stream->Open(path);
}

boost::shared_ptr<FileWebResponse> FileWebRequest::GetResponse() const {
    boost::shared_ptr<WebResponse> response = m_request->GetResponse();
    if (!response) return {};
    return boost::make_shared<FileWebResponse>(*response, m_stream);
}

}  // namespace Veltra::Services::HTTP

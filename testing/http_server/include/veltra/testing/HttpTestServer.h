// A small HTTP/1.1 server for tests and benchmarks, on 127.0.0.1 at a port
// the system picks, plain or over TLS with a self-signed certificate made
// when it starts. Tests give it routes (a fixed response or a handler) and
// read back the requests it got. Each connection has a thread of its own and
// is kept alive between requests unless a response closes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltra::testing {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string target;   // as sent: path and query
    std::string version;  // "HTTP/1.1"
    HttpHeaders headers;
    std::string body;
    unsigned short port = 0;  // the server's

    // The first header of the name (any case); empty when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

// What holds responses back until the test lets them go: a test that checks
// what happens while a response is under way holds it for as long as it
// looks, however slow the machine, where a delay would have to outlast the
// look.
class HttpHold {
public:
    void Release() { m_released = true; }
    bool Released() const { return m_released; }

private:
    std::atomic<bool> m_released{false};
};

struct HttpResponse {
    int status = 200;
    HttpHeaders headers;
    // Sent as it is: encode it first (Gzip, Zlib, RawDeflate) and name the
    // encoding in the headers. Without a Content-Length header of its own, a
    // body that is not chunked gets one with its full length.
    std::string body;
    bool chunked = false;
    size_t chunkSize = 4096;
    std::chrono::milliseconds delay{0};  // before the response goes out
    // When set, the response goes out only once it is released (never, when
    // the server stops first).
    std::shared_ptr<HttpHold> hold;
    // Closes the connection once this many body bytes are out.
    std::optional<size_t> dropAfter;
    // Closes the connection before anything is sent.
    bool dropAtOnce = false;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// A response of the status, body and headers, sent at once and whole.
HttpResponse Reply(int status, std::string body = {}, HttpHeaders headers = {});

class HttpTestServer {
public:
    enum class Mode { Plain, Tls };
    // The TLS certificate: for the server's addresses, for another name, or
    // expired.
    enum class Certificate { Valid, OtherName, Expired };

    explicit HttpTestServer(Mode mode = Mode::Plain, Certificate certificate = Certificate::Valid);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    unsigned short Port() const;
    // "http://127.0.0.1:<port>" (or https) followed by the path.
    std::string Url(std::string_view path) const;

    // Routes match the path without its query; unknown paths answer 404.
    void Route(const std::string& path, HttpResponse response);
    void Route(const std::string& path, HttpHandler handler);

    std::vector<HttpRequest> Requests() const;
    void ClearRequests();
    // True once at least count requests have come in.
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

    // TLS only: the server's certificate, PEM.
    const std::string& CertificatePem() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// A body as a server encodes it for Content-Encoding gzip, for "deflate" as
// the standard has it (zlib) and for "deflate" as some servers send it (raw
// deflate data without the zlib wrapper).
std::string Gzip(std::string_view data);
std::string Zlib(std::string_view data);
std::string RawDeflate(std::string_view data);
// Text that compresses about as well as a web page does, n bytes long.
std::string SampleText(size_t n);

}  // namespace veltra::testing

/*
 * Serves HTTP with blocking sockets: the constructor binds and starts a thread in Accept, which
 * gives each connection it takes a thread in Serve. Converse then loops there over Read, Answer
 * and Respond until one of them ends the connection. The threads meet in State, whose mutex guards
 * what changes after the start, and one condition variable reports both new requests and the stop.
 * The destructor relies on its order: flag, socket shutdown, wake-up, then the joins.
 */
#include "veltra/testing/HttpTestServer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cctype>
#include <cstdint>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace veltra::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The size check comes first because this form of std::equal reads as many characters of b as a
// has. The casts keep bytes above 127 from reaching tolower as negative values, which is
// undefined.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Trim(std::string text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but white space ends here; going on would call substr with npos, which
    // throws.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// The sign and size of windowBits choose the wrapper: 9 to 15 gives zlib, 16 more gives gzip, and
// a negative value gives raw deflate data.
std::string Compress(std::string_view data, int windowBits) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives the worst-case size, so the single Z_FINISH call below can take in all
    // the input and end the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // total_out is read before deflateEnd, and the result is checked only after it, so that a
    // throw does not leak zlib's state.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

// A self-signed certificate for 127.0.0.1 and localhost (or for another name,
// or out of its dates), with its key, PEM.
std::pair<std::string, std::string> MakeCertificate(HttpTestServer::Certificate kind) {
    const bool otherName = kind == HttpTestServer::Certificate::OtherName;
    const bool expired = kind == HttpTestServer::Certificate::Expired;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("could not make a certificate");
    // Versions count from zero, so 2 means X.509 v3, which the extensions below need.
    X509_set_version(cert, 2);
    // The mask keeps the serial number positive. It is random because clients may confuse two
    // certificates with the same issuer and serial.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::random_device()() & 0x7fffffff));
    // Offsets are seconds from now. A current certificate runs from an hour ago to a day ahead,
    // which tolerates small clock differences; an expired one runs from two days ago to one day
    // ago.
    X509_gmtime_adj(X509_getm_notBefore(cert), expired ? -2 * 86400 : -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), expired ? -86400 : 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char*>(otherName ? "other.example" : "127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, as self-signing requires.
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    // CA:TRUE and keyCertSign let a client load this certificate as its own trust root. The
    // address stands in the alternative names as an IP entry, since clients do not match an
    // address against DNS entries.
    const std::pair<int, const char*> extensions[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "digitalSignature,keyCertSign"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_alt_name, otherName ? "DNS:other.example" : "IP:127.0.0.1,DNS:localhost"},
    };
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        // X509_add_ext stores a copy, so the extension made here is still ours to free.
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Signing comes last because the signature covers every field set above.
    X509_sign(cert, key, EVP_sha256());

    auto pem = [](auto write) {
        BIO* bio = BIO_new(BIO_s_mem());
        write(bio);
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        // The data pointer refers to memory the BIO owns, so the text is copied out before
        // BIO_free.
        std::string text(data, static_cast<size_t>(length));
        BIO_free(bio);
        return text;
    };
    std::string certPem = pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
    std::string keyPem =
        pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(cert);
    EVP_PKEY_free(key);
    return {certPem, keyPem};
}

}  // namespace

HttpResponse Reply(int status, std::string body, HttpHeaders headers) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers = std::move(headers);
    return response;
}

// An absent header and one with an empty value both give an empty string; HasHeader tells them
// apart.
std::string HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (SameName(key, name)) return value;
    return {};
}

bool HttpRequest::HasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return SameName(h.first, name); });
}

// The lock guards routes, requests, stopping, connections and threads. The mode, TLS context,
// certificate and port are set before the acceptor thread starts and not changed later, so they
// are read without it.
struct HttpTestServer::State {
    Mode mode = Mode::Plain;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::unique_ptr<asio::ssl::context> ssl;
    std::string certificate;
    unsigned short port = 0;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::map<std::string, HttpHandler> routes;
    std::vector<HttpRequest> requests;
    bool stopping = false;
    std::vector<int> connections;  // native sockets of the open connections
    // Threads of closed connections stay here too, until the destructor joins them.
    std::vector<std::thread> threads;
    std::thread acceptor_thread;

    void Accept();
    void Serve(tcp::socket socket);
    template <class Stream>
    void Converse(Stream& stream);
    template <class Stream>
    bool Read(Stream& stream, asio::streambuf& buffer, HttpRequest& request);
    template <class Stream>
    bool Respond(Stream& stream, const HttpRequest& request, const HttpResponse& response);
    HttpResponse Answer(const HttpRequest& request);
    // Waits for the delay; false when the server stops meanwhile.
    bool Pause(std::chrono::milliseconds delay);
};

void HttpTestServer::State::Accept() {
    for (;;) {
        tcp::socket socket(io);
        boost::system::error_code error;
        acceptor.accept(socket, error);
        std::lock_guard<std::mutex> guard(lock);
        // The flag is read under the lock the destructor sets it under. A connection is therefore
        // either listed in time for the destructor to shut it down, or dropped here.
        if (stopping) return;
        if (error) continue;
        // The handle is noted before the socket moves into its thread, because a moved-from socket
        // no longer has it.
        connections.push_back(socket.native_handle());
        threads.emplace_back([this, s = std::move(socket)]() mutable { Serve(std::move(s)); });
    }
}

void HttpTestServer::State::Serve(tcp::socket socket) {
    const int native = socket.native_handle();
    boost::system::error_code error;
    if (mode == Mode::Tls) {
        // The TLS stream only refers to the socket, which stays owned by this function and is
        // closed at its end.
        asio::ssl::stream<tcp::socket&> stream(socket, *ssl);
        stream.handshake(asio::ssl::stream_base::server, error);
        if (!error) Converse(stream);
    } else {
        Converse(socket);
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        // The handle leaves the list before the socket closes. After the close the system may give
        // the same number to another descriptor, which the destructor would then shut down.
        connections.erase(std::remove(connections.begin(), connections.end(), native), connections.end());
    }
    socket.close(error);
}

template <class Stream>
void HttpTestServer::State::Converse(Stream& stream) {
    // The buffer lives as long as the connection, since a read may bring in the start of the next
    // request along with this one.
    asio::streambuf buffer;
    for (;;) {
        HttpRequest request;
        if (!Read(stream, buffer, request)) return;
        request.port = port;
        const HttpResponse response = Answer(request);
        {
            std::lock_guard<std::mutex> guard(lock);
            // Recording comes before the response, so a test that has its response also finds the
            // request in Requests(). The handler has already run by then and does not see its own
            // request there.
            requests.push_back(request);
        }
        changed.notify_all();
        if (!Respond(stream, request, response)) return;
    }
}

template <class Stream>
bool HttpTestServer::State::Read(Stream& stream, asio::streambuf& buffer, HttpRequest& request) {
    boost::system::error_code error;
    // read_until returns the length up to and including the blank line, but the buffer may hold
    // more: the body, or part of it.
    const size_t headerEnd = asio::read_until(stream, buffer, "\r\n\r\n", error);
    if (error) return false;
    std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + headerEnd);
    buffer.consume(headerEnd);
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    std::istringstream first(Trim(line));
    first >> request.method >> request.target >> request.version;
    while (std::getline(lines, line)) {
        line = Trim(line);
        const size_t colon = line.find(':');
        // The blank line that ends the headers is skipped here. Splitting at the first colon keeps
        // later ones in the value: "Host: localhost:8080" gives "localhost:8080".
        if (colon == std::string::npos) continue;
        request.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    const std::string length = request.Header("Content-Length");
    const size_t bodyLength = length.empty() ? 0 : std::stoul(length);
    // Only what is missing is read: with a Content-Length of 10 and 4 bytes already buffered, 6
    // more. Asking for all 10 would wait for bytes the client never sends.
    if (buffer.size() < bodyLength)
        asio::read(stream, buffer, asio::transfer_exactly(bodyLength - buffer.size()), error);
    if (error) return false;
    request.body.assign(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + bodyLength);
    buffer.consume(bodyLength);
    return true;
}

// Without a '?' find gives npos, and substr then keeps the whole target.
HttpResponse HttpTestServer::State::Answer(const HttpRequest& request) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    HttpHandler handler;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto found = routes.find(path);
        // The handler is copied so that it runs outside the lock. It may then call Route or
        // Requests itself, and a slow one does not hold up other connections; handlers can run on
        // several threads at once.
        if (found != routes.end()) handler = found->second;
    }
    if (!handler) {
        HttpResponse missing;
        missing.status = 404;
        missing.body = "not found";
        return missing;
    }
    return handler(request);
}

bool HttpTestServer::State::Pause(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> guard(lock);
    // New requests also notify this condition, but the predicate looks only at stopping, so they
    // do not cut the delay short.
    return !changed.wait_for(guard, delay, [this] { return stopping; });
}

// Returns true when the connection can take another request; false makes Converse return, and
// Serve then closes the socket.
template <class Stream>
bool HttpTestServer::State::Respond(Stream& stream, const HttpRequest& request,
                                    const HttpResponse& response) {
    if (response.delay.count() > 0 && !Pause(response.delay)) return false;
    // Release sets a flag without notifying, so the hold is polled every millisecond; each Pause
    // also notices a stop.
    while (response.hold && !response.hold->Released()) {
        if (!Pause(std::chrono::milliseconds(1))) return false;
    }
    if (response.dropAtOnce) return false;
    // These statuses have no body in HTTP, so they get no added length or chunked header. A HEAD
    // response keeps those headers and loses only the body.
    const bool bodyless = response.status == 204 || response.status == 304 || response.status / 100 == 1;
    const bool head = request.method == "HEAD";
    // HTTP/1.1 connections stay open unless told otherwise, HTTP/1.0 ones only when the client
    // asks for keep-alive.
    bool close = response.dropAfter.has_value() || SameName(request.Header("Connection"), "close") ||
                 (request.version == "HTTP/1.0" && !SameName(request.Header("Connection"), "keep-alive"));
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
        hasLength = hasLength || SameName(name, "Content-Length");
        close = close || (SameName(name, "Connection") && SameName(value, "close"));
    }
    if (!bodyless && response.chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (!bodyless && !hasLength) {
        // The length is that of the full body even when dropAfter cuts it: 1000 bytes with
        // dropAfter 100 announce 1000 and send 100, so the client sees a broken transfer.
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    if (close) out += "Connection: close\r\n";
    out += "\r\n";

    std::string body;
    if (!bodyless && !head) {
        if (response.chunked) {
            // A chunk size of 0 would never advance the loop.
            const size_t step = std::max<size_t>(response.chunkSize, 1);
            for (size_t at = 0; at < response.body.size(); at += step) {
                const std::string piece = response.body.substr(at, step);
                std::ostringstream size;
                // Chunk sizes are hexadecimal: 5000 bytes in chunks of 4096 go out as "1000" and
                // "388".
                size << std::hex << piece.size();
                body += size.str() + "\r\n" + piece + "\r\n";
            }
            body += "0\r\n\r\n";
        } else {
            body = response.body;
        }
    }
    // For a chunked response the limit counts encoded bytes, size lines included. The min keeps
    // resize from padding a shorter body with zeros.
    if (response.dropAfter) body.resize(std::min(body.size(), *response.dropAfter));
    boost::system::error_code error;
    const std::array<asio::const_buffer, 2> buffers = {asio::buffer(out), asio::buffer(body)};
    asio::write(stream, buffers, error);
    return !error && !close;
}

HttpTestServer::HttpTestServer(Mode mode, Certificate certificateKind) : m_state(std::make_shared<State>()) {
    State& state = *m_state;
    state.mode = mode;
    if (mode == Mode::Tls) {
        auto [certificate, key] = MakeCertificate(certificateKind);
        state.certificate = certificate;
        state.ssl = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        state.ssl->use_certificate_chain(asio::buffer(certificate));
        state.ssl->use_private_key(asio::buffer(key), asio::ssl::context::pem);
    }
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state.acceptor.open(endpoint.protocol());
    state.acceptor.bind(endpoint);
    // Listening starts before the constructor returns, so a client may connect at once and wait in
    // the queue until Accept takes it.
    state.acceptor.listen();
    // Port 0 left the choice to the system, so the real number is known only after the bind.
    state.port = state.acceptor.local_endpoint().port();
    state.acceptor_thread = std::thread([&state] { state.Accept(); });
}

HttpTestServer::~HttpTestServer() {
    State& state = *m_state;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        // Shutting the sockets down wakes threads blocked in accept, read or write, which closing
        // a descriptor from another thread does not reliably do.
        state.stopping = true;
        ::shutdown(state.acceptor.native_handle(), SHUT_RDWR);
        for (int connection : state.connections) ::shutdown(connection, SHUT_RDWR);
    }
    state.changed.notify_all();
    // Once the acceptor thread has ended, no connection thread can be added, so the list taken
    // next is complete.
    state.acceptor_thread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        // The threads are joined outside the lock because Serve needs it to take its connection
        // off the list.
        threads.swap(state.threads);
    }
    for (std::thread& thread : threads) thread.join();
    boost::system::error_code error;
    state.acceptor.close(error);
}

unsigned short HttpTestServer::Port() const {
    return m_state->port;
}

std::string HttpTestServer::Url(std::string_view path) const {
    return std::string(m_state->mode == Mode::Tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(m_state->port) + std::string(path);
}

void HttpTestServer::Route(const std::string& path, HttpResponse response) {
    // Every request gets a copy of the response, but the copies share one hold, so a release frees
    // them all.
    Route(path, [response](const HttpRequest&) { return response; });
}

void HttpTestServer::Route(const std::string& path, HttpHandler handler) {
    std::lock_guard<std::mutex> guard(m_state->lock);
    // A second route for the same path replaces the first, from the next lookup on.
    m_state->routes[path] = std::move(handler);
}

std::vector<HttpRequest> HttpTestServer::Requests() const {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->requests;
}

void HttpTestServer::ClearRequests() {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->requests.clear();
}

bool HttpTestServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(m_state->lock);
    // Counts the requests kept since the last ClearRequests, and returns at once when there are
    // enough already.
    return m_state->changed.wait_for(guard, timeout, [&] { return m_state->requests.size() >= count; });
}

const std::string& HttpTestServer::CertificatePem() const {
    return m_state->certificate;
}

std::string Gzip(std::string_view data) {
    // 31 is the full window of 15 plus 16 for the gzip wrapper.
    return Compress(data, 31);
}

std::string Zlib(std::string_view data) {
    return Compress(data, 15);
}

std::string RawDeflate(std::string_view data) {
    return Compress(data, -15);
}

std::string SampleText(size_t n) {
    static const char* const kWords[] = {"weather", "forecast", "<div>",   "</div>", "sunny", "cloudy",
                                         "wind",    "12",       "degrees", "city",   "\n",    "rain"};
    std::string text;
    text.reserve(n + 16);
    // The fixed seed makes the text the same on every run, so sizes and timings can be compared.
    uint32_t seed = 12345;
    while (text.size() < n) {
        seed = seed * 1103515245u + 12345u;
        // The upper bits pick the word, as the low bits of such a generator repeat in short
        // cycles.
        text += kWords[(seed >> 16) % std::size(kWords)];
        text += ' ';
    }
    // The last word may run past n, so the text is cut to length, possibly within a word.
    text.resize(n);
    return text;
}

}  // namespace veltra::testing

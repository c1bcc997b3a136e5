/*
 * Inflates a response body that arrives in pieces and hands the output to a sink. Feed takes each
 * piece and Pump runs zlib over it; at a stream's end AfterStreamEnd either stops or goes on with
 * a further gzip member, and Finish tells a whole body from a cut one. The state decides what a
 * call may do: once Fail or a cut body has made it Spent, Feed and Finish return false.
 */
#include "veltra/services/http/BodyDecoder.h"

#include <cstring>
#include <stdexcept>

namespace Veltra::Services::HTTP {

namespace {

// Window bits: a 32 KB window with either header told apart by itself, or
// raw deflate data without one.
constexpr int kZlibOrGzip = 47;
constexpr int kRawDeflate = -15;
// Input kept for a retry as raw deflate; a body that gives no output for
// longer is not retried.
constexpr size_t kHistoryLimit = 65536;

bool IsGzipSignature(const std::string& bytes) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
           static_cast<unsigned char>(bytes[1]) == 0x8b;
}

}  // namespace

BodyDecoder::BodyDecoder() {
    if (inflateInit2(&m_stream, kZlibOrGzip) != Z_OK)
        throw std::runtime_error("Could not initialize zlib stream.");
    m_initialised = true;
}

BodyDecoder::~BodyDecoder() {
    if (m_initialised) inflateEnd(&m_stream);
}

// Frees the zlib state once, since the cleared m_initialised keeps the destructor from a second
// inflateEnd, and returns false so that callers can return its result directly.
bool BodyDecoder::Fail() {
    if (m_initialised) inflateEnd(&m_stream);
    m_initialised = false;
    m_state = State::Spent;
    m_history.clear();
    m_trailer.clear();
    return false;
}

bool BodyDecoder::Feed(const char* data, size_t size, const Sink& sink) {
    switch (m_state) {
        case State::Spent:
            return false;
        case State::Ended:
            return true;
        case State::BetweenMembers:
            m_trailer.append(data, size);
            return AfterStreamEnd(sink);
        case State::Inflating:
            break;
    }
    if (size == 0) return true;
    m_received = true;
    if (m_keepHistory) {
        m_history.append(data, size);
        // The two signature bytes may come in separate pieces, 0x1f in one and 0x8b in the next,
        // so the test reads the history, and does so before the limit below can discard it.
        if (!m_leadKnown && m_history.size() >= 2) {
            m_gzip = IsGzipSignature(m_history);
            m_leadKnown = true;
        }
        if (m_history.size() > kHistoryLimit) {
            m_keepHistory = false;
            std::string().swap(m_history);
        }
    }
    m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    m_stream.avail_in = static_cast<uInt>(size);
    return Pump(sink);
}

bool BodyDecoder::Pump(const Sink& sink) {
    for (;;) {
        m_stream.next_out = reinterpret_cast<Bytef*>(m_area);
        m_stream.avail_out = kOutputArea;
        const int result = inflate(&m_stream, Z_SYNC_FLUSH);
        const size_t produced = kOutputArea - m_stream.avail_out;
        if (produced > 0) {
            m_output = true;
            if (m_keepHistory) {
                m_keepHistory = false;
                std::string().swap(m_history);
            }
            if (!sink(m_area, produced)) return Fail();
        }
        if (result == Z_STREAM_END) {
            // The bytes after the stream's end are copied, because next_in points into a buffer
            // that need not outlive this call.
            m_trailer.assign(reinterpret_cast<const char*>(m_stream.next_in), m_stream.avail_in);
            m_stream.avail_in = 0;
            m_state = State::BetweenMembers;
            return AfterStreamEnd(sink);
        }
        if (result == Z_DATA_ERROR || result == Z_NEED_DICT) {
            // Servers that send raw deflate data for "deflate" fail the header
            // check before anything came out; later errors are errors.
            if (!m_output && !m_raw && m_keepHistory) return RetryAsRawDeflate(sink);
            return Fail();
        }
        if (result != Z_OK && result != Z_BUF_ERROR) return Fail();
        // A full output area may mean that zlib holds more, so the loop runs again even with no
        // input left; Z_BUF_ERROR then only says that nothing further can be done for now.
        if (m_stream.avail_out != 0 && (m_stream.avail_in == 0 || result == Z_BUF_ERROR)) return true;
    }
}

bool BodyDecoder::RetryAsRawDeflate(const Sink& sink) {
    inflateEnd(&m_stream);
    m_stream = z_stream{};
    m_initialised = false;
    if (inflateInit2(&m_stream, kRawDeflate) != Z_OK) return Fail();
    m_initialised = true;
    m_raw = true;
    m_gzip = false;
    m_keepHistory = false;
    // The history already includes the current piece, so the whole body so far is decoded again
    // from its first byte.
    const std::string received = std::move(m_history);
    m_history.clear();
    m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(received.data()));
    m_stream.avail_in = static_cast<uInt>(received.size());
    return Pump(sink);
}

bool BodyDecoder::AfterStreamEnd(const Sink& sink) {
    if (!m_gzip) {
        m_state = State::Ended;
        m_trailer.clear();
        return true;
    }
    // One byte cannot be judged yet: it stays in m_trailer until Feed adds to it, and Finish
    // counts the body as ended if nothing more comes.
    if (m_trailer.size() < 2) return true;
    if (!IsGzipSignature(m_trailer)) {
        m_state = State::Ended;
        m_trailer.clear();
        return true;
    }
    inflateReset(&m_stream);
    m_state = State::Inflating;
    // Pump may assign m_trailer anew while next_in still points at these bytes, so they move to a
    // local first.
    const std::string member = std::move(m_trailer);
    m_trailer.clear();
    m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    m_stream.avail_in = static_cast<uInt>(member.size());
    return Pump(sink);
}

bool BodyDecoder::Finish(const Sink& sink) {
    bool ended = false;
    switch (m_state) {
        case State::Spent:
            return false;
        case State::Ended:
        case State::BetweenMembers:
            ended = true;
            break;
        case State::Inflating:
            // A response without a body (304, HEAD, 204) names its encoding
            // all the same: nothing came, so nothing was cut.
            if (!m_received) {
                ended = true;
                break;
            }
            m_stream.next_in = nullptr;
            m_stream.avail_in = 0;
            // Without input, Pump brings out what zlib still holds; if the state is Inflating even
            // after that, the body was cut.
            if (!Pump(sink)) return false;
            ended = m_state != State::Inflating;
            break;
    }
    if (m_initialised) inflateEnd(&m_stream);
    m_initialised = false;
    m_state = ended ? State::Ended : State::Spent;
    return ended;
}

}  // namespace Veltra::Services::HTTP

// Inflates a gzip- or deflate-encoded response body as its chunks arrive:
// gzip and zlib streams, gzip streams of several members, and the raw deflate
// data that some servers send for "deflate". Bytes after the end of the
// compressed stream that start no further gzip member are dropped.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <functional>
#include <string>

namespace Veltra::Services::HTTP {

class BodyDecoder {
public:
    // Receives each run of inflated bytes; false when it could not take them.
    using Sink = std::function<bool(const char* data, size_t size)>;

    // Inflated bytes are handed out in runs of at most this many.
    static constexpr size_t kOutputArea = 10000;

    // Throws std::runtime_error ("Could not initialize zlib stream.") when
    // zlib cannot set up.
    BodyDecoder();
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // False when the data cannot be inflated or the sink refused output; the
    // decoder is then spent.
    bool Feed(const char* data, size_t size, const Sink& sink);
    // The body has all arrived: hands out what is still pending. False when
    // the compressed stream did not reach its end; an empty body has none.
    bool Finish(const Sink& sink);

    // Set once the data was taken for raw deflate.
    bool IsRawDeflate() const { return m_raw; }

private:
    enum class State { Inflating, BetweenMembers, Ended, Spent };

    // Inflates the input set in m_stream until it is used up and no output is
    // pending; Z_STREAM_END moves on to what follows.
    bool Pump(const Sink& sink);
    bool AfterStreamEnd(const Sink& sink);
    bool RetryAsRawDeflate(const Sink& sink);
    bool Fail();

    z_stream m_stream{};
    bool m_initialised = false;
    State m_state = State::Inflating;
    bool m_raw = false;
    bool m_gzip = false;       // the first stream began with the gzip signature
    bool m_leadKnown = false;  // its first two bytes have come
    bool m_received = false;   // some byte came in
    bool m_output = false;     // some byte came out
    bool m_keepHistory = true;
    std::string m_history;  // every byte received before the first output
    std::string m_trailer;  // bytes after a stream's end, until they can be told
    char m_area[kOutputArea];
};

}  // namespace Veltra::Services::HTTP

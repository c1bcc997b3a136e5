/*
 * Checks that BodyDecoder restores gzip, zlib and raw deflate bodies however they are split, and
 * that it tells a whole stream from a cut or broken one. Decode plays the client's part: it feeds
 * a body chunk by chunk, calls Finish only if each Feed succeeded, and gathers the output and
 * flags in an Outcome. The tests compare that with the text the body was made from.
 */
#include <gtest/gtest.h>

#include <string>

#include "veltra/services/http/BodyDecoder.h"
#include "veltra/testing/HttpTestServer.h"

namespace {

using Veltra::Services::HTTP::BodyDecoder;
using veltra::testing::Gzip;
using veltra::testing::RawDeflate;
using veltra::testing::SampleText;
using veltra::testing::Zlib;

struct Outcome {
    std::string output;
    bool fed = true;
    bool finished = false;
    bool raw = false;
};

// Feeds the body in chunks of the given size, the first one `first` bytes.
Outcome Decode(const std::string& body, size_t chunk, size_t first = 0) {
    Outcome outcome;
    BodyDecoder decoder;
    const BodyDecoder::Sink sink = [&](const char* data, size_t size) {
        // The decoder must hand out its output in pieces no larger than its output area, however
        // much one chunk inflates to.
        EXPECT_LE(size, BodyDecoder::kOutputArea);
        outcome.output.append(data, size);
        return true;
    };
    size_t at = 0;
    while (at < body.size() && outcome.fed) {
        // For 1000 bytes with chunk 576 and first 1, the feeds are 1, 576 and 423 bytes; with
        // first 0 they are 576 and 424.
        const size_t n = std::min(body.size() - at, at == 0 && first ? first : chunk);
        outcome.fed = decoder.Feed(body.data() + at, n, sink);
        at += n;
    }
    outcome.finished = outcome.fed && decoder.Finish(sink);
    outcome.raw = decoder.IsRawDeflate();
    return outcome;
}

TEST(BodyDecoder, InflatesEveryEncodingInAnyChunking) {
    const std::string text = SampleText(50098);
    const struct Case {
        const char* name;
        std::string body;
        bool raw;
    } cases[] = {
        {"gzip", Gzip(text), false},
        {"zlib", Zlib(text), false},
        {"raw deflate", RawDeflate(text), true},
    };
    for (const Case& c : cases) {
        // Chunks of one byte split headers and trailers across calls, while the body's own size
        // feeds everything at once.
        for (size_t chunk : {size_t(1), size_t(7), size_t(576), c.body.size()}) {
            SCOPED_TRACE(testing::Message() << c.name << " in chunks of " << chunk);
            const Outcome outcome = Decode(c.body, chunk);
            EXPECT_TRUE(outcome.finished);
            EXPECT_EQ(outcome.output.size(), text.size());
            EXPECT_EQ(outcome.output, text);
            EXPECT_EQ(outcome.raw, c.raw);
        }
    }
    // A first read of one byte is not lost when the data turns out to be raw.
    EXPECT_EQ(Decode(RawDeflate(text), 576, 1).output, text);
    // No body at all (a 304 or a HEAD answer that names its encoding) is whole.
    const Outcome empty = Decode("", 576);
    EXPECT_TRUE(empty.finished);
    EXPECT_EQ(empty.output, "");
}

TEST(BodyDecoder, StopsAtTheStreamsEndAndTakesFurtherGzipMembers) {
    const std::string a = SampleText(3000);
    const std::string b = "second member";
    const struct Case {
        const char* name;
        std::string body;
        std::string expected;
    } cases[] = {
        {"two gzip members", Gzip(a) + Gzip(b), a + b},
        {"gzip and zero padding", Gzip(a) + std::string(40, '\0'), a},
        {"gzip and garbage", Gzip(a) + "trailing bytes", a},
        {"zlib and garbage", Zlib(a) + "\x1f\x8b more", a},
        {"raw deflate and garbage", RawDeflate(a) + "xyz", a},
    };
    // One-byte chunks put the end of the first stream and what follows it in separate Feed calls;
    // with 576 the short tail can share a chunk with that end.
    for (const Case& c : cases) {
        for (size_t chunk : {size_t(1), size_t(576)}) {
            SCOPED_TRACE(testing::Message() << c.name << " in chunks of " << chunk);
            const Outcome outcome = Decode(c.body, chunk);
            EXPECT_TRUE(outcome.finished);
            EXPECT_EQ(outcome.output, c.expected);
        }
    }
}

TEST(BodyDecoder, FailsACutOrBrokenStream) {
    const std::string text = SampleText(40000);
    const std::string gzip = Gzip(text);
    std::string corrupt = gzip;
    // Overwrites 64 bytes in the middle and leaves the gzip header intact, so decoding starts
    // normally and fails later.
    for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i)
        corrupt[i] = static_cast<char>(i * 37);

    const Outcome cut = Decode(gzip.substr(0, gzip.size() * 2 / 3), 576);
    // A cut body has no wrong bytes, so every Feed succeeds and only Finish can notice the missing
    // end.
    EXPECT_TRUE(cut.fed);
    EXPECT_FALSE(cut.finished);
    EXPECT_LT(cut.output.size(), text.size());

    // Once output came, an error is an error: no retry as raw deflate.
    const Outcome broken = Decode(corrupt, 576);
    EXPECT_FALSE(broken.finished);
    EXPECT_FALSE(broken.raw);

    EXPECT_FALSE(Decode("neither gzip nor deflate", 576).finished);
    // A sink that refuses output spends the decoder.
    BodyDecoder decoder;
    EXPECT_FALSE(decoder.Feed(gzip.data(), gzip.size(), [](const char*, size_t) { return false; }));
    // Finish has to fail even with a sink that accepts everything, because the earlier refusal
    // cannot be undone.
    EXPECT_FALSE(decoder.Finish([](const char*, size_t) { return true; }));
}

}  // namespace

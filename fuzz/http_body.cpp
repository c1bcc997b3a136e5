// Response bodies as servers send them for gzip and deflate: inflating never
// faults, hands out no more than its output area at a time, and gives the
// same outcome and bytes however the body is cut into reads. The first byte
// of the input picks the read size; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "veltra/services/http/BodyDecoder.h"

using Veltra::Services::HTTP::BodyDecoder;

namespace {

// Output past this is refused, as a full stream would refuse it.
constexpr size_t kLimit = 8 << 20;

struct Outcome {
    bool ended = false;
    std::string output;
};

Outcome Decode(const uint8_t* data, size_t size, size_t read) {
    Outcome outcome;
    BodyDecoder decoder;
    const BodyDecoder::Sink sink = [&](const char* bytes, size_t count) {
        FUZZ_CHECK(count > 0 && count <= BodyDecoder::kOutputArea);
        if (outcome.output.size() + count > kLimit) return false;
        outcome.output.append(bytes, count);
        return true;
    };
    bool fed = true;
    for (size_t at = 0; at < size && fed; at += read)
        fed = decoder.Feed(reinterpret_cast<const char*>(data) + at, std::min(read, size - at), sink);
    outcome.ended = fed && decoder.Finish(sink);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t read = 1 + data[0] % 64;
    const Outcome pieces = Decode(data + 1, size - 1, read);
    const Outcome whole = Decode(data + 1, size - 1, size);
    FUZZ_CHECK(pieces.ended == whole.ended);
    if (pieces.ended) FUZZ_CHECK(pieces.output == whole.output);
    return 0;
}

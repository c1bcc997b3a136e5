// The values that pass between the HTTP client, its callers and the
// connection manager: request identifiers, request descriptions, progress
// values, the headers of a response and the callback signatures.
#pragma once

#include <boost/function.hpp>
#include <cstdint>
#include <ostream>
#include <vector>

#include "corvane/BString.h"
#include "corvane/WebURL.h"
#include "corvane/optional.h"

namespace Veltra::Services::HTTP {

using Bstrlib::BString;

// The state of one network connection.
struct ConnectionStatus {
    enum Value : int32_t {
        Connecting = 0,
        Connected = 1,
        Waiting = 2,  // suspended, or waiting for a path or for the phone
        Disconnected = 3,
    };
};

typedef boost::function<void(ConnectionStatus::Value)> ConnectionStatusCallback;

// Issued from 1 upward; 0 and the all-ones value mean "no request" to holders.
typedef uint64_t RequestID;
constexpr RequestID kNoRequest = ~RequestID(0);

struct Status {
    enum Value : int32_t {
        WaitingForServer = 0,  // behind another request to the same host and port
        WaitingForNetwork = 1,
        Connecting = 3,
        Connected = 4,
        Sending = 5,
        Receiving = 6,
        Completed = 7,
        Failed = 8,
        Closing = 11,  // cancelled
    };
    // 7, 8 and above end a request.
    static bool HasEnded(Value status) { return status >= Completed; }
};

enum class Method : int32_t { Get = 0, Post = 1, Head = 2 };

struct RequestInfo {
    // 0 GET, 1 POST, 2 HEAD; any other value is sent as GET.
    int32_t method = 0;
    corvane::WebURL url;
    // Sent as its UTF-16 code units, little-endian, without a terminator.
    BString body;
    BString referrer;
    // The session's user agent; empty means "NTQ HTTP Service".
    BString agent;
    // Complete header lines ending in "\r\n"; this client does not send them.
    std::vector<BString> extraHeaders;
    uint8_t unusedFlag1 = 1;
    uint8_t useCookies = 1;
    // Honoured only while the HTTP version is 1.1.
    uint8_t keepAlive = 0;
    uint8_t unusedFlag4 = 1;
    // Without an explicit If-Modified-Since, send the Last-Modified value
    // remembered for this URL.
    uint8_t useLastModifiedCache = 0;
    uint8_t unusedFlag6 = 1;
    uint8_t useRange = 0;
    uint32_t rangeStart = 0;
    uint32_t rangeEnd = 0;  // 0: to the end of the entity
    // A range is asked for only with useRange set and a validator given.
    BString ifRange;
    BString ifModifiedSince;
};

struct ResponseHeaders {
    uint16_t statusCode = 0;  // 0 when no status line could be read
    corvane::optional<int32_t> contentLength;
    corvane::optional<BString> contentType;
    corvane::optional<BString> contentDescription;
    corvane::optional<BString> setCookie;
    corvane::optional<BString> lastModified;
    corvane::optional<BString> contentEncoding;
    corvane::optional<BString> eTag;
    corvane::optional<BString> contentRange;
};

// Called on the UI thread.
typedef boost::function<void(RequestID, Status::Value)> StatusCallback;
typedef boost::function<void(RequestID, ResponseHeaders)> HeadersCallback;

// The byte stream a body is written to: written, flushed, and rewound to
// position 0 when a request starts over. A stream that has gone bad has lost
// bytes, and the request that wrote it fails.
class IResponseStream : public std::ostream {
public:
    explicit IResponseStream(std::streambuf* buffer) : std::ostream(buffer) {}
};

}  // namespace Veltra::Services::HTTP

// Whole messages over a stream socket between processes of the platform: each
// call sends or receives every byte it is given, across short transfers and
// interruptions.
#pragma once

#include <cstddef>

namespace platform {

// Sends all size bytes; false when the peer has gone, the socket's send time
// limit passed, or another error ended it. A closed peer raises no SIGPIPE.
bool SendAll(int fd, const void* data, size_t size);

// Receives exactly size bytes; false at the end of the stream, when the
// socket's receive time limit passed, or at another error.
bool ReceiveAll(int fd, void* data, size_t size);

}  // namespace platform

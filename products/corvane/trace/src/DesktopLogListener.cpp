/*
 * Streams trace messages to a viewer over one TCP connection. The constructor parses the address
 * and connects, blocking its caller meanwhile; Write then encodes each message as a level, a byte
 * count and text, and sends the three in that order. m_socket carries the whole state: -1 means
 * silent, whether the address was refused, the connection failed or a send broke it, and nothing
 * here connects again.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "corvane/LogListeners.h"
#include "platform/socket_io.h"

namespace Veltra {
namespace Log {

namespace {

// The peer's address: text before the first ';', an IPv4 address with an
// optional ":port". False for anything else.
bool ParsePeer(const BString& text, sockaddr_in& peer) {
    std::string address = text.ToUtf8();
    address = address.substr(0, address.find(';'));
    if (address.empty()) address = "127.0.0.1";
    unsigned long port = DesktopLogListener::kDefaultPort;
    const size_t colon = address.find(':');
    if (colon != std::string::npos) {
        const std::string digits = address.substr(colon + 1);
        // At most five digits keep std::stoul from overflowing; values such as 99999 still get
        // through and are refused by the range check below.
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        port = std::stoul(digits);
        if (port == 0 || port > 65535) return false;
        // With only ":9000" the address becomes empty here and inet_pton refuses it; the default
        // applies only when the whole text before ';' is empty.
        address.resize(colon);
    }
    peer = sockaddr_in{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    return inet_pton(AF_INET, address.c_str(), &peer.sin_addr) == 1;
}

bool WaitConnected(int fd) {
    pollfd waiting{fd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&waiting, 1, DesktopLogListener::kConnectTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready != 1) return false;
    int error = 0;
    socklen_t size = sizeof(error);
    // A socket also turns writable when its connection attempt fails, so the outcome has to be
    // read from SO_ERROR.
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

int Connect(const sockaddr_in& peer) {
    // Non-blocking at first, so that connect returns at once and poll can limit the wait.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0 ||
                           (errno == EINPROGRESS && WaitConnected(fd));
    const timeval sendTimeout{DesktopLogListener::kSendTimeoutMs / 1000,
                              (DesktopLogListener::kSendTimeoutMs % 1000) * 1000};
    // Back to blocking mode, since a non-blocking send would fail at once on a full buffer instead
    // of waiting up to the send timeout.
    if (!connected || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Shifting fixes the byte order whatever the host's: 258 is written as 02 01 00 00.
void PutLittleEndian32(unsigned char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

DesktopLogListener::DesktopLogListener(const BString& address) : m_socket(-1) {
    sockaddr_in peer;
    if (ParsePeer(address, peer)) m_socket = Connect(peer);
}

DesktopLogListener::~DesktopLogListener() {
    Disconnect();
}

void DesktopLogListener::Disconnect() {
    if (m_socket >= 0) close(m_socket);
    // The reset makes a second call harmless, as when the destructor follows a failed send.
    m_socket = -1;
}

void DesktopLogListener::Write(const boost::posix_time::ptime&, int level, const BString& category,
                               const BString& text) {
    if (!IsConnected()) return;
    std::u16string line(category.View());
    line += u" - ";
    line += text.View();
    std::string payload;
    payload.reserve(line.size() * 2);
    for (const char16_t unit : line) {
        payload.push_back(static_cast<char>(unit & 0xFF));
        payload.push_back(static_cast<char>(unit >> 8));
    }
    unsigned char levelBytes[4];
    unsigned char sizeBytes[4];
    PutLittleEndian32(levelBytes, static_cast<uint32_t>(level));
    // The size counts bytes, not units: category "ui" with text "ok" makes "ui - ok", 7 units and
    // 14 bytes.
    PutLittleEndian32(sizeBytes, static_cast<uint32_t>(payload.size()));
    // A record cut short would leave the peer reading the next one out of
    // step, so a failed send ends the connection.
    if (!platform::SendAll(m_socket, levelBytes, 4) || !platform::SendAll(m_socket, sizeBytes, 4) ||
        !platform::SendAll(m_socket, payload.data(), payload.size())) {
        Disconnect();
    }
}

}  // namespace Log
}  // namespace Veltra

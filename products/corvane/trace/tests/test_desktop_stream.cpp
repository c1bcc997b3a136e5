/*
 * Runs the desktop log listener against a real TCP socket on the loopback interface and checks the
 * bytes it sends. TraceViewer listens, the listener connects to its address, and messages reach
 * the socket through a LogManager or a direct Write. Receive then collects the raw stream, and
 * Records cuts it into pairs of level and text. Sender and viewer share one thread, so the
 * listener is destroyed before Receive, which reads until the connection closes.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/LogListeners.h"
#include "platform/utf.h"

using Bstrlib::BString;
using Veltra::Log::DesktopLogListener;
using Veltra::Log::LogManager;

namespace {

struct Record {
    int32_t level;
    std::u16string text;
    bool operator==(const Record&) const = default;
};

void PrintTo(const Record& r, std::ostream* out) {
    *out << "{" << r.level << ", " << platform::Utf16ToUtf8(r.text) << "}";
}

BString LoopbackAddress(unsigned short port) {
    return BString(u"127.0.0.1:") + BString(platform::Utf8ToUtf16(std::to_string(port)));
}

// The caller makes sure that four bytes are there. Each goes through unsigned char first, since a
// negative char would spread its sign over the higher bits. The bytes 54 00 00 00 give 84.
uint32_t ReadLittleEndian32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// A trace viewer on the loopback interface that takes one connection and
// reads until the peer closes it or a few seconds pass.
class TraceViewer {
public:
    TraceViewer() {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, which asks the system for a free one; getsockname reads back the
        // number it chose.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&address), size), 0);
        // From here the kernel completes connections by itself, so a listener can connect and send
        // before the same thread gets to accept4.
        EXPECT_EQ(listen(m_listen, 4), 0);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~TraceViewer() { close(m_listen); }

    unsigned short Port() const { return m_port; }
    BString Address(const char16_t* suffix = u"") const { return LoopbackAddress(m_port) + suffix; }

    // Takes the connection and hangs up at once.
    void Refuse() {
        pollfd waiting{m_listen, POLLIN, 0};
        if (poll(&waiting, 1, 5000) == 1) close(accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC));
    }

    // Every byte the connection carried, once the sender has closed it.
    std::string Receive() {
        pollfd waiting{m_listen, POLLIN, 0};
        if (poll(&waiting, 1, 5000) != 1) return "(no connection)";
        const int peer = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        std::string bytes;
        char chunk[4096];
        // TCP keeps no record boundaries, so the chunks are simply joined. A silent peer, a close
        // or an error ends the loop, and what came until then is returned.
        for (int rounds = 0; rounds < 1000; ++rounds) {
            pollfd reading{peer, POLLIN, 0};
            if (poll(&reading, 1, 5000) != 1) break;
            const ssize_t got = recv(peer, chunk, sizeof(chunk), 0);
            if (got <= 0) break;
            bytes.append(chunk, static_cast<size_t>(got));
        }
        close(peer);
        return bytes;
    }

    static std::vector<Record> Records(const std::string& bytes) {
        std::vector<Record> records;
        size_t at = 0;
        while (at + 8 <= bytes.size()) {
            const int32_t level = static_cast<int32_t>(ReadLittleEndian32(bytes, at));
            const uint32_t size = ReadLittleEndian32(bytes, at + 4);
            at += 8;
            // The text consists of two-byte units, so an odd count ends the parse. "(no
            // connection)" stops here too: its count bytes are "conn", whose low byte 0x63 is odd,
            // which leaves at on 8 of 15 bytes and fails the check below.
            if (size % 2 != 0 || at + size > bytes.size()) break;
            std::u16string text;
            for (uint32_t i = 0; i < size; i += 2) {
                text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[at + i]) |
                                                     static_cast<unsigned char>(bytes[at + i + 1]) << 8));
            }
            records.push_back({level, text});
            at += size;
        }
        EXPECT_EQ(at, bytes.size()) << "trailing bytes";
        return records;
    }

private:
    int m_listen;
    unsigned short m_port;
};

}  // namespace

TEST(DesktopLogListener, SendsOneRecordPerMessage) {
    TraceViewer viewer;
    LogManager manager;
    {
        DesktopLogListener listener(viewer.Address());
        ASSERT_TRUE(listener.IsConnected());
        manager.AddListener(&listener, 0, BString());
        auto log = manager.CreateScopedLog(u"navigation");
        *log->BeginMessage(0) << u"[Veltra][Navigation][10] page";
        *log->BeginMessage(3) << u"\u4E2D\n";
        // A direct Write shows that a negative level survives as a signed value and that an empty
        // text still leaves the separator.
        listener.Write(boost::posix_time::ptime(), -1, u"nuvex", u"");
        manager.RemoveListener(&listener);
    }
    const std::string bytes = viewer.Receive();
    // The count 0x54 expected further down is 84 bytes, the 42 units of the first text.
    EXPECT_EQ(TraceViewer::Records(bytes),
              (std::vector<Record>{{0, u"navigation - [Veltra][Navigation][10] page"},
                                   {3, u"navigation - \u4E2D\n"},
                                   {-1, u"nuvex - "}}));
    // Level, byte count, then the text's bytes, all little-endian.
    EXPECT_EQ(bytes.substr(0, 10), std::string("\0\0\0\0\x54\0\0\0n\0", 10));
}

TEST(DesktopLogListener, AddressIsCutAtTheFirstSemicolon) {
    TraceViewer viewer;
    {
        DesktopLogListener listener(viewer.Address(u";192.0.2.1:80"));
        ASSERT_TRUE(listener.IsConnected());
        listener.Write(boost::posix_time::ptime(), 2, u"power", u"on");
    }
    EXPECT_EQ(TraceViewer::Records(viewer.Receive()), (std::vector<Record>{{2, u"power - on"}}));
}

TEST(DesktopLogListener, UnusableAddressesLeaveItSilent) {
    // In turn: a name instead of a number, no port, port 0, a port above 65535, trailing letters,
    // IPv6, and an octet above 255.
    for (const char16_t* address : {u"localhost", u"127.0.0.1:", u"127.0.0.1:0", u"127.0.0.1:70000",
                                    u"127.0.0.1:12ab", u"::1", u"300.1.1.1"}) {
        DesktopLogListener listener(address);
        EXPECT_FALSE(listener.IsConnected()) << BString(address).ToUtf8();
        listener.Write(boost::posix_time::ptime(), 0, u"a", u"b");
    }
}

TEST(DesktopLogListener, PeerThatIsGoneEndsTheConnectionQuietly) {
    unsigned short port;
    {
        TraceViewer closed;
        port = closed.Port();
    }
    DesktopLogListener refused(LoopbackAddress(port));
    EXPECT_FALSE(refused.IsConnected());

    TraceViewer viewer;
    DesktopLogListener listener(viewer.Address());
    ASSERT_TRUE(listener.IsConnected());
    viewer.Refuse();
    // A send just after the peer hangs up can still succeed, because the sender learns of the
    // closed socket only from the reply to it. Later writes fail, so the test keeps trying, up to
    // 50 times.
    for (int i = 0; i < 50 && listener.IsConnected(); ++i) {
        listener.Write(boost::posix_time::ptime(), 0, u"a", std::u16string(1000, u'x').c_str());
    }
    EXPECT_FALSE(listener.IsConnected());
}

// The three trace outputs: the platform's debug output, a trace file of
// UTF-16 lines, and the desktop trace stream "VeltraTrace" to a trace viewer.
#pragma once

#include "corvane/Log.h"
#include "platform/types.h"

namespace Veltra {
namespace Log {

// Writes "category - text" as one line of debug output; the line feed is
// added only when the text does not already end with one.
class DebugLogListener : public ILogListener {
public:
    void Write(const boost::posix_time::ptime& time, int level, const BString& category,
               const BString& text) override;
};

// Appends "category - text\r\n" as UTF-16 (little-endian, no byte-order
// mark) to a file that it creates anew, shared for reading and writing so
// that the trace can be read while it grows. A file that cannot be created
// leaves the listener silent; write errors are ignored.
class FileLogListener : public ILogListener {
public:
    explicit FileLogListener(const BString& path);
    ~FileLogListener() override;
    FileLogListener(const FileLogListener&) = delete;
    FileLogListener& operator=(const FileLogListener&) = delete;

    bool IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }
    void Write(const boost::posix_time::ptime& time, int level, const BString& category,
               const BString& text) override;

private:
    HANDLE m_file;
};

// Sends each message as one record over TCP: the level (signed 32-bit), the
// byte count n (32-bit) and n bytes of UTF-16 "category - text", all
// little-endian, with no terminator. The shell makes this listener only when
// its "settracesocket" option asks for it. The records travel unencrypted,
// so the peer defaults to this machine: the address text is an IPv4 address
// with an optional ":port" (anything after a ';' is ignored); empty means
// 127.0.0.1, and the port defaults to 1337. Connecting waits at most 60 s,
// each send at most 5 s. A listener that could not connect, or whose send
// failed (which would leave the peer mid-record), stays silent; failures are
// not reported.
class DesktopLogListener : public ILogListener {
public:
    static constexpr char16_t kDefaultAddress[] = u"127.0.0.1";
    static constexpr unsigned short kDefaultPort = 1337;
    static constexpr int kConnectTimeoutMs = 60000;
    static constexpr int kSendTimeoutMs = 5000;

    explicit DesktopLogListener(const BString& address);
    ~DesktopLogListener() override;
    DesktopLogListener(const DesktopLogListener&) = delete;
    DesktopLogListener& operator=(const DesktopLogListener&) = delete;

    bool IsConnected() const { return m_socket >= 0; }
    void Write(const boost::posix_time::ptime& time, int level, const BString& category,
               const BString& text) override;

private:
    void Disconnect();

    int m_socket;
};

}  // namespace Log
}  // namespace Veltra

// Network connections for HTTP requests: each request gets a connection of
// its own from the phone's connection manager, tried on a worker thread over
// the URL's destination network and the four standard ones, and reported as
// ConnectionStatus values on the UI thread. The manager also decides whether
// a request that could not reach its server may try once more with the
// opposite proxy choice, and keeps the choice that worked in "HTTP.IgnoreProxy".
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "corvane/BString.h"
#include "corvane/optional.h"
#include "platform/window.h"
#include "veltra/services/http/RequestModel.h"

namespace Veltra::Services::HTTP {

// One network connection, counted (the last release deletes it).
class IConnection {
public:
    virtual ~IConnection() = default;
    // The callback hears the connection's reports, on the UI thread, for as
    // long as the connection lives or until the returned link is cut.
    virtual boost::signals2::connection AddStatusCallback(const ConnectionStatusCallback& callback) = 0;
    virtual bool IsValid() = 0;
    // The proxy that requests on this connection use: an HTTP proxy as
    // "host:port", a SOCKS proxy as "socks4://host:port" or
    // "socks5://host:port"; none when the connection goes direct.
    virtual void GetProxy(corvane::optional<BString>& proxy) = 0;
    // Blocks until the status is Connected or Disconnected. Reports arrive on
    // the UI thread, so only other threads may wait.
    virtual ConnectionStatus::Value WaitForResult() = 0;

    friend void intrusive_ptr_add_ref(IConnection* connection) { ++connection->m_references; }
    friend void intrusive_ptr_release(IConnection* connection) {
        if (--connection->m_references == 0) delete connection;
    }

private:
    std::atomic<long> m_references{0};
};

class IConnectionManager {
public:
    virtual boost::intrusive_ptr<IConnection> CreateConnection(const char16_t* url) = 0;
    virtual bool TryAlternatePath(const boost::intrusive_ptr<IConnection>& connection) = 0;
    virtual void ReportConnectionResult(const boost::intrusive_ptr<IConnection>& connection,
                                        bool success) = 0;
    virtual ~IConnectionManager() = default;
};

// How long a connection manager waits for the phone's connection manager to
// take requests, and for each destination to connect.
struct ConnectionWaits {
    DWORD apiReadyMs = 10000;
    DWORD establishMs = 60000;
};

class ConnectionManager : public IConnectionManager {
public:
    using Waits = ConnectionWaits;

    // The status window's message: wParam a CONNMGR_STATUS_* code, lParam a
    // connection id. Only this process's own messages are heard.
    static constexpr UINT kStatusMessage = WM_USER + 123;

    // Waits for the phone's connection manager (the outcome is not examined)
    // and for the status window.
    explicit ConnectionManager(Waits waits = Waits());
    // Stops the status thread; reports still on their way are dropped.
    ~ConnectionManager() override;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // UI thread. The attempt has started on a worker thread; its reports come
    // as UI-thread jobs, so a callback added in the same turn misses none.
    boost::intrusive_ptr<IConnection> CreateConnection(const char16_t* url) override;
    bool TryAlternatePath(const boost::intrusive_ptr<IConnection>& connection) override;
    void ReportConnectionResult(const boost::intrusive_ptr<IConnection>& connection, bool success) override;

    // Null when the window could not be made.
    HWND GetStatusWindow() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    boost::thread m_statusThread;
    unsigned int m_nextConnectionId = 1;
    // The alternate path, UI thread only.
    bool m_trialActive = false;
    bool m_decided = false;
    bool m_trialIgnoreProxy = false;
    bool m_trialResult = false;
};

}  // namespace Veltra::Services::HTTP

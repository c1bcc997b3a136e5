/*
 * Obtains a system network connection for each caller and reports its state on the UI thread.
 * CreateConnection starts a detached worker that tries several destinations, while one status
 * thread with an invisible window receives the system's status messages. Both report through
 * Shared::Post, whose job raises one common signal, and each connection picks out the reports with
 * its own id. The threads and jobs own Shared jointly with the manager, so it outlives the
 * manager, and its alive flag silences late jobs. TryAlternatePath and ReportConnectionResult run
 * a trial of the opposite proxy setting and store it if it works.
 */
#include "veltra/services/http/ConnectionManager.h"

#include <pthread.h>

#include <boost/bind/bind.hpp>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "Settings.h"
#include "platform/connmgr.h"
#include "platform/debug_output.h"
#include "platform/utf.h"
#include "veltra/services/machine_status/MainThreadJobs.h"
#include "veltra/services/machine_status/Store.h"

namespace Veltra::Services::HTTP {

namespace {

using HTTP::ReadHttpSetting;
using HTTP::WriteHttpSetting;

constexpr char16_t kWindowClass[] = u"Invisible Connection Status";
constexpr char16_t kWindowTitle[] = u"Invisible Connection Status Window";
// The proxy kinds asked for unless the HTTP.OverrideFlags setting gives other flags.
constexpr DWORD kDefaultFlags =
    CONNMGR_FLAG_PROXY_HTTP | CONNMGR_FLAG_PROXY_SOCKS4 | CONNMGR_FLAG_PROXY_SOCKS5;
constexpr DWORD kReleaseKeepCached = 1;
constexpr size_t kDetailedStatusBytes = 16384;
#ifndef WS_DISABLED
constexpr DWORD WS_DISABLED = 0x08000000L;
#endif

void Trace(const std::string& text) {
    OutputDebugStringA(("ConnectionManager: " + text + "\n").c_str());
}

// "HTTP.IgnoreProxy", 0 when absent or unreadable.
DWORD ReadIgnoreProxy() {
    DWORD value = 0;
    return ReadHttpSetting(u"HTTP.IgnoreProxy", value) ? value : 0;
}

// The proxy configuration of a system connection.
bool QueryProxy(HANDLE connection, PROXY_CONFIG& proxy) {
    // Null is a connection whose worker has no accepted destination yet; both values mean that
    // there is nothing to ask.
    if (!connection || connection == INVALID_HANDLE_VALUE) return false;
    proxy = PROXY_CONFIG{};
    return SUCCEEDED(ConnMgrProviderMessage(connection, &IID_ConnPrv_IProxyExtension, nullptr, 0, 0,
                                            reinterpret_cast<BYTE*>(&proxy), sizeof(proxy)));
}

// The wParam of the status window's message as a connection status; false
// for codes that say nothing.
bool MapSystemStatus(WPARAM code, ConnectionStatus::Value& status) {
    // The exact codes are matched first, because the masks further down test bits that some of
    // them share.
    switch (code) {
        case CONNMGR_STATUS_CONNECTED:
            status = ConnectionStatus::Connected;
            return true;
        case CONNMGR_STATUS_SUSPENDED:
        case CONNMGR_STATUS_WAITINGFORPATH:
        case CONNMGR_STATUS_WAITINGFORPHONE:
            status = ConnectionStatus::Waiting;
            return true;
        default:
            break;
    }
    if ((code & 0x2F) || (code & 0x8F)) {
        status = ConnectionStatus::Disconnected;
        return true;
    }
    if (code & 0x4F) {
        status = ConnectionStatus::Connecting;
        return true;
    }
    // A code of 0 matches no mask and ends here, and the status thread then posts nothing.
    return false;
}

}  // namespace

// What the status thread, the connection attempts and their jobs share with
// the manager: a job runs only while the manager is alive.
struct ConnectionManager::Shared : std::enable_shared_from_this<ConnectionManager::Shared> {
    static constexpr JobId kNoJobId = ~JobId(0);

    // Set before the status thread or any worker starts and only read afterwards, so it needs no
    // lock.
    ConnectionManager::Waits waits;
    // Drawn once a UI-thread dispatcher is there to draw it from.
    std::atomic<JobId> jobId{kNoJobId};
    // UI thread only.
    bool alive = true;
    // Carries the reports of all connections, each with the connection's id.
    boost::signals2::signal<void(ConnectionStatus::Value, unsigned int)> statusSignal;

    // The status thread's state.
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;  // the window exists, or could not be made
    bool stopping = false;
    // Null until the window is made, when it could not be made, and again once the message loop
    // has ended.
    HWND window = nullptr;

    void Post(ConnectionStatus::Value status, unsigned int id,
              const boost::intrusive_ptr<IConnection>& connection);
    JobId Id();
};

namespace {

// One caller's connection: it owns the system handle, narrows the common signal to its own id and
// passes those reports to its callbacks. The worker and its pending jobs hold counted references,
// so the handle is released only when the last of these and the caller's own are gone.
class ConnectionImpl : public IConnection {
public:
    ConnectionImpl(unsigned int id, bool overrideIgnoreProxy, bool ignoreProxy)
        : m_id(id), m_override(overrideIgnoreProxy), m_overrideValue(ignoreProxy) {}

    ~ConnectionImpl() override {
        // The slot holds a bare pointer to this object, so it is cut off before anything else is
        // taken down.
        m_subscription.disconnect();
        const HANDLE handle = m_handle.exchange(nullptr);
        if (handle) ConnMgrReleaseConnection(handle, kReleaseKeepCached);
    }

    // Binds the bare pointer on purpose: a counted one in the manager's signal would keep every
    // connection alive until it was disconnected.
    void Subscribe(boost::signals2::signal<void(ConnectionStatus::Value, unsigned int)>& signal) {
        m_subscription = signal.connect(
            boost::bind(&ConnectionImpl::OnStatus, this, boost::placeholders::_1, boost::placeholders::_2));
    }

    // The callback hears later reports only, not the present status, so it should be added in the
    // same UI-thread turn as CreateConnection.
    boost::signals2::connection AddStatusCallback(const ConnectionStatusCallback& callback) override {
        return m_signal.connect(callback);
    }

    bool IsValid() override { return true; }

    // Leaves the proxy empty, meaning a direct path, when proxies are ignored, no handle is there
    // yet, or the system's proxy is disabled or unnamed. A connection made during a trial follows
    // the trial's choice instead of the stored setting.
    void GetProxy(corvane::optional<BString>& proxy) override {
        proxy.reset();
        const bool ignore = m_override ? m_overrideValue : ReadIgnoreProxy() == 1;
        if (ignore) return;
        PROXY_CONFIG config;
        if (!QueryProxy(m_handle.load(), config) || !config.dwEnable) return;
        // The search ends at the array's end, so a name that fills the array without a terminator
        // is still read within bounds.
        std::u16string server(config.szProxyServer, std::find(std::begin(config.szProxyServer),
                                                              std::end(config.szProxyServer), u'\0'));
        if (server.empty()) return;
        // A SOCKS proxy stays one: the session is told its kind.
        if (config.dwType == CONNMGR_FLAG_PROXY_SOCKS4) server = u"socks4://" + server;
        if (config.dwType == CONNMGR_FLAG_PROXY_SOCKS5) server = u"socks5://" + server;
        proxy = BString(std::u16string_view(server));
    }

    // Blocks through Connecting and Waiting until a final status. The status changes in a
    // UI-thread job, so a call on the UI thread would hold up the very report it waits for.
    ConnectionStatus::Value WaitForResult() override {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [this] {
            return m_status == ConnectionStatus::Connected || m_status == ConnectionStatus::Disconnected;
        });
        return m_status;
    }

    unsigned int GetId() const { return m_id; }
    bool MadeDuringTrial() const { return m_override; }
    // Set by the worker thread once a destination is accepted.
    void SetHandle(HANDLE handle) { m_handle.store(handle); }
    HANDLE GetHandle() const { return m_handle.load(); }

private:
    void OnStatus(ConnectionStatus::Value status, unsigned int id) {
        if (id != m_id) return;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_status = status;
        }
        // The lock is released by now, so a callback may call WaitForResult, which takes the same
        // lock.
        m_changed.notify_all();
        m_signal(status);
    }

    const unsigned int m_id;
    // Atomic because the worker sets it while the UI thread may be reading it.
    std::atomic<HANDLE> m_handle{nullptr};
    ConnectionStatus::Value m_status = ConnectionStatus::Connecting;
    boost::signals2::signal<void(ConnectionStatus::Value)> m_signal;
    boost::signals2::scoped_connection m_subscription;
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Fixed at creation: a trial that starts or ends later does not change how this connection
    // picks its proxy.
    const bool m_override;
    const bool m_overrideValue;
};

// The unnamed last parameter keeps the connection alive until its report has been delivered. The
// alive flag needs no lock, as it is read and cleared on the UI thread.
void RunStatusJob(const std::shared_ptr<ConnectionManager::Shared>& shared, ConnectionStatus::Value status,
                  unsigned int id, const boost::intrusive_ptr<IConnection>&) {
    if (!shared->alive) return;
    try {
        shared->statusSignal(status, id);
    } catch (const std::exception& e) {
        Trace(std::string("a status report failed: ") + e.what());
    }
}

// All three must hold; a success code other than S_OK is not enough.
bool Established(HRESULT result, HANDLE handle, DWORD status) {
    return result == S_OK && handle != INVALID_HANDLE_VALUE && status == CONNMGR_STATUS_CONNECTED;
}

// A desktop pass-through (a PC or network-card connection with an address)
// stands in for the URL's own destination.
bool HasPassThrough() {
    std::unique_ptr<BYTE[]> bytes(new BYTE[kDetailedStatusBytes]());
    DWORD size = kDetailedStatusBytes;
    auto* first = reinterpret_cast<CONNMGR_CONNECTION_DETAILED_STATUS*>(bytes.get());
    // A failed query counts as no pass-through, and the URL's own destination is then tried as
    // usual.
    if (FAILED(ConnMgrQueryDetailedStatus(first, &size))) return false;
    for (auto* record = first; record; record = record->pNext) {
        if (record->pIPAddr && (record->dwType == CM_CONNTYPE_PC || record->dwType == CM_CONNTYPE_NIC))
            return true;
    }
    return false;
}

// Tries the destinations in order on a worker thread and reports the outcome.
void ConnectThread(std::shared_ptr<ConnectionManager::Shared> shared,
                   boost::intrusive_ptr<ConnectionImpl> connection, GUID destination) {
    pthread_setname_np(pthread_self(), "HttpConnect");
    const unsigned int id = connection->GetId();
    try {
        GUID destinations[] = {destination, IID_DestNetInternet, IID_DestNetCorp, IID_DestNetWAP,
                               IID_DestNetSecureWAP};
        // GUID_NULL marks an entry to skip. An unmapped URL arrives with it and a pass-through
        // puts it here, so in both cases the first attempt is for the Internet destination.
        if (HasPassThrough()) destinations[0] = GUID_NULL;
        DWORD flags = kDefaultFlags;
        ReadHttpSetting(u"HTTP.OverrideFlags", flags);
        for (const GUID& target : destinations) {
            if (target == GUID_NULL) continue;
            CONNMGR_CONNECTIONINFO info{};
            info.cbSize = sizeof(info);
            info.dwParams = CONNMGR_PARAM_GUIDDESTNET;
            info.dwFlags = flags;
            info.dwPriority = CONNMGR_PRIORITY_USERINTERACTIVE;
            info.guidDestNet = target;
            // The status thread reads a message's lParam as the connection id, so the id travels
            // here.
            info.lParam = static_cast<LPARAM>(id);
            HANDLE handle = INVALID_HANDLE_VALUE;
            DWORD status = 0;
            // Blocks for up to establishMs for each destination in turn, which is why the attempts
            // have a thread of their own.
            HRESULT result =
                ConnMgrEstablishConnectionSync(&info, &handle, shared->waits.establishMs, &status);
            if (!Established(result, handle, status)) continue;

            MachineStatus::PersistantStorageProvider settings;
            PROXY_CONFIG proxy;
            if (settings.GetIntValue(BString(u"AllowLocalHostProxy")) != 1 && QueryProxy(handle, proxy) &&
                (proxy.dwType == CONNMGR_FLAG_PROXY_SOCKS4 || proxy.dwType == CONNMGR_FLAG_PROXY_SOCKS5)) {
                const std::u16string server(proxy.szProxyServer);
                if (server.find(u"localhost") != std::u16string::npos ||
                    server.find(u"127.0.0.1") != std::u16string::npos) {
                    // A SOCKS proxy on the phone itself: ask again for HTTP proxies only.
                    ConnMgrReleaseConnection(handle, kReleaseKeepCached);
                    // Replaces all the flags, those from the setting included, but for this
                    // destination only: info is built afresh on each turn of the loop.
                    info.dwFlags = CONNMGR_FLAG_PROXY_HTTP;
                    handle = INVALID_HANDLE_VALUE;
                    result =
                        ConnMgrEstablishConnectionSync(&info, &handle, shared->waits.establishMs, &status);
                    if (!Established(result, handle, status)) continue;
                }
            }
            // Set before the reports are posted, because a callback told of Connected may ask for
            // the proxy at once, and GetProxy needs the handle.
            connection->SetHandle(handle);
            shared->Post(ConnectionStatus::Connecting, id, connection);
            shared->Post(ConnectionStatus::Connected, id, connection);
            return;
        }
    } catch (const std::exception& e) {
        Trace(std::string("a connection attempt failed: ") + e.what());
    }
    // Reached when every destination has failed or an exception ended the attempts, so that
    // WaitForResult and the callbacks still get a final status.
    shared->Post(ConnectionStatus::Disconnected, id, connection);
}

// Makes the window, runs its message loop and destroys it, all on this thread, since a window's
// messages go to the thread that created it.
void StatusThread(std::shared_ptr<ConnectionManager::Shared> shared) {
    pthread_setname_np(pthread_self(), "HttpStatus");
    HWND window = nullptr;
    try {
        WNDCLASS windowClass{};
        windowClass.lpfnWndProc = &DefWindowProc;
        windowClass.lpszClassName = kWindowClass;
        if (!RegisterClass(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            throw std::runtime_error("Could not register window class.");
        window = CreateWindow(kWindowClass, kWindowTitle, WS_DISABLED, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                              nullptr);
        if (!window) throw std::runtime_error("Could not create window.");
    } catch (const std::exception& e) {
        Trace(e.what());
    }
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->window = window;
        // Set even when the window could not be made; otherwise the constructor would wait for
        // ever.
        shared->started = true;
    }
    shared->changed.notify_all();
    if (!window) return;

    MSG message;
    // Ends on the WM_QUIT that the destructor posts, where GetMessage gives 0, and on an error,
    // where it gives -1.
    while (GetMessage(&message, window, 0, 0) > 0) {
        if (message.message != ConnectionManager::kStatusMessage) {
            DefWindowProc(message.hwnd, message.message, message.wParam, message.lParam);
            continue;
        }
        // Every process of the device can reach the window; only this
        // process's reports are about its connections.
        DWORD processId = 0;
        DWORD userId = 0;
        platform::GetMessageSender(&processId, &userId);
        if (processId != GetCurrentProcessId()) {
            Trace("a status message from process " + std::to_string(processId) + " ignored");
            continue;
        }
        ConnectionStatus::Value status;
        if (!MapSystemStatus(message.wParam, status)) continue;
        // No connection is passed along: if the one with this id has gone, no slot answers to it
        // and the report has no effect.
        shared->Post(status, static_cast<unsigned int>(message.lParam), nullptr);
    }
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        // Cleared under the lock before the window is destroyed, so that neither the destructor
        // nor GetStatusWindow picks up a dead handle.
        shared->window = nullptr;
    }
    DestroyWindow(window);
    UnregisterClass(kWindowClass, nullptr);
}

}  // namespace

JobId ConnectionManager::Shared::Id() {
    JobId id = jobId.load();
    if (id != kNoJobId) return id;
    CThreadDispatcher* dispatcher = CThreadDispatcher::FindMain();
    if (!dispatcher) return kNoJobId;
    const JobId drawn = dispatcher->ReserveJobId();
    // Two threads may draw at the same time, say 7 and 8. If 7 is stored first, the other exchange
    // fails, loads 7 into id and returns that; 8 goes unused. All jobs thus share the one id that
    // the destructor cancels.
    return jobId.compare_exchange_strong(id, drawn) ? drawn : id;
}

void ConnectionManager::Shared::Post(ConnectionStatus::Value status, unsigned int id,
                                     const boost::intrusive_ptr<IConnection>& connection) {
    MachineStatus::PostChangeToMainThread(
        Id(), boost::bind(&RunStatusJob, shared_from_this(), status, id, connection), u"ConnectionManager");
}

ConnectionManager::ConnectionManager(Waits waits) : m_shared(std::make_shared<Shared>()) {
    m_shared->waits = waits;
    const HANDLE ready = ConnMgrApiReadyEvent();
    if (ready) {
        // The outcome is not looked at: after apiReadyMs the manager starts all the same, and
        // attempts may then fail one by one.
        platform::WaitForConnMgrEvent(ready, waits.apiReadyMs);
        CloseHandle(ready);
    }
    m_statusThread = boost::thread(&StatusThread, m_shared);
    std::unique_lock<std::mutex> guard(m_shared->lock);
    // Waits until the window's fate is settled, so that GetStatusWindow and the destructor see
    // either the window or a lasting null.
    m_shared->changed.wait(guard, [this] { return m_shared->started; });
}

ConnectionManager::~ConnectionManager() {
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        m_shared->stopping = true;
        // Posted under the lock, which the status thread must take before it destroys the window.
        // With no window the thread has left its loop already, and the join returns.
        if (m_shared->window) PostMessage(m_shared->window, WM_QUIT, 0, 0);
    }
    m_statusThread.join();
    // Workers are detached and may still post after this; their jobs find the flag cleared and do
    // nothing. The flag belongs to the UI thread, so the manager must be destroyed there.
    m_shared->alive = false;
    m_shared->statusSignal.disconnect_all_slots();
    if (m_shared->jobId != Shared::kNoJobId) MachineStatus::CancelMainThreadJobs(m_shared->jobId);
}

HWND ConnectionManager::GetStatusWindow() const {
    std::lock_guard<std::mutex> guard(m_shared->lock);
    return m_shared->window;
}

boost::intrusive_ptr<IConnection> ConnectionManager::CreateConnection(const char16_t* url) {
    boost::intrusive_ptr<ConnectionImpl> connection(
        new ConnectionImpl(m_nextConnectionId++, m_trialActive, m_trialIgnoreProxy));
    // Subscribed before the worker starts, so that no report can be missed.
    connection->Subscribe(m_shared->statusSignal);
    // A URL the system cannot map leaves only the standard destinations.
    GUID destination = GUID_NULL;
    if (url) ConnMgrMapURL(url, &destination, nullptr);
    boost::thread(&ConnectThread, m_shared, connection, destination).detach();
    return connection;
}

// Tells the caller whether to send a failed request again on the other path. A running trial is
// joined, and a finished one answers with its result. Without an enabled proxy both paths would be
// the same, so no trial begins.
bool ConnectionManager::TryAlternatePath(const boost::intrusive_ptr<IConnection>& connection) {
    if (m_trialActive) return true;
    if (m_decided) return m_trialResult;
    auto* impl = dynamic_cast<ConnectionImpl*>(connection.get());
    PROXY_CONFIG proxy;
    if (!impl || !QueryProxy(impl->GetHandle(), proxy) || !proxy.dwEnable) return false;
    // Takes the opposite of the stored setting: with 0 stored, the trial's connections ignore the
    // proxy. Nothing is stored until one succeeds.
    m_trialIgnoreProxy = ReadIgnoreProxy() == 0;
    m_trialActive = true;
    return true;
}

void ConnectionManager::ReportConnectionResult(const boost::intrusive_ptr<IConnection>& connection,
                                               bool success) {
    auto* impl = dynamic_cast<ConnectionImpl*>(connection.get());
    // A request begun before the trial may end during it; its result says nothing about the other
    // path and is passed over.
    if (!m_trialActive || !impl || !impl->MadeDuringTrial()) return;
    // After a successful trial that ignored the proxy, 1 is stored, and GetProxy reads it for
    // later connections. A failed trial leaves the setting as it was.
    if (success) WriteHttpSetting(u"HTTP.IgnoreProxy", m_trialIgnoreProxy ? 1 : 0);
    m_trialActive = false;
    m_decided = true;
    m_trialResult = success;
}

}  // namespace Veltra::Services::HTTP

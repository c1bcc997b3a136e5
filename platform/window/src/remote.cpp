// Windows of other processes. A process publishes its windows once it has a
// top-level window: it listens on a Unix-domain socket in the device root's
// system folder ("windows/<pid>.sock", the folder open to its user only) and
// answers, on a thread of its own, other processes of the same user that list
// its windows and post, send or show them. Each request is one connection, so
// the kernel names the peer of every message (SO_PEERCRED): a window
// procedure learns the real sending process and user, and a peer of another
// user is refused on both sides.
//
// Only numbers cross: wParam and lParam arrive as the sender gave them, except
// for WM_COPYDATA, whose bytes travel and arrive as a copy that lives while
// the receiving procedure runs. Messages whose lParam the platform defines as
// a pointer (creation data, window texts, setting names, help data) are
// refused before they leave, since the address means nothing in the other
// process.
//
// Another process's window is named here by a handle of this process's own
// (never reused, like every handle); it stays valid while the window and its
// process live. A process that died leaves its socket behind: the first
// connection refused removes it.

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "platform/device.h"
#include "platform/socket_io.h"
#include "window_internal.h"

namespace platform::window {

namespace {

constexpr uint32_t kMagic = 0x57494E31;
// Everything but a send is answered at once by the peer's listening thread.
constexpr int kAnswerLimitMs = 5000;
// A listening thread that cannot accept waits this long before it tries again.
constexpr int kAcceptRetryMs = 5;
constexpr uint32_t kPayloadLimit = 64u << 20;
constexpr size_t kImageNameUnits = 260;

enum class Op : uint32_t { List = 1, Post, Send, Notify, Show, Foreground };

struct Request {
    uint32_t magic = kMagic;
    uint32_t op = 0;
    uint64_t instance = 0;
    uint64_t hwnd = 0;
    uint32_t message = 0;
    int32_t argument = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    uint64_t copyTag = 0;  // WM_COPYDATA's dwData; the bytes are the payload
    uint32_t hasCopy = 0;
    uint32_t payload = 0;
};

struct Reply {
    uint32_t magic = kMagic;
    int32_t ok = 0;
    uint32_t error = 0;
    uint32_t payload = 0;
    int64_t result = 0;
};

// ---- Bytes on the wire ----

class Writer {
public:
    template <typename T>
    void Put(const T& value) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
        m_bytes.insert(m_bytes.end(), bytes, bytes + sizeof value);
    }
    void PutText(const std::u16string& text) {
        Put(static_cast<uint32_t>(text.size()));
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        m_bytes.insert(m_bytes.end(), bytes, bytes + text.size() * sizeof(char16_t));
    }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    template <typename T>
    bool Get(T* value) {
        if (m_bytes.size() - m_at < sizeof *value) return false;
        std::memcpy(value, m_bytes.data() + m_at, sizeof *value);
        m_at += sizeof *value;
        return true;
    }
    bool GetText(std::u16string* text) {
        uint32_t units = 0;
        if (!Get(&units) || (m_bytes.size() - m_at) / sizeof(char16_t) < units) return false;
        text->resize(units);
        std::memcpy(text->data(), m_bytes.data() + m_at, units * sizeof(char16_t));
        m_at += units * sizeof(char16_t);
        return true;
    }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_at = 0;
};

template <typename Header>
bool WriteMessage(int fd, Header header, const std::vector<uint8_t>& payload) {
    header.payload = static_cast<uint32_t>(payload.size());
    return SendAll(fd, &header, sizeof header) &&
           (payload.empty() || SendAll(fd, payload.data(), payload.size()));
}

template <typename Header>
bool ReadMessage(int fd, Header* header, std::vector<uint8_t>* payload) {
    if (!ReceiveAll(fd, header, sizeof *header) || header->magic != kMagic || header->payload > kPayloadLimit)
        return false;
    payload->resize(header->payload);
    return payload->empty() || ReceiveAll(fd, payload->data(), payload->size());
}

// ---- Where the sockets live ----

std::string Folder() {
    std::string folder;
    try {
        folder = platform::DeviceSystemPath("windows");
    } catch (...) {
        return {};
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return folder;
}

std::string SocketPath(const std::string& folder, DWORD processId) {
    return folder + "/" + std::to_string(processId) + ".sock";
}

bool Address(const std::string& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// ---- Serving this process's windows ----

struct Publication {
    std::mutex lock;
    bool started = false;
    pid_t publisher = 0;  // a forked child publishes on its own
    bool exitHook = false;
    uint64_t instance = 0;
    std::string path;
};

Publication& Published() {
    static Publication* publication = new Publication;  // outlives static destructors
    return *publication;
}

uint64_t OwnInstance() {
    Publication& publication = Published();
    std::lock_guard<std::mutex> lock(publication.lock);
    return publication.instance;
}

void Unpublish() {
    Publication& publication = Published();
    std::lock_guard<std::mutex> lock(publication.lock);
    // A forked child that ends leaves its parent's socket alone.
    if (!publication.path.empty() && publication.publisher == getpid()) unlink(publication.path.c_str());
}

std::u16string OwnImageName() {
    char16_t name[kImageNameUnits] = {};
    const DWORD units = GetModuleFileName(nullptr, name, kImageNameUnits);
    return units > 0 && units < kImageNameUnits ? std::u16string(name, units) : std::u16string();
}

std::vector<uint8_t> ListOwnWindows() {
    Writer out;
    out.Put(OwnInstance());
    out.PutText(OwnImageName());
    WindowTable& table = Windows();
    std::lock_guard<std::mutex> lock(table.lock);
    out.Put(static_cast<uint32_t>(table.windows.size()));
    for (const auto& [value, window] : table.windows) {
        out.Put(static_cast<uint64_t>(value));
        out.Put(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window->parent)));
        out.Put(window->threadId);
        out.Put(window->style);
        out.Put(static_cast<uint8_t>(window->visible));
        out.Put(static_cast<uint8_t>(window->minimized));
        out.Put(window->rect);
        out.PutText(window->className);
        out.PutText(window->title);
    }
    return std::move(out.Bytes());
}

void Answer(const Request& request, const std::vector<uint8_t>& payload, const Sender& from, Reply* reply,
            std::vector<uint8_t>* out) {
    const auto op = static_cast<Op>(request.op);
    if (op == Op::List) {
        *out = ListOwnWindows();
        reply->ok = 1;
        return;
    }
    const HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(request.hwnd));
    if (request.instance != OwnInstance() || !FindEntry(hwnd)) {
        reply->error = ERROR_INVALID_WINDOW_HANDLE;
        return;
    }
    COPYDATASTRUCT copy{};
    LPARAM lParam = static_cast<LPARAM>(request.lParam);
    if (request.hasCopy) {
        copy.dwData = static_cast<ULONG_PTR>(request.copyTag);
        copy.cbData = static_cast<DWORD>(payload.size());
        copy.lpData = payload.empty() ? nullptr : const_cast<uint8_t*>(payload.data());
        lParam = reinterpret_cast<LPARAM>(&copy);
    }
    const auto wParam = static_cast<WPARAM>(request.wParam);
    LRESULT result = 0;
    bool ok = false;
    switch (op) {
        case Op::Post:
            ok = PostFrom(hwnd, request.message, wParam, lParam, from);
            break;
        case Op::Send:
            ok = SendFrom(hwnd, request.message, wParam, lParam, from, &result);
            break;
        case Op::Notify:
            ok = NotifyFrom(hwnd, request.message, wParam, lParam, from);
            break;
        case Op::Show:
            result = ShowWindow(hwnd, request.argument);
            ok = true;
            break;
        case Op::Foreground:
            ok = SetForegroundWindow(hwnd) != FALSE;
            break;
        default:
            reply->error = ERROR_INVALID_PARAMETER;
            return;
    }
    reply->ok = ok ? 1 : 0;
    reply->error = ok ? 0 : ERROR_INVALID_WINDOW_HANDLE;
    reply->result = static_cast<int64_t>(result);
}

void Serve(int connection, Sender from) {
    pthread_setname_np(pthread_self(), "WindowServe");
    // A peer that connects and says nothing does not keep the thread.
    timeval limit{kAnswerLimitMs / 1000, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    Request request;
    std::vector<uint8_t> payload;
    if (ReadMessage(connection, &request, &payload)) {
        Reply reply;
        std::vector<uint8_t> out;
        Answer(request, payload, from, &reply, &out);
        WriteMessage(connection, reply, out);
    }
    close(connection);
}

void Listen(int listening) {
    pthread_setname_np(pthread_self(), "WindowListen");
    for (;;) {
        const int connection = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno != EINTR && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMs));
            continue;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            !PeerAllowed(static_cast<DWORD>(getuid()), static_cast<DWORD>(peer.pid),
                         static_cast<DWORD>(peer.uid))) {
            close(connection);
            continue;
        }
        std::thread(Serve, connection, Sender{static_cast<DWORD>(peer.pid), static_cast<DWORD>(peer.uid)})
            .detach();
    }
}

// ---- Reaching another process ----

int Connect(DWORD processId) {
    const std::string folder = Folder();
    const std::string path = SocketPath(folder, processId);
    sockaddr_un address;
    if (folder.empty() || !Address(path, &address)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Nobody listens: the process ended without removing its socket.
        if (errno == ECONNREFUSED) unlink(path.c_str());
        close(fd);
        return -1;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        static_cast<DWORD>(peer.pid) != processId ||
        !PeerAllowed(static_cast<DWORD>(getuid()), static_cast<DWORD>(peer.pid),
                     static_cast<DWORD>(peer.uid))) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    return fd;
}

// While it lives, an eventfd hears the messages sent to the calling thread,
// so that a sender waiting for its answer serves them as they come: a
// procedure of the other process may send back. It gives the thread's
// earlier one back (a procedure it serves may send again).
class SentSignal {
public:
    explicit SentSignal(bool wanted) {
        if (wanted) m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_fd >= 0) m_previous = SetSentSignal(m_fd);
    }
    ~SentSignal() {
        if (m_fd < 0) return;
        SetSentSignal(m_previous);
        close(m_fd);
    }
    SentSignal(const SentSignal&) = delete;
    SentSignal& operator=(const SentSignal&) = delete;

    int Descriptor() const { return m_fd; }
    void Take() {
        uint64_t count = 0;
        ssize_t got = read(m_fd, &count, sizeof count);
        (void)got;
    }

private:
    int m_fd = -1;
    int m_previous = -1;
};

// One request and its answer. A sender waiting for its answer serves the
// messages sent to its own thread meanwhile.
bool Exchange(DWORD processId, const Request& request, const std::vector<uint8_t>& payload,
              const std::chrono::steady_clock::time_point* deadline, bool serveOwn, Reply* reply,
              std::vector<uint8_t>* answer) {
    const int fd = Connect(processId);
    if (fd < 0) {
        if (GetLastError() != ERROR_ACCESS_DENIED) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    SentSignal sent(serveOwn);
    if (serveOwn && sent.Descriptor() < 0) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    bool ok = WriteMessage(fd, request, payload);
    for (bool ready = false; ok && !ready;) {
        int wait = serveOwn ? -1 : kAnswerLimitMs;
        if (deadline) {
            // Rounded up, so that the wait never ends before the deadline.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                close(fd);
                SetLastError(ERROR_TIMEOUT);
                return false;
            }
            wait = static_cast<int>(std::min<int64_t>(wait < 0 ? INT32_MAX : wait, left.count()));
        }
        pollfd entries[2] = {{fd, POLLIN, 0}, {sent.Descriptor(), POLLIN, 0}};
        const int polled = poll(entries, serveOwn ? 2 : 1, wait);
        if (polled > 0 && entries[0].revents) {
            ready = true;
        } else if (polled > 0) {
            sent.Take();
            ServeSentToCurrentThread();
        } else if (polled == 0 && !deadline) {
            ok = false;  // a listening thread that does not answer at all
        } else if (polled < 0 && errno != EINTR) {
            ok = false;
        }
    }
    ok = ok && ReadMessage(fd, reply, answer);
    close(fd);
    if (!ok) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (!reply->ok) SetLastError(reply->error ? reply->error : ERROR_INVALID_WINDOW_HANDLE);
    return reply->ok != 0;
}

bool ExchangeNow(DWORD processId, const Request& request, Reply* reply, std::vector<uint8_t>* answer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerLimitMs);
    return Exchange(processId, request, {}, &deadline, false, reply, answer);
}

// ---- Handles for other processes' windows ----

struct Target {
    DWORD processId = 0;
    uint64_t instance = 0;
    uint64_t hwnd = 0;
};

struct Proxies {
    std::mutex lock;
    std::map<uintptr_t, Target> byHandle;
    std::map<std::tuple<DWORD, uint64_t, uint64_t>, uintptr_t> byTarget;
};

Proxies& Names() {
    static Proxies* proxies = new Proxies;  // outlives static destructors
    return *proxies;
}

HWND ProxyFor(const Target& target) {
    if (!target.hwnd) return nullptr;
    Proxies& proxies = Names();
    const auto key = std::make_tuple(target.processId, target.instance, target.hwnd);
    {
        std::lock_guard<std::mutex> lock(proxies.lock);
        auto found = proxies.byTarget.find(key);
        if (found != proxies.byTarget.end()) return reinterpret_cast<HWND>(found->second);
    }
    uintptr_t value;
    {
        WindowTable& table = Windows();
        std::lock_guard<std::mutex> lock(table.lock);
        value = table.next;
        table.next += 4;
    }
    std::lock_guard<std::mutex> lock(proxies.lock);
    auto [at, added] = proxies.byTarget.emplace(key, value);
    if (added) proxies.byHandle.emplace(value, target);
    return reinterpret_cast<HWND>(at->second);
}

bool TargetOf(HWND hwnd, Target* target) {
    Proxies& proxies = Names();
    std::lock_guard<std::mutex> lock(proxies.lock);
    auto found = proxies.byHandle.find(reinterpret_cast<uintptr_t>(hwnd));
    if (found == proxies.byHandle.end()) return false;
    *target = found->second;
    return true;
}

// One process's answer to a listing.
struct Listing {
    DWORD processId = 0;
    uint64_t instance = 0;
    std::u16string image;
    std::vector<RemoteWindow> windows;
    std::vector<uint64_t> handles;  // the owner's own handle of each window
};

bool ListProcess(DWORD processId, Listing* listing) {
    Request request;
    request.op = static_cast<uint32_t>(Op::List);
    Reply reply;
    std::vector<uint8_t> answer;
    if (!ExchangeNow(processId, request, &reply, &answer)) return false;
    Reader in(answer);
    uint32_t count = 0;
    listing->processId = processId;
    if (!in.Get(&listing->instance) || !in.GetText(&listing->image) || !in.Get(&count)) return false;
    std::vector<uint64_t> parents;
    for (uint32_t i = 0; i < count; ++i) {
        RemoteWindow window;
        uint64_t hwnd = 0;
        uint64_t parent = 0;
        uint8_t visible = 0;
        uint8_t minimized = 0;
        if (!in.Get(&hwnd) || !in.Get(&parent) || !in.Get(&window.threadId) || !in.Get(&window.style) ||
            !in.Get(&visible) || !in.Get(&minimized) || !in.Get(&window.rect) ||
            !in.GetText(&window.className) || !in.GetText(&window.title))
            return false;
        window.processId = processId;
        window.visible = visible != 0;
        window.minimized = minimized != 0;
        window.hwnd = ProxyFor({processId, listing->instance, hwnd});
        window.parent = ProxyFor({processId, listing->instance, parent});
        listing->windows.push_back(std::move(window));
        listing->handles.push_back(hwnd);
    }
    return true;
}

// The processes that have published windows, this one left out, in order.
std::vector<DWORD> PublishingProcesses() {
    std::vector<DWORD> found;
    const std::string folder = Folder();
    DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str());
    if (!dir) return found;
    const DWORD self = static_cast<DWORD>(getpid());
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const size_t dot = name.find(".sock");
        if (dot == 0 || dot == std::string::npos || dot + 5 != name.size()) continue;
        if (name.find_first_not_of("0123456789") != dot) continue;
        const unsigned long value = std::strtoul(name.c_str(), nullptr, 10);
        if (value > 0 && value <= 0xFFFFFFFFul && static_cast<DWORD>(value) != self)
            found.push_back(static_cast<DWORD>(value));
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

// The parameters of a message about to leave for another process; false for
// a message whose lParam points into this process.
bool PrepareRequest(Op op, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, Target* target,
                    Request* request, std::vector<uint8_t>* payload) {
    if (!TargetOf(hwnd, target)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    const bool pointer = message == WM_CREATE || message == WM_SETTEXT || message == WM_HELP ||
                         (message == WM_SETTINGCHANGE && lParam != 0);
    if (pointer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    request->op = static_cast<uint32_t>(op);
    request->instance = target->instance;
    request->hwnd = target->hwnd;
    request->message = message;
    request->wParam = static_cast<uint64_t>(wParam);
    request->lParam = static_cast<int64_t>(lParam);
    if (message == WM_COPYDATA && lParam) {
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        request->hasCopy = 1;
        request->lParam = 0;
        request->copyTag = static_cast<uint64_t>(copy->dwData);
        if (copy->lpData && copy->cbData) {
            const auto* bytes = static_cast<const uint8_t*>(copy->lpData);
            payload->assign(bytes, bytes + copy->cbData);
        }
    }
    return true;
}

bool Forward(Op op, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, int argument, LRESULT* result) {
    Target target;
    Request request;
    std::vector<uint8_t> payload;
    if (!PrepareRequest(op, hwnd, message, wParam, lParam, &target, &request, &payload)) return false;
    request.argument = argument;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerLimitMs);
    Reply reply;
    std::vector<uint8_t> answer;
    const bool ok = Exchange(target.processId, request, payload, &deadline, false, &reply, &answer);
    if (result) *result = static_cast<LRESULT>(reply.result);
    return ok;
}

}  // namespace

bool PeerAllowed(DWORD selfUserId, DWORD peerProcessId, DWORD peerUserId) {
    return peerProcessId != 0 && peerUserId == selfUserId;
}

void PublishWindows() {
    Publication& publication = Published();
    std::lock_guard<std::mutex> lock(publication.lock);
    if (publication.started && publication.publisher == getpid()) return;
    publication.started = true;
    publication.publisher = getpid();
    publication.path.clear();
    std::random_device random;
    publication.instance =
        (static_cast<uint64_t>(random()) << 32) ^ random() ^ static_cast<uint64_t>(getpid());
    const std::string folder = Folder();
    const std::string path = SocketPath(folder, static_cast<DWORD>(getpid()));
    // The socket is made under a name nobody lists and takes its real name
    // only once it listens (replacing one left by an ended process that had
    // this process's number): a process that finds it bound but not yet
    // listening would take it for such a leftover and remove it.
    const std::string pending = path + "~";
    sockaddr_un address;
    if (folder.empty() || !Address(pending, &address)) return;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    unlink(pending.c_str());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, SOMAXCONN) != 0 || chmod(pending.c_str(), 0600) != 0 ||
        rename(pending.c_str(), path.c_str()) != 0) {
        unlink(pending.c_str());
        close(fd);
        return;
    }
    publication.path = path;
    if (!publication.exitHook) std::atexit(Unpublish);
    publication.exitHook = true;
    std::thread(Listen, fd).detach();
}

bool IsRemoteHandle(HWND hwnd) {
    Target target;
    return TargetOf(hwnd, &target);
}

bool QueryRemote(HWND hwnd, RemoteWindow* window) {
    Target target;
    Listing listing;
    if (!TargetOf(hwnd, &target) || !ListProcess(target.processId, &listing) ||
        listing.instance != target.instance)
        return false;
    for (size_t i = 0; i < listing.windows.size(); ++i) {
        if (listing.handles[i] != target.hwnd) continue;
        *window = listing.windows[i];
        return true;
    }
    return false;
}

std::vector<RemoteWindow> ListRemoteWindows() {
    std::vector<RemoteWindow> windows;
    for (DWORD processId : PublishingProcesses()) {
        Listing listing;
        if (!ListProcess(processId, &listing)) continue;
        for (RemoteWindow& window : listing.windows) windows.push_back(std::move(window));
    }
    return windows;
}

bool RemotePost(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return Forward(Op::Post, hwnd, message, wParam, lParam, 0, nullptr);
}

bool RemoteSend(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                const std::chrono::steady_clock::time_point* deadline, LRESULT* result) {
    *result = 0;
    Target target;
    Request request;
    std::vector<uint8_t> payload;
    if (!PrepareRequest(Op::Send, hwnd, message, wParam, lParam, &target, &request, &payload)) return false;
    Reply reply;
    std::vector<uint8_t> answer;
    if (!Exchange(target.processId, request, payload, deadline, true, &reply, &answer)) return false;
    *result = static_cast<LRESULT>(reply.result);
    return true;
}

bool RemoteNotify(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return Forward(Op::Notify, hwnd, message, wParam, lParam, 0, nullptr);
}

bool RemoteShow(HWND hwnd, int command) {
    LRESULT wasVisible = 0;
    return Forward(Op::Show, hwnd, WM_NULL, 0, 0, command, &wasVisible) && wasVisible;
}

bool RemoteSetForeground(HWND hwnd) {
    return Forward(Op::Foreground, hwnd, WM_NULL, 0, 0, 0, nullptr);
}

std::string WindowsFolder() {
    return Folder();
}

uint64_t PublishedInstance() {
    Publication& publication = Published();
    std::lock_guard<std::mutex> lock(publication.lock);
    return publication.publisher == getpid() && !publication.path.empty() ? publication.instance : 0;
}

HWND RemoteHandleFor(DWORD processId, uint64_t instance, uint64_t hwnd) {
    return ProxyFor({processId, instance, hwnd});
}

bool RemoteImageName(DWORD processId, std::u16string* name) {
    Listing listing;
    if (!ListProcess(processId, &listing) || listing.image.empty()) return false;
    *name = listing.image;
    return true;
}

}  // namespace platform::window

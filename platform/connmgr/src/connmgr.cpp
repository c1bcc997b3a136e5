/*
 * Answers connection requests from a configuration kept in a text file, and appends establish and
 * release calls to a second file. Requests load the configuration afresh, so a change made by
 * another process takes effect at the next call; the setters go through Update, which loads,
 * changes and saves under one lock. Open connections are different: they live in a table of this
 * process, keyed by handle, together with the proxy picked when they were established.
 * ConnMgrEstablishConnectionSync adds an entry, the provider and status queries read it, and
 * ConnMgrReleaseConnection removes it.
 */
#include "platform/connmgr.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/case_fold.h"
#include "platform/device.h"
#include "platform/handles.h"
#include "platform/utf.h"
#include "platform/waitable.h"

namespace {

constexpr char kConfigName[] = "connmgr";
constexpr char kCallLogName[] = "connmgr-calls";

struct Rule {
    std::u16string suffix;
    GUID destination;
};

// As constructed it has no destinations, not even the Internet; that one comes from DefaultConfig
// or from a line of the file.
struct Config {
    bool ready = true;
    bool passThrough = false;
    std::vector<platform::ConnMgrLink> links;
    std::vector<Rule> rules;
    std::vector<platform::ConnMgrDestination> destinations;
};

// Stands in force while there is no file. The first Update writes it out, so the Internet entry is
// then an ordinary line that a setter can replace.
Config DefaultConfig() {
    Config config;
    platform::ConnMgrDestination internet;
    internet.id = IID_DestNetInternet;
    config.destinations.push_back(internet);
    return config;
}

std::string GuidText(const GUID& g) {
    // The text is 36 characters and a terminator. ParseGuid reads this same layout, so the two
    // formats must change together.
    char text[40];
    std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

GUID ParseGuid(const std::string& text) {
    GUID g = GUID_NULL;
    // The %x conversions store into unsigned int, so the parts are read here and narrowed below;
    // the widths in the format keep each within its field.
    unsigned int b[8] = {};
    unsigned int d2 = 0;
    unsigned int d3 = 0;
    unsigned int d1 = 0;
    // All 11 parts must be read; otherwise the answer is GUID_NULL, not a partly filled
    // identifier.
    if (std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                    &b[3], &b[4], &b[5], &b[6], &b[7]) != 11)
        return GUID_NULL;
    g.Data1 = d1;
    g.Data2 = static_cast<WORD>(d2);
    g.Data3 = static_cast<WORD>(d3);
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<BYTE>(b[i]);
    return g;
}

// Tabs and line breaks cannot be part of a field.
std::string Field(const std::u16string& text) {
    std::string utf8 = platform::Utf16ToUtf8(text);
    // In UTF-8 these characters are single bytes that never occur inside a longer sequence, so
    // replacing byte by byte cannot damage other text.
    for (char& c : utf8)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return utf8;
}

// An empty line gives no fields at all, so callers must check the count before they use f[0].
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

// Text that does not start with a number gives 0. A delay of INFINITE survives saving and loading,
// being written as a plain decimal.
DWORD Number(const std::string& text) {
    return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
}

// Guards this process's reads and writes of the configuration file; other
// processes see each write whole (written aside and renamed).
std::mutex& ConfigLock() {
    // Never deleted, so it can still be locked while static objects are being destroyed.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// The caller holds ConfigLock. Without a file the default applies; with one, only what its lines
// say, on top of an empty Config. Lines that are unknown or have too few fields are passed over.
Config LoadLocked() {
    std::ifstream in(platform::DeviceSystemPath(kConfigName));
    if (!in) return DefaultConfig();
    Config config;
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = Split(line);
        if (f.empty()) continue;
        if (f[0] == "ready" && f.size() >= 2) {
            config.ready = f[1] == "1";
        } else if (f[0] == "passthrough" && f.size() >= 2) {
            config.passThrough = f[1] == "1";
        } else if (f[0] == "link" && f.size() >= 3) {
            config.links.push_back({Number(f[1]), f[2] == "1"});
        } else if (f[0] == "rule" && f.size() >= 3) {
            config.rules.push_back({platform::Utf8ToUtf16(f[1]), ParseGuid(f[2])});
        } else if (f[0] == "dest" && f.size() >= 4) {
            platform::ConnMgrDestination d;
            d.id = ParseGuid(f[1]);
            d.status = Number(f[2]);
            d.delayMs = Number(f[3]);
            config.destinations.push_back(d);
        } else if (f[0] == "proxy" && f.size() >= 5) {
            const GUID id = ParseGuid(f[1]);
            // A proxy joins a destination that has already been read, so the order of lines
            // matters: its "dest" line must come first, and a proxy without one is dropped.
            for (platform::ConnMgrDestination& d : config.destinations) {
                if (d.id == id) d.proxies.push_back({Number(f[2]), f[3] == "1", platform::Utf8ToUtf16(f[4])});
            }
        }
    }
    return config;
}

// The caller holds ConfigLock. Field order and count must match what LoadLocked expects for each
// kind of line.
void SaveLocked(const Config& config) {
    std::ostringstream out;
    out << "ready\t" << (config.ready ? 1 : 0) << "\n";
    out << "passthrough\t" << (config.passThrough ? 1 : 0) << "\n";
    for (const platform::ConnMgrLink& link : config.links)
        out << "link\t" << link.type << "\t" << (link.hasAddress ? 1 : 0) << "\n";
    for (const Rule& rule : config.rules)
        out << "rule\t" << Field(rule.suffix) << "\t" << GuidText(rule.destination) << "\n";
    for (const platform::ConnMgrDestination& d : config.destinations) {
        out << "dest\t" << GuidText(d.id) << "\t" << d.status << "\t" << d.delayMs << "\n";
        // Proxies are written in their order of preference, right after their destination, and
        // loading appends them in that same order.
        for (const platform::ConnMgrProxy& p : d.proxies)
            out << "proxy\t" << GuidText(d.id) << "\t" << p.type << "\t" << (p.enabled ? 1 : 0) << "\t"
                << Field(p.server) << "\n";
    }
    const std::string path = platform::DeviceSystemPath(kConfigName);
    const std::string aside = path + ".new";
    {
        // The block closes the file and so flushes it before the rename; renaming earlier could
        // show another process half a configuration.
        std::ofstream file(aside, std::ios::trunc);
        file << out.str();
    }
    // Replaces the old file in one step, so a reader opens either the old text or the new.
    std::rename(aside.c_str(), path.c_str());
}

Config Load() {
    // Held only while the file is read. The caller gets a copy of its own and may sleep or take
    // other locks afterwards.
    std::lock_guard<std::mutex> lock(ConfigLock());
    return LoadLocked();
}

template <class Change>
void Update(Change change) {
    // One lock spans load, change and save, so two threads cannot overwrite each other's change.
    // The change must not call Load or Update itself, as the mutex is not recursive.
    std::lock_guard<std::mutex> lock(ConfigLock());
    Config config = LoadLocked();
    change(config);
    SaveLocked(config);
}

// Writes five fields separated by tabs, in the order ConnMgrCalls reads them back.
void Record(const platform::ConnMgrCall& call) {
    std::ostringstream line;
    line << (call.kind == platform::ConnMgrCall::Kind::Establish ? "establish" : "release") << '\t'
         << call.processId << '\t' << GuidText(call.destination) << '\t' << call.flags << '\t' << call.status
         << '\n';
    const std::string text = line.str();
    const int fd = open(platform::DeviceSystemPath(kCallLogName).c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // The record is lost when the file cannot be opened, but the connection call being recorded
    // goes on unaffected.
    if (fd < 0) return;
    // The whole line goes out in one write on a descriptor opened with O_APPEND, so it lands at
    // the current end of the file even when other processes add lines too.
    [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
    close(fd);
}

// The connections this process holds.
struct Connection {
    // Kept so that the release can be recorded with the network it belonged to.
    GUID destination;
    // A copy taken when the connection was established; later changes to the configuration do not
    // reach it. Empty when no proxy matched the request.
    std::optional<platform::ConnMgrProxy> proxy;
};

// The lock guards both the map and the counter.
struct Connections {
    std::mutex lock;
    std::map<uintptr_t, Connection> open;
    // Only counts up, so the handle of a released connection is not given to a later one, and no
    // handle is null.
    uintptr_t next = 0x10;
};

Connections& OpenConnections() {
    static Connections* connections = new Connections;
    return *connections;
}

// Signalled while the record says the manager takes requests; a change of
// the record raises the device's wake.
struct ReadyEvent : platform::Waitable {
    // Reads the file at each test, which is how a waiter notices a change made by another process.
    // It takes ConfigLock, so nobody may wait while holding that lock.
    bool TryWait() override { return Load().ready; }
};

std::u16string HostOf(std::u16string_view url) {
    const size_t scheme = url.find(u"://");
    std::u16string_view rest = scheme == std::u16string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of(u"/\\?#"));
    const size_t at = rest.rfind(u'@');
    if (at != std::u16string_view::npos) rest = rest.substr(at + 1);
    // An address in brackets contains colons of its own, so it is cut at the bracket: "[::1]:80"
    // gives "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the host is empty.
    if (!rest.empty() && rest.front() == u'[') return std::u16string(rest.substr(0, rest.find(u']') + 1));
    return std::u16string(rest.substr(0, rest.find(u':')));
}

bool EndsWithCaseless(const std::u16string& host, const std::u16string& suffix) {
    if (suffix.empty() || host.size() < suffix.size()) return false;
    const std::u16string tail = host.substr(host.size() - suffix.size());
    if (!platform::FoldedEqual(tail, suffix)) return false;
    return host.size() == suffix.size() || host[host.size() - suffix.size() - 1] == u'.';
}

}  // namespace

HANDLE ConnMgrApiReadyEvent() {
    // Each call registers a new event under a handle of its own. The events hold no state, so all
    // of them report the same readiness.
    return platform::RegisterHandle(std::make_shared<ReadyEvent>());
}

HRESULT ConnMgrMapURL(LPCWSTR url, GUID* destination, DWORD*) {
    if (!destination) return E_INVALIDARG;
    *destination = GUID_NULL;
    if (!url) return E_INVALIDARG;
    const std::u16string host = HostOf(url);
    if (host.empty()) return E_FAIL;
    const Config config = Load();
    GUID mapped = IID_DestNetInternet;
    // The first match ends the search, so a rule for a narrower suffix has an effect only if it
    // was added before a broader one.
    for (const Rule& rule : config.rules) {
        if (EndsWithCaseless(host, rule.suffix)) {
            mapped = rule.destination;
            break;
        }
    }
    if (mapped == GUID_NULL) return E_FAIL;
    *destination = mapped;
    return S_OK;
}

HRESULT ConnMgrEstablishConnectionSync(CONNMGR_CONNECTIONINFO* info, HANDLE* connection, DWORD timeoutMs,
                                       DWORD* status) {
    // A call refused here is not recorded and leaves *connection and *status untouched.
    if (!info || !connection || !status || info->cbSize != sizeof(CONNMGR_CONNECTIONINFO))
        return E_INVALIDARG;
    *connection = INVALID_HANDLE_VALUE;
    const Config config = Load();
    platform::ConnMgrDestination destination;
    destination.id = info->guidDestNet;
    // Stays in place when the configuration has no entry for the network. The delay is then 0, so
    // such a request fails at once.
    destination.status = CONNMGR_STATUS_NOPATHTODESTINATION;
    for (const platform::ConnMgrDestination& d : config.destinations)
        if (d.id == info->guidDestNet) destination = d;
    // Replaces only the status: the destination's delay still runs before the call answers.
    if (!config.ready) destination.status = CONNMGR_STATUS_WAITINGCONNECTION;

    DWORD outcome = destination.status;
    // With a delay of 500 and a timeout of 200, the call sleeps 200 ms and reports
    // WAITINGCONNECTION; with the two swapped, it sleeps 200 ms and reports the destination's
    // status. If both are INFINITE, there is no sleep and the answer comes at once.
    if (destination.delayMs == INFINITE || (timeoutMs != INFINITE && destination.delayMs > timeoutMs)) {
        if (timeoutMs != INFINITE) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        outcome = CONNMGR_STATUS_WAITINGCONNECTION;
    } else if (destination.delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(destination.delayMs));
    }
    // Comes before the check of the outcome, so failed attempts are recorded too.
    Record({platform::ConnMgrCall::Kind::Establish, static_cast<DWORD>(getpid()), info->guidDestNet,
            info->dwFlags, outcome});
    *status = outcome;
    if (outcome != CONNMGR_STATUS_CONNECTED) return E_FAIL;

    Connection opened{info->guidDestNet, std::nullopt};
    for (const platform::ConnMgrProxy& proxy : destination.proxies) {
        // The types are bits. If the proxies are HTTP (0x1) and then SOCKS5 (0x8), flags of 0x8
        // skip the first and take the second, and flags of 0 take none. A proxy that is not
        // enabled can still be chosen.
        if (proxy.type & info->dwFlags) {
            opened.proxy = proxy;
            break;
        }
    }
    Connections& connections = OpenConnections();
    std::lock_guard<std::mutex> lock(connections.lock);
    // The handle is just the key of the map entry. It is not registered with RegisterHandle, and
    // ConnMgrReleaseConnection is what ends it.
    const uintptr_t handle = connections.next++;
    connections.open[handle] = opened;
    *connection = reinterpret_cast<HANDLE>(handle);
    return S_OK;
}

HRESULT ConnMgrReleaseConnection(HANDLE connection, LONG cache) {
    Connections& connections = OpenConnections();
    GUID destination;
    {
        // The block releases the lock before Record touches the file, so other threads are not
        // held up by it.
        std::lock_guard<std::mutex> lock(connections.lock);
        auto found = connections.open.find(reinterpret_cast<uintptr_t>(connection));
        if (found == connections.open.end()) return E_INVALIDARG;
        // Copied out first, because erase destroys the entry found points to.
        destination = found->second.destination;
        connections.open.erase(found);
    }
    Record({platform::ConnMgrCall::Kind::Release, static_cast<DWORD>(getpid()), destination,
            static_cast<DWORD>(cache), 0});
    return S_OK;
}

HRESULT ConnMgrProviderMessage(HANDLE connection, const GUID* provider, DWORD*, DWORD, DWORD, BYTE* params,
                               ULONG paramsSize) {
    if (!provider || *provider != IID_ConnPrv_IProxyExtension || !params || paramsSize < sizeof(PROXY_CONFIG))
        return E_INVALIDARG;
    Connections& connections = OpenConnections();
    // Held to the end, since the proxy used below is a reference into the map and a release on
    // another thread would destroy it.
    std::lock_guard<std::mutex> lock(connections.lock);
    auto found = connections.open.find(reinterpret_cast<uintptr_t>(connection));
    if (found == connections.open.end()) return E_INVALIDARG;
    if (!found->second.proxy) return E_FAIL;
    const platform::ConnMgrProxy& proxy = *found->second.proxy;
    // Starts as zeros, so the name, password, override and extra fields read as empty strings and
    // the server name is terminated.
    PROXY_CONFIG config{};
    config.dwType = proxy.type;
    config.dwEnable = proxy.enabled ? TRUE : FALSE;
    // At most 255 of the 256 units are copied; a longer name is cut and the last zero remains.
    const size_t units = std::min<size_t>(proxy.server.size(), std::size(config.szProxyServer) - 1);
    std::copy_n(proxy.server.data(), units, config.szProxyServer);
    // Copied as bytes, because params is a plain byte pointer and need not be aligned for a
    // PROXY_CONFIG.
    std::memcpy(params, &config, sizeof(config));
    return S_OK;
}

HRESULT ConnMgrQueryDetailedStatus(CONNMGR_CONNECTION_DETAILED_STATUS* buffer, DWORD* size) {
    if (!size) return E_INVALIDARG;
    struct Entry {
        DWORD type;
        GUID destination;
        bool hasAddress = true;
    };
    // Gathered in full before anything is written, so the size is known first. The order is
    // pass-through, links, then this process's connections by rising handle.
    std::vector<Entry> entries;
    const Config config = Load();
    if (config.passThrough) entries.push_back({CM_CONNTYPE_PC, GUID_NULL});
    for (const platform::ConnMgrLink& link : config.links)
        entries.push_back({link.type, GUID_NULL, link.hasAddress});
    {
        Connections& connections = OpenConnections();
        std::lock_guard<std::mutex> lock(connections.lock);
        for (const auto& [handle, connection] : connections.open)
            entries.push_back({CM_CONNTYPE_CELLULAR, connection.destination});
    }
    constexpr size_t kAlign = alignof(CONNMGR_CONNECTION_DETAILED_STATUS);
    // One record is the status followed by its address block, rounded up so that the next record
    // is aligned too. With 8-byte pointers that is 96 + 20 = 116, rounded up to 120, so two
    // entries need 240 bytes.
    constexpr size_t kRecord =
        (sizeof(CONNMGR_CONNECTION_DETAILED_STATUS) + sizeof(CONNMGR_CONNECTION_IPADDR) + kAlign - 1) /
        kAlign * kAlign;
    const size_t needed = entries.size() * kRecord;
    // Tested before the buffer, so a caller asking for the size with a null buffer learns here
    // that there is nothing to fetch.
    if (entries.empty()) {
        *size = 0;
        return E_FAIL;
    }
    if (!buffer || *size < needed) {
        *size = static_cast<DWORD>(needed);
        return static_cast<HRESULT>(0x80070000u | ERROR_INSUFFICIENT_BUFFER);
    }
    auto* bytes = reinterpret_cast<BYTE*>(buffer);
    CONNMGR_CONNECTION_DETAILED_STATUS* previous = nullptr;
    for (size_t i = 0; i < entries.size(); ++i) {
        auto* record = reinterpret_cast<CONNMGR_CONNECTION_DETAILED_STATUS*>(bytes + i * kRecord);
        // The address block lies directly behind its record, inside the same kRecord bytes, so
        // pIPAddr points into the caller's buffer and nothing has to be freed.
        auto* address = reinterpret_cast<CONNMGR_CONNECTION_IPADDR*>(record + 1);
        *record = {};
        *address = {};
        record->dwType = entries[i].type;
        record->guidDestNet = entries[i].destination;
        record->dwConnectionStatus = CONNMGR_STATUS_CONNECTED;
        if (entries[i].hasAddress) {
            address->cIPAddr = 1;
            address->IPAddr[0][0] = 127;
            address->IPAddr[0][3] = static_cast<BYTE>(i + 1);
            record->pIPAddr = address;
        }
        // Each record is linked from the one before it; the last keeps the null pNext it was
        // cleared with.
        if (previous) previous->pNext = record;
        previous = record;
    }
    return S_OK;
}

namespace platform {

DWORD WaitForConnMgrEvent(HANDLE event, DWORD timeoutMs) {
    auto ready = LookupHandleAs<ReadyEvent>(event);
    // An unsuitable handle is answered at once, without letting the timeout pass.
    if (!ready) return WAIT_TIMEOUT;
    return WaitForAny({ready}, timeoutMs);
}

void SetConnMgrDestination(const ConnMgrDestination& destination) {
    Update([&](Config& config) {
        for (ConnMgrDestination& d : config.destinations) {
            if (d.id == destination.id) {
                // Replaces the whole entry, proxies included, where it stands. The return leaves
                // only the lambda, so Update still saves.
                d = destination;
                return;
            }
        }
        config.destinations.push_back(destination);
    });
}

void AddConnMgrUrlRule(const std::u16string& hostSuffix, const GUID& destination) {
    Update([&](Config& config) { config.rules.push_back({hostSuffix, destination}); });
}

void SetConnMgrDesktopPassThrough(bool up) {
    Update([&](Config& config) { config.passThrough = up; });
}

void SetConnMgrLinks(const std::vector<ConnMgrLink>& links) {
    Update([&](Config& config) { config.links = links; });
}

void SetConnMgrApiReady(bool ready) {
    Update([&](Config& config) { config.ready = ready; });
    // Must follow Update: a woken waiter reads the file again, and would go back to sleep if the
    // new value were not saved yet.
    WakeAllWaiters();
}

void ResetConnMgr() {
    std::lock_guard<std::mutex> lock(ConfigLock());
    // Without a file LoadLocked answers the default, so deleting it is the whole reset.
    // Connections already open are kept.
    unlink(DeviceSystemPath(kConfigName).c_str());
}

std::vector<ConnMgrCall> ConnMgrCalls() {
    std::vector<ConnMgrCall> calls;
    std::ifstream in(DeviceSystemPath(kCallLogName));
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = Split(line);
        // Skips a line that lacks any of the five fields, so f[4] can be read below.
        if (f.size() < 5) continue;
        calls.push_back({f[0] == "establish" ? ConnMgrCall::Kind::Establish : ConnMgrCall::Kind::Release,
                         Number(f[1]), ParseGuid(f[2]), Number(f[3]), Number(f[4])});
    }
    return calls;
}

void ClearConnMgrCalls() {
    // The next Record creates the file again.
    unlink(DeviceSystemPath(kCallLogName).c_str());
}

}  // namespace platform

#include "platform/broker.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf.h"

namespace {

constexpr size_t kChangesPerPass = 256;

struct Registration {
    std::string deviceRoot;
    platform::RegistryValueAddress address;
    // Where to read the value when the log no longer holds its changes.
    HKEY root = nullptr;
    std::u16string subKey;
    std::u16string valueName;
    // A watch without a value name hears of every value of the key and of
    // the keys below it.
    bool wholeKey = false;
    // Position of the newest change committed before the registration.
    uint64_t since = 0;
    REGISTRYNOTIFYCALLBACK callback = nullptr;
    HWND window = nullptr;
    UINT message = 0;
    DWORD_PTR userData = 0;
};

struct Report {
    uint64_t id;
    bool deleted;
    DWORD type;
    std::string data;
};

bool Covers(const Registration& registration, const platform::RegistryValueAddress& changed) {
    if (!registration.wholeKey) return registration.address == changed;
    const std::string& key = registration.address.key;
    if (changed.root != registration.address.root || changed.key.compare(0, key.size(), key) != 0)
        return false;
    // Key paths are the registry's folded names as big-endian UTF-16 bytes.
    static const std::string kSeparator("\0\\", 2);
    return changed.key.size() == key.size() || key.empty() ||
           changed.key.compare(key.size(), kSeparator.size(), kSeparator) == 0;
}

HREGNOTIFY ToHandle(uint64_t id) {
    return reinterpret_cast<HREGNOTIFY>(static_cast<uintptr_t>(id));
}

// Reads a value's current type and data; false when it cannot be read.
bool ReadValue(HKEY root, const std::u16string& subKey, const std::u16string& name, DWORD& type,
               std::string& data) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    LONG result = RegQueryValueEx(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (result == ERROR_SUCCESS) {
        data.resize(size);
        result =
            RegQueryValueEx(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        data.resize(size);
    }
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

class Broker {
public:
    static Broker& Instance() {
        static Broker* broker = new Broker;  // its thread outlives static destructors
        return *broker;
    }

    HRESULT Register(HKEY root, LPCWSTR subKey, LPCWSTR valueName, Registration registration,
                     HREGNOTIFY* notification) {
        if (!notification) return E_INVALIDARG;
        if (!platform::RegistryAddressOf(root, subKey, valueName, registration.address)) return E_INVALIDARG;
        registration.root = root;
        registration.subKey = subKey ? subKey : u"";
        registration.valueName = valueName ? valueName : u"";
        registration.wholeKey = valueName == nullptr;
        registration.deviceRoot = platform::DeviceRoot();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Read under the lock that the broker reads the log under, so that
            // every later change is either seen with this registration in
            // place or lies before `since`.
            registration.since = platform::RegistryValueLogPosition();
            const uint64_t id = m_nextId++;
            m_registrations.emplace(id, std::move(registration));
            *notification = ToHandle(id);
            if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
        }
        m_wake.notify_all();
        Poke();
        return S_OK;
    }

    HRESULT Close(HREGNOTIFY notification) {
        const auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(notification));
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_registrations.erase(id) == 0) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
        if (std::this_thread::get_id() != m_thread.get_id())
            m_reported.wait(lock, [&] { return m_running != id; });
        return S_OK;
    }

    bool WaitForReports(DWORD timeout) {
        const std::string deviceRoot = platform::DeviceRoot();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
        std::unique_lock<std::mutex> lock(m_mutex);
        if (std::this_thread::get_id() == m_thread.get_id() || !HasRegistrationsIn(deviceRoot)) return true;
        const uint64_t target = platform::RegistryValueLogPosition();
        lock.unlock();
        Poke();
        lock.lock();
        return m_reported.wait_until(lock, deadline, [&] {
            return !HasRegistrationsIn(deviceRoot) || (m_root == deviceRoot && m_delivered >= target);
        });
    }

private:
    Broker() = default;

    bool HasRegistrationsIn(const std::string& deviceRoot) const {
        for (const auto& entry : m_registrations) {
            if (entry.second.deviceRoot == deviceRoot) return true;
        }
        return false;
    }

    void Poke() { m_listener.Wake(); }

    void Run() {
        pthread_setname_np(pthread_self(), "broker");
        for (;;) {
            std::string deviceRoot;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [&] { return !m_registrations.empty(); });
                deviceRoot = platform::DeviceRoot();
            }
            bool more = false;
            std::vector<Report> reports = Collect(deviceRoot, more);
            for (const Report& report : reports) Deliver(report);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_delivered = m_position;
            }
            m_reported.notify_all();
            if (!more) m_listener.Wait();
        }
    }

    // Follows the change signal of the current device root's registry
    // (broker thread); the log is read after this, so no write is missed.
    void WatchRegistry(const std::string& deviceRoot) {
        if (deviceRoot == m_watchedRoot) return;
        m_listener.Unwatch(m_signal);
        m_watchedRoot = deviceRoot;
        m_signal = platform::RegistryChangeSignal();
        m_listener.Watch(m_signal);
    }

    // The reports of the changes committed since the last pass, for the
    // registrations made in the current device root.
    std::vector<Report> Collect(const std::string& deviceRoot, bool& more) {
        std::vector<Report> reports;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!HasRegistrationsIn(deviceRoot)) return reports;
        WatchRegistry(deviceRoot);
        if (deviceRoot != m_root) {
            m_root = deviceRoot;
            m_delivered = 0;
            m_position = platform::RegistryValueLogPosition();
            for (const auto& entry : m_registrations) {
                if (entry.second.deviceRoot == deviceRoot)
                    m_position = std::min(m_position, entry.second.since);
            }
        }
        std::vector<platform::RegistryValueChange> changes;
        if (!platform::RegistryValueChangesAfter(m_position, kChangesPerPass, changes)) {
            ReportCurrentValues(deviceRoot, reports);
            return reports;
        }
        more = changes.size() == kChangesPerPass;
        for (platform::RegistryValueChange& change : changes) {
            for (const auto& [id, registration] : m_registrations) {
                if (registration.deviceRoot == deviceRoot && change.position > registration.since &&
                    Covers(registration, change.address))
                    reports.push_back(
                        Report{id, registration.wholeKey || change.deleted, change.type, change.data});
            }
            m_position = change.position;
        }
        return reports;
    }

    // The log has dropped changes that this process had not seen: every watch
    // hears once of its value as it is now.
    void ReportCurrentValues(const std::string& deviceRoot, std::vector<Report>& reports) {
        // A log that cannot be read has nothing to report.
        const uint64_t newest = platform::RegistryValueLogPosition();
        if (newest <= m_position) return;
        m_position = newest;
        for (const auto& [id, registration] : m_registrations) {
            if (registration.deviceRoot != deviceRoot) continue;
            Report report{id, true, REG_NONE, std::string()};
            if (!registration.wholeKey)
                report.deleted = !ReadValue(registration.root, registration.subKey, registration.valueName,
                                            report.type, report.data);
            reports.push_back(std::move(report));
        }
    }

    void Deliver(const Report& report) {
        Registration target;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_registrations.find(report.id);
            if (found == m_registrations.end()) return;  // closed meanwhile
            target = found->second;
            m_running = report.id;
        }
        const BYTE* data = report.deleted ? nullptr : reinterpret_cast<const BYTE*>(report.data.data());
        const UINT size = report.deleted ? 0 : static_cast<UINT>(report.data.size());
        if (target.callback) {
            try {
                target.callback(ToHandle(report.id), target.userData, data, size);
            } catch (...) {
                // A callback's failure is its own; the broker goes on.
            }
        } else {
            DWORD value = 0;
            if (!report.deleted && report.type == REG_DWORD && size == sizeof value)
                std::memcpy(&value, data, sizeof value);
            PostMessage(target.window, target.message, value, static_cast<LPARAM>(target.userData));
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_running = 0;
        }
        m_reported.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;      // a registration was made
    std::condition_variable m_reported;  // a report ended, or a pass
    std::map<uint64_t, Registration> m_registrations;
    uint64_t m_nextId = 1;
    uint64_t m_running = 0;  // the registration whose report is being made
    std::thread m_thread;
    // The device root whose log the broker follows, the position read up to,
    // and the position up to which every report has been made.
    std::string m_root;
    uint64_t m_position = 0;
    uint64_t m_delivered = 0;

    // Wakes the broker thread on a registry write of any process, and on a
    // registration or a wait for reports of this one.
    platform::StoreChangeListener m_listener;
    // Used by the broker thread only.
    platform::StoreChangeSignal m_signal;
    std::string m_watchedRoot;
};

HRESULT Register(HKEY root, LPCWSTR subKey, LPCWSTR valueName, NOTIFICATIONCONDITION* condition,
                 Registration registration, HREGNOTIFY* notification) {
    if (condition) return E_NOTIMPL;
    return Broker::Instance().Register(root, subKey, valueName, std::move(registration), notification);
}

HRESULT FromError(LONG error) {
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

// Reads a value of one type into data of up to *size bytes.
HRESULT GetValue(HKEY root, LPCWSTR subKey, LPCWSTR valueName, DWORD expectedType, BYTE* data, DWORD* size) {
    HKEY key = nullptr;
    if (const LONG error = RegOpenKeyEx(root, subKey, 0, KEY_READ, &key)) return FromError(error);
    DWORD type = REG_NONE;
    DWORD needed = 0;
    LONG error = RegQueryValueEx(key, valueName, nullptr, &type, nullptr, &needed);
    if (!error && type != expectedType) error = ERROR_DATATYPE_MISMATCH;
    if (!error && needed > *size) error = ERROR_INSUFFICIENT_BUFFER;
    if (!error) error = RegQueryValueEx(key, valueName, nullptr, &type, data, size);
    RegCloseKey(key);
    return FromError(error);
}

HRESULT SetValue(HKEY root, LPCWSTR subKey, LPCWSTR valueName, DWORD type, const BYTE* data, DWORD size) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (const LONG error = RegCreateKeyEx(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                          nullptr, &key, &disposition))
        return FromError(error);
    const LONG error = RegSetValueEx(key, valueName, 0, type, data, size);
    RegCloseKey(key);
    return FromError(error);
}

}  // namespace

HRESULT RegistryNotifyCallback(HKEY root, LPCWSTR subKey, LPCWSTR valueName, REGISTRYNOTIFYCALLBACK callback,
                               DWORD_PTR userData, NOTIFICATIONCONDITION* condition,
                               HREGNOTIFY* notification) {
    if (!callback) return E_INVALIDARG;
    if (platform::testing::detail::TakeRegistrationFailure()) return E_FAIL;
    Registration registration;
    registration.callback = callback;
    registration.userData = userData;
    return Register(root, subKey, valueName, condition, std::move(registration), notification);
}

HRESULT RegistryNotifyWindow(HKEY root, LPCWSTR subKey, LPCWSTR valueName, HWND window, UINT message,
                             DWORD_PTR userData, NOTIFICATIONCONDITION* condition, HREGNOTIFY* notification) {
    if (!IsWindow(window)) return E_INVALIDARG;
    Registration registration;
    registration.window = window;
    registration.message = message;
    registration.userData = userData;
    return Register(root, subKey, valueName, condition, std::move(registration), notification);
}

HRESULT RegistryCloseNotification(HREGNOTIFY notification) {
    return Broker::Instance().Close(notification);
}

HRESULT RegistryGetDWORD(HKEY root, LPCWSTR subKey, LPCWSTR valueName, DWORD* data) {
    if (!data) return E_INVALIDARG;
    DWORD value = 0;
    DWORD size = sizeof value;
    const HRESULT result =
        GetValue(root, subKey, valueName, REG_DWORD, reinterpret_cast<BYTE*>(&value), &size);
    if (SUCCEEDED(result) && size != sizeof value) return HRESULT_FROM_WIN32(ERROR_DATATYPE_MISMATCH);
    if (SUCCEEDED(result)) *data = value;
    return result;
}

HRESULT RegistryGetString(HKEY root, LPCWSTR subKey, LPCWSTR valueName, LPWSTR data, UINT units) {
    if (!data || units == 0) return E_INVALIDARG;
    DWORD size = units * sizeof(char16_t);
    const HRESULT result = GetValue(root, subKey, valueName, REG_SZ, reinterpret_cast<BYTE*>(data), &size);
    // Stored strings carry their terminator; the buffer ends with one anyway.
    if (SUCCEEDED(result)) data[std::min<DWORD>(size / sizeof(char16_t), units - 1)] = 0;
    return result;
}

HRESULT RegistrySetDWORD(HKEY root, LPCWSTR subKey, LPCWSTR valueName, DWORD data) {
    return SetValue(root, subKey, valueName, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
}

HRESULT RegistrySetString(HKEY root, LPCWSTR subKey, LPCWSTR valueName, LPCWSTR data) {
    if (!data) return E_INVALIDARG;
    const DWORD size = static_cast<DWORD>((platform::U16Length(data) + 1) * sizeof(char16_t));
    return SetValue(root, subKey, valueName, REG_SZ, reinterpret_cast<const BYTE*>(data), size);
}

namespace platform {

bool WaitForRegistryNotifications(DWORD timeout) {
    return Broker::Instance().WaitForReports(timeout);
}

namespace testing {

namespace {
std::atomic<int> g_failingRegistrations{0};
}  // namespace

void FailNextRegistryNotifyCallbacks(int count) {
    g_failingRegistrations = count;
}

namespace detail {
bool TakeRegistrationFailure() {
    int left = g_failingRegistrations.load();
    while (left > 0 && !g_failingRegistrations.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}
}  // namespace detail

}  // namespace testing

}  // namespace platform

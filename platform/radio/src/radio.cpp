/*
 * Runs the radio as a table of open handles, each with a port that owns a thread and a queue.
 * DeliverRadioNotification queues a notification on the ports whose classes match, and a port's
 * thread then calls its callback in queue order with no lock held. Where two locks are held, the
 * table's mutex is taken first and the port's own second. Waiting for a port, whether for idleness
 * or for its thread to end, happens after the table's mutex is released, so callbacks can still
 * use the handle functions meanwhile.
 */
#include "platform/radio.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

// One open handle: its callback and the thread that runs it.
class RadioPort {
public:
    RadioPort(RILNOTIFYCALLBACK callback, DWORD classes, DWORD param)
        : m_callback(callback), m_classes(classes), m_param(param), m_thread([this] { Run(); }) {}

    ~RadioPort() { Stop(); }

    bool OnOwnThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    // Ends the thread; a notification that runs now finishes first, queued
    // ones are dropped.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the mutex so that Run cannot test its condition, miss this change and then
            // sleep through the wake-up.
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    // The upper 16 bits of a code select its class: 0x00010002 matches a mask holding 0x00010000,
    // whatever the lower bits are. A null callback takes nothing, so Run never calls one.
    bool Takes(DWORD code) const { return m_callback && (code & 0xFFFF0000u & m_classes) != 0; }

    void Queue(DWORD code, const std::u16string& text) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back({code, text});
        }
        // Run and WaitIdle sleep on the same condition variable, so waking just one thread could
        // pick a waiter that cannot use the change.
        m_wake.notify_all();
    }

    // Stopping counts as idle because the remaining queue will be dropped, not worked off.
    bool WaitIdle(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_wake.wait_until(lock, deadline,
                                 [this] { return m_stopping || (m_queue.empty() && !m_running); });
    }

private:
    struct Notification {
        DWORD code;
        std::u16string text;
    };

    void Run() {
        pthread_setname_np(pthread_self(), "RadioNotify");
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) return;
            Notification notification = std::move(m_queue.front());
            m_queue.pop_front();
            // Set under the same lock as the pop; otherwise WaitIdle could see an empty queue
            // while this notification is still to be delivered.
            m_running = true;
            lock.unlock();
            // In bytes, with the terminator: 12 characters give (12 + 1) * 2 = 26.
            const DWORD size = static_cast<DWORD>((notification.text.size() + 1) * sizeof(char16_t));
            m_callback(notification.code, notification.text.c_str(), size, m_param);
            lock.lock();
            m_running = false;
            m_wake.notify_all();
        }
    }

    const RILNOTIFYCALLBACK m_callback;
    const DWORD m_classes;
    const DWORD m_param;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Notification> m_queue;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_thread;  // last, so that it starts when the rest is ready
};

struct RadioState {
    std::mutex mutex;
    bool available = true;
    uintptr_t nextHandle = 1;
    // Shared, so that WaitForRadioIdle can keep a port alive that RIL_Deinitialize removes
    // meanwhile.
    std::map<HRIL, std::shared_ptr<RadioPort>> ports;
};

RadioState& State() {
    static RadioState* state = new RadioState;
    return *state;
}

}  // namespace

size_t DeliverRadioNotification(DWORD code, const std::u16string& text) {
    RadioState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    size_t taken = 0;
    for (auto& [handle, port] : state.ports) {
        if (!port->Takes(code)) continue;
        port->Queue(code, text);
        ++taken;
    }
    return taken;
}

bool WaitForRadioIdle(DWORD timeoutMs) {
    std::vector<std::shared_ptr<RadioPort>> ports;
    {
        RadioState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        for (auto& [handle, port] : state.ports) ports.push_back(port);
    }
    // One deadline for the whole loop, so several busy ports do not add up their timeouts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (auto& port : ports) {
        if (!port->WaitIdle(deadline)) return false;
    }
    return true;
}

void SetRadioAvailable(bool available) {
    RadioState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.available = available;
}

bool IsRadioHandleOpen(HRIL ril) {
    RadioState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.ports.count(ril) != 0;
}

size_t OpenRadioHandles() {
    RadioState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.ports.size();
}

}  // namespace platform

HRESULT RIL_Initialize(DWORD, RILRESULTCALLBACK, RILNOTIFYCALLBACK notifyCallback, DWORD notificationClasses,
                       DWORD param, HRIL* ril) {
    if (!ril) return E_INVALIDARG;
    *ril = nullptr;
    auto& state = platform::State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.available) return E_FAIL;
    // Numbers start at 1 and count up without reuse, so a closed handle stays invalid and is not
    // mistaken for a newer one.
    const HRIL handle = reinterpret_cast<HRIL>(state.nextHandle++);
    state.ports[handle] = std::make_shared<platform::RadioPort>(notifyCallback, notificationClasses, param);
    *ril = handle;
    return S_OK;
}

HRESULT RIL_Deinitialize(HRIL ril) {
    std::shared_ptr<platform::RadioPort> port;
    {
        auto& state = platform::State();
        std::lock_guard<std::mutex> lock(state.mutex);
        auto found = state.ports.find(ril);
        if (found == state.ports.end()) return E_INVALIDARG;
        // A handle cannot close itself from its own callback: the callback
        // would have to wait for its own end.
        if (found->second->OnOwnThread()) return E_FAIL;
        port = std::move(found->second);
        state.ports.erase(found);
    }
    // Joined outside the table's lock, which a delivery may be waiting for.
    port->Stop();
    return S_OK;
}

HRESULT RIL_GetUserIdentity(HRIL ril) {
    return platform::IsRadioHandleOpen(ril) ? E_NOTIMPL : E_INVALIDARG;
}

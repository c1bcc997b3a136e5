/*
 * Implements in-process message queues and a small power manager that feeds them. SetDevicePower
 * records a device's state and, when it changed, calls Broadcast, which builds one record and
 * pushes it into the queue of each live registration whose flags match; ReadMsgQueue waits for
 * such records and takes them out oldest first. One PowerManager, shared by all callers, holds the
 * registrations and device states under its own lock, and each queue has a separate lock. Queues
 * and registrations are reached through handles, while the manager keeps only weak references, so
 * it never prolongs their life.
 */
#include "platform/power.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/case_fold.h"
#include "platform/handles.h"

namespace {

struct MessageQueue : platform::KernelObject {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::string> records;
    DWORD maxMessages = 0;
    // Zero means no limit, for this and for maxMessages.
    DWORD maxBytes = 0;
    bool readAccess = true;
};

// The weak link lets a queue go away while its registration is still open; Broadcast then finds no
// queue and skips it.
struct Registration : platform::KernelObject {
    std::weak_ptr<MessageQueue> queue;
    DWORD flags = 0;
};

struct PowerManager {
    std::mutex lock;
    std::vector<std::weak_ptr<Registration>> registrations;
    // Holds only devices that have been set, keyed by folded name; a missing entry counts as D0.
    std::map<std::u16string, CEDEVICE_POWER_STATE> states;
};

PowerManager& Manager() {
    static PowerManager manager;
    return manager;
}

// The name must not be null, so callers check it first.
std::u16string DeviceKey(LPCWSTR device) {
    return platform::FoldCase(std::u16string_view(device));
}

// Shared by WriteMsgQueue and Broadcast. It never waits for room: an oversized record or a full
// queue fails at once with the last error set.
bool Push(MessageQueue& queue, const void* bytes, DWORD size) {
    std::lock_guard<std::mutex> guard(queue.lock);
    if (queue.maxBytes != 0 && size > queue.maxBytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    if (queue.maxMessages != 0 && queue.records.size() >= queue.maxMessages) {
        SetLastError(ERROR_OUTOFMEMORY);
        return false;
    }
    queue.records.emplace_back(static_cast<const char*>(bytes), size);
    queue.arrived.notify_all();
    return true;
}

void Broadcast(DWORD kind) {
    // The record as the power manager sends it: the kind, the flags and the
    // system power state's name.
    static const char16_t kStateName[] = u"on";
    // Sized from the offset of the name, not from sizeof(POWER_BROADCAST), which includes a
    // one-character name and padding. With a 12-byte head and "on" plus its terminator (6 bytes),
    // the record is 18 bytes and Length is 6.
    std::vector<char> record(offsetof(POWER_BROADCAST, SystemPowerState) + sizeof(kStateName));
    POWER_BROADCAST head{};
    head.Message = kind;
    head.Flags = 0;
    head.Length = sizeof(kStateName);
    std::memcpy(record.data(), &head, offsetof(POWER_BROADCAST, SystemPowerState));
    std::memcpy(record.data() + offsetof(POWER_BROADCAST, SystemPowerState), kStateName, sizeof(kStateName));

    // Targets are collected under the manager's lock but pushed to after it is released, so the
    // two kinds of lock are never held together here. The shared pointers keep the queues alive in
    // between.
    std::vector<std::shared_ptr<MessageQueue>> targets;
    {
        PowerManager& manager = Manager();
        std::lock_guard<std::mutex> guard(manager.lock);
        auto& list = manager.registrations;
        for (auto it = list.begin(); it != list.end();) {
            auto registration = it->lock();
            if (!registration) {
                // An expired registration is dropped here, the only place the list shrinks.
                it = list.erase(it);
                continue;
            }
            if (registration->flags & kind)
                if (auto queue = registration->queue.lock()) targets.push_back(queue);
            ++it;
        }
    }
    // A queue that refuses the record misses this broadcast; the others still get it.
    for (auto& queue : targets) Push(*queue, record.data(), static_cast<DWORD>(record.size()));
}

}  // namespace

HANDLE CreateMsgQueue(LPCWSTR name, LPMSGQUEUEOPTIONS options) {
    if (!options || options->dwSize < sizeof(MSGQUEUEOPTIONS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto queue = std::make_shared<MessageQueue>();
    queue->maxMessages = options->dwMaxMessages;
    queue->maxBytes = options->cbMaxMessage;
    queue->readAccess = options->bReadAccess != FALSE;
    return platform::RegisterHandle(queue);
}

BOOL ReadMsgQueue(HANDLE handle, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead, DWORD timeout,
                  DWORD* flags) {
    auto queue = platform::LookupHandleAs<MessageQueue>(handle);
    if (!queue || !queue->readAccess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::unique_lock<std::mutex> guard(queue->lock);
    auto ready = [&] { return !queue->records.empty(); };
    // The predicate is tested under the lock, so a record already queued returns at once and a
    // spurious wake-up keeps waiting. A timeout of 0 just polls.
    if (timeout == INFINITE)
        queue->arrived.wait(guard, ready);
    else if (!queue->arrived.wait_for(guard, std::chrono::milliseconds(timeout), ready)) {
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    const std::string& record = queue->records.front();
    if (!buffer || record.size() > bufferSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, record.data(), record.size());
    if (bytesRead) *bytesRead = static_cast<DWORD>(record.size());
    if (flags) *flags = 0;
    // Removed last, because `record` refers to the front element and failed reads must leave it
    // queued.
    queue->records.pop_front();
    return TRUE;
}

BOOL WriteMsgQueue(HANDLE handle, LPVOID buffer, DWORD bufferSize, DWORD, DWORD) {
    auto queue = platform::LookupHandleAs<MessageQueue>(handle);
    if (!queue) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return Push(*queue, buffer, bufferSize) ? TRUE : FALSE;
}

BOOL CloseMsgQueue(HANDLE handle) {
    if (!platform::LookupHandleAs<MessageQueue>(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(handle);
}

HANDLE RequestPowerNotifications(HANDLE queueHandle, DWORD flags) {
    auto queue = platform::LookupHandleAs<MessageQueue>(queueHandle);
    if (!queue) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto registration = std::make_shared<Registration>();
    registration->queue = queue;
    registration->flags = flags;
    {
        PowerManager& manager = Manager();
        std::lock_guard<std::mutex> guard(manager.lock);
        manager.registrations.push_back(registration);
    }
    return platform::RegisterHandle(registration);
}

BOOL StopPowerNotifications(HANDLE notification) {
    if (!platform::LookupHandleAs<Registration>(notification)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(notification);
}

DWORD GetDevicePower(LPCWSTR device, DWORD, CEDEVICE_POWER_STATE* state) {
    if (!device || !state) return ERROR_INVALID_PARAMETER;
    PowerManager& manager = Manager();
    std::lock_guard<std::mutex> guard(manager.lock);
    auto it = manager.states.find(DeviceKey(device));
    *state = it == manager.states.end() ? D0 : it->second;
    return ERROR_SUCCESS;
}

DWORD SetDevicePower(LPCWSTR device, DWORD, CEDEVICE_POWER_STATE state) {
    if (!device || state < D0 || state > D4) return ERROR_INVALID_PARAMETER;
    bool changed;
    {
        PowerManager& manager = Manager();
        std::lock_guard<std::mutex> guard(manager.lock);
        // A new entry starts as D0, so setting an unknown device to D0 is no change, while D4 is
        // one and repeating D4 is not.
        CEDEVICE_POWER_STATE& current = manager.states.try_emplace(DeviceKey(device), D0).first->second;
        changed = current != state;
        current = state;
    }
    // Must run after the lock above is released: Broadcast takes the same non-recursive mutex and
    // would deadlock.
    if (changed) Broadcast(PBT_TRANSITION);
    return ERROR_SUCCESS;
}

namespace platform {

void SetBacklightOn(bool on) {
    SetDevicePower(kBacklightDevice, POWER_NAME, on ? D0 : D4);
}

void ResetPowerStates() {
    PowerManager& manager = Manager();
    std::lock_guard<std::mutex> guard(manager.lock);
    // Missing entries read as D0, so clearing turns everything on, without a broadcast.
    manager.states.clear();
}

}  // namespace platform

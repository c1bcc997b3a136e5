#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "named_object.h"
#include "platform/sync.h"
#include "platform/waitable.h"

namespace {

// The state of an event: a signalled word and a manual-reset word. A named
// event keeps them in its presence file, mapped by every process that holds
// it; an unnamed one in this process's memory.
struct EventState {
    uint32_t signalled;
    uint32_t manual;
};

struct Event : platform::Waitable {
    int presence = -1;
    EventState* state = nullptr;
    std::unique_ptr<EventState> local;

    ~Event() override {
        if (presence >= 0) {
            munmap(state, sizeof(EventState));
            close(presence);  // drops the lock
        }
    }

    std::atomic_ref<uint32_t> Signalled() const { return std::atomic_ref<uint32_t>(state->signalled); }

    bool TryWait() override {
        if (std::atomic_ref<uint32_t>(state->manual).load()) return Signalled().load() != 0;
        uint32_t expected = 1;
        return Signalled().compare_exchange_strong(expected, 0);
    }
};

// Maps a named event's state from its presence file.
bool MapNamed(Event& event) {
    struct stat info {};
    if (fstat(event.presence, &info) != 0) return false;
    if (info.st_size < static_cast<off_t>(sizeof(EventState)) &&
        ftruncate(event.presence, sizeof(EventState)) != 0)
        return false;
    void* mapped = mmap(nullptr, sizeof(EventState), PROT_READ | PROT_WRITE, MAP_SHARED, event.presence, 0);
    if (mapped == MAP_FAILED) return false;
    event.state = static_cast<EventState*>(mapped);
    return true;
}

std::shared_ptr<Event> Lookup(HANDLE handle) {
    auto event = platform::LookupHandleAs<Event>(handle);
    if (!event) SetLastError(ERROR_INVALID_HANDLE);
    return event;
}

}  // namespace

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES_SYNC, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    auto event = std::make_shared<Event>();
    bool existed = false;
    if (name && *name) {
        platform::sync_detail::CreationGuard guard;
        if (guard.Held()) {
            event->presence = platform::sync_detail::OpenPresence(
                platform::sync_detail::PresencePath("event", name), existed);
        }
        if (event->presence < 0 || !MapNamed(*event)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // A name nobody held starts afresh, whatever an earlier holder left.
        if (!existed) {
            std::atomic_ref<uint32_t>(event->state->manual).store(manualReset ? 1 : 0);
            event->Signalled().store(initialState ? 1 : 0);
        }
    } else {
        event->local =
            std::make_unique<EventState>(EventState{initialState ? 1u : 0u, manualReset ? 1u : 0u});
        event->state = event->local.get();
    }
    HANDLE handle = platform::RegisterHandle(event);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL SetEvent(HANDLE handle) {
    auto event = Lookup(handle);
    if (!event) return FALSE;
    event->Signalled().store(1);
    platform::WakeAllWaiters();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    auto event = Lookup(handle);
    if (!event) return FALSE;
    event->Signalled().store(0);
    return TRUE;
}

// The mail database's listener on its store: MAPI calls OnNotify on its own
// delivery thread, and the sink fires one event for every message created,
// deleted, changed or moved, on that thread. Handlers are connected and
// disconnected under LockEvents, which every firing holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "corvane/event.h"
#include "platform/mapi_store.h"

// An entry id or a tag list lives only during the firing: scripts see nil.
template <>
struct corvane::LuaEventArg<const BYTE*> {
    static void Push(const LuaStateData& d, const BYTE*) { lua_pushnil(d.L); }
};
template <>
struct corvane::LuaEventArg<const std::vector<ULONG>*> {
    static void Push(const LuaStateData& d, const std::vector<ULONG>*) { lua_pushnil(d.L); }
};

namespace Veltra::Services::Messaging {

class MailStoreAdviseSink : public IMAPIAdviseSink {
public:
    MailStoreAdviseSink() = default;

    // IMAPIAdviseSink and IUnknown, with a reference; else E_NOINTERFACE.
    HRESULT QueryInterface(REFIID iid, void** object);
    ULONG AddRef() override;
    ULONG Release() override;
    // Every notification of the batch about a message is forwarded, and the
    // store's word that changes were missed; other objects and events are
    // ignored. Always 0.
    ULONG OnNotify(ULONG count, NOTIFICATION* notifications) override;

    std::unique_lock<std::mutex> LockEvents() { return std::unique_lock<std::mutex>(m_EventsLock); }
    // For a handler while an event fires: the place in the store's journal
    // of the change it tells of (NOTIFICATION::journalPosition).
    int64_t FiringPosition() const { return m_FiringPosition; }

    // (entry id size, entry id, parent id size, parent id)
    corvane::event<void(ULONG, const BYTE*, ULONG, const BYTE*)> ObjectCreated;
    // (entry id size, entry id)
    corvane::event<void(ULONG, const BYTE*)> ObjectDeleted;
    // (entry id size, entry id, changed tags)
    corvane::event<void(ULONG, const BYTE*, const std::vector<ULONG>*)> ObjectModified;
    // (entry id, parent id, old id, old parent id), each as size and bytes
    corvane::event<void(ULONG, const BYTE*, ULONG, const BYTE*, ULONG, const BYTE*, ULONG, const BYTE*)>
        ObjectMoved;
    // The store could not tell every change since the last notification
    // (fnevCriticalError of the store): what was read of it is to be read
    // again.
    corvane::event<void()> StoreChangesMissed;

private:
    ~MailStoreAdviseSink() override = default;

    std::atomic<ULONG> m_References{1};
    std::mutex m_EventsLock;
    int64_t m_FiringPosition = 0;  // under m_EventsLock
};

}  // namespace Veltra::Services::Messaging

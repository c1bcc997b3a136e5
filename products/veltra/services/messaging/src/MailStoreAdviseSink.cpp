/*
 * Receives change notifications from the message store and passes those about messages on as
 * events. OnNotify takes a batch, sorts out each entry by type and fires the matching event with
 * the ids as sizes and byte pointers. The object counts its own references and deletes itself when
 * the last one is released.
 */
#include "veltra/services/messaging/MailStoreAdviseSink.h"

namespace Veltra::Services::Messaging {

namespace {

ULONG Size(const std::string& bytes) {
    return static_cast<ULONG>(bytes.size());
}

const BYTE* Bytes(const std::string& bytes) {
    // An empty id goes out as a null pointer with size 0.
    return bytes.empty() ? nullptr : reinterpret_cast<const BYTE*>(bytes.data());
}

}  // namespace

HRESULT MailStoreAdviseSink::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IMAPIAdviseSink || iid == IID_IUnknown) {
        AddRef();
        *object = this;
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG MailStoreAdviseSink::AddRef() {
    return ++m_References;
}

ULONG MailStoreAdviseSink::Release() {
    // The count is kept in a local because no member may be read after the delete.
    const ULONG left = --m_References;
    if (left == 0) delete this;
    return left;
}

ULONG MailStoreAdviseSink::OnNotify(ULONG count, NOTIFICATION* notifications) {
    if (!notifications) return 0;
    // Held for the whole batch, handlers included, so batches from two threads do not mix. A
    // handler must not call back into OnNotify.
    std::lock_guard<std::mutex> lock(m_EventsLock);
    for (ULONG i = 0; i < count; ++i) {
        const NOTIFICATION& n = notifications[i];
        const OBJECT_NOTIFICATION& obj = n.obj;
        // Tested before the message filter below, which would drop it as its object is a store.
        if (n.ulEventType == fnevCriticalError && obj.objectType == MAPI_STORE) {
            StoreChangesMissed.Fire();
            continue;
        }
        if (obj.objectType != MAPI_MESSAGE) continue;
        // Set before the event fires, so a handler runs with the position of its own notification.
        m_FiringPosition = n.journalPosition;
        switch (n.ulEventType) {
            case fnevObjectCreated:
                ObjectCreated.Fire(Size(obj.entryId), Bytes(obj.entryId), Size(obj.parentId),
                                   Bytes(obj.parentId));
                break;
            case fnevObjectDeleted:
                ObjectDeleted.Fire(Size(obj.entryId), Bytes(obj.entryId));
                break;
            case fnevObjectModified:
                ObjectModified.Fire(Size(obj.entryId), Bytes(obj.entryId), &obj.changedTags);
                break;
            case fnevObjectMoved:
                ObjectMoved.Fire(Size(obj.entryId), Bytes(obj.entryId), Size(obj.parentId),
                                 Bytes(obj.parentId), Size(obj.oldId), Bytes(obj.oldId),
                                 Size(obj.oldParentId), Bytes(obj.oldParentId));
                break;
            default:
                break;
        }
    }
    return 0;
}

}  // namespace Veltra::Services::Messaging

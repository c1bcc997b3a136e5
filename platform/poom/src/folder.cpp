/*
 * Gives access to the contacts folder in two forms: as a folder that hands out the collection of
 * its contacts, and as an item for its notification setting. Asking the folder for the item
 * interface creates a separate object, which reads and writes the setting in the shared session
 * rather than in itself. Items from different queries therefore agree, and the setting outlives
 * them as long as the session does.
 */
#include "folder.h"

#include <cstring>
#include <new>

#include "guarded.h"
#include "item_collection.h"

namespace platform::poom {
namespace {

// The contacts folder as an item: its one property says which changes are
// posted to the session's window.
class FolderItem final : public platform::ComObject<IItem, IID_IItem> {
public:
    explicit FolderItem(std::shared_ptr<Session> session) : m_session(std::move(session)) {}

    HRESULT GetProps(const CEPROPID* ids, ULONG flags, WORD count, CEPROPVAL** values, ULONG* bufferSize,
                     HANDLE heap) override {
        if (!ids || !count || !values || !bufferSize || flags || heap) return E_INVALIDARG;
        // No text is ever returned, so the size depends on the count alone.
        const size_t size = sizeof(CEPROPVAL) * count;
        if (!*values || *bufferSize < size) {
            *bufferSize = static_cast<ULONG>(size);
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        }
        for (WORD i = 0; i < count; ++i) {
            CEPROPVAL& value = (*values)[i];
            std::memset(&value, 0, sizeof value);
            value.propid = ids[i];
            // Other ids do not fail the call; they are marked as not found one by one.
            if (ids[i] == PIMPR_FOLDERNOTIFICATIONS)
                value.val.ulVal = m_session->notifications;
            else
                value.wFlags = CEDB_PROPNOTFOUND;
        }
        return S_OK;
    }

    HRESULT SetProps(ULONG flags, WORD count, CEPROPVAL* values) override {
        if (flags || (count && !values)) return E_INVALIDARG;
        // The whole array is checked before anything is stored, so a refused call leaves the
        // setting unchanged. Bits outside PIMFOLDERNOTIFICATION_ALL are refused rather than masked
        // off.
        for (WORD i = 0; i < count; ++i) {
            if (values[i].propid != PIMPR_FOLDERNOTIFICATIONS ||
                (values[i].val.ulVal & ~PIMFOLDERNOTIFICATION_ALL))
                return E_INVALIDARG;
        }
        // The value replaces the earlier mask instead of adding to it. If the property is given
        // twice the last one stands, and a count of 0 changes nothing.
        for (WORD i = 0; i < count; ++i) m_session->notifications = values[i].val.ulVal;
        return S_OK;
    }

    // The folder's other item operations do not apply: it is saved with its
    // properties and never removed, shown or streamed.
    HRESULT Save() override { return S_OK; }
    HRESULT Delete() override { return E_INVALIDARG; }
    HRESULT Display(HWND) override { return E_NOTIMPL; }
    HRESULT Edit(HWND) override { return E_NOTIMPL; }
    HRESULT get_Oid(CEOID* oid) override {
        if (!oid) return E_POINTER;
        *oid = olFolderContacts;
        return S_OK;
    }
    HRESULT OpenProperty(CEPROPID, DWORD, IStream** stream) override {
        // Cleared even though the call fails, so the caller is not left with a stale pointer.
        if (stream) *stream = nullptr;
        return E_INVALIDARG;
    }

private:
    std::shared_ptr<Session> m_session;
};

class Folder final : public platform::ComObject<IFolder, IID_IFolder> {
public:
    Folder(std::shared_ptr<Store> store, std::shared_ptr<Session> session)
        : m_store(std::move(store)), m_session(std::move(session)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        // A null object pointer falls through to the base class, as do the other interfaces.
        if (object && iid == IID_IItem) {
            *object = static_cast<IItem*>(new (std::nothrow) FolderItem(m_session));
            // The new item goes out without a further AddRef.
            return *object ? S_OK : E_OUTOFMEMORY;
        }
        return ComObject::QueryInterface(iid, object);
    }

    HRESULT get_Items(IPOutlookItemCollection** items) override {
        if (!items) return E_POINTER;
        *items = NewItemCollection(m_store, {}, 0, false);
        // The collection starts with no restrictions, property id 0 to sort by and ascending
        // order; Restrict and Sort on it narrow and order the contacts.
        return *items ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::shared_ptr<Store> m_store;
    std::shared_ptr<Session> m_session;
};

}  // namespace

IFolder* NewFolder(std::shared_ptr<Store> store, std::shared_ptr<Session> session) {
    // Without memory this gives null instead of throwing, so the caller has to test the result.
    return new (std::nothrow) Folder(std::move(store), std::move(session));
}

}  // namespace platform::poom

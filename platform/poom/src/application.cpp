// The application object: its logon, the folder and items it hands out,
// named properties, and the number look-up of a logged-on application.
#include <memory>
#include <new>
#include <string>

#include "contact_item.h"
#include "folder.h"
#include "guarded.h"
#include "notifier.h"
#include "platform/poom.h"
#include "platform/utf.h"
#include "session.h"
#include "store.h"

// The identifiers are this stand-in's own: nothing outside the process sees them.
const CLSID CLSID_Application = {
    0x5E1D0101, 0x0C0A, 0x4D00, {0x8A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01}};
const IID IID_IPOutlookApp2 = {0x5E1D0102, 0x0C0A, 0x4D00, {0x8A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02}};
const IID IID_IFolder = {0x5E1D0103, 0x0C0A, 0x4D00, {0x8A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03}};
const IID IID_IItem = {0x5E1D0104, 0x0C0A, 0x4D00, {0x8A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0x04}};
const IID IID_IPOutlookItemCollection = {
    0x5E1D0105, 0x0C0A, 0x4D00, {0x8A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05}};

namespace platform::poom {
namespace {

// m_store doubles as the logged-on flag: Logon refuses when it is set, and Logoff and the calls
// that need the store answer E_FAIL when it is null. Folders and items are built from this same
// store, and a folder also gets the session that holds the window.
class Application final : public platform::ComObject<IPOutlookApp2, IID_IPOutlookApp2> {
public:
    HRESULT Logon(HWND window) override {
        if (m_store) return E_FAIL;
        // The number look-ups of the logged-on program find the library set
        // up, not the first of them on its thread.
        PrepareNumberLibrary();
        return Guarded([&]() -> HRESULT {
            std::shared_ptr<Store> store = Store::Current();
            m_session = std::make_shared<Session>();
            m_session->window = window;
            // Only a logon with a window starts a watch, handing it the store's last change at
            // this moment. Without a window m_watch stays 0, which is why the check below tests
            // the window too: 0 is a failure only when a watch was asked for.
            if (window) m_watch = WatchChanges(m_session, store, store->LastChange());
            if (window && !m_watch) {
                m_session.reset();
                return E_OUTOFMEMORY;
            }
            // Set last, so that a logon that fails earlier leaves m_store null and can be tried
            // again.
            m_store = std::move(store);
            return S_OK;
        });
    }

    HRESULT Logoff() override {
        if (!m_store) return E_FAIL;
        // The watch was started with this session and store, so it is ended before both are let
        // go.
        if (m_watch) EndWatch(m_watch);
        m_watch = 0;
        m_store.reset();
        m_session.reset();
        return S_OK;
    }

    HRESULT GetDefaultFolder(int folder, IFolder** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (!m_store) return E_FAIL;
        if (folder != olFolderContacts) return E_INVALIDARG;
        *result = NewFolder(m_store, m_session);
        return *result ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT CreateItem(int type, IUnknown** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        if (!m_store) return E_FAIL;
        if (type != olContactItem) return E_INVALIDARG;
        // Object identifier 0 marks an item that was never saved.
        return Guarded([&]() -> HRESULT {
            *item = NewContactItem(m_store, 0);
            return S_OK;
        });
    }

    HRESULT GetItemFromOid(CEOID oid, IUnknown** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        if (!m_store) return E_FAIL;
        return Guarded([&]() -> HRESULT {
            // Zero is turned away before the look-up, because NewContactItem would take it for a
            // new item.
            if (!oid || !m_store->Exists(oid)) return E_INVALIDARG;
            *item = NewContactItem(m_store, oid);
            return S_OK;
        });
    }

    HRESULT GetIDsFromNames(ULONG count, const LPCWSTR* names, ULONG flags, CEPROPID* ids) override {
        if (!names || !ids || !count) return E_INVALIDARG;
        if (!m_store) return E_FAIL;
        return Guarded([&]() -> HRESULT {
            // Stops at the first name that fails, and nothing here undoes the ones before it: with
            // three names of which the second is null, ids[0] is filled, ids[1] and ids[2] are
            // left as they were, and the call returns E_INVALIDARG.
            for (ULONG i = 0; i < count; ++i) {
                if (!names[i]) return E_INVALIDARG;
                const HRESULT hr = m_store->NameProperty(names[i], flags, &ids[i]);
                if (FAILED(hr)) return hr;
            }
            return S_OK;
        });
    }

    // The store a logged-on application reads; null before Logon.
    const std::shared_ptr<Store>& LoggedOnStore() const { return m_store; }

private:
    // An application released without a Logoff still ends its watch here; the E_FAIL of one not
    // logged on is ignored.
    ~Application() override { Logoff(); }

    std::shared_ptr<Store> m_store;
    std::shared_ptr<Session> m_session;
    uint64_t m_watch = 0;
};

HRESULT CreateApplication(REFIID iid, void** object) {
    auto* application = new (std::nothrow) Application;
    if (!application) return E_OUTOFMEMORY;
    // A successful QueryInterface takes its own reference, so the Release below drops only the one
    // from creation; if it failed, that Release destroys the object.
    const HRESULT hr = application->QueryInterface(iid, object);
    application->Release();
    return hr;
}

// The comma expression registers the class while the program's static objects are initialised, and
// yields true only to have a value to store.
[[maybe_unused]] const bool g_registered =
    (platform::RegisterComClass(CLSID_Application, &CreateApplication), true);

}  // namespace
}  // namespace platform::poom

using platform::poom::Guarded;

HRESULT FindMatchingContact(IPOutlookApp2* app, LPCWSTR number, DWORD flags, IItem** item, CEPROPID* propid) {
    if (!item) return E_POINTER;
    *item = nullptr;
    // The cast gives null for a null app as well as for another implementation of the interface,
    // so both end in E_INVALIDARG.
    auto* application = dynamic_cast<platform::poom::Application*>(app);
    if (!application || !number || !*number || flags != FMCF_FINDPHONE) return E_INVALIDARG;
    const auto& store = application->LoggedOnStore();
    if (!store) return E_FAIL;
    return Guarded([&]() -> HRESULT {
        const std::string wanted = platform::Utf16ToUtf8(number);
        platform::poom::WantedNumber read(wanted);
        // The query only narrows the store's numbers down; Matches decides on each. The first
        // match wins, so the promise of the lowest object identifier rests on the order in which
        // NumberCandidates returns them.
        for (const auto& candidate : store->NumberCandidates(read.Query())) {
            if (!read.Matches(candidate.text)) continue;
            *item = platform::poom::NewContactItem(store, candidate.oid);
            if (propid) *propid = candidate.propid;
            return S_OK;
        }
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    });
}

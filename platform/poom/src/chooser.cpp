// The contact chooser: its answer, set by tests, and the requests and the
// shown items it records.
#include <algorithm>
#include <cstring>
#include <map>

#include "guarded.h"
#include "statement.h"
#include "store.h"

namespace platform::poom {

// The answer lives in one row under id 1, so a later call replaces the earlier one.
void Store::SetChooserAnswer(bool cancel, CEOID oid, CEPROPID propid) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Prepare("INSERT OR REPLACE INTO chooser(id, cancel, oid, propid) VALUES(1, ?1, ?2, ?3)")
        .Bind(1, cancel ? 1 : 0)
        .Bind(2, static_cast<int64_t>(oid))
        .Bind(3, static_cast<int64_t>(propid))
        .Run();
}

// False both when no answer was set and when the answer is to cancel; the outputs are then left as
// they were.
bool Store::ChooserAnswer(CEOID* oid, CEPROPID* propid) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement select = Prepare("SELECT cancel, oid, propid FROM chooser WHERE id = 1");
    if (!select.Step() || select.Int(0)) return false;
    *oid = static_cast<CEOID>(select.Int(1));
    *propid = static_cast<CEPROPID>(select.Int(2));
    return true;
}

void Store::RecordChooserRequest(const ChooserRequest& request) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The ids are stored as raw bytes in one blob, in the order asked: three four-byte ids make 12
    // bytes. ChooserRequests divides by the same element size to get the count back, so the two
    // must change together.
    std::string required(request.required.size() * sizeof(CEPROPID), '\0');
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!required.empty()) std::memcpy(required.data(), request.required.data(), required.size());
    Prepare("INSERT INTO chooser_requests(owner, required) VALUES(?1, ?2)")
        .Bind(1, static_cast<int64_t>(reinterpret_cast<intptr_t>(request.owner)))
        .BindBlob(2, required)
        .Run();
}

std::vector<ChooserRequest> Store::ChooserRequests() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<ChooserRequest> requests;
    Statement select = Prepare("SELECT owner, required FROM chooser_requests ORDER BY seq");
    while (select.Step()) {
        ChooserRequest request;
        request.owner = reinterpret_cast<HWND>(static_cast<intptr_t>(select.Int(0)));
        const std::string required = select.Bytes(1);
        request.required.resize(required.size() / sizeof(CEPROPID));
        if (!request.required.empty())
            std::memcpy(request.required.data(), required.data(), request.required.size() * sizeof(CEPROPID));
        requests.push_back(std::move(request));
    }
    return requests;
}

// A contact item's Display and Edit end here as a row; the edit flag tells the two calls apart.
void Store::RecordShown(const ShownItem& shown) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Prepare("INSERT INTO shown(oid, edit, parent) VALUES(?1, ?2, ?3)")
        .Bind(1, static_cast<int64_t>(shown.oid))
        .Bind(2, shown.edit ? 1 : 0)
        .Bind(3, static_cast<int64_t>(reinterpret_cast<intptr_t>(shown.parent)))
        .Run();
}

std::vector<ShownItem> Store::Shown() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<ShownItem> shown;
    Statement select = Prepare("SELECT oid, edit, parent FROM shown ORDER BY seq");
    while (select.Step())
        shown.push_back({static_cast<CEOID>(select.Int(0)), select.Int(1) != 0,
                         reinterpret_cast<HWND>(static_cast<intptr_t>(select.Int(2)))});
    return shown;
}

}  // namespace platform::poom

using platform::poom::Guarded;

// Checks the request, records it, then answers with what SetChooserAnswer stored. The two output
// fields are written last, so a failed or cancelled call leaves them alone.
HRESULT ChooseContact(CHOOSECONTACT* request) {
    if (!request || request->cbStruct != sizeof(CHOOSECONTACT) ||
        (request->cRequiredProperties && !request->rgpropidRequiredProperties))
        return E_INVALIDARG;
    return Guarded([&]() -> HRESULT {
        auto store = platform::poom::Store::Current();
        platform::poom::ChooserRequest recorded;
        recorded.owner = request->hwndOwner;
        recorded.required.assign(request->rgpropidRequiredProperties,
                                 request->rgpropidRequiredProperties + request->cRequiredProperties);
        // Recorded before the answer is looked up, so a cancelled or failing request still shows
        // in ChooserRequests.
        store->RecordChooserRequest(recorded);
        CEOID oid = 0;
        CEPROPID propid = 0;
        if (!store->ChooserAnswer(&oid, &propid)) return HRESULT_FROM_WIN32(ERROR_CANCELLED);
        std::map<CEPROPID, platform::poom::Property> stored;
        // Sizes are enough, since only the presence of the property counts below. A false result,
        // as for a contact that is gone, ends in E_FAIL.
        if (!store->Read(oid, {propid}, platform::poom::Store::Streams::Sizes, &stored)) return E_FAIL;
        // The chooser offers only the required properties the contact has.
        if (!recorded.required.empty()) {
            // With ids A and B required, an answer of B passes if the contact has B, while C fails
            // even if it is stored. Without required ids this check is skipped.
            const bool offered = std::find(recorded.required.begin(), recorded.required.end(), propid) !=
                                 recorded.required.end();
            if (!offered || !stored.count(propid)) return E_FAIL;
        }
        request->oidContactID = oid;
        request->propidSelected = propid;
        return S_OK;
    });
}

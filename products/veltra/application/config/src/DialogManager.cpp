/*
 * Keeps the stack of open dialogs and steers each request from creation to deletion. GetDialog
 * finds the dialog in the group tree and pushes a request. The request's OnShow leads to the in
 * animation and its ExitRequested to the out animation; a handler finishes these through
 * DialogInComplete and DialogOutComplete, or without a handler the manager does so at once.
 * m_Requests owns the requests, while m_TopRequest and the previous and next links form the stack
 * through plain pointers. A request that ends leaves the stack first and is deleted later, at a
 * dock update.
 */
#include "veltra/DialogManager.h"

#include <algorithm>
#include <stdexcept>

#include "ConfiguredObjects.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Node.h"

using Bstrlib::BString;

namespace Veltra {

void* DialogManager::s_pvSwigType = nullptr;

DialogManager::DialogManager() = default;

DialogManager::~DialogManager() {
    EndScriptLifeline();
    m_TopRequest = nullptr;
    // Each request goes once; none of them reaches the manager any more.
    std::vector<std::unique_ptr<DialogRequest>> requests;
    // The member list is emptied before any request is destroyed, so Owns and Destroy find nothing
    // if they are called meanwhile.
    requests.swap(m_Requests);
    for (auto& request : requests) {
        request->m_PreviousRequest = nullptr;
        request->m_NextRequest = nullptr;
    }
    requests.clear();
}

void DialogManager::AddConfiguredElement(ConfigurationElementKind, const BString&,
                                         std::unique_ptr<IConfigurationElement> element) {
    std::unique_ptr<DialogGroup> group = detail::TakeAs<DialogGroup>(element);
    if (group) m_RootGroup = std::move(group);
}

void DialogManager::ReadConfiguredElement(IConfigurationReader& reader) {
    reader.DeserializeConfiguration(*this);
}

void DialogManager::SetHost(IDialogHost* host, nuvex::Movie* rootMovie,
                            boost::intrusive_ptr<Log::IScopedLog> log) {
    m_host = host;
    m_RootMovie = rootMovie;
    m_log = std::move(log);
}

void DialogManager::Trace(const BString& text) {
    if (m_log && m_log->IsEnabled(0)) m_log->BeginMessage(0)->Stream() << text;
}

// Each directory popped off the front picks a child group, and once none is left the rest is the
// dialog's name: for a/b/c the groups a and b are entered and c is looked up in b. url is a copy
// because popping uses it up.
Dialog* DialogManager::FindDialog(corvane::URL url, DialogGroup* group) {
    while (group) {
        if (url.NeedsParse()) url.Parse();
        const BString segment = url.PopRootDirectory();
        if (segment.length() != 0) {
            const auto child = group->GetGroups().find(segment);
            if (child == group->GetGroups().end()) return nullptr;
            group = child->second.get();
            continue;
        }
        const auto dialog = group->GetDialogs().find(detail::RemainingName(url));
        return dialog == group->GetDialogs().end() ? nullptr : dialog->second.get();
    }
    return nullptr;
}

nuvex::Group* DialogManager::GetDialogDock() {
    if (nuvex::Group* dock = detail::FindSceneGroup(m_RootMovie, u"ModalDock")) return dock;
    throw std::runtime_error("DialogManager::GetDialogDock could not find the nuvex group ModalDock");
}

DialogRequest* DialogManager::GetDialog(const corvane::URL& url) {
    Dialog* dialog = FindDialog(url, m_RootGroup.get());
    if (!dialog) throw std::runtime_error("DialogManager::GetDialog Cannot find dialog");
    dialog->SetURL(url);
    nuvex::Group* dock = GetDialogDock();

    auto owned = std::make_unique<DialogRequest>(this, dialog, url, dock);
    DialogRequest* request = owned.get();
    // The manager owns the request; the pointer returned is borrowed and ends with Destroy or with
    // the manager.
    m_Requests.push_back(std::move(owned));
    request->m_PreviousRequest = m_TopRequest;
    if (m_TopRequest) m_TopRequest->m_NextRequest = request;
    m_TopRequest = request;
    request->OnShow.Connect(this, &DialogManager::OnDialogShown);
    request->ExitRequested.Connect(this, &DialogManager::OnExitRequested);
    return request;
}

DialogItem* DialogManager::GetDialogTree(Dialog* dialog) {
    if (!dialog || dialog->GetType() != DialogType_Simple)
        throw std::runtime_error("Dialog passed is not a SimpleDialog.");
    return static_cast<SimpleDialog*>(dialog)->GetRootItem();
}

// Compares addresses and reads nothing through request, so it can be asked about one that has been
// deleted.
bool DialogManager::Owns(const DialogRequest* request) const {
    return request && std::any_of(m_Requests.begin(), m_Requests.end(),
                                  [request](const auto& owned) { return owned.get() == request; });
}

void DialogManager::CancelCurrentRequests() {
    // A cancel without an OnDialogOut handler unlinks its request at once,
    // and handlers may end others: the stack is taken as it stands before
    // anything fires.
    std::vector<DialogRequest*> pending;
    for (DialogRequest* request = m_TopRequest; request; request = request->m_PreviousRequest)
        pending.push_back(request);
    // Newest first: with A below B below C the exits go to C, B, A. Owns skips one that a handler
    // has destroyed, and RequestExit ignores one that is already ending.
    for (DialogRequest* request : pending) {
        if (Owns(request)) request->RequestExit(DialogExitType_Cancel);
    }
}

void DialogManager::EnableDialogs(bool on) {
    // Refused before the cancels fire, so that no handler of theirs shows a
    // dialog in the meantime.
    m_bDialogsEnabled = on;
    if (!on) CancelCurrentRequests();
}

void DialogManager::OnDialogShown(DialogRequest* request) {
    // Asked to end before its first update: it goes out without coming in.
    if (request->m_bExiting) return;
    Trace(u"Animating a dialog in");
    // Set before the events, since a handler may call DialogInComplete at once and that call is
    // ignored without the flag.
    request->m_bAnimatingIn = true;
    OnTopDialogIn.Fire();
    if (OnDialogIn.HasHandlers()) {
        OnDialogIn.Fire(request);
    } else {
        DialogInComplete(request);
    }
}

void DialogManager::DialogInComplete(DialogRequest* request) {
    if (!Owns(request) || !request->m_bAnimatingIn) return;
    request->m_bAnimatingIn = false;
    Trace(u"Finished animating dialog in");
    // A dialog that is no longer on top leaves input alone.
    if (request == m_TopRequest && m_host) m_host->EnableInput(true);
}

void DialogManager::OnExitRequested(DialogRequest* request) {
    Trace(u"Got a dialog exit request");
    if (request == m_TopRequest && m_host) m_host->EnableInput(false);
    if (OnDialogOut.HasHandlers()) {
        OnDialogOut.Fire(request);
    } else {
        DialogOutComplete(request);
    }
}

void DialogManager::DialogOutComplete(DialogRequest* request) {
    if (!request) {
        Trace(u"Why is pDialog NULL here?");
        return;
    }
    // Only once. A script may end a request that was never asked to exit:
    // it goes out all the same, and a later exit request finds it ending.
    if (!Owns(request) || request->m_bOut) return;
    request->m_bOut = true;
    request->m_bExiting = true;
    request->m_bAnimatingIn = false;
    Trace(u"Dialog finished animating out");

    DialogRequest* const previous = request->m_PreviousRequest;
    DialogRequest* const next = request->m_NextRequest;
    // Takes the request out of any place in the stack: with A, B, C and B leaving, C gets A as
    // previous, A gets C as next, and C stays on top.
    if (next) next->m_PreviousRequest = previous;
    if (previous) previous->m_NextRequest = next;
    request->m_PreviousRequest = nullptr;
    request->m_NextRequest = nullptr;
    const bool wasTop = request == m_TopRequest;
    if (wasTop) m_TopRequest = previous;
    // Puts the deletion off to a dock update, so the request is still valid for the events fired
    // below.
    request->ScheduleCleanup();

    if (wasTop) OnTopDialogOut.Fire();
    if (request->m_bSavedSoftkeys && m_host) {
        // Cleared first, so that one saved state is restored once.
        request->m_bSavedSoftkeys = false;
        m_host->RestoreSoftkeys();
    }
    request->OnExit.Fire(request);
}

void DialogManager::Destroy(DialogRequest* request) {
    const auto it = std::find_if(m_Requests.begin(), m_Requests.end(),
                                 [request](const auto& owned) { return owned.get() == request; });
    if (it == m_Requests.end()) return;
    // Moved out before the erase, so the list is already consistent when the request's destructor
    // runs at the end of the function.
    std::unique_ptr<DialogRequest> owned = std::move(*it);
    m_Requests.erase(it);
}

}  // namespace Veltra

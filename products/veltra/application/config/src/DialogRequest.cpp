/*
 * Carries one dialog from Show to its deletion. Show attaches a new component under the dock
 * through the host, and the component's first update fires OnShow, on which the manager starts the
 * in animation. RequestExit records the result and hands over to the manager, which unlinks the
 * request and calls ScheduleCleanup; a dock update then releases the component and has the manager
 * destroy the request. The handlers on component and dock point at the request, so they are
 * disconnected before it goes.
 */
#include "veltra/DialogRequest.h"

#include <exception>
#include <string>
#include <utility>

#include "ConfiguredObjects.h"
#include "nuvex/Component.h"
#include "nuvex/Movie.h"
#include "nuvex/Node.h"
#include "platform/clock.h"
#include "veltra/DialogManager.h"
#include "veltra/ShellComponent.h"

using Bstrlib::BString;

void corvane::LuaEventArg<Veltra::DialogRequest*>::Push(const LuaStateData& d, Veltra::DialogRequest* value) {
    if (!value) {
        lua_pushnil(d.L);
        return;
    }
    value->CreateScriptObject().Push(d.L);
}

namespace Veltra {
using detail::UpdateEventOf;

namespace {

// "[Veltra][Navigation][<tick>] " before a dialog's progress.
BString Stamped(const char16_t* what, corvane::URL url) {
    const std::string tick = std::to_string(GetTickCount());
    // Decimal digits are plain ASCII, so widening them one by one is enough.
    const std::u16string digits(tick.begin(), tick.end());
    return BString(u"[Veltra][Navigation][") + BString(digits.c_str()) + u"] " + what + url.GetString();
}

}  // namespace

void* DialogRequest::s_pvSwigType = nullptr;
void* DialogResult::s_pvSwigType = nullptr;

DialogRequest::DialogRequest(DialogManager* manager, Dialog* dialog, const corvane::URL& url,
                             nuvex::Group* dock)
    : m_ScriptName(u"_dialog"), m_Manager(manager), m_URL(url), m_Dock(dock), m_Dialog(dialog) {}

DialogRequest::~DialogRequest() {
    EndScriptLifeline();
    // With the dock gone its children went too, so neither the events nor the component may be
    // touched.
    if (!HasDock()) return;
    UpdateEventOf(GetDock()).Disconnect(this, &DialogRequest::Cleanup);
    if (m_Component) {
        UpdateEventOf(m_Component).Disconnect(this, &DialogRequest::OnComponentUpdated);
        ReleaseComponent();
    }
}

corvane::SwigScriptObject DialogRequest::CreateScriptObject() {
    return {s_pvSwigType, this, 0, corvane::ScriptLifelineRef(GetScriptLifeline())};
}

ComponentReference* DialogRequest::DialogItemReference() const {
    const auto it = m_Dialog->GetComponentReferences().find(u"dialogItem");
    return it == m_Dialog->GetComponentReferences().end() ? nullptr : it->second.get();
}

bool DialogRequest::RequestExit(DialogExitType exitType) {
    // The first exit type stays: a later call returns false and leaves the result alone. The flag
    // is set before the event, so a handler that asks again is turned away as well.
    if (m_bExiting) return false;
    m_bExiting = true;
    m_Result.ExitType = exitType;
    ExitRequested.Fire(this);
    return true;
}

void DialogRequest::Exit(DialogExitType exitType) {
    RequestExit(exitType);
}

void DialogRequest::Refuse(const char16_t* why) {
    RequestExit(DialogExitType_Cancel);
    m_Manager->Trace(why);
}

void DialogRequest::Show() {
    if (!m_Manager->AreDialogsEnabled()) {
        Refuse(u"Got a request to show a dialog while dialogs are disabled");
        return;
    }
    // A request shows once; one that is ending stays out of sight.
    if (m_bShowAsked || m_bExiting) {
        // A second Show on a dialog that is not ending yet cancels it, even if it is already on
        // screen.
        if (!m_bExiting) Refuse(u"Got a second request to show a dialog");
        return;
    }
    m_bShowAsked = true;
    ComponentReference* reference = DialogItemReference();
    if (!reference) {
        Refuse(u"Got a request to show a dialog without a dialogItem reference");
        return;
    }
    IDialogHost* host = m_Manager->GetHost();
    if (!host || !HasDock()) {
        Refuse(u"Got a request to show a dialog without a dialog dock");
        return;
    }
    m_Manager->Trace(Stamped(u"Showing dialog: ", m_URL));
    host->EnableInput(false);
    host->SaveSoftkeyState();
    // Tells DialogOutComplete that there is a soft key state to give back.
    m_bSavedSoftkeys = true;

    corvane::URL package(reference->GetNuvexPath());
    // Joined before the attach, so the host gets the request with the package's parameters in its
    // URL.
    m_URL.GetParametersForSWIG().AppendParameters(package.GetParametersForSWIG());

    m_Component = new ShellComponent;
    try {
        host->AttachDialog(reference, m_Component, GetDock(), this);
    } catch (const std::exception&) {
        // Nothing of the dialog stays: the request ends as cancelled (giving
        // the soft keys back, and input at its cleanup) before the caller
        // hears of the error.
        ReleaseComponent();
        RequestExit(DialogExitType_Cancel);
        throw;
    }
    UpdateEventOf(m_Component).Connect(this, &DialogRequest::OnComponentUpdated);
}

void DialogRequest::OnComponentUpdated(corvane::SwigScriptObject) {
    m_Manager->Trace(Stamped(u"Finished showing dialog: ", m_URL));
    // Taken back before OnShow fires: this step belongs to the first update, and a later one must
    // not announce the dialog again.
    UpdateEventOf(m_Component).Disconnect(this, &DialogRequest::OnComponentUpdated);
    OnShow.Fire(this);
}

void DialogRequest::ReleaseComponent() {
    // Cleared first, so a call that comes back here during the detach finds no component and
    // returns.
    ShellComponent* component = std::exchange(m_Component, nullptr);
    // A dock that went took its children with it.
    if (!component || !HasDock()) return;
    IDialogHost* host = m_Manager->GetHost();
    // Attached before a failure, or shown: the package reference taken goes
    // with it.
    if (component->GetParent() && host) host->DetachDialog(DialogItemReference(), component, GetDock(), this);
    if (host)
        host->DisposeComponent(component);
    else
        delete component;
}

void DialogRequest::ScheduleCleanup() {
    if (!HasDock()) {
        // Nothing updates any more: the manager keeps the request until it
        // goes itself.
        if (IDialogHost* host = m_Manager->GetHost()) host->EnableInput(true);
        return;
    }
    // The request cannot go now, because its caller is still working with it: DialogOutComplete
    // fires OnExit after this returns.
    UpdateEventOf(GetDock()).Connect(this, &DialogRequest::Cleanup);
    // The movie is told to give the dock that update.
    if (nuvex::Movie* movie = GetDock()->GetMovie()) movie->UpdateReset();
}

void DialogRequest::Cleanup(corvane::SwigScriptObject) {
    UpdateEventOf(GetDock()).Disconnect(this, &DialogRequest::Cleanup);
    if (m_Component) {
        UpdateEventOf(m_Component).Disconnect(this, &DialogRequest::OnComponentUpdated);
        ReleaseComponent();
        m_Manager->Trace(u"Cleaning up a dialog");
    } else {
        m_Manager->Trace(u"Cleaning up a dialog that was never shown");
    }
    if (IDialogHost* host = m_Manager->GetHost()) host->EnableInput(true);
    // Deletes this request, so it has to be the last statement; the traces and the host lookup
    // need m_Manager before it.
    m_Manager->Destroy(this);
}

}  // namespace Veltra

/*
 * Carries one page change through from start to end: attaches the new page to a dock, lets
 * handlers animate it in and the old page out, then frees the old request. Begin goes straight to
 * NavigateIn or, for directions other than front and back, first sends the previous request out
 * and continues when its m_NavigatedOut fires. Later steps run from update and load events of the
 * component and the dock. A request owns the one before it until TakePreviousRequest hands it
 * over.
 */
#include "veltra/Request.h"

#include <exception>

#include "ConfiguredObjects.h"
#include "nuvex/Component.h"
#include "nuvex/LuaBind.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Node.h"
#include "platform/clock.h"
#include "veltra/Navigation.h"
#include "veltra/Page.h"
#include "veltra/ShellComponent.h"

using Bstrlib::BString;

namespace Veltra {
using detail::LoadEventOf;
using detail::UpdateEventOf;

namespace {

// Full opacity, 100, as a raw fixed-point number with 16 fraction bits: 100 * 65536 = 6553600.
constexpr int32_t kOpaque = 100 << 16;

nuvex::Movie* MovieOf(nuvex::Group* dock) {
    return dock ? dock->GetMovie() : nullptr;
}

// The component reference navigation shows, or null.
ComponentReference* PageReference(Page* page) {
    const auto it = page->GetComponentReferences().find(u"page");
    return it == page->GetComponentReferences().end() ? nullptr : it->second.get();
}

}  // namespace

void* Request::s_pvSwigType = nullptr;

// Gives the old page the direction opposite to the new one's, so Left yields Right. None and
// Refresh have no opposite and stay as they are; a value not listed becomes Arbitrary.
NavigateDirection MirrorDirection(NavigateDirection direction) {
    switch (direction) {
        case NavigateDirection_None:
        case NavigateDirection_Refresh:
            return direction;
        case NavigateDirection_Left:
            return NavigateDirection_Right;
        case NavigateDirection_Right:
            return NavigateDirection_Left;
        case NavigateDirection_Front:
            return NavigateDirection_Back;
        case NavigateDirection_Back:
            return NavigateDirection_Front;
        default:
            return NavigateDirection_Arbitrary;
    }
}

Request::Request(Navigation* navigation, PageGroup* group, Page* page, nuvex::Group* dock,
                 const corvane::URL& url, Request* previous, const corvane::URL& externalScriptPath)
    : m_ScriptName(u"_request"),
      m_Navigation(navigation),
      m_Dock(dock),
      m_PageGroup(group),
      m_Page(page),
      m_URL(url),
      m_PreviousRequest(previous),
      m_ExternalScriptPath(externalScriptPath) {}

// Cleanup runs only if a component was set and not yet released, so an owner that calls Cleanup
// and then deletes the request does not detach the page twice. Deleting the previous request takes
// down whatever chain is left behind it.
Request::~Request() {
    EndScriptLifeline();
    if (m_Component.Get() || m_Component.Expired()) Cleanup();
    DisconnectFromDock();
    delete m_PreviousRequest;
}

corvane::SwigScriptObject Request::CreateScriptObject() {
    return {s_pvSwigType, this, 0, corvane::ScriptLifelineRef(GetScriptLifeline())};
}

// Passes ownership to the caller, who must clean up and delete the request or retire it. A second
// call returns null.
Request* Request::TakePreviousRequest() {
    Request* previous = m_PreviousRequest;
    m_PreviousRequest = nullptr;
    // A request superseded before it began no longer waits for the one before
    // it to go out: that one may be cleaned up only later, after its
    // navigate-out has completed, and must not begin this one then.
    if (previous) previous->m_NavigatedOut.Disconnect(this, &Request::NavigateIn);
    return previous;
}

void Request::Trace(const BString& text) {
    Log::IScopedLog* log = m_Navigation->GetLog();
    if (log && log->IsEnabled(0)) log->BeginMessage(0)->Stream() << text;
}

// Dialogs and input stay off until OnNavigatedIn finds this request still current, or until
// attaching the page fails.
void Request::Begin(bool hideOldPage) {
    m_nStartTick = GetTickCount();
    Trace(u"Beginning request");
    Trace(u"Canceling current dialogs and disabling new ones");
    INavigationHost* host = m_Navigation->GetHost();
    host->EnableDialogs(false);
    host->EnableInput(false);
    host->ClearSavedSoftkeys();
    // The completion steps wait for update events of the dock, so updates are forced until
    // OnNavigateInComplete turns this off.
    if (nuvex::Movie* movie = MovieOf(m_Dock.Get())) movie->ForceUpdateEnable(true);

    if (m_PreviousRequest) {
        // At most this request and one before it stay alive. One whose events
        // may still be on the stack goes at the next update of the dock.
        if (Request* oldest = m_PreviousRequest->TakePreviousRequest()) {
            if (m_Navigation->IsRunningPending() || m_Navigation->IsBusy()) {
                m_Navigation->Retire(oldest);
            } else {
                oldest->Cleanup();
                delete oldest;
            }
        }
        ShellComponent* shown = m_PreviousRequest->m_Component.Get();
        if (hideOldPage && shown) {
            shown->GetOpacity().Set(corvane::fixed::FromRaw(0));
            shown->SetVisible(false);
        }
        // For front and back the new page comes in first and OnNavigatedIn then sends the old one
        // out. For the others the old page leaves first: with Left it gets Right, and NavigateIn
        // follows from its event. The connection must come before NavigateOut, so that the
        // completion cannot be missed.
        if (m_Direction != NavigateDirection_Front && m_Direction != NavigateDirection_Back) {
            m_PreviousRequest->m_NavigatedOut.Connect(this, &Request::NavigateIn);
            m_PreviousRequest->NavigateOut(MirrorDirection(m_Direction));
            return;
        }
    }
    NavigateIn();
}

void Request::NavigateIn() {
    // The previous request lives on until this one is in, so its event must not start this request
    // a second time.
    if (m_PreviousRequest) m_PreviousRequest->m_NavigatedOut.Disconnect(this, &Request::NavigateIn);
    ComponentReference* reference = PageReference(m_Page);
    INavigationHost* host = m_Navigation->GetHost();
    nuvex::Group* dock = m_Dock.Get();
    if (!reference || !host || !dock) return;

    corvane::URL package(reference->GetNuvexPath());
    m_URL.GetParametersForSWIG().AppendParameters(package.GetParametersForSWIG());

    auto* component = new ShellComponent;
    // Held weakly because the component can go before the request does; later handlers test for
    // that.
    m_Component = corvane::ScriptWeakPtr<ShellComponent>(component);
    try {
        host->AttachPage(reference, component, dock, m_Direction != NavigateDirection_Back, this);
    } catch (const std::exception& e) {
        // The page cannot be shown: the old one stays and the shell takes
        // input and dialogs again rather than waiting for a page that never
        // comes.
        if (Log::IScopedLog* log = m_Navigation->GetLog())
            log->BeginMessage(3)->Stream()
                << u"Unable to attach the page " << m_URL.ToString() << u": " << e.what();
        // Attached before the character failed: the package reference it took
        // goes with it.
        if (component->GetParent()) host->DetachPage(reference, component, dock, this);
        host->DisposeComponent(component);
        // With the pointer cleared, the destructor does not try to detach and dispose of the
        // component again.
        m_Component = {};
        host->EnableDialogs(true);
        host->EnableInput(true);
        return;
    }
    m_Navigation->SetTitle(host->LocalizeText(m_Page->GetTitleText()));
    // The page stays transparent until its first update, when OnNavigatedIn makes it opaque.
    component->GetOpacity().Set(corvane::fixed::FromRaw(0));
    UpdateEventOf(component).Connect(this, &Request::OnNavigatedIn);
    if (m_ExternalScriptPath.ToString().length() != 0)
        LoadEventOf(component).Connect(this, &Request::RunPageScript);
}

void Request::RunPageScript(corvane::SwigScriptObject) {
    ShellComponent* component = m_Component.Get();
    if (!component) return;
    // Disconnected first, so the script runs once even if the component loads again.
    LoadEventOf(component).Disconnect(this, &Request::RunPageScript);
    nuvex::MovieClip* clip = component->GetComponentClip();
    lua_State* L = clip ? (clip->GetLuaState() ? clip->GetLuaState() : clip->GetLUAState()) : nullptr;
    if (!L) return;
    // Marks the navigation busy while script code runs, so that a Begin called from inside it
    // retires the oldest request instead of deleting it under its own events.
    Navigation::BusyScope busy(m_Navigation);
    if (!nuvex::LuaLoadFile(L, m_ExternalScriptPath.ToString())) return;
    // The loaded chunk is called with no arguments and no results; on failure the error message is
    // left on the Lua stack for LuaError.
    if (lua_pcall(L, 0, 0, 0) != 0) nuvex::LuaError(L);
}

// Handles the first update of the new component and then disconnects, as the steps below must run
// once per request.
void Request::OnNavigatedIn(corvane::SwigScriptObject) {
    ShellComponent* component = m_Component.Get();
    if (!component) return;
    component->GetOpacity().Set(corvane::fixed::FromRaw(kOpaque));
    UpdateEventOf(component).Disconnect(this, &Request::OnNavigatedIn);
    Navigation::BusyScope busy(m_Navigation);
    // A superseded request must not switch these on again, because the newer one has turned them
    // off for its own page.
    if (m_Navigation->GetCurrentRequest() == this) {
        if (Log::IScopedLog* log = m_Navigation->GetLog(); log && log->IsEnabled(0)) {
            log->BeginMessage(0)->Stream()
                << u"Current request has navigated in ("
                << static_cast<unsigned long>(GetTickCount() - m_nStartTick) << u"), enabling dialogs\n";
        }
        m_Navigation->GetHost()->EnableDialogs(true);
        m_Navigation->GetHost()->EnableInput(true);
    }
    if (m_PreviousRequest &&
        (m_Direction == NavigateDirection_Front || m_Direction == NavigateDirection_Back))
        m_PreviousRequest->NavigateOut(MirrorDirection(m_Direction));
    // Tells NavigateComplete that the phase now ending is the way in.
    m_bNavigatingOut = false;
    // With handlers, the request stays in this phase until NavigateComplete is called, which lets
    // an animation take its time. Without them it is completed here at once.
    if (NavigateInFrom.HasHandlers()) {
        if (m_Navigation->OnBackgroundAnimate.HasHandlers())
            m_Navigation->OnBackgroundAnimate.Fire(m_Direction);
        NavigateInFrom.Fire(m_Direction);
    } else {
        NavigateComplete();
    }
}

void Request::NavigateOut(NavigateDirection direction) {
    // Set before firing, since a handler may call NavigateComplete right away.
    m_bNavigatingOut = true;
    if (NavigateOutTo.HasHandlers()) {
        Navigation::BusyScope busy(m_Navigation);
        NavigateOutTo.Fire(direction);
    } else {
        NavigateComplete();
    }
}

// Ends the current phase at the dock's next update rather than inside the caller, because the
// steps that follow can delete the previous request. Without a dock nothing is scheduled.
void Request::NavigateComplete() {
    nuvex::Group* dock = m_Dock.Get();
    if (!dock) return;
    if (m_bNavigatingOut) {
        UpdateEventOf(dock).Connect(this, &Request::OnNavigateOutComplete);
    } else {
        if (nuvex::Movie* movie = dock->GetMovie()) movie->UpdateReset();
        UpdateEventOf(dock).Connect(this, &Request::OnNavigateInComplete);
    }
}

void Request::OnNavigateOutComplete(corvane::SwigScriptObject) {
    if (nuvex::Group* dock = m_Dock.Get())
        UpdateEventOf(dock).Disconnect(this, &Request::OnNavigateOutComplete);
    Trace(BString(u"Navigate out complete: ") + m_URL.ToString());
    // The next request listens here only if it waits for this page to leave. This request is not
    // freed now; the next one does that once it is in.
    if (m_NavigatedOut.HasHandlers()) {
        Navigation::BusyScope busy(m_Navigation);
        m_NavigatedOut.Fire();
    }
}

void Request::OnNavigateInComplete(corvane::SwigScriptObject) {
    if (nuvex::Group* dock = m_Dock.Get())
        UpdateEventOf(dock).Disconnect(this, &Request::OnNavigateInComplete);
    Trace(BString(u"Navigate in complete: ") + m_URL.ToString());
    if (Request* previous = TakePreviousRequest()) {
        previous->Cleanup();
        delete previous;
    }
    nuvex::Movie* movie = MovieOf(m_Dock.Get());
    if (movie) movie->UpdateReset();
    // Only the current request may end the forced updates, as a newer one still depends on them.
    if (m_Navigation->GetCurrentRequest() == this && movie) movie->ForceUpdateEnable(false);
    m_bNavigatedIn = true;
}

// Either handler may still be waiting for an update; left connected, the dock would call a deleted
// request.
void Request::DisconnectFromDock() {
    nuvex::Group* dock = m_Dock.Get();
    if (!dock) return;
    UpdateEventOf(dock).Disconnect(this, &Request::OnNavigateInComplete);
    UpdateEventOf(dock).Disconnect(this, &Request::OnNavigateOutComplete);
}

// Releases the page in one of three states: component alive, component already gone, or none set.
// Clearing m_Component makes a repeated call fall into the last case. The dock handlers go first,
// so no completion arrives for a page being taken down.
void Request::Cleanup() {
    INavigationHost* host = m_Navigation->GetHost();
    DisconnectFromDock();
    if (ShellComponent* component = m_Component.Get()) {
        if (host) {
            // Without its dock only the component itself is left to go.
            if (nuvex::Group* dock = m_Dock.Get())
                host->DetachPage(PageReference(m_Page), component, dock, this);
            host->DisposeComponent(component);
        } else {
            // Without a host there is nobody to dispose of the component, so the request deletes
            // it itself.
            delete component;
        }
        m_Component = {};
        Trace(u"Finished cleaning up a request");
    } else if (m_Component.Expired()) {
        m_Component = {};
        Trace(u"Cleaned up a request whose page had gone");
    } else {
        Trace(u"Cleaned up a request that was never begun");
    }
    if (host) host->SetCompactionPending();
}

}  // namespace Veltra

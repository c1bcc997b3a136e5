// One navigation from the page on screen to a new page. The request switches
// input and dialogs off, lets the old page's scripts animate it out, attaches
// the new page's component under the dock, runs the page's external script,
// lets the new page's scripts animate it in, and finally detaches the old
// page. Every step that waits for scripts continues at the next engine update
// of the dock. UI thread only.
#pragma once

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/URL.h"
#include "corvane/event.h"
#include "veltra/IScriptObject.h"

namespace nuvex {
class Component;
class Group;
}  // namespace nuvex

namespace Veltra {

class Navigation;
class Page;
class PageGroup;
class ShellComponent;

enum NavigateDirection : int {
    NavigateDirection_None = 0,
    NavigateDirection_Refresh = 1,
    NavigateDirection_Left = 2,
    NavigateDirection_Right = 3,
    NavigateDirection_Front = 4,
    NavigateDirection_Back = 5,
    NavigateDirection_Arbitrary = 6,
};

// The direction the page going out moves in: None and Refresh stay, Left and
// Right swap, Front and Back swap, anything else is Arbitrary.
NavigateDirection MirrorDirection(NavigateDirection direction);

class Request final : public IScriptObject, public corvane::ScriptTracked {
public:
    // navigation: the owner whose host, log and current request the steps use.
    Request(Navigation* navigation, PageGroup* group, Page* page, nuvex::Group* dock, const corvane::URL& url,
            Request* previous, const corvane::URL& externalScriptPath);
    // Deletes the previous request. Handlers on the dock always go; a
    // component still attached is cleaned up first, so that nothing keeps
    // pointing at the request.
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    void Begin(bool hideOldPage);
    // The running animation of this request has finished; the next step runs
    // at the next update of the dock.
    void NavigateComplete();
    void NavigateOut(NavigateDirection direction);
    void Cleanup();

    PageGroup* GetPageGroup() const { return m_PageGroup; }
    Page* GetPage() const { return m_Page; }
    // The request's own URL, which lives as long as the request.
    const corvane::URL& GetURL() const { return m_URL; }
    corvane::URL& GetURL() { return m_URL; }
    Request* GetPreviousRequest() const { return m_PreviousRequest; }
    bool HasPreviousRequest() const { return m_PreviousRequest != nullptr; }
    NavigateDirection GetDirection() const { return m_Direction; }
    // The page's component; null before it is attached and once it has gone.
    ShellComponent* GetComponent() const { return m_Component.Get(); }
    bool IsNavigatingOut() const { return m_bNavigatingOut; }
    // True once the page has navigated in completely: its scripts' animation
    // is done and the page before it has gone.
    bool HasNavigatedIn() const { return m_bNavigatedIn; }
    // Takes the previous request out (the caller owns it then).
    Request* TakePreviousRequest();

    corvane::SwigScriptObject CreateScriptObject() override;
    Bstrlib::BString GetName() override { return m_ScriptName; }
    static void* s_pvSwigType;

    // Fired with the direction once the page has navigated in; a handler
    // calls NavigateComplete when its animation is done.
    corvane::event<void(unsigned int)> NavigateInFrom;
    // Fired with the direction when a newer request sends this page out.
    corvane::event<void(unsigned int)> NavigateOutTo;

private:
    void NavigateIn();
    void RunPageScript(corvane::SwigScriptObject component);
    void OnNavigatedIn(corvane::SwigScriptObject component);
    void OnNavigateInComplete(corvane::SwigScriptObject dock);
    void OnNavigateOutComplete(corvane::SwigScriptObject dock);
    void DisconnectFromDock();
    void Trace(const Bstrlib::BString& text);

    Bstrlib::BString m_ScriptName;
    // Fired once this request's navigate-out has completed.
    corvane::event<void()> m_NavigatedOut;
    bool m_bNavigatingOut = false;
    bool m_bNavigatedIn = false;
    Navigation* m_Navigation;
    // The dock and the page's component may go before the request (a script
    // can detach and drop them): both are used only while they live.
    corvane::ScriptWeakPtr<nuvex::Group> m_Dock;
    PageGroup* m_PageGroup;
    Page* m_Page;
    corvane::URL m_URL;
    NavigateDirection m_Direction = NavigateDirection_None;
    Request* m_PreviousRequest;
    corvane::ScriptWeakPtr<ShellComponent> m_Component;
    corvane::URL m_ExternalScriptPath;
    unsigned long m_nStartTick = 0;
};

}  // namespace Veltra

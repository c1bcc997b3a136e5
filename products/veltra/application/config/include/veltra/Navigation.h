// The shell's single navigator between pages: it owns the page tree read
// from "veltra.xml" (page URLs below "Veltra://"), resolves page URLs, keeps
// the current URL and the history, starts a request for every accepted
// navigation, turns "shell.page" URLs into program starts, and holds the
// title-bar and tab-tray state that page scripts show. UI thread only.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <memory>
#include <vector>

#include "corvane/IBinarySerializable.h"
#include "corvane/Log.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/URL.h"
#include "corvane/event.h"
#include "corvane/fixed.h"
#include "nuvex/swig/OutParam.h"
#include "veltra/IConfigurationElement.h"
#include "veltra/PageGroup.h"
#include "veltra/Request.h"
#include "veltra/services/machine_status/Store.h"

namespace nuvex {
class Component;
class Group;
class Movie;
}  // namespace nuvex

namespace Veltra {

class ComponentReference;
class IScriptObject;

// What navigation needs of the Application that holds it. The Application
// gives one at launch; without it no navigation starts.
class INavigationHost {
public:
    // The Application's input switch.
    virtual void EnableInput(bool on) = 0;
    // Empties both stacks of saved soft keys; the current ones stay.
    virtual void ClearSavedSoftkeys() = 0;
    // Dialogs: cancel the pending ones and refuse new ones (false), or accept
    // them again (true).
    virtual void EnableDialogs(bool on) = 0;
    // Compacts the heap after the next idle frame.
    virtual void SetCompactionPending() = 0;
    // Posts the frame request with these flags to the main window.
    virtual void RequestFrames(unsigned flags) = 0;
    // Text that begins with "[[" taken from the root movie's locale.
    virtual Bstrlib::BString LocalizeText(const Bstrlib::BString& text) = 0;
    // Page::Attach and Page::Detach.
    virtual bool AttachPage(ComponentReference* reference, nuvex::Component* component, nuvex::Group* parent,
                            bool append, IScriptObject* published) = 0;
    virtual bool DetachPage(ComponentReference* reference, nuvex::Component* component, nuvex::Group* parent,
                            IScriptObject* published) = 0;
    // Deletes a detached component; one that still waits to leave its
    // parent (detached while the parent's children are walked) goes once
    // the walk is over.
    virtual void DisposeComponent(nuvex::Component* component) = 0;

protected:
    ~INavigationHost() = default;
};

// The base of every page URL.
inline constexpr char16_t kPageURLBase[] = u"Veltra://";

class Navigation : public IConfigurationElement, public corvane::ScriptTracked {
public:
    Navigation();
    // Navigates the current request out with Arbitrary, then deletes it (and
    // its previous one), the page tree and the history.
    ~Navigation() override;
    Navigation(const Navigation&) = delete;
    Navigation& operator=(const Navigation&) = delete;

    // A page group becomes the top-level group (an earlier one is deleted)
    // and the page URLs are assigned from "Veltra://"; other objects are not
    // kept.
    void AddConfiguredElement(ConfigurationElementKind kind, const Bstrlib::BString& name,
                              std::unique_ptr<IConfigurationElement> element) override;
    // Takes the reader's store, then walks the children.
    void ReadConfiguredElement(IConfigurationReader& reader) override;

    // Null until the configuration gave one.
    PageGroup* GetTopLevelPageGroup() const { return m_TopLevelGroup.get(); }
    Veltra::Services::MachineStatus::Store* GetStore() const { return m_store.get(); }

    // Given by the Application at launch: its host side, root movie and the
    // "navigation" log.
    void SetHost(INavigationHost* host, nuvex::Movie* rootMovie, boost::intrusive_ptr<Log::IScopedLog> log);
    INavigationHost* GetHost() const { return m_host; }
    Log::IScopedLog* GetLog() const { return m_log.get(); }

    // With history and keeping the old page; with the given history and
    // keeping the old page; or with both given. False for a refusal, with
    // its text in the log.
    bool Navigate(const corvane::URL& url);
    bool Navigate(const corvane::URL& url, bool addToHistory);
    bool Navigate(const corvane::URL& url, bool addToHistory, bool hideOldPage);
    // A navigation asked for while a request's event or page script runs is
    // checked at once and started once that has returned.
    bool NavigateInternal(const corvane::URL& url, bool addToHistory, bool hideOldPage);
    // Returns to the last history entry; the entry goes even when that
    // navigation is refused.
    bool NavigateBack();
    // Unless an OnNavigateHome handler claims it: the lowest-Order visible
    // page of the top-level group, with the history cleared and the old page
    // hidden at once.
    void NavigateHome();
    void PushOntoHistory(const corvane::URL& url);

    // Resolves the URL's path below group: group names separated by '/' or
    // '\', then a page name (one with a '.'); a path ending with a group
    // means that group's first Default page by Order.
    static bool FindPage(corvane::URL url, PageGroup* group, PageGroup*& outGroup, Page*& outPage);
    // A "shell.page" URL with a "command" parameter starts that program with
    // "parameters" as its command line: answers whether it was such a URL.
    // started tells whether the program started.
    bool ShellOut(corvane::URL url, bool& started);
    // The "GizmoDock" group below the root movie's root; throws
    // std::runtime_error when there is none.
    nuvex::Group* GetGizmoDock();

    Request* GetCurrentRequest() const { return m_CurrentRequest.get(); }
    corvane::URL GetCurrentURL() const { return m_CurrentURL; }
    const std::vector<corvane::URL>& GetHistory() const { return m_History; }

    void SetTitle(const Bstrlib::BString& title);
    const Bstrlib::BString& GetTitle() const { return m_Title; }
    // The setters fire their event also for an unchanged value.
    bool GetTabVisibility() const { return m_bTabVisibility; }
    void SetTabVisibility(bool visible);
    corvane::fixed GetTabTrayOpacity() const { return m_TabTrayOpacity; }
    void SetTabTrayOpacity(corvane::fixed opacity);
    bool GetTitlebarVisibility() const { return m_bTitlebarVisibility; }
    void SetTitlebarVisibility(bool visible);

    // Stores the object's bytes as a new memory value of the store and names
    // that value in the URL's parameter.
    bool SerializeToURLParameter(corvane::URL& url, const Bstrlib::BString& name,
                                 IBinarySerializable* object);
    // The object reads the value the URL's parameter names; false when the
    // parameter is missing or empty.
    bool DeserializeFromURLParameter(corvane::URL& url, const Bstrlib::BString& name,
                                     IBinarySerializable* object);

    // Counts a running request event or page script: navigations asked for
    // meanwhile wait until the outermost one has returned.
    class BusyScope {
    public:
        explicit BusyScope(Navigation* navigation);
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        Navigation* m_navigation;
    };
    // A request that must go while one of its events may still be on the
    // stack: it is cleaned up and deleted at the next update of the dock.
    void Retire(Request* request);
    // True while navigations asked for by handlers run.
    bool IsRunningPending() const { return m_bRunningPending; }
    bool IsBusy() const { return m_nBusy > 0; }

    corvane::event<void(unsigned int)> OnNavigate;
    corvane::event<void()> OnTabVisibilityChanged;
    corvane::event<void()> OnTabTrayOpacityChanged;
    corvane::event<void()> OnTitleChanged;
    corvane::event<void()> OnTitlebarVisibilityChanged;
    corvane::event<void(out_param<bool>)> OnNavigateHome;
    corvane::event<void(unsigned int)> OnBackgroundAnimate;

    static void* s_pvSwigType;

private:
    struct PendingNavigation {
        corvane::URL url;
        bool addToHistory;
        bool hideOldPage;
    };

    void Trace(int level, const Bstrlib::BString& text);
    void RunPendingNavigations();
    void OnDockUpdate(corvane::SwigScriptObject dock);
    void DeleteRetired();

    std::unique_ptr<PageGroup> m_TopLevelGroup;
    boost::intrusive_ptr<Veltra::Services::MachineStatus::Store> m_store;

    INavigationHost* m_host = nullptr;
    nuvex::Movie* m_RootMovie = nullptr;
    boost::intrusive_ptr<Log::IScopedLog> m_log;
    std::vector<corvane::URL> m_History;
    corvane::URL m_CurrentURL;
    std::unique_ptr<Request> m_CurrentRequest;
    Bstrlib::BString m_Title;
    bool m_bTabVisibility = false;
    corvane::fixed m_TabTrayOpacity = corvane::fixed::FromRaw(100 << 16);
    bool m_bTitlebarVisibility = true;

    int m_nBusy = 0;
    bool m_bRunningPending = false;
    bool m_bClosing = false;
    std::vector<PendingNavigation> m_Pending;
    std::vector<std::unique_ptr<Request>> m_Retired;
    nuvex::Group* m_RetiredDock = nullptr;
};

}  // namespace Veltra

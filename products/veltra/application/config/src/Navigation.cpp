/*
 * Resolves page URLs against the tree of page groups and runs the navigations between pages.
 * NavigateInternal is the common path: it turns away or redirects what needs no page change, looks
 * up page and dock, and then records history and replaces the current request, handing the old one
 * to the new. A navigation asked for while another is running is queued, and the outermost
 * BusyScope starts the queue when it ends. Requests given to Retire are deleted at a dock update
 * or with the navigation, not inside that call.
 */
#include "veltra/Navigation.h"

#include <stdexcept>

#include "ConfiguredObjects.h"
#include "nuvex/Asset.h"
#include "nuvex/Component.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Node.h"
#include "platform/clock.h"
#include "platform/handles.h"
#include "platform/process.h"

using Bstrlib::BString;

namespace Veltra {
using detail::UpdateEventOf;

void* Navigation::s_pvSwigType = nullptr;

Navigation::Navigation() = default;

Navigation::~Navigation() {
    EndScriptLifeline();
    // From here NavigateInternal refuses and the queue no longer runs, so handlers called during
    // the teardown cannot start a request.
    m_bClosing = true;
    m_Pending.clear();
    if (m_CurrentRequest) m_CurrentRequest->NavigateOut(NavigateDirection_Arbitrary);
    m_CurrentRequest.reset();
    DeleteRetired();
    m_History.clear();
    // Last, because the requests hold plain pointers to groups and pages of this tree.
    m_TopLevelGroup.reset();
}

void Navigation::AddConfiguredElement(ConfigurationElementKind, const BString&,
                                      std::unique_ptr<IConfigurationElement> element) {
    std::unique_ptr<PageGroup> group = detail::TakeAs<PageGroup>(element);
    if (!group) return;
    m_TopLevelGroup = std::move(group);
    // The group arrives with its whole subtree read, so one call from the base URL at level 0
    // places the entire tree. It needs m_store, which ReadConfiguredElement sets before it starts
    // the walk.
    m_TopLevelGroup->AssignURLs(corvane::URL(kPageURLBase), 0, m_store.get());
}

void Navigation::ReadConfiguredElement(IConfigurationReader& reader) {
    m_store = reader.GetStore();
    reader.DeserializeConfiguration(*this);
}

void Navigation::SetHost(INavigationHost* host, nuvex::Movie* rootMovie,
                         boost::intrusive_ptr<Log::IScopedLog> log) {
    m_host = host;
    m_RootMovie = rootMovie;
    m_log = std::move(log);
}

void Navigation::Trace(int level, const BString& text) {
    if (m_log && m_log->IsEnabled(level)) m_log->BeginMessage(level)->Stream() << text;
}

bool Navigation::Navigate(const corvane::URL& url) {
    return NavigateInternal(url, true, false);
}

bool Navigation::Navigate(const corvane::URL& url, bool addToHistory) {
    return NavigateInternal(url, addToHistory, false);
}

bool Navigation::Navigate(const corvane::URL& url, bool addToHistory, bool hideOldPage) {
    return NavigateInternal(url, addToHistory, hideOldPage);
}

// True means the navigation was accepted: a page change has begun, a program was started, or the
// navigation waits in the queue. False leaves history, current URL and current request as they
// were.
bool Navigation::NavigateInternal(const corvane::URL& url, bool addToHistory, bool hideOldPage) {
    corvane::URL target(url);
    if (m_log && m_log->IsEnabled(0)) {
        m_log->BeginMessage(0)->Stream()
            << u"[Veltra][Navigation][" << static_cast<unsigned long>(GetTickCount()) << u"] Navigating to "
            << target.ToString();
    }
    if (m_bClosing) return false;

    // Before the first navigation there is no page to compare with: an empty
    // URL would match "Veltra://" itself.
    corvane::URL current(m_CurrentURL);
    // The parameters count too: the same page with x=1 and then x=2 is a new navigation, while x=1
    // twice is refused.
    if (current.GetType() != corvane::URLType_Empty &&
        corvane::URL::GetRelationship(current, target) == corvane::URLRelationships_Same &&
        current.GetParametersForSWIG() == target.GetParametersForSWIG()) {
        Trace(2, u"last page is equal to current page");
        return false;
    }

    bool started = false;
    if (ShellOut(target, started)) {
        if (!started) {
            Trace(3, BString(u"Unable to start the program of the shell-out ") + target.ToString());
            return false;
        }
        Trace(
            2,
            u"shouldn't add a shell-out to history since by the time you back to Veltra, it's as if you went "
            u"\"back\"");
        return true;
    }

    PageGroup* group = nullptr;
    Page* page = nullptr;
    // A page without a "page" component could never be shown: it is refused
    // like one that does not exist.
    if (!FindPage(target, m_TopLevelGroup.get(), group, page) ||
        !page->GetComponentReferences().count(u"page")) {
        Trace(3, BString(u"Unable to find page to navigate to: ") + target.ToString());
        return false;
    }
    if (!page->GetVisibility()) return false;

    // Everything the request needs is looked for before anything changes.
    if (!m_host) {
        Trace(3, u"Navigation::Navigate has no application to navigate in");
        return false;
    }
    nuvex::Group* dock = nullptr;
    try {
        dock = GetGizmoDock();
    } catch (const std::runtime_error& e) {
        if (m_log && m_log->IsEnabled(3)) m_log->BeginMessage(3)->Stream() << e.what();
        return false;
    }

    if (m_nBusy > 0) {
        Trace(0, BString(u"Navigation waits for the running handler: ") + target.ToString());
        // Queued with its arguments, since the checks run again against the state of that later
        // moment; true here does not promise that the page will be shown.
        m_Pending.push_back({target, addToHistory, hideOldPage});
        return true;
    }
    // Held to the end of the function, so navigations from handlers fired below cannot replace
    // m_CurrentRequest, and request stays valid after Begin.
    BusyScope busy(this);

    Trace(0, u"navigate direction: 0");
    // History takes the page being left, not the target: going from A to B stores A. The very
    // first navigation has nothing to store.
    if (addToHistory && corvane::URL(m_CurrentURL).GetType() != corvane::URLType_Empty)
        m_History.push_back(m_CurrentURL);
    m_CurrentURL = target;
    m_host->RequestFrames(2);

    Request* previous = m_CurrentRequest.release();
    m_CurrentRequest =
        std::make_unique<Request>(this, group, page, dock, target, previous, page->GetExternalScriptPath());
    Request* request = m_CurrentRequest.get();
    OnNavigate.Fire(0);
    request->Begin(hideOldPage);

    // Moves up or down the tree clear the title, others show the page's own, and without a
    // previous request the title stays as it is.
    if (Request* before = request->GetPreviousRequest()) {
        const corvane::URLRelationships relation =
            corvane::URL::GetRelationship(request->GetURL(), before->GetURL());
        if (relation == corvane::URLRelationships_Ancestor ||
            relation == corvane::URLRelationships_Descendant)
            SetTitle(BString());
        else
            SetTitle(m_host->LocalizeText(page->GetTitleText()));
    }
    SetTitlebarVisibility(true);
    SetTabTrayOpacity(corvane::fixed::FromRaw(100 << 16));
    return true;
}

bool Navigation::NavigateBack() {
    if (m_History.empty()) return false;
    // A copy, because pop_back destroys the entry. With A, B stored and C on screen this goes to B
    // and leaves A; the first false keeps C out of the history.
    const corvane::URL last = m_History.back();
    m_History.pop_back();
    return NavigateInternal(last, false, false);
}

void Navigation::NavigateHome() {
    bool handled = false;
    {
        const out_param<bool> flag(&handled);
        OnNavigateHome.Fire(flag);
    }
    if (handled) return;

    Page* home = nullptr;
    if (m_TopLevelGroup) {
        // Ascending Order, so with a hidden page at 1 and visible ones at 2 and 3 the one at 2 is
        // home. Pages of child groups are not considered.
        for (const auto& [order, page] : m_TopLevelGroup->GetOrderedPages()) {
            if (page->GetVisibility()) {
                home = page;
                break;
            }
        }
    }
    if (!home) {
        Trace(3, u"Navigation::NavigateHome found no visible page to go home to");
        return;
    }
    m_History.clear();
    NavigateInternal(home->GetPath(), false, true);
}

void Navigation::PushOntoHistory(const corvane::URL& url) {
    m_History.push_back(url);
}

// Works on a copy of the URL, since each pop removes a directory: a/b/c.page enters groups a and
// b, then looks c.page up in b. An unknown directory ends the search with false and both outputs
// null.
bool Navigation::FindPage(corvane::URL url, PageGroup* group, PageGroup*& outGroup, Page*& outPage) {
    outGroup = nullptr;
    outPage = nullptr;
    while (group) {
        if (url.NeedsParse()) url.Parse();
        const BString segment = url.PopRootDirectory();
        if (segment.length() != 0) {
            const auto child = group->GetGroups().find(segment);
            if (child == group->GetGroups().end()) return false;
            group = child->second.get();
            continue;
        }
        const BString name = detail::RemainingName(url);
        // A URL that ends at a group means its default page, the first in Order when several are
        // marked; with none marked the lookup fails.
        if (name.length() == 0) {
            for (const auto& [order, page] : group->GetOrderedPages()) {
                if (page->GetDefault()) {
                    outPage = page;
                    break;
                }
            }
        } else {
            const auto page = group->GetPages().find(name);
            if (page != group->GetPages().end()) outPage = page->second.get();
        }
        if (outPage) outGroup = group;
        return outPage != nullptr;
    }
    return false;
}

// The return value says whether the URL is a shell-out at all, and started whether its program was
// created, so the caller can tell a failed start from an ordinary page. A shell.page without a
// command counts as an ordinary URL.
bool Navigation::ShellOut(corvane::URL url, bool& started) {
    started = false;
    BString file;
    if (!url.GetFileName(file) || !file.caselessEqual(BString(u"shell.page"))) return false;
    corvane::URLParameters& parameters = url.GetParametersForSWIG();
    const BString command = parameters.GetParameter(u"command");
    if (command.length() == 0) return false;
    const BString arguments = parameters.GetParameter(u"parameters");
    PROCESS_INFORMATION info{};
    started = CreateProcess(command, arguments, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                            &info) != FALSE;
    if (started) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    return true;
}

nuvex::Group* Navigation::GetGizmoDock() {
    if (nuvex::Group* dock = detail::FindSceneGroup(m_RootMovie, u"GizmoDock")) return dock;
    throw std::runtime_error("Navigation::Navigate could not find the nuvex group GizmoDock");
}

void Navigation::SetTitle(const BString& title) {
    // Stored before the event, so handlers already read the new value; the event fires even when
    // nothing has changed. The three setters below work the same way.
    m_Title = title;
    OnTitleChanged.Fire();
}

void Navigation::SetTabVisibility(bool visible) {
    m_bTabVisibility = visible;
    OnTabVisibilityChanged.Fire();
}

void Navigation::SetTabTrayOpacity(corvane::fixed opacity) {
    m_TabTrayOpacity = opacity;
    OnTabTrayOpacityChanged.Fire();
}

void Navigation::SetTitlebarVisibility(bool visible) {
    m_bTitlebarVisibility = visible;
    OnTitlebarVisibilityChanged.Fire();
}

// The URL carries just a generated name, and the object's bytes lie in the store under it with
// application lifetime. The parameter is added last, so a failed write leaves the URL unchanged.
bool Navigation::SerializeToURLParameter(corvane::URL& url, const BString& name,
                                         IBinarySerializable* object) {
    Veltra::Services::MachineStatus::IStorageProvider* memory =
        m_store ? m_store->GetProvider(Veltra::Services::MachineStatus::Lifetime::Application) : nullptr;
    if (!memory || !object) return false;
    const BString valueName = m_store->NewValueName();
    BinaryRegistryData bytes;
    object->ToBinaryData(bytes);
    if (!memory->SetBinaryValue(valueName, bytes)) return false;
    url.GetParametersForSWIG().AddParameter(name, valueName);
    return true;
}

bool Navigation::DeserializeFromURLParameter(corvane::URL& url, const BString& name,
                                             IBinarySerializable* object) {
    Veltra::Services::MachineStatus::IStorageProvider* memory =
        m_store ? m_store->GetProvider(Veltra::Services::MachineStatus::Lifetime::Application) : nullptr;
    if (!memory || !object) return false;
    const BString valueName = url.GetParametersForSWIG().GetParameter(name);
    if (valueName.length() == 0) return false;
    return object->FromBinaryData(memory->GetBinaryValue(valueName));
}

Navigation::BusyScope::BusyScope(Navigation* navigation) : m_navigation(navigation) {
    ++m_navigation->m_nBusy;
}

Navigation::BusyScope::~BusyScope() {
    if (--m_navigation->m_nBusy == 0) m_navigation->RunPendingNavigations();
}

void Navigation::RunPendingNavigations() {
    // The loop below also takes the navigations its own ones ask for.
    if (m_bRunningPending || m_bClosing) return;
    // A navigation run from here may end a BusyScope that calls back into this method; the flag
    // makes that call return, so the loop works through the queue in order without recursion.
    m_bRunningPending = true;
    while (!m_Pending.empty() && m_nBusy == 0) {
        const PendingNavigation next = m_Pending.front();
        m_Pending.erase(m_Pending.begin());
        NavigateInternal(next.url, next.addToHistory, next.hideOldPage);
    }
    m_bRunningPending = false;
}

void Navigation::Retire(Request* request) {
    if (!request) return;
    // Owned by the list from here on, even when no dock is found; it then goes with a later
    // DeleteRetired.
    m_Retired.emplace_back(request);
    nuvex::Group* dock = nullptr;
    try {
        dock = GetGizmoDock();
    } catch (const std::runtime_error&) {
    }
    if (!dock || m_RetiredDock) return;
    m_RetiredDock = dock;
    UpdateEventOf(dock).Connect(this, &Navigation::OnDockUpdate);
}

void Navigation::OnDockUpdate(corvane::SwigScriptObject) {
    DeleteRetired();
}

void Navigation::DeleteRetired() {
    if (m_RetiredDock) {
        UpdateEventOf(m_RetiredDock).Disconnect(this, &Navigation::OnDockUpdate);
        m_RetiredDock = nullptr;
    }
    std::vector<std::unique_ptr<Request>> retired;
    // Swapped out first, so a request retired during Cleanup lands in the member list for a later
    // update and does not disturb the loop.
    retired.swap(m_Retired);
    for (auto& request : retired) request->Cleanup();
}

}  // namespace Veltra

// Navigation between the pages of a small page tree, driven by real engine
// updates of the loaded root package: page URLs, history, home, shell-outs,
// requests and their script-driven steps, and data passed through URLs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nuvex/Component.h"
#include "nuvex/Library.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Node.h"
#include "platform/process.h"
#include "support/AppFixture.h"
#include "veltra/Navigation.h"
#include "veltra/Page.h"
#include "veltra/PageGroup.h"
#include "veltra/ShellComponent.h"

namespace Veltra::testing {
namespace {

using Bstrlib::BString;

// Top level: Clock (Order 2, Default), Mail (Order 1, hidden by the store),
// "Plain" (no '.'), Bare.page (no "page" reference); group Apps with Notes
// (Order 5) and Tasks (Order 3, Default), and Apps/Deep with Inner.page
// (Default). Pages of "Other.nx" are a second package.
std::string PageTree() {
    // Every page built here has a reference named "page", which a page needs to be navigable. The
    // default path carries a query, and its x=1.5 turns up later in the request's URL.
    auto page = [](const char* name, int order, bool isDefault, const char* package = "ui\\Pages.nx?x=1.5") {
        return std::string("<Page Name=\"") + name + "\" Order=\"" + std::to_string(order) + "\" Default=\"" +
               (isDefault ? "true" : "false") + "\" PackageName=\"p\" Title=\"T " + name +
               "\"><ComponentReference Name=\"page\" NuvexPath=\"" + package +
               "\" Component=\"Panel\"/></Page>\n";
    };
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<Application NuvexPath=\"ui\\Root.nx\">\n"
        "<Navigation><PageGroup Name=\"Top\">\n";
    text += page("Clock.page", 2, true) + page("Mail.page", 1, false) + page("Plain", 4, false);
    text += page("Other.page", 6, false, "ui\\Other.nx");
    text += "<Page Name=\"Bare.page\" Order=\"7\" PackageName=\"p\"/>\n";
    // A character the package lacks, and pages with an external script.
    text +=
        "<Page Name=\"Broken.page\" Order=\"8\" PackageName=\"p\"><ComponentReference Name=\"page\" "
        "NuvexPath=\"ui\\Pages.nx\" Component=\"NoSuch\"/></Page>\n";
    // The first letter picks the Order: 9 for Scripted, 10 for Failing. Both come after Clock's 2,
    // so neither can become the home page.
    for (const char* script : {"Scripted", "Failing"}) {
        text += std::string("<Page Name=\"") + script + ".page\" Order=\"" + (script[0] == 'S' ? "9" : "10") +
                "\" PackageName=\"p\" ExternalScriptPath=\"ui\\" + script +
                ".lua\"><ComponentReference Name=\"page\" NuvexPath=\"ui\\Pages.nx\" "
                "Component=\"Panel\"/></Page>\n";
    }
    text += "<PageGroup Name=\"Apps\">" + page("Notes.page", 5, false) + page("Tasks.page", 3, true);
    text += "<PageGroup Name=\"Deep\">" + page("Inner.page", 1, true) + "</PageGroup></PageGroup>\n";
    text += "</PageGroup></Navigation><DialogManager/></Application>\n";
    return text;
}

// Splits what is logged in two: text keeps only lines of level 2 and above and is cleared by tests
// before the step they check, while every keeps all lines since the listener was added.
class Recorder : public Log::ILogListener {
public:
    void Write(const boost::posix_time::ptime&, int level, const BString&, const BString& line) override {
        if (level >= 2) text += line.ToUtf8() + "\n";
        every += line.ToUtf8() + "\n";
    }
    std::string text;
    std::string every;  // of every level
};

class NavigationTest : public AppTest {
protected:
    // The order matters: packages, page tree, scripts and the hidden flag must be in place before
    // Launch. The listener is added after it, so messages of the launch itself are not recorded,
    // and the dock is looked up last, in the scene that is then active.
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Root.nx"));
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Pages.nx"));
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Other.nx"));
        ASSERT_TRUE(WriteUtf16File(u"\\Windows\\veltra.xml", PageTree()));
        // A counter rather than a flag: one run leaves 1, and a second run in the same state would
        // leave 2.
        ASSERT_TRUE(WriteUtf16File(u"\\Windows\\ui\\Scripted.lua", "page_script = (page_script or 0) + 1"));
        // Two Lua statements on one line: the global is set first, then the error is raised, so
        // the global shows that the script ran up to its failure.
        ASSERT_TRUE(
            WriteUtf16File(u"\\Windows\\ui\\Failing.lua", "before_error = true error('page script fails')"));
        // Mail has the lowest Order of the top level, 1. Were it not hidden, going home would land
        // there and not on Clock, which several tests expect.
        App().GetStore()->SetIntValue(Veltra::Services::MachineStatus::Lifetime::Permanent,
                                      u"Veltra://Mail.page.hidden", 1);
        App().Launch();
        App().GetLogManager().AddListener(&m_log, 0, BString());
        m_nav = App().GetNavigation();
        nuvex::Asset* dock = nullptr;
        ASSERT_TRUE(App().GetMovie()->GetActiveScene()->FindFirst(u"GizmoDock", dock));
        m_dock = dynamic_cast<nuvex::Group*>(dock);
        ASSERT_NE(m_dock, nullptr);
    }
    // A test may already have destroyed the Application, so it is only asked for if it exists. The
    // listener is a member of this fixture and has to be off the log before the fixture goes. The
    // hidden flag is permanent, so it is reset through a store of its own, which needs no
    // Application.
    void TearDown() override {
        if (Application* app = Application::Existing()) app->GetLogManager().RemoveListener(&m_log);
        Veltra::Services::MachineStatus::Store store;
        store.SetIntValue(Veltra::Services::MachineStatus::Lifetime::Permanent, u"Veltra://Mail.page.hidden",
                          0);
        AppTest::TearDown();
    }

    // Navigate only starts a transition; engine updates carry it on. Tests therefore call this
    // between a navigation and the checks on its outcome.
    void Updates(int count) {
        for (int i = 0; i < count; ++i) App().UpdateAndRender(true);
    }
    // Counts the pages attached to the dock: 1 at rest, 2 while an old and a new page are both
    // held. It reads through m_dock, so it must not be called once the dock is deleted.
    size_t Shown() const { return m_dock->GetChildren()->size(); }
    BString PageOf(Request* request) const {
        return request ? request->GetPage()->GetPath().ToString() : BString();
    }

    Recorder m_log;
    Navigation* m_nav = nullptr;
    nuvex::Group* m_dock = nullptr;
};

TEST_F(NavigationTest, PageURLsResolveToPagesOrAreRefusedWithTheirText) {
    struct Case {
        const char16_t* url;
        const char16_t* page;  // null: refused
        // The text is searched for in the log, and an empty string is found in any text, so rows
        // with "" make no demand on the log. That includes the hidden Mail page, which is refused
        // with no message required.
        const char* log;
    } cases[] = {
        {u"Veltra://", u"Veltra://Clock.page", ""},
        {u"Veltra://Apps", u"Veltra://Apps\\Tasks.page", ""},
        {u"Veltra://Apps/Notes.page", u"Veltra://Apps\\Notes.page", ""},
        {u"Veltra://Apps\\Deep\\Inner.page", u"Veltra://Apps\\Deep\\Inner.page", ""},
        {u"Veltra://Apps/Deep", u"Veltra://Apps\\Deep\\Inner.page", ""},
        {u"Veltra://Plain", nullptr, "Unable to find page to navigate to: Veltra://Plain"},
        {u"Veltra://Nothing.page", nullptr, "Unable to find page to navigate to: Veltra://Nothing.page"},
        {u"Veltra://Apps/Nothing", nullptr, "Unable to find page to navigate to"},
        {u"Veltra://Bare.page", nullptr, "Unable to find page to navigate to: Veltra://Bare.page"},
        {u"Veltra://Mail.page", nullptr, ""},
    };
    // The cases run on one Application, each starting from the page the one before it left. The
    // two Deep rows show that a group URL is accepted even when it resolves to the page already
    // current.
    for (const Case& c : cases) {
        SCOPED_TRACE(BString(c.url).ToUtf8());
        m_log.text.clear();
        Request* before = m_nav->GetCurrentRequest();
        const bool accepted = m_nav->Navigate(corvane::URL(c.url), false);
        EXPECT_EQ(accepted, c.page != nullptr);
        if (c.page) {
            EXPECT_EQ(PageOf(m_nav->GetCurrentRequest()), BString(c.page));
        } else {
            // The pointer itself is compared: a refusal must leave the very same request current,
            // not an equal one.
            EXPECT_EQ(m_nav->GetCurrentRequest(), before);
        }
        EXPECT_NE(m_log.text.find(c.log), std::string::npos) << m_log.text;
        // Lets the transition finish, so that the next case does not begin in the middle of this
        // one.
        Updates(3);
    }
}

TEST_F(NavigationTest, HistoryBackAndHome) {
    EXPECT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Apps/Notes.page?a=1")));
    EXPECT_TRUE(m_nav->GetHistory().empty());
    Request* first = m_nav->GetCurrentRequest();
    EXPECT_FALSE(m_nav->Navigate(corvane::URL(u"Veltra://Apps/Notes.page?a=1")));  // same page, same query
    EXPECT_EQ(m_nav->GetCurrentRequest(), first);
    EXPECT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Apps/Notes.page?a=2")));  // another value
    EXPECT_NE(m_nav->GetCurrentRequest(), first);
    EXPECT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    // The entries are ?a=1 and ?a=2. Clock is current and not yet history, and the refused repeat
    // added nothing.
    ASSERT_EQ(m_nav->GetHistory().size(), 2u);
    Updates(4);

    EXPECT_TRUE(m_nav->NavigateBack());
    EXPECT_EQ(m_nav->GetCurrentURL().ToString(), BString(u"Veltra://Apps/Notes.page?a=2"));
    // Going back takes its entry off the history and does not add the page it left, so 2 becomes
    // 1.
    EXPECT_EQ(m_nav->GetHistory().size(), 1u);
    Updates(4);

    // A handler that claims Home keeps everything as it is.
    struct Claim {
        // Writing true to the out value is all it takes to stop NavigateHome; the handler does no
        // navigation of its own.
        static void Handle(out_param<bool> handled) { *handled.Slot() = true; }
    };
    m_nav->OnNavigateHome.Connect(&Claim::Handle);
    Request* current = m_nav->GetCurrentRequest();
    m_nav->NavigateHome();
    EXPECT_EQ(m_nav->GetCurrentRequest(), current);
    EXPECT_EQ(m_nav->GetHistory().size(), 1u);
    // The claim has to go before the next NavigateHome, or that call would be swallowed as well.
    m_nav->OnNavigateHome.Disconnect(&Claim::Handle);

    // Home: lowest visible Order (Mail is hidden, Clock is 2), history
    // cleared, the old page hidden at once.
    ShellComponent* old = current->GetComponent();
    // The old component is fetched before going home, because afterwards the current request is a
    // different one.
    ASSERT_NE(old, nullptr);
    m_nav->NavigateHome();
    EXPECT_EQ(PageOf(m_nav->GetCurrentRequest()), BString(u"Veltra://Clock.page"));
    EXPECT_TRUE(m_nav->GetHistory().empty());
    // No Updates call lies between NavigateHome and these checks, so the hiding is done by
    // NavigateHome itself and does not wait for the dock. The component still exists at this
    // point, as it has not been through an update.
    EXPECT_FALSE(old->GetVisible());
    EXPECT_EQ(old->GetOpacity().Get().Raw(), 0);
}

// The page tree has no shell.page: Navigate takes this URL as an order to start a program. It
// returns whether the start worked, and the current URL and the history stay as they were.
TEST_F(NavigationTest, ShellPageStartsItsProgramAndChangesNothing) {
    ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\tool.exe", {"true"}));
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    // Starts are counted relative to this point, so programs started earlier do not matter.
    const size_t starts = platform::ProcessStarts().size();
    EXPECT_TRUE(
        m_nav->Navigate(corvane::URL(u"Veltra://shell.page?command=\\Windows\\tool.exe&parameters=-x")));
    ASSERT_EQ(platform::ProcessStarts().size(), starts + 1);
    // The recorded command line holds the parameters alone, without the path of the program.
    EXPECT_EQ(platform::ProcessStarts().back().commandLine, u"-x");
    EXPECT_EQ(m_nav->GetCurrentURL().ToString(), BString(u"Veltra://Clock.page"));
    EXPECT_TRUE(m_nav->GetHistory().empty());

    m_log.text.clear();
    EXPECT_FALSE(m_nav->Navigate(corvane::URL(u"Veltra://shell.page?command=\\Windows\\missing.exe")));
    EXPECT_NE(m_log.text.find("Unable to start the program"), std::string::npos) << m_log.text;
    // With no command there is nothing to start, so the URL is refused. The count below covers
    // both refusals: neither added a start.
    EXPECT_FALSE(m_nav->Navigate(corvane::URL(u"Veltra://shell.page?parameters=-x")));
    EXPECT_EQ(platform::ProcessStarts().size(), starts + 1);
    EXPECT_TRUE(m_nav->GetHistory().empty());
}

TEST_F(NavigationTest, AMissingDockRefusesBeforeAnythingChanges) {
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    Request* current = m_nav->GetCurrentRequest();
    // The parent is kept now because the dock is about to leave it, and it is needed to attach the
    // dock again.
    nuvex::Asset* scene = m_dock->GetParent();
    ASSERT_TRUE(scene->Detach(m_dock));
    m_log.text.clear();
    EXPECT_FALSE(m_nav->Navigate(corvane::URL(u"Veltra://Apps")));
    EXPECT_NE(m_log.text.find("could not find the nuvex group GizmoDock"), std::string::npos);
    EXPECT_EQ(m_nav->GetCurrentRequest(), current);
    EXPECT_EQ(m_nav->GetCurrentURL().ToString(), BString(u"Veltra://Clock.page"));
    EXPECT_TRUE(m_nav->GetHistory().empty());
    // A detached dock belongs to whoever detached it, so it is handed back to the scene for the
    // scene to own.
    ASSERT_TRUE(scene->Attach(m_dock));
}

// A dock that goes while its page is shown (a script may detach and drop it)
// takes the page with it; the request neither uses nor frees either again.
TEST_F(NavigationTest, ADockThatGoesTakesItsPageAndTheRequestLetsBoth) {
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    Updates(3);
    Request* current = m_nav->GetCurrentRequest();
    ASSERT_NE(current->GetComponent(), nullptr);
    ASSERT_TRUE(m_dock->GetParent()->Detach(m_dock));
    // Detached first, so that the scene holds no pointer to the dock when it is deleted. Deleting
    // it destroys the page attached to it too.
    delete m_dock;
    m_dock = nullptr;
    // The request has learned of the page's end by itself: its pointer is null, not dangling.
    // NavigateComplete and the updates that follow must cope with that null.
    EXPECT_EQ(current->GetComponent(), nullptr);
    current->NavigateComplete();
    Updates(2);
    EXPECT_FALSE(m_nav->Navigate(corvane::URL(u"Veltra://Apps")));
    EXPECT_EQ(m_nav->GetCurrentRequest(), current);
    // The Application's end cleans the request up.
}

struct Animator {
    Request* request = nullptr;
    // Starts at a value that no test expects, so a direction of 0 can only have come from the
    // event.
    unsigned direction = 99;
    int calls = 0;
    void Out(unsigned d) {
        direction = d;
        ++calls;
    }
};

// Follows requests through the plain transition, one held by a NavigateOutTo handler, and one
// overtaken by further navigations. Input is off from Navigate until the new page has arrived.
TEST_F(NavigationTest, RequestsStepThroughDockUpdates) {
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    Request* first = m_nav->GetCurrentRequest();
    EXPECT_NE(first->GetComponent(), nullptr);  // attached during Begin
    EXPECT_EQ(Shown(), 1u);
    EXPECT_FALSE(App().IsInputEnabled());
    Updates(3);
    EXPECT_TRUE(App().IsInputEnabled());

    // Without handlers the old page goes after the next dock updates.
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Apps")));
    Updates(4);
    EXPECT_EQ(Shown(), 1u);
    EXPECT_FALSE(m_nav->GetCurrentRequest()->HasPreviousRequest());

    // A NavigateOutTo handler holds the new page back until NavigateComplete.
    Animator animator;
    Request* second = m_nav->GetCurrentRequest();
    second->NavigateOutTo.Connect(&animator, &Animator::Out);
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Apps/Notes.page")));
    // The event fires inside Navigate, before any update has run.
    EXPECT_EQ(animator.calls, 1);
    EXPECT_EQ(animator.direction, 0u);
    Updates(4);
    // Four updates were enough for the transition without a handler above, so a page still missing
    // here is being held back.
    EXPECT_EQ(m_nav->GetCurrentRequest()->GetComponent(), nullptr);
    // Called on the outgoing request, since it is that request's handler which holds up the
    // transition.
    second->NavigateComplete();
    Updates(4);
    EXPECT_NE(m_nav->GetCurrentRequest()->GetComponent(), nullptr);
    EXPECT_EQ(Shown(), 1u);

    // A third navigation while one animates cleans the oldest up at once.
    Request* third = m_nav->GetCurrentRequest();
    third->NavigateOutTo.Connect(&animator, &Animator::Out);
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    Request* fourth = m_nav->GetCurrentRequest();
    // The handler on third keeps it waiting, so it is still linked as the previous request of
    // fourth when the next navigation comes.
    EXPECT_EQ(fourth->GetPreviousRequest(), third);
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Apps/Notes.page")));
    EXPECT_EQ(m_nav->GetCurrentRequest()->GetPreviousRequest(), fourth);
    // The chain is cut to one step back: third is cleaned up during the Navigate above, so its
    // pointer must not be used from here on.
    EXPECT_FALSE(fourth->HasPreviousRequest());
    Updates(6);
    EXPECT_EQ(Shown(), 1u);
    // The page reference's parameters joined the request URL.
    EXPECT_EQ(m_nav->GetCurrentRequest()->GetURL().ToString(), BString(u"Veltra://Apps/Notes.page?x=1.5"));
}

struct InAnimator {
    int inFrom = 0;
    int background = 0;
    void In(unsigned) { ++inFrom; }
    void Background(unsigned) { ++background; }
};

// The counterpart to holding a page back on the way out: here the new page is attached and
// visible, and it is the old one that waits.
TEST_F(NavigationTest, NavigateInFromHandlersHoldTheOldPageUntilComplete) {
    InAnimator animator;
    m_nav->OnBackgroundAnimate.Connect(&animator, &InAnimator::Background);
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    EXPECT_FALSE(m_nav->GetCurrentRequest()->HasNavigatedIn());
    Updates(3);
    EXPECT_EQ(animator.background, 0);  // not fired without NavigateInFrom handlers
    EXPECT_TRUE(m_nav->GetCurrentRequest()->HasNavigatedIn());

    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Apps")));
    Request* request = m_nav->GetCurrentRequest();
    // Connecting after Navigate is early enough, because NavigateInFrom fires during the updates
    // that follow.
    request->NavigateInFrom.Connect(&animator, &InAnimator::In);
    Updates(5);
    EXPECT_EQ(animator.inFrom, 1);
    EXPECT_EQ(animator.background, 1);
    EXPECT_TRUE(request->HasPreviousRequest());
    // Old and new page are on the dock together while the animation runs.
    EXPECT_EQ(Shown(), 2u);
    EXPECT_TRUE(App().IsInputEnabled());
    // Shown and taking input, but not in until its animation is done.
    EXPECT_FALSE(request->HasNavigatedIn());
    // Called on the incoming request this time, because its own handler is the one being waited
    // for.
    request->NavigateComplete();
    Updates(2);
    EXPECT_FALSE(request->HasPreviousRequest());
    EXPECT_TRUE(request->HasNavigatedIn());
    EXPECT_EQ(Shown(), 1u);
    // Opacity is fixed-point with 16 fraction bits, so a value of 100 is 100 * 65536 = 6553600 in
    // raw form.
    EXPECT_EQ(request->GetComponent()->GetOpacity().Get().Raw(), 100 << 16);
}

// Takes the state from GetLuaState and falls back to GetLUAState when that is null. The request
// must already have its component, so call this only after the updates that attach the page.
lua_State* StateOf(Request* request) {
    nuvex::MovieClip* clip = request->GetComponent()->GetComponentClip();
    return clip->GetLuaState() ? clip->GetLuaState() : clip->GetLUAState();
}

TEST_F(NavigationTest, PageScriptsRunOnLoadAndAFailingOneDoesNotStopTheTransition) {
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Scripted.page")));
    Updates(3);
    lua_State* L = StateOf(m_nav->GetCurrentRequest());
    lua_getglobal(L, "page_script");
    EXPECT_EQ(lua_tonumber(L, -1), 1);
    // The state belongs to the engine, so the value pushed by lua_getglobal is taken off again to
    // leave its stack as it was.
    lua_pop(L, 1);

    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Failing.page")));
    Updates(5);
    Request* failing = m_nav->GetCurrentRequest();
    // The state is fetched again for the new request, as the old page may be gone along with its
    // own.
    L = StateOf(failing);
    lua_getglobal(L, "before_error");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_pop(L, 1);
    EXPECT_FALSE(failing->HasPreviousRequest());
    EXPECT_EQ(Shown(), 1u);
    EXPECT_TRUE(App().IsInputEnabled());
}

TEST_F(NavigationTest, APageThatCannotAttachGivesInputBack) {
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    Updates(3);
    m_log.text.clear();
    // Navigate accepts the page because it does have a "page" reference. That the package lacks
    // the named component only shows when the page is attached.
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Broken.page")));
    EXPECT_FALSE(App().IsInputEnabled());
    Updates(4);  // the attach runs in the old page's navigate-out continuation
    EXPECT_TRUE(App().IsInputEnabled());
    EXPECT_EQ(m_nav->GetCurrentRequest()->GetComponent(), nullptr);
    EXPECT_NE(m_log.text.find("Unable to attach the page Veltra://Broken.page"), std::string::npos)
        << m_log.text;
    EXPECT_EQ(Shown(), 1u);  // the old page stays
    // The shell can still navigate on. The request that never attached is
    // waiting on the dock for its navigate-out when a third navigation
    // deletes it: its handler must not stay behind on the dock.
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Apps")));
    // No update runs between these two navigations, so the request for Broken is still waiting
    // when the second one removes it. The updates below would reach a handler left on the dock.
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    Updates(6);
    EXPECT_NE(m_nav->GetCurrentRequest()->GetComponent(), nullptr);
    EXPECT_EQ(Shown(), 1u);
}

TEST_F(NavigationTest, SettersFireForUnchangedValuesAndClosingSendsThePageOutWithArbitrary) {
    int fired = 0;
    struct Count {
        int* fired;
        void Changed() { ++*fired; }
    } count{&fired};
    m_nav->OnTabTrayOpacityChanged.Connect(&count, &Count::Changed);
    // Each call sets the value the property already has, so two events for two calls show that the
    // setter does not compare first.
    m_nav->SetTabTrayOpacity(m_nav->GetTabTrayOpacity());
    m_nav->SetTabTrayOpacity(m_nav->GetTabTrayOpacity());
    EXPECT_EQ(fired, 2);
    // The counter is local to this test, so it is disconnected before the navigation steps begin.
    m_nav->OnTabTrayOpacityChanged.Disconnect(&count, &Count::Changed);

    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    Updates(3);
    Animator animator;
    m_nav->GetCurrentRequest()->NavigateOutTo.Connect(&animator, &Animator::Out);
    // Closing fires the event before it returns. Afterwards only the animator may be read: m_nav
    // and the requests went with the Application, and TearDown allows for its absence.
    Application::DestroyInstance();
    EXPECT_EQ(animator.direction, static_cast<unsigned>(NavigateDirection_Arbitrary));
}

// A page's own update that starts a navigation while another one animates:
// the oldest page is cleaned up from inside the engine's update.
struct NavigateOnUpdate {
    Navigation* nav;
    bool done = false;
    void Update(corvane::SwigScriptObject) {
        if (done) return;
        // Set before navigating, not after, so that an update arriving during Navigate or later
        // does not start a second navigation.
        done = true;
        nav->Navigate(corvane::URL(u"Veltra://Apps/Notes.page"));
    }
};

TEST_F(NavigationTest, ANavigationFromAPagesUpdateCleansTheOldestPageUp) {
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    Updates(3);
    Request* clock = m_nav->GetCurrentRequest();
    Animator hold;
    // Holding Clock's exit keeps it on the dock, so it still gets updates while the request for
    // Apps waits.
    clock->NavigateOutTo.Connect(&hold, &Animator::Out);
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Apps")));
    NavigateOnUpdate trigger{m_nav};
    // The trigger sits on the page that will be cleaned up. Its navigation makes Clock the oldest
    // of three requests, so Clock is removed while its own update handler is still running.
    static_cast<nuvex::AssetEvent*>(clock->GetComponent()->GetOnUpdate())
        ->Connect(&trigger, &NavigateOnUpdate::Update);
    Updates(3);
    EXPECT_TRUE(trigger.done);
    EXPECT_EQ(m_nav->GetCurrentURL().ToString(), BString(u"Veltra://Apps/Notes.page"));
    App().GetDispatcher().RunAll();
    Updates(6);
    EXPECT_EQ(Shown(), 1u);
}

// A page asked for and superseded before the shown page has gone out is never
// loaded: only the last one is shown, and the superseded request is cleaned up
// without beginning.
TEST_F(NavigationTest, APageSupersededBeforeItBeganIsNeverShown) {
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Apps")));
    Updates(3);
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Apps/Notes.page")));
    // No update has run since Notes was asked for, and the page shown has not gone out, so the
    // request for Notes is dropped before it begins.
    m_nav->NavigateHome();
    Updates(8);
    EXPECT_EQ(PageOf(m_nav->GetCurrentRequest()), BString(u"Veltra://Clock.page"));
    // These lines are looked up in every and not in text, which drops whatever is logged below
    // level 2.
    EXPECT_NE(m_log.every.find("Navigate in complete: Veltra://Clock.page"), std::string::npos)
        << m_log.every;
    EXPECT_EQ(m_log.every.find("Navigate in complete: Veltra://Apps/Notes.page"), std::string::npos)
        << m_log.every;
    EXPECT_NE(m_log.every.find("Cleaned up a request that was never begun"), std::string::npos)
        << m_log.every;
    EXPECT_EQ(Shown(), 1u);
}

// Navigations asked for by a request's own handler run once it has returned.
struct Redirect {
    // Navigates twice from inside the event, so that both the deferral and the order of the
    // deferred calls can be seen.
    Navigation* nav;
    int calls = 0;
    void Out(unsigned) {
        ++calls;
        nav->Navigate(corvane::URL(u"Veltra://Apps/Deep"));
        nav->Navigate(corvane::URL(u"Veltra://Apps/Notes.page"));
    }
};

TEST_F(NavigationTest, HandlersNavigatingDuringTheirEventAreDeferred) {
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    Updates(3);
    Redirect redirect{m_nav};
    m_nav->GetCurrentRequest()->NavigateOutTo.Connect(&redirect, &Redirect::Out);
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Apps")));
    // Just one call: the navigations run afterwards do not raise the event on this request a
    // second time.
    EXPECT_EQ(redirect.calls, 1);
    // The deferred navigations have run by the time the outer Navigate returns. Notes was asked
    // for last, so it replaces both Apps and Deep.
    EXPECT_EQ(m_nav->GetCurrentURL().ToString(), BString(u"Veltra://Apps/Notes.page"));
    Updates(6);
    EXPECT_EQ(Shown(), 1u);
    EXPECT_EQ(PageOf(m_nav->GetCurrentRequest()), BString(u"Veltra://Apps\\Notes.page"));
}

TEST_F(NavigationTest, PackagesStayLoadedExactlyWhileAPageOfThemIsShown) {
    // Launch took one reference per page reference: give them back so that
    // only navigation holds the packages.
    std::function<void(PageGroup*)> release = [&](PageGroup* group) {
        // Goes through the subgroups first, by recursion, which is why this is a std::function and
        // not a plain lambda. Pages without a "page" reference, such as Bare, are passed over.
        for (const auto& [name, child] : group->GetGroups()) release(child.get());
        for (const auto& [name, page] : group->GetPages())
            if (ComponentReference* ref = page->ComponentExists(u"page"))
                Page::Detach(ref, nullptr, m_dock, nullptr);
    };
    release(m_nav->GetTopLevelPageGroup());
    // Looks the package up afresh on each call, so the result always tells whether it is loaded at
    // that moment. It gives null when it is not.
    auto pages = [&] { return App().GetMovie()->GetLibraryManager()->GetLibrary(u"pages", false); };
    // This shows that no launch reference is left. With one remaining, the package would stay
    // loaded whatever navigation did, and the checks below would prove nothing.
    ASSERT_EQ(pages(), nullptr);

    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    Updates(3);
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Apps/Notes.page")));  // same package
    Updates(4);
    // The old page has given its reference back, yet the new page's own reference keeps the shared
    // package loaded.
    EXPECT_NE(pages(), nullptr);
    // The added query makes this a different URL; the same page with the same query would be
    // refused.
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Apps/Notes.page?y=2")));  // same page again
    Updates(4);
    EXPECT_NE(pages(), nullptr);
    ASSERT_NE(m_nav->GetCurrentRequest()->GetComponent()->GetComponentClip(), nullptr);
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Other.page")));  // another package
    Updates(4);
    // Other.page lives in another package, so once Notes has left the dock the last reference to
    // this one is gone and it is unloaded.
    EXPECT_EQ(pages(), nullptr);
}

class Bytes : public IBinarySerializable {
public:
    void ToBinaryData(BinaryRegistryData& out) override {
        // The size is passed along with the pointer, so zero bytes inside the value count as data
        // and do not end it.
        out =
            BinaryRegistryData(reinterpret_cast<const BYTE*>(value.data()), static_cast<DWORD>(value.size()));
    }
    bool FromBinaryData(const BinaryRegistryData& in) override {
        // Copies the bytes into the string, so the result does not depend on how long the caller's
        // buffer lives.
        value.assign(reinterpret_cast<const char*>(in.data), in.size);
        return true;
    }
    std::string value;
};

TEST_F(NavigationTest, DataPassesThroughAURLParameter) {
    corvane::URL url(u"Veltra://Clock.page?a=1");
    Bytes out;
    // The length has to be given because the literal starts with a zero byte and would otherwise
    // yield an empty string. The seven bytes are 0, 1, 255 and the four letters of "page".
    out.value = std::string("\0\x01\xFFpage", 7);
    ASSERT_TRUE(m_nav->SerializeToURLParameter(url, u"data", &out));
    // Built anew from the text of the first URL, so the data must survive being written out and
    // parsed again, not merely sit in the same object.
    corvane::URL copy(url.ToString());
    Bytes in;
    EXPECT_TRUE(m_nav->DeserializeFromURLParameter(copy, u"data", &in));
    EXPECT_EQ(in.value, out.value);
    corvane::URL empty(u"Veltra://Clock.page?data=");
    // A parameter that is present but empty counts as a failure, just like one that is not there
    // at all.
    EXPECT_FALSE(m_nav->DeserializeFromURLParameter(empty, u"data", &in));
    EXPECT_FALSE(m_nav->DeserializeFromURLParameter(copy, u"other", &in));
}

}  // namespace
}  // namespace Veltra::testing

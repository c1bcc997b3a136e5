// Pages and navigation from scripts, in the Lua states of the shell's real
// root movie and page packages, driven by real engine updates.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>

#include "nuvex/Component.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Node.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/testing/LuaChunks.h"
#include "support/AppFixture.h"
#include "veltra/Application.h"
#include "veltra/CoreScriptModule.h"
#include "veltra/Navigation.h"
#include "veltra/ScriptModules.h"
#include "veltra/ShellComponent.h"

namespace {

using Bstrlib::BString;
using nuvex::testing::RunChunk;
using Veltra::Application;
using Veltra::Navigation;
using Veltra::Request;

// A page showing a package's "Panel"; a smart one gets a Lua state of its
// own, in which its script runs.
std::string Page(const char* name, int order, const char* script = nullptr, const char* package = "Pages") {
    // The title is "T " and the page name, so One.page reads back as "T One.page", which the tests
    // compare with. The order goes in as written; sorting by it is left to the code that reads the
    // tree.
    std::string text = std::string("<Page Name=\"") + name + "\" Order=\"" + std::to_string(order) +
                       "\" PackageName=\"p\" Title=\"T " + name + "\"";
    if (script) text += std::string(" ExternalScriptPath=\"ui\\") + script + ".lua\"";
    text += std::string("><ComponentReference Name=\"page\" NuvexPath=\"ui\\") + package +
            ".nx\" Component=\"Panel\"";
    // The script path sits on the page and the smart flag on its component reference. Both hang on
    // the same argument, so a page with a script always gets the flag too.
    if (script) text += " SmartComponent=\"true\"";
    return text + "/></Page>\n";
}

// Top level: Clock, Mail, Animated (whose script answers the request's
// events) and Solo (a package of its own); Ordered holds pages of Order 3, 1
// and 2; Empty holds none.
std::string PageTree() {
    // The declaration names utf-16 because SetUp writes this text through WriteUtf16File; the two
    // must agree.
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<Application NuvexPath=\"ui\\Root.nx\">\n"
        "<Navigation><PageGroup Name=\"Top\">\n";
    text += Page("Clock.page", 1) + Page("Mail.page", 2);
    text += Page("Animated.page", 4, "Animated") + Page("Solo.page", 5, "Solo", "Solo");
    // The pages stand in the tree as 3, 1, 2, so a result of 1, 2, 3 can't come from the order of
    // the document.
    text += "<PageGroup Name=\"Ordered\">" + Page("Three.page", 3) + Page("One.page", 1) +
            Page("Two.page", 2) + "</PageGroup>\n<PageGroup Name=\"Empty\"></PageGroup>\n";
    text += "</PageGroup></Navigation><DialogManager/></Application>\n";
    return text;
}

// The page script of Animated.page: it answers both request events at once
// and records what it received.
constexpr char kAnimatedScript[] = R"(
    animated_request = swig_type(_request)
    _request.NavigateInFrom:connect(function(direction)
        in_from = direction
        _request:NavigateComplete()
    end)
    local mine = _request
    _request.NavigateOutTo:connect(function(direction)
        out_to = direction
        mine:NavigateComplete()
    end)
)";

// The page script of Solo.page: a handler on the navigation, which outlives
// the page's state.
constexpr char kSoloScript[] = R"(
    _navigation.OnNavigate:connect(function() heard() end)
)";

// Two kinds of Lua state meet here. L is the state of the root movie's active scene, where the
// tests' own chunks run, while a page with a script has a state that StateOf finds from its
// request. The dock's child count tells how many page components are on show.
class NavigationBindings : public nuvex::testing::LuaChunks<Veltra::testing::AppTest> {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The packages, the page tree and the scripts have to be on disk, and the hook set, before
        // Launch runs, since the navigation and the scene used below are what it leaves behind.
        for (const char16_t* package :
             {u"\\Windows\\ui\\Root.nx", u"\\Windows\\ui\\Pages.nx", u"\\Windows\\ui\\Solo.nx"})
            ASSERT_TRUE(Veltra::testing::WriteRootPackage(package));
        ASSERT_TRUE(Veltra::testing::WriteUtf16File(u"\\Windows\\veltra.xml", PageTree()));
        ASSERT_TRUE(Veltra::testing::WriteUtf16File(u"\\Windows\\ui\\Animated.lua", kAnimatedScript));
        ASSERT_TRUE(Veltra::testing::WriteUtf16File(u"\\Windows\\ui\\Solo.lua", kSoloScript));
        // Every state gets the engine's module, the shell's modules and the
        // navigation as "_navigation".
        Application::SetScriptStateHook([](lua_State* L) {
            // The stack height is put back after opening the engine's module, so whatever that
            // call leaves on the stack doesn't pile up in the state.
            const int top = lua_gettop(L);
            luaopen_nuvex(L);
            lua_settop(L, top);
            Veltra::RegisterShellScriptState(L);
            // Lua takes a plain function pointer, so this lambda can't capture anything and has to
            // count in a static member.
            lua_register(L, "heard", [](lua_State*) {
                ++s_heard;
                return 0;
            });
            // A state made while there is no application or no navigation yet simply goes without
            // "_navigation". The root state doesn't depend on it, because SetUp sets its own
            // global "nav" once Launch has returned.
            if (Application* app = Application::Existing(); app && app->GetNavigation()) {
                Veltra::swig::CoreBinder::Push(L, app->GetNavigation());
                lua_setglobal(L, "_navigation");
            }
        });
        App().Launch();
        m_nav = App().GetNavigation();
        ASSERT_NE(m_nav, nullptr);
        L = App().GetMovie()->GetActiveScene()->GetLuaState();
        ASSERT_NE(L, nullptr);
        Veltra::swig::CoreBinder::Push(L, m_nav);
        lua_setglobal(L, "nav");
        nuvex::Asset* dock = nullptr;
        // The search hands back a general asset. The cast gives null if the dock isn't a group,
        // and the assertion then stops the test before Shown could use it.
        ASSERT_TRUE(App().GetMovie()->GetActiveScene()->FindFirst(u"GizmoDock", dock));
        m_dock = dynamic_cast<nuvex::Group*>(dock);
        ASSERT_NE(m_dock, nullptr);
    }

    // A page change takes several updates to finish, so the tests run a few before they look at
    // the settled outcome, and none when they check what a call does at once.
    void Updates(int count) {
        for (int i = 0; i < count; ++i) App().UpdateAndRender(true);
    }
    size_t Shown() const { return m_dock->GetChildren()->size(); }
    void PushGroup(const char* global, const char16_t* name) {
        // The name must exist, as at() throws for a missing key. Scripts get the bare pointer,
        // while the group map goes on holding the object.
        Veltra::swig::CoreBinder::Push(L, m_nav->GetTopLevelPageGroup()->GetGroups().at(name).get());
        lua_setglobal(L, global);
    }
    static lua_State* StateOf(Request* request) {
        // The request must have its component already, as neither pointer is checked. The clip's
        // first state getter is preferred and the second is asked when that one gives null.
        nuvex::MovieClip* clip = request->GetComponent()->GetComponentClip();
        return clip->GetLuaState() ? clip->GetLuaState() : clip->GetLUAState();
    }

    Navigation* m_nav = nullptr;
    nuvex::Group* m_dock = nullptr;
    // Being static, the count carries over from one test to the next, so a test that reads it sets
    // it to zero first.
    static inline int s_heard = 0;
};

// History grows by the page being left, so its size runs 0, 1, 1, 2 over the four successful
// calls: the first has no page to leave and the third asks to be kept out.
TEST_F(NavigationBindings, NavigateChoosesItsFormByArgumentCount) {
    // One URL: into the history, the old page kept.
    Ok("assert(nav:Navigate(URL('Veltra://Clock.page')))");
    Updates(3);
    Ok("assert(nav:Navigate(URL('Veltra://Mail.page')))");
    EXPECT_EQ(m_nav->GetHistory().size(), 1u);
    Updates(4);
    // URL and false: not into the history.
    Ok("assert(nav:Navigate(URL('Veltra://Clock.page'), false))");
    EXPECT_EQ(m_nav->GetHistory().size(), 1u);
    Updates(4);
    // URL, true and true: the old page is hidden at once.
    Veltra::ShellComponent* old = m_nav->GetCurrentRequest()->GetComponent();
    // The old component is fetched before this call because the current request changes with it.
    // Its visibility is checked before any update, which is what shows that the hiding is
    // immediate.
    Ok("assert(nav:Navigate(URL('Veltra://Mail.page'), true, true))");
    EXPECT_EQ(m_nav->GetHistory().size(), 2u);
    EXPECT_FALSE(old->GetVisible());
    Updates(4);
    // An unknown page is an ordinary false result and not a script error.
    Ok("assert(nav:Navigate(URL('Veltra://Nothing.page')) == false)");

    // Argument numbers count the object itself as 1, so the URL is argument 2 even in a colon
    // call. A wrong count fails before any type is looked at. In the last row two arguments fit
    // the one-URL form, which then rejects the URL standing where the navigation belongs.
    struct Case {
        const char* call;
        const char* error;
    } cases[] = {
        {"nav:Navigate()", "No matching function for overloaded 'Navigation_Navigate'"},
        {"nav:Navigate(URL('Veltra://Clock.page'), true, true, true)",
         "No matching function for overloaded 'Navigation_Navigate'"},
        {"nav:Navigate('Veltra://Clock.page')", "Invalid argument 2"},
        {"nav:Navigate(nil, true)", "Invalid argument 2"},
        {"nav.Navigate(nil, URL('Veltra://Clock.page'))", "Invalid argument 1"},
        {"nav.Navigate(URL('Veltra://Clock.page'), URL('Veltra://Clock.page'))", "Invalid argument 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.call), c.error) << c.call;
}

TEST_F(NavigationBindings, SettersFireOnEveryCallAndStoreWhatTheyAreGiven) {
    // Three of the settings are given the same value twice and must report 2 events, so a setter
    // that skipped unchanged values would fail here. The handlers also assert that they are called
    // with no arguments.
    Ok(R"(
        fired = {}
        for _, name in ipairs({'OnTabVisibilityChanged', 'OnTabTrayOpacityChanged',
                               'OnTitlebarVisibilityChanged', 'OnTitleChanged'}) do
            fired[name] = 0
            nav[name]:connect(function(...) assert(select('#', ...) == 0) fired[name] = fired[name] + 1 end)
        end
        nav.TabVisibility = true
        nav:SetTabVisibility(true)
        assert(nav.TabVisibility == true and fired.OnTabVisibilityChanged == 2)
        nav.TabTrayOpacity = 0.5
        assert(nav.TabTrayOpacity == 0.5 and nav:GetTabTrayOpacity() == 0.5)
        nav:SetTabTrayOpacity(0.5)
        assert(fired.OnTabTrayOpacityChanged == 2)
        nav.TitlebarVisibility = false
        nav.TitlebarVisibility = false
        assert(nav:GetTitlebarVisibility() == false and fired.OnTitlebarVisibilityChanged == 2)
        nav.Title = 'Inbox'
        assert(nav:GetTitle() == 'Inbox' and fired.OnTitleChanged == 1)
    )");
    // The raw value counts in 65536ths: 0.5 times 65536 is 32768, or 0x8000.
    EXPECT_EQ(m_nav->GetTabTrayOpacity().Raw(), 0x8000);
    EXPECT_EQ(m_nav->GetTitle(), BString(u"Inbox"));
    EXPECT_EQ(Run("nav.CurrentRequest = nil"), "Attempt to set immutable variable: CurrentRequest");
    EXPECT_EQ(Run("nav.OnNavigate = nil"), "Attempt to set immutable variable: OnNavigate");
}

TEST_F(NavigationBindings, OrderedPagesComeInOrderWrapAndRefuseReadsOffAnEntry) {
    PushGroup("ordered", u"Ordered");
    PushGroup("empty", u"Empty");
    // The top level counts 4 pages because those inside the nested groups aren't included. First
    // only puts the cursor before the first page, and Next moves onto it. The loop ends when the
    // fourth Next returns false, and the one after it starts again at key 1. The cursor is a
    // global so that the chunks below can go on using it.
    Ok(R"(
        local top = nav.TopLevelPageGroup
        assert(top.Level == 0 and top.Path:ToString() == 'Veltra://' and top:GetOrderedPages():GetCount() == 4)
        assert(ordered:GetLevel() == 1 and ordered.Path:ToString() == 'Veltra://Ordered')
        it = ordered.Pages
        assert(swig_type(it):find('ILUAMapIteratorIntPage *', 1, true))
        assert(it:GetCount() == 3 and it:First())
        keys = {}
        while it:Next() do
            keys[#keys + 1] = it:GetKey()
            assert(it:GetValue().Path:ToString():find('Ordered', 1, true))
        end
        assert(table.concat(keys, ',') == '1,2,3')
        -- Past the last page the cursor wraps to the first.
        assert(it:Next() and it:GetKey() == 1 and it:GetValue().Title == 'T One.page')
        local none = empty.Pages
        assert(none:GetCount() == 0 and not none:First() and not none:Next())
    )");
    // Standing before the first page (a new cursor, after First, after the
    // last page) it answers no key and no page.
    const std::string offEntry = "The iterator stands on no page";
    EXPECT_EQ(Run("ordered.Pages:GetKey()"), offEntry);
    EXPECT_EQ(Run("it:First() it:GetValue()"), offEntry);
    // With three pages the fourth Next leaves the last one and stands on none, so the key is
    // refused.
    EXPECT_EQ(Run("it:First() for i = 1, 4 do it:Next() end it:GetKey()"), offEntry);
    EXPECT_EQ(Run("empty.Pages:GetValue()"), offEntry);
    EXPECT_EQ(Run("it.GetCount(nil)"), "Invalid argument 1");
    // Each handle holds its own reference: collecting them frees the cursors.
    Ok("it = nil collectgarbage() collectgarbage()");
}

TEST_F(NavigationBindings, RequestsAreBorrowedAndGoStaleWithTheNavigation) {
    // Before the first navigation there is no current request, and scripts see nil.
    Ok("assert(nav.CurrentRequest == nil and nav:Navigate(URL('Veltra://Clock.page')))");
    // The request, its URL and one of its events are kept in globals, as the checks at the end of
    // the test need handles that are older than the request's deletion.
    Ok(R"(
        r = nav.CurrentRequest
        assert(swig_type(r) == 'Veltra::Request *' and r.HasPreviousRequest == false)
        assert(r.PreviousRequest == nil)
        assert(r.Page.Path:ToString() == 'Veltra://Clock.page' and r.PageGroup.Level == 0)
        -- The request's own URL, not a copy.
        url = r.URL
        assert(swig_equals(url, r:GetURL()))
        inEvent = r.NavigateInFrom
    )");
    Updates(3);
    // History entries are copies of the script's URL.
    Ok("local u = URL('Veltra://Mail.page') nav:PushOntoHistory(u) u:AppendToPath('Other')");
    // The script appended to its URL after pushing it. An entry that shared the object would now
    // end in Other.
    ASSERT_EQ(m_nav->GetHistory().size(), 1u);
    EXPECT_EQ(corvane::URL(m_nav->GetHistory().back()).ToString(), BString(u"Veltra://Mail.page"));

    // While the change is under way the new request still refers to the old one, and it compares
    // equal to the handle taken earlier.
    Ok("assert(nav:Navigate(URL('Veltra://Mail.page'))) assert(nav.CurrentRequest.PreviousRequest == r)");
    Updates(4);
    // The navigation deleted the first request: its handles are stale.
    ASSERT_FALSE(m_nav->GetCurrentRequest()->HasPreviousRequest());
    // The URL and the event belong to the request, so their handles fail together with its own.
    // Each use ends in a script error on argument 1, whether it is a method call or an attribute
    // read.
    EXPECT_EQ(Run("r:GetPage()"), "Invalid argument 1");
    EXPECT_EQ(Run("url:ToString()"), "Invalid argument 1");
    EXPECT_EQ(Run("inEvent:connect(function() end)"), "Invalid argument 1");
    EXPECT_EQ(Run("return r.URL"), "Invalid argument 1");
}

TEST_F(NavigationBindings, APageScriptAnimatesItsRequestInAndOut) {
    // Clock goes first so that Animated has a page to replace, which its script ends by calling
    // NavigateComplete.
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    Updates(3);
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Animated.page")));
    Request* animated = m_nav->GetCurrentRequest();
    Updates(5);
    lua_State* page = StateOf(animated);
    // The globals of the page script live in its own state, so this chunk has to run there and not
    // in L. An empty result means that it ran without an error.
    EXPECT_EQ(RunChunk(page, "assert(animated_request == 'Veltra::Request *' and in_from == 0)"), "");
    EXPECT_FALSE(animated->HasPreviousRequest());
    EXPECT_EQ(Shown(), 1u);
    EXPECT_TRUE(App().IsInputEnabled());

    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Mail.page")));
    // The outgoing handler has already run inside Navigate. Its result is read before the updates
    // that take the page away, since its state goes with it.
    EXPECT_EQ(RunChunk(page, "assert(out_to == 0)"), "");
    Updates(6);
    EXPECT_FALSE(m_nav->GetCurrentRequest()->HasPreviousRequest());
    EXPECT_EQ(Shown(), 1u);
    EXPECT_TRUE(App().IsInputEnabled());
}

TEST_F(NavigationBindings, PageHandlersReceiveThePage) {
    Veltra::Page* mail = m_nav->GetTopLevelPageGroup()->GetPages().at(u"Mail.page").get();
    Veltra::swig::CoreBinder::Push(L, mail);
    lua_setglobal(L, "mail");
    Ok("mail.OnVisibilityChanged:connect(function(p) got = swig_type(p) .. ' ' .. tostring(p.Visibility) "
       "end)");
    // Firing from native code hands the script the page as a typed object. Its visibility reads
    // true, as nothing in this test has changed it.
    mail->OnVisibilityChanged.Fire(mail);
    EXPECT_EQ(Eval("got"), "Veltra::Page * true");
    // The lookup goes by the name of the component reference in the page tree, "page", and not by
    // the component it shows, "Panel".
    Ok("assert(mail:ComponentExists('page') and not mail:ComponentExists('other') and mail.Title == 'T "
       "Mail.page')");
}

TEST_F(NavigationBindings, PagesAttachAndDetachComponents) {
    Veltra::Page* clock = m_nav->GetTopLevelPageGroup()->GetPages().at(u"Clock.page").get();
    Veltra::swig::CoreBinder::Push(L, clock);
    lua_setglobal(L, "clock");
    Veltra::swig::CoreBinder::Push(L, m_dock);
    lua_setglobal(L, "dock");
    // The component is kept in a global for the stale check at the end. Attaching and detaching
    // both change the dock at once, without an update.
    Ok("c = clock:Attach('page', dock) assert(c ~= nil)");
    EXPECT_EQ(Shown(), 1u);
    // An unknown name raises no error in either direction, and Detach answers false for it.
    EXPECT_EQ(Run("clock:Attach('nothing', dock)"), "");
    EXPECT_EQ(Eval("clock:Detach('nothing', dock)"), "false");
    Ok("assert(clock:Detach('page', dock) == true)");
    EXPECT_EQ(Shown(), 0u);
    // Work queued on the dispatcher has to run first; after it the script's handle no longer
    // stands for a live component.
    App().GetDispatcher().RunAll();
    EXPECT_EQ(Run("c:GetParent()"), "Invalid argument 1");
}

// Nil and objects of other classes where an object is needed.
TEST_F(NavigationBindings, ObjectArgumentsAreChecked) {
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    // These globals need a current request, hence the navigation just before.
    Ok("r = nav.CurrentRequest p = r.Page g = r.PageGroup");
    // Dot calls let a wrong object stand in the place of self. For Attach and Detach the dock is
    // argument 3, after the object and the name. The two URL parameter functions have no self, so
    // their URL is argument 1 and the object argument 3.
    struct Case {
        const char* call;
        const char* error;
    } cases[] = {
        {"nav:PushOntoHistory(nil)", "Invalid argument 2"},
        {"nav.NavigateBack(nil)", "Invalid argument 1"},
        {"nav.NavigateHome(r)", "Invalid argument 1"},
        {"r.NavigateComplete(nil)", "Invalid argument 1"},
        {"r.GetURL(p)", "Invalid argument 1"},
        {"p.GetPath(nil)", "Invalid argument 1"},
        {"p:Attach('page', nil)", "Invalid argument 3"},
        {"p:Detach('page', r)", "Invalid argument 3"},
        {"g.GetOrderedPages(p)", "Invalid argument 1"},
        {"Navigation_SerializeToURLParameter(nil, 'd', nil)", "Invalid argument 1"},
        {"Navigation_SerializeToURLParameter(URL('Veltra://Clock.page'), 'd', nil)", "Invalid argument 3"},
        // No class of the modules is serializable.
        {"Navigation_DeserializeFromURLParameter(URL('Veltra://Clock.page'), 'd', nav)",
         "Invalid argument 3"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.call), c.error) << c.call;
}

// A page's handler on the navigation goes with the page's Lua state: once
// the page has gone, navigations neither run it nor keep it.
TEST_F(NavigationBindings, HandlersOfAClosedPageStateNeitherRunNorStay) {
    // Starting from -1 tells a callback that has not run apart from a count of zero.
    int handlers = -1;
    m_nav->OnNavigate.ConnectionCountCallback = [&handlers](int count) { handlers = count; };
    s_heard = 0;
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Solo.page")));
    Updates(3);
    EXPECT_EQ(handlers, 2);  // the Application's own and the page's
    // The page must have a state of its own, or its handler would stay for as long as the root
    // scene's.
    ASSERT_NE(StateOf(m_nav->GetCurrentRequest()), L);

    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    // The count is 1 and not 2: entering Solo wasn't heard, as its script had not connected yet,
    // but leaving it was, with the handler still in place.
    EXPECT_EQ(s_heard, 1);
    Updates(4);
    App().GetDispatcher().RunAll();
    ASSERT_FALSE(m_nav->GetCurrentRequest()->HasPreviousRequest());
    // The Application's own handler is the one that remains. The next navigation checks the same
    // from the other side, as the count heard stays at 1.
    EXPECT_EQ(handlers, 1);
    ASSERT_TRUE(m_nav->Navigate(corvane::URL(u"Veltra://Mail.page")));
    Updates(4);
    EXPECT_EQ(s_heard, 1);
    // The callback refers to a local variable, so it is taken off before the test returns and the
    // navigation outlives that variable.
    m_nav->OnNavigate.ConnectionCountCallback = nullptr;
}

}  // namespace

// The shell's modal dialogs on real engine updates of a loaded root package:
// finding dialogs, the course of a request through its events, input and
// soft keys, cancellation by scripts and by navigation, refused shows and
// the dialog packages' references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/LuaObjectRef.h"
#include "nuvex/Component.h"
#include "nuvex/Library.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Node.h"
#include "support/AppFixture.h"
#include "veltra/DialogManager.h"
#include "veltra/Navigation.h"
#include "veltra/Page.h"
#include "veltra/PageGroup.h"
#include "veltra/ShellComponent.h"

namespace Veltra::testing {
namespace {

using Bstrlib::BString;

// Pages: Clock.page (ui\Pages.nx, a smart component with a Lua state of its
// own) and Away.page (ui\Away.nx). Dialogs: the
// root group holds Plain.dialog (ui\Dialogs.nx with parameters), Twin.dialog
// (the same package), Shared.dialog (the pages' package), Bare.dialog (no
// "dialogItem"), Broken.dialog (a character the package lacks),
// Missing.dialog (no such package) and NoDot; Menus\Deep holds the simple
// dialog Pick.dialog with an item tree.
std::string Configuration() {
    // Writes one Dialog element with its "dialogItem" reference. The arguments go into the XML as
    // they are, so a caller has to escape them itself, as with "&amp;" below.
    auto dialog = [](const char* name, const char* package, const char* component = "Panel") {
        return std::string("<Dialog Name=\"") + name +
               "\" PackageName=\"d\"><ComponentReference Name=\"dialogItem\" NuvexPath=\"" + package +
               "\" Component=\"" + component + "\"/></Dialog>\n";
    };
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<Application NuvexPath=\"ui\\Root.nx\">\n"
        "<Navigation><PageGroup Name=\"Top\">\n";
    // The first letter picks the variant: 'C' gives Clock the package Pages.nx and a smart
    // component, anything else gives Away.nx and a plain one.
    for (const char* page : {"Clock", "Away"}) {
        text += std::string("<Page Name=\"") + page + ".page\" Order=\"1\" PackageName=\"p\">" +
                "<ComponentReference Name=\"page\" NuvexPath=\"ui\\" + (page[0] == 'C' ? "Pages" : "Away") +
                ".nx\" Component=\"Panel\" SmartComponent=\"" + (page[0] == 'C' ? "true" : "false") +
                "\"/></Page>\n";
    }
    // Lookups start inside this group, so its name is no part of a dialog's URL: the nested one is
    // "Menus\Deep\Pick.dialog".
    text += "</PageGroup></Navigation>\n<DialogManager><DialogGroup Name=\"Root\">\n";
    text +=
        dialog("Plain.dialog", "ui\\Dialogs.nx?a=ref&amp;b=ref") + dialog("Twin.dialog", "ui\\Dialogs.nx");
    text += dialog("Shared.dialog", "ui\\Pages.nx") + dialog("Broken.dialog", "ui\\Dialogs.nx", "NoSuch");
    text += dialog("Missing.dialog", "ui\\Nothing.nx") + dialog("NoDot", "ui\\Dialogs.nx");
    text += "<Dialog Name=\"Bare.dialog\" PackageName=\"d\"/>\n";
    text +=
        "<DialogGroup Name=\"Menus\"><DialogGroup Name=\"Deep\"><SimpleDialog Name=\"Pick.dialog\" "
        "PackageName=\"d\"><ComponentReference Name=\"dialogItem\" NuvexPath=\"ui\\Dialogs.nx\" "
        "Component=\"Panel\"/><DialogItem Name=\"root\" Title=\"Pick\"><DialogItem Name=\"one\" "
        "Title=\"One\"/>"
        "<DialogItem Name=\"two\" Title=\"Two\"><DialogItem Name=\"leaf\"/></DialogItem></DialogItem>"
        "</SimpleDialog></DialogGroup></DialogGroup>\n";
    text += "</DialogGroup></DialogManager></Application>\n";
    return text;
}

// Keeps the log as one text with a line break after each entry. A search that ends in "\n"
// therefore matches only where the entry ends: "Cleaning up a dialog\n" does not match the longer
// entry "Cleaning up a dialog that was never shown".
class Recorder : public Log::ILogListener {
public:
    void Write(const boost::posix_time::ptime&, int, const BString&, const BString& line) override {
        text += line.ToUtf8() + "\n";
    }
    bool Has(const char* what) const { return text.find(what) != std::string::npos; }
    std::string text;
};

// What the manager's and a request's events told, in order.
struct Events {
    std::vector<std::string> seen;
    std::vector<DialogRequest*> exited;
    std::vector<DialogExitType> exitTypes;
    std::vector<BString> userValues;

    void TopIn() { seen.push_back("top in"); }
    void TopOut() { seen.push_back("top out"); }
    void Shown(DialogRequest*) { seen.push_back("show"); }
    // The result is copied during the event because the request goes away with a later update. The
    // stored pointers are for comparing only.
    void Exited(DialogRequest* request) {
        seen.push_back("exit");
        exited.push_back(request);
        exitTypes.push_back(request->GetResult().ExitType);
        userValues.push_back(request->GetResult().UserValue);
    }
    int Count(const char* what) const { return static_cast<int>(std::count(seen.begin(), seen.end(), what)); }
};

// An OnDialogIn or OnDialogOut handler that animates: it only records.
struct Animator {
    std::vector<DialogRequest*> in;
    std::vector<DialogRequest*> out;
    std::vector<DialogExitType> outTypes;
    // Neither handler reports completion, so a request stays in its phase until the test calls
    // DialogInComplete or DialogOutComplete.
    void In(DialogRequest* request) { in.push_back(request); }
    void Out(DialogRequest* request) {
        out.push_back(request);
        outTypes.push_back(request->GetResult().ExitType);
    }
};

// Launches the shell on the configuration above, with the packages it names except ui\Nothing.nx,
// and records the log and the dialog events. Tests drive the shell by hand through Updates, since
// a dialog comes in and is cleaned up in an update and not in the call that asks for it.
class DialogTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        for (const char16_t* package : {u"\\Windows\\ui\\Root.nx", u"\\Windows\\ui\\Pages.nx",
                                        u"\\Windows\\ui\\Away.nx", u"\\Windows\\ui\\Dialogs.nx"})
            ASSERT_TRUE(WriteRootPackage(package));
        // The configuration has to be on the device before Launch reads it.
        ASSERT_TRUE(WriteUtf16File(u"\\Windows\\veltra.xml", Configuration()));
        App().Launch();
        // Added after the launch, so the launch's own lines are not in the recorded text.
        App().GetLogManager().AddListener(&m_log, 0, BString());
        m_dialogs = App().GetDialogManager();
        nuvex::Asset* dock = nullptr;
        ASSERT_TRUE(App().GetMovie()->GetActiveScene()->FindFirst(u"ModalDock", dock));
        m_dock = dynamic_cast<nuvex::Group*>(dock);
        ASSERT_NE(m_dock, nullptr);
        m_dialogs->OnTopDialogIn.Connect(&m_events, &Events::TopIn);
        m_dialogs->OnTopDialogOut.Connect(&m_events, &Events::TopOut);
    }
    void TearDown() override {
        // Some tests destroy the application themselves; Existing() then answers null instead of
        // making a new one. Where it still lives, the listener has to go before the fixture that
        // holds it.
        if (Application* app = Application::Existing()) app->GetLogManager().RemoveListener(&m_log);
        AppTest::TearDown();
    }

    void Updates(int count) {
        // Forced, so that the update does not depend on whether the shell is visible.
        for (int i = 0; i < count; ++i) App().UpdateAndRender(true);
    }
    size_t Docked() const { return m_dock->GetChildren()->size(); }
    // Both sides are saved and restored together, so their depths must agree; the left one then
    // stands for both.
    size_t SavedSoftkeyLevels() {
        EXPECT_EQ(App().GetSavedLeftSoftkeys().size(), App().GetSavedRightSoftkeys().size());
        return App().GetSavedLeftSoftkeys().size();
    }
    // A request whose OnShow and OnExit the fixture records.
    DialogRequest* Request(const char16_t* url) {
        // The request is pending from here on, shown or not. The handlers are connected before
        // Show because a refused show fires OnExit within that call.
        DialogRequest* request = m_dialogs->GetDialog(corvane::URL(url));
        request->OnShow.Connect(&m_events, &Events::Shown);
        request->OnExit.Connect(&m_events, &Events::Exited);
        return request;
    }
    // Shown and come in, with nobody animating.
    DialogRequest* ShownRequest(const char16_t* url) {
        DialogRequest* request = Request(url);
        request->Show();
        Updates(1);
        return request;
    }
    nuvex::Library* Loaded(const char16_t* library) {
        // Null once the library is unloaded, which is how the tests see the last reference to a
        // package go.
        return App().GetMovie()->GetLibraryManager()->GetLibrary(library, false);
    }
    // The lifeline a script handle to the request would share.
    static corvane::ScriptLifelineRef HandleOf(DialogRequest* request) {
        // The lifeline outlives the request and can be asked whether it is still alive, which the
        // request's own pointer cannot.
        return request->CreateScriptObject().life;
    }

    Recorder m_log;
    Events m_events;
    DialogManager* m_dialogs = nullptr;
    nuvex::Group* m_dock = nullptr;
};

TEST_F(DialogTest, DialogsAreFoundByGroupNamesAndADottedName) {
    // Either slash separates the groups, a leading one is allowed and parameters play no part in
    // the search. Each step looks only in the group it has reached, so "Menus\Pick.dialog" does
    // not find the one in Deep. NoDot is configured, yet a name without a dot is never taken for a
    // dialog.
    struct Case {
        const char16_t* url;
        bool found;
    } cases[] = {
        {u"Menus\\Deep\\Pick.dialog", true},
        {u"Menus/Deep/Pick.dialog?x=1", true},
        {u"\\Plain.dialog", true},
        {u"NoDot", false},
        {u"Menus\\Deep", false},
        {u"Menus\\Pick.dialog", false},
        {u"Menus\\Nope\\Pick.dialog", false},
        {u"Nothing.dialog", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(BString(c.url).ToUtf8());
        EXPECT_EQ(DialogManager::FindDialog(corvane::URL(c.url), m_dialogs->GetRootDialogGroup()) != nullptr,
                  c.found);
    }
    try {
        m_dialogs->GetDialog(corvane::URL(u"NoDot"));
        ADD_FAILURE() << "an unknown dialog was found";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DialogManager::GetDialog Cannot find dialog");
    }
    // The failed lookup above left no request behind.
    EXPECT_FALSE(m_dialogs->CurrentlyShowingDialog());

    // The request's URL, parameters included, becomes the dialog's.
    DialogRequest* pick = m_dialogs->GetDialog(corvane::URL(u"Menus/Deep/Pick.dialog?x=1"));
    EXPECT_EQ(pick->GetType(), DialogType_Simple);
    EXPECT_EQ(pick->GetDialog()->GetPath().ToString(), BString(u"Menus/Deep/Pick.dialog?x=1"));
    // A request counts as showing as soon as GetDialog has made it, before any Show.
    EXPECT_TRUE(m_dialogs->CurrentlyShowingDialog());

    // The simple dialog's item tree; any other dialog has none.
    DialogItem* root = m_dialogs->GetDialogTree(pick->GetDialog());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetName(), BString(u"root"));
    ASSERT_TRUE(root->HasChildren());
    ASSERT_EQ(root->GetChildren()->GetCount(), 2);
    DialogItem* one = root->GetChildren()->GetItem(0);
    EXPECT_EQ(one->GetTitle(), BString(u"One"));
    EXPECT_FALSE(one->HasChildren());
    EXPECT_EQ(one->GetChildren(), nullptr);
    // Item 1 is "two", and its only child is "leaf".
    EXPECT_EQ(root->GetChildren()->GetItem(1)->GetChildren()->GetItem(0)->GetName(), BString(u"leaf"));
    try {
        m_dialogs->GetDialogTree(m_dialogs->GetDialog(corvane::URL(u"Plain.dialog"))->GetDialog());
        ADD_FAILURE() << "a custom dialog gave a tree";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Dialog passed is not a SimpleDialog.");
    }

    // Without "ModalDock" no request is made.
    nuvex::Asset* scene = m_dock->GetParent();
    // GetDialog looks for the dock in the scene each time, so taking it out is enough to make the
    // call fail.
    ASSERT_TRUE(scene->Detach(m_dock));
    try {
        m_dialogs->GetDialog(corvane::URL(u"Plain.dialog"));
        ADD_FAILURE() << "a request without a dock";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DialogManager::GetDialogDock could not find the nuvex group ModalDock");
    }
    // Put back so that the scene has its dock again when the fixture is taken down.
    ASSERT_TRUE(scene->Attach(m_dock));
}

TEST_F(DialogTest, ADialogWithoutAnimationsComesInAndGoesOutOnTheNextUpdates) {
    // Set before the dialog so that the restored soft key can be told from the dialog's own
    // "Choose".
    App().SetSoftkey(SoftkeySide_Left, Softkey(u"Back", corvane::LuaObjectRef()));
    DialogRequest* request = Request(u"Plain.dialog?a=req");
    request->Show();
    // Show does the preparation at once: input goes off, the soft keys are saved and the dialog is
    // put in the dock. The events wait for the next update.
    EXPECT_FALSE(App().IsInputEnabled());
    EXPECT_EQ(SavedSoftkeyLevels(), 1u);
    EXPECT_EQ(Docked(), 1u);
    EXPECT_TRUE(m_events.seen.empty());
    // The request's own parameters win over the reference's.
    EXPECT_EQ(request->GetURL().ToString(), BString(u"Plain.dialog?a=req&b=ref"));

    Updates(1);
    EXPECT_TRUE(App().IsInputEnabled());
    // The manager's event for a new top dialog comes before the request's own OnShow.
    EXPECT_EQ(m_events.seen, (std::vector<std::string>{"top in", "show"}));
    EXPECT_TRUE(m_log.Has("Finished showing dialog: Plain.dialog?a=req&b=ref"));
    // Further updates must not bring the same dialog in again.
    Updates(2);
    EXPECT_EQ(m_events.seen.size(), 2u);

    App().SetSoftkey(SoftkeySide_Left, Softkey(u"Choose", corvane::LuaObjectRef()));
    request->GetResult().SetUserValue(u"3");
    // Taken while the request still exists, to see later whether it has gone.
    corvane::ScriptLifelineRef handle = HandleOf(request);
    request->Exit(DialogExitType_Other);
    request->Exit(DialogExitType_OK);  // ignored
    // With no OnDialogOut handler the whole way out happens inside the first Exit: both events
    // fire, the request leaves the stack and the soft keys come back. The second Exit changes
    // neither the events nor the exit type.
    EXPECT_EQ(m_events.seen, (std::vector<std::string>{"top in", "show", "top out", "exit"}));
    EXPECT_EQ(m_events.exitTypes, std::vector<DialogExitType>{DialogExitType_Other});
    EXPECT_EQ(m_events.userValues, std::vector<BString>{BString(u"3")});
    EXPECT_FALSE(m_dialogs->CurrentlyShowingDialog());
    EXPECT_EQ(SavedSoftkeyLevels(), 0u);
    EXPECT_EQ(App().GetSoftkey(SoftkeySide_Left).GetText(), BString(u"Back"));
    // Input stays off and the request stays alive until the next update, so the caller of Exit can
    // still use its pointer up to then.
    EXPECT_FALSE(App().IsInputEnabled());
    EXPECT_TRUE(handle.Get()->IsAlive());

    // This update takes the dialog out of the dock, ends the request and turns input on again.
    Updates(1);
    EXPECT_TRUE(App().IsInputEnabled());
    EXPECT_EQ(Docked(), 0u);
    EXPECT_FALSE(handle.Get()->IsAlive());
    EXPECT_FALSE(m_dialogs->Owns(request));
    EXPECT_TRUE(m_log.Has("Cleaning up a dialog\n"));
    // The clean-up must not fire OnExit a second time.
    EXPECT_EQ(m_events.exited.size(), 1u);
}

TEST_F(DialogTest, AnimationHandlersHoldTheRequestUntilTheyComplete) {
    Animator animator;
    m_dialogs->OnDialogIn.Connect(&animator, &Animator::In);
    m_dialogs->OnDialogOut.Connect(&animator, &Animator::Out);
    DialogRequest* request = ShownRequest(u"Plain.dialog");
    // However many updates pass, the handler is called once and input stays off until it reports
    // completion.
    Updates(2);
    ASSERT_EQ(animator.in, std::vector<DialogRequest*>{request});
    EXPECT_FALSE(App().IsInputEnabled());

    m_dialogs->DialogInComplete(request);
    EXPECT_TRUE(App().IsInputEnabled());
    // Input is switched off by hand so that a repeated completion would show itself by switching
    // it on.
    App().EnableInput(false);
    m_dialogs->DialogInComplete(request);  // a second time changes nothing
    EXPECT_FALSE(App().IsInputEnabled());
    App().EnableInput(true);

    request->Exit(DialogExitType_OK);
    EXPECT_EQ(animator.out, std::vector<DialogRequest*>{request});
    EXPECT_FALSE(App().IsInputEnabled());
    // While it animates out, the request is still on the stack and in the dock, and updates alone
    // do not remove it.
    EXPECT_TRUE(m_dialogs->CurrentlyShowingDialog());
    Updates(2);
    EXPECT_EQ(Docked(), 1u);
    m_dialogs->DialogOutComplete(request);
    // The request still exists here, as only an update removes it, but its way out is already
    // finished, so the second call fires no events.
    m_dialogs->DialogOutComplete(request);
    EXPECT_EQ(m_events.Count("exit"), 1);
    EXPECT_EQ(m_events.Count("top out"), 1);
    EXPECT_FALSE(m_dialogs->CurrentlyShowingDialog());
    Updates(1);
    EXPECT_EQ(Docked(), 0u);
    EXPECT_TRUE(App().IsInputEnabled());
    // From here the pointer is only an address. Both calls have to see that no such request is
    // owned any more and leave it alone.
    m_dialogs->DialogOutComplete(request);  // gone: nothing
    m_dialogs->DialogInComplete(request);

    // Ended before its first update: it goes out without coming in.
    DialogRequest* brief = Request(u"Twin.dialog");
    brief->Show();
    // The exit comes before the update that would have brought it in, so OnDialogIn and the top-in
    // event are skipped and their counts stay at 1. The way out still waits for its handler, and
    // input with it.
    brief->Exit(DialogExitType_OK);
    Updates(2);
    EXPECT_EQ(animator.in.size(), 1u);
    EXPECT_EQ(m_events.Count("top in"), 1);
    EXPECT_FALSE(App().IsInputEnabled());
    m_dialogs->DialogOutComplete(brief);
    Updates(1);
    EXPECT_EQ(Docked(), 0u);
    EXPECT_TRUE(App().IsInputEnabled());
}

// A script may complete a request that was never asked to exit: it goes out
// as an exited one does, once, and a later exit request finds it ending.
TEST_F(DialogTest, ARequestCompletedWithoutAnExitRequestGoesOutOnce) {
    Animator animator;
    m_dialogs->OnDialogOut.Connect(&animator, &Animator::Out);
    DialogRequest* request = ShownRequest(u"Plain.dialog");
    ASSERT_TRUE(m_dialogs->CurrentlyShowingDialog());

    // Completion without a prior Exit does the ending itself: the request leaves the stack and
    // each closing event fires once.
    m_dialogs->DialogOutComplete(request);
    EXPECT_TRUE(m_log.Has("Dialog finished animating out"));
    EXPECT_FALSE(m_dialogs->CurrentlyShowingDialog());
    EXPECT_EQ(m_events.Count("top out"), 1);
    EXPECT_EQ(m_events.Count("exit"), 1);
    m_dialogs->DialogOutComplete(request);
    // The request is already ending, so this must not start the OnDialogOut animation; the
    // handler's list stays empty.
    request->Exit(DialogExitType_OK);
    EXPECT_TRUE(animator.out.empty());
    EXPECT_EQ(m_events.Count("top out"), 1);
    EXPECT_EQ(m_events.Count("exit"), 1);

    Updates(1);
    EXPECT_EQ(Docked(), 0u);
    EXPECT_FALSE(m_dialogs->Owns(request));
    EXPECT_TRUE(App().IsInputEnabled());
}

TEST_F(DialogTest, ExitingTheLowerOfTwoRequestsLeavesTheTopAndInputAlone) {
    DialogRequest* lower = ShownRequest(u"Plain.dialog");
    // The requests form a stack linked both ways, the newest on top.
    DialogRequest* upper = ShownRequest(u"Twin.dialog");
    ASSERT_TRUE(App().IsInputEnabled());
    EXPECT_EQ(upper->GetPreviousRequest(), lower);
    EXPECT_EQ(lower->GetNextRequest(), upper);

    // Leaving from below relinks the stack, so the upper request has no previous one left. The
    // top-out event and the switching off of input belong to the top request and do not happen
    // here.
    lower->Exit(DialogExitType_OK);
    EXPECT_EQ(m_dialogs->GetTopRequest(), upper);
    EXPECT_EQ(upper->GetPreviousRequest(), nullptr);
    EXPECT_EQ(m_events.Count("top out"), 0);
    EXPECT_EQ(m_events.Count("exit"), 1);
    EXPECT_TRUE(App().IsInputEnabled());
    Updates(1);
    // Only the lower dialog left the dock, which held two.
    EXPECT_EQ(Docked(), 1u);
    EXPECT_EQ(m_dialogs->GetTopRequest(), upper);
}

TEST_F(DialogTest, CancelCurrentRequestsEndsEveryPendingRequestTopFirst) {
    // With an animating OnDialogOut handler the exiting middle one stays on
    // the stack; without one every cancel unlinks its request at once.
    for (const bool animated : {true, false}) {
        SCOPED_TRACE(animated ? "animated" : "immediate");
        Animator animator;
        if (animated) m_dialogs->OnDialogOut.Connect(&animator, &Animator::Out);
        // Each round starts with empty records, so the orders below hold for one round alone.
        m_events = Events();
        DialogRequest* bottom = ShownRequest(u"Plain.dialog");
        DialogRequest* middle = ShownRequest(u"Twin.dialog");
        DialogRequest* top = ShownRequest(u"Menus\\Deep\\Pick.dialog");
        // This one starts its way out before the cancel and stays on the stack, so the cancel has
        // to pass over it to reach the bottom request.
        if (animated) middle->Exit(DialogExitType_OK);
        m_dialogs->CancelCurrentRequests();
        m_dialogs->CancelCurrentRequests();  // nothing left to cancel
        if (animated) {
            // The middle one comes first because it was asked first and keeps its own OK; the
            // cancel then takes the top and the bottom. The second cancel adds nothing, since all
            // three are already on their way out.
            EXPECT_EQ(animator.out, (std::vector<DialogRequest*>{middle, top, bottom}));
            EXPECT_EQ(animator.outTypes,
                      (std::vector<DialogExitType>{DialogExitType_OK, DialogExitType_Cancel,
                                                   DialogExitType_Cancel}));
            for (DialogRequest* request : animator.out) m_dialogs->DialogOutComplete(request);
            // The animator lives for one round only, and the second round needs a manager that
            // nobody animates for.
            m_dialogs->OnDialogOut.Disconnect(&animator, &Animator::Out);
        } else {
            EXPECT_EQ(m_events.exited, (std::vector<DialogRequest*>{top, middle, bottom}));
            EXPECT_EQ(m_events.exitTypes, std::vector<DialogExitType>(3, DialogExitType_Cancel));
        }
        EXPECT_FALSE(m_dialogs->CurrentlyShowingDialog());
        // Three shows saved three levels, and each ending request gave its own back.
        EXPECT_EQ(SavedSoftkeyLevels(), 0u);
        Updates(1);
        EXPECT_EQ(Docked(), 0u);
        EXPECT_TRUE(App().IsInputEnabled());
    }
}

TEST_F(DialogTest, RefusedShowsEndAsCancelledAndRestoreOnlyWhatTheySaved) {
    struct Case {
        const char* name;
        const char16_t* url;
        bool disabled;
        bool showTwice;
    } cases[] = {
        {"dialogs disabled", u"Plain.dialog", true, false},
        {"no dialogItem reference", u"Bare.dialog", false, false},
        {"second show", u"Plain.dialog", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_events = Events();
        m_log.text.clear();
        // A level the page saved stays where it is.
        App().SaveSoftkeyState();
        DialogRequest* request = Request(c.url);
        if (c.disabled) m_dialogs->EnableDialogs(false);
        request->Show();
        // In the "second show" case the first Show raises the saved levels from the page's 1 to 2.
        // The refused second Show ends the dialog and brings them back to 1. The other two cases
        // never save a level, so the page's one must remain untouched.
        if (c.showTwice) {
            Updates(1);
            request->Show();
        }
        EXPECT_EQ(m_events.Count("exit"), 1);
        EXPECT_EQ(m_events.exitTypes, std::vector<DialogExitType>{DialogExitType_Cancel});
        EXPECT_EQ(SavedSoftkeyLevels(), 1u);
        EXPECT_FALSE(m_dialogs->CurrentlyShowingDialog());
        Updates(1);
        EXPECT_EQ(Docked(), 0u);
        EXPECT_TRUE(App().IsInputEnabled());
        // The twice-shown dialog did come in once, so it gets the ordinary clean-up entry instead
        // of this one.
        EXPECT_EQ(m_log.Has("Cleaning up a dialog that was never shown"), !c.showTwice) << m_log.text;
        if (c.disabled) EXPECT_TRUE(m_log.Has("Got a request to show a dialog while dialogs are disabled"));
        // Both settings are undone here because the next case runs in the same shell.
        m_dialogs->EnableDialogs(true);
        App().ClearSavedSoftkeys();
    }
}

TEST_F(DialogTest, AShowWhosePackageCannotAttachEndsCancelledAndThrows) {
    // Two ways to fail: the package loads but lacks the component, or there is no package to load.
    for (const char16_t* url : {u"Broken.dialog", u"Missing.dialog"}) {
        SCOPED_TRACE(BString(url).ToUtf8());
        m_events = Events();
        DialogRequest* request = Request(url);
        // The exception reaches the caller only after the request has been ended: OnExit has
        // fired, the soft keys are restored and the dock is empty. Input follows with the next
        // update.
        EXPECT_THROW(request->Show(), std::exception);
        EXPECT_EQ(m_events.exitTypes, std::vector<DialogExitType>{DialogExitType_Cancel});
        EXPECT_EQ(SavedSoftkeyLevels(), 0u);
        EXPECT_EQ(Docked(), 0u);
        EXPECT_FALSE(m_dialogs->CurrentlyShowingDialog());
        Updates(1);
        EXPECT_TRUE(App().IsInputEnabled());
        EXPECT_EQ(Loaded(u"dialogs"), nullptr);  // the reference the attach took went back
    }
    // The shell shows dialogs on.
    ShownRequest(u"Plain.dialog");
    // The records were reset at the start of the last round, so this counts the final dialog
    // alone.
    EXPECT_EQ(m_events.Count("show"), 1);
}

TEST_F(DialogTest, ANavigationCancelsPendingDialogsAndRefusesNewOnesUntilItsPageIsIn) {
    Navigation* nav = App().GetNavigation();
    ASSERT_TRUE(nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    Updates(3);
    DialogRequest* shown = ShownRequest(u"Plain.dialog");
    // Never shown, but pending all the same. As the newest request it is on top of the stack and
    // is cancelled first.
    DialogRequest* waiting = Request(u"Twin.dialog");
    // A script that answers the cancel with another dialog is refused too.
    struct ShowAnother {
        DialogManager* dialogs;
        DialogRequest* another = nullptr;
        void Exited(DialogRequest*) {
            // Asks for a single further dialog, however often it is called.
            if (another) return;
            another = dialogs->GetDialog(corvane::URL(u"Plain.dialog"));
            another->Show();
        }
    } answer{m_dialogs};
    shown->OnExit.Connect(&answer, &ShowAnother::Exited);
    ASSERT_TRUE(nav->Navigate(corvane::URL(u"Veltra://Away.page")));
    // The handler's own dialog is not in this list, as it was made without the recording helper.
    EXPECT_EQ(m_events.exited, (std::vector<DialogRequest*>{waiting, shown}));
    EXPECT_EQ(m_events.exitTypes, std::vector<DialogExitType>(2, DialogExitType_Cancel));
    // Dialogs are switched off when the navigation starts, before the cancel's handlers run, and
    // stay off until the new page is in. Without that, a script could leave a dialog of the old
    // page standing over the new one.
    EXPECT_FALSE(m_dialogs->AreDialogsEnabled());
    ASSERT_NE(answer.another, nullptr);
    EXPECT_TRUE(answer.another->IsExiting());
    EXPECT_FALSE(m_dialogs->CurrentlyShowingDialog());

    m_log.text.clear();
    DialogRequest* during = Request(u"Plain.dialog");
    during->Show();
    EXPECT_EQ(m_events.exited.back(), during);
    EXPECT_EQ(m_events.exitTypes.back(), DialogExitType_Cancel);
    Updates(1);
    EXPECT_TRUE(m_log.Has("Cleaning up a dialog that was never shown")) << m_log.text;
    Updates(4);
    EXPECT_TRUE(m_dialogs->AreDialogsEnabled());
    EXPECT_EQ(Docked(), 0u);
    ShownRequest(u"Twin.dialog");
    // Two dialogs came in during the test: the one before the navigation and this last one.
    EXPECT_EQ(m_events.Count("show"), 2);
    EXPECT_TRUE(App().IsInputEnabled());
}

TEST_F(DialogTest, APackageStaysLoadedWhileAnyDialogOrPageOfItIsAttached) {
    // Launch took one reference per page reference: give them back so that
    // only what is shown holds the packages.
    for (const auto& [name, page] : App().GetNavigation()->GetTopLevelPageGroup()->GetPages())
        Page::Detach(page->ComponentExists(u"page"), nullptr, m_dock, nullptr);
    // Nothing holds the package now, so from here on its presence follows from what is attached.
    ASSERT_EQ(Loaded(u"pages"), nullptr);

    DialogRequest* lower = ShownRequest(u"Plain.dialog");
    DialogRequest* upper = ShownRequest(u"Twin.dialog");
    // Both dialogs use ui\Dialogs.nx and each holds one reference. After this exit and its update
    // the lower one still holds the package, so it stays loaded and the lower dialog keeps its
    // clip. The library goes only when that dialog has left too.
    upper->Exit(DialogExitType_OK);
    Updates(1);
    ASSERT_NE(Loaded(u"dialogs"), nullptr);
    ASSERT_NE(lower->GetComponent()->GetComponentClip(), nullptr);
    Updates(1);
    lower->Exit(DialogExitType_OK);
    Updates(1);
    EXPECT_EQ(Loaded(u"dialogs"), nullptr);

    // A dialog sharing the page's package.
    ASSERT_TRUE(App().GetNavigation()->Navigate(corvane::URL(u"Veltra://Clock.page")));
    Updates(3);
    DialogRequest* shared = ShownRequest(u"Shared.dialog");
    shared->Exit(DialogExitType_OK);
    Updates(1);
    // The dialog gave back its own reference only; the page still holds the package, and its clip
    // is untouched.
    EXPECT_NE(Loaded(u"pages"), nullptr);
    EXPECT_NE(App().GetNavigation()->GetCurrentRequest()->GetComponent()->GetComponentClip(), nullptr);
}

TEST_F(DialogTest, HandlersOfAPageGoWhenThePageHasGone) {
    Navigation* nav = App().GetNavigation();
    ASSERT_TRUE(nav->Navigate(corvane::URL(u"Veltra://Clock.page")));
    Updates(3);
    nuvex::MovieClip* clip = nav->GetCurrentRequest()->GetComponent()->GetComponentClip();
    lua_State* L = clip->GetLuaState();  // a smart component's own state
    ASSERT_NE(L, nullptr);
    // The handler lives in the page's own script state, so it cannot outlast the page. It never
    // reports completion, so a dialog that waited for it would not get any further.
    ASSERT_EQ(luaL_dostring(L, "function animate(request) animated = true end"), 0);
    lua_getglobal(L, "animate");
    corvane::LuaObjectRef animate(corvane::LuaObjectTable::GetAnchor(L, -1));
    lua_pop(L, 1);
    // The lower-case connect takes a script function, where Connect takes an object and its member
    // function.
    m_dialogs->OnDialogIn.connect(animate);
    m_dialogs->OnDialogOut.connect(animate);
    ASSERT_TRUE(m_dialogs->OnDialogIn.HasHandlers());

    ASSERT_TRUE(nav->Navigate(corvane::URL(u"Veltra://Away.page")));
    Updates(5);
    // Work queued while the page was leaving is run as well before the handlers are checked.
    App().GetDispatcher().RunAll();
    EXPECT_FALSE(animate.IsValid());
    EXPECT_FALSE(m_dialogs->OnDialogIn.HasHandlers());

    // Nobody animates: the dialog comes in and goes out on its own.
    DialogRequest* request = ShownRequest(u"Plain.dialog");
    // Had the page's handlers still counted, the manager would wait for a completion that never
    // comes, and input would stay off.
    EXPECT_TRUE(App().IsInputEnabled());
    request->Exit(DialogExitType_OK);
    EXPECT_FALSE(m_dialogs->CurrentlyShowingDialog());
    Updates(1);
    EXPECT_TRUE(App().IsInputEnabled());
}

TEST_F(DialogTest, RequestsLeftPendingGoWithTheShell) {
    // Three requests in different states are left to the shell: one shown, one never shown, and
    // one that has exited but still waits for the update that cleans it up.
    ShownRequest(u"Plain.dialog");
    DialogRequest* waiting = Request(u"Twin.dialog");
    corvane::ScriptLifelineRef handle = HandleOf(waiting);
    DialogRequest* going = ShownRequest(u"Menus\\Deep\\Pick.dialog");
    going->Exit(DialogExitType_OK);
    // No further update runs, so the application's end has to take the requests with it. The
    // lifeline tells that the one never shown has gone too.
    Application::DestroyInstance();
    EXPECT_FALSE(handle.Get()->IsAlive());
}

TEST_F(DialogTest, RequestsLetADockThatWentFirstBe) {
    DialogRequest* shown = ShownRequest(u"Plain.dialog");
    DialogRequest* waiting = Request(u"Twin.dialog");
    // Once detached, the dock no longer belongs to the scene, so the test deletes it, and with it
    // goes the place where the dialog was attached.
    ASSERT_TRUE(m_dock->GetParent()->Detach(m_dock));
    delete m_dock;
    m_dock = nullptr;
    // With no dock to attach to, the show is refused and ends as a cancel instead of throwing.
    waiting->Show();
    EXPECT_EQ(m_events.exitTypes, std::vector<DialogExitType>{DialogExitType_Cancel});
    shown->Exit(DialogExitType_OK);
    // Input is on straight after this exit, without the update that a dialog with a dock needs
    // first.
    EXPECT_TRUE(App().IsInputEnabled());
    EXPECT_FALSE(m_dialogs->CurrentlyShowingDialog());
    Updates(1);
    // Neither the clean-up in the update nor the manager's end may reach for the deleted dock.
    Application::DestroyInstance();
}

}  // namespace
}  // namespace Veltra::testing

// The dialog classes as a page script drives them: the launched shell's
// dialog tree, its root scene's state with the modules and "_application",
// and real engine updates between the steps.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>

#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/testing/LuaChunks.h"
#include "support/AppFixture.h"
#include "support/ShellStates.h"
#include "veltra/Application.h"
#include "veltra/DialogManager.h"

namespace {

using Veltra::Application;
using Veltra::testing::WriteRootPackage;
using Veltra::testing::WriteUtf16File;

// Dialogs: "About.dlg" (custom, its content with the parameters mode and
// shared), "Bare.dlg" (no content), "Broken.dlg" (a package that is not
// there), and in the groups Menus and Deep the
// simple "Pick.dlg" with items one and two, and "Plain" (no '.').
std::string Configuration() {
    // Shared by About.dlg, Pick.dlg and Plain. Both parameters say "ref" so that a test can tell a
    // value from this reference from one given in the request's URL. The ampersand is escaped
    // because the text ends up inside an XML attribute.
    const std::string content =
        "<ComponentReference Name=\"dialogItem\" NuvexPath=\"ui\\Dialogs.nx?mode=ref&amp;shared=ref\" "
        "Component=\"Panel\"/>";
    // The declaration says utf-16, so the text has to be written with WriteUtf16File to match it.
    // The group "top" is the root and is not part of a dialog's path.
    return "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<Application NuvexPath=\"ui\\Root.nx\">\n"
           "<Navigation><PageGroup Name=\"Home\"><Page Name=\"Clock.page\" Order=\"1\" PackageName=\"p\">"
           "<ComponentReference Name=\"page\" NuvexPath=\"ui\\Pages.nx\" Component=\"Panel\"/></Page>"
           "</PageGroup></Navigation>\n"
           "<DialogManager><DialogGroup Name=\"top\">"
           "<Dialog Name=\"About.dlg\" PackageName=\"d\">" +
           content +
           "</Dialog><Dialog Name=\"Bare.dlg\" PackageName=\"d\"/>"
           "<Dialog Name=\"Broken.dlg\" PackageName=\"d\"><ComponentReference Name=\"dialogItem\" "
           "NuvexPath=\"ui\\Missing.nx\" Component=\"Panel\"/></Dialog>"
           "<DialogGroup Name=\"Menus\"><DialogGroup Name=\"Deep\">"
           "<SimpleDialog Name=\"Pick.dlg\" PackageName=\"d\">" +
           content +
           "<DialogItem Name=\"menu\" Title=\"Menu\"><DialogItem Name=\"one\" Title=\"One\"/>"
           "<DialogItem Name=\"two\" Title=\"Two\"/></DialogItem></SimpleDialog>"
           "<Dialog Name=\"Plain\" PackageName=\"d\">" +
           content + "</Dialog></DialogGroup></DialogGroup></DialogGroup></DialogManager></Application>\n";
}

// Launches the whole application on a small configuration and points the Lua helpers at the state
// of its active scene. The tests then advance the engine by hand through Updates.
class DialogBindings : public nuvex::testing::LuaChunks<Veltra::testing::AppTest> {
protected:
    // The order matters: the packages and the configuration have to be on the device, and the
    // state hook set, before Launch. The scene's state is fetched after some updates, and the
    // global "dm" that the tests share comes last.
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Root.nx"));
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Pages.nx"));
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Dialogs.nx"));
        ASSERT_TRUE(WriteUtf16File(u"\\Windows\\veltra.xml", Configuration()));
        Application::SetScriptStateHook(&test::RegisterShellState);
        App().Launch();
        Updates(4);
        // The state belongs to the movie's scene and is merely borrowed here.
        L = App().GetMovie()->GetActiveScene()->GetLuaState();
        ASSERT_NE(L, nullptr);
        Ok("dm = _application.DialogManager");
    }
    void TearDown() override {
        // Dropped before the application is torn down, so that the helpers hold no pointer to a
        // state that goes away with its scene.
        L = nullptr;
        AppTest::TearDown();
    }

    // Runs the given number of engine updates. Work that the dialogs leave for the next update,
    // such as destroying an ended request, waits for this call.
    void Updates(int count) {
        for (int i = 0; i < count; ++i) App().UpdateAndRender(true);
    }
};

TEST_F(DialogBindings, FindsDialogsByPathAndRaisesWhatLookupsCannotFind) {
    EXPECT_EQ(Eval("dm == _application:GetDialogManager()"), "true");
    // The backslashes are escaped twice, for C++ and again for Lua: four here make one in the
    // path.
    Ok("pick = dm:GetDialog(URL('Menus\\\\Deep\\\\Pick.dlg'))");
    // Joins three answers: 1 for a simple dialog, the type name of the request, and the dialog's
    // path with its groups.
    EXPECT_EQ(Eval("pick:GetType() .. swig_type(pick) .. pick:GetDialog().URL:ToString()"),
              "1Veltra::DialogRequest *Menus\\Deep\\Pick.dlg");
    Ok("menu = dm:GetDialogTree(pick:GetDialog())");
    EXPECT_EQ(Eval("menu.Name .. menu.Title .. tostring(menu.HasChildren)"), "menuMenutrue");

    // Three ways to miss. "Plain" is configured, but its name has no '.', "Nope.dlg" does not
    // exist, and "Deep\Pick.dlg" leaves out the outer group, so a path has to start from the top.
    for (const char* url : {"Menus\\\\Deep\\\\Plain", "Menus\\\\Nope.dlg", "Deep\\\\Pick.dlg"})
        EXPECT_EQ(Run(std::string("dm:GetDialog(URL('") + url + "'))"),
                  "DialogManager::GetDialog Cannot find dialog")
            << url;
    Ok("about = dm:GetDialog(URL('About.dlg'))");
    EXPECT_EQ(Run("dm:GetDialogTree(about:GetDialog())"), "Dialog passed is not a SimpleDialog.");
    // Self is argument 1, so the bad value is number 2. "about" is a request and not the dialog it
    // is for, and "menu" is a dialog item, so both are real objects of the wrong class.
    for (const char* call : {"dm:GetDialogTree(nil)", "dm:GetDialogTree(about)", "dm:DialogInComplete(nil)",
                             "dm:DialogOutComplete(menu)", "dm:GetDialog(nil)"})
        EXPECT_EQ(Run(call), "Invalid argument 2") << call;
    for (const char* assignment : {"_application.DialogManager = dm", "about.URL = URL('x')",
                                   "about:GetDialog().URL = URL('x')", "dm.OnDialogIn = 1"})
        EXPECT_NE(Run(assignment).find("Attempt to set immutable variable"), std::string::npos) << assignment;

    // Without "ModalDock" in the scene no request can be made.
    nuvex::Asset* dock = nullptr;
    ASSERT_TRUE(App().GetMovie()->GetActiveScene()->FindFirst(u"ModalDock", dock));
    // Renaming the asset hides it from the lookup by name without changing the scene's structure.
    // The name is put back at the end, so the scene is whole again for teardown.
    dock->SetInstanceName(Bstrlib::BString(u"Elsewhere"));
    EXPECT_EQ(Run("dm:GetDialog(URL('About.dlg'))"),
              "DialogManager::GetDialogDock could not find the nuvex group ModalDock");
    dock->SetInstanceName(Bstrlib::BString(u"ModalDock"));
}

TEST_F(DialogBindings, ShowsADialogAndEndsItWithTheScriptsResult) {
    // Each handler adds a word to "log", so the order of the events can be compared as one string.
    // OnDialogIn also stores its request in "pending", which the script later hands back to the
    // manager.
    Ok("log = {} "
       "dm.OnTopDialogIn:connect(function() log[#log + 1] = 'topin' end) "
       "dm.OnTopDialogOut:connect(function() log[#log + 1] = 'topout' end) "
       "dm.OnDialogIn:connect(function(r) log[#log + 1] = 'in' pending = r end) "
       "req = dm:GetDialog(URL('About.dlg?mode=req')) "
       "req.OnShow:connect(function(r) log[#log + 1] = 'show' end) "
       "req.OnExit:connect(function(r) "
       "  log[#log + 1] = 'exit:' .. r.Result.UserValue .. ':' .. r:GetResult():GetExitType() end) "
       "req:Show()");
    // True as soon as Show returns, before any update has run.
    EXPECT_EQ(Eval("dm:CurrentlyShowingDialog()"), "true");
    Updates(1);
    // The manager listens to the request first: the dialog is on its way in
    // when the script hears that it was shown.
    EXPECT_EQ(Eval("table.concat(log, ',') .. tostring(pending == req)"), "topin,in,showtrue");
    // The script tells the manager that the way in is finished, passing the request it was given
    // by OnDialogIn.
    Ok("dm:DialogInComplete(pending)");
    // The request's own parameters win over the content reference's.
    EXPECT_EQ(Eval("req.URL.Parameters:GetParameter('mode') .. req.URL.Parameters:GetParameter('shared')"),
              "reqref");

    // Exits twice on purpose. The first call decides: the log gains a single "exit:3:2", with the
    // user value 3 and 2 for DialogExitType_Other, and the later OK changes nothing.
    Ok("req.Result.UserValue = '3' req:Exit(DialogExitType_Other) req:Exit(DialogExitType_OK)");
    EXPECT_EQ(Eval("table.concat(log, ',')"), "topin,in,show,topout,exit:3:2");
    EXPECT_EQ(Eval("req.Result.ExitType .. tostring(dm:CurrentlyShowingDialog())"), "2false");

    // The request is destroyed at the dock's next update: whatever the script
    // kept of it goes stale.
    Ok("result = req.Result onExit = req.OnExit");
    Updates(2);
    // Tries the request itself, its URL, its result, its event, and the request as an argument to
    // the manager. The handles outlive the objects, so each use has to be checked and refused.
    for (const char* use : {"req:GetType()", "x = req.URL", "x = result.UserValue", "result:SetExitType(0)",
                            "dm:DialogOutComplete(req)", "onExit:connect(print)"})
        EXPECT_NE(Run(use).find("Invalid argument"), std::string::npos) << use;
    // Lets the collector finalize handles whose objects are already gone, which must work without
    // touching them.
    Ok("req = nil result = nil onExit = nil pending = nil");
    Collect();
}

TEST_F(DialogBindings, CancellingEndsEveryRequestNotYetEndingTopFirst) {
    // Three requests are made and none is shown. The middle one exits with OK first, so it reports
    // 0. The cancel then ends the other two from the top down with 1, and the second cancel finds
    // nothing left to end.
    Ok("order = {} reqs = {} "
       "for i, name in ipairs({'lower', 'middle', 'top'}) do "
       "  local r = dm:GetDialog(URL('About.dlg')) reqs[i] = r "
       "  r.OnExit:connect(function(r) order[#order + 1] = name .. r.Result.ExitType end) "
       "end "
       "reqs[2]:Exit(DialogExitType_OK) "
       "dm:CancelCurrentRequests() dm:CancelCurrentRequests()");
    EXPECT_EQ(Eval("table.concat(order, ',') .. tostring(dm:CurrentlyShowingDialog())"),
              "middle0,top1,lower1false");
    // Ended before they were shown, they go at the next update all the same.
    Updates(2);
    // The first request was cancelled without having been shown, and its handle is stale after the
    // updates like that of a shown one.
    EXPECT_EQ(Run("reqs[1]:Show()"), "Invalid argument 1");
}

TEST_F(DialogBindings, AShowThatCannotAttachItsPackageRaisesAndEndsTheRequest) {
    // The requests are stored under the dialog names, which contain a dot and so have to be
    // reached through _G. The handlers note the name and the exit type.
    Ok("ended = {} "
       "for _, name in ipairs({'Broken.dlg', 'Bare.dlg'}) do "
       "  local r = dm:GetDialog(URL(name)) _G[name] = r "
       "  r.OnExit:connect(function(r) ended[#ended + 1] = name .. r.Result.ExitType end) "
       "end");
    // A package that cannot be loaded raises an error in the script, while a dialog without
    // content, on the next line, does not. Both requests still end with 1, DialogExitType_Cancel.
    EXPECT_NE(Run("_G['Broken.dlg']:Show()").find("could not load"), std::string::npos);
    Ok("_G['Bare.dlg']:Show()");
    EXPECT_EQ(Eval("table.concat(ended, ',') .. tostring(dm:CurrentlyShowingDialog())"),
              "Broken.dlg1,Bare.dlg1false");
    Updates(2);
    // The failed request was ended by the manager and is destroyed like any other, so exiting it
    // again is refused.
    EXPECT_EQ(Run("_G['Broken.dlg']:Exit(0)"), "Invalid argument 1");
}

}  // namespace

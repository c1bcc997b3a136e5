// The Application's soft keys, input and window state as page scripts drive
// them: a started shell with its menu bar, and a script state registered the
// way the program registers every state of the root movie.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>
#include <vector>

#include "corvane/Log.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/testing/LuaChunks.h"
#include "platform/system_shell.h"
#include "support/ShellWindowFixture.h"
#include "veltra/ScriptModules.h"

namespace Veltra::testing {
namespace {

using Shown = std::vector<std::u16string>;
using Keys = std::vector<std::pair<int, unsigned>>;

// Collects log entries as text, one string each in the form "level category: text", so that a test
// can compare a whole log at once. The time is left out because it would differ from run to run.
class Lines : public Log::ILogListener {
public:
    void Write(const boost::posix_time::ptime&, int level, const BString& category,
               const BString& text) override {
        lines.push_back(std::to_string(level) + " " + Narrow(category) + ": " + Narrow(text));
    }
    // Converts unit by unit, which is right for ASCII text only; anything beyond that would not
    // survive the narrowing.
    static std::string Narrow(const BString& text) {
        return std::string(text.View().begin(), text.View().end());
    }
    std::vector<std::string> lines;
};

// Joins the started shell window with the chunk helpers Ok, Eval and Run, and adds ways to read
// and press the menu bar's buttons.
class ApplicationInputBindings : public nuvex::testing::LuaChunks<ShellWindowTest> {
protected:
    void SetUp() override {
        ShellWindowTest::SetUp();
        // Both bases have a member L. The chunk helpers use their own, so it has to be pointed at
        // the window fixture's state before the first Ok.
        LuaChunks::L = ShellWindowTest::L;
        const int top = lua_gettop(L);
        // The engine's module is opened before the shell's registration, the order the program
        // uses, and the stack is put back in between.
        luaopen_nuvex(L);
        lua_settop(L, top);
        RegisterShellScriptState(L);
        // note stores tostring(c), not c: appending nil would add no element, and table.concat
        // refuses nil and booleans. A press without context is thus recorded as "nil".
        Ok("app = _application "
           "got = {} function note(c) got[#got + 1] = tostring(c) end");
    }

    Shown Texts() {
        Shown texts;
        for (const auto& button : platform::GetMenuBarButtons(SHFindMenuBar(m_hWnd)))
            texts.push_back(button.text);
        return texts;
    }
    // Side 0 is the left key and 1 the right one. A failed assertion here leaves only this helper,
    // so the test goes on and fails at its next check too.
    void Press(size_t side) { ASSERT_TRUE(platform::PressMenuBarButton(SHFindMenuBar(m_hWnd), side)); }
};

TEST_F(ApplicationInputBindings, SoftkeyConstructorsAndMembers) {
    Ok("k = Softkey() assert(k.text == '' and k.context == nil and k:GetContext() == nil)");
    Ok("k = Softkey('Back', note) assert(k.text == 'Back' and k.context == nil)");
    Ok("k = Softkey('Menu', note, {7}) assert(k:GetText() == 'Menu' and k.context[1] == 7) "
       "k.text = 'Other' k:SetContext('c') assert(k.text == 'Other' and k.context == 'c')");
    // One argument and four arguments match no constructor; the forms accepted above take none,
    // two or three.
    for (const char* call : {"Softkey('Back')", "Softkey('a', note, 1, 2)"}) {
        EXPECT_EQ(Run(call), "No matching function for overloaded 'new_Softkey'") << call;
    }
    // The function reads back as a handle scripts can only pass on.
    Ok("k = Softkey('Back', note) f = k.connect "
       "assert(swig_type(f) == 'LuaFunction *' and swig_type(k:GetCallbackFunction()) == 'LuaFunction *') "
       "assert(not pcall(f))");
    Ok("k = nil f = nil collectgarbage() collectgarbage()");
    // An object of another class is refused just like nil: app is no Softkey, so it fails as
    // argument 1.
    for (const char* call : {"Softkey().GetText(nil)", "Softkey().SetContext(app, 1)"}) {
        EXPECT_EQ(Run(call), "Invalid argument 1") << call;
    }
}

TEST_F(ApplicationInputBindings, SoftkeysReachTheMenuBarAndTheirPressesTheCallbacks) {
    Ok("left = Softkey('Back', note, 'back') app:SetLeftSoftkey(left) "
       "app:SetRightSoftkey(Softkey('Menu', note))");
    EXPECT_EQ(Texts(), (Shown{u"Back", u"Menu"}));
    // The Application keeps a copy: later changes of the script's key stay its own.
    Ok("left.text = 'Changed' left.context = 'changed'");
    EXPECT_EQ(Texts(), (Shown{u"Back", u"Menu"}));
    // The left key answers with 'back', the context it had when it was set, not with 'changed';
    // the right key was made without a context and is recorded as "nil".
    Press(0);
    Press(1);
    EXPECT_EQ(Eval("table.concat(got, ',')"), "back,nil");

    // A function read back and handed to another key is the same function.
    Ok("got = {} k = Softkey('Again', nil, 'again') k.connect = left.connect app:SetRightSoftkey(k) "
       "k2 = Softkey('Copy', Softkey('x', note).connect, 'copy') app:SetLeftSoftkey(k2)");
    // The right key is pressed first, hence the order "again,copy". Its function was assigned
    // through connect after construction with nil; the left key got its function as a constructor
    // argument.
    Press(1);
    Press(0);
    EXPECT_EQ(Eval("table.concat(got, ',')"), "again,copy");

    // The object before the colon is argument 1, so a bad key is reported as argument 2. nil, an
    // object of another class and plain text are all refused.
    for (const char* call :
         {"app:SetLeftSoftkey(nil)", "app:SetRightSoftkey(app)", "app:SetLeftSoftkey('Back')"}) {
        EXPECT_EQ(Run(call), "Invalid argument 2") << call;
    }
    EXPECT_EQ(Run("app.SetLeftSoftkey(nil, Softkey())"), "Invalid argument 1");
    // The refused calls left both keys in place.
    EXPECT_EQ(Texts(), (Shown{u"Copy", u"Again"}));
}

TEST_F(ApplicationInputBindings, KeysSetWhileLockedShowAfterUnlock) {
    Ok("app:SetLeftSoftkey(Softkey('Back', note)) app:SetRightSoftkey(Softkey('Menu', note))");
    // Both keys are checked before anything changes.
    EXPECT_EQ(Run("app:LockSoftkeyState(Softkey('Yes', note), nil)"), "Invalid argument 3");
    // A bad first key is argument 2 and a bad second key argument 3. Neither call may lock or
    // replace anything, which the next two checks confirm.
    EXPECT_EQ(Run("app:LockSoftkeyState(1, Softkey('No', note))"), "Invalid argument 2");
    EXPECT_FALSE(App().AreSoftkeysLocked());
    EXPECT_EQ(Texts(), (Shown{u"Back", u"Menu"}));

    Ok("app:LockSoftkeyState(Softkey('Yes', note), Softkey('No', note))");
    EXPECT_EQ(Texts(), (Shown{u"Yes", u"No"}));
    // A key set during the lock is accepted but not shown. After the unlock it appears on the
    // left, while the right side returns to 'Menu' from before the lock.
    Ok("app:SetLeftSoftkey(Softkey('Later', note))");
    EXPECT_EQ(Texts(), (Shown{u"Yes", u"No"}));
    Ok("app:UnlockSoftkeyState()");
    EXPECT_EQ(Texts(), (Shown{u"Later", u"Menu"}));

    // A saved level comes back; restoring with none left changes nothing.
    Ok("app:SaveSoftkeyState() app:SetRightSoftkey(Softkey('Send', note))");
    // The save keeps Later and Menu, so 'Send' changes only the current level. The first restore
    // brings 'Menu' back and the second finds nothing saved.
    EXPECT_EQ(Texts(), (Shown{u"Later", u"Send"}));
    Ok("app:RestoreSoftkeySate() app:RestoreSoftkeySate()");
    EXPECT_EQ(Texts(), (Shown{u"Later", u"Menu"}));
}

TEST_F(ApplicationInputBindings, ProcessKeyOnlyWhileInputIsAllowed) {
    Ok("app:AllowInputProcessing(false) app:ProcessKey(1, 0x5B, false, false)");
    // ProcessKey raises no error while input is off; the key is simply dropped.
    EXPECT_FALSE(App().IsInputEnabled());
    EXPECT_TRUE(TakeKeys().empty());
    Ok("app:AllowInputProcessing(true) app:ProcessKey(1, 0x5B, true, false) app:ProcessKey(2, 13, false, "
       "true)");
    // Only the two later keys arrive, so the dropped one was not held back for delivery. 0x5B with
    // its first flag set comes through as 224, whereas 13 without that flag stays 13.
    EXPECT_EQ(TakeKeys(), (Keys{{1, 224}, {2, 13}}));
    EXPECT_EQ(Run("app.ProcessKey(nil, 1, 13, false, false)"), "Invalid argument 1");
}

TEST_F(ApplicationInputBindings, TopMostMovesTheWindowBetweenLayersWithoutActivatingIt) {
    const HWND other = MakeTopLevel(u"Popup");
    // Another window is put in front first; otherwise an unwanted activation of the shell's window
    // could not be noticed.
    ASSERT_TRUE(SetForegroundWindow(other));
    RECT before;
    ASSERT_TRUE(GetWindowRect(m_hWnd, &before));
    Ok("app.TopMost = true assert(app:GetTopMost() == true)");
    EXPECT_TRUE(App().GetTopMost());
    // The style is read from the window itself, so the test does not rest on the value the
    // Application reports about itself.
    EXPECT_EQ(GetWindowLong(m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST, WS_EX_TOPMOST);
    EXPECT_EQ(GetForegroundWindow(), other);
    RECT after;
    ASSERT_TRUE(GetWindowRect(m_hWnd, &after));
    // The top and bottom edges must not move when the window changes layers.
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.bottom, before.bottom);
    Ok("app:SetTopMost(false) assert(app.TopMost == false)");
    EXPECT_EQ(GetWindowLong(m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
}

TEST_F(ApplicationInputBindings, ReadOnlyStateAndTheObjectsTheApplicationLends) {
    // The listener lives on the stack and is registered by address, so it is removed again before
    // the test can return and leave the manager with a dangling pointer.
    Lines log;
    App().GetLogManager().AddListener(&log, 0, BString());
    Ok("app:ShowInputPanel(InputPanel_Keyboard) app:HideInputPanel()");
    App().GetLogManager().RemoveListener(&log);
    // The whole list is compared: showing and hiding the panel together log exactly one line.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "1 Application: SIP is currently disabled in Veltra, so not displaying it."}));

    Ok("assert(InputPanel_Keyboard == 0 and ScreenOrientation_Portrait == 0 and ScreenOrientation_Landscape "
       "== 1)");
    // Landscape is off without its setting: the orientation stays portrait.
    Ok("app.Orientation = ScreenOrientation_Landscape assert(app.Orientation == 0 and app:GetOrientation() "
       "== 0)");
    Ok("assert(app.BroadcastMessage == '' and app:GetBroadcastMessageLength() == 0)");
    // The shell runs without a configuration here: there is no navigation.
    Ok("assert(app.Navigation == nil and app:GetNavigation() == nil)");
    // These names can be read but not assigned. Orientation and TopMost are missing from the list
    // because scripts may set them.
    for (const char* name :
         {"BroadcastMessage", "BroadcastMessageLength", "Palmora", "Navigator", "Navigation"}) {
        EXPECT_EQ(Run(std::string("app.") + name + " = 1"),
                  std::string("Attempt to set immutable variable: ") + name);
    }
    Ok("assert(swig_type(app.Palmora) == 'Veltra::Services::Palmora::Palmora *' and app.Palmora == "
       "app:GetPalmora()) "
       "assert(swig_type(app.Navigator) == 'Veltra::Services::Navigator::Navigator *') "
       "app.Palmora:DisableAll()");
    // The script's DisableAll is checked from C++, which shows that app.Palmora is the
    // Application's own object and not a copy.
    EXPECT_FALSE(App().GetPalmora().GetVerticalEnabled());
}

}  // namespace
}  // namespace Veltra::testing

// The home screen's now-playing controller through "launcher_svc", required
// in a state of the shell's root movie.
#include <gtest/gtest.h>

#include <chrono>
#include <lua.hpp>
#include <memory>
#include <string>
#include <thread>

#include "corvane/ThreadDispatcher.h"
#include "nuvex/ListItem.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/swig/OutParam.h"
#include "nuvex/swig/Runtime.h"
#include "nuvex/testing/LuaChunks.h"
#include "platform/broker.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/icon_pictures.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "veltra/ScriptModules.h"
#include "veltra/services/launcher/IconLoader.h"
#include "veltra/services/launcher/PlayerController.h"
#include "veltra/services/tunedeck/MusicMailbox.h"
#include "veltra/testing/Wait.h"

namespace {

using namespace Veltra::Services::Tunedeck;

// An ASSERT in a helper leaves only the helper, so a failed write marks the test as failed while
// the test body carries on.
void Set(const char16_t* name, DWORD value) {
    ASSERT_EQ(RegistrySetDWORD(HKEY_LOCAL_MACHINE, kMailboxKey, name, value), S_OK);
}

// The low word of the mailbox's "command" value is the command and the high word is its sequence
// number. The result of the read is not looked at, which is why the word starts at 0.
DWORD Command() {
    DWORD word = 0;
    RegistryGetDWORD(HKEY_LOCAL_MACHINE, kMailboxKey, u"command", &word);
    return word;
}

// The dispatcher is registered before SetUp opens the Lua state and unregistered after TearDown
// has closed it, so anything run by lua_close still finds a main dispatcher. Work queued for the
// UI thread waits in m_ui until a test calls RunAll.
class LauncherModule : public nuvex::testing::LuaChunks<> {
protected:
    LauncherModule() { CThreadDispatcher::RegisterMain(&m_ui); }
    ~LauncherModule() override { CThreadDispatcher::UnregisterMain(); }

    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        luaopen_nuvex(L);
        Veltra::RegisterScriptModules(L);
        // The controller goes into the global c, which the later chunks of a test rely on.
        Ok("assert(require 'launcher_svc' == 'launcher_svc') c = PlayerController_Instance()");
    }
    void TearDown() override { lua_close(L); }

    CThreadDispatcher m_ui;
};

TEST_F(LauncherModule, TimesIndexAndRawStatus) {
    const struct {
        DWORD duration;
        DWORD position;
        const char* remaining;
        const char* length;
    } cases[] = {
        {200, 65, "-2:15", "3:20"},
        {200, 200, "-0:00", "3:20"},
        // A position past the duration shows no remaining time.
        {60, 61, "", "1:00"},
    };
    // With 200 and 65 there are 135 seconds left, shown as "-2:15", and 200 seconds in all is
    // "3:20". At the very end the sign stays, as "-0:00". Both values are unsigned, so 60 - 61
    // would wrap to a huge number if it were formatted.
    for (const auto& c : cases) {
        Set(u"duration", c.duration);
        Set(u"position", c.position);
        EXPECT_EQ(Eval("c.RemainTime.Value"), c.remaining) << c.position;
        EXPECT_EQ(Eval("c.Duration:GetValue()"), c.length) << c.position;
    }
    Set(u"status", 7);
    Set(u"nowplaying_index", 4);
    EXPECT_EQ(Eval("c.Status.Value"), "7");
    EXPECT_EQ(Eval("c.PlayingIndex.Value"), "4");
    // No title was written in this test, so the entry reports that it does not exist and its value
    // reads as an empty string, not nil.
    EXPECT_EQ(Eval("c.Title.Exists"), "false");
    EXPECT_EQ(Eval("c.Title.Value"), "");
    EXPECT_EQ(Eval("swig_type(c.Title) ~= swig_type(c.Status)"), "true");
    EXPECT_EQ(Run("c.Status = 1"), "Attempt to set immutable variable: Status");
    // Called with a dot, the method gets nil in place of its object, which counts as argument 1.
    EXPECT_EQ(Run("c.IsNextSong(nil)"), "Invalid argument 1");

    Set(u"available", 2);
    EXPECT_EQ(Eval("c:IsNextSong()"), "false");
    EXPECT_EQ(Eval("c:IsPrevSong()"), "true");

    // A change of the position reaches a connected handler on the UI thread.
    Ok("changes = 0 c.RemainTime.OnValueChanged:connect(function() changes = changes + 1 end)");
    Set(u"position", 70);
    // The notification has to arrive before the queue is drained, or RunAll could find nothing to
    // run and the count would stay 0.
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    m_ui.RunAll();
    EXPECT_EQ(Eval("changes"), "1");
}

TEST_F(LauncherModule, CommandsShareTheSequenceWithThePlayersController) {
    platform::DebugCapture capture;
    Set(u"status", 2);
    Ok("r = c:Play()");
    // The result is an object holding a BOOL, and Lua treats such an object as true whatever it
    // holds. LoadAllSongs below answers a plain boolean instead.
    EXPECT_EQ(Eval("swig_type(r)"), "BOOL *");
    EXPECT_EQ(Eval("r and true"), "true");
    const DWORD first = Command();
    ASSERT_TRUE(WriteCommand(TDP_CMD_STOP));
    Ok("c:Play()");
    const DWORD second = Command();
    EXPECT_EQ(LOWORD(first), TDP_CMD_PLAY);
    EXPECT_EQ(LOWORD(second), TDP_CMD_PLAY);
    // The direct WriteCommand between the two plays takes one number of the same sequence, so the
    // second play is two ahead. The cast keeps this right when the counter wraps: from 0xFFFF to 1
    // the int difference is -65534, which is 2 as a WORD.
    EXPECT_EQ(static_cast<WORD>(HIWORD(second) - HIWORD(first)), 2);
    EXPECT_EQ(Eval("c:LoadAllSongs()"), "true");
    EXPECT_EQ(LOWORD(Command()), TDP_CMD_START);
    // The two trace lines are matched as one string, so nothing may be logged between Play and its
    // SetCommand.
    EXPECT_NE(capture.Text().find("[PlayerController::Play]\r\n+[PlayerController::SetCommand] cmd: 1\r\n"),
              std::string::npos)
        << capture.Text();
    EXPECT_NE(capture.Text().find("_[PlayerController::LoadAllSongs] Success? 1\r\n"), std::string::npos);

    // Without the mailbox nothing is written and the result holds 0.
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"\\Software\\NTQ\\Tunedeck_Eng", 0, 0, &parent),
              ERROR_SUCCESS);
    // RegDeleteKey takes a name relative to an open key, so the mailbox is removed through its
    // parent.
    ASSERT_EQ(RegDeleteKey(parent, u"information"), ERROR_SUCCESS);
    RegCloseKey(parent);
    // The C++ call checks the failed value itself, while the script check below sees only the type
    // of the result.
    EXPECT_FALSE(Veltra::Services::Launcher::PlayerController::Instance().Pause());
    EXPECT_EQ(Eval("swig_type(c:PlayNextSong())"), "BOOL *");
    EXPECT_EQ(Eval("c:LoadAllSongs()"), "false");
    EXPECT_NE(capture.Text().find("[PlayerController::SetCommand] <Error> Open registry failed!\r\n"),
              std::string::npos);
}

TEST_F(LauncherModule, LaunchAudioStartsWithoutLookingAndWaits) {
    platform::TestClock clock;
    const DWORD start = GetTickCount();
    EXPECT_EQ(Eval("c:IsAduioEngin()"), "false");
    EXPECT_EQ(Eval("c:LaunchAudio()"), "false");
    // The wait ends after 5000 ms of tick count with the engine still absent, and no process start
    // is on record.
    EXPECT_EQ(GetTickCount() - start, 5000u);
    EXPECT_TRUE(platform::ProcessStarts().empty());
}

TEST_F(LauncherModule, ItemsManagersAndCollections) {
    platform::ScopedDeviceRoot root;
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Start Menu\\Calc.lnk", "\\Windows\\calc.exe"));
    EXPECT_EQ(Eval("type(CompositeManager_Instance)"), "function");
    // The fraction is cut off, not rounded: 3.7 becomes 3.
    Ok("ProgramItem_SetActiveIndex(3.7)");
    EXPECT_EQ(Eval("ProgramItem_GetActiveIndex()"), "3");
    // Compares the native objects behind the two wrappers, so it holds even if each call makes a
    // new wrapper.
    EXPECT_EQ(Eval("swig_equals(ProgramManager_Instance(), ProgramManager_Instance())"), "true");

    Ok(R"(f = ProgramFolderItem('Calc', [[\Windows\Start Menu\Calc.lnk]]))");
    EXPECT_EQ(Eval("f:GetName() .. ' ' .. f:GetIndex()"), "Calc -1");
    // Numbers are accepted where strings are expected, so the path 2 is stored as "2".
    EXPECT_EQ(Eval("ProgramFolderItem(1, 2):GetPath()"), "2");
    EXPECT_EQ(Eval("ProgramFolderItem():GetPath()"), "");
    EXPECT_EQ(Run("ProgramFolderItem('x')"), "No matching function for overloaded 'new_ProgramFolderItem'");
    // The manager itself is argument 1, so the item of the wrong class is reported as argument 2.
    EXPECT_EQ(Run("CompositeManager_Instance():Update(ProgramItem())"), "Invalid argument 2");
    EXPECT_EQ(Run("ProgramManager_Instance().OnUpdate = 1"), "Attempt to set immutable variable: OnUpdate");
    EXPECT_EQ(Eval("VeltraItem():GetIcon()"), "nil");
    // The start's real outcome: nothing starts an unknown program.
    Ok(R"(p = ProgramItem() p:SetPath([[\Windows\unknown.exe]]))");
    EXPECT_EQ(Eval("p:Launch()"), "false");

    // An item keeps the collection it came from.
    Ok("local c = ProgramFolderManager_Instance():GetLaunchItems() item = c:GetItem(0) "
       "outside = c:GetItem(5) c = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(Eval("item:GetName()"), "Calc");
    // The start menu holds one shortcut, so index 5 is out of range. The answer is still an item,
    // with the index -1 of one that belongs to no list position.
    EXPECT_EQ(Eval("outside:GetIndex()"), "-1");

    // A list view's generator over the start menu's items.
    Ok("gen = ProgramFolderLibraryGenerator(ProgramFolderManager_Instance():GetLaunchItems(), nil, 'lib', 1) "
       "first = gen:GetData(0) count = gen.Collection:GetCount() gen = nil collectgarbage()");
    // Both values were fetched before the generator was dropped, so the item must outlive the
    // generator and the collection inside it.
    EXPECT_EQ(Eval("first:GetName() .. ' ' .. count"), "Calc 1");
    EXPECT_EQ(Eval("swig_type(first)"), "NTQ::Services::Launcher::ProgramFolderItem *");
}

// Gives the script a copy of an out-parameter under the name, as a call-out
// hands one to its handlers.
template <class T>
void PushOut(lua_State* L, const out_param<T>& param, const char* name) {
    auto* type = static_cast<swig_type_info*>(out_param<T>::s_pvSwigType);
    ASSERT_NE(type, nullptr);
    // The final 1 makes Lua the owner of this copy, which it deletes on collection. The copy still
    // writes to the caller's variable, not to one of its own.
    SWIG_Lua_NewPointerObj(L, new out_param<T>(param), type, 1);
    lua_setglobal(L, name);
}

// Once the module is required, the list call-outs' out-parameters show its
// classes: the item's get answers the item or nil, a stored item passes to the
// caller, and a wrong one is refused under the class's own name.
TEST_F(LauncherModule, ListOutParametersShowTheModulesClasses) {
    nuvex::IListItem* stored = nullptr;
    nuvex::Vector3 position;
    nuvex::Vector3F size;
    {
        const out_param<nuvex::IListItem*> item(&stored);
        const out_param<nuvex::Vector3> where(&position);
        const out_param<nuvex::Vector3F> extent(&size);
        PushOut(L, item, "item");
        PushOut(L, where, "position");
        PushOut(L, extent, "size");
        EXPECT_EQ(Eval("getmetatable(item)['.type'] .. ' ' .. getmetatable(position)['.type'] .. ' ' .. "
                       "getmetatable(size)['.type']"),
                  "out_paramIListItemp_2 out_paramVector3_2 out_paramVector3F_2");
        EXPECT_EQ(Eval("item:get()"), "nil");
        Ok("made = ComponentListItem() item:set(made) position.value.x = 5 size:set(Vector3F(1, 2, 3))");
        // The script stored a ComponentListItem, but reading it back gives the interface type that
        // the parameter declares.
        EXPECT_EQ(Eval("swig_type(item.value)"), "nuvex::IListItem *");
        EXPECT_EQ(Run("item:set(Vector3())"),
                  "Error in out_paramIListItemp_2_set, expected a nuvex::IListItem * at argument number 2\n");
    }
    // Vector3 keeps fixed-point numbers with 16 fraction bits, so the script's 5 is stored as 5 <<
    // 16, or 327680. Vector3F holds plain floats.
    EXPECT_EQ(position, nuvex::Vector3(5 << 16, 0, 0));
    EXPECT_EQ(size.y, 2.0f);
    ASSERT_NE(stored, nullptr);
    // Ownership passed to the caller with set, so the item is freed here. Collecting the script's
    // wrapper afterwards must not delete it a second time.
    const std::unique_ptr<nuvex::IListItem> taken(stored);
    Ok("made = nil collectgarbage() collectgarbage()");
    // The out-parameters this copy was made from ended with the block above, and using the copy
    // now raises an error.
    EXPECT_EQ(Run("return item:get()"), "Invalid argument 1");
}

TEST_F(LauncherModule, AnIconLoaderTheScriptDroppedLivesUntilItsCompletion) {
    platform::ScopedDeviceRoot root;
    platform::TestClock clock;
    // The load below asks for calc.exe, which is never written; the picture beside it with the
    // same base name is what gets loaded.
    ASSERT_TRUE(platform::testing::WriteIconPicture(u"\\Windows\\calc.png",
                                                    platform::testing::PlainIcon(4, 4, 0xFF00FF00)));
    Ok(R"(
        outcomes = {}
        local l = AsyncIconLoader()
        l.OnComplete:connect(function(loader, ok) outcomes[#outcomes + 1] = ok image = loader.Image end)
        assert(l:BeginLoadIcon([[\Windows\calc.exe]]) == true)
        assert(l.Image == nil)
        l = nil
        collectgarbage() collectgarbage()
    )");
    clock.Advance(Veltra::Services::Launcher::IconLoader::kFirstStartDelayMs);
    // The loader's thread may have worked out its start-up wait just before
    // the advance and begin waiting just after it, from the new time: the
    // clock goes on moving until the load is done.
    veltra::testing::WaitUntil([&] {
        // The completion handler runs inside RunAll on this thread, so the Lua state is not
        // touched from the loader's thread.
        m_ui.RunAll();
        clock.Advance(1);
        return Eval("#outcomes") != "0";
    });
    EXPECT_EQ(Eval("outcomes[1]"), "true");
    // The image kept its loader alive.
    Ok("collectgarbage() collectgarbage()");
    EXPECT_EQ(Eval("swig_type(image)"), "nuvex::Image *");
    EXPECT_EQ(Run("AsyncIconLoader().Image = 1"), "Attempt to set immutable variable: Image");
    // The loader goes while the test clock and device root, both locals of this test, still exist.
    // The last RunAll then drains what is still queued before the Lua state closes.
    Veltra::Services::Launcher::IconLoader::DestroyInstance();
    m_ui.RunAll();
}

}  // namespace

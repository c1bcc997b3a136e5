/*
 * Puts a started shell around a main window of its own and takes it down again after each test.
 * SetUp replaces the base fixture's window, starts the engine through the overridable StartShell,
 * and then connects the key recorders, which needs the movie that the start made. The recorders
 * are plain functions, so what they collect sits in a file-level list that SetUp empties and
 * TakeKeys hands out. The script state is opened last, and TearDown closes it last.
 */
#include "support/ShellWindowFixture.h"

#include "corvane/event.h"
#include "nuvex/Input.h"
#include "platform/lua_runtime.h"
#include "veltra/MainWindow.h"
#include "veltra/ShellState.h"

namespace Veltra::testing {
namespace {

std::vector<std::pair<int, unsigned>> g_Keys;
void KeyDown(nuvex::Key* key) {
    g_Keys.emplace_back(1, key->Code);
}
void KeyUp(nuvex::Key* key) {
    g_Keys.emplace_back(2, key->Code);
}

corvane::LuaStateData g_ScriptRecord;

}  // namespace

void ShellWindowTest::SetUp() {
    AppTest::SetUp();
    // A window class can be registered only once under its name, so the static runs this for the
    // first test of the process only.
    static const bool registered = [] {
        WNDCLASS cls{};
        cls.lpfnWndProc = &WndProc;
        cls.lpszClassName = u"VeltraMain";
        RegisterClass(&cls);
        cls.lpfnWndProc = &DefWindowProc;
        for (const char16_t* name : {u"DesktopExplorerWindow", u"Dialog", u"Popup", u"HHTaskBar"}) {
            cls.lpszClassName = name;
            RegisterClass(&cls);
        }
        return true;
    }();
    ASSERT_TRUE(registered);
    // The base fixture's window gives way to one whose messages go to WndProc.
    DestroyWindow(m_hWnd);
    m_hWnd = CreateWindow(u"VeltraMain", u"Start", WS_VISIBLE, 0, 52, 480, 536, nullptr, nullptr, nullptr,
                          nullptr);
    ASSERT_NE(m_hWnd, nullptr);
    GetShellState().mainWindow = m_hWnd;
    StartShell();
    // Drops the frame requests that the start itself posted, so that a test counts only its own.
    TakeMessages(m_hWnd, kFrameRequest);
    g_Keys.clear();
    App().GetMovie()->GetKeyboard()->onKeyDown.Connect(&KeyDown);
    App().GetMovie()->GetKeyboard()->onKeyUp.Connect(&KeyUp);

    L = platform::NewScriptState();
    ASSERT_NE(L, nullptr);
    // The record is file-level and outlives a test, so it is reset before the new state gets its
    // address.
    g_ScriptRecord = corvane::LuaStateData();
    g_ScriptRecord.L = L;
    lua_setawesomedata(L, &g_ScriptRecord);
    // Calling note(1) and then note(2) leaves "1;2;" in pressed.
    ASSERT_EQ(luaL_dostring(L, "pressed = '' function note(c) pressed = pressed .. tostring(c) .. ';' end"),
              0);
}

void ShellWindowTest::StartShell() {
    ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Root.nx"));
    App().SetRootPath(corvane::URL(u"ui\\Root.nx"));
    App().StartEngine();
}

void ShellWindowTest::TearDown() {
    // A pop-up may already be gone, destroyed by the test or along with its parent.
    for (HWND popup : m_Popups)
        if (IsWindow(popup)) DestroyWindow(popup);
    if (m_Desktop) DestroyWindow(m_Desktop);
    AppTest::TearDown();
    // Null when SetUp stopped before opening it.
    if (L) lua_close(L);
}

std::vector<std::pair<int, unsigned>> ShellWindowTest::TakeKeys() {
    return std::exchange(g_Keys, {});
}

HWND ShellWindowTest::MakeDesktop() {
    m_Desktop =
        CreateWindow(u"DesktopExplorerWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    return m_Desktop;
}

HWND ShellWindowTest::MakePopup(const char16_t* className) {
    HWND popup = CreateWindow(className, u"popup", WS_POPUP, 0, 0, 10, 10, m_hWnd, nullptr, nullptr, nullptr);
    m_Popups.push_back(popup);
    return popup;
}

HWND ShellWindowTest::MakeTopLevel(const char16_t* className) {
    HWND window = CreateWindow(className, u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    m_Popups.push_back(window);
    return window;
}

corvane::LuaObjectRef ShellWindowTest::ScriptValue(const char* expression) {
    const std::string source = std::string("return ") + expression;
    EXPECT_EQ(luaL_dostring(L, source.c_str()), 0);
    // The anchor is taken while the value is still on the stack; only then may it be popped.
    corvane::LuaObjectRef ref(corvane::LuaObjectTable::GetAnchor(L, -1));
    lua_pop(L, 1);
    return ref;
}

std::string ShellWindowTest::ScriptGlobal(const char* name) {
    lua_getglobal(L, name);
    // Null for anything but a string or a number, so a boolean or a table reads as "nil" too. The
    // text belongs to Lua and is copied before the pop.
    const char* text = lua_tostring(L, -1);
    std::string value = text ? text : "nil";
    lua_pop(L, 1);
    return value;
}

}  // namespace Veltra::testing

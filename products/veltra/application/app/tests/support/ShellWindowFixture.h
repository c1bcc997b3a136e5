// Test support for the window procedure: the shell's main window made through
// its own procedure (so it has its menu bar), a started root movie whose key
// events are recorded, a desktop window class, and a script state for soft
// keys' callbacks.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "corvane/LuaObjectRef.h"
#include "support/AppFixture.h"

struct lua_State;

namespace Veltra::testing {

class ShellWindowTest : public AppTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the engine on the main window; by default with a root package
    // and no configuration.
    virtual void StartShell();

    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return SendMessage(m_hWnd, message, wParam, lParam);
    }
    // Key events the root movie got since the last call: (1 down / 2 up, code).
    static std::vector<std::pair<int, unsigned>> TakeKeys();
    HWND MakeDesktop();
    // A window of the class with the main window as parent (a pop-up).
    HWND MakePopup(const char16_t* className);
    // A top-level window of the class, destroyed after the test.
    HWND MakeTopLevel(const char16_t* className);

    // A value of the script state, from a Lua expression.
    corvane::LuaObjectRef ScriptValue(const char* expression);
    // A global of the script state as text.
    std::string ScriptGlobal(const char* name);

    HWND m_Desktop = nullptr;
    std::vector<HWND> m_Popups;
    lua_State* L = nullptr;
};

}  // namespace Veltra::testing

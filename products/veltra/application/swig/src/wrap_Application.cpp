// Script class Application: the shell's root object as page scripts reach it
// ("_application" in every state, or "Application_Instance"). Scripts only
// borrow it. The objects it hands out by count (the store, log handles) hold
// a reference of their own for as long as the script keeps them. Also the
// holders of the input panel and screen orientation constants.
#include "CoreModule.h"
#include "platform/window.h"
#include "veltra/Application.h"
#include "veltra/Navigation.h"

namespace Veltra {

// Enumeration holders: scripts only use their constants.
enum class InputPanel : int { Keyboard = 0 };
enum class ScreenOrientation : int { Portrait = 0, Landscape = 1 };

}  // namespace Veltra

namespace Veltra::swig {

namespace {

// Pushes an object counted by intrusive pointers: the userdata holds one
// reference and drops it when collected. Null pushes nil.
template <class T>
int PushCounted(lua_State* L, T* object) {
    if (!object) {
        lua_pushnil(L);
        return 1;
    }
    intrusive_ptr_add_ref(object);
    SWIG_Lua_NewPointerObj(
        L, object, B::TypeOf<T>(), 1, [](void* p) { intrusive_ptr_release(static_cast<T*>(p)); }, object);
    return 1;
}

int GetStore(lua_State* L) {
    return nuvex::swig::Guarded(L, [L](int& failed) {
        Application* self = nuvex::swig::detail::ReadSelf<CoreModule, Application>(L, failed);
        if (failed) return 0;
        return PushCounted(L, self->GetStore().get());
    });
}

int GetScopedLog(lua_State* L) {
    return nuvex::swig::Guarded(L, [L](int& failed) {
        Application* self = nuvex::swig::detail::ReadSelf<CoreModule, Application>(L, failed);
        auto category = nuvex::swig::Arg<CoreModule, BString>::Read(L, 2, &failed);
        if (failed) return 0;
        return PushCounted(L, self->GetScopedLog(category).get());
    });
}

// Shows the main window normally and brings it to the front, or minimises
// it; the visibility itself follows from the window's activation.
void SetVisibility(Application& application, bool visible) {
    HWND window = application.GetHWND();
    if (!window) return;
    if (visible) {
        ShowWindow(window, SW_SHOWNORMAL);
        SetForegroundWindow(window);
    } else {
        ShowWindow(window, SW_MINIMIZE);
    }
}

void SetLeftSoftkey(Application& application, Softkey& key) {
    application.SetSoftkey(SoftkeySide_Left, key);
}

void SetRightSoftkey(Application& application, Softkey& key) {
    application.SetSoftkey(SoftkeySide_Right, key);
}

// The third argument is read and ignored; the last travels with the key.
void ProcessKey(Application& application, int kind, unsigned int code, bool, bool extra) {
    if (application.IsInputEnabled()) application.ProcessKey(kind, code, extra);
}

// The shell never shows the input panel.
void ShowInputPanel(Application& application, int) {
    application.GetLogManager().Dispatch(u"SIP is currently disabled in Veltra, so not displaying it.", 1,
                                         u"Application");
}

void HideInputPanel(Application&) {}

// The flag, and the main window moved into or out of the top-most layer where
// it stands, as large as it is and without activating it.
void SetTopMost(Application& application, bool topMost) {
    application.SetTopMost(topMost);
    if (HWND window = application.GetHWND()) {
        SetWindowPos(window, topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
}

const swig_lua_method kMethods[] = {
    {"SaveSoftkeyState", B::Fn<&Application::SaveSoftkeyState>},
    {"RestoreSoftkeySate", B::Fn<&Application::RestoreSoftkeys>},
    {"SetLeftSoftkey", B::Fn<&SetLeftSoftkey>},
    {"SetRightSoftkey", B::Fn<&SetRightSoftkey>},
    {"LockSoftkeyState", B::Fn<&Application::LockSoftkeyState>},
    {"UnlockSoftkeyState", B::Fn<&Application::UnlockSoftkeyState>},
    {"GetPalmora", B::Fn<&Application::GetPalmora>},
    {"GetNavigation", B::Fn<&Application::GetNavigation>},
    {"GetNavigator", B::Fn<&Application::GetNavigator>},
    {"GetTopMost", B::Fn<&Application::GetTopMost>},
    {"SetTopMost", B::Fn<&SetTopMost>},
    {"AllowInputProcessing", B::Fn<&Application::EnableInput>},
    {"ProcessKey", B::Fn<&ProcessKey>},
    {"ShowInputPanel", B::Fn<&ShowInputPanel>},
    {"HideInputPanel", B::Fn<&HideInputPanel>},
    {"GetBroadcastMessage", B::Fn<&Application::GetBroadcastMessage>},
    {"GetBroadcastMessageLength", B::Fn<&Application::GetBroadcastMessageLength>},
    {"GetOrientation", B::Fn<&Application::GetOrientation>},
    {"SetOrientation", B::Fn<&Application::SetOrientation>},
    {"GetStore", GetStore},
    {"GetScopedLog", GetScopedLog},
    {"GetVisibility", B::Fn<&Application::GetVisibility>},
    {"GetDialogManager", B::Fn<&Application::GetDialogManager>},
    {"SetVisibility", B::Fn<&SetVisibility>},
    {nullptr, nullptr},
};
const swig_lua_attribute kAttributes[] = {
    {"Palmora", B::Fn<&Application::GetPalmora>, SWIG_Lua_set_immutable},
    {"Navigation", B::Fn<&Application::GetNavigation>, SWIG_Lua_set_immutable},
    {"Navigator", B::Fn<&Application::GetNavigator>, SWIG_Lua_set_immutable},
    {"Store", GetStore, SWIG_Lua_set_immutable},
    {"TopMost", B::Fn<&Application::GetTopMost>, B::Fn<&SetTopMost>},
    {"Visibility", B::Fn<&Application::GetVisibility>, B::Fn<&SetVisibility>},
    {"DialogManager", B::Fn<&Application::GetDialogManager>, SWIG_Lua_set_immutable},
    {"BroadcastMessage", B::Fn<&Application::GetBroadcastMessage>, SWIG_Lua_set_immutable},
    {"BroadcastMessageLength", B::Fn<&Application::GetBroadcastMessageLength>, SWIG_Lua_set_immutable},
    {"Orientation", B::Fn<&Application::GetOrientation>, B::Fn<&Application::SetOrientation>},
    {"OnVisibilityChanged", GetEventAttribute<Application, &Application::OnVisibilityChanged>,
     SWIG_Lua_set_immutable},
    {"OnBroadcastMessageChanged", GetEventAttribute<Application, &Application::OnBroadcastMessageChanged>,
     SWIG_Lua_set_immutable},
    {"OnOrientationChanged", GetEventAttribute<Application, &Application::OnOrientationChanged>,
     SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_bases[] = {nullptr};
// No destructor: the Application is never the script's.
swig_lua_class g_applicationClass = {
    "Application", B::Slot<Application>,       nullptr, nullptr, kMethods, kAttributes, g_bases,
    kNoBaseNames,  &Application::s_pvSwigType,
};

swig_lua_class g_inputPanelClass = EnumerationClass<InputPanel>::Make("InputPanel");
swig_lua_class g_screenOrientationClass = EnumerationClass<ScreenOrientation>::Make("ScreenOrientation");

const TypeEntry kEntries[] = {
    B::Entry<Application>("_p_Veltra__Application", "Veltra::Application *", &g_applicationClass),
    B::Entry<InputPanel>("_p_Veltra__InputPanel", "Veltra::InputPanel *", &g_inputPanelClass),
    B::Entry<ScreenOrientation>("_p_Veltra__ScreenOrientation", "Veltra::ScreenOrientation *",
                                &g_screenOrientationClass),
    B::Entry<Softkey>("_p_Veltra__Softkey", "Veltra::Softkey *", &g_softkeyClass),
    B::Entry<LuaFunction>("_p_LuaFunction", "LuaFunction *", &g_luaFunctionClass),
};

}  // namespace

int Application_Instance(lua_State* L) {
    return nuvex::swig::Guarded(L, [L] { return B::Push(L, Application::Instance()); });
}

const TypeTable kApplicationTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::swig

// Script class Application: the shell's root object as page scripts reach it
// ("_application" in every state, or "Application_Instance"). Scripts only
// borrow it. The objects it hands out by count (the store, log handles) hold
// a reference of their own for as long as the script keeps them.
#include "CoreModule.h"
#include "platform/window.h"
#include "veltra/Application.h"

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

const swig_lua_method kMethods[] = {
    {"GetStore", GetStore},
    {"GetScopedLog", GetScopedLog},
    {"GetVisibility", B::Fn<&Application::GetVisibility>},
    {"GetDialogManager", B::Fn<&Application::GetDialogManager>},
    {"SetVisibility", B::Fn<&SetVisibility>},
    {nullptr, nullptr},
};
const swig_lua_attribute kAttributes[] = {
    {"Store", GetStore, SWIG_Lua_set_immutable},
    {"Visibility", B::Fn<&Application::GetVisibility>, B::Fn<&SetVisibility>},
    {"DialogManager", B::Fn<&Application::GetDialogManager>, SWIG_Lua_set_immutable},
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

const TypeEntry kEntries[] = {
    B::Entry<Application>("_p_Veltra__Application", "Veltra::Application *", &g_applicationClass),
};

}  // namespace

int Application_Instance(lua_State* L) {
    return nuvex::swig::Guarded(L, [L] { return B::Push(L, Application::Instance()); });
}

const TypeTable kApplicationTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::swig
